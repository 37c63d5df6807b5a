#pragma once
// What a hardware key means on the pay sheet. The numeric keypad types the
// amount; every other character is taken for a scanner's burst, so a
// scanner's digits never reach the amount.

#include <QString>
#include <optional>

class QKeyEvent;

namespace korvanta {

struct PayKey {
    enum class Kind {
        numpadEnter,
        keypadChar,  // text is "0" to "9" or "."
        endOfBurst,  // the main Enter or Tab
        f9,
        erase,      // Backspace or Delete
        character,  // text is the character
        none,       // no character: left to the page
    };
    Kind kind = Kind::none;
    QString text;
};

PayKey classifyPayKey(const QKeyEvent& event);

// A scan read while the sale's result was up: it closed the sheet and is the
// next bill's first code, taken by the till once the sheet has gone. An
// engine service (EngineContext::get).
struct PayNextBillScan {
    std::optional<QString> code;
};

}  // namespace korvanta
