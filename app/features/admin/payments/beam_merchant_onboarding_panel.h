#pragma once
// The shop's request to connect its own Beam merchant account, sent to the
// system operator through the card-terminal relay, and where it stands.
//
// Object names: "beam_onboarding_copy", "beam_onboarding_status",
// "beam_onboarding_note", "beam_onboarding_check", "beam_onboarding_form",
// fields "beam_onboarding_shop", "beam_onboarding_contact",
// "beam_onboarding_phone", "beam_onboarding_mid" with their errors
// "<field>_error", "beam_onboarding_consent", "beam_onboarding_send",
// "beam_onboarding_no_permission", "beam_onboarding_busy",
// "beam_onboarding_error"; the demo notice "beam_onboarding_demo".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

// The status line of a request state ("unknown" and any other text alike).
QString beamOnboardingStatusText(const QString& status);
// A 0 and nine ASCII digits.
bool beamOnboardingPhoneValid(const QString& trimmed);

class BeamMerchantOnboardingPanel : public QWidget {
    Q_OBJECT
public:
    // stillFor as for the pairing panel.
    BeamMerchantOnboardingPanel(platform::EngineContext& ctx, QString storeId, QString shopName,
                                bool maySend, std::function<bool()> stillFor = {},
                                QWidget* parent = nullptr);

    const QString& status() const { return status_; }
    bool busy() const { return busy_; }

private:
    void check(bool submission);
    bool validate();
    static QCoro::Task<void> runCall(QPointer<BeamMerchantOnboardingPanel> self, bool submission);
    void setBusy(bool busy);
    void refresh();
    void copySignupLink();

    platform::EngineContext* ctx_;
    QString storeId_;
    bool maySend_;
    std::function<bool()> stillFor_;
    bool busy_ = false;
    QString status_ = QStringLiteral("unknown");
    QString reviewNote_;
    QString error_;

    QLabel* statusLine_ = nullptr;
    QLabel* note_ = nullptr;
    PosButton* check_ = nullptr;
    QWidget* form_ = nullptr;
    QLabel* noPermission_ = nullptr;
    QLineEdit* shop_ = nullptr;
    QLineEdit* contact_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLineEdit* mid_ = nullptr;
    QLabel* shopError_ = nullptr;
    QLabel* contactError_ = nullptr;
    QLabel* phoneError_ = nullptr;
    QCheckBox* consent_ = nullptr;
    PosButton* send_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* errorLine_ = nullptr;
};

}  // namespace korvanta
