// The bill management page on its own: what each kind of bill allows, the
// save's checks and the question before leaving unsaved edits.

#include "app/features/till/history/bill_management_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <cmath>

#include "app/core/ui/pos_form_page.h"
#include "bill_fixture.h"
#include "tests/support/sale_lines_edit.h"

namespace korvanta::testing {
namespace {

// One such split is enough to close voiding and editing for the whole bill, even beside a larger
// cash payment.
PaymentSplit cardTerminal(double amount) {
    PaymentSplit p;
    p.method = PaymentMethod::card;
    p.amount = amount;
    p.edc = platform::Json::object({{"provider", "beam"}});
    return p;
}

// Lines for svc_topup or _delivery cannot be returned as goods. A bill made only of them can still
// be voided, but not edited.
CartLine serviceLine(const char* productId) {
    CartLine l = billLine(QLatin1String(productId), 1, 50);
    l.lineId = QStringLiteral("l_svc");
    return l;
}

// Works the page without manageBill around it: the rights are plain flags, and the page's answer
// is read from its route instead of being acted on.
class BillPageTest : public BillTest {
protected:
    // result belongs to this route and is replaced by the next open, so an answer must be read
    // before another page is opened. The returned pointer is no longer valid once the page has
    // closed and been deleted.
    BillManagementPage* open(const Sale& s, bool edit = true, bool ret = true, bool voids = true) {
        auto* p = new BillManagementPage(s, edit, ret, voids);
        platform::Route* route = nav->pushPage(p);
        result = start(route->popped().get());
        settle();
        return p;
    }
    bool enabled(BillManagementPage* p, const char* name) {
        auto* b = in(p, QLatin1String(name));
        return b && b->isEnabled();
    }
    // The whole text has to match. isVisibleTo counts a label as hidden when it or a parent below
    // the page is hidden, whether or not the window itself is on screen.
    bool shows(BillManagementPage* p, const QString& text) {
        for (QLabel* l : p->findChildren<QLabel*>())
            if (l->text() == text && l->isVisibleTo(p)) return true;
        return false;
    }
    QLineEdit* field(BillManagementPage* p, const QString& name) { return in<QLineEdit>(p, name); }
    // The page's answer once it closed; none while it is open or without one.
    std::optional<BillManagementResult> answer() const {
        // Going back closes the route without an answer, so done by itself does not mean that
        // something was chosen.
        if (!result->done || result->error) return std::nullopt;
        return platform::resultAs<BillManagementResult>(*result->value);
    }

    std::shared_ptr<Pending<platform::RouteResult>> result;
};

const QString kReturnedNote =
    QStringLiteral("บิลนี้มีการคืนแล้ว คืนรายการคงเหลือได้ แต่แก้ยอดหรือยกเลิกทั้งบิลซ้ำไม่ได้");
const QString kEdcNote = QStringLiteral("บิล EDC ให้ใช้คืนรายสินค้าและยืนยันการคืนเงินจริงจากผู้ให้บริการ");

struct BillCase {
    const char* name;
    std::function<Sale()> bill;
    // These flags are handed to the page. The row below holds what the page must make of them
    // together with the bill.
    bool editAllowed, returnAllowed, voidAllowed;
    bool canReturn, canVoid, canEdit, returnedNote, edcNote;
};

TEST_F(BillPageTest, WhatEachBillAllows) {
    const std::vector<BillCase> cases{
        {"plain bill, every right", plainBill, true, true, true, true, true, true, false, false},
        {"plain bill, no rights", plainBill, false, false, false, false, false, false, false,
         false},
        {"card terminal, part of the money",
         [] {
             Sale s = plainBill();
             s.payments.append(cardTerminal(20));
             return s;
         },
         true, true, true, true, false, false, false, true},
        {"earlier return, one line left",
         [] {
             Sale s = plainBill();
             s.refundDocumentIds = {QStringLiteral("cn1")};
             // All 3 of p_a are back but the 2 of p_b are not, so a return is still possible. The
             // credit note is what closes voiding and editing.
             s.returnedQuantities = {{QStringLiteral("l_p_a"), 3}};
             return s;
         },
         true, true, true, true, false, false, true, false},
        {"earlier returns took everything",
         [] {
             Sale s = plainBill();
             s.refundDocumentIds = {QStringLiteral("cn1")};
             // 3 of 3 and 2 of 2 leave nothing to return.
             s.returnedQuantities = {{QStringLiteral("l_p_a"), 3}, {QStringLiteral("l_p_b"), 2}};
             return s;
         },
         true, true, true, false, false, false, true, false},
        {"counter service and internal lines only",
         [] {
             return sale(QStringLiteral("b1"),
                         {serviceLine("svc_topup"), serviceLine("_delivery")});
         },
         true, true, true, false, true, false, false, false},
        {"voided",
         [] {
             Sale s = plainBill();
             // Even with every right, a voided bill allows nothing, and neither note is shown.
             s.status = SaleStatus::voided;
             return s;
         },
         true, true, true, false, false, false, false, false},
    };
    for (const BillCase& c : cases) {
        SCOPED_TRACE(c.name);
        BillManagementPage* p = open(c.bill(), c.editAllowed, c.returnAllowed, c.voidAllowed);
        EXPECT_EQ(p->canReturn(), c.canReturn);
        EXPECT_EQ(enabled(p, "bill-return-items"), c.canReturn);
        EXPECT_EQ(p->canVoid(), c.canVoid);
        EXPECT_EQ(enabled(p, "bill-void-all"), c.canVoid);
        EXPECT_EQ(p->canEdit(), c.canEdit);
        // Edit and save are left out altogether when the bill cannot be edited, not merely
        // disabled.
        EXPECT_EQ(in(p, QStringLiteral("bill-edit-fields")) != nullptr, c.canEdit);
        EXPECT_EQ(in(p, QStringLiteral("bill-save-edits")) != nullptr, c.canEdit);
        EXPECT_EQ(shows(p, kReturnedNote), c.returnedNote);
        EXPECT_EQ(shows(p, kEdcNote), c.edcNote);
        // Returns to the host, so the next case does not pile its page on this one.
        top()->close();
        settle();
    }
}

TEST_F(BillPageTest, ListsTheStoredLinesWithWhatCameBack) {
    Sale s = plainBill();
    editLine(s.lines, 0, [&](CartLine& l) { l.qty = 1234.5; });
    // The price is shown with its three decimals, not rounded to 0.13.
    editLine(s.lines, 0, [&](CartLine& l) { l.unitPrice = 0.125; });
    // Shown without the minus sign, as 1,543.13.
    s.total = -1543.13;
    s.refundDocumentIds = {QStringLiteral("cn1")};
    s.returnedQuantities = {{QStringLiteral("l_p_a"), 0.25}};
    BillManagementPage* p = open(s);
    ASSERT_NE(p->findChild<PosEditorPage*>(), nullptr);
    EXPECT_EQ(p->findChild<PosEditorPage*>()->title(), QStringLiteral("จัดการบิล R-b1"));
    EXPECT_TRUE(shows(p, QStringLiteral("ยอดบิล 1,543.13 บาท")));
    EXPECT_TRUE(shows(p, QStringLiteral("1,234.5 ชิ้น × 0.125 บาท")));
    EXPECT_TRUE(shows(p, QStringLiteral("คืนแล้ว 0.25 ชิ้น")));
    EXPECT_TRUE(shows(p, QStringLiteral("2 ชิ้น × 20 บาท")));
}

TEST_F(BillPageTest, NumbersReadAndShowInTheQuantityFormat) {
    EXPECT_EQ(billQuantityText(1234567.1234564), QStringLiteral("1,234,567.123456"));
    // This rounds to zero at six decimals and must not come out as -0. The 20 below guards the
    // trimming of zeros, which may only remove those after the point.
    EXPECT_EQ(billQuantityText(-0.0000001), QStringLiteral("0"));
    EXPECT_EQ(billQuantityText(20), QStringLiteral("20"));
    EXPECT_EQ(readBillNumber(QStringLiteral(" 2.5 "), 2), 2.5);
    EXPECT_EQ(readBillNumber(QStringLiteral("0.125"), 3), 0.125);
    // Each of these gives NaN, which needs isnan because it equals nothing, not even itself. 0.125
    // is among them because only two decimals are allowed here, while the call above allows three.
    for (const char* bad : {"", "1,000", "abc", "inf", "nan", "1e300", "-1", "0.125"})
        EXPECT_TRUE(std::isnan(readBillNumber(QLatin1String(bad), 2))) << bad;
    // Read, for the page to refuse as too large.
    EXPECT_EQ(readBillNumber(QStringLiteral("1234567890"), 2), 1234567890);
}

TEST_F(BillPageTest, EditPanelOpensOnDemandWithThePlainValues) {
    Sale s = plainBill();
    // The field must show 1500, not 1,500, because a grouped number would not read back.
    s.discount = 1500;
    editLine(s.lines, 0, [&](CartLine& l) { l.unitPrice = 1250.5; });
    BillManagementPage* p = open(s);
    EXPECT_FALSE(p->expanded());
    EXPECT_FALSE(in(p, QStringLiteral("bill-save-edits"))->isVisibleTo(p));
    press("bill-edit-fields");
    EXPECT_TRUE(p->expanded());
    EXPECT_TRUE(in(p, QStringLiteral("bill-save-edits"))->isVisibleTo(p));
    EXPECT_EQ(field(p, QStringLiteral("bill-qty-l_p_a"))->text(), QStringLiteral("3"));
    EXPECT_EQ(field(p, QStringLiteral("bill-price-l_p_a"))->text(), QStringLiteral("1250.5"));
    EXPECT_EQ(field(p, QStringLiteral("bill-discount"))->text(), QStringLiteral("1500"));
    // Typing takes digits and one point only, within 9 whole digits.
    QLineEdit* price = field(p, QStringLiteral("bill-price-l_p_a"));
    price->clear();
    // Sent as key presses, because setText puts in text that the field would refuse from the
    // keyboard. The minus and the e are dropped, 130012345 fills the nine whole digits, 67890 is
    // dropped, and after the point 12 fits while the 5 does not.
    for (const QChar c : QStringLiteral("-1e3001234567890.125")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(price, &press);
    }
    EXPECT_EQ(price->text(), QStringLiteral("130012345.12"));
    press("bill-edit-fields");
    EXPECT_FALSE(in(p, QStringLiteral("bill-save-edits"))->isVisibleTo(p));
}

struct SaveCase {
    const char* name;
    const char* field;
    const char* text;
    bool valid;
    const char* message = nullptr;  // the general one when none
};

// The texts go in by setText, past the limits on typing, so the save's own checks are what counts.
// A quantity must be above 0 and may have three decimals, up to 999999999.999. Prices and the
// discount may be 0 and have two decimals, up to 999999999.99. Plain digits that are too large get
// the message with the limit, while an entry that does not read, such as 1e300, gets the general
// one.
TEST_F(BillPageTest, SaveChecksEveryEntry) {
    const QString kInvalid = QStringLiteral(
        "จำนวนต้องมากกว่า 0 ราคาและส่วนลดต้องไม่ติดลบ หากต้องการนำสินค้าออกให้ใช้คืน / ยกเลิกรายสินค้า");
    const SaveCase cases[] = {
        {"quantity 0", "bill-qty-l_p_b", "0", false},
        {"negative price", "bill-price-l_p_a", "-1", false},
        {"empty price", "bill-price-l_p_b", "", false},
        {"grouped discount", "bill-discount", "1,000", false},
        {"negative discount", "bill-discount", "-5", false},
        {"discount 0", "bill-discount", "0", true},
        {"price 0", "bill-price-l_p_a", "0", true},
        {"weighed quantity", "bill-qty-l_p_a", " 0.375 ", true},
        {"huge price", "bill-price-l_p_a", "1e300", false},
        {"huge quantity", "bill-qty-l_p_a", "999999999999999999", false,
         "จำนวนต้องไม่เกิน 999,999,999.999"},
        {"quantity just over", "bill-qty-l_p_a", "1000000000", false,
         "จำนวนต้องไม่เกิน 999,999,999.999"},
        {"ten whole digits", "bill-discount", "1000000000", false,
         "ราคาและส่วนลดต้องไม่เกิน 999,999,999.99"},
        {"huge price digits", "bill-price-l_p_b", "12345678901", false,
         "ราคาและส่วนลดต้องไม่เกิน 999,999,999.99"},
        {"largest price", "bill-price-l_p_a", "999999999.99", true},
        {"largest quantity", "bill-qty-l_p_a", "999999999.999", true},
        {"satang fraction", "bill-price-l_p_a", "1.005", false},
        {"fourth quantity decimal", "bill-qty-l_p_a", "0.3755", false},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sale s = plainBill();
        s.discount = 5;
        // A saved page closes and is gone: held so it is not read after.
        QPointer<BillManagementPage> p = open(s);
        press("bill-edit-fields");
        field(p, QLatin1String(c.field))->setText(QLatin1String(c.text));
        press("bill-save-edits");
        if (c.valid) {
            ASSERT_TRUE(answer());
            EXPECT_EQ(answer()->action, BillManagementAction::save);
            EXPECT_TRUE(!p || !p->error());
        } else {
            const QString expected = c.message ? QString::fromUtf8(c.message) : kInvalid;
            // A refused save leaves the page open with the message on it, so it is closed by hand
            // before the next case.
            EXPECT_FALSE(result->done);
            EXPECT_EQ(p->error().value_or(QString()), expected);
            EXPECT_TRUE(shows(p, expected));
            top()->close();
            settle();
        }
    }
}

TEST_F(BillPageTest, ErrorStaysAfterTheEntryIsMended) {
    BillManagementPage* p = open(plainBill());
    press("bill-edit-fields");
    field(p, QStringLiteral("bill-qty-l_p_a"))->setText(QStringLiteral("0"));
    press("bill-save-edits");
    field(p, QStringLiteral("bill-qty-l_p_a"))->setText(QStringLiteral("1"));
    // Typing does not clear the message. The next press of save checks the entries anew.
    EXPECT_TRUE(p->error());
    press("bill-save-edits");
    ASSERT_TRUE(answer());
    EXPECT_EQ(answer()->lines.at(0).qty, 1);
}

TEST_F(BillPageTest, SaveAnswersTheEditedCopiesAndDiscount) {
    Sale s = plainBill();
    // The line's own discount and its barcode are set to show that editing quantity and price
    // keeps them, apart from the bill's discount typed below.
    editLine(s.lines, 1, [&](CartLine& l) { l.discount = 2; });
    editLine(s.lines, 1, [&](CartLine& l) { l.barcode = QStringLiteral("885000"); });
    BillManagementPage* p = open(s);
    press("bill-edit-fields");
    field(p, QStringLiteral("bill-qty-l_p_b"))->setText(QStringLiteral("1.5"));
    field(p, QStringLiteral("bill-price-l_p_b"))->setText(QStringLiteral("19.75"));
    field(p, QStringLiteral("bill-discount"))->setText(QStringLiteral(" 3.5 "));
    press("bill-save-edits");
    ASSERT_TRUE(answer());
    EXPECT_EQ(answer()->discount, 3.5);
    ASSERT_EQ(answer()->lines.size(), 2);
    const CartLine& edited = answer()->lines.at(1);
    EXPECT_EQ(edited.qty, 1.5);
    EXPECT_EQ(edited.unitPrice, 19.75);
    EXPECT_EQ(edited.discount, 2);
    EXPECT_EQ(edited.barcode, s.lines[1].barcode);
    EXPECT_EQ(answer()->lines.at(0), s.lines[0]);
}

TEST_F(BillPageTest, SavingWithoutChangesAnswersTheStoredLines) {
    Sale s = plainBill();
    s.discount = 2.5;
    open(s);
    press("bill-edit-fields");
    press("bill-save-edits");
    ASSERT_TRUE(answer());
    // The values go into the fields as text and are read back on save, and that round trip must
    // not change them: 2.5 comes back as 2.5.
    EXPECT_EQ(answer()->lines, s.lines);
    EXPECT_EQ(answer()->discount, 2.5);
}

TEST_F(BillPageTest, ChoosingWithUnsavedEditsAsksFirst) {
    BillManagementPage* p = open(plainBill());
    press("bill-edit-fields");
    field(p, QStringLiteral("bill-qty-l_p_a"))->setText(QStringLiteral("2"));
    EXPECT_TRUE(p->dirty());

    press("bill-void-all");
    ASSERT_NE(dialog(), nullptr);
    press("bill-dialog-no");
    // Answering no keeps the page and the typed entry, both as text in the field and as the
    // quantity read from it.
    EXPECT_EQ(page(), p);
    EXPECT_FALSE(result->done);
    EXPECT_EQ(field(p, QStringLiteral("bill-qty-l_p_a"))->text(), QStringLiteral("2"));
    EXPECT_EQ(p->editedLines().at(0).qty, 2);

    press("bill-return-items");
    ASSERT_NE(dialog(), nullptr);
    press("bill-dialog-yes");
    ASSERT_TRUE(answer());
    EXPECT_EQ(answer()->action, BillManagementAction::returnItems);
    // Once leaving is confirmed the edits are dropped: the answer for a return carries neither
    // lines nor a discount.
    EXPECT_TRUE(answer()->lines.isEmpty());
    EXPECT_EQ(answer()->discount, 0);
}

TEST_F(BillPageTest, DismissingTheQuestionStays) {
    BillManagementPage* p = open(plainBill());
    press("bill-edit-fields");
    // Not a number, but still an edit that would be lost, so the question is asked.
    field(p, QStringLiteral("bill-discount"))->setText(QStringLiteral("x"));
    press("bill-void-all");
    ASSERT_NE(dialog(), nullptr);
    // Closing the question without pressing either button counts as no.
    top()->close();
    settle();
    EXPECT_EQ(page(), p);
    EXPECT_FALSE(result->done);
}

TEST_F(BillPageTest, ChoosingWithoutEditsClosesAtOnce) {
    BillManagementPage* p = open(plainBill());
    press("bill-edit-fields");
    // The same value typed again is no change.
    field(p, QStringLiteral("bill-price-l_p_a"))->setText(QStringLiteral("10.0"));
    EXPECT_FALSE(p->dirty());
    press("bill-void-all");
    ASSERT_TRUE(answer());
    EXPECT_EQ(answer()->action, BillManagementAction::voidBill);
}

TEST_F(BillPageTest, LongBillFillsInOverTurnsAndEditsTheRightLine) {
    QList<CartLine> lines;
    for (int i = 0; i < 45; ++i) lines.append(billLine(QStringLiteral("p_%1").arg(i), 1, 10));
    // Built here rather than with open, which settles before it returns: the count below must be
    // read before the event loop has run. The constructor makes only part of the 45 rows, and the
    // others follow while settle turns the loop.
    auto* p = new BillManagementPage(sale(QStringLiteral("b1"), lines), true, true, true);
    EXPECT_LT(p->linesShown(), 45);
    nav->pushPage(p);
    result = start(nav->currentRoute()->popped().get());
    settle();
    EXPECT_EQ(p->linesShown(), 45);
    QWidget* lastRow = in<QWidget>(p, QStringLiteral("bill-line-l_p_44"));
    ASSERT_NE(lastRow, nullptr);
    EXPECT_TRUE(lastRow->isVisibleTo(p));
    press("bill-edit-fields");
    settle();
    QLineEdit* last = field(p, QStringLiteral("bill-qty-l_p_44"));
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isVisibleTo(p));
    last->setText(QStringLiteral("4"));
    press("bill-save-edits");
    ASSERT_TRUE(answer());
    // The last line gets the 4 and its neighbour keeps 1, so rows added in later turns are still
    // tied to the right line.
    EXPECT_EQ(answer()->lines.at(44).qty, 4);
    EXPECT_EQ(answer()->lines.at(43).qty, 1);
}

TEST_F(BillPageTest, BackClosesWithoutAnswer) {
    open(plainBill());
    press("bill-back");
    EXPECT_TRUE(result->done);
    // The route is done but holds no answer, which is how a caller tells going back from a choice.
    EXPECT_FALSE(answer());
    EXPECT_EQ(top()->widget(), host);
}

}  // namespace
}  // namespace korvanta::testing
