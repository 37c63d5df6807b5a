#pragma once
// The sound cells of an engine: the device's sound settings and the sound
// service that reads them at every operation.

#include <memory>

#include "app/services/sound/pos_sound_service.h"
#include "app/services/sound/sound_settings_controller.h"
#include "platform/state/provider_container.h"

namespace korvanta {

std::unique_ptr<SoundSettingsController> createSoundSettings(platform::Ref& ref);
std::unique_ptr<PosSoundService> createPosSoundService(platform::Ref& ref);

// Starts with the defaults and loads the stored settings without waiting.
inline const platform::NotifierProvider<SoundSettingsController> soundSettingsProvider{
    "soundSettings", createSoundSettings};

// Plays through the engine's SoundOutput; disposing the cell disposes it.
inline const platform::Provider<PosSoundService> posSoundServiceProvider{"posSoundService",
                                                                         createPosSoundService};

// Thai label of an event on the sound settings page.
QString posSoundEventLabel(PosSoundEvent event);

}  // namespace korvanta
