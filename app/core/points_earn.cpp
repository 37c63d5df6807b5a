#include "app/core/points_earn.h"

#include <cmath>

namespace korvanta {

namespace {
constexpr double kTolerance = 1e-9;
// Beyond this a double no longer holds every whole number.
constexpr double kMaxPoints = 9007199254740992.0;
}  // namespace

qint64 pointsEarned(double amount, double pointsPerBaht) {
    if (!(pointsPerBaht > 0) || !(amount > 0)) return 0;
    const double product = amount * pointsPerBaht;
    if (!std::isfinite(product)) return 0;
    const double points = std::floor(product + kTolerance);
    return points >= kMaxPoints ? qint64(kMaxPoints) : qint64(points);
}

}  // namespace korvanta
