#pragma once
// The dialog that collects the owner PIN and/or the one-time code the cloud
// asks for during a cloud shop-password sign-in (and the password-change
// card of the settings).

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;

namespace korvanta {

class PosButton;

// What the factor dialog answers.
struct ShopPasswordFactors {
    QString ownerPin;                 // empty when the PIN was not asked
    std::optional<QString> totpCode;  // none when the field was empty or not shown
    bool operator==(const ShopPasswordFactors&) const = default;
};

struct ShopPasswordFactorOptions {
    bool ownerPinRequired = true;
    bool totpRequired = false;
    bool collectOptionalTotp = true;
};

// Object names: PIN field "shop_password_owner_pin", code field
// "shop_password_otp", confirm "shop_password_factors_continue", cancel
// "shop_password_factors_cancel", error "shop_password_factors_error".
class ShopPasswordFactorDialog : public QDialog {
    Q_OBJECT
public:
    explicit ShopPasswordFactorDialog(ShopPasswordFactorOptions options, QWidget* parent = nullptr);

    bool showsCodeField() const { return options_.totpRequired || options_.collectOptionalTotp; }
    bool hasFields() const { return options_.ownerPinRequired || showsCodeField(); }
    QString errorText() const;

    // The instruction line and the refusal text for a set of flags.
    static QString instructionFor(const ShopPasswordFactorOptions& options);
    static QString refusalFor(const ShopPasswordFactorOptions& options);
    // The factors when pin and code pass the rules for these flags.
    static std::optional<ShopPasswordFactors> accept(const ShopPasswordFactorOptions& options,
                                                     const QString& pin, const QString& code);

    void submit();

private:
    void closeWith(std::optional<ShopPasswordFactors> result);

    ShopPasswordFactorOptions options_;
    QLineEdit* pin_ = nullptr;
    QLineEdit* code_ = nullptr;
    QLabel* error_ = nullptr;
};

// None at once when no flag is set; none when cancelled or dismissed.
QCoro::Task<std::optional<ShopPasswordFactors>> showShopPasswordFactorDialog(
    QWidget* context, ShopPasswordFactorOptions options = {});

}  // namespace korvanta
