#pragma once
// Entries of the entries form of the synced-collection engine (the shop's
// promotions, its purchase-tax invoices): one JSON object per record id, the same on the device and
// in the shop's cloud document.
//
//   live:      {"id", "storeId", "deleted": false, "revision", <field>: record}
//   tombstone: {"id", "storeId", "deleted": true, "revision"}
//
// The revision is the decimal text of microseconds since the epoch at the
// change and is only compared for equality. Tombstones are kept for good.

#include <QString>

#include "platform/json/json.h"

namespace korvanta {

// What an entries collection holds: the member of a live entry that carries the record,
// and a reader that throws when the record cannot be read.
struct LedgerRecordKind {
    const char* field;
    void (*read)(const platform::Json& record);
};

// The entries of base, then those of overlay (overlay wins whole for the
// same id; revisions are not compared). Entries that are not maps, belong
// to another shop, sit under another key or hold no matching record are
// skipped; a record that cannot be read, or an argument that is neither a
// map nor null, fails the whole merge.
// The maps are taken by value: pass what is not needed afterwards with
// std::move. An entry equal to the one under its key in known (entries that
// were merged before) is not read again.
platform::Json mergeLedgerEntries(const LedgerRecordKind& kind, const QString& storeId,
                                  platform::Json base, platform::Json overlay,
                                  const platform::Json* known = nullptr);

platform::Json liveLedgerEntry(const LedgerRecordKind& kind, const QString& id,
                               const QString& storeId, const QString& revision,
                               platform::Json record);
platform::Json ledgerTombstone(const QString& id, const QString& storeId, const QString& revision);
// Only "deleted": true marks a tombstone.
bool isLedgerTombstone(const platform::Json& entry);
// The entry's revision text, or empty.
QString ledgerRevision(const platform::Json& entry);

}  // namespace korvanta
