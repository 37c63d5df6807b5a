#include "app/domain/models/money.h"

namespace korvanta::money {

namespace {
using Wide = __int128;

// Factors of up to 9e12 (a price of 9,000,000,000,000 baht): any two still
// multiply within 128 bits.
constexpr qint64 kMaxMillionths = 9'000'000'000'000'000'000;

qint64 clampSatang(Wide v) {
    if (v >= Wide(kMaxSatang)) return kMaxSatang;
    if (v <= -Wide(kMaxSatang)) return -kMaxSatang;
    return qint64(v);
}

// n / d rounded once, halves away from zero.
qint64 roundedQuotient(Wide n, Wide d) {
    if (d == 0) return 0;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    const Wide q = n / d;
    const Wide r = n % d;  // the sign of n
    if (2 * (r < 0 ? -r : r) >= d) return clampSatang(n < 0 ? q - 1 : q + 1);
    return clampSatang(q);
}
}  // namespace

qint64 shareSatang(qint64 satang, qint64 num, qint64 den) {
    return roundedQuotient(Wide(satang) * Wide(num), Wide(den));
}

qint64 factorMillionths(double factor) {
    const double m = factor * double(kFactorScale);
    if (std::isnan(m)) return 0;
    if (m >= double(kMaxMillionths)) return kMaxMillionths;
    if (m <= -double(kMaxMillionths)) return -kMaxMillionths;
    return qint64(std::llround(m));
}

qint64 timesSatang(double baht, double factor, double less) {
    // The amount in millionths too: a whole-satang price is exact, and a
    // refund's quotient price (85.60 / 3) still gives back its 85.60.
    constexpr Wide kScale = Wide(kFactorScale) * kFactorScale / 100;
    const double rough = baht * factor - less;
    if (std::isnan(rough)) return 0;
    if (std::isinf(rough)) return rough > 0 ? kMaxSatang : -kMaxSatang;
    return roundedQuotient(Wide(factorMillionths(baht)) * Wide(factorMillionths(factor)) -
                               Wide(factorMillionths(less)) * kFactorScale,
                           kScale);
}

qint64 vatOnTopSatang(qint64 satang, double rate) {
    return shareSatang(satang, factorMillionths(rate), kFactorScale);
}

qint64 vatInsideSatang(qint64 satang, double rate) {
    const qint64 r = factorMillionths(rate);
    return shareSatang(satang, r, kFactorScale + r);
}

}  // namespace korvanta::money
