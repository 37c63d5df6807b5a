#pragma once
#include <QString>

namespace korvanta {
// "KORVANTA v1.1.3 (811)"
QString appVersionLine();
}  // namespace korvanta
