#pragma once

#include <QString>
#include <QWidget>

namespace korvanta::testing {

// Saves a picture of the widget when KORVANTA_SHOT_DIR names a folder.
inline void shot(QWidget* w, const char* name) {
    const QString dir = qEnvironmentVariable("KORVANTA_SHOT_DIR");
    if (dir.isEmpty() || !w) return;
    w->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

}  // namespace korvanta::testing
