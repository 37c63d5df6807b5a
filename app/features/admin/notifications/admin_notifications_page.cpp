/*
 * Shows the device's stored shop notifications as a scrolling feed, with a row of type chips as
 * filter, unread counts, and actions to mark everything read or wipe the history. The store and
 * the session are both watched, and either one leads to render(), which rebuilds chips, badge,
 * feed and empty text from the store's present items. Taps and bar actions only ask the store for
 * a change and never touch the widgets themselves; the screen follows when the watched store
 * reports back. A hidden page does no drawing work: it notes that it is stale and catches up when
 * shown.
 */
#include "app/features/admin/notifications/admin_notifications_page.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_question_dialog.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/notifications/notification_feed.h"
#include "app/services/notifications/notification_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr auto kBinIcon = MaterialIcon(0xE872);

NotificationStore& storeOf(EngineContext& ctx) {
    return ctx.providers().read(notificationStoreProvider);
}

// The two fonts are shared by sizeHint() and paintEvent(), so the width measured is the width
// painted. Changing a font in only one place would clip the label or the badge.
QFont chipFont() { return PosTheme::thai(std::nullopt, 14, 600).font(); }
QFont chipBadgeFont() { return PosTheme::thai(std::nullopt, 11, 700).font(); }

// A change the device could not store is shown; memory keeps it meanwhile.
QCoro::Task<void> showingRefusal(QPointer<QWidget> page, QCoro::Task<void> change) {
    // Only a StateError turns into a notice; any other exception passes on to whoever runs the
    // task.
    try {
        co_await std::move(change);
    } catch (const platform::StateError& e) {
        // The page may have been destroyed during the await, so the guarded pointer is tested only
        // now. With no page or no messenger above it, the message is dropped.
        PosNoticeMessenger* messenger = page ? PosNotice::maybeOf(page) : nullptr;
        if (!messenger) co_return;
        PosSnackBar bar;
        bar.text = e.message();
        messenger->showSnackBar(bar);
    }
}

int unreadOf(const QList<ShopNotification>& rows) {
    return int(
        std::count_if(rows.begin(), rows.end(), [](const ShopNotification& n) { return !n.read; }));
}

}  // namespace

void registerAdminNotificationsPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/notifications"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          // Built without a parent, so the caller of this builder has to place it
                          // in a widget tree or delete it.
                          return new AdminNotificationsPage(engine);
                      });
}

// ---- type chip -------------------------------------------------------------

NotificationTypeChip::NotificationTypeChip(const QString& label, QWidget* parent)
    : QAbstractButton(parent) {
    setText(label);
    setFont(chipFont());
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the chip, but a mouse click does not pull the keyboard focus to it.
    setFocusPolicy(Qt::TabFocus);
}

void NotificationTypeChip::setCount(int count) {
    if (count == count_) return;
    count_ = count;
    // The count takes part in the width, so the layout must ask for the size again; a repaint
    // alone would draw the badge into the old width. setSelected() changes colours only and needs
    // no such call.
    updateGeometry();
    update();
}

void NotificationTypeChip::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

QSize NotificationTypeChip::sizeHint() const {
    const QFontMetrics fm(chipFont());
    // Side margins of 14 around the text, plus a gap of 6 and the badge when something is unread.
    // With text 60 wide and no count the chip is 88 wide; with a count whose digits take 7, the
    // badge is max(18, 17) = 18 and the chip 112. paintEvent() repeats these figures, so both must
    // change together.
    int w = 14 + fm.horizontalAdvance(text()) + 14;
    if (count_ > 0)
        w += 6 +
             std::max(
                 18, QFontMetrics(chipBadgeFont()).horizontalAdvance(QString::number(count_)) + 10);
    return {w, 36};
}

void NotificationTypeChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the 1-wide outline inside the widget and sharp. Radius 18 is half
    // the chip's height of 36, which makes the ends full half circles.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    const QColor ink = PosTheme::color(PosColors::ink);
    p.fillPath(shape, selected_ ? ink : PosTheme::color(PosColors::white));
    if (!selected_) p.strokePath(shape, QPen(PosTheme::color(PosColors::line), 1));
    const QFontMetrics fm(chipFont());
    p.setFont(chipFont());
    p.setPen(selected_ ? PosTheme::color(PosColors::white) : ink);
    const int textW = fm.horizontalAdvance(text());
    p.drawText(QRect(14, 0, textW + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (count_ > 0) {
        const QString n = QString::number(count_);
        const int bw = std::max(18, QFontMetrics(chipBadgeFont()).horizontalAdvance(n) + 10);
        // With text 60 wide the badge starts at 14 + 60 + 6 = 80, and a badge of 18 ends at 98,
        // leaving the right margin of 14 out of 112.
        const QRect badge(14 + textW + 6, (height() - 18) / 2, bw, 18);
        QPainterPath pill;
        pill.addRoundedRect(QRectF(badge), 9, 9);
        p.fillPath(pill, PosTheme::color(PosColors::crimson));
        p.setFont(chipBadgeFont());
        p.setPen(PosTheme::color(PosColors::white));
        p.drawText(badge, Qt::AlignCenter, n);
    }
}

// ---- page ------------------------------------------------------------------

QList<ShopNotification> AdminNotificationsPage::rowsOfShop(const QList<ShopNotification>& items,
                                                           const QString& storeId) {
    // An empty id means no shop is known, and then nothing is filtered out.
    if (storeId.isEmpty()) return items;
    QList<ShopNotification> out;
    // Rows without a shop id belong to every shop. For shop "A", rows marked "A", "B" and "" give
    // "A" and "", in their stored order.
    for (const ShopNotification& n : items)
        if (n.storeId == storeId || n.storeId.isEmpty()) out.append(n);
    return out;
}

AdminNotificationsPage::AdminNotificationsPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("notifications_page"));

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(10);

    auto* chipStrip = new QScrollArea(body);
    chipStrip->setFrameShape(QFrame::NoFrame);
    chipStrip->setWidgetResizable(true);
    chipStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipStrip->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    chipStrip->viewport()->setAutoFillBackground(false);
    auto* chipRow = new QWidget;
    auto* chipLayout = new QHBoxLayout(chipRow);
    chipLayout->setContentsMargins(NotificationFeedView::kSide, 0, NotificationFeedView::kSide, 0);
    chipLayout->setSpacing(8);
    const auto addChip = [&](const QString& label, const QString& name,
                             std::optional<ShopNotificationType> type) {
        auto* chip = new NotificationTypeChip(label, chipRow);
        chip->setObjectName(QStringLiteral("notifications_chip_") + name);
        // The type is captured by value because the click comes long after this lambda and the
        // loop below have ended.
        connect(chip, &QAbstractButton::clicked, this, [this, type] { selectType(type); });
        chipLayout->addWidget(chip);
        chips_.append(chip);
    };
    // The "all" chip has to be first and the others must follow the order of the type table:
    // render() takes chips_[0] as "all" and pairs chips_[i] with table entry i - 1.
    addChip(QStringLiteral("ทั้งหมด"), QStringLiteral("all"), std::nullopt);
    for (const auto& [type, name] : kShopNotificationTypeNames)
        addChip(shopNotificationTitle(type), QLatin1String(name), type);
    chipLayout->addStretch(1);
    chipStrip->setWidget(chipRow);
    chipStrip->setFixedHeight(36 + 14);
    column->addWidget(chipStrip);

    unread_ = new QLabel(body);
    unread_->setObjectName(QStringLiteral("notifications_unread"));
    unread_->setContentsMargins(NotificationFeedView::kSide, 0, NotificationFeedView::kSide, 0);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 500).applyTo(unread_);
    column->addWidget(unread_);

    model_ = new NotificationFeedModel(this);
    view_ = new NotificationFeedView(model_, body);
    view_->setObjectName(QStringLiteral("notifications_feed"));
    view_->setAccessibleName(QStringLiteral("ประวัติแจ้งเตือน"));
    // The view reports a line and a part of it; the model turns the pair into a card index, which
    // tapCard() checks for range.
    connect(view_, &PosRowListView::partTapped, this,
            [this](int line, int part) { tapCard(model_->cardOf(line, part)); });
    column->addWidget(view_, 1);

    empty_ = new QLabel(QStringList{QStringLiteral("ยังไม่มีการแจ้งเตือน"),
                                    QStringLiteral("ระบบจะบันทึกเมื่อเข้างาน/ออกงาน ยกเลิกใบเสร็จ"),
                                    QStringLiteral("เปิด/ปิดกะ ชำระเงินเซนต์ ปรับสต็อก"),
                                    QStringLiteral("สินค้าใกล้หมดสต็อก / ใกล้หมดอายุ / เพิ่มสินค้าใหม่"),
                                    QStringLiteral("และส่งไปที่แถบแจ้งเตือนของเครื่องด้วย")}
                            .join(u'\n'),
                        body);
    empty_->setObjectName(QStringLiteral("notifications_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(empty_);
    // The feed and this label have the same stretch, and render() shows exactly one of them, so
    // whichever is visible fills the rest of the column.
    column->addWidget(empty_, 1);

    auto* readAllButton = new PosButton(PosButtonKind::text, QStringLiteral("อ่านทั้งหมด"));
    readAllButton->setObjectName(QStringLiteral("notifications_read_all"));
    readAllButton->setOnPressed([this] { readAll(); });
    auto* clear = new PosAppBarIconButton(
        kBinIcon, [this] { confirmClear(); }, QStringLiteral("ล้างประวัติ"));
    clear->setObjectName(QStringLiteral("notifications_clear"));
    readAll_ = readAllButton;
    clear_ = clear;

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.actions = {readAllButton, clear};
    auto* appBar = new PosChromeAppBar(QStringLiteral("ประวัติแจ้งเตือน"), bar);
    PosElidedLabel* title = appBar->titleLabel();
    title->setMaxLines(1);
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The badge follows the title; the room left stays after it.
    badge_ = new QLabel(appBar);
    badge_->setObjectName(QStringLiteral("notifications_badge"));
    badge_->setAlignment(Qt::AlignCenter);
    // A single digit stays within the 24 minimum and, with radius 12, looks like a circle; more
    // digits widen it to a pill through the side padding.
    badge_->setMinimumSize(24, 24);
    badge_->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: white; border-radius: 12px; "
                       "padding: 0 7px; }")
            .arg(PosTheme::color(PosColors::crimson).name()));
    badge_->setFont(PosTheme::thai(std::nullopt, 12, 700).font());
    if (auto* row = qobject_cast<QBoxLayout*>(appBar->layout())) {
        // Each insert shifts what follows, so the positions count up from the title: with the
        // title at 1, the gap lands at 2, the badge at 3 and the stretch at 4. The title gives up
        // its own stretch, otherwise it would push the badge away from the text.
        const int at = row->indexOf(title);
        row->setStretch(at, 0);
        row->insertSpacing(at + 1, 8);
        row->insertWidget(at + 2, badge_, 0, Qt::AlignVCenter);
        row->insertStretch(at + 3, 1);
    }

    auto* workspace = new PosWorkspace(appBar, body);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    // The watches come last because render() uses nearly every widget created above.
    ctx.providers().watch(notificationStoreProvider, this, [this] { render(); });
    ctx.providers().watch(sessionProvider, this, [this] { render(); });
}

AdminNotificationsPage::~AdminNotificationsPage() = default;

QString AdminNotificationsPage::sessionStoreId() const {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    // Signed out gives an empty id, which rowsOfShop() reads as every shop and runClear() as a
    // clear without a shop limit.
    return session ? session->storeId : QString();
}

void AdminNotificationsPage::selectType(std::optional<ShopNotificationType> type) {
    type_ = type;
    render();
}

void AdminNotificationsPage::render() {
    // Store and session changes that arrive while the page is hidden collapse into one flag, and
    // showEvent() then renders once.
    if (!isVisible()) {
        dirty_ = true;
        return;
    }
    dirty_ = false;
    const QList<ShopNotification> shop = rowsOfShop(storeOf(*ctx_).items(), sessionStoreId());
    QList<ShopNotification> shown;
    int counts[std::size(kShopNotificationTypeNames)] = {};
    for (const ShopNotification& n : shop) {
        if (!n.read) ++counts[int(n.type)];
        if (!type_ || n.type == *type_) shown.append(n);
    }
    const int unread = unreadOf(shop);
    chips_[0]->setCount(unread);
    chips_[0]->setSelected(!type_);
    for (qsizetype i = 1; i < chips_.size(); ++i) {
        const ShopNotificationType type = kShopNotificationTypeNames[i - 1].first;
        chips_[i]->setCount(counts[i - 1]);
        chips_[i]->setSelected(type_ && *type_ == type);
    }
    badge_->setText(QString::number(unread));
    badge_->setVisible(unread > 0);
    // The button's parent is hidden and not the button, so its place in the bar closes up too.
    // This relies on the app bar giving each action a holder of its own.
    readAll_->parentWidget()->setVisible(unread > 0);
    clear_->parentWidget()->setVisible(!shop.isEmpty());

    const int shownUnread = unreadOf(shown);
    unread_->setText(QStringLiteral("ยังไม่อ่าน ") + QString::number(shownUnread) +
                     QStringLiteral(" รายการ"));
    unread_->setVisible(shownUnread >= 1);
    model_->setNotifications(shown);
    view_->setVisible(!shown.isEmpty());
    empty_->setVisible(shown.isEmpty());
}

void AdminNotificationsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt already counts the widget as visible when this event arrives, so render() does not put
    // the work off again.
    if (dirty_) render();
}

void AdminNotificationsPage::tapCard(int card) {
    if (card < 0 || card >= model_->cardCount()) return;
    const ShopNotification& n = model_->cardAt(card);
    // A card already read causes no write to the store.
    if (n.read) return;
    platform::detach(showingRefusal(this, storeOf(*ctx_).markRead(n.id)),
                     QStringLiteral("notification mark read"));
}

void AdminNotificationsPage::readAll() {
    // Covers the whole shop, even when a type chip narrows the feed.
    platform::detach(showingRefusal(this, storeOf(*ctx_).markAllRead(sessionStoreId())),
                     QStringLiteral("notifications mark all read"));
}

void AdminNotificationsPage::confirmClear() {
    // The dialog can outlast the page, so the coroutine is static and gets a guarded pointer in
    // place of `this`.
    platform::detach(runClear(QPointer<AdminNotificationsPage>(this)),
                     QStringLiteral("notifications clear"));
}

QCoro::Task<void> AdminNotificationsPage::runClear(QPointer<AdminNotificationsPage> self) {
    const platform::RouteResult answer = co_await showFormDialog(self, [] {
        return posQuestionDialog(QStringLiteral("notifications-clear"),
                                 QStringLiteral("ล้างประวัติแจ้งเตือน?"),
                                 QStringLiteral("ลบรายการทั้งหมดบนเครื่องนี้"), QStringLiteral("ยกเลิก"),
                                 QStringLiteral("ล้าง"));
    });
    // Only an explicit yes goes on; a dialog closed without an answer counts as no. The page is
    // tested first, since it may have gone while the question was open.
    if (!self || platform::resultAs<bool>(answer) != true) co_return;
    // Read after the answer, so a session that changed during the question clears the shop now
    // signed in. The selected type plays no part: read and unread rows of all types are covered.
    const QString storeId = self->sessionStoreId();
    // Without a shop every shop's history goes.
    co_await showingRefusal(
        self.data(),
        storeOf(*self->ctx_)
            .clear(storeId.isEmpty() ? std::nullopt : std::optional<QString>(storeId)));
}

}  // namespace korvanta
