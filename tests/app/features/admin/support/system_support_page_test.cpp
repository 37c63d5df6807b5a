/*
 * Tests the support case page with its detail and report form, and the text and filter functions
 * behind the cards. A page test usually writes a shop's cases to the preferences as one JSON
 * object, signs in to that shop and opens the page, then waits with runUntil() until the cards are
 * there. The session decides whose cases are listed, and changing it under an open page reloads
 * the list. Detail and form open as new top routes, so top() tells when one has appeared or closed
 * again.
 */
#include "app/features/admin/support/system_support_page.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/services/support/cases/support_case_record.h"
#include "app/services/support/system_support_store.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "support/screen_test.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShopA = QStringLiteral("0812345678");
const QString kShopB = QStringLiteral("0898765432");

// Builds a key of 64 equal characters, so the expected order of the cards can be read from single
// digits.
QString keyOf(char c) { return QString(64, QLatin1Char(c)); }

// pending is separate from status: a case can have the status open and still wait on the device to
// be sent.
Json record(const QString& storeId, const QString& status, bool pending, const QString& createdAt,
            const QString& title, const QString& detail = QStringLiteral("รายละเอียด")) {
    return supportCase(storeId, status, pending, createdAt, title, detail);
}

// Saves a picture of the widget when KORVANTA_SHOT_DIR names a folder.
void shot(QWidget* w, const char* name) {
    const QString dir = qEnvironmentVariable("KORVANTA_SHOT_DIR");
    // Without the variable the tests write no pictures, and a null widget is passed over as well.
    if (dir.isEmpty() || !w) return;
    w->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

class SupportPageTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        host = openNavigatorWithNotices(1100, 800);
    }

    // The person is the same owner each time and only the shop varies. The 50 ms let an open page
    // follow the new session.
    void signIn(const QString& storeId) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = QStringLiteral("st_owner");
        s.staffName = QStringLiteral("สมชาย");
        s.isAdmin = true;
        s.staffRole = StaffRole::owner;
        engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        runFor(50);
    }
    // Replaces all stored cases of the shop at once, going straight to the preferences and around
    // the page's own store. Each shop has its own entry, so writing shop B leaves shop A alone.
    void store(const QString& storeId, const Json& cases) {
        engine.run(engine.prefs->setString(QStringLiteral("korvanta_support_v1_") + storeId,
                                           jsonDump(cases)));
    }
    // Returns after 200 ms of virtual time; tests that need the cases loaded still wait for them
    // with runUntil().
    SystemSupportPage* open() {
        auto* page = new SystemSupportPage(*engine.ctx);
        nav->pushPage(page);
        runFor(200);
        return page;
    }
    // Null when the navigator has no route, so callers test for that before comparing with their
    // page.
    QWidget* top() {
        platform::Route* r = nav->currentRoute();
        return r ? r->widget() : nullptr;
    }
    QString notice() const { return host->current() ? host->current()->text : QString(); }

    // Cases of shop A in four states and one of shop B.
    void seed() {
        Json a = Json::object();
        // The dates rise with the digit of the key, so the order 4, 3, 2, 1 expected by the list
        // test is newest first.
        a[keyOf('1').toStdString()] = record(kShopA, "open", true, "2026-05-01T03:00:00.000Z",
                                             QStringLiteral("ส่งยังไม่ออก"), QStringLiteral("ABC"));
        // The detail repeats the letters of the first case in lower case, so one search for ABC
        // shows that letter case is ignored.
        a[keyOf('2').toStdString()] =
            record(kShopA, "resolved", false, "2026-05-02T10:00:00.000",
                   QStringLiteral("ลิ้นชักไม่เปิด"), QStringLiteral("abc def"));
        Json waiting =
            record(kShopA, "waiting", false, "2026-05-03T10:00:00.000", QStringLiteral("ซิงค์ช้า"));
        waiting["adminReply"] = "ขอรูปหน้าจอ";
        a[keyOf('3').toStdString()] = waiting;
        // No status label exists for escalated, so this case is listed under the all chip but
        // under none of the other chips tried below.
        a[keyOf('4').toStdString()] = record(kShopA, "escalated", false, "2026-05-04T10:00:00.000",
                                             QStringLiteral("สถานะใหม่"));
        store(kShopA, a);
        Json b = Json::object();
        // One case with a digit not used for shop A, so a list still showing the old shop cannot
        // be mistaken for this one.
        b[keyOf('9').toStdString()] =
            record(kShopB, "open", false, "2026-05-05T10:00:00.000", QStringLiteral("ร้านบี"));
        store(kShopB, b);
    }

    PosNoticeHost* host = nullptr;
};

}  // namespace

// ---- texts ---------------------------------------------------------------------------

TEST(SupportTextsTest, TimesAreShopTimeWithTheBuddhistYear) {
    // Times are shown at UTC+7 and years with 543 added: 02:07Z becomes 09:07 and 2025 becomes
    // 2568. 17:30Z on 31 December is already 00:30 on 1 January, so day, month and year all move
    // on, giving 1/1/2569.
    const struct {
        Json value;
        QString shown;
    } cases[] = {
        {"2025-03-05T02:07:00Z", QStringLiteral("5/3/2568 09:07")},
        {"2025-03-05T09:07:00.000", QStringLiteral("5/3/2568 09:07")},  // device local (Bangkok)
        {"2025-12-31T17:30:00.000Z", QStringLiteral("1/1/2569 00:30")},
        {"yesterday", QString()},
        {nullptr, QString()},
        {12, QString()},
    };
    // Text that is no date, a null and a number all give an empty string rather than a
    // placeholder.
    for (const auto& c : cases) EXPECT_EQ(supportTimeText(c.value), c.shown) << c.value.dump();
}

TEST(SupportTextsTest, LabelsAndFilterOfACase) {
    // Its status is open, but being pending comes first: the label says it is waiting to be sent,
    // and the open filter leaves it out.
    const Json pending =
        record(kShopA, "open", true, "", QStringLiteral("t"), QStringLiteral("abc"));
    const Json open = record(kShopA, "open", false, "", QStringLiteral("Printer"));
    const Json unknown = record(kShopA, "escalated", false, "", QStringLiteral("t"));
    EXPECT_EQ(supportCaseLabel(pending), QStringLiteral("รอส่งจากเครื่อง"));
    EXPECT_EQ(supportCaseLabel(open), QStringLiteral("ส่งเรื่องแล้ว"));
    EXPECT_EQ(supportCaseLabel(unknown), QStringLiteral("รออัปเดต"));
    // The bare status has no text when it is unknown; the fallback text checked above comes from
    // supportCaseLabel().
    EXPECT_EQ(supportStatusLabel(QStringLiteral("escalated")), QString());
    EXPECT_EQ(supportCategoryLabel(QStringLiteral("printer")),
              QStringLiteral("เครื่องพิมพ์ / บัตรสมาชิก"));

    // An empty filter or search excludes nothing, and an unknown status can still be filtered by
    // its raw name. The search runs over title and detail joined by a space: "t abc" spans both
    // parts of the pending case, while " printer" fails because nothing precedes Printer in its
    // title.
    const struct {
        const Json* record;
        QString filter;
        QString search;
        bool shown;
    } cases[] = {
        {&pending, QString(), QString(), true},
        {&pending, QStringLiteral("pending"), QString(), true},
        {&pending, QStringLiteral("open"), QString(), false},
        {&open, QStringLiteral("open"), QString(), true},
        {&open, QStringLiteral("pending"), QString(), false},
        {&unknown, QString(), QString(), true},
        {&unknown, QStringLiteral("escalated"), QString(), true},
        {&pending, QString(), QStringLiteral("ABC"), true},
        {&open, QString(), QStringLiteral("printer"), true},
        {&open, QString(), QStringLiteral(" printer"), false},  // the search is not trimmed
        {&open, QString(), QStringLiteral("t p"), false},
        {&pending, QString(), QStringLiteral("t abc"), true},  // "title detail"
    };
    for (const auto& c : cases)
        EXPECT_EQ(supportCaseShown(*c.record, c.filter, c.search), c.shown)
            << c.filter.toStdString() << " / " << c.search.toStdString();
}

// ---- page ----------------------------------------------------------------------------

TEST_F(SupportPageTest, TheDemoShopSeesOnlyTheRestrictedPage) {
    signIn(DemoShop::storeId());
    SystemSupportPage* page = open();
    EXPECT_TRUE(page->showsDemoNotice());
    // No case store stands behind the restricted page, so page->store() must not be dereferenced
    // for the demo shop.
    EXPECT_EQ(page->store(), nullptr);
    auto* notice = page->findChild<DemoFeatureNotice*>();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->featureTitle(), QStringLiteral("ส่งเรื่องถึงทีมงาน"));
    // Below the notice the page shows its background, not an unpainted hole.
    const QImage picture = window->grab().toImage();
    // Samples the middle column 20 pixels above the bottom edge, where black is taken to mean that
    // nothing was painted.
    EXPECT_NE(picture.pixelColor(picture.width() / 2, picture.height() - 20), QColor(Qt::black));
    shot(window.get(), "support_demo");
}

TEST_F(SupportPageTest, WithoutAShopTheReportButtonIsOff) {
    SystemSupportPage* page = open();
    EXPECT_FALSE(child<PosButton>(page, "support_report")->isEnabled());
    // The shop arrives after the page was opened, so the button has to come on in place, without
    // reopening.
    signIn(kShopA);
    EXPECT_TRUE(child<PosButton>(page, "support_report")->isEnabled());
}

TEST_F(SupportPageTest, ChipsAndSearchPickTheCardsAndSwitchingShopsReloads) {
    seed();
    signIn(kShopA);
    SystemSupportPage* page = open();
    // The cases load after the page opens. Waiting for the count first makes the exact comparison
    // below a check of the order.
    ASSERT_TRUE(runUntil([&] { return page->shownKeys().size() == 4; }));
    EXPECT_EQ(page->shownKeys(), (QStringList{keyOf('4'), keyOf('3'), keyOf('2'), keyOf('1')}));
    shot(window.get(), "support_list");

    // The open chip lists nothing although the first case has that status, because it is pending
    // and belongs to the pending chip. The all chip comes last so that the full list is back when
    // the loop ends.
    const struct {
        const char* chip;
        QStringList keys;
    } chips[] = {
        {"support_chip_pending", {keyOf('1')}},
        {"support_chip_open", {}},
        {"support_chip_waiting", {keyOf('3')}},
        {"support_chip_resolved", {keyOf('2')}},
        {"support_chip_all", {keyOf('4'), keyOf('3'), keyOf('2'), keyOf('1')}},
    };
    for (const auto& c : chips) {
        press(page, c.chip);
        EXPECT_EQ(page->shownKeys(), c.keys) << c.chip;
        EXPECT_TRUE(child<PosChip>(page, c.chip)->isSelected()) << c.chip;
    }
    // Four cards are showing at this point, so there must be no empty text; the next press leaves
    // the list empty and brings it up.
    EXPECT_EQ(page->emptyText(), QString());
    press(page, "support_chip_open");
    EXPECT_EQ(page->emptyText(), QStringLiteral("ยังไม่มีเคสในรายการนี้\n"
                                                "กด “แจ้งปัญหาการใช้งาน” เพื่อส่งให้แอดมิน"));
    press(page, "support_chip_all");

    // Finds the first case through its detail ABC and the second through abc def; the order stays
    // newest first.
    type(page, "support_search", QStringLiteral("ABC"));
    EXPECT_EQ(page->shownKeys(), (QStringList{keyOf('2'), keyOf('1')}));
    // Cleared before the shop changes, since shop B's case contains no ABC and a search still in
    // force could hide it.
    type(page, "support_search", QString());

    // Waits for the exact key list and not for a count, because shop A's cards may still be there
    // right after the switch.
    signIn(kShopB);
    ASSERT_TRUE(runUntil([&] { return page->shownKeys() == QStringList{keyOf('9')}; }));
}

TEST_F(SupportPageTest, TrackingWithAnEmptyFieldShowsTheFailureNotice) {
    signIn(kShopA);
    SystemSupportPage* page = open();
    page->openTracking();
    QDialog* dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("support_track_dialog"));
    // An empty field gets no message of its own: it ends in the same notice as a case that is not
    // found or a failed connection.
    press(dialog, "support_track_confirm");
    ASSERT_TRUE(runUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), QStringLiteral("ไม่พบเคสของร้านนี้ หรือเชื่อมต่อไม่ได้"));
    EXPECT_EQ(host->current()->durationMs, 4000);
}

TEST_F(SupportPageTest, CaseDetailShowsReplyAndHistoryAndCopiesTheKey) {
    // The clipboard function below captures this string by reference, so a copy made by the page
    // can be read here.
    QString copied;
    auto clipboard = std::make_shared<SupportClipboard>();
    clipboard->setText = [&copied](const QString& t) { copied = t; };
    // Put in the context before the page opens, so that the copy button ends up in the lambda
    // above and not in a real clipboard.
    engine.ctx->set<SupportClipboard>(clipboard);

    Json waiting =
        record(kShopA, "waiting", false, "2025-03-05T02:07:00Z", QStringLiteral("ซิงค์ช้า"));
    waiting["adminReply"] = "ขอรูปหน้าจอ";
    // Positions 0 and 2 hold entries and position 1 holds a plain string. Shown in reverse with
    // the string left out, position 2 becomes support_history_0 and position 0 becomes
    // support_history_1, with no gap in the numbering.
    waiting["history"] = Json::array(
        {Json{{"status", "accepted"}, {"at", "2025-03-05T03:00:00Z"}, {"reply", "รับเรื่อง"}},
         "not an entry", Json{{"status", "waiting"}, {"at", "2025-03-06T03:00:00Z"}}});
    Json cases = Json::object();
    cases[keyOf('5').toStdString()] = waiting;
    store(kShopA, cases);
    signIn(kShopA);
    SystemSupportPage* page = open();
    ASSERT_TRUE(runUntil([&] { return page->shownKeys().size() == 1; }));

    // Cards are named by their place in the list, so the single case is number 0.
    QWidget* card = child(page, "support_case_0");
    ASSERT_NE(card, nullptr);
    const QPointF at(card->width() / 2.0, card->height() / 2.0);
    // Press and release together make the click that opens the detail; no button is held any more
    // on release.
    for (auto kind : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(kind, at, card->mapToGlobal(at), Qt::LeftButton,
                      kind == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(card, &e);
    }
    ASSERT_TRUE(runUntil([&] { return top() && top() != page; }));
    QWidget* detail = top();
    runFor(100);
    EXPECT_EQ(child<QLabel>(detail, "support_detail_label")->text(),
              QStringLiteral("รอข้อมูลเพิ่มเติม"));
    EXPECT_EQ(child<QLabel>(detail, "support_detail_times")->text(),
              QStringLiteral("แจ้งเมื่อ 5/3/2568 09:07 · อัปเดต 5/3/2568 09:07"));
    EXPECT_EQ(child<QLabel>(detail, "support_detail_reply")->text(), QStringLiteral("ขอรูปหน้าจอ"));
    // Last entry first; the entry that is not an object is skipped.
    EXPECT_EQ(child(detail, "support_history_0")->property("supportTitle").toString(),
              QStringLiteral("รอข้อมูลเพิ่มเติม"));
    // The subtitle is the time, a line break and the reply. This entry has no reply, so the line
    // break stays at the end; its time 03:00Z is shown as 10:00.
    EXPECT_EQ(child(detail, "support_history_0")->property("supportSubtitle").toString(),
              QStringLiteral("6/3/2568 10:00\n"));
    EXPECT_EQ(child(detail, "support_history_1")->property("supportSubtitle").toString(),
              QStringLiteral("5/3/2568 10:00\nรับเรื่อง"));
    EXPECT_EQ(detail->findChild<QWidget*>(QStringLiteral("support_history_2")), nullptr);
    // The case is not pending, so there is nothing to send again and no button for it.
    EXPECT_EQ(detail->findChild<QWidget*>(QStringLiteral("support_detail_resend")), nullptr);
    shot(window.get(), "support_detail");

    // The whole key of 64 characters must be copied, as tracking a case depends on it.
    press(detail, "support_detail_copy");
    EXPECT_EQ(copied, keyOf('5'));
    EXPECT_EQ(notice(), QStringLiteral("คัดลอกรหัสติดตามแล้ว"));
}

TEST_F(SupportPageTest, ReportFormChecksItsFieldsAndListsTheSentCase) {
    signIn(kShopA);
    SystemSupportPage* page = open();
    page->openReportForm();
    ASSERT_TRUE(runUntil([&] { return top() && top() != page; }));
    QWidget* form = top();
    // A category is chosen from the start, so the form can be sent without touching this box.
    EXPECT_EQ(child<QComboBox>(form, "support_form_category")->currentData().toString(),
              QStringLiteral("usage"));
    shot(window.get(), "support_report_form");

    // Sent with both fields empty: both errors must appear at once, and the form must stay on top.
    press(form, "support_form_send");
    EXPECT_EQ(child<QLabel>(form, "support_form_title_error")->text(),
              QStringLiteral("กรอกหัวข้อปัญหา"));
    EXPECT_EQ(child<QLabel>(form, "support_form_detail_error")->text(),
              QStringLiteral("กรอกรายละเอียดปัญหา"));
    EXPECT_EQ(top(), form);

    type(form, "support_form_title", QStringLiteral("พิมพ์ใบเสร็จไม่ออก"));
    child<QPlainTextEdit>(form, "support_form_detail")
        ->setPlainText(QStringLiteral("กดพิมพ์แล้วเงียบ"));
    press(form, "support_form_send");
    // No cloud here: the case stays on the device, pending, and the form closes.
    ASSERT_TRUE(runUntil([&] { return top() == page; }));
    ASSERT_TRUE(runUntil([&] { return page->shownKeys().size() == 1; }));
    // Reads the case back from the page's store to check values that were not typed in; the shop
    // name comes from the session that signIn() made.
    const Json sent = page->store()->items().first();
    EXPECT_EQ(sent["pending"], true);
    EXPECT_EQ(sent["platform"], "Linux");
    EXPECT_EQ(sent["storeName"], "ร้านทดสอบ");
    // Without a cloud the send fails (and so does the watch): the list says so.
    EXPECT_TRUE(page->store()->message().has_value());
    // isVisibleTo() asks whether the label would show if the page did, so the answer does not
    // depend on the window being on screen.
    EXPECT_TRUE(child<QLabel>(page, "support_message")->isVisibleTo(page));
}

TEST_F(SupportPageTest, AFailedSubmissionKeepsTheFormOpenWithItsMessage) {
    signIn(kShopA);
    SystemSupportPage* page = open();
    // The prefix is the one store() writes under, so saving a case fails for whichever shop is
    // signed in. It is set after the page has opened, so the refusal is in place for the form's
    // save.
    engine.prefs->faults().refuseWrites(QStringLiteral("korvanta_support_v1_"));
    page->openReportForm();
    ASSERT_TRUE(runUntil([&] { return top() && top() != page; }));
    QWidget* form = top();
    type(form, "support_form_title", QStringLiteral("จอค้าง"));
    child<QPlainTextEdit>(form, "support_form_detail")->setPlainText(QStringLiteral("ค้างทุกเช้า"));
    press(form, "support_form_send");
    // The form does not close on this path, so the wait is for its error label and not for a
    // change of the top route.
    ASSERT_TRUE(
        runUntil([&] { return child<QLabel>(form, "support_form_error")->isVisibleTo(form); }));
    EXPECT_EQ(child<QLabel>(form, "support_form_error")->text(),
              QStringLiteral("บันทึกเคสไม่สำเร็จ กรุณาลองใหม่"));
    // The message asks the user to try again, which needs the send button to be enabled once the
    // attempt has failed.
    EXPECT_TRUE(child<PosButton>(form, "support_form_send")->isEnabled());
    EXPECT_EQ(top(), form);
}
