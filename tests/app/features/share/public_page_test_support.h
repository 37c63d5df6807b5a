#pragma once
// The public pages' screen tests: one phone-sized window the cases of a table
// share, steps that let real sockets and virtual time move together, a small
// PNG and optional pictures of what the tests see.

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <functional>

#include "support/loopback_http_server.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline QByteArray smallPng(QColor color, QSize size = {40, 40}) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Saves a picture of the widget when KORVANTA_SHOT_DIR names a folder.
inline void shot(QWidget* w, const char* name) {
    const QString dir = qEnvironmentVariable("KORVANTA_SHOT_DIR");
    if (dir.isEmpty() || !w) return;
    w->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

class PublicPageTest : public ScreenTest {
public:
    // A fresh layout each time: the cases of a table share one window.
    void place(QWidget* content) {
        delete window->layout();
        placeInWindow(content);
        showWindow(390, 844);
        content->show();
        QApplication::processEvents();
    }
    // Real sockets and virtual time both move, 1 ms a step.
    bool wait(const std::function<bool()>& done, int maxSteps = 3000) {
        for (int i = 0; i < maxSteps && !done(); ++i) {
            engine.settle();
            engine.time.advance(1);
            pumpUntil(done, 2);
        }
        return done();
    }
};

}  // namespace korvanta::testing
