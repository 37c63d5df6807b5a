/*
 * Steps a virtual clock to the edges of the 500 ms windows that follow a scan. One guard object
 * refuses a repeat of the last accepted code; the other is static and keeps Enter from opening
 * payment just after a scan or a captured key. The static marks are shared by the whole process,
 * while each duplicate guard remembers its own last code.
 */
#include <gtest/gtest.h>

#include "app/features/till/scan/till_scan_guards.h"
#include "platform/time/time_source.h"

namespace korvanta {
namespace {

// Clears the static marks on both sides of each test, so none leaks in from an earlier test or out
// to a later one.
class ScanGuardsTest : public ::testing::Test {
protected:
    void SetUp() override { TillScanKeyGuard::clear(); }
    void TearDown() override { TillScanKeyGuard::clear(); }
    platform::VirtualTimeSource time;
};

TEST_F(ScanGuardsTest, DuplicateWindowRunsFromTheLastAcceptanceOnly) {
    TillScanDuplicateGuard guard(time);
    EXPECT_TRUE(guard.accept(QStringLiteral("8850999320014")));
    time.advance(300);
    EXPECT_FALSE(guard.accept(QStringLiteral(" 8850999320014 ")));  // trimmed: the same code
    time.advance(300);  // 600 ms after the acceptance, 300 after the refusal
    EXPECT_TRUE(guard.accept(QStringLiteral("8850999320014")));
    // Counted from the second acceptance, which started a new window.
    time.advance(499);
    EXPECT_FALSE(guard.accept(QStringLiteral("8850999320014")));
    time.advance(1);  // exactly 500 ms: no longer the same read
    EXPECT_TRUE(guard.accept(QStringLiteral("8850999320014")));
}

TEST_F(ScanGuardsTest, DuplicateGuardTakesOtherCodesAndRefusesBlanks) {
    TillScanDuplicateGuard guard(time);
    EXPECT_FALSE(guard.accept(QString()));
    EXPECT_FALSE(guard.accept(QStringLiteral("  \t")));
    EXPECT_TRUE(guard.accept(QStringLiteral("111")));
    time.advance(10);
    EXPECT_TRUE(guard.accept(QStringLiteral("222")));
    time.advance(10);
    // "222" replaced "111" as the last code.
    EXPECT_TRUE(guard.accept(QStringLiteral("111")));
}

TEST_F(ScanGuardsTest, EnterAfterAScanOpensPayOnlyOnceTheWindowPassed) {
    TillScanKeyGuard::markScan(time);
    time.advance(200);
    EXPECT_TRUE(TillScanKeyGuard::recentlyScanned(time));
    EXPECT_FALSE(TillScanKeyGuard::shouldOpenPayOnEnter(time, true, true));
    // 200 + 299 = 499 ms, the last millisecond inside the window.
    time.advance(299);
    EXPECT_TRUE(TillScanKeyGuard::recentlyScanned(time));
    time.advance(1);  // the mark is exactly 500 ms old
    EXPECT_FALSE(TillScanKeyGuard::recentlyScanned(time));
    time.advance(100);
    EXPECT_TRUE(TillScanKeyGuard::shouldOpenPayOnEnter(time, true, true));
    // With the window over, both flags must still be true for Enter to open payment.
    EXPECT_FALSE(TillScanKeyGuard::shouldOpenPayOnEnter(time, false, true));
    EXPECT_FALSE(TillScanKeyGuard::shouldOpenPayOnEnter(time, true, false));
}

TEST_F(ScanGuardsTest, ACapturedKeyHoldsEnterBackTooAndClearEndsBothMarks) {
    TillScanKeyGuard::markWedge(time);
    // 450 ms is still inside the window, so the captured key alone holds Enter back.
    time.advance(450);
    EXPECT_FALSE(TillScanKeyGuard::shouldOpenPayOnEnter(time, true, true));
    TillScanKeyGuard::markScan(time);
    TillScanKeyGuard::clear();
    EXPECT_FALSE(TillScanKeyGuard::recentlyScanned(time));
    EXPECT_TRUE(TillScanKeyGuard::shouldOpenPayOnEnter(time, true, true));
}

TEST_F(ScanGuardsTest, MarksAreSharedByEveryClockOfTheProcess) {
    platform::VirtualTimeSource other;  // the second engine's time
    // Both clocks must show the same time, since the mark's age is taken between them.
    other.setNow(time.nowUtc());
    TillScanKeyGuard::markScan(other);
    EXPECT_TRUE(TillScanKeyGuard::recentlyScanned(time));
}

TEST_F(ScanGuardsTest, AClockSetBackDoesNotHoldTheWindowOpen) {
    TillScanKeyGuard::markScan(time);
    TillScanDuplicateGuard guard(time);
    EXPECT_TRUE(guard.accept(QStringLiteral("111")));
    // One hour back in microseconds. The mark now lies in the future with a negative age, which a
    // plain "less than 500 ms" test would treat as recent for the whole hour.
    time.setNow(platform::DateTime::fromMicros(time.nowUtc().micros() - 3600LL * 1000000, true));
    EXPECT_FALSE(TillScanKeyGuard::recentlyScanned(time));
    EXPECT_TRUE(guard.accept(QStringLiteral("111")));
}

}  // namespace
}  // namespace korvanta
