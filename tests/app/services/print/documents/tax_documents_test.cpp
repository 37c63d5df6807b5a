/*
 * Builds tax invoices, credit notes and cancellation notes from small in-memory sales, then reads
 * the PDFs back and checks their text, page counts and some pixels. The helpers at the top make a
 * consistent sale and a matching return, and each test changes only the fields it is about. All
 * three documents come out as an original followed by a copy, so a short one has two pages and a
 * longer one has four, with the first half belonging to the original. Builds are asynchronous and
 * are awaited before the reader opens the bytes.
 */
#include <gtest/gtest.h>

#include "app/domain/models/sale.h"
#include "app/domain/models/shop_settings.h"
#include "app/services/print/cancellation_pdf.h"
#include "app/services/print/credit_note_pdf.h"
#include "app/services/print/tax_invoice_pdf.h"
#include "platform/errors/errors.h"
#include "support/await_helper.h"
#include "support/pdf_text.h"

using namespace korvanta;
using korvanta::testing::PdfReader;
using platform::DateTime;

namespace {

// Without an explicit id the name doubles as the line id, so lines that share a name also share an
// id unless one is passed.
CartLine line(const QString& name, double qty, double price, double discount = 0,
              const QString& id = {}) {
    CartLine l;
    l.lineId = id.isEmpty() ? name : id;
    l.name = name;
    l.qty = qty;
    l.unitPrice = price;
    l.discount = discount;
    return l;
}

// The amounts agree with each other: 2 × 10 + 1.5 × 180 + 31 = 321, less 21 is 300, and the VAT
// contained in 300 is 300 × 7 / 107 = 19.63. Change them together, since the tests look for
// figures derived from them.
Sale invoiceSale() {
    Sale s;
    s.id = QStringLiteral("s1");
    s.receiptNo = QStringLiteral("261214030012");
    s.soldBy = QStringLiteral("สมศรี");
    s.createdAt = DateTime::local(2026, 12, 14, 10, 5);
    s.lines = {line(QStringLiteral("น้ำดื่ม 600 มล."), 2, 10),
               line(QStringLiteral("ข้าวสาร 5 กก."), 1.5, 180),
               line(QStringLiteral("Coffee Mix"), 1, 31)};
    s.subtotal = 321;
    s.discount = 21;
    s.vatAmount = 19.63;
    s.total = 300;
    return s;
}

// The branch and the footer are left empty on purpose: the invoice then prints the head-office
// wording and a default thank-you line, which the first test looks for.
ShopSettings shop() {
    ShopSettings s;
    s.shopName = QStringLiteral("ร้านทดสอบ");
    s.address = QStringLiteral("1 ถนนสุขุมวิท กรุงเทพฯ");
    s.phone = QStringLiteral("021234567");
    s.taxId = QStringLiteral("0105551234567");
    s.branchName = QString();
    s.receiptFooter = QString();
    return s;
}

// The default buyer name carries spaces at both ends, and the address starts with a branch in
// brackets on a line of its own. The branch is expected next to the tax number.
QByteArray invoice(const Sale& sale, const ShopSettings& settings = shop(),
                   const QString& buyer = QStringLiteral(" บริษัท ตัวอย่าง จำกัด "),
                   const QString& taxId = QStringLiteral("0994000123456"),
                   std::optional<QByteArray> fallbackLogo = std::nullopt) {
    return await(TaxInvoicePdf::build(QStringLiteral("(สาขา 00001)\n99 ถนนพระราม 4 กรุงเทพฯ 10500"),
                                      buyer, taxId, fallbackLogo, sale, settings));
}

// A solid square makes the logo easy to find by colour in a rendered page.
QByteArray pngBytes(QColor color) {
    QImage img(32, 32, QImage::Format_RGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return bytes;
}

// Numbers are padded to three digits so that no name is part of another: an unpadded P-1 would
// also be counted inside P-10. The totals stay those of invoiceSale() and do not follow the number
// of lines.
Sale manyLines(int n) {
    Sale s = invoiceSale();
    s.lines.clear();
    for (int i = 1; i <= n; ++i)
        s.lines.append(line(QStringLiteral("P-%1").arg(i, 3, 10, QChar(u'0')), 1, 10));
    return s;
}

// Quantities and totals are negative, as on a stored return, while the cents in the return info
// are positive. They fit together: 2 × 10 + 0.125 × 40 = 25.00, which is 23.36 net plus 1.64 VAT.
Sale returnSale(bool taxDocument) {
    Sale s = invoiceSale();
    s.receiptNo = QStringLiteral("CN2612140001");
    // Given in UTC, this falls on 15 December at 00:30 on the printed clock, a day after the
    // source sale.
    s.createdAt = DateTime::utcOf(2026, 12, 14, 17, 30);
    s.lines = {line(QStringLiteral("น้ำดื่ม"), -2, 10, 0, QStringLiteral("l1")),
               line(QStringLiteral("Salt"), -0.125, 40, 0, QStringLiteral("l2"))};
    s.vatAmount = -1.64;
    s.total = -25;
    auto r = std::make_shared<SaleReturnInfo>();
    r->taxDocument = taxDocument;
    r->issuerName = QStringLiteral("บริษัท ร้านทดสอบ จำกัด");
    r->issuerTaxId = QStringLiteral("0105551234567");
    r->sourceReceiptNo = QStringLiteral("261214030012");
    r->sourceDate = DateTime::utcOf(2026, 12, 14, 3, 5);
    r->reason = QStringLiteral("สินค้าชำรุด");
    r->originalNetCents = 150050;
    r->previousCreditNetCents = 1000;
    r->creditNetCents = 2336;
    // Only l1 is restocked, so one document shows both the restocked and the not-restocked
    // wording.
    r->restockLineIds = {QStringLiteral("l1")};
    s.returnInfo = r;
    return s;
}

// Returns the message of a StateError, or a marker text when the build succeeds, so one comparison
// covers both outcomes. Another exception type is not caught and fails the test by itself.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const platform::StateError& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

}  // namespace

TEST(TaxInvoicePdf, TwoCopiesOfOnePageCarryTheSaleTheSellerAndTheBuyer) {
    PdfReader pdf(invoice(invoiceSale()));
    ASSERT_TRUE(pdf.ok());
    // One page for the original and one for the copy; the page indexes used below depend on this,
    // hence the assertion.
    ASSERT_EQ(pdf.pages(), 2);
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        // A4 measured in points: 210 mm is 595.28 and 297 mm is 841.89.
        EXPECT_NEAR(pdf.pageSize(page).width(), 595.28, 0.5);
        EXPECT_NEAR(pdf.pageSize(page).height(), 841.89, 0.5);
        // Some figures are derived rather than stored: 280.37 is 300 − 19.63, and 270 is 1.5 × 180
        // without trailing zeros.
        for (const char* needle : {"ร้านทดสอบ",
                                   "เลขประจำตัวผู้เสียภาษีอากร 0105551234567",
                                   "สำนักงานใหญ่",
                                   "บริษัท ตัวอย่าง จำกัด",
                                   "0994000123456",
                                   "สาขา 00001",
                                   "99 ถนนพระราม 4",
                                   "261214030012",
                                   "14/12/2026 10:05",
                                   "มูลค่าก่อน VAT",
                                   "280.37",
                                   "ภาษีมูลค่าเพิ่ม 7%",
                                   "19.63",
                                   "ยอดรวมทั้งสิ้น",
                                   "300",
                                   "ใบกำกับภาษี/ใบเสร็จรับเงิน/ใบส่งสินค้า",
                                   "ขอบคุณที่อุดหนุน",
                                   "Coffee Mix",
                                   "270",
                                   "ผู้มีอำนาจลงนาม / ผู้ขาย",
                                   "โทร. 021234567"})
            EXPECT_TRUE(pdf.has(page, QString::fromUtf8(needle))) << needle;
    }
    EXPECT_TRUE(pdf.has(0, QStringLiteral("ต้นฉบับ")));
    EXPECT_FALSE(pdf.has(0, QStringLiteral("สำเนา")));
    EXPECT_TRUE(pdf.has(1, QStringLiteral("สำเนา")));
    // A document with one page per copy carries no page number.
    EXPECT_FALSE(pdf.has(1, QStringLiteral("หน้า")));

    // The pages differ only inside the copy label's box, top right.
    const QImage a = pdf.render(0, 100), b = pdf.render(1, 100);
    // Equal sizes are needed before the loop below reads both images at the same coordinates.
    ASSERT_EQ(a.size(), b.size());
    // Starts as a null rectangle; uniting it with each differing pixel leaves the smallest box
    // around all differences.
    QRect diff;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) diff |= QRect(x, y, 1, 1);
    // The two labels must differ somewhere, otherwise the bounds below would say nothing.
    ASSERT_FALSE(diff.isEmpty());
    EXPECT_GT(diff.left(), a.width() / 2);
    EXPECT_LT(diff.bottom(), a.height() / 8);
    EXPECT_LT(diff.width(), 110);
    EXPECT_LT(diff.height(), 50);
}

TEST(TaxInvoicePdf, BlanksFallBackAndNumbersDropTrailingZeros) {
    ShopSettings settings = shop();
    settings.taxId.clear();
    settings.branchName = QStringLiteral("00002");
    settings.logoBytes = QByteArray();  // the shop's empty logo wins over the fallback
    // The buyer is only spaces and the buyer's tax number is empty, so the general-customer
    // wording and a dash are expected in their place.
    PdfReader pdf(
        invoice(invoiceSale(), settings, QStringLiteral("  "), QString(), pngBytes(Qt::red)));
    EXPECT_TRUE(pdf.has(0, QStringLiteral("ลูกค้าทั่วไป")));
    // The seller's branch comes from the settings, the buyer's from the bracketed first line of
    // the address; the different numbers 00002 and 00001 show that the two are not mixed up.
    EXPECT_TRUE(pdf.has(0, QStringLiteral("เลขประจำตัวผู้เสียภาษีอากร —  สาขา 00002")));
    EXPECT_TRUE(pdf.has(0, QStringLiteral("เลขประจำตัวผู้เสียภาษีอากร —  สาขา 00001")));
    const QImage page = pdf.render(0, 100);
    // Samples every fourth pixel of the logo's corner and stops at the first strongly red one,
    // because the fallback picture is solid red.
    for (int y = 40; y < 120; y += 4)
        for (int x = 40; x < 120; x += 4)
            ASSERT_NE(qRed(page.pixel(x, y)) > 200 && qGreen(page.pixel(x, y)) < 80, true)
                << "no logo is drawn";

    // The fallback logo is drawn when the shop has none.
    settings.logoBytes.reset();
    // With the optional reset there is no shop logo at all, which is a different state from the
    // empty bytes used above.
    const QImage withLogo =
        PdfReader(invoice(invoiceSale(), settings, {}, {}, pngBytes(Qt::red))).render(0, 100);
    // The limits leave a little room for smoothing and colour conversion around pure red.
    EXPECT_GT(withLogo.pixelColor(70, 70).red(), 240);
    EXPECT_LT(withLogo.pixelColor(70, 70).green(), 20);

    struct Case {
        double value;
        const char* text;
    };
    // At most two decimals are kept and thousands are grouped. 0.125 is exact in binary, so its
    // result of 0.13 shows that a half rounds away from zero.
    for (const Case& c : {Case{2, "2"}, Case{1.5, "1.5"}, Case{2500.5, "2,500.5"}, Case{100, "100"},
                          Case{0.125, "0.13"}, Case{-1234567.891, "-1,234,567.89"}, Case{0, "0"}})
        EXPECT_EQ(TaxInvoicePdf::money(c.value), QString::fromLatin1(c.text)) << c.value;
}

// The most lines a copy holds on its one page (names of one line each).
constexpr int kMostLinesOnAPage = 20;

// Each copy keeps its lines, totals and signatures on its own page up to a
// full page of lines; one line more runs each copy over two numbered pages.
TEST(TaxInvoicePdf, EachCopyKeepsItsPageUpToAFullPageOfLines) {
    // One line, a middling count and the exact limit; the limit is where an extra row of height
    // would push the totals off the page.
    for (const int n : {1, 15, kMostLinesOnAPage}) {
        SCOPED_TRACE(n);
        PdfReader pdf(invoice(manyLines(n)));
        ASSERT_EQ(pdf.pages(), 2);
        for (int page = 0; page < 2; ++page) {
            // A count of exactly one catches both a lost line and a line drawn twice.
            for (int i = 1; i <= n; ++i)
                EXPECT_EQ(pdf.count(page, QStringLiteral("P-%1").arg(i, 3, 10, QChar(u'0'))), 1);
            EXPECT_TRUE(pdf.has(page, QStringLiteral("ยอดรวมทั้งสิ้น")));
            EXPECT_TRUE(pdf.has(page, QStringLiteral("ผู้มีอำนาจลงนาม / ผู้ขาย")));
            EXPECT_TRUE(pdf.has(page, QStringLiteral("ขอบคุณที่อุดหนุน")));
            EXPECT_FALSE(pdf.has(page, QStringLiteral("หน้า")));
        }
        EXPECT_TRUE(pdf.has(0, QStringLiteral("ต้นฉบับ")));
        EXPECT_TRUE(pdf.has(1, QStringLiteral("สำเนา")));
    }
    // The 21st line doubles the page count: pages 0 and 1 are the original, 2 and 3 the copy.
    PdfReader over(invoice(manyLines(kMostLinesOnAPage + 1)));
    ASSERT_EQ(over.pages(), 4);
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_TRUE(over.has(copy * 2, QStringLiteral("หน้า 1/2")));
        // Totals belong to the last page of a copy, so the first page must not show them.
        EXPECT_FALSE(over.has(copy * 2, QStringLiteral("ยอดรวมทั้งสิ้น")));
        EXPECT_TRUE(over.has(copy * 2 + 1, QStringLiteral("หน้า 2/2")));
        EXPECT_TRUE(over.has(copy * 2 + 1, QStringLiteral("ผู้มีอำนาจลงนาม / ผู้ขาย")));
    }
}

TEST(TaxInvoicePdf, ALongSaleRunsOverPagesWithinEachCopy) {
    PdfReader pdf(invoice(manyLines(40)));
    ASSERT_EQ(pdf.pages(), 4);
    for (int copy = 0; copy < 2; ++copy) {
        const int first = copy * 2, last = first + 1;
        for (int i = 1; i <= 40; ++i) {
            const QString name = QStringLiteral("P-%1").arg(i, 3, 10, QChar(u'0'));
            // Adding the counts of both pages accepts a break at any line, yet still fails if a
            // line is lost or repeated at the break.
            EXPECT_EQ(pdf.count(first, name) + pdf.count(last, name), 1) << name.toStdString();
        }
        EXPECT_TRUE(pdf.has(first, QStringLiteral("หน้า 1/2")));
        EXPECT_TRUE(pdf.has(last, QStringLiteral("หน้า 2/2")));
        EXPECT_FALSE(pdf.has(first, QStringLiteral("ยอดรวมทั้งสิ้น")));
        EXPECT_FALSE(pdf.has(first, QStringLiteral("ผู้มีอำนาจลงนาม")));
        EXPECT_TRUE(pdf.has(last, QStringLiteral("ยอดรวมทั้งสิ้น")));
        EXPECT_TRUE(pdf.has(last, QStringLiteral("ผู้มีอำนาจลงนาม")));
        // The label has to appear on the continuation page too, so that a loose sheet can still be
        // told apart.
        EXPECT_TRUE(pdf.has(last, copy == 0 ? QStringLiteral("ต้นฉบับ") : QStringLiteral("สำเนา")));
    }
}

TEST(TaxDocuments, WeighedLinesPrintAsTheyAddUp) {
    // 0.345 kg at 89 is 30.705: each line is rounded once, halves away from zero.
    Sale sale = invoiceSale();
    // Two equal lines show why rounding comes before adding: 30.71 + 30.71 = 61.42, while rounding
    // the sum of 61.41 would not match the printed lines.
    sale.lines = {line(QStringLiteral("หมู"), 0.345, 89, 0, QStringLiteral("l1")),
                  line(QStringLiteral("ไก่"), 0.345, 89, 0, QStringLiteral("l2"))};
    sale.subtotal = 61.42;
    sale.discount = 0;
    sale.vatAmount = 4.02;
    sale.total = 61.42;
    PdfReader taxInvoice(invoice(sale));
    EXPECT_EQ(taxInvoice.count(0, QStringLiteral("30.71")), 2);
    // 30.705 has no exact binary form, so rounding the raw product could come out as 30.70.
    EXPECT_EQ(taxInvoice.count(0, QStringLiteral("30.70")), 0);
    EXPECT_GE(taxInvoice.count(0, QStringLiteral("61.42")), 1);

    Sale back = returnSale(true);
    // The negative quantity must round to the same magnitude as the sale did, or the refund would
    // differ from the invoice by one satang.
    back.lines = {line(QStringLiteral("หมู"), -0.345, 89, 0, QStringLiteral("l1"))};
    PdfReader creditNote(await(CreditNotePdf::build(back, {})));
    EXPECT_EQ(creditNote.count(0, QStringLiteral("30.71")), 1);
    EXPECT_EQ(creditNote.count(0, QStringLiteral("30.70")), 0);
}

TEST(TaxDocuments, AMissingFontFailsTheBuild) {
    // Only the bold path is replaced, so a single unreadable font is enough to stop the build.
    pdf::FontFiles missing;
    missing.bold = QStringLiteral(":/assets/fonts/NoSuchFont.ttf");
    const QString shown = QStringLiteral("อ่านฟอนต์ของเอกสารไม่ได้ กรุณาติดตั้งแอปใหม่");
    EXPECT_EQ(failureOf(TaxInvoicePdf::build({}, {}, {}, {}, invoiceSale(), shop(), missing)),
              shown);
    EXPECT_EQ(failureOf(CreditNotePdf::build(returnSale(true), {}, missing)), shown);
    Sale voided = invoiceSale();
    // The status has to be voided here; otherwise the build would be refused for that reason and
    // the font message would not be reached.
    voided.status = SaleStatus::voided;
    EXPECT_EQ(failureOf(CancellationPdf::build(voided, QStringLiteral("ร้าน"), missing)), shown);
}

TEST(CreditNotePdf, TaxAndPlainCreditNotes) {
    // A sale without return info is refused before any document is made.
    EXPECT_EQ(failureOf(CreditNotePdf::build(invoiceSale(), {})),
              QStringLiteral("รายการนี้ไม่ใช่ใบลดหนี้"));

    PdfReader tax(await(CreditNotePdf::build(returnSale(true), {})));
    ASSERT_EQ(tax.pages(), 2);
    // The amounts form a chain: 1,500.50 originally, less 10.00 credited earlier, leaves 1,490.50;
    // less this credit of 23.36 leaves 1,467.14. Adding VAT of 1.64 to 23.36 gives the 25.00
    // refunded.
    for (const char* needle : {"ใบลดหนี้",
                               "อ้างอิงใบกำกับภาษี / ใบเสร็จ 261214030012 วันที่ 14/12/2026 10:05",
                               "สำนักงานใหญ่",
                               "15/12/2026 00:30",
                               "1,500.50 บาท",
                               "10.00 บาท",
                               "1,490.50 บาท",
                               "23.36 บาท",
                               "1,467.14 บาท",
                               "1.64 บาท",
                               "25.00 บาท",
                               "2 ชิ้น",
                               "0.125 ชิ้น",
                               "20.00",
                               "5.00",
                               "คืนเข้าสต็อก",
                               "ไม่คืนสต็อก",
                               "คืนผ่าน: -",
                               "เหตุผลในการลดหนี้: สินค้าชำรุด",
                               "ลูกค้าทั่วไป",
                               "เลขประจำตัวผู้เสียภาษีอากร -",
                               "CN2612140001 · ต้นฉบับ · หน้า 1"})
        EXPECT_TRUE(tax.has(0, QString::fromUtf8(needle))) << needle;
    EXPECT_FALSE(tax.has(0, QStringLiteral("ไม่ใช่เอกสารภาษี")));
    // No payment reference is set, so its label is left out, whereas the missing refund method
    // above still prints a dash.
    EXPECT_FALSE(tax.has(0, QStringLiteral("เลขอ้างอิงคืนเงิน")));
    EXPECT_TRUE(tax.has(1, QStringLiteral("CN2612140001 · สำเนา · หน้า 1")));
    // The stored quantity is −2, but the note prints it without the sign.
    EXPECT_FALSE(tax.has(0, QStringLiteral("-2")));

    Sale plainSale = returnSale(false);
    // The method is left at its default, which the note prints as cash.
    PaymentSplit cash;
    cash.amount = -25;
    plainSale.payments = {cash};
    // The info is copied, changed and assigned back, so the new reference belongs to this sale's
    // own object.
    auto info = std::make_shared<SaleReturnInfo>(*plainSale.returnInfo);
    info->paymentReference = QStringLiteral("REF-77");
    plainSale.returnInfo = info;
    PdfReader plain(await(CreditNotePdf::build(plainSale, {})));
    for (const char* needle : {"ใบลดหนี้ / ใบคืนเงิน", "(ไม่ใช่เอกสารภาษี)", "อ้างอิงใบเสร็จ 261214030012",
                               "คืนผ่าน: เงินสด", "เลขอ้างอิงคืนเงิน: REF-77"})
        EXPECT_TRUE(plain.has(0, QString::fromUtf8(needle))) << needle;
    // The branch and the tax-invoice reference are left out when the return is not a tax document.
    EXPECT_FALSE(plain.has(0, QStringLiteral("สำนักงานใหญ่")));
    EXPECT_FALSE(plain.has(0, QStringLiteral("อ้างอิงใบกำกับภาษี")));
}

TEST(CreditNotePdf, ATwoPageReturnNumbersThePagesOfEachCopy) {
    Sale s = returnSale(true);
    s.lines.clear();
    // Thirty lines are enough to need a second page in each copy.
    for (int i = 1; i <= 30; ++i)
        s.lines.append(line(QStringLiteral("R-%1").arg(i, 3, 10, QChar(u'0')), -1, 5));
    PdfReader pdf(await(CreditNotePdf::build(s, pngBytes(Qt::blue))));
    ASSERT_EQ(pdf.pages(), 4);
    // Numbering starts again at 1 for the second copy, unlike the cancellation note, which counts
    // straight through.
    const char* footers[] = {"ต้นฉบับ · หน้า 1", "ต้นฉบับ · หน้า 2", "สำเนา · หน้า 1", "สำเนา · หน้า 2"};
    for (int page = 0; page < 4; ++page) {
        EXPECT_TRUE(pdf.has(page, QString::fromUtf8(footers[page]))) << page;
        EXPECT_TRUE(pdf.has(page, QStringLiteral("เลขที่ CN2612140001"))) << "header on every page";
    }
    EXPECT_TRUE(pdf.has(1, QStringLiteral("ผู้รับเงินคืน")));
    // The recipient's signature stands on the last page of a copy only.
    EXPECT_FALSE(pdf.has(0, QStringLiteral("ผู้รับเงินคืน")));
}

TEST(CancellationPdf, RecordsWhatWasCancelled) {
    Sale s = invoiceSale();
    s.lines = {line(QStringLiteral("ขนม"), 3, 19.99), line(QStringLiteral("Tea"), 2, 20)};
    // The total is set apart from the lines, which add up to 99.97; the note is expected to print
    // the stored 1,500.00 rather than a new sum.
    s.total = 1500;
    s.discount = 0.5;
    // The sale is still active at this point, so there is nothing to record as cancelled.
    EXPECT_EQ(failureOf(CancellationPdf::build(s, QStringLiteral("ร้าน"))),
              QStringLiteral("รายการนี้ไม่ใช่บิลที่ยกเลิก"));
    s.status = SaleStatus::voided;
    // Being voided is not enough: a sale that carries return info is refused with the same
    // message.
    Sale withReturn = s;
    withReturn.returnInfo = returnSale(true).returnInfo;
    EXPECT_EQ(failureOf(CancellationPdf::build(withReturn, QStringLiteral("ร้าน"))),
              QStringLiteral("รายการนี้ไม่ใช่บิลที่ยกเลิก"));

    PdfReader pdf(await(CancellationPdf::build(s, QStringLiteral("ร้านทดสอบ"))));
    ASSERT_EQ(pdf.pages(), 2);
    // Line amounts are worked out from the lines: 3 × 19.99 = 59.97 and 2 × 20 = 40.00. The unset
    // cancel date and reason print as dashes.
    for (const char* needle :
         {"ใบยกเลิกบิล", "ต้นฉบับ · อ้างอิงบิล 261214030012", "ร้านทดสอบ", "วันที่ขาย 14/12/2026 10:05",
          "วันที่ยกเลิก -", "เหตุผล: -", "59.97", "3.0 ชิ้น", "2.0 ชิ้น", "40.00", "ส่วนลดเดิม 0.50 บาท",
          "VAT เดิม 19.63 บาท", "ยอดยกเลิก 1,500.00 บาท", "261214030012 · ต้นฉบับ · หน้า 1"})
        EXPECT_TRUE(pdf.has(0, QString::fromUtf8(needle))) << needle;
    // No member name has been set yet, so the customer label is left out entirely.
    EXPECT_FALSE(pdf.has(0, QStringLiteral("ลูกค้า:")));
    EXPECT_TRUE(pdf.has(1, QStringLiteral("261214030012 · สำเนา · หน้า 2")));

    // A reason that was set but is empty differs from one that was never set: the dash must
    // disappear.
    s.setCancelReason(QString());
    s.setCancelledAt(DateTime::utcOf(2026, 12, 14, 17, 30));
    s.memberName = QStringLiteral("คุณเอ");
    PdfReader stated(await(CancellationPdf::build(s, QStringLiteral("ร้านทดสอบ"))));
    EXPECT_TRUE(stated.has(0, QStringLiteral("วันที่ยกเลิก 15/12/2026 00:30")));
    EXPECT_FALSE(stated.has(0, QStringLiteral("เหตุผล: -")));
    EXPECT_TRUE(stated.has(0, QStringLiteral("ลูกค้า: คุณเอ")));

    // Pages are counted across the whole note.
    s.lines.clear();
    // Thirty lines fill two pages per copy, so the second copy opens on page 3.
    for (int i = 0; i < 30; ++i) s.lines.append(line(QStringLiteral("X"), 1, 1));
    PdfReader longNote(await(CancellationPdf::build(s, QStringLiteral("ร้านทดสอบ"))));
    ASSERT_EQ(longNote.pages(), 4);
    EXPECT_TRUE(longNote.has(2, QStringLiteral("สำเนา · หน้า 3")));
}
