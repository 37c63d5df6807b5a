#include "app/services/reports/sales_profit.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvanta {
namespace {

using platform::DateTime;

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
    EXPECT_EQ(f.receipts[0].sale.receiptNo, "R1");
    EXPECT_DOUBLE_EQ(f.revenue, 100);
    EXPECT_DOUBLE_EQ(f.cost, 60);  // the top-up costs nothing
    EXPECT_DOUBLE_EQ(f.profit(), 40);
    EXPECT_DOUBLE_EQ(*f.marginPercent(), 40);
    ASSERT_EQ(f.serviceSales.size(), 2);
    EXPECT_EQ(f.serviceSales[0].receiptNo, "R2");  // newest first
    EXPECT_DOUBLE_EQ(f.serviceTotal, 420);

    const SalesProfitFigures found =
        salesProfitFigures({mixed, servicesOnly}, kMarch, QStringLiteral(" SOMSRI"), {}, 80);
    EXPECT_EQ(found.receipts.size(), 1);
    EXPECT_EQ(found.serviceSales.size(), 1);
}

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
    for (const Case& c : cases)
        EXPECT_EQ(profitSaleMatches(s, kMarch, QString::fromUtf8(c.q).trimmed().toLower()), c.found)
            << c.q;
}

TEST(SalesProfitTest, SearchFiltersWhatOneBuildCosted) {
    Sale a = bill(QStringLiteral("INV-1"), 2,
                  {item("a", "p1", 50, 2), item("t", "svc_topup", 300, 1)}, 400);
    a.memberName = QStringLiteral("Somsri");
    Sale b = bill(QStringLiteral("INV-2"), 5, {item("b", "p2", 40, 1, 25)}, 40);
    b.lines[0].name = QStringLiteral("Coffee เย็น");
    const auto sales = std::make_shared<const QList<Sale>>(QList<Sale>{a, b});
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
        EXPECT_TRUE(f.base == base) << c.q;
        QStringList got;
        for (const SalePnL& p : f.receipts) got.append(p.sale.receiptNo);
        EXPECT_EQ(got, c.receipts) << c.q;
        EXPECT_DOUBLE_EQ(f.cost, c.cost) << c.q;
        EXPECT_DOUBLE_EQ(f.serviceTotal, c.services) << c.q;
    }
    EXPECT_EQ(SalesProfitBase::keyOf(kMarch, 3, 80), SalesProfitBase::keyOf(kMarch, 3, 80));
    EXPECT_NE(SalesProfitBase::keyOf(kMarch, 3, 80), SalesProfitBase::keyOf(kMarch, 4, 80));
}

}  // namespace
}  // namespace korvanta
