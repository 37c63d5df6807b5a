/*
 * Drives the accounting share page and its create dialog through the widget tree, with a share
 * store, cloud and clock supplied by the fixture. A test usually signs in, puts shares into the
 * store, opens the page, then clicks widgets found by object name and compares texts, notices and
 * stored shares. The order matters: shares and cloud faults are set up before the page opens,
 * because opening starts a sync. Clock time passes through runFor, so steps that need distinct or
 * later timestamps let time run between them.
 */
#include "app/features/admin/tax/accounting_share_page.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/domain/build_settings.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "share_test_support.h"

namespace korvanta {
namespace {

using platform::DateTime;
using testing::kSharePassword;
using testing::kShareShop;

class AccountingSharePageTest : public testing::ShareScreenTest {
public:
    AccountingSharePage* openPage() {
        return open<AccountingSharePage>([this] { return new AccountingSharePage(*engine.ctx); });
    }
    // Finds the card by an object name built from the share's token. Look it up again after
    // anything that can rebuild the page, rather than keeping the pointer; callers check the
    // result for null before reading texts from it.
    QWidget* card(AccountingSharePage* page, const AccountingShare& s) {
        return child(page, QStringLiteral("share_card_") + s.token);
    }
    // Lets the clock run briefly so that a dialog just requested can appear, then searches the
    // navigator. Returns null when no editor opened, which the test without a session relies on.
    CreateShareDialog* editor() {
        runFor(50);
        return nav->findChild<CreateShareDialog*>();
    }
    // Waits for a dialog of the given type on the navigator, so a date picker and the time picker
    // that follows it are told apart by type.
    template <typename D>
    D* picker() {
        return waitDialogOn<D>(nav, 50);
    }
    // A missing button and a disabled one both give false. EXPECT_FALSE on this therefore does not
    // prove that the button exists.
    static bool enabled(QWidget* in, const char* name) {
        auto* b = child<QAbstractButton>(in, name);
        return b && b->isEnabled();
    }
};

TEST_F(AccountingSharePageTest, OpeningSyncsOncePerShopAndRebuildsStartNone) {
    connectCloud();
    signIn();
    AccountingSharePage* page = openPage();
    runFor(200);
    // Kept as a copy, to be compared with the store's stamp after later steps. The ASSERT below it
    // guards the dereference in the expected text.
    const std::optional<DateTime> first = shares().lastSyncedAt();
    ASSERT_TRUE(first);
    EXPECT_EQ(text(page, "share_cloud_status"),
              QStringLiteral("ซิงค์ลิงก์สำเร็จ ") + shareDateTimeText(*first));

    // Time has to move before the rebuilds: a second sync would then carry a later stamp and break
    // the equality below. Without the pause, a repeated sync could go unnoticed.
    runFor(1000);
    page->rebuild();
    make(request());  // a store change rebuilds the page too
    runFor(200);
    EXPECT_EQ(shares().lastSyncedAt(), first);

    // Signing in with a different number must start a new sync on the page that is already open,
    // so the stamp has to be later than the first one.
    signIn(QStringLiteral("0898765432"));
    runFor(200);
    ASSERT_TRUE(shares().lastSyncedAt());
    EXPECT_TRUE(first->isBefore(*shares().lastSyncedAt()));
}

TEST_F(AccountingSharePageTest, WithoutSessionNothingIsOfferedAndNoCloudSaysSo) {
    AccountingSharePage* page = openPage();
    EXPECT_FALSE(enabled(page, "share_sync"));
    EXPECT_FALSE(enabled(page, "share_create"));
    EXPECT_TRUE(has(page, "share_empty"));
    // The end of the message is built from the configured service name, so the expected text
    // follows the build settings instead of repeating the name here.
    EXPECT_EQ(text(page, "share_cloud_status"),
              QStringLiteral("โหมดเครื่องนี้ — ส่งไฟล์แชร์ (.json) คู่กับรหัสผ่านด้วย "
                             "(หรือสร้างลิงก์จากเว็บ KORVANTA ที่เชื่อม ") +
                  QString::fromUtf8(settings::kCloudServiceName) + u')');
    // Calls the method directly, past the disabled button, so the refusal has to come from
    // create() itself.
    page->create();
    EXPECT_EQ(editor(), nullptr);
}

TEST_F(AccountingSharePageTest, TheCloudStatusLineFollowsTheStore) {
    connectCloud();
    // Read from the store before any page exists. A connected cloud that has not synced yet counts
    // as good, with its own wording.
    EXPECT_EQ(shareCloudStatus(shares()).text, QStringLiteral("คลาวด์พร้อม — ยังไม่ได้ตรวจสอบการซิงค์"));
    EXPECT_TRUE(shareCloudStatus(shares()).good);

    // The fault is in place before sign-in and before the page opens. The sync started by opening
    // then stays pending, which keeps the "syncing" text and the disabled button observable.
    const quint64 hang =
        db->injectHang(QStringLiteral("accountingShares"), platform::CloudOps::all());
    signIn();
    AccountingSharePage* page = openPage();
    ASSERT_TRUE(shares().syncing());
    EXPECT_EQ(text(page, "share_cloud_status"), QStringLiteral("กำลังซิงค์ลิงก์แชร์…"));
    EXPECT_FALSE(enabled(page, "share_sync"));
    // Removing the fault lets the held operation finish; the sync button must come back without
    // the page being reopened.
    db->removeFault(hang);
    runFor(200);
    EXPECT_TRUE(enabled(page, "share_sync"));

    // The sync on opening has already run, so the failing one is requested explicitly, after
    // permission is withdrawn.
    db->denyPermission(QStringLiteral("accountingShares"));
    page->sync();
    // Waits for both the end of the sync and its error, so the line checked next describes the
    // failure and not a sync in progress.
    runUntil([&] { return !shares().syncing() && shares().lastError(); });
    EXPECT_EQ(text(page, "share_cloud_status"), AccountingShareStore::syncFailedMessage());
    EXPECT_FALSE(shareCloudStatus(shares()).good);
}

TEST_F(AccountingSharePageTest, CardsShowTheirStateAndOfferWhatTheStateAllows) {
    signIn();
    AccountingShareRequest noPeriod = request();
    noPeriod.periodFrom.reset();
    noPeriod.periodTo.reset();
    const AccountingShare open = make(request());
    // The pauses between the shares give them different creation times, which the newest-first
    // check near the end depends on.
    runFor(1000);
    const AccountingShare bare = make(noPeriod);
    runFor(1000);
    AccountingShareRequest later = request();
    // Both moments are counted from the test clock. Two days ahead prints as 3/6/2026 10:00
    // further down, which puts the clock at 1 June 2026, shortly after 10:00, when the share is
    // made.
    later.sendAt = now().addDays(2);
    later.expiresAt = now().addDays(5);
    const AccountingShare waiting = make(later);
    runFor(1000);
    const AccountingShare made = make(request());
    engine.run(shares().revoke(made.token));
    // The copy returned by make() was taken before the revocation, so the share is read again from
    // the store. It was created last and is therefore first in the list.
    const AccountingShare gone = shares().forStore(kShareShop).first();
    AccountingSharePage* page = openPage();

    // Expected state per card. A supplement needs a period, so the share without one does not
    // offer it, while a revoked share still does. Revoking is offered until the share has been
    // revoked, also while it is still waiting for its send time.
    struct Case {
        const char* name;
        AccountingShare share;
        QString status;
        bool supplement, revoke;
    };
    const Case cases[] = {
        {"open", open, open.statusLabel(now()), true, true},
        {"no period", bare, bare.statusLabel(now()), false, true},
        {"waiting", waiting, waiting.statusLabel(now()), true, true},
        {"revoked", gone, gone.statusLabel(now()), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* w = card(page, c.share);
        ASSERT_TRUE(w);
        EXPECT_EQ(text(w, "share_status"), c.status);
        EXPECT_TRUE(has(w, "share_copy"));
        EXPECT_TRUE(has(w, "share_pack"));
        EXPECT_EQ(has(w, "share_supplement"), c.supplement);
        EXPECT_EQ(has(w, "share_revoke"), c.revoke);
        // Without a cloud nothing is published.
        EXPECT_TRUE(has(w, "share_unpublished"));
    }
    // A share without a period falls back to its creation day for both ends of the range, so the
    // same date appears twice.
    const QString day = shareDateText(bare.createdAt);
    EXPECT_EQ(text(card(page, bare), "share_period"),
              QStringLiteral("ช่วงข้อมูล: ") + day + QStringLiteral(" – ") + day);
    EXPECT_EQ(text(card(page, open), "share_period"),
              QStringLiteral("ช่วงข้อมูล: 1/6/2026 – 30/6/2026"));
    EXPECT_EQ(text(card(page, waiting), "share_send_at"), QStringLiteral("เริ่มส่ง: 3/6/2026 10:00"));
    // Newest first.
    const QList<ShareCard*> shown = page->findChildren<ShareCard*>();
    // Exactly one card per share. The check on the first element relies on findChildren returning
    // the cards in the order the page added them.
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown.first()->share().token, gone.token);
    writePicture(page, QStringLiteral("share_page_cards.png"));

    ASSERT_TRUE(click(card(page, open), "share_copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), AccountingShareStore::publicUrl(open.token));
    EXPECT_EQ(notice(), QStringLiteral("คัดลอกลิงก์แล้ว"));
}

TEST_F(AccountingSharePageTest, AShareTooLargeForTheCloudSaysItIsSentAsAFile) {
    connectCloud();
    signIn();
    AccountingShareRequest yearly = request();
    // 800 * 1024 random bytes become 1,638,400 hex characters. Random data matters: each hex
    // character carries four bits, so even lossless compression could not bring the note much
    // below 819,200 bytes.
    yearly.note = QString::fromLatin1(platform::secureRandomBytes(800 * 1024).toHex());
    const AccountingShare year = make(yearly);
    // An ordinary share next to the large one shows that holding one back does not stop the other
    // from being published.
    const AccountingShare month = make(request());
    AccountingSharePage* page = openPage();
    runFor(200);
    ASSERT_TRUE(shares().lastSyncedAt());
    // A share kept on this device is not a sync failure, so the overall status stays good.
    EXPECT_TRUE(shareCloudStatus(shares()).good);
    QWidget* w = card(page, year);
    ASSERT_TRUE(w);
    // Being too large is a third state beside "unpublished" and "done": both of those marks must
    // be absent, and the card tells the user to send the file with the password instead.
    EXPECT_FALSE(has(w, "share_unpublished"));
    EXPECT_FALSE(has(w, "share_cloud_done"));
    EXPECT_EQ(text(w, "share_kept_here"), QStringLiteral("ยังไม่เผยแพร่คลาวด์ — ส่ง “ไฟล์แชร์” + รหัสผ่าน"));
    EXPECT_TRUE(has(card(page, month), "share_cloud_done"));
    EXPECT_FALSE(has(card(page, month), "share_kept_here"));
}

TEST_F(AccountingSharePageTest, RevokeAsksFirstAndCancelChangesNothing) {
    signIn();
    const AccountingShare s = make(request());
    AccountingSharePage* page = openPage();
    // Cancel has to come first. After a confirmed revocation the card has no revoke button, so a
    // pass following it would fail at the click.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "cancel");
        ASSERT_TRUE(click(card(page, s), "share_revoke"));
        QDialog* question = waitDialogOn(nav, 50);
        ASSERT_TRUE(question);
        EXPECT_EQ(text(question, "share-revoke-dialog-text"),
                  QStringLiteral("สำนักงานบัญชีจะเปิดดูข้อมูลไม่ได้ทันที"));
        // The list is rebuilt while the question is open: the answer still counts.
        page->rebuild();
        // Lets the rebuild settle before the answer is given. The card that opened the question
        // may be gone by then, so the answer must not depend on it.
        runFor(20);
        click(question, yes ? "share-revoke-dialog-yes" : "share-revoke-dialog-no");
        runFor(200);
        // Compares the stored share, not just the card: revokedAt is set exactly when the answer
        // was yes.
        EXPECT_EQ(shares().forStore(kShareShop).first().revokedAt.has_value(), yes);
        QWidget* w = card(page, s);
        ASSERT_TRUE(w);
        EXPECT_EQ(has(w, "share_revoke"), !yes);
    }
}

TEST_F(AccountingSharePageTest, ShareFileIsTheStoredFormUnderTheTokensName) {
    signIn();
    const AccountingShare s = make(request());
    AccountingSharePage* page = openPage();
    // With no answer prepared the save dialog gives no path, as when the user cancels. That must
    // pass silently, without a success or an error notice.
    dialogs->answer.reset();
    ASSERT_TRUE(click(card(page, s), "share_pack"));
    runFor(100);
    EXPECT_EQ(notice(), QString());
    const QString path = answerWith(QStringLiteral("pack.json"));
    ASSERT_TRUE(click(card(page, s), "share_pack"));
    // The notice was empty after the cancelled attempt, so the first text to appear belongs to
    // this save, and the file can be read once it is there.
    waitReal([&] { return !notice().isEmpty(); });
    // The suggested name carries the first eight characters of the token, not the whole of it.
    EXPECT_TRUE(dialogs->suggested.last().endsWith(QStringLiteral("korvanta-tax-") +
                                                   s.token.left(8) + QStringLiteral(".json")));
    // The file must match the share's JSON character for character, including the two-space
    // indentation.
    EXPECT_EQ(QString::fromUtf8(readAll(path)), QString::fromStdString(s.toJson().dump(2)));
    EXPECT_EQ(notice(), QStringLiteral("บันทึกไฟล์แชร์แล้ว — ส่งคู่กับรหัสผ่านให้บัญชี"));
}

TEST_F(AccountingSharePageTest, CreateMakesTheShareAndShowsItsLink) {
    signIn();
    ShopSettings unnamed = cells().read(shopSettingsProvider);
    // With the name in the shop settings cleared, the shop name expected on the share below has to
    // come from another source than these settings.
    unnamed.shopName.clear();
    cells().set(shopSettingsProvider, unnamed);
    AccountingSharePage* page = openPage();
    page->create();
    CreateShareDialog* form = editor();
    ASSERT_TRUE(form);
    // The default period is the whole current month of the test clock, June 2026, with its end on
    // the last second of the last day.
    EXPECT_EQ(form->value(CreateShareDialog::Row::periodFrom), DateTime::local(2026, 6, 1));
    EXPECT_EQ(form->value(CreateShareDialog::Row::periodTo),
              DateTime::local(2026, 6, 30, 23, 59, 59));
    // Thirty days in microseconds: 30 * 24 * 3600 * 1,000,000 = 2,592,000,000,000. The LL suffix
    // makes the product 64-bit; as plain int it would overflow.
    EXPECT_EQ(form->value(CreateShareDialog::Row::sendAt)
                  .microsTo(form->value(CreateShareDialog::Row::expiresAt)),
              30LL * 24 * 3600 * 1000000);

    // Nine characters as typed, but seven without the spaces at both ends. The form must answer
    // with the short-password message.
    type(form, "share_password", QStringLiteral(" 1234567 "));
    type(form, "share_note", QStringLiteral("รอบมิถุนายน"));
    press(form, "share_submit");
    EXPECT_TRUE(waitReal([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), AccountingShareStore::shortPasswordMessage());
    // After the refusal the same dialog has to be usable again: not saving, the note untouched and
    // the submit button enabled. The second attempt below continues in it.
    EXPECT_FALSE(form->saving());
    EXPECT_EQ(child<QLineEdit>(form, "share_note")->text(), QStringLiteral("รอบมิถุนายน"));
    EXPECT_TRUE(enabled(form, "share_submit"));

    type(form, "share_password", kSharePassword);
    press(form, "share_submit");
    QDialog* created = nullptr;
    // The assignment inside the condition keeps the dialog that ended the wait; the pointer stays
    // null if none appears, which the ASSERT catches.
    waitReal([&] { return (created = dialogOnTop()) != nullptr; });
    ASSERT_TRUE(created);
    const QList<AccountingShare> list = shares().forStore(kShareShop);
    // One share, although submit was pressed twice: the refused attempt must not have stored
    // anything.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.first().shopName, QStringLiteral("ร้านทดสอบ"));
    EXPECT_EQ(text(created, "share_created_link"),
              AccountingShareStore::publicUrl(list.first().token));
    EXPECT_TRUE(text(created, "share_created_text").startsWith(QStringLiteral("ยังไม่เผยแพร่คลาวด์")));
    // Opening the share with the password proves that the typed password protects it and that the
    // note arrived in its content.
    const auto opened = AccountingShareStore::openShare(list.first(), kSharePassword);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->note, QStringLiteral("รอบมิถุนายน"));
    click(created, "share_created_ok");
    runFor(100);
    EXPECT_TRUE(card(page, list.first()));
}

TEST_F(AccountingSharePageTest, PickingSetsTheDayEndsAndTheTimeOfTheMoments) {
    signIn();
    AccountingSharePage* page = openPage();
    page->create();
    CreateShareDialog* form = editor();
    ASSERT_TRUE(form);

    form->pickDate(CreateShareDialog::Row::periodTo);
    auto* date = picker<PosDatePickerDialog>();
    ASSERT_TRUE(date);
    EXPECT_EQ(date->calendar()->maximumDate(), QDate(2029, 1, 1));
    // Closing the picker with a value stands for the user's choice. 31 January lies before the
    // default start of 1 June, and the form still holds it as picked, moved to the last second of
    // that day.
    date->closeWith(platform::RouteResult(QDate(2026, 1, 31)));
    runFor(50);
    EXPECT_EQ(form->value(CreateShareDialog::Row::periodTo),
              DateTime::local(2026, 1, 31, 23, 59, 59));

    form->pickDate(CreateShareDialog::Row::sendAt);
    date = picker<PosDatePickerDialog>();
    ASSERT_TRUE(date);
    // For a moment, as opposed to a period end, the chosen date leads on to a time picker. The two
    // answers are combined: 5 June and 14:30 give 5 June 14:30.
    date->closeWith(platform::RouteResult(QDate(2026, 6, 5)));
    auto* time = picker<PosTimePickerDialog>();
    ASSERT_TRUE(time);
    time->closeWith(platform::RouteResult(QTime(14, 30)));
    runFor(50);
    EXPECT_EQ(form->value(CreateShareDialog::Row::sendAt), DateTime::local(2026, 6, 5, 14, 30));

    // A cancelled time keeps the moment as it was.
    form->pickDate(CreateShareDialog::Row::expiresAt);
    const DateTime expiry = form->value(CreateShareDialog::Row::expiresAt);
    date = picker<PosDatePickerDialog>();
    ASSERT_TRUE(date);
    date->closeWith(platform::RouteResult(QDate(2026, 7, 5)));
    time = picker<PosTimePickerDialog>();
    ASSERT_TRUE(time);
    // An empty result means cancelled. The date chosen just before, 5 July, is dropped as well, so
    // the form never holds a new day with an old time.
    time->closeWith(platform::RouteResult());
    runFor(50);
    EXPECT_EQ(form->value(CreateShareDialog::Row::expiresAt), expiry);
}

TEST_F(AccountingSharePageTest, ASupplementKeepsTheBasePeriodAndFlags) {
    signIn();
    const AccountingShare base = make(request());
    AccountingSharePage* page = openPage();
    // Starting from the card's button passes the base share into the editor, which takes its
    // period and flags from there.
    ASSERT_TRUE(click(card(page, base), "share_supplement"));
    CreateShareDialog* form = editor();
    ASSERT_TRUE(form);
    EXPECT_FALSE(child<QCheckBox>(form, "share_include_sales")->isChecked());
    for (const char* name : {"share_include_sales", "share_include_purchase"})
        EXPECT_FALSE(child<QWidget>(form, name)->isEnabled()) << name;
    EXPECT_FALSE(enabled(form, "share_period_from"));
    // Called directly, past the disabled button: the lock on the period has to hold in pickDate()
    // too. dialogOpen() does not count the editor itself, which is still on the navigator at this
    // point.
    form->pickDate(CreateShareDialog::Row::periodFrom);
    runFor(50);
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(form->value(CreateShareDialog::Row::periodFrom), *base.periodFrom);
    EXPECT_EQ(form->value(CreateShareDialog::Row::periodTo), *base.periodTo);
    // Nothing new to add: the store's refusal, the editor stays.
    type(form, "share_password", kSharePassword);
    // The base share already covers what there is to send, so the store refuses. Comparing the
    // pointer at the end shows that the same editor stayed open instead of being replaced.
    press(form, "share_submit");
    EXPECT_TRUE(waitReal([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), AccountingShareStore::nothingToSupplementMessage());
    EXPECT_EQ(nav->findChild<CreateShareDialog*>(), form);
}

}  // namespace
}  // namespace korvanta
