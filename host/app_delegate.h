#pragma once
// The process's one delegate: the state of the customer-display window and
// the rule for when the program ends. Main thread only.

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "platform/async/async.h"
#include "platform/channels/method_channel.h"

class QScreen;
class QWidget;

namespace korvanta::platform {
class PreferenceBacking;
}

namespace korvanta {

class AppEngine;
class MainWindow;

// Makes the display's engine; may throw (then no window opens).
using CustomerEngineFactory = std::function<std::unique_ptr<AppEngine>()>;
// The screens in the system's order and the main one (null for none).
struct ScreenList {
    QList<QScreen*> screens;
    QScreen* main = nullptr;
};
using ScreenLister = std::function<ScreenList()>;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(std::shared_ptr<platform::PreferenceBacking> backing);
    ~AppDelegate() override;

    // The live delegate, or null.
    static AppDelegate* current();

    std::optional<platform::MethodChannel> thaiIdChannel;
    QPointer<QWidget> customerWindow;
    std::unique_ptr<AppEngine> customerEngine;
    std::optional<platform::MethodChannel> customerSyncChannel;

    const std::shared_ptr<platform::PreferenceBacking>& backing() const { return backing_; }
    CustomerEngineFactory engineFactory;
    ScreenLister screenLister;
    QPointer<MainWindow> mainWindow;
    // Ends the program (the application's quit; tests watch it).
    std::function<void()> quit;
    // Set while an opening starts its engine: a second opening waits for it.
    std::optional<platform::Completer<void>> opening;

    // A window of ours was closed: the main window's closing ends the
    // program and closes the customer window; the customer window's alone
    // changes nothing else.
    void windowClosed();
    // A second start handed over: every window shown, raised and active.
    void activate();
    // Its root widget now, the engine on the next turn of the event loop.
    static void shutDown(std::unique_ptr<AppEngine> engine, QWidget* root);

    static ScreenList systemScreens();

Q_SIGNALS:
    void activated();

private:
    std::shared_ptr<platform::PreferenceBacking> backing_;
};

}  // namespace korvanta
