#pragma once
// The issued receipt coupons as the coupon report shows and exports them.
// Statuses are worked out against the given clock reading at every call, so
// a coupon turns expired without a reload.

#include <QDateTime>
#include <QList>
#include <QString>
#include <utility>

#include "app/core/report_period.h"
#include "app/domain/models/receipt_coupon.h"

namespace korvanta {

enum class CouponFilter { all, usable, redeemed, expired };
inline constexpr std::pair<CouponFilter, const char*> kCouponFilterNames[] = {
    {CouponFilter::all, "all"},
    {CouponFilter::usable, "usable"},
    {CouponFilter::redeemed, "redeemed"},
    {CouponFilter::expired, "expired"},
};
QString couponFilterWord(CouponFilter f);

// A coupon redeemed after its expiry counts as used.
enum class CouponStatus { usable, redeemed, expired };
CouponStatus couponStatus(const IssuedCoupon& c, const platform::DateTime& now);
QString couponStatusText(CouponStatus s);

struct CouponCounts {
    qsizetype all = 0, usable = 0, redeemed = 0, expired = 0;
};
CouponCounts couponCounts(const QList<IssuedCoupon>& coupons, const platform::DateTime& now);

// Shop day of the issue time in the period, the status, and the search
// (trimmed, upper-cased) in the code, issuing receipt number or member id.
QList<IssuedCoupon> filteredCoupons(const QList<IssuedCoupon>& coupons, const ReportPeriod& period,
                                    CouponFilter filter, const QString& search,
                                    const platform::DateTime& now);

// Quotes become apostrophes, line breaks spaces; trimmed, guarded against
// spreadsheet formulas, enclosed when it holds a comma.
QString csvCell(const QString& text);
// Byte-order mark, LF after every line.
QString couponsCsv(const QList<IssuedCoupon>& coupons, const platform::DateTime& now);
QString couponsFileName(CouponFilter filter, const ReportPeriod& period, const QDateTime& localNow);

}  // namespace korvanta
