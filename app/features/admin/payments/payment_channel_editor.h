#pragma once
// The payment channel editor of the channels card: a new channel or one
// without a card terminal, its kind, icon and switch, and the data it needs
// at checkout: the transfer channel's QR image (this device, this shop),
// the merchant QR data of the TrueMoney box, LINE Pay box and Paotang
// channels (shop-wide, stored at the editor's save) and any other
// channel's merchant text (this device). The page answers true (saved),
// false ("ลบ") or nothing; the card applies the answer to its list.
//
// Also the read-only views staff who are not the owner get of the
// owner-managed channels.
//
// Object names: "payment_channel_editor", "payment_channel_fallback",
// "payment_channel_name", "payment_channel_kind_<cash|promptPay|edc|custom>",
// "payment_channel_icon_<key>" (property "selected"),
// "payment_channel_enabled", "payment_channel_biller", "payment_channel_tm_shop",
// "payment_channel_tm_branch", "payment_channel_ref1", "payment_channel_ref2",
// "payment_channel_ref3", "payment_channel_qr_image", "payment_channel_qr_pick",
// "payment_channel_qr_remove", "payment_channel_error", "payment_channel_remove",
// "payment_channel_undeletable", "payment_channel_cancel", "payment_channel_save".
// Views: "payment_owner_merchant", "payment_owner_merchant_state",
// "payment_owner_merchant_empty", "payment_owner_merchant_line_<1..4>",
// "payment_owner_view_close".

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/domain/models/payment_channel.h"
#include "app/features/admin/payments/prompt_pay_settings_panel.h"

class QLabel;
class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;
class PosChip;
class PosSwitch;
struct StoreSession;

// What the editor works on from its opening until its answer is applied.
struct PaymentChannelEditorState {
    std::optional<PaymentChannel> channel;  // none: a new channel
    std::shared_ptr<const StoreSession> opened;
    QString openedStoreId;

    QString name;
    QString iconKey = QStringLiteral("cash");
    PaymentChannelKind kind = PaymentChannelKind::custom;
    bool enabled = true;
    QString id;
    bool isPromptPay = false;
    bool isTrueMoneyBox = false;
    bool isLinePayBox = false;
    bool isPaotang = false;
    bool usesImage = false;

    QString qrPayload;
    QString deviceFallback;  // a merchant channel's data older versions kept on the device
    QString billerId;
    QString trueMoneyShopCode;
    QString trueMoneyBranchCode;
    QString reference1;  // LINE Pay reference 1, Paotang shop code
    QString reference2;  // LINE Pay reference 2, Paotang wallet transaction code
    QString reference3;
    bool payloadIsTrueMoneyBox = false;
    bool payloadIsLinePayBox = false;

    std::optional<QByteArray> image;  // JPEG
    bool imageCleared = false;
    QString error;
    bool promptPaySaving = false;

    bool isNew() const { return !channel.has_value(); }
    // The channel as edited: its id, the trimmed name, icon, kind, switch
    // and the given payload.
    PaymentChannel edited(const QString& payload = {}) const;
    bool isMerchant() const { return isTrueMoneyBox || isLinePayBox || isPaotang; }
    // The transfer channel's image section (Paotang builds its code instead).
    bool showsImage() const { return usesImage && !isPaotang; }
};

// "pay_" + the milliseconds written in base 36, lower case.
QString newPaymentChannelId(qint64 millisSinceEpoch);

// The state for channel (none: a new channel, its id from the engine's
// clock), opened by session; reads the stored settings and this device's
// stores.
QCoro::Task<PaymentChannelEditorState> preparePaymentChannelEditor(
    platform::EngineContext& ctx, std::optional<PaymentChannel> channel,
    std::shared_ptr<const StoreSession> opened);

// The payload a save stores for every channel but the transfer image one:
// the merchant builders' code, empty to clear, or the current payload.
// FormatError with the builder's message for bad merchant data.
QString editedPaymentPayload(const PaymentChannelEditorState& state);

class PaymentChannelEditorPage : public QWidget {
    Q_OBJECT
public:
    using State = PaymentChannelEditorState;

    // state is shared with the opener, which reads it after the answer.
    PaymentChannelEditorPage(platform::EngineContext& ctx, std::shared_ptr<State> state,
                             QWidget* parent = nullptr);

    const State& state() const { return *state_; }
    PromptPaySettingsPanel* promptPayPanel() const { return panel_; }
    // The signed-in session's store id is the opened one.
    bool sameShop() const;

    void save();
    void pickQr();
    void clearImage();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> runSave(QPointer<PaymentChannelEditorPage> self,
                                     platform::EngineContext* ctx);
    static QCoro::Task<void> runPick(QPointer<PaymentChannelEditorPage> self);
    QWidget* buildBody();
    void refresh();
    void setError(const QString& text);
    void finish(std::optional<bool> answer);

    platform::EngineContext* ctx_;
    std::shared_ptr<State> state_;
    QPointer<PromptPaySettingsPanel> panel_;
    QLineEdit* name_ = nullptr;
    QList<PosChip*> kinds_;
    QList<QWidget*> icons_;
    QLabel* image_ = nullptr;
    PosButton* pick_ = nullptr;
    PosButton* remove_ = nullptr;
    QLabel* error_ = nullptr;
    PosButton* save_ = nullptr;
    bool focused_ = false;
};

// The read-only view of a merchant channel: the stored channel of
// channel's id (channel itself, off and without data, when the stored list
// lacks it), following the stored settings while it is open.
QWidget* makeOwnerMerchantPage(platform::EngineContext& ctx, const PaymentChannel& channel);
// The read-only PromptPay page: the panel and "ปิด".
QWidget* makeOwnerPromptPayPage(platform::EngineContext& ctx);

}  // namespace korvanta
