#pragma once
// The shop activity feed of every shop seen on this device, newest first.
// The whole list is kept under one preference key; each shop's rows are
// mirrored into one cloud list document. Every new row is also offered to
// the operating system's notification area.
//
// Writes are coalesced: while the local write (or a shop's push) runs, later
// changes only ask for one more, which takes the list as it is then. A
// change's task ends once a write holding it is durable and, for a shop, a
// push holding it was tried.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/shop_books.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class NotificationStore : public platform::ChangeNotifier {
public:
    static constexpr const char* kKey = "korvanta_notifications_v1";
    static constexpr const char* kCollection = "shopNotifications";
    static constexpr const char* kListField = "items";
    static constexpr const char* kSchema = "notifications_v1";
    static constexpr const char* kLabel = "notifications";
    // Rows kept after an addition, all shops together.
    static constexpr int kNotificationLimit = 500;
    // A pulled row this young (or dated ahead) is raised on the device.
    static constexpr qint64 kRaiseWindowSec = 900;

    explicit NotificationStore(platform::EngineContext& ctx);
    ~NotificationStore() override;

    static ShopListDoc cloudDoc(const QString& storeId);
    // "n_" + the first ten characters of a new UUID.
    static QString newId();

    // The first load; every call answers the same run.
    QCoro::Task<void> hydrate();
    bool isHydrated() const;

    QList<ShopNotification> items() const;
    // The shop's rows in list order; none for an id that normalises to "".
    QList<ShopNotification> forStore(const QString& storeId) const;
    int unreadCount(const QString& storeId) const;

    // The stored row, once it is durable and its push was tried.
    QCoro::Task<ShopNotification> add(QString storeId, ShopNotificationType type, QString title,
                                      QString body = {}, std::optional<double> amount = {},
                                      QString actor = {}, QString receiptNo = {});
    QCoro::Task<void> markRead(QString id);
    QCoro::Task<void> markAllRead(QString storeId);
    // Without a (non-blank) id every shop's rows go.
    QCoro::Task<void> clear(std::optional<QString> storeId = std::nullopt);
    QCoro::Task<ShopCloudSyncResult> pullFromCloud(QString storeId);

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

// The engine's feed; its first read starts the load without waiting.
inline const platform::StoreProvider<NotificationStore> notificationStoreProvider{
    "notificationStore", [](platform::Ref& ref) {
        auto store = std::make_unique<NotificationStore>(ref.engine());
        platform::detach(store->hydrate(), QStringLiteral("notifications hydrate"));
        return store;
    }};

}  // namespace korvanta
