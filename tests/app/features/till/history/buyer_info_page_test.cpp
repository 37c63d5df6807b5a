/*
 * Drives the tax invoice's buyer form through its widgets: a test seeds the buyer book, opens the
 * form, edits fields by object name and checks the texts, the hint and the answer. openForm starts
 * the page as a detached coroutine, so the test body goes on while the form waits for input, and
 * the result reaches answer and answered once the form is done. Buyers a test expects the form to
 * find are saved before openForm.
 */
#include <QKeyEvent>
#include <QPlainTextEdit>

#include "sale_detail_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

const QString kTaxId = QStringLiteral("0105555000001");

class BuyerFormTest : public SaleDetailTest {
protected:
    // Opens the form for input; the answer lands in answer.
    void openForm(BuyerInfo input = {}) {
        // answered is set only after the co_await returns, which tells a form still waiting from
        // one that closed with an empty answer. input is captured by value because openForm can
        // return while the coroutine is still waiting.
        platform::detach(platform::runOwned([this, input]() -> QCoro::Task<void> {
                             answer = co_await openBuyerInfoPage(host, input);
                             answered = true;
                         }),
                         QStringLiteral("buyer form test"));
        settle();
        ASSERT_NE(buyerForm(), nullptr);
    }
    // Types text one character at a time, as a keyboard would.
    void type(QLineEdit* field, const QString& text) {
        // insert() goes through the field's validation and signals a change for each character,
        // where one setText() would hand over the whole text at once.
        for (QChar c : text) field->insert(QString(c));
    }
    QWidget* focused() const { return window->focusWidget(); }

    std::optional<BuyerInfo> answer;
    bool answered = false;
};

}  // namespace

TEST_F(BuyerFormTest, TypedTaxIdFromTheBookFillsTheFormAndKeepsTheFocus) {
    saveBuyer(kTaxId, QStringLiteral("บริษัท เอ จำกัด"), QStringLiteral("สำนักงานใหญ่"),
              QStringLiteral("1 ถนนสีลม"), QStringLiteral("021234567"));
    openForm();
    // With the window active, setFocus() below gives real focus, so a fill that moved it would
    // show.
    QApplication::setActiveWindow(window.get());
    field("buyer-name")->setText(QStringLiteral("พิมพ์ไว้ก่อน"));
    QLineEdit* taxId = field("buyer-taxid");
    taxId->setFocus();
    // Twelve digits are one short of a full id, so the typed name has to stay. The last digit
    // completes 0105555000001 and the book's entry then overwrites it.
    type(taxId, kTaxId.left(12));
    EXPECT_EQ(field("buyer-name")->text(), QStringLiteral("พิมพ์ไว้ก่อน"));
    type(taxId, kTaxId.right(1));
    EXPECT_EQ(field("buyer-name")->text(), QStringLiteral("บริษัท เอ จำกัด"));
    EXPECT_EQ(field("buyer-branch")->text(), QStringLiteral("สำนักงานใหญ่"));
    EXPECT_EQ(part<QPlainTextEdit>(QStringLiteral("buyer-address"))->toPlainText(),
              QStringLiteral("1 ถนนสีลม"));
    EXPECT_EQ(field("buyer-phone")->text(), QStringLiteral("021234567"));
    EXPECT_EQ(buyerForm()->hint(), QStringLiteral("พบในสมุดผู้ขอใบกำกับ · บริษัท เอ จำกัด"));
    EXPECT_EQ(focused(), taxId);

    // Cutting the id back to nine digits withdraws the hint but leaves the filled texts in place.
    taxId->setText(kTaxId.left(9));
    EXPECT_FALSE(buyerForm()->hint().has_value());
    EXPECT_EQ(field("buyer-name")->text(), QStringLiteral("บริษัท เอ จำกัด"));
}

TEST_F(BuyerFormTest, TaxIdTakesDigitsOnlyUpToThirteen) {
    openForm();
    QLineEdit* taxId = field("buyer-taxid");
    // Letters and signs are dropped one by one, so 12a3-4 leaves 1234. Of the next 13 digits only
    // nine still fit: 1234 + 567890123.
    type(taxId, QStringLiteral("12a3-4"));
    EXPECT_EQ(taxId->text(), QStringLiteral("1234"));
    type(taxId, QStringLiteral("5678901234567"));
    EXPECT_EQ(taxId->text(), QStringLiteral("1234567890123"));
}

TEST_F(BuyerFormTest, BootCompletesAPrefilledTaxIdFromTheBook) {
    Sale s = plainBill();
    s.setBuyerTaxId(QStringLiteral("0994000123456"));
    s.setBuyerName(QStringLiteral("บริษัท บิลเก่า จำกัด"));
    s.setBuyerAddress(QStringLiteral("8 ถนนราชดำเนิน"));
    store(s);
    saveBuyer(kTaxId, QStringLiteral("บริษัท เอ จำกัด"), {}, QStringLiteral("1 ถนนสีลม"));
    BuyerInfo input;
    input.taxId = kTaxId;
    // This name differs from the book's for the same tax id, so the check below shows that the
    // book wins.
    input.name = QStringLiteral("ชื่อจากบิล");
    openForm(input);
    settle();
    EXPECT_FALSE(buyerForm()->booting());
    EXPECT_EQ(field("buyer-name")->text(), QStringLiteral("บริษัท เอ จำกัด"));
    // The bills' buyers joined the book.
    EXPECT_TRUE(book().byTaxId(kBillShop, QStringLiteral("0994000123456")).has_value());
}

TEST_F(BuyerFormTest, SuggestionsStopAtTwelveAndThePastBuyerSearchListsAll) {
    // The number is padded to two places, giving the 13-digit ids 0105555000000 to 0105555000014,
    // more buyers than the suggestion limit lets through.
    for (int i = 0; i < 15; ++i)
        saveBuyer(QStringLiteral("01055550000%1").arg(i, 2, 10, QChar(u'0')),
                  QStringLiteral("บริษัท %1 จำกัด").arg(i));
    openForm();
    field("buyer-search")->setText(QStringLiteral("บริษัท"));
    EXPECT_EQ(buyerForm()->suggestionCount(), BuyerInfoPage::kSuggestionLimit);
    field("buyer-search")->setText(QStringLiteral("ไม่มีชื่อนี้"));
    EXPECT_EQ(buyerForm()->suggestionCount(), 0);
    EXPECT_NE(part(QStringLiteral("buyer-no-suggestion")), nullptr);

    QApplication::setActiveWindow(window.get());
    click(QStringLiteral("buyer-search-past"));
    auto* past = qobject_cast<PastBuyerSearchPage*>(top()->widget());
    ASSERT_NE(past, nullptr);
    EXPECT_EQ(past->resultCount(), 15);
    field("past-buyer-search")->setText(QStringLiteral("ไม่มีชื่อนี้"));
    EXPECT_EQ(past->emptyText(), QStringLiteral("ไม่พบรายชื่อที่ตรงกัน"));
    // Among the numbers 0 to 14 only one name fits, so pick(0) can mean only the buyer whose id
    // ends in 07.
    field("past-buyer-search")->setText(QStringLiteral("บริษัท 7 "));
    ASSERT_EQ(past->resultCount(), 1);
    past->pick(0);
    settle();
    ASSERT_NE(buyerForm(), nullptr);
    EXPECT_EQ(field("buyer-taxid")->text(), QStringLiteral("0105555000007"));
    EXPECT_EQ(field("buyer-name")->text(), QStringLiteral("บริษัท 7 จำกัด"));
    EXPECT_EQ(buyerForm()->hint(), QStringLiteral("เลือกจากรายการเดิม · บริษัท 7 จำกัด"));
    // After a pick no field holds the focus, unlike a typed id, which keeps it.
    EXPECT_EQ(focused(), nullptr);
}

TEST_F(BuyerFormTest, EnterInThePhoneAnswersSlipWithTheTextsAsTyped) {
    openForm();
    field("buyer-name")->setText(QStringLiteral(" บริษัท บี "));
    QLineEdit* phone = field("buyer-phone");
    phone->setText(QStringLiteral("0812345678"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(phone, &enter);
    settle();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->action, BuyerInvoiceAction::slip);
    // The spaces survive: the form hands over the texts untrimmed, and trimming happens when the
    // buyer is stored on the bill.
    EXPECT_EQ(answer->name, QStringLiteral(" บริษัท บี "));
    EXPECT_EQ(answer->phone, QStringLiteral("0812345678"));
}

TEST_F(BuyerFormTest, PastBuyerSearchWithoutAShopListsNothing) {
    // A buyer is saved first, so a count of zero cannot come from an empty book.
    saveBuyer(kTaxId, QStringLiteral("บริษัท เอ จำกัด"));
    PastBuyerSearchPage page(cloud.ctx(), QString());
    EXPECT_EQ(page.resultCount(), 0);
}
