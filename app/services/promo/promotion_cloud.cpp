/*
 * Builds the one constant description of the promotions document on first call and returns the
 * same object afterwards.
 */
#include "app/services/promo/promotion_cloud.h"

#include "app/services/promo/promotion_entries.h"

namespace korvanta {

const EntriesDocShape& promotionDocumentKind() {
    static const EntriesDocShape kind{kPromotionCollection, kPromotionSchema, "promotions.push",
                                      "promotions watch open", &promotionRecordKind()};
    return kind;
}

}  // namespace korvanta
