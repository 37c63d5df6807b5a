/*
 * Tests the points sheet of one member, from parsing a typed figure to storing, dating and
 * printing the resulting event. The table test calls newPoints directly, while the fixture tests
 * drive a real page over a seeded member who starts at 120 points. Most of them follow one path:
 * fill the form, press a button in the save bar, let the event loop run, then compare the stored
 * member, the history and the notice. The history lists the newest event date first, so
 * constFirst() is the latest save only when no later-dated event exists. The printing tests share
 * the held slip sender, which keeps a print unfinished until it is released.
 */
#include "app/features/admin/members/member_points_sheet.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <limits>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/core/ui/pos_spinner.h"
#include "app/features/admin/members/member_balance_sheet.h"
#include "member_sheets_test_support.h"

namespace korvanta {
namespace {

using platform::DateTime;
using testing::kMembersShop;
using testing::MemberSheetsTest;

constexpr qint64 kMax = std::numeric_limits<qint64>::max();

TEST(MemberPointsFigure, ReadsAWholeFigureAndAppliesTheMode) {
    using M = MemberBalanceMode;
    // The current figure is 5 in the set cases so that a set mistaken for an add would show:
    // "1,000" must give 1000, not 1005. An empty points value means the figure is refused.
    struct Case {
        M mode;
        qint64 current;
        const char* figure;
        std::optional<qint64> points;
    };
    // Taking off stops at zero: 10 - 25 gives 0, not -15. The last case starts below zero, where
    // -5 minus the 64-bit maximum would itself pass the lower limit, and still has to give 0. In
    // the refused addition, 120 + 9223372036854775800 is 113 over the maximum, whereas 0 plus
    // exactly the maximum is accepted.
    const Case cases[] = {
        {M::set, 5, "1,000", 1000},
        {M::set, 5, " 42 ", 42},
        {M::set, 5, "0", 0},
        {M::add, 120, "30", 150},
        {M::sub, 10, "25", 0},
        {M::sub, 100, "25", 75},
        {M::set, 5, "12.5", std::nullopt},
        {M::set, 5, "-5", std::nullopt},
        {M::set, 5, "", std::nullopt},
        {M::set, 5, "๑๒", std::nullopt},
        {M::set, 5, "99999999999999999999", std::nullopt},
        // Past the 64-bit range an addition would wrap to a negative figure.
        {M::add, 120, "9,223,372,036,854,775,800", std::nullopt},
        {M::add, 0, "9223372036854775807", kMax},
        {M::sub, -5, "9223372036854775807", 0},
    };
    // The figures are decoded as UTF-8 because one of them is written in Thai digits, which must
    // be refused although they are digits in Unicode.
    for (const Case& c : cases)
        EXPECT_EQ(MemberPointsSheet::newPoints(c.mode, c.current, QString::fromUtf8(c.figure)),
                  c.points)
            << c.figure;
}

// Opens the page of m_cora for each test and wraps the form, the history rows and the date dialog
// in short helpers.
class MemberPointsSheetTest : public MemberSheetsTest {
public:
    // The base set-up has to come first, since it builds the engine context that seed and open
    // use. The member is seeded before the page opens, with spaces around the name so that the
    // title test can show they are trimmed.
    void SetUp() override {
        MemberSheetsTest::SetUp();
        seed({member(QStringLiteral("m_cora"), QStringLiteral("0812000003"),
                     QStringLiteral(" Cora "), 120)});
        page = open<MemberPointsPage>(QStringLiteral("m_cora"));
        sheet = page->sheet();
    }
    // Dereferences the stored record unchecked, so it may be used only while m_cora exists in the
    // store.
    Member cora() { return *stored(QStringLiteral("m_cora")); }
    // Reads the member from the published list rather than the store record, so a test can check
    // that both carry a change. It gives a default Member when the id is not listed.
    Member listedCora() {
        for (const Member& m : listed())
            if (m.id == QLatin1String("m_cora")) return m;
        return {};
    }
    // Sets all three inputs each time, so a call without a mode or reason goes back to set and
    // clears any earlier reason.
    void fill(const QString& figure, MemberBalanceMode mode = MemberBalanceMode::set,
              const QString& reason = {}) {
        sheet->setMode(mode);
        child<QLineEdit>(sheet, "points_field")->setText(figure);
        child<QLineEdit>(sheet, "points_reason")->setText(reason);
    }
    // Runs the loop for 50 ms after the press, enough for a plain save. A save that also prints
    // may take longer, so those tests wait on busy() or printingEventId() afterwards.
    void saveWith(const char* button = "points_save") {
        press(sheet->saveBar(), button);
        runFor(50);
    }
    QString field() { return child<QLineEdit>(sheet, "points_field")->text(); }
    // Rows are found by event id, so the checks do not depend on a row's position in the history.
    QString rowTitle(const MemberPointsEvent& e) {
        QWidget* row = child(sheet, QStringLiteral("points_row_") + e.id);
        return text(row, "member_history_title");
    }
    QString rowDetail(const MemberPointsEvent& e) {
        QWidget* row = child(sheet, QStringLiteral("points_row_") + e.id);
        return text(row, "member_history_detail");
    }
    // Picks day in the date dialog the flow opens.
    void pickDay(void (MemberPointsSheet::*open)(), QDate day) {
        (sheet->*open)();
        auto* dialog = waitDialog<PosDatePickerDialog>(100);
        // A fatal assertion returns only from this helper. The calling test carries on, with the
        // failure recorded.
        ASSERT_NE(dialog, nullptr);
        dialog->calendar()->setSelectedDate(day);
        dialog->confirm();
        runFor(50);
    }
    // After the rows replaced at each rebuild are gone.
    PosButton* button(const QString& name) {
        // Widgets given to deleteLater() stay children of the page, under their old names, until
        // this event is delivered. Without it a lookup by name could return a button from before
        // the rebuild.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return child<PosButton>(page, name);
    }

    MemberPointsPage* page = nullptr;
    MemberPointsSheet* sheet = nullptr;
};

TEST_F(MemberPointsSheetTest, ShowsTheMemberAndFollowsItWhileTheFieldStays) {
    EXPECT_EQ(titleOf(page), QStringLiteral("Cora"));
    EXPECT_EQ(text(sheet, "points_phone"), QStringLiteral("0812000003"));
    EXPECT_EQ(text(sheet, "points_figure"), QStringLiteral("120"));
    EXPECT_EQ(button(QStringLiteral("points_first_txn"))->text(),
              QStringLiteral("ยังไม่มีวันที่รายการแรก — แตะเพื่อเลือก"));
    EXPECT_EQ(button(QStringLiteral("points_event_date"))->text(),
              QStringLiteral("วันที่ทำรายการนี้ 01/06/2026"));
    EXPECT_EQ(text(sheet, "points_history_count"), QStringLiteral("0 รายการ"));
    EXPECT_TRUE(child(sheet, "points_history_empty")->isVisible());
    EXPECT_EQ(field(), QStringLiteral("120"));
    EXPECT_EQ(text(sheet, "points_field_label"), QStringLiteral("แต้มใหม่"));
    // Switching the mode changes the label only. The typed 120 stays, although it now means an
    // amount to add.
    sheet->setMode(MemberBalanceMode::add);
    EXPECT_EQ(text(sheet, "points_field_label"), QStringLiteral("จำนวนแต้ม"));
    EXPECT_EQ(field(), QStringLiteral("120"));

    // The buttons sit side by side from 520 wide, one above the other below.
    const auto sideBySide = [&] {
        return button(QStringLiteral("points_save"))->y() ==
               button(QStringLiteral("points_save_print"))->y();
    };
    EXPECT_TRUE(sideBySide());
    shot(QStringLiteral("member_points_sheet_empty"));
    // 480 is under the 520 limit, so the buttons must stack. The check looks both buttons up again
    // instead of keeping pointers across the layout change.
    window->resize(480, 900);
    runFor(20);
    EXPECT_FALSE(sideBySide());
    window->resize(1000, 900);

    // A sale elsewhere: the figure and title follow, the field does not.
    Member renamed = listedCora();
    renamed.name = QStringLiteral("Cora B");
    upsertMember(cells(), renamed);
    adjustMemberPoints(cells(), QStringLiteral("m_cora"), 135, QStringLiteral("ขาย"),
                       QStringLiteral("sale"));
    runFor(30);
    EXPECT_EQ(text(sheet, "points_figure"), QStringLiteral("135"));
    EXPECT_EQ(titleOf(page), QStringLiteral("Cora B"));
    EXPECT_EQ(field(), QStringLiteral("120"));
    // The outside change is recorded as an event too: 135 - 120 gives the +15 in the row title,
    // and the "sale" source gives the wording in the detail.
    const MemberPointsEvent sale = sheet->history().constFirst();
    EXPECT_EQ(rowTitle(sale), QStringLiteral("120 → 135  (+15)"));
    EXPECT_EQ(rowDetail(sale), QStringLiteral("01/06/2026 10:00 · จากการขาย · st_owner · ขาย"));
    EXPECT_EQ(text(sheet, "points_history_count"), QStringLiteral("1 รายการ"));

    // An id with no member still opens a page, with a general title and a not-found text, but the
    // save bar is hidden so nothing can be saved.
    auto* missing = open<MemberPointsPage>(QStringLiteral("m_gone"));
    EXPECT_EQ(titleOf(missing), QStringLiteral("แต้มสมาชิก"));
    EXPECT_TRUE(child(missing, "points_not_found")->isVisible());
    EXPECT_FALSE(missing->sheet()->saveBar()->isVisible());
}

TEST_F(MemberPointsSheetTest, SettingTheSameFigureStillWritesAnEventAndDatesTheMember) {
    fill(QStringLiteral("120"));
    saveWith();
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแล้ว · แต้ม 120"));
    ASSERT_EQ(sheet->history().size(), 1);
    const MemberPointsEvent e = sheet->history().constFirst();
    EXPECT_EQ(rowTitle(e), QStringLiteral("120 → 120  (+0)"));
    // The reason was left empty, so the event carries the default text instead of a blank.
    EXPECT_EQ(e.reason, QStringLiteral("แก้ไขโดยร้าน"));
    EXPECT_EQ(e.source, QStringLiteral("manual"));
    EXPECT_EQ(rowDetail(e), QStringLiteral("01/06/2026 10:00 · แก้ไขเอง · st_owner · แก้ไขโดยร้าน"));
    // Without a chosen first date the first save dates the member by the event.
    ASSERT_TRUE(cora().firstTxnAt.has_value());
    EXPECT_TRUE(cora().firstTxnAt->isAtSameMomentAs(e.createdAt));
    EXPECT_EQ(button(QStringLiteral("points_first_txn"))->text(),
              QStringLiteral("รายการแรก 01/06/2026"));
    EXPECT_FALSE(sheet->busy());
}

TEST_F(MemberPointsSheetTest, AddingAndTakingOffStoreTheFigureAndResetTheForm) {
    fill(QStringLiteral("30"), MemberBalanceMode::add, QStringLiteral("ของแถม"));
    saveWith();
    EXPECT_EQ(cora().points, 150);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแล้ว · แต้ม 150"));
    // After a save the field holds the new total and the mode is back to set. Pressing save again
    // would therefore store 150 once more, not add another 30.
    EXPECT_EQ(field(), QStringLiteral("150"));
    EXPECT_EQ(sheet->mode(), MemberBalanceMode::set);
    EXPECT_EQ(child<QLineEdit>(sheet, "points_reason")->text(), QString());
    EXPECT_EQ(sheet->history().constFirst().reason, QStringLiteral("ของแถม"));

    fill(QStringLiteral("1,000"), MemberBalanceMode::sub);
    saveWith();
    EXPECT_EQ(cora().points, 0);
    // The event records the change that took effect: taking 1,000 from 150 stops at 0, so the row
    // shows -150 rather than -1000.
    const MemberPointsEvent e = sheet->history().constFirst();
    EXPECT_EQ(rowTitle(e), QStringLiteral("150 → 0  (-150)"));
    QWidget* avatar =
        child(child(sheet, QStringLiteral("points_row_") + e.id), "member_history_avatar");
    EXPECT_FALSE(avatar->property("up").toBool());

    // A figure past the 32-bit range is stored whole.
    fill(QStringLiteral("3000000000"));
    saveWith();
    EXPECT_EQ(cora().points, 3000000000LL);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแล้ว · แต้ม 3000000000"));
    EXPECT_EQ(field(), QStringLiteral("3000000000"));
    EXPECT_EQ(sheet->history().constFirst().after, 3000000000LL);
}

TEST_F(MemberPointsSheetTest, ABadFigureOrAMissingRightSavesNothing) {
    struct Case {
        const char* figure;
        MemberBalanceMode mode;
    };
    for (const Case& c : {Case{"12.5", MemberBalanceMode::set}, Case{"-5", MemberBalanceMode::add},
                          Case{"9,223,372,036,854,775,800", MemberBalanceMode::add}}) {
        fill(QString::fromUtf8(c.figure), c.mode);
        saveWith();
        EXPECT_EQ(notice(), QStringLiteral("ใส่จำนวนแต้มให้ถูกต้อง")) << c.figure;
        // A refused figure stays in the field as typed, so it can be corrected.
        EXPECT_EQ(field(), QString::fromUtf8(c.figure));
    }
    EXPECT_EQ(cora().points, 120);
    EXPECT_TRUE(sheet->history().isEmpty());

    // Cashier defaults with the members right removed. The sign-in happens while the sheet is
    // already open, so the right has to be checked at the save itself.
    StaffPermissionSet rights = defaultStaffPermissions(StaffRole::cashier);
    rights.erase(StaffPermission::members);
    const ShopStaff clerk = put(staff(QStringLiteral("st_clerk"), StaffRole::cashier, rights));
    signIn(clerk);
    // 500 is a valid figure, which leaves the missing right as the only reason for the refusal.
    fill(QStringLiteral("500"));
    saveWith();
    EXPECT_EQ(notice(), QStringLiteral("ไม่มีสิทธิ์จัดการสมาชิก"));
    EXPECT_EQ(cora().points, 120);
    EXPECT_TRUE(sheet->history().isEmpty());
    EXPECT_EQ(field(), QStringLiteral("500"));
}

TEST_F(MemberPointsSheetTest, ChosenDatesGoToTheEventAndTheMember) {
    // A first date: the event moves to noon of that day.
    pickDay(&MemberPointsSheet::pickFirstTxnDate, QDate(2026, 3, 15));
    const DateTime noon = DateTime::local(2026, 3, 15, 12, 0, 0);
    EXPECT_TRUE(sheet->eventDate().isAtSameMomentAs(noon));
    EXPECT_EQ(button(QStringLiteral("points_first_txn"))->text(),
              QStringLiteral("รายการแรก 15/03/2026"));
    EXPECT_EQ(button(QStringLiteral("points_event_date"))->text(),
              QStringLiteral("วันที่ทำรายการนี้ 15/03/2026"));
    EXPECT_FALSE(cora().firstTxnAt.has_value()) << "nothing is stored before a save";
    fill(QStringLiteral("10"), MemberBalanceMode::add);
    saveWith();
    EXPECT_TRUE(cora().firstTxnAt->isAtSameMomentAs(noon));
    const MemberPointsEvent march = sheet->history().constFirst();
    EXPECT_TRUE(march.createdAt.isAtSameMomentAs(noon));
    EXPECT_EQ(button(QStringLiteral("points_event_date"))->text(),
              QStringLiteral("วันที่ทำรายการนี้ 01/06/2026"))
        << "the event date is back to now";

    // A save today, then one dated in May: the May event sorts between them.
    fill(QStringLiteral("1"), MemberBalanceMode::add);
    saveWith();
    // A chosen event date keeps the current time of day, here 10:00, whereas a chosen first date
    // is put at noon.
    pickDay(&MemberPointsSheet::pickEventDate, QDate(2026, 5, 20));
    EXPECT_TRUE(sheet->eventDate().isAtSameMomentAs(DateTime::local(2026, 5, 20, 10, 0, 0)));
    fill(QStringLiteral("1"), MemberBalanceMode::add);
    saveWith();
    // The saves were made in the order March, June, May, but the history sorts by event date: 1
    // June, 20 May, 15 March.
    const QList<MemberPointsEvent> history = sheet->history();
    ASSERT_EQ(history.size(), 3);
    EXPECT_EQ(memberEventTime(history[0].createdAt), QStringLiteral("01/06/2026 10:00"));
    EXPECT_EQ(memberEventTime(history[1].createdAt), QStringLiteral("20/05/2026 10:00"));
    EXPECT_EQ(history[2].id, march.id);
    EXPECT_TRUE(cora().firstTxnAt->isAtSameMomentAs(noon)) << "an event date is not a first date";

    // A member that has a first date takes a newly chosen one.
    pickDay(&MemberPointsSheet::pickFirstTxnDate, QDate(2026, 2, 1));
    // Nothing is typed here: the field still holds the last total, 120 + 10 + 1 + 1 = 132, in set
    // mode. The save leaves the points alone and carries only the new first date.
    saveWith();
    EXPECT_TRUE(cora().firstTxnAt->isAtSameMomentAs(DateTime::local(2026, 2, 1, 12, 0, 0)));
    EXPECT_TRUE(listedCora().firstTxnAt->isAtSameMomentAs(DateTime::local(2026, 2, 1, 12, 0, 0)));
}

TEST_F(MemberPointsSheetTest, SaveAndPrintOnASwitchedOffPrinterKeepsTheChange) {
    fill(QStringLiteral("200"));
    saveWith("points_save_print");
    // The change is stored before the print is tried, so a failed print must leave 200 in place
    // and be reported as part of the notice.
    ASSERT_TRUE(runUntil([&] { return !sheet->busy(); }, 200));
    EXPECT_EQ(cora().points, 200);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแต้มแล้ว · พิมพ์สลิปไม่สำเร็จ: "
                                       "กรุณาเปิดและตั้งค่าเครื่องพิมพ์สลิปที่อุปกรณ์เชื่อมต่อ · "
                                       "พิมพ์ซ้ำได้จากประวัติ"));
    // A reprint from the history has no save to report.
    const MemberPointsEvent e = sheet->history().constFirst();
    // The temporary string behind qPrintable lives until the end of this statement, which covers
    // the call.
    press(sheet, qPrintable(QStringLiteral("points_print_") + e.id));
    ASSERT_TRUE(runUntil([&] { return !sheet->printingEventId(); }, 200));
    EXPECT_TRUE(notice().startsWith(QStringLiteral("พิมพ์สลิปไม่สำเร็จ: "))) << notice().toStdString();
    EXPECT_TRUE(slips->sent.isEmpty());
}

TEST_F(MemberPointsSheetTest, WhileASlipPrintsNothingElseRuns) {
    switchPrinterOn();
    fill(QStringLiteral("5"), MemberBalanceMode::add);
    saveWith();
    // Must be set before the save that prints, because the sender looks at it when a send starts.
    slips->held = true;
    fill(QStringLiteral("7"), MemberBalanceMode::add);
    saveWith("points_save_print");
    ASSERT_TRUE(runUntil([&] { return sheet->printingEventId().has_value(); }, 200));
    const QList<MemberPointsEvent> history = sheet->history();
    ASSERT_EQ(history.size(), 2);
    // The slip is the new event's; the save waits for it.
    EXPECT_EQ(sheet->printingEventId(), history[0].id);
    EXPECT_TRUE(sheet->busy());
    for (const MemberPointsEvent& e : history) {
        PosButton* print = button(QStringLiteral("points_print_") + e.id);
        EXPECT_FALSE(print->isEnabled());
        // Every print button is disabled, but only the row of the event being printed shows the
        // spinner.
        EXPECT_EQ(print->findChild<PosSpinner*>() != nullptr, e.id == history[0].id);
    }
    EXPECT_FALSE(button(QStringLiteral("points_save"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("points_save_print"))->isEnabled());
    shot(QStringLiteral("member_points_sheet_printing"));
    // Called anyway, both return at once.
    sheet->save(false);
    sheet->printEvent(history[1]);
    runFor(50);
    // 120 + 5 + 7 = 132 with two events shows that the extra save wrote nothing, even though it
    // bypassed the disabled button.
    EXPECT_EQ(sheet->history().size(), 2);
    EXPECT_EQ(cora().points, 132);

    slips->release();
    ASSERT_TRUE(runUntil([&] { return !sheet->busy(); }, 200));
    // One slip in total shows that the refused reprint was dropped, not queued until the printer
    // was free.
    EXPECT_EQ(slips->sent.size(), 1);
    EXPECT_EQ(notice(), QStringLiteral("ส่งสลิปรายการแต้มไปยังเครื่องพิมพ์แล้ว"));
    EXPECT_FALSE(sheet->printingEventId().has_value());
    EXPECT_TRUE(button(QStringLiteral("points_save"))->isEnabled());
    EXPECT_TRUE(button(QStringLiteral("points_print_") + history[1].id)->isEnabled());
}

}  // namespace
}  // namespace korvanta
