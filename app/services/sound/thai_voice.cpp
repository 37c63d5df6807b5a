#include "app/services/sound/thai_voice.h"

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

}  // namespace

ThaiVoice::ThaiVoice(platform::EngineContext& ctx) : ThaiVoice(ctx, makeQtTextToSpeech) {}

ThaiVoice::ThaiVoice(platform::EngineContext& ctx, TextToSpeechFactory factory)
    : timers_(&ctx.timers()), factory_(std::move(factory)) {}

ThaiVoice::~ThaiVoice() = default;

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

QCoro::Task<TextToSpeechBackend*> ThaiVoice::engine() {
    if (engine_) co_return engine_.get();
    ThaiVoice* self = this;
    platform::AliveToken::Weak alive = alive_.weak();
    platform::SharedTask<TextToSpeechBackend*> shared =
        startUp_.run([self, alive]() { return startEngine(self, alive); });
    TextToSpeechBackend* engine = co_await shared;
    co_return alive ? engine : nullptr;
}

QCoro::Task<TextToSpeechBackend*> ThaiVoice::startEngine(ThaiVoice* self,
                                                         platform::AliveToken::Weak alive) {
    std::unique_ptr<TextToSpeechBackend> made;
    std::exception_ptr failure;
    try {
        made = self->factory_();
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
        co_await made->start();
        if (!alive) co_return nullptr;
        applyThaiLanguage(*made);
        made->setRate(kRate);
        made->setVolume(1.0);
        made->setPitch(kPitch);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure(QStringLiteral("engine start-up failed"), failure);
        co_return nullptr;
    }
    if (!alive) co_return nullptr;
    self->engine_ = std::move(made);
    co_return self->engine_.get();
}

QCoro::Task<void> ThaiVoice::speak(QString text) {
    text = text.trimmed();
    if (text.isEmpty()) co_return;
    ThaiVoice* self = this;
    platform::AliveToken::Weak alive = alive_.weak();
    platform::Timers* timers = timers_;
    bool retry = false;
    try {
        TextToSpeechBackend* e = co_await self->engine();
        if (!alive) co_return;
        if (!e) {
            platform::debugLog(QStringLiteral("thai tts engine unavailable [") + text + u']');
            co_return;
        }
        try {
            e->stop();
        } catch (...) {
            // Nothing was speaking.
        }
        applyThaiLanguage(*e);
        e->setVolume(1.0);
        if (!e->speak(text)) {
            platform::debugLog(QStringLiteral("thai tts speak not confirmed (false) [") + text +
                               u']');
            retry = true;
        }
    } catch (...) {
        logFailure(QStringLiteral("speak failed"), std::current_exception(), text);
    }
    if (!retry) co_return;
    co_await platform::delay(*timers, kRetryMs);
    if (!alive || !self->engine_) co_return;
    try {
        TextToSpeechBackend* e = self->engine_.get();
        applyThaiLanguage(*e);
        e->setVolume(1.0);
        (void)e->speak(text);
    } catch (...) {
        logFailure(QStringLiteral("speak failed"), std::current_exception(), text);
    }
}

void ThaiVoice::stop() {
    if (!engine_) return;
    try {
        engine_->stop();
    } catch (...) {
        // Nothing to cut.
    }
}

QCoro::Task<void> ThaiVoice::warmUp() {
    if (warmed_) co_return;
    warmed_ = true;
    ThaiVoice* self = this;
    platform::AliveToken::Weak alive = alive_.weak();
    platform::Timers* timers = timers_;
    TextToSpeechBackend* e = nullptr;
    bool spoke = false;
    try {
        e = co_await self->engine();
        if (!alive || !e) co_return;
        e->setVolume(0.0);
        (void)e->speak(QStringLiteral(" "));
        spoke = true;
    } catch (...) {
        logFailure(QStringLiteral("warm-up failed"), std::current_exception());
    }
    if (spoke) {
        co_await platform::delay(*timers, kWarmUpMs);
        if (!alive || !self->engine_) co_return;
        try {
            self->engine_->stop();
        } catch (...) {
            // The silent utterance ended by itself.
        }
    }
    if (!alive || !self->engine_) co_return;
    try {
        self->engine_->setVolume(1.0);
    } catch (...) {
        // The next speak sets it again.
    }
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
