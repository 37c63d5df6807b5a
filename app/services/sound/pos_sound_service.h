#pragma once
// The one player of event sounds and spoken payment phrases per engine.
// Callers name a till event; the device's sound settings decide the clip,
// whether it sounds and how loud. No operation ever fails towards its
// caller: failures are debug lines and silence.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/domain/models/sound_settings.h"
#include "app/services/sound/clip_player.h"
#include "platform/async/async.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosSoundService {
public:
    static constexpr int kPoolSize = 4;
    static constexpr qint64 kClipWaitMs = 1800;
    static constexpr qint64 kSpeechGapMs = 220;
    static constexpr double kMinVolume = 0.05;
    static constexpr double kExactTolerance = 0.0001;

    using SettingsReader = std::function<ShopSoundSettings()>;

    // Starts the audio set-up and the speech warm-up without waiting. The
    // output is an engine service and outlives the service.
    PosSoundService(platform::EngineContext& ctx, SettingsReader settings, SoundOutput* output);
    ~PosSoundService();
    PosSoundService(const PosSoundService&) = delete;
    PosSoundService& operator=(const PosSoundService&) = delete;

    ShopSoundSettings settings() const;

    QCoro::Task<void> play(PosSoundEvent event, bool waitForEnd = false);
    QCoro::Task<void> playClipId(QString clipId, std::optional<double> volume = std::nullopt,
                                 bool waitForEnd = false);
    QCoro::Task<void> tap();
    QCoro::Task<void> preview(QString clipId, std::optional<double> volume = std::nullopt);
    QCoro::Task<void> speakAmountDue(double amount);
    // change <= 0.0001 baht is an exact payment.
    QCoro::Task<void> speakPaymentResult(double change);
    QCoro::Task<void> speakThankYou();
    QCoro::Task<void> previewChange();
    QCoro::Task<void> previewExactPayment();
    void dispose();

    // The volume a clip plays at: clamped to 0..1, near-silent becomes full.
    static double effectiveVolume(double volume);

    int poolSize() const { return int(pool_.size()); }
    bool audioContextSet() const { return audioContextSet_; }

private:
    ClipPlayer* acquirePoolPlayer();
    std::unique_ptr<ClipPlayer> makePlayer();
    ClipPlayer* sequential();
    void configureAudioContext();
    void releasePlayersForTts();
    QCoro::Task<void> say(QString text);

    platform::EngineContext* ctx_;
    SettingsReader settings_;
    SoundOutput* output_;
    std::vector<std::unique_ptr<ClipPlayer>> pool_;
    qint64 cursor_ = 0;
    std::unique_ptr<ClipPlayer> sequential_;
    bool audioContextSet_ = false;
    platform::AliveToken alive_;
};

}  // namespace korvanta
