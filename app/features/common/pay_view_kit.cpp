/*
 * Supplies colours, icons and small hand-painted widgets for payment views. FitLabel, PaySwitch
 * and DashedBox paint from a few stored values and the widget's current size, so nothing needs
 * recomputing on a resize. FitLabel measures and draws through the same font helper, which keeps
 * the chosen size true to what appears. DashedBox leaves its frame to a DashedBorderPainter held
 * by value and turns a left release inside it into its callback.
 */
#include "app/features/common/pay_view_kit.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <algorithm>

#include "app/core/ui/pos_theme.h"

namespace korvanta::payview {

QColor accent() { return PosTheme::color(PosColors::crimson); }
QColor amber() { return QColor(0xB4, 0x53, 0x09); }
QColor darkRed() { return QColor(0x99, 0x1B, 0x1B); }
QColor grey() { return PosTheme::color(PosColors::slate); }

MaterialIcon channelIcon(PaymentChannelGlyph glyph) {
    switch (glyph) {
        case PaymentChannelGlyph::banknotes:
            return MaterialIcon::payments;
        case PaymentChannelGlyph::qrCode:
            return kQrCode;
        case PaymentChannelGlyph::bank:
            return MaterialIcon(0xE84F);
        case PaymentChannelGlyph::creditCard:
            return MaterialIcon(0xE870);
        case PaymentChannelGlyph::helpingHand:
            return MaterialIcon::volunteer;
        case PaymentChannelGlyph::wallet:
            return MaterialIcon::wallet;
        case PaymentChannelGlyph::mobilePhone:
            return MaterialIcon(0xE32C);
        case PaymentChannelGlyph::swapHorizontal:
            return MaterialIcon(0xE8D4);
        case PaymentChannelGlyph::giftCard:
            return MaterialIcon(0xE8F6);
        case PaymentChannelGlyph::star:
            return MaterialIcon(0xE838);
        case PaymentChannelGlyph::priceTag:
            return MaterialIcon::offerTag;
        case PaymentChannelGlyph::loyaltyTag:
            return MaterialIcon::loyalty;
        case PaymentChannelGlyph::qrScanner:
            return MaterialIcon(0xF206);
        case PaymentChannelGlyph::contactless:
            return MaterialIcon(0xEA71);
        case PaymentChannelGlyph::dollar:
            return MaterialIcon(0xE227);
        case PaymentChannelGlyph::storefront:
            return MaterialIcon::storefront;
    }
    // Reached only by a value that has no case above; it gets the same icon as banknotes.
    return MaterialIcon::payments;
}

QScrollArea* plainScroll(QWidget* parent, Qt::Orientation along) {
    auto* s = new QScrollArea(parent);
    s->setFrameShape(QFrame::NoFrame);
    s->setObjectName(QStringLiteral("pay_scroll"));
    // The second rule reaches the content widget inside the viewport. The viewport's own fill is
    // switched off separately below, and both are needed for the parent's background to show
    // through.
    s->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; }"
                       " QScrollArea > QWidget > QWidget { background: transparent; }"));
    s->viewport()->setAutoFillBackground(false);
    // Touch screens drag; a bar across the strip only takes its height.
    if (along == Qt::Horizontal) {
        s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        s->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        // A vertical area keeps its vertical bar at Qt's default, shown when needed; only sideways
        // scrolling loses its bar.
        s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    return s;
}

QLabel* text(const QString& t, int pixelSize, int weight, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(t, parent);
    PosTextStyle::of(color, pixelSize, weight).applyTo(l);
    return l;
}

FitLabel::FitLabel(const QString& text, int pixelSize, int weight, QWidget* parent)
    : QWidget(parent),
      text_(text),
      size_(pixelSize),
      weight_(weight),
      color_(PosTheme::color(PosColors::ink)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FitLabel::setColor(const QColor& color) {
    color_ = color;
    update();
}

// No colour is passed because paintEvent sets the pen itself; the font serves both measuring and
// drawing.
QFont FitLabel::fontAt(int pixelSize) const {
    return PosTextStyle::of(std::nullopt, pixelSize, weight_).font(font());
}

// Steps down one pixel at a time from size_ until the text's advance fits. If the text measures
// 110 at size 20, 104 at 19 and 99 at 18, a width of 100 gives 18. The search stops at 8 even for
// a width of zero, and a size_ of 8 or less is returned unchanged.
int FitLabel::fittedSize(int width) const {
    int px = size_;
    while (px > 8 && QFontMetrics(fontAt(px)).horizontalAdvance(text_) > width) --px;
    return px;
}

QSize FitLabel::sizeHint() const {
    const QFontMetrics m(fontAt(size_));
    return {m.horizontalAdvance(text_), m.height()};
}

// A minimum width of zero lets a layout make the label narrower than its hint, which is when
// fittedSize shrinks the type. The height stays that of the full size, so a row does not change
// height as the text gets smaller.
QSize FitLabel::minimumSizeHint() const { return {0, QFontMetrics(fontAt(size_)).height()}; }

void FitLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(fontAt(fittedSize(width())));
    p.setPen(color_);
    p.drawText(rect(), int(alignment_) | Qt::TextSingleLine, text_);
}

PaySwitch::PaySwitch(bool on, QWidget* parent) : QAbstractButton(parent) {
    // Must come before setChecked, which Qt ignores on a button that is not checkable.
    setCheckable(true);
    setChecked(on);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void PaySwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At 52 by 32 the track is 48 by 22, and a corner radius of half its height, 11, rounds the
    // ends into a pill.
    const QRectF track = QRectF(rect()).adjusted(2, 5, -2, -5);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? accent() : PosTheme::color(PosColors::line));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob is 24 across, a pixel beyond the track above and below. Its left edge sits at 4
    // when off and at 52 - 24 - 4 = 24 when on.
    const qreal d = height() - 8;
    const qreal x = isChecked() ? width() - d - 4 : 4;
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0, 0, 0, 30), 1));
    p.drawEllipse(QRectF(x, 4, d, d));
}

// The save and restore around the drawing leave the caller's pen, brush and render hints as they
// were.
void DashedBorderPainter::paint(QPainter& painter, const QRectF& box) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, kWidth);
    // Qt counts dash lengths in pen widths.
    pen.setDashPattern({kDash / kWidth, kGap / kWidth});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so half of the 1.4 width would fall outside box. Pulling
    // each side in by 0.7 keeps the whole outline within it, where the widget's edge cannot clip
    // it.
    const qreal inset = kWidth / 2;
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius_, radius_);
    painter.restore();
}

DashedBox::DashedBox(DashedBorderPainter painter, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), painter_(painter), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
}

void DashedBox::setBorderPainter(DashedBorderPainter painter) {
    // Compared before the assignment, which overwrites the old painter.
    const bool repaint = painter.shouldRepaint(painter_);
    painter_ = painter;
    if (repaint) update();
}

// An empty callback is allowed and makes the tap do nothing.
void DashedBox::tap() {
    if (onTap_) onTap_();
}

void DashedBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    painter_.paint(p, QRectF(rect()));
}

void DashedBox::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget where the press began, so the position is checked:
    // sliding off the box before letting go cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

}  // namespace korvanta::payview
