/*
 * Describes the purchase-tax document to the shared synced-entries code.
 */
#include "app/services/tax/purchase_tax_cloud.h"

#include "app/services/tax/purchase_tax_entries.h"

namespace korvanta {

const EntriesDocShape& purchaseTaxDocumentKind() {
    // Built once on first use; the record kind it points to is also a function-local static, so
    // the pointer stays valid.
    static const EntriesDocShape kind{PurchaseTaxCloudDocument::kCollection,
                                      PurchaseTaxCloudDocument::kSchema, "purchaseTaxes.push",
                                      "purchaseTaxes watch open", &purchaseTaxRecordKind()};
    return kind;
}

}  // namespace korvanta
