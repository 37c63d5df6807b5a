/*
 * Exercises a Bluetooth options panel on a real navigator page, with the test fixture standing in
 * for the page that owns the configuration. Clicks on the panel lead to channel calls, which a
 * scripted driver answers when a test installs one. Configuration changes come back through a
 * callback, are stored in the fixture's input and are handed to the panel again, so assertions
 * read the stored input rather than the panel. Tests that need channel answers create the driver
 * and fill in its script before opening the panel.
 */
#include "app/features/admin/printers/sticker_bluetooth_options.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/core/ui/pos_chip.h"
#include "app/services/print/sticker/niimbot_sticker_printer_cell.h"
#include "app/services/print/sticker/sticker_printer_cells.h"
#include "platform/channels/method_channel.h"
#include "platform/errors/errors.h"
#include "support/screen_test.h"

namespace korvanta::testing {
namespace {

using platform::ChannelList;
using platform::ChannelMap;
using platform::ChannelValue;
using platform::MethodCall;

// A native Bluetooth driver that answers from a script.
class FakeDriver {
public:
    // The handler captures this object's address, so the driver has to stay in place while
    // registered; the destructor takes the handler out again before the script and call list go
    // away.
    explicit FakeDriver(platform::ChannelRegistry& registry) : registry_(registry) {
        registry_.setHandler(BluetoothStickerPrinter::kChannel,
                             [this](const MethodCall& call) { return answer(call); });
    }
    ~FakeDriver() { registry_.removeHandler(BluetoothStickerPrinter::kChannel); }
    std::map<QString, std::function<ChannelValue()>> script;
    QStringList calls;

private:
    // Taking the call by value gives the coroutine frame its own copy. If a script entry throws,
    // the task holds the exception and rethrows it to whoever awaits the answer.
    QCoro::Task<ChannelValue> answer(MethodCall call) {
        calls << call.method;
        auto it = script.find(call.method);
        // A method with no script entry still succeeds, with a default-constructed value, and has
        // already been recorded in the call list.
        if (it == script.end()) co_return ChannelValue();
        co_return it->second();
    }
    platform::ChannelRegistry& registry_;
};

class StickerBluetoothOptionsTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        notices = openNavigatorWithNotices(900, 1200);
    }
    // Fills the device fields and the BLE endpoint whatever the driver, so a later empty field
    // proves that something cleared it. A niimbot configuration, for example, still starts with
    // both UUIDs set.
    StickerPrinterConfig bluetoothConfig(StickerBluetoothDriver driver) {
        StickerPrinterConfig c;
        c.device.enabled = true;
        c.device.linkType = PrinterLinkType::bluetooth;
        c.device.deviceName = QStringLiteral("P1");
        c.device.macAddress = QStringLiteral("AA:BB:CC:DD:EE:FF");
        c.bluetoothDriver = driver;
        c.bleServiceUuid = QStringLiteral("0000ff00-0000-1000-8000-00805f9b34fb");
        c.bleCharacteristicUuid = QStringLiteral("0000ff02-0000-1000-8000-00805f9b34fb");
        c.bleWriteWithoutResponse = true;
        return c;
    }
    // Plays the page: changes and the busy flag come back in.
    void open(StickerPrinterConfig config) {
        input.config = config;
        // The panel pointer is read when the callback runs, not when it is set, which lets the
        // callbacks be in place before the panel is constructed from the input.
        input.onChanged = [this](const StickerPrinterConfig& c) {
            input.config = c;
            panel->setInput(input);
        };
        // Keeps the order of busy changes, so one finished operation reads as {true, false} and a
        // missing release or a repeated signal shows up as a different list.
        input.onBusyChanged = [this](bool b) { busyLog << b; };
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        panel = new StickerBluetoothOptions(*engine.ctx, input);
        layout->addWidget(panel);
        nav->pushPage(page);
        runFor(50);
    }
    // Gives an empty string when no notice is showing, so an expectation fails on text instead of
    // dereferencing null.
    QString notice() const { return notices->current() ? notices->current()->text : QString(); }

    PosNoticeHost* notices = nullptr;
    StickerBluetoothInput input;
    StickerBluetoothOptions* panel = nullptr;
    QList<bool> busyLog;
};

TEST_F(StickerBluetoothOptionsTest, DriverChangeEmptiesTheDeviceAndEndpoint) {
    open(bluetoothConfig(StickerBluetoothDriver::niimbot));
    click(panel, "sticker_bluetooth_serial");
    runFor(100);
    EXPECT_EQ(input.config.bluetoothDriver, StickerBluetoothDriver::serial);
    EXPECT_TRUE(input.config.device.deviceName.isEmpty());
    EXPECT_TRUE(input.config.device.macAddress.isEmpty());
    EXPECT_TRUE(input.config.bleCharacteristicUuid.isEmpty());
    EXPECT_FALSE(input.config.bleWriteWithoutResponse);
    EXPECT_EQ(busyLog, (QList<bool>{true, false}));
    EXPECT_FALSE(panel->running());
}

TEST_F(StickerBluetoothOptionsTest, DesktopKeepsDeviceButtonsOffButDriversWork) {
    open(bluetoothConfig(StickerBluetoothDriver::ble));
    // ChosenDeviceClearsTheEndpoint opens this same configuration with a FakeDriver registered and
    // finds the scan button enabled; here the test registers no handler.
    for (const char* b :
         {"sticker_bluetooth_scan", "sticker_bluetooth_settings", "sticker_ble_endpoints"})
        EXPECT_FALSE(child(panel, b)->isEnabled()) << b;
    EXPECT_EQ(child<QLabel>(panel, "sticker_bluetooth_note")->text(),
              "บลูทูธพิมพ์ตรงผ่านแอป APK บน Android เท่านั้น");
    EXPECT_TRUE(child(panel, "sticker_bluetooth_serial")->isEnabled());
    EXPECT_TRUE(child(panel, "sticker_ble_endpoint")->isVisibleTo(panel));
}

TEST_F(StickerBluetoothOptionsTest, RefusedDisconnectKeepsTheDriver) {
    FakeDriver driver(engine.ctx->channels());
    // The return type must be spelled out: a lambda that only throws would deduce void and not
    // convert to the script's function type.
    driver.script["disconnect"] = []() -> ChannelValue {
        throw platform::StateError(QStringLiteral("กำลังใช้งานเครื่องพิมพ์ กรุณารอ"));
    };
    open(bluetoothConfig(StickerBluetoothDriver::serial));
    click(panel, "sticker_bluetooth_ble");
    runFor(100);
    EXPECT_EQ(input.config.bluetoothDriver, StickerBluetoothDriver::serial);
    EXPECT_EQ(input.config.device.macAddress, "AA:BB:CC:DD:EE:FF");
    EXPECT_TRUE(notice().contains(QStringLiteral("กำลังใช้งานเครื่องพิมพ์"))) << notice().toStdString();
    // A failed disconnect must still release the busy flag, or the list would end at true.
    EXPECT_EQ(busyLog, (QList<bool>{true, false}));
}

TEST_F(StickerBluetoothOptionsTest, ChosenDeviceClearsTheEndpoint) {
    FakeDriver driver(engine.ctx->channels());
    driver.script["scanBle"] = [] {
        return ChannelValue(
            ChannelList{ChannelMap{{"address", "11:22:33:44:55:66"}, {"name", "Z"}}});
    };
    open(bluetoothConfig(StickerBluetoothDriver::ble));
    EXPECT_TRUE(child(panel, "sticker_bluetooth_scan")->isEnabled());
    click(panel, "sticker_bluetooth_scan");
    QWidget* row = nullptr;
    // The choice row appears on the navigator's current route only after the scan has answered, so
    // the lookup is repeated until it succeeds. ASSERT stops the test here because the row is
    // dereferenced below.
    ASSERT_TRUE(runUntil(
        [&] {
            row = nav->currentRoute() ? nav->currentRoute()->widget()->findChild<QWidget*>(
                                            QStringLiteral("sticker_choice_0"))
                                      : nullptr;
            return row != nullptr;
        },
        300));
    // The operation spans the whole choice: the panel still counts as running while the list waits
    // for a tap.
    EXPECT_TRUE(panel->running());
    const QPoint at = row->rect().center();
    // The press reports the left button as held, while the release reports none held because the
    // button is already up by then. Both events can live on the stack since sendEvent delivers
    // them synchronously.
    QMouseEvent down(QEvent::MouseButtonPress, at, row->mapToGlobal(at), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(row, &down);
    QApplication::sendEvent(row, &up);
    runFor(500);
    EXPECT_EQ(input.config.device.macAddress, "11:22:33:44:55:66");
    EXPECT_EQ(input.config.device.deviceName, "Z");
    // Both UUIDs were set by bluetoothConfig, so empty values show that picking another device
    // dropped the endpoint chosen for the previous one.
    EXPECT_TRUE(input.config.bleCharacteristicUuid.isEmpty());
    EXPECT_TRUE(input.config.bleServiceUuid.isEmpty());
    EXPECT_FALSE(panel->running());
}

TEST_F(StickerBluetoothOptionsTest, EmptySearchesShowTheirNotices) {
    FakeDriver driver(engine.ctx->channels());
    driver.script["pairedDevices"] = [] { return ChannelValue(ChannelList{}); };
    driver.script["endpoints"] = [] { return ChannelValue(ChannelList{}); };
    open(bluetoothConfig(StickerBluetoothDriver::serial));
    click(panel, "sticker_bluetooth_scan");
    runFor(100);
    EXPECT_TRUE(notice().startsWith(QStringLiteral("ไม่พบเครื่องที่จับคู่ไว้"))) << notice().toStdString();
    // Changes the driver directly in the input instead of clicking its button, so the second
    // search starts without a driver change and its busy cycle.
    input.config.bluetoothDriver = StickerBluetoothDriver::ble;
    panel->setInput(input);
    click(panel, "sticker_ble_endpoints");
    runFor(100);
    EXPECT_EQ(notice(), "ไม่พบช่อง BLE ที่เขียนได้ · รุ่นนี้อาจต้องใช้แอปหรือ SDK ของผู้ผลิต");
}

}  // namespace
}  // namespace korvanta::testing
