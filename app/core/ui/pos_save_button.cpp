/*
 * Builds the app bar's save control from a button and a busy label laid over it as a child. The
 * button's setters store the new state and then call refresh(), which carries that state to the
 * button and shows or hides the label. Showing the label starts the timer that turns its ring, and
 * hiding it cancels the timer. The pixel sizes in refresh(), sizeHint() and paintEvent() depend on
 * one another and have to change together.
 */
#include "app/core/ui/pos_save_button.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/ui_time.h"

namespace korvanta {

PosBusyLabel::PosBusyLabel(const QString& label, const QString& busyLabel, QWidget* parent)
    : QWidget(parent),
      label_(label),
      busyLabel_(busyLabel),
      color_(PosTheme::color(PosColors::ink)) {
    setObjectName(QStringLiteral("pos_busy_label"));
    setAccessibleName(busyLabel);
    setAccessibleDescription(busyLabel);
}

void PosBusyLabel::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize PosBusyLabel::sizeHint() const {
    const QFontMetrics fm(font());
    // Ring, gap, text and one spare pixel: a text 40 wide gives 18 + 8 + 40 + 1 = 67. The height
    // never drops below the ring's 18.
    return QSize(18 + 8 + fm.horizontalAdvance(label_) + 1, qMax(18, fm.height()));
}

void PosBusyLabel::showEvent(QShowEvent* event) {
    spin_.bind(uiTimers(this));
    spin_.startPeriodic(80, [this] {
        // 30 degrees every 80 ms is 12 steps, so one turn takes 960 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
    QWidget::showEvent(event);
}

void PosBusyLabel::hideEvent(QHideEvent* event) {
    spin_.cancel();
    QWidget::hideEvent(event);
}

void PosBusyLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 wide pen reaches 1 beyond the rectangle, so a 16 square inset by 1 fills the 18 box.
    const QRectF ring(1, (height() - 18) / 2.0 + 1, 16, 16);
    p.setPen(QPen(color_, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise; the minus sign makes the ring
    // turn clockwise.
    p.drawArc(ring, -angle_ * 16, 270 * 16);
    p.setFont(font());
    p.drawText(QRect(26, 0, width() - 26, height()),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, label_);
}

PosAppBarSaveButton::PosAppBarSaveButton(std::function<void()> onPressed,
                                         std::optional<MaterialIcon> icon, bool busy,
                                         QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)), icon_(icon), busy_(busy) {
    setObjectName(QStringLiteral("pos_app_bar_save"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    button_ = new PosButton(PosButtonKind::filled, {}, this);
    button_->setObjectName(QStringLiteral("pos_app_bar_save_button"));
    button_->setMinimumTouchSize({88, 44});
    button_->setContentPadding({16, 0, 16, 0});
    layout->addWidget(button_, 0, Qt::AlignCenter);
    // The label is the button's child but in no layout, so refresh() sets its geometry by hand.
    // Its visible text equals the idle text; only the accessible name differs.
    busyLabel_ = new PosBusyLabel(QStringLiteral("บันทึก"), QStringLiteral("กำลังบันทึก"), button_);
    busyLabel_->setFont(button_->font());
    busyLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    refresh();
}

void PosAppBarSaveButton::setBusy(bool busy) {
    busy_ = busy;
    refresh();
}

void PosAppBarSaveButton::setOnPressed(std::function<void()> onPressed) {
    onPressed_ = std::move(onPressed);
    refresh();
}

void PosAppBarSaveButton::refresh() {
    if (busy_) {
        // The label draws the text on top, so the button's own text must go or both would show.
        button_->setText(QString());
        button_->setMaterialIcon(std::nullopt);
        button_->setOnPressed({});
        button_->setAccessibleName(busyLabel_->busyLabel());
        busyLabel_->setColor(button_->resolvedForeground());
        const QSize hint = busyLabel_->sizeHint();
        // 32 is the button's padding of 16 on both sides: a hint of 67 gives 99, while a hint of
        // 50 gives 82 and is raised to 88.
        button_->setMinimumWidth(qMax(88, hint.width() + 32));
        busyLabel_->setGeometry(16, 0, hint.width(), 44);
        busyLabel_->show();
    } else {
        busyLabel_->hide();
        button_->setMinimumWidth(88);
        button_->setText(QStringLiteral("บันทึก"));
        // The busy branch cleared the icon, so it has to be set again here.
        if (icon_) button_->setMaterialIcon(*icon_, 18);
        button_->setAccessibleName(QStringLiteral("บันทึก"));
        auto cb = onPressed_;
        // An empty callback is passed on as empty; wrapped in the lambda it would look callable
        // and throw when called.
        button_->setOnPressed(cb ? std::function<void()>([cb] { cb(); }) : std::function<void()>());
    }
    button_->update();
}

}  // namespace korvanta
