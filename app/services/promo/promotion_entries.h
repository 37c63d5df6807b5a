#pragma once
// Entries of the promotion store: the synced entries of
// ledger_entries.h with the promotion under "promotion".
//
//   live:      {"id", "storeId", "deleted": false, "revision", "promotion"}
//   tombstone: {"id", "storeId", "deleted": true, "revision"}

#include <QString>

#include "app/domain/models/promotion.h"
#include "platform/json/json.h"

namespace korvanta {

struct LedgerRecordKind;

const LedgerRecordKind& promotionRecordKind();

// mergeLedgerEntries for promotions: the entries of first, then those of
// second (second wins for the same id; revisions are not compared).
platform::Json mergePromotionEntries(const QString& storeId, platform::Json first,
                                     platform::Json second);

platform::Json livePromotionEntry(const Promotion& promotion, const QString& storeId,
                                  const QString& revision);
platform::Json promotionTombstone(const QString& id, const QString& storeId,
                                  const QString& revision);
bool isPromotionTombstone(const platform::Json& entry);
// The entry's revision text, or empty.
QString promotionRevision(const platform::Json& entry);

}  // namespace korvanta
