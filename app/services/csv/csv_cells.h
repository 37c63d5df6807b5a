#pragma once
// Cell rules every CSV writer and reader of the shop shares: the two quoting
// rules, the guard against cells a spreadsheet would run as formulas, and the
// number forms of the exports.

#include <QString>
#include <QStringView>

namespace korvanta::csv_cells {

// A spreadsheet runs a cell that starts with "=", "+", "-", "@", a tab or a
// carriage return as a formula; a plain number (optional sign, digits, at
// most one decimal point) it reads as a number.
bool startsLikeFormula(QStringView field);
bool isPlainNumber(QStringView field);
// The field behind a leading apostrophe when a spreadsheet would run it or
// when it already starts with one ("'+1" is written "''+1").
QString guardFormula(const QString& field);
// Takes back the apostrophe of guardFormula from a trimmed cell (the rest is
// trimmed again, as the cell would have been without it).
QString unguardFormula(const QString& trimmedField);

// Guarded, then in double quotes (inner quotes doubled) when it holds a
// comma, a double quote, a line feed or a carriage return: a reader that
// ends a row at a lone CR must not see the rest as a new cell.
QString escapeField(const QString& field);

// Whole values as integers, others with exactly two decimals (rounded to the
// satang, half away from zero); never "-0.00"; non-finite values are empty.
QString amountText(double value);

}  // namespace korvanta::csv_cells
