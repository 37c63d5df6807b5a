/*
 * Tests the shop report builder: how sales, members, shifts and book records become table rows,
 * and how tables become CSV text. Small helpers make records for one shop and put them in a
 * ShopReports with March 2026 as its period, and build() then gives the table of a kind. Rows hold
 * typed cells, so num(), str() and isWhole() check the type along with the value. The tests work
 * from single bills and fixed rules up to a seeded mix of 2000 sales whose tables must agree with
 * each other, and CSV output is checked both as text and as bytes.
 */
#include "app/services/reports/shop_reports.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <iomanip>
#include <memory>
#include <random>

#include "app/core/ui/text_files.h"
#include "app/services/csv/member_csv.h"
#include "tests/support/sale_lines_edit.h"

namespace korvanta {
namespace {

using platform::DateTime;

const QString kShop = QStringLiteral("0812345678");
// A second shop, used for records that the reports must leave out or ignore.
const QString kOther = QStringLiteral("0898765432");

// Shop wall-clock time (UTC+7) as an instant.
DateTime shopAt(int y, int m, int d, int h = 10, int min = 0) {
    // The hour offset goes negative before 07:00, which moves the instant to the previous UTC day:
    // midnight on 2 March at the shop is 17:00 UTC on 1 March.
    return DateTime::utcOf(y, m, d).addSecs(qint64(h - 7) * 3600 + qint64(min) * 60);
}

const ReportPeriod kMarch(QDate(2026, 3, 1), QDate(2026, 3, 31));

// A unit cost of 0 means that no cost was stored, which lets the catalog cost or the percentage
// take over.
CartLine line(const QString& id, const QString& product, double price, double qty = 1,
              double unitCost = 0) {
    CartLine l;
    l.lineId = id;
    l.productId = product;
    l.name = QStringLiteral("สินค้า ") + product;
    l.unitPrice = price;
    l.qty = qty;
    l.unitCost = unitCost;
    return l;
}

// The total is given apart from the lines, so a caller can make it differ from their sum by a
// discount, by VAT or for a credit note. One payment covers exactly that total.
Sale sale(const QString& id, DateTime at, QList<CartLine> lines, double total) {
    Sale s;
    s.id = id;
    s.receiptNo = QStringLiteral("R-") + id;
    s.storeId = kShop;
    s.soldBy = QStringLiteral("somchai");
    s.createdAt = at;
    s.lines = std::move(lines);
    s.subtotal = s.total = total;
    PaymentSplit cash;
    cash.amount = total;
    s.payments = {cash};
    return s;
}

// The approximate cost percentage keeps its default of 80, and the delivery-fee case further down
// relies on that.
ShopReports reportOf(QList<Sale> sales, QList<Product> products = {}) {
    ShopReports r;
    r.storeId = kShop;
    r.period = kMarch;
    r.sales = std::move(sales);
    r.products = std::move(products);
    return r;
}

Product product(const QString& id, const QString& name, double cost = 0) {
    Product p;
    p.id = id;
    p.storeId = kShop;
    p.name = name;
    p.cost = cost;
    return p;
}

// Takes both number types. Any other cell records a failure and gives NAN, which equals nothing,
// so the caller's own check fails as well.
double num(const ReportCell& c) {
    if (const auto* d = std::get_if<double>(&c)) return *d;
    if (const auto* n = std::get_if<qint64>(&c)) return double(*n);
    ADD_FAILURE() << "not a number: " << reportCellText(c).toStdString();
    return NAN;
}
// An empty text passes, but a cell with no value at all does not: the two are different cell types
// even though both export as nothing.
QString str(const ReportCell& c) {
    const auto* s = std::get_if<QString>(&c);
    EXPECT_TRUE(s) << "not a text: " << reportCellText(c).toStdString();
    return s ? *s : QString();
}
// Accepts only an integer cell. A double 1.0 would be refused, and the difference can be seen in
// the export, where 3 is written "3" but 150.0 is written "150.0".
bool isWhole(const ReportCell& c, qint64 v) {
    const auto* n = std::get_if<qint64>(&c);
    return n && *n == v;
}
int column(const ShopReportTable& t, const char* title) {
    const int i = int(t.header.indexOf(QString::fromUtf8(title)));
    EXPECT_GE(i, 0) << title;
    return i;
}
double columnSum(const ShopReportTable& t, const char* title) {
    const int c = column(t, title);
    double sum = 0;
    for (const ReportRow& r : t.rows) sum += num(r[c]);
    return sum;
}

TEST(ShopReportKindTest, NamesRoundTripAndUnknownIsDaily) {
    int count = 0;
    for (const auto& [kind, name] : kShopReportKindNames) {
        // The name table must list the kinds in enum order from 0 without gaps, so a new kind goes
        // at the same place in both and raises the count checked below.
        EXPECT_EQ(int(kind), count++);
        EXPECT_EQ(shopReportKindFromName(QString::fromLatin1(name)), kind) << name;
        EXPECT_FALSE(shopReportKindTitle(kind).isEmpty());
    }
    EXPECT_EQ(count, 20);
    EXPECT_EQ(shopReportKindName(ShopReportKind::memberBalances), QStringLiteral("memberBalances"));
    // Names are matched with their case, so "Receipts" is unknown and falls back to the daily
    // report, as an empty name does.
    EXPECT_EQ(shopReportKindFromName(QStringLiteral("Receipts")), ShopReportKind::daily);
    EXPECT_EQ(shopReportKindFromName(QString()), ShopReportKind::daily);
    EXPECT_EQ(shopReportKindTitle(ShopReportKind::afterSales), QStringLiteral("บริการหลังการขาย"));
    EXPECT_EQ(shopReportKindTitle(ShopReportKind::cashMoves),
              QStringLiteral("เงินเข้าและเบิกออกจากลิ้นชัก"));
}

// One bill per case: its daily row and its receipts row.
TEST(ShopReportsTest, MoneyOfOneBill) {
    // The money columns follow the daily row: goods, service, total, VAT, discount and cost.
    // Profit is not listed because it is checked as goods less cost.
    struct Case {
        const char* what;
        Sale sale;
        double goods, service, total, vat, discount, cost;
        bool inProducts;  // has a goods line in the products table
    };
    // Sets only the VAT field. The total passed in must already contain the VAT, whether it was
    // included in the price or put on top.
    auto withVat = [](Sale s, double vat) {
        s.vatAmount = vat;
        return s;
    };
    const DateTime t = shopAt(2026, 3, 5);
    // A line of 100 less a bill discount of 10 gives goods of 90, while the cost stays the full
    // 40.
    Sale discounted = sale("disc", t, {line("a", "p1", 100, 1, 40)}, 90);
    discounted.discount = 10;
    Sale credit =
        sale("cn", t, {line("r1", "p1", 30, -1, 10), line("r2", "p2", 23.5, -1, 5)}, -53.5);
    auto info = std::make_shared<SaleReturnInfo>();
    // Only the first returned line goes back on the shelf, so only its cost of 10 is taken back.
    // The second line's 5 stays spent, and the bill's cost is -10.
    info->restockLineIds = {QStringLiteral("r1")};
    credit.returnInfo = info;
    // Services leave the goods and the cost: a 400 bill with a 300 top-up has goods of 100 and the
    // goods line's cost of 60. A delivery fee counts as goods. It has no stored cost, so it costs
    // 80 percent of its price, and 20 + 30 * 0.8 = 44.
    const Case cases[] = {
        {"vat included", withVat(sale("inc", t, {line("a", "p1", 107, 1, 50)}, 107), 7), 107, 0,
         107, 7, 0, 50, true},
        {"vat on top", withVat(sale("top", t, {line("a", "p1", 100, 1, 50)}, 107), 7), 107, 0, 107,
         7, 0, 50, true},
        {"vat off", sale("off", t, {line("a", "p1", 100, 1, 50)}, 100), 100, 0, 100, 0, 0, 50,
         true},
        {"bill discount", discounted, 90, 0, 90, 0, 10, 40, true},
        {"credit note", credit, -53.5, 0, -53.5, 0, 0, -10, true},
        {"top-up", sale("tu", t, {line("a", "p1", 100, 1, 60), line("s", "svc_topup", 300)}, 400),
         100, 300, 400, 0, 0, 60, true},
        {"service only", sale("so", t, {line("s", "svc_bill", 200, 1, 150)}, 200), 0, 200, 200, 0,
         0, 0, false},
        {"delivery fee",
         sale("dl", t, {line("a", "p1", 50, 1, 20), line("d", "_delivery", 30, 1, 0)}, 80), 80, 0,
         80, 0, 0, 20 + 30 * 0.8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ShopReports r = reportOf({c.sale});
        const ShopReportTable daily = r.build(ShopReportKind::daily);
        ASSERT_EQ(daily.rows.size(), 1);
        const ReportRow& d = daily.rows[0];
        EXPECT_EQ(str(d[0]), QStringLiteral("05/03/2026"));
        EXPECT_TRUE(isWhole(d[1], 1));
        EXPECT_DOUBLE_EQ(num(d[2]), c.goods);
        EXPECT_DOUBLE_EQ(num(d[3]), c.service);
        EXPECT_DOUBLE_EQ(num(d[4]), c.total);
        EXPECT_DOUBLE_EQ(num(d[5]), c.vat);
        EXPECT_DOUBLE_EQ(num(d[6]), c.discount);
        EXPECT_DOUBLE_EQ(num(d[7]), c.cost);
        // Profit is taken from goods with VAT still inside: the VAT-included bill gives 107 - 50 =
        // 57.
        EXPECT_DOUBLE_EQ(num(d[8]), c.goods - c.cost);
        const ShopReportTable receipts = r.build(ShopReportKind::receipts);
        ASSERT_EQ(receipts.rows.size(), 1);
        EXPECT_DOUBLE_EQ(num(receipts.rows[0][column(receipts, "ยอดสินค้า")]), c.goods);
        EXPECT_DOUBLE_EQ(num(receipts.rows[0][column(receipts, "ยอดบริการ")]), c.service);
        EXPECT_DOUBLE_EQ(num(receipts.rows[0][column(receipts, "ยอดตามบิล")]), c.total);
        const ShopReportTable products = r.build(ShopReportKind::products);
        const ShopReportTable categories = r.build(ShopReportKind::categories);
        // A bill of services alone still has its daily and receipts rows but brings no row to the
        // product and category tables.
        EXPECT_EQ(!products.rows.isEmpty(), c.inProducts);
        EXPECT_EQ(!categories.rows.isEmpty(), c.inProducts);
        if (c.inProducts) {
            // The product rows add up shares of the bill, so they are compared with a small
            // tolerance rather than exactly.
            EXPECT_NEAR(columnSum(products, "ยอดสุทธิสินค้า"), c.goods, 1e-9);
            EXPECT_NEAR(columnSum(products, "ต้นทุนโดยประมาณ"), c.cost, 1e-9);
        }
    }
}

TEST(ShopReportsTest, VoidedSaleIsOnlyACancellation) {
    // Sold in February and cancelled in March, so each date belongs to a different period.
    Sale v = sale("v", shopAt(2026, 2, 20), {line("a", "p1", 100)}, 100);
    v.status = SaleStatus::voided;
    v.setCancelledAt(shopAt(2026, 3, 2, 9, 5));
    v.setCancelReason(QStringLiteral("ลูกค้าเปลี่ยนใจ"));
    Sale old = v;  // no cancellation time: placed by its sale time
    old.id = QStringLiteral("old");
    old.receiptNo = QStringLiteral("R-old");
    old.setCancelledAt(std::nullopt);
    const ShopReports r = reportOf({v, old});
    for (ShopReportKind k :
         {ShopReportKind::daily, ShopReportKind::receipts, ShopReportKind::products,
          ShopReportKind::payments, ShopReportKind::staff, ShopReportKind::delivery})
        EXPECT_TRUE(r.build(k).rows.isEmpty()) << shopReportKindName(k).toStdString();
    const ShopReportTable c = r.build(ShopReportKind::cancellations);
    // Only the bill with a March cancel time is listed. The other has none and is placed by its
    // sale on 20 February, outside the period.
    ASSERT_EQ(c.rows.size(), 1);
    EXPECT_EQ(str(c.rows[0][0]), QStringLiteral("02/03/2026 09:05"));
    EXPECT_EQ(str(c.rows[0][1]), QStringLiteral("20/02/2026 10:00"));
    EXPECT_EQ(str(c.rows[0][4]), QStringLiteral("ลูกค้าเปลี่ยนใจ"));
    // With February as the period the result turns round: the bill without a cancel time appears
    // and the one cancelled in March does not.
    ShopReports feb = r;
    feb.period = ReportPeriod(QDate(2026, 2, 1), QDate(2026, 2, 28));
    const ShopReportTable inFeb = feb.build(ShopReportKind::cancellations);
    ASSERT_EQ(inFeb.rows.size(), 1);
    EXPECT_EQ(str(inFeb.rows[0][2]), QStringLiteral("R-old"));
}

// A seeded mix of bills: the tables agree with each other and with an exact
// recomputation in whole satang.
TEST(ShopReportsTest, TablesAgreeOverManyMixedSales) {
    // A fixed seed repeats the same mix on every run. The standard leaves the distribution's
    // algorithm to the library, so another library may draw other bills; that is why the expected
    // sums are kept alongside and not written down as numbers.
    std::mt19937 rng(20260316);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    QList<Product> products;
    // Every third product has a catalog cost, so the other lines without a stored cost use the
    // percentage. Every fourth has no category, and the rest share five names.
    for (int i = 0; i < 30; ++i) {
        Product p = product(QStringLiteral("p%1").arg(i), QStringLiteral("สินค้า %1").arg(i),
                            i % 3 ? 0 : 7.25);
        if (i % 4) p.categoryName = QStringLiteral("หมวด %1").arg(i % 5);
        products.append(p);
    }
    QList<Sale> sales;
    qint64 goodsCents = 0, totalCents = 0;
    qint64 activeCount = 0;
    const DateTime start = shopAt(2026, 1, 1, 8);
    for (int n = 0; n < 2000; ++n) {
        // Steps of 3917 seconds spread the 2000 sales from 1 January to 1 April. Around 680 of
        // them fall in March, with sales in the months on both sides to be filtered out.
        const DateTime at = start.addSecs(qint64(n) * 3917 + pick(0, 60));
        const bool credit = pick(0, 99) < 3;
        QList<CartLine> lines;
        // The expected amounts are kept as whole satang, so the reference itself gathers no
        // rounding error.
        qint64 goodsLineCents = 0, serviceCents = 0;
        for (int i = 0, k = pick(1, 5); i < k; ++i) {
            const qint64 cents = pick(100, 50000);
            // Credit notes have negative quantities, and the sums below turn negative with them,
            // without a special case.
            const int qty = credit ? -pick(1, 3) : pick(1, 3);
            // About half the lines store a cost of half their price; the others store none and use
            // the catalog or the percentage.
            CartLine l =
                line(QStringLiteral("l%1_%2").arg(n).arg(i), QStringLiteral("p%1").arg(pick(0, 29)),
                     cents / 100.0, qty, pick(0, 1) ? 0 : cents / 200.0);
            goodsLineCents += cents * qty;
            lines.append(l);
        }
        // Roughly one in ten ordinary bills gets a counter service of 50 to 1000 baht. Credit
        // notes get none.
        if (!credit && pick(0, 9) == 0) {
            serviceCents = qint64(pick(1, 20)) * 5000;
            lines.append(line(QStringLiteral("s%1").arg(n), QStringLiteral("svc_topup"),
                              serviceCents / 100.0));
        }
        // At most 5 baht, which can be more than the goods are worth, since a single line can cost
        // as little as 1 baht.
        const qint64 discountCents = !credit && pick(0, 4) == 0 ? pick(0, 500) : 0;
        const qint64 billCents = goodsLineCents - discountCents + serviceCents;
        Sale s = sale(QStringLiteral("s%1").arg(n), at, lines, billCents / 100.0);
        s.discount = discountCents / 100.0;
        s.soldBy = QStringLiteral("staff%1").arg(pick(0, 4));
        if (credit) {
            auto info = std::make_shared<SaleReturnInfo>();
            info->restockLineIds = {lines[0].lineId};
            s.returnInfo = info;
        } else {
            switch (pick(0, 2)) {
                // The first payment is rounded up to the next hundred, so change must come off it:
                // a bill of 234.50 is paid with 300.
                case 0:
                    s.payments[0].amount = std::ceil(s.total / 100) * 100;
                    break;
                case 1: {
                    PaymentSplit card;
                    card.method = PaymentMethod::card;
                    card.amount = std::floor(s.total / 2);
                    // Half by card and then the full total in cash, so the payments exceed the
                    // bill and the difference must come off the cash, not the card.
                    s.payments = {card, PaymentSplit{PaymentMethod::cash, s.total}};
                    break;
                }
                default:
                    // Only about 70 percent is paid. The rest has to appear as a payment of
                    // unknown kind, or the payments table would not add up to the bills.
                    s.payments[0].amount = std::floor(s.total * 0.7);
                    break;
            }
        }
        // Voiding comes last and can hit any bill, credit notes included. Voided bills stay in the
        // input but are left out of the expected sums.
        if (pick(0, 19) == 0) s.status = SaleStatus::voided;
        // The period is March.
        if (s.status != SaleStatus::voided && kMarch.contains(at)) {
            ++activeCount;
            // With a service on the bill, goods are the bill less the service but never below 0.
            // Goods of 1.00, a discount of 3.00 and a service of 50.00 make a bill of 48.00, which
            // leaves goods of 0 and not -2. Without a service the whole bill is goods.
            totalCents += billCents;
            goodsCents +=
                serviceCents > 0 ? std::max<qint64>(0, billCents - serviceCents) : billCents;
        }
        sales.append(s);
    }
    // Guards against a mix with too few March bills for the comparisons to mean much.
    ASSERT_GT(activeCount, 400);
    const ShopReports r = reportOf(sales, products);
    const ShopReportTable daily = r.build(ShopReportKind::daily);
    const ShopReportTable receipts = r.build(ShopReportKind::receipts);
    const ShopReportTable byProduct = r.build(ShopReportKind::products);
    const ShopReportTable byCategory = r.build(ShopReportKind::categories);
    const ShopReportTable payments = r.build(ShopReportKind::payments);
    const ShopReportTable staff = r.build(ShopReportKind::staff);
    const double goods = goodsCents / 100.0;
    // One row for each day of March, which needs at least one active bill on each of them.
    EXPECT_EQ(daily.rows.size(), 31);
    EXPECT_NEAR(columnSum(daily, "ยอดสินค้า"), goods, 1e-6);
    EXPECT_NEAR(columnSum(receipts, "ยอดสินค้า"), goods, 1e-6);
    // One satang of slack is allowed per row, since each row may be rounded on its own. The daily
    // and receipts sums above are held much closer.
    EXPECT_NEAR(columnSum(byProduct, "ยอดสุทธิสินค้า"), goods, 0.01 * byProduct.rows.size());
    EXPECT_NEAR(columnSum(byCategory, "ยอดสุทธิสินค้า"), goods, 0.01 * byCategory.rows.size());
    EXPECT_NEAR(columnSum(daily, "รายการขาย / คืน"), double(receipts.rows.size()), 0);
    EXPECT_EQ(receipts.rows.size(), activeCount);
    // The payments sum to the bill totals only if change is taken off and shortfalls are added
    // back for each bill.
    EXPECT_NEAR(columnSum(payments, "ยอดรับสุทธิหลังเงินทอน"), totalCents / 100.0, 0.01 * 4);
    EXPECT_NEAR(columnSum(staff, "ยอดตามบิล"), columnSum(daily, "ยอดตามบิล"), 1e-6);
    EXPECT_NEAR(columnSum(daily, "ยอดตามบิล"), totalCents / 100.0, 1e-6);
    EXPECT_EQ(byCategory.rows.size(), 6);  // five names and the uncategorised
    // Largest first.
    for (qsizetype i = 1; i < byProduct.rows.size(); ++i)
        EXPECT_GE(num(byProduct.rows[i - 1][4]), num(byProduct.rows[i][4]));
    // Newest first.
    for (qsizetype i = 1; i < daily.rows.size(); ++i)
        EXPECT_GT(QDate::fromString(str(daily.rows[i - 1][0]), QStringLiteral("dd/MM/yyyy")),
                  QDate::fromString(str(daily.rows[i][0]), QStringLiteral("dd/MM/yyyy")));
}

// A sale row that repeats an id is summed but is no second bill.
// Days by the shop clock, whatever order the sales come in: both sides of
// shop midnight and the period's first and last instants.
TEST(ShopReportsTest, DailyRowsFollowTheShopDay) {
    QList<Sale> sales;
    // The totals are powers of two, so a day's sum shows exactly which sales it holds: 272 is 16 +
    // 256, 5 is 1 + 4, and 42 is 2 + 8 + 32. The 64 and 128 fall just outside March and must not
    // appear. The sale given in seconds starts from 10:00, and 50,399 seconds later it is
    // 23:59:59.
    const struct {
        DateTime at;
        double total;
    } cases[] = {
        {shopAt(2026, 3, 2, 0, 0), 1},
        {shopAt(2026, 3, 1, 23, 59), 2},
        {shopAt(2026, 3, 2, 23, 59), 4},
        {shopAt(2026, 3, 1, 0, 0), 8},
        {shopAt(2026, 3, 31, 23, 59), 16},
        {shopAt(2026, 3, 1, 12, 0), 32},
        {shopAt(2026, 2, 28, 23, 59), 64},
        {shopAt(2026, 4, 1, 0, 0), 128},
        {shopAt(2026, 3, 31).addSecs(50399), 256},  // 23:59:59 shop time
    };
    for (const auto& c : cases)
        sales.append(sale(QString::number(c.total), c.at, {line("l", "p", c.total)}, c.total));
    const ShopReportTable daily = reportOf(sales).build(ShopReportKind::daily);
    const int total = column(daily, "ยอดตามบิล");
    const int count = column(daily, "รายการขาย / คืน");
    // Days without a sale get no row, so there are three rows and not 31.
    ASSERT_EQ(daily.rows.size(), 3);
    const struct {
        const char* day;
        qint64 bills;
        double total;
    } want[] = {{"31/03/2026", 2, 272}, {"02/03/2026", 2, 5}, {"01/03/2026", 3, 42}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(str(daily.rows[i][0]), QString::fromLatin1(want[i].day));
        EXPECT_TRUE(isWhole(daily.rows[i][count], want[i].bills)) << want[i].day;
        EXPECT_DOUBLE_EQ(num(daily.rows[i][total]), want[i].total) << want[i].day;
    }
}

// The screen's receipts make their rows when read: the same rows, the same
// CSV text as the table held whole, and they keep their inputs alive.
TEST(ShopReportsTest, ShownReceiptsMakeTheHeldTableRowByRow) {
    QList<Sale> sales;
    for (int i = 0; i < 40; ++i) {
        Sale s = sale(QStringLiteral("s%1").arg(i), shopAt(2026, 3, 1 + i % 28, i % 24, i),
                      {line("a", "p1", 10 + i, 2), line("b", "svc_topup", 50)}, 70 + 2 * i);
        // Voids six of the 40 sales, numbers 0, 7, 14, 21, 28 and 35. With the April sale outside
        // the period, 34 rows remain.
        if (i % 7 == 0) s.status = SaleStatus::voided;
        // The leading equals sign, the comma and the quotes make each exported row need both a
        // formula guard and quoting.
        s.memberName = QStringLiteral("=คุณ, \"เอ\"");
        sales.append(s);
    }
    sales.append(sale("april", shopAt(2026, 4, 1), {line("a", "p1", 5)}, 5));
    auto reports = std::make_shared<ShopReports>(reportOf(sales));
    const ShopReportTable held = reports->build(ShopReportKind::receipts);
    const ShopReportTable shown = ShopReports::buildShown(reports, ShopReportKind::receipts);
    // Drops the test's own hold on the inputs. The rows read below are made on demand, so the
    // table must have kept the reports alive itself.
    reports.reset();
    ASSERT_TRUE(shown.source);
    // Code that shows such a table must use rowCount() and row(), because the plain row list stays
    // empty.
    EXPECT_TRUE(shown.rows.isEmpty());
    EXPECT_EQ(shown.header, held.header);
    EXPECT_EQ(shown.note, held.note);
    ASSERT_EQ(shown.rowCount(), held.rows.size());
    ASSERT_EQ(held.rows.size(), 34);
    for (qsizetype i = 0; i < held.rows.size(); ++i) EXPECT_EQ(shown.row(i), held.rows[i]) << i;
    // The export has to go through the row source as well; reading the empty list would give a
    // header and nothing else.
    EXPECT_EQ(shown.exportCsv(), held.exportCsv());
    // Every other kind is held as before.
    const ShopReportTable daily = ShopReports::buildShown(
        std::make_shared<const ShopReports>(reportOf(sales)), ShopReportKind::daily);
    EXPECT_FALSE(daily.source);
    EXPECT_EQ(daily.rows, reportOf(sales).build(ShopReportKind::daily).rows);
}

TEST(ShopReportsTest, BillsCountDistinctSaleIds) {
    const Sale first = sale("a", shopAt(2026, 3, 3), {line("x", "p1", 10), line("y", "p1", 5)}, 15);
    // The same id on another day, and in the input another bill stands between the two copies.
    // Counting that compares only neighbouring rows would give three bills.
    Sale again = first;
    again.createdAt = shopAt(2026, 3, 1);
    const Sale between = sale("b", shopAt(2026, 3, 2), {line("x", "p1", 1)}, 1);
    const ShopReports r = reportOf({first, between, again});
    const ShopReportTable staff = r.build(ShopReportKind::staff);
    ASSERT_EQ(staff.rows.size(), 1);
    EXPECT_TRUE(isWhole(staff.rows[0][1], 2));
    // Both copies are added to the money, 15 + 1 + 15, although they count as one bill.
    EXPECT_DOUBLE_EQ(num(staff.rows[0][4]), 31);
    const ShopReportTable products = r.build(ShopReportKind::products);
    ASSERT_EQ(products.rows.size(), 1);
    EXPECT_TRUE(isWhole(products.rows[0][3], 2));
    // Quantities are summed over both copies too: 2 + 1 + 2. The bill count beside it remains 2.
    EXPECT_DOUBLE_EQ(num(products.rows[0][2]), 5);
}

TEST(ShopReportsTest, SettledPayments) {
    // Without a label the payment keeps an empty one and the table shows the method's name. A
    // label of blanks is treated the same way, as the custom payment below shows.
    auto pay = [](PaymentMethod m, double a, const char* label = nullptr) {
        PaymentSplit p;
        p.method = m;
        p.amount = a;
        if (label) p.label = QString::fromUtf8(label);
        return p;
    };
    using PM = PaymentMethod;
    struct Case {
        const char* what;
        QList<PaymentSplit> payments;
        bool credit;
        double total;
        QList<ReportPayment> want;
    };
    // Change comes out of cash first and then out of the last non-cash payment. With 80, 50 and 10
    // against a bill of 100 the excess is 40: the cash 10 disappears and 30 more comes off the 50,
    // leaving 20. Negative amounts count as 0, rows left at 0 vanish, and a shortfall becomes an
    // unspecified row.
    const Case cases[] = {
        {"change from cash", {pay(PM::cash, 500)}, false, 100, {{PM::cash, "เงินสด", 100}}},
        {"card then cash",
         {pay(PM::card, 60, "KBank"), pay(PM::cash, 50)},
         false,
         100,
         {{PM::card, "KBank", 60}, {PM::cash, "เงินสด", 40}}},
        {"change from the last non-cash after cash",
         {pay(PM::promptPay, 80), pay(PM::custom, 50, " "), pay(PM::cash, 10)},
         false,
         100,
         {{PM::promptPay, "พร้อมเพย์", 80}, {PM::custom, "อื่น ๆ", 20}}},
        {"short",
         {pay(PM::cash, 70)},
         false,
         100,
         {{PM::cash, "เงินสด", 70}, {PM::custom, "ไม่ระบุ", 30}}},
        {"none", {}, false, 100, {{PM::custom, "ไม่ระบุ", 100}}},
        {"negative counts as nothing",
         {pay(PM::card, -20), pay(PM::split, 100)},
         false,
         100,
         {{PM::split, "ผสม", 100}}},
        {"credit note as stored",
         {pay(PM::cash, -30, "คืนเงินสด"), pay(PM::card, -23.5)},
         true,
         -53.5,
         {{PM::cash, "คืนเงินสด", -30}, {PM::card, "บัตร / EDC", -23.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sale s = sale("x", shopAt(2026, 3, 1), {}, c.total);
        s.payments = c.payments;
        // An empty return record is enough to mark a credit note. Its payments then stay as
        // stored, negative amounts included.
        if (c.credit) s.returnInfo = std::make_shared<SaleReturnInfo>();
        const QList<ReportPayment> got = reportSettledPayments(s);
        ASSERT_EQ(got.size(), c.want.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].method, c.want[i].method);
            EXPECT_EQ(got[i].label, c.want[i].label);
            EXPECT_NEAR(got[i].amount, c.want[i].amount, 1e-9);
        }
    }
    // The receipts and payments tables read the same settlement.
    Sale s = sale("y", shopAt(2026, 3, 1), {line("a", "p1", 100)}, 100);
    // 110 is paid for a bill of 100, so the cash should settle at 40. Both tables must show that,
    // not the 50 stored.
    s.payments = {pay(PM::card, 60), pay(PM::cash, 50)};
    const ShopReports r = reportOf({s});
    const ShopReportTable receipts = r.build(ShopReportKind::receipts);
    EXPECT_EQ(str(receipts.rows[0][column(receipts, "ช่องทางชำระ")]),
              QStringLiteral("บัตร / EDC 60.00 / เงินสด 40.00"));
    const ShopReportTable payments = r.build(ShopReportKind::payments);
    ASSERT_EQ(payments.rows.size(), 2);
    EXPECT_EQ(str(payments.rows[0][0]), QStringLiteral("บัตร / EDC"));
    EXPECT_DOUBLE_EQ(num(payments.rows[1][2]), 40);
}

TEST(ShopReportsTest, CostRuleAndGoodsShare) {
    ShopReports r = reportOf({}, {product("cat0", "ศูนย์"), product("cat5", "ห้า", 5)});
    // Same kind of product but owned by another shop. Its cost of 9 must not be used, so a line
    // for it falls back to the percentage.
    Product foreign = product("cat9", "ร้านอื่น", 9);
    foreign.storeId = kOther;
    r.products.append(foreign);
    CartLine basis = line("b", "cat0", 50, 2);
    // A separate price to take the percentage from. The line sells at 50, but the cost is 40 * 50
    // percent * 2 = 40.
    basis.costBasisUnitPrice = 40;
    struct Case {
        const char* what;
        CartLine line;
        double percent;
        double cost;
    };
    // The sources are tried in order: stored cost (12 * 3 = 36), then the shop's catalog cost (5 *
    // 3 = 15), then the percentage of the price (20 * 0.8 * 3 = 48). The percentage is held
    // between 0 and 100, so 150 costs the full price and -5 costs nothing. A counter service costs
    // 0 even with a stored cost.
    const Case cases[] = {
        {"stored cost wins", line("a", "cat5", 20, 3, 12), 80, 36},
        {"catalog cost", line("a", "cat5", 20, 3), 80, 15},
        {"catalog cost 0: percent", line("a", "cat0", 20, 3), 80, 48},
        {"another shop's product", line("a", "cat9", 20, 1), 80, 16},
        {"cost basis price", basis, 50, 40},
        {"percent above 100", line("a", "cat0", 20, 1), 150, 20},
        {"percent below 0", line("a", "cat0", 20, 1), -5, 0},
        {"counter service", line("a", "svc_x", 20, 1, 15), 80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r.approxCostPercent = c.percent;
        EXPECT_DOUBLE_EQ(r.cost(c.line), c.cost);
    }
    // A credit note without restocked lines costs nothing.
    Sale cn = sale("cn", shopAt(2026, 3, 3), {line("r", "cat5", 20, -1, 12)}, -20);
    cn.returnInfo = std::make_shared<SaleReturnInfo>();
    // The cases above leave their own percentage behind, so it is set again before the tables are
    // built.
    r.approxCostPercent = 80;
    r.sales = {cn};
    // The line stores a cost of 12, yet nothing is given back, because goods that were not
    // restocked are still lost to the shop.
    EXPECT_DOUBLE_EQ(num(r.build(ShopReportKind::daily).rows[0][7]), 0);
    EXPECT_DOUBLE_EQ(num(r.build(ShopReportKind::products).rows[0][5]), 0);
    // The bill discount spreads over the goods lines by value.
    Sale s = sale("s", shopAt(2026, 3, 3),
                  {line("a", "cat0", 60), line("b", "cat5", 40), line("c", "svc_pay", 500)}, 590);
    // The bill is 590 with 500 of service, which leaves 90 for goods listed at 60 + 40. Each goods
    // line gets its part of that: 90 * 60 / 100 = 54 and 90 * 40 / 100 = 36.
    EXPECT_DOUBLE_EQ(ShopReports::goodsShare(s, s.lines[0]), 54);
    EXPECT_DOUBLE_EQ(ShopReports::goodsShare(s, s.lines[1]), 36);
    EXPECT_DOUBLE_EQ(ShopReports::goodsShare(s, s.lines[2]), 0);
    r.sales = {s};
    const ShopReportTable p = r.build(ShopReportKind::products);
    ASSERT_EQ(p.rows.size(), 2);
    EXPECT_DOUBLE_EQ(num(p.rows[0][4]), 54);
    EXPECT_DOUBLE_EQ(num(p.rows[1][4]), 36);
    EXPECT_DOUBLE_EQ(num(p.rows[1][6]), 31);  // 36 less the catalog cost 5
}

TEST(ShopReportsTest, RoundingTiesAwayFromZero) {
    // Rounding works on the stored binary value. 0.125 is exact, so it is a true tie and goes to
    // 0.13, but 2.675 and 1.005 are stored slightly below the tie and go down.
    const std::pair<double, double> cases[] = {
        {0.125, 0.13}, {-0.125, -0.13},          {2.675, 2.67}, {1.005, 1.0}, {10.125, 10.13},
        {-0.001, 0},   {1e15 + 0.5, 1e15 + 0.5},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(reportRound2(in), out) << in;
    // An ordinary comparison treats -0.0 and 0.0 as equal, so the sign bit is checked to keep a
    // minus sign off a printed zero.
    EXPECT_FALSE(std::signbit(reportRound2(-0.001)));
    // Every value as Qt's fixed text read back: amounts near and on ties,
    // eighths, and reals of every size.
    const auto viaText = [](double v) { return QString::number(v, 'f', 2).toDouble() + 0.0; };
    std::mt19937_64 random(7);
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i) {
        const double cents = double(qint64(random() % 2'000'000'000) - 1'000'000'000);
        values.push_back(cents / 100);
        // Half a satang above a whole amount, the nearest a double comes to a tie. The next value
        // is the closest double towards zero, where a method that nudges the input before rounding
        // would go wrong.
        values.push_back((cents + 0.5) / 100);
        values.push_back(std::nextafter((cents + 0.5) / 100, 0.0));
        // Eighths have exact binary forms, so those ending in .125, .375, .625 and .875 are real
        // ties.
        values.push_back(double(qint64(random() % 100'000'000) - 50'000'000) / 8);
        // A random 53-bit number is scaled by a power of two from -60 to 19, which covers both
        // tiny fractions and very large amounts, with either sign.
        values.push_back(std::ldexp(double(random() >> 11), int(random() % 80) - 60) *
                         (random() % 2 ? 1 : -1));
    }
    for (const double v : {0.005, 0.015, 0.045, 9999999999999.995, 1e13 - 0.125, 5e-324, -0.0})
        values.push_back(v);
    for (const double v : values) {
        const double got = reportRound2(v);
        // Seventeen digits are enough to identify a double exactly, so a failing value can be
        // reproduced from the message.
        EXPECT_EQ(got, viaText(v)) << std::setprecision(17) << v;
        EXPECT_FALSE(got == 0 && std::signbit(got)) << v;
    }
}

TEST(ShopReportsTest, ReceiptItemsAndCsvCells) {
    Sale s = sale("s", shopAt(2026, 3, 9, 14, 7),
                  {line("a", "p1", 10, 2.0), line("b", "p2", 8, 0.5)}, 24);
    // A name with a comma and quotes must stay unchanged in the cell. Quoting belongs to the
    // export only.
    editLine(s.lines, 0, [](CartLine& l) { l.name = QStringLiteral("น้ำ, \"เย็น\""); });
    // A unit of blanks gives a different default word from a unit that was never set, as the two
    // expected item lines show. The quantity 2.0 is written as "2" and 0.5 keeps its decimal.
    editLine(s.lines, 1, [&](CartLine& l) { l.unit = QStringLiteral("  "); });
    Sale empty = sale("e", shopAt(2026, 3, 9, 13), {}, 0);
    const ShopReportTable receipts = reportOf({s, empty}).build(ShopReportKind::receipts);
    ASSERT_EQ(receipts.rows.size(), 2);
    EXPECT_EQ(str(receipts.rows[0][0]), QStringLiteral("09/03/2026 14:07"));
    EXPECT_EQ(str(receipts.rows[0][2]),
              QStringLiteral("น้ำ, \"เย็น\" \u00D7 2 ชิ้น\nสินค้า p2 \u00D7 0.5 หน่วย"));
    // A bill without lines gets an explaining text rather than an empty cell.
    EXPECT_EQ(str(receipts.rows[1][2]), QStringLiteral("ไม่มีรายละเอียดรายการในบิลนี้"));
    EXPECT_EQ(str(receipts.rows[0][12]), QStringLiteral("ใช่"));

    struct Case {
        ReportCell cell;
        const char* csv;
    };
    // Text gets a leading apostrophe when a spreadsheet could take it for a formula, also after a
    // leading space or tab, but not when the sign stands in the middle. Numbers get no apostrophe,
    // so -5.0 stays a number. Doubles always show a decimal part and no exponent. Commas, quotes
    // and line breaks bring quoting, with inner quotes doubled.
    const Case cases[] = {
        {QStringLiteral("=SUM(A1)"), "'=SUM(A1)"},
        {QStringLiteral(" -x"), "' -x"},
        {QStringLiteral("@a"), "'@a"},
        {QStringLiteral("+66"), "'+66"},
        {QStringLiteral("\tx"), "'\tx"},
        {QStringLiteral("a-b"), "a-b"},
        {-5.0, "-5.0"},
        {150.0, "150.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1000000000000000000000.0"},
        {qint64(3), "3"},
        {qint64(-3), "-3"},
        {ReportCell(), ""},
        {QStringLiteral("a,b"), "\"a,b\""},
        {QStringLiteral("say \"hi\""), "\"say \"\"hi\"\"\""},
        {QStringLiteral("=a\nb"), "\"'=a\nb\""},
    };
    for (const Case& c : cases) {
        ShopReportTable t;
        t.header = {QStringLiteral("h")};
        t.rows = {ReportRow{c.cell}};
        // The text begins with a byte order mark and has CR LF between records, with none after
        // the last one.
        EXPECT_EQ(t.exportCsv(), QStringLiteral("\uFEFFh\r\n") + QString::fromUtf8(c.csv)) << c.csv;
    }
}

// The bytes written straight as UTF-8 are the text's own UTF-8, cell for
// cell: Thai, quotes, breaks, guards, numbers, and halves of surrogates.
TEST(ShopReportsTest, CsvRowsAsUtf8AreTheTextsBytes) {
    // Half of a surrogate pair on its own is not valid text. The direct writer must replace it
    // just as Qt's conversion does, also when it ends a cell and a separator follows.
    const QChar loneHigh(char16_t(0xD83D));
    const QChar loneLow(char16_t(0xDE00));
    const QList<ReportCell> cells = {
        QStringLiteral("น้ำดื่ม × 2 แพ็ค"),
        QStringLiteral("=SUM(A1)"),
        QStringLiteral(" -x"),
        QStringLiteral("\tx"),
        QStringLiteral("\rx"),
        QStringLiteral("a,b"),
        QStringLiteral("say \"hi\", \"ok\""),
        QStringLiteral("=a\nb"),
        QStringLiteral("line\r\nnext"),
        QStringLiteral("Café ÜBER ß ©"),
        QStringLiteral("😀 smile, \"x\""),
        QString(loneHigh) + QStringLiteral("x"),
        QStringLiteral("y") + QString(loneLow),
        QString(loneHigh),
        QString(),
        ReportCell(),
        qint64(0),
        qint64(-9223372036854775807LL - 1),
        0.0,
        -0.0,
        -5.0,
        0.1 + 0.2,
        1e21,
        1e308,
        5e-324,
        std::nan(""),
        INFINITY,
    };
    for (const ReportCell& cell : cells) {
        QString text;
        // The cell is used twice so that it is written once before a separator and once at the end
        // of the row.
        ShopReportTable::appendCsvRow(text, ReportRow{cell, cell});
        // The buffer starts with a byte in it, which shows that the writer appends and does not
        // overwrite.
        QByteArray bytes("x");
        ShopReportTable::appendCsvRowUtf8(bytes, ReportRow{cell, cell});
        EXPECT_EQ(bytes, "x" + text.toUtf8()) << text.toStdString();
    }
    // A row of every cell at once, and an empty row.
    ReportRow all(cells.begin(), cells.end());
    // One long row mixes all the cells, so nothing from one cell may carry over to the next. A row
    // without cells must also match the text version.
    for (const ReportRow& row : {all, ReportRow()}) {
        QString text;
        ShopReportTable::appendCsvRow(text, row);
        QByteArray bytes;
        ShopReportTable::appendCsvRowUtf8(bytes, row);
        EXPECT_EQ(bytes, text.toUtf8());
    }
}

// Split a CSV text into records at CR LF outside quotes.
QList<QStringList> readCsv(const QString& text) {
    QList<QStringList> out;
    QString record;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A doubled quote inside a quoted cell switches the state twice and leaves it as it was,
        // so it needs no handling of its own here.
        if (c == u'"') quoted = !quoted;
        if (!quoted && c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out.append(MemberCsv::decodeRow(record));
            record.clear();
            // Steps over the LF; the loop's own increment has already taken care of the CR.
            ++i;
            continue;
        }
        record += c;
    }
    // The last record has no line end after it, so it is added once the text runs out.
    out.append(MemberCsv::decodeRow(record));
    return out;
}

TEST(ShopReportsTest, CsvFileReadsBackCellForCell) {
    Sale s = sale("s", shopAt(2026, 3, 9), {line("a", "p1", 10, 2), line("b", "p2", 5.5, 1)}, 25.5);
    // The seller's name starts with an equals sign, so in the file it gains an apostrophe that the
    // table cell does not have. The member name covers commas and quotes.
    s.soldBy = QStringLiteral("=cmd|' /C calc'!A0");
    s.memberName = QStringLiteral("คุณ \"ก\", สมาชิก");
    const ShopReportTable table = reportOf({s}).build(ShopReportKind::receipts);
    const QString csv = table.exportCsv();
    EXPECT_TRUE(csv.startsWith(QChar(0xFEFF)));
    EXPECT_FALSE(csv.endsWith(QStringLiteral("\r\n")));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = QStringLiteral("report-receipts-20260301-20260331.csv");
    QFile out(dir.filePath(name));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The CSV text already begins with a byte order mark, so turning it into file bytes must not
    // put a second one in front.
    out.write(textFileBytes(name, csv));
    out.close();
    QFile in(dir.filePath(name));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(bytes.mid(3).startsWith("\xEF\xBB\xBF"));  // one mark only
    // The three bytes of the mark are cut off first, or they would become part of the first header
    // cell.
    const QList<QStringList> records = readCsv(QString::fromUtf8(bytes.mid(3)));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0], table.header);
    ASSERT_EQ(records[1].size(), table.rows[0].size());
    // Each field read back is compared with the plain text of its cell, so quoting and line breaks
    // must survive the way to disk and back.
    for (qsizetype i = 0; i < records[1].size(); ++i) {
        const ReportCell& cell = table.rows[0][i];
        QString want = reportCellText(cell);
        if (i == 3) want.prepend(QLatin1Char('\''));  // the seller looks like a formula
        EXPECT_EQ(records[1][i], want) << table.header[i].toStdString();
    }
}

TEST(ShopReportsTest, MemberTables) {
    Member named;
    named.id = QStringLiteral("m1");
    named.storeId = kShop;
    named.name = QStringLiteral("สมหญิง");
    named.phone = QStringLiteral("0811111111");
    named.points = 120;
    named.creditBalance = 35.5;
    named.createdAt = shopAt(2025, 12, 31, 23, 30);
    // A copy without a name or a joining date, which should show a default name and an empty date.
    Member nameless = named;
    nameless.id = QStringLiteral("m2");
    nameless.name.reset();
    nameless.createdAt.reset();
    Member foreign = named;
    // Otherwise equal to the first member, so only the shop id can keep it out of the table.
    foreign.id = QStringLiteral("m3");
    foreign.storeId = kOther;
    ShopReports r = reportOf({});
    r.members = {named, nameless, foreign};
    const ShopReportTable balances = r.build(ShopReportKind::memberBalances);
    ASSERT_EQ(balances.rows.size(), 2);
    EXPECT_EQ(str(balances.rows[0][4]), QStringLiteral("31/12/2025"));
    EXPECT_TRUE(isWhole(balances.rows[0][2], 120));
    EXPECT_EQ(str(balances.rows[1][0]), QStringLiteral("สมาชิก"));
    EXPECT_EQ(str(balances.rows[1][4]), QString());

    MemberPointsEvent known;
    known.memberId = QStringLiteral("m1");
    known.storeId = kShop;
    known.before = 100;
    known.after = 120;
    known.createdAt = shopAt(2026, 3, 4, 8, 1);
    MemberPointsEvent gone = known;
    // A member who is no longer in the list. The event stays in the table with the member id in
    // place of the name and with no phone.
    gone.memberId = QStringLiteral("m-gone");
    MemberPointsEvent april = known;
    // Midnight on 1 April at the shop is still 31 March in UTC, so the event is left out only if
    // the period is checked by the shop's clock.
    april.createdAt = shopAt(2026, 4, 1, 0, 0);
    r.pointsHistory = {known, gone, april};
    const ShopReportTable points = r.build(ShopReportKind::points);
    ASSERT_EQ(points.rows.size(), 2);
    EXPECT_EQ(str(points.rows[0][1]), QStringLiteral("สมหญิง"));
    EXPECT_EQ(str(points.rows[0][2]), QStringLiteral("0811111111"));
    EXPECT_TRUE(isWhole(points.rows[0][5], 20));
    EXPECT_EQ(str(points.rows[1][1]), QStringLiteral("m-gone"));
    EXPECT_EQ(str(points.rows[1][2]), QString());

    MemberCreditEvent credit;
    credit.memberId = QStringLiteral("m2");
    credit.storeId = kShop;
    // In binary 0.3 - 0.1 is 0.19999999999999998. The exact comparison below would notice if the
    // change were rounded to 0.2.
    credit.before = 0.1;
    credit.after = 0.3;
    credit.createdAt = shopAt(2026, 3, 4);
    r.creditHistory = {credit};
    const ShopReportTable credits = r.build(ShopReportKind::credit);
    ASSERT_EQ(credits.rows.size(), 1);
    EXPECT_EQ(str(credits.rows[0][1]), QStringLiteral("m2"));    // the member has no name
    EXPECT_EQ(std::get<double>(credits.rows[0][5]), 0.3 - 0.1);  // not rounded

    // The members table: the sale's name first, then the member's.
    Sale a = sale("a", shopAt(2026, 3, 2), {line("x", "p1", 50)}, 50);
    a.memberId = QStringLiteral("m1");
    Sale b = sale("b", shopAt(2026, 3, 3), {line("x", "p1", 70)}, 70);
    b.memberId = QStringLiteral("m9");
    b.memberName = QStringLiteral("ชื่อในบิล");
    Sale c = sale("c", shopAt(2026, 3, 4), {line("x", "p1", 10)}, 10);
    r.sales = {a, b, c};
    const ShopReportTable buyers = r.build(ShopReportKind::members);
    ASSERT_EQ(buyers.rows.size(), 2);
    EXPECT_EQ(str(buyers.rows[0][0]), QStringLiteral("ชื่อในบิล"));
    EXPECT_EQ(str(buyers.rows[0][1]), QString());
    EXPECT_EQ(str(buyers.rows[1][0]), QStringLiteral("สมหญิง"));
    EXPECT_EQ(str(buyers.rows[1][1]), QStringLiteral("0811111111"));
}

TEST(ShopReportsTest, ShiftAndCashMoveTables) {
    CashShift yesterday;
    yesterday.id = QStringLiteral("sh1");
    yesterday.storeId = kShop;
    yesterday.openedByName = QStringLiteral("แดง");
    yesterday.openedAt = shopAt(2026, 3, 9, 20);
    yesterday.openingCash = 500;
    CashMove out;
    // An hour after midnight, so this move falls on the day after its shift was opened.
    out.at = shopAt(2026, 3, 10, 1);
    out.amount = 200;
    out.kind = CashMoveKind::cashOut;
    out.staffName = QStringLiteral("แดง");
    CashMove in = out;
    in.at = shopAt(2026, 3, 9, 21);
    in.amount = 50;
    in.kind = CashMoveKind::cashIn;
    yesterday.cashMoves = {in, out};
    // The closed shift starts as a copy, then gets its own id and keeps only the cash that came
    // in.
    CashShift closed = yesterday;
    closed.id = QStringLiteral("sh0");
    closed.cashMoves = {in};
    closed.closedAt = shopAt(2026, 3, 9, 23);
    closed.salesTotal = 900;
    closed.cashSales = 400;
    ShopReports r = reportOf({});
    r.period = ReportPeriod(QDate(2026, 3, 9), QDate(2026, 3, 9));
    r.shifts = {yesterday, closed};
    const ShopReportTable shifts = r.build(ShopReportKind::shifts);
    ASSERT_EQ(shifts.rows.size(), 2);
    const ReportRow& open = shifts.rows[0];
    // These columns are not known until the shift is closed, so they hold empty text and not 0,
    // which would read as a real amount.
    for (int c : {1, 4, 5, 8, 9, 10}) EXPECT_EQ(str(open[c]), QString()) << c;
    EXPECT_EQ(str(open[11]), QStringLiteral("เปิดอยู่"));
    // The shift's cash out includes the move after midnight, although that move lies outside the
    // period: a shift is shown with all of its moves.
    EXPECT_DOUBLE_EQ(num(open[7]), 200);
    const ReportRow& shut = shifts.rows[1];
    // Expected cash is the opening 500, plus 400 of cash sales, plus 50 put in.
    EXPECT_DOUBLE_EQ(num(shut[8]), 950);
    EXPECT_EQ(str(shut[9]), QString());  // not counted
    EXPECT_EQ(str(shut[10]), QString());
    EXPECT_EQ(str(shut[11]), QStringLiteral("ปิดแล้ว"));
    r.shifts[1].closingCashCounted = 940;
    // With 940 counted against 950 expected, the difference is -10: a shortage is negative.
    EXPECT_DOUBLE_EQ(num(r.build(ShopReportKind::shifts).rows[1][10]), -10);

    // The move after midnight is today's; the shift stays yesterday's.
    r.period = ReportPeriod(QDate(2026, 3, 10), QDate(2026, 3, 10));
    EXPECT_TRUE(r.build(ShopReportKind::shifts).rows.isEmpty());
    const ShopReportTable moves = r.build(ShopReportKind::cashMoves);
    // Moves are chosen by their own time and not by their shift's. The two incoming moves on 9
    // March drop out and only the withdrawal at 01:00 is left.
    ASSERT_EQ(moves.rows.size(), 1);
    EXPECT_EQ(str(moves.rows[0][1]), QStringLiteral("sh1"));
    EXPECT_EQ(str(moves.rows[0][2]), QStringLiteral("เบิกออก"));
}

TEST(ShopReportsTest, BookTables) {
    ShopReports r = reportOf({});
    StockWithdraw w;
    w.storeId = kShop;
    w.createdAt = shopAt(2026, 3, 6, 9, 30);
    w.reason = StockWithdrawReason::damage;
    w.actor = QStringLiteral("ขาว");
    w.note = QStringLiteral("กล่องแตก");
    for (int i = 0; i < 3; ++i)
        w.lines.append({QStringLiteral("p%1").arg(i), QStringLiteral("ไข่ %1").arg(i), 1.5 + i,
                        QStringLiteral("แผง"), 0.1});
    r.withdrawals = {w};
    const ShopReportTable withdrawals = r.build(ShopReportKind::withdrawals);
    // A withdrawal gives one row per line, and each row repeats the time, reason, person and note
    // of the whole.
    ASSERT_EQ(withdrawals.rows.size(), 3);
    for (const ReportRow& row : withdrawals.rows) {
        EXPECT_EQ(str(row[0]), QStringLiteral("06/03/2026 09:30"));
        EXPECT_EQ(str(row[5]), QStringLiteral("ของเสีย / ชำรุด"));
        EXPECT_EQ(str(row[6]), QStringLiteral("ขาว"));
        EXPECT_EQ(str(row[7]), QStringLiteral("กล่องแตก"));
    }
    // The second line has a quantity of 2.5 at a cost of 0.1. The comparison is exact, so the
    // product must be stored without rounding.
    EXPECT_EQ(std::get<double>(withdrawals.rows[1][4]), 0.1 * 2.5);

    PurchaseTaxEntry invoice;
    invoice.storeId = kShop;
    // The last minute of March at the shop, which must count as March and show as the 31st.
    invoice.invoiceDate = shopAt(2026, 3, 31, 23, 59);
    invoice.amountExVat = 0.1;
    invoice.vatAmount = 0.2;
    invoice.amountNonVat = 0.3;
    PurchaseTaxEntry note = invoice;
    note.isCreditNote = true;
    r.purchaseTaxes = {invoice, note};
    const ShopReportTable tax = r.build(ShopReportKind::purchaseTax);
    ASSERT_EQ(tax.rows.size(), 2);
    EXPECT_EQ(str(tax.rows[0][0]), QStringLiteral("31/03/2026"));
    // 0.1 + 0.2 + 0.3 added from the left is slightly more than 0.6. Exact equality fixes both the
    // order of adding and the lack of rounding.
    EXPECT_EQ(std::get<double>(tax.rows[0][7]), 0.1 + 0.2 + 0.3);
    EXPECT_EQ(str(tax.rows[0][8]), QStringLiteral("ใบกำกับ"));
    // The two entries differ only in the credit-note flag, so this label depends on the flag and
    // not on the sign of the amounts.
    EXPECT_EQ(str(tax.rows[1][8]), QStringLiteral("ใบลดหนี้"));

    ShopExpense rent;
    rent.storeId = kShop;
    // Ten past midnight at the shop is 17:10 UTC on 28 February, so a date taken in UTC would show
    // the wrong day and the wrong month.
    rent.spentAt = shopAt(2026, 3, 1, 0, 10);
    rent.category = ExpenseCategory::utilities;
    rent.payMethod = ExpensePayMethod::transfer;
    r.expenses = {rent};
    const ShopReportTable expenses = r.build(ShopReportKind::expenses);
    ASSERT_EQ(expenses.rows.size(), 1);
    EXPECT_EQ(str(expenses.rows[0][0]), QStringLiteral("01/03/2026"));
    EXPECT_EQ(str(expenses.rows[0][2]), QStringLiteral("ค่าน้ำ \u00B7 ค่าไฟ"));
    EXPECT_EQ(str(expenses.rows[0][4]), QStringLiteral("โอน"));

    AfterSalesTicket ticket;
    ticket.storeId = kShop;
    ticket.createdAt = shopAt(2026, 3, 2);
    ticket.type = AfterSalesType::warranty;
    ticket.status = AfterSalesStatus::inProgress;
    r.afterSales = {ticket};
    const ShopReportTable cases = r.build(ShopReportKind::afterSales);
    ASSERT_EQ(cases.rows.size(), 1);
    EXPECT_EQ(str(cases.rows[0][5]), QStringLiteral("เคลมประกัน"));
    EXPECT_EQ(str(cases.rows[0][6]), QStringLiteral("กำลังทำ"));
}

TEST(ShopReportsTest, StockAndExpiryTables) {
    Product sold = product("p1", "ข้าว", 20);
    sold.stock = 10;
    sold.categoryName = QStringLiteral("ของแห้ง");
    // On the shop's clock this instant is already 03:00 on 1 February. An expiry date is read from
    // its own fields without that shift and stays 31 January.
    sold.expiresAt = DateTime::utcOf(2027, 1, 31, 20);  // by its own fields: 31/01
    Product idle = product("p2", "กาแฟ", 3.333);
    idle.stock = 3;
    Product untracked = product("p3", "ถุง");
    // Products that do not track stock are left out of the stock table, so only two rows are
    // expected.
    untracked.trackStock = false;
    ShopReports r = reportOf(
        {sale("s", shopAt(2026, 3, 5), {line("a", "p1", 30, 2.5), line("b", "svc_p2", 5)}, 80)},
        {sold, idle, untracked});
    // Gives other amounts than the products store, 7 for 10 and 4 for 3, so the table shows which
    // source it has read.
    r.stockOf = [](const QString& id) { return id == u"p1" ? 7.0 : 4.0; };
    const ShopReportTable stock = r.build(ShopReportKind::stock);
    ASSERT_EQ(stock.rows.size(), 2);
    // Code-unit order of the names.
    EXPECT_EQ(str(stock.rows[0][0]), QStringLiteral("กาแฟ"));
    // The only line that resembles this product is a counter service with another id, so nothing
    // was sold, and the zero is a whole number.
    EXPECT_TRUE(isWhole(stock.rows[0][4], 0));
    EXPECT_DOUBLE_EQ(num(stock.rows[0][3]), 4);
    // 4 pieces at 3.333 come to 13.332, which the value column rounds to 13.33.
    EXPECT_DOUBLE_EQ(num(stock.rows[0][6]), 13.33);
    EXPECT_EQ(str(stock.rows[0][7]), QString());
    EXPECT_DOUBLE_EQ(std::get<double>(stock.rows[1][4]), 2.5);
    EXPECT_EQ(str(stock.rows[1][1]), QStringLiteral("ของแห้ง"));
    EXPECT_EQ(str(stock.rows[1][7]), QStringLiteral("31/01/2027"));

    // Without a stock function the table falls back to the amount stored on the product: 10 pieces
    // at 20 make the 200 checked below.
    r.stockOf = nullptr;
    // For this report the period selects expiry dates, not sales. The other two products have no
    // expiry date and do not appear.
    r.period = ReportPeriod(QDate(2027, 1, 1), QDate(2027, 2, 28));
    const ShopReportTable expiry = r.build(ShopReportKind::expiry);
    ASSERT_EQ(expiry.rows.size(), 1);
    EXPECT_EQ(str(expiry.rows[0][0]), QStringLiteral("31/01/2027"));
    EXPECT_DOUBLE_EQ(num(expiry.rows[0][3]), 10);  // the stored stock
    EXPECT_DOUBLE_EQ(num(expiry.rows[0][5]), 200);
}

TEST(ShopReportsTest, EmptyStoreOwnsNothing) {
    Sale s = sale("s", shopAt(2026, 3, 5), {line("a", "p1", 30)}, 30);
    ShopReports r = reportOf({s}, {product("p1", "ข้าว")});
    Member m;
    m.storeId = kShop;
    r.members = {m};
    // The records keep their shop id while the report has none, as with no shop chosen. An empty
    // id must match no record and not act as a wildcard, and each kind must still give its header.
    r.storeId.clear();
    for (const auto& [kind, name] : kShopReportKindNames) {
        const ShopReportTable t = r.build(kind);
        EXPECT_FALSE(t.header.isEmpty()) << name;
        EXPECT_TRUE(t.rows.isEmpty()) << name;
    }
}

}  // namespace
}  // namespace korvanta
