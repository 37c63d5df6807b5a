#pragma once
// The login screen at "/login": the store id and shop password, and the
// other ways in (demo shop, Google, Apple, the remembered Google owner,
// password recovery, registration, the privacy page). The flows behind the
// buttons live in login_flows.h and run on this page's state.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "platform/time/time_source.h"

class QAction;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

// Object names: "login_welcome", "login_card", "login_store_id",
// "login_remembered_owner", "login_password", "login_password_eye" (an
// action of the password field), "login_recover", "login_error",
// "login_google_pin", "login_submit", "login_register", "login_demo",
// "login_google", "login_apple", "login_privacy", "login_version".
class LoginPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideLayoutWidth = 1000;
    static constexpr int kCardMaxWidth = 460;
    // Taps on the version label, each within this long of the one before,
    // open the back-office path.
    static constexpr qint64 kVersionTapWindowMs = 2000;
    static constexpr int kVersionTaps = 7;
    static constexpr qint64 kLongPressMs = 500;
    static constexpr const char* kBackOfficeRoute = "/superadmin/login";
    static constexpr const char* kRegisterRoute = "/register-shop";

    explicit LoginPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~LoginPage() override;

    platform::EngineContext& engine() const { return *ctx_; }

    QString storeIdText() const;
    QString passwordText() const;
    bool busy() const { return busy_; }
    std::optional<QString> errorText() const { return error_; }
    bool googleOffer() const { return googleOffer_; }
    bool passwordHidden() const { return passwordHidden_; }
    // Whether the welcome panel is shown beside the card.
    bool wideLayout() const;

    // ---- the flows' side of the page state ----
    void setBusy(bool busy);
    void setError(std::optional<QString> text);
    // Turning it on from a failed password login also scrolls the
    // "Google + PIN" button into view after the next frame.
    void setGoogleOffer(bool on, bool scrollIntoView = false);
    // Takes the keyboard focus from whichever field holds it.
    void dropFocus();
    // Goes to location through the engine's router.
    void go(const QString& location);

    // ---- what the controls do ----
    void submitPassword();
    void startDemo();
    void startSocial(bool google);
    void startRememberedOwner();
    void startRecovery();
    void openRegister();
    void openPrivacy();
    void tapVersion();
    void longPressVersion();
    void togglePasswordHidden();

Q_SIGNALS:
    // Before the page asks the router for location.
    void navigating(const QString& location);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* buildWelcome();
    QWidget* buildCard();
    void storeIdEdited();
    void refresh();
    void refreshRememberedOwner();
    void updateLayout();
    void scrollToGoogleOffer();

    platform::EngineContext* ctx_;
    bool busy_ = false;
    std::optional<QString> error_;
    bool googleOffer_ = false;
    bool passwordHidden_ = true;
    int tapCount_ = 0;
    std::optional<qint64> lastTapMs_;
    bool redirectChecked_ = false;
    bool longPressFired_ = false;
    platform::ScopedTimer longPress_;

    QWidget* welcome_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* card_ = nullptr;
    QLineEdit* storeId_ = nullptr;
    QWidget* rememberedBox_ = nullptr;
    PosButton* remembered_ = nullptr;
    QLineEdit* password_ = nullptr;
    QAction* eye_ = nullptr;
    PosButton* recover_ = nullptr;
    QLabel* error_label_ = nullptr;
    PosButton* googlePin_ = nullptr;
    PosButton* submit_ = nullptr;
    PosButton* register_ = nullptr;
    PosButton* demo_ = nullptr;
    PosButton* google_ = nullptr;
    PosButton* apple_ = nullptr;
    PosButton* privacy_ = nullptr;
    QLabel* version_ = nullptr;
};

// Registers LoginPage for "/login" in the engine's route table.
void registerLoginPages(platform::EngineContext& ctx);

}  // namespace korvanta
