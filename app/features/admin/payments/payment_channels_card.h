#pragma once
// The shop's payment channels on the payments settings page: one row per
// channel in checkout order with its switch, its editor and a drag handle.
// The card never stores anything: every change goes back to the page as a
// new list through onChanged. Channels with a card terminal hand their
// switch and editor to the card-terminal panel. A person who is not the
// shop owner cannot change or move the owner-managed channels.
//
// Object names: "payment_channels_card", "payment_channels_demo",
// "payment_channels_add", per channel id "payment_channel_row_<id>",
// "payment_channel_switch_<id>", "payment_channel_edit_<id>",
// "payment_channel_handle_<id>" (property "locked": cannot start a drag),
// "payment_channel_subtitle_<id>".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/domain/models/payment_channel.h"

class QStackedLayout;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PaymentChannelRowList;

class PaymentChannelsCard : public QWidget {
    Q_OBJECT
public:
    using Channels = QList<PaymentChannel>;
    struct Input {
        Channels channels;
        std::function<void(const Channels&)> onChanged;
        // The channel's terminal in one line; none for a channel without one.
        std::function<std::optional<QString>(const PaymentChannel&)> terminalSubtitle;
        std::function<void(const PaymentChannel&)> onEditTerminal;
        std::function<void(const PaymentChannel&, bool)> onSetTerminalEnabled;
    };

    PaymentChannelsCard(platform::EngineContext& ctx, Input input, QWidget* parent = nullptr);
    ~PaymentChannelsCard() override;

    // The row's second line: the kind, the merchant box and the off state.
    static QString subtitleFor(const PaymentChannel& channel,
                               const std::optional<QString>& terminalSubtitle);
    // The list after a drag from index from to index to, where to counts
    // the dragged row as still present; the list as it was for indexes out
    // of range.
    static Channels moved(const Channels& channels, int from, int to);

    const Channels& channels() const { return input_.channels; }
    // The page's new list; the rows are made anew.
    void setChannels(Channels channels);

    bool hasTerminal(const PaymentChannel& channel) const;
    // What the row's switch, a drop and the editor buttons do.
    void switchChannel(const QString& id, bool enabled);
    void moveChannel(int from, int to);
    // Opens the channel's view: the terminal form, the read-only view of an
    // owner-managed channel for staff who are not the owner, or the channel
    // editor (none: a new channel), whose answer is applied to the list.
    void edit(const std::optional<PaymentChannel>& channel);
    // Whether changed may replace the page's list; says why not.
    bool allowDraft(const Channels& changed);

private:
    static QCoro::Task<void> runEdit(QPointer<PaymentChannelsCard> self,
                                     platform::EngineContext* ctx,
                                     std::optional<PaymentChannel> channel);
    static QCoro::Task<void> showOwnerMerchant(QPointer<PaymentChannelsCard> self,
                                               platform::EngineContext* ctx,
                                               PaymentChannel channel);
    void rebuild();
    QWidget* buildRow(const PaymentChannel& channel, int index, bool owner);
    bool owner() const;

    platform::EngineContext* ctx_;
    Input input_;
    QStackedLayout* stack_ = nullptr;
    QWidget* demo_ = nullptr;
    QWidget* frame_ = nullptr;
    PaymentChannelRowList* rows_ = nullptr;
};

}  // namespace korvanta
