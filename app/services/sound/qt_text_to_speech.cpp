/*
 * Puts Qt's speech engine behind the TextToSpeechBackend interface. The engine is chosen first,
 * since the languages on offer depend on it, and start then checks that it works. Refusals and
 * engine errors become exceptions there, while speak reports an error by its result.
 */
#include <QLocale>
#include <QTextToSpeech>

#include "app/services/sound/text_to_speech_backend.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

bool sameLanguage(const QLocale& offered, const QString& tag) {
    // "th" matches an offered th_TH by language alone.
    const QLocale wanted(tag);
    // A bare language tag matches every country of that language.
    if (!tag.contains(u'-') && !tag.contains(u'_')) return offered.language() == wanted.language();
    // QLocale writes its names with an underscore, so the tag "th-TH" is compared as "th_TH".
    return offered.name() == wanted.name();
}

// Made, used and destroyed on the voice's thread: its speech-dispatcher
// plug-in connects in the constructor and may wait there for good.
class QtTextToSpeech final : public TextToSpeechBackend {
public:
    QtTextToSpeech() : tts_(std::make_unique<QTextToSpeech>()) {}

    QStringList engines() const override { return QTextToSpeech::availableEngines(); }
    void chooseEngine(const QString& name) override {
        if (!tts_->setEngine(name)) throw platform::StateError(QStringLiteral("engine refused"));
    }
    // Construction does not throw when the engine is broken; the error state is turned into an
    // exception here.
    void start() override {
        if (tts_->state() == QTextToSpeech::Error)
            throw platform::StateError(QStringLiteral("engine error: ") + tts_->errorString());
    }
    bool isLanguageAvailable(const QString& tag) const override {
        for (const QLocale& l : tts_->availableLocales())
            if (sameLanguage(l, tag)) return true;
        return false;
    }
    void setLanguage(const QString& tag) override { tts_->setLocale(QLocale(tag)); }
    void setRate(double rate) override { tts_->setRate(rate); }
    void setPitch(double pitch) override { tts_->setPitch(pitch); }
    void setVolume(double volume) override { tts_->setVolume(volume); }
    bool speak(const QString& text) override {
        tts_->say(text);
        // True means only that no error shows right after the call; speech may still be going on.
        return tts_->state() != QTextToSpeech::Error;
    }
    void stop() override { tts_->stop(); }

private:
    std::unique_ptr<QTextToSpeech> tts_;
};

}  // namespace

std::unique_ptr<TextToSpeechBackend> makeQtTextToSpeech() {
    return std::make_unique<QtTextToSpeech>();
}

}  // namespace korvanta
