#pragma once
// The device's owner accounts and the shop-id and secret rules every store
// shares. One store per engine: the cell below and ctx.get<ShopAuthStore>()
// answer the same instance. Every write of the stored list is a
// read-modify-write on a fresh read, serialised on the engine's one chain.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/staff.h"
#include "app/services/auth/shop_auth_account.h"
#include "app/services/auth/shop_password_types.h"
#include "app/services/auth/verified_shop_recovery.h"
#include "platform/async/async.h"
#include "platform/state/change_notifier.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class ShopPasswordAuthService;

// Answers whether the acting person may still change this shop's account.
using ShopAccountAuthorize = std::function<bool()>;

enum class SocialShortcut { google, apple };
inline constexpr std::pair<SocialShortcut, const char*> kSocialShortcutNames[] = {
    {SocialShortcut::google, "google"},
    {SocialShortcut::apple, "apple"},
};

// The shop identity copied from the shop settings; unset keeps the value.
struct ShopProfileChanges {
    std::optional<QString> address{}, branchName{};
    std::optional<bool> pricesIncludeVat{}, printLogoOnSlip{}, printPromptPayOnSlip{},
        printTaxOnSlip{};
    std::optional<QString> promptPayId{}, promptPayName{}, shopPhone{}, taxCompanyName{}, taxId{};
    std::optional<bool> vatEnabled{};
    std::optional<double> vatRate{};
};

class ShopAuthStore : public platform::ChangeNotifier {
public:
    static constexpr const char* kStorageKey = "korvanta_shop_auth_v1";

    struct Registration {
        QString email;
        QString ownerName;
        QString ownerPin;
        QString password;
        QString phone;
        QString shopName;
    };

    using ProfileChanges = ShopProfileChanges;

    explicit ShopAuthStore(platform::EngineContext& ctx);
    ~ShopAuthStore() override;

    // Loads the stored accounts with the demo and partner shops; every call
    // answers the same load (a failed load stays failed).
    QCoro::Task<void> hydrate();

    // Synchronous look-ups over what is loaded; null when none.
    ShopAuthAccountPtr byStoreId(const QString& storeId) const;
    // The account when the local password matches, checked on a worker. A
    // match against the older hash form re-stores the hash in the current
    // form, so a later byStoreId may answer a new instance.
    QCoro::Task<ShopAuthAccountPtr> loginWithPassword(QString password, QString storeId);
    ShopAuthAccountPtr byGoogleEmail(const QString& email,
                                     const std::optional<QString>& storeId = std::nullopt) const;
    ShopAuthAccountPtr byAppleEmail(const QString& email) const;
    QList<ShopAuthAccountPtr> accounts() const;

    // Registers a new device-only shop.
    QCoro::Task<ShopAuthAccountPtr> registerShop(Registration form);
    QCoro::Task<void> updateShopProfile(QString shopName, QString storeId,
                                        ProfileChanges changes = {});
    QCoro::Task<void> replaceStaffRoster(QList<ShopStaff> roster, QString storeId);
    QCoro::Task<ShopAuthAccountPtr> rememberVerifiedGoogleOwner(ShopAccountAuthorize authorize,
                                                                VerifiedShopRecoveryProof proof);
    QCoro::Task<ShopAuthAccountPtr> rememberPasswordSession(ShopAccountAuthorize authorize,
                                                            ShopPasswordSession session);

    // Local account security.
    QCoro::Task<void> changePassword(ShopAccountAuthorize authorize, QString currentPassword,
                                     QString newPassword, QString storeId);
    // The new pending one-time-code secret (Base32).
    QCoro::Task<QString> beginTotpEnroll(ShopAccountAuthorize authorize, QString storeId);
    QCoro::Task<void> confirmTotpEnroll(ShopAccountAuthorize authorize, QString code,
                                        QString storeId);
    QCoro::Task<void> cancelTotpEnroll(ShopAccountAuthorize authorize, QString storeId);
    QCoro::Task<void> disableTotp(ShopAccountAuthorize authorize, QString code, QString password,
                                  QString storeId);

    // Sign-in shortcuts; an e-mail not given keeps that provider as it is.
    QCoro::Task<void> linkSocial(std::optional<QString> appleEmail,
                                 std::optional<QString> googleEmail, QString storeId,
                                 ShopAccountAuthorize authorize = {});
    QCoro::Task<void> unlinkLocalSocialShortcut(ShopAccountAuthorize authorize,
                                                QString currentPassword, SocialShortcut provider,
                                                ShopPasswordAuthService& service, QString storeId);

    // Marks of the cloud password factor.
    QCoro::Task<ShopAuthAccountPtr> rememberPasswordEnrollment(ShopAccountAuthorize authorize,
                                                               ShopAuthAccountPtr expected,
                                                               ShopPasswordEnrollment enrollment);
    QCoro::Task<ShopAuthAccountPtr> applyVerifiedPasswordSecurity(
        ShopAccountAuthorize authorize, ShopAuthAccountPtr expected, ShopPasswordSession session,
        std::optional<QString> newPassword = std::nullopt,
        std::optional<bool> newTotpEnabled = std::nullopt,
        std::optional<QString> newTotpSecret = std::nullopt);

    // The Argon2id label + the Argon2id text of the secret under a fresh
    // random salt (about 20-50 ms of work and 32 MiB of memory).
    static QString hashPassword(const QString& secret);
    // "sha256:" + lower-case hex SHA-256 of the current prefix and the
    // secret: the older form, kept for the demo shop's fixed code.
    static QString sha256Hash(const QString& secret);
    // An empty hash matches nothing; the Argon2id and "sha256:" forms by
    // their labels, an unlabelled hash is the legacy form.
    static bool verifySecret(const QString& secret, const QString& storedHash);
    // True unless the hash is the Argon2id form at today's cost: after a good
    // check the caller stores hashPassword of the secret in its place.
    static bool hashNeedsUpgrade(const QString& storedHash);
    // The legacy form, for verifying only.
    static QString legacyHash(const QString& secret);
    // hashPassword and verifySecret on the worker pool: each Argon2id run
    // would stall the event loop for tens of milliseconds.
    static QCoro::Task<QString> hashPasswordOnWorker(QString secret);
    static QCoro::Task<bool> verifySecretOnWorker(QString secret, QString storedHash);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The engine's store; creating the cell starts the load without waiting.
inline const platform::StoreProvider<ShopAuthStore> shopAuthStoreProvider{
    "shopAuthStore", [](platform::Ref& ref) {
        platform::EngineContext& engine = ref.engine();
        ShopAuthStore& store = engine.get<ShopAuthStore>();
        platform::detach(store.hydrate(), QStringLiteral("shop accounts load"));
        // The engine owns the store and outlives its cells.
        return std::shared_ptr<ShopAuthStore>(std::shared_ptr<void>(), &store);
    }};

}  // namespace korvanta
