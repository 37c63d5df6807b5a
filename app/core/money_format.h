#pragma once
#include <QString>

namespace korvanta {
// Money text of slips and screens: "#,##0" within 1e-9 of a whole number,
// "#,##0.00" otherwise. The amount itself is formatted, not its rounding.
QString formatSlipMoney(double amount);
// Groups the integer digits of an already formatted number by thousands.
QString groupThousands(const QString& plainNumber);
}  // namespace korvanta
