/*
 * Answers from clock readings whether an Enter follows a scan closely enough to be the scanner's
 * own, and whether a code only repeats the one just accepted. The key guard's two marks belong to
 * the whole process, while each duplicate guard keeps its own last code and time. Both use the
 * same window test.
 */
#include "app/features/till/scan/till_scan_guards.h"

#include "platform/time/time_source.h"

namespace korvanta {

namespace {

constexpr qint64 kWindowUs = kTillScanWindowMs * 1000;

std::optional<qint64> lastScanUs;
std::optional<qint64> lastWedgeUs;

qint64 nowUs(const platform::Clock& clock) { return clock.nowUtc().micros(); }

// A clock set back does not hold the mark open until it catches up.
bool within(const std::optional<qint64>& markUs, qint64 now) {
    if (!markUs) return false;
    // With a mark at 1,000,000, a reading of 1,499,999 is inside the window and 1,500,000 is
    // outside; 999,999 gives an age of -1 and is outside too.
    const qint64 age = now - *markUs;
    return age >= 0 && age < kWindowUs;
}

}  // namespace

void TillScanKeyGuard::markScan(const platform::Clock& clock) { lastScanUs = nowUs(clock); }

void TillScanKeyGuard::markWedge(const platform::Clock& clock) { lastWedgeUs = nowUs(clock); }

bool TillScanKeyGuard::recentlyScanned(const platform::Clock& clock) {
    const qint64 now = nowUs(clock);
    return within(lastScanUs, now) || within(lastWedgeUs, now);
}

bool TillScanKeyGuard::shouldOpenPayOnEnter(const platform::Clock& clock, bool cartHasLines,
                                            bool searchTextEmpty) {
    return cartHasLines && searchTextEmpty && !recentlyScanned(clock);
}

void TillScanKeyGuard::clear() {
    lastScanUs.reset();
    lastWedgeUs.reset();
}

bool TillScanDuplicateGuard::accept(const QString& code) {
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty()) return false;
    const qint64 now = nowUs(*clock_);
    if (trimmed == lastCode_ && within(lastAtUs_, now)) return false;
    lastCode_ = trimmed;
    lastAtUs_ = now;
    return true;
}

}  // namespace korvanta
