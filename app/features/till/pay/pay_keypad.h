#pragma once
// The cash keypad's entry rules over the typed amount text: digits with at
// most one point and two decimals, at most nine digits typed. Pure, so the
// sheet and its tests share them.

#include <QString>

namespace korvanta::keypad {

inline constexpr int kMaxDigits = 9;
inline constexpr int kMaxDecimals = 2;

// One key of the pad: a digit, "00" or ".".
QString appendKey(const QString& amount, const QString& key);
// The digits in turn; a digit past the limits ends the run.
QString pushDigits(const QString& amount, const QString& digits);
// The typed value (0 when it does not read) plus the quick amount; whole
// sums without decimals, others with two.
QString addQuick(const QString& amount, double quick);
// The text shown in the received box.
QString paidDisplay(const QString& amount);

}  // namespace korvanta::keypad
