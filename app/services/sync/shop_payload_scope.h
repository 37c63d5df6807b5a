#pragma once
// The two checks between the device's records and every per-shop cloud
// document: the payload must belong wholly to the shop being synced, and it
// must fit the safe document size.

#include <QString>
#include <functional>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/json/json_fwd.h"

namespace korvanta {

using platform::Json;

// Compact UTF-8 JSON of a pushed document may not exceed this (700 KiB).
inline constexpr qint64 kCloudPayloadMaxBytes = 716800;

class ShopPayloadScope {
public:
    using Normalizer = std::function<QString(const QString&)>;

    // Fails with the scope error when the normalised id is empty.
    ShopPayloadScope(const QString& storeId, Normalizer normalize);

    // The normalised id of the bound shop, never empty.
    QString storeId;

    // Fails when any map in value names another shop under "storeId" (or
    // gives a blank or non-text one).
    void validate(const Json& value) const;
    // Validated deep copies stamped with the shop; rows without an id are
    // dropped. An element that is not a map fails.
    std::vector<Json> rows(const std::vector<Json>& values) const;
    // A validated copy of map with storeId, schema and updatedAt set.
    Json document(const Json& map, const QString& schema, const QString& updatedAt) const;

    // The one error of every scope violation.
    static const platform::FormatError& scopeError();

private:
    Normalizer normalize_;
};

// Fails with a StateError giving the size when map's compact UTF-8 JSON is
// larger than kCloudPayloadMaxBytes.
void ensureCloudPayloadFits(const Json& map);

}  // namespace korvanta
