/*
 * Forwards the version line held in the build settings, unchanged.
 */
#include "app/core/app_info.h"

#include "app/domain/build_settings.h"

namespace korvanta {
QString appVersionLine() { return settings::versionLine(); }
}  // namespace korvanta
