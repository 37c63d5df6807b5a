#pragma once
// One counted product of a shop's shared stock-count draft: the counted
// quantity and, optionally, a new cost and selling price, with who entered
// it and when. A line that carries none of the three is kept only as a
// removal mark, so that a removal reaches the shop's other devices.

#include <QString>
#include <optional>

#include "platform/json/json.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

struct StockCountDraftLine {
    QString productId;
    std::optional<double> qty;
    std::optional<double> cost;   // baht
    std::optional<double> price;  // baht
    QString by;                   // the staff member's name, trimmed; empty when unknown
    DateTime at = DateTime::fromMicros(0, false);
    // The product's line was removed at `at`; such a line carries nothing.
    bool removed = false;

    bool carriesSomething() const { return !removed && (qty || cost || price); }

    // {"id", "productId", "qty"/"cost"/"price" when present, "removed" when
    // set, "by", "at"}.
    Json toJson() const;
    // The product from "productId", else "id"; "qty", "cost" and "price"
    // must be finite numbers or missing and "by" text or missing, else
    // FormatError; "removed" counts only as true; a missing or unreadable
    // "at" reads as now.
    static StockCountDraftLine fromJson(const Json& map, const DateTime& now);
    bool operator==(const StockCountDraftLine&) const = default;
};

}  // namespace korvanta
