#pragma once
// The shop's purchase-tax document in the cloud ("shopPurchaseTaxs/<storeId>",
// spelled so), shared by every device of the shop: the keyed-ledger document
// of keyed_ledger_cloud.h with schema "purchaseTaxes_v1".

#include "app/services/sync/keyed_ledger_cloud.h"

namespace korvanta {

// push (store id, batch) -> merged map, pull (store id) -> entries map,
// watch (store id) -> entries maps.
using PurchaseTaxCloud = KeyedLedgerCloud;

const LedgerDocumentKind& purchaseTaxDocumentKind();

class PurchaseTaxCloudDocument : public KeyedLedgerCloudDocument {
public:
    static constexpr const char* kCollection = "shopPurchaseTaxs";
    static constexpr const char* kSchema = "purchaseTaxes_v1";

    explicit PurchaseTaxCloudDocument(platform::EngineContext& ctx)
        : KeyedLedgerCloudDocument(ctx, purchaseTaxDocumentKind()) {}
};

}  // namespace korvanta
