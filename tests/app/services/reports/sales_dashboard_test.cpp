/*
 * Checks the sales dashboard figures by building small bills in memory, passing them to
 * salesDashboardFigures() with a one-day window and comparing the result with sums worked out by
 * hand. Small builders make the lines, payments and sales, and tenthOfMarch() supplies the window
 * and clock that some tests then adjust. Covered are which bills count, VAT, cost and its
 * estimate, counter services, product and category rankings, and takings per label. The last test
 * runs one large mixed set in both execution modes through the global reportPartsInOrder, which it
 * has to put back afterwards.
 */
#include "app/services/reports/sales_dashboard.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/services/reports/report_computation.h"
#include "tests/support/sale_lines_edit.h"

namespace korvanta {
namespace {

using platform::DateTime;

// A unitCost of 0 stands for no recorded cost: the figures then use the catalog cost of the
// product and, failing that, the estimated percentage.
CartLine item(const QString& lineId, const QString& productId, double price, double qty,
              double unitCost = 0) {
    CartLine l;
    l.lineId = lineId;
    l.productId = productId;
    l.name = QStringLiteral("ของ ") + productId;
    l.unitPrice = price;
    l.qty = qty;
    l.unitCost = unitCost;
    return l;
}

// Without a label the split is counted under the default name of its method, so unlabelled cash
// lands in the เงินสด row.
PaymentSplit pay(PaymentMethod method, double amount, std::optional<QString> label = {}) {
    PaymentSplit p;
    p.method = method;
    p.amount = amount;
    p.label = std::move(label);
    return p;
}

// The total is taken as given, not added up from the lines, so the caller has to pass one that
// fits them. Subtotal starts equal to it; the test for VAT on top lowers it afterwards.
Sale bill(const QString& no, int hour, QList<CartLine> lines, double total) {
    Sale s;
    s.id = no;
    s.receiptNo = no;
    s.createdAt = DateTime::utcOf(2026, 3, 10, hour);
    s.lines = std::move(lines);
    s.total = total;
    s.subtotal = total;
    return s;
}

// The window is half-open, midnight to midnight UTC, with the clock at 18:00 inside it. A bill
// made with a later hour lies in the window but ahead of the clock, and is left out.
SalesDashboardInputs tenthOfMarch() {
    SalesDashboardInputs in;
    in.start = DateTime::utcOf(2026, 3, 10);
    in.endExclusive = DateTime::utcOf(2026, 3, 11);
    in.now = DateTime::utcOf(2026, 3, 10, 18);
    return in;
}

// At 18:00 only R1 (100) and EARLY (5) count, giving 105, and one of the two voided bills. FUTURE
// at 19:00 and the second voided bill at 20:00 have to wait for the clock.
TEST(SalesDashboardTest, BillSetsFollowTheWindowAndTheClock) {
    Sale voided = bill(QStringLiteral("V"), 9, {item("a", "p1", 999, 1)}, 999);
    voided.status = SaleStatus::voided;
    Sale voidedLater = voided;
    voidedLater.createdAt = DateTime::utcOf(2026, 3, 10, 20);
    const QList<Sale> sales = {
        bill(QStringLiteral("R1"), 8, {item("a", "p1", 100, 1, 60)}, 100),
        bill(QStringLiteral("EARLY"), 0, {item("b", "p1", 5, 1)}, 5),
        bill(QStringLiteral("FUTURE"), 19, {item("c", "p1", 70, 1)}, 70),
        voided,
        voidedLater,
    };
    // A copy of EARLY moved to one minute before the window. The figures must drop it themselves:
    // if they trusted the list they are given, there would be 3 bills and 110 of goods.
    Sale beforeStart = sales[1];
    beforeStart.createdAt = DateTime::utcOf(2026, 3, 9, 23, 59);
    QList<Sale> window = sales;
    window.append(beforeStart);

    SalesDashboardInputs in = tenthOfMarch();
    SalesDashboardFigures f = salesDashboardFigures(window, in);
    EXPECT_EQ(f.bills, 2);  // R1 and EARLY (midnight itself is in)
    EXPECT_EQ(f.voided, 1);
    EXPECT_DOUBLE_EQ(f.goodsSales, 105);

    // The sale stamped ahead of the clock counts once the clock passes it.
    in.now = DateTime::utcOf(2026, 3, 10, 21);
    // At 21:00 FUTURE adds its 70, so 100 + 5 + 70 = 175, and the voided bill of 20:00 is counted
    // as well.
    f = salesDashboardFigures(window, in);
    EXPECT_EQ(f.bills, 3);
    EXPECT_EQ(f.voided, 2);
    EXPECT_DOUBLE_EQ(f.goodsSales, 175);
}

// Both bills take 107 from the customer, 7 of it VAT. They differ only in whether the line price
// already holds the VAT (107) or not (100), and that must not show in the figures.
TEST(SalesDashboardTest, VatIncludedAndVatOnTopGiveTheSameFigures) {
    Sale included = bill(QStringLiteral("IN"), 9, {item("a", "p1", 107, 1, 40)}, 107);
    included.vatAmount = 7;
    Sale onTop = bill(QStringLiteral("TOP"), 9, {item("a", "p1", 100, 1, 40)}, 107);
    onTop.subtotal = 100;
    onTop.vatAmount = 7;
    for (const Sale& s : {included, onTop}) {
        const SalesDashboardFigures f = salesDashboardFigures({s}, tenthOfMarch());
        EXPECT_DOUBLE_EQ(f.goodsSales, 107) << s.receiptNo.toStdString();
        EXPECT_DOUBLE_EQ(f.vat, 7);
        EXPECT_DOUBLE_EQ(f.cost, 40);
        // VAT comes off before the cost: 107 - 7 - 40 = 60.
        EXPECT_DOUBLE_EQ(f.grossProfit(), 60);
        EXPECT_FALSE(f.costEstimated);
    }
}

TEST(SalesDashboardTest, CostFallsBackToTheEstimateAndCreditNotesLowerIt) {
    Product known;
    known.id = QStringLiteral("p1");
    known.cost = 30;
    SalesDashboardInputs in = tenthOfMarch();
    in.products = {known};
    in.approxCostPercent = 50;

    // No catalog entry and no recorded cost, so this line is estimated. The percentage applies to
    // costBasisUnitPrice (30) and not to the selling price; with 40 the estimate would be 40
    // instead of 30.
    CartLine gone = item("g", "gone", 40, 2);
    gone.costBasisUnitPrice = 30;
    const Sale sold = bill(QStringLiteral("R1"), 9, {item("a", "p1", 50, 2), gone}, 180);
    SalesDashboardFigures f = salesDashboardFigures({sold}, in);
    EXPECT_DOUBLE_EQ(f.cost, 60 + 30);  // catalog 30 x 2, then 50 % of the basis 30 x 2
    EXPECT_TRUE(f.costEstimated);

    // Both lines go back, but only "back" is listed for restocking. It takes its catalog cost of
    // 30 off the total, while "kept" takes nothing off although it has a recorded cost of 15.
    Sale credit = bill(QStringLiteral("CN1"), 10,
                       {item("back", "p1", 50, -1), item("kept", "p9", 20, -1, 15)}, -70);
    credit.vatAmount = -4.58;
    auto info = std::make_shared<SaleReturnInfo>();
    info->restockLineIds = {QStringLiteral("back")};
    credit.returnInfo = info;
    // Replaces the estimated line with one of recorded cost, so every line now has a real cost and
    // costEstimated must turn false. Goods come to 120 - 70 = 50.
    Sale plain = sold;
    plain.lines = {item("a", "p1", 50, 2), item("k", "p9", 20, 1, 15)};
    plain.total = 120;
    plain.vatAmount = 7.85;
    f = salesDashboardFigures({plain, credit}, in);
    EXPECT_DOUBLE_EQ(f.goodsSales, 50);
    // Compared with a tolerance because 7.85 and 4.58 have no exact binary form, so their
    // difference may miss 3.27 by a rounding step.
    EXPECT_NEAR(f.vat, 3.27, 1e-9);
    EXPECT_DOUBLE_EQ(f.cost, 60 + 15 - 30);  // the unrestocked line keeps its cost
    EXPECT_FALSE(f.costEstimated);
    // The credit note counts as a bill of its own.
    EXPECT_EQ(f.bills, 2);
    ASSERT_FALSE(f.topProducts.isEmpty());
    EXPECT_EQ(f.topProducts[0].productId, "p1");
    EXPECT_DOUBLE_EQ(f.topProducts[0].qty, 1);  // 2 sold, 1 back
}

// Nothing is restocked, so the line costs 0 whatever the percentage is. The flag is still raised,
// because the product has neither a recorded nor a catalog cost: it depends on how the cost was
// found, not on the amount.
TEST(SalesDashboardTest, EstimateMarksEvenALineThatCostsNothingBack) {
    Sale credit = bill(QStringLiteral("CN1"), 10, {item("lost", "gone", 50, -1)}, -50);
    credit.returnInfo = std::make_shared<SaleReturnInfo>();
    const SalesDashboardFigures f = salesDashboardFigures({credit}, tenthOfMarch());
    EXPECT_DOUBLE_EQ(f.cost, 0);
    EXPECT_TRUE(f.costEstimated);
}

// Products whose id starts with svc_ are kept out of goods, cost, products and categories,
// including the fee line that sits on a goods bill. Services come to 300 + 10 = 310.
TEST(SalesDashboardTest, CounterServicesCountAsBillsButNotAsGoods) {
    const Sale services = bill(QStringLiteral("S1"), 9, {item("t", "svc_topup_ais", 300, 1)}, 300);
    CartLine fee = item("f", "svc_fee_topup", 10, 1);
    fee.vatExempt = true;
    const Sale goods = bill(QStringLiteral("R1"), 9, {item("a", "p1", 100, 1, 50), fee}, 110);
    const SalesDashboardFigures f = salesDashboardFigures({services, goods}, tenthOfMarch());
    EXPECT_EQ(f.bills, 2);
    EXPECT_DOUBLE_EQ(f.services, 310);
    EXPECT_DOUBLE_EQ(f.goodsSales, 100);
    // Goods sales over all bills, the services-only one included: 100 / 2 = 50.
    EXPECT_DOUBLE_EQ(f.averagePerBill(), 50);
    EXPECT_DOUBLE_EQ(f.cost, 50);
    ASSERT_EQ(f.topProducts.size(), 1);
    EXPECT_EQ(f.topProducts[0].productId, "p1");
    ASSERT_EQ(f.categories.size(), 1);
    EXPECT_DOUBLE_EQ(f.categories[0].amount, 100);
}

// The first bill sells p1 to p7 in quantities 1 to 7. The second adds 10 of p1, which lifts it
// from last place to first with 11.
TEST(SalesDashboardTest, TopFiveByQuantityNamedByTheLastLine) {
    QList<CartLine> lines;
    for (int i = 1; i <= 7; ++i)
        lines.append(item(QString::number(i), QStringLiteral("p%1").arg(i), 1, i));
    Sale first = bill(QStringLiteral("R1"), 9, lines, 28);
    CartLine renamed = item("x", "p1", 1, 10);
    // Lines are grouped by product id, so a new name must not split p1 into two rows; the name on
    // the later bill is the one shown.
    renamed.name = QStringLiteral("ชื่อใหม่");
    const Sale second = bill(QStringLiteral("R2"), 10, {renamed}, 10);
    const SalesDashboardFigures f = salesDashboardFigures({first, second}, tenthOfMarch());
    ASSERT_EQ(f.topProducts.size(), 5);
    EXPECT_EQ(f.topProducts[0].name, "ชื่อใหม่");
    EXPECT_DOUBLE_EQ(f.topProducts[0].qty, 11);
    EXPECT_EQ(f.topProducts[1].productId, "p7");
    // After p1 follow p7, p6, p5 and p4; p3 and p2 fall outside the five.
    EXPECT_EQ(f.topProducts[4].productId, "p4");
}

// Sets up three sources for a name: cola has an entry in the category list, which wins over the
// name on the product; chips and soap have none there and use the product's own; a line with no
// usable name goes to the ไม่ระบุหมวดหมู่ row.
TEST(SalesDashboardTest, CategoriesTakeTheirNameAndShareOfTheBill) {
    Product drink;
    drink.id = QStringLiteral("cola");
    drink.categoryId = QStringLiteral("c-drink");
    drink.categoryName = QStringLiteral("เครื่องดื่ม (สินค้า)");
    Product snack;
    snack.id = QStringLiteral("chips");
    snack.categoryId = QStringLiteral("c-snack");
    snack.categoryName = QStringLiteral("ขนม");
    Product stale;
    stale.id = QStringLiteral("soap");
    stale.categoryId = QStringLiteral("c-old");
    stale.categoryName = QStringLiteral("ของใช้");
    Category drinks;
    drinks.id = QStringLiteral("c-drink");
    drinks.name = QStringLiteral("เครื่องดื่ม");
    SalesDashboardInputs in = tenthOfMarch();
    in.products = {drink, snack, stale};
    in.categories = {drinks};

    CartLine soapElsewhere = item("s", "soap", 20, 1);
    soapElsewhere.categoryId = QStringLiteral("c-new");  // not the product's: no name for it
    // 300 of goods with a bill discount of 30: each line keeps 90 %.
    const Sale s =
        bill(QStringLiteral("R1"), 9,
             {item("a", "cola", 100, 1), item("b", "chips", 50, 2), item("c", "gone", 30, 1),
              soapElsewhere, item("d", "soap", 0, 1), item("t", "svc_topup_ais", 500, 1)},
             200 * 0.9 + 500);
    Sale withDiscount = s;
    // Raises the goods from 250 to 300, so the total has to be set anew below. The rate is (770 -
    // 500) / 300 = 0.9: the service is taken out first and bears no part of the discount.
    editLine(withDiscount.lines, 3, [&](CartLine& l) { l.unitPrice = 70; });
    withDiscount.total = 300 * 0.9 + 500;
    const SalesDashboardFigures f = salesDashboardFigures({withDiscount}, in);

    struct Row {
        const char* name;
        double amount;
        double qty;
    };
    const Row expected[] = {
        {"เครื่องดื่ม", 90, 1},
        {"ขนม", 90, 2},
        {"ไม่ระบุหมวดหมู่", 90, 2},  // the line of a product gone and the soap filed elsewhere
        {"ของใช้", 0, 1},
    };
    ASSERT_EQ(f.categories.size(), std::size(expected));
    // Rows are looked up by name because three of them tie at 90 and their order is not part of
    // the check.
    for (const Row& r : expected) {
        const auto it = std::find_if(f.categories.begin(), f.categories.end(),
                                     [&](const auto& c) { return c.name == r.name; });
        ASSERT_NE(it, f.categories.end()) << r.name;
        EXPECT_NEAR(it->amount, r.amount, 1e-9) << r.name;
        EXPECT_DOUBLE_EQ(it->qty, r.qty) << r.name;
    }
    // A category that sold something for 0 keeps its row, and it ranks last.
    EXPECT_EQ(f.categories.last().name, "ของใช้");
}

// Change is taken off the first cash split of a bill: R2 gives back 50, so the labelled 100
// becomes 50 and the 250 stays whole. R1 leaves 1000 - 150 = 850.
TEST(SalesDashboardTest, TakingsByLabelWithTheChangeTakenOffCash) {
    Sale change = bill(QStringLiteral("R1"), 9, {item("a", "p1", 850, 1)}, 850);
    change.payments = {pay(PaymentMethod::cash, 1000)};
    change.change = 150;
    Sale twoCash = bill(QStringLiteral("R2"), 9, {item("a", "p1", 300, 1)}, 300);
    twoCash.payments = {pay(PaymentMethod::cash, 100, QStringLiteral("เงินสด ลิ้นชัก")),
                        pay(PaymentMethod::cash, 250)};
    twoCash.change = 50;
    Sale cards = bill(QStringLiteral("R3"), 9, {item("a", "p1", 500, 1)}, 500);
    cards.payments = {pay(PaymentMethod::card, 200, QStringLiteral("KBank EDC")),
                      pay(PaymentMethod::card, 200, QStringLiteral("SCB EDC")),
                      pay(PaymentMethod::promptPay, 100, QString())};
    const SalesDashboardFigures f = salesDashboardFigures({change, twoCash, cards}, tenthOfMarch());

    const QList<std::pair<QString, double>> expected = {
        {QStringLiteral("เงินสด"), 850 + 250}, {QStringLiteral("เงินสด ลิ้นชัก"), 50},
        {QStringLiteral("KBank EDC"), 200},   {QStringLiteral("SCB EDC"), 200},
        {QStringLiteral("พร้อมเพย์"), 100},
    };
    ASSERT_EQ(f.takings.size(), expected.size());
    // Order is checked too, and it does not go by amount: the drawer row with 50 stands ahead of
    // the card rows with 200.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(f.takings[i].label, expected[i].first) << i;
        EXPECT_DOUBLE_EQ(f.takings[i].amount, expected[i].second) << i;
    }
}

// Goods, categories and takings run at once on the workers; one after the
// other they give the very same figures, to the last bit.
TEST(SalesDashboardTest, PartsAtOnceEqualPartsInTurn) {
    SalesDashboardInputs in = tenthOfMarch();
    in.approxCostPercent = 55;
    for (int i = 0; i < 8; ++i) {
        Product p;
        p.id = QStringLiteral("p%1").arg(i);
        // p0, p3 and p6 get no cost, so lines without a recorded one fall back to the 55 %
        // estimate and all cost sources take part.
        p.cost = i % 3 ? 3.3 * i : 0;
        p.categoryId = QStringLiteral("c%1").arg(i % 3);
        in.products.append(p);
    }
    // c2 is left out on purpose of the list: its products have a category id but no name anywhere.
    for (const char* id : {"c0", "c1"}) {
        Category c;
        c.id = QString::fromLatin1(id);
        c.name = QStringLiteral("หมวด ") + c.id;
        in.categories.append(c);
    }
    QList<Sale> window;
    // The hour runs from 0 to 17, so all 900 bills lie before the 18:00 clock and none is lost to
    // it. The uneven prices make sums that depend on the order of adding.
    for (int i = 0; i < 900; ++i) {
        const double k = 1 + (i % 5) * 0.31;
        Sale s = bill(QStringLiteral("R%1").arg(i), i % 18,
                      {item("a", QStringLiteral("p%1").arg(i % 8), 10.15 * k, 1 + i % 3),
                       item("b", QStringLiteral("p%1").arg((i + 3) % 8), 7.3, 2, i % 2 ? 2.2 : 0)},
                      0);
        // Follows the two lines: 10.15 * k times its quantity, plus 7.3 * 2 = 14.6. The cases
        // below that change lines or VAT have to bring the total and payments along.
        s.total = s.subtotal = 10.15 * k * (1 + i % 3) + 14.6;
        s.payments = {pay(PaymentMethod::cash, s.total + 5)};
        s.change = 5;
        switch (i % 6) {
            case 0:  // VAT on top, a top-up beside, paid two ways
                s.vatAmount = s.total * 0.07;
                s.lines.append(item("t", "svc_topup_ais", 40, 1));
                s.total += s.vatAmount + 40;
                s.payments = {pay(PaymentMethod::card, 30, QStringLiteral("EDC")),
                              pay(PaymentMethod::cash, s.total - 30)};
                break;
            case 1:  // VAT included, a member's
                s.vatAmount = s.total * 7 / 107;
                s.memberId = QStringLiteral("m1");
                break;
            case 2:
                s.status = SaleStatus::voided;
                break;
            case 3: {
                auto info = std::make_shared<SaleReturnInfo>();
                info->restockLineIds = {QStringLiteral("a")};
                s.returnInfo = info;
                // Lines, total and payment all turn negative together, as on a credit note; only
                // line "a" is restocked.
                negateQuantities(s.lines);
                s.total = -s.total;
                s.payments = {pay(PaymentMethod::promptPay, s.total)};
                s.change = 0;
                break;
            }
            case 4:
                s.lines = {item("e", "svc_bill_pea", 250 * k, 1)};
                s.total = 250 * k;
                s.payments = {pay(PaymentMethod::cash, s.total)};
                s.change = 0;
                break;
            default:
                break;
        }
        window.append(s);
    }

    const SalesDashboardFigures atOnce = salesDashboardFigures(window, in);
    // A global that outlives the test. It is put back before the first ASSERT, since a failing
    // ASSERT leaves the function and would keep the flag set for later tests.
    reportPartsInOrder = true;
    const SalesDashboardFigures inTurn = salesDashboardFigures(window, in);
    reportPartsInOrder = false;

    // Guards against two equal but nearly empty results: 150 of the 900 bills are voided, the
    // other 750 count.
    EXPECT_GT(atOnce.bills, 500);
    EXPECT_EQ(atOnce.bills, inTurn.bills);
    EXPECT_EQ(atOnce.voided, inTurn.voided);
    // EXPECT_EQ compares doubles exactly, where EXPECT_DOUBLE_EQ would let a few rounding steps
    // pass. A part that adds its values in another order can fail here.
    EXPECT_EQ(atOnce.goodsSales, inTurn.goodsSales);
    EXPECT_EQ(atOnce.vat, inTurn.vat);
    EXPECT_EQ(atOnce.services, inTurn.services);
    EXPECT_EQ(atOnce.cost, inTurn.cost);
    EXPECT_EQ(atOnce.costEstimated, inTurn.costEstimated);
    ASSERT_EQ(atOnce.topProducts.size(), inTurn.topProducts.size());
    for (qsizetype i = 0; i < atOnce.topProducts.size(); ++i) {
        EXPECT_EQ(atOnce.topProducts[i].productId, inTurn.topProducts[i].productId);
        EXPECT_EQ(atOnce.topProducts[i].qty, inTurn.topProducts[i].qty);
    }
    ASSERT_EQ(atOnce.categories.size(), inTurn.categories.size());
    for (qsizetype i = 0; i < atOnce.categories.size(); ++i) {
        EXPECT_EQ(atOnce.categories[i].name, inTurn.categories[i].name);
        EXPECT_EQ(atOnce.categories[i].amount, inTurn.categories[i].amount);
        EXPECT_EQ(atOnce.categories[i].qty, inTurn.categories[i].qty);
    }
    ASSERT_EQ(atOnce.takings.size(), inTurn.takings.size());
    for (qsizetype i = 0; i < atOnce.takings.size(); ++i) {
        EXPECT_EQ(atOnce.takings[i].label, inTurn.takings[i].label);
        EXPECT_EQ(atOnce.takings[i].amount, inTurn.takings[i].amount);
    }
}

}  // namespace
}  // namespace korvanta
