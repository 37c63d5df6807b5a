#pragma once
// The LINE Pay box's bill-payment code: recognising a scanned one and
// building the code the shop stores.

#include <QMap>
#include <QString>
#include <optional>

namespace korvanta {

class LinePayBoxQr {
public:
    // Reference 1 ("LPM" + 17 digits) of a LINE Pay box code; none
    // otherwise. Never raises.
    static std::optional<QString> read(const QString& payload);
    // The value of 62/07; none when absent or on any error.
    static std::optional<QString> readReference3(const QString& payload);
    // Sub-tag -> value of tag 62; empty when absent or on any error.
    static QMap<QString, QString> additional(const QString& payload);
    // The payload to store. The stored payload comes back character for
    // character when nothing changed; a changed reference 3 alone keeps
    // every other element of it; anything else builds a new static code.
    static QString build(const QString& billerId, const QString& storedPayload,
                         const QString& reference1, const QString& reference2,
                         const QString& reference3);
};

}  // namespace korvanta
