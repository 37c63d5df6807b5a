#pragma once
// The main window's first size.

#include <QRect>
#include <QSize>

namespace korvanta {

inline constexpr QSize kFirstWindowSize{1280, 800};

// The wanted size cut to the screen's available area (a 1366 x 768 laptop
// must show the till's pay button); unchanged where the area is unknown.
QSize firstWindowSize(QSize wanted, QRect available);

}  // namespace korvanta
