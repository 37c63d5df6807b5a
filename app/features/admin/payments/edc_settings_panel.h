#pragma once
// The card-terminal panel of the payments settings: the four terminals'
// shop-wide settings, their payment channels kept in line with them, and
// the full-page terminal editor.
//
// Object names: "edc_loading" (spinner), "edc_demo" (demo notice). Editor:
// "edc_edit_enabled", "edc_edit_demo", "edc_edit_link", "edc_edit_mid",
// "edc_edit_tid", "edc_edit_addr", "edc_edit_timeout", "edc_edit_apply".

#include <QCoro/QCoroTask>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/payments/edc/edc_models.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QStackedLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct PaymentChannel;
struct StoreSession;
using EdcSettings = QMap<EdcProvider, EdcTerminalConfig>;

// One top notice of 4 s near context.
void edcToast(QWidget* context, const QString& message);

// Texts of the terminal settings.
QString edcLinkLabel(EdcLinkType link);
QString edcLinkHint(EdcLinkType link);
// The link label, "MID …", "TID …" and "โหมดทดลอง", those that apply, joined by " · ".
QString edcSubtitle(const EdcTerminalConfig& config);
// The whole number of the trimmed text (120 when it is none) clamped to 15..600.
int edcTimeoutFrom(const QString& text);
// Whether the config's payment channel should be on.
bool edcChannelWanted(const EdcTerminalConfig& config);

class EdcSettingsPanel : public QWidget {
    Q_OBJECT
public:
    using ContentBuilder = std::function<QWidget*(EdcSettingsPanel& panel)>;
    // Channel id -> its wanted flag.
    using ChannelFlags = QMap<QString, std::optional<bool>>;
    using FlagsCallback = std::function<void(const ChannelFlags&)>;

    EdcSettingsPanel(platform::EngineContext& ctx, ContentBuilder content, FlagsCallback flags,
                     QWidget* parent = nullptr);
    ~EdcSettingsPanel() override;

    const EdcSettings& configs() const { return configs_; }
    bool loading() const { return loading_; }
    bool saving() const { return saving_; }
    const std::shared_ptr<const StoreSession>& openedSession() const { return opened_; }

    // A session exists with the opened store id and staff id.
    bool sameActor() const;
    // The working config of the channel's terminal; none for other channels.
    std::optional<EdcTerminalConfig> configFor(const PaymentChannel& channel) const;
    std::optional<QString> channelSubtitle(const PaymentChannel& channel) const;
    // Pushes the terminal editor of the channel's provider.
    void editChannel(const PaymentChannel& channel);
    void setChannelEnabled(const PaymentChannel& channel, bool enabled);
    // True when the terminal settings were stored and the terminal channels
    // brought in line; a failure of either is thrown after saving ends.
    QCoro::Task<bool> save(bool toast = false);
    void notifyChannelFlags();
    // Brings the stored payment channels in line with the working configs.
    QCoro::Task<void> syncPaymentChannels();

    // The editor's apply: taken only while the actor is the same and no save
    // runs. Answers whether it was taken.
    bool applyConfig(const EdcTerminalConfig& config);

private:
    static QCoro::Task<void> runLoad(QPointer<EdcSettingsPanel> self, QString storeId);
    static QCoro::Task<bool> runSave(QPointer<EdcSettingsPanel> self, bool toast);
    void showLoaded();
    QString openedStoreId() const;

    platform::EngineContext* ctx_;
    ContentBuilder content_;
    FlagsCallback flags_;
    std::shared_ptr<const StoreSession> opened_;
    EdcSettings configs_;
    bool loading_ = true;
    bool saving_ = false;
    QStackedLayout* stack_ = nullptr;
    QWidget* spinnerBox_ = nullptr;
};

// The form of the editor page, on its own copy of the config; "ใช้ค่านี้"
// hands the config the fields describe to onApply.
class EdcEditForm : public QWidget {
    Q_OBJECT
public:
    EdcEditForm(const EdcTerminalConfig& config, QList<QWidget*> extras,
                std::function<void(const EdcTerminalConfig&)> onApply, QWidget* parent = nullptr);
    EdcTerminalConfig build() const;

private:
    EdcTerminalConfig config_;
    std::function<void(const EdcTerminalConfig&)> onApply_;
    QCheckBox* enabled_ = nullptr;
    QCheckBox* demo_ = nullptr;
    QComboBox* link_ = nullptr;
    QLineEdit* mid_ = nullptr;
    QLineEdit* tid_ = nullptr;
    QLineEdit* addr_ = nullptr;
    QLineEdit* timeout_ = nullptr;
};

// The pushed editor page; "ใช้ค่านี้" hands the form's config to apply and
// closes the page when apply answers true.
class EdcEditPage : public QWidget {
    Q_OBJECT
public:
    using Apply = std::function<bool(const EdcTerminalConfig&)>;
    EdcEditPage(const EdcTerminalConfig& config, Apply apply, QList<QWidget*> extras = {},
                QWidget* parent = nullptr);
    EdcEditForm* form() const { return form_; }

private:
    EdcEditForm* form_ = nullptr;
};

}  // namespace korvanta
