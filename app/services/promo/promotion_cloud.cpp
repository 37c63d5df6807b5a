#include "app/services/promo/promotion_cloud.h"

#include "app/services/promo/promotion_entries.h"

namespace korvanta {

const EntriesDocShape& promotionDocumentKind() {
    static const EntriesDocShape kind{
        PromotionCloud::kCollection, PromotionCloud::kSchema, "promotions.push",
        "promotions watch open",     &promotionRecordKind(),  kPromotionPushAttempts,
        kPromotionPushTimeoutMs,     kPromotionPullAttempts,  kPromotionPullTimeoutMs};
    return kind;
}

}  // namespace korvanta
