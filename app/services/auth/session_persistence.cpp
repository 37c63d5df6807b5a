/*
 * Stores the shop session as one JSON text in the preferences and decides at start whether that
 * text may still be used. Writes run on the engine's serial chain, so each reads the stored text
 * only after the one queued before it has ended; a load runs beside the chain and compares the
 * text again after its waits. The public methods hand a shared Core to free coroutines, which can
 * therefore outlive the SessionPersistence object and ask the alive token before they go on using
 * the engine. Failures are logged and turned into false or none.
 */
#include "app/services/auth/session_persistence.h"

#include <QRegularExpression>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/device_settings_scope.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "platform/auth/cloud_auth.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::debugLog;
using platform::jsonText;
using platform::PreferenceStore;

// Shared by the object and its queued operations, so an operation that starts after the object is
// destroyed still has valid memory to look at. ctx is a plain pointer that may dangle by then,
// which is why alive has to be asked before ctx is used.
struct SessionPersistence::Core {
    platform::EngineContext* ctx = nullptr;
    platform::AliveToken::Weak alive;
    platform::SerialChain chain;
    // The destructor renews this token, which turns alive false although Core itself is still held
    // by queued work.
    platform::AliveToken token;
};

namespace {

using CorePtr = std::shared_ptr<SessionPersistence::Core>;

const QString kShopKeyText = QLatin1String(SessionPersistence::kShopKey);

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

// A text member, or none when absent or of another type.
std::optional<QString> textMember(const Json& map, const char* key) {
    // The type test comes before get, because get<std::string> throws on a number or null; a
    // member of the wrong type reads like a missing one.
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return platform::qstr(it->get<std::string>());
}

// Throws instead of answering false, so one call after a wait ends the whole operation; the layer
// that catches it logs it and gives the caller its plain result.
void requireAlive(const SessionPersistence::Core& core) {
    if (!core.alive) throw platform::StateError(QStringLiteral("engine ended"));
}

PreferenceStore& prefsOf(SessionPersistence::Core& core) {
    return installedService<PreferenceStore>(*core.ctx);
}

// Works only inside a catch block, as std::current_exception is null elsewhere. Logging the type
// keeps the message text, which may quote stored data, out of the log.
QString currentErrorType() { return platform::errorTypeName(std::current_exception()); }

// ---- save ------------------------------------------------------------------

QCoro::Task<void> writeShopSession(CorePtr core, StoreSession session) {
    // The device settings move to the new shop before the write is tried, so they follow it even
    // when the save fails or is skipped below.
    requireAlive(*core);
    core->ctx->get<DeviceSettingsScope>().setCurrentStoreId(session.storeId);
    PreferenceStore& prefs = prefsOf(*core);
    std::optional<Json> stored;
    if (const auto text = prefs.getString(kShopKeyText); text && !text->isEmpty())
        stored = platform::jsonTryParse(*text);

    std::optional<QString> ownerUid;
    std::optional<QString> version;
    // Marks belong to one shop. With shop A stored and a session of A coming in, owner uid and
    // credential version are carried over; with a session of B both stay unset and the new text
    // holds no marks.
    if (stored && stored->is_object() && textMember(*stored, "storeId") == session.storeId) {
        const auto uid = textMember(*stored, SessionPersistence::kOwnerUidKey);
        const auto ver = textMember(*stored, SessionPersistence::kCredentialVersionKey);
        // A credential mark that is not sound is left for the restore to
        // refuse; a plain save must not turn it into a trusted one.
        if (stored->contains(SessionPersistence::kCredentialVersionKey) &&
            (!uid || isBlank(*uid) || !ver || !SessionPersistence::isCredentialVersion(*ver)))
            co_return;
        // An owner uid alone is a complete mark. A version that gets this far has passed the test
        // above, so version stays none only when the member is absent.
        if (uid && !isBlank(*uid)) {
            ownerUid = uid;
            if (ver && SessionPersistence::isCredentialVersion(*ver)) version = ver;
        }
    }

    Json map = session.toJson();
    if (ownerUid) {
        map[SessionPersistence::kOwnerUidKey] = jsonText(*ownerUid);
        if (version) map[SessionPersistence::kCredentialVersionKey] = jsonText(*version);
        // A new id for each marked save makes its text differ from the text before it even when
        // all else is equal, so code that compares the whole stored text can tell one write from
        // another.
        map[SessionPersistence::kWriteIdKey] = jsonText(platform::uuidV4());
    }
    const bool written =
        co_await deletionGuardedSetString(*core->ctx, prefs, kShopKeyText, platform::jsonDump(map));
    // A refused write becomes an exception so that it is logged like any other failed save.
    if (!written)
        throw platform::PlatformError(QStringLiteral("not-written"), QStringLiteral("not written"));
}

QCoro::Task<void> saveShopOp(CorePtr core, StoreSession session) {
    co_await platform::awaitLogged(writeShopSession(core, std::move(session)),
                                   QStringLiteral("shop session save"));
}

// Puts the previous text back, but only over our own write.
QCoro::Task<void> rollBack(PreferenceStore* prefs, QString prepared,
                           std::optional<QString> previous) {
    try {
        // Equal text means nobody else wrote in between, since prepared carries a write id of its
        // own.
        if (prefs->getString(kShopKeyText) != prepared) co_return;
        // No previous text means the key did not exist, so it is removed again and not set to an
        // empty text.
        if (previous)
            co_await prefs->setString(kShopKeyText, *previous);
        else
            co_await prefs->remove(kShopKeyText);
    } catch (...) {
        debugLog(QStringLiteral("shop session roll-back failed (%1)").arg(currentErrorType()));
    }
}

// Authorisation can end while the write is waiting, so check runs before the write and twice after
// it, around the comparison of the stored text. A failing check after the write undoes it; a
// foreign text is left alone and answers false.
QCoro::Task<bool> verifiedWriteOp(CorePtr core, std::function<bool()> check, QString prepared,
                                  QString storeId) {
    PreferenceStore* prefs = nullptr;
    std::optional<QString> previous;
    // Set just before the write starts. Until then prefs may be null and previous unread, so the
    // code after the catch must not roll back.
    bool attempted = false;
    try {
        if (!check()) co_return false;
        prefs = &prefsOf(*core);
        if (!check()) co_return false;
        // A shop deleted from this device gets no session back.
        co_await core->ctx->get<AccountDeletionLocalFence>().assertLocalWritable(storeId);
        requireAlive(*core);
        previous = prefs->getString(kShopKeyText);
        if (!check()) co_return false;
        attempted = true;
        const bool written = co_await prefs->setString(kShopKeyText, prepared);
        requireAlive(*core);
        const bool authorised = written && check();
        if (authorised) {
            // Another writer got there: its text stays.
            if (prefs->getString(kShopKeyText) != prepared) co_return false;
            const bool still = check();
            if (still) co_return true;
        }
        co_await rollBack(prefs, prepared, previous);
        co_return false;
    } catch (...) {
        debugLog(QStringLiteral("verified shop session save failed (%1)").arg(currentErrorType()));
    }
    // C++ allows no co_await inside a catch block, hence the flag and the roll-back here. With the
    // engine gone prefs may dangle, so nothing is undone then.
    if (attempted && core->alive) co_await rollBack(prefs, prepared, previous);
    co_return false;
}

QCoro::Task<void> removeShopSession(CorePtr core) {
    requireAlive(*core);
    const bool removed = co_await prefsOf(*core).remove(kShopKeyText);
    if (!removed)
        throw platform::PlatformError(QStringLiteral("not-removed"), QStringLiteral("not removed"));
}

QCoro::Task<void> clearShopOp(CorePtr core) {
    co_await platform::awaitLogged(removeShopSession(core), QStringLiteral("shop session clear"));
}

// ---- restore ---------------------------------------------------------------

// A client installed by the engine's set-up counts as up; otherwise the
// cloud start decides.
QCoro::Task<bool> cloudIsUp(platform::EngineContext* ctx) {
    if (cloudClient(*ctx)) co_return true;
    const bool up = co_await initializeCloud(*ctx);
    co_return up&& cloudClient(*ctx) != nullptr;
}

// Turns the listener's callbacks into one wait: the first state or error ends it. The user in the
// callback is ignored; callers read currentUid afterwards. Both lambdas hold copies of the
// completer that act on the same wait.
QCoro::Task<void> firstAuthState(platform::Timers& timers,
                                 std::shared_ptr<platform::CloudAuth> auth, qint64 ms) {
    platform::Completer<void> first;
    auto registration = std::make_shared<platform::AuthListenerRegistration>(auth->listenAuthState(
        [first](const std::optional<platform::AuthUser>&) mutable { first.complete(); },
        [first](const platform::AuthError& e) mutable { first.completeError(e); }));
    std::exception_ptr error;
    try {
        co_await platform::withTimeout(timers, first.future().get(), ms);
    } catch (...) {
        // Kept until later so that the listener is removed on the failing path as well.
        error = std::current_exception();
    }
    registration->remove();
    // After a time-out nothing can complete the wait any more: end it here,
    // or the abandoned wait would stay suspended for good.
    first.complete();
    if (error) std::rethrow_exception(error);
}

// Throws on unreadable text, time-outs and refusals of the cloud; answers
// none for everything that simply is not a trusted session.
QCoro::Task<std::optional<StoreSession>> loadShopOp(CorePtr core) {
    requireAlive(*core);
    platform::EngineContext* ctx = core->ctx;
    PreferenceStore& prefs = prefsOf(*core);
    const std::optional<QString> text = prefs.getString(kShopKeyText);
    if (!text || text->isEmpty()) co_return std::nullopt;
    // Text that does not parse throws and is logged as a failed load, while valid JSON that is not
    // an object is quietly answered with none.
    const Json map = platform::jsonParse(*text);
    if (!map.is_object()) co_return std::nullopt;
    const StoreSession session = StoreSession::fromJson(map);
    if (isBlank(session.storeId)) co_return std::nullopt;

    const bool hasUid = map.contains(SessionPersistence::kOwnerUidKey);
    const bool hasVersion = map.contains(SessionPersistence::kCredentialVersionKey);
    const std::optional<QString> uid = textMember(map, SessionPersistence::kOwnerUidKey);
    // A version needs an owner, and an owner uid that begins with "shop_" needs a version. A uid
    // without that prefix passes with no version, and a session with no marks skips the whole
    // cloud part below.
    if (hasVersion && !hasUid) co_return std::nullopt;
    if (uid && uid->startsWith(QLatin1String(SessionPersistence::kShopPrincipalPrefix)) &&
        !hasVersion)
        co_return std::nullopt;

    co_await ctx->get<AccountDeletionLocalFence>().assertLocalWritable(session.storeId);
    requireAlive(*core);

    // hasUid asks for presence and uid for text. A present uid of the wrong type thus enters this
    // branch and is refused, where testing uid alone would let it through as an unmarked session.
    if (hasUid) {
        if (!uid || isBlank(*uid) || DemoShop::isDemo(session.storeId)) co_return std::nullopt;
        const bool up = co_await cloudIsUp(ctx);
        requireAlive(*core);
        CloudClient* client = up ? cloudClient(*ctx) : nullptr;
        if (!client || !client->auth) co_return std::nullopt;
        // The shared pointer keeps the auth object valid through the waits below, even if the
        // client is replaced meanwhile.
        const std::shared_ptr<platform::CloudAuth> auth = client->auth;
        // The signed-in user is compared only after the first state has arrived, because before
        // that the cloud library may not have settled who is signed in.
        co_await firstAuthState(ctx->timers(), auth, SessionPersistence::kAuthStateTimeoutMs);
        requireAlive(*core);
        if (auth->currentUid() != *uid) co_return std::nullopt;
        if (hasVersion) {
            const std::optional<QString> version =
                textMember(map, SessionPersistence::kCredentialVersionKey);
            if (!version || !SessionPersistence::isCredentialVersion(*version))
                co_return std::nullopt;
            const auto service = ShopPasswordAuthService::cloud(*ctx);
            const ShopPasswordSession answer = co_await platform::withTimeout(
                ctx->timers(), service->verifySession(*version, session.storeId),
                SessionPersistence::kCredentialCheckTimeoutMs);
            requireAlive(*core);
            // The cloud's answer has to repeat the store, the principal and the version that were
            // stored; one difference refuses the session.
            if (answer.storeId != session.storeId || answer.principalUid != *uid ||
                answer.credentialVersion != *version)
                co_return std::nullopt;
            // During the check the user may have signed out or another save may have replaced the
            // text, and then the verdict belongs to a session that is no longer stored.
            if (auth->currentUid() != *uid || prefs.getString(kShopKeyText) != *text)
                co_return std::nullopt;
        }
        // Covers sessions with an owner but no version too, for which the block above did not run.
        if (auth->currentUid() != *uid || prefs.getString(kShopKeyText) != *text)
            co_return std::nullopt;
    }

    const StoreSession current = DemoShop::currentSession(session, ctx->clock().nowUtc());
    if (DemoShop::isDemo(current.storeId)) {
        // Only a demo session is written back. The load itself is not on the chain; if it were,
        // waiting here for a chained save would be waiting for itself.
        co_await core->chain.run([core, current] { return saveShopOp(core, current); });
        requireAlive(*core);
    }
    // Reached only after every test has passed, so a refused session does not move the device
    // settings.
    ctx->get<DeviceSettingsScope>().setCurrentStoreId(current.storeId);
    co_return current;
}

QCoro::Task<std::optional<StoreSession>> loadShopGuarded(CorePtr core) {
    auto restored =
        co_await platform::awaitLogged(loadShopOp(core), QStringLiteral("shop session load"));
    // The outer optional is empty when the load failed and the inner one when there was no usable
    // session; callers get none for both.
    co_return restored.value_or(std::nullopt);
}

QCoro::Task<std::optional<SuperAdminSession>> loadSuperAdminOp(CorePtr core) {
    try {
        requireAlive(*core);
        const auto text =
            prefsOf(*core).getString(QLatin1String(SessionPersistence::kSuperAdminKey));
        if (!text || text->isEmpty()) co_return std::nullopt;
        const Json map = platform::jsonParse(*text);
        if (!map.is_object()) co_return std::nullopt;
        SuperAdminSession session = SuperAdminSession::fromJson(map, core->ctx->clock().nowUtc());
        if (isBlank(session.adminId)) co_return std::nullopt;
        co_return session;
    } catch (...) {
        debugLog(QStringLiteral("superadmin session load failed (%1)").arg(currentErrorType()));
    }
    co_return std::nullopt;
}

}  // namespace

SessionPersistence::SessionPersistence(platform::EngineContext& ctx)
    : core_(std::make_shared<Core>()) {
    core_->ctx = &ctx;
    core_->alive = core_->token.weak();
}

// Work still queued finds the engine gone and touches nothing.
SessionPersistence::~SessionPersistence() { core_->token.renew(); }

bool SessionPersistence::isCredentialVersion(const QString& text) {
    // anchoredPattern demands a match of the whole text, so a UUID in braces or with a space after
    // it is refused. The expression is compiled once, on first use.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(
        "[a-fA-F0-9]{8}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{12}")));
    return re.match(text).hasMatch();
}

QCoro::Task<void> SessionPersistence::saveShop(StoreSession session) {
    return core_->chain.run(
        [core = core_, session = std::move(session)] { return saveShopOp(core, session); });
}

QCoro::Task<bool> SessionPersistence::saveVerifiedShop(
    StoreSession session, SessionAuthorization stillAuthorized, QString ownerUid,
    std::optional<QString> serverCredentialVersion) {
    // No check is no authorisation.
    std::function<bool()> check = [cb = std::move(stillAuthorized)] {
        if (!cb) return false;
        try {
            return cb();
        } catch (...) {
            debugLog(QStringLiteral("shop session authorisation check failed (%1)")
                         .arg(currentErrorType()));
            return false;
        }
    };
    // Tested before anything is queued, so a refused call answers without waiting for the chain.
    // The returned lambda is a coroutine because callers expect a task.
    if (isBlank(ownerUid) || isBlank(session.storeId) || DemoShop::isDemo(session.storeId) ||
        (serverCredentialVersion && !isCredentialVersion(*serverCredentialVersion)) || !check())
        return []() -> QCoro::Task<bool> { co_return false; }();

    Json map = session.toJson();
    map[kOwnerUidKey] = jsonText(ownerUid);
    if (serverCredentialVersion) map[kCredentialVersionKey] = jsonText(*serverCredentialVersion);
    map[kWriteIdKey] = jsonText(platform::uuidV4());
    // Built once, before queueing: the write, the comparison after it and the roll-back must all
    // use the very same text.
    QString prepared = platform::jsonDump(map);
    return core_->chain.run(
        [core = core_, check = std::move(check), prepared = std::move(prepared),
         storeId = session.storeId] { return verifiedWriteOp(core, check, prepared, storeId); });
}

QCoro::Task<std::optional<StoreSession>> SessionPersistence::loadShop() {
    return loadShopGuarded(core_);
}

QCoro::Task<void> SessionPersistence::clearShop() {
    return core_->chain.run([core = core_] { return clearShopOp(core); });
}

QCoro::Task<std::optional<SuperAdminSession>> SessionPersistence::loadSuperAdmin() {
    return loadSuperAdminOp(core_);
}

}  // namespace korvanta
