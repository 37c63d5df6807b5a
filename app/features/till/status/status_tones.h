#pragma once
// The dot colours of the till's status buttons and the device dialog.

#include <QColor>

namespace korvanta {

enum class StatusTone { ok, busy, attention, off };

inline QColor statusToneColor(StatusTone tone) {
    switch (tone) {
        case StatusTone::ok:
            return QColor(0x15, 0x80, 0x3D);
        case StatusTone::busy:
            return QColor(0xB4, 0x53, 0x09);
        case StatusTone::attention:
            return QColor(0xB9, 0x1C, 0x1C);
        case StatusTone::off:
            break;
    }
    return QColor(0x6B, 0x72, 0x80);
}

}  // namespace korvanta
