// The four slip documents element by element, recorded from the layout.

#include <gtest/gtest.h>

#include <QImage>

#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/print/escpos_receipt_printer.h"
#include "app/services/print/receipt_printer_factory.h"
#include "app/services/settings/device_payment_qr_store.h"
#include "platform/errors/errors.h"
#include "receipt_slip_support.h"
#include "support/engine_fixture.h"
#include "tests/support/sale_lines_edit.h"

namespace korvanta {
namespace {

using testing::item;
using testing::paidSale;
using testing::RecordingSink;
using testing::shop;

// Element lists compared line by line, so a failure names the element.
void expectElements(const QStringList& got, const QStringList& want) {
    // QStringList::value yields an empty string past the end, so running to the longer size
    // reports a missing or surplus element as a mismatch instead of reading out of bounds. One
    // element too many shifts those after it, so start with the first failing index.
    for (qsizetype i = 0; i < std::max(got.size(), want.size()); ++i)
        EXPECT_EQ(got.value(i).toStdString(), want.value(i).toStdString()) << "element " << i;
}

// Renders slips into a RecordingSink instead of a printer. The printer gets a callback that
// returns settings as they are when it is called, so a test may change them after construction. f
// must stay declared before printer, whose initialiser uses f.ctx.
class ReceiptLayout : public ::testing::Test {
protected:
    testing::EngineFixture f;
    ShopSettings settings = shop();
    EscPosReceiptPrinter printer{*f.ctx, [this] { return settings; }, kReceiptDateFormat};

    // Runs writeSaleBody and returns the recorded elements. An empty promptPay or transfer leaves
    // the choice to the sale and the shop settings; a value is the caller's wish for this one
    // copy. Pass keep when pictures or line limits are needed too; paperDots then has no effect,
    // since the width belongs to the sink handed in.
    QStringList body(const Sale& sale, const QString& copy = QString(), int paperDots = 384,
                     std::optional<bool> promptPay = std::nullopt,
                     std::optional<bool> transfer = std::nullopt, RecordingSink* keep = nullptr) {
        RecordingSink local(paperDots);
        RecordingSink& sink = keep ? *keep : local;
        f.run(printer.writeSaleBody(sink, copy, promptPay, transfer, sale, settings, QString()));
        return sink.elements;
    }
};

// Fixes the order for a sale without buyer data: logo, shop block, bill details, lines, totals,
// points, footer, then the coupon. The padded member name, header and coupon code must come out
// trimmed, and the blank footer gives way to the thank-you line.
TEST_F(ReceiptLayout, AnAbbreviatedReceiptInPaperOrder) {
    Sale sale = paidSale();
    sale.memberId = QStringLiteral("m1");
    sale.memberName = QStringLiteral(" คุณเอ ");
    sale.memberPhone = QStringLiteral("0899999999");
    sale.memberPointsEarned = 9;
    sale.memberPointsBalance = 120;
    sale.setIssuedCouponCode(QStringLiteral(" CPN-AB12 "));
    sale.setIssuedCouponDiscount(50);
    sale.setIssuedCouponRedeemMin(200);
    // The coupon date prints in the Buddhist era, 2025 + 543 = 2568, while the bill date on the
    // same slip stays Gregorian.
    sale.setIssuedCouponExpiresAt(platform::DateTime::local(2025, 1, 31, 23, 59));
    settings.receiptHeader = QStringLiteral("  ยินดีต้อนรับ ");
    settings.receiptFooter = QStringLiteral("  ");
    settings.logoBytes = QByteArray("logo");
    settings.printLogoOnSlip = true;

    RecordingSink sink;
    body(sale, QString(), 384, std::nullopt, std::nullopt, &sink);
    const QStringList expected = {
        "picture",
        "text ร้านป้าแป๋ว /title 800 c",
        "text ใบเสร็จรับเงิน/ใบกำกับภาษีอย่างย่อ /detail 700 c",
        "text 99/9 ถนนพหลโยธิน\nปทุมธานี /detail 500 c",
        "text โทร 02-555-0199 /detail 500 c",
        "text เลขผู้เสียภาษี 0105550000011 /detail 500 c",
        "text ยินดีต้อนรับ /detail 500 c",
        "rule",
        "text เลขที่ 261214030012 /detail 500 l",
        "text วันที่ 14/12/2026 09:05 /detail 500 l",
        "text พนักงาน สมชาย /detail 500 l",
        "text สมาชิก คุณเอ /detail 500 l",
        "text เบอร์สมาชิก 0899999999 /detail 500 l",
        "rule",
        "pair น้ำปลา 2 x 45 = 90 /body 500 700",
        "rule",
        "pair รวม = 90 /body 500 700",
        "pair ส่วนลด = 0 /body 500 700",
        "pair สุทธิ = 90 /total 800 900",
        "pair เงินสด = 100 /body 500 700",
        "pair เงินทอน = 10 /body 500 700",
        "rule",
        "pair แต้มที่ได้ = 9 แต้ม /detail 500 700",
        "pair แต้มรวม = 120 แต้ม /detail 500 700",
        "rule",
        "text ขอบคุณที่อุดหนุน /detail 500 c",
        "rule",
        "text คูปองส่วนลดครั้งหน้า /body 900 c",
        "text ลด 50 บาท /total 900 c",
        "text ซื้อครบ 200 บาท ใช้ได้ /detail 500 c",
        "text หมดอายุ 31/01/2568 /detail 500 c",
        "picture",
        "text รหัส CPN-AB12 /body 900 c",
        "text ยิงบาร์โค้ดหรือแจ้งรหัสตอนชำระครั้งหน้า /detail 500 c",
    };
    expectElements(sink.elements, expected);
    // The logo at its default limits; the coupon barcode sharp, 82 % of the paper.
    ASSERT_EQ(sink.pictures.size(), 2);
    EXPECT_FALSE(sink.pictures[0].second.maxWidthDots.has_value());
    EXPECT_FALSE(sink.pictures[0].second.sharp);
    // 384 * 0.82 = 314.88, rounded to 315 dots.
    EXPECT_EQ(sink.pictures[1].second.maxWidthDots, 315);
    EXPECT_EQ(sink.pictures[1].second.maxHeightDots, 52);
    EXPECT_TRUE(sink.pictures[1].second.sharp);
    // The encoded picture already has the size of its limits, so it can go to paper dot for dot;
    // resizing would make the bars uneven and hard to scan.
    EXPECT_EQ(QImage::fromData(sink.pictures[1].first).size(), QSize(315, 52));
}

// Buyer data turns a paid sale into a full tax invoice. It gains seller and buyer columns and
// places to sign, its item rows shrink to detail size, and the VAT rows appear even with a VAT of
// 0.
TEST_F(ReceiptLayout, AFullTaxInvoiceWithSellerAndBuyerColumns) {
    Sale sale = paidSale();
    sale.setBuyerName(QStringLiteral("บริษัท เอ จำกัด"));
    sale.setBuyerTaxId(QStringLiteral(" 0105551234567 "));
    // The bracketed first line is the branch and not part of the street address: it moves below
    // the tax id, the empty line is dropped, and the street stays under the buyer's name.
    sale.setBuyerAddress(QStringLiteral("(สาขา 2)\r\n\r\n99 ถนนสุขุมวิท"));
    sale.memberPhone = QStringLiteral("0811111111");  // the buyer's phone when none is given
    // A branch name of blanks counts as none, and the seller column then names the head office.
    settings.branchName = QStringLiteral("  ");
    RecordingSink sink;
    // Both QR flags are on, yet the recorded invoice ends with the two signature columns and holds
    // no QR element.
    body(sale, QString(), 384, true, true, &sink);
    const QStringList expected = {
        "text ใบกำกับภาษี/ใบเสร็จรับเงิน/ใบส่งสินค้า /body 900 c",
        "text ต้นฉบับ /detail 800 c",
        "rule",
        "pair เลขที่เอกสาร = 261214030012 /detail 500 700",
        "pair วันที่ = 14/12/2026 /detail 500 700",
        "rule",
        "cols ข้อมูลผู้ขาย | ข้อมูลผู้ซื้อ /detail 900 900",
        "cols ร้านป้าแป๋ว\n99/9 ถนนพหลโยธิน\nปทุมธานี\nเลขประจำตัวผู้เสียภาษี 0105550000011\n"
        "(สำนักงานใหญ่)\nโทร. 02-555-0199 | บริษัท เอ จำกัด\n99 ถนนสุขุมวิท\n"
        "เลขประจำตัวผู้เสียภาษี 0105551234567\n(สาขา 2)\nโทร. 0811111111 /detail 600 600",
        "rule",
        "text ออกแทนใบกำกับภาษีอย่างย่อ /detail 700 l",
        "text วันที่ 14/12/2026 09:05 /detail 500 l",
        "pair เลขที่ใบเสร็จ = 261214030012 /detail 500 700",
        "pair แคชเชียร์ = สมชาย /detail 500 700",
        "text สมาชิก /detail 500 l",
        "text เบอร์สมาชิก 0811111111 /detail 500 l",
        "rule",
        "pair รายการ = สุทธิ /detail 800 800",
        "rule",
        "pair น้ำปลา 2 x 45 = 90 /detail 500 700",
        "rule",
        "pair รวม = 90 /body 500 700",
        "pair ส่วนลด = 0 /body 500 700",
        "pair รวมทั้งสิ้น = 90 /total 800 900",
        "pair ก่อน VAT = 90 /detail 500 700",
        "pair VAT 7% = 0 /detail 500 700",
        "pair เงินสด = 100 /body 500 700",
        "pair เงินทอน = 10 /body 500 700",
        "rule",
        "feed",
        "cols ................\nผู้รับเงิน | ................\nผู้รับสินค้า /detail 600 600",
    };
    // A member phone alone still opens the member block.
    expectElements(sink.elements, expected);
    // The seller and buyer columns may take 14 lines here, whereas the credit note expects no
    // limit for its own pair of columns.
    EXPECT_EQ(sink.limits[3], 14);
}

// A return holds negative amounts and the credit note prints them as positive ones: quantity -2
// becomes × 2 and total -90 becomes 90.00. The net of 84.11 and the VAT of 5.89 add up to that
// 90.00.
TEST_F(ReceiptLayout, ACreditNoteWithItsSixAmounts) {
    Sale sale = paidSale();
    sale.receiptNo = QStringLiteral("CN-1");
    // The time is stored in UTC and printed seven hours later in local time: 17:30 on the 14th
    // becomes 00:30 on the 15th, so the day has to be taken after the conversion.
    sale.createdAt = platform::DateTime::utcOf(2026, 12, 14, 17, 30);
    CartLine beans = item(QStringLiteral("ถั่ว"), 0.02, -1234.5);
    beans.unit = QStringLiteral("กรัม");
    // The lines are worth 90 and 0.02 * 1234.5 = 24.69, together 114.69, while the slip shows a
    // refund of 90.00: the total comes from sale.total and is not added up from the lines.
    sale.lines = {item(QStringLiteral("น้ำปลา"), 45, -2), beans};
    sale.total = -90;
    sale.vatAmount = -5.89;
    sale.payments[0].amount = -90;
    auto info = std::make_shared<SaleReturnInfo>();
    info->sourceReceiptNo = QStringLiteral("261214030012");
    info->sourceDate = platform::DateTime::utcOf(2026, 12, 10, 3, 0);
    info->reason = QStringLiteral("สินค้าชำรุด");
    // Both values are in cents. This return credits the whole original net of 84.11, so the rows
    // for earlier credits and for the correct remaining value both read 0.00.
    info->originalNetCents = 8411;
    info->creditNetCents = 8411;
    info->issuerName = QStringLiteral("ร้านป้าแป๋ว");
    info->issuerAddress = QStringLiteral("99/9 ถนนพหลโยธิน");
    info->issuerTaxId = QStringLiteral("0105550000011");
    info->issuerBranch = QStringLiteral("สำนักงานใหญ่");
    info->paymentReference = QStringLiteral("REF-9");
    // A line whose id is listed here prints as returned to stock. The beans are not listed, so
    // their row says they are not restocked.
    info->restockLineIds = {QStringLiteral("น้ำปลา-l")};
    sale.returnInfo = info;
    RecordingSink sink;
    body(sale, QStringLiteral("สำเนา"), 384, std::nullopt, std::nullopt, &sink);
    const QStringList expected = {
        "text ใบลดหนี้ / ใบคืนเงิน /body 900 c",
        "text สำเนา /detail 800 c",
        "text ไม่ใช่เอกสารภาษี /detail 500 c",
        "rule",
        "pair เลขที่เอกสาร = CN-1 /detail 500 700",
        "pair วันที่ = 15/12/2026 00:30 /detail 500 700",
        "rule",
        "cols ข้อมูลผู้ขาย | ข้อมูลผู้ซื้อ /detail 900 900",
        "cols ร้านป้าแป๋ว\n99/9 ถนนพหลโยธิน\nเลขประจำตัวผู้เสียภาษี 0105550000011\n(สำนักงานใหญ่) | "
        "ลูกค้าทั่วไป /detail 600 600",
        "rule",
        "text อ้างอิงบิล 261214030012 /detail 500 l",
        "text วันที่บิลเดิม 10/12/2026 10:00 /detail 500 l",
        "text เหตุผล สินค้าชำรุด /detail 500 l",
        "text ผู้ทำรายการ สมชาย /detail 500 l",
        "rule",
        "pair รายการ / จำนวนคืน = ยอดคืนรวม VAT /detail 800 800",
        "rule",
        "text น้ำปลา × 2 ชิ้น /body 500 l",
        "pair คืนเข้าสต็อก = 90.00 /detail 500 700",
        "text ถั่ว × 1,234.5 กรัม /body 500 l",
        "pair ไม่คืนสต็อก = 24.69 /detail 500 700",
        "rule",
        "pair มูลค่าเดิมก่อน VAT = 84.11 /detail 500 700",
        "pair ลดหนี้ก่อนหน้านี้ = 0.00 /detail 500 700",
        "pair มูลค่าก่อนลดครั้งนี้ = 84.11 /detail 500 700",
        "pair ผลต่างลดหนี้ครั้งนี้ = 84.11 /detail 500 700",
        "pair มูลค่าที่ถูกต้องก่อน VAT = 0.00 /detail 500 700",
        "pair VAT ที่ลด = 5.89 /detail 500 700",
        "pair รวมเงินคืน = 90.00 /total 800 900",
        "text คืนผ่าน เงินสด /detail 500 l",
        "text อ้างอิงเงินคืน REF-9 /detail 500 l",
        "rule",
        "feed",
        "cols ................\nผู้รับเงินคืน / ลูกค้า | ................\nผู้อนุมัติ / ผู้ขาย /detail 600 600",
    };
    expectElements(sink.elements, expected);
    EXPECT_EQ(sink.limits[4], kNoLineLimit);  // the issuer and buyer columns

    // The sale points to the same SaleReturnInfo, so edits through info show up in the next body
    // call without assigning returnInfo again. As a tax document the note gets the shorter title
    // and loses the line that says it is not one.
    info->taxDocument = true;
    sale.payments[0].method = PaymentMethod::card;
    const QStringList tax = body(sale);
    EXPECT_EQ(tax[0], "text ใบลดหนี้ /body 900 c");
    // No copy label was passed, so the second element falls back to the word for original.
    EXPECT_EQ(tax[1], "text ต้นฉบับ /detail 800 c");
    EXPECT_FALSE(tax.join('\n').contains("ไม่ใช่เอกสารภาษี"));
    EXPECT_TRUE(tax.contains("text คืนผ่าน บัตร / ผู้ให้บริการ /detail 500 l"));
    // With no payments left the refund channel prints a dash; the row itself stays.
    sale.payments.clear();
    EXPECT_TRUE(body(sale).contains("text คืนผ่าน - /detail 500 l"));

    // Without a kept branch only the tax credit note names the head office.
    const auto issuerColumn = [&] {
        // Finds the columns by the seller's name, which tells them from the headings row that
        // starts with cols as well. Without a match the empty string makes the contains checks
        // fail.
        for (const QString& e : body(sale))
            if (e.startsWith(QStringLiteral("cols ร้านป้าแป๋ว"))) return e;
        return QString();
    };
    const QString taxIdLine = QStringLiteral("เลขประจำตัวผู้เสียภาษี 0105550000011");
    info->issuerBranch.clear();
    // The " | " at the end marks where the seller column stops, so the check also proves that
    // nothing follows the branch or, in the last case, the tax id.
    EXPECT_TRUE(issuerColumn().contains(taxIdLine + QStringLiteral("\n(สำนักงานใหญ่) | ")));
    info->taxDocument = false;
    EXPECT_TRUE(issuerColumn().contains(taxIdLine + QStringLiteral(" | ")));
}

// The sale and settings carry a logo, a coupon, a merchant QR, a PromptPay id and a buyer tax id,
// and both QR flags are on. The voided status overrides them, and the slip shows none of these.
TEST_F(ReceiptLayout, ACancellationSlipHasNoLogoQrOrCoupon) {
    Sale sale = paidSale();
    sale.status = SaleStatus::voided;
    sale.createdAt = platform::DateTime::utcOf(2026, 12, 14, 2, 5);
    sale.setCancelReason(QStringLiteral("ลูกค้ายกเลิก"));
    sale.setCancelledAt(platform::DateTime::utcOf(2026, 12, 14, 3, 0));
    sale.lines = {item(QStringLiteral("น้ำปลา"), 45, 1)};
    sale.total = 45;
    sale.setBuyerTaxId(QStringLiteral("0105551234567"));
    sale.setIssuedCouponCode(QStringLiteral("CPN-1"));
    sale.setIssuedCouponDiscount(20);
    sale.merchantReceiptQrs = {QStringLiteral("000201")};
    settings.logoBytes = QByteArray("logo");
    settings.printLogoOnSlip = true;
    settings.promptPayId = QStringLiteral("0812345678");
    const QStringList expected = {
        "text ใบยกเลิกบิล /title 800 c",
        "text ต้นฉบับ /detail 500 l",
        "text ร้านป้าแป๋ว /body 500 l",
        "text อ้างอิงบิล 261214030012 /detail 500 l",
        "text วันที่ขาย 14/12/2026 09:05 /detail 500 l",
        "text วันที่ยกเลิก 14/12/2026 10:00 /detail 500 l",
        "text เหตุผล ลูกค้ายกเลิก /detail 500 l",
        "rule",
        "text น้ำปลา × 1.0 ชิ้น /body 500 l",
        "pair มูลค่าเดิม = 45.00 /detail 500 700",
        "rule",
        "pair ส่วนลดเดิม = 0.00 /detail 500 700",
        "pair VAT เดิม = 0.00 /detail 500 700",
        "pair ยอดยกเลิก = 45.00 /body 500 700",
        "text ไม่ใช่ใบรับเงิน / ใบลดหนี้ภาษี /detail 500 l",
        "text พิมพ์อ้างอิง ไม่คืนเงินหรือปรับสต็อกซ้ำ /detail 500 l",
    };
    expectElements(body(sale, QString(), 384, true, true), expected);
    // A missing date or reason prints as a dash and keeps its row, so the fixed indexes below
    // still point at the same elements.
    sale.setCancelledAt(std::nullopt);
    sale.setCancelReason(std::nullopt);
    // This slip shows quantities with one decimal, 1 as 1.0 and 2.5 as 2.5, whereas a sale receipt
    // prints 2 bare and 1.5 as 1.50.
    editLine(sale.lines, 0, [&](CartLine& l) { l.qty = 2.5; });
    const QStringList bare = body(sale, QStringLiteral("สำเนา"));
    EXPECT_EQ(bare[1], "text สำเนา /detail 500 l");
    EXPECT_EQ(bare[5], "text วันที่ยกเลิก - /detail 500 l");
    EXPECT_EQ(bare[6], "text เหตุผล - /detail 500 l");
    EXPECT_EQ(bare[8], "text น้ำปลา × 2.5 ชิ้น /body 500 l");
}

// Checks which document wins when several could apply. A voided status beats return data, return
// data beats a buyer or a copy label, and a buyer name, a tax id or a copy label beats the short
// receipt. Texts made of blanks count as absent.
TEST_F(ReceiptLayout, TheDocumentFollowsTheSaleAndTheCopyLabel) {
    struct Case {
        const char* name;
        std::function<void(Sale&)> change;
        QString copy;
        QString title;
    };
    const QString receipt = "text ใบเสร็จรับเงิน/ใบกำกับภาษีอย่างย่อ /detail 700 c";
    const QString invoice = "text ใบกำกับภาษี/ใบเสร็จรับเงิน/ใบส่งสินค้า /body 900 c";
    const QString credit = "text ใบลดหนี้ / ใบคืนเงิน /body 900 c";
    const QString cancel = "text ใบยกเลิกบิล /title 800 c";
    auto returned = [](Sale& s) { s.returnInfo = std::make_shared<SaleReturnInfo>(); };
    const Case cases[] = {
        {"plain", [](Sale&) {}, "", receipt},
        {"blank buyer fields",
         [](Sale& s) {
             s.setBuyerName(QStringLiteral("  ")), s.setBuyerTaxId(QStringLiteral("  "));
         },
         " ", receipt},
        {"buyer tax id", [](Sale& s) { s.setBuyerTaxId(QStringLiteral("0105551234567")); }, "",
         invoice},
        {"buyer name", [](Sale& s) { s.setBuyerName(QStringLiteral("บริษัท เอ")); }, "", invoice},
        {"copy label", [](Sale&) {}, "ต้นฉบับ", invoice},
        {"return", returned, "ต้นฉบับ", credit},
        {"return with a buyer",
         [&](Sale& s) {
             returned(s);
             s.setBuyerTaxId(QStringLiteral("0105551234567"));
         },
         "", credit},
        {"voided return",
         [&](Sale& s) {
             returned(s);
             s.status = SaleStatus::voided;
         },
         "", cancel},
    };
    for (const Case& c : cases) {
        // Rows start from a fresh paid sale, since change edits it in place and would otherwise
        // carry a buyer or a status into the next row.
        Sale sale = paidSale();
        c.change(sale);
        const QStringList out = body(sale, c.copy);
        EXPECT_TRUE(out.contains(c.title)) << c.name;
    }
}

// The VAT rows appear when the shop has VAT switched on or when the sale itself carries VAT, so
// switching the setting off does not hide tax already charged.
TEST_F(ReceiptLayout, TotalsLabelsAndVat) {
    auto totals = [&](const Sale& sale, bool fullTax) {
        RecordingSink sink;
        f.run(EscPosReceiptPrinter::writeSaleTotals(sink, sale, settings, fullTax));
        return sink.elements;
    };
    Sale sale = paidSale();
    EXPECT_TRUE(totals(sale, false).filter("VAT").isEmpty());
    settings.vatEnabled = true;
    EXPECT_EQ(totals(sale, false).filter("VAT"), (QStringList{"pair ก่อน VAT = 90 /detail 500 700",
                                                              "pair VAT 7% = 0 /detail 500 700"}));
    settings.vatEnabled = false;
    // The net is total minus VAT, 90 - 5.89 = 84.11. A rate of 0 falls back to the 7% label. With
    // 0.1 the label turns to 10% while the amount stays 5.89, because it is read from the sale and
    // not worked out from the rate.
    settings.vatRate = 0;
    sale.vatAmount = 5.89;
    EXPECT_EQ(totals(sale, false).filter("VAT"),
              (QStringList{"pair ก่อน VAT = 84.11 /detail 500 700",
                           "pair VAT 7% = 5.89 /detail 500 700"}));
    settings.vatRate = 0.1;
    EXPECT_TRUE(totals(sale, false).contains("pair VAT 10% = 5.89 /detail 500 700"));

    sale.setRedeemedCouponCode(QStringLiteral(" CPN-AB12 "));
    // Whole amounts print bare, others with two decimals, and thousands get a comma: 5 stays 5,
    // while 1500.5 becomes 1,500.50.
    sale.discount = 1500.5;
    sale.change = 0;
    PaymentSplit card;
    card.method = PaymentMethod::card;
    // A label of blanks counts as none and the row takes the name of the payment method; named
    // below shows its own label, trimmed. split and pp set no amount and still get a row, with 0.
    card.label = QStringLiteral("  ");
    card.amount = 1234.5;
    PaymentSplit named;
    named.method = PaymentMethod::custom;
    named.label = QStringLiteral(" TrueMoney ");
    named.amount = 5;
    PaymentSplit split;
    split.method = PaymentMethod::split;
    PaymentSplit pp;
    pp.method = PaymentMethod::promptPay;
    sale.payments = {card, named, split, pp};
    const QStringList out = totals(sale, false);
    EXPECT_TRUE(out.contains("pair ส่วนลด (คูปอง CPN-AB12) = 1,500.50 /body 500 700"));
    EXPECT_TRUE(out.contains("pair บัตร / EDC = 1,234.50 /body 500 700"));
    EXPECT_TRUE(out.contains("pair TrueMoney = 5 /body 500 700"));
    EXPECT_TRUE(out.contains("pair แบ่งชำระ = 0 /body 500 700"));
    EXPECT_TRUE(out.contains("pair พร้อมเพย์ = 0 /body 500 700"));
    // A change of 0 prints no row; once it is 30 the row comes back as the last element.
    EXPECT_TRUE(out.filter("เงินทอน").isEmpty());
    sale.change = 30;
    EXPECT_EQ(totals(sale, false).last(), "pair เงินทอน = 30 /body 500 700");
}

// The delivery line is told apart by its product id and not by its name. It leaves the item rows
// and expands into pairs after the goods: distance, fee, courier and commission.
TEST_F(ReceiptLayout, SaleLinesDeliveryAndQuantities) {
    Sale sale = paidSale();
    // The last arguments of item are the quantity and a discount on the line: 40 * 1 - 5 = 35 is
    // the fee printed. The 3.5 inside the name becomes the distance row.
    CartLine delivery = item(QStringLiteral("ค่าส่ง 3.5 กม"), 40, 1, 5);
    delivery.productId = QStringLiteral("_delivery");
    sale.lines = {item(QStringLiteral("ข้าว"), 45, 2), item(QStringLiteral("หมู"), 45, 1.5),
                  item(QStringLiteral("ไข่"), 1234.5, 1, 0.5), delivery};
    sale.setCourierName(QStringLiteral(" พี่วิน "));
    sale.setDeliveryCommission(10);
    auto lines = [&](bool fullTax) {
        RecordingSink sink;
        f.run(EscPosReceiptPrinter::writeSaleLines(sink, sale, fullTax));
        return sink.elements;
    };
    EXPECT_EQ(lines(false), (QStringList{
                                "pair ข้าว 2 x 45 = 90 /body 500 700",
                                "pair หมู 1.50 x 45 = 67.50 /body 500 700",
                                "pair ไข่ 1 x 1,234.50 = 1,234 /body 500 700",
                                "pair ระยะทาง = 3.5 กม. /body 500 700",
                                "pair ค่าส่ง = 35 /body 500 700",
                                "pair คนส่ง = พี่วิน /body 500 700",
                                "pair คอมฯ คนส่ง = 10 /detail 500 700",
                            }));
    // Full tax: items in detail size, the delivery pairs stay in body size.
    EXPECT_EQ(lines(true)[0], "pair ข้าว 2 x 45 = 90 /detail 500 700");
    EXPECT_EQ(lines(true)[4], "pair ค่าส่ง = 35 /body 500 700");

    sale.lines = {delivery};
    // A name without a number gives no distance row. The blank courier name below drops the
    // courier row and the commission with it, although a commission of 10 is still set on the
    // sale.
    editLine(sale.lines, 0, [&](CartLine& l) { l.name = QStringLiteral("ค่าส่ง"); });
    sale.setCourierName(QStringLiteral(" "));
    EXPECT_EQ(lines(false), QStringList{"pair ค่าส่ง = 35 /body 500 700"});
}

// Calls the coupon block on its own. Its discount has no thousands comma, 1000 and not 1,000 as in
// the totals, but fractions still get two decimals.
TEST_F(ReceiptLayout, CouponAmountsAndExpiry) {
    struct Case {
        double discount;
        const char* text;
    };
    for (const Case& c :
         {Case{50, "text ลด 50 บาท /total 900 c"}, Case{50.5, "text ลด 50.50 บาท /total 900 c"},
          Case{1000, "text ลด 1000 บาท /total 900 c"}}) {
        Sale sale = paidSale();
        sale.setIssuedCouponCode(QStringLiteral("CPN-AB12"));
        sale.setIssuedCouponDiscount(c.discount);
        RecordingSink sink;
        f.run(EscPosReceiptPrinter::writeIssuedCoupon(sink, sale));
        // A rule and the coupon heading come first, so the discount is element 2. value() gives an
        // empty string if the block is shorter, which fails the comparison instead of crashing.
        EXPECT_EQ(sink.elements.value(2), QString::fromUtf8(c.text));
        EXPECT_TRUE(sink.starting("text ซื้อครบ").isEmpty());
        EXPECT_TRUE(sink.starting("text หมดอายุ").isEmpty());
    }
    Sale none = paidSale();
    // A code of blanks means no coupon: nothing is written, not even the rule, although a discount
    // is set.
    none.setIssuedCouponCode(QStringLiteral("  "));
    none.setIssuedCouponDiscount(50);
    RecordingSink sink;
    f.run(EscPosReceiptPrinter::writeIssuedCoupon(sink, none));
    EXPECT_TRUE(sink.elements.isEmpty());

    // A code Code 128 cannot hold leaves the barcode out, not the block.
    Sale thai = paidSale();
    thai.setIssuedCouponCode(QStringLiteral("คูปอง"));
    thai.setIssuedCouponDiscount(20);
    RecordingSink wide(576);
    f.run(EscPosReceiptPrinter::writeIssuedCoupon(wide, thai));
    EXPECT_TRUE(wide.starting("picture").isEmpty());
    EXPECT_TRUE(wide.elements.contains("text รหัส คูปอง /body 900 c"));
}

// The first line becomes the branch when it reads as one, with or without brackets, and the
// brackets are removed. Other lines are trimmed and empty ones dropped. An ordinary address keeps
// its first line and gets an empty branch; blank input leaves both parts empty.
TEST(ReceiptAddressSplit, TheFirstLineMayNameTheBranch) {
    struct Case {
        const char* address;
        QStringList lines;
        const char* branch;
    };
    const Case cases[] = {
        {"(สาขา 2)\n99 ถนนสุขุมวิท", {"99 ถนนสุขุมวิท"}, "สาขา 2"},
        {"99 ถนนสุขุมวิท\nกรุงเทพฯ", {"99 ถนนสุขุมวิท", "กรุงเทพฯ"}, ""},
        {" (สำนักงานใหญ่) ", {}, "สำนักงานใหญ่"},
        {"สำนักงานสาขาย่อย\r\n\r\n  1 ซอยหนึ่ง \r\n", {"1 ซอยหนึ่ง"}, "สำนักงานสาขาย่อย"},
        {"\n\n", {}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        const BuyerAddressSplit split = splitBuyerAddressAndBranch(QString::fromUtf8(c.address));
        EXPECT_EQ(split.lines, c.lines) << c.address;
        EXPECT_EQ(split.branch, QString::fromUtf8(c.branch)) << c.address;
    }
}

TEST_F(ReceiptLayout, PromptPayAndMerchantQrBlocks) {
    Sale sale = paidSale();
    sale.total = 120;
    settings.promptPayId = QStringLiteral(" 0812345678 ");
    settings.promptPayName = QStringLiteral("ป้าแป๋ว");
    // The blanks around the id must go before the payload is built, since the expected code is
    // made from the bare number and the total of 120.
    const QStringList on = body(sale, QString(), 384, true);
    const QStringList expected = {
        "feed",
        "text สแกนพร้อมเพย์ /detail 800 c",
        "text ป้าแป๋ว · 0812345678 /detail 500 c",
        "text 120 /total 900 c",
        "qr " + PromptPayQr::buildPayload(QStringLiteral("0812345678"), 120),
    };
    EXPECT_EQ(on.mid(on.size() - 5), expected);

    // The shop's own switch, then the sale's, then the argument.
    settings.printPromptPayOnSlip = true;
    EXPECT_EQ(body(sale).filter("qr ").size(), 1);
    sale.printPromptPayQr = false;
    EXPECT_TRUE(body(sale).filter("qr ").isEmpty());
    EXPECT_EQ(body(sale, QString(), 384, true).filter("qr ").size(), 1);
    // Another shop's settings never put their PromptPay id on this sale.
    settings.storeId = QStringLiteral("0899999999");
    EXPECT_TRUE(body(sale, QString(), 384, true).filter("qr ").isEmpty());
    settings.storeId = sale.storeId;

    // An id that cannot be encoded has to stop the copy with PromptPayQr's own message. Leaving
    // the code out quietly would hand over a slip the customer cannot pay from.
    settings.promptPayId = QStringLiteral("12");
    try {
        body(sale, QString(), 384, true);
        ADD_FAILURE() << "an unusable PromptPay id must fail the copy";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.message(), PromptPayQr::invalidIdMessage());
    }

    // Merchant payloads need neither a PromptPay id nor a flag. They print in list order, each
    // with its own feed and caption, and a transfer argument of false suppresses them.
    settings.promptPayId.clear();
    sale.merchantReceiptQrs = {QStringLiteral("PAYLOAD-A"), QStringLiteral("PAYLOAD-B")};
    const QStringList merchant = body(sale);
    EXPECT_EQ(merchant.mid(merchant.size() - 6),
              (QStringList{"feed", "text QR รับชำระเงิน /detail 500 c", "qr PAYLOAD-A", "feed",
                           "text QR รับชำระเงิน /detail 500 c", "qr PAYLOAD-B"}));
    EXPECT_TRUE(body(sale, QString(), 384, std::nullopt, false).filter("qr ").isEmpty());
}

// Pictures are saved per channel and store, so both are stored first under the same store id that
// the sale is created with.
TEST_F(ReceiptLayout, TransferPicturesComeFromThisDevice) {
    const QString store = QStringLiteral("0812345678");
    ASSERT_TRUE(f.run(DevicePaymentQrStore::save(*f.ctx, QStringLiteral("transfer"),
                                                 QByteArray("pic-transfer"), store)));
    ASSERT_TRUE(f.run(
        DevicePaymentQrStore::save(*f.ctx, QStringLiteral("tmn"), QByteArray("pic-tmn"), store)));
    Sale sale = paidSale(store);

    // Returns the recorded picture bytes together with the elements. The saved bytes are plain
    // words and not images, so the content tells which channel a picture came from.
    auto pictures = [&](const Sale& s, std::optional<bool> flag) {
        RecordingSink sink;
        body(s, QString(), 384, std::nullopt, flag, &sink);
        QStringList out;
        for (const auto& p : sink.pictures) out << QString::fromLatin1(p.first);
        return std::make_pair(out, sink.elements);
    };
    // A saved picture alone prints nothing; the caller or the sale has to ask for it.
    EXPECT_TRUE(pictures(sale, std::nullopt).first.isEmpty());
    const auto one = pictures(sale, true);
    EXPECT_EQ(one.first, QStringList{"pic-transfer"});
    EXPECT_EQ(
        one.second.mid(one.second.size() - 4),
        (QStringList{"feed", "text สแกนเงินโอน /detail 800 c", "text 90 /total 900 c", "qrImage"}));

    // Merchant payloads stand in for the transfer picture unless the sale asked for it.
    sale.merchantReceiptQrs = {QStringLiteral("PAYLOAD")};
    EXPECT_TRUE(pictures(sale, true).first.isEmpty());
    // The merchant payload is still set and the next call passes no flag, so it is the sale's own
    // request that brings the picture back.
    sale.printTransferQr = true;
    EXPECT_EQ(pictures(sale, std::nullopt).first, QStringList{"pic-transfer"});

    // The repeated transfer id prints once, tmn follows in list order, and kplus is passed over,
    // as no picture was saved for it here.
    sale.receiptImageQrChannelIds = {QStringLiteral("transfer"), QStringLiteral("transfer"),
                                     QStringLiteral("tmn"), QStringLiteral("kplus")};
    const auto two = pictures(sale, true);
    EXPECT_EQ(two.first, (QStringList{"pic-transfer", "pic-tmn"}));
    EXPECT_EQ(two.second.filter("สแกน"),
              (QStringList{"text สแกนเงินโอน /detail 800 c", "text สแกน QR ร้านค้า /detail 800 c"}));
    // false from the caller wins over both printTransferQr and the channel list.
    EXPECT_TRUE(pictures(sale, false).first.isEmpty());
}

}  // namespace
}  // namespace korvanta
