#pragma once
// The printable text of a key press, as a keyboard-wedge scanner types it.

#include <QString>
#include <optional>

class QKeyEvent;

namespace korvanta {

// The event's text when it is printable; "\n", "\r" and "\t" give none.
// Some platforms send a control character (or "\x7f" for Delete) as the
// text of a printable key: then the key code stands in when it is a single
// ASCII character from 32 to 126.
std::optional<QString> wedgeChar(const QKeyEvent& event);

}  // namespace korvanta
