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
inline qint64 toSatang(double baht) { return qint64(std::llround(baht * 100.0)); }
inline double fromSatang(qint64 satang) { return double(satang) / 100.0; }
inline double roundBaht(double baht) { return std::round(baht); }

}  // namespace korvanta::money
