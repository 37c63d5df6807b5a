#pragma once
// What the login page's controls start: the password login (local account
// or the cloud shop-password factor), the demo shop, Google and Apple
// sign-in (with the remembered Google owner and the verified recovery of a
// shop on a new device) and the cloud password recovery. Every flow runs on
// the page's state, re-checks after each wait that the page is still shown
// and that nothing changed under it, and ends in one of three ways: a saved
// session and "/boot", one line of error text, or a silent stop.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "app/features/auth/recovery_dialog.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "app/services/auth/shop_password_types.h"
#include "app/services/auth/social_sign_in.h"
#include "app/services/auth/verified_shop_recovery.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class LoginPage;

// The identity operations the flows call. One per engine
// (ctx.get<LoginServices>()), bound to the engine's services; tests replace
// single members.
struct LoginServices {
    LoginServices() = default;
    explicit LoginServices(platform::EngineContext& ctx);

    // Cloud shop-password client.
    std::function<QCoro::Task<bool>(QString storeId)> isEnrolled;
    std::function<QCoro::Task<ShopPasswordSession>(ShopPasswordCheck check, QString password,
                                                   QString storeId, std::optional<QString> ownerPin,
                                                   std::optional<QString> totpCode)>
        signInWithPassword;
    std::function<QCoro::Task<bool>(ShopPasswordCheck check, QString storeId)> prepareLegacyLogin;
    // The uid signed in to the cloud password client; empty when none.
    std::function<QString()> passwordUid;
    // The cloud owner uid signed in on this device; empty when none.
    std::function<QString()> cloudOwnerUid;

    // Google and Apple; none when the user cancelled.
    std::function<QCoro::Task<std::optional<SocialAuthResult>>()> signInWithGoogle;
    std::function<QCoro::Task<std::optional<SocialAuthResult>>()> signInWithApple;
    std::function<QCoro::Task<std::optional<SocialAuthResult>>(QString ownerUid)> resumeGoogleOwner;

    // Verified recovery of a shop by its Google owner.
    std::function<QCoro::Task<VerifiedShopRecoveryProof>(QString ownerUid, QString storeIdText)>
        recoverShop;
    std::function<QCoro::Task<VerifiedShopRecoveryProof>(VerifiedShopRecoveryProof proof)>
        revalidateProof;

    // The recovery dialog's operations; none for the dialog's own.
    std::optional<ShopPasswordRecoveryServices> recoveryDialog;
};

// The flows behind the page's controls. Each returns at once when the page
// is busy; none of them throws.
QCoro::Task<void> loginWithPassword(QPointer<LoginPage> page);
QCoro::Task<void> loginDemo(QPointer<LoginPage> page);
// google false: Apple. resumeOwnerUid: resume the remembered Google owner.
QCoro::Task<void> socialLogin(QPointer<LoginPage> page, bool google,
                              std::optional<QString> resumeOwnerUid = std::nullopt);
QCoro::Task<void> recoverShopPassword(QPointer<LoginPage> page);
// Collects a Google sign-in that came back through a browser redirect; the
// desktop never has one, so it ends at once.
QCoro::Task<void> finishGoogleRedirectIfNeeded(QPointer<LoginPage> page);

// The error line of a failed Google or Apple sign-in.
QString socialLoginError(std::exception_ptr error);

// The owner account of the typed store id whose linked Google owner is the
// cloud owner signed in now (cloudOwnerUid), or null.
ShopAuthAccountPtr rememberedGoogleOwner(const ShopAuthStore& store, const QString& typedStoreId,
                                         const QString& cloudOwnerUid);

// The in-memory owner account for a shop recovered by its Google owner on a
// device that has no account of it; createdAt is `now` (device-local).
ShopAuthAccount verifiedRecoveryAccount(const VerifiedShopRecoveryProof& proof,
                                        const platform::DateTime& now);

// Signs into the demo shop as its first staff member without any dialog,
// with the same session writes as the demo login (ends on "/boot" when the
// engine has a router). False when it failed (logged).
QCoro::Task<bool> signInDemoForTools(platform::EngineContext& ctx);

}  // namespace korvanta
