/*
 * Tells whether the till is busy from one flag and two deadlines on a monotonic clock. The setters
 * change these and notify listeners, while isBusy compares the deadlines with the present at each
 * call. A window runs out without a callback, so whoever waits for its end has to poll.
 */
#include "app/services/sync/till_priority.h"

#include <algorithm>

namespace korvanta {

TillPriorityController::TillPriorityController(const platform::Clock& clock) : clock_(clock) {}

void TillPriorityController::markScan() {
    // Each scan restarts the window: scans at 1000 and 1300 keep the till busy until 1750.
    scanBusyUntil_ = nowMs() + kScanWindowMs;
    notify();
}

void TillPriorityController::markClearCart() {
    clearBusyUntil_ = nowMs() + kClearCartWindowMs;
    notify();
}

void TillPriorityController::setPaymentOpen(bool open) {
    if (open == paymentOpen_) return;
    paymentOpen_ = open;
    notify();
}

void TillPriorityController::unlockForNextCustomer() {
    paymentOpen_ = false;
    scanBusyUntil_.reset();
    clearBusyUntil_.reset();
    notify();
}

bool TillPriorityController::isBusy() const {
    if (paymentOpen_) return true;
    const qint64 now = nowMs();
    return (scanBusyUntil_ && now < *scanBusyUntil_) || (clearBusyUntil_ && now < *clearBusyUntil_);
}

int TillPriorityController::addListener(std::function<void()> fn) {
    const int id = nextListener_++;
    listeners_.emplace_back(id, std::move(fn));
    return id;
}

void TillPriorityController::removeListener(int id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void TillPriorityController::notify() {
    // A copy: a callback may add or remove listeners.
    const auto copy = listeners_;
    // A listener removed during this round is still called in it; one added waits for the next.
    for (const auto& l : copy) l.second();
}

}  // namespace korvanta
