#pragma once
// The card that enrols the shop password with the cloud, once, from the
// owner's original device, and its dialog. The dialog proves the local
// password, the owner PIN and (with local 2FA) the current code on this
// device before anything is sent, then confirms the owner's Google or Apple
// account and hands the same secrets to the cloud. It works on the session
// and account record it was opened with: once the signed-in owner or that
// very record changes, its form gives way to a closing text.
//
// Object names: card "shop_password_enrollment_state" (the body text),
// button "shop_password_enroll". Dialog "enrollment_dialog" with
// "enrollment_password", "enrollment_owner_pin", "enrollment_otp",
// "enrollment_error", "enrollment_google", "enrollment_apple",
// "enrollment_close" and the changed text "enrollment_changed".

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "app/domain/models/session_records.h"
#include "app/services/auth/shop_auth_account.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
class PopGuard;
}  // namespace korvanta::platform

namespace korvanta {

class PosButton;

class ShopPasswordEnrollmentCard : public QWidget {
    Q_OBJECT
public:
    enum class State { hidden, enrolled, ready, noLocalPassword };

    explicit ShopPasswordEnrollmentCard(platform::EngineContext& ctx, QWidget* parent = nullptr);
    State state() const { return state_; }
    // Opens the dialog for the card's session and account.
    void openDialog();

private:
    void render();
    static QCoro::Task<void> runDialog(QPointer<ShopPasswordEnrollmentCard> self,
                                       platform::EngineContext* ctx, StoreSession session,
                                       ShopAuthAccountPtr account);

    platform::EngineContext* ctx_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* shown_ = nullptr;
    State state_ = State::hidden;
};

class EnrollmentDialog : public QDialog {
    Q_OBJECT
public:
    EnrollmentDialog(platform::EngineContext& ctx, StoreSession session,
                     ShopAuthAccountPtr account);
    ~EnrollmentDialog() override;

    // Alive, the session's owner still signed in and the store still holding
    // the very account record the dialog opened with.
    bool sameOwner() const;
    bool isBusy() const { return busy_; }
    QString errorText() const;
    const QString& operationId() const { return operationId_; }
    void submit(bool google);

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void setBusy(bool busy);
    void setError(const QString& text);
    static QCoro::Task<void> runSubmit(QPointer<EnrollmentDialog> self, bool google);

    platform::EngineContext* ctx_;
    StoreSession session_;
    ShopAuthAccountPtr account_;
    QString operationId_;
    bool busy_ = false;
    bool checking_ = false;
    QWidget* form_ = nullptr;
    QLabel* changed_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* pin_ = nullptr;
    QLineEdit* code_ = nullptr;
    QLabel* error_ = nullptr;
    PosButton* google_ = nullptr;
    PosButton* apple_ = nullptr;
    PosButton* close_ = nullptr;
    std::shared_ptr<platform::PopGuard> guard_;
};

}  // namespace korvanta
