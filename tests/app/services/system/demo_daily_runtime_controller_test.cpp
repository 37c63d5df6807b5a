/*
 * Checks the controller that moves a demo shop to a new store id when the shop's day changes. The
 * fixture signs sessions in through the session cell, fakes the cart and the held bills, and
 * drives midnight with a virtual clock. A roll reloads the staff roster, clears the cart, replaces
 * and saves the session and calls the reset callback; the tests interrupt it or make it fail
 * partway and check what was left untouched. Since the work is asynchronous, each step has to be
 * settled before its results are read.
 */
#include "app/services/system/demo_daily_runtime_controller.h"

#include <gtest/gtest.h>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/held_bills.h"
#include "app/core/seams/till_cart.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/build_settings.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/system/app_lifecycle.h"
#include "app/services/system/demo_clock.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using platform::DateTime;
using testing::EngineFixture;

struct FakeTill : TillCart {
    QList<std::pair<bool, bool>> clears;
    int failures = 0;
    void clearCart(bool withGrace, bool playSound) override {
        // Throws before recording, so `clears` lists only the calls that succeeded.
        if (failures > 0) {
            --failures;
            throw platform::StateError(QStringLiteral("cart busy"));
        }
        clears.append({withGrace, playSound});
    }
};

// Notes the store id of each clean-up call and reports no bills as removed.
struct FakeHeldBills : UnavailableHeldBills {
    QStringList kept;
    QList<HeldBill> clearExpiredDemo(const QString& storeId) override {
        kept.append(storeId);
        return {};
    }
};

class DemoDailyRuntimeControllerTest : public ::testing::Test {
protected:
    EngineFixture fx;
    std::shared_ptr<FakeTill> till = std::make_shared<FakeTill>();
    std::shared_ptr<FakeHeldBills> held = std::make_shared<FakeHeldBills>();
    std::shared_ptr<AppLifecycle> lifecycle =
        std::make_shared<AppLifecycle>(AppLifecycle::Manual{});
    int resets = 0;

    void SetUp() override {
        fx.settle();
        // The new context has only the two overrides, so preferences, key-value store and
        // lifecycle must be set before the cells that use them are read.
        fx.ctx = std::make_unique<platform::EngineContext>(
            fx.time, std::vector<platform::Override>{
                         tillCartProvider.overrideWith([t = till](platform::Ref&) { return t; }),
                         heldBillsProvider.overrideWith([h = held](platform::Ref&) { return h; }),
                     });
        fx.ctx->set(fx.prefs);
        fx.ctx->set(fx.kv);
        fx.ctx->set(lifecycle);
        fx.run(cells().read(saleQueueProvider).hydrate(QString()));
        fx.run(cells().read(staffStoreProvider).hydrate());
    }

    platform::ProviderContainer& cells() { return fx.ctx->providers(); }
    SessionPtr session() { return cells().read(sessionProvider); }

    StoreSession demoSession() {
        StoreSession s;
        // Built from the fixture's clock, so the session belongs to the current shop day and isn't
        // due for a roll at sign-in.
        s.storeId = DemoShop::newTrialStoreId(fx.time.nowUtc());
        s.storeName = settings::demoShopName();
        s.staffId = QStringLiteral("st_demo_owner");
        s.staffName = QStringLiteral("เจ้าของร้านเดโม่");
        s.isAdmin = true;
        s.staffRole = StaffRole::owner;
        return s;
    }
    void signIn(const StoreSession& s) {
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
    }

    std::unique_ptr<DemoDailyRuntimeController> runtime() {
        // Sign in before calling this if the first check should see a session; that check has
        // finished when the controller is returned.
        auto r = std::make_unique<DemoDailyRuntimeController>(*fx.ctx, [this] { ++resets; });
        settleAll();
        return r;
    }
    // Lets checks, the writer thread, posted work and timers due now finish
    // without moving the clock.
    void settleAll() {
        // Finished work can post more work or start a timer that is due at once, so one pass isn't
        // enough.
        for (int i = 0; i < 20; ++i) {
            fx.settle();
            fx.time.advance(0);
        }
    }
    void advance(qint64 ms) {
        fx.time.advance(ms);
        // Timers fire while the clock moves, but the work they start ends only in this step, at
        // the new time.
        settleAll();
    }
    qint64 msToMidnight() const {
        const DateTime now = fx.time.nowUtc();
        // Microseconds to whole milliseconds: one hour before midnight gives 3,600,000,000 / 1000
        // = 3,600,000.
        return (DemoShop::nextMidnight(now).micros() - now.micros()) / 1000;
    }
};

TEST_F(DemoDailyRuntimeControllerTest, RollsTheSessionAtShopMidnight) {
    const StoreSession before = demoSession();
    signIn(before);
    cells().set(catalogReadyProvider, true);
    auto& queue = cells().read(saleQueueProvider);
    // A sale of the old shop day, queued to show that the roll removes it.
    Sale old;
    old.id = QStringLiteral("s1");
    old.receiptNo = QStringLiteral("R-1");
    old.storeId = before.storeId;
    old.createdAt = DateTime::local(2026, 12, 14, 9, 0, 0);
    fx.run(queue.enqueue(old));
    ASSERT_EQ(queue.forStore(before.storeId).size(), 1);

    auto r = runtime();
    EXPECT_TRUE(r->midnightTimerActive());
    EXPECT_TRUE(r->minuteTimerActive());
    ASSERT_FALSE(held->kept.isEmpty());
    EXPECT_EQ(held->kept.last(), before.storeId);  // trimmed at every check, also without a roll

    // Stops one second short, to show that the roll isn't early.
    advance(msToMidnight() - 1000);  // 16:59:59Z
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(session()->storeId, before.storeId);

    advance(1000);  // 17:00:00Z: 00:00 shop time
    ASSERT_EQ(resets, 1);
    const SessionPtr after = session();
    ASSERT_TRUE(after);
    // The first 18 characters of a store id carry the day and the rest identifies this trial. A
    // roll replaces the first part and keeps the second.
    EXPECT_EQ(after->storeId, DemoShop::dailyStoreId(fx.time.nowUtc()) + before.storeId.mid(18));
    EXPECT_NE(after->storeId.left(18), before.storeId.left(18));
    EXPECT_EQ(after->storeId.mid(18), before.storeId.mid(18));
    EXPECT_EQ(after->staffId, before.staffId);
    EXPECT_EQ(after->staffRole, before.staffRole);
    EXPECT_EQ(after->storeName, settings::demoShopName());
    // Cleared exactly once, without grace and without sound.
    EXPECT_EQ(till->clears, (QList<std::pair<bool, bool>>{{false, false}}));
    // The flag was set to true before the roll, so false shows that the catalog has to be loaded
    // again for the new store.
    EXPECT_FALSE(cells().read(catalogReadyProvider));
    EXPECT_EQ(cells().read(shopSettingsProvider).storeId, after->storeId);
    EXPECT_EQ(held->kept.last(), after->storeId);
    EXPECT_TRUE(queue.forStore(before.storeId).isEmpty());
    // The new id is also on disk, so a restart would load the new day's shop and not the old one.
    const auto saved = fx.run(fx.ctx->get<SessionPersistence>().loadShop());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->storeId, after->storeId);
    EXPECT_FALSE(r->isRolling());
    // The timer is armed again for the following midnight.
    EXPECT_TRUE(r->midnightTimerActive());
    EXPECT_TRUE(r->minuteTimerActive());
}

TEST_F(DemoDailyRuntimeControllerTest, ReturnToTheForegroundRollsAtOnce) {
    const StoreSession before = demoSession();
    signIn(before);
    auto r = runtime();
    // The device clock jumped two days while in the background.
    const DateTime jumped = DateTime::utcOf(2026, 12, 16, 1, 0, 0);
    // Only the demo clock moves. The fixture's time stands still, so no timer can fire and a roll
    // can come only from the lifecycle.
    cells().set(demoClockProvider, DemoClock([jumped] { return jumped; }));
    lifecycle->report(Qt::ApplicationInactive);
    settleAll();
    // Leaving the foreground triggers no check, even though the day has already changed.
    EXPECT_EQ(resets, 0);
    lifecycle->report(Qt::ApplicationActive);
    settleAll();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(session()->storeId, DemoShop::dailyStoreId(jumped) + before.storeId.mid(18));
}

TEST_F(DemoDailyRuntimeControllerTest, SignOutDuringTheRosterReloadStopsTheRoll) {
    signIn(demoSession());
    cells().set(catalogReadyProvider, true);
    auto r = runtime();
    // Holding the staff write stops the roll at the roster reload, which gives the test time to
    // sign out in the middle of it.
    fx.prefs->faults().holdWrites(QStringLiteral("korvanta_staff"));
    advance(msToMidnight());
    // Without this the sign-out might not fall inside a roll, and the checks below would prove
    // nothing.
    ASSERT_TRUE(r->isRolling());

    cells().set(sessionProvider, SessionPtr());
    fx.prefs->faults().releaseWrites();
    settleAll();
    EXPECT_FALSE(r->isRolling());
    // After the wait the roll finds its session gone and stops: no reset, no cleared cart, the
    // catalog still marked ready and no shop saved. Going on would sign the user back in.
    EXPECT_EQ(resets, 0);
    EXPECT_TRUE(till->clears.isEmpty());
    EXPECT_TRUE(cells().read(catalogReadyProvider));
    EXPECT_EQ(session(), nullptr);
    EXPECT_FALSE(fx.run(fx.ctx->get<SessionPersistence>().loadShop()));
    // One more minute shows that no timer is left running for a signed-out till.
    advance(DemoDailyRuntimeController::kMinuteMs);
    EXPECT_FALSE(r->minuteTimerActive());
    EXPECT_FALSE(r->midnightTimerActive());
}

TEST_F(DemoDailyRuntimeControllerTest, NoTimersOutsideTheDemoShop) {
    StoreSession real;
    real.storeId = QStringLiteral("0812345678");
    real.storeName = QStringLiteral("ร้านจริง");
    signIn(real);
    auto r = runtime();
    EXPECT_FALSE(r->midnightTimerActive());
    EXPECT_FALSE(r->minuteTimerActive());
    // 25 hours cover at least one shop midnight, whatever time the fixture starts at.
    advance(25LL * 3600 * 1000);
    EXPECT_EQ(resets, 0);
    EXPECT_TRUE(held->kept.isEmpty());
    EXPECT_EQ(session()->storeId, real.storeId);

    // The controller follows the session cell, so changing shops starts or stops the timers
    // without building a new controller.
    signIn(demoSession());
    settleAll();
    EXPECT_TRUE(r->minuteTimerActive());
    signIn(real);
    settleAll();
    EXPECT_FALSE(r->minuteTimerActive());
    EXPECT_FALSE(r->midnightTimerActive());
}

TEST_F(DemoDailyRuntimeControllerTest, AFailedRollIsRetriedByTheMinuteTimer) {
    platform::LogCapture log;
    const StoreSession before = demoSession();
    signIn(before);
    auto r = runtime();
    // Set after the first check, so it is the cart clearing at midnight that throws.
    till->failures = 1;
    advance(msToMidnight());
    EXPECT_TRUE(log.contains(QStringLiteral("demo day check failed")));
    EXPECT_FALSE(r->isRolling());
    // A throw from the cart leaves the old session in place, so the next check still sees a shop
    // that is out of date and can repeat the roll.
    EXPECT_EQ(session()->storeId, before.storeId);
    EXPECT_EQ(resets, 0);
    // The midnight timer has fired and isn't armed again by a failed roll, which leaves the minute
    // timer as the only way to a retry.
    EXPECT_FALSE(r->midnightTimerActive());
    EXPECT_TRUE(r->minuteTimerActive());

    advance(DemoDailyRuntimeController::kMinuteMs);
    EXPECT_EQ(resets, 1);
    // The retry keeps the trial's own part of the id, just as a roll that succeeds the first time
    // does.
    EXPECT_EQ(session()->storeId.mid(18), before.storeId.mid(18));
    EXPECT_NE(session()->storeId, before.storeId);
}

}  // namespace
}  // namespace korvanta
