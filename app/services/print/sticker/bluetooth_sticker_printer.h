#pragma once
// The client side of the Bluetooth label-printer driver on the method
// channel "korvanta/bluetooth_printer". The driver is native and only some
// builds carry it: without a handler on the channel the printer is
// unavailable, every operation ends with a Thai refusal before anything is
// sent and the quick status answers offline. A handle: copies share one
// printer (its busy flag).

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

#include "app/domain/models/printer_config.h"
#include "app/services/print/printer_probe_result.h"
#include "platform/channels/channel_value.h"

namespace korvanta::platform {
class ChannelRegistry;
class EngineContext;
}  // namespace korvanta::platform

namespace korvanta {

struct BluetoothStickerEndpoint {
    QString service;         // lower-case UUID
    QString characteristic;  // lower-case UUID
    bool withoutResponse = false;

    bool operator==(const BluetoothStickerEndpoint&) const = default;
};

struct BluetoothStickerDevice {
    QString name;     // the address when the device has no name
    QString address;  // upper-case MAC address

    bool operator==(const BluetoothStickerDevice&) const = default;
};

class BluetoothStickerPrinter {
public:
    static inline const QString kChannel = QStringLiteral("korvanta/bluetooth_printer");

    explicit BluetoothStickerPrinter(platform::EngineContext& engine);
    explicit BluetoothStickerPrinter(platform::ChannelRegistry& registry);

    // A native driver serves the channel.
    bool available() const;
    // A channel conversation is under way.
    bool busy() const;

    // Never fails: online when the printer confirmed a connection.
    QCoro::Task<PrinterProbeResult> check(StickerPrinterConfig config) const;
    QCoro::Task<QList<BluetoothStickerDevice>> devices(StickerBluetoothDriver driver) const;
    QCoro::Task<QList<BluetoothStickerEndpoint>> endpoints(StickerPrinterConfig config) const;
    QCoro::Task<void> disconnect() const;
    QCoro::Task<void> openSettings() const;
    // Never fails and never waits for a running conversation.
    QCoro::Task<PrinterProbeResult> connectionStatus(StickerPrinterConfig config) const;
    // One label's stream; fails with StateError unless every byte was written.
    QCoro::Task<void> printBytes(StickerPrinterConfig config, QByteArray bytes) const;

    static bool validMac(const QString& text);
    static bool validUuid(const QString& text);
    // The arguments every device call carries; throws StateError with the
    // Thai text when the settings do not name a usable device.
    static platform::ChannelMap commonArguments(const StickerPrinterConfig& config,
                                                bool requireEndpoint = true);

private:
    struct State;
    std::shared_ptr<State> d_;
};

}  // namespace korvanta
