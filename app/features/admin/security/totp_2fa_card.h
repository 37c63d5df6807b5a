#pragma once
// The one-time-code card of the security block and its dialogs. In local
// form the secret lives in the owner account on this device (a pending
// secret until a code confirms it); in cloud form the cloud's shop-password
// service makes the change, proving the shop password and owner PIN, and the
// device mirrors what it confirmed. The secret, its link and its QR exist
// only while an enrol or cloud dialog is open; the card shows only the state.
//
// Object names: card status "totp_status", buttons "totp_disable" and
// "totp_enroll". Enrol dialog "totp_enroll_dialog" with "totp_enroll_qr",
// "totp_enroll_secret", "totp_enroll_copy", "totp_enroll_code",
// "totp_enroll_error", "totp_enroll_cancel", "totp_enroll_submit". Disable
// dialog "totp_disable_dialog" with "totp_disable_password",
// "totp_disable_code", "totp_disable_error", "totp_disable_cancel",
// "totp_disable_submit". Cloud dialog "cloud_totp_dialog" with
// "cloud_security_password", "cloud_security_pin",
// "cloud_security_current_otp", "cloud_security_qr",
// "cloud_security_secret", "cloud_security_new_otp", "cloud_security_error",
// "cloud_security_cancel", "cloud_security_save".

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/domain/models/session_records.h"
#include "app/features/admin/security/owner_watched_dialog.h"
#include "app/services/auth/shop_auth_account.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

class Totp2faCard : public QWidget {
    Q_OBJECT
public:
    explicit Totp2faCard(platform::EngineContext& ctx, QWidget* parent = nullptr);

    bool isBusy() const { return busy_; }
    // The state the card shows.
    bool showsOn() const { return on_; }
    void enroll();
    void disable();

private:
    void render();
    void setBusy(bool busy);
    static QCoro::Task<void> runEnroll(QPointer<Totp2faCard> self);
    static QCoro::Task<void> runDisable(QPointer<Totp2faCard> self);
    static QCoro::Task<void> changeCloudTotp(QPointer<Totp2faCard> self, StoreSession session,
                                             ShopAuthAccountPtr account, bool on);

    platform::EngineContext* ctx_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* shown_ = nullptr;
    PosButton* button_ = nullptr;
    bool on_ = false;
    bool busy_ = false;
};

// Answers the code that passed (a QString) or nothing.
class TotpEnrollDialog : public OwnerWatchedDialog {
    Q_OBJECT
public:
    TotpEnrollDialog(platform::EngineContext& ctx, StoreSession actor, QString secret,
                     const QByteArray& qrPng);
    QString errorText() const;
    void submit();
    void copySecret();
    // Where the copy notice shows (the card; the dialog itself when unset).
    void setNoticeContext(QWidget* context) { noticeContext_ = context; }

private:
    QString secret_;
    QPointer<QWidget> noticeContext_;
    QLineEdit* code_ = nullptr;
    QLabel* error_ = nullptr;
};

// Runs the action with the password and the code as typed; answers true once
// it succeeded.
class TotpDisableDialog : public OwnerWatchedDialog {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<void>(QString password, QString code)>;
    TotpDisableDialog(platform::EngineContext& ctx, StoreSession actor);
    void setAction(Action action) { action_ = std::move(action); }
    QString errorText() const;
    void submit();

private:
    void markBusy(bool busy);
    static QCoro::Task<void> runSubmit(QPointer<TotpDisableDialog> self);

    Action action_;
    QLineEdit* password_ = nullptr;
    QLineEdit* code_ = nullptr;
    QLabel* error_ = nullptr;
    PosButton* cancel_ = nullptr;
    PosButton* save_ = nullptr;
};

// Runs the action with the four texts exactly as typed and closes itself
// (answering true) once it succeeded.
class CloudTotpDialog : public OwnerWatchedDialog {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<void>(QString password, QString pin,
                                                   QString currentCode, QString newCode)>;
    CloudTotpDialog(platform::EngineContext& ctx, StoreSession actor, bool turnOn, bool cloudTotpOn,
                    QString secret, const QByteArray& qrPng);
    void setAction(Action action) { action_ = std::move(action); }
    QString errorText() const;
    void submit();

private:
    void markBusy(bool busy);
    static QCoro::Task<void> runSubmit(QPointer<CloudTotpDialog> self);

    Action action_;
    QList<QLineEdit*> fields_;
    QLineEdit* password_ = nullptr;
    QLineEdit* pin_ = nullptr;
    QLineEdit* current_ = nullptr;
    QLineEdit* next_ = nullptr;
    QLabel* error_ = nullptr;
    PosButton* cancel_ = nullptr;
    PosButton* save_ = nullptr;
};

}  // namespace korvanta
