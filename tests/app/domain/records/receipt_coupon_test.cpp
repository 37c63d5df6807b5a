/*
 * Checks the rule that decides whether a sale earns a receipt coupon, the date such a coupon runs
 * out, and the stored form of both the rule and the issued coupon. Rule tests start from the
 * defaults with the switch on and alter one setting at a time, so that each refusal has a single
 * cause. Coupon tests go through fromJson and toJson, then look at expiry, use and equality.
 * Because coupon equality passes over some fields, the round trip compares several of them one by
 * one.
 */
#include "app/domain/models/receipt_coupon.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/json/json.h"

using namespace korvanta;
using platform::FormatError;
using platform::jsonParse;

namespace {

// Everything but the switch stays at its default, which gives a minimum spend of 500, a discount
// of 5 and 30 valid days.
ReceiptCouponSettings enabledRule() {
    ReceiptCouponSettings s;
    s.enabled = true;
    return s;
}

}  // namespace

TEST(ReceiptCouponSettings, DefaultsAndReading) {
    const ReceiptCouponSettings d = ReceiptCouponSettings::fromJson(Json::object());
    // Reading an empty object must match a default-constructed rule, so the reader's fallbacks and
    // the struct's initial values cannot drift apart.
    EXPECT_EQ(d, ReceiptCouponSettings{});
    EXPECT_FALSE(d.enabled);
    EXPECT_DOUBLE_EQ(d.earnMinSpend, 500);
    EXPECT_DOUBLE_EQ(d.discountAmount, 5);
    EXPECT_EQ(d.validDays, 30);

    const auto s = ReceiptCouponSettings::fromJson(jsonParse(
        QStringLiteral(R"({"validDays":7.9,"audience":"MembersOnly","earnMinSpend":100})")));
    // A fractional day count is cut, not rounded: 7.9 gives 7. The audience differs from the known
    // name in case only, and that is enough to fall back to anyone.
    EXPECT_EQ(s.validDays, 7);
    EXPECT_EQ(s.audience, CouponAudience::anyone);
    EXPECT_DOUBLE_EQ(s.earnMinSpend, 100);

    // An unknown audience name is tolerated, but a value of the wrong JSON type is refused, and 1
    // does not stand in for true.
    for (const char* bad : {R"({"earnMinSpend":"500"})", R"({"enabled":1})", R"({"audience":1})",
                            R"({"validDays":"30"})"})
        EXPECT_THROW(ReceiptCouponSettings::fromJson(jsonParse(QString::fromUtf8(bad))),
                     FormatError)
            << bad;

    ReceiptCouponSettings w = enabledRule();
    w.audience = CouponAudience::membersOnly;
    w.validDays = 14;
    const Json j = w.toJson();
    EXPECT_TRUE(j["validDays"].is_number_integer());
    EXPECT_TRUE(j["discountAmount"].is_number_float());
    EXPECT_EQ(j["audience"], "membersOnly");
    EXPECT_EQ(ReceiptCouponSettings::fromJson(j), w);
}

TEST(ReceiptCouponSettings, QualifiesForIssue) {
    const ReceiptCouponSettings rule = enabledRule();
    EXPECT_TRUE(rule.qualifiesForIssue(false, 500));
    // The sum is short by 0.0000000005, which is forgiven as floating-point noise. The next case
    // is short by 0.01 and is refused, so the tolerance must stay below that.
    EXPECT_TRUE(rule.qualifiesForIssue(false, 499.9999999995));
    EXPECT_FALSE(rule.qualifiesForIssue(false, 499.99));

    ReceiptCouponSettings off = rule;
    off.enabled = false;
    // A member with a large bill passes the other conditions, which leaves the switch as the only
    // reason to refuse.
    EXPECT_FALSE(off.qualifiesForIssue(true, 10000));

    // A coupon worth nothing, or less than nothing, is not issued however large the bill is.
    for (double discount : {0.0, -1.0}) {
        ReceiptCouponSettings r = rule;
        r.discountAmount = discount;
        EXPECT_FALSE(r.qualifiesForIssue(true, 10000)) << discount;
    }

    ReceiptCouponSettings free = rule;
    free.earnMinSpend = 0;
    // With a zero minimum even an empty bill of 0 earns a coupon.
    EXPECT_TRUE(free.qualifiesForIssue(false, 0));

    ReceiptCouponSettings badRedeem = rule;
    // A negative redeem minimum blocks issuing too, although it does not concern the bill at hand.
    badRedeem.redeemMinSpend = -1;
    EXPECT_FALSE(badRedeem.qualifiesForIssue(true, 10000));

    ReceiptCouponSettings members = rule;
    members.audience = CouponAudience::membersOnly;
    EXPECT_FALSE(members.qualifiesForIssue(false, 1000));
    EXPECT_TRUE(members.qualifiesForIssue(true, 1000));
}

TEST(ReceiptCouponSettings, ExpiryIsTheEndOfTheLastValidDay) {
    const DateTime issued = DateTime::local(2026, 3, 14, 18, 45, 12, 345);
    // The time of day is dropped and the date moves by whole days: 14 March plus 17 days is 31
    // March, and the other 13 lead to 13 April.
    EXPECT_EQ(ReceiptCouponSettings::expiryFor(issued, 30),
              DateTime::local(2026, 4, 13, 23, 59, 59));
    EXPECT_EQ(ReceiptCouponSettings::expiryFor(issued, 0),
              DateTime::local(2026, 3, 14, 23, 59, 59));
    // A negative day count acts as zero, so the coupon lasts until the end of its issue day
    // instead of expiring before it was issued.
    EXPECT_EQ(ReceiptCouponSettings::expiryFor(issued, -5),
              DateTime::local(2026, 3, 14, 23, 59, 59));
    EXPECT_EQ(ReceiptCouponSettings::expiryFor(DateTime::local(2026, 12, 31, 0, 0), 1),
              DateTime::local(2027, 1, 1, 23, 59, 59));
    // A runaway stored value stays a date instead of overflowing.
    EXPECT_GT(ReceiptCouponSettings::expiryFor(issued, std::numeric_limits<int>::max()), issued);
}

TEST(IssuedCoupon, ReadsUpperCaseCodeAndLenientDates) {
    const IssuedCoupon c = IssuedCoupon::fromJson(jsonParse(QStringLiteral(
        R"({"code":"98ab12","issuedAt":"garbage","expiresAt":"2026-04-13T23:59:59.000","redeemedAt":"nope","audience":"membersOnly"})")));
    EXPECT_EQ(c.code, QStringLiteral("98AB12"));
    // This reader is given no current time, so an unreadable issue date becomes a fixed zero time.
    // An unreadable redemption date simply stays unset.
    EXPECT_EQ(c.issuedAt, DateTime::fromMicros(0, false));
    EXPECT_EQ(c.expiresAt, DateTime::local(2026, 4, 13, 23, 59, 59));
    EXPECT_FALSE(c.redeemedAt);
    EXPECT_FALSE(c.redeemed);
    EXPECT_EQ(c.audience, CouponAudience::membersOnly);

    for (const char* bad : {R"({"code":5})", R"({"redeemed":"true"})", R"({"issuedAt":5})",
                            R"({"discountAmount":"5"})", R"({"memberId":1})"})
        EXPECT_THROW(IssuedCoupon::fromJson(jsonParse(QString::fromUtf8(bad))), FormatError) << bad;
}

TEST(IssuedCoupon, OptionalKeysAreWrittenOnlyWhenSet) {
    IssuedCoupon c;
    c.code = QStringLiteral("981234567890");
    c.issuedAt = DateTime::local(2026, 3, 14, 9);
    c.expiresAt = DateTime::local(2026, 4, 13, 23, 59, 59);
    Json j = c.toJson();
    for (const char* key :
         {"issuedSaleId", "issuedReceiptNo", "memberId", "redeemedAt", "redeemedSaleId"})
        EXPECT_FALSE(j.contains(key)) << key;
    // Local times are written with three millisecond digits and no zone suffix.
    EXPECT_EQ(j["expiresAt"], "2026-04-13T23:59:59.000");

    c.memberId = QStringLiteral("m1");
    c.redeemed = true;
    c.redeemedAt = DateTime::local(2026, 3, 20, 12);
    c.redeemedSaleId = QStringLiteral("sale9");
    j = c.toJson();
    const IssuedCoupon back = IssuedCoupon::fromJson(j);
    EXPECT_EQ(back, c);
    // Equality ignores issuedAt at least, so a lost value could slip past the check above. These
    // direct comparisons catch it.
    EXPECT_EQ(back.memberId, c.memberId);
    EXPECT_EQ(back.redeemedAt, c.redeemedAt);
    EXPECT_EQ(back.redeemedSaleId, c.redeemedSaleId);
    EXPECT_EQ(back.issuedAt, c.issuedAt);
}

TEST(IssuedCoupon, ExpiryAndUse) {
    IssuedCoupon c;
    c.expiresAt = DateTime::local(2026, 4, 13, 23, 59, 59);
    // The expiry moment itself still counts as valid; one second later does not.
    EXPECT_FALSE(c.isExpired(c.expiresAt));
    EXPECT_TRUE(c.isUsable(c.expiresAt));
    EXPECT_TRUE(c.isExpired(c.expiresAt.addSecs(1)));
    c.redeemed = true;
    // A redeemed coupon is refused even an hour before it expires.
    EXPECT_FALSE(c.isUsable(c.expiresAt.addSecs(-3600)));
}

TEST(IssuedCoupon, EqualityIgnoresAmountsAndIssueTime) {
    IssuedCoupon a;
    a.code = QStringLiteral("98X");
    IssuedCoupon b = a;
    b.discountAmount = 50;
    b.issuedAt = DateTime::local(2026, 1, 1);
    EXPECT_EQ(a, b);
    b.redeemed = true;
    EXPECT_NE(a, b);
    // The display form carries the type name, while the JSON form is the bare membersOnly. The two
    // cannot be swapped.
    EXPECT_EQ(toString(CouponAudience::membersOnly), QStringLiteral("CouponAudience.membersOnly"));
}
