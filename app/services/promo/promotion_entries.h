#pragma once
// Entries of the promotion store: one JSON object per promotion id, the
// same on the device and in the cloud document.
//
//   live:      {"id", "storeId", "deleted": false, "revision", "promotion"}
//   tombstone: {"id", "storeId", "deleted": true, "revision"}
//
// The revision is the decimal text of microseconds since the epoch at the
// change and is only compared for equality. Tombstones are kept for good.

#include <QString>

#include "app/domain/models/promotion.h"
#include "platform/json/json.h"

namespace korvanta {

// The entries of first, then those of second (second wins for the same id;
// revisions are not compared). Entries that are not maps, belong to another
// shop, sit under another key or hold no matching promotion are skipped; a
// promotion that cannot be read, or an argument that is not a map, fails
// the whole merge.
// The maps are taken by value: pass what is not needed afterwards with
// std::move.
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
