/*
 * Checks the texts a history row shows for one bill, and how the row model turns a new choice of
 * rows into insert and remove signals. Both tests draw on the fixture's historyDay(). Rows are
 * indexes into that list, where 0 is the other shop's bill and 1 to 4 are cn20, v30, s50 and s100.
 */
#include "app/features/till/history/sale_history_model.h"

#include <gtest/gtest.h>

#include "sales_history_fixture.h"

namespace korvanta::testing {
namespace {

TEST(SaleTile, TimeStatusAndAmountAsTheTileShowsThem) {
    const QList<Sale> day = historyDay();
    // An unknown id gives a default Sale, so a mistyped one shows up as wrong texts.
    auto bill = [&](const char* id) {
        for (const Sale& s : day)
            if (s.id == QLatin1String(id)) return s;
        return Sale();
    };
    Sale refunded = bill("s100");
    // The refund document alone brings the returned-goods status; the amount stays the full ฿100.
    refunded.refundDocumentIds = {QStringLiteral("cn20")};
    Sale halves = bill("s50");
    halves.total = 1234.5;
    struct Case {
        Sale sale;
        const char* status;
        const char* amount;
    } cases[] = {
        {bill("s50"), "", "฿50"},         {halves, "", "฿1,234.5"},
        {bill("v30"), "ยกเลิกแล้ว", "฿30"}, {bill("cn20"), "คืนสินค้า", "฿-20"},
        {refunded, "มีการคืนสินค้า", "฿100"},
    };
    for (const Case& c : cases) {
        const SaleTileTexts t = saleTileTexts(c.sale);
        EXPECT_EQ(t.status, QString::fromUtf8(c.status)) << c.sale.id.toStdString();
        EXPECT_EQ(t.amount, QString::fromUtf8(c.amount)) << c.sale.id.toStdString();
    }
    // 09:00 Bangkok on the shop clock, whatever the device's zone.
    EXPECT_EQ(saleTileTexts(bill("s100")).time, QStringLiteral("14/12/2026 09:00 · 1 รายการ"));
    EXPECT_EQ(saleTileTexts(bill("s100")).member, QStringLiteral("สมชาย Jaidee"));
}

// Rows kept at both ends stay put; only the middle is told as removed and
// inserted, and the model answers the bills of the new positions.
TEST(SaleHistoryModel, ANewFilterReplacesOnlyTheRowsThatMoved) {
    auto sales = std::make_shared<const SaleList>(historyDay());
    SaleHistoryModel model;
    model.setRows(sales, {1, 2, 3, 4});
    int removed = 0;
    int inserted = 0;
    int firstInserted = -1;
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int a, int b) { removed += b - a + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int a, int b) {
                         inserted += b - a + 1;
                         firstInserted = a;
                     });
    // Indexes 2 and 3 lie between the kept ends 1 and 4, so two rows go and none is inserted.
    model.setRows(sales, {1, 4});
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(inserted, 0);
    // Index 3 (s50) comes back between 1 and 4, at row 1.
    model.setRows(sales, {1, 3, 4});
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(firstInserted, 1);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.saleAt(1).id, QStringLiteral("s50"));
    // Row 2 now holds list index 4, which is s100; the default role answers its receipt number.
    EXPECT_EQ(model.data(model.index(2)).toString(), QStringLiteral("R-s100"));
}

}  // namespace
}  // namespace korvanta::testing
