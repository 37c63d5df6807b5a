/*
 * Checks the sale detail page against bills in the sale queue: which parts each kind of bill
 * shows, when the page rebuilds, and what reprint, tax invoice and member steps write back. A test
 * stores its bills, opens the page, then clicks or updates the queue and reads the result from the
 * widgets, from stored() or from the fixture's recorded lists. The builders below vary one plain
 * bill, b1, with a total of 70; returnedBill and creditNote name each other's ids and are stored
 * as a pair where a test needs the link from both sides.
 */
#include <QCheckBox>

#include "app/services/reports/report_sales_lists.h"
#include "platform/json/json.h"
#include "sale_detail_fixture.h"
#include "support/pdf_text.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

const QString kTaxId = QStringLiteral("0105555000001");
const QString kBuyer = QStringLiteral("บริษัท ทดสอบ จำกัด");

// Changes the VAT amount only; the total stays. The 4.58 used below is the tax contained in 70 at
// 7%: 70 × 7 / 107.
Sale withVat(Sale s, double vat) {
    s.vatAmount = vat;
    return s;
}

Sale creditNote() {
    // Returns are stored with negative figures: one piece at 10 gives -1 and -10, and the VAT
    // inside it is -0.65 (10 × 7 / 107, rounded).
    Sale s = sale(QStringLiteral("c1"), {billLine(QStringLiteral("p_a"), -1, 10)});
    s.total = -10;
    s.vatAmount = -0.65;
    auto info = std::make_shared<SaleReturnInfo>();
    info->sourceSaleId = QStringLiteral("b1");
    info->sourceReceiptNo = QStringLiteral("R-b1");
    info->reason = QStringLiteral("สินค้าชำรุด");
    s.returnInfo = info;
    return s;
}

Sale returnedBill() {
    Sale s = plainBill();
    // The bill's side of the link; the note's side is sourceSaleId in creditNote.
    s.refundDocumentIds = {QStringLiteral("c1")};
    return s;
}

Sale serviceBill() {
    Sale s = plainBill();
    // The extra line is added to subtotal and total by hand, since nothing here recomputes them:
    // 70 + 50 = 120.
    s.lines.append(billLine(QStringLiteral("svc_topup"), 1, 50));
    s.subtotal += 50;
    s.total += 50;
    return s;
}

Sale cardBill() {
    Sale s = plainBill();
    // The terminal data is the only difference from plainBill, so the missing member button in
    // that case is due to it.
    s.payments.first().edc = platform::Json::object({{"terminalId", "T1"}});
    return s;
}

// The bill's ids with the case's suffix, so each case has rows of its own.
Sale tagged(Sale s, const QString& tag) {
    // Ids and the links between them move together: with tag _2, b1 becomes b1_2 and its refund id
    // c1 becomes c1_2, so a tagged bill still finds its tagged note.
    s.id += tag;
    s.receiptNo += tag;
    if (s.returnInfo) {
        // A copied Sale still shares its returnInfo with the source, so the info is copied before
        // its id changes; the original keeps its own link.
        auto info = std::make_shared<SaleReturnInfo>(*s.returnInfo);
        info->sourceSaleId += tag;
        s.returnInfo = info;
    }
    for (QString& id : s.refundDocumentIds) id += tag;
    return s;
}

}  // namespace

// ---- what each kind of bill shows -------------------------------------------------

TEST_F(SaleDetailTest, EachKindOfBillShowsItsOwnPartsAndActions) {
    struct Case {
        const char* name;
        QList<Sale> stored;
        QString open;
        QStringList shown;
        QStringList hidden;
        QString vat;    // the VAT row's text, empty for none
        QString total;  // the total row's text
    };
    // Only the ordinary bill offers the member change. A credit note, a bill that has credit
    // notes, a counter service line and a card terminal payment each take that button away. The
    // tax invoice button is expected to be gone in the two credit note cases but stays with a
    // counter service line.
    const Case cases[] = {
        {"ordinary",
         {withVat(plainBill(), 4.58)},
         QStringLiteral("b1"),
         {"sale-detail-print", "sale-detail-manage", "sale-detail-edit-member",
          "sale-detail-tax-invoice"},
         {"document-b1-slip", "sale-detail-credit-note", "sale-detail-voided"},
         QStringLiteral("VAT 7%|4.58"),
         QStringLiteral("ยอดสุทธิ|70")},
        {"credit note",
         {creditNote()},
         QStringLiteral("c1"),
         {"document-c1-slip", "document-c1-pdf", "sale-detail-credit-note"},
         {"sale-detail-print", "sale-detail-manage", "sale-detail-edit-member",
          "sale-detail-tax-invoice"},
         QStringLiteral("VAT ที่ลด|0.65"),
         QStringLiteral("ยอดคืนเงิน|10")},
        {"with credit notes",
         {returnedBill(), creditNote()},
         QStringLiteral("b1"),
         {"sale-detail-print", "sale-detail-manage", "sale-detail-returns-note",
          "sale-detail-refund-c1", "document-c1-pdf"},
         {"sale-detail-tax-invoice", "sale-detail-edit-member", "document-b1-slip"},
         {},
         QStringLiteral("ยอดสุทธิ|70")},
        {"counter service",
         {serviceBill()},
         QStringLiteral("b1"),
         {"sale-detail-print", "sale-detail-tax-invoice"},
         {"sale-detail-edit-member"},
         {},
         QStringLiteral("ยอดสุทธิ|120")},
        {"card terminal",
         {cardBill()},
         QStringLiteral("b1"),
         {"sale-detail-print"},
         {"sale-detail-edit-member"},
         {},
         QStringLiteral("ยอดสุทธิ|70")},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tag = QStringLiteral("_%1").arg(index++);
        for (const Sale& s : c.stored) store(tagged(s, tag));
        open(c.open + tag);
        // Some widget names carry a bill's id, so they need the tag too: in the first case
        // document-b1-slip is looked up as document-b1_0-slip. Names without an id pass through
        // unchanged.
        auto named = [&tag](QString name) {
            return name.replace(QStringLiteral("b1"), QStringLiteral("b1") + tag)
                .replace(QStringLiteral("c1"), QStringLiteral("c1") + tag);
        };
        for (const QString& name : c.shown)
            EXPECT_NE(part(named(name)), nullptr) << name.toStdString();
        for (const QString& name : c.hidden)
            EXPECT_EQ(part(named(name)), nullptr) << name.toStdString();
        // texts() gives an empty string for a missing row, which is how the cases without VAT text
        // check that the row is absent.
        EXPECT_EQ(texts(QStringLiteral("sale-detail-vat")), c.vat);
        EXPECT_EQ(texts(QStringLiteral("sale-detail-total")), c.total);
        const std::optional<Sale> bill = detail->currentSale();
        ASSERT_TRUE(bill);
        // The row's state is compared with the sale's own rule, so this holds for each kind
        // without a column in the table. The member row itself has to exist in all of them, even
        // where its edit button is hidden.
        EXPECT_EQ(part(QStringLiteral("sale-detail-member"))->isEnabled(), bill->canEditBill());
        nav->pop();
        settle();
    }
}

TEST_F(SaleDetailTest, CreditNoteLinesAndRefundCardsReadWithoutSigns) {
    store(returnedBill());
    store(creditNote());
    open(QStringLiteral("c1"));
    // Stored as -1 and -10, shown as 1 and 10: the word for a return in front carries the meaning
    // of the sign.
    EXPECT_EQ(texts(QStringLiteral("sale-detail-line-0")), QStringLiteral("คืน p_a × 1|10"));
    EXPECT_TRUE(texts(QStringLiteral("sale-detail-credit-note"))
                    .startsWith(QStringLiteral("ใบลดหนี้ · อ้างอิง R-b1\nสินค้าชำรุด")));
    nav->pop();
    settle();
    // The same note seen from the bill it refers to: its card repeats the reason, the amount and
    // the returned lines, again without signs.
    open();
    EXPECT_TRUE(texts(QStringLiteral("sale-detail-refund-c1"))
                    .contains(QStringLiteral("สินค้าชำรุด · คืน 10 บาท|p_a × 1 ชิ้น")));
    EXPECT_EQ(texts(QStringLiteral("sale-detail-returns-note")),
              QStringLiteral("บิลนี้มีใบลดหนี้ 1 ฉบับ · คงยอดบิลเดิมไว้ในประวัติ"));
}

TEST_F(SaleDetailTest, MoneyReadsAsMoneyAndThePaymentIsNamed) {
    // 3.6 shows the money format: a fraction gets two decimals (3.60), while a whole amount such
    // as 70 gets none.
    store(withVat(plainBill(), 3.6));
    open();
    EXPECT_EQ(texts(QStringLiteral("sale-detail-vat")), QStringLiteral("VAT 7%|3.60"));
    EXPECT_EQ(texts(QStringLiteral("sale-detail-total")), QStringLiteral("ยอดสุทธิ|70"));
    // Net of the change.
    EXPECT_EQ(texts(QStringLiteral("sale-detail-payment")), QStringLiteral("ชำระโดย|เงินสด"));
    nav->pop();
    settle();

    // The tag keeps this bill apart from the b1 already stored above.
    Sale split = tagged(plainBill(), QStringLiteral("_split"));
    PaymentSplit cash;
    cash.method = PaymentMethod::cash;
    cash.amount = 50;
    PaymentSplit qr;
    qr.method = PaymentMethod::promptPay;
    qr.amount = 20.5;
    // With more than one payment each method is listed with its amount. The total is set to match,
    // 50 + 20.5 = 70.5, and the change is zero so that nothing is taken off the cash part.
    split.payments = {cash, qr};
    split.total = 70.5;
    split.change = 0;
    store(split);
    open(split.id);
    EXPECT_EQ(texts(QStringLiteral("sale-detail-payment")),
              QStringLiteral("ชำระโดย|เงินสด 50 / พร้อมเพย์ 20.50"));
    EXPECT_EQ(texts(QStringLiteral("sale-detail-total")), QStringLiteral("ยอดสุทธิ|70.50"));
}

TEST_F(SaleDetailTest, VoidedBillShowsItsReasonAndOnlyItsDocuments) {
    Sale s = plainBill();
    // Only the status is set and no reason, so the text falls back to a dash.
    s.status = SaleStatus::voided;
    store(s);
    open();
    // Its member cannot change: no step offers to.
    EXPECT_EQ(part(QStringLiteral("sale-detail-member-action")), nullptr);
    EXPECT_FALSE(texts(QStringLiteral("sale-detail-member")).contains(QStringLiteral("เลือกสมาชิก")));
    EXPECT_TRUE(texts(QStringLiteral("sale-detail-member")).contains(QStringLiteral("บิลยกเลิกแล้ว")));
    EXPECT_EQ(texts(QStringLiteral("sale-detail-voided")), QStringLiteral("ยกเลิกแล้ว\nเหตุผล: -"));
    EXPECT_EQ(texts(QStringLiteral("sale-detail-total")), QStringLiteral("ยอดที่ยกเลิก|70"));
    EXPECT_EQ(part(QStringLiteral("sale-detail-print")), nullptr);
    // Voiding takes the print button away, but the bill's A4 document can still be reached.
    EXPECT_NE(part(QStringLiteral("document-b1-a4")), nullptr);
}

TEST_F(SaleDetailTest, FollowsTheHistoryAndShowsNothingForAnotherShop) {
    store(withVat(plainBill(), 4.58));
    open();
    // The edit starts from the stored row, and the page is not told directly: it has to pick the
    // change up from the queue.
    Sale edited = *stored();
    edited.memberId = QStringLiteral("m1");
    edited.memberName = QStringLiteral("สมชาย");
    cloud.run(queue().update(edited));
    settle();
    EXPECT_TRUE(texts(QStringLiteral("sale-detail-member")).contains(QStringLiteral("สมชาย")));

    // With zero VAT the row disappears as a whole; it does not show 0.00.
    edited.vatAmount = 0;
    cloud.run(queue().update(edited));
    settle();
    EXPECT_EQ(part(QStringLiteral("sale-detail-vat")), nullptr);

    // The page was opened for kBillShop, so once the session belongs to another shop it must drop
    // the receipt that is already on screen.
    StoreSession other;
    other.storeId = QStringLiteral("0899999999");
    other.staffRole = StaffRole::owner;
    cells().set(sessionProvider, std::make_shared<const StoreSession>(other));
    settle();
    EXPECT_NE(part(QStringLiteral("sale-detail-missing")), nullptr);
    EXPECT_EQ(part(QStringLiteral("sale-detail-receipt")), nullptr);
}

// Another bill's change is looked at without a rebuild; its own change, and
// a credit note of it that only the cloud's receipts hold, rebuild it.
TEST_F(SaleDetailTest, RebuildsOnlyWhenItsBillOrItsCreditNotesChange) {
    Sale cloudNote = creditNote();
    cloudNote.id = QStringLiteral("c9");
    cloudNote.receiptNo = QStringLiteral("R-c9");
    cloudNote.cloudSynced = true;
    // The loader shares this list with the test, so filling it later changes what the next load
    // returns. It starts empty, which keeps c9 out of reach at first.
    auto cloudSales = std::make_shared<QList<Sale>>();
    cells().set(
        reportSalesLoaderProvider,
        ReportSalesRangeLoader([cloudSales](QString, std::optional<QDate>, std::optional<QDate>)
                                   -> QCoro::Task<QList<Sale>> { co_return *cloudSales; }));
    Sale bill = returnedBill();
    // The bill names c9 from the start, so the card can appear later without any change to the
    // bill itself.
    bill.refundDocumentIds.append(QStringLiteral("c9"));
    store(bill);
    store(creditNote());
    Sale other = plainBill();
    other.id = QStringLiteral("b2");
    store(other);
    open();
    EXPECT_NE(part(QStringLiteral("sale-detail-refund-c1")), nullptr);
    EXPECT_EQ(part(QStringLiteral("sale-detail-refund-c9")), nullptr);
    // Both counters are read after open() has settled, so the work of the first build is not
    // counted below.
    const int rebuilds = detail->rebuilds();
    const int refreshes = detail->refreshes();

    other.memberName = QStringLiteral("สมหญิง");
    cloud.run(queue().update(other));
    settle();
    // A change to b2 makes the page look again, hence more refreshes, but nothing it shows
    // differs, so the rebuild count must stand still.
    EXPECT_GT(detail->refreshes(), refreshes);
    EXPECT_EQ(detail->rebuilds(), rebuilds);

    Sale edited = *stored();
    edited.memberId = QStringLiteral("m1");
    edited.memberName = QStringLiteral("สมชาย");
    cloud.run(queue().update(edited));
    settle();
    // The bill's own change must cost exactly one rebuild.
    EXPECT_EQ(detail->rebuilds(), rebuilds + 1);
    EXPECT_TRUE(texts(QStringLiteral("sale-detail-member")).contains(QStringLiteral("สมชาย")));

    // The other till's note reaches the merged list: its card follows.
    *cloudSales = {cloudNote};
    // Filling the list tells nobody; the source has to be refreshed before the page can see the
    // new note. The count of two then joins c1 from the queue with c9 from the loader.
    cloud.run(cells().read(reportSalesSourceProvider).refresh());
    settle();
    EXPECT_NE(part(QStringLiteral("sale-detail-refund-c9")), nullptr);
    EXPECT_NE(part(QStringLiteral("sale-detail-refund-c1")), nullptr);
    EXPECT_EQ(texts(QStringLiteral("sale-detail-returns-note")),
              QStringLiteral("บิลนี้มีใบลดหนี้ 2 ฉบับ · คงยอดบิลเดิมไว้ในประวัติ"));
}

// ---- reprint ----------------------------------------------------------------------

TEST_F(SaleDetailTest, ReprintWithoutQrOptionsPrintsAtOnce) {
    store(plainBill());
    open();
    click(QStringLiteral("sale-detail-print"));
    // The shop has no PromptPay id and the bill holds no transfer QR, so there is nothing to ask
    // and the print starts from the click itself.
    EXPECT_EQ(dialog(), nullptr);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(options.first().printPromptPayQr, false);
    // Unset is not the same as false here: it means that no choice about the transfer QR was made.
    // The tax invoice slip passes an explicit false.
    EXPECT_FALSE(options.first().printTransferQr.has_value());
    EXPECT_EQ(options.first().shopName, QStringLiteral("ร้านทดสอบ"));
    EXPECT_EQ(notice(), QStringLiteral("พิมพ์ใบเสร็จ R-b1 แล้ว"));
    EXPECT_FALSE(detail->busy());
}

TEST_F(SaleDetailTest, ReprintAsksOnlyTheOfferedQrAndPassesTheChoice) {
    // The PromptPay id alone brings the question up. Its box is the only one, as the bill has no
    // stored transfer QR.
    setSettings(true, QStringLiteral("0812345678"));
    store(plainBill());
    open();
    click(QStringLiteral("sale-detail-print"));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_NE(part(QStringLiteral("reprint-promptpay")), nullptr);
    EXPECT_EQ(part(QStringLiteral("reprint-transfer")), nullptr);
    click(QStringLiteral("reprint-cancel"));
    EXPECT_TRUE(printed.isEmpty());

    // The cancelled question left nothing behind, so the same button asks again, and the box
    // ticked now has to reach the print options.
    click(QStringLiteral("sale-detail-print"));
    part<QCheckBox>(QStringLiteral("reprint-promptpay"))->setChecked(true);
    click(QStringLiteral("reprint-print"));
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(options.first().printPromptPayQr, true);
    EXPECT_FALSE(options.first().printTransferQr.has_value());
    EXPECT_FALSE(stored()->printPromptPayQr.has_value());  // this print only
}

TEST_F(SaleDetailTest, ReprintOffersTheStoredTransferQrWithItsDefault) {
    Sale s = plainBill();
    // A QR text kept on the bill is what offers the transfer box; the shop has no PromptPay id
    // here.
    s.merchantReceiptQrs = {QStringLiteral("000201...")};
    store(s);
    open();
    click(QStringLiteral("sale-detail-print"));
    auto* box = part<QCheckBox>(QStringLiteral("reprint-transfer"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(box->text(), QStringLiteral("พิมพ์ QR รับชำระเงินลงสลิป"));
    // The box is left as it opened, so the true below comes from its default.
    click(QStringLiteral("reprint-print"));
    ASSERT_EQ(options.size(), 1);
    EXPECT_EQ(options.first().printTransferQr, true);
}

TEST_F(SaleDetailTest, ReprintFailuresAndAnOffPrinterSayWhy) {
    store(plainBill());
    open();
    printError = QStringLiteral("ยังไม่รองรับบลูทูธในแอปนี้");
    click(QStringLiteral("sale-detail-print"));
    EXPECT_EQ(notice(), QStringLiteral("พิมพ์ใบเสร็จไม่สำเร็จ: ยังไม่รองรับบลูทูธในแอปนี้"));
    // A failed print has to clear the busy state as well; the page is used again right below.
    EXPECT_FALSE(detail->busy());

    // The failed attempt was recorded too, so the list is emptied before checking that nothing
    // more is printed.
    printed.clear();
    // Switched off while the page is open: the click must go by the settings of that moment and
    // not by those read at opening.
    setSettings(false);
    click(QStringLiteral("sale-detail-print"));
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_EQ(notice(), QStringLiteral("ยังไม่ได้เปิดเครื่องพิมพ์ใบเสร็จ — ไปที่ตั้งค่าร้าน"));
}

// ---- tax invoice ------------------------------------------------------------------

TEST(SaleDetailPrefill, SplitsTheBranchAndFallsBackToMemberAndBook) {
    struct Case {
        const char* name;
        QString address;
        QString branch;
        QString rest;
    };
    // The first address line counts as a branch only when it carries the branch word. A bare 00001
    // could belong to the address, so it stays there and the branch is left empty.
    const Case cases[] = {
        {"branch line", QStringLiteral("สาขา 00001\n1 ถนนสุขุมวิท"), QStringLiteral("สาขา 00001"),
         QStringLiteral("1 ถนนสุขุมวิท")},
        {"number only", QStringLiteral("00001\n1 ถนนสุขุมวิท"), QString(),
         QStringLiteral("00001\n1 ถนนสุขุมวิท")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sale s = plainBill();
        s.setBuyerAddress(c.address);
        const BuyerInfo info = buyerFormInput(s, std::nullopt);
        EXPECT_EQ(info.branch, c.branch);
        EXPECT_EQ(info.address, c.rest);
    }
    // The bill has no buyer name, phone, branch or address of its own. The name comes from the
    // member, and so does the phone, trimmed and ahead of the book's 0822222222; branch and
    // address come from the book entry.
    Sale s = plainBill();
    s.memberName = QStringLiteral("สมชาย");
    s.memberPhone = QStringLiteral(" 0811111111 ");
    s.setBuyerTaxId(kTaxId);
    TaxBuyer entry;
    entry.phone = QStringLiteral("0822222222");
    entry.branch = QStringLiteral("สำนักงานใหญ่");
    entry.address = QStringLiteral("9 ถนนพระราม 4");
    const BuyerInfo info = buyerFormInput(s, entry);
    EXPECT_EQ(info.name, QStringLiteral("สมชาย"));
    EXPECT_EQ(info.phone, QStringLiteral("0811111111"));
    EXPECT_EQ(info.branch, QStringLiteral("สำนักงานใหญ่"));
    EXPECT_EQ(info.address, QStringLiteral("9 ถนนพระราม 4"));
    EXPECT_EQ(info.taxId, kTaxId);
}

TEST(SaleDetailFiles, TaxInvoiceNameKeepsOnlyPlainCharacters) {
    EXPECT_EQ(taxInvoiceFileName(QStringLiteral("R-26_01")),
              QStringLiteral("tax-invoice-R-26_01.pdf"));
    // Each character outside the plain set becomes one underscore: two dots and a slash give
    // three, so ../01 turns into ___01 and cannot add a folder to the name. Hyphens and
    // underscores stay, as the first check shows.
    EXPECT_EQ(taxInvoiceFileName(QStringLiteral("../01")), QStringLiteral("tax-invoice-___01.pdf"));
}

TEST_F(SaleDetailTest, TaxInvoicePdfStoresTheBuyerForUploadAndInTheBook) {
    Sale s = plainBill();
    s.setBuyerPhone(QStringLiteral("0899999999"));
    // Marked as synced so that the switch back to unsynced after the buyer is stored can be seen.
    s.cloudSynced = true;
    store(s);
    open();
    click(QStringLiteral("sale-detail-tax-invoice"));
    ASSERT_NE(buyerForm(), nullptr);
    EXPECT_EQ(field("buyer-phone")->text(), QStringLiteral("0899999999"));
    field("buyer-taxid")->setText(kTaxId);
    // The leading spaces must be gone from the stored name, both on the bill and in the book.
    field("buyer-name")->setText(QStringLiteral("  ") + kBuyer);
    field("buyer-branch")->setText(QStringLiteral("สำนักงานใหญ่"));
    field("buyer-phone")->clear();
    click(QStringLiteral("tax-invoice-output-pdf"));

    const std::optional<Sale> after = stored();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->buyerName(), kBuyer);
    EXPECT_EQ(after->buyerTaxId(), kTaxId);
    // Branch and address share one stored text, the reverse of the split in buyerFormInput. With
    // no address typed, the branch stands alone.
    EXPECT_EQ(after->buyerAddress(), QStringLiteral("สำนักงานใหญ่"));
    EXPECT_EQ(after->buyerPhone(), QStringLiteral("0899999999"));  // an empty field keeps it
    EXPECT_FALSE(after->cloudSynced);                              // the upload carries it
    EXPECT_EQ(queue().pendingCount(), 1);
    ASSERT_TRUE(book().byTaxId(kBillShop, kTaxId));
    EXPECT_EQ(book().byTaxId(kBillShop, kTaxId)->name, kBuyer);

    // Being fatal, this check also guards first() below against an empty list.
    ASSERT_EQ(sharedNames, QStringList{QStringLiteral("tax-invoice-R-b1.pdf")});
    PdfReader pdf(sharedBytes.first());
    ASSERT_TRUE(pdf.ok());
    int pagesWithBuyer = 0;
    // Counts pages, not hits: the buyer has to appear on the original and on the copy, however
    // often a page repeats the name.
    for (int p = 0; p < pdf.pages(); ++p) pagesWithBuyer += pdf.has(p, kBuyer) ? 1 : 0;
    EXPECT_EQ(pagesWithBuyer, 2);
    EXPECT_EQ(notice(), QStringLiteral("สร้างใบกำกับภาษีแล้ว (ต้นฉบับ + สำเนา)"));
}

TEST_F(SaleDetailTest, TaxInvoiceWithoutTaxIdSkipsTheBookAndSlipPrintsTwoCopies) {
    store(plainBill());
    open();
    click(QStringLiteral("sale-detail-tax-invoice"));
    // Only a name is given. The bill still keeps the buyer, but without a tax id no entry is made
    // in the book.
    field("buyer-name")->setText(kBuyer);
    click(QStringLiteral("tax-invoice-output-slip"));
    EXPECT_EQ(stored()->buyerName(), kBuyer);
    EXPECT_TRUE(book().forStore(kBillShop).isEmpty());
    // One print call carries both copies as labels in documentCopies; the printer is not called
    // twice.
    ASSERT_EQ(options.size(), 1);
    EXPECT_EQ(options.first().documentCopies,
              (QStringList{QStringLiteral("ต้นฉบับ"), QStringLiteral("สำเนา")}));
    EXPECT_EQ(options.first().printPromptPayQr, false);
    EXPECT_EQ(options.first().printTransferQr, false);
    EXPECT_EQ(notice(), QStringLiteral("พิมพ์ใบกำกับ R-b1 แล้ว (ต้นฉบับ + สำเนา)"));
}

TEST_F(SaleDetailTest, CancelledFormChangesNothing) {
    store(plainBill());
    open();
    click(QStringLiteral("sale-detail-tax-invoice"));
    // A text typed before cancelling must reach neither the bill nor the printer.
    field("buyer-name")->setText(kBuyer);
    click(QStringLiteral("buyer-cancel"));
    EXPECT_FALSE(stored()->buyerName().has_value());
    EXPECT_TRUE(printed.isEmpty());
}

// ---- member -----------------------------------------------------------------------

TEST_F(SaleDetailTest, AnotherMemberReplacesTheOldAndDropsItsPoints) {
    Sale s = plainBill();
    s.memberId = QStringLiteral("m1");
    s.memberPhone = QStringLiteral("0811111111");
    s.memberName = QStringLiteral("สมชาย");
    s.memberPointsEarned = 7;
    s.memberPointsBalance = 70;
    s.cloudSynced = true;
    store(s);
    // The queue is told that the bill as it stands has been uploaded, so an unsynced state later
    // can only come from the member change.
    cloud.run(queue().markSynced(s.id, s.storeId, s));
    open();
    Member m;
    m.id = QStringLiteral("m2");
    m.phone = QStringLiteral("0822222222");
    m.name = QStringLiteral("สมหญิง");
    // The scripted picker hands out this member when the edit button is clicked.
    nextMember = m;
    click(QStringLiteral("sale-detail-edit-member"));
    const Sale after = *stored();
    EXPECT_EQ(after.memberId, QStringLiteral("m2"));
    EXPECT_EQ(after.memberPhone, QStringLiteral("0822222222"));
    EXPECT_EQ(after.memberName, QStringLiteral("สมหญิง"));
    // The 7 points and the balance of 70 belonged to the first member, so they are cleared and not
    // carried over to the new one.
    EXPECT_FALSE(after.memberPointsEarned.has_value());
    EXPECT_FALSE(after.memberPointsBalance.has_value());
    EXPECT_FALSE(after.cloudSynced);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกสมาชิกในบิลแล้ว"));
    EXPECT_TRUE(texts(QStringLiteral("sale-detail-member")).contains(QStringLiteral("สมหญิง")));

    // On a bill with a member this button removes the member, with no picker involved.
    click(QStringLiteral("sale-detail-member-action"));
    const Sale cleared = *stored();
    // Any one of the five fields left behind fails the check.
    EXPECT_FALSE(cleared.memberId || cleared.memberPhone || cleared.memberName ||
                 cleared.memberPointsEarned || cleared.memberPointsBalance);
    EXPECT_EQ(notice(), QStringLiteral("ลบสมาชิกออกจากบิลแล้ว"));
}

TEST_F(SaleDetailTest, MemberChangeNeedsTheEditRight) {
    store(plainBill());
    // The signed-in staff may void bills but holds no right to edit them.
    signIn(StaffPermissionSet{StaffPermission::voidBill});
    open();
    Member m;
    m.id = QStringLiteral("m2");
    m.phone = QStringLiteral("0822222222");
    // A member stands ready, so an unchanged bill cannot be put down to an empty pick.
    nextMember = m;
    // Called directly and not through the button, so the right is checked in the method itself
    // whatever the page shows. cloud.run waits for the task to finish before the bill is read.
    cloud.run(detail->editMember());
    EXPECT_FALSE(stored()->memberId.has_value());
}
