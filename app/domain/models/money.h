#pragma once
// Money is floating-point baht, compared within 1e-9; sums that must be exact
// are done in integer satang. Halves round away from zero (std::round).

#include <QtGlobal>
#include <cmath>

namespace korvanta::money {

inline constexpr double kEpsilon = 1e-9;

inline bool equals(double a, double b) { return std::fabs(a - b) <= kEpsilon; }
inline bool isZero(double a) { return std::fabs(a) <= kEpsilon; }
// round(x*100)/100 on the binary product: 0.125 -> 0.13.
inline double roundSatang(double baht) { return std::round(baht * 100.0) / 100.0; }
// Beyond every real amount and still exact in a double; toSatang clamps to it
// (a double out of the qint64 range converts to garbage), NaN gives 0.
inline constexpr qint64 kMaxSatang = 9'000'000'000'000'000;
inline qint64 toSatang(double baht) {
    const double satang = baht * 100.0;
    if (std::isnan(satang)) return 0;
    if (satang >= double(kMaxSatang)) return kMaxSatang;
    if (satang <= -double(kMaxSatang)) return -kMaxSatang;
    return qint64(std::llround(satang));
}
inline double fromSatang(qint64 satang) { return double(satang) / 100.0; }

// The one way money is multiplied or shared: satang x num / den, formed exactly
// and rounded once, halves away from zero; clamped to kMaxSatang, 0 for den 0.
qint64 shareSatang(qint64 satang, qint64 num, qint64 den);
// A factor (a quantity, a rate, a percent / 100) as whole millionths, so a
// weighed quantity's thousandths and a rate's 0.07 are exact; NaN gives 0.
inline constexpr qint64 kFactorScale = 1'000'000;
qint64 factorMillionths(double factor);
// amount x factor - less in whole satang: each taken in millionths (a price in
// satang is exact), the result exact and rounded once, halves away from zero
// (89.00 x 0.105 = 9.35, never the binary 9.3449...).
qint64 timesSatang(double baht, double factor, double less = 0);
inline double times(double baht, double factor) { return fromSatang(timesSatang(baht, factor)); }
// The VAT at rate added on top of satang, and the VAT held inside satang
// (satang x r / (1 + r)), each rounded once.
qint64 vatOnTopSatang(qint64 satang, double rate);
qint64 vatInsideSatang(qint64 satang, double rate);
inline double roundBaht(double baht) { return std::round(baht); }

}  // namespace korvanta::money
