// The till header's status tools: the sync button's label, tone and detail
// by phase and waiting bills; the device check with disabled, slow and
// failing probes and its tone and summary; the display toggle's newest-wins
// polling and its taps; and the buttons and dialogs on screen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QTcpServer>
#include <QToolButton>

#include "app/core/providers/app_cells.h"
#include "app/features/till/status/device_status.h"
#include "app/features/till/status/till_status_header.h"
#include "app/features/till/status/till_sync_cells.h"
#include "app/features/till/status/till_sync_dialog.h"
#include "app/services/print/cash_drawer_service.h"
#include "platform/errors/errors.h"
#include "support/engine_fixture.h"
#include "support/widget_shot.h"

namespace korvanta {
namespace {

using testing::EngineFixture;

// Checks the till header from its plain functions up to live widgets. The label, tone and summary
// functions are fed hand-made values and compared as text. The device and display-toggle models
// get their probes, polls and toggles as injected coroutines, so a test can hold, fail or count
// them, while the engine fixture supplies the timers and moves time by hand. The button tests
// drive the same behaviour through clicks and intervals. Work left suspended by a test is released
// in TearDown and settled while the fixture is still alive.
TEST(SyncHeaderView, LabelToneAndDetailFollowTheFirstRowThatApplies) {
    const auto at = platform::DateTime::local(2026, 12, 14, 9, 5);
    struct Case {
        bool demo;
        int pending;
        TillSyncUi ui;
        const char* label;
        StatusTone tone;
        const char* detail;
    };
    // The rows overlap on purpose to pin the precedence. Demo wins over 4 waiting bills and an
    // error phase; syncing wins over 2 waiting bills; waiting bills win over an error; the error
    // label shows only once the count is 0.
    const Case cases[] = {
        {true,
         4,
         {TillSyncPhase::error, {}},
         "ในเครื่อง",
         StatusTone::ok,
         "โหมดเดโม่ · บันทึกข้อมูลในเครื่องนี้ ไม่ส่งข้อมูลทดลองขึ้นคลาวด์"},
        {false,
         2,
         {TillSyncPhase::syncing, {}},
         "กำลังซิงค์",
         StatusTone::busy,
         "กำลังซิงค์บิล · ข้อมูลร้าน…"},
        {false,
         2,
         {TillSyncPhase::error, at},
         "รอซิงค์",
         StatusTone::attention,
         "มี 2 บิลรอส่ง — กดเพื่อซิงค์"},
        {false,
         0,
         {TillSyncPhase::error, at},
         "ซิงค์ไม่ครบ",
         StatusTone::attention,
         "ซิงค์ล่าสุด 09:05 · กดเพื่อซิงค์อีก"},
        {false,
         0,
         {TillSyncPhase::idle, {}},
         "ซิงค์",
         StatusTone::off,
         "ซิงค์บิล · ข้อมูลร้าน · ชั้นวาง — ใช้ออฟไลน์ได้"},
        {false, 0, {TillSyncPhase::ok, at}, "ซิงค์แล้ว", StatusTone::ok, "ซิงค์ล่าสุด 09:05 · กดเพื่อซิงค์อีก"},
    };
    for (const Case& c : cases) {
        const SyncHeaderView v = syncHeaderView(c.demo, c.pending, c.ui);
        EXPECT_EQ(v.label, QString::fromUtf8(c.label));
        EXPECT_EQ(v.tone, c.tone) << c.label;
        EXPECT_EQ(v.detail, QString::fromUtf8(c.detail));
        EXPECT_EQ(v.tooltip(),
                  QString::fromUtf8(c.label) + QStringLiteral(" · ") + QString::fromUtf8(c.detail));
        // The button is blocked by the syncing phase alone. The demo row stays enabled, as do the
        // rows with an error or with bills waiting.
        EXPECT_EQ(v.enabled, c.ui.phase != TillSyncPhase::syncing);
    }
}

PrinterProbeResult online() { return {PrinterLinkStatus::online, QStringLiteral("พร้อม")}; }

// Makes a probe that answers r without suspending. The counter is optional and held by pointer, so
// it must outlive the probe; it goes up when the probe is called, which lets a test prove that a
// device was skipped.
DeviceProbe answers(PrinterProbeResult r, int* calls = nullptr) {
    return [r, calls]() -> QCoro::Task<PrinterProbeResult> {
        if (calls) ++*calls;
        co_return r;
    };
}

class DeviceStatusTest : public ::testing::Test {
protected:
    // Completing the held probe lets its suspended coroutine run to its end, and settling does
    // that before the fixture and its timers are destroyed.
    void TearDown() override {
        if (held) held->complete(online());
        fx.settle();
    }
    EngineFixture fx;
    // Stays null in tests that need no slow probe, hence the check in TearDown.
    std::shared_ptr<platform::Completer<PrinterProbeResult>> held;
};

TEST_F(DeviceStatusTest, DisabledSlowAndFailingDevicesReadAsTheirOwnOfflineTexts) {
    held = std::make_shared<platform::Completer<PrinterProbeResult>>();
    int disabledCalls = 0;
    auto slow = [h = held]() -> QCoro::Task<PrinterProbeResult> { co_return co_await h->future(); };
    auto failing = []() -> QCoro::Task<PrinterProbeResult> {
        throw platform::StateError(QStringLiteral("พัง"));
        // Never reached, but the co_return makes this lambda a coroutine. Without it the exception
        // would leave the call itself instead of being carried by the returned task.
        co_return PrinterProbeResult{};
    };
    // The order of the specs is the order of the rows, so the checks below read slow at index 0,
    // disabled at 1 and failing at 2.
    DeviceStatusModel model(fx.ctx->timers(), [&] {
        return QList<DeviceProbeSpec>{
            {QStringLiteral("เครื่องพิมพ์สลิป"), true, QStringLiteral("LAN"), slow},
            {QStringLiteral("เครื่องพิมพ์สติ๊กเกอร์"), false, QString(),
             answers(online(), &disabledCalls)},
            {QStringLiteral("เครื่องอ่านบัตรประชาชน"), true, QString(), failing},
        };
    });
    // Two of the specs are enabled, yet until a first refresh the model reads as if no device were
    // turned on.
    EXPECT_EQ(deviceSummaryText(model.rows(), model.checking()),
              QStringLiteral("สถานะอุปกรณ์ · ยังไม่ได้เปิดเครื่องพิมพ์/อ่านบัตร"));
    EXPECT_EQ(deviceTone(model.rows(), model.checking()), StatusTone::off);

    // The task is kept rather than run to its end, so the checking state can be seen while the
    // slow probe holds the refresh open.
    auto refresh = model.refresh();
    fx.settle();
    EXPECT_TRUE(model.checking());
    EXPECT_EQ(deviceTone(model.rows(), true), StatusTone::busy);
    EXPECT_EQ(deviceSummaryText(model.rows(), true), QStringLiteral("กำลังตรวจอุปกรณ์…"));
    fx.run(model.refresh());  // a tick during a refresh does nothing
    // The held probe is not completed in the test body, so this refresh can end only because the
    // model gives up on the probe after its time limit.
    fx.run(std::move(refresh));
    EXPECT_FALSE(model.checking());
    ASSERT_EQ(model.rows().size(), 3);
    EXPECT_EQ(model.rows()[0].result, (PrinterProbeResult{PrinterLinkStatus::offline,
                                                          QStringLiteral("หมดเวลาตรวจการเชื่อมต่อ")}));
    EXPECT_EQ(model.rows()[1].result,
              (PrinterProbeResult{PrinterLinkStatus::offline, QStringLiteral("ปิดใช้งาน")}));
    // A disabled device gets its offline text without its probe being called, even though that
    // probe would have answered online.
    EXPECT_EQ(disabledCalls, 0);
    // The text of the thrown error is not shown; a probe that throws reads the same as one that
    // ran out of time.
    EXPECT_EQ(model.rows()[2].result.message, QStringLiteral("หมดเวลาตรวจการเชื่อมต่อ"));
    // The slow and the failing device make the count 2. The disabled one is offline too but is
    // left out of tone and count.
    EXPECT_EQ(deviceTone(model.rows(), false), StatusTone::attention);
    EXPECT_EQ(deviceSummaryText(model.rows(), false),
              QStringLiteral("สถานะอุปกรณ์ · มี 2 เครื่องที่ไม่พร้อม"));
}

using testing::shot;

// Finds the dialog among the application's top-level widgets, since the button hands out no
// pointer to it. Hidden dialogs are passed over, and null means none is open.
DeviceStatusDialog* openDeviceDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<DeviceStatusDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

TEST_F(DeviceStatusTest, TheDeviceButtonChecksAfterItsFirstFrameAndOpensTheDialog) {
    auto session = std::make_shared<StoreSession>();
    session->storeId = QStringLiteral("0812345678");
    session->storeName = QStringLiteral("ร้านทดสอบ");
    fx.ctx->providers().set(sessionProvider, SessionPtr(session));
    int probes = 0;
    StatusHeaderButton button(*fx.ctx, [&] {
        // Two of the three devices are enabled and all share one counter, so a full round of
        // checks adds 2 to probes. The counts below go 2, 4, 6, 8.
        return QList<DeviceProbeSpec>{
            {QStringLiteral("เครื่องพิมพ์สลิป"), true, QStringLiteral("LAN 192.168.1.50:9100"),
             answers(online(), &probes)},
            {QStringLiteral("เครื่องพิมพ์สติ๊กเกอร์"), true, QStringLiteral("บลูทูธ"),
             answers({PrinterLinkStatus::offline, QStringLiteral("ยังไม่ได้เชื่อมต่อบลูทูธ")}, &probes)},
            {QStringLiteral("เครื่องอ่านบัตรประชาชน"), false, QString(), answers(online(), &probes)},
        };
    });
    EXPECT_EQ(button.toolTip(), QStringLiteral("สถานะอุปกรณ์ · ยังไม่ได้เปิดเครื่องพิมพ์/อ่านบัตร"));
    // Moves no time but lets work that is due at once run, which starts the first check. Before
    // this the tooltip still shows the unchecked state.
    fx.time.advance(0);
    fx.settle();
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(button.toolTip(), QStringLiteral("สถานะอุปกรณ์ · มี 1 เครื่องที่ไม่พร้อม"));
    shot(button, "device_button");
    fx.time.advance(kDeviceRefreshIntervalMs);
    fx.settle();
    EXPECT_EQ(probes, 4);

    // Opening the dialog starts a round of its own, taking the count from 4 to 6 without waiting
    // for the interval.
    button.click();
    fx.settle();
    DeviceStatusDialog* dialog = openDeviceDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(probes, 6);
    // The disabled device has a row as well, though it is not probed.
    EXPECT_EQ(dialog->findChildren<QFrame*>(QStringLiteral("deviceRow")).size(), 3);
    QStringList texts;
    for (QLabel* l : dialog->findChildren<QLabel*>()) texts.append(l->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("ร้าน: ร้านทดสอบ")));
    EXPECT_TRUE(texts.contains(QStringLiteral("เวอร์ชันระบบ: v1.1.3")));
    EXPECT_TRUE(texts.contains(QStringLiteral("ปิดใช้งาน — ตั้งค่าได้ที่ อุปกรณ์เชื่อมต่อ")));
    EXPECT_TRUE(texts.contains(QStringLiteral("บิลรอซิงค์: ไม่มี")));
    shot(*dialog, "device_dialog");
    dialog->findChild<QToolButton*>(QStringLiteral("deviceRefresh"))->click();
    fx.settle();
    EXPECT_EQ(probes, 8);
    // Still 3 after a second round, so a refresh replaces the rows and does not add to them.
    EXPECT_EQ(dialog->findChildren<QFrame*>(QStringLiteral("deviceRow")).size(), 3);
    // The test removes the dialog itself, before the button and the counter its probes point to go
    // out of scope.
    delete dialog;
}

TEST(DeviceStatusRows, ToneAndSummaryOverTheEnabledRows) {
    const DeviceStatusRow up{QStringLiteral("a"), true, online(), {}};
    const DeviceStatusRow down{
        QStringLiteral("b"), true, {PrinterLinkStatus::offline, QStringLiteral("x")}, {}};
    const DeviceStatusRow off{
        QStringLiteral("c"), false, {PrinterLinkStatus::offline, QStringLiteral("ปิดใช้งาน")}, {}};
    const DeviceStatusRow checking{
        QStringLiteral("d"), true, {PrinterLinkStatus::checking, {}}, {}};
    // Disabled rows carry an offline status, but with nothing enabled the tone is off and not
    // attention.
    EXPECT_EQ(deviceTone({off, off, off}, false), StatusTone::off);
    EXPECT_EQ(deviceSummaryText({off, off, off}, false),
              QStringLiteral("สถานะอุปกรณ์ · ยังไม่ได้เปิดเครื่องพิมพ์/อ่านบัตร"));
    EXPECT_EQ(deviceTone({up, down, off}, false), StatusTone::attention);
    EXPECT_EQ(deviceSummaryText({up, down, off}, false),
              QStringLiteral("สถานะอุปกรณ์ · มี 1 เครื่องที่ไม่พร้อม"));
    EXPECT_EQ(deviceTone({up, off}, false), StatusTone::ok);
    EXPECT_EQ(deviceSummaryText({up, up, off}, false),
              QStringLiteral("สถานะอุปกรณ์ · เชื่อมต่อครบ 2 เครื่อง"));
    // An enabled row still being checked outranks one that is down, even though the checking flag
    // passed in is false.
    EXPECT_EQ(deviceTone({down, checking}, false), StatusTone::busy);
}

TEST_F(DeviceStatusTest, ALanPrinterIsProbedAgainstALoopbackListener) {
    QTcpServer listener;
    // No port is given, so the system picks a free one; the config below has to read it back from
    // the listener.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    PrinterDeviceConfig lan;
    lan.enabled = true;
    lan.linkType = PrinterLinkType::lan;
    lan.host = QStringLiteral("127.0.0.1");
    lan.port = listener.serverPort();
    // Runs the real connection check through the guard. The lambda refers to lan by reference,
    // which holds because the task ends within this statement.
    const PrinterProbeResult up = fx.run(guardedDeviceProbe(
        fx.ctx->timers(), true, [&] { return PrinterProbe::instance(*fx.ctx).check(lan, false); }));
    EXPECT_EQ(up.status, PrinterLinkStatus::online) << qPrintable(up.message);
    listener.close();
}

class DisplayToggleTest : public ::testing::Test {
protected:
    // Polls still held and a closed gate would leave coroutines suspended. They are let go here,
    // so a test that has already completed one must drop it from these members first.
    void TearDown() override {
        for (auto& c : polls) c->complete(false);
        if (toggleGate) toggleGate->complete();
        fx.settle();
    }
    // The callbacks read the fixture's fields when they are called, so a test can change the
    // host's state or the failure flags after building the model.
    DisplayToggleModel model() {
        return DisplayToggleModel(
            [this]() -> QCoro::Task<bool> {
                auto c = std::make_shared<platform::Completer<bool>>();
                // Read when a poll starts, so switching the flag on and off again holds just the
                // polls begun in between.
                if (holdPolls) {
                    polls.append(c);
                    co_return co_await c->future();
                }
                co_return hostOpen;
            },
            [this]() -> QCoro::Task<void> {
                // Counted before the gate and the failure check, so held and failing toggles are
                // included.
                ++toggles;
                if (toggleGate) co_await toggleGate->future();
                // Thrown before the flip, so a failed toggle leaves hostOpen as it was.
                if (toggleFails) throw platform::StateError(QStringLiteral("เปิดจอไม่ได้"));
                hostOpen = !hostOpen;
            });
    }
    EngineFixture fx;
    bool hostOpen = false;
    bool holdPolls = false;
    bool toggleFails = false;
    int toggles = 0;
    QList<std::shared_ptr<platform::Completer<bool>>> polls;
    std::shared_ptr<platform::Completer<void>> toggleGate;
};

TEST_F(DisplayToggleTest, TheNewestRequestWinsAndTwoQuickTapsToggleOnce) {
    DisplayToggleModel m = model();
    EXPECT_EQ(m.tooltip(), QStringLiteral("จอลูกค้าปิดอยู่ — กดเพื่อเปิด"));
    holdPolls = true;
    auto stale = m.refresh();
    // Later polls answer at once, including the one that follows the toggle; only the first stays
    // held.
    holdPolls = false;
    // The gate keeps the first toggle in flight, so the second tap arrives while the model is
    // busy.
    toggleGate = std::make_shared<platform::Completer<void>>();
    auto first = m.tap();
    auto second = m.tap();
    fx.settle();
    EXPECT_TRUE(m.busy());
    EXPECT_EQ(m.tooltip(), QStringLiteral("กำลังเปลี่ยนสถานะจอลูกค้า…"));
    polls[0]->complete(true);  // started before the tap: dropped
    fx.settle();
    // The old poll reported true, but the tap came after it, so its answer must not change the
    // state.
    EXPECT_FALSE(m.open());
    toggleGate->complete();
    // Already completed, so it is dropped to keep TearDown from completing it again.
    toggleGate.reset();
    fx.run(std::move(first));
    fx.run(std::move(second));
    fx.run(std::move(stale));
    EXPECT_EQ(toggles, 1);
    EXPECT_FALSE(m.busy());
    // The single toggle flipped hostOpen from false to true. A second one would have flipped it
    // back and left the display closed.
    EXPECT_TRUE(m.open());
    EXPECT_EQ(m.tone(), StatusTone::ok);
    EXPECT_EQ(m.tooltip(), QStringLiteral("จอลูกค้าเปิดอยู่ — กดเพื่อปิด"));
    // The held poll was completed above; an empty list keeps TearDown from completing it twice.
    polls.clear();
}

TEST_F(DisplayToggleTest, AFailingToggleClearsBusyAndRereadsBeforeTheErrorGoesOn) {
    DisplayToggleModel m = model();
    hostOpen = true;  // opened from the host side; the toggle then fails
    toggleFails = true;
    // The model has not polled yet and starts closed, and the failing toggle flips nothing. The
    // open state checked below can therefore come only from a fresh read made after the failure.
    EXPECT_THROW(fx.run(m.tap()), platform::StateError);
    EXPECT_FALSE(m.busy());
    EXPECT_TRUE(m.open());
}

TEST_F(DisplayToggleTest, AWindowClosedFromTheHostTurnsTheButtonGreyWithinOnePoll) {
    hostOpen = true;
    CustomerDisplayHeaderButton button(
        *fx.ctx, [this]() -> QCoro::Task<bool> { co_return hostOpen; },
        [this]() -> QCoro::Task<void> {
            hostOpen = !hostOpen;
            co_return;
        });
    fx.time.advance(0);
    fx.settle();
    EXPECT_TRUE(button.model().open());
    hostOpen = false;
    // One interval is enough for the button to notice the change, with no tap involved.
    fx.time.advance(kDisplayPollIntervalMs);
    fx.settle();
    EXPECT_FALSE(button.model().open());
    EXPECT_EQ(button.toolTip(), QStringLiteral("จอลูกค้าปิดอยู่ — กดเพื่อเปิด"));
    button.click();
    fx.settle();
    EXPECT_TRUE(button.model().open());
}

TEST(ShortcutRow, KeysSplitIntoChips) {
    // The split is at the slash between alternatives; a plus sign belongs to the combination and
    // stays inside its chip.
    EXPECT_EQ(ShortcutRow::keyChips(QStringLiteral("F2 / Ctrl+F")),
              (QStringList{QStringLiteral("F2"), QStringLiteral("Ctrl+F")}));
    EXPECT_EQ(ShortcutRow::keyChips(QStringLiteral("Enter")), QStringList{QStringLiteral("Enter")});
}

}  // namespace
}  // namespace korvanta
