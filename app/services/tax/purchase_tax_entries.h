#pragma once
// Entries of the purchase-tax ledger: the synced entries of
// ledger_entries.h with the invoice under "purchaseTax".
//
//   live:      {"id", "storeId", "deleted": false, "revision", "purchaseTax"}
//   tombstone: {"id", "storeId", "deleted": true, "revision"}

#include <QString>
#include <exception>

#include "platform/json/json.h"

namespace korvanta {

struct LedgerRecordKind;

const LedgerRecordKind& purchaseTaxRecordKind();

// The entries of base, then those of overlay (overlay wins whole for the
// same id); malformed entries are skipped, an unreadable invoice fails the
// whole merge.
platform::Json mergePurchaseTaxEntries(const QString& storeId, platform::Json base,
                                       platform::Json overlay);

// The reason shown for a failed push or refresh: a full or refused device
// store as "พื้นที่เก็บข้อมูลเว็บเต็มหรือบันทึกในเครื่องไม่ได้", anything else
// as the cloud's text.
QString purchaseTaxSyncError(std::exception_ptr error);

}  // namespace korvanta
