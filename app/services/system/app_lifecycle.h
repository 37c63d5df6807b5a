#pragma once
// The application's foreground state as the runtimes see it. On the desktop
// it follows QGuiApplication::applicationStateChanged; tests report states
// by hand. One per engine (ctx.get<AppLifecycle>()).

#include <QObject>

namespace korvanta {

class AppLifecycle : public QObject {
    Q_OBJECT
public:
    // Follows the running QGuiApplication, when there is one.
    AppLifecycle();
    // Without following anything; states come only through report().
    struct Manual {};
    explicit AppLifecycle(Manual);

    Qt::ApplicationState state() const { return state_; }
    // A move from any other state to active is a return to the foreground.
    void report(Qt::ApplicationState state);

Q_SIGNALS:
    void resumed();

private:
    Qt::ApplicationState state_ = Qt::ApplicationActive;
};

}  // namespace korvanta
