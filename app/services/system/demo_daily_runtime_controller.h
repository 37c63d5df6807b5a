#pragma once
// Moves an open demo session to the new shop day. The day check runs when
// asked (first frame, session changes, return to the foreground), at the
// next shop midnight and every minute while a demo session is open; no
// timer runs outside the demo shop. A roll discards the sales of earlier
// demo days, reloads the staff roster for the new store id, empties the cart
// silently, resets the catalog-ready flag and the shop settings, puts the
// moved session in place, saves it and calls the reset callback. A sign-in
// or sign-out during the roster reload wins: the roll then stops.
//
// One per DemoDailyRuntime wrapper; destroying it ends both timers, and a
// check in flight stops at its next step.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>

#include "platform/time/time_source.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class DemoDailyRuntimeController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMinuteMs = 60000;

    DemoDailyRuntimeController(platform::EngineContext& ctx, std::function<void()> onReset,
                               QObject* parent = nullptr);
    ~DemoDailyRuntimeController() override;

    // The day check. Fails only when a roll step fails; rolling is cleared
    // again and the running minute timer brings the next attempt.
    QCoro::Task<void> check();
    // check() on the next event-loop turn, errors logged.
    void scheduleCheck();

    bool isRolling() const { return rolling_; }
    bool midnightTimerActive() const { return midnight_.isActive(); }
    bool minuteTimerActive() const { return minute_.isActive(); }

private:
    static QCoro::Task<void> runCheck(QPointer<DemoDailyRuntimeController> self);
    void startTimers();

    platform::EngineContext& ctx_;
    std::function<void()> onReset_;
    bool rolling_ = false;
    platform::ScopedTimer midnight_;
    platform::ScopedTimer minute_;
    platform::ScopedTimer next_;
};

}  // namespace korvanta
