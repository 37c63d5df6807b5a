/*
 * Checks how cloud calls are retried, timed out, shared while in flight, redacted in the log and
 * wrapped in named steps. Virtual time makes the waits measurable: the fixture wraps an attempt so
 * that its start time is recorded, cloudRetry runs it on the engine, and the gaps between starts
 * show the back-off. An attempt takes its number from the length of that list, so a test with
 * several runs clears it in between. Where a test needs two tasks open together or wants to look
 * at the outcome itself, it uses start() and moves the clock by hand instead of calling run().
 */
#include "app/services/sync/cloud_retry.h"

#include "cloud_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// The start list and the hung completers sit behind shared_ptr because the attempt lambdas copy
// those pointers and do not reach back into the fixture for them.
class CloudRetryTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    LogCapture log;
    // Elapsed time at the start of each attempt.
    std::shared_ptr<QList<qint64>> starts = std::make_shared<QList<qint64>>();

    // Replaces the jitter source so that a wait becomes exact. The wait is the base times (0.5 + r
    // / 2): with a base of 250 ms, r = 0 gives 125 ms and r = 1 gives 250 ms.
    void fixRandom(double r) {
        cloud.ctx().get<CloudFrameState>().random = [r] { return r; };
    }

    // An attempt that records its start and then does what `behave` says.
    std::function<QCoro::Task<int>()> attempts(std::function<QCoro::Task<int>(int)> behave) {
        auto starts = this->starts;
        VirtualTimeSource* time = &cloud.fixture->time;
        return [starts, time, behave]() {
            // The start is recorded before `behave` runs, so the first attempt is number 1.
            // Clearing the list makes the numbering begin at 1 again, even for a wrapper built
            // earlier.
            starts->append(time->elapsedMs());
            return behave(int(starts->size()));
        };
    }
    // Attempts that never answer on their own; the end of the test answers
    // them, so no abandoned attempt is left waiting.
    std::shared_ptr<std::vector<Completer<int>>> hung =
        std::make_shared<std::vector<Completer<int>>>();
    // Each attempt gets its own completer, kept in `hung`, so the task stays open until TearDown
    // completes it and only the retry's time limit can end the attempt.
    std::function<QCoro::Task<int>(int)> never() {
        auto h = hung;
        return [h](int) {
            h->emplace_back();
            return h->back().future().get();
        };
    }
    // Completing comes before settling: the completers release the waiting attempts, and settle()
    // then lets them run to their end while the engine still exists.
    void TearDown() override {
        for (Completer<int>& c : *hung) c.complete(0);
        cloud.fixture->settle();
    }
    // Builds an attempt from a text per attempt number: a non-empty text is thrown as a
    // StateError, an empty one means success with the attempt number as the result. A returned 2
    // therefore says that the second attempt succeeded.
    static std::function<QCoro::Task<int>(int)> failing(std::function<QString(int)> textOf) {
        return [textOf](int n) -> QCoro::Task<int> {
            const QString text = textOf(n);
            if (!text.isEmpty()) throw StateError(text);
            co_return n;
        };
    }
};

TEST_F(CloudRetryTest, AlwaysTimingOutMakesThreeAttemptsWithJitteredBackOff) {
    CloudRetryOptions o;  // the defaults: "cloud", 3 attempts of 12 s
    // Randomness is left as it is here, so the waits below can be checked only as ranges.
    EXPECT_THROW(cloud.run(cloudRetry<int>(cloud.ctx(), attempts(never()), o)), TimeoutError);
    ASSERT_EQ(starts->size(), 3);
    // An attempt that hangs uses its full 12000 ms, so a gap between two starts is 12000 plus the
    // wait. Jitter takes half to all of the base: 125 to 250 ms after the first attempt, 250 to
    // 500 ms after the second.
    const qint64 wait1 = (*starts)[1] - (*starts)[0] - 12000;
    const qint64 wait2 = (*starts)[2] - (*starts)[1] - 12000;
    EXPECT_GE(wait1, 125);
    EXPECT_LE(wait1, 250);
    EXPECT_GE(wait2, 250);
    EXPECT_LE(wait2, 500);
    // The log line names the base, not the jittered wait, which is why the text is exact although
    // the wait is random.
    EXPECT_EQ(log.count(QStringLiteral("cloud retry 1/3 after 250ms: ")), 1);
    EXPECT_EQ(log.count(QStringLiteral("cloud retry 2/3 after 500ms: ")), 1);
    // Two lines for three attempts: the last failure is thrown without announcing another retry.
    EXPECT_EQ(log.count(QStringLiteral("retry")), 2);
}

// The base doubles from 250 ms and stops at 4000 ms. A NaN counts as the middle of the range (250
// * 0.75 = 187.5, rounded to 188), and a value above 1 such as 7 counts as 1.
TEST_F(CloudRetryTest, JitterSpansHalfToAllOfTheBaseAndTheBaseCapsAtFourSeconds) {
    const std::pair<double, QList<qint64>> cases[] = {
        {0.0, {125, 250, 500, 1000, 2000, 2000}},
        {1.0, {250, 500, 1000, 2000, 4000, 4000}},
        {std::nan(""), {188, 375, 750, 1500, 3000, 3000}},
        {7.0, {250, 500, 1000, 2000, 4000, 4000}},
    };
    for (const auto& [r, expected] : cases) {
        starts->clear();
        fixRandom(r);
        CloudRetryOptions o;
        // Seven attempts give six waits. The sixth is the first one the cap changes, since
        // doubling 4000 would give 8000.
        o.maxAttempts = 7;
        o.timeoutMs = 100;
        auto f = failing([](int) { return QStringLiteral("unavailable"); });
        EXPECT_THROW(cloud.run(cloudRetry<int>(cloud.ctx(), attempts(f), o)), StateError);
        ASSERT_EQ(starts->size(), 7);
        QList<qint64> waits;
        // These attempts fail at once and use no time of their own, so the gap between two starts
        // is the wait alone.
        for (int i = 1; i < 7; ++i) waits.append((*starts)[i] - (*starts)[i - 1]);
        EXPECT_EQ(waits, expected) << r;
    }
    // One such line per case, as the log is not cleared between the four. It reads 4000ms even in
    // the first case, where the real wait was 2000.
    EXPECT_EQ(log.count(QStringLiteral("cloud retry 6/7 after 4000ms: unavailable")), 4);
}

TEST_F(CloudRetryTest, TransientErrorsAreRetriedOthersAreFinalAtOnce) {
    fixRandom(0.5);
    const std::tuple<const char*, int, bool> cases[] = {
        // first error, attempts made, succeeded
        {"HTTP 500 from upstream", 2, true},
        {"[cloud/unavailable] offline", 2, true},
        {"rate 429", 2, true},
        {"[cloud/invalid-argument] bad field", 1, false},
        {"[cloud/not-found] gone", 1, false},
    };
    for (const auto& [text, count, ok] : cases) {
        starts->clear();
        const QString first = QString::fromUtf8(text);
        // Only the first attempt fails, so a retried error shows as two starts and a value, and a
        // final one as a single start and an error.
        auto f = failing([first](int n) { return n == 1 ? first : QString(); });
        auto p = start(cloudRetry<int>(cloud.ctx(), attempts(f)));
        // At most 100 steps of 50 ms, or 5 seconds. One back-off of under 250 ms fits easily, and
        // a task that never ends fails the assertion below instead of looping forever.
        for (int i = 0; i < 100 && !p->done; ++i) cloud.advance(50);
        ASSERT_TRUE(p->done);
        EXPECT_EQ(starts->size(), count) << text;
        EXPECT_EQ(bool(p->value), ok) << text;
        // A final error reaches the caller with its text unchanged.
        if (!ok) EXPECT_EQ(errorOf(p->error), first);
    }
}

TEST_F(CloudRetryTest, OneAttemptMeansNoRetryAndNoRefresh) {
    int refreshes = 0;
    CloudRetryOptions o;
    o.maxAttempts = 1;
    o.refreshAccess = [&refreshes]() -> QCoro::Task<bool> {
        ++refreshes;
        co_return true;
    };
    // A permission failure would normally call refreshAccess, but with a single attempt allowed
    // nothing could use the new credentials, so the counter must stay at 0.
    auto f = failing([](int) { return QStringLiteral("[cloud/permission-denied] no"); });
    EXPECT_THROW(cloud.run(cloudRetry<int>(cloud.ctx(), attempts(f), o)), StateError);
    EXPECT_EQ(starts->size(), 1);
    EXPECT_EQ(refreshes, 0);

    starts->clear();
    auto u = failing([](int) { return QStringLiteral("unavailable"); });
    // The same limit with a transient error: it is thrown after one start, and no retry line is
    // logged.
    EXPECT_THROW(cloud.run(cloudRetry<int>(cloud.ctx(), attempts(u), o)), StateError);
    EXPECT_EQ(starts->size(), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("retry")));
}

TEST_F(CloudRetryTest, PermissionFailureRefreshesOnceAndRetriesWithoutDelay) {
    int refreshes = 0;
    bool refreshAnswer = true;
    CloudRetryOptions o;
    o.refreshAccess = [&refreshes, &refreshAnswer]() -> QCoro::Task<bool> {
        ++refreshes;
        co_return refreshAnswer;
    };
    auto once = failing(
        [](int n) { return n == 1 ? QStringLiteral("PERMISSION_DENIED: rules") : QString(); });
    // The result 2 is the number of the attempt that succeeded after the refresh.
    EXPECT_EQ(cloud.run(cloudRetry<int>(cloud.ctx(), attempts(once), o)), 2);
    EXPECT_EQ(refreshes, 1);
    // Equal virtual start times show that the retry after a refresh skips the back-off.
    EXPECT_EQ((*starts)[1], (*starts)[0]);
    EXPECT_FALSE(log.contains(QStringLiteral("retry")));

    // A second permission failure in the same call is final.
    starts->clear();
    auto always = failing([](int) { return QStringLiteral("[cloud/unauthenticated] expired"); });
    EXPECT_THROW(cloud.run(cloudRetry<int>(cloud.ctx(), attempts(always), o)), StateError);
    // Three attempts are allowed by default, yet the second permission failure ends the call,
    // because the one refresh has been used.
    EXPECT_EQ(starts->size(), 2);
    // The counter runs on across both calls: one refresh in the first and one in this one.
    EXPECT_EQ(refreshes, 2);

    // A refresh that answers false turns the failure final at once.
    starts->clear();
    // The refresh lambda holds this variable by reference, so the same options now answer false.
    refreshAnswer = false;
    EXPECT_THROW(cloud.run(cloudRetry<int>(cloud.ctx(), attempts(once), o)), StateError);
    EXPECT_EQ(starts->size(), 1);
}

TEST_F(CloudRetryTest, StoreScopeIsCheckedBeforeAndAfterEachAttempt) {
    CloudRetryOptions o;
    o.storeId = QString::fromLatin1(kShop);
    auto ok = failing([](int) { return QString(); });
    EXPECT_EQ(cloud.run(cloudRetry<int>(cloud.ctx(), attempts(ok), o)), 1);

    // The shop turns device-only while the attempt runs: the result is dropped.
    starts->clear();
    CloudEngine* c = &cloud;
    // The attempt itself succeeds and returns n after making the shop device-only. The error
    // expected below can therefore come only from the check made after the attempt.
    auto turning = [c](int n) -> QCoro::Task<int> {
        co_await c->ctx().get<LocalShopCloudScope>().installForNewAccount(
            QString::fromLatin1(kShop));
        co_return n;
    };
    try {
        cloud.run(cloudRetry<int>(cloud.ctx(), attempts(turning), o));
        ADD_FAILURE() << "expected the scope error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), LocalShopCloudScope::deviceOnlyMessage());
    }
    // The scope error is final: no second attempt follows, although the options allow three.
    EXPECT_EQ(starts->size(), 1);

    // Now device-only: no attempt starts.
    starts->clear();
    // `ok` would succeed if it ran, so the error together with the empty start list shows that the
    // check comes before the attempt.
    EXPECT_THROW(cloud.run(cloudRetry<int>(cloud.ctx(), attempts(ok), o)), StateError);
    EXPECT_TRUE(starts->isEmpty());
}

TEST_F(CloudRetryTest, NoAttemptsFailsNamingTheLabel) {
    CloudRetryOptions o;
    o.label = QStringLiteral("sale.pull");
    // With no attempt allowed there is no error to pass on, so the call has to make its own from
    // the label. The void attempt also covers cloudRetry without a result value.
    o.maxAttempts = 0;
    try {
        cloud.run(cloudRetry<void>(
            cloud.ctx(), []() -> QCoro::Task<void> { co_return; }, o));
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("sale.pull failed"));
    }
}

// Case does not matter, and a match may sit inside a longer word or number: "took 1500 ms" counts
// as transient because 1500 contains 500.
TEST(IsTransientCloudErrorTest, MatchesTheListedWordsAnywhere) {
    const std::pair<const char*, bool> cases[] = {
        {"[cloud/unavailable] x", true},
        {"Deadline_Exceeded", true},
        {"resource-exhausted", true},
        {"aborted by contention", true},
        {"request cancelled", true},
        {"Network is down", true},
        {"socket closed", true},
        {"Timeout", true},
        {"timed out", true},
        {"connection reset", true},
        {"HTTP 503", true},
        {"took 1500 ms", true},
        {"429", true},
        {"[cloud/permission-denied] no", false},
        {"[cloud/invalid-argument] too big", false},
        {"not-found", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(isTransientCloudError(StateError(QString::fromUtf8(text))), expected) << text;
}

// The replacements stop at the right character: the full stop after an id and the bracket after a
// URL survive, while a query string goes with its URL. "Bearer" matches in either case and with
// several spaces, and is replaced together with the token after it.
TEST(SafeCloudDiagnosticTest, RedactsInOrderAndCutsAtFiveHundred) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("see https://a.b/c?k=1 Bearer abc.def"),
         QStringLiteral("see [URL] [TOKEN]")},
        {QStringLiteral("id 123E4567-e89b-42d3-a456-426614174000."), QStringLiteral("id [ID].")},
        {QStringLiteral("(http://x.y/z) done"), QStringLiteral("([URL]) done")},
        {QStringLiteral("jwt eyJhbGciOi.eyJzdWIi.c2ln end"), QStringLiteral("jwt [TOKEN] end")},
        {QStringLiteral("key AIzaSyA-b_c9 end"), QStringLiteral("key [API KEY] end")},
        {QStringLiteral("bearer   xyz"), QStringLiteral("[TOKEN]")},
        {QStringLiteral("plain text"), QStringLiteral("plain text")},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safeCloudDiagnostic(in), out) << in.toStdString();
    // Exactly 500 characters pass unchanged. With 501 the first 500 are kept and an ellipsis is
    // added, so the result is again 501 characters long.
    EXPECT_EQ(safeCloudDiagnostic(QString(500, u'a')), QString(500, u'a'));
    EXPECT_EQ(safeCloudDiagnostic(QString(501, u'a')), QString(500, u'a') + QChar(0x2026));
    // Redaction comes before the cut.
    const QString longUrl = QStringLiteral("https://") + QString(600, u'x');
    EXPECT_EQ(safeCloudDiagnostic(longUrl), QStringLiteral("[URL]"));
}

TEST_F(CloudRetryTest, LogLinesRedactTheErrorButKeepTheLabel) {
    fixRandom(0);
    CloudRetryOptions o;
    o.label = QStringLiteral("sale.pushBatch");
    o.maxAttempts = 2;
    auto f = failing([](int n) {
        return n == 1 ? QStringLiteral("unavailable at https://h/x?key=s3cret") : QString();
    });
    EXPECT_EQ(cloud.run(cloudRetry<int>(cloud.ctx(), attempts(f), o)), 2);
    // With r = 0 the real wait is 125 ms, but the line still gives the base of 250ms. The label is
    // kept as it is, and only the error text is redacted.
    EXPECT_EQ(
        log.count(QStringLiteral("sale.pushBatch retry 1/2 after 250ms: unavailable at [URL]")), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("s3cret")));
}

// ---- shared reads ----------------------------------------------------------------

TEST_F(CloudRetryTest, PendingReadIsSharedWhileInFlightAndStartsAfreshAfterwards) {
    auto reads = std::make_shared<int>(0);
    auto gate = std::make_shared<Completer<int>>();
    // The result depends on how many reads were made: one read gives 10 + 1 = 11, while a second
    // one started before the gate opens would make it 12.
    PendingCloudRead<int> read([reads, gate]() -> QCoro::Task<int> {
        ++*reads;
        const int v = co_await *gate;
        co_return v + *reads;
    });
    auto a = start(read.call());
    auto b = start(read.call());
    EXPECT_TRUE(read.isInFlight());
    gate->complete(10);
    // Advancing by 0 moves no time and only lets the tasks freed by the gate finish.
    cloud.advance(0);
    ASSERT_TRUE(a->done && b->done);
    EXPECT_EQ(*a->value, 11);
    EXPECT_EQ(*b->value, 11);
    EXPECT_FALSE(read.isInFlight());

    // The record is cleared on failure too; the next call reads again.
    auto failingRead = std::make_shared<int>(0);
    PendingCloudRead<int> bad([failingRead]() -> QCoro::Task<int> {
        ++*failingRead;
        throw StateError(QStringLiteral("x"));
        // Never reached, but a co_return makes the lambda a coroutine, so the exception is stored
        // in the task instead of leaving the call directly.
        co_return 0;
    });
    EXPECT_THROW(cloud.run(bad.call()), StateError);
    EXPECT_THROW(cloud.run(bad.call()), StateError);
    EXPECT_EQ(*failingRead, 2);
}

TEST_F(CloudRetryTest, ASlowReadIsNotSentTwiceByTheRetry) {
    auto reads = std::make_shared<int>(0);
    VirtualTimeSource* time = &cloud.fixture->time;
    PendingCloudRead<int> read([reads, time]() -> QCoro::Task<int> {
        ++*reads;
        co_await delay(*time, 10000);
        co_return 7;
    });
    CloudRetryOptions o;
    o.maxAttempts = 2;
    // The read needs 10000 ms, so the first attempt times out at 8000. After a wait of at most 250
    // ms the second attempt joins the read still in flight and gets its answer at 10000, well
    // inside its own limit.
    o.timeoutMs = 8000;
    EXPECT_EQ(cloud.run(cloudRetry<int>(cloud.ctx(), read.task(), o)), 7);
    EXPECT_EQ(*reads, 1);
}

// ---- credential refresh ----------------------------------------------------------

TEST(RefreshCloudAccessTest, WithoutAClientAnswersFalse) {
    // A bare fixture has no CloudClient in its context, as CloudEngine is what puts one there. The
    // refresh answers false instead of throwing.
    EngineFixture f;
    EXPECT_FALSE(f.run(refreshCloudAccess(*f.ctx)));
}

TEST_F(CloudRetryTest, RefreshIsSingleFlightAndReusedForTwentySeconds) {
    // Attestation is made ready before the count is taken, so tokens fetched by that step do not
    // enter the sums below.
    cloud.run(ensureAttestationReady(cloud.ctx()));
    const int before = cloud.attestation->tokenFetchCount();
    auto a = start(refreshCloudAccess(cloud.ctx()));
    auto b = start(refreshCloudAccess(cloud.ctx()));
    for (int i = 0; i < 50 && !(a->done && b->done); ++i) cloud.advance(10);
    ASSERT_TRUE(a->done && b->done);
    EXPECT_TRUE(*a->value);
    EXPECT_TRUE(*b->value);
    EXPECT_EQ(cloud.attestation->tokenFetchCount(), before + 1);

    // The loop above took at most 500 ms, so no more than 19.5 seconds have passed since the
    // refresh began and its answer is reused.
    cloud.advance(19000);
    EXPECT_TRUE(cloud.run(refreshCloudAccess(cloud.ctx())));
    EXPECT_EQ(cloud.attestation->tokenFetchCount(), before + 1);

    // 19000 + 1500 = 20500 ms after the refresh ended, which is past the twenty seconds, so a new
    // token is fetched.
    cloud.advance(1500);
    EXPECT_TRUE(cloud.run(refreshCloudAccess(cloud.ctx())));
    EXPECT_EQ(cloud.attestation->tokenFetchCount(), before + 2);
}

TEST_F(CloudRetryTest, AHangingRefreshCountsAsFalseAfterItsLimit) {
    cloud.attestation->setActivation(LocalAttestationBehaviour::hang());
    cloud.attestation->setToken(LocalAttestationBehaviour::hang());
    const qint64 t0 = cloud.nowMs();
    EXPECT_FALSE(cloud.run(refreshCloudAccess(cloud.ctx())));
    EXPECT_LE(cloud.nowMs() - t0, 4100);
    // Lets the calls that are still hanging end before the engine is destroyed.
    cloud.attestation->releaseHangs();
}

// ---- named steps -----------------------------------------------------------------

QCoro::Task<int> failWith(std::exception_ptr e) {
    std::rethrow_exception(e);
    // Unreachable, but needed to make this a coroutine, so that the rethrown error is carried by
    // the returned task.
    co_return 0;
}

// Both steps see the same failure, but the outer one passes on an exception that already names a
// step. The text stays "inner: boom" and does not become "outer: inner: boom".
TEST(CloudSyncStepTest, NamesTheFailureOnceKeepingTheInnerStep) {
    EngineFixture f;
    try {
        f.run(cloudSyncStep(
            QStringLiteral("outer"),
            cloudSyncStep(QStringLiteral("inner"),
                          failWith(std::make_exception_ptr(StateError(QStringLiteral("boom")))))));
        ADD_FAILURE();
    } catch (const CloudSyncStepException& e) {
        EXPECT_EQ(e.step, QStringLiteral("inner"));
        EXPECT_EQ(e.toString(), QStringLiteral("inner: boom"));
        EXPECT_EQ(errorOf(e.error), QStringLiteral("boom"));
    }
    EXPECT_EQ(
        f.run(cloudSyncStep(QStringLiteral("s"), []() -> QCoro::Task<int> { co_return 3; }())), 3);
}

}  // namespace
