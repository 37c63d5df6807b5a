#pragma once
// When the till is busy: while the pay sheet is open, shortly after a scan
// and shortly after the cart was cleared. Background work waits for it.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/time/time_source.h"

namespace korvanta {

class TillPriority {
public:
    virtual ~TillPriority() = default;
    // True while the till is serving a customer: background work waits.
    virtual bool isBusy() const = 0;
};

class TillPriorityController : public TillPriority {
public:
    static constexpr qint64 kScanWindowMs = 450;
    static constexpr qint64 kClearCartWindowMs = 800;

    explicit TillPriorityController(const platform::Clock& clock);

    void markScan();
    void markClearCart();
    // Notifies only when the value changes.
    void setPaymentOpen(bool open);
    // A sale is done: nothing holds the till any more.
    void unlockForNextCustomer();

    bool isBusy() const override;
    bool paymentOpen() const { return paymentOpen_; }

    // Change callbacks run in registration order; answers an id for removal.
    int addListener(std::function<void()> fn);
    void removeListener(int id);

private:
    void notify();
    qint64 nowMs() const { return clock_.elapsedMs(); }

    const platform::Clock& clock_;
    bool paymentOpen_ = false;
    // Monotonic milliseconds, so a change of the wall clock cannot stretch
    // or cut a busy window.
    std::optional<qint64> scanBusyUntil_;
    std::optional<qint64> clearBusyUntil_;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    int nextListener_ = 1;
};

}  // namespace korvanta
