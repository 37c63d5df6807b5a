/*
 * Checks how much money and VAT a return gives back on an earlier sale, and when it is refused. A
 * test builds a bill, asks quoteSaleReturn for quantities by line id and compares refund and VAT
 * in satang. To go on with a further return it must copy the quote's returnedQuantities back into
 * the bill, since the quote takes earlier returns from there. Shares come from allocateReturnCents
 * and amounts pass through moneyCents, both tested on their own as well. Refusals arrive as
 * StateError and are compared by message.
 */
#include "app/services/returns/return_quote.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/errors/errors.h"
#include "tests/support/sale_lines_edit.h"

using namespace korvanta;

namespace {

// The id serves as product id and name, and with the prefix l_ as line id, so passing svc_topup or
// _delivery is enough to make a line of that sort.
CartLine item(const char* id, double price, double qty) {
    CartLine l;
    l.lineId = QStringLiteral("l_") + QLatin1String(id);
    l.productId = QLatin1String(id);
    l.name = QLatin1String(id);
    l.unitPrice = price;
    l.qty = qty;
    return l;
}

// A: 3 x 10.00, B: 1 x 5.00, bill discount 1.00, total 34.00, VAT 2.22.
Sale workedBill() {
    Sale s;
    s.id = QStringLiteral("s1");
    s.storeId = QStringLiteral("0812345678");
    s.lines = {item("a", 10, 3), item("b", 5, 1)};
    s.subtotal = 35;
    s.discount = 1;
    s.total = 34;
    // The total is 35 - 1 = 34 with no VAT added, so the VAT lies inside the prices.
    s.vatAmount = 2.22;
    return s;
}

// Adds the same l_ prefix as item(), so both helpers name a line by its bare id.
ReturnQuantities ask(const char* lineId, double qty) {
    return {{QStringLiteral("l_") + QLatin1String(lineId), qty}};
}

// An accepted call gives a fixed text that matches no refusal, so a missing refusal fails the
// comparison. Exceptions of other types are not caught and fail the test.
QString refusalOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::StateError& e) {
        return e.message();
    }
    return QStringLiteral("(accepted)");
}

}  // namespace

TEST(ReturnQuoteTest, WorkedExampleInTwoReturnsGivesBackTheLineExactly) {
    // The discount of 100 splits into 85.71 and 14.29. Rounded down that is 85 and 14, and the
    // satang left over goes to the larger remainder, giving 86 and 14. The lines are then worth
    // 3000 - 86 = 2914 and 500 - 14 = 486, the weights for total and VAT below.
    EXPECT_EQ(allocateReturnCents(100, {3000, 500}), (QList<qint64>{86, 14}));
    EXPECT_EQ(allocateReturnCents(3400, {2914, 486}), (QList<qint64>{2914, 486}));
    EXPECT_EQ(allocateReturnCents(222, {2914, 486}), (QList<qint64>{190, 32}));

    Sale bill = workedBill();
    editLine(bill.lines, 0, [&](CartLine& l) { l.unitCost = 6; });
    // One of three pieces: 2914 / 3 = 971.33 gives 971, and the VAT 190 / 3 = 63.33 gives 63.
    const ReturnQuote first = quoteSaleReturn(bill, ask("a", 1));
    EXPECT_EQ(first.refundCents, 971);
    EXPECT_EQ(first.vatCents, 63);
    EXPECT_EQ(first.previousCreditNetCents, 0);
    ASSERT_EQ(first.lines.size(), 1);
    const CartLine& line = first.lines[0];
    EXPECT_EQ(line.lineId, QStringLiteral("l_a"));
    EXPECT_EQ(line.productId, QStringLiteral("a"));
    // The returned line carries a negative quantity with a positive unit price; the bill discount
    // is already inside the 9.71, so the line's own discount is 0.
    EXPECT_DOUBLE_EQ(line.qty, -1);
    EXPECT_DOUBLE_EQ(line.unitPrice, 9.71);
    EXPECT_DOUBLE_EQ(line.discount, 0);
    EXPECT_DOUBLE_EQ(line.unitCost, 6);
    EXPECT_EQ(line.costBasisUnitPrice, 10.0);  // the source's unit price when it has none
    EXPECT_EQ(first.returnedQuantities, (QMap<QString, double>{{QStringLiteral("l_a"), 1.0}}));

    // Without this step the second quote would start from an untouched bill and the two returns
    // would not add up to the line.
    bill.returnedQuantities = first.returnedQuantities;
    const ReturnQuote rest = quoteSaleReturn(bill, ask("a", 2));
    // The last return gets what is left of the line, 2914 - 971 = 1943 and 190 - 63 = 127, so
    // rounding loses no satang.
    EXPECT_EQ(rest.refundCents, 1943);
    EXPECT_EQ(rest.vatCents, 127);
    // Earlier refunds without their VAT: 971 - 63 = 908.
    EXPECT_EQ(rest.previousCreditNetCents, 908);
    EXPECT_EQ(first.refundCents + rest.refundCents, 2914);
    EXPECT_EQ(first.vatCents + rest.vatCents, 190);
    // The map holds the running sum, 1 + 2 = 3, not the quantity of this return.
    EXPECT_EQ(rest.returnedQuantities, (QMap<QString, double>{{QStringLiteral("l_a"), 3.0}}));
}

TEST(ReturnQuoteTest, AllocationSharesByLargestRemainder) {
    struct Case {
        const char* what;
        qint64 amount;
        QList<qint64> weights;
        QList<qint64> shares;  // empty with refused
        bool refused = false;
    };
    const qint64 big = 100'000'000'000'000;  // 10^12 baht in satang
    // In the first case each share is 0.67, rounded down to 0, and the two satang left over go to
    // the first two lines. In the last case the product of amount and weight reaches 2 x 10^28,
    // far past qint64, and the satang left over goes to the second share, whose remainder is .67
    // against .33.
    const Case cases[] = {
        {"equal remainders go to the lower index", 2, {1, 1, 1}, {1, 1, 0}},
        {"nothing over nothing", 0, {0, 0}, {0, 0}},
        {"something over nothing", 5, {0, 0}, {}, true},
        {"negative amount", -1, {1}, {}, true},
        {"negative weight", 1, {2, -1}, {}, true},
        {"products beyond 64 bits", big, {big, 2 * big}, {33'333'333'333'333, 66'666'666'666'667}},
    };
    for (const Case& c : cases) {
        if (c.refused) {
            EXPECT_EQ(refusalOf([&] { allocateReturnCents(c.amount, c.weights); }),
                      QStringLiteral("ข้อมูลยอดขายเดิมไม่ถูกต้อง"))
                << c.what;
        } else {
            EXPECT_EQ(allocateReturnCents(c.amount, c.weights), c.shares) << c.what;
        }
    }
}

TEST(ReturnQuoteTest, RefusalsComeInTheirOrder) {
    const QString notReturnable = QStringLiteral("บิลนี้ไม่สามารถคืนสินค้าได้");
    const QString badQuantity = QStringLiteral("จำนวนคืนไม่ถูกต้อง หรือเกินจำนวนที่ยังคืนได้");
    const QString notOnBill = QStringLiteral("คืนได้เฉพาะสินค้าที่อยู่ในบิลเดิม");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(Sale&)> change;
        ReturnQuantities asked;
        QString refusal;
    };
    // Each case changes a fresh worked bill and names the refusal expected for it. Totals are set
    // again where line quantities change, so that the bill still adds up and the named fault is
    // what gets refused.
    const Case cases[] = {
        {"301 lines",
         [](Sale& s) {
             s.lines.clear();
             for (int i = 0; i < 301; ++i) {
                 s.lines.append(item("a", 1, 1));
                 // Duplicate line ids are refused with the same message, so each line gets its own
                 // id to leave the line count as the cause. No line l_a remains, yet the answer is
                 // not notOnBill: the bill is checked before the lines asked for.
                 editLine(s.lines, s.lines.size() - 1,
                          [&](CartLine& l) { l.lineId = QString::number(i); });
             }
             s.discount = 0;
             s.total = 301;
         },
         ask("a", 1), notReturnable},
        {"no lines", [](Sale& s) { s.lines.clear(); }, ask("a", 1), notReturnable},
        {"voided", [](Sale& s) { s.status = SaleStatus::voided; }, ask("a", 1), notReturnable},
        {"a return itself", [](Sale& s) { s.returnInfo = std::make_shared<SaleReturnInfo>(); },
         ask("a", 1), notReturnable},
        {"negative total", [](Sale& s) { s.total = -1; }, ask("a", 1), notReturnable},
        {"duplicate line ids",
         [](Sale& s) { editLine(s.lines, 1, [&](CartLine& l) { l.lineId = s.lines[0].lineId; }); },
         ask("a", 1), notReturnable},
        {"gross not a number",
         [nan](Sale& s) { editLine(s.lines, 1, [&](CartLine& l) { l.unitPrice = nan; }); },
         ask("a", 1), QStringLiteral("ยอดเงินไม่ถูกต้อง")},
        {"negative gross",
         [](Sale& s) { editLine(s.lines, 1, [&](CartLine& l) { l.discount = 6; }); }, ask("a", 1),
         QStringLiteral("ข้อมูลรายการในบิลเดิมไม่ถูกต้อง")},
        {"discount beyond the returnable lines",
         [](Sale& s) {
             // With the first line turned into a service, only the 5.00 of line b can bear the
             // discount, and 5.01 is one satang too much.
             editLine(s.lines, 0, [&](CartLine& l) { l.productId = QStringLiteral("svc_topup"); });
             s.discount = 5.01;
         },
         ask("b", 1), QStringLiteral("ส่วนลดในบิลเดิมไม่ถูกต้อง")},
        {"VAT over exempt lines only",
         [](Sale& s) {
             // With both lines exempt there is nothing to share the VAT of 2.22 over; the message
             // is the one allocateReturnCents gives for an amount over zero weights.
             editLine(s.lines, 0, [&](CartLine& l) { l.vatExempt = true; });
             editLine(s.lines, 1, [&](CartLine& l) { l.vatExempt = true; });
         },
         ask("a", 1), QStringLiteral("ข้อมูลยอดขายเดิมไม่ถูกต้อง")},
        {"VAT above the total", [](Sale& s) { s.vatAmount = 34.01; }, ask("a", 1),
         QStringLiteral("ภาษีในบิลเดิมไม่ถูกต้อง")},
        {"earlier return of an unknown line",
         [](Sale& s) { s.returnedQuantities.insert(QStringLiteral("gone"), 1); }, ask("a", 1),
         QStringLiteral("ข้อมูลการคืนสินค้าเดิมไม่ถูกต้อง")},
        {"earlier return beyond the sold quantity",
         [](Sale& s) { s.returnedQuantities.insert(QStringLiteral("l_b"), 1.1); }, ask("a", 1),
         QStringLiteral("ข้อมูลจำนวนคืนเดิมไม่ถูกต้อง")},
        {"counter-service line",
         [](Sale& s) {
             // Only the product id changes. The line is still found by its id l_b, yet it is
             // refused like a line that is not on the bill.
             editLine(s.lines, 1, [&](CartLine& l) { l.productId = QStringLiteral("svc_bill"); });
         },
         ask("b", 1), notOnBill},
        {"delivery line",
         [](Sale& s) {
             editLine(s.lines, 1, [&](CartLine& l) { l.productId = QStringLiteral("_delivery"); });
         },
         ask("b", 1), notOnBill},
        {"unknown line", [](Sale&) {}, ask("zz", 1), notOnBill},
        {"zero", [](Sale&) {}, ask("a", 0), badQuantity},
        {"negative", [](Sale&) {}, ask("a", -1), badQuantity},
        {"not a number", [](Sale&) {}, ask("a", nan), badQuantity},
        {"half a piece",
         [](Sale& s) { editLine(s.lines, 0, [](CartLine& l) { l.qty = 2; }), s.total = 24; },
         ask("a", 1.5), badQuantity},
        {"more than is left",
         [](Sale& s) { s.returnedQuantities.insert(QStringLiteral("l_a"), 2); }, ask("a", 2),
         badQuantity},
        {"an excess beyond the tolerance",
         [](Sale& s) {
             // A weighed line may be returned in fractions, so the refusal here comes from the
             // excess of 1e-7 and not from the fraction. The total is 12 + 5 - 1 = 16.
             editLine(s.lines, 0, [&](CartLine& l) { l.byWeight = true; });
             editLine(s.lines, 0, [&](CartLine& l) { l.qty = 1.2; });
             s.total = 16;
         },
         ask("a", 1.2 + 1e-7), badQuantity},
        {"nothing asked", [](Sale&) {}, {}, QStringLiteral("เลือกสินค้าและจำนวนที่ต้องการคืน")},
    };
    for (const Case& c : cases) {
        // A new bill for each case, since the change is made in place.
        Sale bill = workedBill();
        c.change(bill);
        EXPECT_EQ(refusalOf([&] { quoteSaleReturn(bill, c.asked); }), c.refusal) << c.what;
    }
}

TEST(ReturnQuoteTest, WeighedLinesTakePartsAndAnExcessWithinTheToleranceIsCapped) {
    Sale bill = workedBill();
    editLine(bill.lines, 0, [&](CartLine& l) { l.byWeight = true; });
    editLine(bill.lines, 0, [&](CartLine& l) { l.unit = QStringLiteral("กก."); });
    editLine(bill.lines, 0, [&](CartLine& l) { l.qty = 1.2; });
    editLine(bill.lines, 0, [&](CartLine& l) { l.unitPrice = 100; });  // 120.00 gross
    bill.discount = 0;
    bill.total = 125;
    bill.vatAmount = 0;

    // Half a kilogram at 100.00 gives 50.00, where a line sold by the piece would be refused.
    const ReturnQuote half = quoteSaleReturn(bill, ask("a", 0.5));
    EXPECT_EQ(half.refundCents, 5000);
    EXPECT_DOUBLE_EQ(half.lines[0].qty, -0.5);

    // The bill was not updated after the first quote, so the full 1.2 is still open. An excess of
    // 5e-9 is accepted, but refund and recorded quantity are those of exactly 1.2, which keeps the
    // returned sum from passing the sold quantity.
    const ReturnQuote all = quoteSaleReturn(bill, ask("a", 1.2 + 5e-9));
    EXPECT_EQ(all.refundCents, 12000);
    EXPECT_EQ(all.returnedQuantities.value(QStringLiteral("l_a")), 1.2);
}

TEST(ReturnQuoteTest, OnlyReturnableLinesBearTheDiscountButEveryLineSharesTheTotal) {
    Sale bill;
    bill.lines = {item("a", 100, 1), item("svc_topup", 50, 1)};
    editLine(bill.lines, 0, [&](CartLine& l) { l.costBasisUnitPrice = 95; });
    bill.discount = 10;
    bill.total = 140;
    const ReturnQuote q = quoteSaleReturn(bill, ask("a", 1));
    // The discount of 10 falls on line a alone, so the weights are 90 and 50 and a gets 140 x 90 /
    // 140 = 90.00. Spread over both lines, the discount would have left a with 93.33.
    EXPECT_EQ(q.refundCents, 9000);
    // A cost basis price already set on the sold line is carried over instead of the unit price of
    // 100.
    EXPECT_EQ(q.lines[0].costBasisUnitPrice, 95.0);
}

TEST(ReturnQuoteTest, ABillOfHugeAmountsQuotesWithoutOverflow) {
    Sale bill;
    // Line a is worth 3 x 10^14 satang, so multiplying it by the bill total cannot fit in 64 bits.
    bill.lines = {item("a", 1e12, 3), item("b", 1e12, 1)};
    bill.discount = 1e10;
    bill.total = 4e12 - 1e10;
    bill.vatAmount = 2.6e11;
    const ReturnQuote one = quoteSaleReturn(bill, ask("a", 1));
    // Replaced and not added up, because each quote returns the sum of earlier and new quantities.
    bill.returnedQuantities = one.returnedQuantities;
    const ReturnQuote rest = quoteSaleReturn(bill, ask("a", 2));
    bill.returnedQuantities = rest.returnedQuantities;
    const ReturnQuote b = quoteSaleReturn(bill, ask("b", 1));
    // Every line returned in full gives back the whole bill.
    EXPECT_EQ(one.refundCents + rest.refundCents + b.refundCents, moneyCents(bill.total));
    EXPECT_EQ(one.vatCents + rest.vatCents + b.vatCents, moneyCents(bill.vatAmount));
    EXPECT_EQ(b.previousCreditNetCents,
              one.refundCents + rest.refundCents - one.vatCents - rest.vatCents);
}

TEST(ReturnQuoteTest, MoneyCentsRoundsHalvesAwayFromZeroAndRefusesWhatCannotBeSatang) {
    // 0.125 has an exact binary form, so this is a true half and not a value slightly below it.
    EXPECT_EQ(moneyCents(0.125), 13);  // the binary 12.5 rounds up
    EXPECT_EQ(moneyCents(-0.125), -13);
    EXPECT_EQ(moneyCents(34.0), 3400);
    // The value 1e17 is finite, but as satang it would be 1e19, above the 9.2 x 10^18 that qint64
    // can hold.
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e17})
        EXPECT_EQ(refusalOf([bad] { moneyCents(bad); }), QStringLiteral("ยอดเงินไม่ถูกต้อง")) << bad;
}

// VAT is charged on the taxed goods alone, after the whole bill discount:
// each returned line gives back what it was charged, VAT included. Bills of
// taxed goods only keep the shares of the whole bill.
TEST(ReturnQuoteTest, VatOnTopComesBackWithTheTaxedGoodsOnly) {
    // A fee with a VAT amount is taxed and carries that amount itself; without one the line is
    // marked exempt.
    auto fee = [](double price, std::optional<double> vat) {
        CartLine l = item("svc_fee_transfer_1", price, 1);
        l.vatExempt = !vat;
        l.serviceVatAmount = vat;
        return l;
    };
    auto exempt = [](CartLine l) {
        l.vatExempt = true;
        return l;
    };
    // Refund and VAT are in satang, while the case below states its bill in baht.
    struct Step {
        const char* line;
        double qty;
        qint64 refund;
        qint64 vat;
    };
    struct Case {
        const char* what;
        QList<CartLine> lines;
        double discount, total, vat;
        QList<Step> steps;  // in turn, each after the ones before
    };
    // No field set here says whether VAT lies on top or inside; the sums show it. On top, 300 +
    // 100 + 21 = 421: the VAT belongs to line a, so one of its three pieces gives back 107.00 and
    // the exempt b just 100.00. With a discount of 20, a is worth 80 + 5.60 = 85.60. VAT inside a
    // fee is not the goods' VAT: 7.98 - 0.98 leaves 7.00 for line a.
    const Case cases[] = {
        {"taxed beside exempt, on top",
         {item("a", 100, 3), exempt(item("b", 100, 1))},
         0,
         421,
         21,
         {{"a", 1, 10700, 700}, {"b", 1, 10000, 0}, {"a", 2, 21400, 1400}}},
        {"taxed beside delivery, on top",
         {item("a", 100, 1), exempt(item("_delivery", 50, 1))},
         0,
         157,
         7,
         {{"a", 1, 10700, 700}}},
        {"goods beside a transfer and its taxed fee, on top",
         {item("a", 100, 1), exempt(item("svc_transfer_1", 500, 1)), fee(15, 0.98)},
         0,
         622,
         7.98,
         {{"a", 1, 10700, 700}}},
        {"goods beside a transfer and an untaxed fee, on top",
         {item("a", 100, 1), exempt(item("svc_transfer_1", 500, 1)), fee(15, std::nullopt)},
         0,
         622,
         7,
         {{"a", 1, 10700, 700}}},
        {"taxed goods only with a discount, on top: the whole bill's shares",
         {item("a", 10, 3), item("b", 5, 1)},
         1,
         36.38,
         2.38,
         {{"a", 3, 3118, 204}, {"b", 1, 520, 34}}},
        {"VAT included beside a transfer and its taxed fee",
         {item("a", 107, 1), exempt(item("svc_transfer_1", 500, 1)), fee(15, 0.98)},
         0,
         622,
         7.98,
         {{"a", 1, 10700, 700}}},
        // The till takes the bill discount off the taxed goods: they give
        // it back, the exempt line its full price.
        {"VAT included beside an exempt line and a discount",
         {item("a", 107, 1), exempt(item("b", 100, 1))},
         7,
         200,
         6.54,
         {{"a", 1, 10000, 654}, {"b", 1, 10000, 0}}},
        {"taxed beside exempt with a discount, on top",
         {item("a", 100, 1), exempt(item("b", 100, 1))},
         20,
         185.60,
         5.60,
         {{"b", 1, 10000, 0}, {"a", 1, 8560, 560}}},
        {"taxed beside exempt with a discount, on top, in parts",
         {item("a", 100, 2), exempt(item("b", 100, 1))},
         20,
         292.60,
         12.60,
         {{"a", 1, 9630, 630}, {"b", 1, 10000, 0}, {"a", 1, 9630, 630}}},
        // A weighed line at an exact half of a satang: 89.00 x 0.105 = 9.35.
        {"a weighed half satang, on top",
         {item("a", 89, 0.105)},
         0,
         10.00,
         0.65,
         {{"a", 0.105, 1000, 65}}},
    };
    for (const Case& c : cases) {
        Sale bill;
        bill.lines = c.lines;
        bill.discount = c.discount;
        bill.total = c.total;
        bill.vatAmount = c.vat;
        // The steps run on one bill in order, so splitting a line around another line's return
        // must not shift its amounts.
        for (const Step& s : c.steps) {
            const ReturnQuote q = quoteSaleReturn(bill, ask(s.line, s.qty));
            EXPECT_EQ(q.refundCents, s.refund) << c.what << " / " << s.line;
            EXPECT_EQ(q.vatCents, s.vat) << c.what << " / " << s.line;
            bill.returnedQuantities = q.returnedQuantities;
        }
    }
}
