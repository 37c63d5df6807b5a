#pragma once
// The shop's promotions document in the cloud ("shopPromotions/<storeId>"),
// shared by every device of the shop: the keyed-ledger document of
// keyed_ledger_cloud.h with schema "promotions_v1".

#include "app/services/sync/keyed_ledger_cloud.h"

namespace korvanta {

inline constexpr int kPromotionPushAttempts = 2;
inline constexpr qint64 kPromotionPushTimeoutMs = 12000;
inline constexpr int kPromotionPullAttempts = 2;
inline constexpr qint64 kPromotionPullTimeoutMs = 8000;

const LedgerDocumentKind& promotionDocumentKind();

class PromotionCloud : public KeyedLedgerCloudDocument {
public:
    static constexpr const char* kCollection = "shopPromotions";
    static constexpr const char* kSchema = "promotions_v1";

    explicit PromotionCloud(platform::EngineContext& ctx)
        : KeyedLedgerCloudDocument(ctx, promotionDocumentKind()) {}
};

}  // namespace korvanta
