/*
 * Asks for the shop owner's PIN, a six-digit one-time code or both, and hands the digits back once
 * they pass the length rules for the given flags. The flags are reduced to one of four cases,
 * which pick the instruction and the refusal text, while accept reads the flags directly. The
 * confirm button and Enter in the last field both run submit, which either shows the refusal and
 * stays open or closes the dialog with the factors. Callers go through
 * showShopPasswordFactorDialog, which turns the route's result back into an optional.
 */
#include "app/features/common/shop_password_factor_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"

namespace korvanta {

namespace {

enum class FactorCase { codeOnly, pinAndCode, pinOptionalCode, pinOnly };

// The order of the tests matters: a required code wins over an optional one when both flags are
// set. The default options (PIN, no required code, optional code) give pinOptionalCode.
FactorCase caseOf(const ShopPasswordFactorOptions& o) {
    if (!o.ownerPinRequired) return FactorCase::codeOnly;
    if (o.totpRequired) return FactorCase::pinAndCode;
    if (o.collectOptionalTotp) return FactorCase::pinOptionalCode;
    return FactorCase::pinOnly;
}

}  // namespace

QString ShopPasswordFactorDialog::instructionFor(const ShopPasswordFactorOptions& options) {
    switch (caseOf(options)) {
        case FactorCase::codeOnly:
            return QStringLiteral("กรอก OTP 6 หลักจากแอปยืนยันตัวตน");
        case FactorCase::pinAndCode:
            return QStringLiteral("กรอก PIN เจ้าของร้านเดิมและ OTP 6 หลักจากแอปยืนยันตัวตน");
        case FactorCase::pinOptionalCode:
            return QStringLiteral("ใช้ PIN เจ้าของร้านเดิม หากเปิด 2FA ให้กรอก OTP จากแอปยืนยันตัวตนด้วย");
        case FactorCase::pinOnly:
            return QStringLiteral("กรอก PIN เจ้าของร้านเดิม");
    }
    // Reached only for a value outside the enum; with no default branch the compiler can warn when
    // a new case is left out.
    return {};
}

// Names the whole rule for the case, not the field that failed. The digit counts in these texts
// have to stay in step with the patterns in accept.
QString ShopPasswordFactorDialog::refusalFor(const ShopPasswordFactorOptions& options) {
    switch (caseOf(options)) {
        case FactorCase::codeOnly:
            return QStringLiteral("กรอก OTP 6 หลัก");
        case FactorCase::pinAndCode:
            return QStringLiteral("กรอก PIN เจ้าของร้าน 4–12 หลัก และ OTP 6 หลัก");
        case FactorCase::pinOptionalCode:
            return QStringLiteral("กรอก PIN เจ้าของร้าน 4–12 หลัก และ OTP 6 หลักถ้าเปิด 2FA");
        case FactorCase::pinOnly:
            return QStringLiteral("กรอก PIN เจ้าของร้าน 4–12 หลัก");
    }
    return {};
}

// Text for a field the flags do not show is replaced by an empty string first, so it can neither
// fail the check nor reach the answer.
std::optional<ShopPasswordFactors> ShopPasswordFactorDialog::accept(
    const ShopPasswordFactorOptions& options, const QString& pinText, const QString& codeText) {
    // Anchoring makes the pattern cover the whole text: "1234" passes, while "123" and "1234a" do
    // not.
    static const QRegularExpression pinRule(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d{4,12}")));
    static const QRegularExpression codeRule(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d{6}")));
    const bool codeShown = options.totpRequired || options.collectOptionalTotp;
    const QString pin = options.ownerPinRequired ? pinText : QString();
    const QString code = codeShown ? codeText : QString();
    const bool pinOk = !options.ownerPinRequired || pinRule.match(pin).hasMatch();
    // An empty code passes unless it is required, but a partly typed one such as "12345" is
    // refused even when the code is optional.
    const bool codeOk =
        (!options.totpRequired && code.isEmpty()) || codeRule.match(code).hasMatch();
    if (!pinOk || !codeOk) return std::nullopt;
    ShopPasswordFactors factors;
    factors.ownerPin = pin;
    // An empty code stays nullopt, so a caller can tell "no code" from a typed one.
    if (!code.isEmpty()) factors.totpCode = code;
    return factors;
}

ShopPasswordFactorDialog::ShopPasswordFactorDialog(ShopPasswordFactorOptions options,
                                                   QWidget* parent)
    : QDialog(parent), options_(options) {
    QVBoxLayout* content = authkit::frameDialog(this, QStringLiteral("ยืนยันเจ้าของร้าน"), 440, true,
                                                QStringLiteral("shop_password_factor_dialog"));
    QLabel* instruction = authkit::addText(content, this, instructionFor(options_));
    instruction->setObjectName(QStringLiteral("shop_password_factors_instruction"));
    if (options_.ownerPinRequired) {
        authkit::FieldOptions field;
        field.label = QStringLiteral("PIN เจ้าของร้าน");
        field.objectName = QStringLiteral("shop_password_owner_pin");
        field.maxLength = 12;
        field.digitsOnly = true;
        field.hidden = true;
        field.numericKeyboard = true;
        pin_ = authkit::addField(content, this, field);
    }
    if (showsCodeField()) {
        authkit::FieldOptions field;
        field.label = options_.totpRequired ? QStringLiteral("OTP 6 หลัก")
                                            : QStringLiteral("OTP 6 หลัก (ถ้าเปิด 2FA)");
        field.objectName = QStringLiteral("shop_password_otp");
        field.maxLength = 6;
        field.digitsOnly = true;
        field.numericKeyboard = true;
        code_ = authkit::addField(content, this, field);
        connect(code_, &QLineEdit::returnPressed, this, &ShopPasswordFactorDialog::submit);
    }
    if (pin_) {
        // Enter moves on to the code field when there is one and submits otherwise. code_ is read
        // when the key is pressed.
        connect(pin_, &QLineEdit::returnPressed, this, [this] {
            if (code_)
                code_->setFocus();
            else
                submit();
        });
    }
    error_ = authkit::addErrorLine(content, this, QStringLiteral("shop_password_factors_error"));
    content->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), this);
    cancel->setObjectName(QStringLiteral("shop_password_factors_cancel"));
    cancel->setOnPressed([this] { closeWith(std::nullopt); });
    auto* confirm = new PosButton(PosButtonKind::filled, QStringLiteral("ยืนยันและเข้าสู่ระบบ"), this);
    confirm->setObjectName(QStringLiteral("shop_password_factors_continue"));
    confirm->setOnPressed([this] { submit(); });
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    // frameDialog installed a QVBoxLayout on the dialog, which is what makes this cast valid.
    // Adding the buttons there and not to content keeps them below the scroll area, in view while
    // the fields scroll.
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
    if (pin_)
        pin_->setFocus();
    else if (code_)
        code_->setFocus();
}

// isVisible is also false while the dialog itself is not on screen, so this answers an empty
// string then, even after a refusal.
QString ShopPasswordFactorDialog::errorText() const {
    return error_->isVisible() ? error_->text() : QString();
}

// A refusal leaves the fields as typed and the dialog open for another try. A field that was never
// made counts as empty text.
void ShopPasswordFactorDialog::submit() {
    const std::optional<ShopPasswordFactors> factors =
        accept(options_, pin_ ? pin_->text() : QString(), code_ ? code_->text() : QString());
    if (!factors) {
        authkit::showError(error_, refusalFor(options_));
        return;
    }
    closeWith(factors);
}

void ShopPasswordFactorDialog::closeWith(std::optional<ShopPasswordFactors> result) {
    authkit::closeDialog(this, result ? platform::RouteResult(*result) : platform::RouteResult());
}

QCoro::Task<std::optional<ShopPasswordFactors>> showShopPasswordFactorDialog(
    QWidget* context, ShopPasswordFactorOptions options) {
    // Without any flag the dialog would have no field to fill in, so no route is opened.
    if (!options.ownerPinRequired && !options.totpRequired && !options.collectOptionalTotp)
        co_return std::nullopt;
    // Made without a parent: openDialog takes charge of it and deletes it itself when there is no
    // navigator to show it.
    auto* dialog = new ShopPasswordFactorDialog(options);
    const platform::RouteResult result = co_await authkit::openDialog(context, dialog, true);
    co_return platform::resultAs<ShopPasswordFactors>(result);
}

}  // namespace korvanta
