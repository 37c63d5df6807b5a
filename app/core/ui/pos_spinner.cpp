/*
 * Draws a turning three-quarter ring. Showing the widget starts a periodic timer that advances the
 * angle and asks for a repaint, and hiding it cancels that timer, so a hidden spinner costs no
 * ticks.
 */
#include "app/core/ui/pos_spinner.h"

#include <QPainter>
#include <QPen>

#include "platform/state/engine_context.h"

namespace korvanta {
namespace {
// 18 degrees every 50 ms is 20 steps, one turn per second.
constexpr qint64 kStepMs = 50;
constexpr int kStepDegrees = 18;
constexpr qreal kStroke = 3.0;
}  // namespace

PosSpinner::PosSpinner(QColor color, int diameter, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), diameter_(diameter) {
    setObjectName(QStringLiteral("pos_spinner"));
    setFixedSize(diameter_, diameter_);
    setAttribute(Qt::WA_TranslucentBackground);
}

void PosSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, kStroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Half the stroke plus 1 keeps the round pen inside the widget: at diameter 28 the inset is
    // 2.5 and the arc's box is 23 wide.
    const qreal inset = kStroke / 2 + 1;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // A three-quarter arc whose start turns.
    p.drawArc(box, -angle_ * 16, 270 * 16);
}

void PosSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (auto* ctx = platform::EngineContext::of(this)) {
        timer_.bind(ctx->timers());
        timer_.startPeriodic(kStepMs, [this] {
            angle_ = (angle_ + kStepDegrees) % 360;
            update();
        });
    }
}

void PosSpinner::hideEvent(QHideEvent* event) {
    timer_.cancel();
    QWidget::hideEvent(event);
}

}  // namespace korvanta
