#pragma once
// The one-time-code gate of a local sign-in: checks a TOTP code against the
// secret stored on the device.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;

namespace korvanta::platform {
class Clock;
}

namespace korvanta {

// Object names: field "totp_gate_code", confirm "totp_gate_confirm", cancel
// "totp_gate_cancel", error "totp_gate_error".
class TotpGateDialog : public QDialog {
    Q_OBJECT
public:
    TotpGateDialog(QString secret, platform::Clock& clock, QWidget* parent = nullptr);

    QString errorText() const;
    void submit();

private:
    void closeWith(bool confirmed);

    QString secret_;
    platform::Clock* clock_;
    QLineEdit* code_ = nullptr;
    QLabel* error_ = nullptr;
};

// True only when a valid code was entered; false when cancelled. The clock
// is the engine's (EngineContext::of(context)).
QCoro::Task<bool> showTotpGate(QWidget* context, QString secret);

}  // namespace korvanta
