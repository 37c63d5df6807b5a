#pragma once
// The host side of "korvanta/system_notifications" on a Linux desktop: a
// feed entry becomes a notification of the session bus's notification
// service, or, without one, a balloon of a tray icon. Nothing here waits on
// the event loop for the desktop: every bus call is asynchronous.

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <memory>

#include "platform/channels/method_channel.h"

namespace korvanta {

class DesktopNotifications {
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kAppName = "KORVANTA";
    static constexpr const char* kDesktopEntry = "korvanta";
    static constexpr int kTrayMessageMs = 8000;
    // How long a question to the bus may take before it counts as "no".
    static constexpr int kBusAskTimeoutMs = 5000;

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus());
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // "show" {id, title, body} answers nothing; "requestPermission" a boolean.
    QCoro::Task<platform::ChannelValue> handle(platform::MethodCall call);

    // Whether the bus has the service (asked once), else whether a tray is there.
    QCoro::Task<bool> requestPermission();
    // Sent without waiting for the service's answer.
    QCoro::Task<void> show(QString title, QString body);

    struct State;

private:
    std::shared_ptr<State> d_;
};

// Serves the channel on one engine's registry; the registry keeps the
// service alive.
void registerDesktopNotificationsChannel(platform::ChannelRegistry& registry,
                                         std::shared_ptr<DesktopNotifications> service);

}  // namespace korvanta
