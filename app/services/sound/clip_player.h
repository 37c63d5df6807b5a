#pragma once
// The audio output of the event sounds: clip players and the device's
// audio set-up. Production plays the bundled WAV clips through
// QSoundEffect; tests install a fake SoundOutput in the engine.

#include <QString>
#include <functional>
#include <memory>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class ClipPlayer {
public:
    virtual ~ClipPlayer() = default;
    virtual void stop() = 0;
    virtual void setVolume(double volume) = 0;
    // source is relative to the asset folder ("sounds/fx1.wav"); throws when
    // the clip cannot be started.
    virtual void play(const QString& source, double volume) = 0;
    // Called once at the next end of a clip; an empty function clears it.
    virtual void onCompleted(std::function<void()> fn) = 0;
    virtual void dispose() = 0;
};

// Engine service; ctx.get<SoundOutput>() gives the production one.
class SoundOutput {
public:
    SoundOutput() = default;
    explicit SoundOutput(platform::EngineContext&) {}
    virtual ~SoundOutput() = default;
    virtual std::unique_ptr<ClipPlayer> makePlayer();
    // Throws when the device has no audio output.
    virtual void configureAudioContext();
};

}  // namespace korvanta
