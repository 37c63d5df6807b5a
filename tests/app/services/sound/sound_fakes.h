#pragma once
// Fakes of the sound output and the speech engine, with what they were
// asked recorded, and a fixture that installs them in a test engine.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/services/sound/clip_player.h"
#include "app/services/sound/text_to_speech_backend.h"
#include "app/services/sound/thai_voice.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {

// One line per player call: "p<n> stop", "p<n> play <source> <volume>",
// "p<n> volume <v>", "p<n> dispose".
struct PlayerLog {
    std::vector<QString> lines;
    std::vector<class FakePlayer*> players;
    int configures = 0;
    bool failAudio = false;
    bool failPlay = false;
    QStringList plays() const {
        QStringList out;
        for (const QString& l : lines)
            if (l.contains(QLatin1String(" play "))) out << l;
        return out;
    }
};

class FakePlayer : public ClipPlayer {
public:
    FakePlayer(int id, std::shared_ptr<PlayerLog> log) : id_(id), log_(std::move(log)) {}
    void stop() override { note(QStringLiteral("stop")); }
    void setVolume(double v) override { note(QStringLiteral("volume ") + QString::number(v)); }
    void play(const QString& source, double v) override {
        if (log_->failPlay) throw platform::StateError(QStringLiteral("device busy"));
        note(QStringLiteral("play ") + source + u' ' + QString::number(v));
    }
    void onCompleted(std::function<void()> fn) override { completed_ = std::move(fn); }
    void dispose() override { note(QStringLiteral("dispose")); }
    // The clip ends.
    void finish() {
        if (auto fn = std::exchange(completed_, nullptr)) fn();
    }
    bool waiting() const { return bool(completed_); }
    int id() const { return id_; }

private:
    void note(const QString& what) {
        log_->lines.push_back(u'p' + QString::number(id_) + u' ' + what);
    }
    int id_;
    std::shared_ptr<PlayerLog> log_;
    std::function<void()> completed_;
};

class FakeSoundOutput : public SoundOutput {
public:
    explicit FakeSoundOutput(std::shared_ptr<PlayerLog> log) : log_(std::move(log)) {}
    std::unique_ptr<ClipPlayer> makePlayer() override {
        auto p = std::make_unique<FakePlayer>(int(log_->players.size()), log_);
        log_->players.push_back(p.get());
        return p;
    }
    void configureAudioContext() override {
        ++log_->configures;
        if (log_->failAudio) throw platform::StateError(QStringLiteral("no device"));
    }

private:
    std::shared_ptr<PlayerLog> log_;
};

struct Utterance {
    QString text;
    double volume;
    qint64 atMs;
};

struct SpeechLog {
    QStringList engines;
    QStringList languages{QStringLiteral("th-TH")};  // what isLanguageAvailable confirms
    std::deque<bool> answers;                        // speak answers; true when empty
    bool failStart = false;
    const platform::Clock* clock = nullptr;

    int created = 0;
    int starts = 0;
    int stops = 0;
    QString chosen;
    QStringList setLanguages;
    std::optional<double> rate, pitch;
    double volume = 1.0;
    std::vector<Utterance> spoken;
    QThread* madeOn = nullptr;
    QThread* spokeOn = nullptr;

    // What was said, without the silent warm-up.
    QStringList texts() const {
        QStringList out;
        for (const Utterance& u : spoken)
            if (!u.text.trimmed().isEmpty()) out << u.text;
        return out;
    }
};

class FakeTts : public TextToSpeechBackend {
public:
    explicit FakeTts(std::shared_ptr<SpeechLog> log) : log_(std::move(log)) {}
    QStringList engines() const override { return log_->engines; }
    void chooseEngine(const QString& name) override { log_->chosen = name; }
    void start() override {
        ++log_->starts;
        if (log_->failStart) throw platform::StateError(QStringLiteral("no voice"));
    }
    bool isLanguageAvailable(const QString& tag) const override {
        return log_->languages.contains(tag);
    }
    void setLanguage(const QString& tag) override { log_->setLanguages << tag; }
    void setRate(double r) override { log_->rate = r; }
    void setPitch(double p) override { log_->pitch = p; }
    void setVolume(double v) override { log_->volume = v; }
    bool speak(const QString& text) override {
        log_->spokeOn = QThread::currentThread();
        log_->spoken.push_back({text, log_->volume, log_->clock ? log_->clock->elapsedMs() : 0});
        if (log_->answers.empty()) return true;
        const bool a = log_->answers.front();
        log_->answers.pop_front();
        return a;
    }
    void stop() override { ++log_->stops; }

private:
    std::shared_ptr<SpeechLog> log_;
};

// Puts the fake output and speech into the test engine. The voice's calls
// run on the event loop, so settling the engine settles them too.
inline void installSoundFakes(EngineFixture& engine, std::shared_ptr<PlayerLog> players,
                              std::shared_ptr<SpeechLog> speech) {
    speech->clock = &engine.time;
    engine.ctx->set<SoundOutput>(std::make_shared<FakeSoundOutput>(std::move(players)));
    engine.ctx->set<ThaiVoice>(std::make_shared<ThaiVoice>(
        *engine.ctx,
        [speech] {
            ++speech->created;
            return std::make_unique<FakeTts>(speech);
        },
        ThaiVoice::Driver::eventLoop));
}

// Holds whoever passes until opened: a speech service that never answers.
class BlockingGate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits (real time, bounded) until someone was held.
    bool awaitHeld(int ms = 10000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return held_ > 0; });
    }
    int held() {
        std::lock_guard lock(mutex_);
        return held_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int held_ = 0;
};

// The voice on its own thread with a fake engine whose construction first
// passes the gate (an open gate lets it through at once).
inline std::shared_ptr<ThaiVoice> threadedVoice(EngineFixture& engine,
                                                std::shared_ptr<BlockingGate> gate,
                                                std::shared_ptr<SpeechLog> speech) {
    return std::make_shared<ThaiVoice>(*engine.ctx, [gate, speech] {
        gate->pass();
        ++speech->created;
        speech->madeOn = QThread::currentThread();
        return std::make_unique<FakeTts>(speech);
    });
}

// Delivers the voice thread's answers until none is outstanding (bounded
// real time); false when some never came.
inline bool settleVoice(EngineFixture& engine, const ThaiVoice& voice, int ms = 10000) {
    const QDeadlineTimer deadline(ms);
    for (;;) {
        engine.settle();
        if (voice.callsInFlight() == 0) return true;
        if (deadline.hasExpired()) return false;
        QThread::msleep(1);
    }
}

// A test engine with the fake output and speech installed.
class SoundFixture : public ::testing::Test {
public:
    SoundFixture() { installSoundFakes(engine, players, speech); }
    // The voice's warm-up waits on the engine's clock: let it end.
    void TearDown() override { runFor(500); }
    // Lets due work run for ms in 10 ms steps.
    void runFor(qint64 ms) {
        for (qint64 t = 0; t < ms; t += 10) {
            engine.settle();
            engine.time.advance(10);
        }
        engine.settle();
    }
    FakePlayer* player(int i) const { return players->players.at(std::size_t(i)); }

    EngineFixture engine;
    std::shared_ptr<PlayerLog> players = std::make_shared<PlayerLog>();
    std::shared_ptr<SpeechLog> speech = std::make_shared<SpeechLog>();
};

}  // namespace korvanta::testing
