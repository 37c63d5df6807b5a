/*
 * Drives the period selector through its chips, compact menu and dialogs, and checks the period it
 * reports. A test builds a selector with make, shows the window, clicks, and fetches the dialog
 * that came up from the navigator with openDialog. Each reported period lands in changes, and a
 * test that goes on from one hands it back with setPeriod. Dialogs open and answer asynchronously,
 * so the queue must be drained before their results are read. Expected dates rest on a clock fixed
 * at 1 June 2026.
 */
#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QMenu>
#include <QVBoxLayout>

#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/core/ui/pos_period_selector.h"
#include "platform/router/navigator.h"
#include "ui_test_support.h"

namespace korvanta {
namespace {

using platform::DateTime;

// The window holds a navigator whose first page carries the selectors; dialogs appear as routes on
// top of it.
class PeriodSelectorTest : public testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // 1 June 2026 on the shop clock.
        engine.time.setNow(DateTime::utcOf(2026, 6, 1, 3, 0));
        // The navigator has to exist before a selector is clicked, since the dialogs are looked up
        // as its current route.
        nav = new platform::Navigator(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(nav);
        home = new QWidget;
        homeLayout = new QVBoxLayout(home);
        nav->pushPage(home);
    }
    // Without a latest date the selector picks its own limit, the end of next year. The key prefix
    // is why every object name below starts with "report". The callback captures the fixture,
    // which therefore has to outlive the selector.
    PosPeriodSelector* make(ReportPeriod period, bool compact = false,
                            std::optional<QDate> latest = std::nullopt) {
        PosPeriodSelectorOptions o;
        o.period = period;
        o.compact = compact;
        o.latestAllowedDate = latest;
        o.keyPrefix = QStringLiteral("report");
        o.onChanged = [this](const ReportPeriod& p) { changes.push_back(p); };
        auto* s = new PosPeriodSelector(o);
        homeLayout->addWidget(s);
        return s;
    }
    // Drains first, because a click only starts the opening of a dialog. Gives null when there is
    // no route or when its widget is another type, for example while the home page is still on
    // top, so callers assert the result before using it.
    template <typename D>
    D* openDialog() {
        drain();
        auto* route = nav->currentRoute();
        return route ? qobject_cast<D*>(route->widget()) : nullptr;
    }
    platform::Navigator* nav = nullptr;
    QWidget* home = nullptr;
    QVBoxLayout* homeLayout = nullptr;
    std::vector<ReportPeriod> changes;
};

TEST_F(PeriodSelectorTest, DefaultLatestDateIsNextYearsEndAndAllTimeSelectsNoChip) {
    auto* s = make(ReportPeriod::allTime());
    showWindow(900, 600);
    // The clock says 2026, so the limit is the last day of 2027.
    EXPECT_EQ(s->latestAllowedDate(), QDate(2027, 12, 31));
    for (const char* key : {"report_period_day", "report_period_month", "report_period_year"}) {
        auto* chip = s->findChild<PosChip*>(QString::fromLatin1(key));
        ASSERT_TRUE(chip) << key;
        // All time belongs to no unit, so neither day, month nor year may look chosen.
        EXPECT_FALSE(chip->isSelected()) << key;
    }
    auto* label = s->findChild<PosElidedLabel*>(QStringLiteral("report-period-label"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("ทั้งหมด"));
    ASSERT_TRUE(s->findChild<PosChip*>(QStringLiteral("report_pick_range")));
    ASSERT_TRUE(s->findChild<PosChip*>(QStringLiteral("report_pick_period")));

    // The year list of the year dialog runs from 2027 down to 2000.
    s->setPeriod(ReportPeriod::year(QDate(2026, 1, 1)));
    s->findChild<PosChip*>(QStringLiteral("report_period_year"))->click();
    // The period is already a year, so this chip opens the year list and not a calendar.
    s->findChild<PosChip*>(QStringLiteral("report_pick_period"))->click();
    auto* dialog = openDialog<PosMonthYearDialog>();
    ASSERT_TRUE(dialog);
    auto* years = dialog->findChild<QComboBox*>(QStringLiteral("report_choose_year"));
    ASSERT_TRUE(years);
    // Both ends count: 2027 - 2000 + 1 = 28 entries, newest first, which puts 2000 at index 27.
    EXPECT_EQ(years->count(), 28);
    EXPECT_EQ(years->itemText(0), QStringLiteral("2027"));
    EXPECT_EQ(years->itemText(27), QStringLiteral("2000"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("เลือกปี"));
    EXPECT_EQ(dialog->width(), 280);
    // An empty answer closes the dialog without a choice, so no route stays open when the test
    // ends.
    dialog->closeWith({});
}

TEST_F(PeriodSelectorTest, MonthDialogKeepsWithinTheLatestAllowedMonth) {
    auto* s = make(ReportPeriod::month(QDate(2025, 11, 1)), false, QDate(2026, 3, 15));
    showWindow(900, 600);
    s->findChild<PosChip*>(QStringLiteral("report_pick_period"))->click();
    auto* dialog = openDialog<PosMonthYearDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("เลือกเดือน"));
    // The limit lies in March 2026, so November is still open to choice in 2025.
    EXPECT_EQ(dialog->selectedMonth(), 11);
    ASSERT_TRUE(dialog->findChild<QComboBox*>(QStringLiteral("report_choose_month_2025")));
    dialog->selectYear(2026);
    // The box's name contains the year, so it has to be looked up again after the year changes.
    auto* months = dialog->findChild<QComboBox*>(QStringLiteral("report_choose_month_2026"));
    ASSERT_TRUE(months);
    // The limit of 15 March 2026 leaves January, February and March.
    EXPECT_EQ(months->count(), 3);
    EXPECT_EQ(months->itemText(2), QStringLiteral("มี.ค."));
    // November does not exist in the shortened list, so the choice moves back to the last month
    // allowed.
    EXPECT_EQ(dialog->selectedMonth(), 3);
    dialog->confirm();
    drain();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(*changes[0].start(), QDate(2026, 3, 1));
    // The limit decides which months can be picked but does not cut the month short: the end is 31
    // March although the latest date is the 15th.
    EXPECT_EQ(*changes[0].end(), QDate(2026, 3, 31));
    EXPECT_EQ(changes[0].preset(), QStringLiteral("month"));
}

TEST_F(PeriodSelectorTest, UnitChoiceUsesTheClampedAnchor) {
    // All time today (1 June 2026) with latest 15 March 2026: March 2026.
    auto* s = make(ReportPeriod::allTime(), false, QDate(2026, 3, 15));
    showWindow(900, 600);
    s->findChild<PosChip*>(QStringLiteral("report_period_month"))->click();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].selectionLabel(), QStringLiteral("มี.ค. 2026"));
    // This period lies wholly before 2000, the first year on offer, so the day choice below moves
    // up to 1 January 2000.
    s->setPeriod(ReportPeriod(QDate(1999, 5, 5), QDate(1999, 5, 9)));
    s->findChild<PosChip*>(QStringLiteral("report_period_day"))->click();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(*changes[1].start(), QDate(2000, 1, 1));
    EXPECT_EQ(changes[1].preset(), QStringLiteral("day"));
    // Handing the reported period back, as an owner of the selector would, is what the selected
    // chip is checked against.
    s->setPeriod(changes[1]);
    EXPECT_TRUE(s->findChild<PosChip*>(QStringLiteral("report_period_day"))->isSelected());
}

TEST_F(PeriodSelectorTest, RangePickerStartsAtMonthStartAndReportsCustomRange) {
    auto* s = make(ReportPeriod::allTime());
    showWindow(900, 600);
    s->findChild<PosChip*>(QStringLiteral("report_pick_range"))->click();
    auto* dialog = openDialog<PosDateRangePickerDialog>();
    ASSERT_TRUE(dialog);
    // Today is 1 June, so the first of the month and today are the same day, and the range starts
    // out one day long.
    EXPECT_EQ(dialog->rangeStart(), QDate(2026, 6, 1));
    EXPECT_EQ(dialog->rangeEnd(), QDate(2026, 6, 1));
    EXPECT_EQ(dialog->calendar()->minimumDate(), QDate(2000, 1, 1));
    EXPECT_EQ(dialog->calendar()->maximumDate(), QDate(2027, 12, 31));
    // The first pick sets the start and the second the end. May lies before the range first shown
    // but well after the lower bound of 2000.
    dialog->pickDay(QDate(2026, 5, 3));
    dialog->pickDay(QDate(2026, 5, 20));
    dialog->confirm();
    drain();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].label(), QStringLiteral("03/05/2026 \u2013 20/05/2026"));
    EXPECT_EQ(changes[0].preset(), QStringLiteral("custom"));

    // Cancelled: nothing changes.
    s->findChild<PosChip*>(QStringLiteral("report_pick_range"))->click();
    // The first dialog was closed by its confirm, so the new one is fetched afresh.
    auto* again = openDialog<PosDateRangePickerDialog>();
    ASSERT_TRUE(again);
    again->closeWith({});
    drain();
    // Still the single entry from the confirmed range: a cancelled dialog reports nothing.
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(PeriodSelectorTest, CompactModeReadsCustomForARangeAndOffersFourEntries) {
    auto* s = make(ReportPeriod(QDate(2026, 5, 3), QDate(2026, 5, 9)), true);
    showWindow(360, 600);
    // 3 to 9 May is neither a day, a whole month nor a whole year, so the face reads as a custom
    // range.
    EXPECT_EQ(s->unitFaceText(), QStringLiteral("กำหนดเอง"));
    ASSERT_TRUE(s->findChild<QWidget*>(QStringLiteral("report_period_unit")));
    // In compact mode the range chip is gone; its place is the fourth entry of the menu.
    EXPECT_EQ(s->findChild<PosChip*>(QStringLiteral("report_pick_range")), nullptr);
    QStringList names;
    for (QAction* a : s->unitMenu()->actions()) names << a->text();
    EXPECT_EQ(names, (QStringList{"รายวัน", "รายเดือน", "รายปี", "เลือกช่วงวันที่"}));
    auto* year = s->unitMenu()->findChild<QAction*>(QStringLiteral("report_period_year"));
    ASSERT_TRUE(year);
    // The year comes from the period on show, which starts in May 2026, and not from a dialog.
    year->trigger();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].selectionLabel(), QStringLiteral("ปี 2026"));
    s->setPeriod(changes[0]);
    EXPECT_EQ(s->unitFaceText(), QStringLiteral("รายปี"));
    EXPECT_EQ(s->findChild<PosElidedLabel*>(QStringLiteral("report-period-label"))->maxLines(), 2);
}

TEST_F(PeriodSelectorTest, ChoiceArrivingAfterTheSelectorClosedIsDropped) {
    // The "day" unit makes the pick chip open a calendar dialog, set to the period's own day.
    auto* s = make(ReportPeriod(QDate(2026, 5, 3), QDate(2026, 5, 3), QStringLiteral("day")));
    showWindow(900, 600);
    s->findChild<PosChip*>(QStringLiteral("report_pick_period"))->click();
    auto* dialog = openDialog<PosDatePickerDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->calendar()->selectedDate(), QDate(2026, 5, 3));
    // The dialog sits in the navigator's route and stays usable after the selector is gone. Its
    // answer then arrives with no selector to take it, and must neither touch the deleted object
    // nor reach the callback.
    delete s;
    dialog->calendar()->setSelectedDate(QDate(2026, 5, 4));
    dialog->confirm();
    drain();
    EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace korvanta
