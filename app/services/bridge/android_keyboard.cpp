/*
 * Turns the keyboard flags a platform reports into the one Thai hint the cashier sees, and gives
 * the base service, whose status has no flag set and so leads to no hint.
 */
#include "app/services/bridge/android_keyboard.h"

#include "platform/state/engine_context.h"

namespace korvanta {

bool AndroidKeyboardStatus::needsExternalKeyboardSettings() const {
    // Unset flags do not all count alike: the external keyboard must be reported as attached,
    // while the other three block the answer just when reported usable, disabled or already
    // showing.
    return keyboardUsable != true && typingKeyboardEnabled != false &&
           externalKeyboardAttached == true && showsWithExternalKeyboard != true;
}

std::optional<QString> AndroidKeyboardStatus::help() const {
    if (keyboardUsable == true) return std::nullopt;
    if (typingKeyboardEnabled == false) return QStringLiteral("เครื่องยังไม่ได้เปิดใช้คีย์บอร์ดสำหรับพิมพ์");
    if (needsExternalKeyboardSettings())
        return QStringLiteral("เครื่องสแกนถูกนับเป็นแป้นพิมพ์ภายนอก · เปิด “แสดงแป้นพิมพ์เสมือน” เพื่อพิมพ์ชื่อ");
    return std::nullopt;
}

QCoro::Task<AndroidKeyboardStatus> AndroidKeyboard::status() { co_return AndroidKeyboardStatus{}; }

QCoro::Task<bool> AndroidKeyboard::openSettings(bool) { co_return false; }

void installAndroidKeyboard(platform::EngineContext& ctx,
                            std::shared_ptr<AndroidKeyboard> keyboard) {
    ctx.set<AndroidKeyboard>(std::move(keyboard));
}

AndroidKeyboard& androidKeyboardOf(platform::EngineContext& ctx) {
    return ctx.get<AndroidKeyboard>();
}

}  // namespace korvanta
