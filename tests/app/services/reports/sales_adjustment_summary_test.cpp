/*
 * Checks how sales, voided bills and credit notes are sorted into a report period, added up in
 * satang and written as CSV. Small builders make a sale, and voided() and credit() turn one into
 * the other two kinds. Most tests pass such a list through SalesAdjustmentSummary::fromSales with
 * a period, a search text and a shop, then read the lists and totals it derived. CSV output is
 * read back by readCsv, a small parser that also checks the byte order mark and the final line
 * break. Amounts are compared as whole satang, so rounding is part of what is tested.
 */
#include "app/services/reports/sales_adjustment_summary.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/sale_lines_edit.h"

using namespace korvanta;
using platform::DateTime;

namespace {

const QString kShop = QStringLiteral("shop-1");
// December 2026 in shop days.
const ReportPeriod kDecember(QDate(2026, 12, 1), QDate(2026, 12, 31));

// The hour is UTC and shop time is seven hours ahead, so the default 5 is noon in the shop and
// both calendars agree on the day. Hours from 17 on fall on the next shop day.
DateTime at(int month, int day, int hour = 5) { return DateTime::utcOf(2026, month, day, hour); }

CartLine line(const QString& productId, const QString& name, double qty, double price,
              const QString& unit = QStringLiteral("ชิ้น")) {
    CartLine l;
    // Lines of one product share this id even when their units differ, as the two p_a lines of the
    // product table test do.
    l.lineId = productId + QStringLiteral("-l");
    l.productId = productId;
    l.name = name;
    l.qty = qty;
    l.unitPrice = price;
    l.unit = unit;
    return l;
}

Sale sale(const QString& id, DateTime createdAt, double total, double vat = 0) {
    Sale s;
    s.id = id;
    s.receiptNo = QStringLiteral("R-") + id;
    s.storeId = kShop;
    s.createdAt = createdAt;
    // With subtotal equal to total the VAT counts as included in the price; a test that wants VAT
    // on top lowers the subtotal itself.
    s.total = s.subtotal = total;
    s.vatAmount = vat;
    s.lines = {line(QStringLiteral("p_soap"), QStringLiteral("soap"), 1, total)};
    return s;
}

// Works on a copy, so the caller can keep the active sale and use both versions in one input. An
// empty time stands for a voided bill that has no cancel time.
Sale voided(Sale s, std::optional<DateTime> when, const QString& reason = QStringLiteral("ผิด")) {
    s.status = SaleStatus::voided;
    s.setCancelledAt(when);
    s.setCancelReason(reason);
    return s;
}

// A credit note is a sale that carries return info. The sign of the amounts is left to the caller,
// because both signs have to be accepted.
Sale credit(const QString& id, DateTime createdAt, double total, double vat,
            const QString& source = QStringLiteral("R-src")) {
    Sale s = sale(id, createdAt, total, vat);
    auto info = std::make_shared<SaleReturnInfo>();
    info->sourceReceiptNo = source;
    info->reason = QStringLiteral("ชำรุด");
    s.returnInfo = info;
    return s;
}

QStringList ids(const QList<Sale>& list) {
    QStringList out;
    for (const Sale& s : list) out.append(s.id);
    return out;
}

// For the summary's own lists, which point to sales instead of holding them.
QStringList ids(const QList<const Sale*>& list) {
    QStringList out;
    for (const Sale* s : list) out.append(s->id);
    return out;
}

// The cells of a CSV text as written by the summary (every cell quoted).
QList<QStringList> readCsv(QString text) {
    EXPECT_TRUE(text.startsWith(QChar(0xFEFF)));
    text.remove(0, 1);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;
    // Commas and line breaks count as separators only outside quotes, so a cell holding 1,234.5
    // stays in one piece.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote inside a cell is one literal quote, so the second is skipped. This
            // test has to come before the closing one, or the first of the pair would end the
            // cell.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                cell += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row.append(cell);
            cell.clear();
        } else if (c == QLatin1Char('\r')) {
            // A row is stored only when its line break is reached, so a last row without one would
            // be lost; the check for a final line break above guards that.
            row.append(cell);
            cell.clear();
            rows.append(row);
            row.clear();
            ++i;  // the line feed
        }
    }
    return rows;
}

}  // namespace

TEST(SalesAdjustmentSummaryTest, PlacesEachSaleByItsEventTimeAndKind) {
    const QList<Sale> input = {
        sale(QStringLiteral("active"), at(12, 3), 100),
        // Sold before the period, voided inside it.
        voided(sale(QStringLiteral("late-void"), at(11, 20), 50), at(12, 2)),
        // Voided without a cancel time: placed by its sale time.
        voided(sale(QStringLiteral("no-time"), at(12, 4), 30), std::nullopt),
        // Sold inside, voided after the period.
        voided(sale(QStringLiteral("void-after"), at(12, 30), 40), DateTime::utcOf(2027, 1, 2)),
        // Earlier bill, credit note inside the period.
        credit(QStringLiteral("cn"), at(12, 5), -20, -1.31),
        // A voided credit note is a voided bill.
        voided(credit(QStringLiteral("cn-void"), at(12, 6), -10, 0), at(12, 7)),
        sale(QStringLiteral("november"), at(11, 29), 70),
    };
    // Dated like the active sale, so only the shop id can keep it out.
    Sale foreign = sale(QStringLiteral("foreign"), at(12, 3), 999);
    foreign.storeId = QStringLiteral("shop-2");
    QList<Sale> all = input;
    all.append(foreign);

    const auto s = SalesAdjustmentSummary::fromSales(all, kDecember, {}, kShop);
    // void-after is in none of the December lists: it was sold in December, but its event is the
    // void on 2 January. The sale time alone must not bring it back as an active sale.
    EXPECT_EQ(ids(s.sales()), QStringList{QStringLiteral("active")});
    // These lists keep the order of the input, while documents() below sorts by event time.
    EXPECT_EQ(ids(s.cancelled()),
              (QStringList{QStringLiteral("late-void"), QStringLiteral("no-time"),
                           QStringLiteral("cn-void")}));
    EXPECT_EQ(ids(s.credits()), QStringList{QStringLiteral("cn")});
    // Newest event first: cn-void (7th), cn (5th), no-time (4th), late-void (2nd).
    EXPECT_EQ(ids(s.documents()),
              (QStringList{QStringLiteral("cn-void"), QStringLiteral("cn"),
                           QStringLiteral("no-time"), QStringLiteral("late-void")}));
    // The voided credit note counts with its own total among the cancelled.
    EXPECT_EQ(s.cancelledCents(), 5000 + 3000 - 1000);

    // Without period limits void-after appears among the cancelled, while the shop filter still
    // holds.
    const auto all_time =
        SalesAdjustmentSummary::fromSales(all, ReportPeriod::allTime(), {}, kShop);
    EXPECT_FALSE(ids(all_time.sales()).contains(QStringLiteral("foreign")));
    EXPECT_TRUE(ids(all_time.cancelled()).contains(QStringLiteral("void-after")));
}

TEST(SalesAdjustmentSummaryTest, VoidedCopyWinsInEitherOrderAndOtherwiseLastInPlace) {
    const Sale a = sale(QStringLiteral("a"), at(12, 3), 100);
    const Sale aVoid = voided(a, at(12, 4));
    const Sale b1 = sale(QStringLiteral("b"), at(12, 3), 10);
    const Sale b2 = sale(QStringLiteral("b"), at(12, 3), 20);
    // The same bill can arrive twice, active and voided. A void is final, so an active copy must
    // not undo it, even when it comes later in the list.
    for (const QList<Sale>& input : {QList<Sale>{a, aVoid, b1}, QList<Sale>{aVoid, b1, a}}) {
        const auto s = SalesAdjustmentSummary::fromSales(input, kDecember, {}, kShop);
        EXPECT_EQ(ids(s.cancelled()), QStringList{QStringLiteral("a")});
        EXPECT_EQ(ids(s.sales()), QStringList{QStringLiteral("b")});
    }
    const Sale c = sale(QStringLiteral("c"), at(12, 3), 5);
    // Of two active copies the later one supplies the data but takes the earlier one's place: b1,
    // c, b2 gives b and then c, with b's total 20.
    const auto s = SalesAdjustmentSummary::fromSales({b1, c, b2}, kDecember, {}, kShop);
    EXPECT_EQ(ids(s.sales()), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    // The input list was a temporary, so these pointers must lead to sales that the summary keeps
    // alive itself.
    EXPECT_EQ(s.sales().first()->total, 20);
}

TEST(SalesAdjustmentSummaryTest, QueryIsTrimmedLowerCasedOverTheDocumentTexts) {
    Sale member = sale(QStringLiteral("m"), at(12, 3), 10);
    // The soap line from sale() is replaced here and for the buyer, so that a search for soap
    // finds only the other three.
    member.lines = {line(QStringLiteral("p_x"), QStringLiteral("Rice"), 1, 10)};
    member.memberPhone = QStringLiteral("0812345678");
    Sale buyer = sale(QStringLiteral("b"), at(12, 3), 10);
    buyer.lines = {line(QStringLiteral("p_y"), QStringLiteral("Tea"), 1, 10)};
    buyer.setBuyerTaxId(QStringLiteral("0105551234567"));
    // The source number is set on purpose: the default R-src would also match the query r-s, which
    // should find only the sale s.
    const Sale returned = credit(QStringLiteral("c"), at(12, 3), -10, 0, QStringLiteral("INV-77"));
    const Sale cancelled = voided(sale(QStringLiteral("v"), at(12, 3), 10), at(12, 3),
                                  QStringLiteral("Customer Left"));
    const QList<Sale> input = {sale(QStringLiteral("s"), at(12, 3), 10), member, buyer, returned,
                               cancelled};
    const struct {
        const char* query;
        QStringList found;
    } cases[] = {
        {"  SOAP ", {"s", "c", "v"}},
        {"rice", {"m"}},
        {"0812", {"m"}},
        {"555123", {"b"}},
        {"inv-77", {"c"}},
        {"ชำรุด", {"c"}},
        {"customer left", {"v"}},
        {"r-s", {"s"}},
        {"", {"s", "m", "b", "c", "v"}},
    };
    // The three lists are joined by kind, not in input order, so both sides are sorted and only
    // membership is compared.
    for (const auto& c : cases) {
        const auto s =
            SalesAdjustmentSummary::fromSales(input, kDecember, QString::fromUtf8(c.query), kShop);
        QStringList found = ids(s.sales()) + ids(s.cancelled()) + ids(s.credits());
        found.sort();
        QStringList want = c.found;
        want.sort();
        EXPECT_EQ(found, want) << c.query;
    }
}

TEST(SalesAdjustmentSummaryTest, NothingMatchedGivesZeroTotalsAndTenSummaryRows) {
    // The sale is worth 100 with 7 VAT, so zero totals show that the search text limits the tax
    // figures too, not just the lists.
    const auto s = SalesAdjustmentSummary::fromSales({sale(QStringLiteral("a"), at(12, 3), 100, 7)},
                                                     kDecember, QStringLiteral("zzz"), kShop);
    EXPECT_TRUE(s.sales().isEmpty() && s.cancelled().isEmpty() && s.credits().isEmpty());
    EXPECT_EQ(s.netTaxTotalCents(), 0);
    const QList<QStringList> rows = readCsv(s.taxSummaryCsv());
    // A header and ten rows. An empty result still writes each row with 0.00, so the table keeps
    // its shape.
    ASSERT_EQ(rows.size(), 11);
    EXPECT_EQ(rows[0], (QStringList{"รายการสรุป", "จำนวนเงิน", "หน่วย"}));
    for (qsizetype i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][1], QStringLiteral("0.00"));
        EXPECT_EQ(rows[i][2], QStringLiteral("บาท"));
    }
}

TEST(SalesAdjustmentSummaryTest, EachDocumentIsRoundedToSatangOnItsOwn) {
    // 10.125 is exact in binary, so this is a true half: 1012.5 satang rounds away from zero, to
    // 1013 or -1013. Infinity becomes 0 and so cannot spoil a sum.
    EXPECT_EQ(SalesAdjustmentSummary::cents(10.125), 1013);
    EXPECT_EQ(SalesAdjustmentSummary::cents(-10.125), -1013);
    EXPECT_EQ(SalesAdjustmentSummary::cents(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(SalesAdjustmentSummary::amount(20050), QStringLiteral("200.50"));
    EXPECT_EQ(SalesAdjustmentSummary::amount(0), QStringLiteral("0.00"));
    // The sign has to survive although the whole baht part is zero.
    EXPECT_EQ(SalesAdjustmentSummary::amount(-5), QStringLiteral("-0.05"));

    // Stored with either sign, credit notes count by absolute value.
    const QList<Sale> input = {
        sale(QStringLiteral("s"), at(12, 1), 107, 7),
        credit(QStringLiteral("c1"), at(12, 2), -10.125, -0.66),
        credit(QStringLiteral("c2"), at(12, 2), -10.125, -0.66),
        credit(QStringLiteral("c3"), at(12, 2), 10.375, 0.66),
    };
    const auto s = SalesAdjustmentSummary::fromSales(input, kDecember, {}, kShop);
    // 66 satang from each of the three notes. c3 is stored as positive, and adding signed values
    // would let it cancel one of the others.
    EXPECT_EQ(s.creditVatCents(), 198);
    // Net is total less VAT for each note: 1013 - 66 = 947 twice, and 1038 - 66 = 972. The sum
    // 2866 plus 198 VAT gives the 3064 below, so the printed parts add up to the printed total.
    EXPECT_EQ(s.creditNetCents(), 947 + 947 + 972);
    EXPECT_EQ(s.creditTotalCents(), 3064);  // the baht sum 30.625 would give 3063
    EXPECT_EQ(s.refundedCents(), 1013 + 1013 + 1038);
    EXPECT_EQ(s.grossTaxTotalCents(), 10700);
    EXPECT_EQ(s.grossVatCents(), 700);
    EXPECT_EQ(s.netTaxTotalCents(), 10700 - 3064);
    EXPECT_EQ(s.netVatCents(), 700 - 198);
    EXPECT_EQ(s.netBeforeVatCents(), 10700 - 700 - 2866);

    const QList<QStringList> rows = readCsv(s.taxSummaryCsv());
    ASSERT_EQ(rows.size(), 11);
    const QStringList labels = {"ยอดขายก่อนลดหนี้ (ไม่รวมบิลยกเลิก)",
                                "VAT จากยอดขายก่อนลดหนี้",
                                "มูลค่าลดหนี้ก่อน VAT",
                                "VAT ที่ลดจากใบลดหนี้",
                                "ยอดลดหนี้รวม VAT",
                                "ยอดขายสุทธิหลังลดหนี้",
                                "มูลค่าสุทธิก่อน VAT",
                                "VAT สุทธิหลังลดหนี้",
                                "บิลยกเลิก (อ้างอิง ไม่หักซ้ำ)",
                                "VAT บิลยกเลิก (อ้างอิง ไม่หักซ้ำ)"};
    // The same figures as above in row order, for example 107.00 - 30.64 = 76.36 and 76.36 - 5.02
    // = 71.34. The last two rows are for voided bills, of which this input has none; they are for
    // reference and are not deducted.
    const QStringList amounts = {"107.00", "7.00",  "28.66", "1.98", "30.64",
                                 "76.36",  "71.34", "5.02",  "0.00", "0.00"};
    for (qsizetype i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(rows[i + 1][0], labels[i]);
        EXPECT_EQ(rows[i + 1][1], amounts[i]) << labels[i].toStdString();
    }
}

TEST(SalesAdjustmentSummaryTest, TaxFiguresReadTheTaxFilingCopy) {
    // Goods 100 + 7 VAT on top, and the same goods priced VAT-included.
    Sale onTop = sale(QStringLiteral("top"), at(12, 1), 107, 7);
    // Now 100 plus 7 makes the total of 107, while the next sale has the 7 inside its 107. Both
    // must give the same gross and VAT.
    onTop.subtotal = 100;
    const Sale included = sale(QStringLiteral("inc"), at(12, 1), 107, 7);
    Sale topUp = sale(QStringLiteral("mix"), at(12, 1), 407, 7);
    // A top-up is not part of the taxed sales: 300 of the 407 must drop out, leaving 107.00.
    topUp.lines.append(line(QStringLiteral("svc_topup"), QStringLiteral("เติมเงิน"), 1, 300));
    for (const Sale& one : {onTop, included}) {
        const auto s = SalesAdjustmentSummary::fromSales({one}, kDecember, {}, kShop);
        EXPECT_EQ(s.grossTaxTotalCents(), 10700);
        EXPECT_EQ(s.grossVatCents(), 700);
    }
    const auto s = SalesAdjustmentSummary::fromSales({topUp}, kDecember, {}, kShop);
    EXPECT_EQ(s.grossTaxTotalCents(), 10700);
}

TEST(SalesAdjustmentSummaryTest, ProductTableKeysByProductAndUnitAndSkipsServices) {
    // Four lines that differ in one respect each: p_a by the piece, p_a by the pack, another
    // product with the same name, and a service.
    Sale cn = credit(QStringLiteral("cn"), at(12, 3), -130, 0);
    cn.lines = {line(QStringLiteral("p_a"), QStringLiteral("น้ำ"), -2, 50),
                line(QStringLiteral("p_a"), QStringLiteral("น้ำ"), -1, 20, QStringLiteral("แพ็ค")),
                line(QStringLiteral("p_b"), QStringLiteral("น้ำ"), -1, 10),
                line(QStringLiteral("svc_fee_x"), QStringLiteral("ค่าบริการ"), -1, 10)};
    editLine(cn.lines, 2,
             [&](CartLine& l) { l.discount = -0.125; });  // |10 x -1 - (-0.125)| = 9.875
    Sale v = voided(sale(QStringLiteral("v"), at(12, 2), 150), at(12, 2));
    v.lines = {line(QStringLiteral("p_a"), QStringLiteral("น้ำ"), 3, 50)};
    const auto s = SalesAdjustmentSummary::fromSales({v, cn}, kDecember, {}, kShop);
    // The count includes the service line, which the product table below leaves out.
    EXPECT_EQ(s.returnedLineCount(), 4);

    const QList<AdjustmentProductTotal> rows = s.products();
    ASSERT_EQ(rows.size(), 3);
    // The credit note (3rd) is newer than the void (2nd): its keys come first.
    EXPECT_EQ(rows[0].productId, QStringLiteral("p_a"));
    EXPECT_EQ(rows[0].unit, QStringLiteral("ชิ้น"));
    EXPECT_EQ(rows[0].returnedQty, 2);
    EXPECT_EQ(rows[0].returnedCents, 10000);
    // The three voided pieces join the row of the two returned ones, since product and unit are
    // the same. Returned and cancelled quantities stay in separate columns and are not added
    // together.
    EXPECT_EQ(rows[0].cancelledQty, 3);
    EXPECT_EQ(rows[1].unit, QStringLiteral("แพ็ค"));
    EXPECT_EQ(rows[1].returnedCents, 2000);
    EXPECT_EQ(rows[2].productId, QStringLiteral("p_b"));
    // 9.875 baht is 987.5 satang, rounded up to 988.
    EXPECT_EQ(rows[2].returnedCents, 988);
}

TEST(SalesAdjustmentSummaryTest, DocumentsCsvWritesTheSaleItselfGuardedAndQuoted) {
    // 17:00 UTC on the 3rd is midnight in the shop, so the row must be dated the 4th.
    Sale cn = credit(QStringLiteral("cn"), at(12, 3, 17), -1234.5, -80.75);
    cn.receiptNo = QStringLiteral("CN \"1\"");
    cn.lines = {
        line(QStringLiteral("p_a"), QStringLiteral("ข้าว"), -1234.5, 1, QStringLiteral("กก.")),
        line(QStringLiteral("svc_fee_x"), QStringLiteral("ค่าบริการ"), -1, 0)};
    Sale v = voided(sale(QStringLiteral("v"), at(12, 1), 10), std::nullopt, QStringLiteral("=cmd"));
    const QList<QStringList> rows = readCsv(SalesAdjustmentSummary::documentsCsv({cn, v}));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].size(), 10);
    // Amounts are written without their sign, and the one before VAT is 1234.50 - 80.75 = 1153.75.
    // The service line still counts among the 2 lines and appears in the text, unlike in the
    // product table.
    EXPECT_EQ(rows[1], (QStringList{"ใบลดหนี้ / คืนสินค้า", "04/12/2026 00:00", "CN \"1\"", "R-src",
                                    "ชำรุด", "1153.75", "80.75", "1234.50", "2",
                                    "ข้าว × 1,234.5 กก. · ค่าบริการ × 1 ชิ้น"}));
    // No cancel time: dated by the sale; a typed formula is defused.
    EXPECT_EQ(rows[2][0], QStringLiteral("ยกเลิกทั้งบิล"));
    EXPECT_EQ(rows[2][1], QStringLiteral("01/12/2026 12:00"));
    // A voided bill has no source receipt, so its own number fills that column.
    EXPECT_EQ(rows[2][3], QStringLiteral("R-v"));
    // The leading apostrophe makes a spreadsheet take the cell as text instead of running it as a
    // formula.
    EXPECT_EQ(rows[2][4], QStringLiteral("'=cmd"));

    // Compared as raw text, because readCsv undoes the quoting and would hide its exact form.
    const QString raw = SalesAdjustmentSummary::csv({{QStringLiteral("a\"b")}});
    EXPECT_EQ(raw, QString(QChar(0xFEFF)) + QStringLiteral("\"a\"\"b\"\r\n"));
}
