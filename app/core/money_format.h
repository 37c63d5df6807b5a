#pragma once
#include <QString>

namespace korvanta {
// Money text of slips and screens: "#,##0" within 1e-9 of a whole number,
// "#,##0.00" otherwise. The amount itself is formatted, not its rounding.
QString formatSlipMoney(double amount);
// Money text of the members pages ("#,##0.##"): rounded once to whole
// satang, halves away from zero; trailing zeros of the satang dropped
// (1250.5 -> "1,250.5", 1250 -> "1,250"). A non-finite amount shows "0".
QString formatAdminMoney(double baht);
// Groups the integer digits of an already formatted number by thousands.
QString groupThousands(const QString& plainNumber);
}  // namespace korvanta
