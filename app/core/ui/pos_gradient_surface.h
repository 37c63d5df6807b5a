#pragma once
// A rounded surface filled with a brand gradient and two faint white waves,
// holding one child.

#include <QMargins>
#include <QWidget>

#include "app/core/ui/pos_theme.h"

class QPainter;

namespace korvanta {

// The brand waves over a w x h canvas (clipped to it).
void paintBrandWaves(QPainter& painter, const QSizeF& size);

class PosGradientSurface : public QWidget {
    Q_OBJECT
public:
    PosGradientSurface(QWidget* child, QMargins padding, qreal radius,
                       PosGradient gradient = PosGradient::header, QWidget* parent = nullptr);
    QWidget* child() const { return child_; }
    PosGradient gradientKind() const { return gradient_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* child_;
    qreal radius_;
    PosGradient gradient_;
};

}  // namespace korvanta
