/*
 * Gives each widget test a themed window of its own, plus helpers that send mouse events, grab
 * pixels and compare colours. A test fills the window, calls showWindow and only then reads it
 * through grabImage and near.
 */
#pragma once
// Shared set-up of the UI kit tests: the bundled fonts and a window inside
// a test engine on virtual time.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <memory>

#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {

// Pending events run first so that queued layout changes reach the picture. RGB32 drops the alpha
// channel, leaving opaque colours to compare.
inline QImage grabImage(QWidget* w) {
    QApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline void sendMouse(QWidget* w, QEvent::Type type, QPoint pos) {
    // The buttons argument is the state after the event, so a release reports none held.
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

inline void click(QWidget* w, QPoint pos) {
    sendMouse(w, QEvent::MouseButtonPress, pos);
    sendMouse(w, QEvent::MouseButtonRelease, pos);
}

inline QColor pixelAt(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerBundledFonts();
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("test_window"));
        PosTheme::applyTo(window.get());
        engine.ctx->attachTo(window.get());
    }
    void TearDown() override {
        // The window goes first, and its leftover events run while the engine, a member, is still
        // alive.
        window.reset();
        QApplication::processEvents();
    }
    void showWindow(int w, int h) {
        window->resize(w, h);
        window->show();
        QApplication::processEvents();
    }
    void drain() { platform::VirtualTimeSource::drain(); }

    EngineFixture engine;
    std::unique_ptr<QWidget> window;
};

}  // namespace korvanta::testing
