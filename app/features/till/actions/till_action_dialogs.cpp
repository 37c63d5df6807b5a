/*
 * Builds two till dialogs: the list of held bills and the keyboard shortcut help. The bill list
 * watches the held bills and the session, and answers a change in either by throwing away its body
 * and building a new one from the current cells. Its recall buttons only pass a bill's id to the
 * callback; changing the cart and closing the dialog are left to that side. The shortcut help is
 * filled once from a fixed table and sized from the window width it is given. Both share the
 * helpers for style, closing and the white ground behind a scrolling list.
 */
#include "app/features/till/actions/till_action_dialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/held_bills.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/actions/till_actions.h"
#include "app/features/till/cart/cart_panel.h"
#include "app/features/till/status/till_status_header.h"
#include "app/features/till/till_money.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// QColor built from a QRgb ignores the alpha byte, so the text colour is opaque whatever that byte
// holds.
QLabel* label(const QString& text, qreal size, int weight, QRgb color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    PosTheme::thai(QColor(color), size, weight).applyTo(l);
    return l;
}

// The name serves as both object name and style selector, which keeps the white ground and rounded
// corners off child widgets.
void styleDialog(QDialog* dialog, const QString& name) {
    dialog->setObjectName(name);
    dialog->setStyleSheet(QStringLiteral("QDialog#%1 { background: white; border-radius: %2px; }")
                              .arg(name)
                              .arg(PosTheme::kDialogRadius));
}

// A dialog shown through the router is closed by its route, so that the route ends along with it;
// one without a route is simply rejected.
void closeDialog(QDialog* dialog) {
    if (platform::Route* route = platform::Route::of(dialog))
        route->close();
    else
        dialog->reject();
}

// The dialog's white runs under its scrolling list too.
void whiteBehind(QScrollArea* scroll, QWidget* content) {
    // Both layers need the colour: the content covers the viewport only as far as it reaches, and
    // a maximum width can leave a strip beside it. The palette is a copy, so it has to be set
    // back.
    for (QWidget* w : {static_cast<QWidget*>(scroll->viewport()), content}) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, QColor(PosColors::white));
        w->setPalette(palette);
        w->setAutoFillBackground(true);
    }
}

// A dialog that is its own window is passed over, since its height depends on the list being
// measured; the screen's usable height is taken instead, and 800 if there is no screen.
int windowHeightOf(const QWidget* w) {
    if (const QWidget* top = w->window(); top && top != w && top->height() > 0)
        return top->height();
    if (const QScreen* screen = QApplication::primaryScreen())
        return screen->availableGeometry().height();
    return 800;
}

}  // namespace

// ---- held bills ----------------------------------------------------------------

HeldBillsDialog::HeldBillsDialog(platform::EngineContext& ctx,
                                 std::function<void(QString)> onRecall, QWidget* parent)
    : QDialog(parent), ctx_(ctx), onRecall_(std::move(onRecall)) {
    styleDialog(this, QStringLiteral("held_bills_dialog"));
    setMaximumWidth(kHeldBillsDialogMaxWidth);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(20, 16, 12, 16);
    // The list changes while the dialog is open: a recall elsewhere, a
    // demo clean-up, another hold.
    ctx.providers().watch(heldBillsProvider, this, [this] { rebuild(); });
    // Bills are picked by the session's store, so a change of session needs a new list even when
    // the bills stay the same.
    ctx.providers().watch(sessionProvider, this, [this] { rebuild(); });
    // Fills the body before the size hint below is read; without it the height would be that of an
    // empty column.
    rebuild();
    resize(kHeldBillsDialogMaxWidth, sizeHint().height());
}

void HeldBillsDialog::dismiss() { closeDialog(this); }

void HeldBillsDialog::rebuild() {
    // A rebuild may be set off by a recall button inside the old body, so that body is deleted
    // later, once the click has unwound. Hiding it at once keeps the old and new lists from
    // showing together.
    if (body_) {
        column_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    column_->addWidget(body_);
    auto* v = new QVBoxLayout(body_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    platform::ProviderContainer& cells = ctx_.providers();
    const SessionPtr session = cells.read(sessionProvider);
    // No session counts as no bills, so signing out leads to the empty message below.
    const QList<HeldBill> bills =
        session ? cells.notifier(heldBillsProvider).forStore(session->storeId) : QList<HeldBill>();
    shown_ = int(bills.size());
    // The empty body is just this message, with no title row or close button; the dialog itself
    // stays open.
    if (bills.isEmpty()) {
        QLabel* empty = label(QStringLiteral("ไม่มีบิลที่พักไว้"), 15, 500, PosColors::slate, body_);
        empty->setObjectName(QStringLiteral("held_bills_empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(72);
        v->addWidget(empty);
        return;
    }
    auto* titleRow = new QHBoxLayout;
    const ShopSettings settings = cells.read(shopSettingsProvider);
    QLabel* title = label(heldBillsTitle(shown_), 18, 700, PosColors::ink, body_);
    title->setObjectName(QStringLiteral("held_bills_title"));
    titleRow->addWidget(title, 1);
    auto* close = new QToolButton(body_);
    close->setObjectName(QStringLiteral("held_bills_close"));
    close->setToolTip(QStringLiteral("ปิด"));
    close->setAccessibleName(QStringLiteral("ปิด"));
    close->setIcon(materialIconImage(MaterialIcon::close, QColor(PosColors::slate), 22));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] { dismiss(); });
    titleRow->addWidget(close);
    v->addLayout(titleRow);

    auto* scroll = new QScrollArea(body_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 8, 0);
    rows->setSpacing(6);
    int position = 0;
    // Positions start at 1 and are given afresh on each rebuild: when the first of three bills
    // goes, the second becomes held_bill_1. They serve for display and object names, not for
    // identifying a bill.
    for (const HeldBill& bill : bills) {
        ++position;
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("held_bill_%1").arg(position));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 4, 0, 4);
        h->setSpacing(12);
        QLabel* badge = label(QString::number(position), 14, 700, PosColors::crimson, row);
        // A 32 px square with the 16 px radius below draws as a full circle.
        badge->setFixedSize(32, 32);
        badge->setAlignment(Qt::AlignCenter);
        badge->setStyleSheet(
            QStringLiteral("background:%1; border-radius:16px; color:%2;")
                .arg(QColor(PosColors::paleRose).name(), QColor(PosColors::crimson).name()));
        h->addWidget(badge);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // What the customer will pay; a held bill keeps no delivery fee.
        QLabel* total = label(cartNumberText(tillAmountDue(bill.cart, settings, 0)), 16, 700,
                              PosColors::ink, row);
        total->setObjectName(QStringLiteral("held_bill_total"));
        texts->addWidget(total);
        QLabel* line = label(heldBillLine(bill), 13, 400, PosColors::slate, row);
        line->setObjectName(QStringLiteral("held_bill_line"));
        texts->addWidget(line);
        h->addLayout(texts, 1);
        auto* recall = new PosButton(PosButtonKind::filled, QStringLiteral("เรียก"), row);
        recall->setObjectName(QStringLiteral("held_bill_recall_%1").arg(position));
        // The id is copied because the list and its bills are locals, gone by the time the button
        // is pressed.
        const QString id = bill.id;
        recall->setOnPressed([this, id] {
            if (onRecall_) onRecall_(id);
        });
        h->addWidget(recall);
        rows->addWidget(row);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    whiteBehind(scroll, list);
    // The list may take at most half the window. With a height of 900 the cap is 450: rows needing
    // 300 get a minimum of 300, while rows needing 1200 get 450 for both limits and scroll. The
    // minimum keeps the layout from squeezing a short list.
    scroll->setMaximumHeight(windowHeightOf(this) / 2);
    scroll->setMinimumHeight(std::min(list->sizeHint().height(), windowHeightOf(this) / 2));
    v->addWidget(scroll);
}

// ---- shortcut help ---------------------------------------------------------------

QDialog* tillShortcutsDialog(int windowWidth) {
    // Created without a parent, so the caller has to own and delete it.
    auto* dialog = new QDialog;
    styleDialog(dialog, QStringLiteral("shortcuts_dialog"));
    dialog->setMaximumWidth(kShortcutsDialogMaxWidth);
    auto* v = new QVBoxLayout(dialog);
    v->setContentsMargins(24, 20, 24, 16);
    v->setSpacing(12);
    QLabel* title = label(QStringLiteral("คีย์ลัดคีย์บอร์ด"), 20, 700, PosColors::ink, dialog);
    title->setObjectName(QStringLiteral("shortcuts_title"));
    v->addWidget(title);
    auto* scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setMaximumWidth(kShortcutsContentWidth);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    int index = 0;
    for (const TillShortcut& s : kTillShortcuts) {
        auto* row = new ShortcutRow(QString::fromUtf8(s.keys), QString::fromUtf8(s.description),
                                    windowWidth, content);
        // The index is raised before use, so row names start at shortcut_row_1 and follow the
        // table's order.
        row->setObjectName(QStringLiteral("shortcut_row_%1").arg(++index));
        rows->addWidget(row);
    }
    rows->addStretch(1);
    scroll->setWidget(content);
    whiteBehind(scroll, content);
    v->addWidget(scroll, 1);
    auto* close = new PosButton(PosButtonKind::filled, QStringLiteral("ปิด"), dialog);
    close->setObjectName(QStringLiteral("shortcuts_close"));
    // The guarded pointer turns null once the dialog is destroyed, which makes a late press do
    // nothing.
    QPointer<QDialog> guard(dialog);
    close->setOnPressed([guard] {
        if (guard) closeDialog(guard);
    });
    v->addWidget(close, 0, Qt::AlignRight);
    // Leaves 48 px of the window free but does not go below 320 unless the maximum is smaller: a
    // 360 px window leaves 312, which is raised to 320.
    const int width = std::min(kShortcutsDialogMaxWidth, std::max(320, windowWidth - 48));
    // A list hint of 300 gives a height of 440; from 480 upwards the height stays at 620 and the
    // list scrolls.
    dialog->resize(width, std::min(620, content->sizeHint().height() + 140));
    return dialog;
}

}  // namespace korvanta
