#pragma once
// The one validator of typed amounts and quantities: digits and one point,
// at most 9 digits before it and `decimals` after it, so no typed number
// grows past what satang arithmetic (or a stock count) holds.

class QObject;
class QValidator;

namespace korvanta {

inline constexpr int kMoneyDecimals = 2;
inline constexpr int kQuantityDecimals = 3;

QValidator* posNumberValidator(int decimals, QObject* parent);

}  // namespace korvanta
