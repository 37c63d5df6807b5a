/*
 * Converts couriers and the shop's delivery prices to and from JSON, works out what a courier
 * earns on a delivery fee, and measures the distance between two map points. Reading fills gaps
 * with defaults and keeps the commission value as stored; its limits apply only when
 * commissionForFee does the sum. The shop pin is optional, so hasShopPin has to hold before its
 * coordinates go into haversineKm.
 */
#include "app/domain/models/delivery.h"

#include <algorithm>
#include <cmath>

#include "app/domain/models/money.h"
#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonDouble;
using platform::jsonText;

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kEarthRadiusKm = 6371;
constexpr double kMaxFixedCommission = 1'000'000'000;

// Whole values without decimals, others with one decimal and a tie rounded
// up (35.25 -> "35.3"); printf alone would round that tie to even.
QString oneDecimalLabel(double v) {
    if (v == 0) v = 0;  // no "-0"
    if (std::isfinite(v) && v == std::floor(v)) return QString::number(v, 'f', 0);
    // A tie at one decimal is exact in binary only at .25 and .75, where four times the value is a
    // whole odd number. 35.25 x 4 = 141 is odd, so 352.5 rounds to 353 and gives 35.3; 35.5 x 4 =
    // 142 is even and takes the plain path below.
    const double quarters = v * 4;
    if (std::isfinite(quarters) && quarters == std::floor(quarters) &&
        std::fmod(quarters, 2.0) != 0)
        return QString::number(std::round(v * 10) / 10, 'f', 1);
    return QString::number(v, 'f', 1);
}
}  // namespace

QString toString(CourierCommissionKind k) {
    return QStringLiteral("CourierCommissionKind.") +
           QLatin1String(json::enumName(k, kCourierCommissionKindNames));
}

// ---- courier ---------------------------------------------------------------

Json DeliveryCourier::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["name"] = jsonText(name);
    m["phone"] = jsonText(phone);
    m["commissionKind"] = json::enumName(commissionKind, kCourierCommissionKindNames);
    m["commissionValue"] = jsonDouble(commissionValue);
    m["active"] = active;
    m["createdAt"] = jsonText(createdAt.toIso());
    return m;
}

DeliveryCourier DeliveryCourier::fromJson(const Json& map) {
    DeliveryCourier c;
    c.id = json::textOr(map, "id");
    c.storeId = json::textOr(map, "storeId");
    c.name = json::textOr(map, "name").trimmed();
    c.phone = json::textOr(map, "phone").trimmed();
    // Only the exact text "fixed" selects a flat amount; any other text reads as percent, so a new
    // kind needs its own branch here.
    c.commissionKind = json::textOr(map, "commissionKind") == QLatin1String("fixed")
                           ? CourierCommissionKind::fixed
                           : CourierCommissionKind::percent;
    c.commissionValue = json::numberOr(map, "commissionValue", 30);
    c.active = json::flagOr(map, "active", true);
    // An unreadable date is dropped without an error and createdAt keeps its epoch default.
    if (const auto t = json::optText(map, "createdAt"))
        if (const auto d = DateTime::tryParse(*t)) c.createdAt = *d;
    return c;
}

double DeliveryCourier::commissionForFee(double fee) const {
    // Written as a negation so that a NaN fee also gives 0. A fixed commission is not paid either
    // when the fee is 0.
    if (!(fee > 0)) return 0;
    // Fixed ignores the size of the fee; percent is held to 0..100 first. A fee of 45 at 30% is
    // 13.5, paid as 14.
    const double raw = commissionKind == CourierCommissionKind::fixed
                           ? std::clamp(commissionValue, 0.0, kMaxFixedCommission)
                           : fee * std::clamp(commissionValue, 0.0, 100.0) / 100;
    return money::roundBaht(raw);
}

QString DeliveryCourier::commissionLabel() const {
    const QString value = oneDecimalLabel(commissionValue);
    return commissionKind == CourierCommissionKind::fixed ? value + QStringLiteral(" บาท/เที่ยว")
                                                          : value + QLatin1Char('%');
}

// ---- pricing ---------------------------------------------------------------

Json DeliveryMapSettings::toJson() const {
    Json m = Json::object();
    if (shopLat) m["shopLat"] = jsonDouble(*shopLat);
    if (shopLng) m["shopLng"] = jsonDouble(*shopLng);
    m["baseFee"] = jsonDouble(baseFee);
    m["perKm"] = jsonDouble(perKm);
    m["freeKm"] = jsonDouble(freeKm);
    m["minFee"] = jsonDouble(minFee);
    return m;
}

DeliveryMapSettings DeliveryMapSettings::fromJson(const Json& map) {
    DeliveryMapSettings s;
    s.shopLat = json::optNumber(map, "shopLat");
    s.shopLng = json::optNumber(map, "shopLng");
    // These defaults repeat the member initializers in the header; change both together.
    s.baseFee = json::numberOr(map, "baseFee", 20);
    s.perKm = json::numberOr(map, "perKm", 10);
    s.freeKm = json::numberOr(map, "freeKm", 0);
    s.minFee = json::numberOr(map, "minFee", 30);
    return s;
}

bool DeliveryMapSettings::hasShopPin() const {
    return shopLat && shopLng && std::isfinite(*shopLat) && std::isfinite(*shopLng);
}

double DeliveryMapSettings::haversineKm(double lat1, double lng1, double lat2, double lng2) {
    const double toRad = kPi / 180;
    const double dLat = (lat2 - lat1) * toRad;
    const double dLng = (lng2 - lng1) * toRad;
    const double s1 = std::sin(dLat / 2);
    const double s2 = std::sin(dLng / 2);
    // The cosines shrink the longitude part towards the poles. Squared sines also make the 180
    // degree meridian harmless: from 179.5 to -179.5 counts as 1 degree, not 359.
    const double a = s1 * s1 + std::cos(lat1 * toRad) * std::cos(lat2 * toRad) * s2 * s2;
    return 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a)) * kEarthRadiusKm;
}

}  // namespace korvanta
