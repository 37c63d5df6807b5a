#pragma once
// What the host serves on every engine it makes, the main one and the
// customer display's alike: the stores on the process's one backing and
// the desktop's notifications. The App makes its own per-engine platform
// services (dialogs, sounds, speech, opening addresses) on first use.

namespace korvanta {

class AppEngine;

void registerHostPlugins(AppEngine& engine);

}  // namespace korvanta
