/*
 * Converts a stock-count draft line to and from JSON, checking numbers on the way in and reducing
 * a removed line to its mark.
 */
#include "app/domain/models/stock_count_draft_line.h"

#include <cmath>

namespace korvanta {

using platform::jsonDouble;
using platform::jsonText;
namespace json = platform::json;

namespace {

// A missing number stays absent, while an infinity or NaN throws with the key's name in the
// message.
std::optional<double> finiteNumber(const Json& map, const char* key) {
    const std::optional<double> v = json::optNumber(map, key);
    if (v && !std::isfinite(*v))
        throw platform::FormatError(
            QStringLiteral("%1: not a finite number").arg(QLatin1String(key)));
    return v;
}

}  // namespace

Json StockCountDraftLine::toJson() const {
    Json m = Json::object();
    // The product id is written under both keys; fromJson needs "id" only when "productId" is
    // missing.
    m["id"] = jsonText(productId);
    m["productId"] = jsonText(productId);
    if (qty) m["qty"] = jsonDouble(*qty);
    if (cost) m["cost"] = jsonDouble(*cost);
    if (price) m["price"] = jsonDouble(*price);
    if (removed) m["removed"] = true;
    m["by"] = jsonText(by);
    m["at"] = jsonText(at.toIso());
    return m;
}

StockCountDraftLine StockCountDraftLine::fromJson(const Json& map, const DateTime& now) {
    StockCountDraftLine line;
    const Json* id = json::field(map, "productId");
    if (!id) id = json::field(map, "id");
    if (id) line.productId = platform::jsonTextForm(*id).trimmed();
    line.qty = finiteNumber(map, "qty");
    line.cost = finiteNumber(map, "cost");
    line.price = finiteNumber(map, "price");
    const Json* removed = json::field(map, "removed");
    line.removed = removed && removed->is_boolean() && removed->get<bool>();
    // Removal wins over stored numbers: a row with qty 5 and removed true reads without a
    // quantity. The numbers were still checked above, so a bad one throws even here.
    if (line.removed) line.qty = line.cost = line.price = std::nullopt;
    line.by = json::textOr(map, "by").trimmed();
    const Json* at = json::field(map, "at");
    std::optional<DateTime> parsed;
    // get<std::string>() would throw on another type; the check lets a numeric "at" become now.
    if (at && at->is_string()) parsed = DateTime::tryParse(platform::qstr(at->get<std::string>()));
    line.at = parsed.value_or(now);
    return line;
}

}  // namespace korvanta
