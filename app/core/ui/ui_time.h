#pragma once
// The clock and timers a widget of the kit uses: those of the engine the
// widget belongs to, so tests run it on virtual time. A widget shown
// outside any engine (a tool, a stray window) uses the system's.

#include "platform/time/time_source.h"

class QObject;

namespace korvanta {

platform::Clock& uiClock(const QObject* widget);
platform::Timers& uiTimers(const QObject* widget);

}  // namespace korvanta
