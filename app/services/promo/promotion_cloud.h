#pragma once
// The shop's promotions document in the cloud ("shopPromotions/<storeId>"),
// shared by every device of the shop: the synced-entries document of
// synced_entries_cloud.h with schema "promotions_v1".

#include "app/services/books/synced_entries_cloud.h"

namespace korvanta {

inline constexpr const char* kPromotionCollection = "shopPromotions";
inline constexpr const char* kPromotionSchema = "promotions_v1";

const EntriesDocShape& promotionDocumentKind();

}  // namespace korvanta
