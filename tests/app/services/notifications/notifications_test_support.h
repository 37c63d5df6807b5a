/*
 * Sets up the environment the notification tests run in. On construction the engine registers a
 * handler that notes what is sent over the notification channel and answers permission requests,
 * so a test can check what would have reached the host. The session, the preferences and the cloud
 * documents are reached through the same engine, and row and idsOf help to seed and compare feed
 * rows.
 */
#pragma once
// An engine with an in-process cloud for the shop feed, a recording handler
// in place of the host's notification channel, and builders of rows.

#include <QList>
#include <QString>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/notifications/system_notification_service.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/channels/method_channel.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

namespace korvanta::testing {

struct HostCall {
    QString method;
    QString id;
    QString title;
    QString body;
};

// What the app handed to the host's channel.
struct RecordingHost {
    QList<HostCall> calls;
    bool permission = true;
    // Keeps arrival order and repeats, so an id handed to the host twice shows up twice.
    QStringList shownIds() const {
        QStringList out;
        for (const HostCall& c : calls)
            if (c.method == QLatin1String("show")) out << c.id;
        return out;
    }
    int count(const char* method) const {
        int n = 0;
        for (const HostCall& c : calls) n += c.method == QLatin1String(method);
        return n;
    }
};

class NotificationEngine : public CloudEngine {
public:
    static constexpr const char* kA = "0812345678";
    static constexpr const char* kB = "0899999999";

    NotificationEngine() {
        // The handler holds its own share of the record rather than a pointer to the engine, so
        // the record lives as long as either of them.
        auto rec = host;
        ctx().channels().setHandler(
            QLatin1String(SystemNotificationBridge::kChannel),
            [rec](const platform::MethodCall& call) {
                const auto& a = call.arguments;
                rec->calls.append(
                    {call.method, a["id"].toText(), a["title"].toText(), a["body"].toText()});
                // permission is looked up at the time of the request, so a test may change it
                // after construction. Other methods get an empty value.
                return call.method == QLatin1String("requestPermission")
                           ? platform::ChannelValue(rec->permission)
                           : platform::ChannelValue();
            });
    }

    platform::ProviderContainer& cells() { return ctx().providers(); }
    platform::PreferenceStore& prefs() { return *fixture->prefs; }
    NotificationStore& feed() { return cells().read(notificationStoreProvider); }
    void settle() { fixture->settle(); }
    // Lets the writes and pushes started in the background end.
    void drain() {
        // 50 steps of 10 ms give background work half a second of the engine's clock.
        for (int i = 0; i < 50; ++i) advance(10);
    }

    void signIn(const QString& storeId, const QString& staffName) {
        StoreSession s;
        s.storeId = storeId;
        s.staffName = staffName;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
    }
    // Moves with every write of the feed's key.
    quint64 writes() const {
        return fixture->prefs->revision(QLatin1String(NotificationStore::kKey));
    }
    // The shop's cloud list, or none.
    std::optional<platform::Json> cloudItems(const QString& storeId) {
        const auto doc = read(QStringLiteral("shopNotifications/") + storeId);
        // A document without items counts as no list, while an empty items array is returned as an
        // empty list.
        if (!doc || !doc->contains("items")) return std::nullopt;
        return (*doc)["items"];
    }

    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
};

inline platform::Json row(const QString& id, const QString& storeId, platform::DateTime createdAt,
                          bool read = false) {
    // Goes through ShopNotification's own toJson, so the builder does not repeat the field names.
    ShopNotification n;
    n.id = id;
    n.storeId = storeId;
    n.type = ShopNotificationType::lowStock;
    n.title = QStringLiteral("สินค้าใกล้หมดสต็อก");
    n.createdAt = createdAt;
    n.read = read;
    return n.toJson();
}

inline QStringList idsOf(const QList<ShopNotification>& rows) {
    QStringList out;
    for (const ShopNotification& n : rows) out << n.id;
    return out;
}

}  // namespace korvanta::testing
