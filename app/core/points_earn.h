#pragma once
#include <QtGlobal>

namespace korvanta {
// Whole points earned on amount baht at pointsPerBaht: the product floored,
// never rounded up. The product of an exact multiple can land a hair below
// the whole number (130 x (1 / 1.3) = 99.99999999999999), so it is floored
// with a 1e-9 tolerance. 0 for a rate or amount that is not above 0 or not
// finite.
qint64 pointsEarned(double amount, double pointsPerBaht);
}  // namespace korvanta
