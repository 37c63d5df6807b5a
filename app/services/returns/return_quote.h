#pragma once
// The money side of a return, in whole satang: what each line of the source
// bill is worth after the bill discount, the VAT it carries, and so what a
// return of given quantities gives back after the earlier returns. Pure; the
// return screen and the cloud transaction must reach the same integers.

#include <QList>
#include <QMap>
#include <QString>
#include <utility>
#include <vector>

#include "app/domain/models/sale.h"

namespace korvanta {

// Line id -> quantity to return, in the order the return lines take.
using ReturnQuantities = std::vector<std::pair<QString, double>>;

struct ReturnQuote {
    QList<CartLine> lines;  // negative quantities, in request order
    qint64 refundCents = 0;
    qint64 vatCents = 0;  // the VAT part of refundCents
    qint64 previousCreditNetCents = 0;
    // The bill's returned quantities after this return.
    QMap<QString, double> returnedQuantities;
};

inline constexpr int kMaxReturnBillLines = 300;
inline constexpr double kReturnQuantityEpsilon = 1e-8;

// Baht -> satang, halves away from zero. Fails "ยอดเงินไม่ถูกต้อง" for NaN,
// infinities and amounts beyond the 64-bit satang range.
qint64 moneyCents(double baht);

// Neither a counter-service, fee nor delivery line, and quantity above 0.
bool returnableLine(const CartLine& line);

// Shares of amount by weight, summing to amount: floors first, then the
// leftover satang to the largest remainders (lower index first on ties).
QList<qint64> allocateReturnCents(qint64 amount, const QList<qint64>& weights);

// Fails with a StateError whose Thai message names the first refusal.
ReturnQuote quoteSaleReturn(const Sale& sale, const ReturnQuantities& quantities);

}  // namespace korvanta
