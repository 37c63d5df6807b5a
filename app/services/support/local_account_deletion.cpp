/*
 * Removes a single shop from this device and keeps a stored record of how far that got. A removal
 * checks the actor and the password, saves a "pending" record, purges the shop and then saves
 * "completed"; restore() turns the record back into the started and completed flags. The work runs
 * in free coroutines that share one State object with the service, so a running task can outlive
 * the service that began it. Errors inside that work are thrown as codes and end up in the state's
 * error, where listeners read them after a notification. Outside needs come in as callbacks and a
 * preference store, which forEngine builds from a running engine.
 */
#include "app/services/support/local_account_deletion.h"

#include <QPointer>

#include "app/core/engine_services.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/account_deletion_purge.h"
#include "app/core/shop_scope/account_deletion_scope.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/staff/staff_cells.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::Json;

namespace {

// Being noreturn lets readRecord end on a call to it without a return value.
[[noreturn]] void fail(const char* code) { throw AccountDeletionException(QLatin1String(code)); }

}  // namespace

// ---- the status record ---------------------------------------------------------

QString LocalAccountDeletionService::recordKey(const QString& storeId) {
    return QLatin1String(kRecordPrefix) + storeId;
}

// Writes exactly the five members that readRecord demands, so a member added or renamed here has
// to be changed there too, or the service refuses its own records.
QString LocalAccountDeletionService::recordText(const QString& storeId,
                                                LocalDeletionStatus status) {
    Json j = Json::object();
    j["version"] = 1;
    j["storeId"] = storeId.toStdString();
    j["scope"] = kScope;
    j["status"] = platform::json::enumName(status, kLocalDeletionStatusNames);
    j["cloudAccountDeleted"] = false;
    return platform::jsonDump(j);
}

// Tells "no record" apart from "a record that can't be used": only an absent key gives nullopt,
// which leads to a fresh start with a password check. A key whose value is missing, not JSON or of
// another shape throws instead.
std::optional<LocalDeletionStatus> LocalAccountDeletionService::readRecord(
    const platform::PreferenceStore& prefs, const QString& storeId) {
    const QString key = recordKey(storeId);
    if (!prefs.containsKey(key)) return std::nullopt;
    const std::optional<QString> text = prefs.getString(key);
    if (!text) fail("invalid_local_receipt");
    Json j;
    try {
        j = platform::jsonParse(*text);
    } catch (...) {
        fail("invalid_local_receipt");
    }
    // A missing member or one of another type counts as a mismatch rather than throwing a JSON
    // error of its own.
    const auto textIs = [&j](const char* member, const std::string& expected) {
        const auto it = j.find(member);
        return it != j.end() && it->is_string() && it->get<std::string>() == expected;
    };
    // The object test comes before the member lookups below. The size test refuses extra members:
    // the five expected ones plus an unknown sixth make 6, and the record is rejected.
    if (!j.is_object() || j.size() != 5) fail("invalid_local_receipt");
    const auto version = j.find("version");
    if (version == j.end() || !version->is_number_integer() || version->get<qint64>() != 1)
        fail("invalid_local_receipt");
    // A record that says true here is refused, since a deletion on this device alone never writes
    // anything but false.
    const auto cloud = j.find("cloudAccountDeleted");
    if (cloud == j.end() || !cloud->is_boolean() || cloud->get<bool>())
        fail("invalid_local_receipt");
    // The store id is held in the text as well as in the key, so a record of shop A found under
    // the key of shop B is refused.
    if (!textIs("storeId", storeId.toStdString()) || !textIs("scope", kScope))
        fail("invalid_local_receipt");
    for (const auto& [status, name] : kLocalDeletionStatusNames)
        if (textIs("status", name)) return status;
    fail("invalid_local_receipt");
}

// ---- the service -----------------------------------------------------------------

struct LocalAccountDeletionService::State {
    QString storeId;
    LocalAccountDeletionDeps deps;
    // Becomes null once the service is destroyed, while a task may still hold this state.
    QPointer<LocalAccountDeletionService> owner;
    bool started = false;
    bool busy = false;
    bool completed = false;
    bool disposed = false;
    std::optional<QString> error;

    // Both tests are needed: the service's destructor sets disposed, but the QPointer is cleared
    // only later, when the QObject base is destroyed.
    void notify() {
        if (!disposed && owner) owner->notifyListeners();
    }
};

namespace {

using LocalState = std::shared_ptr<LocalAccountDeletionService::State>;

// Without a preference store the status is unknown, which is reported as a failure and not as "no
// record".
std::optional<LocalDeletionStatus> readStatus(const LocalState& st) {
    if (!st->deps.prefs) fail("invalid_local_receipt");
    return LocalAccountDeletionService::readRecord(*st->deps.prefs, st->storeId);
}

// Refuses by default: a disposed service, a missing check and a check that throws all leave
// allowed false. A malformed store id and the demo shop are refused even when the owner check
// passes.
void checkActor(const LocalState& st) {
    bool allowed = false;
    if (!st->disposed && st->deps.ownerCheck) {
        try {
            allowed = st->deps.ownerCheck();
        } catch (...) {
            platform::debugLog(QStringLiteral("local shop deletion owner check failed (%1)")
                                   .arg(platform::errorTypeName(std::current_exception())));
            allowed = false;
        }
    }
    if (!allowed || !AccountDeletionLocalCleanup::isValidStoreId(st->storeId) ||
        st->storeId == DemoShop::storeId())
        fail("local_owner_confirmation_required");
}

QCoro::Task<std::optional<LocalDeletionCredentials>> readCredentials(LocalState st) {
    if (!st->deps.readCredentials) co_return std::nullopt;
    // The local copy keeps the callable alive in this coroutine's frame until the awaited task has
    // finished.
    auto reader = st->deps.readCredentials;
    std::optional<LocalDeletionCredentials> creds = co_await reader();
    co_return creds;
}

// Credentials count only if they are of this very shop, have a password hash and aren't governed
// by the cloud password.
bool usable(const std::optional<LocalDeletionCredentials>& creds, const QString& storeId) {
    return creds && creds->storeId == storeId && !creds->requiresCloudConfirmation &&
           !creds->passwordHash.isEmpty();
}

QCoro::Task<void> saveStatus(LocalState st, LocalDeletionStatus status) {
    if (!st->deps.prefs) fail("local_receipt_not_saved");
    const bool ok = co_await st->deps.prefs->setString(
        LocalAccountDeletionService::recordKey(st->storeId),
        LocalAccountDeletionService::recordText(st->storeId, status));
    if (!ok) fail("local_receipt_not_saved");
}

// The actor is checked again after the waits on credentials and on saving, because the session can
// change or the service be disposed while the coroutine is suspended.
QCoro::Task<void> verifyAndStart(LocalState st, QString password) {
    checkActor(st);
    const auto first = co_await readCredentials(st);
    checkActor(st);
    if (!usable(first, st->storeId)) fail("local_password_not_verified");
    const bool matches =
        co_await ShopAuthStore::verifySecretOnWorker(password, first->passwordHash);
    if (!matches) fail("local_password_not_verified");

    // The password check runs on a worker, and the account may change meanwhile. If the password
    // matched hash h1 but the second read returns h2, the removal stops before any record is
    // written.
    const auto second = co_await readCredentials(st);
    checkActor(st);
    if (!usable(second, st->storeId) || second->passwordHash != first->passwordHash)
        fail("local_credentials_changed");

    co_await saveStatus(st, LocalDeletionStatus::pending);
    checkActor(st);
    st->started = true;
}

QCoro::Task<void> runRemoval(LocalState st, QString password) {
    if (!st->started) {
        const auto status = readStatus(st);
        if (status == LocalDeletionStatus::completed) {
            // Finished earlier (another page): nothing is left to do, and
            // the record must never go back to "pending".
            st->started = true;
            st->completed = true;
            co_return;
        }
        // No record leaves this false and leads to the password check; "pending" makes it true and
        // goes straight to the purge.
        st->started = status == LocalDeletionStatus::pending;
    }
    if (!st->started) co_await verifyAndStart(st, std::move(password));

    if (!st->deps.purge) fail("local_cleanup_not_complete");
    auto purge = st->deps.purge;
    co_await purge(QLatin1String(LocalAccountDeletionService::kPurgeScopePrefix) + st->storeId,
                   QStringList{st->storeId});
    // Saved only after the purge has returned. If the purge or this save fails, the record stays
    // "pending" and started stays true, so the next try runs the purge again.
    co_await saveStatus(st, LocalDeletionStatus::completed);
    st->completed = true;
}

QCoro::Task<void> doRemove(LocalState st, QString password) {
    if (st->busy || st->disposed || st->completed) co_return;
    // Set before the first co_await, so a second call made while this one is suspended returns at
    // the guard above.
    st->busy = true;
    st->error.reset();
    st->notify();
    try {
        co_await runRemoval(st, std::move(password));
    } catch (const AccountDeletionException& e) {
        // Codes raised by fail() are kept as they are; any other exception becomes the general
        // cleanup code below.
        st->error = e.code();
    } catch (...) {
        st->error = QStringLiteral("local_cleanup_not_complete");
    }
    if (st->error) platform::debugLog(QStringLiteral("local shop deletion failed: ") + *st->error);
    st->busy = false;
    st->notify();
}

}  // namespace

LocalAccountDeletionService::LocalAccountDeletionService(QString storeId,
                                                         LocalAccountDeletionDeps deps,
                                                         QObject* parent)
    : ChangeNotifier(parent), state_(std::make_shared<State>()) {
    state_->storeId = std::move(storeId);
    state_->deps = std::move(deps);
    state_->owner = this;
}

LocalAccountDeletionService::~LocalAccountDeletionService() { state_->disposed = true; }

// A "completed" record sets both flags, since started only means that a record exists. An
// unreadable record leaves the flags as they were and sets the error.
QCoro::Task<void> LocalAccountDeletionService::restore() {
    const LocalState st = state_;
    try {
        const auto status = readStatus(st);
        st->started = status.has_value();
        st->completed = status == LocalDeletionStatus::completed;
    } catch (...) {
        platform::debugLog(QStringLiteral("local shop deletion restore failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
        st->error = QStringLiteral("invalid_local_receipt");
    }
    st->notify();
    co_return;
}

// Hands over a shared copy of the state instead of running as a member coroutine, so the task
// doesn't depend on this object staying alive.
QCoro::Task<void> LocalAccountDeletionService::remove(QString password) {
    return doRemove(state_, std::move(password));
}

// Stops notifications and makes later actor checks fail, but doesn't cancel a purge under way:
// that still goes on to save its "completed" record.
void LocalAccountDeletionService::dispose() {
    state_->disposed = true;
    disconnect(this, nullptr, nullptr, nullptr);
}

const QString& LocalAccountDeletionService::storeId() const { return state_->storeId; }
bool LocalAccountDeletionService::isStarted() const { return state_->started; }
bool LocalAccountDeletionService::isBusy() const { return state_->busy; }
bool LocalAccountDeletionService::isCompleted() const { return state_->completed; }
bool LocalAccountDeletionService::isDisposed() const { return state_->disposed; }
const std::optional<QString>& LocalAccountDeletionService::error() const { return state_->error; }

// ---- wiring ----------------------------------------------------------------------

namespace {

// Takes its arguments by value, so they live in the coroutine frame and don't depend on the lambda
// that called it. The account fields are copied out, with cloudPasswordEnabled becoming the flag
// that makes usable() refuse a local check.
QCoro::Task<std::optional<LocalDeletionCredentials>> engineCredentials(platform::EngineContext* ctx,
                                                                       QString storeId) {
    ShopAuthStore& store = ctx->get<ShopAuthStore>();
    co_await store.hydrate();
    const ShopAuthAccountPtr account = store.byStoreId(storeId);
    if (!account) co_return std::nullopt;
    co_return LocalDeletionCredentials{account->storeId, account->passwordHash,
                                       account->cloudPasswordEnabled};
}

}  // namespace

// The callbacks hold a plain pointer to the engine, and prefs is not owned either, so the engine
// must outlive the returned deps.
LocalAccountDeletionDeps LocalAccountDeletionDeps::forEngine(platform::EngineContext& ctx,
                                                             const QString& storeId) {
    platform::EngineContext* engine = &ctx;
    // Read once, now, as the session to compare with later. The comparison uses shop and staff
    // ids, so a new session object for the same person still passes, while another staff member of
    // the same shop does not.
    const SessionPtr actor = ctx.providers().read(sessionProvider);
    LocalAccountDeletionDeps deps;
    deps.ownerCheck = [engine, actor, storeId] {
        const SessionPtr current = engine->providers().read(sessionProvider);
        if (!actor || !current || current->storeId != storeId) return false;
        if (current->storeId != actor->storeId || current->staffId != actor->staffId) return false;
        return engine->providers().read(isShopOwnerProvider);
    };
    deps.readCredentials = [engine, storeId] { return engineCredentials(engine, storeId); };
    deps.purge = [engine](QString scope, QStringList storeIds) {
        return purgeDeletedShops(*engine, std::move(scope), std::move(storeIds));
    };
    deps.prefs = &installedService<platform::PreferenceStore>(ctx);
    return deps;
}

// ---- coordinator -------------------------------------------------------------------

LocalAccountDeletionCoordinator::LocalAccountDeletionCoordinator(
    std::unique_ptr<LocalAccountDeletionService> service)
    : service_(std::move(service)) {}

// Disposes the service before the member is destroyed, which silences a removal that is still
// running.
LocalAccountDeletionCoordinator::~LocalAccountDeletionCoordinator() { dispose(); }

std::unique_ptr<LocalAccountDeletionCoordinator> LocalAccountDeletionCoordinator::forEngine(
    platform::EngineContext& ctx, const QString& storeId) {
    return std::make_unique<LocalAccountDeletionCoordinator>(
        std::make_unique<LocalAccountDeletionService>(
            storeId, LocalAccountDeletionDeps::forEngine(ctx, storeId)));
}

void LocalAccountDeletionCoordinator::dispose() {
    if (service_) service_->dispose();
}

}  // namespace korvanta
