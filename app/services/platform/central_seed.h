#pragma once
// The central catalog seed: a gzip-compressed UTF-8 JSON array of objects,
// one per item. Each field has a short and a long key; the long one is read
// only when the short one is absent or null:
//   i / id        item id, also the item's barcode
//   n / name      product name
//   u / unit      unit ("-" or empty reads as "ชิ้น")
//   g / imageUrl  photo URL or data URL (empty: no photo)
//   c / category  category name
// Values may be any JSON scalar; each is read as its text form, trimmed.

#include <QByteArray>
#include <QList>

#include "app/domain/models/session_records.h"

namespace korvanta {

// The inflated bytes of a gzip stream; FormatError when the stream is
// broken or would inflate beyond limit bytes.
QByteArray gunzipLimited(const QByteArray& compressed, qsizetype limit);

// The items of the seed in file order, every one stamped with at. Entries
// that are not objects or lack an id or a name are skipped; a later entry
// of the same id is kept after the earlier one (the caller's map replaces).
// Throws FormatError when the bytes are not a gzip of a JSON array.
QList<CentralProduct> decodeCentralSeed(const QByteArray& compressed, const DateTime& at,
                                        qsizetype inflateLimit);

}  // namespace korvanta
