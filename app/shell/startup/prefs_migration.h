#pragma once
// The one-time copy of preference keys of the brand's former prefix to the
// current one. Each key is handled on its own: one that cannot be copied is
// logged and left behind, and the rest go on, so a single bad value never
// stops start-up; the flag is set once every key was handled.

#include <QCoro/QCoroTask>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PrefsBrandMigration {
public:
    static constexpr const char* kFlagKey = "korvanta_prefs_migrated_v1";
    static constexpr const char* kLegacyPrefix = "tavrino_";
    static constexpr const char* kPrefix = "korvanta_";

    // Texts go through the deletion fence's guarded write; booleans,
    // integers, doubles and text lists are written as they are. A key whose
    // current-prefix twin exists (any type) is never written. Never throws.
    static QCoro::Task<void> migrateIfNeeded(platform::EngineContext& ctx);
};

}  // namespace korvanta
