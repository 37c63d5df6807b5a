/*
 * Turns a key press into the text it types, preferring the event's own text over its key code.
 */
#include "app/core/input/wedge_char.h"

#include <QKeyEvent>

namespace korvanta {

std::optional<QString> wedgeChar(const QKeyEvent& event) {
    const QString text = event.text();
    if (!text.isEmpty()) {
        if (text == QLatin1String("\n") || text == QLatin1String("\r") ||
            text == QLatin1String("\t"))
            return std::nullopt;
        const char16_t first = text.at(0).unicode();
        if (first >= 32 && first != 127) return text;
    }
    const int key = event.key();
    // Letter key codes are upper case, so this fallback gives "A" whether or not Shift was held.
    if (key >= 32 && key <= 126) return QString(QChar(char16_t(key)));
    return std::nullopt;
}

}  // namespace korvanta
