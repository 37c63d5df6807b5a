#pragma once
// This device's till number (1..99) for a shop: a stable device id, the
// number and the shop it was claimed for on the device, and a claim in the
// shop's till document in the cloud (device id -> number), so two devices
// of one shop do not share a number. Offline the device takes a number
// derived from its id; the demo shop keeps its number on the device only.
// All operations are static; nothing is kept in memory.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "platform/state/engine_context.h"
#include "platform/time/date_time.h"

namespace korvanta {

// One row of the shop's till list.
struct TillDeviceInfo {
    QString deviceId;
    int code = 1;
    QString platform;
    std::optional<platform::DateTime> updatedAt;
    bool isThisDevice = false;

    QString codeLabel() const;  // "01".."99"
    // "เครื่องขาย 03 · Linux", or "ไม่ทราบแพลตฟอร์ม" for a blank platform.
    QString title() const;
};

class TillStationStore {
public:
    static constexpr const char* kDeviceIdKey = "korvanta_till_device_id_v1";
    static constexpr const char* kCodeKey = "korvanta_till_station_code_v1";
    static constexpr const char* kClaimedStoreKey = "korvanta_till_claimed_store_v1";
    // + the store id exactly as the caller passed it.
    static constexpr const char* kDemoCodePrefix = "korvanta_demo_till_code_";
    static constexpr const char* kCollection = "shopTills";

    // Per-attempt limits of the cloud steps.
    static constexpr qint64 kClaimTimeoutMs = 15000;
    static constexpr qint64 kPublishTimeoutMs = 15000;
    static constexpr qint64 kHasDeviceTimeoutMs = 8000;
    static constexpr qint64 kListTimeoutMs = 12000;
    static constexpr qint64 kRemoveTimeoutMs = 15000;
    // A claim the cloud holds unchanged is published again only this long
    // after its last time.
    static constexpr qint64 kClaimRefreshMs = 3600 * 1000;

    // This device's number for the shop, claiming one when needed. Never
    // fails except on a storage failure of the demo shop.
    static QCoro::Task<int> ensureForStore(platform::EngineContext& ctx, QString storeId);
    // The stored number clamped to 1..99; 1 when none or on failure.
    static QCoro::Task<int> load(platform::EngineContext& ctx);
    // Stores a number the user chose and publishes it (which takes it away
    // from any other device of the shop). Failures are swallowed.
    static QCoro::Task<void> save(platform::EngineContext& ctx, int code,
                                  std::optional<QString> storeId = std::nullopt);
    static QString twoDigits(int code);
    // "dev_" + 32 hex digits, made once; "dev_fallback" when storage fails.
    static QCoro::Task<QString> deviceId(platform::EngineContext& ctx);
    // Newest first; empty on any failure.
    static QCoro::Task<QList<TillDeviceInfo>> listDevices(platform::EngineContext& ctx,
                                                          QString storeId);
    // Fails with a StateError when the cloud cannot be used, and with the
    // cloud's error.
    static QCoro::Task<void> removeDevice(platform::EngineContext& ctx, QString deviceId,
                                          QString storeId);
    static bool cloudAvailable(platform::EngineContext& ctx);

    // (h * 31 + unit) mod 2^31 over the UTF-16 units, then h mod 99 + 1.
    static int offlineStableCode(const QString& text);

    static QString removeFailedMessage();  // "ลบเครื่องไม่ได้ — ตรวจการเชื่อมต่ออินเทอร์เน็ต"
};

}  // namespace korvanta
