/*
 * Paints a rounded panel in layers: a clip to the rounded outline, the gradient, then two faint
 * white shapes, with the child laid out inside the padding.
 */
#include "app/core/ui/pos_gradient_surface.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace korvanta {

void paintBrandWaves(QPainter& painter, const QSizeF& size) {
    const qreal w = size.width();
    const qreal h = size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Intersecting keeps the clip the caller has set; replacing it would let the waves spill into
    // the rounded corners cut by paintEvent.
    painter.setClipRect(QRectF(0, 0, w, h), Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    QPainterPath wave;
    wave.moveTo(0.28 * w, 0);
    wave.cubicTo(0.62 * w, 0.1 * h, 0.46 * w, h, w, 0.3 * h);
    wave.lineTo(w, 0);
    wave.closeSubpath();
    painter.setBrush(QColor(255, 255, 255, qRound(0.055 * 255)));
    painter.drawPath(wave);
    painter.setBrush(QColor(255, 255, 255, qRound(0.045 * 255)));
    // Most of the ellipse lies outside the canvas. At 200 x 100 it spans x 122 to 262 and y -150
    // to 50, so just its lower left part shows.
    painter.drawEllipse(QRectF(0.61 * w, -1.5 * h, 0.7 * w, 2 * h));
    painter.restore();
}

PosGradientSurface::PosGradientSurface(QWidget* child, QMargins padding, qreal radius,
                                       PosGradient gradient, QWidget* parent)
    : QWidget(parent), child_(child), radius_(radius), gradient_(gradient) {
    setObjectName(QStringLiteral("pos_gradient_surface"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    if (child) layout->addWidget(child);
}

void PosGradientSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.setClipPath(clip);
    p.fillRect(rect(), PosTheme::gradient(gradient_, QRectF(rect())));
    paintBrandWaves(p, QSizeF(size()));
}

}  // namespace korvanta
