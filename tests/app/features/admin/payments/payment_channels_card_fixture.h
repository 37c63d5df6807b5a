#pragma once
// The channels card on a pushed page of the payments test harness, with
// what it hands back to the page recorded.

#include <QAbstractButton>

#include "app/features/admin/payments/payment_channels_card.h"
#include "payment_settings_test_support.h"

namespace korvanta::testing {

class PaymentChannelsCardFixture : public PaymentSettingsTest {
public:
    using Channels = QList<PaymentChannel>;

    // The card on a pushed page; terminals holds the ids that have a terminal.
    PaymentChannelsCard* open(Channels channels, QStringList terminals = {}) {
        PaymentChannelsCard::Input input;
        input.channels = std::move(channels);
        input.onChanged = [this](const Channels& next) {
            changes << next;
            card->setChannels(next);
        };
        input.terminalSubtitle = [terminals](const PaymentChannel& c) -> std::optional<QString> {
            if (!terminals.contains(c.id)) return std::nullopt;
            return QStringLiteral("USB · MID M1");
        };
        input.onEditTerminal = [this](const PaymentChannel& c) { terminalEdits << c.id; };
        input.onSetTerminalEnabled = [this](const PaymentChannel& c, bool on) {
            terminalSwitches << std::make_pair(c.id, on);
        };
        card = new PaymentChannelsCard(*engine.ctx, std::move(input));
        nav->pushPage(card);
        runFor(50);
        return card;
    }
    QAbstractButton* editButton(const char* id) {
        return child<QAbstractButton>(card, QStringLiteral("payment_channel_edit_") + id);
    }

    PaymentChannelsCard* card = nullptr;
    QList<Channels> changes;
    QStringList terminalEdits;
    QList<std::pair<QString, bool>> terminalSwitches;
};

}  // namespace korvanta::testing
