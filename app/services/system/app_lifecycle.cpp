/*
 * Turns the platform's application-state changes into one signal for a return to the foreground.
 */
#include "app/services/system/app_lifecycle.h"

#include <QGuiApplication>

namespace korvanta {

AppLifecycle::AppLifecycle() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        state_ = QGuiApplication::applicationState();
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState s) { report(s); });
    }
}

AppLifecycle::AppLifecycle(Manual) {}

void AppLifecycle::report(Qt::ApplicationState state) {
    // Compared with the previous state before state_ is overwritten, so a repeated Active report
    // emits nothing.
    const bool resuming = state == Qt::ApplicationActive && state_ != Qt::ApplicationActive;
    state_ = state;
    if (resuming) Q_EMIT resumed();
}

}  // namespace korvanta
