#pragma once
// Saves a picture of a widget when KORVANTA_SHOT_DIR names a folder, to look
// at what a test drew.

#include <QString>
#include <QWidget>

namespace korvanta::testing {

inline void shot(QWidget& w, const char* name) {
    const QString dir = qEnvironmentVariable("KORVANTA_SHOT_DIR");
    if (dir.isEmpty()) return;
    w.adjustSize();
    w.grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

}  // namespace korvanta::testing
