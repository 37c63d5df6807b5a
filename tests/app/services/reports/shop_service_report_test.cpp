/*
 * Checks how a list of sales becomes the counter-service report: rows per bill, filters, totals,
 * CSV text and file name. The fixture hands out one fixed set of bills, which the tests pass
 * through serviceRowsOf, keptServiceRows or shopServiceFigures and in places on to
 * shopServicesCsv. Checks by row index depend on the newest-first order. The CSV is checked as raw
 * text and also after being read back into fields.
 */
#include "app/services/reports/shop_service_report.h"

#include <gtest/gtest.h>

#include "app/services/csv/csv_cells.h"
#include "app/services/csv/member_csv.h"

namespace korvanta {
namespace {

using platform::DateTime;

// The product id decides whether a line counts as a service, so callers pass ids starting with
// svc_. With the quantity fixed at 1, the line is worth its price less the discount.
CartLine svc(const QString& productId, const QString& name, double price, double discount = 0) {
    CartLine l;
    l.lineId = productId + name;
    l.productId = productId;
    l.name = name;
    l.unitPrice = price;
    l.qty = 1;
    l.discount = discount;
    return l;
}

// The total is summed from the lines after discounts, so 50 less 50 gives a bill of 0. Bills share
// the time 10:15:30, which leaves the day to decide their order.
Sale bill(const QString& no, int day, QList<CartLine> lines,
          QString soldBy = QStringLiteral("สมชาย")) {
    Sale s;
    s.id = no;
    s.receiptNo = no;
    s.soldBy = std::move(soldBy);
    s.createdAt = DateTime::local(2026, 3, day, 10, 15, 30);
    s.lines = std::move(lines);
    for (const CartLine& l : s.lines) s.total += l.unitPrice * l.qty - l.discount;
    return s;
}

// Records of a CSV text (line breaks inside quotes stay), each split to fields.
QList<QStringList> readCsv(const QString& text) {
    QList<QStringList> rows;
    QString record;
    bool quoted = false;
    for (QChar c : text) {
        // A doubled quote inside a quoted field flips the flag twice and leaves it unchanged, so
        // escaped quotes need no case of their own. The quote stays in the record because
        // decodeRow gets the raw text.
        if (c == u'"') quoted = !quoted;
        if (c == u'\n' && !quoted) {
            rows.append(MemberCsv::decodeRow(record));
            record.clear();
            continue;
        }
        record += c;
    }
    // Text ending in a line break leaves an empty record here, so the closing break adds no extra
    // row.
    if (!record.isEmpty()) rows.append(MemberCsv::decodeRow(record));
    return rows;
}

class ShopServiceReportTest : public ::testing::Test {
protected:
    // The bills are out of date order (days 9, 8, 5, 6, 7, 4), so rows kept in input order would
    // fail the tests. R-TR mixes goods with two service lines, which shows that the 10 for goods
    // stays out of the amounts.
    QList<Sale> sales() const {
        Sale voided = bill(QStringLiteral("R-VOID"), 9, {svc("svc_topup_ais", "เติมเงิน AIS", 100)});
        voided.status = SaleStatus::voided;
        CartLine goods;
        goods.productId = QStringLiteral("p1");
        goods.name = QStringLiteral("น้ำ");
        goods.unitPrice = 10;
        goods.qty = 1;
        return {
            voided,
            bill(QStringLiteral("R-ZERO"), 8, {svc("svc_bill_pea", "ชำระค่าไฟ", 50, 50)}),
            bill(QStringLiteral("R-TR"), 5,
                 {goods, svc("svc_transfer_kbank", "โอน KBank \"นาย ก\"", 1500),
                  svc("svc_fee_transfer", "ค่าธรรมเนียม", 15)}),
            bill(QStringLiteral("R-FEE"), 6,
                 {svc("svc_bill_water", "ชำระค่าน้ำ", 200), svc("svc_x", "ค่าบริการ ชำระบิล", 10)}),
            bill(QStringLiteral("R-PLAIN"), 7, {svc("svc_misc", "อื่นๆ", 40)},
                 QStringLiteral("Malee")),
            bill(QStringLiteral("R-GOODS"), 4, {goods}),
        };
    }
};

TEST_F(ShopServiceReportTest, RowsKindsAndAmounts) {
    const QList<ServiceRow> rows = serviceRowsOf(sales());
    ASSERT_EQ(rows.size(), 3);
    // newest first; voided, netting to 0 and goods-only bills left out
    EXPECT_EQ(rows[0].sale.receiptNo, "R-PLAIN");
    EXPECT_EQ(rows[0].kind, ShopServiceKind::topup);  // no kind from id or name
    EXPECT_EQ(rows[1].sale.receiptNo, "R-FEE");
    EXPECT_EQ(rows[1].kind, ShopServiceKind::billPay);
    EXPECT_DOUBLE_EQ(rows[1].amount, 200);
    EXPECT_DOUBLE_EQ(rows[1].fee, 10);  // "ค่าบริการ" in the name without "svc_fee"
    EXPECT_EQ(rows[2].sale.receiptNo, "R-TR");
    EXPECT_EQ(rows[2].kind, ShopServiceKind::transfer);
    EXPECT_DOUBLE_EQ(rows[2].amount, 1500);
    EXPECT_DOUBLE_EQ(rows[2].fee, 15);
    EXPECT_EQ(rows[2].names.size(), 2);  // the goods line is no service
}

TEST_F(ShopServiceReportTest, KindFilterAndTotalsFollow) {
    // Totals are taken from the rows that pass the filter, so the other kinds count 0 although the
    // bills hold them.
    const ShopServiceFigures f = shopServiceFigures(sales(), {.kind = ShopServiceKind::billPay});
    ASSERT_EQ(f.rows.size(), 1);
    EXPECT_EQ(f.rows[0].sale.receiptNo, "R-FEE");
    EXPECT_EQ(f.totals.count, 1);
    EXPECT_DOUBLE_EQ(f.totals.amount, 200);
    EXPECT_DOUBLE_EQ(f.totals.fees, 10);
    EXPECT_DOUBLE_EQ(f.totals.received(), 210);
    EXPECT_EQ(f.totals.perKind[0].count, 0);  // transfer
    EXPECT_EQ(f.totals.perKind[1].count, 0);  // topup
    EXPECT_EQ(f.totals.perKind[2].count, 1);
    EXPECT_DOUBLE_EQ(f.totals.perKind[2].total, 210);
    EXPECT_EQ(readCsv(shopServicesCsv(f.rows)).size(), 2);

    // With no kind set, the transfer total is 1500 + 15 = 1515, without the goods line of that
    // bill.
    const ShopServiceFigures all = shopServiceFigures(sales(), {});
    EXPECT_DOUBLE_EQ(all.totals.perKind[0].total, 1515);
    EXPECT_DOUBLE_EQ(all.totals.perKind[1].total, 40);
}

TEST_F(ShopServiceReportTest, SearchAndPeriod) {
    struct Case {
        const char* search;
        QStringList receipts;
    };
    const Case cases[] = {
        {"  malEE ", {"R-PLAIN"}},  // staff name, other case
        {"r-f", {"R-FEE"}},         // part of a receipt number
        {"โอนเงิน", {"R-TR"}},       // the kind label
        {"kbank", {"R-TR"}},        // a line name
        {"nothing here", {}},
    };
    for (const Case& c : cases) {
        QStringList got;
        for (const ServiceRow& r : keptServiceRows(serviceRowsOf(sales()), {.search = c.search}))
            got.append(r.sale.receiptNo);
        EXPECT_EQ(got, c.receipts) << c.search;
    }
    // Both end days belong to the period: R-TR is from the 5th and R-FEE from the 6th, so an
    // exclusive end would give 1 row.
    const ReportPeriod fifthToSixth(QDate(2026, 3, 5), QDate(2026, 3, 6));
    EXPECT_EQ(keptServiceRows(serviceRowsOf(sales()), {.period = fifthToSixth}).size(), 2);
}

TEST_F(ShopServiceReportTest, CsvText) {
    const QList<ServiceRow> rows = serviceRowsOf(sales());
    const QString text = shopServicesCsv(rows);
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("\uFEFFวันที่,เวลา,เลขที่ใบเสร็จ,ประเภท,รายละเอียด,"
                                       "ยอดบริการ,ค่าบริการ,รวม,พนักงาน\n")));
    EXPECT_TRUE(text.endsWith(u'\n'));
    EXPECT_FALSE(text.contains(u'\r'));
    // Double quotes in a line name come out as single quotes, and the service names of a bill are
    // joined by a middle dot into one quoted field.
    EXPECT_TRUE(text.contains(QStringLiteral(
        "\n2026-03-05,10:15:30,R-TR,โอนเงิน,\"โอน KBank 'นาย ก' · ค่าธรรมเนียม\",1500.00,15.00,"
        "1515.00,สมชาย\n")));
    // The name holds the first and last day of the period, then the date and time passed in.
    EXPECT_EQ(shopServicesFileName(ReportPeriod(QDate(2026, 3, 1), QDate(2026, 3, 31)),
                                   QDateTime(QDate(2026, 4, 2), QTime(9, 5))),
              "shop-services-20260301-20260331-20260402-0905.csv");
}

// Staff names and receipt numbers come from people: each stays one field and
// never runs as a formula.
TEST_F(ShopServiceReportTest, HostileCellsStayOneField) {
    const QString names[] = {QStringLiteral("=HYPERLINK(\"http://x\",\"a\")"),
                             QStringLiteral("Lee, Ann"), QStringLiteral("two\nlines")};
    QList<Sale> list;
    int day = 1;
    for (const QString& n : names)
        list.append(bill(QStringLiteral("+R") + n, day++, {svc("svc_topup", "t", 10)}, n));
    const QList<QStringList> read = readCsv(shopServicesCsv(serviceRowsOf(list)));
    ASSERT_EQ(read.size(), 4);
    for (int i = 1; i < 4; ++i) {
        // An unquoted comma would make a tenth field, and the reads of index 8 below need nine.
        ASSERT_EQ(read[i].size(), 9) << i;
        // Rows come newest first while the names were given days 1 to 3, so read[1] holds names[2]
        // and read[3] holds names[0].
        EXPECT_EQ(csv_cells::unguardFormula(read[i][8]), names[3 - i]);
        EXPECT_TRUE(read[i][2].startsWith(QStringLiteral("'+R"))) << qPrintable(read[i][2]);
    }
    EXPECT_TRUE(read[3][8].startsWith(QStringLiteral("'=")));
}

}  // namespace
}  // namespace korvanta
