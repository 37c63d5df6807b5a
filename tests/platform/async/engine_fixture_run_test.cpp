#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <stdexcept>

#include "platform/async/async.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {
namespace {

QCoro::Task<QString> textAfter(platform::Timers& timers, qint64 ms, QString text) {
    co_await platform::delay(timers, ms);
    co_return text;
}

TEST(EngineFixtureRun, ATaskThatOutlivesItsTimedOutRunTouchesNoLaterRun) {
    EngineFixture f;
    EXPECT_THROW(f.run(textAfter(f.ctx->timers(), 1000, QStringLiteral("first")), 10, 5),
                 std::runtime_error);
    // The abandoned task ends while this run waits, at the same stack depth as
    // the run that gave up on it: its result must not become this one's.
    EXPECT_EQ(f.run(textAfter(f.ctx->timers(), 3000, QStringLiteral("second"))),
              QStringLiteral("second"));
    EXPECT_GE(f.time.elapsedUs(), 3000 * 1000);
}

}  // namespace
}  // namespace korvanta::testing
