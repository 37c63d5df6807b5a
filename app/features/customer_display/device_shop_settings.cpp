/*
 * Copies the shop profile stored on this device into the engine's shop settings, once at the start
 * and again on idle snapshots. The session text gives the store id, the id gives the profile's
 * key, and the profile text is decoded on a worker and published from its callback. One shared
 * record of the last texts and a serial ties the reads together: equal texts end a read early, and
 * a changed serial makes a late answer void.
 */
#include "app/features/customer_display/device_shop_settings.h"

#include <QObject>
#include <exception>
#include <memory>

#include "app/core/engine_services.h"
#include "app/core/providers/app_cells.h"
#include "app/domain/models/session_records.h"
#include "app/domain/store_id.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/settings/shop_profile_store.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// What the engine read last, so an unchanged profile (every sale pushes
// idle) is neither decoded nor published again.
struct DeviceSettingsReads {
    QString sessionText;
    QString profileText;
    int serial = 0;
};

// Has no catch of its own: an exception from parsing passes through, and both callers handle it.
std::optional<QString> sessionStoreId(const std::optional<QString>& sessionText) {
    if (!sessionText || sessionText->isEmpty()) return std::nullopt;
    const platform::Json map = platform::jsonParse(*sessionText);
    if (!map.is_object()) return std::nullopt;
    const QString id = StoreId::normalized(StoreSession::fromJson(map).storeId);
    if (id.isEmpty()) return std::nullopt;
    return id;
}

void readNow(platform::EngineContext& ctx, QObject* owner,
             const std::shared_ptr<DeviceSettingsReads>& reads) {
    platform::PreferenceStore& prefs = installedService<platform::PreferenceStore>(ctx);
    const std::optional<QString> session =
        prefs.getString(QString::fromLatin1(SessionPersistence::kShopKey));
    if (!session || session->isEmpty()) {
        // Signed out on the till: the shop's images and logo go with it.
        if (reads->sessionText.isEmpty()) return;
        *reads = {QString(), QString(), reads->serial + 1};
        ctx.providers().set(shopSettingsProvider, ShopSettings{});
        return;
    }
    std::optional<QString> id;
    try {
        id = sessionStoreId(session);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("display shop settings session read failed (") +
                           platform::errorTypeName(e) + QLatin1Char(')'));
    }
    // Without an id there is no profile key to read. The settings and the remembered texts stay as
    // they are, so the next idle snapshot tries again.
    if (!id) return;
    const std::optional<QString> profile = prefs.getString(ShopProfileStore::profileKey(*id));
    if (!profile || profile->isEmpty()) return;
    if (*session == reads->sessionText && *profile == reads->profileText) return;
    // Stored before the decode starts, so another idle snapshot with the same texts starts no
    // second one. A profile that fails to decode is likewise left alone until one of the texts
    // changes.
    reads->sessionText = *session;
    reads->profileText = *profile;
    const int serial = ++reads->serial;
    // A profile with idle images is megabytes of base64: decoded on a
    // worker; its answer is dropped once the bridge went, before the engine.
    platform::runOnWorker(
        owner, [session, profile] { return decodeDeviceShopSettings(session, profile); },
        [&ctx, reads, serial](std::optional<ShopSettings> settings) {
            // The serial is compared first: when two profiles follow each other quickly, only the
            // answer to the later read is published, whichever worker ends first.
            if (serial != reads->serial || ctx.isEnding() || ctx.providers().isDisposed()) return;
            if (settings) ctx.providers().set(shopSettingsProvider, std::move(*settings));
        });
}

}  // namespace

std::optional<ShopSettings> decodeDeviceShopSettings(const std::optional<QString>& sessionText,
                                                     const std::optional<QString>& profileText) {
    try {
        const std::optional<QString> id = sessionStoreId(sessionText);
        if (!id || !profileText || profileText->isEmpty()) return std::nullopt;
        const platform::Json map = platform::jsonParse(*profileText);
        if (!map.is_object()) return std::nullopt;
        return ShopProfileStore::decodeProfile(map, *id);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("display shop settings read failed (") +
                           platform::errorTypeName(e) + QLatin1Char(')'));
        return std::nullopt;
    }
}

void followDeviceShopSettings(platform::EngineContext& ctx) {
    auto reads = std::make_shared<DeviceSettingsReads>();
    LocalCustomerDisplayBridge& bridge = ctx.providers().read(customerDisplayBridgeProvider);
    // The bridge is also the context object, so the connection ends with it. The handler's copy of
    // the pointer keeps the record alive between snapshots.
    QObject::connect(&bridge, &LocalCustomerDisplayBridge::snapshotReceived, &bridge,
                     [&ctx, &bridge, reads](const CustomerDisplaySnapshot& s) {
                         if (s.mode == CustomerDisplayMode::idle) readNow(ctx, &bridge, reads);
                     });
    // Without this read the settings would wait for the first idle snapshot.
    readNow(ctx, &bridge, reads);
}

}  // namespace korvanta
