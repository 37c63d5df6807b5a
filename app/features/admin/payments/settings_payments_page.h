#pragma once
// "/admin/settings/payments": the shop's working list of payment channels
// while the page is open, the card-terminal panel around the channels card,
// and the save that stores the terminals first and then the channel list
// merged with what the panel and other tills stored meanwhile. The older
// routes "/admin/settings/promptpay" and "/admin/settings/edc" forward here.
//
// Object names: "settings_payments_page", "payments_save_all",
// "payments_bar_save", "payments_demo" (the demo shop's restricted page);
// "settings_forward_spinner" and "settings_edc_demo" on the forwarding pages.

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/domain/models/payment_channel.h"

class QStackedLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class EdcSettingsPanel;
class PaymentChannelsCard;
class PosAppBarSaveButton;
class PosButton;
struct StoreSession;

class SettingsPaymentsPage : public QWidget {
    Q_OBJECT
public:
    using Channels = QList<PaymentChannel>;

    explicit SettingsPaymentsPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~SettingsPaymentsPage() override;

    // The list to store: the page's channels, then the stored terminal
    // channels the page lacks, then the other stored channels it lacks and
    // did not remove, all in stored order; the terminal channels take the
    // stored flags.
    static Channels merged(const Channels& page, const Channels& stored,
                           const QSet<QString>& removedIds);

    const Channels& channels() const { return channels_; }
    const QSet<QString>& removedIds() const { return removedIds_; }
    bool saving() const { return saving_; }
    EdcSettingsPanel* panel() const;
    PaymentChannelsCard* card() const;
    // A session exists with the opened store id and staff id.
    bool sameActor() const;
    // The app-bar save and "บันทึกทั้งหมด".
    void save();
    // The card's new list; ids it lacks count as removed on this page
    // until they come back.
    void changeChannels(const Channels& next);

private:
    void build();
    void redraw();
    void replaceChannels(Channels channels);
    void applyChannelFlags(const QMap<QString, std::optional<bool>>& flags);
    bool demoNow() const;
    QString openedStoreId() const;
    static QCoro::Task<void> runRestore(QPointer<SettingsPaymentsPage> self);
    static QCoro::Task<void> runSave(QPointer<SettingsPaymentsPage> self);

    platform::EngineContext* ctx_;
    std::shared_ptr<const StoreSession> opened_;
    Channels channels_;
    QSet<QString> removedIds_;
    bool saving_ = false;
    bool restoreNoticeShown_ = false;

    QStackedLayout* stack_ = nullptr;
    QWidget* demo_ = nullptr;
    QWidget* main_ = nullptr;
    QPointer<EdcSettingsPanel> panel_;
    QPointer<PaymentChannelsCard> card_;
    PosAppBarSaveButton* barSave_ = nullptr;
    PosButton* saveAll_ = nullptr;
};

// "/admin/settings/promptpay": a spinner, then the payments page.
class SettingsPromptPayPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPromptPayPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
};

// "/admin/settings/edc": the demo shop's notice, else as the PromptPay route.
class SettingsEdcPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsEdcPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
};

// Registers the three pages.
void registerPaymentSettingsPages(platform::EngineContext& ctx);

}  // namespace korvanta
