#pragma once
// The recovery dialog: sets a new cloud shop password after the owner proves
// the shop's Google account and the old owner PIN.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/auth/shop_password_auth_service.h"
#include "app/services/auth/shop_password_types.h"
#include "app/services/auth/social_sign_in.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace korvanta::platform {
class EngineContext;
class PopGuard;
}  // namespace korvanta::platform

namespace korvanta {

class PosButton;

// The identity operations the dialog runs, so tests can stand in for them.
struct ShopPasswordRecoveryServices {
    std::function<QCoro::Task<std::optional<SocialAuthResult>>()> signInWithGoogleForRecovery;
    std::function<QString()> currentUid;
    std::function<QCoro::Task<ShopPasswordSession>(
        ShopPasswordCheck check, ShopPasswordLoginMode mode, QString newPassword,
        QString operationId, QString ownerPin, QString storeId, QString totpCode)>
        recoverPassword;

    // The engine's SocialAuthService and ShopPasswordAuthService.
    static ShopPasswordRecoveryServices of(platform::EngineContext& ctx);
};

// Object names: "recovery_store_id", "recovery_owner_pin",
// "recovery_new_password", "recovery_confirm_password",
// "recovery_ordinary_login", "recovery_otp", "recover_shop_password",
// "recovery_cancel", "recovery_error".
class ShopPasswordRecoveryDialog : public QDialog {
    Q_OBJECT
public:
    ShopPasswordRecoveryDialog(std::function<bool()> allowed, QString initialStoreId,
                               ShopPasswordRecoveryServices services, QWidget* parent = nullptr);
    ~ShopPasswordRecoveryDialog() override;

    bool busy() const { return busy_; }
    QString errorText() const;
    // The id kept for retries; none before the first attempt and after an edit.
    std::optional<QString> operationId() const { return operationId_; }
    // Whether the input passes the rules (store, password, PIN, code).
    static bool inputValid(const QString& storeId, const QString& password,
                           const QString& confirmation, const QString& pin, const QString& code);

    void submit();
    // Ties the back action to busy; called once the dialog's route exists.
    void attachRoute();

private:
    bool allowed() const;
    void setBusy(bool busy);
    void setError(const QString& text);
    void edited();
    void refreshConfirm();
    static QCoro::Task<void> run(QPointer<ShopPasswordRecoveryDialog> self, QString store,
                                 QString password, QString pin, QString code,
                                 ShopPasswordLoginMode mode);

    std::function<bool()> allowedCheck_;
    ShopPasswordRecoveryServices services_;
    QLineEdit* store_ = nullptr;
    QLineEdit* pin_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    QCheckBox* ordinaryLogin_ = nullptr;
    QLineEdit* code_ = nullptr;
    QLabel* error_ = nullptr;
    PosButton* cancel_ = nullptr;
    PosButton* recover_ = nullptr;
    QWidget* spinner_ = nullptr;
    bool busy_ = false;
    std::optional<QString> operationId_;
    std::shared_ptr<platform::PopGuard> backGuard_;
};

// The verified session after a successful recovery, else none. allowed:
// the caller's check (the login page is shown and no session is open).
QCoro::Task<std::optional<ShopPasswordSession>> showShopPasswordRecoveryDialog(
    QWidget* context, std::function<bool()> allowed, QString initialStoreId,
    std::optional<ShopPasswordRecoveryServices> services = std::nullopt);

}  // namespace korvanta
