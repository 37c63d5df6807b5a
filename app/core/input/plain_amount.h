#pragma once
// The one reader of amounts typed as plain decimals.

#include <QString>
#include <optional>

namespace korvanta {

// Commas dropped and the text trimmed, then at most maxWholeDigits digits
// before an optional point and at most maxDecimals after it (at least one
// digit in all). Anything else (signs, exponents, "inf", letters, a second
// point, more digits) is unreadable.
std::optional<double> readPlainAmount(const QString& text, int maxWholeDigits, int maxDecimals);

}  // namespace korvanta
