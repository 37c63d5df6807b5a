/*
 * Turns cloud options into a client, installs it in the EngineContext and then activates
 * attestation through it. initializeCloud() picks a builder by option kind, installs the result,
 * and runs the bootstrap, which looks the client up in the context again. joinShopServer() goes
 * the other way round: it redeems a code, saves login and address, then calls initializeCloud(),
 * which loads that login back. Status, gates and the token check live in CloudBootstrapState;
 * coroutines that use it after a wait take a weak alive token first and test it on resuming.
 */
#include "app/core/cloud_bootstrap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <QUrlQuery>
#include <QtGlobal>

#include "app/core/seams/shop_server_join.h"
#include "app/core/shop_server_session.h"
#include "app/domain/build_settings.h"
#include "platform/attestation/local_app_attestation.h"
#include "platform/auth/local_auth.h"
#include "platform/auth/till_login_auth.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/cloud/local_cloud_server.h"
#include "platform/cloud/pg/pg_cloud_server.h"
#include "platform/cloud/pg/pg_public_door.h"
#include "platform/cloud/pg/pg_shop_server_address.h"
#include "platform/cloud/pg/pg_till_credentials.h"
#include "platform/functions/local_callable_functions.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_backing.h"
#include "platform/secure/secure_credential_store.h"

namespace korvanta {

using namespace platform;

namespace {

constexpr const char* kCloudEnvVar = "KORVANTA_CLOUD";
constexpr const char* kSigningKeyEnvVar = "KORVANTA_AUTH_SIGNING_KEY";

// The failure codes of the attestation service that may reach people.
constexpr const char* kKnownFailureCodes[] = {
    "already-initialized",
    "use-before-activation",
    "fetch-network-error",
    "fetch-parse-error",
    "fetch-status-error",
    "storage-open",
    "storage-get",
    "storage-set",
    "recaptcha-error",
    "initial-throttle",
    "throttled",
    "network-request-failed",
    "unsupported",
    "unimplemented",
    "internal",
    "unknown",
};

// A task for a shared run. (Not SharedTask::get(): GCC 12 destroys the
// brace-initialised awaiter it co_awaits twice.)
QCoro::Task<bool> awaitRun(SharedTask<bool> run) {
    const bool value = co_await run;
    co_return value;
}

// Written whole, readable by this user only.
void writePrivateFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and commit() renames it over the path, so a short write
    // or a failed commit throws here and leaves an earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw StateError(QStringLiteral("shop server certificate not written"));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

AttestationStatus cloudNotReadyStatus() {
    return {false, QStringLiteral("skipped"), QStringLiteral("Firebase ยังไม่พร้อม")};
}

void replaceStatus(CloudBootstrapState& st, AttestationStatus status) {
    st.status = std::move(status);
}

// Tests both pointers, since CloudClient does not force an attestation service to be set.
// activationTask() relies on this before it dereferences cloudClient(ctx)->attestation.
bool hasAttestation(EngineContext& ctx) {
    CloudClient* c = cloudClient(ctx);
    return c && c->attestation;
}

// The body of the activation gate. Failures of activate() become a code and a false answer instead
// of an exception; false makes the gate drop the run, so the next call tries again, while true is
// kept for good.
QCoro::Task<bool> activationTask(EngineContext& ctx) {
    CloudBootstrapState& st = ctx.get<CloudBootstrapState>();
    if (!hasAttestation(ctx)) {
        replaceStatus(st, cloudNotReadyStatus());
        co_return false;
    }
    const AliveToken::Weak alive = st.alive.weak();
    // Own reference, so the service outlives the wait below even if the client is released
    // meanwhile.
    std::shared_ptr<AppAttestation> attestation = cloudClient(ctx)->attestation;
    // Doubles as the success flag: it stays empty only if activate() threw nothing, because
    // safeAttestationFailureCode() never returns an empty string.
    QString code;
    try {
        co_await attestation->activate();
    } catch (const PlatformError& e) {
        code = safeAttestationFailureCode(e.code());
    } catch (...) {
        code = QStringLiteral("app-check/unknown");
    }
    // st belongs to the engine, so after the wait it must not be touched once the engine is gone.
    if (!alive) co_return false;
    if (code.isEmpty()) {
        replaceStatus(st, {true, QStringLiteral("device_check"), QStringLiteral("DeviceCheck")});
        debugLog(QStringLiteral("app check active: device_check"));
        co_return true;
    }
    replaceStatus(st, {false, QStringLiteral("failed"),
                       QStringLiteral("เปิดใช้การยืนยันแอปไม่สำเร็จ (") + code + QLatin1Char(')')});
    debugLog(QStringLiteral("app check activation failed: ") + code);
    co_return false;
}

// Waits for the engine's one activation at most the step limit; the
// activation itself goes on inside its gate and a later caller joins it.
QCoro::Task<bool> activateProvider(EngineContext& ctx) {
    CloudBootstrapState& st = ctx.get<CloudBootstrapState>();
    const AliveToken::Weak alive = st.alive.weak();
    SharedTask<bool> run = st.activationGate.waitFor([&ctx] { return activationTask(ctx); });
    QString code;
    try {
        // The limit ends this wait, not the activation. If activation takes 5000 ms, this caller
        // gets false at 4000 ms with status "failed" and app-check/timeout; at 5000 ms
        // activationTask() replaces that status with an ok one and the gate keeps its true answer
        // for later callers.
        co_return co_await withTimeout(ctx.timers(), awaitRun(run), kAttestationStepTimeoutMs);
    } catch (const TimeoutError&) {
        code = QStringLiteral("app-check/timeout");
    } catch (const PlatformError& e) {
        code = safeAttestationFailureCode(e.code());
    } catch (...) {
        code = QStringLiteral("app-check/unknown");
    }
    if (!alive) co_return false;
    replaceStatus(st, {false, QStringLiteral("failed"),
                       QStringLiteral("ยังเปิดใช้การยืนยันแอปไม่ได้ (") + code + QLatin1Char(')')});
    debugLog(QStringLiteral("app check activation failed: ") + code);
    co_return false;
}

// Checks a token and reports the outcome in the status message alone. The status keeps the ok and
// mode that activation set, so it can be ok while its message says the token is not confirmed; the
// returned value needs both.
QCoro::Task<bool> verifyToken(EngineContext& ctx, bool forceRefresh) {
    CloudBootstrapState& st = ctx.get<CloudBootstrapState>();
    const AliveToken::Weak alive = st.alive.weak();
    const AttestationTokenReadinessResult result = co_await st.readiness.check(forceRefresh);
    if (!alive) co_return false;
    // Copied after the wait, not before, so a status written by an activation that finished during
    // the check is not overwritten with an older one.
    const AttestationStatus kept = st.status;
    replaceStatus(
        st, {kept.ok, kept.mode,
             result.ok ? QStringLiteral("ตรวจโทเคน App Check สำเร็จ")
                       : QStringLiteral("ยังยืนยันโทเคนไม่ได้ (") + result.code + QLatin1Char(')')});
    if (!result.ok) debugLog(QStringLiteral("app check token not ready: ") + result.code);
    co_return result.ok&& kept.ok;
}

// Activation, then one forced token check, each limited to 4000 ms, so about 8 seconds at the
// longest. The token result is deliberately left out of the answer: once activation succeeds the
// bootstrap gate keeps the run, and later token checks go through ensureAttestationReady().
QCoro::Task<bool> bootstrapRun(EngineContext& ctx) {
    const AliveToken::Weak alive = ctx.get<CloudBootstrapState>().alive.weak();
    const bool active = co_await activateProvider(ctx);
    if (!active || !alive) co_return false;
    co_await verifyToken(ctx, true);
    co_return true;
}

// Activation has to come before the token check. After it has succeeded once, activateProvider()
// is answered from the kept run, so repeated calls in effect repeat only the token check.
QCoro::Task<bool> readyRun(EngineContext& ctx, bool forceRefresh) {
    CloudBootstrapState& st = ctx.get<CloudBootstrapState>();
    if (!hasAttestation(ctx)) {
        replaceStatus(st, cloudNotReadyStatus());
        co_return false;
    }
    const AliveToken::Weak alive = st.alive.weak();
    const bool active = co_await activateProvider(ctx);
    if (!active || !alive) co_return false;
    co_return co_await verifyToken(ctx, forceRefresh);
}

// Maps each outcome of one fetch to a result: a token, a timeout, an error or no token. It works
// only on its arguments, which are copied into the coroutine frame, apart from the timers, which
// must outlive the wait.
QCoro::Task<AttestationTokenReadinessResult> runTokenCheck(
    AttestationTokenReadiness::Fetch fetch, AttestationTokenReadiness::CodeReader reader,
    Timers* timers, qint64 limitMs, bool forceRefresh) {
    std::exception_ptr failure;
    bool timedOut = false;
    std::optional<QString> token;
    try {
        // fetch is called inside the try, so an error it throws before returning a task is handled
        // like one raised during the wait.
        token = co_await withTimeout(*timers, fetch(forceRefresh), limitMs);
    } catch (const TimeoutError&) {
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (timedOut)
        co_return AttestationTokenReadinessResult{false, QStringLiteral("app-check/timeout")};
    if (failure) {
        std::optional<QString> code;
        // The reader is supplied from outside and may itself throw. Such an error is logged by
        // type only and the code is cleared, which ends as app-check/unknown; that keeps check()
        // from failing.
        try {
            if (reader) code = reader(failure);
        } catch (...) {
            debugLog(QStringLiteral("app check failure code read failed (%1)")
                         .arg(platform::errorTypeName(std::current_exception())));
            code.reset();
        }
        co_return AttestationTokenReadinessResult{false, safeAttestationFailureCode(code)};
    }
    // A token of nothing but spaces counts as missing, as does an absent one.
    if (token && !token->trimmed().isEmpty())
        co_return AttestationTokenReadinessResult{true, QStringLiteral("app-check/ok")};
    co_return AttestationTokenReadinessResult{false, QStringLiteral("app-check/missing-token")};
}

// Expects kind Memory or LocalFile; anything but Memory is treated as a file. For the path
// "/data/shop.db" the sign-ins go to "/data/shop.db.auth" and unacknowledged writes to
// "/data/shop.db.pending-" plus the engine name, which keeps engines sharing one file from sharing
// that queue.
std::shared_ptr<CloudClient> makeClient(EngineContext& ctx, const CloudOptions& options) {
    const QByteArray key = localAuthSigningKey();
    if (options.kind == CloudOptions::Kind::Memory)
        return CloudClient::inProcess(ctx, std::make_shared<LocalCloudBackend>(ctx.clock()),
                                      std::make_shared<LocalAuthBackend>(ctx.clock(), key));
    auto cloudBackend = std::make_shared<LocalCloudBackend>(ctx.clock(), options.path);
    auto authBackend = std::make_shared<LocalAuthBackend>(ctx.clock(), key,
                                                          options.path + QStringLiteral(".auth"));
    // Writes not yet acknowledged are kept beside the file, per engine.
    return CloudClient::inProcess(ctx, std::move(cloudBackend), std::move(authBackend),
                                  options.path + QStringLiteral(".pending-") + ctx.name());
}

// The shop server behind the client core, signed in on the till's kept
// login. Its password goes from the credentials to libpq only.
QCoro::Task<std::shared_ptr<CloudClient>> makeShopServerClient(EngineContext& ctx,
                                                               CloudOptions options) {
    // parse() has already tried this URI, but options can also be built by hand; a malformed one
    // throws here and is caught in initializeCloud().
    PgCloudTarget target = PgCloudTarget::fromUri(options.path);
    target.applicationName = QStringLiteral("korvanta-") + ctx.name();
    const QString dataDir = dataDirectory();
    PgCloudServerOptions serverOptions;
    {
        PgTillCredentials credentials(&secureStoreOf(ctx), dataDir);
        const std::optional<PgTillLogin> kept = co_await credentials.load();
        // The kept login replaces the one in the URI, so login and password come from the same
        // saved record. Without one, the URI's login is used with no password.
        if (kept) {
            target.login = kept->login;
            serverOptions.password = kept->password;
        } else {
            debugLog(QStringLiteral("shop server: no till login kept; connecting without one"));
        }
    }
    // client->functions stays null on this path, unlike in inProcess(), so callers must be ready
    // for a client without callable functions.
    auto client = std::make_shared<CloudClient>();
    // Must come before the next statement, which moves target away. The door gets its own copy,
    // and the password is not in it: that sits in serverOptions.
    client->publicDoor = std::make_shared<PgPublicDoor>(target);
    auto server = std::make_shared<PgCloudServer>(std::move(target), std::move(serverOptions));
    // Writes not yet acknowledged, and the documents read, are kept in the
    // data folder per engine: a till that starts while the server is away
    // still answers from what it read before.
    client->database = std::make_shared<LocalCloudDatabase>(
        server, ctx.timers(),
        LocalCloudClientOptions{
            QDir(dataDir).filePath(QStringLiteral("shop-server.pending-") + ctx.name()),
            kCloudCacheUnbounded});
    auto auth = std::make_shared<TillLoginAuth>(server, ctx.timers());
    client->auth = auth;
    client->attestation = std::make_shared<LocalAppAttestation>(ctx.clock(), ctx.timers());
    try {
        // Only an AuthError is absorbed, leaving a usable client that is signed out. Other
        // exceptions leave this function, and initializeCloud() then installs no client.
        co_await auth->signInWithTillLogin();
    } catch (const AuthError& e) {
        // Signed out: the program runs as when its cloud sign-in is gone.
        debugLog(QStringLiteral("shop server sign-in not done (%1)").arg(e.code()));
    }
    // The client initializeCloud installs next (unless another start won).
    if (!cloudClient(ctx))
        ctx.set<ShopServerConnection>(
            std::make_shared<ShopServerConnection>(ShopServerConnection{server, client.get()}));
    co_return client;
}

}  // namespace

// A store already installed in the context wins; otherwise a keychain store is made and installed,
// so later calls get the same one. The context shares ownership, which keeps the returned
// reference valid after the local pointer is gone.
SecureCredentialStore& secureStoreOf(EngineContext& ctx) {
    if (auto* store = ctx.find<SecureCredentialStore>()) return *store;
    auto made = std::make_shared<KeychainCredentialStore>(QString::fromLatin1(settings::kAppName));
    ctx.set<SecureCredentialStore>(made);
    return *made;
}

// ---- options -----------------------------------------------------------------

CloudOptions CloudOptions::parse(const QString& text) {
    // Parsing never throws for bad text; it answers Invalid. Blank text is None, meaning not
    // configured, which lets current() go on to the joined address, whereas Invalid stops there.
    const QString t = text.trimmed();
    if (t.isEmpty()) return {};
    if (t == QLatin1String("memory")) return {Kind::Memory, {}};
    if (PgCloudTarget::isPgUri(t)) {
        // "login:@host" holds an empty password QUrl does not report.
        const QString authority =
            t.mid(t.indexOf(QLatin1String("://")) + 3).section(QLatin1Char('/'), 0, 0);
        const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
        if ((at >= 0 && authority.left(at).contains(QLatin1Char(':'))) ||
            t.contains(QLatin1String("password=")))
            return {Kind::Invalid, {}, passwordInUriNotice()};
        try {
            // Called for its check only. The result is discarded and the text itself is stored, to
            // be parsed again when the client is built.
            PgCloudTarget::fromUri(t);
        } catch (const std::exception&) {
            return {
                Kind::Invalid, {}, QStringLiteral("ที่อยู่เซิร์ฟเวอร์ร้านไม่ถูกต้อง เครื่องนี้ทำงานแบบไม่ใช้คลาวด์")};
        }
        return {Kind::Postgres, t};
    }
    if (t.startsWith(QLatin1String("local:"))) {
        // "local:" is six characters. "local: /data/shop.db" gives "/data/shop.db", while "local:"
        // with nothing after it falls through to Invalid.
        const QString path = t.mid(6).trimmed();
        if (!path.isEmpty()) return {Kind::LocalFile, path};
    }
    return {Kind::Invalid, {}};
}

CloudOptions CloudOptions::current() {
    // Tests whether the variable is set, not whether it has text: set but empty, it parses to None
    // and so forces local-only, even on a till with a build setting or a joined address.
    if (qEnvironmentVariableIsSet(kCloudEnvVar)) return parse(qEnvironmentVariable(kCloudEnvVar));
    const CloudOptions built = parse(QString::fromUtf8(settings::kCloudOptions));
    // An Invalid build setting is returned too, so a mistake in it is reported and not hidden by
    // the joined address.
    if (built.kind != Kind::None) return built;
    if (const std::optional<QString> joined = PgShopServerAddress::load(dataDirectory()))
        return parse(*joined);
    return built;
}

QString CloudOptions::passwordInUriNotice() {
    return QStringLiteral("ที่อยู่เซิร์ฟเวอร์ร้านต้องไม่มีรหัสผ่าน เครื่องนี้ทำงานแบบไม่ใช้คลาวด์");
}

QByteArray localAuthSigningKey() {
    const QByteArray fromEnv = qgetenv(kSigningKeyEnvVar);
    if (!fromEnv.isEmpty()) return fromEnv;
    return QByteArray(settings::kLocalAuthSigningKey);
}

// ---- client ------------------------------------------------------------------

std::shared_ptr<CloudClient> CloudClient::inProcess(EngineContext& ctx,
                                                    std::shared_ptr<LocalCloudBackend> cloudBackend,
                                                    std::shared_ptr<LocalAuthBackend> authBackend,
                                                    const QString& pendingFile) {
    auto client = std::make_shared<CloudClient>();
    client->database = std::make_shared<LocalCloudDatabase>(
        std::make_shared<LocalCloudServer>(std::move(cloudBackend)), ctx.timers(),
        LocalCloudClientOptions{pendingFile});
    // Kept in a local variable because the callable functions are given this same sign-in object,
    // so both sides see one sign-in state.
    auto auth = std::make_shared<LocalAuth>(std::move(authBackend), ctx.timers(), ctx.name());
    client->auth = auth;
    client->functions = std::make_shared<LocalCallableFunctions>(
        QString::fromUtf8(settings::kFunctionsRegion), ctx.timers(), auth);
    client->attestation = std::make_shared<LocalAppAttestation>(ctx.clock(), ctx.timers());
    return client;
}

void CloudClient::applyDatabaseSettings(const CloudDatabaseSettings& settings) {
    databaseSettings = settings;
}

CloudClient* cloudClient(EngineContext& ctx) { return ctx.find<CloudClient>(); }

// ---- status ------------------------------------------------------------------

AttestationStatus AttestationStatus::initial() {
    return {false, QStringLiteral("skipped"), QStringLiteral("ยังไม่เริ่ม")};
}

AttestationStatus AttestationStatus::current(EngineContext& ctx) {
    // Uses find, not get, so that asking for the status does not create the engine's bootstrap
    // state.
    if (auto* st = ctx.find<CloudBootstrapState>()) return st->status;
    return initial();
}

// Passes on only codes from the fixed list, so free text from a service does not reach the status
// or the log. "appCheck/throttled" and "throttled" both become "app-check/throttled". One prefix
// is removed at most, and a missing code is unknown. "timeout" is not in the list; the timeout
// handlers set that code themselves.
QString safeAttestationFailureCode(const std::optional<QString>& code) {
    if (code) {
        QString rest = *code;
        if (rest.startsWith(QLatin1String("app-check/")))
            rest = rest.mid(10);
        else if (rest.startsWith(QLatin1String("appCheck/")))
            rest = rest.mid(9);
        for (const char* known : kKnownFailureCodes)
            if (rest == QLatin1String(known)) return QStringLiteral("app-check/") + rest;
    }
    return QStringLiteral("app-check/unknown");
}

// ---- token readiness -----------------------------------------------------------

AttestationTokenReadiness::AttestationTokenReadiness(Timers& timers, Fetch fetch,
                                                     CodeReader codeReader, qint64 timeoutMs)
    : timers_(&timers),
      fetch_(std::move(fetch)),
      codeReader_(std::move(codeReader)),
      timeoutMs_(timeoutMs) {}

QCoro::Task<AttestationTokenReadinessResult> AttestationTokenReadiness::check(bool forceRefresh) {
    // The lambda copies the members instead of capturing this, so a running check does not read
    // back into this object. While one is running the lambda is not used, and neither is this
    // call's flag.
    SharedTask<AttestationTokenReadinessResult> run = flight_.run(
        [fetch = fetch_, reader = codeReader_, timers = timers_, limit = timeoutMs_, forceRefresh] {
            return runTokenCheck(fetch, reader, timers, limit, forceRefresh);
        });
    co_return co_await run;
}

std::optional<QString> AttestationTokenReadiness::cloudErrorCode(std::exception_ptr error) {
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. The test comes first
        // because rethrowing a null one is undefined.
        if (error) std::rethrow_exception(error);
    } catch (const PlatformError& e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

// ---- start-up gate ---------------------------------------------------------------

namespace {
// Turns an exception into a task that fails when awaited. The co_return is never reached, but it
// makes this function a coroutine; without it the error would be thrown straight at the caller.
QCoro::Task<bool> failedRun(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return false;
}
}  // namespace

SharedTask<bool> StartupGate::waitFor(const std::function<QCoro::Task<bool>()>& task) {
    // Covers both a run still going and one that answered true; in either case task is not called.
    if (slot_->future.isValid()) return slot_->future;
    // 0 while running or kept; 1 once dropped.
    auto run = std::make_shared<int>(0);
    // The pointer also identifies the run: guard() clears the slot only while this same pointer is
    // in it.
    slot_->run = run;
    // A task function that throws before it returns a task is turned into a failed task, so it
    // passes through guard() and is dropped like a run that fails later.
    QCoro::Task<bool> inner = [&task]() -> QCoro::Task<bool> {
        try {
            return task();
        } catch (...) {
            return failedRun(std::current_exception());
        }
    }();
    // A QCoro task starts running at once, so guard() may be finished before this line is. If the
    // task answers false without suspending, guard() has already set *run to 1 and cleared the
    // slot; storing the future then would hold the false answer for good.
    SharedTask<bool> future(guard(std::move(inner), slot_, run));
    // A run that already ended badly has dropped itself; do not hold it.
    if (*run == 0) slot_->future = future;
    return future;
}

// Awaits the task and empties the slot unless it answered true. It holds the slot weakly, so a
// long run does not keep a destroyed gate's slot alive; in that case dropping only marks the run.
QCoro::Task<bool> StartupGate::guard(QCoro::Task<bool> inner, std::weak_ptr<Slot> slot,
                                     std::shared_ptr<int> run) {
    const auto drop = [&] {
        *run = 1;
        // Without the comparison, a run that ends late could clear a newer run from the slot.
        if (auto s = slot.lock(); s && s->run == run) {
            s->future = SharedTask<bool>();
            s->run.reset();
        }
    };
    bool ok = false;
    try {
        ok = co_await std::move(inner);
    } catch (...) {
        // Dropped before the rethrow, so a waiter that reacts to the failure by calling again
        // starts a new run.
        drop();
        throw;
    }
    if (!ok) drop();
    co_return ok;
}

// ---- engine state ----------------------------------------------------------------

CloudBootstrapState::CloudBootstrapState(EngineContext& ctx)
    : readiness(
          ctx.timers(),
          [&ctx](bool forceRefresh) -> QCoro::Task<std::optional<QString>> {
              // Looked up at each fetch, not once in the constructor, because this state can be
              // created before a client is installed, as the shop server start does.
              CloudClient* c = cloudClient(ctx);
              if (!c || !c->attestation) throw StateError(QStringLiteral("cloud client not ready"));
              return c->attestation->token(forceRefresh);
          },
          &AttestationTokenReadiness::cloudErrorCode) {}

// ---- operations --------------------------------------------------------------------

QCoro::Task<bool> initializeCloud(EngineContext& ctx) {
    return initializeCloud(ctx, CloudOptions::current());
}

QCoro::Task<bool> initializeCloud(EngineContext& ctx, CloudOptions options) {
    if (!options.isConfigured()) {
        // Only a refusal that carries a notice changes the status. The other unconfigured cases
        // are just logged and leave the status as it was.
        if (!options.notice.isEmpty()) {
            // Shown where the cloud's state is shown; the text itself is never logged.
            replaceStatus(ctx.get<CloudBootstrapState>(),
                          {false, QStringLiteral("skipped"), options.notice});
            debugLog(QStringLiteral("cloud skipped: KORVANTA_CLOUD refused; running local-only"));
            co_return false;
        }
        debugLog(
            options.kind == CloudOptions::Kind::Invalid
                ? QStringLiteral("cloud skipped: KORVANTA_CLOUD is not \"memory\", "
                                 "\"local:<path>\" or \"postgres://...\"; running local-only")
                : QStringLiteral("cloud skipped: no cloud options (build setting kCloudOptions, "
                                 "environment KORVANTA_CLOUD); running local-only"));
        co_return false;
    }
    // A client that is already up is kept and the options passed in are ignored, so calling again
    // is harmless but cannot switch to another cloud.
    if (cloudClient(ctx)) co_return true;
    std::shared_ptr<CloudClient> client;
    try {
        if (options.kind == CloudOptions::Kind::Postgres) {
            // Only the shop server path waits before installing its client, so only it has to
            // check afterwards that the engine still exists and that no other start was quicker.
            const AliveToken::Weak alive = ctx.get<CloudBootstrapState>().alive.weak();
            client = co_await makeShopServerClient(ctx, options);
            if (!alive) co_return false;
            // A second start that ran meanwhile keeps its own client.
            if (cloudClient(ctx)) co_return true;
        } else {
            client = makeClient(ctx, options);
        }
        // Installed before the attestation bootstrap below, which finds the client through the
        // context and would otherwise report the cloud as not ready.
        ctx.set<CloudClient>(client);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("cloud start failed: ") + errorText(e));
        // Another start may have installed its client while this one was failing, so the answer is
        // whether the engine has one now.
        co_return cloudClient(ctx) != nullptr;
    }
    try {
        client->applyDatabaseSettings({true, CloudDatabaseSettings::kCacheSizeUnlimited});
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("cloud database settings failed: ") + errorText(e));
    }
    // The outcome is not part of the answer: the cloud counts as up even when attestation fails,
    // and ensureAttestationReady() can try again later.
    co_await platform::awaitLogged(bootstrapAttestation(ctx),
                                   QStringLiteral("app check bootstrap"));
    co_return true;
}

QCoro::Task<QString> joinShopServer(EngineContext& ctx, QString serverUri, QString code,
                                    QString tillName) {
    // An empty fingerprint means no certificate is fetched or written, and the TLS settings in
    // serverUri stay as given.
    co_return co_await joinShopServer(ctx, std::move(serverUri), std::move(code),
                                      std::move(tillName), QByteArray());
}

QCoro::Task<QString> joinShopServer(EngineContext& ctx, QString serverUri, QString code,
                                    QString tillName, QByteArray fingerprint) {
    // Refused before the code is redeemed, since initializeCloud() would keep the running client
    // and ignore the new server.
    if (cloudClient(ctx)) throw StateError(QStringLiteral("a cloud is already up"));
    PgCloudTarget server = PgCloudTarget::fromUri(serverUri);
    const AliveToken::Weak alive = ctx.get<CloudBootstrapState>().alive.weak();
    const QString dataDir = dataDirectory();
    // A pinned certificate becomes the root of trust; the code is redeemed
    // only over a connection verified with it.
    const QString rootFile = QDir(dataDir).filePath(QLatin1String(ShopServer::kCertificateFile));
    if (!fingerprint.isEmpty()) {
        const QByteArray pem = co_await ShopServer::fetchCertificate(serverUri);
        if (!alive) throw StateError(QStringLiteral("engine gone"));
        // Compared before anything is written, so a mismatch leaves an earlier root file
        // untouched.
        if (!PgCloudServer::certificateMatches(pem, fingerprint))
            throw CloudError(CloudErrorCode::PermissionDenied,
                             ShopServer::certificateMismatchMessage());
        writePrivateFile(rootFile, pem);
        server.sslRootCert = rootFile;
        // The root file has to be in two places: in server, for redeeming the code now, and in
        // serverUri, which becomes the saved address that later starts connect with. An
        // sslrootcert already in the URI is removed first, so that only one is left.
        QUrl pinned(serverUri);
        QUrlQuery query(pinned);
        query.removeAllQueryItems(QStringLiteral("sslrootcert"));
        query.addQueryItem(QStringLiteral("sslrootcert"), rootFile);
        pinned.setQuery(query);
        serverUri = pinned.toString();
    }
    PgTillLogin login;
    try {
        login =
            co_await PgCloudServer::redeemPairingCode(server, std::move(code), std::move(tillName));
    } catch (...) {
        // Nothing is kept from a refused join.
        if (!fingerprint.isEmpty()) QFile::remove(rootFile);
        throw;
    }
    if (!alive) throw StateError(QStringLiteral("engine gone"));
    {
        // Saved before the cloud starts, because makeShopServerClient() loads the login from this
        // same store and folder.
        PgTillCredentials credentials(&secureStoreOf(ctx), dataDir);
        co_await credentials.save(login);
    }
    if (!alive) throw StateError(QStringLiteral("engine gone"));
    // The kept address names the till's own login, never its password.
    QUrl address(serverUri);
    address.setUserName(login.login);
    PgShopServerAddress::save(dataDir, address.toString());
    // Goes through parse() like an address read at start-up, so the same checks apply. Login and
    // address are saved by now and stay saved if this fails.
    if (!co_await initializeCloud(ctx, CloudOptions::parse(address.toString())))
        throw StateError(QStringLiteral("shop server client did not start"));
    CloudClient* client = cloudClient(ctx);
    // The shop comes from the server's token, not from the caller. A token without a shopId claim
    // passes an empty string on.
    const IdTokenResult token = co_await client->auth->idToken(false);
    co_return co_await finishShopServerJoin(
        ctx, QString::fromStdString(token.claims.value("shopId", std::string())));
}

// A true answer is kept for the engine's life, so the bootstrap is not repeated after it; after
// false, the next call runs it again.
QCoro::Task<bool> bootstrapAttestation(EngineContext& ctx) {
    SharedTask<bool> run =
        ctx.get<CloudBootstrapState>().bootstrapGate.waitFor([&ctx] { return bootstrapRun(ctx); });
    co_return co_await run;
}

QCoro::Task<bool> ensureAttestationReady(EngineContext& ctx, bool forceRefresh) {
    // A single flight, not a gate: nothing is kept once the run ends, so each later call checks a
    // token again. If the bootstrap's token check is still going, readyRun() joins it inside
    // check().
    SharedTask<bool> run = ctx.get<CloudBootstrapState>().readyFlight.run(
        [&ctx, forceRefresh] { return readyRun(ctx, forceRefresh); });
    co_return co_await run;
}

}  // namespace korvanta
