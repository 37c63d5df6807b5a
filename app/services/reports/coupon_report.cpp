/*
 * Filters, counts and exports issued coupons. couponStatus() is the one rule behind the counts,
 * the status filter and the exported status column, so they agree when a caller hands them the
 * same clock reading. couponsCsv() writes the list it is given, in that order and without
 * filtering, so a narrowed export needs the result of filteredCoupons() passed in. Nothing is kept
 * between calls.
 */
#include "app/services/reports/coupon_report.h"

#include <QStringList>
#include <cmath>

#include "app/services/csv/csv_cells.h"

namespace korvanta {

using platform::DateTime;

// Looks the word up in kCouponFilterNames, so a new filter needs a row there; without one the word
// is empty.
QString couponFilterWord(CouponFilter f) {
    for (const auto& [filter, word] : kCouponFilterNames)
        if (filter == f) return QString::fromLatin1(word);
    return {};
}

CouponStatus couponStatus(const IssuedCoupon& c, const DateTime& now) {
    // Tested before expiry: the other way round, a used coupon would turn expired as time passes.
    if (c.redeemed) return CouponStatus::redeemed;
    if (c.isExpired(now)) return CouponStatus::expired;
    return CouponStatus::usable;
}

QString couponStatusText(CouponStatus s) {
    switch (s) {
        case CouponStatus::redeemed:
            return QStringLiteral("ใช้แล้ว");
        case CouponStatus::expired:
            return QStringLiteral("หมดอายุ");
        case CouponStatus::usable:
            return QStringLiteral("ใช้ได้");
    }
    return {};
}

CouponCounts couponCounts(const QList<IssuedCoupon>& coupons, const DateTime& now) {
    CouponCounts n;
    for (const IssuedCoupon& c : coupons) {
        // Counted outside the switch, so all equals usable + redeemed + expired.
        ++n.all;
        switch (couponStatus(c, now)) {
            case CouponStatus::usable:
                ++n.usable;
                break;
            case CouponStatus::redeemed:
                ++n.redeemed;
                break;
            case CouponStatus::expired:
                ++n.expired;
                break;
        }
    }
    return n;
}

QList<IssuedCoupon> filteredCoupons(const QList<IssuedCoupon>& coupons, const ReportPeriod& period,
                                    CouponFilter filter, const QString& search,
                                    const DateTime& now) {
    // A blank search trims down to an empty q, which turns the text test below off.
    const QString q = search.trimmed().toUpper();
    QList<IssuedCoupon> out;
    for (const IssuedCoupon& c : coupons) {
        // A period without a start skips the day test, and end() is read only once a start is
        // known. Both days count: a period from the 1st to the 3rd keeps a coupon issued on the
        // 3rd.
        if (period.start()) {
            const QDate day = reportShopDay(c.issuedAt);
            if (day < *period.start() || day > *period.end()) continue;
        }
        const CouponStatus s = couponStatus(c, now);
        // CouponFilter::all matches none of these tests, so it lets each status through.
        if ((filter == CouponFilter::usable && s != CouponStatus::usable) ||
            (filter == CouponFilter::redeemed && s != CouponStatus::redeemed) ||
            (filter == CouponFilter::expired && s != CouponStatus::expired)) {
            continue;
        }
        if (!q.isEmpty() && !c.code.contains(q) &&
            !c.issuedReceiptNo.value_or(QString()).toUpper().contains(q) &&
            !c.memberId.value_or(QString()).toUpper().contains(q)) {
            continue;
        }
        out.append(c);
    }
    return out;
}

QString csvCell(const QString& text) {
    QString cell = text;
    // Replaced before the cell is enclosed, so no inner quote needs doubling: a"b,c becomes a'b,c
    // here and gets its outer quotes below.
    cell.replace(u'"', u'\'');
    cell.replace(u'\n', u' ');
    cell.replace(u'\r', u' ');
    // Trimmed before the guard, so the guard sees the text as it will start in the cell. The comma
    // test comes last to keep the enclosing quotes outermost.
    cell = csv_cells::guardFormula(cell.trimmed());
    if (cell.contains(u',')) cell = u'"' + cell + u'"';
    return cell;
}

namespace {

QString twoDecimals(double baht) {
    // Rounds to whole satang and swaps a negative zero for a plain one: -0.001 gives -0.1, rounds
    // to -0 and prints as 0.00, not -0.00.
    const double satang = std::round(baht * 100);
    return QString::number(satang == 0 ? 0.0 : satang / 100, 'f', 2);
}

QString dateOf(const DateTime& t) { return t.toQDateTime().toString(QStringLiteral("yyyy-MM-dd")); }
QString timeOf(const DateTime& t) { return t.toQDateTime().toString(QStringLiteral("HH:mm:ss")); }

}  // namespace

QString couponsCsv(const QList<IssuedCoupon>& coupons, const DateTime& now) {
    QString out = QStringLiteral(
        "\uFEFFรหัส,สถานะ,ส่วนลด,ซื้อครบขั้นต่ำ,วันที่ออก,เวลาออก,เลขที่ใบเสร็จออก,วันหมดอายุ,วันที่ใช้,เวลาใช้,"
        "รหัสบิลที่ใช้,สมาชิก,กลุ่มเป้าหมาย\n");
    for (const IssuedCoupon& c : coupons) {
        // Cells match the header's 13 columns by position only, so a column has to be added or
        // moved in both lists. Amounts, dates and times skip csvCell() because their fixed formats
        // hold no comma, quote or line break.
        const QStringList cells = {
            csvCell(c.code),
            csvCell(couponStatusText(couponStatus(c, now))),
            twoDecimals(c.discountAmount),
            twoDecimals(c.redeemMinSpend),
            dateOf(c.issuedAt),
            timeOf(c.issuedAt),
            csvCell(c.issuedReceiptNo.value_or(QString())),
            dateOf(c.expiresAt),
            c.redeemedAt ? dateOf(*c.redeemedAt) : QString(),
            c.redeemedAt ? timeOf(*c.redeemedAt) : QString(),
            csvCell(c.redeemedSaleId.value_or(QString())),
            csvCell(c.memberId.value_or(QString())),
            csvCell(c.audience == CouponAudience::membersOnly
                        ? QStringLiteral("เฉพาะสมาชิก")
                        : QStringLiteral("ทุกคน (สมาชิก + คนทั่วไป)")),
        };
        out += cells.join(u',');
        out += u'\n';
    }
    return out;
}

QString couponsFileName(CouponFilter filter, const ReportPeriod& period,
                        const QDateTime& localNow) {
    // The three texts go into one arg() call, which fills all the places in one pass; chained
    // calls could replace a %2 inside an earlier text.
    return QStringLiteral("coupons-%1-%2-%3.csv")
        .arg(couponFilterWord(filter), period.fileLabel(),
             localNow.toString(QStringLiteral("yyyyMMdd-HHmm")));
}

}  // namespace korvanta
