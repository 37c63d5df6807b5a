/*
 * Paints a check box as a track with a round knob, taking the checked, enabled and focus states
 * from QCheckBox at each paint.
 */
#include "app/core/ui/pos_switch.h"

#include <QPainter>

#include "app/core/ui/pos_theme.h"

namespace korvanta {

PosSwitch::PosSwitch(QWidget* parent) : QCheckBox(parent) { setCursor(Qt::PointingHandCursor); }

void PosSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(2, (height() - 28) / 2.0, 48, 28);
    QColor fill =
        isChecked() ? PosTheme::color(PosColors::crimson) : PosTheme::color(PosColors::line);
    if (!isEnabled()) fill.setAlphaF(0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, 14, 14);
    const qreal knob = 22;
    // The track spans x 2 to 50, so the knob starts at 50 - 22 - 3 = 25 when on and at 5 when off.
    const qreal x = isChecked() ? track.right() - knob - 3 : track.left() + 3;
    p.setBrush(QColor(Qt::white));
    p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
    if (hasFocus()) {
        p.setPen(QPen(PosTheme::color(PosColors::ink), 1.5));
        p.setBrush(Qt::NoBrush);
        // Growing the radius with the outline, 14 + 1.5, keeps its corners parallel to the
        // track's.
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), 15.5, 15.5);
    }
}

}  // namespace korvanta
