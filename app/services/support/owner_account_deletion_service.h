#pragma once
// Deleting the owner's cloud identity together with every shop it owns. The
// cloud does the deletion through six callable functions; the device asks for
// a manifest, confirms it, keeps a local receipt (written before every
// request, so an interrupted deletion can be followed after a restart), does
// the identity's last steps that only the signed-in client can do, and once
// the cloud reports the account deleted purges the shops' local data and
// signs out. Every failure ends as a lower-case machine code for the screen.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/support/account_deletion_records.h"
#include "platform/auth/cloud_auth.h"
#include "platform/json/json_fwd.h"
#include "platform/state/change_notifier.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {
class EngineContext;
class PreferenceStore;
}  // namespace korvanta::platform

namespace korvanta {

class GoogleSignInComponent;
class SocialAuthService;

// ---- native Sign in with Apple ---------------------------------------------

struct AppleIdCredential {
    QString userIdentifier;
    std::optional<QString> identityToken;
    QString authorizationCode;
};

// The platform's own Sign in with Apple sheet. The desktop has none.
class NativeAppleSignIn {
public:
    virtual ~NativeAppleSignIn() = default;
    // nonce is the SHA-256 hex of the raw nonce.
    virtual QCoro::Task<AppleIdCredential> appleIdCredential(QStringList scopes, QString nonce) = 0;
};

// ---- identity steps ----------------------------------------------------------

class AccountDeletionIdentity {
public:
    using AuthSource = std::function<std::shared_ptr<platform::CloudAuth>()>;
    using RevokedCallback = std::function<QCoro::Task<void>()>;

    AccountDeletionIdentity(AuthSource auth, std::shared_ptr<GoogleSignInComponent> google,
                            std::shared_ptr<NativeAppleSignIn> nativeApple = nullptr);

    // Fails "provider_not_linked", "unsupported_provider",
    // "identity_confirmation_failed" or "canonical_identity_required".
    QCoro::Task<void> reauthenticate(QString providerId, QString uid);
    // Revokes the Apple token (then runs onRevoked) when Apple is linked or
    // required, else re-authenticates with Google; then deletes the user.
    QCoro::Task<void> deleteIdentity(QString uid, bool requiresAppleRevocation,
                                     RevokedCallback onRevoked);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// ---- the service -------------------------------------------------------------

struct AccountDeletionServiceDeps {
    std::function<QString()> currentUid;  // empty when nobody is signed in
    std::function<QCoro::Task<platform::Json>(QString name, platform::Json payload)> call;
    std::function<QCoro::Task<void>(QString providerId, QString uid)> reauthenticate;
    std::function<QCoro::Task<void>(QString uid, bool requiresAppleRevocation,
                                    AccountDeletionIdentity::RevokedCallback onRevoked)>
        deleteIdentity;
    std::function<QCoro::Task<void>(QString scope, QStringList storeIds)> purge;
    std::function<QCoro::Task<void>()> signOut;
    platform::PreferenceStore* prefs = nullptr;  // the engine's view
    const platform::Clock* clock = nullptr;

    // The engine's cloud sign-in, functions, identity steps, purge and
    // preference store. signOut signs the cloud identity out, then runs
    // shopSignOut (which ends the shop session).
    static AccountDeletionServiceDeps forEngine(
        platform::EngineContext& ctx, std::function<QCoro::Task<void>()> shopSignOut,
        std::shared_ptr<NativeAppleSignIn> nativeApple = nullptr);
};

class AccountDeletionService : public platform::ChangeNotifier {
public:
    explicit AccountDeletionService(AccountDeletionServiceDeps deps, QObject* parent = nullptr);
    ~AccountDeletionService() override;

    // None of these throws: a call made while another runs (or after
    // dispose) is ignored, and a failure becomes error().
    QCoro::Task<void> restoreReceipt();
    QCoro::Task<void> prepare(QString providerId);
    QCoro::Task<void> submit(QStringList confirmedStoreIds);
    QCoro::Task<void> refresh();
    QCoro::Task<void> cancel();
    QCoro::Task<void> finalize();
    void dispose();

    bool canSubmit() const;
    bool isBusy() const;
    bool isDisposed() const;
    const std::optional<AccountDeletionManifest>& manifest() const;
    const std::optional<AccountDeletionReceipt>& receipt() const;
    const std::optional<AccountDeletionLocalReceipt>& localReceipt() const;
    const std::optional<QString>& error() const;

    // 64 lower-case hex digits from 32 secure random bytes.
    static QString randomHex();
    // The machine code of a failure.
    static QString reasonOf(std::exception_ptr error);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The service's name where the owner deletion is meant.
using OwnerAccountDeletionService = AccountDeletionService;

// Makes the identity chosen on the screen the signed-in one before a
// manifest is asked for; owns the service.
class AccountDeletionCoordinator {
public:
    AccountDeletionCoordinator(std::unique_ptr<AccountDeletionService> service,
                               AccountDeletionIdentity::AuthSource auth,
                               std::shared_ptr<SocialAuthService> social);
    ~AccountDeletionCoordinator();

    AccountDeletionService& service() { return *service_; }
    // Fails "canonical_identity_required" when the chosen identity cannot be
    // made the signed-in one (a sign-in's own failure passes as it is).
    QCoro::Task<void> selectIdentity(QString providerId);
    void dispose();

private:
    std::unique_ptr<AccountDeletionService> service_;
    AccountDeletionIdentity::AuthSource auth_;
    std::shared_ptr<SocialAuthService> social_;
};

}  // namespace korvanta
