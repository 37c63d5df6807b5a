/*
 * Shows a shop's payment channels as rows that can be switched, edited and dragged, and turns each
 * such act into a proposed new list. The card doesn't alter its own list: a changed copy goes out
 * through onChanged, and the rows follow once setChannels brings a list back. Dragging runs from a
 * row's handle to the row list, which works out the drop place and calls moveChannel. Editing is a
 * coroutine that may outlive the card, so it holds the card weakly and looks again at card, shop
 * and ownership after waiting. Channels with a card terminal are handed to the terminal callbacks
 * instead, and a demo shop sees a notice in place of the rows.
 */
#include "app/features/admin/payments/payment_channels_card.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_switch.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/payments/edc_settings_panel.h"
#include "app/features/admin/payments/payment_channel_editor.h"
#include "app/features/admin/settings/settings_section_card.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/pay_view_kit.h"
#include "app/services/settings/device_merchant_qr_store.h"
#include "app/services/settings/device_payment_qr_store.h"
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

// Glyphs the kit's enumeration does not name.
constexpr MaterialIcon kAdd = MaterialIcon(0xE145);
constexpr MaterialIcon kEdit = MaterialIcon(0xE3C9);
constexpr MaterialIcon kInfo = MaterialIcon(0xE88E);
constexpr MaterialIcon kDragHandle = MaterialIcon(0xE25D);

// Shared by the layout and the drop line, which is drawn half of this, 4 pixels, away from a row's
// edge.
constexpr int kRowSpacing = 8;

QString named(const char* prefix, const QString& id) { return QLatin1String(prefix) + id; }

QLabel* iconBadge(const PaymentChannel& channel, QWidget* parent) {
    const QColor ink =
        channel.enabled ? PosTheme::color(PosColors::crimson) : PosTheme::color(PosColors::slate);
    const QColor tint = channel.enabled ? PosTheme::color(PosColors::paleRose)
                                        : PosTheme::color(PosColors::disabledFill);
    auto* badge = materialIconLabel(payview::channelIcon(channel.icon()), ink, 22, parent);
    badge->setFixedSize(44, 44);
    // A radius of 22 on a 44 pixel square makes a circle. HexArgb keeps the tint's alpha, which a
    // plain colour name would lose.
    badge->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 22px;").arg(tint.name(QColor::HexArgb)));
    return badge;
}

}  // namespace

// The rows, and the drag a row's handle leads: the pointer is followed
// within the list (the handle keeps the mouse while pressed) and the drop
// place is drawn as a line between rows; no drag-and-drop loop of its own.
class PaymentChannelRowList : public QWidget {
public:
    // Built without rows; the card fills it through setRows. The card is held weakly, so a drop
    // after the card is gone moves nothing.
    explicit PaymentChannelRowList(PaymentChannelsCard* card, QWidget* parent)
        : QWidget(parent), card_(card) {
        setObjectName(QStringLiteral("payment_channel_rows"));
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(kRowSpacing);
    }

    // Takes the new rows in channel order, because a row's position here is the index that drops
    // are worked out with. The layout makes them children of this list.
    void setRows(const QList<QWidget*>& rows) {
        // Old rows may be in the middle of their own event (a switch, a
        // drop): taken out now, freed later.
        for (QWidget* row : std::as_const(rows_)) {
            column_->removeWidget(row);
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        rows_ = rows;
        for (QWidget* row : rows) column_->addWidget(row);
        // A drag under way ends here, since its index belonged to the old rows. A later endDrag
        // then finds -1 and moves nothing.
        dragFrom_ = -1;
        dropAt_ = -1;
        update();
    }

    // The drop index at height y: how many rows have their middle above it,
    // the dragged row counted as still present.
    int dropIndex(int y) const {
        // The result runs from 0 to the number of rows. With row middles at 26, 86 and 146, y =
        // 100 gives 2, y = 10 gives 0 and y = 200 gives 3, the place after the last row.
        int index = 0;
        for (QWidget* row : rows_)
            if (row->geometry().center().y() < y) ++index;
        return index;
    }

    // No line shows yet: dropAt_ stays -1 until the first dragTo.
    void beginDrag(int from) {
        dragFrom_ = from;
        dropAt_ = -1;
    }
    void dragTo(int y) {
        if (dragFrom_ < 0) return;
        const int at = dropIndex(y);
        // Repaints when the drop place changes, not on each pixel of movement.
        if (at == dropAt_) return;
        dropAt_ = at;
        update();
    }
    // Copies the index and clears the drag before calling the card, because moveChannel can lead
    // back into setRows on this same list while the call is still running.
    void endDrag(int y) {
        const int from = dragFrom_;
        dragFrom_ = -1;
        dropAt_ = -1;
        update();
        // The move remakes the rows, the dragging handle's too.
        if (from >= 0 && card_) card_->moveChannel(from, dropIndex(y));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (dragFrom_ < 0 || dropAt_ < 0 || rows_.isEmpty()) return;
        // Centres a 3 pixel bar in the gap above the row at the drop index. With that row's top at
        // 60, y is 56 and the bar covers 55 to 57, inside the gap of 52 to 59. An index equal to
        // the row count has no such row, so the last row's bottom is used.
        const int y = dropAt_ < rows_.size() ? rows_[dropAt_]->geometry().top() - kRowSpacing / 2
                                             : rows_.last()->geometry().bottom() + kRowSpacing / 2;
        QPainter p(this);
        p.fillRect(QRect(0, qMax(0, y - 1), width(), 3), PosTheme::color(PosColors::crimson));
    }

private:
    QPointer<PaymentChannelsCard> card_;
    QVBoxLayout* column_;
    QList<QWidget*> rows_;
    // Index of the dragged row, -1 when there is no drag.
    int dragFrom_ = -1;
    // Insertion place the line is drawn for, 0 to the row count, or -1 for no line.
    int dropAt_ = -1;
};

namespace {

// The row's drag handle; a lock that never starts a drag when locked.
class ChannelDragHandle : public QWidget {
public:
    // index is the row's place in the channel list at build time. It isn't updated later, so rows
    // have to be rebuilt when the list changes, as rebuild does.
    ChannelDragHandle(PaymentChannelRowList* list, int index, bool locked, QWidget* parent)
        : QWidget(parent), list_(list), index_(index), locked_(locked) {
        setFixedSize(40, 44);
        setProperty("locked", locked);
        if (!locked) setCursor(Qt::OpenHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintMaterialIcon(p, rect(), locked_ ? MaterialIcon::lock : kDragHandle,
                          PosTheme::color(PosColors::slate), locked_ ? 20 : 24);
    }
    // Presses stay here: never a tap on the row beneath.
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        // A press on a locked handle is still accepted above but leaves pressed_ false, so the
        // moves that follow do nothing.
        pressed_ = event->button() == Qt::LeftButton && !locked_;
        dragging_ = false;
        pressAt_ = event->position().toPoint();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        event->accept();
        if (!pressed_ || !list_) return;
        const QPoint at = event->position().toPoint();
        if (!dragging_) {
            // Movement below the platform's drag distance counts as a shaky click: no drag begins,
            // and the release then drops nothing.
            if ((at - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
            dragging_ = true;
            setCursor(Qt::ClosedHandCursor);
            list_->beginDrag(index_);
        }
        // Pointer positions arrive in the handle's coordinates, while drop places are measured in
        // the list's. mapTo needs the list to be an ancestor, which holds once the row has been
        // added to it.
        list_->dragTo(mapTo(list_, at).y());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // Decided before the flags are cleared. A press without a drag, or a list that is gone,
        // gives no drop.
        const bool dropped = pressed_ && dragging_ && list_;
        pressed_ = dragging_ = false;
        if (!locked_) setCursor(Qt::OpenHandCursor);
        // Last: the drop may free this handle.
        if (dropped) list_->endDrag(mapTo(list_, event->position().toPoint()).y());
    }

private:
    QPointer<PaymentChannelRowList> list_;
    int index_;
    bool locked_;
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressAt_;
};

}  // namespace

// ---- texts and list rules -------------------------------------------------------------

QString PaymentChannelsCard::subtitleFor(const PaymentChannel& c,
                                         const std::optional<QString>& terminalSubtitle) {
    // Joins the kind's text with optional notes. An enabled cash channel gives one part; a custom
    // channel that is a TrueMoney box with a payload and is switched off gives three: the general
    // text, the TrueMoney note and the off note. The terminal's own subtitle is used for the edc
    // kind alone, with a fixed text when it has none.
    QStringList parts;
    switch (c.kind) {
        case PaymentChannelKind::cash:
            parts << QStringLiteral("เงินสด");
            break;
        case PaymentChannelKind::promptPay:
            parts << QStringLiteral("พร้อมเพย์");
            break;
        case PaymentChannelKind::edc:
            parts << terminalSubtitle.value_or(QStringLiteral("EDC / SoftPOS"));
            break;
        case PaymentChannelKind::custom:
            if (c.id == QLatin1String("transfer"))
                parts << QStringLiteral("เงินโอน · อัพโหลด QR ได้");
            else if (c.isPaotang())
                parts << QStringLiteral("เป๋าตัง · สร้าง QR ตามยอดบิล");
            else
                parts << QStringLiteral("อื่นๆ");
            break;
    }
    // The transfer channel is left out even when it has a payload, and a box whose merchant data
    // isn't filled in gets no QR note.
    const bool box = c.id != QLatin1String("transfer") && !c.qrPayload.isEmpty();
    if (box && c.isTrueMoneyBox()) parts << QStringLiteral("QR กล่อง TrueMoney ตามยอดบิล");
    if (box && c.isLinePayBox()) parts << QStringLiteral("QR กล่อง LINE Pay ตามยอดบิล");
    if (!c.enabled) parts << QStringLiteral("ปิดอยู่");
    return parts.join(QStringLiteral(" · "));
}

// to is an insertion place counted with the moved item still in the list, as dropIndex returns it.
// Out of range arguments give the list back unchanged; to may equal the size, meaning the end.
PaymentChannelsCard::Channels PaymentChannelsCard::moved(const Channels& channels, int from,
                                                         int to) {
    if (from < 0 || from >= channels.size() || to < 0 || to > channels.size()) return channels;
    Channels out = channels;
    const PaymentChannel item = out.takeAt(from);
    // Taking the item out shifts later places down by one. For A B C D, from 0 to 3 inserts at 2
    // and gives B C A D; from 3 to 1 needs no shift and gives A D B C. A to of from or from + 1
    // keeps the order.
    out.insert(from < to ? to - 1 : to, item);
    return out;
}

// ---- card ---------------------------------------------------------------------------

PaymentChannelsCard::PaymentChannelsCard(EngineContext& ctx, Input input, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), input_(std::move(input)) {
    setObjectName(QStringLiteral("payment_channels_card"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    rows_ = new PaymentChannelRowList(this, nullptr);
    auto* card =
        new SettingsSectionCard(QStringLiteral("ช่องทางชำระเงิน"),
                                QStringLiteral("กดแก้ไขเพื่อตั้งค่า QR หรือเครื่องรับเงินของแต่ละช่องทาง"),
                                MaterialIcon::payments, rows_);
    auto* add = new PosButton(PosButtonKind::text, QStringLiteral("เพิ่ม"));
    add->setObjectName(QStringLiteral("payment_channels_add"));
    add->setMaterialIcon(kAdd, 20);
    add->setMinimumTouchSize({0, PosTheme::kMinTouch});
    add->setOnPressed([this] { edit(std::nullopt); });
    card->setHeaderAction(add);
    frame_ = card;
    stack_->addWidget(frame_);

    // Locks and icons depend on ownership, so a change of owner state remakes the rows even when
    // the channels stay the same.
    ctx.providers().watch(isShopOwnerProvider, this, [this] { rebuild(); });
    rebuild();
}

PaymentChannelsCard::~PaymentChannelsCard() = default;

bool PaymentChannelsCard::owner() const { return ctx_->providers().read(isShopOwnerProvider); }

// Having a terminal is decided by the callback returning a subtitle, not by the kind. An edc
// channel without one is switched and edited like the others.
bool PaymentChannelsCard::hasTerminal(const PaymentChannel& channel) const {
    return input_.terminalSubtitle && input_.terminalSubtitle(channel).has_value();
}

// Replaces the list and remakes the rows in one call, which keeps the indexes held by the drag
// handles in step with the list.
void PaymentChannelsCard::setChannels(Channels channels) {
    input_.channels = std::move(channels);
    rebuild();
}

void PaymentChannelsCard::rebuild() {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    if (DemoShop::isDemo(session ? session->storeId : QString())) {
        // The notice is made on first need and reused. The rows aren't remade while it shows; the
        // next rebuild outside the demo shop does that.
        if (!demo_) {
            demo_ = new DemoFeatureNotice(QStringLiteral("ช่องทางรับเงินจริง"), this);
            demo_->setObjectName(QStringLiteral("payment_channels_demo"));
            stack_->addWidget(demo_);
        }
        stack_->setCurrentWidget(demo_);
        return;
    }
    stack_->setCurrentWidget(frame_);
    const bool isOwner = owner();
    QList<QWidget*> rows;
    for (int i = 0; i < input_.channels.size(); ++i)
        rows << buildRow(input_.channels[i], i, isOwner);
    rows_->setRows(rows);
}

QWidget* PaymentChannelsCard::buildRow(const PaymentChannel& c, int index, bool isOwner) {
    // Covers the switch and the edit button, which turns into a view button. The handle below has
    // a narrower lock.
    const bool locked = c.isOwnerManaged() && !isOwner;

    auto* title = new QLabel(c.name);
    title->setWordWrap(true);
    QColor titleColor = PosTheme::color(PosColors::ink);
    if (!c.enabled) titleColor.setAlphaF(0.45);
    PosTheme::thai(titleColor, 15, 700).applyTo(title);
    auto* subtitle = new QLabel(subtitleFor(
        c, input_.terminalSubtitle ? input_.terminalSubtitle(c) : std::optional<QString>()));
    subtitle->setObjectName(named("payment_channel_subtitle_", c.id));
    subtitle->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(subtitle);

    auto* trailing = new QWidget;
    auto* actions = new QHBoxLayout(trailing);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(4);
    auto* toggle = new PosSwitch(trailing);
    toggle->setObjectName(named("payment_channel_switch_", c.id));
    toggle->setAccessibleName(c.name);
    toggle->setChecked(c.enabled);
    toggle->setEnabled(!locked);
    // The handler keeps the id, not the index, so switchChannel finds the channel in whatever list
    // is current by then.
    const QString id = c.id;
    const bool was = c.enabled;
    connect(toggle, &QAbstractButton::clicked, this, [this, toggle, id, was](bool on) {
        // The page's value stands until it passes a new list in.
        toggle->setChecked(was);
        switchChannel(id, on);
    });
    actions->addWidget(toggle);

    const bool viewOnly = locked;
    auto* editButton = new PosButton(PosButtonKind::text, QString(), trailing);
    editButton->setObjectName(named("payment_channel_edit_", c.id));
    editButton->setMaterialIcon(viewOnly ? kInfo : kEdit, 22);
    const QString tip = viewOnly ? QStringLiteral("ดูข้อมูล") : QStringLiteral("แก้ไข");
    editButton->setToolTip(tip);
    editButton->setAccessibleName(tip);
    editButton->setMinimumTouchSize({PosTheme::kMinTouch, PosTheme::kMinTouch});
    editButton->setOnPressed([this, c] { edit(c); });
    actions->addWidget(editButton);

    // Staff are kept from dragging owner-managed merchant channels alone. Another owner-managed
    // channel has its switch disabled yet can still be dragged, and allowDraft decides about the
    // resulting list.
    auto* handle =
        new ChannelDragHandle(rows_, index, c.isOwnerManagedMerchant() && !isOwner, trailing);
    handle->setObjectName(named("payment_channel_handle_", c.id));
    actions->addWidget(handle);

    PosRecordTileOptions options;
    options.leading = iconBadge(c, nullptr);
    options.title = title;
    options.subtitle = subtitle;
    options.trailing = trailing;
    options.backgroundColor = PosTheme::color(PosColors::tableHead);
    options.contentPadding = QMargins(12, 6, 4, 6);
    // A tap works for locked rows too, as runEdit chooses between the editor and the read-only
    // view. The captured copy is the channel as it was when the row was built.
    options.onTap = [this, c] { edit(c); };
    auto* row = new PosRecordTile(options);
    row->setObjectName(named("payment_channel_row_", c.id));
    return row;
}

// An id that is no longer in the list is ignored. For a channel without a terminal, a copy of the
// list is changed and offered to onChanged.
void PaymentChannelsCard::switchChannel(const QString& id, bool enabled) {
    const auto at = std::find_if(input_.channels.cbegin(), input_.channels.cend(),
                                 [&](const PaymentChannel& c) { return c.id == id; });
    if (at == input_.channels.cend()) return;
    // Copied because the callback may bring in a new list, which would leave the iterator pointing
    // into the old one.
    const PaymentChannel channel = *at;
    // A terminal's switch belongs to the terminal's settings, so this list stays as it is and
    // onChanged isn't called.
    if (hasTerminal(channel)) {
        if (input_.onSetTerminalEnabled) input_.onSetTerminalEnabled(channel, enabled);
        return;
    }
    Channels changed = input_.channels;
    for (PaymentChannel& c : changed)
        if (c.id == id) c.enabled = enabled;
    if (allowDraft(changed) && input_.onChanged) input_.onChanged(changed);
}

// Takes the places as moved does. A drop back on the row's own place gives an equal list, which
// still goes to onChanged.
void PaymentChannelsCard::moveChannel(int from, int to) {
    const Channels changed = moved(input_.channels, from, to);
    if (allowDraft(changed) && input_.onChanged) input_.onChanged(changed);
}

// Starts the coroutine and returns at once. The channel is copied into it, so the row that was
// tapped may be freed while the editor is open.
void PaymentChannelsCard::edit(const std::optional<PaymentChannel>& channel) {
    platform::detach(runEdit(QPointer<PaymentChannelsCard>(this), ctx_, channel),
                     QStringLiteral("payment channel editor"));
}

// Static and given a weak card pointer, because the card can be destroyed during any wait; self is
// tested again after each wait before use. The context is a plain pointer and has to outlive the
// coroutine.
QCoro::Task<void> PaymentChannelsCard::runEdit(QPointer<PaymentChannelsCard> self,
                                               EngineContext* ctx,
                                               std::optional<PaymentChannel> c) {
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr opened = cells.read(sessionProvider);
    const QString storeId = opened ? opened->storeId : QString();
    if (!self || DemoShop::isDemo(storeId)) co_return;
    // Comes before the owner checks, so a channel with a terminal goes to onEditTerminal and
    // neither the editor nor a read-only view opens.
    if (c && self->hasTerminal(*c)) {
        if (self->input_.onEditTerminal) self->input_.onEditTerminal(*c);
        co_return;
    }
    const bool isOwner = self->owner();
    const bool merchant = c && c->isOwnerManagedMerchant();
    const bool promptPay =
        c && (c->id == QLatin1String("promptpay") || c->kind == PaymentChannelKind::promptPay);
    if (merchant && !isOwner) {
        co_await showOwnerMerchant(self, ctx, *c);
        co_return;
    }
    if (promptPay && !isOwner) {
        try {
            co_await pushPosPage(self, [ctx] { return makeOwnerPromptPayPage(*ctx); });
        } catch (const std::exception& e) {
            platform::debugLog(QStringLiteral("promptpay view failed: ") +
                               platform::errorTypeName(e));
        }
        co_return;
    }

    // Shared with the page, so the edited values can still be read here after the page has closed.
    auto state = std::make_shared<PaymentChannelEditorState>(
        co_await preparePaymentChannelEditor(*ctx, c, opened));
    // Preparing the state may have waited, and the session or its ownership may have changed
    // meanwhile. Merchant data is then not shown in the editor.
    if (merchant && (!self || !isCurrentShopOwner(cells, opened.get()))) co_return;
    if (!self) co_return;
    platform::RouteResult result;
    try {
        result = co_await pushPosPage(
            self, [ctx, state] { return new PaymentChannelEditorPage(*ctx, state); });
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("payment channel editor failed: ") +
                           platform::errorTypeName(e));
        co_return;
    }
    // Three outcomes: true for save, false for remove, and empty when the page closed without an
    // answer. An empty optional equals neither bool, so it passes the remove branch and leaves at
    // the check for true.
    const std::optional<bool> answer = platform::resultAs<bool>(result);
    const QString name = state->name.trimmed();

    // The answer belongs to the shop the editor was opened in. If another shop is signed in by
    // now, applying it would put that channel into the wrong shop's list.
    const SessionPtr now = cells.read(sessionProvider);
    if (!self || (now ? now->storeId : QString()) != storeId) co_return;
    if (c && c->isOwnerManaged() && !allowShopOwnerSetting(cells, self, opened.get())) co_return;
    if (!self->input_.onChanged) co_return;

    if (answer == false && c) {
        // A built-in channel can't be removed. Its entry is put back to the default in place, or
        // appended when the list lacks it, and the user is told so.
        if (const std::optional<PaymentChannel> def = PaymentChannel::builtinById(c->id)) {
            Channels list = self->input_.channels;
            bool found = false;
            for (PaymentChannel& x : list)
                if (x.id == c->id) {
                    x = *def;
                    found = true;
                }
            if (!found) list.append(*def);
            // The receiver may destroy the card in response, which is why self is tested once more
            // before the toast.
            self->input_.onChanged(list);
            if (self)
                edcToast(self, QStringLiteral("ช่องทาง ") + def->name +
                                   QStringLiteral(" เป็นค่าเริ่มต้น · ลบไม่ได้"));
            co_return;
        }
        // The device's merchant data goes first: if that fails the channel stays listed and the
        // removal can be tried again. The opposite order could leave data behind for a channel
        // that is no longer shown.
        try {
            co_await DeviceMerchantQrStore::save(*ctx, c->id, QString(), storeId);
        } catch (const std::exception& e) {
            // The channel stays while its device data does.
            platform::debugLog(QStringLiteral("payment channel remove failed: ") +
                               platform::errorTypeName(e));
            co_return;
        }
        if (!self) co_return;
        // Built after the wait from the card's current list, so changes that arrived meanwhile are
        // kept.
        Channels list;
        for (const PaymentChannel& x : std::as_const(self->input_.channels))
            if (x.id != c->id) list << x;
        self->input_.onChanged(list);
        // The channel has already left the list, so a failed image clear is logged and not undone.
        if (state->usesImage && !co_await DevicePaymentQrStore::clear(*ctx, c->id, storeId))
            platform::debugLog(QStringLiteral("payment channel image clear failed"));
        co_return;
    }
    // A save with a name of blanks alone changes nothing here.
    if (answer != true || name.isEmpty()) co_return;

    if (!c) {
        Channels list = self->input_.channels;
        // The entry is added without a payload, at the end of the list.
        list << state->edited();
        if (self->allowDraft(list)) self->input_.onChanged(list);
        co_return;
    }
    Channels list = self->input_.channels;
    for (PaymentChannel& x : list) {
        if (x.id != c->id) continue;
        // Judged on the listed entry, not on the edited state. Only these merchant kinds carry
        // their payload in the list; for the others it is emptied, so their data has to be stored
        // elsewhere by the editor's save.
        const bool box = x.isTrueMoneyBox() || x.isLinePayBox() || x.isPaotang();
        x = state->edited(box ? state->qrPayload : QString());
    }
    // The owner checks were the editor's save.
    self->input_.onChanged(list);
}

// The channel is taken by value because the page is built from it inside a coroutine that can
// outlast the caller's copy. A failure to open is logged and goes no further.
QCoro::Task<void> PaymentChannelsCard::showOwnerMerchant(QPointer<PaymentChannelsCard> self,
                                                         EngineContext* ctx,
                                                         PaymentChannel channel) {
    if (!self) co_return;
    try {
        co_await pushPosPage(self, [ctx, channel] { return makeOwnerMerchantPage(*ctx, channel); });
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("payment merchant view failed: ") +
                           platform::errorTypeName(e));
    }
}

// Gate for lists changed by switching, moving or adding. Owners pass; others pass when the owner's
// settings are the same in both lists. On refusal it shows the message itself, so callers just
// skip onChanged.
bool PaymentChannelsCard::allowDraft(const Channels& changed) {
    if (owner()) return true;
    if (PaymentChannel::ownerSettingsUnchanged(input_.channels, changed)) return true;
    edcToast(this, QStringLiteral("ใช้ข้อมูลช่องทางรับเงินที่เจ้าของร้านตั้งค่า พนักงานเปลี่ยนไม่ได้"));
    return false;
}

}  // namespace korvanta
