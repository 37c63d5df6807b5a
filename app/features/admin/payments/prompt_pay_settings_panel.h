#pragma once
// The shop's PromptPay receiving id, account name and print-on-slip
// default. The panel has no save button: the PromptPay channel's editor
// calls save with the channel as edited there. Staff who are not the owner
// see the stored values, read-only, following the stored settings.
//
// Object names: "promptpay_demo", "promptpay_owner_settings_notice",
// "promptpay_receiver_id", "promptpay_account_name",
// "promptpay_print_default", "promptpay_error".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosSwitch;
struct PaymentChannel;

class PromptPaySettingsPanel : public QWidget {
    Q_OBJECT
public:
    explicit PromptPaySettingsPanel(platform::EngineContext& ctx, QWidget* parent = nullptr);

    // True once the shop settings were stored with the typed values and
    // channel in place of the stored channel of its id; false on a refusal
    // (its reason in error()) or a failed store.
    QCoro::Task<bool> save(PaymentChannel channel);

    QString error() const { return error_; }

private:
    static QCoro::Task<bool> runSave(QPointer<PromptPaySettingsPanel> self,
                                     platform::EngineContext* ctx, PaymentChannel channel);
    // Read-only mode and, for staff who are not the owner, the stored values.
    void refresh();
    void setError(const QString& text);
    bool owner() const;

    platform::EngineContext* ctx_;
    QLabel* ownerNote_ = nullptr;
    QLineEdit* id_ = nullptr;
    QLineEdit* name_ = nullptr;
    PosSwitch* print_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QString error_;
};

}  // namespace korvanta
