#pragma once
// The shop's promotions document in the cloud ("shopPromotions/<storeId>"),
// shared by every device of the shop: the synced-entries document of
// synced_entries_cloud.h with schema "promotions_v1".

#include "app/services/books/synced_entries_cloud.h"

namespace korvanta {

inline constexpr int kPromotionPushAttempts = 2;
inline constexpr qint64 kPromotionPushTimeoutMs = 12000;
inline constexpr int kPromotionPullAttempts = 2;
inline constexpr qint64 kPromotionPullTimeoutMs = 8000;

const EntriesDocShape& promotionDocumentKind();

class PromotionCloud : public SyncedEntriesCloudDocument {
public:
    static constexpr const char* kCollection = "shopPromotions";
    static constexpr const char* kSchema = "promotions_v1";

    explicit PromotionCloud(platform::EngineContext& ctx)
        : SyncedEntriesCloudDocument(ctx, promotionDocumentKind()) {}
};

}  // namespace korvanta
