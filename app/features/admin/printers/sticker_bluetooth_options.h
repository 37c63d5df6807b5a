#pragma once
// The sticker printer's Bluetooth settings inside its card: the driver
// (NIIMBOT, generic Classic serial or generic BLE), the device and BLE
// endpoint searches and the system's Bluetooth settings. Every change hands
// a new config to the page; its own tasks report their busy state through
// onBusyChanged, one at a time.
//
// Object names: chips "sticker_bluetooth_<driver>", buttons
// "sticker_bluetooth_scan", "sticker_bluetooth_settings",
// "sticker_ble_endpoints"; "sticker_ble_endpoint" (the chosen endpoint) and
// the note "sticker_bluetooth_note".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

#include "app/domain/models/printer_config.h"
#include "app/services/print/sticker/bluetooth_sticker_printer.h"
#include "app/services/print/sticker/niimbot_sticker_printer.h"

class QLabel;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;
class PosChip;

struct StickerBluetoothInput {
    StickerPrinterConfig config;
    std::function<void(const StickerPrinterConfig&)> onChanged;
    bool busy = false;
    std::function<void(bool)> onBusyChanged;
    QPointer<QWidget> niimbotPanel;  // taken over by the panel
};

class StickerBluetoothOptions : public QWidget {
    Q_OBJECT
public:
    // The engine's printers.
    StickerBluetoothOptions(platform::EngineContext& engine, StickerBluetoothInput input,
                            QWidget* parent = nullptr);
    StickerBluetoothOptions(BluetoothStickerPrinter bluetooth, NiimbotStickerPrinter niimbot,
                            StickerBluetoothInput input, QWidget* parent = nullptr);

    void setInput(StickerBluetoothInput input);
    bool running() const { return running_; }

    void chooseDriver(StickerBluetoothDriver driver);
    void scan();
    void findEndpoints();
    void openSettings();

private:
    enum class Task { driver, scan, endpoints, settings };
    void build();
    void refresh();
    void run(Task task, StickerBluetoothDriver driver = {});
    static QCoro::Task<void> runTask(QPointer<StickerBluetoothOptions> self, Task task,
                                     StickerBluetoothDriver driver);
    static QCoro::Task<void> changeDriver(QPointer<StickerBluetoothOptions> self,
                                          StickerBluetoothDriver driver);
    static QCoro::Task<void> searchDevices(QPointer<StickerBluetoothOptions> self);
    static QCoro::Task<void> searchEndpoints(QPointer<StickerBluetoothOptions> self);
    void notify(const QString& text);

    BluetoothStickerPrinter bluetooth_;
    NiimbotStickerPrinter niimbot_;
    StickerBluetoothInput input_;
    bool running_ = false;
    std::map<StickerBluetoothDriver, PosChip*> chips_;
    QWidget* generic_ = nullptr;
    PosButton* scan_ = nullptr;
    PosButton* settings_ = nullptr;
    PosButton* endpoints_ = nullptr;
    QLabel* endpoint_ = nullptr;
    QLabel* note_ = nullptr;
};

}  // namespace korvanta
