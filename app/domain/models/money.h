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
inline double roundBaht(double baht) { return std::round(baht); }

}  // namespace korvanta::money
