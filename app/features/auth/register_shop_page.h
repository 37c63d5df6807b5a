#pragma once
// The page at "/register-shop": registers a new shop on this device only.
// The owner's mobile number becomes the store id; the shop gets a local
// owner account with a shop password and an owner staff member with a PIN.
// The page does not sign in: after success it goes back to "/login".

#include <QString>
#include <QWidget>
#include <any>

class QLabel;
class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

class RegisterShopPage : public QWidget {
    Q_OBJECT
public:
    // email prefills the e-mail field.
    RegisterShopPage(platform::EngineContext& ctx, const QString& email, QWidget* parent = nullptr);
    ~RegisterShopPage() override;

    bool busy() const { return busy_; }
    QString errorText() const { return error_; }
    bool passwordsHidden() const { return passwordsHidden_; }

    // The submit button and the done key of the last fields.
    void submit();

    // The page's e-mail parameter from a navigation's extra data: the
    // "email" entry of a map (QVariantMap, QVariantHash or a JSON object),
    // else empty.
    static QString emailFromExtra(const std::any& extra);

    struct Submit;

private:
    friend struct Submit;
    void setBusy(bool busy);
    void setError(const QString& text);
    void togglePasswordsHidden();

    platform::EngineContext& ctx_;
    bool busy_ = false;
    bool passwordsHidden_ = true;
    QString error_;

    QLineEdit* shopName_;
    QLineEdit* ownerName_;
    QLineEdit* phone_;
    QLineEdit* email_;
    QLineEdit* password_;
    QLineEdit* confirm_;
    QLineEdit* pin_;
    QAction* eye_;
    QLabel* errorLine_;
    PosButton* submitButton_;
    PosButton* loginLink_;
};

// Hands the page to the route table ("/register-shop").
void registerRegisterShopPage(platform::EngineContext& ctx);

}  // namespace korvanta
