#pragma once
// A shop's card-terminal settings, one record per provider: on the device
// under "korvanta_edc_settings_v1_" + the store id, and in the field
// "edcTerminals" of the shop's profile document in the cloud.

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <optional>

#include "app/services/payments/edc/edc_models.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// Provider -> its record; iterates in provider order.
using EdcSettings = QMap<EdcProvider, EdcTerminalConfig>;

class EdcSettingsStore {
public:
    static constexpr const char* kKeyPrefix = "korvanta_edc_settings_v1_";
    // An older device-wide key; never read for its content.
    static constexpr const char* kLegacyDeviceKey = "korvanta_device_edc_settings_v1";
    static constexpr const char* kProfileCollection = "shopProfiles";
    static constexpr const char* kCloudField = "edcTerminals";

    // One provider's record of loadAll.
    static QCoro::Task<EdcTerminalConfig> load(platform::EngineContext& ctx, EdcProvider provider,
                                               QString storeId);
    // All four records. The cloud copy, when the profile has one, replaces
    // the device copy and is answered even when the device cannot keep it; a
    // device copy with anything configured is pushed to a profile without
    // one. Cloud failures are logged and the device copy answered; the demo
    // shop gets the defaults and touches nothing.
    static QCoro::Task<EdcSettings> loadAll(platform::EngineContext& ctx, QString storeId);

    // The device copy, or the defaults when it is missing or unreadable.
    static EdcSettings loadLocal(platform::EngineContext& ctx, const QString& normalizedId);
    // The stored form read back: the key decides the provider; the older
    // "beam" and "bolt" entries fill an unconfigured rivaVizu. Throws
    // FormatError on a value of the wrong type.
    static EdcSettings fromRaw(const Json& raw);
    static std::optional<EdcTerminalConfig> mergeLegacySoftpos(const Json* beam, const Json* bolt);
    static bool entryConfigured(const EdcTerminalConfig& config);
    static bool hasAnyConfigured(const EdcSettings& settings);
    static EdcSettings defaults();

    // Refuses the demo shop before anything is written; fails with
    // localSaveFailedMessage() when the device copy was not written. A cloud
    // failure is logged only: the device copy stands.
    static QCoro::Task<void> saveAll(platform::EngineContext& ctx, EdcSettings settings,
                                     QString storeId);
    // Writes the device copy or fails (an empty id keeps nothing, so fails).
    static QCoro::Task<void> saveLocal(platform::EngineContext& ctx, QString normalizedId,
                                       EdcSettings settings);
    // Merges the settings into the profile document under cloudRetry; every
    // failure is logged and swallowed.
    static QCoro::Task<void> pushCloud(platform::EngineContext& ctx, QString normalizedId,
                                       EdcSettings settings);

    static QString key(const QString& normalizedId);
    // Provider name -> record JSON, in provider order.
    static Json toRaw(const EdcSettings& settings);

    static QString localSaveFailedMessage();  // "บันทึกการตั้งค่า EDC ในเครื่องไม่สำเร็จ"
};

}  // namespace korvanta
