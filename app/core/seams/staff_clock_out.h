#pragma once
// What the management hub needs of the shop's notification feed: the
// attendance entry written when someone signs out, and the number of unread
// notifications its menu shows. The notification feed provides the real
// ones; until then the cells answer stand-ins (the entry is only logged,
// nothing is ever unread).

#include <QString>
#include <memory>

#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class StaffClockOut {
public:
    virtual ~StaffClockOut() = default;
    // An attendance notification "ออกงาน" with the body name + " · ออกจากระบบ".
    // A blank name or store id falls back to the session's. Never fails; the
    // entry is written in the background.
    virtual void logStaffClockOut(QString name, QString storeId) = 0;
};

class UnavailableStaffClockOut : public StaffClockOut {
public:
    void logStaffClockOut(QString name, QString storeId) override;
};

inline const platform::Provider<StaffClockOut> staffClockOutProvider{
    "staffClockOut", [](platform::Ref&) -> std::unique_ptr<StaffClockOut> {
        return std::make_unique<UnavailableStaffClockOut>();
    }};

// The one installed in the engine (ctx.set<StaffClockOut>), else the cell's.
StaffClockOut& staffClockOut(platform::EngineContext& ctx);

// The feed's unread count per shop; notifies when any count may have changed.
class NotificationUnreadCounts : public platform::ChangeNotifier {
public:
    // Notifications of the shop not yet marked read; 0 for an unknown shop.
    virtual int unreadCount(const QString& storeId) const = 0;
};

class NoNotificationUnreadCounts : public NotificationUnreadCounts {
public:
    int unreadCount(const QString&) const override { return 0; }
};

inline const platform::StoreProvider<NotificationUnreadCounts> notificationUnreadCountsProvider{
    "notificationUnreadCounts", [](platform::Ref&) -> std::unique_ptr<NotificationUnreadCounts> {
        return std::make_unique<NoNotificationUnreadCounts>();
    }};

// The one installed in the engine (ctx.set<NotificationUnreadCounts>), else the cell's.
NotificationUnreadCounts& notificationUnreadCounts(platform::EngineContext& ctx);

}  // namespace korvanta
