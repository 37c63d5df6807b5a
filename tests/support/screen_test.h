#pragma once
// The base of the screen tests: the bundled fonts, a test engine on virtual
// time starting 2026-06-01 03:00 UTC, a themed window attached to it, steps
// of the world and helpers to find, fill and press the widgets a screen
// shows. NavigatorScreenTest adds a navigator as the window's root.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_theme.h"
#include "platform/router/navigator.h"
#include "platform/time/date_time.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {

// Public: table cases reach the fixture through a reference to it.
class ScreenTest : public ::testing::Test {
public:
    void SetUp() override {
        registerBundledFonts();
        engine.time.setNow(platform::DateTime::utcOf(2026, 6, 1, 3, 0));
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        engine.ctx->attachTo(window.get());
    }
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
        engine.settle();
    }

    // Lays content out as the window's only child, edge to edge unless
    // keepMargins.
    void placeInWindow(QWidget* content, bool keepMargins = false) {
        auto* layout = new QVBoxLayout(window.get());
        if (!keepMargins) layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }
    void showWindow(int w, int h) {
        window->resize(w, h);
        window->show();
    }

    // One step of the world: the writer thread, virtual time, posted events.
    void step(qint64 ms = 10) {
        engine.settle();
        engine.time.advance(ms);
        QApplication::processEvents();
    }
    // Lets detached work (calls, pulls, timers) run for ms in 10 ms steps.
    void runFor(qint64 ms) {
        for (qint64 t = 0; t < ms; t += 10) step();
    }
    // Steps until done holds, at most maxSteps times; answers done().
    // Work on the worker pool runs in real time: after the steps, virtual
    // time stands still while up to 10 s of it may still land.
    bool runUntil(const std::function<bool()>& done, int maxSteps = 1500) {
        for (int i = 0; i < maxSteps; ++i) {
            if (done()) return true;
            step();
        }
        QElapsedTimer wall;
        wall.start();
        while (!done() && wall.elapsed() < 10000) {
            engine.settle();
            QApplication::processEvents();
            QThread::msleep(2);
        }
        return done();
    }

    // The top route of nav when it is a dialog; null otherwise.
    static platform::Route* dialogRoute(platform::Navigator* nav) {
        platform::Route* r = nav->currentRoute();
        return r && r->kind() == platform::RouteKind::dialog ? r : nullptr;
    }
    // The dialog of type D on top of nav, after up to maxSteps steps; null
    // when none came.
    template <typename D = QDialog>
    D* waitDialogOn(platform::Navigator* nav, int maxSteps) {
        D* found = nullptr;
        runUntil(
            [&] {
                if (platform::Route* r = dialogRoute(nav)) found = qobject_cast<D*>(r->widget());
                return found != nullptr;
            },
            maxSteps);
        return found;
    }

    template <typename W = QWidget>
    static W* child(QWidget* parent, const QString& name) {
        W* w = parent ? parent->findChild<W*>(name) : nullptr;
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    template <typename W = QWidget>
    static W* child(QWidget* parent, const char* name) {
        return child<W>(parent, QString::fromLatin1(name));
    }
    static void type(QWidget* parent, const char* field, const QString& text) {
        if (auto* edit = child<QLineEdit>(parent, field)) edit->setText(text);
    }
    // Clicks the named button; false (and a failure) when there is none.
    static bool click(QWidget* parent, const char* button) {
        auto* b = child<QAbstractButton>(parent, button);
        if (b) b->click();
        return b != nullptr;
    }
    static void press(QWidget* parent, const char* button) {
        click(parent, button);
        QApplication::processEvents();
    }

    EngineFixture engine;
    std::unique_ptr<QWidget> window;
};

class NavigatorScreenTest : public ScreenTest {
public:
    // A navigator as the window's root, with a blank home page under what
    // the test pushes when withHome, shown at w x h.
    void openNavigator(int w, int h, bool withHome, bool keepMargins = false) {
        nav = new platform::Navigator(window.get());
        placeInWindow(nav, keepMargins);
        if (withHome) {
            home = new QWidget;
            nav->pushPage(home);
        }
        showWindow(w, h);
        QApplication::processEvents();
    }

    // The same with a notice host around the navigator, so the pages'
    // notices land in the host it answers.
    PosNoticeHost* openNavigatorWithNotices(int w, int h) {
        nav = new platform::Navigator;
        auto* notices = new PosNoticeHost(nav);
        placeInWindow(notices);
        home = new QWidget;
        nav->pushPage(home);
        showWindow(w, h);
        QApplication::processEvents();
        return notices;
    }

    bool dialogOpen() { return dialogRoute(nav) != nullptr; }
    QDialog* dialogOnTop() {
        platform::Route* r = dialogRoute(nav);
        return r ? qobject_cast<QDialog*>(r->widget()) : nullptr;
    }
    template <typename D = QDialog>
    D* waitDialog(int maxSteps = 1500) {
        return waitDialogOn<D>(nav, maxSteps);
    }

    platform::Navigator* nav = nullptr;
    QWidget* home = nullptr;
};

}  // namespace korvanta::testing
