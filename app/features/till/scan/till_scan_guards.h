#pragma once
// Two small guards around scanned codes. A keyboard-wedge scanner ends
// each code with Enter, so an Enter that comes right after a scan or a
// captured key is the scanner's, not the cashier's asking to pay; and a
// scanner that reads one label twice must not sell it twice.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace korvanta::platform {
class Clock;
}

namespace korvanta {

inline constexpr qint64 kTillScanWindowMs = 500;

// The marks are process-wide on purpose: a scanner types into whichever
// window has the focus, so both engines' tills share them. They are the
// one static of the till; the till page clears them when it closes.
class TillScanKeyGuard {
public:
    TillScanKeyGuard() = delete;

    static void markScan(const platform::Clock& clock);
    static void markWedge(const platform::Clock& clock);
    // A mark less than kTillScanWindowMs old (one exactly that old no
    // longer counts).
    static bool recentlyScanned(const platform::Clock& clock);
    static bool shouldOpenPayOnEnter(const platform::Clock& clock, bool cartHasLines,
                                     bool searchTextEmpty);
    static void clear();
};

// One per till page. The window runs from the last acceptance, so a code
// held under the scanner is not refused for ever.
class TillScanDuplicateGuard {
public:
    explicit TillScanDuplicateGuard(const platform::Clock& clock) : clock_(&clock) {}

    // False for an empty code and for the last accepted code within the
    // window (changing nothing); otherwise remembers the code and answers
    // true.
    bool accept(const QString& code);

private:
    const platform::Clock* clock_;
    QString lastCode_;
    std::optional<qint64> lastAtUs_;
};

}  // namespace korvanta
