/*
 * Paints a push button by hand in one of four kinds. The constructor turns the kind into default
 * sizes, padding and font, which the setters can override later. sizeHint and paintEvent use the
 * same icon, gap and padding arithmetic, so a change to one has to be made in the other. Painting
 * goes from the shape's fill and border through a hover or press overlay to the icon and label,
 * all drawn from state kept in fields.
 */
#include "app/core/ui/pos_button.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "app/core/ui/pos_theme.h"

namespace korvanta {

PosButton::PosButton(PosButtonKind kind, const QString& text, QWidget* parent)
    : QAbstractButton(parent), kind_(kind) {
    setText(text);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Margins read left, top, right, bottom. The sizes are minimums: sizeHint grows past them when
    // the content needs it.
    switch (kind) {
        case PosButtonKind::filled:
            minSize_ = {44, 48};
            padding_ = {18, 12, 18, 12};
            labelSize_ = 16;
            labelWeight_ = 700;
            break;
        case PosButtonKind::outlined:
            minSize_ = {44, 48};
            padding_ = {18, 14, 18, 14};
            labelSize_ = 14;
            labelWeight_ = 800;
            break;
        case PosButtonKind::text:
            minSize_ = {44, 44};
            padding_ = {12, 10, 12, 10};
            labelSize_ = 14;
            labelWeight_ = 700;
            break;
        case PosButtonKind::elevated:
            minSize_ = {44, 48};
            padding_ = {18, 12, 18, 12};
            labelSize_ = 15;
            labelWeight_ = 700;
            break;
    }
    setFont(PosTheme::thai(std::nullopt, labelSize_, labelWeight_).font(font()));
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Connected once; it reads onPressed_ at click time, so setOnPressed can replace the callback
    // without reconnecting.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onPressed_) onPressed_();
    });
}

void PosButton::setBackgroundColor(std::optional<QColor> color) {
    background_ = std::move(color);
    update();
}

void PosButton::setForegroundColor(std::optional<QColor> color) {
    foreground_ = std::move(color);
    update();
}

void PosButton::setMaterialIcon(std::optional<MaterialIcon> icon, int size) {
    materialIcon_ = icon;
    iconSize_ = size;
    // The icon counts in sizeHint, so the layout has to be told as well as the painter.
    updateGeometry();
    update();
}

void PosButton::setMinimumTouchSize(QSize size) {
    minSize_ = size;
    updateGeometry();
}

void PosButton::setContentPadding(QMargins padding) {
    padding_ = padding;
    updateGeometry();
}

void PosButton::setLabelFont(int pixelSize, int weight) {
    labelSize_ = pixelSize;
    labelWeight_ = weight;
    setFont(PosTheme::thai(std::nullopt, labelSize_, labelWeight_).font(font()));
    updateGeometry();
}

void PosButton::setOnPressed(std::function<void()> callback) {
    onPressed_ = std::move(callback);
    // Overrides an earlier setEnabled call in either direction: giving a callback to a disabled
    // button enables it. A button on which this was never called is not disabled by the lack of a
    // callback.
    setEnabled(bool(onPressed_));
}

QColor PosButton::resolvedForeground() const {
    // Disabled wins over the caller's own foreground.
    if (!isEnabled()) return PosTheme::color(PosColors::disabledText);
    if (foreground_) return *foreground_;
    switch (kind_) {
        case PosButtonKind::filled:
            return PosTheme::color(PosColors::white);
        case PosButtonKind::outlined:
            return PosTheme::color(PosColors::ink);
        case PosButtonKind::text:
        case PosButtonKind::elevated:
            return PosTheme::color(PosColors::crimson);
    }
    return PosTheme::color(PosColors::ink);
}

bool PosButton::paintsGradient() const {
    if (kind_ != PosButtonKind::filled || !isEnabled()) return false;
    // An unset background counts as crimson. paintEvent does not call this but asks
    // PosTheme::primaryButtonBackground, so keep the two in step.
    const QColor c = background_.value_or(PosTheme::color(PosColors::crimson));
    return c.rgba() == PosColors::crimson || c.rgba() == PosColors::actionRed;
}

// With an 80-pixel label, an 18-pixel icon and filled padding: 80 + 2 + 18 + 8 = 108, plus 36 of
// padding gives a width of 144. A 20-pixel text height plus 24 is 44, so the minimum of 48 holds.
QSize PosButton::sizeHint() const {
    const QFontMetrics fm(font());
    // Shaped Thai text can measure a pixel wider than its integer advance.
    int w = qCeil(QFontMetricsF(font()).horizontalAdvance(text())) + 2;
    if (materialIcon_) w += iconSize_ + (text().isEmpty() ? 0 : 8);
    const int h = qMax(fm.height(), materialIcon_ ? iconSize_ : 0);
    return QSize(qMax(minSize_.width(), w + padding_.left() + padding_.right()),
                 qMax(minSize_.height(), h + padding_.top() + padding_.bottom()));
}

QSize PosButton::minimumSizeHint() const { return minSize_; }

void PosButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PosButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Only focus reached from the keyboard shows: a window's first focus does not.
static bool isKeyboardFocus(Qt::FocusReason r) {
    return r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
}

void PosButton::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

void PosButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

void PosButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so that the 1-pixel border lies on whole pixels and is not
    // clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = PosTheme::kControlRadius;
    QPainterPath shape;
    shape.addRoundedRect(r, radius, radius);
    const bool focused = keyboardFocus_ && hasFocus() && isEnabled();

    switch (kind_) {
        case PosButtonKind::filled:
            if (!isEnabled()) {
                p.fillPath(shape, PosTheme::color(PosColors::disabledFill));
            } else if (!PosTheme::primaryButtonBackground(p, r, true, background_, radius)) {
                // Reached when the theme declines to paint the gradient; the caller's colour is
                // then filled flat.
                p.fillPath(shape, background_.value_or(PosTheme::color(PosColors::crimson)));
            }
            if (focused) p.strokePath(shape, QPen(PosTheme::color(PosColors::ink), 2));
            break;
        case PosButtonKind::outlined:
            p.fillPath(shape, isEnabled() ? background_.value_or(PosTheme::color(PosColors::white))
                                          : PosTheme::color(PosColors::disabledFill));
            if (focused)
                p.strokePath(shape, QPen(PosTheme::color(PosColors::crimson), 2));
            else
                p.strokePath(shape, QPen(PosTheme::color(PosColors::line), 1));
            break;
        case PosButtonKind::text:
            // Without a background of its own this kind leaves the parent visible behind it.
            if (background_) p.fillPath(shape, *background_);
            break;
        case PosButtonKind::elevated: {
            p.fillPath(shape, isEnabled() ? background_.value_or(PosTheme::color(PosColors::white))
                                          : PosTheme::color(PosColors::disabledFill));
            QColor border = PosTheme::color(PosColors::crimson);
            border.setAlphaF(0.22);
            p.strokePath(shape, QPen(border, 1));
            break;
        }
    }
    const QColor fg = resolvedForeground();
    if (isEnabled() && (hovered_ || isDown())) {
        // Tints with the text colour, so the overlay follows the kind and any custom foreground; a
        // press is stronger than a hover.
        QColor overlay = fg;
        overlay.setAlphaF(isDown() ? 0.12 : 0.08);
        p.fillPath(shape, overlay);
    }

    // Icon and label, centred as one row.
    const QFontMetrics fm(font());
    // For the 144-pixel example in sizeHint: 144 - 36 - 26 = 82 pixels for the text.
    const int room =
        width() - padding_.left() - padding_.right() - (materialIcon_ ? iconSize_ + 8 : 0);
    const int fullW = qCeil(QFontMetricsF(font()).horizontalAdvance(text()));
    // Like the 2 pixels added in sizeHint, the slack keeps rounding alone from shortening a label.
    const QString label = fullW <= room + 2 ? text() : fm.elidedText(text(), Qt::ElideRight, room);
    const int textW = label.isEmpty() ? 0 : qCeil(QFontMetricsF(font()).horizontalAdvance(label));
    const int gap = (materialIcon_ && textW > 0) ? 8 : 0;
    const int total = (materialIcon_ ? iconSize_ : 0) + gap + textW;
    // Icon 18, gap 8 and text 80 total 106, so the row starts at (144 - 106) / 2 = 19 and the text
    // at 19 + 26 = 45.
    qreal x = (width() - total) / 2.0;
    if (materialIcon_) {
        paintMaterialIcon(p, QRectF(x, (height() - iconSize_) / 2.0, iconSize_, iconSize_),
                          *materialIcon_, fg, iconSize_);
        x += iconSize_ + gap;
    }
    if (textW > 0) {
        p.setPen(fg);
        p.setFont(font());
        // drawText clips to its rectangle, so one extra pixel keeps the last glyph from being cut.
        p.drawText(QRectF(x, 0, textW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    }
}

}  // namespace korvanta
