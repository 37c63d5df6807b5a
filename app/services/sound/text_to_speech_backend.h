#pragma once
// The text-to-speech engine as the Thai voice uses it. Production runs on
// QTextToSpeech; tests hand in a fake. The factory and every call run on the
// voice's own thread (ThaiVoice), so any of them may block; any may throw.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace korvanta {

class TextToSpeechBackend {
public:
    virtual ~TextToSpeechBackend() = default;
    // Names of the installed engines.
    virtual QStringList engines() const = 0;
    virtual void chooseEngine(const QString& name) = 0;
    // Returns once the engine can speak; throws when it cannot.
    virtual void start() = 0;
    // Whether a voice for the language tag ("th-TH", "th_TH", "th") exists.
    virtual bool isLanguageAvailable(const QString& tag) const = 0;
    virtual void setLanguage(const QString& tag) = 0;
    // Qt's scales: rate and pitch -1..1 with 0 normal, volume 0..1.
    virtual void setRate(double rate) = 0;
    virtual void setPitch(double pitch) = 0;
    virtual void setVolume(double volume) = 0;
    // Hands the text over without waiting for the utterance; false when the
    // engine did not take it.
    virtual bool speak(const QString& text) = 0;
    virtual void stop() = 0;
};

using TextToSpeechFactory = std::function<std::unique_ptr<TextToSpeechBackend>()>;

// The platform engine (QTextToSpeech, default engine until one is chosen).
std::unique_ptr<TextToSpeechBackend> makeQtTextToSpeech();

}  // namespace korvanta
