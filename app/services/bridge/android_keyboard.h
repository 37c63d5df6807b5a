#pragma once
// The device's on-screen keyboard. A scanner attached as a keyboard makes
// some tablets hide their soft keyboard, so the till explains how to get it
// back. The desktop has no soft keyboard: its service knows nothing and
// cannot open any settings, so no help ever shows there.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// What the platform reports; a flag it does not report stays unset.
struct AndroidKeyboardStatus {
    std::optional<bool> keyboardUsable;
    std::optional<bool> typingKeyboardEnabled;
    std::optional<bool> externalKeyboardAttached;
    std::optional<bool> showsWithExternalKeyboard;

    // The line that tells the cashier why no keyboard comes up, or none.
    std::optional<QString> help() const;
    // The keyboard is hidden only because the scanner counts as a hardware
    // keyboard: the external-keyboard settings page is the one to open.
    bool needsExternalKeyboardSettings() const;

    bool operator==(const AndroidKeyboardStatus&) const = default;
};

class AndroidKeyboard {
public:
    virtual ~AndroidKeyboard() = default;
    virtual QCoro::Task<AndroidKeyboardStatus> status();
    // Opens the keyboard settings (the external-keyboard page when asked);
    // answers whether they opened.
    virtual QCoro::Task<bool> openSettings(bool externalKeyboardPage);
};

void installAndroidKeyboard(platform::EngineContext& ctx,
                            std::shared_ptr<AndroidKeyboard> keyboard);
// The engine's service; the desktop one unless another was installed.
AndroidKeyboard& androidKeyboardOf(platform::EngineContext& ctx);

}  // namespace korvanta
