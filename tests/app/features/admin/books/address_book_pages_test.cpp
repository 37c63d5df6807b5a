// The address-book editors' rules, the contact list's scope and search, its
// pull notices and long-press delete, and the picker's kind and session
// handling, with the real stores.

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/features/admin/books/service_contacts_page.h"
#include "app/features/admin/books/tax_buyers_page.h"
#include "app/services/books/service_contact_store.h"
#include "app/services/tax/tax_buyer_store.h"
#include "platform/router/navigator.h"
#include "support/row_list_test.h"
#include "support/screen_test.h"

namespace korvanta::testing {
namespace {

// The shop every sign-in uses. Contacts saved under another shop id are outside the signed-in
// scope.
const QString kShop = QStringLiteral("0812345678");

// Saves a picture of the widget when KORVANTA_SHOT_DIR names a folder.
void shot(QWidget* w, const char* name) {
    // With the variable unset or empty this does nothing, so normal runs write no files. The
    // folder must exist already, and the picture is of the whole window around the widget.
    const QString dir = qEnvironmentVariable("KORVANTA_SHOT_DIR");
    if (dir.isEmpty() || !w) return;
    w->window()->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

// Types text key by key, as a keyboard would, so the validator applies.
void keyIn(QLineEdit* edit, const QString& text) {
    // setText would bypass the validator; key events go through it, one character at a time, so a
    // refused character leaves the ones before it in place.
    for (const QChar ch : text) {
        // The key code is 0 because the line edit takes what to insert from the event's text.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
    }
}

// One field filled on its own, and whether that alone is enough to save.
struct ContactCase {
    const char* field;
    QString text;
    bool saves;
};

TEST(ServiceContactEditorTest, SavesWithANameAPhoneAnAccountOrABillOnly) {
    const ContactCase cases[] = {
        {"contact_bill_ref", QStringLiteral("B-77"), true},
        {"contact_phone", QStringLiteral("0812"), true},
        {"contact_name", QStringLiteral("สมใจ"), true},
        {"contact_account_no", QStringLiteral("123"), true},
        {"contact_national_id", QStringLiteral("1234"), false},
        {"contact_bank", QStringLiteral("AIS"), false},
        {"contact_account_name", QStringLiteral("บริษัท"), false},
        {"contact_name", QStringLiteral("   "), false},
    };
    // The last case shows that a name of spaces counts as empty. National id, bank and account
    // name describe a contact but cannot identify one alone.
    for (const ContactCase& c : cases) {
        SCOPED_TRACE(c.field);
        // A new editor for each case, so no text from the case before helps it to pass.
        ServiceContactEditorPage editor(std::nullopt);
        editor.findChild<QLineEdit*>(QString::fromLatin1(c.field))->setText(c.text);
        const auto draft = editor.validate();
        EXPECT_EQ(draft.has_value(), c.saves);
        auto* error = editor.findChild<QLabel*>(QStringLiteral("contact_error"));
        // The error text and the result go together: a refusal always says why, and an accepted
        // draft shows no error.
        EXPECT_EQ(error->text().isEmpty(), c.saves);
        // The kind is not touched, so this is the editor's default.
        if (draft) EXPECT_EQ(draft->kind, ShopServiceKind::transfer);
    }
}

TEST(ServiceContactEditorTest, DigitFieldsRefuseLettersAndExtraDigits) {
    ServiceContactEditorPage editor(std::nullopt);
    auto* phone = editor.findChild<QLineEdit*>(QStringLiteral("contact_phone"));
    auto* id = editor.findChild<QLineEdit*>(QStringLiteral("contact_national_id"));
    // The letters are refused, then 11 digits arrive and the phone field stops at 10, losing the
    // final 9. The id field likewise takes 13 of the 14 digits.
    keyIn(phone, QStringLiteral("ab08123456789"));
    keyIn(id, QStringLiteral("x12345678901234"));
    EXPECT_EQ(phone->text(), QStringLiteral("0812345678"));
    EXPECT_EQ(id->text(), QStringLiteral("1234567890123"));
}

TEST(ServiceContactEditorTest, BillPaymentHidesNoField) {
    ServiceContactEditorPage editor(std::nullopt);
    // isVisible is false for any child of a window that is not shown, so the check below needs
    // this.
    editor.show();
    auto* kind = editor.findChild<QComboBox*>(QStringLiteral("contact_kind"));
    kind->setCurrentIndex(kind->findText(QStringLiteral("ชำระบิล")));
    for (QLineEdit* e : editor.findChildren<QLineEdit*>()) EXPECT_TRUE(e->isVisible());
    // Bill payment needs no name or phone: the reference alone makes validate return a draft,
    // which the next line reads without a check.
    editor.findChild<QLineEdit*>(QStringLiteral("contact_bill_ref"))->setText(QStringLiteral("9"));
    EXPECT_EQ(editor.validate()->kind, ShopServiceKind::billPay);
}

// The tax id is only required, not checked for length: 5 digits pass as well as 13. A name of
// spaces counts as missing.
TEST(TaxBuyerEditorTest, NeedsATaxIdOfAnyLengthAndAName) {
    struct Case {
        QString taxId, name;
        bool saves;
    } const cases[] = {
        {QStringLiteral("0105555000001"), QStringLiteral("บริษัท ก"), true},
        {QStringLiteral("12345"), QStringLiteral("ร้าน ข"), true},
        {QString(), QStringLiteral("ร้าน ข"), false},
        {QStringLiteral("12345"), QStringLiteral("   "), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taxId.toStdString());
        TaxBuyerEditorPage editor(std::nullopt);
        editor.findChild<QLineEdit*>(QStringLiteral("buyer_tax_id"))->setText(c.taxId);
        editor.findChild<QLineEdit*>(QStringLiteral("buyer_name"))->setText(c.name);
        EXPECT_EQ(editor.validate().has_value(), c.saves);
        // A missing id and a missing name give the same message, and a valid draft leaves it
        // empty.
        EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("buyer_error"))->text(),
                  c.saves ? QString() : QStringLiteral("กรอกเลขผู้เสียภาษีและชื่อผู้ซื้อให้ครบ"));
    }
}

// Runs the pages in a navigator window with the app's own stores. A test signs in first, since the
// session decides which shop's contacts are in scope, then saves contacts and drives the page by
// typing and pressing. Time is simulated, so a test has to call runFor before a page change, a
// store update or a notice can be seen.
class ContactBookTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        host = openNavigatorWithNotices(1100, 800);
    }
    ServiceContactStore& store() {
        return engine.ctx->providers().read(serviceContactStoreProvider);
    }
    // Saves straight to the store, past the editor and its rules. The contact is built without an
    // id, so tests must use the returned one to find its row.
    ServiceContact put(const QString& storeId, ShopServiceKind kind, const QString& name,
                       const QString& phone) {
        ServiceContact c;
        c.storeId = storeId;
        c.kind = kind;
        c.customerName = name;
        c.phone = phone;
        c.updatedAt = engine.ctx->clock().now();
        // Runs the simulated engine until the save has finished, so the contact is in the store on
        // return.
        return engine.run(store().upsert(c));
    }
    // Calling it again with another staff id is a staff switch: the shop stays the same but the
    // session object is new. The short run lets listeners react before the test goes on.
    void signIn(const QString& staffId) {
        StoreSession s;
        s.storeId = kShop;
        s.staffId = staffId;
        engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        runFor(20);
    }
    // A press on the row of id, held holdMs, then released.
    void pressRow(RecordBookListView* view, const QString& id, int holdMs = 0) {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with no
        // press sent.
        ASSERT_NE(view, nullptr);
        const int row = view->rows()->rowOf(id);
        ASSERT_GE(row, 0);
        // The tile's place is in viewport coordinates, so the events go to the viewport and not to
        // the view itself.
        const QPointF at = view->tileRect(row).center();
        QWidget* w = view->viewport();
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
            QApplication::sendEvent(w, &e);
            // Time moves between press and release, so a long-press timer fires while the button
            // is still down. With holdMs at 0 it is a plain tap.
            if (type == QEvent::MouseButtonPress) engine.time.advance(holdMs);
        }
        runFor(50);
    }
    // Null when no page is open.
    QWidget* top() { return nav->currentRoute() ? nav->currentRoute()->widget() : nullptr; }

    // Its serial tells whether a new notice has come: tests read it before a step and compare
    // afterwards.
    PosNoticeHost* host = nullptr;
};

TEST_F(ContactBookTest, ListsTheShopsContactsAndOpensOnlyItsOwn) {
    signIn(QStringLiteral("st_1"));
    const ServiceContact mine =
        put(kShop, ShopServiceKind::topup, QStringLiteral("สมใจ"), QStringLiteral("0811111111"));
    // The same store holds a contact of another shop; the count of 1 and the missing row below
    // show that the page filters it out.
    const ServiceContact far = put(QStringLiteral("0899999999"), ShopServiceKind::topup,
                                   QStringLiteral("ไกล"), QStringLiteral("0822222222"));
    auto* page = new AdminServiceContactsPage(*engine.ctx);
    nav->pushPage(page);
    runFor(300);
    auto* count = page->findChild<QLabel*>(QStringLiteral("contacts_count"));
    EXPECT_EQ(count->text(), QStringLiteral("ทั้งหมด 1 รายการ · ซิงค์ข้ามเครื่องอัตโนมัติ"));
    shot(page, "service_contacts");
    EXPECT_EQ(page->rowsView()->rows()->rowOf(far.id), -1);

    // A row of another shop is out of scope: no editor.
    page->edit(far);
    runFor(300);
    EXPECT_EQ(top(), page);

    // A search that matches nobody brings the count to 0 and shows the empty text, though the
    // contact still exists.
    page->searchField()->setText(QStringLiteral("ไม่มีใคร"));
    runFor(20);
    EXPECT_EQ(count->text(), QStringLiteral("ทั้งหมด 0 รายการ · ซิงค์ข้ามเครื่องอัตโนมัติ"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("contacts_empty"))->text(),
              QStringLiteral("ยังไม่มีผู้ติดต่อบริการ"));
    // The search has to be cleared first, or the contact has no row to press.
    page->searchField()->clear();
    runFor(20);
    pressRow(page->rowsView(), mine.id);
    runFor(300);
    EXPECT_NE(top()->findChild<ServiceContactEditorPage*>(), nullptr);
    shot(top(), "service_contact_editor");
}

TEST_F(ContactBookTest, RowsAroundTheEndRoomLeaveTheScrollBarSettled) {
    signIn(QStringLiteral("st_1"));
    auto* page = new AdminServiceContactsPage(*engine.ctx);
    nav->pushPage(page);
    runFor(300);
    // Kept outside the callback, because contacts are added and never removed: asked for 5 rows
    // and then 8, it adds 3.
    int made = 0;
    testing::expectEndRoomSettles(window.get(), page->rowsView(), [&](int rows) {
        // The counter is padded to two digits to keep the phones at ten: contact 7 gets
        // 0811111107.
        for (; made < rows; ++made)
            put(kShop, ShopServiceKind::topup, QStringLiteral("ลูกค้า %1").arg(made),
                QStringLiteral("08111111%1").arg(made, 2, 10, QChar(u'0')));
        runFor(300);
    });
}

TEST_F(ContactBookTest, ALongPressAsksAndDeletesAndATapNeverDoes) {
    signIn(QStringLiteral("st_1"));
    const ServiceContact c =
        put(kShop, ShopServiceKind::billPay, QStringLiteral("การไฟฟ้า"), QString());
    auto* page = new AdminServiceContactsPage(*engine.ctx);
    nav->pushPage(page);
    runFor(300);
    // Held 100 ms past the limit, so the press counts as long before the release arrives.
    pressRow(page->rowsView(), c.id, RecordBookListView::kLongPressMs + 100);
    runFor(300);
    // Looked up among all widgets by object name, since the dialog need not be a child of the
    // page. Hidden ones are skipped.
    QDialog* question = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == QStringLiteral("contact_delete_dialog") && w->isVisible())
            question = qobject_cast<QDialog*>(w);
    ASSERT_NE(question, nullptr);  // the question, not the editor
    EXPECT_EQ(top()->findChild<ServiceContactEditorPage*>(), nullptr);
    // Answers yes; only after this may the contact be gone from the store.
    closeFormDialog(question, true);
    runFor(300);
    EXPECT_TRUE(store().forStore(kShop).isEmpty());
    EXPECT_EQ(page->rowCount(), 0);
    EXPECT_EQ(host->current() ? host->current()->text : QString(), QStringLiteral("ลบแล้ว"));
}

TEST_F(ContactBookTest, AStaffSwitchWhileEditingDropsTheSave) {
    signIn(QStringLiteral("st_1"));
    auto* page = new AdminServiceContactsPage(*engine.ctx);
    nav->pushPage(page);
    runFor(300);
    page->edit(std::nullopt);
    runFor(300);
    auto* editor = top()->findChild<ServiceContactEditorPage*>();
    ASSERT_NE(editor, nullptr);
    // The name makes the draft valid, so only the staff switch can be what stops the save.
    editor->findChild<QLineEdit*>(QStringLiteral("contact_name"))->setText(QStringLiteral("ก"));
    // The shop stays the same, so comparing shop ids would not be enough to notice the change.
    signIn(QStringLiteral("st_2"));
    editor->save();
    runFor(300);
    EXPECT_TRUE(store().forStore(kShop).isEmpty());

    // The same page saves normally with an editor opened under the new session: the switch drops
    // the old draft and does not block the page.
    page->edit(std::nullopt);
    runFor(300);
    editor = top()->findChild<ServiceContactEditorPage*>();
    editor->findChild<QLineEdit*>(QStringLiteral("contact_name"))->setText(QStringLiteral("ข"));
    editor->save();
    runFor(300);
    ASSERT_EQ(store().forStore(kShop).size(), 1);
    EXPECT_EQ(host->current() ? host->current()->text : QString(),
              QStringLiteral("เพิ่มผู้ติดต่อบริการแล้ว"));
}

// The page's own part of a pull: which notice and box follow which answer.
// The stores' texts are their own tests'.
class AnsweringContactsPage : public AdminServiceContactsPage {
public:
    using AdminServiceContactsPage::AdminServiceContactsPage;
    // The answer to the latest pull, completed by the test. Empty until the first pull, so a test
    // must know that one has started before it uses this.
    std::optional<platform::Completer<RecordBookPullResult>> held;
    // Stands for the store's last error, which feeds the warning box. Set it before completing a
    // pull, because the page reads it when the answer arrives.
    QString failure;
    int pulls = 0;

protected:
    QString lastFailure() const override { return failure; }
    QCoro::Task<RecordBookPullResult> pullStore(QString) override {
        ++pulls;
        // Each pull gets a completer of its own; a completed one cannot serve again.
        held.emplace();
        // The coroutine waits on a copy, which shares its state with held. The copy stays alive in
        // the coroutine even when the next pull replaces held or the page goes away.
        platform::Completer<RecordBookPullResult> done = *held;
        co_return co_await done;
    }
};

TEST_F(ContactBookTest, PullNoticesFollowTheAnswerAndTheSilentPullShowsOnlyTheBox) {
    signIn(QStringLiteral("st_1"));
    auto* page = new AnsweringContactsPage(*engine.ctx);
    nav->pushPage(page);
    // Long enough for the first frame and the pull that follows it, which nobody pressed for.
    runFor(50);
    auto* warning = page->findChild<QLabel*>(QStringLiteral("contacts_warning"));
    // The silent pull right after the first frame: a failure fills the box
    // and shows no notice.
    const int quiet = host->serial();
    // An assert, since held below is empty if no pull has started.
    ASSERT_EQ(page->pulls, 1);
    EXPECT_TRUE(page->pulling());
    page->pullCloud();  // pressed while pulling: nothing
    EXPECT_EQ(page->pulls, 1);
    page->failure = QStringLiteral("คลาวด์ไม่ตอบ");
    page->held->complete(RecordBookPullResult{false, QStringLiteral("คลาวด์ไม่ตอบ"), 0});
    runFor(50);
    EXPECT_FALSE(page->pulling());
    EXPECT_TRUE(warning->isVisible());
    // The same serial as before the answer: the failure reached the box but not the notices.
    EXPECT_EQ(host->serial(), quiet);

    // An answer without a text gets one built from the count, here 3. An answer with a text shows
    // that text, whether it succeeded or not.
    struct Case {
        RecordBookPullResult answer;
        QString notice;
    } cases[] = {
        {{true, QString(), 3}, QStringLiteral("ซิงค์ผู้ติดต่อบริการแล้ว · 3 รายการจากคลาวด์")},
        {{true, QStringLiteral("ยังไม่มีผู้ติดต่อบริการบนคลาวด์"), 0},
         QStringLiteral("ยังไม่มีผู้ติดต่อบริการบนคลาวด์")},
        {{false, QStringLiteral("คลาวด์ไม่ตอบ"), 0}, QStringLiteral("คลาวด์ไม่ตอบ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.notice));
        // Follows the answer, so that a success after a failure also has to clear the box.
        page->failure = c.answer.ok ? QString() : c.answer.message;
        // The answer is given right after this call with no run between, so pullCloud must have
        // reached pullStore, and replaced held, by the time it returns.
        page->pullCloud();
        page->held->complete(c.answer);
        runFor(50);
        EXPECT_EQ(host->current() ? host->current()->text : QString(), c.notice);
        EXPECT_EQ(warning->isVisible(), !c.answer.ok);
    }

    // Closed while its pull runs: no notice afterwards.
    page->pullCloud();
    // held is a member of the page and goes with it when the page is popped; the copy can still
    // complete the same pull.
    auto pending = *page->held;
    nav->pop();
    // Lets the page finish closing before the serial is read, so that only the late answer could
    // change it.
    runFor(400);
    const int closed = host->serial();
    pending.complete(RecordBookPullResult{true, QString(), 5});
    runFor(50);
    EXPECT_EQ(host->serial(), closed);
}

TEST_F(ContactBookTest, PickerListsOnlyItsKindAndNeedsASession) {
    signIn(QStringLiteral("st_1"));
    // Both contacts have the name that is searched for, so only the kind can keep the second one
    // out of the list.
    const ServiceContact transfer =
        put(kShop, ShopServiceKind::transfer, QStringLiteral("สมใจ"), QStringLiteral("0811111111"));
    const ServiceContact topup =
        put(kShop, ShopServiceKind::topup, QStringLiteral("สมใจ"), QStringLiteral("0822222222"));
    ServiceContactPickerSheet sheet(engine.ctx->providers(), kShop, ShopServiceKind::transfer);
    sheet.findChild<QLineEdit*>(QStringLiteral("contact_picker_search"))
        ->setText(QStringLiteral("สมใจ"));
    auto* rows = sheet.findChild<RecordBookListView*>(QStringLiteral("contact_picker_rows"));
    ASSERT_NE(rows, nullptr);
    EXPECT_GE(rows->rows()->rowOf(transfer.id), 0);
    EXPECT_EQ(rows->rows()->rowOf(topup.id), -1);

    // An empty shop id stands for nobody signed in. The sheet then lists nothing, although the
    // store has contacts, and says why.
    ServiceContactPickerSheet signedOut(engine.ctx->providers(), QString(),
                                        ShopServiceKind::transfer);
    EXPECT_EQ(signedOut.findChild<RecordBookListView*>()->rows()->rowCount(), 0);
    EXPECT_EQ(signedOut.findChild<QLabel*>(QStringLiteral("contact_picker_empty"))->text(),
              QStringLiteral("ยังไม่ได้เข้าสู่ระบบร้าน"));
}

}  // namespace
}  // namespace korvanta::testing

namespace korvanta::testing {
namespace {

// Buyers are keyed by tax id. Saving a known id again replaces that entry, while changing the id
// of an existing buyer adds a second one and leaves the first.
TEST_F(ContactBookTest, ABuyerSavesByTaxIdAndATaxIdChangeKeepsTheOldEntry) {
    signIn(QStringLiteral("st_1"));
    auto* page = new AdminTaxBuyersPage(*engine.ctx);
    nav->pushPage(page);
    runFor(300);
    // Goes through the page and its editor like a user would, so the session check and the notice
    // are part of each save. The ASSERT inside leaves only this lambda.
    auto save = [&](std::optional<TaxBuyer> existing, const QString& taxId, const QString& name) {
        page->edit(std::move(existing));
        runFor(300);
        auto* editor = top()->findChild<TaxBuyerEditorPage*>();
        ASSERT_NE(editor, nullptr);
        shot(top(), "tax_buyer_editor");
        editor->findChild<QLineEdit*>(QStringLiteral("buyer_tax_id"))->setText(taxId);
        editor->findChild<QLineEdit*>(QStringLiteral("buyer_name"))->setText(name);
        editor->save();
        runFor(300);
    };
    TaxBuyerStore& buyers = engine.ctx->providers().read(taxBuyerStoreProvider);
    save(std::nullopt, QStringLiteral("12345"), QStringLiteral("ร้าน ก"));
    EXPECT_EQ(host->current() ? host->current()->text : QString(),
              QStringLiteral("เพิ่มผู้ขอใบกำกับภาษีแล้ว"));
    // Entered as a new buyer but with the same tax id: there is still one entry, now with the
    // second name.
    save(std::nullopt, QStringLiteral("12345"), QStringLiteral("ร้าน ข"));
    ASSERT_EQ(buyers.forStore(kShop).size(), 1);
    EXPECT_EQ(buyers.forStore(kShop).front().name, QStringLiteral("ร้าน ข"));

    // Opened from the stored buyer, then given another id: 12345 stays and 67890 joins it, so the
    // shop has 2.
    save(buyers.forStore(kShop).front(), QStringLiteral("67890"), QStringLiteral("ร้าน ข"));
    EXPECT_EQ(buyers.forStore(kShop).size(), 2);
    EXPECT_EQ(page->rowCount(), 2);
    shot(page, "tax_buyers");
}

}  // namespace
}  // namespace korvanta::testing
