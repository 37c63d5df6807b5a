#pragma once
// This device's sound settings, kept in the preference store under one key
// without a store id: every shop signed in on the device shares them, and
// they are never copied to the cloud.

#include <QCoro/QCoroTask>
#include <QString>

#include "app/domain/models/sound_settings.h"
#include "platform/state/state_notifier.h"

namespace korvanta::platform {
class PreferenceStore;
}

namespace korvanta {

class SoundSettingsController : public platform::StateNotifier<ShopSoundSettings> {
public:
    static QString key() { return QStringLiteral("pos_sound_settings_v2"); }

    // Starts with the defaults; hydrate() loads the stored value.
    explicit SoundSettingsController(platform::PreferenceStore& prefs);

    // Loads the stored settings; a failure is logged and keeps the state.
    QCoro::Task<void> hydrate();
    // The state becomes next at once; answers whether it was also stored.
    QCoro::Task<bool> save(ShopSoundSettings next);

private:
    platform::PreferenceStore* prefs_;
    int revision_ = 0;
};

}  // namespace korvanta
