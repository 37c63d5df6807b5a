#pragma once
// Forms of a valid text with one stray line break or space at an edge. A
// check of the whole text refuses each: "$" alone would let a final line
// break through.

#include <QString>
#include <QStringList>
#include <string>

namespace korvanta::testing {

inline QStringList strayEdgeForms(const QString& valid) {
    return {valid + QLatin1Char('\n'), QLatin1Char('\n') + valid, valid + QStringLiteral("\r\n"),
            QLatin1Char(' ') + valid};
}

// text with its line breaks spelled out, for failure messages.
inline std::string visible(QString text) {
    return text.replace(QLatin1Char('\n'), QStringLiteral("\\n"))
        .replace(QLatin1Char('\r'), QStringLiteral("\\r"))
        .toStdString();
}

}  // namespace korvanta::testing
