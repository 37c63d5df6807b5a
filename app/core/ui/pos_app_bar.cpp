/*
 * Builds the page chrome from nested widgets: the app bar lays out a back button, a title and
 * wrapped action widgets, and the back button in turn wraps one painted icon button. A click runs
 * from the icon button's callback to PosBackButton::pressed, which calls the caller's handler or
 * falls back to the navigator. Actions get their look from a style sheet instead of a paint event.
 * The bar itself paints only its background and bottom line.
 */
#include "app/core/ui/pos_app_bar.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_theme.h"
#include "platform/router/navigator.h"

namespace korvanta {

using platform::Navigator;

PosAppBarIconButton::PosAppBarIconButton(MaterialIcon icon, std::function<void()> onPressed,
                                         const QString& tooltip, int iconSize, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), iconSize_(iconSize), onPressed_(std::move(onPressed)) {
    setFixedSize(44, 44);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    // Tab reaches the button, but a mouse click does not give it focus.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Repaints on enter and leave, which the underMouse() test in paintEvent relies on.
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onPressed_) onPressed_();
    });
}

void PosAppBarIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves a 4-pixel rim inside the 44-pixel widget: (44 - 36) / 2 = 4. The rim still takes
    // clicks and shows only under the overlay.
    const QRectF face((width() - 36) / 2.0, (height() - 36) / 2.0, 36, 36);
    QPainterPath shape;
    shape.addRoundedRect(face, 10, 10);
    p.fillPath(shape, PosTheme::color(isEnabled() ? PosColors::crimson : PosColors::disabledFill));
    const bool focused = keyboardFocus_ && hasFocus();
    if (isEnabled() && (focused || underMouse() || isDown())) {
        QColor overlay = PosTheme::color(focused ? PosColors::ink : PosColors::crimson);
        overlay.setAlphaF(focused ? 0.22 : 0.14);
        // The overlay covers the full widget, rim included, and goes on before the icon so that
        // the glyph keeps its colour. Keyboard focus wins over hover and press.
        QPainterPath outer;
        outer.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(outer, overlay);
    }
    paintMaterialIcon(p, face, icon_,
                      PosTheme::color(isEnabled() ? PosColors::white : PosColors::disabledText),
                      iconSize_);
}

void PosAppBarIconButton::focusInEvent(QFocusEvent* event) {
    // Records how focus arrived, because hasFocus() alone cannot tell a Tab press from a window
    // being activated.
    const Qt::FocusReason r = event->reason();
    keyboardFocus_ =
        r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void PosAppBarIconButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

PosBackButton::PosBackButton(std::function<void()> onPressed, std::optional<QString> tooltip,
                             bool fixedSlot, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)) {
    setObjectName(QStringLiteral("pos_back_button"));
    // The lambda may capture this because the icon button is a child and is destroyed with it.
    button_ = new PosAppBarIconButton(
        MaterialIcon::arrowBack, [this] { pressed(); }, tooltip.value_or(defaultTooltip()), 20,
        this);
    button_->setObjectName(QStringLiteral("pos_back_button_icon"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button_, 0, Qt::AlignCenter);
    if (fixedSlot)
        setFixedSize(52, 56);
    else
        setFixedSize(44, 44);
}

QString PosBackButton::defaultTooltip() { return QStringLiteral("กลับ"); }

void PosBackButton::pressed() {
    if (onPressed_) {
        onPressed_();
        return;
    }
    // Looked up at press time, since the button may be placed under a navigator after it is built.
    // With no navigator, or nothing to pop, the press does nothing.
    if (Navigator* nav = Navigator::of(this); nav && nav->canPop()) nav->maybePop();
}

QString PosAppBarActions::iconStyleSheet() {
    // name() yields #rrggbb, so any alpha in the theme colour is dropped.
    const auto hex = [](QRgb c) { return QColor::fromRgba(c).name(); };
    return QStringLiteral(
               "QToolButton { background: %1; color: %2; border: none; border-radius: 10px;"
               " padding: 0; min-width: 44px; max-width: 44px; min-height: 44px; max-height: 44px; "
               "}"
               " QToolButton:disabled { background: %3; color: %4; }")
        .arg(hex(PosColors::crimson), hex(PosColors::white), hex(PosColors::disabledFill),
             hex(PosColors::disabledText));
}

PosAppBarActions::PosAppBarActions(QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
    setObjectName(QStringLiteral("pos_app_bar_actions"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
        // Appended after the child's own rules, so that these win where selectors are equally
        // specific. The type selector reaches QToolButtons nested inside the child as well as the
        // child itself.
        child->setStyleSheet(child->styleSheet() + iconStyleSheet());
    }
}

PosChromeAppBar::PosChromeAppBar(const QString& title, PosChromeAppBarOptions options,
                                 QWidget* parent)
    : QWidget(parent),
      background_(options.backgroundColor.value_or(PosTheme::color(PosColors::white))) {
    setObjectName(QStringLiteral("pos_chrome_app_bar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // The 1-pixel bottom margin keeps the row off the line drawn by paintEvent.
    row->setContentsMargins(8, 0, 8, 1);
    row->setSpacing(0);
    back_ = new PosBackButton(options.onBack, std::nullopt, false, this);
    row->addWidget(back_, 0, Qt::AlignVCenter);
    row->addSpacing(10);
    title_ = new PosElidedLabel(title, 2, this);
    title_->setObjectName(QStringLiteral("pos_app_bar_title"));
    title_->setFont(PosTheme::thai(std::nullopt, 20, 700).font(font()));
    title_->setAlignment((options.centerTitle ? Qt::AlignHCenter : Qt::AlignLeft) |
                         Qt::AlignVCenter);
    title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Stretch 1 gives the title the spare width, which pushes the actions to the right edge.
    row->addWidget(title_, 1);
    if (!options.actions.isEmpty()) {
        row->addSpacing(10);
        for (QWidget* action : options.actions) {
            auto* wrapped = new PosAppBarActions(action, this);
            wrapped->layout()->setContentsMargins(4, 0, 0, 0);
            row->addWidget(wrapped, 0, Qt::AlignVCenter);
            // QPointer entries turn null if a wrapper is deleted elsewhere, but stay in the list.
            actions_ << wrapped;
        }
    }
}

QSize PosChromeAppBar::sizeHint() const { return QSize(QWidget::sizeHint().width(), kHeight); }

void PosChromeAppBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    p.fillRect(QRect(0, height() - 1, width(), 1), PosTheme::color(PosColors::line));
}

}  // namespace korvanta
