#pragma once
// The engine's cloud client and app attestation. initializeCloud() brings the
// client up from the cloud options (once per engine); ensureAttestationReady()
// makes sure attestation is active and a token can be had before a cloud
// call. Nothing here stops the program: without options or on failures it
// runs local-only, and AttestationStatus::current() tells diagnostics why.
//
// Cloud options (settings::kCloudOptions, overridden by the environment
// variable KORVANTA_CLOUD when that is set):
//   ""              local-only; every cloud operation reports "not ready";
//   "local:<path>"  the in-process cloud on the SQLite file <path> (sign-ins
//                   kept in "<path>.auth"), with in-process sign-in,
//                   functions and attestation;
//   "memory"        the same, kept in memory.
//   "postgres://login@host[:port]/database[?sslmode=...]"
//                   the shop server (PgCloudServer behind LocalCloudDatabase),
//                   signed in on the till's login (TillLoginAuth); the
//                   password comes from the till's credentials, never from
//                   the URI: a URI with one is refused.
// With neither set, a till joined to a shop server uses the address it keeps
// in the data folder (PgShopServerAddress) and its kept login.
//
// Everything here is per engine and lives in its EngineContext.

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/async/async.h"
#include "platform/attestation/app_attestation.h"
#include "platform/auth/cloud_auth.h"
#include "platform/cloud/cloud_database.h"
#include "platform/functions/callable_functions.h"
#include "platform/state/engine_context.h"

namespace korvanta::platform {
class LocalCloudBackend;
class LocalAuthBackend;
class PgPublicDoor;
}  // namespace korvanta::platform

namespace korvanta {

// Limit of each attestation step that waits on the network.
inline constexpr qint64 kAttestationStepTimeoutMs = 4000;

struct CloudOptions {
    enum class Kind { None, LocalFile, Memory, Postgres, Invalid };
    Kind kind = Kind::None;
    QString path;    // for LocalFile; the URI for Postgres
    QString notice;  // for Invalid: why, in Thai, never quoting the text

    bool isConfigured() const {
        return kind == Kind::LocalFile || kind == Kind::Memory || kind == Kind::Postgres;
    }
    static CloudOptions parse(const QString& text);
    // The environment variable when set, else the build setting, else the
    // shop server this till is joined to.
    static CloudOptions current();
    // Thai notice of a shop server URI that holds a password.
    static QString passwordInUriNotice();
};

// Key of the in-process sign-in service: KORVANTA_AUTH_SIGNING_KEY when set
// and not empty, else the build setting.
QByteArray localAuthSigningKey();

struct CloudDatabaseSettings {
    static constexpr qint64 kCacheSizeUnlimited = -1;
    bool persistenceEnabled = false;
    qint64 cacheSizeBytes = 100LL * 1024 * 1024;
};

// One per engine, installed by initializeCloud (or by a test) and reached
// with installedService<CloudClient>(ctx).
struct CloudClient {
    std::shared_ptr<platform::CloudDatabase> database;
    std::shared_ptr<platform::CloudAuth> auth;
    std::shared_ptr<platform::CallableFunctions> functions;
    std::shared_ptr<platform::AppAttestation> attestation;
    // On a shop server: the public pages' door (the in-process cloud has
    // none; its pages read through the database).
    std::shared_ptr<platform::PgPublicDoor> publicDoor;
    // The in-process cloud keeps every document it has seen in memory, so
    // these settings are only recorded for it.
    CloudDatabaseSettings databaseSettings;

    // The in-process cloud: a LocalCloudDatabase on cloudBackend, LocalAuth on
    // authBackend (client named after the engine), LocalCallableFunctions in
    // the region of the build settings, LocalAppAttestation; all on the
    // engine's time source. pendingFile: where the database keeps writes
    // not yet acknowledged across a restart (empty: in memory).
    static std::shared_ptr<CloudClient> inProcess(
        platform::EngineContext& ctx, std::shared_ptr<platform::LocalCloudBackend> cloudBackend,
        std::shared_ptr<platform::LocalAuthBackend> authBackend, const QString& pendingFile = {});
    void applyDatabaseSettings(const CloudDatabaseSettings& settings);
};

// The engine's client, or null while the cloud is not up.
CloudClient* cloudClient(platform::EngineContext& ctx);

// An immutable attestation status; replaced, never changed.
struct AttestationStatus {
    bool ok = false;
    QString mode;  // "device_check", "failed", "skipped"
    QString message;

    static AttestationStatus initial();
    // The latest status of the engine.
    static AttestationStatus current(platform::EngineContext& ctx);
    bool operator==(const AttestationStatus&) const = default;
};

struct AttestationTokenReadinessResult {
    bool ok = false;
    QString code;  // "app-check/<code>"
    bool operator==(const AttestationTokenReadinessResult&) const = default;
};

// One attestation token check at a time: a check asked for while one runs
// shares it (the later force-refresh flag is ignored).
class AttestationTokenReadiness {
public:
    using Fetch = std::function<QCoro::Task<std::optional<QString>>(bool forceRefresh)>;
    // The cloud error code of a failure, or nothing for any other error.
    using CodeReader = std::function<std::optional<QString>(std::exception_ptr)>;

    AttestationTokenReadiness(platform::Timers& timers, Fetch fetch, CodeReader codeReader,
                              qint64 timeoutMs = kAttestationStepTimeoutMs);
    // Never fails.
    QCoro::Task<AttestationTokenReadinessResult> check(bool forceRefresh);
    bool isChecking() const { return flight_.isRunning(); }

    // The code of a PlatformError (every cloud service's error), else nothing.
    static std::optional<QString> cloudErrorCode(std::exception_ptr error);

private:
    platform::Timers* timers_;
    Fetch fetch_;
    CodeReader codeReader_;
    qint64 timeoutMs_;
    platform::SingleFlight<AttestationTokenReadinessResult> flight_;
};

// Holds one shared boolean run: a run that answered true is kept for good;
// one that answered false or failed is dropped, so the next call runs again.
class StartupGate {
public:
    platform::SharedTask<bool> waitFor(const std::function<QCoro::Task<bool>()>& task);
    bool holdsRun() const { return slot_->future.isValid(); }

private:
    struct Slot {
        platform::SharedTask<bool> future;
        std::shared_ptr<int> run;
    };
    static QCoro::Task<bool> guard(QCoro::Task<bool> inner, std::weak_ptr<Slot> slot,
                                   std::shared_ptr<int> run);
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

// Per-engine state of this file (made on first use).
class CloudBootstrapState {
public:
    explicit CloudBootstrapState(platform::EngineContext& ctx);
    AttestationStatus status = AttestationStatus::initial();
    StartupGate bootstrapGate;
    StartupGate activationGate;
    AttestationTokenReadiness readiness;
    platform::SingleFlight<bool> readyFlight;
    // Ends with the engine: runs that resume afterwards touch nothing.
    platform::AliveToken alive;
};

// True when a cloud client is up. Never throws.
QCoro::Task<bool> initializeCloud(platform::EngineContext& ctx);
QCoro::Task<bool> initializeCloud(platform::EngineContext& ctx, CloudOptions options);
// Joins this till to a shop server: redeems the pairing code at serverUri
// (a "postgres://" URI with no password; its login is replaced), keeps the
// till's login and the address, and starts the cloud on them. Answers the
// shop the server has this till in. Fails with the refusal's Thai message
// (PgCloudServer::pairingRefusedMessage) and keeps nothing when refused;
// fails StateError while another cloud is up. A shop registered on this
// device then hands its records up (finishShopServerJoin).
QCoro::Task<QString> joinShopServer(platform::EngineContext& ctx, QString serverUri, QString code,
                                    QString tillName);
// Activates attestation once per engine and checks a fresh token.
QCoro::Task<bool> bootstrapAttestation(platform::EngineContext& ctx);
// True when attestation is active and a token could be had. Callers at the
// same time share one run (the first caller's force-refresh flag wins).
QCoro::Task<bool> ensureAttestationReady(platform::EngineContext& ctx, bool forceRefresh = false);
// "app-check/<known code>" for a known code with or without one prefix
// ("app-check/" or "appCheck/"), else "app-check/unknown".
QString safeAttestationFailureCode(const std::optional<QString>& code);

}  // namespace korvanta
