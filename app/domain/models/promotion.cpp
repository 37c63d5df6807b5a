/*
 * Converts promotion rules to and from JSON, gives each promotion type its Thai title, and decides
 * whether a rule applies at a given time. Loading reads the type before the name, because a rule
 * stored without a name takes the title of its type. Lists and ladder steps are checked for their
 * JSON shape and raise FormatError when it is wrong, while most plain fields fall back to the
 * defaults of a new Promotion. isActiveAt uses only the enabled flag and the two minute fields, so
 * product, category and amount conditions have to be checked elsewhere.
 */
#include "app/domain/models/promotion.h"

#include <algorithm>
#include <limits>

#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonDouble;
using platform::jsonText;

namespace {

// The stored number is 64 bits wide, so it is clamped before the cast to int, which could
// otherwise change its value. The clamp is to the range of int and not to the minutes of a day:
// 1500 stays 1500.
std::optional<int> optMinutes(const Json& map, const char* key) {
    const auto v = json::optJsonInt(map, key);
    if (!v) return std::nullopt;
    return int(
        std::clamp<qint64>(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A list whose elements are kept by their text form (12 -> "12").
QStringList textFormList(const Json& map, const char* key) {
    const Json* v = json::field(map, key);
    if (!v) return {};
    // A single value in place of a list is refused rather than wrapped, and the error names the
    // key and the type found.
    if (!v->is_array())
        throw platform::FormatError(
            QStringLiteral("%1: expected list, got %2")
                .arg(QLatin1String(key), QLatin1String(platform::jsonTypeName(*v))));
    QStringList out;
    for (const auto& e : *v) out.append(platform::jsonTextForm(e));
    return out;
}

// An unset value is written as an explicit null, so the key is present in the output either way.
Json optJson(const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

QString toString(PromoType type) {
    return QStringLiteral("PromoType.") + QLatin1String(json::enumName(type, kPromoTypeNames));
}

QString promoTypeTitle(PromoType type) {
    switch (type) {
        case PromoType::percentOff:
            return QStringLiteral("ส่วนลดเปอร์เซ็นต์ (%)");
        case PromoType::amountOff:
            return QStringLiteral("ส่วนลดจำนวนเงิน (บาท)");
        case PromoType::freeGift:
            return QStringLiteral("ของแถม");
        case PromoType::billSpendGift:
            return QStringLiteral("ซื้อครบยอดต่อบิล รับของแถม");
        case PromoType::timeCategory:
            return QStringLiteral("โปรช่วงเวลาตามหมวดสินค้า");
        case PromoType::bundleSet:
            return QStringLiteral("ซื้อเป็นชุดราคาถูกกว่า");
        case PromoType::qtyLadderBill:
            return QStringLiteral("ซื้อครบจำนวน ลดท้ายบิล (ขั้นบันได)");
    }
    // Reached only for a value outside the enumerators. With no default case, a compiler that
    // checks switches can point out a newly added type that has no title.
    return {};
}

// ---- PromoLadderStep -----------------------------------------------------------

Json PromoLadderStep::toJson() const {
    Json m = Json::object();
    m["minQty"] = jsonDouble(minQty);
    m["percentOff"] = jsonDouble(percentOff);
    m["amountOff"] = jsonDouble(amountOff);
    return m;
}

PromoLadderStep PromoLadderStep::fromJson(const Json& map) {
    PromoLadderStep s;
    s.minQty = json::numberOr(map, "minQty", 0);
    s.percentOff = json::numberOr(map, "percentOff", 0);
    s.amountOff = json::numberOr(map, "amountOff", 0);
    return s;
}

// ---- Promotion -----------------------------------------------------------------

bool Promotion::isActiveAt(const DateTime& time) const {
    if (!enabled) return false;
    // The window counts only when both ends are set. With one of them missing the rule runs all
    // day.
    if (!startTimeMinutes || !endTimeMinutes) return true;
    const auto f = time.fields();
    const int m = f.hour * 60 + f.minute;
    const int start = *startTimeMinutes;
    const int end = *endTimeMinutes;
    // A window across midnight is the union of two pieces. With start 1320 (22:00) and end 120
    // (02:00), 23:00 gives 1380 and passes the first test, 01:30 gives 90 and passes the second,
    // and noon gives 720 and fails both.
    if (end < start) return m >= start || m < end;
    // Equal start and end land here and match no minute, so such a rule is inactive all day.
    return start <= m && m < end;
}

Json Promotion::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    // The type is stored by its name in kPromoTypeNames. Reordering the enum leaves stored rules
    // readable, but changing a name there does not.
    m["type"] = json::enumName(type, kPromoTypeNames);
    m["name"] = jsonText(name);
    m["enabled"] = enabled;
    m["productIds"] = platform::jsonTextList(productIds);
    m["categoryIds"] = platform::jsonTextList(categoryIds);
    m["percentOff"] = jsonDouble(percentOff);
    m["amountOff"] = jsonDouble(amountOff);
    m["buyQty"] = jsonDouble(buyQty);
    m["giftProductId"] = giftProductId ? jsonText(*giftProductId) : Json(nullptr);
    m["giftQty"] = jsonDouble(giftQty);
    m["minBillAmount"] = jsonDouble(minBillAmount);
    m["minUnitPrice"] = jsonDouble(minUnitPrice);
    m["startTimeMinutes"] = optJson(startTimeMinutes);
    m["endTimeMinutes"] = optJson(endTimeMinutes);
    m["bundleQty"] = jsonDouble(bundleQty);
    m["bundlePrice"] = jsonDouble(bundlePrice);
    // The ladder key is written even when there are no steps, as an empty list.
    Json steps = Json::array();
    for (const auto& s : ladder) steps.push_back(s.toJson());
    m["ladder"] = std::move(steps);
    m["note"] = jsonText(note);
    m["createdAt"] = createdAt ? jsonText(createdAt->toIso()) : Json(nullptr);
    return m;
}

Promotion Promotion::fromJson(const Json& map) {
    Promotion p;
    p.id = json::requireText(map, "id");
    p.storeId = json::textOr(map, "storeId");
    p.type = json::enumOr(map, "type", kPromoTypeNames, PromoType::percentOff);
    p.name = json::optText(map, "name").value_or(promoTypeTitle(p.type));
    p.enabled = json::flagOr(map, "enabled", true);
    p.productIds = textFormList(map, "productIds");
    p.categoryIds = textFormList(map, "categoryIds");
    p.percentOff = json::numberOr(map, "percentOff", 0);
    p.amountOff = json::numberOr(map, "amountOff", 0);
    // The fallbacks of 1 here and for giftQty, and of 2 for bundleQty, repeat the member defaults
    // in the header, so change both places together.
    p.buyQty = json::numberOr(map, "buyQty", 1);
    p.giftProductId = json::optText(map, "giftProductId");
    p.giftQty = json::numberOr(map, "giftQty", 1);
    p.minBillAmount = json::numberOr(map, "minBillAmount", 0);
    p.minUnitPrice = json::numberOr(map, "minUnitPrice", 0);
    p.startTimeMinutes = optMinutes(map, "startTimeMinutes");
    p.endTimeMinutes = optMinutes(map, "endTimeMinutes");
    p.bundleQty = json::numberOr(map, "bundleQty", 2);
    p.bundlePrice = json::numberOr(map, "bundlePrice", 0);
    // A missing ladder leaves the list empty. One malformed step fails the whole rule, so a rule
    // is not loaded with only some of its steps.
    if (const Json* steps = json::field(map, "ladder")) {
        if (!steps->is_array())
            throw platform::FormatError(QStringLiteral("ladder: expected list, got %1")
                                            .arg(QLatin1String(platform::jsonTypeName(*steps))));
        for (const auto& e : *steps) {
            if (!e.is_object())
                throw platform::FormatError(QStringLiteral("ladder: expected map, got %1")
                                                .arg(QLatin1String(platform::jsonTypeName(e))));
            // Steps keep their stored order. Nothing here sorts them by minQty or merges
            // duplicates.
            p.ladder.append(PromoLadderStep::fromJson(e));
        }
    }
    p.note = json::textOr(map, "note");
    // Text that does not parse as a date leaves createdAt empty instead of failing the load.
    if (const auto created = json::optText(map, "createdAt"))
        p.createdAt = DateTime::tryParse(*created);
    return p;
}

}  // namespace korvanta
