#pragma once
// Thai speech through the platform's text-to-speech engine, one engine per
// application engine, started once and shared by every caller. Nothing
// here throws: failures become one debug line and silence.
//
// The engine is made and driven on a thread of its own: the platform's
// speech plug-ins may block for good (a speech server that never answers),
// and the till must go on meanwhile. Calls are queued to that thread in
// order and their answers come back on the event loop. A start that fails
// or does not answer within kStartLimitMs turns speech off for the session.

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
    // Making and starting the engine; past it speech is off for the session.
    static constexpr qint64 kStartLimitMs = 5000;
    // How long closing waits for a started engine to be released.
    static constexpr unsigned long kCloseWaitMs = 1000;

    // Where the engine's calls run: its own thread, or (tests on virtual
    // time) the event loop's thread, still queued and answered later.
    enum class Driver { ownThread, eventLoop };

    // The platform engine.
    explicit ThaiVoice(platform::EngineContext& ctx);
    ThaiVoice(platform::EngineContext& ctx, TextToSpeechFactory factory,
              Driver driver = Driver::ownThread);
    ~ThaiVoice();
    ThaiVoice(const ThaiVoice&) = delete;
    ThaiVoice& operator=(const ThaiVoice&) = delete;

    // Whether the engine started (false: it cannot, speech is off); callers
    // that ask while it starts share that start-up.
    QCoro::Task<bool> engine();
    // Completes once the engine took the text (or gave up).
    QCoro::Task<void> speak(QString text);
    // Never starts an engine.
    void stop();
    // Starts the engine and loads its voice with a silent utterance; once.
    QCoro::Task<void> warmUp();

    bool hasEngine() const { return state_ == State::ready; }
    // Speech is off for the session: the start failed or timed out.
    bool isOff() const { return state_ == State::off; }
    // Calls handed to the engine whose answers have not come back yet.
    int callsInFlight() const;

    // Tries "th-TH", "th_TH", "th"; sets "th-TH" when none is confirmed.
    static void applyThaiLanguage(TextToSpeechBackend& engine);

private:
    class Worker;
    enum class State { idle, starting, ready, off };
    static QCoro::Task<bool> startEngine(ThaiVoice* self, platform::AliveToken::Weak alive);
    Worker& worker();

    platform::Timers* timers_;
    TextToSpeechFactory factory_;
    Driver driver_;
    std::unique_ptr<Worker> worker_;
    State state_ = State::idle;
    // The start never answered: its thread may be stuck for good.
    bool startStuck_ = false;
    platform::SingleFlight<bool> startUp_;
    bool warmed_ = false;
    platform::AliveToken alive_;
};

// The engine's ThaiVoice (the platform one unless one was installed).
QCoro::Task<void> speakThai(platform::EngineContext& ctx, QString text);
// Cuts the current utterance when speech was ever started; starts nothing.
void stopThai(platform::EngineContext& ctx);
QCoro::Task<void> warmUpThaiTts(platform::EngineContext& ctx);

}  // namespace korvanta
