/*
 * Checks the profit report, which lists goods bills with revenue and cost apart from
 * counter-service bills and filters both by a search text. Simple cases call salesProfitFigures()
 * in one step. The search tests build one SalesProfitBase, which does the costing once, and then
 * ask it for figures per search text. readDirectly() is a plain second implementation without the
 * shared build, and the last test holds the two against each other.
 */
#include "app/services/reports/sales_profit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/support/sale_lines_edit.h"

namespace korvanta {
namespace {

using platform::DateTime;

CartLine item(const QString& lineId, const QString& productId, double price, double qty,
              double unitCost = 0) {
    CartLine l;
    l.lineId = lineId;
    l.productId = productId;
    // The search looks at line names, so this prefix also matters to the tests that type it.
    l.name = QStringLiteral("ของ ") + productId;
    l.unitPrice = price;
    l.qty = qty;
    l.unitCost = unitCost;
    return l;
}

// The day is not limited to the month: day 40 is used for a bill that has to fall after March.
// Noon keeps the others well inside their day.
Sale bill(const QString& no, int day, QList<CartLine> lines, double total) {
    Sale s;
    s.id = no;
    s.receiptNo = no;
    s.createdAt = DateTime::local(2026, 3, day, 12);
    s.lines = std::move(lines);
    s.total = total;
    return s;
}

const ReportPeriod kMarch(QDate(2026, 3, 1), QDate(2026, 3, 31));

// The mixed bill appears in both lists: its 100 of goods as a receipt and its 300 top-up among the
// services, which gives 300 + 120 = 420. The voided bill and the one after March appear in
// neither.
TEST(SalesProfitTest, GoodsApartFromCounterServices) {
    Sale mixed = bill(QStringLiteral("R1"), 3,
                      {item("a", "p1", 50, 2, 30), item("b", "svc_topup_true", 300, 1)}, 400);
    mixed.memberName = QStringLiteral("Somsri");
    const Sale servicesOnly =
        bill(QStringLiteral("R2"), 4, {item("c", "svc_bill_pea", 120, 1)}, 120);
    Sale voided = bill(QStringLiteral("R3"), 5, {item("d", "p1", 1000, 1)}, 1000);
    voided.status = SaleStatus::voided;
    const Sale april = bill(QStringLiteral("R4"), 40, {item("e", "p1", 10, 1)}, 10);

    const SalesProfitFigures f =
        salesProfitFigures({mixed, servicesOnly, voided, april}, kMarch, {}, {}, 80);
    ASSERT_EQ(f.receipts.size(), 1);
    EXPECT_EQ(f.receipts[0].sale->receiptNo, "R1");
    EXPECT_DOUBLE_EQ(f.revenue, 100);
    EXPECT_DOUBLE_EQ(f.cost, 60);  // the top-up costs nothing
    EXPECT_DOUBLE_EQ(f.profit(), 40);
    EXPECT_DOUBLE_EQ(*f.marginPercent(), 40);
    ASSERT_EQ(f.serviceSales.size(), 2);
    EXPECT_EQ(f.serviceSales[0]->receiptNo, "R2");  // newest first
    EXPECT_DOUBLE_EQ(f.serviceTotal, 420);

    // The search ignores case and outer spaces, and it narrows the service list as well as the
    // receipts.
    const SalesProfitFigures found =
        salesProfitFigures({mixed, servicesOnly}, kMarch, QStringLiteral(" SOMSRI"), {}, 80);
    EXPECT_EQ(found.receipts.size(), 1);
    EXPECT_EQ(found.serviceSales.size(), 1);
}

// The sale costs 30 + 25 = 55 and the credit note gives back only the restocked 30, so 25 remains
// against a revenue of 0. A margin cannot be worked out from that and stays empty.
TEST(SalesProfitTest, CreditNoteCostsOnlyWhatWentBack) {
    Sale credit = bill(QStringLiteral("CN1"), 6,
                       {item("back", "p1", 50, -1, 30), item("lost", "p2", 40, -1, 25)}, -90);
    auto info = std::make_shared<SaleReturnInfo>();
    info->restockLineIds = {QStringLiteral("back")};
    credit.returnInfo = info;
    const Sale sold =
        bill(QStringLiteral("R1"), 2, {item("x", "p1", 50, 1, 30), item("y", "p2", 40, 1, 25)}, 90);

    const SalesProfitFigures f = salesProfitFigures({sold, credit}, kMarch, {}, {}, 80);
    ASSERT_EQ(f.receipts.size(), 2);
    // Index 0 is the credit note, as the newest bill comes first.
    EXPECT_DOUBLE_EQ(f.receipts[0].revenue(), -90);
    EXPECT_DOUBLE_EQ(f.receipts[0].cost, -30);
    EXPECT_DOUBLE_EQ(f.revenue, 0);
    EXPECT_DOUBLE_EQ(f.cost, 25);
    EXPECT_FALSE(f.marginPercent().has_value());
}

TEST(SalesProfitTest, NoSales) {
    const SalesProfitFigures f = salesProfitFigures({}, kMarch, {}, {}, 80);
    EXPECT_TRUE(f.receipts.isEmpty());
    EXPECT_TRUE(f.serviceSales.isEmpty());
    EXPECT_DOUBLE_EQ(f.revenue, 0);
    EXPECT_FALSE(f.marginPercent().has_value());
}

TEST(SalesProfitTest, SearchFields) {
    Sale s = bill(QStringLiteral("INV-77"), 3, {item("a", "milk", 20, 1)}, 20);
    s.memberPhone = QStringLiteral("0812345678");
    struct Case {
        const char* q;
        bool found;
    };
    const Case cases[] = {
        {"inv-7", true}, {"345", true}, {"ของ MILK", true}, {"somchai", false}, {"", true}};
    // profitSaleMatches() is given text that is already trimmed and in lower case; the caller has
    // to do that. A part of a field is enough, as with 345 inside the phone number, and an empty
    // search matches.
    for (const Case& c : cases)
        EXPECT_EQ(profitSaleMatches(s, kMarch, QString::fromUtf8(c.q).trimmed().toLower()), c.found)
            << c.q;
}

// Bill INV-1 costs 2 * 30 = 60 from the costs map and INV-2 its recorded 25, so the expected 85,
// 60 and 25 are sums of fixed costs per bill. Filtering selects bills and never changes their
// cost.
TEST(SalesProfitTest, SearchFiltersWhatOneBuildCosted) {
    Sale a = bill(QStringLiteral("INV-1"), 2,
                  {item("a", "p1", 50, 2), item("t", "svc_topup", 300, 1)}, 400);
    a.memberName = QStringLiteral("Somsri");
    Sale b = bill(QStringLiteral("INV-2"), 5, {item("b", "p2", 40, 1, 25)}, 40);
    editLine(b.lines, 0, [&](CartLine& l) { l.name = QStringLiteral("Coffee เย็น"); });
    const auto sales = std::make_shared<const SaleList>(QList<Sale>{a, b});
    const ProductCosts costs{{QStringLiteral("p1"), 30}};
    const auto base = SalesProfitBase::build(sales, kMarch, costs, 80);
    struct Case {
        const char* q;
        QStringList receipts;
        double cost;
        double services;
    };
    const Case cases[] = {
        {"", {"INV-2", "INV-1"}, 85, 300},
        {" somSRI ", {"INV-1"}, 60, 300},
        {"coffee", {"INV-2"}, 25, 0},
        {"inv-", {"INV-2", "INV-1"}, 85, 300},
        // Across two fields of the search text: nothing, as when read apart.
        {"inv-1\x1fsomsri", {}, 0, 0},
    };
    for (const Case& c : cases) {
        const SalesProfitFigures f = base->figures(QString::fromUtf8(c.q));
        // Each result refers to the very build it was asked from, so no search makes a new one.
        EXPECT_TRUE(f.base == base) << c.q;
        QStringList got;
        for (const SalePnL& p : f.receipts) got.append(p.sale->receiptNo);
        EXPECT_EQ(got, c.receipts) << c.q;
        EXPECT_DOUBLE_EQ(f.cost, c.cost) << c.q;
        EXPECT_DOUBLE_EQ(f.serviceTotal, c.services) << c.q;
    }
    // The key is equal for equal inputs and changes with the second argument, so figures kept
    // under one key are not taken for those of another.
    EXPECT_EQ(SalesProfitBase::keyOf(kMarch, 3, 80), SalesProfitBase::keyOf(kMarch, 3, 80));
    EXPECT_NE(SalesProfitBase::keyOf(kMarch, 3, 80), SalesProfitBase::keyOf(kMarch, 4, 80));
}

// What a search gives read straight from the sales, newest first: each sale
// matched on its own fields and costed line by line.
SalesProfitFigures readDirectly(const QList<Sale>& sales, const QString& search,
                                const ProductCosts& costs, double percent) {
    // Pointers into the caller's list, which also end up in the returned figures, so that list has
    // to outlive the result.
    std::vector<const Sale*> newest;
    for (const Sale& s : sales) newest.push_back(&s);
    // Stable, so bills of the same instant keep their order in the list.
    std::stable_sort(newest.begin(), newest.end(),
                     [](const Sale* a, const Sale* b) { return a->createdAt > b->createdAt; });
    const QString q = search.trimmed().toLower();
    SalesProfitFigures f;
    for (const Sale* s : newest) {
        // The only test of period and status in this loop, so it also has to turn down voided
        // bills and those outside March.
        if (!profitSaleMatches(*s, kMarch, q)) continue;
        f.serviceTotal += s->shopServiceTotal();
        // Bills with no goods are skipped. The absolute value lets negative credit notes through,
        // and the tolerance absorbs rounding left in the goods amount.
        if (std::abs(s->retailTotal()) > 1e-9) {
            double cost = 0;
            for (const CartLine& l : s->lines) cost += countedLineCost(*s, l, costs, percent);
            f.revenue += s->retailTotal();
            f.cost += cost;
            f.receipts.append(SalePnL{s, cost});
        }
        // Outside the goods check, so that a services-only bill is listed too and a mixed one
        // lands in both lists.
        if (s->hasShopService()) f.serviceSales.append(s);
    }
    return f;
}

TEST(SalesProfitTest, KeystrokesOnOneBuildEqualReadingTheSales) {
    Sale a = bill(QStringLiteral("INV-10"), 9,
                  {item("a", "p1", 50, 2), item("t", "svc_topup_ais", 300, 1)}, 400);
    a.memberName = QStringLiteral("Somsri Jaidee");
    a.memberPhone = QStringLiteral("0812345678");
    Sale b = bill(QStringLiteral("INV-11"), 3, {item("b", "p2", 40, 1, 25)}, 40);
    editLine(b.lines, 0, [&](CartLine& l) { l.name = QStringLiteral("COFFEE เย็น"); });
    // Its number is in lower case and the line names differ in case, so the stored text must be
    // folded as well as the typed one.
    Sale c =
        bill(QStringLiteral("inv-12"), 9, {item("c", "p3", 15, 3), item("d", "p2", 40, 1)}, 85);
    editLine(c.lines, 0, [&](CartLine& l) { l.name = QStringLiteral("Coffee ร้อน"); });
    const Sale servicesOnly =
        bill(QStringLiteral("INV-13"), 12, {item("e", "svc_bill_pea", 850, 1)}, 850);
    Sale credit = bill(QStringLiteral("CN-1"), 14, {item("f", "p1", 50, -1, 30)}, -50);
    auto info = std::make_shared<SaleReturnInfo>();
    info->restockLineIds = {QStringLiteral("f")};
    credit.returnInfo = info;
    Sale voided = bill(QStringLiteral("INV-14"), 15, {item("g", "p1", 50, 1)}, 50);
    voided.status = SaleStatus::voided;
    const Sale april = bill(QStringLiteral("INV-15"), 40, {item("h", "p1", 50, 1)}, 50);
    // Out of order, and two sales at one instant: the sort keeps their order.
    const QList<Sale> sales{b, a, credit, voided, c, april, servicesOnly};
    // p2 has no entry here: its line on bill inv-12 is estimated at 70 % of 40 = 28, which with p3
    // at 3 * 9 = 27 makes 55.
    const ProductCosts costs{{QStringLiteral("p1"), 30}, {QStringLiteral("p3"), 9}};
    const auto base =
        SalesProfitBase::build(std::make_shared<const SaleList>(sales), kMarch, costs, 70);

    // Goes through a word as it is typed, then Thai text, phone digits, outer spaces, a text
    // spanning two fields and one without a match, all against the one build above.
    for (const char* typed :
         {"", "c", "co", "coffee", "COFFEE ร", "เย็น", "inv-1", "INV-12", "somsri j", "0812",
          "ของ p1", "cn-", "inv-10\x1fsomsri", "ไม่มี", "  inv-11  "}) {
        const QString q = QString::fromUtf8(typed);
        const SalesProfitFigures got = base->figures(q);
        const SalesProfitFigures want = readDirectly(sales, q, costs, 70);
        // Number and cost are joined per row, so one comparison checks the selection, its order
        // and the cost of each bill.
        QStringList gotRows, wantRows;
        for (const SalePnL& p : got.receipts)
            gotRows.append(p.sale->receiptNo + u' ' + QString::number(p.cost));
        for (const SalePnL& p : want.receipts)
            wantRows.append(p.sale->receiptNo + u' ' + QString::number(p.cost));
        EXPECT_EQ(gotRows, wantRows) << typed;
        QStringList gotBills, wantBills;
        for (const Sale* s : got.serviceSales) gotBills.append(s->receiptNo);
        for (const Sale* s : want.serviceSales) wantBills.append(s->receiptNo);
        EXPECT_EQ(gotBills, wantBills) << typed;
        EXPECT_DOUBLE_EQ(got.revenue, want.revenue) << typed;
        EXPECT_DOUBLE_EQ(got.cost, want.cost) << typed;
        EXPECT_DOUBLE_EQ(got.serviceTotal, want.serviceTotal) << typed;
    }
}

}  // namespace
}  // namespace korvanta
