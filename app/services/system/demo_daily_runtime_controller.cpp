/*
 * Keeps an open demo session on the current shop day. Session changes, a return to the foreground
 * and two timers all lead to check(), which compares the session with the one the demo clock calls
 * for and, when the store id differs, rolls to the new day. rolling_ is shared by these triggers,
 * so a single roll runs at a time, and a check that gets through sets the timers again at its end.
 */
#include "app/services/system/demo_daily_runtime_controller.h"

#include "app/core/providers/app_cells.h"
#include "app/core/seams/held_bills.h"
#include "app/core/seams/till_cart.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/settings/demo_shop_profile.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/system/app_lifecycle.h"
#include "app/services/system/demo_clock.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {
const QString kCheckLabel = QStringLiteral("demo day check");
}

DemoDailyRuntimeController::DemoDailyRuntimeController(platform::EngineContext& ctx,
                                                       std::function<void()> onReset,
                                                       QObject* parent)
    : QObject(parent),
      ctx_(ctx),
      onReset_(std::move(onReset)),
      midnight_(ctx.timers()),
      minute_(ctx.timers()),
      next_(ctx.timers()) {
    ctx_.providers().listen(sessionProvider, this, [this] { scheduleCheck(); });
    connect(&ctx_.get<AppLifecycle>(), &AppLifecycle::resumed, this,
            [this] { platform::detach(check(), kCheckLabel); });
    scheduleCheck();
}

DemoDailyRuntimeController::~DemoDailyRuntimeController() {
    next_.cancel();
    midnight_.cancel();
    minute_.cancel();
}

void DemoDailyRuntimeController::scheduleCheck() {
    QPointer<DemoDailyRuntimeController> self(this);
    next_.start(0, [self] {
        if (self) platform::detach(self->check(), kCheckLabel);
    });
}

QCoro::Task<void> DemoDailyRuntimeController::check() { return runCheck(QPointer(this)); }

QCoro::Task<void> DemoDailyRuntimeController::runCheck(QPointer<DemoDailyRuntimeController> self) {
    // Returns before the timers are touched, so a check that comes in during a roll disturbs
    // nothing; the roll sets the timers itself when done.
    if (!self || self->rolling_) co_return;
    // Taken by reference now because self may become null after a wait below, while ctx and cells
    // are still used.
    platform::EngineContext& ctx = self->ctx_;
    auto& cells = ctx.providers();
    self->midnight_.cancel();

    const SessionPtr session = cells.read(sessionProvider);
    if (!session || !DemoShop::isDemo(session->storeId)) {
        self->minute_.cancel();
        co_return;
    }
    const platform::DateTime now = cells.read(demoClockProvider)();
    const StoreSession current = DemoShop::currentSession(*session, now);
    cells.notifier(heldBillsProvider).clearExpiredDemo(current.storeId);

    if (current.storeId != session->storeId) {
        self->rolling_ = true;
        try {
            cells.read(saleQueueProvider).discardExpiredDemo(current.storeId);
            co_await cells.read(staffStoreProvider).reloadForLogin(current.storeId);
            // A sign-in or sign-out meanwhile wins over the roll.
            if (!self || cells.read(sessionProvider) != session) {
                if (self) self->rolling_ = false;
                co_return;
            }
            cells.notifier(tillCartProvider).clearCart(false, false);
            cells.set(catalogReadyProvider, false);
            cells.set(shopSettingsProvider, demoDefaultSettings(current.storeId));
            // This also fires the controller's own session listener; the check it queues finds
            // rolling_ set while the save is pending, or else a session already on the current
            // day.
            cells.set(sessionProvider, std::make_shared<const StoreSession>(current));
            co_await ctx.get<SessionPersistence>().saveShop(current);
            if (self && self->onReset_) self->onReset_();
        } catch (...) {
            if (self) self->rolling_ = false;
            throw;
        }
        if (!self) co_return;
        self->rolling_ = false;
    }
    self->startTimers();
}

void DemoDailyRuntimeController::startTimers() {
    const platform::DateTime now = ctx_.providers().read(demoClockProvider)();
    // With 1500 microseconds left, untilMs becomes (1500 + 999) / 1000 = 2, not 1; a negative
    // remainder gives 0.
    const qint64 untilUs = DemoShop::nextMidnight(now).micros() - now.micros();
    // Rounded up: a timer that fires early would find the old day still on.
    const qint64 untilMs = std::max<qint64>(0, (untilUs + 999) / 1000);
    QPointer<DemoDailyRuntimeController> self(this);
    auto run = [self] {
        if (self) platform::detach(self->check(), kCheckLabel);
    };
    midnight_.start(untilMs, run);
    // Left alone while active, because restarting it here on each check would keep pushing its
    // next tick back.
    if (!minute_.isActive()) minute_.startPeriodic(kMinuteMs, run);
}

}  // namespace korvanta
