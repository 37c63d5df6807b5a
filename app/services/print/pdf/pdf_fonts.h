#pragma once
// The bundled fonts of the A4 documents, read from the resources on every
// build so a missing one fails the build instead of printing boxes.

#include <QFont>
#include <QString>
#include <QStringList>

namespace korvanta::pdf {

struct Style;

struct FontFiles {
    QString regular = QStringLiteral(":/assets/fonts/NotoSansThai-Regular.ttf");
    QString bold = QStringLiteral(":/assets/fonts/NotoSansThai-Bold.ttf");
    // For characters the Thai fonts lack; empty: none.
    QString latinRegular = QStringLiteral(":/assets/fonts/NotoSans-Regular.ttf");
    QString latinBold = QStringLiteral(":/assets/fonts/NotoSans-Bold.ttf");
};

class Fonts {
public:
    // Throws StateError (Thai) when a file cannot be read or is no font.
    static Fonts load(const FontFiles& files);
    QFont font(const Style& style) const;

private:
    QStringList families_;
};

}  // namespace korvanta::pdf
