/*
 * Picks a screen for the customer window and works out its first rectangle there; screens are only
 * compared as pointers, never looked into.
 */
#include "host/customer_display/customer_display_screen.h"

#include <algorithm>
#include <cmath>

namespace korvanta {

std::optional<qsizetype> chooseCustomerDisplayScreen(const QList<const void*>& screens,
                                                     const void* main) {
    if (screens.size() < 2 || !main) return std::nullopt;
    for (qsizetype i = 0; i < screens.size(); ++i)
        if (screens.at(i) != main) return i;
    return screens.size() - 1;
}

// Each side is capped by itself: 1920 x 1040 gives 1280 x 800, 1000 x 700 gives 900 x 630.
QRect customerDisplayWindowRect(QRect available) {
    const double w = std::min(0.9 * available.width(), 1280.0);
    const double h = std::min(0.9 * available.height(), 800.0);
    const QPointF centre = QRectF(available).center();
    return QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h).toRect();
}

}  // namespace korvanta
