/*
 * Holds the shop's coupon rule and the printed coupons in JSON form, and works out whether a bill
 * earns a coupon and when that coupon runs out. The settings side decides: qualifiesForIssue tests
 * the bill, and expiryFor turns the issue time and the number of valid days into the last valid
 * second. An issued coupon carries its own discount, minimum spend and expiry, so later changes to
 * the settings do not alter it. Loading is lenient about audiences and dates, which get a fallback
 * instead of an error.
 */
#include "app/domain/models/receipt_coupon.h"

#include <algorithm>
#include <limits>

#include "app/domain/models/money.h"
#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonDouble;
using platform::jsonText;

namespace {

// Keeps the day arithmetic of expiryFor far from 64-bit overflow.
constexpr qint64 kMaxValidDays = 1000000;

// Text that does not parse becomes microsecond 0, the same value a new IssuedCoupon starts with.
// For expiresAt this makes the coupon count as expired at any present-day time.
DateTime textDateOrEpoch(const Json& map, const char* key) {
    return DateTime::tryParse(json::textOr(map, key)).value_or(DateTime::fromMicros(0, false));
}

}  // namespace

QString toString(CouponAudience audience) {
    return QStringLiteral("CouponAudience.") +
           QLatin1String(json::enumName(audience, kCouponAudienceNames));
}

namespace CouponAudienceX {
CouponAudience fromName(const QString& name) {
    for (const auto& [value, n] : kCouponAudienceNames)
        if (name == QLatin1String(n)) return value;
    return CouponAudience::anyone;
}
}  // namespace CouponAudienceX

// ---- ReceiptCouponSettings -------------------------------------------------------

bool ReceiptCouponSettings::qualifiesForIssue(bool isMember, double amount) const {
    if (!enabled) return false;
    // The negated comparisons also turn away NaN, since every ordered comparison with NaN is
    // false. Written as discountAmount <= 0, the test would let it through.
    if (!(discountAmount > 0)) return false;
    if (!(earnMinSpend >= 0)) return false;
    if (!(redeemMinSpend >= 0)) return false;
    // The tolerance keeps a bill that meets the minimum from failing because its sum came out a
    // rounding error below it.
    if (!(amount + money::kEpsilon >= earnMinSpend)) return false;
    return audience == CouponAudience::anyone || isMember;
}

DateTime ReceiptCouponSettings::expiryFor(const DateTime& issuedAt, int validDays) {
    const auto f = issuedAt.fields();
    // Negative day counts are treated as 0, which makes the coupon valid until the end of its
    // issue day.
    const qint64 days = std::clamp<qint64>(validDays, 0, kMaxValidDays);
    const DateTime last = DateTime::local(f.year, f.month, f.day).addDays(days);
    const auto l = last.fields();
    // Only the date of the last day is taken over and the clock time is set anew. Issued on 10
    // March at 14:30 with 30 days, the coupon runs to 9 April 23:59:59.
    return DateTime::local(l.year, l.month, l.day, 23, 59, 59);
}

Json ReceiptCouponSettings::toJson() const {
    Json m = Json::object();
    m["enabled"] = enabled;
    m["earnMinSpend"] = jsonDouble(earnMinSpend);
    m["discountAmount"] = jsonDouble(discountAmount);
    m["redeemMinSpend"] = jsonDouble(redeemMinSpend);
    m["validDays"] = validDays;
    m["audience"] = json::enumName(audience, kCouponAudienceNames);
    return m;
}

ReceiptCouponSettings ReceiptCouponSettings::fromJson(const Json& map) {
    ReceiptCouponSettings s;
    s.enabled = json::flagOr(map, "enabled", false);
    s.earnMinSpend = json::numberOr(map, "earnMinSpend", 500);
    s.discountAmount = json::numberOr(map, "discountAmount", 5);
    s.redeemMinSpend = json::numberOr(map, "redeemMinSpend", 500);
    // Clamped before narrowing to int. A negative or huge count survives loading and is limited
    // later, in expiryFor.
    s.validDays =
        int(std::clamp<qint64>(json::intFromNumberOr(map, "validDays", 30),
                               std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    s.audience = CouponAudienceX::fromName(json::textOr(map, "audience"));
    return s;
}

// ---- IssuedCoupon ------------------------------------------------------------------

Json IssuedCoupon::toJson() const {
    Json m = Json::object();
    m["code"] = jsonText(code);
    m["storeId"] = jsonText(storeId);
    m["discountAmount"] = jsonDouble(discountAmount);
    m["redeemMinSpend"] = jsonDouble(redeemMinSpend);
    m["audience"] = json::enumName(audience, kCouponAudienceNames);
    m["issuedAt"] = jsonText(issuedAt.toIso());
    m["expiresAt"] = jsonText(expiresAt.toIso());
    // Unset optional fields leave their key out instead of writing null, here and for the fields
    // below.
    if (issuedSaleId) m["issuedSaleId"] = jsonText(*issuedSaleId);
    if (issuedReceiptNo) m["issuedReceiptNo"] = jsonText(*issuedReceiptNo);
    if (memberId) m["memberId"] = jsonText(*memberId);
    m["redeemed"] = redeemed;
    if (redeemedAt) m["redeemedAt"] = jsonText(redeemedAt->toIso());
    if (redeemedSaleId) m["redeemedSaleId"] = jsonText(*redeemedSaleId);
    return m;
}

IssuedCoupon IssuedCoupon::fromJson(const Json& map) {
    IssuedCoupon c;
    // Codes are brought to upper case on loading because operator== compares them
    // case-sensitively. toJson writes the code as it stands.
    c.code = json::textOr(map, "code").toUpper();
    c.storeId = json::textOr(map, "storeId");
    // The fallbacks are 0 and not the 5 and 500 of the settings, so a coupon stored without
    // amounts does not take on the shop's default rule.
    c.discountAmount = json::numberOr(map, "discountAmount", 0);
    c.redeemMinSpend = json::numberOr(map, "redeemMinSpend", 0);
    c.audience = CouponAudienceX::fromName(json::textOr(map, "audience"));
    c.issuedAt = textDateOrEpoch(map, "issuedAt");
    c.expiresAt = textDateOrEpoch(map, "expiresAt");
    c.issuedSaleId = json::optText(map, "issuedSaleId");
    c.issuedReceiptNo = json::optText(map, "issuedReceiptNo");
    c.memberId = json::optText(map, "memberId");
    c.redeemed = json::flagOr(map, "redeemed", false);
    // An unreadable time leaves redeemedAt empty but does not reopen the coupon: isUsable looks at
    // the redeemed flag alone.
    if (const auto at = json::optText(map, "redeemedAt")) c.redeemedAt = DateTime::tryParse(*at);
    c.redeemedSaleId = json::optText(map, "redeemedSaleId");
    return c;
}

}  // namespace korvanta
