/*
 * Carries the device's part of deleting an owner account, as free coroutines working on
 * reference-counted state. The service's operations pass through guarded, which admits one at a
 * time and turns an exception into an error code. A deletion runs prepare, submit, refresh and
 * finalize in that order, with cancel as the way out while the request is pending or blocked;
 * restoreReceipt picks it up again from the preference store. The signed-in user can change during
 * a wait, so the steps tied to an identity compare uids again afterwards. Identity work reaches
 * the service only through the callbacks in its deps, which forEngine binds to the engine.
 */
#include "app/services/support/owner_account_deletion_service.h"

#include <QPointer>
#include <QRegularExpression>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_purge.h"
#include "app/core/shop_scope/account_deletion_scope.h"
#include "app/domain/build_settings.h"
#include "app/services/auth/social_sign_in.h"
#include "platform/crypto/crypto.h"
#include "platform/functions/callable_functions.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::AuthUser;
using platform::CloudAuth;
using platform::Json;

namespace {

const QString kGoogle = QLatin1String(platform::kGoogleProviderId);
const QString kApple = QLatin1String(platform::kAppleProviderId);

// Being noreturn, it lets callers dereference a value right after the check that calls it.
// reasonOf hands the code on unchanged.
[[noreturn]] void fail(const char* code) { throw AccountDeletionException(QLatin1String(code)); }

// Uids of shop-password sessions and the demo are not owner identities.
bool isDemoLike(const QString& uid) {
    // An empty uid counts too, so actorUid refuses a signed-out device with the same code as a
    // shop session.
    return uid.isEmpty() || uid.startsWith(QLatin1String("shop_")) || uid == QLatin1String("demo");
}

// The optional is tested first, so with no user the answer is false and a caller may dereference
// the user after a true result.
bool isOwnerUserLinkedWith(const std::optional<AuthUser>& user, const QString& providerId) {
    return user && !user->isAnonymous && !user->uid.startsWith(QLatin1String("shop_")) &&
           user->hasProvider(providerId);
}

}  // namespace

// ---- identity ----------------------------------------------------------------

struct AccountDeletionIdentity::State {
    // A source, not a fixed object: exactUser calls it again at each step.
    AuthSource auth;
    std::shared_ptr<GoogleSignInComponent> google;
    std::shared_ptr<NativeAppleSignIn> nativeApple;
    // Set only after initialize() has returned, so a failed initialization is tried again at the
    // next Google confirmation.
    bool googleInitialized = false;
};

namespace {

using IdentityState = std::shared_ptr<AccountDeletionIdentity::State>;

// The user is a copy taken at the moment of the check; auth is held by shared pointer so it stays
// alive while a call on it is awaited.
struct ExactUser {
    std::shared_ptr<CloudAuth> auth;
    AuthUser user;
};

// The signed-in user, exactly uid, a real owner identity. Taken afresh at
// every step: the sign-in may have moved while we waited.
ExactUser exactUser(const IdentityState& st, const QString& uid) {
    auto auth = st->auth ? st->auth() : nullptr;
    if (!auth) fail("canonical_identity_required");
    const auto user = auth->currentUser();
    // One linked provider of the two is enough here. A caller that needs a particular one checks
    // it itself and fails with provider_not_linked.
    if (!user || user->uid != uid || user->isAnonymous || uid.startsWith(QLatin1String("shop_")) ||
        !(user->hasProvider(kGoogle) || user->hasProvider(kApple)))
        fail("canonical_identity_required");
    return {std::move(auth), *user};
}

// Returns an Apple authorization code, which deleteIdentityOf spends on the revocation and
// reauthenticateIdentity ignores. The parameters are taken by value so that they live in the
// coroutine frame across the waits.
QCoro::Task<QString> appleReauthenticate(IdentityState st, QString uid) {
    {
        const ExactUser exact = exactUser(st, uid);
        if (!exact.user.hasProvider(kApple)) fail("provider_not_linked");
        auto auth = exact.auth;
        // An exception from this call leaves the coroutine. The native sheet below is reached only
        // when the flow succeeded but brought no code.
        const platform::AuthSignInResult result = co_await auth->reauthenticateWithProvider(
            platform::AuthProviderRequest{kApple, {}, {}});
        if (result.authorizationCode && !result.authorizationCode->isEmpty()) {
            const QString code = *result.authorizationCode;
            co_return code;
        }
    }
    // The service's flow gave no code: ask the platform's own sheet.
    const ExactUser exact = exactUser(st, uid);
    // This is the id Apple gave the linked account, not the cloud uid; the sheet's credential is
    // compared with it further down.
    const platform::AuthUserInfo* info = exact.user.provider(kApple);
    const QString appleUid = info ? info->uid : QString();
    // The sheet receives only the hash, while the raw value goes along with the token at
    // re-authentication. That ties the token to this one attempt, so both uses must share the same
    // nonce.
    const QString rawNonce = AccountDeletionService::randomHex();
    if (!st->nativeApple || appleUid.isEmpty()) fail("identity_confirmation_failed");
    AppleIdCredential credential;
    // Whatever standard exception the sheet raises, a closed sheet or a technical fault, the
    // screen gets one code.
    try {
        auto native = st->nativeApple;
        credential = co_await native->appleIdCredential({}, platform::crypto::sha256Hex(rawNonce));
    } catch (const std::exception&) {
        fail("identity_confirmation_failed");
    }
    // The device may be signed in to a different Apple ID than the linked one, and such a
    // credential must not confirm this account. The token is optional and may also be present but
    // empty; both cases are refused.
    if (credential.userIdentifier != appleUid || !credential.identityToken ||
        credential.identityToken->isEmpty() || credential.authorizationCode.isEmpty())
        fail("identity_confirmation_failed");
    auto auth = exactUser(st, uid).auth;
    co_await auth->reauthenticateWithCredential(
        platform::AuthCredential::oauth(kApple, *credential.identityToken, rawNonce));
    // Reached only after the re-authentication was accepted, so a code from an unconfirmed
    // credential is never returned.
    const QString code = credential.authorizationCode;
    co_return code;
}

// Confirms the user with one provider, then makes sure the same user is still signed in. The work
// for Apple is shared with deleteIdentityOf through appleReauthenticate.
QCoro::Task<void> reauthenticateIdentity(IdentityState st, QString providerId, QString uid) {
    // Comes before the provider is told apart, so an unknown provider fails with
    // provider_not_linked unless the user really has it linked; only then is unsupported_provider
    // reached.
    if (!exactUser(st, uid).user.hasProvider(providerId)) fail("provider_not_linked");
    if (providerId == kApple) {
        co_await appleReauthenticate(st, uid);
    } else if (providerId == kGoogle) {
        if (!st->google) fail("identity_confirmation_failed");
        GoogleSignInAccount account;
        // Only Google's own exceptions are renamed here. Others travel on to guarded, where
        // reasonOf picks the code.
        try {
            auto google = st->google;
            if (!st->googleInitialized) {
                co_await google->initialize(QLatin1String(settings::kGoogleClientId));
                st->googleInitialized = true;
            }
            account = co_await google->authenticate({});
        } catch (const GoogleSignInException&) {
            fail("identity_confirmation_failed");
        }
        if (account.idToken.isEmpty()) fail("identity_confirmation_failed");
        auto auth = exactUser(st, uid).auth;
        co_await auth->reauthenticateWithCredential(
            platform::AuthCredential::google(account.idToken));
    } else {
        fail("unsupported_provider");
    }
    auto auth = exactUser(st, uid).auth;
    co_await auth->idToken(true);
    // The returned user is not needed; the call is made for its failure, so that a sign-in which
    // moved during the token wait does not pass as confirmed.
    exactUser(st, uid);
}

// Confirms the identity afresh, then deletes it. On the Apple path the order is code, revocation,
// onRevoked, deletion: once the user is gone exactUser refuses, so nothing could be revoked any
// more.
QCoro::Task<void> deleteIdentityOf(IdentityState st, QString uid, bool requiresAppleRevocation,
                                   AccountDeletionIdentity::RevokedCallback onRevoked) {
    const bool appleLinked = exactUser(st, uid).user.hasProvider(kApple);
    // Either condition leads to the Apple path. With Apple linked but no revocation demanded the
    // token is still revoked; with revocation demanded but Apple no longer linked the deletion
    // stops, because no code can be obtained.
    if (appleLinked || requiresAppleRevocation) {
        if (!appleLinked) fail("identity_confirmation_failed");
        const QString code = co_await appleReauthenticate(st, uid);
        if (code.isEmpty()) fail("apple_code_missing");
        auto auth = exactUser(st, uid).auth;
        co_await auth->revokeTokenWithAuthorizationCode(code);
        // If the callback fails, its exception leaves before deleteCurrentUser, so the user is not
        // deleted while the revocation is unrecorded.
        if (onRevoked) co_await onRevoked();
    } else {
        co_await reauthenticateIdentity(st, kGoogle, uid);
    }
    auto auth = exactUser(st, uid).auth;
    co_await auth->deleteCurrentUser();
}

}  // namespace

AccountDeletionIdentity::AccountDeletionIdentity(AuthSource auth,
                                                 std::shared_ptr<GoogleSignInComponent> google,
                                                 std::shared_ptr<NativeAppleSignIn> nativeApple)
    : state_(std::make_shared<State>()) {
    state_->auth = std::move(auth);
    state_->google = std::move(google);
    state_->nativeApple = std::move(nativeApple);
}

// Not a coroutine itself: it hands a share of state_ to the free one, which therefore does not
// depend on this object staying alive.
QCoro::Task<void> AccountDeletionIdentity::reauthenticate(QString providerId, QString uid) {
    return reauthenticateIdentity(state_, std::move(providerId), std::move(uid));
}

QCoro::Task<void> AccountDeletionIdentity::deleteIdentity(QString uid, bool requiresAppleRevocation,
                                                          RevokedCallback onRevoked) {
    return deleteIdentityOf(state_, std::move(uid), requiresAppleRevocation, std::move(onRevoked));
}

// ---- service -----------------------------------------------------------------

struct AccountDeletionService::State {
    AccountDeletionServiceDeps deps;
    // Becomes null when the service is destroyed, so an operation that ends later does not notify
    // a dead object.
    QPointer<AccountDeletionService> owner;
    // The manifest, its uid and the operation id belong together: doPrepare sets the three with no
    // wait in between, and dropManifest clears them as one.
    std::optional<AccountDeletionManifest> manifest;
    QString manifestUid;
    QString operationId;
    // The latest parsed answer from the cloud. It lives in memory only, so after a restart it is
    // empty until a refresh succeeds.
    std::optional<AccountDeletionReceipt> receipt;
    // Mirrors the stored receipt: it is replaced after a confirmed save, or filled from the store
    // by doRestore.
    std::optional<AccountDeletionLocalReceipt> local;
    bool busy = false;
    std::optional<QString> error;
    bool disposed = false;

    void notify() {
        if (!disposed && owner) owner->notifyListeners();
    }
    // A missing callback reads like a signed-out device.
    QString currentUid() const { return deps.currentUid ? deps.currentUid() : QString(); }
    // The local and cloud receipts stay, so a request already sent can still be followed.
    void dropManifest() {
        manifest.reset();
        manifestUid.clear();
        operationId.clear();
    }
};

namespace {

using ServiceState = std::shared_ptr<AccountDeletionService::State>;

QString actorUid(const ServiceState& st) {
    const QString uid = st->currentUid();
    if (isDemoLike(uid)) fail("canonical_identity_required");
    return uid;
}

// The comparison is exact, so signing out counts as a change as well. The manifest is dropped
// because it was prepared for the earlier identity.
void requireSameIdentity(const ServiceState& st, const QString& uid) {
    if (st->currentUid() == uid) return;
    st->dropManifest();
    fail("identity_changed");
}

// Makes both the operation id and the receipt secret, and checks the form before either is sent.
QString freshHex() {
    const QString value = AccountDeletionService::randomHex();
    if (!isDeletionHex(value)) fail("invalid_operation");
    return value;
}

// Decides both what the screen offers and what doSubmit accepts.
bool computeCanSubmit(const AccountDeletionService::State& st) {
    if (!st.manifest || !st.manifest->canDelete) return false;
    // A manifest that expires exactly now is already refused, and without a clock none is
    // accepted.
    if (!st.deps.clock || !st.manifest->expiresAt.isAfter(st.deps.clock->now())) return false;
    if (st.currentUid() != st.manifestUid) return false;
    // A stored receipt blocks a new request until the cloud has reported the old one as ended.
    // Right after a restart the cloud receipt is still empty, so the answer is false until a
    // refresh brings a terminal status.
    return !st.local || (st.receipt && st.receipt->isTerminal());
}

// Keeps the local receipt only once the preference store confirmed it.
QCoro::Task<void> saveLocalReceipt(ServiceState st, AccountDeletionLocalReceipt receipt) {
    if (!st->deps.prefs) fail("local_receipt_not_saved");
    // One fixed key holds the receipt, so each save replaces the one before it. A false result
    // leaves st->local as it was.
    const bool ok = co_await st->deps.prefs->setString(
        QLatin1String(AccountDeletionLocalReceipt::kKey), receipt.toText());
    if (!ok) fail("local_receipt_not_saved");
    st->local = std::move(receipt);
}

QCoro::Task<Json> callFunction(ServiceState st, const char* name, Json payload) {
    if (!st->deps.call)
        throw platform::StateError(QStringLiteral("callable functions not available"));
    // The copy keeps the callable in this frame for the length of the wait.
    auto call = st->deps.call;
    Json reply = co_await call(QLatin1String(name), std::move(payload));
    co_return reply;
}

// Removes the local traces of a finished deletion. It can be repeated: a run that broke off
// continues at the next refresh that reports the account deleted.
QCoro::Task<void> cleanCompleted(ServiceState st, AccountDeletionReceipt receipt) {
    // The flag and the status must agree before local data is touched; otherwise nothing happens
    // and no error is raised.
    if (!receipt.accountDeleted || receipt.status != AccountDeletionStatus::completed || !st->local)
        co_return;
    const AccountDeletionLocalReceipt local = *st->local;
    // The purge uses the store ids kept on this device, so the digest has to show that the cloud
    // deleted exactly that set.
    if (receipt.storeScopeDigest != accountDeletionStoreScopeDigest(local.storeIds))
        fail("invalid_server_receipt");
    // The mark is saved after the purge, not before. If the app stops between the two, the purge
    // runs again for the same shops instead of being skipped.
    if (!local.localCleaned) {
        if (!st->deps.purge)
            throw platform::StateError(QStringLiteral("local purge not available"));
        auto purge = st->deps.purge;
        co_await purge(local.uid, local.storeIds);
        co_await saveLocalReceipt(st, local.copyWith(std::nullopt, true));
    }
    // An empty uid does not return here: after the identity is deleted nobody is signed in to the
    // cloud, yet signOut must still end the shop session.
    const QString current = st->currentUid();
    // Another identity signed in meanwhile stays signed in.
    if (!current.isEmpty() && current != local.uid) co_return;
    if (st->deps.signOut) {
        auto signOut = st->deps.signOut;
        co_await signOut();
    }
}

// Asks the cloud for the state of the stored request. Without a stored receipt it does nothing.
QCoro::Task<void> doRefresh(ServiceState st) {
    if (!st->local) co_return;
    const AccountDeletionLocalReceipt local = *st->local;
    Json reply;
    // Without a request id the lookup goes by operation id and needs the same signed-in identity.
    // With one, the receipt secret stands in for the sign-in, so the deletion can be followed
    // after the identity is gone.
    if (!local.requestId) {
        requireSameIdentity(st, local.uid);
        Json payload = Json::object();
        payload["operationId"] = platform::jsonText(local.operationId);
        reply = co_await callFunction(st, "getAccountDeletionRequest", std::move(payload));
        requireSameIdentity(st, local.uid);
    } else {
        Json payload = Json::object();
        payload["requestId"] = platform::jsonText(*local.requestId);
        payload["receiptSecret"] = platform::jsonText(local.receiptSecret);
        reply = co_await callFunction(st, "getAccountDeletionReceipt", std::move(payload));
    }
    const auto receipt = AccountDeletionReceipt::parse(reply, local.operationId, local.requestId);
    st->receipt = receipt;
    // Must come before cleanCompleted. This copy predates the purge, so saving it afterwards would
    // put back the old localCleaned value.
    if (!local.requestId) co_await saveLocalReceipt(st, local.copyWith(receipt.requestId));
    if (receipt.accountDeleted) co_await cleanCompleted(st, receipt);
}

QCoro::Task<void> doRestore(ServiceState st) {
    if (!st->deps.prefs) co_return;
    const auto value = st->deps.prefs->value(QLatin1String(AccountDeletionLocalReceipt::kKey));
    // No stored value means no deletion under way, which is not an error. A value of another type
    // is.
    if (!value) co_return;
    if (!std::holds_alternative<QString>(*value)) fail("invalid_local_receipt");
    // Set before the refresh, so if the cloud cannot be reached the screen still has the local
    // receipt.
    st->local = AccountDeletionLocalReceipt::parse(std::get<QString>(*value));
    co_await doRefresh(st);
}

// Confirms the identity, then fetches the manifest to be shown. A failure leaves an earlier
// manifest in place, unless the identity changed.
QCoro::Task<void> doPrepare(ServiceState st, QString providerId) {
    const QString actor = actorUid(st);
    if (providerId != kGoogle && providerId != kApple) fail("unsupported_provider");
    if (!st->deps.reauthenticate) fail("identity_confirmation_failed");
    auto reauthenticate = st->deps.reauthenticate;
    co_await reauthenticate(providerId, actor);
    requireSameIdentity(st, actor);
    // Each preparation gets a new operation id, which submit sends again together with the
    // manifest it belongs to.
    const QString operationId = freshHex();
    Json payload = Json::object();
    payload["operationId"] = platform::jsonText(operationId);
    const Json reply =
        co_await callFunction(st, "prepareAccountDeletionManifest", std::move(payload));
    requireSameIdentity(st, actor);
    auto manifest = AccountDeletionManifest::parse(reply);
    if (!st->deps.clock || !manifest.expiresAt.isAfter(st->deps.clock->now()))
        fail("manifest_expired");
    st->manifest = std::move(manifest);
    st->manifestUid = actor;
    st->operationId = operationId;
}

// Sends the confirmed manifest as a deletion request. The local receipt is saved twice: before the
// call without a request id, and after it with the id from the reply.
QCoro::Task<void> doSubmit(ServiceState st, QStringList confirmedStoreIds) {
    const QString actor = actorUid(st);
    // A manifest prepared for another identity is never sent on.
    if (st->manifest) requireSameIdentity(st, st->manifestUid);
    if (!computeCanSubmit(*st) || !st->manifest || st->operationId.isEmpty() ||
        platform::jsonDump(platform::jsonTextList(confirmedStoreIds)) !=
            platform::jsonDump(platform::jsonTextList(st->manifest->confirmedStoreIds)))
        fail("fresh_manifest_confirmation_required");
    // Copies, because the shared manifest can be dropped by dispose() while this coroutine waits.
    const AccountDeletionManifest manifest = *st->manifest;
    const QString operationId = st->operationId;
    const QString secret = freshHex();

    AccountDeletionLocalReceipt local;
    local.operationId = operationId;
    local.receiptSecret = secret;
    local.uid = actor;
    local.storeIds = manifest.confirmedStoreIds;
    local.requiresAppleRevocation = manifest.requiresAppleRevocation;
    local.localCleaned = false;
    // Where Apple revocation is needed this starts as notConfirmed, and doFinalize goes no further
    // until saveRevocation has changed it.
    local.providerRevocation = manifest.requiresAppleRevocation ? ProviderRevocation::notConfirmed
                                                                : ProviderRevocation::notRequired;
    // If this save fails, nothing is sent. If the app stops after sending, the receipt has no
    // request id yet and doRefresh finds the request by its operation id.
    co_await saveLocalReceipt(st, local);
    // The old cloud receipt belonged to the replaced request.
    st->receipt.reset();

    requireSameIdentity(st, actor);
    Json payload = Json::object();
    payload["operationId"] = platform::jsonText(operationId);
    payload["manifestId"] = platform::jsonText(manifest.manifestId);
    payload["manifestDigest"] = platform::jsonText(manifest.manifestDigest);
    payload["confirmScope"] = kAccountDeletionScope;
    payload["confirmedStoreIds"] = platform::jsonTextList(manifest.confirmedStoreIds);
    payload["receiptSecret"] = platform::jsonText(secret);
    const Json reply = co_await callFunction(st, "requestAccountDeletion", std::move(payload));
    requireSameIdentity(st, actor);

    const auto receipt = AccountDeletionReceipt::parse(reply, operationId);
    QStringList replyStores;
    // An absent storeIds is parsed as a null value. The parser's own code is replaced because here
    // the reply is at fault, not something the user confirmed.
    try {
        replyStores =
            parseDeletionStoreIds(reply.contains("storeIds") ? reply.at("storeIds") : Json());
    } catch (const AccountDeletionException&) {
        fail("invalid_server_receipt");
    }
    // The lists are compared element by element, so order counts as well as content. A failure
    // here leaves the first saved receipt in place, and a later refresh can still find the
    // request.
    if (replyStores != manifest.confirmedStoreIds) fail("invalid_server_receipt");
    st->receipt = receipt;
    co_await saveLocalReceipt(st, local.copyWith(receipt.requestId));
}

// Needs a cloud receipt in memory, so after a restart a refresh must have succeeded first.
QCoro::Task<void> doCancel(ServiceState st) {
    if (!st->local || !st->receipt || !st->receipt->canCancel ||
        (st->receipt->status != AccountDeletionStatus::pending &&
         st->receipt->status != AccountDeletionStatus::blockedPolicy))
        fail("request_not_cancellable");
    const AccountDeletionLocalReceipt local = *st->local;
    requireSameIdentity(st, local.uid);
    if (!st->deps.reauthenticate) fail("identity_confirmation_failed");
    auto reauthenticate = st->deps.reauthenticate;
    // Apple is asked for when the request needs its revocation, Google otherwise, whichever
    // provider was used to prepare.
    co_await reauthenticate(local.requiresAppleRevocation ? kApple : kGoogle, local.uid);
    requireSameIdentity(st, local.uid);
    Json payload = Json::object();
    payload["operationId"] = platform::jsonText(local.operationId);
    const Json reply =
        co_await callFunction(st, "cancelAccountDeletionRequest", std::move(payload));
    requireSameIdentity(st, local.uid);
    const auto receipt = AccountDeletionReceipt::parse(reply, local.operationId, local.requestId);
    // Any other status leaves the previous cloud receipt in place.
    if (receipt.status != AccountDeletionStatus::cancelled) fail("request_not_cancellable");
    st->receipt = receipt;
}

// Runs as the onRevoked callback, between the revocation and the deletion of the user. It builds
// on the current local receipt, so the rest of it is carried over.
QCoro::Task<void> saveRevocation(ServiceState st) {
    if (!st->local) fail("local_receipt_not_saved");
    co_await saveLocalReceipt(
        st, st->local->copyWith(std::nullopt, std::nullopt, ProviderRevocation::cloudClientSdk));
}

// Does the client's last steps once the cloud has purged its data: deletes the identity, then
// reports that with the revocation result.
QCoro::Task<void> doFinalize(ServiceState st) {
    if (!st->local || !st->local->requestId) fail("confirmation_required");
    // The status must be fresh, since the decision to delete the identity rests on it. If the
    // account is already reported deleted, the refresh has done the local cleaning too.
    co_await doRefresh(st);
    if (!st->receipt) fail("data_purge_not_verified");
    if (st->receipt->accountDeleted) co_return;
    if (st->receipt->status != AccountDeletionStatus::awaitingIdentityDeletion)
        fail("data_purge_not_verified");

    const QString uid = st->local->uid;
    // Nobody signed in is taken as the identity step being over, as after a run that broke off
    // between deletion and report, and only the report is made. A different signed-in user fails
    // as identity_changed.
    if (!st->currentUid().isEmpty()) {
        requireSameIdentity(st, uid);
        if (!st->deps.deleteIdentity) fail("identity_confirmation_failed");
        auto deleteIdentity = st->deps.deleteIdentity;
        co_await deleteIdentity(uid, st->local->requiresAppleRevocation,
                                [st]() { return saveRevocation(st); });
    }
    // Copied only now, because onRevoked replaced st->local during the deletion; an earlier copy
    // would still say notConfirmed.
    const AccountDeletionLocalReceipt local = *st->local;
    // Also stops the signed-out path when no revocation was ever recorded on this device.
    if (local.requiresAppleRevocation &&
        local.providerRevocation != ProviderRevocation::cloudClientSdk)
        fail("apple_revocation_not_confirmed");
    Json payload = Json::object();
    // The request id and secret identify the call, as the user may no longer exist at this point.
    payload["requestId"] = platform::jsonText(*local.requestId);
    payload["receiptSecret"] = platform::jsonText(local.receiptSecret);
    payload["providerRevocation"] =
        local.requiresAppleRevocation
            ? platform::json::enumName(local.providerRevocation, kProviderRevocationNames)
            : platform::json::enumName(ProviderRevocation::notRequired, kProviderRevocationNames);
    const Json reply = co_await callFunction(st, "finalizeAccountDeletion", std::move(payload));
    const auto receipt = AccountDeletionReceipt::parse(reply, local.operationId, local.requestId);
    st->receipt = receipt;
    if (receipt.accountDeleted) co_await cleanCompleted(st, receipt);
}

// One operation at a time; a call made meanwhile is dropped, not queued.
QCoro::Task<void> guarded(ServiceState st, std::function<QCoro::Task<void>()> start) {
    // There is no wait between this test and setting busy, so two calls on the same thread cannot
    // both get through. A dropped call leaves the earlier error untouched.
    if (st->busy || st->disposed) co_return;
    st->busy = true;
    st->error.reset();
    st->notify();
    try {
        co_await start();
    } catch (...) {
        st->error = AccountDeletionService::reasonOf(std::current_exception());
        platform::debugLog(QStringLiteral("account deletion failed: ") + *st->error);
    }
    st->busy = false;
    st->notify();
}

}  // namespace

AccountDeletionService::AccountDeletionService(AccountDeletionServiceDeps deps, QObject* parent)
    : ChangeNotifier(parent), state_(std::make_shared<State>()) {
    state_->deps = std::move(deps);
    state_->owner = this;
}

// Running coroutines hold their own share of the state and go on to their end; the flag silences
// their notifications.
AccountDeletionService::~AccountDeletionService() { state_->disposed = true; }

QCoro::Task<void> AccountDeletionService::restoreReceipt() {
    auto st = state_;
    // The lambda captures the shared state, not this, so the operation can finish after the
    // service is destroyed. The other operations below do the same.
    return guarded(st, [st] { return doRestore(st); });
}

QCoro::Task<void> AccountDeletionService::prepare(QString providerId) {
    auto st = state_;
    return guarded(st, [st, providerId] { return doPrepare(st, providerId); });
}

QCoro::Task<void> AccountDeletionService::submit(QStringList confirmedStoreIds) {
    auto st = state_;
    return guarded(st, [st, confirmedStoreIds] { return doSubmit(st, confirmedStoreIds); });
}

QCoro::Task<void> AccountDeletionService::refresh() {
    auto st = state_;
    return guarded(st, [st] { return doRefresh(st); });
}

QCoro::Task<void> AccountDeletionService::cancel() {
    auto st = state_;
    return guarded(st, [st] { return doCancel(st); });
}

QCoro::Task<void> AccountDeletionService::finalize() {
    auto st = state_;
    return guarded(st, [st] { return doFinalize(st); });
}

// Does not stop an operation under way, it only ends notifications and refuses new calls. The
// receipts remain readable.
void AccountDeletionService::dispose() {
    state_->disposed = true;
    state_->dropManifest();
    disconnect(this, nullptr, nullptr, nullptr);
}

bool AccountDeletionService::canSubmit() const { return computeCanSubmit(*state_); }
bool AccountDeletionService::isBusy() const { return state_->busy; }
bool AccountDeletionService::isDisposed() const { return state_->disposed; }
const std::optional<AccountDeletionManifest>& AccountDeletionService::manifest() const {
    return state_->manifest;
}
const std::optional<AccountDeletionReceipt>& AccountDeletionService::receipt() const {
    return state_->receipt;
}
const std::optional<AccountDeletionLocalReceipt>& AccountDeletionService::localReceipt() const {
    return state_->local;
}
const std::optional<QString>& AccountDeletionService::error() const { return state_->error; }

QString AccountDeletionService::randomHex() {
    return QString::fromLatin1(platform::secureRandomBytes(32).toHex());
}

// Rethrows the exception to sort it by type. Anything without a code of its own ends as
// request_not_confirmed.
QString AccountDeletionService::reasonOf(std::exception_ptr error) {
    static const QRegularExpression reasonPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z_]{1,80}")));
    try {
        std::rethrow_exception(error);
    } catch (const AccountDeletionException& e) {
        return e.code();
    } catch (const platform::CallableError& e) {
        const QString reason = e.reason();
        // Only a reason shaped like a code is passed on: manifest_expired matches, while a text
        // with capitals or spaces, such as Quota exceeded, falls through to the general code.
        if (reasonPattern.match(reason).hasMatch()) return reason;
    } catch (const platform::AuthError&) {
        return QStringLiteral("identity_confirmation_failed");
    } catch (...) {
    }
    return QStringLiteral("request_not_confirmed");
}

// ---- wiring ------------------------------------------------------------------

namespace {

// Looks the client up for each call and copies functions out of it, so the raw client pointer is
// not used once the wait begins.
QCoro::Task<Json> callEngineFunction(platform::EngineContext* ctx, QString name, Json payload) {
    CloudClient* client = cloudClient(*ctx);
    if (!client || !client->functions)
        throw platform::StateError(QStringLiteral("callable functions not available"));
    auto functions = client->functions;
    Json reply = co_await functions->call(std::move(name), std::move(payload));
    co_return reply;
}

// The cloud sign-out comes first and is skipped when no user is signed in; the shop sign-out still
// runs then. If the cloud sign-out throws, the shop session is not ended.
QCoro::Task<void> signOutEverywhere(AccountDeletionIdentity::AuthSource authSource,
                                    std::function<QCoro::Task<void>()> shopSignOut) {
    if (auto auth = authSource(); auth && auth->currentUser()) co_await auth->signOut();
    if (shopSignOut) co_await shopSignOut();
}

}  // namespace

AccountDeletionServiceDeps AccountDeletionServiceDeps::forEngine(
    platform::EngineContext& ctx, std::function<QCoro::Task<void>()> shopSignOut,
    std::shared_ptr<NativeAppleSignIn> nativeApple) {
    // The callbacks, prefs and clock all refer to the engine without owning it, so it must outlive
    // the service and its running operations.
    platform::EngineContext* engine = &ctx;
    // Resolved at each call, so the deps can be built before a cloud client exists; until then the
    // source gives null.
    AccountDeletionIdentity::AuthSource authSource = [engine]() -> std::shared_ptr<CloudAuth> {
        CloudClient* client = cloudClient(*engine);
        return client ? client->auth : nullptr;
    };
    // Shared by the reauthenticate and deleteIdentity callbacks, so Google sign-in is initialized
    // once for both.
    auto identity = std::make_shared<AccountDeletionIdentity>(
        authSource, std::make_shared<DesktopGoogleSignIn>(), std::move(nativeApple));
    AccountDeletionServiceDeps deps;
    deps.currentUid = [authSource] {
        auto auth = authSource();
        return auth ? auth->currentUid() : QString();
    };
    deps.call = [engine](QString name, Json payload) {
        return callEngineFunction(engine, std::move(name), std::move(payload));
    };
    deps.reauthenticate = [identity](QString providerId, QString uid) {
        return identity->reauthenticate(std::move(providerId), std::move(uid));
    };
    deps.deleteIdentity = [identity](QString uid, bool apple,
                                     AccountDeletionIdentity::RevokedCallback onRevoked) {
        return identity->deleteIdentity(std::move(uid), apple, std::move(onRevoked));
    };
    deps.purge = [engine](QString scope, QStringList storeIds) {
        return purgeDeletedShops(*engine, std::move(scope), std::move(storeIds));
    };
    deps.signOut = [authSource, shopSignOut = std::move(shopSignOut)] {
        return signOutEverywhere(authSource, shopSignOut);
    };
    deps.prefs = &installedService<platform::PreferenceStore>(ctx);
    deps.clock = &ctx.clock();
    return deps;
}

// ---- coordinator -------------------------------------------------------------

namespace {

// Succeeds only when the signed-in user is an owner linked with the wanted provider, starting a
// sign-in if that is not yet so.
QCoro::Task<void> selectIdentityWith(AccountDeletionIdentity::AuthSource authSource,
                                     std::shared_ptr<SocialAuthService> social,
                                     QString providerId) {
    auto auth = authSource ? authSource() : nullptr;
    if (auth && isOwnerUserLinkedWith(auth->currentUser(), providerId)) co_return;
    // Stays empty for an unknown provider or a missing social service, which leads to the failure
    // at the end.
    std::optional<SocialAuthResult> result;
    if (social && providerId == kApple)
        result = co_await social->signInWithApple();
    else if (social && providerId == kGoogle)
        result = co_await social->signInWithGoogleForRecovery();
    // Read again because the source may give another object after the sign-in.
    auth = authSource ? authSource() : nullptr;
    if (result && auth) {
        const auto user = auth->currentUser();
        // The user now signed in must also be the one the sign-in returned, in case the session
        // moved in between.
        if (isOwnerUserLinkedWith(user, providerId) && user->uid == result->uid) co_return;
    }
    fail("canonical_identity_required");
}

}  // namespace

AccountDeletionCoordinator::AccountDeletionCoordinator(
    std::unique_ptr<AccountDeletionService> service, AccountDeletionIdentity::AuthSource auth,
    std::shared_ptr<SocialAuthService> social)
    : service_(std::move(service)), auth_(std::move(auth)), social_(std::move(social)) {}

AccountDeletionCoordinator::~AccountDeletionCoordinator() { dispose(); }

QCoro::Task<void> AccountDeletionCoordinator::selectIdentity(QString providerId) {
    return selectIdentityWith(auth_, social_, std::move(providerId));
}

// May run twice, once from outside and again from the destructor; the second run finds the flag
// set and the manifest already dropped.
void AccountDeletionCoordinator::dispose() {
    if (service_) service_->dispose();
}

}  // namespace korvanta
