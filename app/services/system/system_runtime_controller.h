#pragma once
// The till's link to the operator's side of the cloud: the maintenance
// switch ("systemControl/public"), the device health report written every
// two minutes ("deviceHealth/<storeId>_<deviceId>") and the device command
// read before each report ("deviceCommands/<storeId>_<deviceId>"), whose
// clear-image-cache command runs once per nonce. The demo shop and
// device-only shops neither report nor read commands; without a cloud
// client there is neither switch nor report.
//
// One per SystemRuntime wrapper; destroying it ends the timer and the
// subscription, and reports in flight stop at their next step.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "platform/async/listener_registration.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {
class CloudDatabase;
class EngineContext;
}  // namespace korvanta::platform

namespace korvanta {

class SystemRuntimeController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kReportIntervalMs = 120000;
    static constexpr qint64 kCommandReadTimeoutMs = 6000;
    static constexpr qint64 kHealthWriteTimeoutMs = 8000;

    static constexpr const char* kSwitchPath = "systemControl/public";
    static constexpr const char* kCommandsCollection = "deviceCommands";
    static constexpr const char* kHealthCollection = "deviceHealth";
    static constexpr const char* kClearImageCacheOperation = "clear_image_cache";
    static constexpr const char* kDeviceIdKey = "korvanta_diagnostics_device_id";
    static constexpr const char* kImageCacheCommandPrefix = "korvanta_image_cache_command_";

    explicit SystemRuntimeController(platform::EngineContext& ctx, QObject* parent = nullptr);
    ~SystemRuntimeController() override;

    // Subscribes to the switch and starts the reports once a cloud client is
    // up; otherwise the next sign-in tries again. Runs once.
    void start();

    bool isStarted() const { return started_; }
    bool isReporting() const { return reporting_; }
    bool maintenance() const { return maintenance_; }
    const QString& message() const { return message_; }
    bool signedIn() const;

    // One report; skipped (completes at once) when another runs, without a
    // session, for the demo shop, a device-only shop and while the sale
    // history is still loading. Never fails: a failed step ends the report.
    QCoro::Task<void> report();

    // "<storeId>_<deviceId>", the id of both per-device documents.
    static QString deviceDocumentId(const QString& storeId, const QString& deviceId);

Q_SIGNALS:
    // The switch or the session changed.
    void changed();

private:
    static QCoro::Task<void> runReport(QPointer<SystemRuntimeController> self);
    // runReport's steps; their failure is runReport's to log.
    static QCoro::Task<void> sendReport(QPointer<SystemRuntimeController> self, QString storeId,
                                        std::shared_ptr<platform::CloudDatabase> db);
    void applySwitch(bool maintenance, QString message);
    void clearImageCaches();

    platform::EngineContext& ctx_;
    bool started_ = false;
    bool reporting_ = false;
    bool maintenance_ = false;
    QString message_;
    platform::ScopedTimer timer_;
    platform::ListenerRegistration subscription_;
};

}  // namespace korvanta
