/*
 * Checks how an engine gets its cloud client and proves itself to it: option parsing, start-up,
 * activation, token fetch and the status text left behind. Most tests either start from
 * initializeCloud or install an in-process client and script its attestation fake before calling
 * ensureAttestationReady. Work that should finish is passed to the fixture's run, while work that
 * should hang or overlap goes through start and is inspected as virtual time moves. The last two
 * tests exercise the run-sharing helpers on their own, without a cloud client.
 */
#include "app/core/cloud_bootstrap.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/core/engine_services.h"
#include "platform/attestation/local_app_attestation.h"
#include "platform/auth/local_auth.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using namespace korvanta::platform;
using korvanta::testing::EngineFixture;

namespace {

// A task started now and looked at later, while the test moves time by hand.
template <typename T>
struct Pending {
    // Stays empty while the task runs and also when it fails, so comparing it with false tells a
    // false answer from no answer.
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

// Runs the task up to its first suspension before returning, because QCoro tasks start eagerly.
// The result lives in a shared object, held by both the caller and the coroutine, so either may
// finish first.
template <typename T>
std::shared_ptr<Pending<T>> start(QCoro::Task<T> task) {
    auto p = std::make_shared<Pending<T>>();
    // The task and the result are parameters, not captures: the lambda object is gone after this
    // statement, while parameters live in the coroutine frame.
    [](QCoro::Task<T> t, std::shared_ptr<Pending<T>> out) -> QCoro::Task<void> {
        try {
            out->value = co_await std::move(t);
        } catch (...) {
            // Nobody awaits this outer coroutine, so an exception is stored for the test instead
            // of being thrown on.
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), p);
    return p;
}

// Wraps a shared run in a plain task, the form in which the tests hand work to the fixture's run.
// An error in the shared run is thrown again by the co_await.
QCoro::Task<bool> awaitRun(SharedTask<bool> run) {
    const bool value = co_await run;
    co_return value;
}

class CloudBootstrapTest : public ::testing::Test {
protected:
    EngineFixture f;
    EngineContext& ctx() { return *f.ctx; }

    // Installs an in-process client, as initializeCloud would, and hands
    // back its attestation fake.
    LocalAppAttestation& installClient() {
        auto client =
            CloudClient::inProcess(ctx(), std::make_shared<LocalCloudBackend>(f.time),
                                   std::make_shared<LocalAuthBackend>(f.time, QByteArray("k")));
        ctx().set<CloudClient>(client);
        // The cast pointer is a temporary, so the returned reference relies on the installed
        // client to keep the fake alive.
        return *std::dynamic_pointer_cast<LocalAppAttestation>(client->attestation);
    }
    AttestationStatus status() { return AttestationStatus::current(ctx()); }
    void advance(qint64 ms) {
        f.time.advance(ms);
        f.settle();
    }
};

TEST(CloudOptionsTest, ParsesTheThreeFormsAndRefusesTheRest) {
    using K = CloudOptions::Kind;
    // Blank text means no cloud, while text that is present but not understood is Invalid. The
    // match is case-sensitive, "local:" needs a path after it, and only the local form fills in
    // path.
    const std::tuple<const char*, K, const char*> cases[] = {
        {"", K::None, ""},
        {"  ", K::None, ""},
        {"memory", K::Memory, ""},
        {"local:/data/cloud.sqlite", K::LocalFile, "/data/cloud.sqlite"},
        {"local:", K::Invalid, ""},
        {"remote:x", K::Invalid, ""},
        {"MEMORY", K::Invalid, ""},
    };
    for (const auto& [text, kind, path] : cases) {
        const CloudOptions o = CloudOptions::parse(QString::fromUtf8(text));
        EXPECT_EQ(o.kind, kind) << text;
        EXPECT_EQ(o.path, QString::fromUtf8(path)) << text;
    }
}

TEST(SafeAttestationFailureCodeTest, LetsOnlyKnownCodesThrough) {
    // Both the "appCheck/" prefix and a bare code are brought to the "app-check/" form. Only one
    // prefix is accepted, so "app-check/appCheck/throttled" ends as unknown, as do an empty code,
    // a wrong case and no code at all.
    const std::pair<std::optional<QString>, const char*> cases[] = {
        {QStringLiteral("appCheck/throttled"), "app-check/throttled"},
        {QStringLiteral("throttled"), "app-check/throttled"},
        {QStringLiteral("app-check/internal"), "app-check/internal"},
        {QStringLiteral("app-check/fetch-status-error"), "app-check/fetch-status-error"},
        {QStringLiteral("bogus"), "app-check/unknown"},
        {QStringLiteral("app-check/appCheck/throttled"), "app-check/unknown"},
        {QStringLiteral("app-check/"), "app-check/unknown"},
        {QStringLiteral("Throttled"), "app-check/unknown"},
        {std::nullopt, "app-check/unknown"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(safeAttestationFailureCode(code), QString::fromUtf8(expected))
            << code.value_or("<none>").toStdString();
}

TEST_F(CloudBootstrapTest, WithoutOptionsTheCloudIsSkippedWithOneLogLine) {
    LogCapture log;
    EXPECT_EQ(status(),
              (AttestationStatus{false, QStringLiteral("skipped"), QStringLiteral("ยังไม่เริ่ม")}));
    EXPECT_FALSE(f.run(initializeCloud(ctx(), CloudOptions{})));
    EXPECT_EQ(log.count(QStringLiteral("cloud skipped")), 1);
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_EQ(cloudClient(ctx()), nullptr);
    EXPECT_THROW(installedService<CloudClient>(ctx()), StateError);

    // Without a client the check answers false and changes the message, but the mode remains
    // "skipped" and does not become "failed".
    EXPECT_FALSE(f.run(ensureAttestationReady(ctx())));
    EXPECT_FALSE(status().ok);
    EXPECT_EQ(status().mode, QStringLiteral("skipped"));
    EXPECT_EQ(status().message, QStringLiteral("Firebase ยังไม่พร้อม"));

    // Invalid options are skipped just like absent ones. The rejected text must stay out of the
    // log, since it could hold a path or other private setting.
    EXPECT_FALSE(f.run(initializeCloud(ctx(), CloudOptions::parse(QStringLiteral("bogus")))));
    EXPECT_EQ(log.count(QStringLiteral("cloud skipped")), 2);
    EXPECT_FALSE(log.contains(QStringLiteral("bogus")));
}

TEST_F(CloudBootstrapTest, InMemoryCloudStartsOnceWithAttestationChecked) {
    EXPECT_TRUE(f.run(initializeCloud(ctx(), CloudOptions::parse(QStringLiteral("memory")))));
    CloudClient& client = installedService<CloudClient>(ctx());
    // An ASSERT, because the lines below dereference these members.
    ASSERT_TRUE(client.database && client.auth && client.functions && client.attestation);
    EXPECT_EQ(client.functions->region(), QStringLiteral("asia-southeast1"));
    EXPECT_TRUE(client.databaseSettings.persistenceEnabled);
    EXPECT_EQ(client.databaseSettings.cacheSizeBytes, CloudDatabaseSettings::kCacheSizeUnlimited);
    EXPECT_EQ(status(), (AttestationStatus{true, QStringLiteral("device_check"),
                                           QStringLiteral("ตรวจโทเคน App Check สำเร็จ")}));

    auto& att = dynamic_cast<LocalAppAttestation&>(*client.attestation);
    EXPECT_EQ(att.activationCount(), 1);
    // A second start succeeds without building anything: same client object, still one activation
    // and one token fetch.
    EXPECT_TRUE(f.run(initializeCloud(ctx(), CloudOptions::parse(QStringLiteral("memory")))));
    EXPECT_EQ(&installedService<CloudClient>(ctx()), &client);
    EXPECT_EQ(att.activationCount(), 1);
    EXPECT_EQ(att.tokenFetchCount(), 1);

    EXPECT_TRUE(f.run(ensureAttestationReady(ctx())));
    EXPECT_EQ(att.activationCount(), 1) << "activation lasts for the engine";
}

TEST_F(CloudBootstrapTest, LocalFileCloudKeepsDocumentsAndAFailingFileLeavesTheEngineLocalOnly) {
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("cloud.sqlite"));
    EXPECT_TRUE(
        f.run(initializeCloud(ctx(), CloudOptions::parse(QStringLiteral("local:") + file))));
    // The write goes through the engine's own client, and the next check opens a separate backend
    // on the same file. Finding one document there shows that it reached the file and not just
    // memory.
    f.run(installedService<CloudClient>(ctx())
              .database->doc(QStringLiteral("a/b"))
              .set(Json{{"x", 1}}));
    EXPECT_EQ(LocalCloudBackend(f.time, file).documentCount(), 1);

    EngineFixture second(f);
    // Created after the first engine has started, so the captured lines come from the failing
    // start.
    LogCapture log;
    // The parent directories do not exist, so the database file cannot be created.
    const QString bad = QDir(dir.path()).filePath(QStringLiteral("missing/dir/cloud.sqlite"));
    EXPECT_FALSE(second.run(
        initializeCloud(*second.ctx, CloudOptions::parse(QStringLiteral("local:") + bad))));
    EXPECT_TRUE(log.contains(QStringLiteral("cloud start failed")));
    EXPECT_EQ(cloudClient(*second.ctx), nullptr);
}

TEST_F(CloudBootstrapTest, AnActivationThatNeverAnswersTimesOutAndLaterCallersJoinIt) {
    LocalAppAttestation& att = installClient();
    att.setActivation(LocalAttestationBehaviour::hang());

    auto first = start(ensureAttestationReady(ctx()));
    // Stops 1 ms before the limit, so the two checks together pin the timeout to the exact
    // millisecond.
    advance(kAttestationStepTimeoutMs - 1);
    EXPECT_FALSE(first->done);
    advance(1);
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->value, false);
    EXPECT_EQ(status(),
              (AttestationStatus{false, QStringLiteral("failed"),
                                 QStringLiteral("ยังเปิดใช้การยืนยันแอปไม่ได้ (app-check/timeout)")}));

    // The activation from the first call is still hanging. This caller joins it but gets a full
    // timeout of its own, counted from now.
    auto second = start(ensureAttestationReady(ctx()));
    advance(kAttestationStepTimeoutMs - 1);
    EXPECT_FALSE(second->done);
    advance(1);
    EXPECT_EQ(second->value, false);
    EXPECT_EQ(att.activationCount(), 1) << "the second call waits on the same activation";

    // The activation went on in its gate; once it answers, it counts.
    att.setActivation(LocalAttestationBehaviour::answer());
    att.releaseHangs();
    // No time passes here; the call only lets the released activation run to its end before the
    // next check.
    advance(0);
    EXPECT_TRUE(f.run(ensureAttestationReady(ctx())));
    EXPECT_EQ(att.activationCount(), 1);
    EXPECT_EQ(status().mode, QStringLiteral("device_check"));
}

TEST_F(CloudBootstrapTest, CallersAtTheSameMomentShareOneActivationAndOneTokenFetch) {
    LocalAppAttestation& att = installClient();
    // This call is already in flight when the others arrive, so they join it even though they
    // leave out the second argument.
    auto a = start(ensureAttestationReady(ctx(), true));
    auto b = start(ensureAttestationReady(ctx()));
    auto c = start(ensureAttestationReady(ctx()));
    f.run(ensureAttestationReady(ctx()));  // joins as well, and lets the run finish
    for (const auto& p : {a, b, c}) {
        ASSERT_TRUE(p->done);
        EXPECT_EQ(p->value, true);
    }
    EXPECT_EQ(att.activationCount(), 1);
    EXPECT_EQ(att.tokenFetchCount(), 1);

    // Once it ended, the next call runs again.
    EXPECT_TRUE(f.run(ensureAttestationReady(ctx())));
    // Sharing covers only overlapping calls. A finished run is not reused, so the fetch count goes
    // from 1 to 2.
    EXPECT_EQ(att.tokenFetchCount(), 2);
}

TEST_F(CloudBootstrapTest, ABlankTokenIsMissingWhileTheModeStaysDeviceCheck) {
    LocalAppAttestation& att = installClient();
    att.setToken(LocalAttestationBehaviour::blank());
    LogCapture log;
    EXPECT_FALSE(f.run(ensureAttestationReady(ctx())));
    // The status is ok although the call returned false: ok and mode report the activation, while
    // the returned value also needs a usable token.
    EXPECT_EQ(status(),
              (AttestationStatus{true, QStringLiteral("device_check"),
                                 QStringLiteral("ยังยืนยันโทเคนไม่ได้ (app-check/missing-token)")}));
    EXPECT_TRUE(log.contains(QStringLiteral("app-check/missing-token")));
}

TEST_F(CloudBootstrapTest, TokenFailuresAndTimeOutsGiveSafeCodes) {
    LocalAppAttestation& att = installClient();
    // The middle row uses a code that is not on the known list, so the status must show "unknown"
    // and never the raw text.
    const std::pair<LocalAttestationBehaviour, const char*> cases[] = {
        {LocalAttestationBehaviour::fail(QStringLiteral("appCheck/fetch-network-error")),
         "app-check/fetch-network-error"},
        {LocalAttestationBehaviour::fail(QStringLiteral("secret-raw-code")), "app-check/unknown"},
        {LocalAttestationBehaviour::hang(), "app-check/timeout"},
    };
    // All rows share one engine, whose activation succeeds in the first round, so only the token
    // step differs between them.
    for (const auto& [behaviour, code] : cases) {
        att.setToken(behaviour);
        EXPECT_FALSE(f.run(ensureAttestationReady(ctx())));
        EXPECT_EQ(status().message,
                  QStringLiteral("ยังยืนยันโทเคนไม่ได้ (") + QString::fromUtf8(code) + QLatin1Char(')'));
        // Lets go of the fetch that the hanging row leaves behind after its timeout.
        att.releaseHangs();
    }
}

TEST_F(CloudBootstrapTest, AFailedActivationIsRetriedByTheNextCall) {
    LocalAppAttestation& att = installClient();
    att.setActivation(LocalAttestationBehaviour::fail(QStringLiteral("appCheck/throttled")));
    EXPECT_FALSE(f.run(ensureAttestationReady(ctx())));
    EXPECT_EQ(status(),
              (AttestationStatus{false, QStringLiteral("failed"),
                                 QStringLiteral("เปิดใช้การยืนยันแอปไม่สำเร็จ (app-check/throttled)")}));
    // The token step is not reached when activation fails.
    EXPECT_EQ(att.tokenFetchCount(), 0);

    att.setActivation(LocalAttestationBehaviour::answer());
    EXPECT_TRUE(f.run(ensureAttestationReady(ctx())));
    // One failed attempt plus one retry. A failed activation is dropped, unlike a hanging one,
    // which later callers join.
    EXPECT_EQ(att.activationCount(), 2);
}

TEST_F(CloudBootstrapTest, EachEngineHasItsOwnStatus) {
    installClient();
    EXPECT_TRUE(f.run(ensureAttestationReady(ctx())));
    // The second engine has its own context with no client installed, so its check fails while the
    // first engine's status stays ok.
    EngineFixture second(f);
    EXPECT_EQ(AttestationStatus::current(*second.ctx), AttestationStatus::initial());
    EXPECT_FALSE(second.run(ensureAttestationReady(*second.ctx)));
    EXPECT_TRUE(status().ok);
}

TEST(StartupGateTest, KeepsATrueRunAndDropsFalseOrFailedOnes) {
    EngineFixture f;
    StartupGate gate;
    int runs = 0;
    bool answer = false;
    const auto task = [&]() -> QCoro::Task<bool> {
        // Counts how often the gate really calls the factory, as opposed to handing out a run it
        // already holds.
        ++runs;
        // The answer is copied into the coroutine at the call, so changing it later affects only
        // runs started after that.
        return [](Timers& t, bool a) -> QCoro::Task<bool> {
            co_await delay(t, 10);
            co_return a;
        }(f.time, answer);
    };

    SharedTask<bool> one = gate.waitFor(task);
    // The first run is still in its 10 ms delay, so this call gets the same run and the factory is
    // not called again.
    SharedTask<bool> two = gate.waitFor(task);
    EXPECT_TRUE(one.sameAs(two));
    EXPECT_FALSE(f.run(awaitRun(one)));
    // A false answer is not kept, which lets the next waitFor try again.
    EXPECT_FALSE(gate.holdsRun());

    answer = true;
    EXPECT_TRUE(f.run(awaitRun(gate.waitFor(task))));
    EXPECT_TRUE(f.run(awaitRun(gate.waitFor(task))));
    // The first run gave false and was dropped, the second gave true and was kept, and the last
    // waitFor reused it: two factory calls for four waits.
    EXPECT_EQ(runs, 2);

    StartupGate throwing;
    // With no co_await or co_return this is an ordinary function, so it throws while being called,
    // before any task exists. The gate has to turn that into a failed run.
    const auto thrower = []() -> QCoro::Task<bool> { throw StateError(QStringLiteral("boom")); };
    SharedTask<bool> failed = throwing.waitFor(thrower);
    // The error is there at once, without running the event loop, and reaches whoever awaits the
    // run.
    EXPECT_TRUE(failed.hasError());
    EXPECT_FALSE(throwing.holdsRun());
    EXPECT_THROW(f.run(awaitRun(failed)), StateError);
}

TEST(AttestationTokenReadinessTest, AReaderThatFailsGivesUnknownAndAnInFlightCheckIsShared) {
    EngineFixture f;
    int fetches = 0;
    std::vector<bool> flags;
    AttestationTokenReadiness readiness(
        f.time,
        [&](bool force) -> QCoro::Task<std::optional<QString>> {
            ++fetches;
            flags.push_back(force);
            return [](Timers& t) -> QCoro::Task<std::optional<QString>> {
                // The delay keeps the fetch in flight long enough for the later checks to join it
                // before it fails.
                co_await delay(t, 10);
                throw StateError(QStringLiteral("x"));
            }(f.time);
        },
        [](std::exception_ptr) -> std::optional<QString> {
            // The code reader throws as well. The check must still end with a result, using the
            // unknown code, rather than let this exception out.
            throw StateError(QStringLiteral("reader"));
        });
    auto first = start(readiness.check(true));
    auto second = start(readiness.check(false));
    f.run(readiness.check(false));
    EXPECT_EQ(fetches, 1);
    // Only the first caller's flag reaches the fetch; the joining calls pass false, and that is
    // not seen.
    EXPECT_EQ(flags, std::vector<bool>{true});
    EXPECT_EQ(first->value,
              (AttestationTokenReadinessResult{false, QStringLiteral("app-check/unknown")}));
    EXPECT_EQ(second->value, first->value);
}

}  // namespace
