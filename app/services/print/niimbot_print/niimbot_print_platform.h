#pragma once
// The plug-in's platform side: one interface, one replaceable instance per
// engine (by default the channel "niimbot_print"), and the debug-log helper
// its failures go through.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

#include "app/services/print/niimbot_print/niimbot_print_models.h"
#include "platform/channels/channel_value.h"

namespace korvanta::platform {
class ChannelRegistry;
class EngineContext;
}  // namespace korvanta::platform

namespace korvanta {

// A success flag and the native side's (English) message.
struct NiimbotCallResult {
    bool success = false;
    QString message;

    bool operator==(const NiimbotCallResult&) const = default;
};

class NiimbotPrintPlatform {
public:
    virtual ~NiimbotPrintPlatform() = default;

    virtual QCoro::Task<bool> isConnected() = 0;
    virtual QCoro::Task<NiimbotCallResult> onStartConnect(BlueDeviceInfoModel device) = 0;
    virtual QCoro::Task<bool> onDisconnect() = 0;
    // A failure goes to onError; the answer is then empty.
    virtual QCoro::Task<QList<BlueDeviceInfoModel>> onStartScan(
        int durationMs, std::function<void(QString)> onError) = 0;
    // items: each element's JSON text; layout: the layout's map form.
    virtual QCoro::Task<NiimbotCallResult> onStartPrint(QStringList items,
                                                        platform::ChannelMap layout) = 0;

    // The engine's instance: the channel implementation unless replaced.
    static NiimbotPrintPlatform& instance(platform::EngineContext& engine);
    // Throws ArgumentError for null.
    static void setInstance(platform::EngineContext& engine,
                            std::shared_ptr<NiimbotPrintPlatform> platform);
};

class MethodChannelNiimbotPrint final : public NiimbotPrintPlatform {
public:
    static inline const QString kChannel = QStringLiteral("niimbot_print");

    MethodChannelNiimbotPrint(platform::ChannelRegistry& registry, platform::EngineContext* engine)
        : registry_(&registry), engine_(engine) {}

    QCoro::Task<bool> isConnected() override;
    QCoro::Task<NiimbotCallResult> onStartConnect(BlueDeviceInfoModel device) override;
    QCoro::Task<bool> onDisconnect() override;
    QCoro::Task<QList<BlueDeviceInfoModel>> onStartScan(
        int durationMs, std::function<void(QString)> onError) override;
    QCoro::Task<NiimbotCallResult> onStartPrint(QStringList items,
                                                platform::ChannelMap layout) override;

    // What the library makes of the native side's answers.
    static NiimbotCallResult connectAnswer(const platform::ChannelValue& answer);
    static NiimbotCallResult printAnswer(const platform::ChannelValue& answer);

private:
    platform::ChannelRegistry* registry_;
    platform::EngineContext* engine_;  // for the log's time; may be null
};

// Debug-log entries of the plug-in: "An error occurred when trying to
// <operation>", with the caller's location (file, line, function, as the
// compiler fills them in at the call) and the local time. Only the
// error's type (and a platform error's code) is written: native messages
// may carry device details.
class LogHelper {
public:
    static void error(const QString& operation, std::exception_ptr error = nullptr,
                      const platform::EngineContext* engine = nullptr,
                      const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                      const char* function = __builtin_FUNCTION());
    static QString entryText(const QString& operation);
};

}  // namespace korvanta
