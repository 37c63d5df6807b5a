#pragma once
// A shop's card-terminal settings, one record per provider: on the device
// under "korvanta_edc_settings_v1_" + the store id, and in the field
// "edcTerminals" of the shop's profile document in the cloud.

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include "app/services/payments/edc/edc_models.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// Provider -> its record; iterates in provider order.
using EdcSettings = QMap<EdcProvider, EdcTerminalConfig>;

class EdcSettingsStore {
public:
    static constexpr const char* kKeyPrefix = "korvanta_edc_settings_v1_";
    static constexpr const char* kProfileCollection = "shopProfiles";
    static constexpr const char* kCloudField = "edcTerminals";

    // Refuses the demo shop before anything is written; fails with
    // localSaveFailedMessage() when the device copy was not written. A cloud
    // failure is logged only: the device copy stands.
    static QCoro::Task<void> saveAll(platform::EngineContext& ctx, EdcSettings settings,
                                     QString storeId);
    // Writes the device copy (nothing for an empty id) or fails.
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
