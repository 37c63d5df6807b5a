#pragma once
// The shop's purchase-tax document in the cloud ("shopPurchaseTaxs/<storeId>",
// spelled so), shared by every device of the shop: the synced-entries document
// of synced_entries_cloud.h with schema "purchaseTaxes_v1".

#include "app/services/books/synced_entries_cloud.h"

namespace korvanta {

// push (store id, batch) -> merged map, pull (store id) -> entries map,
// watch (store id) -> entries maps.
using PurchaseTaxCloud = SyncedEntriesCloud;

const EntriesDocShape& purchaseTaxDocumentKind();

class PurchaseTaxCloudDocument : public SyncedEntriesCloudDocument {
public:
    static constexpr const char* kCollection = "shopPurchaseTaxs";
    static constexpr const char* kSchema = "purchaseTaxes_v1";

    explicit PurchaseTaxCloudDocument(platform::EngineContext& ctx)
        : SyncedEntriesCloudDocument(ctx, purchaseTaxDocumentKind()) {}
};

}  // namespace korvanta
