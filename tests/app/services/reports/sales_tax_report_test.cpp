/*
 * Exercises the sales-tax report with bills built in memory for June 2026. bill() and credit()
 * make sales and credit notes, figures() runs them through salesTaxFigures for one shop and one
 * period, and receiptNos() turns the listed receipts into text that keeps their order. The report
 * takes two lists: the period's sales, and an all-time list that also brings in bills sold earlier
 * but cancelled in June. The last two tests hold the summary equal to SalesAdjustmentSummary over
 * a joined list, and a build with its parts run at once equal to one with its parts run in turn.
 */
#include "app/services/reports/sales_tax_report.h"

#include <gtest/gtest.h>

#include "app/domain/models/shop_settings.h"
#include "app/services/reports/report_computation.h"

using namespace korvanta;
using platform::DateTime;

namespace {

const QString kShop = QStringLiteral("0812345678");
const ReportPeriod kJune(QDate(2026, 6, 1), QDate(2026, 6, 30));

// The line id joins product and name, so two lines of one bill stay distinct as long as either
// differs. A product id starting with "svc_" makes the line a counter service for the report.
CartLine line(const QString& productId, const QString& name, double price, double qty,
              bool exempt = false, double discount = 0) {
    CartLine l;
    l.lineId = productId + name;
    l.productId = productId;
    l.name = name;
    l.unitPrice = price;
    l.qty = qty;
    l.vatExempt = exempt;
    l.discount = discount;
    return l;
}

// Totals from the lines; VAT as the till stored it.
Sale bill(const QString& no, int day, QList<CartLine> lines, double vat = 0) {
    Sale s;
    s.id = no;
    s.receiptNo = no;
    s.storeId = kShop;
    // 03:00 UTC is 10:00 on the same day by the shop's UTC+7 clock, so the day number holds in
    // both clocks. Tests about day borders overwrite createdAt afterwards.
    s.createdAt = DateTime::utcOf(2026, 6, day, 3, 0);
    s.lines = std::move(lines);
    for (const CartLine& l : s.lines) s.subtotal += taxLineAmount(l);
    // The stored VAT is never added to the total. A bill priced before VAT therefore needs its
    // total raised by hand, as the price-mode test does.
    s.total = s.subtotal;
    s.vatAmount = vat;
    PaymentSplit cash;
    cash.amount = s.total;
    s.payments = {cash};
    return s;
}

// The negative quantities in the lines make the subtotal, total and payment negative through
// bill(), while the caller passes the VAT already negative. The returnInfo is what turns the sale
// into a credit note, and its reason text is one of the fields the search test looks in.
Sale credit(const QString& no, int day, const QString& source, QList<CartLine> lines, double vat) {
    Sale s = bill(no, day, std::move(lines), vat);
    auto info = std::make_shared<SaleReturnInfo>();
    info->sourceReceiptNo = source;
    info->reason = QStringLiteral("สินค้าชำรุด");
    s.returnInfo = info;
    return s;
}

// An empty all-time list stands for "same as the period", so a test passes one only when the two
// must differ. Callers hand in temporary lists and read the receipt pointers later, so the figures
// must keep the sales they point to alive.
SalesTaxFigures figures(const QList<Sale>& period, const QString& search = {},
                        const QList<Sale>& all = {}) {
    return salesTaxFigures(period, all.isEmpty() ? period : all, kJune, search, kShop);
}

QStringList receiptNos(const SalesTaxFigures& f) {
    QStringList out;
    for (const Sale* s : f.receipts) out.append(s->receiptNo);
    return out;
}

}  // namespace

TEST(SalesTaxReport, ModeTextFollowsTheSettingsAndRoundsTheRateHalfUp) {
    // The rate is shown as a whole percent: 0.075 is 7.5 and becomes 8, while 0.0749 is 7.49 and
    // becomes 7. With VAT off, the rate and the price mode do not matter.
    const struct {
        bool enabled;
        double rate;
        bool included;
        const char* text;
    } cases[] = {
        {false, 0.07, true, "ปิด VAT ในตั้งค่าร้าน"}, {true, 0.07, true, "ราคารวม VAT 7%"},
        {true, 0.07, false, "ราคาแยก VAT 7%"},   {true, 0.075, true, "ราคารวม VAT 8%"},
        {true, 0.0749, false, "ราคาแยก VAT 7%"},
    };
    for (const auto& c : cases) {
        ShopSettings s;
        s.vatEnabled = c.enabled;
        s.vatRate = c.rate;
        s.pricesIncludeVat = c.included;
        EXPECT_EQ(vatModeText(s), QString::fromUtf8(c.text)) << c.rate;
    }
}

TEST(SalesTaxReport, ExcludedLineCarriesBahtOnlyAboveZero) {
    const QString mode = QStringLiteral("ราคารวม VAT 7%");
    const QString base = mode + QStringLiteral(" · ไม่รวมยอดโอน/เติม/บิลและค่าบริการที่ไม่คิด VAT");
    EXPECT_EQ(taxExcludedLine(mode, 0), base);
    // A remainder as small as 1e-12, such as adding and subtracting doubles can leave, counts as
    // nothing excluded and prints no amount.
    EXPECT_EQ(taxExcludedLine(mode, 1e-12), base);
    EXPECT_EQ(taxExcludedLine(mode, 1520.5), base + QStringLiteral(" 1,520.5 บาท"));
}

TEST(SalesTaxReport, CounterServicesLeaveTheTaxBaseAndTheirMoneyIsExcluded) {
    // Both lines are counter services, the fee included, so no goods remain and the whole receipt
    // drops out of the list. Its 1500 + 20 still reaches the excluded sum.
    const Sale transfer = bill(QStringLiteral("R-T"), 3,
                               {line("svc_transfer_kbank", "โอน KBank", 1500, 1),
                                line("svc_fee_transfer", "ค่าบริการโอน", 20, 1, true)});
    const Sale mixed =
        bill(QStringLiteral("R-M"), 4,
             {line("p1", "น้ำดื่ม", 50, 2), line("svc_topup_ais", "เติมเงิน AIS", 300, 1)}, 6.54);
    const SalesTaxFigures f = figures({transfer, mixed});
    EXPECT_EQ(receiptNos(f), QStringList{QStringLiteral("R-M")});
    EXPECT_DOUBLE_EQ(f.excluded, 1520 + 300);
    const Sale& m = *f.receipts[0];
    ASSERT_EQ(m.lines.size(), 1);
    // The top-up leaves a bill of 400 with 100 of goods. The total follows, and the payment
    // shrinks by the same ratio: 400 * 100 / 400 = 100.
    EXPECT_DOUBLE_EQ(m.total, 100);
    EXPECT_DOUBLE_EQ(m.payments[0].amount, 100);  // scaled from 400
    EXPECT_EQ(f.split.vatCount, 1);
    EXPECT_DOUBLE_EQ(f.split.vatSum, 100);
    EXPECT_EQ(f.lineCount, 1);
    // The VAT is the stored 6.54 baht in hundredths, not a figure recomputed from the remaining
    // 100.
    EXPECT_EQ(f.totals.grossVatCents, 654);
}

TEST(SalesTaxReport, CreditNotesStayAndLowerTheSplitVoidsOnlyCountAsCancelled) {
    // 214 of taxed goods and 40 exempt. The credit note below takes back one of the two taxed
    // units and the whole exempt line, so the split should keep 107 taxed and 0 exempt.
    const Sale sold = bill(QStringLiteral("R-1"), 2,
                           {line("p1", "น้ำดื่ม", 107, 2), line("p2", "ผักสด", 40, 1, true)}, 14);
    const Sale back = credit(QStringLiteral("CN-1"), 5, QStringLiteral("R-1"),
                             {line("p1", "น้ำดื่ม", 107, -1), line("p2", "ผักสด", 40, -1, true)}, -7);
    // Sold in May, cancelled in June: cancelled in June's summary.
    Sale mayVoid = bill(QStringLiteral("R-V"), 1, {line("p3", "ทอง", 1070, 1)}, 70);
    mayVoid.createdAt = DateTime::utcOf(2026, 5, 20, 3, 0);
    mayVoid.status = SaleStatus::voided;
    mayVoid.setCancelledAt(DateTime::utcOf(2026, 6, 3, 3, 0));
    Sale juneVoid = bill(QStringLiteral("R-W"), 6, {line("p4", "นม", 30, 1)}, 1.96);
    juneVoid.status = SaleStatus::voided;
    juneVoid.setCancelledAt(DateTime::utcOf(2026, 6, 6, 4, 0));

    const QList<Sale> period = {sold, back, juneVoid};
    // The May bill is only in the all-time list, because a list of June's sales by sale date would
    // not hold it. Without that second list its cancellation would be lost from June.
    const SalesTaxFigures f = figures(period, {}, {mayVoid, sold, back, juneVoid});
    EXPECT_EQ(receiptNos(f), (QStringList{QStringLiteral("CN-1"), QStringLiteral("R-1")}));
    // The counts are of documents and go up for a credit note too, while the sums go down. That is
    // why two exempt documents can add up to 0.
    EXPECT_EQ(f.split.vatCount, 2);
    EXPECT_DOUBLE_EQ(f.split.vatSum, 214 - 107);
    EXPECT_EQ(f.split.exemptCount, 2);
    EXPECT_DOUBLE_EQ(f.split.exemptSum, 0);
    EXPECT_EQ(f.totals.cancelledCount, 2);
    // 70.00 of VAT from the May bill and 1.96 from the June one. Neither is part of the gross or
    // net VAT below.
    EXPECT_EQ(f.totals.cancelledVatCents, 7000 + 196);
    EXPECT_EQ(f.totals.salesCount, 1);
    EXPECT_EQ(f.totals.creditCount, 1);
    EXPECT_EQ(f.totals.grossVatCents, 1400);
    // Credit VAT is kept as a positive amount although the note stores -7; the net is 1400 - 700.
    EXPECT_EQ(f.totals.creditVatCents, 700);
    EXPECT_EQ(f.totals.netVatCents, 700);
    EXPECT_TRUE(f.hasDocuments);
}

TEST(SalesTaxReport, SearchFieldsAndTheirCase) {
    Sale a = bill(QStringLiteral("inv-001"), 2, {line("p1", "Green Tea", 20, 1)});
    a.memberPhone = QStringLiteral("0891234567");
    a.memberName = QStringLiteral("Somchai");
    Sale b = bill(QStringLiteral("inv-002"), 3, {line("p2", "ขนม", 10, 1)});
    b.setBuyerTaxId(QStringLiteral("0105551234567"));
    b.setBuyerName(QStringLiteral("บริษัท ABC"));
    const Sale c = credit(QStringLiteral("cn-9"), 4, QStringLiteral("inv-777"),
                          {line("p3", "ข้าว", 30, -1)}, 0);
    // The sales are dated 2, 3 and 4 June, and the expected lists below run newest first.
    const QList<Sale> all = {a, b, c};
    const struct {
        const char* query;
        QStringList found;
    } cases[] = {
        {"", {"cn-9", "inv-002", "inv-001"}},
        {"  INV-00 ", {"inv-002", "inv-001"}},
        {"1234567", {"inv-002", "inv-001"}},  // member phone, buyer tax id
        {"abc", {"inv-002"}},
        {"SOMCHAI", {"inv-001"}},
        {"green tea", {"inv-001"}},
        {"inv-777", {"cn-9"}},
        {"ชำรุด", {"cn-9"}},
        {"ไม่มี", {}},
    };
    // The loop's c hides the credit note of the same name, which the list already holds as a copy.
    // The query is trimmed and matched without regard to case, so "  INV-00 " finds both bills but
    // not inv-777.
    for (const auto& c : cases)
        EXPECT_EQ(receiptNos(figures(all, QString::fromUtf8(c.query))), c.found) << c.query;
}

TEST(SalesTaxReport, BothPriceModesFileTheSameVat) {
    // A VAT-included shop stores 107 with VAT 7; a VAT-on-top shop stores
    // 100 + 7 the same way: the report reads only what was stored.
    const Sale included = bill(QStringLiteral("R-I"), 2, {line("p1", "น้ำดื่ม", 107, 1)}, 7);
    Sale onTop = bill(QStringLiteral("R-O"), 2, {line("p1", "น้ำดื่ม", 100, 1)}, 7);
    // bill() set the total to the line's 100, so the 7 of VAT is added here. The tax totals can
    // match the 107 bill only if they are read from the bill total rather than summed from the
    // lines.
    onTop.total = 107;
    const SalesTaxFigures a = figures({included});
    const SalesTaxFigures b = figures({onTop});
    EXPECT_EQ(a.totals.netVatCents, 700);
    EXPECT_EQ(a.totals.netVatCents, b.totals.netVatCents);
    EXPECT_EQ(a.totals.netTaxTotalCents, b.totals.netTaxTotalCents);
}

TEST(SalesTaxReport, OutOfPeriodAndVoidedSalesAreNeverListed) {
    Sale july = bill(QStringLiteral("R-J"), 1, {line("p1", "น้ำดื่ม", 10, 1)});
    // The July sale is passed inside the period's list on purpose: the report has to check the
    // dates itself and not rely on the caller's filter.
    july.createdAt = DateTime::utcOf(2026, 7, 1, 3, 0);
    // 23:30 on 30 June, shop time: still June.
    Sale late = bill(QStringLiteral("R-L"), 30, {line("p1", "น้ำดื่ม", 10, 1)});
    late.createdAt = DateTime::utcOf(2026, 6, 30, 16, 30);
    Sale voided = bill(QStringLiteral("R-V"), 3, {line("p1", "น้ำดื่ม", 10, 1)});
    voided.status = SaleStatus::voided;
    const SalesTaxFigures f = figures({july, late, voided});
    EXPECT_EQ(receiptNos(f), QStringList{QStringLiteral("R-L")});
    EXPECT_EQ(f.split.vatCount, 1);
    EXPECT_FALSE(figures({}).hasDocuments);
}

TEST(SalesTaxReport, ASearchedSummaryEqualsTheSummaryOfEverySale) {
    // One id twice: voided in the all-time list, still active in the period's.
    Sale activeCopy = bill(QStringLiteral("R-D"), 2, {line("p1", "น้ำดื่ม", 50, 1)}, 3.27);
    activeCopy.memberName = QStringLiteral("สมศรี");
    // The two copies share an id but differ in member name, and only the voided one has a cancel
    // reason. A query can thus match one copy and not the other, which shows whether the search
    // runs before or after the copies are merged.
    Sale voidCopy = activeCopy;
    voidCopy.memberName = QStringLiteral("สมหญิง");
    voidCopy.status = SaleStatus::voided;
    voidCopy.setCancelledAt(DateTime::utcOf(2026, 6, 3, 3, 0));
    voidCopy.setCancelReason(QStringLiteral("ทอนผิด"));
    Sale taxBuyer = bill(QStringLiteral("R-B"), 4, {line("p2", "ขนม", 20, 1)}, 1.31);
    taxBuyer.setBuyerTaxId(QStringLiteral("ABC123"));
    const Sale back = credit(QStringLiteral("CN-2"), 6, QStringLiteral("R-B"),
                             {line("p2", "ขนม", 20, -1)}, -1.31);
    const QList<Sale> period = {activeCopy, taxBuyer, back};
    const QList<Sale> all = {voidCopy, activeCopy, taxBuyer, back};
    // The reference list puts the voided sales of the all-time list first and the period's sales
    // after them. The report must give the same figures without being handed such a list.
    QList<Sale> basis = {voidCopy};
    basis.append(period);
    // One query contains the control character U+001F between two letters. Whatever it finds, the
    // report and the plain summary must find the same.
    for (const char* query :
         {"สมศรี", "สมหญิง", "ทอนผิด", "abc", "ABC1", "r-b", "cn-2", "ขนม", "ม\x1Fข", "zz"}) {
        SCOPED_TRACE(query);
        const QString q = QString::fromUtf8(query);
        const SalesTaxFigures f = figures(period, q, all);
        const SalesAdjustmentSummary whole =
            SalesAdjustmentSummary::fromSales(basis, kJune, q, kShop);
        EXPECT_EQ(f.totals.cancelledCount, whole.cancelled().size());
        EXPECT_EQ(f.totals.creditCount, whole.credits().size());
        EXPECT_EQ(f.totals.salesCount, whole.sales().size());
        EXPECT_EQ(f.totals.netVatCents, whole.netVatCents());
        EXPECT_EQ(f.totals.cancelledVatCents, whole.cancelledVatCents());
    }
}

// The receipts and the summary are prepared at once on the workers; one
// after the other they give the very same figures and the same finds.
TEST(SalesTaxReport, PartsAtOnceEqualPartsInTurn) {
    QList<Sale> all;
    for (int i = 0; i < 800; ++i) {
        const QString no = QStringLiteral("R-%1").arg(i);
        const int day = 1 + i % 30;
        // The factor runs from 1 to 2.74 in steps of 0.29, so the amounts are not whole and a
        // changed order of adding could show in the sums.
        const double k = 1 + (i % 7) * 0.29;
        Sale s;
        switch (i % 6) {
            case 0:  // VAT on top, a top-up beside the goods
                s = bill(no, day,
                         {line("p1", "น้ำดื่ม", 10.7 * k, 2), line("svc_topup_ais", "เติมเงิน", 50, 1)},
                         1.4 * k);
                break;
            case 1:  // VAT included, a member's, one exempt line
                s = bill(no, day,
                         {line("p2", "ผักสด", 40.35 * k, 1, true), line("p1", "น้ำดื่ม", 21.4, 1)},
                         1.4);
                s.memberName = QStringLiteral("สมศรี %1").arg(i % 9);
                break;
            case 2:  // voided in the month, sold before it for some
                s = bill(no, day, {line("p3", "ขนม", 30.5 * k, 1)}, 2);
                s.status = SaleStatus::voided;
                // The cancel time is taken from the June sale time first. Only then does every
                // other voided bill move its sale to May, so its cancellation stays in June.
                s.setCancelledAt(s.createdAt.addSecs(600));
                if (i % 4 == 0) s.createdAt = DateTime::utcOf(2026, 5, 20, 3, 0);
                break;
            case 3:
                s = credit(no, day, QStringLiteral("R-%1").arg(i - 3),
                           {line("p1", "น้ำดื่ม", 10.7 * k, -1)}, -0.7 * k);
                break;
            case 4:
                s = bill(no, day, {line("svc_bill_pea", "ค่าไฟ", 300 * k, 1)});
                break;
            default:
                s = bill(no, day, {line("p4", "นม", 30 * k, 1, false, 0.5)}, 1.96 * k);
                break;
        }
        all.append(s);
    }
    // This filter goes by sale date, so voided bills moved to May remain only in the all-time
    // list.
    QList<Sale> period;
    for (const Sale& s : all)
        if (kJune.contains(s.createdAt)) period.append(s);
    const auto periodSales = std::make_shared<const SaleList>(period);
    const auto allSales = std::make_shared<const SaleList>(all);

    const auto atOnce = SalesTaxBase::build(periodSales, allSales, kJune, kShop);
    // This switch is global to the process. It is put back right after the build so that later
    // tests run their parts at once again.
    reportPartsInOrder = true;
    const auto inTurn = SalesTaxBase::build(periodSales, allSales, kJune, kShop);
    reportPartsInOrder = false;

    for (const char* query : {"", "สมศรี 3", "ชำรุด", "นม", "r-1"}) {
        SCOPED_TRACE(query);
        const SalesTaxFigures a = atOnce->figures(QString::fromUtf8(query));
        const SalesTaxFigures b = inTurn->figures(QString::fromUtf8(query));
        EXPECT_EQ(receiptNos(a), receiptNos(b));
        // These doubles are compared exactly, so both ways of building must add the amounts in the
        // same order.
        EXPECT_EQ(a.excluded, b.excluded);
        EXPECT_EQ(a.lineCount, b.lineCount);
        EXPECT_EQ(a.split.vatSum, b.split.vatSum);
        EXPECT_EQ(a.split.exemptSum, b.split.exemptSum);
        EXPECT_EQ(a.totals.netTaxTotalCents, b.totals.netTaxTotalCents);
        EXPECT_EQ(a.totals.netVatCents, b.totals.netVatCents);
        EXPECT_EQ(a.totals.creditTotalCents, b.totals.creditTotalCents);
        EXPECT_EQ(a.totals.cancelledTaxCents, b.totals.cancelledTaxCents);
        EXPECT_EQ(a.totals.salesCount, b.totals.salesCount);
        EXPECT_EQ(a.totals.cancelledCount, b.totals.cancelledCount);
        EXPECT_EQ(a.totals.creditCount, b.totals.creditCount);
    }
    const SalesTaxFigures whole = atOnce->figures(QString());
    // Of the 800 bills, 534 keep goods and are listed, 133 are voided and 133 are credit notes.
    // The bounds make sure the comparisons above did not pass on empty lists.
    EXPECT_GT(whole.receipts.size(), 400);
    EXPECT_GT(whole.totals.cancelledCount, 100);
    EXPECT_GT(whole.totals.creditCount, 100);
}
