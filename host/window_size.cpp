/*
 * Caps width and height separately: 1280 x 800 within 1366 x 768 gives 1280 x 768.
 */
#include "host/window_size.h"

namespace korvanta {

QSize firstWindowSize(QSize wanted, QRect available) {
    if (!available.isValid() || available.isEmpty()) return wanted;
    return wanted.boundedTo(available.size());
}

}  // namespace korvanta
