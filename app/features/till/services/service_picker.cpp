/*
 * Shows a centred hint above a scrolling list of tiles, one for each service kind, and reports the
 * kind that was chosen. A left click or an activating key on a tile runs its callback, which
 * passes the tile's kind to the picker's onPick. The picker's own height decides between a roomy
 * and a tight layout, and it is checked again on each resize.
 */
#include "app/features/till/services/service_picker.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/ui/pos_theme.h"

namespace korvanta {

namespace {
constexpr QRgb kAccent = PosColors::crimson;
}

// ---- tile --------------------------------------------------------------------

Tile::Tile(MaterialIcon icon, const QString& title, const QString& subtitle,
           std::function<void()> onTap, int minHeight, QWidget* parent)
    : QWidget(parent), title_(title), subtitle_(subtitle), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("service_tile"));
    setCursor(Qt::PointingHandCursor);
    // Without a focus policy the tile could not be reached with Tab, and keyPressEvent() would get
    // no keys.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    setMinimumHeight(minHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);

    auto* badge = new QWidget(this);
    badge->setObjectName(QStringLiteral("service_tile_badge"));
    badge->setFixedSize(52, 52);
    // The id selector keeps the style off the icon label inside the badge. The radius is half of
    // 52, which makes the badge a circle.
    badge->setStyleSheet(QStringLiteral("#service_tile_badge{background:%1;border-radius:26px;}")
                             .arg(PosTheme::color(PosColors::paleRose).name()));
    auto* badgeLayout = new QVBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeLayout->addWidget(materialIconLabel(icon, PosTheme::color(kAccent), 26, badge), 0,
                           Qt::AlignCenter);
    row->addWidget(badge, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("service_tile_title"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 19, 800).applyTo(titleLabel);
    auto* subLabel = new QLabel(subtitle, this);
    subLabel->setObjectName(QStringLiteral("service_tile_subtitle"));
    subLabel->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(subLabel);
    // Equal stretches above and below keep the two labels vertically centred when the tile is
    // taller than its text.
    texts->addStretch(1);
    texts->addWidget(titleLabel);
    texts->addWidget(subLabel);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    row->addWidget(materialIconLabel(MaterialIcon::chevronRight, PosTheme::color(PosColors::slate),
                                     24, this),
                   0, Qt::AlignVCenter);
    // Mouse events then land on the tile itself instead of a label or the badge. The search is
    // recursive but finds only children that exist now, so it has to stay after the last one is
    // added.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Tile::setMinHeight(int minHeight) { setMinimumHeight(minHeight); }

void Tile::tap() {
    // Calling an empty std::function throws, so a tile without a callback simply does nothing.
    if (onTap_) onTap_();
}

void Tile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The border colour is the only sign of keyboard focus. QWidget repaints on focus changes by
    // default, so no focus handler is needed.
    p.setPen(QPen(PosTheme::color(hasFocus() ? kAccent : PosColors::line), 1));
    p.setBrush(PosTheme::color(PosColors::white));
    p.drawRoundedRect(r, 14, 14);
}

void Tile::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed even if the pointer has left it, so the
    // position check lets a cashier cancel by dragging off the tile.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        tap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void Tile::keyPressEvent(QKeyEvent* event) {
    // Key_Return is the main key and Key_Enter the keypad one, so both are tested. Other keys go
    // to the base class, which leaves them for the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        event->accept();
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- picker ------------------------------------------------------------------

QString Picker::hint() {
    return QStringLiteral("โอนเงิน · เติมเงิน · ชำระบิล — ค่าบริการแยกจากภาษี");
}

Picker::Picker(std::function<void(ShopServiceKind)> onPick, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("service_picker"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(20);
    auto* hintLabel = new QLabel(hint(), this);
    hintLabel->setObjectName(QStringLiteral("service_picker_hint"));
    hintLabel->setAlignment(Qt::AlignCenter);
    hintLabel->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 14, 600).applyTo(hintLabel);
    root->addWidget(hintLabel);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("service_picker_list"));
    // The body follows the viewport's width, so long subtitles wrap instead of being cut off, as
    // there is no horizontal scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    list_ = new QVBoxLayout(body);
    list_->setContentsMargins(0, 0, 0, 0);
    struct Row {
        MaterialIcon icon;
        const char* title;
        const char* subtitle;
        ShopServiceKind kind;
    };
    // The order here is both the order on screen and the order of tiles().
    static const Row rows[] = {
        {MaterialIcon::swapVert, "โอนเงิน", "อ่านบัตรได้ · ธนาคาร · บัญชี · ค่าบริการตามยอด",
         ShopServiceKind::transfer},
        {MaterialIcon::phone, "เติมเงินมือถือ", "กรอกแค่เบอร์ + จำนวนเงิน", ShopServiceKind::topup},
        {MaterialIcon::receiptLong, "ชำระบิล", "กรอกแค่เบอร์ + จำนวนเงิน", ShopServiceKind::billPay},
    };
    for (const Row& r : rows) {
        const ShopServiceKind kind = r.kind;
        // The callback and kind are captured by value because the constructor's parameter is gone
        // by the time a tile is tapped. The height of 88 is only a start; applyRoom() sets the
        // real one.
        auto* tile = new Tile(
            r.icon, QString::fromUtf8(r.title), QString::fromUtf8(r.subtitle),
            [onPick, kind] {
                if (onPick) onPick(kind);
            },
            88, body);
        tiles_ << tile;
        list_->addWidget(tile);
    }
    // Takes up the spare height, so the tiles stay together at the top.
    list_->addStretch(1);
    scroll->setWidget(body);
    root->addWidget(scroll, 1);
    applyRoom();
}

int Picker::tileSpacing() const { return roomy_ ? 14 : 10; }
// Three roomy tiles need 3 * 88 + 2 * 14 = 292 pixels, three tight ones 3 * 72 + 2 * 10 = 236.
int Picker::tileMinHeight() const { return roomy_ ? 88 : 72; }

void Picker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyRoom();
}

void Picker::applyRoom() {
    // This must come first, since tileSpacing() and tileMinHeight() read roomy_. The comparison is
    // strict: a height of 420 is still tight, 421 is roomy. The height is the whole picker's, hint
    // included.
    roomy_ = height() > kRoomyHeight;
    list_->setSpacing(tileSpacing());
    for (Tile* t : tiles_) t->setMinHeight(tileMinHeight());
}

}  // namespace korvanta
