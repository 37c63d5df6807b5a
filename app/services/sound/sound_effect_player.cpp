/*
 * Plays bundled WAV clips through QSoundEffect and checks that the device has an output. Each
 * player owns one effect and at most one completion function, which is called when playing stops
 * or the clip fails to load. Errors known at once are thrown by play; decoding errors arrive later
 * as a status signal.
 */
#include <QAudioDevice>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include "app/services/sound/clip_player.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

namespace {

class SoundEffectPlayer final : public ClipPlayer {
public:
    SoundEffectPlayer() : effect_(std::make_unique<QSoundEffect>()) {
        QObject::connect(effect_.get(), &QSoundEffect::playingChanged, effect_.get(), [this] {
            // The signal also comes when a clip starts, so only a change to not playing counts as
            // an end.
            if (effect_->isPlaying() || !completed_) return;
            // The function is taken out before the call, so it runs once and may itself set a new
            // one.
            auto fn = std::exchange(completed_, nullptr);
            fn();
        });
        QObject::connect(effect_.get(), &QSoundEffect::statusChanged, effect_.get(), [this] {
            if (effect_->status() != QSoundEffect::Error) return;
            platform::debugLog(QStringLiteral("pos sound play failed (") +
                               effect_->source().fileName() +
                               QStringLiteral("): the clip could not be decoded"));
            // Without this a caller would wait for the end of a clip that never played.
            if (auto fn = std::exchange(completed_, nullptr)) fn();
        });
    }
    // Needed for players destroyed without dispose, so the handlers are disconnected then too.
    ~SoundEffectPlayer() override { dispose(); }

    void stop() override {
        if (effect_) effect_->stop();
    }
    void setVolume(double volume) override {
        if (effect_) effect_->setVolume(float(volume));
    }
    // After dispose the other calls do nothing, but play throws.
    void play(const QString& source, double volume) override {
        if (!effect_) throw platform::StateError(QStringLiteral("player disposed"));
        const QString path = QStringLiteral(":/assets/") + source;
        if (!QFile::exists(path))
            throw platform::StateError(QStringLiteral("clip missing: ") + source);
        // The same clip has two spellings: for "sounds/fx1.wav" the file check uses
        // ":/assets/sounds/fx1.wav" and the effect needs "qrc:/assets/sounds/fx1.wav".
        const QUrl url(QStringLiteral("qrc") + path);
        clipId_ = QFileInfo(source).completeBaseName();
        // A repeated clip keeps its loaded source.
        if (effect_->source() != url) effect_->setSource(url);
        effect_->setVolume(float(volume));
        effect_->play();
    }
    void onCompleted(std::function<void()> fn) override { completed_ = std::move(fn); }
    void dispose() override {
        // Dropped without being called, so a disposed player reports no end.
        completed_ = nullptr;
        if (!effect_) return;
        // Its destructor stops a playing clip and signals that: the handlers
        // above would read the effect being destroyed.
        effect_->disconnect();
        effect_.reset();
    }

private:
    std::unique_ptr<QSoundEffect> effect_;
    std::function<void()> completed_;
    QString clipId_;
};

}  // namespace

std::unique_ptr<ClipPlayer> SoundOutput::makePlayer() {
    return std::make_unique<SoundEffectPlayer>();
}

void SoundOutput::configureAudioContext() {
    // The desktop has no audio session to set; it needs an output to play on.
    if (QMediaDevices::defaultAudioOutput().isNull())
        throw platform::StateError(QStringLiteral("no audio output device"));
}

}  // namespace korvanta
