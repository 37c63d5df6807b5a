#include "host/host_plugins.h"

#include <memory>

#include "app/shell/startup/app_engine.h"
#include "host/notifications/desktop_notifications.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

void registerHostPlugins(AppEngine& engine) {
    platform::EngineContext& ctx = engine.ctx();
    // AppEngine installs both stores; an engine made otherwise gets them here.
    if (!ctx.find<platform::PreferenceStore>())
        ctx.set(std::make_shared<platform::PreferenceStore>(engine.backing()));
    if (!ctx.find<platform::AsyncKeyValueStore>())
        ctx.set(std::make_shared<platform::AsyncKeyValueStore>(engine.backing()));
    // One notifier for the process: one tray icon, one bus connection.
    static std::weak_ptr<DesktopNotifications> shared;
    std::shared_ptr<DesktopNotifications> notifications = shared.lock();
    if (!notifications) {
        notifications = std::make_shared<DesktopNotifications>();
        shared = notifications;
    }
    registerDesktopNotificationsChannel(ctx.channels(), notifications);
}

}  // namespace korvanta
