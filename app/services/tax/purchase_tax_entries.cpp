/*
 * Fits the shared ledger merge and error texts to purchase tax, with one record kind serving both
 * the merge and the cloud document.
 */
#include "app/services/tax/purchase_tax_entries.h"

#include "app/domain/models/shop_books.h"
#include "app/services/books/ledger_entries.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/errors/errors.h"

namespace korvanta {

using platform::Json;

const LedgerRecordKind& purchaseTaxRecordKind() {
    // The parsed entry is dropped, so a bad record can show itself only by fromJson throwing.
    static const LedgerRecordKind kind{
        "purchaseTax", [](const Json& record) { PurchaseTaxEntry::fromJson(record); }};
    return kind;
}

Json mergePurchaseTaxEntries(const QString& storeId, Json base, Json overlay) {
    return mergeLedgerEntries(purchaseTaxRecordKind(), storeId, std::move(base),
                              std::move(overlay));
}

QString purchaseTaxSyncError(std::exception_ptr error) {
    const QString lower = platform::errorText(error).toLower();
    // Marks must be lower case because the text was lowered: "Quota exceeded" matches "quota" and
    // gets the local-storage message, before the cloud wording is tried.
    for (const QString& mark : {QStringLiteral("quota"), QStringLiteral("storage"),
                                QStringLiteral("setstring"), QStringLiteral("บันทึกภาษีซื้อในเครื่อง")})
        if (lower.contains(mark)) return QStringLiteral("พื้นที่เก็บข้อมูลเว็บเต็มหรือบันทึกในเครื่องไม่ได้");
    return ShopCloudSync::cloudErrorMessage(error);
}

}  // namespace korvanta
