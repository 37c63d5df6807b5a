#pragma once
// How many sales the event loop walks in one go: inputs up to this many are
// computed on the loop (report figures, the period pull's joined pages);
// bigger ones on the workers.

#include <QtGlobal>

namespace korvanta {

inline constexpr qsizetype kReportInlineLimit = 2000;

}  // namespace korvanta
