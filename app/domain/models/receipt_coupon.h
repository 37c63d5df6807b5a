#pragma once
// Next-visit coupons printed at the foot of a receipt: the shop's rule and one
// printed coupon. Storing, issuing and redeeming belong to the coupon store.

#include <QString>
#include <optional>
#include <utility>

#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

enum class CouponAudience { anyone, membersOnly };
inline constexpr std::pair<CouponAudience, const char*> kCouponAudienceNames[] = {
    {CouponAudience::anyone, "anyone"},
    {CouponAudience::membersOnly, "membersOnly"},
};
QString toString(CouponAudience audience);  // "CouponAudience.membersOnly"

namespace CouponAudienceX {
// Exact, case-sensitive; anything else is `anyone`.
CouponAudience fromName(const QString& name);
}  // namespace CouponAudienceX

struct ReceiptCouponSettings {
    bool enabled = false;
    double earnMinSpend = 500;
    double discountAmount = 5;
    double redeemMinSpend = 500;
    int validDays = 30;
    CouponAudience audience = CouponAudience::anyone;

    // `amount` is the bill's goods amount after its discount.
    bool qualifiesForIssue(bool isMember, double amount) const;
    // 23:59:59 local of the day reached by adding validDays whole days to
    // the issue day's local midnight.
    static DateTime expiryFor(const DateTime& issuedAt, int validDays);

    Json toJson() const;
    static ReceiptCouponSettings fromJson(const Json& map);
    bool operator==(const ReceiptCouponSettings&) const = default;
};

struct IssuedCoupon {
    QString code;  // upper case
    QString storeId;
    double discountAmount = 0;
    double redeemMinSpend = 0;
    CouponAudience audience = CouponAudience::anyone;
    DateTime issuedAt = DateTime::fromMicros(0, false);
    DateTime expiresAt = DateTime::fromMicros(0, false);
    std::optional<QString> issuedSaleId;
    std::optional<QString> issuedReceiptNo;
    std::optional<QString> memberId;
    bool redeemed = false;
    std::optional<DateTime> redeemedAt;
    std::optional<QString> redeemedSaleId;

    // Still valid at expiresAt itself.
    bool isExpired(const DateTime& now) const { return now.isAfter(expiresAt); }
    bool isUsable(const DateTime& now) const { return !redeemed && !isExpired(now); }

    Json toJson() const;
    static IssuedCoupon fromJson(const Json& map);

    bool operator==(const IssuedCoupon& o) const {
        return code == o.code && storeId == o.storeId && redeemed == o.redeemed &&
               expiresAt == o.expiresAt;
    }
};

}  // namespace korvanta
