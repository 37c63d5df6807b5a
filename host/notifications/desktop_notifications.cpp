/*
 * Shows desktop notifications through the session's D-Bus notification service, or through a tray
 * icon where that service is absent. A channel call enters at handle(), which passes it to show()
 * or requestPermission(); both first ask whether the service exists. That answer and the service's
 * capabilities are asked for once and kept in State, which the coroutines share, along with the
 * bus connection and the tray icon.
 */
#include "host/notifications/desktop_notifications.h"

#include <QApplication>
#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <optional>

#include "app/services/notifications/system_notification_service.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

// Held by shared pointer: each coroutine takes its own reference, so one that is waiting on the
// bus still has its data when the DesktopNotifications object goes. The optionals stay empty until
// the first question is asked.
struct DesktopNotifications::State {
    QDBusConnection bus;
    std::optional<platform::SharedTask<bool>> hasService;
    std::optional<platform::SharedTask<QStringList>> capabilities;
    std::unique_ptr<QSystemTrayIcon> tray;

    explicit State(QDBusConnection b) : bus(std::move(b)) {}
};

namespace {

using State = DesktopNotifications::State;

// Also requires an argument, because callers go on to constFirst(), which must not be called on an
// empty list.
bool isReply(const QDBusMessage& m) {
    return m.type() == QDBusMessage::ReplyMessage && !m.arguments().isEmpty();
}

// Takes its arguments by value so they live in the coroutine's frame during the wait. An error or
// a timeout comes back as a message of another type, which isReply() turns down.
QCoro::Task<QDBusMessage> ask(std::shared_ptr<State> d, QDBusMessage message) {
    const QDBusPendingCall call = d->bus.asyncCall(message, DesktopNotifications::kBusAskTimeoutMs);
    const QDBusMessage reply = co_await call;
    co_return reply;
}

// Addresses the bus itself, not the notification service, so asking does not start that service.
QDBusMessage busCall(const char* method) {
    return QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QLatin1String(method));
}

// Owned now, or started by the bus on the first call.
QCoro::Task<bool> askForService(std::shared_ptr<State> d) {
    if (!d->bus.isConnected()) co_return false;
    const QString service = QLatin1String(DesktopNotifications::kService);
    QDBusMessage owner = busCall("NameHasOwner");
    owner << service;
    const QDBusMessage owned = co_await ask(d, owner);
    if (isReply(owned) && owned.arguments().constFirst().toBool()) co_return true;
    // Asked only when nobody owns the name yet. A failed reply to either question counts as no,
    // which leads to the tray.
    const QDBusMessage activatable = co_await ask(d, busCall("ListActivatableNames"));
    co_return isReply(activatable) &&
        activatable.arguments().constFirst().toStringList().contains(service);
}

QCoro::Task<QStringList> askCapabilities(std::shared_ptr<State> d) {
    const QDBusMessage reply = co_await ask(
        d, QDBusMessage::createMethodCall(QLatin1String(DesktopNotifications::kService),
                                          QLatin1String(DesktopNotifications::kPath),
                                          QLatin1String(DesktopNotifications::kService),
                                          QStringLiteral("GetCapabilities")));
    // A failure yields an empty list, so show() then sends the body as plain text.
    if (!isReply(reply)) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            platform::debugLog(QStringLiteral("desktop notification capabilities failed: ") +
                               reply.errorName());
        co_return QStringList();
    }
    co_return reply.arguments().constFirst().toStringList();
}

QCoro::Task<bool> hasService(std::shared_ptr<State> d) {
    // The task is stored before it is awaited, so callers that arrive during the first question
    // wait for the same one. The answer, yes or no, holds for as long as State does.
    if (!d->hasService) d->hasService.emplace(askForService(d));
    co_return co_await *d->hasService;
}

QCoro::Task<QStringList> capabilities(std::shared_ptr<State> d) {
    if (!d->capabilities) d->capabilities.emplace(askCapabilities(d));
    co_return co_await *d->capabilities;
}

// The service's answer is only looked at for the log.
QCoro::Task<void> logNotifyFailure(QDBusPendingCall call) {
    // Runs detached from show(), so a refused notification leaves a log line and no error for the
    // caller.
    const QDBusMessage reply = co_await call;
    if (reply.type() == QDBusMessage::ErrorMessage)
        platform::debugLog(QStringLiteral("desktop notification failed: ") + reply.errorName());
}

}  // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus)
    : d_(std::make_shared<State>(std::move(bus))) {}

DesktopNotifications::~DesktopNotifications() = default;

QCoro::Task<bool> DesktopNotifications::requestPermission() {
    // A copy of the pointer, as this object may be gone when the coroutine resumes.
    const std::shared_ptr<State> d = d_;
    // The user is not prompted: permission here means that one of the two ways to show a
    // notification exists.
    if (co_await hasService(d)) co_return true;
    co_return QSystemTrayIcon::isSystemTrayAvailable();
}

QCoro::Task<void> DesktopNotifications::show(QString title, QString body) {
    const std::shared_ptr<State> d = d_;
    if (co_await hasService(d)) {
        // A service that reads markup would take typed signs for tags: "tea < 50 & up" is sent as
        // "tea &lt; 50 &amp; up". Without that capability the escapes themselves would be seen, so
        // the body goes unchanged.
        const QStringList caps = co_await capabilities(d);
        // Staff type the names and notes a body carries.
        const QString text =
            caps.contains(QStringLiteral("body-markup")) ? body.toHtmlEscaped() : body;
        QDBusMessage notify =
            QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                           QLatin1String(kService), QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QLatin1String(kDesktopEntry));
        // The types must match the call's signature, hence uint(0) and int(-1). Zero replaces no
        // earlier notification, the empty string and list give no icon and no actions, and -1
        // leaves the duration to the service.
        notify << QLatin1String(kAppName) << uint(0) << QString() << title << text << QStringList()
               << hints << int(-1);
        platform::detach(logNotifyFailure(d->bus.asyncCall(notify)),
                         QStringLiteral("desktop notification"));
        co_return;
    }
    // With neither service nor tray the notification is dropped without an error.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) co_return;
    // Made at the first message and kept, so later ones reuse the icon. It has to be visible
    // before showMessage() can show anything.
    if (!d->tray) {
        d->tray = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
        d->tray->show();
    }
    d->tray->showMessage(title, body, QSystemTrayIcon::NoIcon, kTrayMessageMs);
}

QCoro::Task<platform::ChannelValue> DesktopNotifications::handle(platform::MethodCall call) {
    if (call.method == QLatin1String("show")) {
        const platform::ChannelValue& args = call.arguments;
        // The reply goes out after show() returns, which means sent, not seen.
        co_await show(args[QStringLiteral("title")].toText(),
                      args[QStringLiteral("body")].toText());
        co_return platform::ChannelValue();
    }
    if (call.method == QLatin1String("requestPermission")) {
        const bool granted = co_await requestPermission();
        co_return platform::ChannelValue(granted);
    }
    throw platform::MissingPluginError(QStringLiteral("not implemented: ") + call.method);
}

void registerDesktopNotificationsChannel(platform::ChannelRegistry& registry,
                                         std::shared_ptr<DesktopNotifications> service) {
    // The handler holds a reference to the service. registerHostPlugins() keeps only a weak one,
    // so these handlers are what keeps the shared notifier alive between calls.
    registry.setHandler(
        QLatin1String(SystemNotificationBridge::kChannel),
        [service](const platform::MethodCall& call) { return service->handle(call); });
}

}  // namespace korvanta
