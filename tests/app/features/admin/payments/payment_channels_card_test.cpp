/*
 * Checks how the channels card words, orders, locks and switches its rows. Two plain tests call
 * the static helpers for the subtitle and for moving a row. The widget tests sign in, open a card
 * and act on widgets found by object names that end in the channel id. A change that gets through
 * is recorded in changes and set back on the card, so the next action starts from the changed
 * list. A refused change leaves changes alone and is told apart by the notice text.
 */
#include "app/features/admin/payments/payment_channels_card.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/pos_switch.h"
#include "payment_channels_card_fixture.h"
#include "shots.h"

namespace korvanta {
namespace {

using testing::kPayShop;
using Channels = QList<PaymentChannel>;

// Builds a channel for the tables below. A null name falls back to the id, while ids and payloads
// are read as Latin-1 and names as UTF-8, since some names are Thai.
PaymentChannel channel(const char* id, PaymentChannelKind kind, const char* name = nullptr,
                       bool enabled = true, const char* qr = "") {
    PaymentChannel c;
    c.id = QLatin1String(id);
    c.name = name ? QString::fromUtf8(name) : c.id;
    c.kind = kind;
    c.enabled = enabled;
    c.qrPayload = QLatin1String(qr);
    return c;
}

class PaymentChannelsCardTest : public testing::PaymentChannelsCardFixture {
public:
    // Null when the card shows no such row; the id must match the end of the object name exactly.
    QWidget* row(const char* id) {
        return child(card, QStringLiteral("payment_channel_row_") + id);
    }
    PosSwitch* toggle(const char* id) {
        return child<PosSwitch>(card, QStringLiteral("payment_channel_switch_") + id);
    }
    // A handle that is not found reads as not locked.
    bool locked(const char* id) {
        QWidget* h = child(card, QStringLiteral("payment_channel_handle_") + id);
        return h && h->property("locked").toBool();
    }
    // Presses the handle of id, moves the pointer to just below the middle
    // of the row of target and lets go.
    void dragBelow(const char* id, const char* target) {
        QWidget* handle = child(card, QStringLiteral("payment_channel_handle_") + id);
        QWidget* to = row(target);
        if (!handle || !to) return;
        // The events go to the handle, so both points are in its own coordinates. The end point is
        // taken from the target row through global coordinates, 4 pixels under the middle, so the
        // drop counts as after that row and not before it.
        const QPoint start = handle->rect().center();
        const QPoint end =
            handle->mapFromGlobal(to->mapToGlobal(QPoint(to->width() / 2, to->height() / 2 + 4)));
        const auto send = [handle](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(at), handle->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &e);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        // The pointer passes the halfway point before the end, so the drag sees it travel and not
        // one jump.
        send(QEvent::MouseMove, (start + end) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, end, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, end, Qt::NoButton);
        QApplication::processEvents();
    }
    // Lists the ids of the shown rows in the order of the card's child tree. Hidden rows are
    // skipped, and mid(20) cuts off the 20 characters of "payment_channel_row_".
    QStringList rowOrder() {
        QApplication::processEvents();  // new rows show on the next turn
        QStringList out;
        for (QWidget* w : card->findChildren<QWidget*>())
            if (w->objectName().startsWith(QLatin1String("payment_channel_row_")) &&
                w->isVisibleTo(card))
                out << w->objectName().mid(20);
        return out;
    }
};

// The subtitle is the kind, or the terminal's text where one is given, then what the QR box does,
// then the off mark. " True Money " with a payload still matches the TrueMoney box, so blanks in
// the name must not matter.
TEST(PaymentChannelsCardTexts, SubtitleNamesKindBoxAndOffState) {
    using K = PaymentChannelKind;
    const struct {
        PaymentChannel channel;
        // Empty when the channel has no terminal; an EDC channel then falls back to its kind.
        std::optional<QString> terminal;
        const char* subtitle;
    } cases[] = {
        {channel("cash", K::cash), {}, "เงินสด"},
        {channel("promptpay", K::promptPay, "พร้อมเพย์", false), {}, "พร้อมเพย์ · ปิดอยู่"},
        {channel("tm_box", K::custom, " True Money ", false, "000201"),
         {},
         "อื่นๆ · QR กล่อง TrueMoney ตามยอดบิล · ปิดอยู่"},
        // The transfer channel never shows a box, whatever its name.
        {channel("transfer", K::custom, "TrueMoney", true, "000201"), {}, "เงินโอน · อัพโหลด QR ได้"},
        {channel("pay_lp", K::custom, "Line Pay", true, "000201"),
         {},
         "อื่นๆ · QR กล่อง LINE Pay ตามยอดบิล"},
        // A box without merchant data is only its kind.
        {channel("truemoney", K::custom, "TrueMoney"), {}, "อื่นๆ"},
        {channel("pay_x", K::custom, " เป๋าตัง "), {}, "เป๋าตัง · สร้าง QR ตามยอดบิล"},
        {channel("edc_scb", K::edc, "SCB EDC"), QStringLiteral("USB · MID M1"), "USB · MID M1"},
        {channel("edc_scb", K::edc, "SCB EDC", false), {}, "EDC / SoftPOS · ปิดอยู่"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaymentChannelsCard::subtitleFor(c.channel, c.terminal),
                  QString::fromUtf8(c.subtitle))
            << c.channel.id.toStdString() << " " << c.channel.name.toStdString();
}

// The target is an index in the list before the row is taken out. Moving 0 to 2 in "abc" puts a in
// front of c, giving "bac", and 0 to 3 puts it last. Both 1 to 1 and 1 to 2 leave b where it is. A
// target of 4, or a source of -1 or 3, is out of range and returns the list as it was.
TEST(PaymentChannelsCardTexts, MoveCountsTheDraggedRowAsStillPresent) {
    const Channels list = {channel("a", PaymentChannelKind::custom),
                           channel("b", PaymentChannelKind::custom),
                           channel("c", PaymentChannelKind::custom)};
    const struct {
        int from, to;
        const char* order;
    } cases[] = {{0, 2, "bac"}, {0, 3, "bca"}, {2, 0, "cab"},  {1, 1, "abc"},
                 {1, 2, "abc"}, {0, 4, "abc"}, {-1, 0, "abc"}, {3, 0, "abc"}};
    for (const auto& c : cases) {
        QString order;
        for (const PaymentChannel& ch : PaymentChannelsCard::moved(list, c.from, c.to))
            order += ch.id;
        EXPECT_EQ(order, QLatin1String(c.order)) << c.from << " -> " << c.to;
    }
}

// A cashier may reorder and switch ordinary channels but not the merchant ones, and PromptPay sits
// between: its switch is off limits, yet its row may move.
TEST_F(PaymentChannelsCardTest, ACashierCannotChangeOrMoveWhatTheOwnerManages) {
    signIn(cashier);
    // A channel of the shop's own named like the box counts as one.
    const Channels list = PaymentChannel::builtins() +
                          Channels{channel("pay_tm", PaymentChannelKind::custom, " True Money ")};
    open(list);
    EXPECT_EQ(rowOrder(), ids(list));

    EXPECT_FALSE(toggle("promptpay")->isEnabled());
    // The button stays usable for a cashier but its tip offers to view, not to edit.
    EXPECT_EQ(editButton("promptpay")->toolTip(), QStringLiteral("ดูข้อมูล"));
    EXPECT_TRUE(editButton("promptpay")->isEnabled());
    EXPECT_FALSE(locked("promptpay"));
    // "pay_tm" is not a built-in; its name alone makes it a merchant channel.
    for (const char* merchant : {"truemoney", "linepay", "paotang", "pay_tm"}) {
        SCOPED_TRACE(merchant);
        EXPECT_TRUE(locked(merchant));
        EXPECT_FALSE(toggle(merchant)->isEnabled());
    }
    EXPECT_TRUE(toggle("card")->isEnabled());
    EXPECT_EQ(editButton("card")->toolTip(), QStringLiteral("แก้ไข"));
    EXPECT_FALSE(locked("card"));
    testing::shot(window.get(), "payment_channels_card_cashier");

    // "card" (3) from above the TrueMoney box (8) to below it shifts the box;
    // the box's own handle is a lock.
    dragBelow("card", "truemoney");
    // Dropping card under the box would bring the box from index 8 to 7, so the whole move is
    // refused with a notice, although the dragged row itself is an ordinary one.
    EXPECT_EQ(notice(), QStringLiteral("ใช้ข้อมูลช่องทางรับเงินที่เจ้าของร้านตั้งค่า พนักงานเปลี่ยนไม่ได้"));
    EXPECT_EQ(host->current()->durationMs, 4000);
    EXPECT_TRUE(changes.isEmpty());
    // Cleared so that the empty notice below shows that a drag on a locked handle does nothing at
    // all, not even a refusal.
    clearNotice();
    dragBelow("truemoney", "cash");
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(notice(), QString());
    EXPECT_EQ(rowOrder(), ids(list));

    // Moves that keep every merchant channel in place and ordinary switches pass.
    card->moveChannel(3, 0);
    toggle("welfare")->click();
    // One entry for the move and one for the switch, in that order.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0].first().id, QStringLiteral("card"));
    EXPECT_FALSE(find(changes[1], "welfare")->enabled);
    // The switch shows off because the changed list was set back on the card.
    EXPECT_FALSE(toggle("welfare")->isChecked());
    // The PromptPay row still moves when nothing owner-managed shifts.
    card->moveChannel(2, 4);
    // With card in front, PromptPay stands at index 2. Target 4 still counts its own row, so it
    // lands at index 3.
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(ids(changes[2]).indexOf(QStringLiteral("promptpay")), 3);
    EXPECT_EQ(notice(), QString());

    // A switch the code reaches anyway is refused the same way.
    card->switchChannel(QStringLiteral("promptpay"), false);
    // The call goes past the disabled switch, so the card has to check the rights itself and not
    // rely on the widget's state.
    EXPECT_EQ(changes.size(), 3);
    EXPECT_FALSE(notice().isEmpty());
}

TEST_F(PaymentChannelsCardTest, TheOwnerMaySwitchMoveAndEditEveryRow) {
    signIn(owner);
    open(PaymentChannel::builtins());
    for (const PaymentChannel& c : PaymentChannel::builtins()) {
        SCOPED_TRACE(c.id.toStdString());
        // Kept in a local because the helpers take a plain pointer into these bytes.
        const QByteArray id = c.id.toLatin1();
        EXPECT_TRUE(toggle(id.constData())->isEnabled());
        EXPECT_FALSE(locked(id.constData()));
        EXPECT_EQ(editButton(id.constData())->toolTip(), QStringLiteral("แก้ไข"));
    }
    testing::shot(window.get(), "payment_channels_card_owner");
    dragBelow("card", "truemoney");
    toggle("promptpay")->click();
    ASSERT_EQ(changes.size(), 2);
    // The drop after the box is target 9; taking card out of index 3 first makes that index 8. The
    // same drag is refused for a cashier.
    EXPECT_EQ(ids(changes[0]).indexOf(QStringLiteral("card")), 8);
    EXPECT_EQ(rowOrder(), ids(changes.last()));
    EXPECT_FALSE(find(changes[1], "promptpay")->enabled);
    EXPECT_EQ(notice(), QString());

    // Losing ownership locks the rows on the next turn.
    signIn(cashier);
    runFor(20);
    EXPECT_FALSE(toggle("promptpay")->isEnabled());
    EXPECT_TRUE(locked("truemoney"));
}

// edc_scb has a terminal and edc_kbank has none, so the same clicks take two different paths out
// of the card.
TEST_F(PaymentChannelsCardTest, ATerminalChannelSwitchesAndEditsThroughThePanel) {
    signIn(owner);
    const PaymentChannel scb = channel("edc_scb", PaymentChannelKind::edc, "SCB EDC", false);
    const PaymentChannel kbank = channel("edc_kbank", PaymentChannelKind::edc, "KBank EDC", false);
    open({scb, kbank}, {QStringLiteral("edc_scb")});
    EXPECT_EQ(child<QLabel>(card, "payment_channel_subtitle_edc_scb")->text(),
              QStringLiteral("USB · MID M1 · ปิดอยู่"));
    EXPECT_EQ(child<QLabel>(card, "payment_channel_subtitle_edc_kbank")->text(),
              QStringLiteral("EDC / SoftPOS · ปิดอยู่"));

    toggle("edc_scb")->click();
    // The switch of a channel with a terminal is passed on as a request. The callback here records
    // it without changing the list, which is why the row stays off.
    ASSERT_EQ(terminalSwitches.size(), 1);
    EXPECT_EQ(terminalSwitches[0], std::make_pair(QStringLiteral("edc_scb"), true));
    EXPECT_TRUE(changes.isEmpty());
    // Until the panel reports, the row keeps the page's value.
    EXPECT_FALSE(toggle("edc_scb")->isChecked());

    toggle("edc_kbank")->click();
    // Without a terminal the switch is an ordinary list change, and no second request is made.
    EXPECT_EQ(terminalSwitches.size(), 1);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_TRUE(find(changes[0], "edc_kbank")->enabled);

    editButton("edc_scb")->click();
    EXPECT_EQ(terminalEdits, QStringList{QStringLiteral("edc_scb")});
}

// In the demo shop the notice takes the place of the rows, even for an owner and with the built-in
// channels handed in.
TEST_F(PaymentChannelsCardTest, TheDemoShopSeesTheNotice) {
    signIn(owner, DemoShop::storeId());
    open(PaymentChannel::builtins());
    auto* demo = child<DemoFeatureNotice>(card, "payment_channels_demo");
    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(demo->featureTitle(), QStringLiteral("ช่องทางรับเงินจริง"));
    EXPECT_TRUE(demo->isVisibleTo(card));
    EXPECT_TRUE(rowOrder().isEmpty());
}

}  // namespace
}  // namespace korvanta
