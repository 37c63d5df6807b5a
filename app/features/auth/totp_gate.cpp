/*
 * Asks for a six-digit code and checks it against a secret and the current time. showTotpGate
 * builds the dialog with the engine's clock, waits for it and turns its result into a bool.
 * submit() works without suspending and leaves the dialog open after a wrong code, so the user can
 * try again; closeWith() ends the wait.
 */
#include "app/features/auth/totp_gate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/auth/totp.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

namespace korvanta {

// The clock is kept as a pointer and not owned, so it must outlive the dialog.
TotpGateDialog::TotpGateDialog(QString secret, platform::Clock& clock, QWidget* parent)
    : QDialog(parent), secret_(std::move(secret)), clock_(&clock) {
    QVBoxLayout* content = authkit::frameDialog(this, QStringLiteral("ยืนยัน 2FA"), 420, false,
                                                QStringLiteral("totp_gate_dialog"));
    authkit::addText(content, this, QStringLiteral("เปิดแอป Authenticator แล้วกรอกรหัส 6 หลัก"));
    authkit::FieldOptions field;
    field.label = QStringLiteral("รหัส 2FA");
    field.objectName = QStringLiteral("totp_gate_code");
    field.maxLength = 6;
    field.digitsOnly = true;
    field.numericKeyboard = true;
    code_ = authkit::addField(content, this, field);
    connect(code_, &QLineEdit::returnPressed, this, &TotpGateDialog::submit);
    error_ = authkit::addErrorLine(content, this, QStringLiteral("totp_gate_error"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), this);
    cancel->setObjectName(QStringLiteral("totp_gate_cancel"));
    cancel->setOnPressed([this] { closeWith(false); });
    auto* confirm = new PosButton(PosButtonKind::filled, QStringLiteral("ยืนยัน"), this);
    confirm->setObjectName(QStringLiteral("totp_gate_confirm"));
    confirm->setOnPressed([this] { submit(); });
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
    code_->setFocus();
}

QString TotpGateDialog::errorText() const {
    return error_->isVisible() ? error_->text() : QString();
}

void TotpGateDialog::submit() {
    bool ok = false;
    try {
        // The time is read anew on each attempt, so a retry is judged at the moment it is made.
        ok = Totp::verify(secret_, code_->text().trimmed(), clock_->nowUtc());
    } catch (const platform::FormatError&) {
        ok = false;  // an unreadable stored secret accepts nothing
    }
    if (!ok) {
        // The same message serves a wrong code, an expired one and an unreadable secret.
        authkit::showError(error_, QStringLiteral("รหัสไม่ถูกต้องหรือหมดอายุ"));
        return;
    }
    closeWith(true);
}

void TotpGateDialog::closeWith(bool confirmed) {
    authkit::closeDialog(this, platform::RouteResult(confirmed));
}

QCoro::Task<bool> showTotpGate(QWidget* context, QString secret) {
    platform::EngineContext* engine = platform::EngineContext::of(context);
    // Without an engine there is no clock to check against, so this throws instead of reporting a
    // refused code.
    if (!engine) throw platform::StateError(QStringLiteral("No engine above this page"));
    auto* dialog = new TotpGateDialog(std::move(secret), engine->clock());
    const platform::RouteResult result = co_await authkit::openDialog(context, dialog, false);
    // A dialog that closes without a result counts as not confirmed; only an explicit true passes.
    co_return platform::resultAs<bool>(result).value_or(false);
}

}  // namespace korvanta
