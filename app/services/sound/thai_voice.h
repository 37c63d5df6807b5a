#pragma once
// Thai speech through the platform's text-to-speech engine, one engine per
// application engine, started once and shared by every caller. Nothing
// here throws: failures become one debug line and silence.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

#include "app/services/sound/text_to_speech_backend.h"
#include "platform/async/async.h"

namespace korvanta::platform {
class EngineContext;
class Timers;
}  // namespace korvanta::platform

namespace korvanta {

class ThaiVoice {
public:
    // 0.47 on a 0..1 scale with 0.5 normal, as Qt's -1..1 with 0 normal.
    static constexpr double kRate = (0.47 - 0.5) * 2.0;
    static constexpr double kPitch = 0.0;
    static constexpr qint64 kRetryMs = 220;
    static constexpr qint64 kWarmUpMs = 120;

    // The platform engine.
    explicit ThaiVoice(platform::EngineContext& ctx);
    ThaiVoice(platform::EngineContext& ctx, TextToSpeechFactory factory);
    ~ThaiVoice();

    // The started engine, or null when it cannot start; callers that ask
    // while it starts share that start-up.
    QCoro::Task<TextToSpeechBackend*> engine();
    // Completes once the engine took the text (or gave up).
    QCoro::Task<void> speak(QString text);
    // Never starts an engine.
    void stop();
    // Starts the engine and loads its voice with a silent utterance; once.
    QCoro::Task<void> warmUp();

    bool hasEngine() const { return bool(engine_); }
    // Tries "th-TH", "th_TH", "th"; sets "th-TH" when none is confirmed.
    static void applyThaiLanguage(TextToSpeechBackend& engine);

private:
    static QCoro::Task<TextToSpeechBackend*> startEngine(ThaiVoice* self,
                                                         platform::AliveToken::Weak alive);

    platform::Timers* timers_;
    TextToSpeechFactory factory_;
    std::unique_ptr<TextToSpeechBackend> engine_;
    platform::SingleFlight<TextToSpeechBackend*> startUp_;
    bool warmed_ = false;
    platform::AliveToken alive_;
};

// The engine's ThaiVoice (the platform one unless one was installed).
QCoro::Task<void> speakThai(platform::EngineContext& ctx, QString text);
// Cuts the current utterance when speech was ever started; starts nothing.
void stopThai(platform::EngineContext& ctx);
QCoro::Task<void> warmUpThaiTts(platform::EngineContext& ctx);

}  // namespace korvanta
