/*
 * Drives the history page through its named widgets and checks the list, totals, chips, period
 * steps, empty panel, cloud pulls and the way into a bill's detail. SalesHistoryTest swaps the
 * report sales loader for one steered by its own fields, so a test sets cloudSales, failLoad or
 * holdMs before the open or sync that should meet them. Bills on the device come from store(),
 * open() pushes the page and lets it settle, and small helpers read back what it shows.
 * BigSalesHistoryTest serves 2600 cloud bills so that filtering moves to the workers, and its
 * tests wait with settleWork() where settle() is not enough.
 */
#include "app/features/till/history/sales_history_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_period_selector.h"
#include "app/features/till/history/sale_detail_page.h"
#include "app/features/till/history/sale_history_model.h"
#include "app/services/reports/report_sales_lists.h"
#include "bill_fixture.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/log/log.h"
#include "sales_history_fixture.h"
#include "support/row_list_test.h"

namespace korvanta::testing {
namespace {

// Has to be the day the virtual clock stands at, as the page opens on it and the fixture's bills
// are dated to it.
const QDate kToday(2026, 12, 14);

// The page under test with a loader that answers from the fields below. Those fields are read at
// each load, so changing them between two pulls changes the next answer.
class SalesHistoryTest : public BillTest {
protected:
    // The base goes first because the loader is set in its cells. The loader is in place before
    // any page opens, so the first load already meets it.
    void SetUp() override {
        BillTest::SetUp();
        cells().set(
            reportSalesLoaderProvider,
            ReportSalesRangeLoader([this](QString, std::optional<QDate>,
                                          std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                // Counted before the hold, so a load that is still waiting is already in the
                // number.
                ++loads;
                // Waits on the cloud context's timers, so a test releases the load with
                // cloud.advance() and no real time passes.
                if (holdMs > 0) co_await platform::delay(cloud.ctx().timers(), holdMs);
                // Looked at after the wait, so the flag's value at the moment of release decides
                // the outcome.
                if (failLoad) throw platform::StateError(QStringLiteral("offline"));
                co_return QList<Sale>(cloudSales);
            }));
    }
    // Leaves out the other shop's o70. The device then holds five bills: four of the 14th and y10
    // of the day before.
    void storeDay() {
        for (const Sale& s : historyDay())
            if (s.storeId == kBillShop) store(s);
    }
    // Settles before it returns, so the first frame and the pull after it have run, and have ended
    // too unless holdMs keeps the load waiting.
    SalesHistoryPage* open() {
        page = new SalesHistoryPage(cloud.ctx());
        nav->pushPage(page);
        settle();
        return page;
    }
    // Null when the page is closed or has no such child, so the helpers below can tell a missing
    // widget from an empty one.
    template <typename W = QWidget>
    W* named(const QString& name) const {
        return page ? page->findChild<W*>(name) : nullptr;
    }
    QString label(const char* name) const {
        auto* l = named<QLabel>(QLatin1String(name));
        return l ? l->text() : QStringLiteral("<none>");
    }
    QString chip(const char* kind) const {
        auto* c = named<PosChip>(QStringLiteral("history-kind-") + QLatin1String(kind));
        return c ? c->label()->text() : QStringLiteral("<none>");
    }
    // A missing widget counts as hidden, and a widget inside a hidden parent does too, since
    // isVisible() depends on its ancestors.
    bool shown(const char* name) const {
        QWidget* w = named(QLatin1String(name));
        return w && w->isVisible();
    }
    // A disabled button ignores click(), so a step past a limit changes nothing. A failed ASSERT
    // here leaves this helper but not the test that called it.
    void click(const char* name) {
        auto* b = named<QAbstractButton>(QLatin1String(name));
        ASSERT_NE(b, nullptr) << name;
        b->click();
        settle();
    }
    // Needs an open page. It waits for the answer, unlike type() in the big-history tests.
    void search(const QString& text) {
        named<QLineEdit>(QStringLiteral("history-search"))->setText(text);
        settle();
    }
    // Read from the model and not from painted rows, so bills scrolled out of view are in the list
    // as well.
    QStringList listed() const {
        QStringList out;
        const SaleHistoryModel* m = page->bills()->bills();
        for (int i = 0; i < m->rowCount(); ++i) out.append(m->saleAt(i).id);
        return out;
    }
    // Joins the panel's labels with '|', so one comparison covers both texts and their order.
    QString emptyTexts() const {
        QStringList out;
        for (QLabel* l : named(QStringLiteral("history-empty-state"))->findChildren<QLabel*>())
            out.append(l->text());
        return out.join(u'|');
    }

    QList<Sale> cloudSales;
    int loads = 0;
    bool failLoad = false;
    // Milliseconds on the virtual clock; 0 lets a load answer without waiting.
    qint64 holdMs = 0;
    // Turns null by itself when the page is destroyed, which the tests that close the page rely
    // on.
    QPointer<SalesHistoryPage> page;
};

TEST_F(SalesHistoryTest, SummaryAndChipsFollowKindAndSearch) {
    storeDay();
    open();
    EXPECT_EQ(listed(), (QStringList{"cn20", "v30", "s50", "s100"}));
    EXPECT_EQ(label("history-result-count"), QStringLiteral("4 บิล"));
    // 100 + 50 - 20; the voided 30 is listed but not summed.
    EXPECT_EQ(label("history-net-total"), QStringLiteral("฿130"));
    EXPECT_EQ(chip("all"), QStringLiteral("ทั้งหมด 4"));

    click("history-kind-voided");
    EXPECT_EQ(listed(), QStringList{"v30"});
    EXPECT_EQ(label("history-result-count"), QStringLiteral("1 บิล"));
    EXPECT_EQ(label("history-net-total"), QStringLiteral("฿0"));
    // Choosing a kind narrows the list and the net, but the chips go on counting the whole day.
    EXPECT_EQ(chip("all"), QStringLiteral("ทั้งหมด 4"));
    EXPECT_EQ(chip("voided"), QStringLiteral("ยกเลิก 1"));

    click("history-kind-all");
    search(QStringLiteral("R-S100"));
    EXPECT_EQ(listed(), (QStringList{"cn20", "s100"}));
    EXPECT_EQ(chip("refunds"), QStringLiteral("คืนสินค้า 1"));
    // s100 and the credit note against it: 100 - 20.
    EXPECT_EQ(label("history-net-total"), QStringLiteral("฿80"));

    // A bill voided at the till: the list follows the sale history.
    Sale s50 = *stored(QStringLiteral("s50"));
    s50.status = SaleStatus::voided;
    search(QString());
    cloud.run(queue().update(s50));
    settle();
    // The search is gone, so this is the whole day again: 100 - 20 with s50 now voided. The figure
    // equals the one before by chance of the numbers, so the voided chip below is what proves that
    // the change arrived.
    EXPECT_EQ(label("history-net-total"), QStringLiteral("฿80"));
    EXPECT_EQ(chip("voided"), QStringLiteral("ยกเลิก 2"));
}

TEST_F(SalesHistoryTest, DayControlsStepWithinTheAllowedDaysAndTodayComesBack) {
    open();
    auto* previous = named<QAbstractButton>(QStringLiteral("history-previous-day"));
    auto* next = named<QAbstractButton>(QStringLiteral("history-next-day"));
    EXPECT_TRUE(previous->isEnabled());
    // Today is the last day allowed, so there is no step forward, and no way back to today is
    // offered while it is shown.
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(shown("history-today"));

    click("history-previous-day");
    EXPECT_EQ(page->period().start(), kToday.addDays(-1));
    EXPECT_TRUE(next->isEnabled());
    EXPECT_TRUE(shown("history-today"));

    // One day above the lower limit, so a single step reaches 1 January 2000 and the button then
    // switches off.
    page->setPeriod(ReportPeriod(QDate(2000, 1, 2), QDate(2000, 1, 2), "day"));
    click("history-previous-day");
    EXPECT_EQ(page->period().start(), QDate(2000, 1, 1));
    EXPECT_FALSE(previous->isEnabled());

    // A month chosen in the selector: no day steps, and "วันนี้" brings today back.
    page->findChild<PosPeriodSelector*>()->selectUnit(ReportPeriodUnit::month);
    settle();
    EXPECT_EQ(page->period().unit(), ReportPeriodUnit::month);
    EXPECT_FALSE(shown("history-previous-day"));
    EXPECT_FALSE(shown("history-next-day"));
    EXPECT_TRUE(shown("history-today"));
    // Restores both the unit and the date: from a month it goes back to a single day, and the step
    // buttons return with it.
    click("history-today");
    EXPECT_EQ(page->period().unit(), ReportPeriodUnit::day);
    EXPECT_EQ(page->period().start(), kToday);
    EXPECT_TRUE(shown("history-previous-day"));
}

TEST_F(SalesHistoryTest, EmptyPanelClearsTheSearchThenTheKindThenWidensToTheMonth) {
    store(historyBill(QStringLiteral("s1"), 10, 0, QStringLiteral("น้ำ")));
    open();
    click("history-kind-voided");
    search(QStringLiteral("zzz"));
    ASSERT_TRUE(shown("history-empty-state"));
    EXPECT_EQ(emptyTexts(), QStringLiteral("ไม่พบรายการที่ค้นหา|ลองค้นหาด้วยเลขบิล ชื่อสมาชิก หรือสินค้า"));

    // The same button undoes one narrowing per press, the search first. The voided kind survives
    // this press, so the panel stays but its text now speaks of the kind.
    click("history-reset-filter");
    EXPECT_TRUE(named<QLineEdit>(QStringLiteral("history-search"))->text().isEmpty());
    EXPECT_EQ(page->kind(), HistoryKind::voided);
    EXPECT_EQ(emptyTexts(), QStringLiteral("ไม่พบบิลประเภทนี้|14/12/2026"));

    click("history-reset-filter");
    EXPECT_EQ(page->kind(), HistoryKind::all);
    EXPECT_EQ(listed(), QStringList{"s1"});

    // An empty day: the last step widens to the month.
    click("history-previous-day");
    EXPECT_EQ(emptyTexts(), QStringLiteral("ยังไม่มีรายการขาย|13/12/2026"));
    // With no search and no kind left to clear, the period is what gets wider. December holds the
    // 14th, so s1 is listed again.
    click("history-reset-filter");
    EXPECT_EQ(page->period().unit(), ReportPeriodUnit::month);
    EXPECT_EQ(listed(), QStringList{"s1"});
}

TEST_F(SalesHistoryTest, ASessionWithoutAShopListsNothing) {
    storeDay();
    StoreSession noShop;
    noShop.staffId = QStringLiteral("owner");
    noShop.staffRole = StaffRole::owner;
    // Set before the page opens, so the page never sees the earlier session. The day's bills are
    // on the device, which makes the empty list a result of the missing shop.
    cells().set(sessionProvider, std::make_shared<const StoreSession>(noShop));
    open();
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(emptyTexts(), QStringLiteral("ยังไม่มีรายการขาย|14/12/2026"));
    // Without a shop there is nothing to pull, so the page must not be left loading.
    EXPECT_FALSE(page->pulling());
}

TEST_F(SalesHistoryTest, AFailingPullShowsTheFailureLineAndEndsTheLoading) {
    platform::LogCapture log;
    storeDay();
    // Set before open(), as the first pull runs inside it.
    failLoad = true;
    open();
    ASSERT_FALSE(page->pulling());
    EXPECT_TRUE(shown("history-failure"));
    EXPECT_EQ(named(QStringLiteral("history-failure"))->toolTip(),
              ReportSalesSource::loadFailedMessage());
    EXPECT_EQ(listed().size(), 4);  // the device's own bills stay
    EXPECT_TRUE(named<QAbstractButton>(QStringLiteral("history-sync"))->isEnabled());

    // The sync button tries again; a good load clears the line.
    failLoad = false;
    // The retry runs with the flag cleared, and both the visible line and the stored error have to
    // go.
    click("history-sync");
    EXPECT_FALSE(shown("history-failure"));
    EXPECT_FALSE(page->pullError().has_value());
}

TEST_F(SalesHistoryTest, APullDuringALoadStartsNoSecondOneAndAClosedPageIsLeftAlone) {
    holdMs = 5000;
    open();
    // The source's own first load and the page's pull after its first frame.
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(shown("history-progress"));
    EXPECT_TRUE(shown("history-sync-spinner"));
    EXPECT_FALSE(named<QAbstractButton>(QStringLiteral("history-sync"))->isEnabled());
    // Called directly because the sync button is disabled while a load is out; the pull has to
    // join or skip, not load again.
    page->pullShopSales();
    settle();
    EXPECT_EQ(loads, 1);

    cloudSales = {historyBill(QStringLiteral("c1"), 40, 5, QStringLiteral("น้ำ"))};
    // Exactly the hold time, so the waiting load answers now with the bills set just above.
    cloud.advance(5000);
    settle();
    EXPECT_EQ(listed(), QStringList{"c1"});
    EXPECT_FALSE(shown("history-progress"));

    // Closed while the next pull is out: nothing touches the page afterwards.
    failLoad = true;
    // This load is set to fail and is still waiting when the page closes, so its error arrives
    // with no page left to show it.
    click("history-sync");
    EXPECT_EQ(loads, 2);
    nav->currentRoute()->close(platform::RouteResult());
    settle();
    // Deferred deletes are not handled by ordinary event processing, so they are sent here to
    // destroy the page before the load ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull());
    // Releases the held load; code that still reached for the page would run here.
    cloud.advance(5000);
    settle();
}

TEST_F(SalesHistoryTest, ACloudOnlyBillIsCachedThenOpensInTheDetail) {
    Sale cloudBill = historyBill(QStringLiteral("c1"), 40, 5, QStringLiteral("น้ำ"));
    cloudBill.cloudSynced = true;
    cloudSales = {cloudBill};
    open();
    ASSERT_EQ(listed(), QStringList{"c1"});
    // The bill is listed from the cloud alone, so the stored copy found later must come from
    // opening it.
    EXPECT_FALSE(stored(QStringLiteral("c1")).has_value());

    // openDetail() is a coroutine; it is started without waiting and settle() carries it through
    // to the pushed page.
    platform::detach(page->openDetail(page->bills()->bills()->saleAt(0)), "test open");
    settle();
    ASSERT_TRUE(stored(QStringLiteral("c1")).has_value());
    // The cached copy keeps its synced mark, so it does not look like an unsent change of this
    // device.
    EXPECT_TRUE(stored(QStringLiteral("c1"))->cloudSynced);
    auto* detail = qobject_cast<SaleDetailPage*>(top()->widget());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->currentSale()->id, QStringLiteral("c1"));
}

TEST_F(SalesHistoryTest, AnUnsentDeviceChangeKeepsTheDeviceCopy) {
    Sale local = withMember(historyBill(QStringLiteral("b2"), 40, 5, QStringLiteral("น้ำ")));
    // Not yet sent, and it has a member that the cloud copy lacks, so an overwrite would show in
    // the name.
    local.cloudSynced = false;
    store(local);
    Sale cloudCopy = historyBill(QStringLiteral("b2"), 40, 5, QStringLiteral("น้ำ"));
    cloudCopy.cloudSynced = true;
    open();
    // The cloud copy is handed over directly. The detail has to open, yet the stored bill must
    // keep its member and its unsent mark.
    platform::detach(page->openDetail(cloudCopy), "test open");
    settle();
    EXPECT_NE(qobject_cast<SaleDetailPage*>(top()->widget()), nullptr);
    EXPECT_EQ(stored(QStringLiteral("b2"))->memberName, local.memberName);
    EXPECT_FALSE(stored(QStringLiteral("b2"))->cloudSynced);
}

TEST_F(SalesHistoryTest, AnotherShopSignedInDuringTheCachePushesNoDetail) {
    Sale cloudBill = historyBill(QStringLiteral("c1"), 40, 5, QStringLiteral("น้ำ"));
    cloudBill.cloudSynced = true;
    open();
    // The sale history tells its listeners while the bill is cached.
    QMetaObject::Connection switched =
        QObject::connect(&queue(), &platform::ChangeNotifier::changed, [this] {
            // The session changes from inside the notification, so openDetail() goes on under
            // another shop than the one it started with and has to stay on the history page.
            StoreSession other;
            other.storeId = QStringLiteral("0898765432");
            cells().set(sessionProvider, std::make_shared<const StoreSession>(other));
        });
    // Runs the coroutine to its end, so whether a detail was pushed is settled before the check.
    cloud.run(page->openDetail(cloudBill));
    // Disconnected before signing in again, otherwise the next change of the sale history would
    // switch the shop once more.
    QObject::disconnect(switched);
    settle();
    EXPECT_EQ(top()->widget(), page.data());
    // Nor does a bill of another shop open at all.
    signIn(std::nullopt);
    Sale foreign = cloudBill;
    foreign.id = QStringLiteral("f1");
    foreign.storeId = QStringLiteral("0898765432");
    cloud.run(page->openDetail(foreign));
    settle();
    // Looked up under the bill's own shop, to show that it was not cached there either.
    EXPECT_FALSE(queue().get(QStringLiteral("f1"), foreign.storeId).has_value());
    EXPECT_EQ(top()->widget(), page.data());
}

TEST_F(SalesHistoryTest, WithoutTheViewRightOnlyTheFrameShowsAndNothingLoads) {
    storeDay();
    signIn(StaffPermissionSet{});
    open();
    EXPECT_TRUE(shown("history-no-permission"));
    EXPECT_EQ(label("history-no-permission"), QStringLiteral("ไม่มีสิทธิ์ดูประวัติการขาย"));
    EXPECT_FALSE(shown("history-summary"));
    EXPECT_FALSE(shown("history-sync"));
    // Calls the pull past the hidden button: the right has to be checked in the pull itself, not
    // just in what is visible.
    page->pullShopSales();
    settle();
    EXPECT_FALSE(page->pulling());
    // Zero covers the source's own first load as well as the page's pull.
    EXPECT_EQ(loads, 0);
}

TEST_F(SalesHistoryTest, SideBySideFiltersOnlyOnAWideCard) {
    storeDay();
    open();
    window->resize(1280, 800);
    settle();
    QWidget* searchField = named(QStringLiteral("history-search"));
    QWidget* chips = named(QStringLiteral("history-status-filters"));
    EXPECT_EQ(chips->width(), 450);
    // Wide enough for one line: the chips keep a fixed 450 and start to the right of the search
    // field.
    EXPECT_GT(chips->geometry().left(), searchField->geometry().right());
    window->resize(900, 800);
    settle();
    // At 900 the chips move below the search field, and the loop after this makes sure that
    // nothing was hidden to make room.
    EXPECT_GT(chips->geometry().top(), searchField->geometry().bottom());
    for (const char* name : {"history-summary", "history-result-count", "history-net-total",
                             "history-search", "history-status-filters", "history-kind-refunds"})
        EXPECT_TRUE(shown(name)) << name;
}

// On a phone the chips scroll, each whole with its count.
TEST_F(SalesHistoryTest, ChipsKeepTheirWholeLabelsOnAPhone) {
    storeDay();
    open();
    window->resize(390, 844);
    auto* strip = named<QScrollArea>(QStringLiteral("history-status-filters"));
    ASSERT_NE(strip, nullptr);
    settle();
    // A phone's card leaves the chips about this much.
    strip->setFixedWidth(300);
    // Lets the new width reach the layout before the labels are measured.
    QApplication::processEvents();
    const QList<PosChip*> chips = strip->findChildren<PosChip*>();
    ASSERT_EQ(chips.size(), qsizetype(std::size(kHistoryKindNames)));
    for (PosChip* c : chips) {
        SCOPED_TRACE(c->objectName().toStdString());
        EXPECT_FALSE(c->label()->isElided(c->label()->width())) << c->label()->text().toStdString();
        // The count stands last in a chip's text, so a digit at the end shows that it was not cut
        // off.
        EXPECT_TRUE(c->label()->text().back().isDigit());
    }
    // A range above zero means the chips are wider than the strip and can be scrolled, where
    // squeezing them would leave no range.
    EXPECT_GT(strip->horizontalScrollBar()->maximum(), 0);
}

TEST_F(SalesHistoryTest, RowsAroundTheEndRoomLeaveTheScrollBarSettled) {
    open();
    int made = 0;
    // Receives the number of rows wanted. The counter lives outside the lambda, so each call adds
    // just the missing bills.
    expectEndRoomSettles(window.get(), page->bills(), [&](int rows) {
        for (; made < rows; ++made)
            store(historyBill(QStringLiteral("e%1").arg(made), 10 + made, made,
                              QStringLiteral("ชาเย็น"), kBillShop));
        settle();
    });
}

// ---- a history too big to filter on the event loop --------------------------------

class BigSalesHistoryTest : public SalesHistoryTest {
protected:
    // Large enough that filtering goes to the workers; with a small list searching() would already
    // be false right after typing. A multiple of 100, so kBig / 100 is exactly the number of Mocha
    // bills.
    static constexpr int kBig = 2600;

    void SetUp() override {
        SalesHistoryTest::SetUp();
        for (int i = 0; i < kBig; ++i) {
            Sale s = historyBill(QStringLiteral("c%1").arg(i), 10, 0,
                                 i % 100 ? QStringLiteral("ชาเย็น") : QStringLiteral("Mocha"));
            // One minute apart going back from 09:00, so c0 to c540 fall on the 14th and the rest
            // reach back into the 12th.
            s.createdAt = s.createdAt.addSecs(-60 * i);
            s.cloudSynced = true;
            cloudSales.append(s);
        }
    }
    // Returns with the filter done, so a search typed afterwards is the one that is out.
    SalesHistoryPage* openAllTime() {
        open();
        page->setPeriod(ReportPeriod::allTime());
        settleWork();
        return page;
    }
    // Until the workers' answers have landed.
    void settleWork() {
        // One round is not enough: an answer delivered by settle() can start the next job. The
        // loop ends once neither the page nor the sales provider has work left, and 200 rounds
        // without that count as a failure instead of a hang.
        for (int i = 0; i < 200; ++i) {
            platform::waitForWorkers();
            settle();
            if (!page->refreshing() && !cells().read(reportSalesProvider).computing()) return;
        }
        ADD_FAILURE() << "the history never settled";
    }
    // Does not settle, so the test goes on while the filter is still out.
    void type(const QString& text) {
        named<QLineEdit>(QStringLiteral("history-search"))->setText(text);
    }
};

TEST_F(BigSalesHistoryTest, AKeystrokeWhileAFilterIsOutShowsOnlyTheLatestSearch) {
    openAllTime();
    ASSERT_EQ(listed().size(), kBig);
    EXPECT_EQ(label("history-result-count"), QStringLiteral("2600 บิล"));

    // Each letter lands before the workers answer the one before it.
    type(QStringLiteral("m"));
    EXPECT_TRUE(page->searching());
    type(QStringLiteral("mo"));
    type(QStringLiteral("moc"));
    settleWork();
    // 2600 / 100 = 26 bills with Mocha, those of the last text typed and not of an earlier letter.
    EXPECT_EQ(listed().size(), kBig / 100);
    EXPECT_EQ(listed().first(), QStringLiteral("c0"));
    EXPECT_EQ(label("history-result-count"), QStringLiteral("26 บิล"));
    EXPECT_EQ(chip("all"), QStringLiteral("ทั้งหมด 26"));

    // Back to a small day: filtered at once, and a late answer for all time is dropped.
    type(QStringLiteral("c25"));
    page->changeDay(0);
    // Checked without waiting: one day has 541 bills, few enough to be filtered on the spot.
    EXPECT_FALSE(page->searching());
    settleWork();
    EXPECT_EQ(page->period().unit(), ReportPeriodUnit::day);
    // The receipts holding "c25" on the 14th are c25 and c250 to c259. c2500 and its neighbours
    // match as well but lie on the 12th, so their presence would mean that a late all-time answer
    // had landed.
    EXPECT_EQ(listed(), (QStringList{"c25", "c250", "c251", "c252", "c253", "c254", "c255", "c256",
                                     "c257", "c258", "c259"}));
}

TEST_F(BigSalesHistoryTest, ARevisionWhileTheSearchTextsAreMadeIsSearchedToo) {
    open();
    settleWork();
    // A sale at the till lands while the texts of the list are still out.
    page->setPeriod(ReportPeriod::allTime());
    type(QStringLiteral("mocha"));
    EXPECT_TRUE(page->searching());
    Sale till = historyBill(QStringLiteral("t1"), 35, 59, QStringLiteral("Iced Mocha"));
    cloud.run(queue().enqueue(till));
    settleWork();
    // The 26 Mocha bills and the till's sale. That one is from 09:59 and c0 from 09:00, so it
    // comes first.
    ASSERT_EQ(listed().size(), kBig / 100 + 1);
    EXPECT_EQ(listed().first(), QStringLiteral("t1"));

    // The next revision's texts come from these: the member found anew.
    Sale edited = *stored(QStringLiteral("t1"));
    // The search text is a part of this name, and no other bill has a member, so t1 can be found
    // only through its newly read texts.
    edited.memberName = QStringLiteral("คุณมานี");
    cloud.run(queue().update(edited));
    settleWork();
    type(QStringLiteral("มานี"));
    settleWork();
    EXPECT_EQ(listed(), QStringList{"t1"});
}

// A sale at the till reaches the shown list as one inserted row, never as a
// reset, and the search after it finds it with the texts made before it.
TEST_F(BigSalesHistoryTest, ATillSaleIsOneInsertedRowAndTheNextSearchFindsIt) {
    openAllTime();
    // Searching once and clearing it again gets the search texts made before the sale arrives,
    // which is the state this test is about.
    type(QStringLiteral("mocha"));
    settleWork();
    type(QString());
    settleWork();
    SaleHistoryModel* model = page->bills()->bills();
    int inserted = 0;
    int firstInserted = -1;
    int removed = 0;
    int resets = 0;
    QObject::connect(model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int a, int b) {
                         inserted += b - a + 1;
                         firstInserted = a;
                     });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int a, int b) { removed += b - a + 1; });
    // Counted because a reset would also show the right rows in the end, but not as a single
    // inserted row.
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });

    Sale till = historyBill(QStringLiteral("t1"), 35, 59, QStringLiteral("Iced Mocha"));
    cloud.run(queue().enqueue(till));
    settleWork();
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(firstInserted, 0);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(resets, 0);
    // The 2600 bills and the new one, with the search cleared.
    EXPECT_EQ(listed().size(), kBig + 1);

    type(QStringLiteral("mocha"));
    // Looked at before settleWork(), right after typing: a search that can use the texts already
    // made shows no loading bar.
    EXPECT_FALSE(shown("history-progress"));
    settleWork();
    ASSERT_EQ(listed().size(), kBig / 100 + 1);
    EXPECT_EQ(listed().first(), QStringLiteral("t1"));
}

// Closed while its filter is out: the page waits for it, and nothing of it
// lands afterwards.
TEST_F(BigSalesHistoryTest, APageClosedWhileItsFilterIsOutLeavesNothingBehind) {
    openAllTime();
    type(QStringLiteral("mocha"));
    // Stops the test if the filter has already answered, since closing the page would then prove
    // nothing.
    ASSERT_TRUE(page->searching());
    nav->pop();
    settle();
    EXPECT_TRUE(page.isNull());
    // Lets the filter's job finish and its answer reach the event loop with the page gone;
    // anything still aimed at the page would surface here.
    platform::waitForWorkers();
    settle();
}

}  // namespace
}  // namespace korvanta::testing
