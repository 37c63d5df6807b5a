/*
 * Pins the exact text of the sales, member and purchase tax exports, and what the member and
 * product parsers make of such text. Small builders create a line or a sale with fixed amounts, so
 * expected records can be written out in full; larger generated lists compare the piecewise and
 * UTF-8 writers with the plain text export. The formats differ on purpose in one respect to watch:
 * sales files start with a byte-order mark, which tests cut off before comparing the first record,
 * while member and purchase tax text has none.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "app/domain/models/member.h"
#include "app/domain/models/product.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/shop_books.h"
#include "app/services/csv/member_csv.h"
#include "app/services/csv/product_csv.h"
#include "app/services/csv/purchase_tax_csv.h"
#include "app/services/csv/sales_csv.h"
#include "tests/support/sale_lines_edit.h"

namespace korvanta {
namespace {

// A single UTF-16 unit, so mid(1) removes it. In UTF-8 it takes three bytes.
const QChar kBom(0xFEFF);

// The default product id makes an ordinary product. Tests pass an id beginning with svc_ to get a
// counter service.
CartLine line(QString name, double price, double qty, QString productId = QStringLiteral("p1")) {
    CartLine l;
    // Copied before name is moved from below; the other order would leave the id empty.
    l.lineId = name;
    l.productId = std::move(productId);
    l.name = std::move(name);
    l.unitPrice = price;
    l.qty = qty;
    return l;
}

// Subtotal and total start equal and the VAT is a fixed 6.54, not worked out from the total. The
// exports are expected to repeat the stored figure, so a test that needs another one sets it
// afterwards.
Sale sale(QString receiptNo, QList<CartLine> lines, double total) {
    Sale s;
    // Has to come before the move of receiptNo in the next statement.
    s.id = receiptNo;
    s.receiptNo = std::move(receiptNo);
    s.soldBy = QStringLiteral("สมใจ");
    // Stored as device-local time; the cells show it as it stands.
    s.createdAt = DateTime::local(2026, 12, 4, 9, 5);
    s.lines = std::move(lines);
    s.subtotal = total;
    s.total = total;
    s.vatAmount = 6.54;
    return s;
}

// Splits at each line feed, quoted or not, so it is used on records without line breaks in their
// cells. Exports with such breaks are compared as whole texts.
QStringList memberRecords(const QString& csv) { return csv.split(QLatin1Char('\n')); }

// The amounts add up: 7 for the water, 12.50 times 2 less 5 is 20 for the snack, and 4 times 10 is
// 40 for the eggs, which makes the 67 repeated on each of the three rows.
TEST(SalesCsvExport, OneRowPerLineRepeatingTheReceiptTotals) {
    CartLine discounted = line(QStringLiteral("ขนม"), 12.5, 2);
    discounted.discount = 5;
    discounted.unit = QStringLiteral("ห่อ");
    CartLine exempt = line(QStringLiteral("ไข่"), 4, 10);
    exempt.vatExempt = true;
    Sale s = sale(QStringLiteral("2612040100001"),
                  {line(QStringLiteral("น้ำ"), 7, 1), discounted, exempt}, 67);
    Sale voided = sale(QStringLiteral("V1"), {line(QStringLiteral("น้ำ"), 7, 1)}, 7);
    voided.status = SaleStatus::voided;
    Sale credit = sale(QStringLiteral("C1"), {line(QStringLiteral("น้ำ"), 7, -1)}, -7);
    // The return info is what marks the sale as a credit note in the last column; its status is
    // left as it was. With a quantity of -1 the line amount becomes -7 while the unit price stays
    // 7.
    credit.returnInfo = std::make_shared<SaleReturnInfo>();

    const QString csv = SalesCsv::exportLines({s, voided, credit});
    ASSERT_TRUE(csv.startsWith(kBom));
    EXPECT_FALSE(csv.mid(1).contains(kBom));
    // The byte form is the same file, also when it is encoded in several slices.
    EXPECT_EQ(SalesCsv::exportLinesUtf8({s, voided, credit}), csv.toUtf8());
    // 2 << 18 is 524,288 UTF-16 units. The assertion guards the premise of the comparison, which
    // would say little about long texts if the rows became much shorter.
    const QList<Sale> many(3000, s);
    const QString manyText = SalesCsv::exportLines(many);
    ASSERT_GT(manyText.size(), 2 << 18);
    EXPECT_EQ(SalesCsv::exportLinesUtf8(many), manyText.toUtf8());
    const QStringList rows = memberRecords(csv.mid(1));
    // The header, three lines of the first sale and one line each of the voided sale and the
    // credit note.
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0], SalesCsv::encodeRow(SalesCsv::lineHeaders()));
    EXPECT_EQ(SalesCsv::lineHeaders().size(), 14);
    EXPECT_EQ(rows[1],
              QStringLiteral("04/12/2026,09:05,2612040100001,น้ำ,1,ชิ้น,7,0,7,มี,67,6.54,สมใจ,ปกติ"));
    EXPECT_EQ(
        rows[2],
        QStringLiteral("04/12/2026,09:05,2612040100001,ขนม,2,ห่อ,12.50,5,20,มี,67,6.54,สมใจ,ปกติ"));
    EXPECT_EQ(rows[3], QStringLiteral(
                           "04/12/2026,09:05,2612040100001,ไข่,10,ชิ้น,4,0,40,ไม่มี,67,6.54,สมใจ,ปกติ"));
    EXPECT_TRUE(rows[4].endsWith(QStringLiteral(",ยกเลิก")));
    EXPECT_EQ(rows[5],
              QStringLiteral("04/12/2026,09:05,C1,น้ำ,-1,ชิ้น,7,0,-7,มี,-7,6.54,สมใจ,ใบลดหนี้ / คืนเงิน"));
}

// The process runs in zone until the end of the scope.
class ProcessZone {
public:
    // The zone belongs to the whole process, so other threads see the change too. tzset makes the
    // C library read TZ again after it is set.
    explicit ProcessZone(const char* zone)
        : had_(qEnvironmentVariableIsSet("TZ")), saved_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ProcessZone() {
        // qgetenv returns an empty array both for an unset and for an empty variable, so had_
        // decides whether TZ is put back or removed.
        if (had_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool had_;
    QByteArray saved_;
};

// Dates in shop time (UTC+7) whatever form the record was stored in and
// whatever zone the device runs in: 22:00Z on 30/11 is 05:00 on 01/12.
TEST(SalesCsvExport, DatesAreShopTimeForEveryStoredForm) {
    const DateTime instant = DateTime::utcOf(2026, 11, 30, 22, 0);
    for (const char* zone : {"Asia/Bangkok", "America/New_York", "Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        // Must stand before the forms are built, because the last of them depends on the zone in
        // force.
        const ProcessZone inZone(zone);
        // The four forms name one moment: 05:00 at +07:00 and 17:00 at -05:00 are both 22:00Z. The
        // wall clock form differs by zone, for example 17:00 in New York and 23:00 in Berlin on
        // 30/11.
        const QString stored[] = {
            QStringLiteral("2026-11-30T22:00:00.000Z"), QStringLiteral("2026-12-01T05:00:00+07:00"),
            QStringLiteral("2026-11-30T17:00:00-05:00"),
            instant.toLocal().toIso(),  // this device's wall clock, no offset
        };
        for (const QString& form : stored) {
            SCOPED_TRACE(form.toStdString());
            Sale credit = sale(QStringLiteral("C1"), {line(QStringLiteral("น้ำ"), 7, -1)}, -7);
            credit.returnInfo = std::make_shared<SaleReturnInfo>();
            credit.createdAt = DateTime::parse(form);
            // Checks the parsing first, so a wrong date further down points to the export.
            ASSERT_TRUE(credit.createdAt.isAtSameMomentAs(instant));
            const QStringList lines = memberRecords(SalesCsv::exportLines({credit}).mid(1));
            ASSERT_EQ(lines.size(), 2);
            EXPECT_TRUE(lines[1].startsWith(QStringLiteral("01/12/2026,05:00,C1,")))
                << lines[1].toStdString();
            const QStringList receipts = memberRecords(SalesCsv::exportReceipts({credit}).mid(1));
            ASSERT_EQ(receipts.size(), 2);
            EXPECT_TRUE(receipts[1].startsWith(QStringLiteral("01/12/2026,05:00,C1,")))
                << receipts[1].toStdString();
        }
    }
}

// The figures are consistent: 360.50 less the discount of 10 is 350.50, and the two payments of
// 100 and 250.50 make up the same sum. The comma in the buyer's name forces quotes around that one
// field.
TEST(SalesCsvExport, ReceiptsWithPaymentsMemberAndBuyer) {
    Sale s = sale(QStringLiteral("R1"), {line(QStringLiteral("น้ำ"), 350.5, 1)}, 350.5);
    s.subtotal = 360.5;
    s.discount = 10;
    PaymentSplit cash{PaymentMethod::cash, 100, std::nullopt, std::nullopt};
    PaymentSplit card{PaymentMethod::card, 250.5, QStringLiteral("บัตรธนาคาร"), std::nullopt};
    s.payments = {cash, card};
    s.memberName = QStringLiteral("คุณเอ");
    s.memberPhone = QStringLiteral("0812345678");
    s.setBuyerName(QStringLiteral("บริษัท ก, จำกัด"));
    s.setBuyerTaxId(QStringLiteral("0105550123456"));

    const QStringList rows = memberRecords(SalesCsv::exportReceipts({s}).mid(1));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(SalesCsv::receiptHeaders().size(), 15);
    EXPECT_EQ(rows[1], QStringLiteral("04/12/2026,09:05,R1,สมใจ,1,360.50,10,6.54,350.50,"
                                      "เงินสด 100 | บัตรธนาคาร 250.50,คุณเอ,0812345678,"
                                      "\"บริษัท ก, จำกัด\",0105550123456,ปกติ"));

    // A label replaces the standard text for card and custom payments, and an empty label counts
    // as none. PromptPay keeps its own text even when a label is present.
    const struct {
        PaymentMethod method;
        std::optional<QString> label;
        const char* text;
    } labels[] = {{PaymentMethod::cash, std::nullopt, "เงินสด 1"},
                  {PaymentMethod::promptPay, QStringLiteral("x"), "พร้อมเพย์ 1"},
                  {PaymentMethod::card, std::nullopt, "บัตร / EDC 1"},
                  {PaymentMethod::card, QString(), "บัตร / EDC 1"},
                  {PaymentMethod::custom, std::nullopt, "อื่น ๆ 1"},
                  {PaymentMethod::custom, QStringLiteral("คูปอง"), "คูปอง 1"},
                  {PaymentMethod::split, std::nullopt, "ผสม 1"}};
    for (const auto& c : labels) {
        Sale one = s;
        one.payments = {PaymentSplit{c.method, 1, c.label, std::nullopt}};
        EXPECT_EQ(SalesCsv::_payments(one), QString::fromUtf8(c.text));
    }
    // A sale without payments gives an empty cell and no placeholder.
    Sale unpaid = s;
    unpaid.payments.clear();
    EXPECT_EQ(SalesCsv::_payments(unpaid), QString());
}

// The exports leave out lines for counter services and reduce a mixed sale to its goods. Of the
// 1020 paid in S2, 1000 belong to the transfer, so the receipt shows 20 as subtotal, total and
// cash payment, while the stored VAT of 6.54 is kept.
TEST(SalesCsvExport, CounterServicesAloneLeaveNoRowAndMixedSalesKeepTheGoods) {
    CartLine transfer = line(QStringLiteral("โอนเงิน"), 1000, 1, QStringLiteral("svc_transfer"));
    CartLine fee = line(QStringLiteral("ค่าบริการ"), 15, 1, QStringLiteral("svc_fee_transfer"));
    fee.vatExempt = true;
    Sale services = sale(QStringLiteral("S1"), {transfer, fee}, 1015);
    services.payments = {PaymentSplit{PaymentMethod::cash, 1015, std::nullopt, std::nullopt}};
    Sale mixed = sale(QStringLiteral("S2"), {transfer, line(QStringLiteral("น้ำ"), 20, 1)}, 1020);
    mixed.payments = {PaymentSplit{PaymentMethod::cash, 1020, std::nullopt, std::nullopt}};

    // One record is the header, so the sale has left no trace in either file.
    EXPECT_EQ(memberRecords(SalesCsv::exportLines({services})).size(), 1);
    EXPECT_EQ(memberRecords(SalesCsv::exportReceipts({services})).size(), 1);
    const QStringList lines = memberRecords(SalesCsv::exportLines({mixed}));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",น้ำ,")));
    const QStringList receipts = memberRecords(SalesCsv::exportReceipts({mixed}));
    ASSERT_EQ(receipts.size(), 2);
    EXPECT_TRUE(receipts[1].contains(QStringLiteral(",1,20,0,6.54,20,เงินสด 20")));
}

TEST(SalesCsvExport, EmptyListsGiveTheMarkAndHeaderOnly) {
    // Nothing follows the header, not even a line feed, because line feeds stand between records
    // and do not end them.
    EXPECT_EQ(SalesCsv::exportLines({}), kBom + SalesCsv::encodeRow(SalesCsv::lineHeaders()));
    EXPECT_EQ(SalesCsv::exportReceipts({}), kBom + SalesCsv::encodeRow(SalesCsv::receiptHeaders()));
}

// A few thousand varied sales: Thai names with quotes, commas and line
// breaks, credit notes, voided bills, VAT-exempt lines, bills without VAT,
// counter services alone (no row) and a member and buyer now and then.
QList<Sale> variedSales() {
    // The values need not make sense as bookkeeping, since the tests compare two exports of the
    // same list. They follow from i alone, so each run gets the same sales.
    QList<Sale> out;
    for (int i = 0; i < 3000; ++i) {
        QList<CartLine> lines;
        // Gives 1 to 12 lines per sale, so the lines of one sale can fall on both sides of a piece
        // boundary.
        for (int k = 0; k <= i % 12; ++k) {
            CartLine l = line(k % 4 == 0   ? QStringLiteral("น้ำ \"ดื่ม\" %1").arg(k)
                              : k % 4 == 1 ? QStringLiteral("ขนม, ห่อ\nใหญ่")
                                           : QStringLiteral("ไข่ไก่ เบอร์ %1").arg(i % 7),
                              12.25 + k, 1 + (i + k) % 3);
            l.vatExempt = (i + k) % 5 == 0;
            l.discount = k % 3 == 0 ? 0.5 : 0;
            lines.append(l);
        }
        // Replaces the lines built above, for i of 3, 100, 197 and so on. Such a sale writes no
        // record, which tests that gaps in the list do not disturb the pieces.
        if (i % 97 == 3)
            lines = {line(QStringLiteral("โอนเงิน"), 500, 1, QStringLiteral("svc_transfer"))};
        Sale s = sale(QStringLiteral("R%1").arg(i, 6, 10, QLatin1Char('0')), lines, 100 + i % 50);
        s.vatAmount = i % 4 == 0 ? 0 : 6.54 + i % 9;
        // A number divisible by 6 is also divisible by 3, so the labels with quotes land on card
        // payments, where the label is written out.
        s.payments = {
            PaymentSplit{i % 3 ? PaymentMethod::cash : PaymentMethod::card, s.total,
                         i % 6 == 0 ? std::optional(QStringLiteral("บัตร \"กรุง\"")) : std::nullopt,
                         std::nullopt}};
        if (i % 11 == 0) {
            s.memberName = QStringLiteral("คุณ \"บี\", สมาชิก");
            s.memberPhone = QStringLiteral("0812345678");
        }
        if (i % 13 == 0) s.setBuyerName(QStringLiteral("บริษัท ก, จำกัด"));
        // No sale is both voided and a credit note: the voided ones end in 7 and the credit notes
        // in 9.
        if (i % 50 == 7) s.status = SaleStatus::voided;
        if (i % 40 == 9) {
            s.returnInfo = std::make_shared<SaleReturnInfo>();
            // Turns the quantities and the total negative together. The payment was filled in
            // earlier and keeps its positive amount.
            negateQuantities(s.lines);
            s.total = -s.total;
        }
        // Days stop at 28, so the date exists in each month, February included. The list is not in
        // order of time, and the files must keep the order of the list.
        s.createdAt = DateTime::local(2026, 1 + i % 12, 1 + i % 28, i % 24, i % 60);
        out.append(s);
    }
    return out;
}

// Written in pieces, the files are the bytes of the whole texts as saved
// (mark once, records in order, whatever the piece size), and a put that
// answers false stops at once.
TEST(SalesCsvExport, PiecesMakeTheWholeFilesBytes) {
    // Must outlive the table below, as must the two byte arrays, which it holds by reference.
    const QList<Sale> sales = variedSales();
    const QByteArray lines = SalesCsv::exportLines(sales).toUtf8();
    const QByteArray receipts = SalesCsv::exportReceipts(sales).toUtf8();
    using Write = bool (*)(const QList<Sale>&, const SalesCsv::PutPiece&, qsizetype);
    const struct {
        Write write;
        const QByteArray& whole;
    } files[] = {{SalesCsv::writeLinesUtf8, lines}, {SalesCsv::writeReceiptsUtf8, receipts}};
    for (const auto& f : files) {
        // A size of 1 puts a boundary after each row, 7 puts boundaries at uneven places within
        // sales, and the last is the writers' own constant.
        for (const qsizetype rows : {qsizetype(1), qsizetype(7), SalesCsv::kPieceRows}) {
            QByteArray joined;
            int pieces = 0;
            ASSERT_TRUE(f.write(
                sales,
                [&](const QByteArray& piece) {
                    joined += piece;
                    ++pieces;
                    return true;
                },
                rows));
            EXPECT_EQ(joined, f.whole) << rows;
            // 31 of the 3000 sales are services alone, which leaves 2969 receipts, or about 424
            // groups of seven. The bound shows that the output really came in pieces and not as
            // one block.
            if (rows == 7) EXPECT_GT(pieces, 100);
        }
        // The third call answers false. The writer must then return false and make no fourth call,
        // so a failed write ends the export early.
        int calls = 0;
        EXPECT_FALSE(f.write(
            sales, [&](const QByteArray&) { return ++calls < 3; }, 100));
        EXPECT_EQ(calls, 3);
    }
    EXPECT_EQ(SalesCsv::exportLinesUtf8(sales), lines);
    // With no sales the writer still puts the mark and the header and reports success, so an empty
    // export is a valid file.
    QByteArray empty;
    ASSERT_TRUE(SalesCsv::writeReceiptsUtf8({}, [&](const QByteArray& p) {
        empty += p;
        return true;
    }));
    EXPECT_EQ(empty, SalesCsv::exportReceipts({}).toUtf8());
}

TEST(CsvQuoting, EveryWriterQuotesCommasQuotesAndLineBreaks) {
    // Each class has its own _escape, so the same cases go through all four. Quotes inside a field
    // are doubled, a carriage return alone is reason enough for quoting, and an empty field stays
    // empty without quotes.
    const struct {
        const char* field;
        const char* written;
    } cases[] = {{"a\rb", "\"a\rb\""}, {"a,b", "\"a,b\""},
                 {"a\nb", "\"a\nb\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
                 {"plain", "plain"},   {"", ""}};
    for (const auto& c : cases) {
        const QString field = QString::fromUtf8(c.field);
        const QString written = QString::fromUtf8(c.written);
        EXPECT_EQ(MemberCsv::_escape(field), written) << c.field;
        EXPECT_EQ(ProductCsv::_escape(field), written) << c.field;
        EXPECT_EQ(SalesCsv::_escape(field), written) << c.field;
        EXPECT_EQ(PurchaseTaxCsv::_escape(field), written) << c.field;
    }
}

TEST(CsvAmounts, WholeAsIntegersOthersWithTwoDecimals) {
    // The choice of form is made before rounding: 99.999 is not whole, so it is written as 100.00
    // and not as 100. Halves go away from zero, as 0.125 shows with 0.13. A result of zero carries
    // no minus sign, for -0.0 as for -0.001. Infinity and NaN give an empty cell, and large values
    // are not written with an exponent.
    const struct {
        double value;
        const char* text;
    } cases[] = {{12, "12"},
                 {0, "0"},
                 {-0.0, "0"},
                 {12.5, "12.50"},
                 {3.333, "3.33"},
                 {99.999, "100.00"},
                 {-0.001, "0.00"},
                 {0.004, "0.00"},
                 {-12.5, "-12.50"},
                 {0.125, "0.13"},
                 {1e12 + 0.5, "1000000000000.50"},
                 {-25, "-25"},
                 {std::numeric_limits<double>::infinity(), ""},
                 {std::numeric_limits<double>::quiet_NaN(), ""}};
    for (const auto& c : cases) EXPECT_EQ(SalesCsv::_num(c.value), QString::fromUtf8(c.text));
}

// The guard is an apostrophe put before a cell that a spreadsheet could take for a formula.
// Readers remove one again, so a value must be unchanged after export and import.
TEST(CsvFormulaGuard, WritersGuardFormulaCellsAndReadersTakeTheGuardBack) {
    Member m;
    m.phone = QStringLiteral("0812345678");
    m.name = QStringLiteral("=HYPERLINK(\"http://x\")");
    m.points = -25;
    const QString members = MemberCsv::exportMembers({m});
    EXPECT_EQ(memberRecords(members)[1],
              QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\")\",0812345678,-25"));
    const auto memberRows = MemberCsv::parse(members);
    ASSERT_EQ(memberRows.size(), 1);
    EXPECT_EQ(memberRows[0], (MemberCsvRow{*m.name, m.phone, -25}));

    Product p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("@SUM(A1)");
    p.unit = QStringLiteral("-ชิ้น");
    p.categoryName = QStringLiteral("+หมวด");
    // Negative numbers and phone-like barcodes begin with a formula sign but are plain numbers, so
    // they pass without a guard. Guarding them would turn amounts into text in a spreadsheet.
    p.price = -25;
    p.barcodes = {QStringLiteral("+66812345678")};
    const QString products = ProductCsv::exportProducts({p}, [](const QString&) { return 12.5; });
    EXPECT_EQ(memberRecords(products)[1],
              QStringLiteral("'@SUM(A1),+66812345678,-25,0,'+หมวด,'-ชิ้น,12.5,"));
    const auto productRows = ProductCsv::parse(products);
    ASSERT_EQ(productRows.size(), 1);
    EXPECT_EQ(productRows[0].name, p.name);
    EXPECT_EQ(productRows[0].category, *p.categoryName);
    EXPECT_EQ(productRows[0].unit, p.unit);
    EXPECT_EQ(productRows[0].barcode, p.barcodes[0]);

    // A leading sign is harmless when the whole cell is a number: -.5 passes, while -1-2, a lone
    // minus and +66 81 with its space are guarded. Signs further in, as in a=b, do not matter. A
    // cell that already begins with an apostrophe gets a second one; otherwise the reader would
    // take the user's own for a guard.
    const struct {
        const char* field;
        const char* written;
    } cells[] = {{"-25", "-25"},    {"12.50", "12.50"},  {"+66812345678", "+66812345678"},
                 {"-.5", "-.5"},    {"-", "'-"},         {"1-2", "1-2"},
                 {"-1-2", "'-1-2"}, {"=1+1", "'=1+1"},   {"@x", "'@x"},
                 {"\tx", "'\tx"},   {"\rx", "\"'\rx\""}, {"+66 81", "'+66 81"},
                 {"a=b", "a=b"},    {"'=x", "''=x"},     {"'+1", "''+1"},
                 {"'", "''"},       {"'abc", "''abc"}};
    for (const auto& c : cells)
        EXPECT_EQ(SalesCsv::encodeRow({QString::fromUtf8(c.field)}), QString::fromUtf8(c.written))
            << c.field;
    EXPECT_EQ(PurchaseTaxCsv::encodeRow({QStringLiteral("=cmd|'/c calc'!A1")}),
              QStringLiteral("'=cmd|'/c calc'!A1"));
    // The guard goes on first and the quotes around it, so the apostrophe is part of the cell's
    // content.
    EXPECT_EQ(MemberCsv::encodeRow({QStringLiteral("\r=1")}), QStringLiteral("\"'\r=1\""));

    // Cells the user began with an apostrophe come back exactly.
    for (const char* typed : {"'+1", "'=x", "'abc", "''", "'"}) {
        Member a;
        a.phone = QStringLiteral("0812345678");
        a.name = QString::fromUtf8(typed);
        const auto back = MemberCsv::parse(MemberCsv::exportMembers({a}));
        ASSERT_EQ(back.size(), 1) << typed;
        EXPECT_EQ(back[0].name, *a.name) << typed;
        Product q;
        q.id = QStringLiteral("p1");
        // The parser drops rows without a name, so the product needs one for its unit to be read
        // back.
        q.name = QStringLiteral("n");
        q.unit = QString::fromUtf8(typed);
        const auto rows =
            ProductCsv::parse(ProductCsv::exportProducts({q}, [](const QString&) { return 0.0; }));
        ASSERT_EQ(rows.size(), 1) << typed;
        EXPECT_EQ(rows[0].unit, q.unit) << typed;
    }
}

// A member without a name is exported with an empty first cell, and there is neither a mark at the
// start nor a line feed at the end.
TEST(MemberCsvExport, HeaderRowsAndSample) {
    Member a;
    a.phone = QStringLiteral("0812345678");
    a.name = QStringLiteral("สมชาย");
    a.points = 120;
    Member b;
    b.phone = QStringLiteral("0898765432");
    EXPECT_EQ(MemberCsv::exportMembers({a, b}),
              QStringLiteral("ชื่อ,เบอร์โทร,แต้ม\nสมชาย,0812345678,120\n,0898765432,0"));

    const auto sample = MemberCsv::parse(MemberCsv::sampleCsv());
    ASSERT_EQ(sample.size(), 3);
    EXPECT_EQ(memberRecords(MemberCsv::sampleCsv()).size(), 4);
    EXPECT_EQ(sample[0].points, 120);
    EXPECT_EQ(sample[1].points, 0);
    EXPECT_EQ(sample[2].points, 45);
    // The sample has to satisfy the import itself, with a name and a ten-digit phone starting with
    // 0 in each row.
    for (const auto& r : sample) {
        EXPECT_EQ(r.phone.size(), 10);
        EXPECT_TRUE(r.phone.startsWith(QLatin1Char('0')));
        EXPECT_FALSE(r.name.isEmpty());
    }
}

TEST(MemberCsvParse, ImportRules) {
    // A single column of phones, with a byte-order mark and Windows line ends.
    auto rows = MemberCsv::parse(QStringLiteral("\uFEFF081-234 5678\r\n0898765432\r\n\r\n"));
    // The blank last line adds no row. With one column and no header, cells that look like phones
    // are taken as phones, and dashes and spaces are removed.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], (MemberCsvRow{QString(), QStringLiteral("0812345678"), 0}));
    EXPECT_EQ(rows[1].phone, QStringLiteral("0898765432"));

    rows = MemberCsv::parse(QStringLiteral(
        "ชื่อ,เบอร์,แต้ม\nเอ,081-234 5678,\"1,200\"\nบี,,5\nซี,0811111111,12.5\n"
        "ดี,0822222222,-3\nอี,0833333333,3000000000\nเอฟ,0844444444,99999999999999999999\n,,\n"
        "1234567,,1\n+66812345678,,7"));
    // Nine lines give six rows. The second has no phone, the seventh is empty, and the eighth has
    // 1234567 in the name column, which is too short to count as a phone. The last has its number
    // in the name column as well, but it is long enough, so it moves to the phone and the name
    // stays empty.
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0], (MemberCsvRow{QStringLiteral("เอ"), QStringLiteral("0812345678"), 1200}));
    // 12.5 is not a whole number, so the points become 0, neither rounded nor cut to 12. The
    // member is still imported.
    EXPECT_EQ(rows[1], (MemberCsvRow{QStringLiteral("ซี"), QStringLiteral("0811111111"), 0}));
    EXPECT_EQ(rows[2].points, -3);
    EXPECT_EQ(rows[3].points, 3'000'000'000);  // points are 64-bit, as the record
    EXPECT_EQ(rows[4].points, 0);              // beyond the points field
    EXPECT_EQ(rows[5], (MemberCsvRow{QString(), QStringLiteral("+66812345678"), 7}));

    // A first row without header words is data.
    rows = MemberCsv::parse(QStringLiteral("เอ,0812345678,3\nบี,0898765432,4"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].name, QStringLiteral("เอ"));

    EXPECT_TRUE(MemberCsv::parse(QStringLiteral("\uFEFF \n ")).isEmpty());
    // A header alone is recognised as such and yields no member.
    EXPECT_TRUE(MemberCsv::parse(QStringLiteral("name,phone")).isEmpty());
}

// An empty record is one empty field, and a comma at the end opens another. Quotes may start in
// the middle of a field: in ab"c,d"e the comma lies within them, so the result is the single field
// abc,de.
TEST(MemberCsvDecodeRow, SplitsOnQuotesAndCommasWithoutTrimming) {
    const struct {
        const char* record;
        QStringList fields;
    } cases[] = {{"", {QString()}},
                 {"a,,b", {"a", "", "b"}},
                 {" a , b ", {" a ", " b "}},
                 {"\"a,b\",c", {"a,b", "c"}},
                 {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
                 {"ab\"c,d\"e", {"abc,de"}},
                 {"a,", {"a", ""}}};
    for (const auto& c : cases)
        EXPECT_EQ(MemberCsv::decodeRow(QString::fromUtf8(c.record)), c.fields) << c.record;
}

// The total is the sum of the stored amounts, 1000 and 70 giving 1070. The note is a lone minus,
// so it comes out guarded by an apostrophe.
TEST(PurchaseTaxCsvExport, RowsAmountsAndTotal) {
    PurchaseTaxEntry e;
    // One minute before midnight at the end of the month, so a shift to another zone could show up
    // as a wrong date.
    e.invoiceDate = DateTime::local(2026, 1, 31, 23, 59);
    e.invoiceNo = QStringLiteral("INV-1");
    e.supplierName = QStringLiteral("ร้านส่ง, จำกัด");
    e.supplierTaxId = QStringLiteral("0105550123456");
    e.branchCode = QStringLiteral("00000");
    e.description = QStringLiteral("สินค้า");
    e.amountExVat = 1000;
    e.vatAmount = 70;
    e.note = QStringLiteral("-");
    PurchaseTaxEntry credit = e;
    // A credit note is marked by the yes in its own column, and its amounts keep their sign.
    // 99.999 rounds to 100.00 in the net and the total column alike.
    credit.isCreditNote = true;
    credit.amountExVat = 99.999;
    credit.vatAmount = 0;
    credit.note.clear();

    const QString csv = PurchaseTaxCsv::exportEntries({e, credit});
    EXPECT_FALSE(csv.startsWith(kBom));
    const QStringList rows = memberRecords(csv);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(PurchaseTaxCsv::headers().size(), 12);
    EXPECT_EQ(rows[0], PurchaseTaxCsv::encodeRow(PurchaseTaxCsv::headers()));
    EXPECT_EQ(rows[1], QStringLiteral("31/01/2026,INV-1,\"ร้านส่ง, จำกัด\",0105550123456,00000,"
                                      "สินค้า,1000,70,0,1070,ไม่,'-"));
    EXPECT_EQ(rows[2], QStringLiteral("31/01/2026,INV-1,\"ร้านส่ง, จำกัด\",0105550123456,00000,"
                                      "สินค้า,100.00,0,0,100.00,ใช่,"));
}

}  // namespace
}  // namespace korvanta
