/*
 * Answers the method calls by which the main engine opens, closes, queries and refreshes a
 * customer window that runs on a second engine. The handler dispatches by method name, and the
 * window, its engine and its sync channel are kept in the current AppDelegate. An update is
 * written to the main engine's preference store first and followed by a "pull" over the sync
 * channel, which carries no data itself. A close, by call or by the user, ends in
 * closeCustomerState. The delegate can be gone after a suspension, so the coroutines check it
 * again before using it.
 */
#include "host/customer_display/customer_display_host.h"

#include <QCloseEvent>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/shell/startup/app_engine.h"
#include "app/shell/startup/app_main.h"
#include "host/app_delegate.h"
#include "host/customer_display/customer_display_screen.h"
#include "host/host_plugins.h"
#include "platform/channels/method_channel.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

using platform::ChannelMap;
using platform::ChannelValue;

namespace {

// Does nothing while no display is open. The channel is passed as a parameter, so the coroutine's
// frame owns a copy and a close that resets customerSyncChannel during the await does not pull it
// away.
void sendPull(AppDelegate& d) {
    if (!d.customerSyncChannel) return;
    platform::detach(
        [](platform::MethodChannel channel) -> QCoro::Task<void> {
            try {
                co_await channel.invokeMethod(QStringLiteral("pull"));
            } catch (...) {
                // The display still re-reads on its own every 800 ms.
                platform::debugLog(QStringLiteral("customer display pull failed: ") +
                                   platform::errorTypeName(std::current_exception()));
            }
        }(*d.customerSyncChannel),
        QStringLiteral("customer display pull"));
}

// A null reason leaves the "reason" key out altogether, as a fresh opening does.
ChannelValue answer(bool ok, const char* reason, const QString& message) {
    ChannelMap m{{QStringLiteral("ok"), ok}, {QStringLiteral("message"), message}};
    if (reason) m[QStringLiteral("reason")] = QString::fromLatin1(reason);
    return m;
}

// Shown and raised, never made active: the keyboard stays with the till,
// where a scanner types.
void bringForward(QWidget* w) {
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    if (w->isMinimized()) w->showNormal();
    w->show();
    w->raise();
}

// Can run twice for one close: the second run finds no channel, window or engine and changes
// nothing. The window goes by deleteLater because this also runs from inside its own closeEvent;
// its content is deleted at once, ahead of the engine it was built on.
void closeCustomerState(AppDelegate& d) {
    d.customerSyncChannel.reset();
    QWidget* window = d.customerWindow;
    d.customerWindow = nullptr;
    auto* customer = qobject_cast<CustomerDisplayWindow*>(window);
    AppDelegate::shutDown(std::move(d.customerEngine), customer ? customer->content() : nullptr);
    if (window) window->deleteLater();
}

QCoro::Task<ChannelValue> openSecond(QPointer<AppDelegate> d) {
    if (d->customerWindow) {
        bringForward(d->customerWindow);
        sendPull(*d);
        co_return answer(true, "already_open", QStringLiteral("จอลูกค้าเปิดอยู่แล้ว — ลากไปจอที่ 2 ได้"));
    }
    // Declared outside the try so that a failure at any step hands whatever was already made to
    // shutDown, which accepts null for both.
    std::unique_ptr<AppEngine> engine;
    QWidget* root = nullptr;
    try {
        engine = d->engineFactory();
        co_await startCustomerDisplayEngine(engine->ctx());
        root = customerDisplayRoot(engine->ctx());
    } catch (...) {
        platform::debugLog(QStringLiteral("customer display engine failed: ") +
                           platform::errorTypeName(std::current_exception()));
        AppDelegate::shutDown(std::move(engine), root);
        co_return answer(false, "engine_failed", QStringLiteral("เปิดจอลูกค้าบนเครื่องนี้ไม่สำเร็จ"));
    }
    // The delegate may have been destroyed while the engine was starting; the new engine and root
    // still belong to this coroutine and are released here.
    if (!d) {
        AppDelegate::shutDown(std::move(engine), root);
        throw platform::PlatformError(QStringLiteral("no_delegate"),
                                      QStringLiteral("AppDelegate missing"));
    }
    registerHostPlugins(*engine);
    // The channel talks through the new engine's channels, so each path that drops the engine
    // resets it first, including the one below where no screen is found.
    d->customerSyncChannel.emplace(engine->ctx().channels(),
                                   QString::fromLatin1(kCustomerDisplaySyncChannel));

    const ScreenList screens = d->screenLister();
    // Built in the order of screens.screens, so the chosen index is valid for both lists.
    QList<const void*> ids;
    for (QScreen* s : screens.screens) ids << s;
    const std::optional<qsizetype> chosen = chooseCustomerDisplayScreen(ids, screens.main);
    if (!chosen) {
        d->customerSyncChannel.reset();
        AppDelegate::shutDown(std::move(engine), root);
        ChannelMap m = answer(false, "no_secondary", QStringLiteral("ไม่พบจอที่ 2")).toMap();
        m[QStringLiteral("displayCount")] = qint64(screens.screens.size());
        co_return m;
    }
    QScreen* screen = screens.screens.at(*chosen);
    auto* window = new CustomerDisplayWindow(root);
    window->setWindowTitle(QString::fromUtf8(kCustomerWindowTitle));
    window->setScreen(screen);
    window->setGeometry(customerDisplayWindowRect(screen->availableGeometry()));
    bringForward(window);

    QPointer<AppDelegate> weak = d;
    // Each opening replaces the one shared callback. The state is cleared before windowClosed,
    // which would otherwise find customerWindow still set, close it again and return without
    // ending the program. When the main window closes first, windowClosed closes this window, and
    // the second pass through here finds neither and quits.
    CustomerDisplayWindowDelegate::shared().onClose = [weak] {
        if (!weak) return;
        closeCustomerState(*weak);
        weak->windowClosed();
    };
    d->customerEngine = std::move(engine);
    d->customerWindow = window;
    QTimer::singleShot(kCustomerFirstPullMs, d.data(), [weak] {
        if (weak) sendPull(*weak);
    });
    ChannelMap opened =
        answer(true, nullptr, QStringLiteral("เปิดจอลูกค้าแล้วบน ") + screen->name()).toMap();
    opened[QStringLiteral("mode")] = QStringLiteral("desktop_window");
    co_return opened;
}

QCoro::Task<ChannelValue> openSecondOnce(QPointer<AppDelegate> d) {
    // The engine starts asynchronously: a second call waits and then finds
    // the window open rather than starting an engine of its own.
    while (d && d->opening) {
        // A copy, since the opener resets the optional before completing. The loop tests again
        // after waking: if A fails while B and C wait, B may start its own opening and C has to
        // wait for that one.
        platform::Completer<void> wait = *d->opening;
        co_await wait;
    }
    if (!d)
        throw platform::PlatformError(QStringLiteral("no_delegate"),
                                      QStringLiteral("AppDelegate missing"));
    platform::Completer<void> done;
    d->opening = done;
    // Held rather than thrown at once, so that opening is reset and the waiters are released on
    // failure too; otherwise later calls would wait forever.
    std::exception_ptr failed;
    ChannelValue result;
    try {
        result = co_await openSecond(d);
    } catch (...) {
        failed = std::current_exception();
    }
    // Reset before completing, so a resumed waiter does not find the finished opening still in
    // place.
    if (d) d->opening.reset();
    done.complete();
    if (failed) std::rethrow_exception(failed);
    co_return result;
}

ChannelValue closeSecond(AppDelegate& d) {
    // Closing the window can already clear the state through onClose; the call below then has
    // nothing left to do.
    if (d.customerWindow) d.customerWindow->close();
    closeCustomerState(d);
    return answer(true, "closed", QStringLiteral("ปิดจอลูกค้าแล้ว"));
}

QCoro::Task<ChannelValue> notifyUpdate(AppEngine* mainEngine, QPointer<AppDelegate> d,
                                       ChannelValue args) {
    // References into args, which the coroutine holds by value, so they stay valid across the
    // await.
    const ChannelValue& key = args[QStringLiteral("key")];
    const ChannelValue& value = args[QStringLiteral("value")];
    if (key.isText() && value.isText() && !key.toText().isEmpty()) {
        // Our preference store has no key prefix of its own.
        platform::PreferenceStore* prefs = mainEngine->ctx().find<platform::PreferenceStore>();
        if (!prefs) throw platform::StateError(QStringLiteral("no preference store"));
        // Awaited before the pull, so the display is not told to read ahead of the write. A failed
        // write is only logged, and the pull goes out regardless, as it does for a missing or
        // empty key.
        if (!co_await prefs->setString(key.toText(), value.toText()))
            platform::debugLog(QStringLiteral("customer display notifyUpdate not stored"));
    }
    if (d) sendPull(*d);
    co_return ChannelValue();
}

}  // namespace

// Created on first use and never deleted, so a window closing late in the program's exit still
// finds it.
CustomerDisplayWindowDelegate& CustomerDisplayWindowDelegate::shared() {
    static auto* made = new CustomerDisplayWindowDelegate;
    return *made;
}

CustomerDisplayWindow::CustomerDisplayWindow(QWidget* content) : content_(content) {
    setObjectName(QStringLiteral("customer_display_window"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinMaxButtonsHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the content to the layout makes it a child of this window, so deleting the window
    // directly takes the content along.
    layout->addWidget(content);
}

void CustomerDisplayWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    CustomerDisplayWindowDelegate::shared().windowWillClose();
}

// The call is taken by value because the registered handler receives only a reference, which need
// not outlive the first suspension.
QCoro::Task<ChannelValue> handleCustomerDisplayCall(AppEngine* mainEngine,
                                                    platform::MethodCall call) {
    QPointer<AppDelegate> d = AppDelegate::current();
    if (!d)
        throw platform::PlatformError(QStringLiteral("no_delegate"),
                                      QStringLiteral("AppDelegate missing"));
    const QString& m = call.method;
    if (m == QLatin1String("openSecond")) co_return co_await openSecondOnce(d);
    if (m == QLatin1String("closeSecond")) co_return closeSecond(*d);
    if (m == QLatin1String("isSecondOpen")) co_return ChannelValue(!d->customerWindow.isNull());
    if (m == QLatin1String("notifyUpdate"))
        co_return co_await notifyUpdate(mainEngine, d, call.arguments);
    // Fixed answers: no overlay permission is looked up or requested here.
    if (m == QLatin1String("canOverlay")) co_return ChannelValue(true);
    if (m == QLatin1String("requestOverlay")) co_return ChannelValue();
    throw platform::MissingPluginError(QStringLiteral("not implemented: ") + m);
}

void registerCustomerDisplayChannel(AppEngine& mainEngine) {
    // The handler keeps a bare pointer, so the engine must outlive any call it answers, including
    // a notifyUpdate still waiting for its write.
    AppEngine* engine = &mainEngine;
    mainEngine.ctx().channels().setHandler(QString::fromLatin1(kCustomerDisplayChannel),
                                           [engine](const platform::MethodCall& call) {
                                               return handleCustomerDisplayCall(engine, call);
                                           });
}

}  // namespace korvanta
