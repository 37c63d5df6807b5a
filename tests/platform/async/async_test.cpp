/*
 * Tests the coroutine helpers and the timers under them, on a clock that moves only when a test
 * calls advance(). Coroutines start at once and run to their first wait; advance() then fires each
 * timer that falls due and resumes what waits on it, so no test really sleeps. Results are
 * gathered in local variables that the coroutines write to, which have to outlive them. The last
 * two tests pin down how QCoro itself treats dropped tasks and exceptions.
 */
#include "platform/async/async.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <functional>
#include <stdexcept>

using namespace korvanta::platform;

namespace {

// The timers and the log are not copied into the coroutine, so both must live until the delay is
// over.
QCoro::Task<int> afterDelay(Timers& t, qint64 ms, int value, std::vector<int>* log = nullptr) {
    co_await delay(t, ms);
    if (log) log->push_back(value);
    co_return value;
}

// Fails after the wait and not at the call, so the exception reaches whoever awaits the task at
// that time.
QCoro::Task<void> failAfter(Timers& t, qint64 ms) {
    co_await delay(t, ms);
    throw StateError(QStringLiteral("พัง"));
}

}  // namespace

TEST(VirtualTime, DelayResumesOnlyWhenDue) {
    VirtualTimeSource time;
    bool done = false;
    // The captures of a coroutine lambda live in the closure, not in the coroutine's frame. A
    // temporary lambda would be gone at the first wait, so it goes through runOwned; a named one
    // that outlives its tasks can be called directly.
    auto task = runOwned([&]() -> QCoro::Task<void> {
        co_await delay(time, 350);
        done = true;
    });
    time.advance(349);
    EXPECT_FALSE(done);
    time.advance(1);
    EXPECT_TRUE(done);
}

TEST(VirtualTime, TimersFireInTimeOrderAndWokenCoroutinesRunFirst) {
    VirtualTimeSource time;
    std::vector<int> order;
    const auto start = time.nowUtc();
    time.singleShot(100, [&] { order.push_back(100); });
    time.singleShot(50, [&] {
        order.push_back(50);
        // A coroutine woken now, whose next step is due at 60, runs before 100.
        detach(afterDelay(time, 10, 60, &order), QStringLiteral("t"));
    });
    // One big step still visits each due time in turn. The coroutine woken at 50 sets its delay
    // from 50 and is due at 60; had the clock jumped straight to 200, it would be due at 210 and
    // miss this step.
    time.advance(200);
    EXPECT_EQ(order, (std::vector<int>{50, 60, 100}));
    EXPECT_EQ(start.millisTo(time.nowUtc()), 200);
    EXPECT_EQ(time.elapsedMs(), 200);
}

TEST(VirtualTime, PeriodicAndCancel) {
    VirtualTimeSource time;
    int ticks = 0;
    const auto id = time.periodic(80, [&] { ++ticks; });
    time.advance(400);
    // 400 / 80 = 5: ticks at 80, 160, 240, 320 and 400, the end of the step included.
    EXPECT_EQ(ticks, 5);
    time.cancel(id);
    time.advance(400);
    EXPECT_EQ(ticks, 5);
    {
        // Leaves its scope before its 10 ms are over, and its destructor cancels the timer, so
        // ticks stays at 5.
        ScopedTimer scoped(time);
        scoped.start(10, [&] { ++ticks; });
    }
    time.advance(20);
    EXPECT_EQ(ticks, 5);
}

TEST(VirtualTime, ShopTimeIsUtcPlusSeven) {
    // 17:00 UTC plus seven hours is 00:00 on the 15th, so the day changes as well as the hour.
    VirtualTimeSource time(DateTime::utcOf(2026, 12, 14, 17, 0, 0));
    EXPECT_EQ(time.shopNow().day(), 15);
    EXPECT_EQ(time.shopNow().hour(), 0);
    EXPECT_EQ(time.now().hour(), 0);  // TZ=Asia/Bangkok
}

// The limit frees the waiting caller at 4000 ms, but the work is not stopped: it runs on to its
// own end at 6000 ms. Callers must expect its effects after a timeout.
TEST(Async, WithTimeoutAbandonsTheWaitNotTheWork) {
    VirtualTimeSource time;
    bool sideEffect = false;
    auto op = [&]() -> QCoro::Task<int> {
        co_await delay(time, 6000);
        sideEffect = true;
        co_return 1;
    };
    std::optional<qint64> limit;
    auto waiter = runOwned([&]() -> QCoro::Task<void> {
        try {
            co_await withTimeout(time, op(), 4000);
        } catch (const TimeoutError& e) {
            limit = e.limitMs();
        }
    });
    time.advance(3999);
    EXPECT_FALSE(limit);
    time.advance(1);
    ASSERT_TRUE(limit);
    EXPECT_EQ(*limit, 4000);
    EXPECT_TRUE(QString(TimeoutError(*limit).toString()).contains(QStringLiteral("4 s")));
    EXPECT_FALSE(sideEffect);
    // 4000 + 2000 = 6000, the moment the abandoned work finishes.
    time.advance(2000);
    EXPECT_TRUE(sideEffect);
}

TEST(Async, WithTimeoutPassesResultsAndErrors) {
    VirtualTimeSource time;
    int value = 0;
    bool failed = false;
    auto a = runOwned([&]() -> QCoro::Task<void> {
        value = co_await withTimeout(time, afterDelay(time, 10, 7), 100);
    });
    auto b = runOwned([&]() -> QCoro::Task<void> {
        try {
            co_await withTimeout(time, failAfter(time, 10), 100);
        } catch (const StateError&) {
            failed = true;
        }
    });
    time.advance(500);
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(failed);
    // Neither the 10 ms delays nor the 100 ms limits may leave a timer behind.
    EXPECT_EQ(time.pendingTimers(), 0);
}

// Callers that arrive during a run join it and share its result or its error. A failure is not
// kept: the next caller starts a new run.
TEST(Async, SingleFlightSharesOneRunAndRetriesAfterFailure) {
    VirtualTimeSource time;
    SingleFlight<int> flight;
    int runs = 0;
    bool fail = true;
    auto op = [&]() -> QCoro::Task<int> {
        ++runs;
        co_await delay(time, 10);
        if (fail) throw StateError(QStringLiteral("x"));
        co_return 42;
    };
    int errors = 0;
    std::vector<int> results;
    auto caller = [&]() -> QCoro::Task<void> {
        try {
            results.push_back(co_await flight.run(op));
        } catch (const StateError&) {
            ++errors;
        }
    };
    // Each caller runs at once up to its wait, so all three have joined before the clock moves.
    auto c1 = caller(), c2 = caller(), c3 = caller();
    time.advance(10);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(errors, 3);
    EXPECT_FALSE(flight.isRunning());
    fail = false;
    auto c4 = caller(), c5 = caller();
    time.advance(10);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(results, (std::vector<int>{42, 42}));
}

// An action starts after the one before has ended, even if that one failed: "a" throws at 30 ms,
// then "b" runs to 40 and "c" to 50.
TEST(Async, SerialChainRunsStrictlyInOrder) {
    VirtualTimeSource time;
    SerialChain chain;
    std::vector<QString> log;
    auto action = [&](QString name, qint64 ms, bool fail) {
        // name, ms and fail are copied because they are parameters of action and gone when it
        // returns, while "b" and "c" start much later.
        return [&, name, ms, fail]() -> QCoro::Task<void> {
            log.push_back(name + QStringLiteral(" start"));
            co_await delay(time, ms);
            log.push_back(name + QStringLiteral(" end"));
            if (fail) throw StateError(name);
        };
    };
    auto t1 = chain.run(action(QStringLiteral("a"), 30, true));
    // The first action on an idle chain starts synchronously.
    EXPECT_EQ(log.size(), 1u);
    auto t2 = chain.run(action(QStringLiteral("b"), 10, false));
    auto t3 = chain.run(action(QStringLiteral("c"), 10, false));
    EXPECT_FALSE(chain.isIdle());
    time.advance(100);
    EXPECT_EQ(log,
              (std::vector<QString>{"a start", "a end", "b start", "b end", "c start", "c end"}));
    EXPECT_TRUE(chain.isIdle());
}

// Nobody awaits a detached task, so its failure shows up as a log line made of the label and the
// error's message.
TEST(Async, DetachedFailureLogsOneLine) {
    VirtualTimeSource time;
    LogCapture cap;
    detach(failAfter(time, 5), QStringLiteral("sale upload"));
    time.advance(5);
    EXPECT_EQ(cap.count(QStringLiteral("sale upload failed: พัง")), 1);
}

TEST(Async, AwaitLoggedAnswersSuccessAndLogsEachFailureOnce) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* line;  // none when it succeeds
    };
    const Case cases[] = {
        {"succeeds", [] {}, nullptr},
        {"own error", [] { throw StateError(QStringLiteral("พัง")); }, "till claim failed: พัง"},
        {"std error", [] { throw std::runtime_error("disk full"); },
         "till claim failed: disk full"},
        {"not an exception", [] { throw 7; }, "till claim failed: unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualTimeSource time;
        LogCapture cap;
        std::optional<bool> answer;
        auto caller = runOwned([&]() -> QCoro::Task<void> {
            // Captures nothing and takes its inputs as parameters, which are copied into the
            // coroutine's frame; the timers are passed by reference and outlive it.
            auto step = [](Timers& t, std::function<void()> fail) -> QCoro::Task<void> {
                co_await delay(t, 10);
                fail();
            };
            answer = co_await awaitLogged(step(time, c.fail), QStringLiteral("till claim"));
        });
        time.advance(9);
        EXPECT_FALSE(answer);  // waits for the task's end
        time.advance(1);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, c.line == nullptr);
        // Counts the failure lines of any text, so a second line with different words would be
        // noticed too.
        EXPECT_EQ(cap.count(QStringLiteral(" failed: ")), c.line ? 1 : 0);
        if (c.line) EXPECT_EQ(cap.count(QString::fromUtf8(c.line)), 1);
    }
}

TEST(Async, AwaitLoggedValueFormAnswersNoneWithTheCallersErrorText) {
    VirtualTimeSource time;
    LogCapture cap;
    // Replaces the error text in the log, for errors whose message must not be written out, like
    // the token below.
    const ErrorDescription redacted = [](std::exception_ptr) { return QStringLiteral("[hidden]"); };
    std::optional<int> value;
    // The outer optional shows that the call returned, the inner one that it returned no value. A
    // plain optional could not tell a failure from a call still waiting.
    std::optional<std::optional<int>> failed;
    auto caller = runOwned([&]() -> QCoro::Task<void> {
        value = co_await awaitLogged(afterDelay(time, 5, 42), QStringLiteral("count"), redacted);
        failed = co_await awaitLogged(
            [](Timers& t) -> QCoro::Task<int> {
                co_await delay(t, 5);
                throw StateError(QStringLiteral("token abc"));
            }(time),
            QStringLiteral("count pull"), redacted);
    });
    // The two tasks run one after the other, 5 ms each.
    time.advance(10);
    EXPECT_EQ(value, 42);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(*failed);
    EXPECT_EQ(cap.lines(), QStringList{QStringLiteral("count pull failed: [hidden]")});
}

TEST(Async, CompleterAndSharedTaskServeManyAwaiters) {
    Completer<QString> c;
    std::vector<QString> got;
    auto waiter = [&]() -> QCoro::Task<void> { got.push_back(co_await c); };
    auto w1 = waiter(), w2 = waiter();
    EXPECT_TRUE(got.empty());
    // Completing resumes the waiters within the call. The first value stays: a second complete()
    // answers false, and a waiter that comes later gets "x" at once.
    EXPECT_TRUE(c.complete(QStringLiteral("x")));
    EXPECT_FALSE(c.complete(QStringLiteral("y")));
    auto w3 = waiter();
    EXPECT_EQ(got, (std::vector<QString>{"x", "x", "x"}));
}

TEST(Async, AliveTokenTellsWhenTheOwnerIsGone) {
    VirtualTimeSource time;
    auto owner = std::make_unique<AliveToken>();
    bool wrote = false;
    auto task = [](VirtualTimeSource& t, bool& out, AliveToken::Weak alive) -> QCoro::Task<void> {
        co_await delay(t, 10);
        // Asked after the wait, since the owner can go while the coroutine is suspended. The weak
        // token is passed by value, so asking does not touch the dead owner.
        if (!alive) co_return;
        out = true;
    }(time, wrote, owner->weak());
    owner.reset();
    time.advance(10);
    EXPECT_FALSE(wrote);
}

// What the helpers rely on in QCoro 0.8.
TEST(QCoroBehaviour, TasksStartEagerlyAndRunOnWhenDropped) {
    VirtualTimeSource time;
    int step = 0;
    {
        auto t = [](VirtualTimeSource& time, int& step) -> QCoro::Task<void> {
            step = 1;
            co_await delay(time, 10);
            step = 2;
        }(time, step);
        EXPECT_EQ(step, 1);  // eager: ran to the first suspension
    }
    time.advance(10);
    EXPECT_EQ(step, 2);  // the frame outlived its dropped Task
}

// Two tasks fail at 1 ms. The awaited one throws into its awaiter with the message intact; the
// other's Task was dropped, and its exception disappears without a sign. A task nobody awaits
// therefore needs detach for its failure to be logged.
TEST(QCoroBehaviour, ExceptionsPropagateThroughAwaitAndAreLostWhenNobodyAwaits) {
    VirtualTimeSource time;
    bool caught = false;
    auto outer = runOwned([&]() -> QCoro::Task<void> {
        try {
            co_await failAfter(time, 1);
        } catch (const StateError& e) {
            caught = e.message() == QStringLiteral("พัง");
        }
    });
    { auto lost = failAfter(time, 1); }
    time.advance(1);
    EXPECT_TRUE(caught);
}
