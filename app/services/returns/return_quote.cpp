/*
 * Works out in whole satang what a return pays back. The bill is first spread over its lines: the
 * discount, then the total, then the VAT, each by largest remainder so that the shares add up to
 * the bill's own figures. Each requested quantity is then priced as the line's worth after this
 * return less its worth before it, so partial returns add up to the full line. Bad input ends in a
 * StateError with a Thai message, and nothing is stored or changed here.
 */
#include "app/services/returns/return_quote.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "app/domain/models/money.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

using Wide = __int128;

[[noreturn]] void refuse(const char* message) {
    throw platform::StateError(QString::fromUtf8(message));
}

const char* const kBadAmount = "ยอดเงินไม่ถูกต้อง";
const char* const kBadSaleData = "ข้อมูลยอดขายเดิมไม่ถูกต้อง";

// 2^63: the first double beyond qint64.
constexpr double kSatangLimit = 9223372036854775808.0;

// Halves away from zero; a value a satang count cannot hold is refused.
qint64 roundedSatang(double x) {
    const double r = std::round(x);
    // The range check must come before the cast: converting a double of 2^63 or more to qint64 is
    // undefined.
    if (!std::isfinite(r) || std::fabs(r) >= kSatangLimit) refuse(kBadAmount);
    return qint64(r);
}

// a x b / c, exact and rounded once.
qint64 scaledShare(qint64 a, qint64 b, qint64 c) { return money::shareSatang(a, b, c); }

// net x part / whole of a line's quantity, in the quantities' millionths.
qint64 quantityShare(qint64 net, double part, double whole) {
    // With net 1000 satang and 1 of 3 returned this is 1000 x 1000000 / 3000000, so 333.
    return money::shareSatang(net, money::factorMillionths(part), money::factorMillionths(whole));
}

bool serviceOrInternal(const QString& productId) {
    return productId.startsWith(QLatin1String(kShopServicePrefix)) || productId.startsWith(u'_');
}

bool taxedGoods(const CartLine& line) { return returnableLine(line) && !line.vatExempt; }

// The VAT the fee lines' own prices hold, as the till adds it up.
qint64 feeVatOf(const Sale& sale) {
    qint64 feeVat = 0;
    for (const CartLine& l : sale.lines)
        if (l.isShopServiceFee() && !l.vatExempt) {
            const double v = l.serviceVatAmount.value_or(0);
            // Checked before the conversion, so a NaN or infinite fee VAT is refused as bad bill
            // data and does not reach the sum.
            if (!std::isfinite(v * l.qty)) refuse(kBadSaleData);
            feeVat += money::timesSatang(v, l.qty);
        }
    return feeVat;
}

// The goods VAT the till added on top of the bill, when it did: the total is
// then the lines after the bill discount plus the VAT, less the VAT that the
// fee lines' own prices already hold. None for a bill with VAT included.
std::optional<qint64> vatAddedOnTop(const QList<qint64>& gross, qint64 discountCents,
                                    qint64 totalCents, qint64 goodsVat) {
    if (goodsVat <= 0) return std::nullopt;
    Wide lines = 0;
    for (qint64 g : gross) lines += g;
    // Lines of 10000, a discount of 1000 and goods VAT of 630 match a total of 9630, so the VAT
    // was added on top. A total of 9000 does not match, and the VAT is taken as included.
    if (Wide(totalCents) != lines - discountCents + goodsVat) return std::nullopt;
    return goodsVat;
}

}  // namespace

qint64 moneyCents(double baht) {
    if (!std::isfinite(baht)) refuse(kBadAmount);
    return roundedSatang(baht * 100.0);
}

bool returnableLine(const CartLine& line) {
    return !serviceOrInternal(line.productId) && line.qty > 0;
}

// Amount 100 over weights 1, 1, 1 gives floors of 33 with equal remainders; the one satang left
// goes to index 0, so the shares are 34, 33, 33. While the amount is no larger than the weight
// sum, no share exceeds its weight.
QList<qint64> allocateReturnCents(qint64 amount, const QList<qint64>& weights) {
    Wide sum = 0;
    for (qint64 w : weights) {
        if (w < 0) refuse(kBadSaleData);
        sum += w;
    }
    // Zero over zero weights is fine and yields zeros, but a positive amount with nothing to carry
    // it is refused, which also keeps the divisions below from dividing by zero.
    if (amount < 0 || (amount >= 1 && sum == 0)) refuse(kBadSaleData);
    QList<qint64> shares(weights.size(), 0);
    if (sum == 0) return shares;
    std::vector<Wide> remainders(size_t(weights.size()));
    qint64 given = 0;
    for (qsizetype i = 0; i < weights.size(); ++i) {
        // Two 64-bit factors can overflow 64 bits, so the product is taken in 128.
        const Wide product = Wide(weights[i]) * Wide(amount);
        shares[i] = qint64(product / sum);
        remainders[size_t(i)] = product % sum;
        given += shares[i];
    }
    const qint64 leftover = amount - given;  // fewer than the number of weights
    if (leftover <= 0) return shares;
    std::vector<qsizetype> order(size_t(weights.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    // The sort has to be stable: equal remainders keep index order, so the screen and the
    // transaction hand the spare satang to the same line.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return remainders[size_t(a)] > remainders[size_t(b)];
    });
    for (qint64 k = 0; k < leftover; ++k) shares[order[size_t(k)]] += 1;
    return shares;
}

ReturnQuote quoteSaleReturn(const Sale& sale, const ReturnQuantities& quantities) {
    const qsizetype n = sale.lines.size();
    if (sale.status == SaleStatus::voided || sale.returnInfo || sale.total < 0 || n < 1 ||
        n > kMaxReturnBillLines)
        refuse("บิลนี้ไม่สามารถคืนสินค้าได้");
    QHash<QString, qsizetype> indexOf;
    for (qsizetype i = 0; i < n; ++i) indexOf.insert(sale.lines[i].lineId, i);
    // Inserting a repeated line id overwrites the earlier index, so a smaller map means
    // duplicates, for which returned quantities would be ambiguous.
    if (indexOf.size() != n) refuse("บิลนี้ไม่สามารถคืนสินค้าได้");

    QList<qint64> gross(n);
    for (qsizetype i = 0; i < n; ++i) {
        const CartLine& l = sale.lines[i];
        // Computed in floating point for the range checks alone; the weight used below is the
        // line's own satang figure.
        const double g = l.unitPrice * l.qty - l.discount;
        if (!std::isfinite(g)) refuse(kBadAmount);
        roundedSatang(g * 100.0);  // refuses what a satang count cannot hold
        gross[i] = l.netSatang();
    }
    for (qsizetype i = 0; i < n; ++i) {
        const double q = sale.lines[i].qty;
        // A quantity that comes to zero millionths is refused too, since quantityShare divides by
        // it later.
        if (gross[i] < 0 || !std::isfinite(q) || money::factorMillionths(q) <= 0)
            refuse("ข้อมูลรายการในบิลเดิมไม่ถูกต้อง");
    }

    const qint64 discountCents = moneyCents(sale.discount);
    const qint64 totalCents = moneyCents(sale.total);
    const qint64 billVatCents = moneyCents(sale.vatAmount);
    const qint64 goodsVat = billVatCents - feeVatOf(sale);
    // The till takes the whole bill discount off the taxed goods when it
    // charges their VAT, so they carry it back alone; else all goods share it.
    QList<qint64> discountWeights(n);
    Wide taxedBase = 0;
    Wide discountBase = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (taxedGoods(sale.lines[i])) taxedBase += gross[i];
        discountBase += returnableLine(sale.lines[i]) ? gross[i] : 0;
    }
    // With taxed goods of 5000, exempt goods of 3000 and a discount of 6000, the taxed goods
    // cannot hold it all, so every returnable line shares it.
    const bool taxedCarryDiscount = goodsVat > 0 && Wide(discountCents) <= taxedBase;
    for (qsizetype i = 0; i < n; ++i)
        discountWeights[i] =
            (taxedCarryDiscount ? taxedGoods(sale.lines[i]) : returnableLine(sale.lines[i]))
                ? gross[i]
                : 0;
    // Fee lines carry no discount, so it may not exceed the goods. This also keeps each discount
    // share within its line, and so the net weights below at zero or more, as allocateReturnCents
    // demands.
    if (discountCents < 0 || Wide(discountCents) > discountBase) refuse("ส่วนลดในบิลเดิมไม่ถูกต้อง");
    const QList<qint64> discountShare = allocateReturnCents(discountCents, discountWeights);

    QList<qint64> netWeights(n);
    for (qsizetype i = 0; i < n; ++i) netWeights[i] = gross[i] - discountShare[i];
    const std::optional<qint64> onTop = vatAddedOnTop(gross, discountCents, totalCents, goodsVat);

    QList<qint64> net;
    QList<qint64> vatShare;
    // The total already holds any VAT, so it is spread as it is, and the VAT is then marked out
    // inside the shares of the lines that are not exempt.
    if (!onTop) {
        net = allocateReturnCents(totalCents, netWeights);
        QList<qint64> vatWeights(n);
        for (qsizetype i = 0; i < n; ++i) vatWeights[i] = sale.lines[i].vatExempt ? 0 : net[i];
        vatShare = allocateReturnCents(billVatCents, vatWeights);
    } else {
        // The till charged the VAT on top on the taxed goods alone: only
        // they carry it back, so a line returned in full repays what it
        // was charged. The fee lines keep the VAT their prices hold.
        QList<qint64> taxedWeights(n);
        for (qsizetype i = 0; i < n; ++i)
            taxedWeights[i] = taxedGoods(sale.lines[i]) ? netWeights[i] : 0;
        // Taxed goods of 10000, exempt goods of 5000, a discount of 1000 and VAT of 630 make a
        // total of 14630. The discount falls on the taxed line, leaving weights 9000 and 5000; the
        // VAT then lifts the nets to 9630 and 5000.
        net = allocateReturnCents(totalCents - *onTop, netWeights);
        const QList<qint64> onTopShare = allocateReturnCents(*onTop, taxedWeights);
        QList<qint64> goodsVatWeights(n);
        QList<qint64> feeVatWeights(n);
        for (qsizetype i = 0; i < n; ++i) {
            net[i] += onTopShare[i];
            const bool taxed = taxedGoods(sale.lines[i]);
            goodsVatWeights[i] = taxed ? net[i] : 0;
            feeVatWeights[i] = taxed || sale.lines[i].vatExempt ? 0 : net[i];
        }
        vatShare = allocateReturnCents(*onTop, goodsVatWeights);
        const QList<qint64> feeVat = allocateReturnCents(billVatCents - *onTop, feeVatWeights);
        for (qsizetype i = 0; i < n; ++i) vatShare[i] += feeVat[i];
    }
    if (totalCents < billVatCents) refuse("ภาษีในบิลเดิมไม่ถูกต้อง");

    // A quantity recorded for a line the bill lacks would drop out of the sums below unnoticed, so
    // the bill is refused.
    for (auto it = sale.returnedQuantities.cbegin(); it != sale.returnedQuantities.cend(); ++it)
        if (!indexOf.contains(it.key())) refuse("ข้อมูลการคืนสินค้าเดิมไม่ถูกต้อง");

    ReturnQuote quote;
    qint64 prevGrossSum = 0;
    qint64 prevVatSum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const CartLine& l = sale.lines[i];
        const double g = sale.returnedQuantities.value(l.lineId, 0.0);
        if (!std::isfinite(g) || g < 0 || g > l.qty + kReturnQuantityEpsilon)
            refuse("ข้อมูลจำนวนคืนเดิมไม่ถูกต้อง");
        const qint64 prevGross = quantityShare(net[i], g, l.qty);
        prevGrossSum += prevGross;
        // A line worth nothing carries no VAT and would be a zero divisor.
        if (net[i] != 0) prevVatSum += scaledShare(vatShare[i], prevGross, net[i]);
    }
    quote.previousCreditNetCents = prevGrossSum - prevVatSum;

    quote.returnedQuantities = sale.returnedQuantities;
    for (const auto& [lineId, u] : quantities) {
        const auto found = indexOf.constFind(lineId);
        if (found == indexOf.cend() || !returnableLine(sale.lines[*found]))
            refuse("คืนได้เฉพาะสินค้าที่อยู่ในบิลเดิม");
        const qsizetype i = *found;
        const CartLine& source = sale.lines[i];
        const double q = source.qty;
        // Read from the running map, so a line id asked for twice counts the first request as
        // already returned.
        const double already = quote.returnedQuantities.value(lineId, 0.0);
        // Goods sold in whole pieces come back in whole pieces; weighed goods and fractional sales
        // may be split.
        const bool wholeOnly = !source.byWeight && std::trunc(q) == q;
        if (!std::isfinite(u) || u <= 0 || already + u > q + kReturnQuantityEpsilon ||
            (wholeOnly && std::trunc(u) != u))
            refuse("จำนวนคืนไม่ถูกต้อง หรือเกินจำนวนที่ยังคืนได้");
        // The tolerance lets a sum land a hair above the sold quantity. Clamping it makes the last
        // return reach exactly the line's full worth.
        const double after = std::min(q, already + u);
        // The refund is a difference of cumulative shares, so rounding never adds up: net 1000 for
        // 3 pieces returned singly pays 333, 334 and 333.
        const qint64 j = quantityShare(net[i], after, q);
        const qint64 k = quantityShare(net[i], already, q);
        const qint64 refund = j - k;
        const qint64 vat =
            net[i] == 0 ? 0
                        : scaledShare(vatShare[i], j, net[i]) - scaledShare(vatShare[i], k, net[i]);
        quote.returnedQuantities.insert(lineId, after);

        CartLine line = source;
        // Quantity is negative and the discount is already inside the refund, so the unit price is
        // the refund per piece: 668 satang for 2 pieces gives 3.34 baht.
        line.qty = -u;
        line.discount = 0;
        line.unitPrice = (double(refund) / 100.0) / u;
        // Keeps the price the bill was sold at, since unitPrice now holds the refunded one.
        line.costBasisUnitPrice = source.costBasisUnitPrice.value_or(source.unitPrice);
        quote.lines.append(std::move(line));
        quote.refundCents += refund;
        quote.vatCents += vat;
    }
    if (quote.lines.isEmpty()) refuse("เลือกสินค้าและจำนวนที่ต้องการคืน");
    return quote;
}

}  // namespace korvanta
