// A cell holding a lone carriage return stays one cell for a reader that
// ends a row at CR (as some spreadsheets do), and the part after it never
// starts a cell of its own that would run as a formula.

#include <gtest/gtest.h>

#include "app/domain/models/product.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/shop_books.h"
#include "app/features/admin/products/stock_count_page.h"
#include "app/services/csv/csv_cells.h"
#include "app/services/csv/purchase_tax_csv.h"
#include "app/services/csv/sales_csv.h"
#include "app/services/reports/shop_service_report.h"

namespace korvanta {
namespace {

const QString kHostile = QStringLiteral("Water\r=1+41");

// Rows end at CR, LF or CR LF outside quotes; "" inside quotes is one quote.
QList<QStringList> readEndingAtCr(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                cell += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << cell;
            cell.clear();
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            row << cell;
            rows << row;
            row.clear();
            cell.clear();
        } else {
            cell += c;
        }
    }
    if (!cell.isEmpty() || !row.isEmpty()) rows << (row << cell);
    return rows;
}

// Every cell of every row that holds the hostile text holds all of it.
void expectWhole(const QString& csv, const char* writer) {
    SCOPED_TRACE(writer);
    bool found = false;
    for (const QStringList& row : readEndingAtCr(csv))
        for (const QString& cell : row) {
            EXPECT_FALSE(csv_cells::startsLikeFormula(cell)) << qPrintable(cell);
            if (cell.contains(QStringLiteral("=1+41"))) {
                EXPECT_EQ(csv_cells::unguardFormula(cell), kHostile);
                found = true;
            }
        }
    EXPECT_TRUE(found);
}

TEST(CarriageReturnCells, EveryWriterKeepsTheCellWhole) {
    CartLine line;
    line.lineId = QStringLiteral("l1");
    line.productId = QStringLiteral("p1");
    line.name = kHostile;
    line.unitPrice = 10;
    line.qty = 1;
    Sale sale;
    sale.id = QStringLiteral("s1");
    sale.receiptNo = QStringLiteral("R-1");
    sale.soldBy = kHostile;
    sale.createdAt = DateTime::local(2026, 12, 4, 9, 5);
    sale.lines = {line};
    sale.total = sale.subtotal = 10;
    expectWhole(SalesCsv::exportLines({sale}), "sales lines");
    expectWhole(SalesCsv::exportReceipts({sale}), "sales receipts");

    PurchaseTaxEntry entry;
    entry.id = QStringLiteral("pt1");
    entry.supplierName = kHostile;
    entry.invoiceDate = DateTime::local(2026, 12, 4);
    expectWhole(PurchaseTaxCsv::exportEntries({entry}), "purchase tax");

    Product product;
    product.id = QStringLiteral("p1");
    product.name = kHostile;
    expectWhole(AdminStockCountPageState::sheetText({product}, StockSheetInputs{}), "stock count");

    ServiceRow service;
    service.sale = sale;
    service.amount = 100;
    service.names = {QStringLiteral("=1+41"), QStringLiteral("x")};
    const QList<QStringList> rows = readEndingAtCr(shopServicesCsv({service}));
    ASSERT_EQ(rows.size(), 2);
    ASSERT_EQ(rows[1].size(), 9);
    // The details field is guarded before it is quoted.
    EXPECT_EQ(rows[1][4], QStringLiteral("'=1+41 · x"));
    EXPECT_EQ(csv_cells::unguardFormula(rows[1][8]), kHostile);
}

}  // namespace
}  // namespace korvanta
