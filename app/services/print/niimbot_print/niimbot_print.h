#pragma once
// The label-printer plug-in as the sticker printer uses it: it checks the
// Bluetooth preconditions and what is to be printed, then asks the engine's
// NiimbotPrintPlatform. It never raises for a channel failure or a failed
// precondition: outcomes come back through answers and callbacks, in
// English. A handle: copies share one scanning flag.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/print/niimbot_print/bluetooth_helper.h"
#include "app/services/print/niimbot_print/niimbot_print_models.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

using NiimbotResultCallback = std::function<void(bool success, QString message)>;
using NiimbotElementList = QList<std::shared_ptr<const NiimbotPrintElement>>;

class NiimbotPrint {
public:
    static constexpr int kScanDurationMs = 6000;
    static inline const QString kNoPermission =
        QStringLiteral("Grant the Bluetooth permissions to continue.");
    static inline const QString kBluetoothOff = QStringLiteral("Enable Bluetooth to continue.");

    explicit NiimbotPrint(platform::EngineContext& engine,
                          BluetoothHelper bluetooth = BluetoothHelper(),
                          std::shared_ptr<PermissionsHelper> permissions = nullptr);

    bool scanning() const;

    QCoro::Task<bool> isConnected() const;
    QCoro::Task<void> onStartConnect(BlueDeviceInfoModel device,
                                     NiimbotResultCallback callback) const;
    QCoro::Task<bool> onDisconnect() const;
    QCoro::Task<QList<BlueDeviceInfoModel>> onStartScan(std::function<void(QString)> onError) const;
    QCoro::Task<void> onStartPrint(NiimbotElementList elements, NiimbotLabelLayout layout,
                                   NiimbotResultCallback callback) const;

    // Width and height above 0, padding from 0 to below half of each.
    static bool validLayout(const NiimbotLabelLayout& layout);
    // Throws NiimbotPrintException for the first problem.
    static void validateElements(const NiimbotElementList& elements,
                                 const NiimbotLabelLayout& layout);

private:
    struct State;
    // The failed precondition's text; nothing when Bluetooth is ready.
    static QCoro::Task<std::optional<QString>> precondition(std::shared_ptr<State> d);
    std::shared_ptr<State> d_;
};

}  // namespace korvanta
