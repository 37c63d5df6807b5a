/*
 * Checks the coupon report's status rule, its list filter, its counts and its CSV export against
 * one fixed clock, so no result depends on the day the tests run. Coupons come from a helper with
 * fixed amounts, and a test then sets only the fields its cases turn on. Filter results are
 * compared as lists of codes, which checks the order as well as the choice. The CSV checks go from
 * single cells up to the whole text and the file name.
 */
#include "app/services/reports/coupon_report.h"

#include <gtest/gtest.h>

namespace korvanta {
namespace {

using platform::DateTime;

// 05:00 UTC is noon in the shop, which keeps UTC+7, so the UTC date and the shop date agree at
// this moment.
const DateTime kNow = DateTime::utcOf(2026, 6, 15, 5, 0);

IssuedCoupon coupon(const QString& code, DateTime issued, DateTime expires, bool redeemed = false) {
    IssuedCoupon c;
    c.code = code;
    c.discountAmount = 20;
    c.redeemMinSpend = 100;
    c.issuedAt = issued;
    c.expiresAt = expires;
    c.redeemed = redeemed;
    return c;
}

QStringList codes(const QList<IssuedCoupon>& list) {
    QStringList out;
    for (const IssuedCoupon& c : list) out.append(c.code);
    return out;
}

TEST(CouponReportTest, StatusFollowsTheClock) {
    // The moment of expiry itself still counts as usable; one second later the coupon is expired.
    const IssuedCoupon edge = coupon("EDGE", kNow.addDays(-3), kNow);
    EXPECT_EQ(couponStatus(edge, kNow), CouponStatus::usable);
    EXPECT_EQ(couponStatus(edge, kNow.addSecs(1)), CouponStatus::expired);
    // Used after its expiry is still used.
    EXPECT_EQ(couponStatus(coupon("LATE", kNow.addDays(-9), kNow.addDays(-5), true), kNow),
              CouponStatus::redeemed);
}

TEST(CouponReportTest, FilterPeriodAndSearch) {
    IssuedCoupon late = coupon("NIGHT", DateTime::utcOf(2026, 5, 31, 23, 30),
                               kNow.addDays(30));  // 1 June in the shop
    late.memberId = QStringLiteral("mem-0042");
    IssuedCoupon used = coupon("USED1", DateTime::utcOf(2026, 6, 10, 3), kNow.addDays(30), true);
    // Lower case on purpose: the search for "INV-7" must ignore case and match only part of the
    // number.
    used.issuedReceiptNo = QStringLiteral("inv-77");
    const IssuedCoupon gone = coupon("GONE", DateTime::utcOf(2026, 6, 2, 3), kNow.addDays(-1));
    // 10:00 UTC is 17:00 on 31 May in the shop, so this one stays out of June although it shares
    // its UTC date with NIGHT.
    const IssuedCoupon may = coupon("MAY", DateTime::utcOf(2026, 5, 31, 10), kNow.addDays(30));
    const QList<IssuedCoupon> all = {late, used, gone, may};
    const ReportPeriod june = ReportPeriod::month(QDate(2026, 6, 1));

    struct Case {
        const char* what;
        ReportPeriod period;
        CouponFilter filter;
        QString search;
        QStringList expected;
    };
    // The spaces around " night " must be trimmed before matching, or no code would contain the
    // text.
    const Case cases[] = {
        {"all time keeps every coupon",
         ReportPeriod::allTime(),
         CouponFilter::all,
         {},
         {"NIGHT", "USED1", "GONE", "MAY"}},
        {"23:30 UTC is the next shop day", june, CouponFilter::all, {}, {"NIGHT", "USED1", "GONE"}},
        {"usable", june, CouponFilter::usable, {}, {"NIGHT"}},
        {"redeemed", june, CouponFilter::redeemed, {}, {"USED1"}},
        {"expired", june, CouponFilter::expired, {}, {"GONE"}},
        {"lower case finds the code",
         june,
         CouponFilter::all,
         QStringLiteral(" night "),
         {"NIGHT"}},
        {"part of a member id", june, CouponFilter::all, QStringLiteral("0042"), {"NIGHT"}},
        {"receipt number in other case",
         june,
         CouponFilter::all,
         QStringLiteral("INV-7"),
         {"USED1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codes(filteredCoupons(all, c.period, c.filter, c.search, kNow)), c.expected)
            << c.what;

    // The counts take no period, so MAY is in: NIGHT and MAY are usable, USED1 redeemed and GONE
    // expired, which adds up to 4.
    const CouponCounts n = couponCounts(all, kNow);
    EXPECT_EQ(n.all, 4);
    EXPECT_EQ(n.usable, 2);
    EXPECT_EQ(n.redeemed, 1);
    EXPECT_EQ(n.expired, 1);
}

TEST(CouponReportTest, CsvCells) {
    struct Case {
        QString in, out;
    };
    // A comma puts the cell in quotes, inner double quotes become single ones, and line breaks
    // become spaces before the ends are trimmed. A leading = or @ gets an apostrophe, so a
    // spreadsheet shows text instead of running a formula.
    const Case cases[] = {
        {QStringLiteral("mem,1"), QStringLiteral("\"mem,1\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("say 'hi'")},
        {QStringLiteral(" two\nlines\r "), QStringLiteral("two lines")},
        {QStringLiteral("=HYPERLINK(\"x\")"), QStringLiteral("'=HYPERLINK('x')")},
        {QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)")},
        {QStringLiteral("ABC123"), QStringLiteral("ABC123")},
    };
    for (const Case& c : cases) EXPECT_EQ(csvCell(c.in), c.out) << qPrintable(c.in);
}

TEST(CouponReportTest, CsvTextAndName) {
    IssuedCoupon c =
        coupon("SAVE20", DateTime::local(2026, 6, 3, 9, 5, 7), DateTime::local(2026, 7, 3), true);
    c.redeemedAt = DateTime::local(2026, 6, 4, 18, 0, 0);
    c.redeemedSaleId = QStringLiteral("sale-9");
    c.audience = CouponAudience::membersOnly;
    const QString text = couponsCsv({c}, kNow);
    EXPECT_TRUE(text.startsWith(QStringLiteral("\uFEFFรหัส,สถานะ,")));
    // The byte order mark is one QChar, so mid(1) makes the first line start at the header.
    const QStringList lines = text.mid(1).split(u'\n');
    ASSERT_EQ(lines.size(), 3);  // header, row, nothing after the last LF
    EXPECT_TRUE(lines[2].isEmpty());
    // Twelve commas make 13 columns; the row below keeps its unset values as empty cells so that
    // later ones stay in their columns.
    EXPECT_EQ(lines[0].count(u','), 12);
    EXPECT_EQ(lines[1],
              QStringLiteral("SAVE20,ใช้แล้ว,20.00,100.00,2026-06-03,09:05:07,,2026-07-03,2026-06-04,"
                             "18:00:00,sale-9,,เฉพาะสมาชิก"));
    // The name carries the filter, the period's first and last day (30 June, not 1 July) and the
    // time of export.
    EXPECT_EQ(couponsFileName(CouponFilter::usable, ReportPeriod::month(QDate(2026, 6, 1)),
                              QDateTime(QDate(2026, 6, 15), QTime(12, 30))),
              "coupons-usable-20260601-20260630-20260615-1230.csv");
}

}  // namespace
}  // namespace korvanta
