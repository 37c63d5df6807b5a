#include "app/services/sound/sound_settings_controller.h"

#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

namespace {

// Errors of the stored text may quote it; the log gets the error's type.
QString describe(std::exception_ptr error) { return platform::errorTypeName(error); }

}  // namespace

SoundSettingsController::SoundSettingsController(platform::PreferenceStore& prefs)
    : platform::StateNotifier<ShopSoundSettings>(ShopSoundSettings{}), prefs_(&prefs) {}

QCoro::Task<void> SoundSettingsController::hydrate() {
    const int revision = revision_;
    try {
        const std::optional<QString> text = prefs_->getString(key());
        if (!text || text->isEmpty()) co_return;
        const platform::Json value = platform::jsonParse(*text);
        if (!value.is_object())
            throw platform::FormatError(QStringLiteral("stored sound settings are not a map"));
        ShopSoundSettings loaded = ShopSoundSettings::fromJson(value);
        // A till that was left at zero volume with sounds on would seem broken.
        if (loaded.enabled && loaded.volume <= 0.01) loaded.volume = 1.0;
        // A save meanwhile is newer than the stored value.
        if (revision_ == revision) setState(std::move(loaded));
    } catch (...) {
        platform::debugLog(QStringLiteral("sound settings hydrate failed: ") +
                           describe(std::current_exception()));
    }
}

QCoro::Task<bool> SoundSettingsController::save(ShopSoundSettings next) {
    ++revision_;
    const QString text = platform::jsonDump(next.toJson());
    setState(std::move(next));
    platform::PreferenceStore* prefs = prefs_;
    bool stored = false;
    try {
        stored = co_await prefs->setString(key(), text);
        if (!stored)
            platform::debugLog(QStringLiteral("sound settings save failed: write refused"));
    } catch (...) {
        platform::debugLog(QStringLiteral("sound settings save failed: ") +
                           describe(std::current_exception()));
    }
    co_return stored;
}

}  // namespace korvanta
