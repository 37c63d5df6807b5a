#include "host/app_delegate.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "app/shell/startup/app_engine.h"
#include "host/main_window.h"
#include "platform/log/log.h"

namespace korvanta {

namespace {
AppDelegate* g_current = nullptr;
}

AppDelegate::AppDelegate(std::shared_ptr<platform::PreferenceBacking> backing)
    : backing_(std::move(backing)) {
    g_current = this;
    engineFactory = [b = backing_] {
        return std::make_unique<AppEngine>(b, QStringLiteral("korvanta.customer_display"));
    };
    screenLister = &AppDelegate::systemScreens;
    quit = [] { QCoreApplication::quit(); };
}

AppDelegate::~AppDelegate() {
    if (g_current == this) g_current = nullptr;
    customerSyncChannel.reset();
    if (customerWindow) delete customerWindow.data();
    customerEngine.reset();
}

AppDelegate* AppDelegate::current() { return g_current; }

ScreenList AppDelegate::systemScreens() {
    ScreenList list;
    list.screens = QGuiApplication::screens();
    if (QWindow* focused = QGuiApplication::focusWindow()) list.main = focused->screen();
    if (!list.main) list.main = QGuiApplication::primaryScreen();
    return list;
}

void AppDelegate::windowClosed() {
    // The customer window alone closing leaves the till running.
    if (mainWindow && mainWindow->isVisible()) return;
    // The main window closed: the program ends, its customer window with it
    // (that window's close comes back here).
    if (customerWindow) {
        customerWindow->close();
        return;
    }
    platform::debugLog(QStringLiteral("last window closed"));
    QTimer::singleShot(0, this, [this] {
        if (quit) quit();
    });
}

void AppDelegate::activate() {
    platform::debugLog(QStringLiteral("activated by another start"));
    for (QWidget* w : {static_cast<QWidget*>(mainWindow.data()), customerWindow.data()}) {
        if (!w) continue;
        if (w->isMinimized()) w->showNormal();
        w->show();
        w->raise();
    }
    if (mainWindow) mainWindow->activateWindow();
    Q_EMIT activated();
}

void AppDelegate::shutDown(std::unique_ptr<AppEngine> engine, QWidget* root) {
    delete root;
    if (!engine) return;
    // A coroutine of the engine that is resumed by what the widget's
    // destruction posted still finds its context this turn.
    AppEngine* raw = engine.release();
    QTimer::singleShot(0, qApp, [raw] { delete raw; });
}

}  // namespace korvanta
