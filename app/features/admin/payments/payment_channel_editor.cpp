/*
 * Builds the editor page of one payment channel and two view pages of the owner's settings.
 * preparePaymentChannelEditor first gathers the form's data from the shop settings or this device
 * into a shared state; the page writes edits straight into that state, and refresh redraws what
 * depends on it. Saving goes through the PromptPay panel, into the shop settings for owner-managed
 * merchant channels, or into this device's stores for the rest. The page closes its route with
 * true for saved, false for remove and no answer for cancel; the removal itself is left to the
 * opener.
 */
#include "app/features/admin/payments/payment_channel_editor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_switch.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/admin/payments/edc_settings_panel.h"
#include "app/features/admin/payments/payments_kit.h"
#include "app/features/admin/payments/prompt_pay_settings_panel.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/pay_view_kit.h"
#include "app/services/media/product_image_codec.h"
#include "app/services/payments/box_bill_payment_qr.h"
#include "app/services/payments/line_pay_box_qr.h"
#include "app/services/payments/merchant_qr.h"
#include "app/services/payments/paotang_bill_payment_qr.h"
#include "app/services/payments/true_money_box_qr.h"
#include "app/services/settings/device_merchant_qr_store.h"
#include "app/services/settings/device_payment_qr_store.h"
#include "app/services/settings/shop_settings_hydration.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr int kBodyMaxWidth = 520;
constexpr int kImageSide = 160;
// The bank-transfer channel keeps a QR picture instead of a code, so runSave writes no payload for
// this id.
const QString kTransferId = QStringLiteral("transfer");

// Empty when nobody is signed in, the same value the editor state gets when opened without a
// session.
QString sessionStoreId(EngineContext& ctx) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    return session ? session->storeId : QString();
}

QLabel* text(const QString& value, QRgb color, qreal size, int weight, QWidget* parent,
             const QString& name = {}) {
    return edcText(value, color, size, weight, parent, name);
}

// A body that scrolls, its column at most maxWidth wide in the middle.
QWidget* scrollingBody(QWidget* column, int maxWidth) {
    QScrollArea* scroll = payview::plainScroll(nullptr);
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(20, 16, 20, 16);
    column->setMaximumWidth(maxWidth);
    // AlignTop keeps a short column at the top instead of stretching it over the full height.
    row->addWidget(column, 1, Qt::AlignTop);
    scroll->setWidget(holder);
    return scroll;
}

// Does nothing when the widget sits on no route. The default result closes without an answer.
void closeRoute(QWidget* w, platform::RouteResult result = {}) {
    if (platform::Route* route = platform::Route::of(w)) route->close(std::move(result));
}

PosButton* closeButton(QWidget* parent) {
    auto* close = new PosButton(PosButtonKind::text, QStringLiteral("ปิด"), parent);
    close->setObjectName(QStringLiteral("payment_owner_view_close"));
    close->setOnPressed([close] { closeRoute(close); });
    return close;
}

// One of the 16 icon tiles.
class IconTile : public QAbstractButton {
public:
    // The tile shows no text, so the key doubles as its accessible name.
    IconTile(const QString& key, QWidget* parent) : QAbstractButton(parent), key_(key) {
        setObjectName(QStringLiteral("payment_channel_icon_") + key);
        setAccessibleName(key);
        setFixedSize(52, 52);
        setCursor(Qt::PointingHandCursor);
    }
    const QString& key() const { return key_; }
    void setSelected(bool on) {
        // Kept as a dynamic property that paintEvent reads. Setting one does not repaint a
        // custom-drawn widget, hence the update().
        setProperty("selected", on);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const bool on = property("selected").toBool();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 1 px inset leaves room for the 2 px selected border: half of the pen falls outside
        // the box, so a 52 px tile is filled exactly to its edge.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(PosTheme::color(on ? PosColors::crimson : PosColors::line), on ? 2 : 1));
        p.setBrush(PosTheme::color(on ? PosColors::paleRose : PosColors::white));
        p.drawRoundedRect(box, 12, 12);
        paintMaterialIcon(p, rect(), payview::channelIcon(PaymentChannelIcons::iconFor(key_)),
                          PosTheme::color(on ? PosColors::crimson : PosColors::slate), 24);
    }

private:
    QString key_;
};

// Order of the kind chips. refresh() pairs kinds_[i] with kKinds[i], so the chips must be created
// in this order and without gaps.
const struct {
    PaymentChannelKind kind;
    const char* name;
    const char* label;
} kKinds[] = {
    {PaymentChannelKind::cash, "cash", "เงินสด"},
    {PaymentChannelKind::promptPay, "promptPay", "พร้อมเพย์"},
    {PaymentChannelKind::edc, "edc", "EDC / SoftPOS"},
    {PaymentChannelKind::custom, "custom", "อื่นๆ"},
};

// The read-only view's body: redrawn from the stored settings.
class OwnerMerchantBody : public QWidget {
public:
    OwnerMerchantBody(EngineContext& ctx, PaymentChannel channel)
        : ctx_(&ctx), channel_(std::move(channel)) {
        setObjectName(QStringLiteral("payment_owner_merchant"));
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(10);
        // Lets an open page follow a change of the shop settings, such as a new code or the
        // channel being switched off.
        ctx.providers().watch(shopSettingsProvider, this, [this] { refresh(); });
    }
    // A second step after construction, because the page takes the body as its content while the
    // body needs the page to set its title.
    void setPage(PosFormPage* page) {
        page_ = page;
        refresh();
    }
    // The stored channel of the id, or the one opened, off and without data.
    PaymentChannel shown() const {
        for (const PaymentChannel& c : ctx_->providers().read(shopSettingsProvider).paymentChannels)
            if (c.id == channel_.id) return c;
        // Reached when the channel is no longer in the settings. Clearing the payload keeps the
        // codes from the time of opening off the screen.
        PaymentChannel off = channel_;
        off.enabled = false;
        off.qrPayload.clear();
        return off;
    }
    static QString titleOf(const PaymentChannel& c) { return c.name + QStringLiteral(" ของร้าน"); }

private:
    void refresh() {
        // Rebuilds the column from nothing. takeAt gives up ownership of the layout item, which is
        // deleted here, while its widget goes through deleteLater and so lives until control is
        // back in the event loop.
        while (QLayoutItem* item = column_->takeAt(0)) {
            if (QWidget* w = item->widget()) w->deleteLater();
            delete item;
        }
        const PaymentChannel c = shown();
        if (page_) page_->appBar()->titleLabel()->setText(titleOf(c));
        const QRgb ink = PosColors::ink;
        column_->addWidget(text(QStringLiteral("ใช้ข้อมูลช่องทางรับเงินที่เจ้าของร้านตั้งค่า พนักงานเปลี่ยนไม่ได้"),
                                PosColors::slate, 14, 400, this));
        column_->addWidget(text(c.enabled ? QStringLiteral("เปิดใช้งาน") : QStringLiteral("ปิดใช้งาน"),
                                c.enabled ? PosColors::crimson : PosColors::slate, 15, 700, this,
                                QStringLiteral("payment_owner_merchant_state")));
        const QMap<QString, QString> bill = BoxBillPaymentQr::read(c.qrPayload);
        // An empty map means there are no bill fields to show, and the page says so instead of
        // listing blank references.
        if (bill.isEmpty()) {
            column_->addWidget(text(QStringLiteral("เจ้าของร้านยังไม่ได้บันทึกข้อมูล QR ให้ร้าน"), ink, 14,
                                    500, this, QStringLiteral("payment_owner_merchant_empty")));
        } else {
            QStringList lines{
                QStringLiteral("Biller ID: ") + bill.value(QStringLiteral("01")),
                QStringLiteral("รหัสร้านค้า / อ้างอิง 1: ") + bill.value(QStringLiteral("02")),
                QStringLiteral("รหัสสาขา / อ้างอิง 2: ") + bill.value(QStringLiteral("03"))};
            // Reference 3 is listed for the two channel types whose code builders take one;
            // TrueMoney's does not.
            if (c.isPaotang() || c.isLinePayBox())
                lines << QStringLiteral("เลขอ้างอิง 3: ") +
                             PaotangBillPaymentQr::readReference3(c.qrPayload);
            for (int i = 0; i < lines.size(); ++i) {
                QLabel* line = text(lines[i], ink, 14, 500, this,
                                    QStringLiteral("payment_owner_merchant_line_%1").arg(i + 1));
                line->setTextInteractionFlags(Qt::TextSelectableByMouse);
                column_->addWidget(line);
            }
        }
        column_->addWidget(closeButton(this), 0, Qt::AlignRight);
        column_->addStretch(1);
    }

    EngineContext* ctx_;
    PaymentChannel channel_;
    QVBoxLayout* column_;
    QPointer<PosFormPage> page_;
};

}  // namespace

// ---- state ----------------------------------------------------------------------

PaymentChannel PaymentChannelEditorState::edited(const QString& payload) const {
    // Built from the state alone, not copied from the opened channel: a channel field not set here
    // ends up at its default. The payload is a parameter because it is worked out during the save.
    PaymentChannel c;
    c.id = id;
    c.name = name.trimmed();
    c.iconKey = iconKey;
    c.kind = kind;
    c.enabled = enabled;
    c.qrPayload = payload;
    return c;
}

// The time in milliseconds in base 36: 1000 becomes "pay_rs", since 27 * 36 + 28 = 1000. Two calls
// within the same millisecond give the same id.
QString newPaymentChannelId(qint64 millisSinceEpoch) {
    return QStringLiteral("pay_") + QString::number(millisSinceEpoch, 36).toLower();
}

// Runs before the page exists, so the form can be built in one go from finished data. The channel
// and session are taken by value and outlive the suspensions; ctx is a reference and must stay
// alive until the task ends.
QCoro::Task<PaymentChannelEditorState> preparePaymentChannelEditor(
    EngineContext& ctx, std::optional<PaymentChannel> channel,
    std::shared_ptr<const StoreSession> opened) {
    PaymentChannelEditorState s;
    s.channel = channel;
    s.opened = opened;
    s.openedStoreId = opened ? opened->storeId : QString();
    if (channel) {
        const PaymentChannel& c = *channel;
        s.name = c.name;
        // Tiles are matched by key, so an unknown key would leave none of them marked.
        s.iconKey =
            PaymentChannelIcons::keys().contains(c.iconKey) ? c.iconKey : QStringLiteral("cash");
        s.kind = c.kind;
        s.enabled = c.enabled;
        s.id = c.id;
        // Either the id or the kind is enough, so a PromptPay channel stored under another id is
        // recognised as well.
        s.isPromptPay =
            c.id == QLatin1String("promptpay") || c.kind == PaymentChannelKind::promptPay;
        s.isTrueMoneyBox = c.isTrueMoneyBox();
        s.isLinePayBox = c.isLinePayBox();
        s.isPaotang = c.isPaotang();
    } else {
        // A new channel needs its id now, because the device stores below and in runSave are keyed
        // by it.
        s.id = newPaymentChannelId(ctx.clock().nowUtc().millis());
    }
    // Overrides the stored kind for these two types. The order matters: if both flags were set,
    // Paotang's custom kind would win.
    if (s.isPromptPay) s.kind = PaymentChannelKind::promptPay;
    if (s.isPaotang) s.kind = PaymentChannelKind::custom;
    s.usesImage = s.id == kTransferId || s.isPaotang;

    if (s.isMerchant()) {
        // Dereferences channel without a test, so isMerchant() has to imply that one was passed
        // in.
        s.qrPayload = channel->qrPayload;
        // The code in the current shop settings replaces the one in the passed channel, which may
        // be an older copy.
        for (const PaymentChannel& c : ctx.providers().read(shopSettingsProvider).paymentChannels)
            if (c.id == s.id) {
                s.qrPayload = c.qrPayload;
                break;
            }
        // With no code in the shop, one still kept on this device is offered. A non-empty
        // deviceFallback also makes the form show the notice that saving will share it with the
        // whole shop.
        if (s.qrPayload.isEmpty()) {
            s.deviceFallback = co_await DeviceMerchantQrStore::load(ctx, s.id, s.openedStoreId);
            if (!s.deviceFallback.isEmpty()) s.qrPayload = s.deviceFallback;
        }
    } else {
        // Codes of the other channels are kept per device and shop, not in the shop settings.
        s.qrPayload = co_await DeviceMerchantQrStore::load(ctx, s.id, s.openedStoreId);
    }
    const QMap<QString, QString> bill = BoxBillPaymentQr::read(s.qrPayload);
    s.billerId = bill.value(QStringLiteral("01"));
    // Fields 02 and 03 fill two pairs of values. The TrueMoney section edits one pair, the LINE
    // Pay and Paotang section the other, and editedPaymentPayload reads the pair that belongs to
    // the channel's type.
    s.trueMoneyShopCode = s.reference1 = bill.value(QStringLiteral("02"));
    s.trueMoneyBranchCode = s.reference2 = bill.value(QStringLiteral("03"));
    s.reference3 = PaotangBillPaymentQr::readReference3(s.qrPayload);
    // Records what the loaded code is, whatever channel it was stored under; editedPaymentPayload
    // uses this to drop a box's code from an ordinary channel.
    s.payloadIsTrueMoneyBox = TrueMoneyBoxQr::read(s.qrPayload).has_value();
    s.payloadIsLinePayBox = LinePayBoxQr::read(s.qrPayload).has_value();
    if (channel && s.usesImage)
        s.image = co_await DevicePaymentQrStore::load(ctx, s.id, s.openedStoreId);
    co_return s;
}

// Turns the edited fields into the code to store, an empty string meaning none. runSave calls it
// inside a try block that shows a FormatError in the form.
QString editedPaymentPayload(const PaymentChannelEditorState& s) {
    if (s.isPaotang)
        return PaotangBillPaymentQr::build(s.billerId, s.reference1, s.reference2, s.reference3);
    // One filled reference is enough to attempt a build, so a half-filled pair goes to the builder
    // instead of being dropped. With both blank the function falls through to the empty code
    // below.
    if (s.isTrueMoneyBox &&
        (!s.trueMoneyShopCode.trimmed().isEmpty() || !s.trueMoneyBranchCode.trimmed().isEmpty()))
        return TrueMoneyBoxQr::build(s.billerId, s.trueMoneyShopCode, s.trueMoneyBranchCode);
    // Reference 1 decides here: when it is blank the code is cleared, even if references 2 or 3
    // are filled in.
    if (s.isLinePayBox && !s.reference1.trimmed().isEmpty())
        return LinePayBoxQr::build(s.billerId, s.qrPayload, s.reference1, s.reference2,
                                   s.reference3);
    // Blank references clear a box's code, although a biller ID may still be typed in.
    if (s.isTrueMoneyBox || s.isLinePayBox) return {};
    // A box's code belongs to the box channels only.
    if (s.payloadIsTrueMoneyBox || s.payloadIsLinePayBox) return {};
    // Channels without fields of their own keep the loaded code unchanged.
    return s.qrPayload;
}

// ---- editor page ------------------------------------------------------------------

PaymentChannelEditorPage::PaymentChannelEditorPage(EngineContext& ctx, std::shared_ptr<State> state,
                                                   QWidget* parent)
    : QWidget(parent), ctx_(&ctx), state_(std::move(state)) {
    setObjectName(QStringLiteral("payment_channel_editor"));
    const QString title =
        state_->isNew() ? QStringLiteral("เพิ่มช่องทางชำระเงิน") : QStringLiteral("แก้ไขช่องทางชำระเงิน");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosFormPage(title, scrollingBody(buildBody(), kBodyMaxWidth), this));
    // Ownership decides whether the PromptPay chip can be chosen, so it is watched. The watch and
    // the first refresh follow buildBody because refresh() uses error_ and save_, which are
    // created there.
    ctx.providers().watch(isShopOwnerProvider, this, [this] { refresh(); });
    refresh();
}

// Runs once. The sections are chosen from the prepared state, and choosing another kind later does
// not rebuild them: refresh() only updates the widgets that exist.
QWidget* PaymentChannelEditorPage::buildBody() {
    State& s = *state_;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const QRgb ink = PosColors::ink;
    const QRgb slate = PosColors::slate;
    const auto help = [&](const QString& t) { column->addWidget(text(t, slate, 12, 400, body)); };
    const auto label = [&](const QString& t) { column->addWidget(text(t, ink, 14, 600, body)); };
    // A text field bound to one state value.
    const auto bound = [&](const char* name, const QString& caption, QString State::*member) {
        label(caption);
        // Typed text goes straight into the state, so runSave reads the state and not the line
        // edits. It arrives untrimmed; edited() trims the name.
        QLineEdit* edit = edcField(QLatin1String(name), s.*member, body);
        connect(edit, &QLineEdit::textChanged, this,
                [this, member](const QString& v) { (*state_).*member = v; });
        column->addWidget(edit);
        return edit;
    };

    column->addWidget(
        text(s.isNew() ? QStringLiteral("เพิ่มช่องทางชำระเงิน") : QStringLiteral("แก้ไขช่องทางชำระเงิน"),
             ink, 22, 700, body));
    if (!s.deviceFallback.isEmpty())
        column->addWidget(text(QStringLiteral("ข้อมูลเดิมจากเครื่องนี้ · กดบันทึกเพื่อใช้ร่วมกันทั้งร้าน"),
                               PosColors::deepCrimson, 13, 600, body,
                               QStringLiteral("payment_channel_fallback")));

    name_ = bound("payment_channel_name", QStringLiteral("ชื่อช่องทาง"), &State::name);
    name_->setReadOnly(s.isTrueMoneyBox || s.isLinePayBox || s.isPaotang);

    label(QStringLiteral("ประเภท"));
    auto* chips = new QWidget(body);
    auto* chipRow = new PosWrapLayout(chips, 8, 8);
    chipRow->setContentsMargins(0, 0, 0, 0);
    for (const auto& k : kKinds) {
        auto* chip = new PosChip(QString::fromUtf8(k.label), std::nullopt, chips);
        chip->setObjectName(QStringLiteral("payment_channel_kind_") + QLatin1String(k.name));
        const PaymentChannelKind kind = k.kind;
        // The chip just records the choice. refresh() then marks the chip equal to the state's
        // kind, which unmarks the previous one.
        connect(chip, &QAbstractButton::clicked, this, [this, kind] {
            state_->kind = kind;
            refresh();
        });
        chipRow->addWidget(chip);
        kinds_ << chip;
    }
    column->addWidget(chips);

    label(QStringLiteral("ไอคอน"));
    auto* tiles = new QWidget(body);
    auto* tileRow = new PosWrapLayout(tiles, 8, 8);
    tileRow->setContentsMargins(0, 0, 0, 0);
    for (const QString& key : PaymentChannelIcons::keys()) {
        auto* tile = new IconTile(key, tiles);
        connect(tile, &QAbstractButton::clicked, this, [this, key] {
            state_->iconKey = key;
            refresh();
        });
        tileRow->addWidget(tile);
        icons_ << tile;
    }
    column->addWidget(tiles);

    auto* enabledRow = new QHBoxLayout;
    enabledRow->addWidget(text(QStringLiteral("เปิดใช้งาน"), ink, 14, 600, body), 1);
    auto* enabled = new PosSwitch(body);
    enabled->setObjectName(QStringLiteral("payment_channel_enabled"));
    enabled->setAccessibleName(QStringLiteral("เปิดใช้งาน"));
    enabled->setChecked(s.enabled);
    // Needs no refresh(), as nothing else on the page is drawn from this flag.
    connect(enabled, &QAbstractButton::toggled, this, [this](bool on) { state_->enabled = on; });
    enabledRow->addWidget(enabled);
    column->addLayout(enabledRow);

    error_ = text(QString(), s.isPromptPay ? PosColors::actionRed : payview::amber().rgba(), 13,
                  600, body, QStringLiteral("payment_channel_error"));
    bool errorPlaced = false;
    // The error line goes where it is first asked for: under the box fields, else in the picture
    // section, else above the buttons. Later calls do nothing, so the label enters the layout
    // once.
    const auto placeError = [&] {
        if (errorPlaced) return;
        column->addWidget(error_);
        errorPlaced = true;
    };

    if (s.isPromptPay) {
        // Also the part that saves: for PromptPay runSave hands the edited channel to this panel
        // instead of storing it itself.
        panel_ = new PromptPaySettingsPanel(*ctx_, body);
        column->addWidget(panel_);
    }
    if (s.isMerchant()) {
        // The digits hint affects on-screen keyboards and does not check the input.
        bound("payment_channel_biller", QStringLiteral("Biller ID"), &State::billerId)
            ->setInputMethodHints(Qt::ImhDigitsOnly);
        help(QStringLiteral("เลข 15 หลักจากผู้ให้บริการ · ใช้ร่วมกันทั้งร้าน"));
    }
    if (s.isTrueMoneyBox) {
        column->addWidget(text(QStringLiteral("ตั้งค่า QR กล่อง TrueMoney"), ink, 16, 700, body));
        help(QStringLiteral("ข้อมูล QR ของร้าน · เจ้าของตั้งค่าและพนักงานใช้ร่วมกัน"));
        bound("payment_channel_tm_shop", QStringLiteral("รหัสร้านค้า"), &State::trueMoneyShopCode);
        help(QStringLiteral("ค่าอ้างอิง 1 จาก QR ของกล่อง เช่น M…"));
        bound("payment_channel_tm_branch", QStringLiteral("รหัสสาขา"), &State::trueMoneyBranchCode);
        help(QStringLiteral("ค่าอ้างอิง 2 จาก QR ของกล่อง เช่น S…"));
        help(QStringLiteral("ระบบสร้าง QR ตามยอดบิลเมื่อเลือกช่องทางนี้ · ตรวจเงินเข้าก่อนยืนยัน"));
        placeError();
    }
    if (s.isLinePayBox || s.isPaotang) {
        // Paotang wins if both flags are set, in step with editedPaymentPayload, which tests it
        // first.
        const bool line = s.isLinePayBox && !s.isPaotang;
        column->addWidget(text(line ? QStringLiteral("ตั้งค่า QR กล่อง LINE Pay")
                                    : QStringLiteral("ตั้งค่า QR เป๋าตัง / ถุงเงิน"),
                               ink, 16, 700, body));
        help(line ? QStringLiteral("ใช้ REF ของกล่องที่ใช้กับเครื่องนี้ · ใช้ร่วมกันทั้งร้าน")
                  : QStringLiteral(
                        "ใช้ Biller ID รหัสร้านค้า และรหัสธุรกรรมถุงเงินจากผู้ให้บริการ · ใช้ร่วมกันทั้งร้าน"));
        bound("payment_channel_ref1",
              line ? QStringLiteral("เลขอ้างอิง 1") : QStringLiteral("รหัสร้านค้า"), &State::reference1)
            ->setInputMethodHints(Qt::ImhUppercaseOnly);
        help(QStringLiteral("ใช้ค่าจากผู้ให้บริการหรือ QR ต้นฉบับ"));
        bound("payment_channel_ref2",
              line ? QStringLiteral("เลขอ้างอิง 2") : QStringLiteral("รหัสธุรกรรมถุงเงิน"),
              &State::reference2);
        help(QStringLiteral("ใช้ค่าจากผู้ให้บริการหรือ QR ต้นฉบับ"));
        bound("payment_channel_ref3", QStringLiteral("เลขอ้างอิง 3 (Ref 3)"), &State::reference3);
        help(QStringLiteral("ไม่บังคับ · ใช้ค่าจาก QR เดิมหรือผู้ให้บริการ · ใช้ร่วมกันทั้งร้าน"));
        help(QStringLiteral("สร้าง QR ตามยอดบิลสำหรับสแกนด้วยแอปธนาคาร · ตรวจเงินเข้าก่อนยืนยัน"));
        placeError();
    }
    // image_, pick_ and remove_ are created together, so refresh() tests image_ alone before using
    // all three.
    if (s.showsImage()) {
        label(QStringLiteral("รูป QR เงินโอนของร้านนี้"));
        help(QStringLiteral("แยกตามร้านและเครื่องนี้ · ร้านอื่นใช้รูปนี้ไม่ได้ · QR เดิมที่ไม่ระบุร้านต้องอัปโหลดใหม่"));
        placeError();
        image_ = new QLabel(body);
        image_->setObjectName(QStringLiteral("payment_channel_qr_image"));
        image_->setFixedSize(kImageSide, kImageSide);
        image_->setAlignment(Qt::AlignCenter);
        column->addWidget(image_);
        auto* imageRow = new QHBoxLayout;
        pick_ = new PosButton(PosButtonKind::outlined, QString(), body);
        pick_->setObjectName(QStringLiteral("payment_channel_qr_pick"));
        pick_->setOnPressed([this] { pickQr(); });
        imageRow->addWidget(pick_);
        remove_ = new PosButton(PosButtonKind::text, QStringLiteral("ลบรูป"), body);
        remove_->setObjectName(QStringLiteral("payment_channel_qr_remove"));
        remove_->setOnPressed([this] { clearImage(); });
        imageRow->addWidget(remove_);
        imageRow->addStretch(1);
        column->addLayout(imageRow);
    }
    placeError();

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // A stored custom channel can be removed, a built-in one gets a line saying it can only be
    // switched off, and a new one gets neither.
    if (s.channel && !s.channel->isBuiltin()) {
        auto* remove = new PosButton(PosButtonKind::text, QStringLiteral("ลบ"), body);
        remove->setObjectName(QStringLiteral("payment_channel_remove"));
        remove->setForegroundColor(PosTheme::color(PosColors::actionRed));
        // Deletes nothing here; false tells the opener that removal was chosen.
        remove->setOnPressed([this] { finish(false); });
        buttons->addWidget(remove);
    } else if (s.channel) {
        QLabel* fixed = text(s.channel->name + QStringLiteral(" ลบไม่ได้ · ปิดสวิตช์ได้"), slate, 13, 400,
                             body, QStringLiteral("payment_channel_undeletable"));
        fixed->setWordWrap(false);
        buttons->addWidget(fixed);
    }
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), body);
    cancel->setObjectName(QStringLiteral("payment_channel_cancel"));
    cancel->setOnPressed([this] { finish(std::nullopt); });
    buttons->addWidget(cancel);
    save_ = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), body);
    save_->setObjectName(QStringLiteral("payment_channel_save"));
    save_->setOnPressed([this] { save(); });
    buttons->addWidget(save_);
    column->addLayout(buttons);
    column->addStretch(1);
    return body;
}

void PaymentChannelEditorPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus goes to the name on the first show only, so returning from a covering page does not
    // pull the cursor out of the field in use.
    if (focused_ || !name_) return;
    focused_ = true;
    name_->setFocus(Qt::OtherFocusReason);
}

// Brings the existing widgets in line with the state and may be called at any time after
// buildBody.
void PaymentChannelEditorPage::refresh() {
    const State& s = *state_;
    const bool fixedKind = s.isMerchant() || s.isPromptPay;
    const bool owner = ctx_->providers().read(isShopOwnerProvider);
    for (int i = 0; i < kinds_.size(); ++i) {
        kinds_[i]->setSelected(kKinds[i].kind == s.kind);
        // For a merchant or PromptPay channel all four chips are locked. For any other channel
        // someone who is not the owner can pick cash, EDC or custom, but not PromptPay.
        kinds_[i]->setEnabled(!fixedKind &&
                              (kKinds[i].kind != PaymentChannelKind::promptPay || owner));
    }
    for (QWidget* w : std::as_const(icons_)) {
        // icons_ is filled with IconTile objects alone, and the class has no Q_OBJECT, so
        // qobject_cast is not available for it.
        auto* tile = static_cast<IconTile*>(w);
        tile->setSelected(tile->key() == s.iconKey);
    }
    if (image_) {
        const bool shown = s.image && !s.image->isEmpty() && !s.imageCleared;
        QPixmap pixmap;
        if (shown) pixmap.loadFromData(*s.image);
        // Bytes that do not decode give a null pixmap, which must not be scaled. The label then
        // shows blank, and the remove button is still offered.
        image_->setPixmap(pixmap.isNull()
                              ? QPixmap()
                              : pixmap.scaled(kImageSide, kImageSide, Qt::KeepAspectRatio,
                                              Qt::SmoothTransformation));
        image_->setVisible(shown);
        pick_->setText(shown ? QStringLiteral("เปลี่ยนรูป QR") : QStringLiteral("อัพโหลดรูป QR"));
        remove_->setVisible(shown);
    }
    error_->setText(s.error);
    error_->setVisible(!s.error.isEmpty());
    save_->setEnabled(!s.promptPaySaving);
}

void PaymentChannelEditorPage::setError(const QString& value) {
    state_->error = value;
    refresh();
}

void PaymentChannelEditorPage::finish(std::optional<bool> answer) {
    if (answer)
        closeRoute(this, platform::RouteResult(*answer));
    else
        closeRoute(this);
}

// Compares the shop and not the staff member; the owner checks in runSave receive the opened
// session for that.
bool PaymentChannelEditorPage::sameShop() const {
    return sessionStoreId(*ctx_) == state_->openedStoreId;
}

// Touches the state only. The stored picture goes when the channel is saved, so cancelling keeps
// it.
void PaymentChannelEditorPage::clearImage() {
    state_->image.reset();
    state_->imageCleared = true;
    refresh();
}

void PaymentChannelEditorPage::pickQr() {
    platform::detach(runPick(QPointer<PaymentChannelEditorPage>(this)),
                     QStringLiteral("payment qr pick"));
}

QCoro::Task<void> PaymentChannelEditorPage::runPick(QPointer<PaymentChannelEditorPage> self) {
    std::optional<ProductImageResult> picked;
    try {
        // The picker's last step is the codec's compression at 720 px and
        // its default budget: the stored image is always its JPEG.
        picked = co_await ProductImageCodec::pick(self, ProductImageSource::gallery);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("payment qr pick failed: ") + platform::errorTypeName(e));
        if (self) edcToast(self, QStringLiteral("อ่านรูป QR ไม่ได้"));
        co_return;
    }
    // An empty result means no picture was chosen, and the current one stays.
    if (!picked || !self) co_return;
    self->state_->image = picked->bytes;
    // A new picture has to undo an earlier removal: runSave tests imageCleared first and would
    // clear the store instead of saving the pick.
    self->state_->imageCleared = false;
    self->refresh();
}

void PaymentChannelEditorPage::save() {
    platform::detach(runSave(QPointer<PaymentChannelEditorPage>(this), ctx_),
                     QStringLiteral("payment channel save"));
}

QCoro::Task<void> PaymentChannelEditorPage::runSave(QPointer<PaymentChannelEditorPage> self,
                                                    EngineContext* ctx) {
    if (!self) co_return;
    // A copy of the shared pointer keeps the state alive if the page is destroyed during a
    // co_await. The raw actor pointer below relies on it too.
    const std::shared_ptr<State> st = self->state_;
    platform::ProviderContainer& cells = ctx->providers();
    // Checked before any write, so a form opened for one shop is not saved after a switch to
    // another.
    if (!self->sameShop()) {
        self->setError(QStringLiteral("ร้านหรือผู้ใช้เปลี่ยนแล้ว กรุณาเปิดตั้งค่าใหม่"));
        co_return;
    }
    const StoreSession* actor = st->opened.get();
    if (st->channel && st->channel->isOwnerManaged() && !allowShopOwnerSetting(cells, self, actor))
        co_return;
    const QString name = st->name.trimmed();
    // Carries the edited id, name and kind. The check above covers what the channel was when
    // opened, this one what the edits would turn it into.
    PaymentChannel probe;
    probe.id = st->id;
    probe.name = name;
    probe.kind = st->kind;
    // Nobody but the owner makes an owner-managed channel by name or kind.
    if (probe.isOwnerManaged() && !allowShopOwnerSetting(cells, self, actor)) co_return;

    if (st->isPromptPay) {
        // Disables the save button during the panel's save. It is reset on either answer, so a
        // save that was not accepted can be tried again.
        st->promptPaySaving = true;
        self->refresh();
        bool saved = false;
        if (self->panel_) saved = co_await self->panel_->save(st->edited());
        if (!self) co_return;
        st->promptPaySaving = false;
        self->refresh();
        if (saved) self->finish(true);
        // A PromptPay channel never reaches the stores below.
        co_return;
    }

    QString payload;
    if (st->showsImage()) {
        // Starts as true because having neither a picture nor a removal is no failure. A loaded
        // picture that was not changed is written again. The payload stays empty on this path.
        std::optional<bool> stored = true;
        if (st->imageCleared)
            stored = co_await platform::awaitLogged(
                DevicePaymentQrStore::clear(*ctx, st->id, st->openedStoreId),
                QStringLiteral("payment qr image clear"));
        else if (st->image && !st->image->isEmpty())
            stored = co_await platform::awaitLogged(
                DevicePaymentQrStore::save(*ctx, st->id, *st->image, st->openedStoreId),
                QStringLiteral("payment qr image save"));
        if (!self) co_return;
        // No value, as well as false, counts as a failed write; the page stays open for another
        // try.
        if (!stored.value_or(false)) {
            self->setError(QStringLiteral("บันทึกรูป QR ในเครื่องไม่สำเร็จ กรุณาลองใหม่"));
            co_return;
        }
    } else {
        try {
            // Built and parsed before the stores below are written, so a malformed code changes
            // nothing stored and its message appears in the form.
            payload = editedPaymentPayload(*st);
            // Only codes that read back are kept, whatever their source.
            if (!payload.isEmpty()) MerchantQr::parse(payload);
        } catch (const platform::FormatError& e) {
            self->setError(e.message());
            co_return;
        }
    }

    if (st->channel && st->channel->isOwnerManagedMerchant()) {
        // Asked again right before the shop-wide write, since a picture save above may have
        // suspended and the session may have changed meanwhile.
        if (!allowShopOwnerSetting(cells, self, actor)) co_return;
        // Read now and not at opening, so changes made to other settings while the form was open
        // are kept.
        ShopSettings settings = cells.read(shopSettingsProvider);
        const PaymentChannel edited = st->edited(payload);
        bool found = false;
        // Replaces the channel in place, which keeps its position in the list; one that has
        // disappeared from the settings is appended at the end.
        for (PaymentChannel& c : settings.paymentChannels)
            if (c.id == edited.id) {
                c = edited;
                found = true;
            }
        if (!found) settings.paymentChannels.append(edited);
        const std::optional<bool> stored =
            co_await platform::awaitLogged(persistShopSettings(*ctx, std::move(settings)),
                                           QStringLiteral("payment merchant save"));
        if (!self) co_return;
        if (!stored.value_or(false)) {
            self->setError(QStringLiteral("บันทึกข้อมูลร้านไม่สำเร็จ กรุณาลองใหม่"));
            co_return;
        }
        // If ownership changed during the write, the device copy is left alone and the page stays
        // open.
        if (!isCurrentShopOwner(cells, actor)) co_return;
        // The shop's copy is the one in use now.
        co_await platform::awaitLogged(
            DeviceMerchantQrStore::save(*ctx, st->id, QString(), st->openedStoreId),
            QStringLiteral("payment merchant device clear"));
        // The outcome of clearing is not checked: a leftover device copy is read again only when
        // the shop's own code is empty.
        if (!self) co_return;
    } else if (st->id != kTransferId) {
        // Stores the code and nothing else. An empty payload is written too, which replaces an
        // earlier code.
        const bool stored = co_await platform::awaitLogged(
            DeviceMerchantQrStore::save(*ctx, st->id, payload, st->openedStoreId),
            QStringLiteral("payment merchant device save"));
        if (!self) co_return;
        if (!stored) {
            self->setError(QStringLiteral("บันทึกในเครื่องไม่สำเร็จ กรุณาลองใหม่"));
            co_return;
        }
    }
    // Outside the merchant and PromptPay paths the name, icon, kind and switch have not been
    // stored by now; they leave the page through the shared state and the answer true.
    st->qrPayload = payload;
    self->finish(true);
}

// ---- read-only views -------------------------------------------------------------

QWidget* makeOwnerMerchantPage(EngineContext& ctx, const PaymentChannel& channel) {
    // The body comes first because the page title is taken from the stored channel it shows.
    // setPage then links the two and draws the content.
    auto* body = new OwnerMerchantBody(ctx, channel);
    auto* page = new PosFormPage(OwnerMerchantBody::titleOf(body->shown()),
                                 scrollingBody(body, kBodyMaxWidth));
    body->setPage(page);
    return page;
}

// Shows the PromptPay panel on its own with a close button and adds no save button.
QWidget* makeOwnerPromptPayPage(EngineContext& ctx) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PromptPaySettingsPanel(ctx, body));
    column->addWidget(closeButton(body), 0, Qt::AlignRight);
    column->addStretch(1);
    return new PosFormPage(QStringLiteral("พร้อมเพย์ของร้าน"), scrollingBody(body, kBodyMaxWidth));
}

}  // namespace korvanta
