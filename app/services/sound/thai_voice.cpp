#include "app/services/sound/thai_voice.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <map>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

void logFailure(const QString& step, std::exception_ptr error, const QString& text = {}) {
    QString line = QStringLiteral("thai tts ") + step + QStringLiteral(": ") +
                   platform::redactDetails(platform::errorText(error));
    if (!text.isEmpty()) line += QStringLiteral(" [") + text + u']';
    platform::debugLog(line);
}

// The engine and the object its calls are delivered to; both live on the
// engine's thread and are touched only there.
class EngineHome : public QObject {
public:
    TextToSpeechBackend& started() {
        if (!engine) throw platform::StateError(QStringLiteral("no text-to-speech engine"));
        return *engine;
    }
    std::unique_ptr<TextToSpeechBackend> engine;
};

// Makes, picks and sets up the engine; runs on the engine's thread, where
// the platform may block.
std::unique_ptr<TextToSpeechBackend> makeStartedEngine(const TextToSpeechFactory& factory) {
    std::unique_ptr<TextToSpeechBackend> made = factory ? factory() : nullptr;
    if (!made) throw platform::StateError(QStringLiteral("no text-to-speech engine"));
    try {
        for (const QString& name : made->engines()) {
            if (name.toLower().contains(QLatin1String("google"))) {
                made->chooseEngine(name);
                break;
            }
        }
    } catch (...) {
        // The default engine stays.
    }
    made->start();
    ThaiVoice::applyThaiLanguage(*made);
    made->setRate(ThaiVoice::kRate);
    made->setVolume(1.0);
    made->setPitch(ThaiVoice::kPitch);
    return made;
}

}  // namespace

// The engine's thread and the calls queued to it. Answers come back through
// the application object's queue; what is still unanswered when the voice
// closes is answered there and then with an error, and a late answer finds
// nobody waiting.
class ThaiVoice::Worker {
public:
    using Job = std::function<void(EngineHome&)>;
    using Answer = std::function<void(std::exception_ptr)>;

    explicit Worker(Driver driver) : home_(new EngineHome) {
        if (driver != Driver::ownThread) return;
        thread_ = new QThread;
        thread_->setObjectName(QStringLiteral("thai voice"));
        home_->moveToThread(thread_);
        // The engine is released on its own thread once that thread ends.
        QObject::connect(thread_, &QThread::finished, home_, &QObject::deleteLater);
        thread_->start();
    }

    // waitMs: how long to wait for the thread to end. A thread that does not
    // end in time (stuck inside the platform's engine, which nothing can
    // interrupt) is left running on purpose: joining it would hang the
    // program's exit. It releases the engine and its own object if it ever
    // returns; at the process's end it simply goes with the process.
    void close(unsigned long waitMs) {
        std::map<quint64, Answer> unanswered = std::move(answers_->pending);
        answers_->pending.clear();
        for (auto& [id, answer] : unanswered)
            answer(std::make_exception_ptr(platform::StateError(QStringLiteral("voice closed"))));
        if (!thread_) {
            delete home_;
            return;
        }
        thread_->quit();
        if (thread_->wait(waitMs)) {
            delete thread_;
            return;
        }
        QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    }

    int inFlight() const { return int(answers_->pending.size()); }

    // Runs job on the engine's thread and answer (with job's failure, if
    // any) on the event loop afterwards.
    void submit(Job job, Answer answer) {
        const quint64 id = answers_->next++;
        answers_->pending.emplace(id, std::move(answer));
        EngineHome* home = home_;
        std::shared_ptr<Answers> answers = answers_;
        QMetaObject::invokeMethod(
            home_,
            [home, job = std::move(job), answers = std::move(answers), id]() mutable {
                std::exception_ptr error;
                try {
                    job(*home);
                } catch (...) {
                    error = std::current_exception();
                }
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [answers = std::move(answers), id, error] {
                        auto it = answers->pending.find(id);
                        if (it == answers->pending.end()) return;
                        Answer done = std::move(it->second);
                        answers->pending.erase(it);
                        done(error);
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    template <typename R>
    QCoro::Task<R> call(std::function<R(EngineHome&)> job) {
        // Written on the engine's thread before its answer is queued, read
        // on the event loop after.
        auto box = std::make_shared<std::optional<platform::detail::Stored<R>>>();
        platform::Completer<R> answer;
        submit(
            [job = std::move(job), box](EngineHome& home) {
                if constexpr (std::is_void_v<R>) {
                    job(home);
                    box->emplace();
                } else {
                    box->emplace(job(home));
                }
            },
            [answer, box](std::exception_ptr error) mutable {
                if (error)
                    answer.completeError(error);
                else if constexpr (std::is_void_v<R>)
                    answer.complete();
                else
                    answer.complete(std::move(**box));
            });
        co_return co_await answer;
    }

    // A call whose answer nobody needs; its failure is the engine's own.
    void post(std::function<void(TextToSpeechBackend&)> step) {
        submit(
            [step = std::move(step)](EngineHome& home) {
                try {
                    step(home.started());
                } catch (...) {
                    // Nothing to tell: the next call sets what it needs again.
                }
            },
            [](std::exception_ptr) {});
    }

private:
    // Lives on the event loop; the engine's thread only carries it along.
    struct Answers {
        quint64 next = 0;
        std::map<quint64, Answer> pending;
    };
    EngineHome* home_;
    QThread* thread_ = nullptr;
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

ThaiVoice::ThaiVoice(platform::EngineContext& ctx) : ThaiVoice(ctx, makeQtTextToSpeech) {}

ThaiVoice::ThaiVoice(platform::EngineContext& ctx, TextToSpeechFactory factory, Driver driver)
    : timers_(&ctx.timers()), factory_(std::move(factory)), driver_(driver) {}

ThaiVoice::~ThaiVoice() {
    // Callers resumed by the close below find the voice gone.
    alive_.renew();
    if (worker_) worker_->close(state_ == State::starting || startStuck_ ? 0 : kCloseWaitMs);
}

ThaiVoice::Worker& ThaiVoice::worker() {
    if (!worker_) worker_ = std::make_unique<Worker>(driver_);
    return *worker_;
}

int ThaiVoice::callsInFlight() const { return worker_ ? worker_->inFlight() : 0; }

void ThaiVoice::applyThaiLanguage(TextToSpeechBackend& engine) {
    for (const QString& tag :
         {QStringLiteral("th-TH"), QStringLiteral("th_TH"), QStringLiteral("th")}) {
        try {
            if (engine.isLanguageAvailable(tag)) {
                engine.setLanguage(tag);
                return;
            }
        } catch (...) {
            // The next candidate may work.
        }
    }
    try {
        engine.setLanguage(QStringLiteral("th-TH"));
    } catch (...) {
        // Whatever voice the engine has speaks.
    }
}

QCoro::Task<bool> ThaiVoice::engine() {
    if (state_ == State::ready) co_return true;
    if (state_ == State::off) co_return false;
    ThaiVoice* self = this;
    platform::AliveToken::Weak alive = alive_.weak();
    platform::SharedTask<bool> shared =
        startUp_.run([self, alive]() { return startEngine(self, alive); });
    const bool started = co_await shared;
    co_return alive&& started;
}

QCoro::Task<bool> ThaiVoice::startEngine(ThaiVoice* self, platform::AliveToken::Weak alive) {
    self->state_ = State::starting;
    platform::Timers* timers = self->timers_;
    TextToSpeechFactory factory = self->factory_;
    QString failure;
    bool timedOut = false;
    try {
        co_await platform::withTimeout(*timers,
                                       self->worker().call<void>([factory](EngineHome& home) {
                                           home.engine = makeStartedEngine(factory);
                                       }),
                                       kStartLimitMs);
    } catch (const platform::TimeoutError&) {
        failure = QStringLiteral("no answer within %1 ms").arg(kStartLimitMs);
        timedOut = true;
    } catch (...) {
        failure = platform::redactDetails(platform::errorText(std::current_exception()));
    }
    if (!alive) co_return false;
    if (!failure.isEmpty()) {
        // A late engine stays unused on its thread until the voice closes.
        self->state_ = State::off;
        self->startStuck_ = timedOut;
        platform::debugLog(QStringLiteral("thai voice start failed: ") + failure);
        co_return false;
    }
    self->state_ = State::ready;
    co_return true;
}

QCoro::Task<void> ThaiVoice::speak(QString text) {
    text = text.trimmed();
    if (text.isEmpty()) co_return;
    ThaiVoice* self = this;
    platform::AliveToken::Weak alive = alive_.weak();
    platform::Timers* timers = timers_;
    bool retry = false;
    try {
        const bool started = co_await self->engine();
        if (!alive) co_return;
        // Speech that is off for the session was reported once, at its start.
        if (!started) co_return;
        const bool accepted = co_await self->worker().call<bool>([text](EngineHome& home) {
            TextToSpeechBackend& e = home.started();
            try {
                e.stop();
            } catch (...) {
                // Nothing was speaking.
            }
            applyThaiLanguage(e);
            e.setVolume(1.0);
            return e.speak(text);
        });
        if (!alive) co_return;
        if (!accepted) {
            platform::debugLog(QStringLiteral("thai tts speak not confirmed (false) [") + text +
                               u']');
            retry = true;
        }
    } catch (...) {
        if (alive) logFailure(QStringLiteral("speak failed"), std::current_exception(), text);
    }
    if (!retry) co_return;
    co_await platform::delay(*timers, kRetryMs);
    if (!alive || !self->hasEngine()) co_return;
    try {
        (void)co_await self->worker().call<bool>([text](EngineHome& home) {
            TextToSpeechBackend& e = home.started();
            applyThaiLanguage(e);
            e.setVolume(1.0);
            return e.speak(text);
        });
    } catch (...) {
        if (alive) logFailure(QStringLiteral("speak failed"), std::current_exception(), text);
    }
}

void ThaiVoice::stop() {
    if (!hasEngine()) return;
    worker().post([](TextToSpeechBackend& e) { e.stop(); });
}

QCoro::Task<void> ThaiVoice::warmUp() {
    if (warmed_) co_return;
    warmed_ = true;
    ThaiVoice* self = this;
    platform::AliveToken::Weak alive = alive_.weak();
    platform::Timers* timers = timers_;
    bool spoke = false;
    try {
        const bool started = co_await self->engine();
        if (!alive || !started) co_return;
        co_await self->worker().call<void>([](EngineHome& home) {
            TextToSpeechBackend& e = home.started();
            e.setVolume(0.0);
            (void)e.speak(QStringLiteral(" "));
        });
        spoke = true;
    } catch (...) {
        if (alive) logFailure(QStringLiteral("warm-up failed"), std::current_exception());
    }
    if (!alive) co_return;
    if (spoke) {
        co_await platform::delay(*timers, kWarmUpMs);
        if (!alive || !self->hasEngine()) co_return;
        // The silent utterance may have ended by itself.
        self->worker().post([](TextToSpeechBackend& e) { e.stop(); });
    }
    if (!self->hasEngine()) co_return;
    self->worker().post([](TextToSpeechBackend& e) { e.setVolume(1.0); });
}

namespace {

// Null once the engine is closing.
ThaiVoice* voiceOf(platform::EngineContext& ctx) {
    try {
        return &ctx.get<ThaiVoice>();
    } catch (...) {
        logFailure(QStringLiteral("engine unavailable"), std::current_exception());
        return nullptr;
    }
}

}  // namespace

QCoro::Task<void> speakThai(platform::EngineContext& ctx, QString text) {
    if (text.trimmed().isEmpty()) co_return;
    if (ThaiVoice* voice = voiceOf(ctx)) co_await voice->speak(std::move(text));
}

void stopThai(platform::EngineContext& ctx) {
    if (ThaiVoice* voice = ctx.find<ThaiVoice>()) voice->stop();
}

QCoro::Task<void> warmUpThaiTts(platform::EngineContext& ctx) {
    if (ThaiVoice* voice = voiceOf(ctx)) co_await voice->warmUp();
}

}  // namespace korvanta
