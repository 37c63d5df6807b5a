/*
 * Runs the Bluetooth label printer against a method channel whose native side is played by a
 * scripted handler, and checks results, refusals and the exact Thai texts. A printer call goes
 * through the registry into the fake, which logs it before answering from its script, so a test
 * can check both the outcome and that a refused call was never sent. Having a handler on the
 * channel is what makes the printer available. One reply can be held open to observe the printer
 * while a conversation is still running.
 */
#include "app/services/print/sticker/bluetooth_sticker_printer.h"

#include <gtest/gtest.h>

#include <QMap>
#include <functional>

#include "platform/async/async.h"
#include "platform/channels/method_channel.h"
#include "sticker_test_support.h"
#include "support/await_helper.h"

namespace korvanta {
namespace {

using platform::ChannelList;
using platform::ChannelMap;
using platform::ChannelValue;
using platform::MethodCall;
using platform::PlatformError;
using platform::StateError;
using testing::messageOf;

// Expected in two situations: when nothing serves the channel, and when a handler exists but lacks
// the requested method.
const QString kAndroidOnly = QStringLiteral("บลูทูธพิมพ์ตรงผ่านแอป APK บน Android เท่านั้น");

// Settings that pass the checks for both serial and BLE, so a test can break one field at a time.
// The address has outer spaces and lower-case digits and the service UUID is upper case, which
// makes the normalisation visible in what reaches the driver.
StickerPrinterConfig bluetoothConfig(
    StickerBluetoothDriver driver = StickerBluetoothDriver::serial) {
    StickerPrinterConfig c = testing::labelConfig(StickerPrinterLanguage::tspl);
    c.device.linkType = PrinterLinkType::bluetooth;
    c.device.macAddress = QStringLiteral(" aa:bb:cc:dd:ee:0f ");
    c.bluetoothDriver = driver;
    c.bleServiceUuid = QStringLiteral("0000FF00-0000-1000-8000-00805F9B34FB");
    c.bleCharacteristicUuid = QStringLiteral("0000ff02-0000-1000-8000-00805f9b34fb");
    c.bleWriteWithoutResponse = true;
    return c;
}

// A native driver on the channel whose answers each test scripts per method.
class FakeBluetoothDriver {
public:
    // The handler captures this object, so the fake has to stay at one address and must be
    // destroyed before the registry it refers to.
    explicit FakeBluetoothDriver(platform::ChannelRegistry& registry) : registry_(registry) {
        registry_.setHandler(BluetoothStickerPrinter::kChannel,
                             [this](const MethodCall& call) { return answer(call); });
    }
    // Runs before the fields are destroyed, so the channel cannot call into a script that is
    // already gone.
    ~FakeBluetoothDriver() { registry_.removeHandler(BluetoothStickerPrinter::kChannel); }

    // Looked up at the time of each call, so a test can replace an entry between two calls.
    std::map<QString, std::function<ChannelValue(const MethodCall&)>> script;
    QList<MethodCall> calls;
    // When set, the next call waits until it is completed.
    std::optional<platform::Completer<ChannelValue>> hold;

private:
    // The call is taken by value because this coroutine may suspend on a held reply, and a
    // reference to the caller's argument could dangle by the time it resumes.
    QCoro::Task<ChannelValue> answer(MethodCall call) {
        calls.append(call);
        if (hold) {
            // The completer is copied out and the slot emptied before waiting, so exactly one call
            // is held and later ones go to the script. The held call returns whatever the
            // completer is given and ignores the script.
            auto c = *hold;
            hold.reset();
            co_return co_await c;
        }
        auto it = script.find(call.method);
        // An unscripted method succeeds with a null value, which is enough for calls such as
        // disconnect and openSettings.
        if (it == script.end()) co_return ChannelValue();
        co_return it->second(call);
    }
    platform::ChannelRegistry& registry_;
};

class BluetoothStickerPrinterTest : public ::testing::Test {
protected:
    platform::ChannelRegistry registry;
    // Declared after the registry because it is constructed from it; swapping the two fields would
    // hand it an object that does not exist yet.
    BluetoothStickerPrinter printer{registry};
};

// The two probing calls turn a missing driver into an offline result, each with its own text,
// while the other five fail with the Android text. The last line checks that none of these
// refusals leaves the printer marked busy.
TEST_F(BluetoothStickerPrinterTest, WithoutADriverEveryOperationEndsWithTheAndroidText) {
    EXPECT_FALSE(printer.available());
    const StickerPrinterConfig c = bluetoothConfig();
    EXPECT_EQ(await(printer.check(c)),
              (PrinterProbeResult{PrinterLinkStatus::offline, kAndroidOnly}));
    EXPECT_EQ(await(printer.connectionStatus(c)),
              (PrinterProbeResult{PrinterLinkStatus::offline, QStringLiteral("ยังไม่ได้เชื่อมต่อบลูทูธ")}));
    EXPECT_EQ(messageOf([&] { await(printer.devices(StickerBluetoothDriver::serial)); }),
              kAndroidOnly);
    EXPECT_EQ(messageOf([&] { await(printer.endpoints(c)); }), kAndroidOnly);
    EXPECT_EQ(messageOf([&] { await(printer.disconnect()); }), kAndroidOnly);
    EXPECT_EQ(messageOf([&] { await(printer.openSettings()); }), kAndroidOnly);
    EXPECT_EQ(messageOf([&] { await(printer.printBytes(c, "x")); }), kAndroidOnly);
    EXPECT_FALSE(printer.busy());
}

TEST_F(BluetoothStickerPrinterTest, CommonArgumentsAndTheirRefusals) {
    StickerPrinterConfig c = bluetoothConfig(StickerBluetoothDriver::ble);
    const ChannelMap args = BluetoothStickerPrinter::commonArguments(c);
    // " aa:bb:cc:dd:ee:0f " arrives trimmed and in upper case, while the upper-case service UUID
    // arrives in lower case.
    EXPECT_EQ(ChannelValue(args), ChannelValue(ChannelMap{
                                      {"address", "AA:BB:CC:DD:EE:0F"},
                                      {"driver", "ble"},
                                      {"service", "0000ff00-0000-1000-8000-00805f9b34fb"},
                                      {"characteristic", "0000ff02-0000-1000-8000-00805f9b34fb"},
                                      {"withoutResponse", true},
                                  }));
    // One text covers three different causes: a disabled device, a link that is not Bluetooth, and
    // the niimbot driver.
    const QString pick = QStringLiteral("เปิดใช้งานและเลือก Bluetooth Classic หรือ BLE ก่อน");
    struct Case {
        const char* what;
        std::function<void(StickerPrinterConfig&)> change;
        bool requireEndpoint;
        QString expected;
    };
    // Each case breaks one thing in valid BLE settings. An empty expected text means the settings
    // are accepted: UUIDs matter only for BLE, and there only when the endpoint is required.
    const QList<Case> cases = {
        {"disabled", [](auto& c) { c.device.enabled = false; }, true, pick},
        {"lan", [](auto& c) { c.device.linkType = PrinterLinkType::lan; }, true, pick},
        {"niimbot", [](auto& c) { c.bluetoothDriver = StickerBluetoothDriver::niimbot; }, true,
         pick},
        {"no address", [](auto& c) { c.device.macAddress = QString(); }, true,
         QStringLiteral("ค้นหาและเลือกเครื่องพิมพ์บลูทูธก่อน")},
        {"address with a newline", [](auto& c) { c.device.macAddress = "AA:BB:CC:DD:EE:FF\nX"; },
         true, QStringLiteral("ค้นหาและเลือกเครื่องพิมพ์บลูทูธก่อน")},
        {"ble without uuids", [](auto& c) { c.bleServiceUuid = QStringLiteral("ff00"); }, true,
         QStringLiteral("ค้นหาและเลือกช่องส่งข้อมูล BLE ตามคู่มือเครื่องก่อน")},
        {"ble uuids not required", [](auto& c) { c.bleCharacteristicUuid = QString(); }, false, {}},
        {"serial ignores uuids",
         [](auto& c) {
             c.bluetoothDriver = StickerBluetoothDriver::serial;
             c.bleServiceUuid = QString();
         },
         true,
         {}},
    };
    for (const Case& k : cases) {
        // Works on a copy, so one case's change does not leak into the next.
        StickerPrinterConfig changed = c;
        k.change(changed);
        EXPECT_EQ(messageOf([&] {
                      BluetoothStickerPrinter::commonArguments(changed, k.requireEndpoint);
                  }),
                  k.expected)
            << k.what;
    }
    EXPECT_TRUE(BluetoothStickerPrinter::validUuid("0000FF00-0000-1000-8000-00805f9b34fb"));
    // The trailing newline is worth its own check because a regular expression ending in a plain
    // dollar sign would accept it.
    EXPECT_FALSE(BluetoothStickerPrinter::validUuid("0000ff00-0000-1000-8000-00805f9b34fb\n"));
    EXPECT_FALSE(BluetoothStickerPrinter::validUuid("0000ff00000010008000-00805f9b34fb"));
}

TEST_F(BluetoothStickerPrinterTest, PrintBytesSendsTheStreamAndRequiresEveryByteWritten) {
    FakeBluetoothDriver driver(registry);
    EXPECT_TRUE(printer.available());
    const QByteArray label(120, 'L');
    // Captured by reference in the script, so assigning a new number changes the next reply
    // without scripting again.
    qint64 answer = 120;
    driver.script["writeBytes"] = [&](const MethodCall&) { return ChannelValue(answer); };
    await(printer.printBytes(bluetoothConfig(), label));
    ASSERT_EQ(driver.calls.size(), 1);
    EXPECT_EQ(driver.calls[0].method, "writeBytes");
    EXPECT_EQ(driver.calls[0].arguments["bytes"], ChannelValue(label));
    EXPECT_EQ(driver.calls[0].arguments["address"], ChannelValue("AA:BB:CC:DD:EE:0F"));
    EXPECT_EQ(driver.calls[0].arguments["driver"], ChannelValue("serial"));

    const QString partial = QStringLiteral("ส่งข้อมูลไม่ครบ ตรวจป้ายที่ออกแล้วก่อนพิมพ์ซ้ำ");
    // 100 of 120 bytes is reported as an incomplete transfer, with a text that asks the user to
    // look at the labels already out before printing again.
    answer = 100;
    EXPECT_EQ(messageOf([&] { await(printer.printBytes(bluetoothConfig(), label)); }), partial);
    // 120.0 equals the byte count as a number but is still refused: the count has to come back as
    // an integer.
    driver.script["writeBytes"] = [](const MethodCall&) { return ChannelValue(120.0); };
    EXPECT_EQ(messageOf([&] { await(printer.printBytes(bluetoothConfig(), label)); }), partial);
    EXPECT_EQ(messageOf([&] { await(printer.printBytes(bluetoothConfig(), QByteArray())); }),
              QStringLiteral("ไม่มีข้อมูลป้ายสำหรับพิมพ์"));
    // A driver error with a message is shown as it is; the next script throws one with an empty
    // message, which falls back to the general connection text.
    driver.script["writeBytes"] = [](const MethodCall&) -> ChannelValue {
        throw PlatformError("io", QStringLiteral("สายหลุด"));
    };
    EXPECT_EQ(messageOf([&] { await(printer.printBytes(bluetoothConfig(), label)); }),
              QStringLiteral("สายหลุด"));
    driver.script["writeBytes"] = [](const MethodCall&) -> ChannelValue {
        throw PlatformError("io", QString());
    };
    EXPECT_EQ(messageOf([&] { await(printer.printBytes(bluetoothConfig(), label)); }),
              QStringLiteral("เชื่อมต่อบลูทูธไม่สำเร็จ"));
    EXPECT_FALSE(printer.busy());
}

TEST_F(BluetoothStickerPrinterTest, CheckAnswersOnlineOnlyForAConfirmedConnection) {
    FakeBluetoothDriver driver(registry);
    ChannelValue answer = true;
    driver.script["connect"] = [&](const MethodCall&) { return answer; };
    EXPECT_EQ(
        await(printer.check(bluetoothConfig())),
        (PrinterProbeResult{PrinterLinkStatus::online,
                            QStringLiteral("เชื่อมต่อบลูทูธแล้ว · ทดสอบพิมพ์เพื่อตรวจคำสั่งและขนาดป้าย")}));
    // Only a boolean true confirms the connection; a non-empty string counts as unconfirmed and
    // gives offline.
    answer = "yes";
    EXPECT_EQ(await(printer.check(bluetoothConfig())),
              (PrinterProbeResult{PrinterLinkStatus::offline,
                                  QStringLiteral("เครื่องพิมพ์ไม่ยืนยันการเชื่อมต่อ")}));
    StickerPrinterConfig ble = bluetoothConfig(StickerBluetoothDriver::ble);
    ble.bleServiceUuid = QString();
    // Invalid settings come back from check as a result message, not as an exception.
    EXPECT_EQ(await(printer.check(ble)).message,
              QStringLiteral("ค้นหาและเลือกช่องส่งข้อมูล BLE ตามคู่มือเครื่องก่อน"));
    EXPECT_EQ(driver.calls.size(), 2);  // the refused settings never reach the driver
}

TEST_F(BluetoothStickerPrinterTest, DevicesAreReadOncePerAddressAndSortedByName) {
    FakeBluetoothDriver driver(registry);
    // Six entries become three devices. The non-map and the malformed address are dropped, and
    // addresses are trimmed and upper-cased before duplicates are matched. The two
    // AA:BB:CC:DD:EE:FF entries merge with the later one winning, so P1 is replaced by a blank
    // name, and a blank or missing name falls back to the address.
    driver.script["pairedDevices"] = [](const MethodCall&) {
        return ChannelValue(ChannelList{
            ChannelMap{{"address", "aa:bb:cc:dd:ee:ff"}, {"name", "P1"}},
            ChannelMap{{"address", "11:22:33:44:55:66"}, {"name", "  Zebra "}},
            "not a map",
            ChannelMap{{"address", "not-a-mac"}, {"name", "X"}},
            ChannelMap{{"address", "AA:BB:CC:DD:EE:FF"}, {"name", ""}},
            ChannelMap{{"address", " 0a:0b:0c:0d:0e:0f "}},
        });
    };
    // A null reply to a scan is an empty list, not an error.
    driver.script["scanBle"] = [](const MethodCall&) { return ChannelValue(); };
    EXPECT_EQ(await(printer.devices(StickerBluetoothDriver::serial)),
              (QList<BluetoothStickerDevice>{
                  {"0A:0B:0C:0D:0E:0F", "0A:0B:0C:0D:0E:0F"},
                  {"AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"},
                  {"Zebra", "11:22:33:44:55:66"},
              }));
    EXPECT_TRUE(await(printer.devices(StickerBluetoothDriver::ble)).isEmpty());
    EXPECT_EQ(driver.calls.last().method, "scanBle");
    EXPECT_EQ(messageOf([&] { await(printer.devices(StickerBluetoothDriver::niimbot)); }),
              QStringLiteral("ใช้ปุ่มค้นหา NIIMBOT"));
}

TEST_F(BluetoothStickerPrinterTest, EndpointsKeepValidPairsWithABooleanFlagOnce) {
    FakeBluetoothDriver driver(registry);
    const QString s = "0000FF00-0000-1000-8000-00805F9B34FB";
    const QString c1 = "0000ff01-0000-1000-8000-00805f9b34fb";
    const QString c2 = "0000ff02-0000-1000-8000-00805f9b34fb";
    // Seven entries become two. The second repeats the first once the service is in lower case,
    // while the third differs in its flag and stays. The rest are dropped: a flag of 1 is not a
    // boolean, one has no flag, one has a short service UUID and one has no service.
    driver.script["endpoints"] = [&](const MethodCall&) {
        return ChannelValue(ChannelList{
            ChannelMap{{"service", s}, {"characteristic", c1}, {"withoutResponse", true}},
            ChannelMap{{"service", s.toLower()}, {"characteristic", c1}, {"withoutResponse", true}},
            ChannelMap{{"service", s}, {"characteristic", c1}, {"withoutResponse", false}},
            ChannelMap{{"service", s}, {"characteristic", c2}, {"withoutResponse", 1}},
            ChannelMap{{"service", s}, {"characteristic", c2}},
            ChannelMap{{"service", "ff00"}, {"characteristic", c2}, {"withoutResponse", true}},
            ChannelMap{{"characteristic", c2}, {"withoutResponse", true}},
        });
    };
    StickerPrinterConfig c = bluetoothConfig(StickerBluetoothDriver::ble);
    c.bleServiceUuid = QString();  // not needed to list them
    EXPECT_EQ(await(printer.endpoints(c)),
              (QList<BluetoothStickerEndpoint>{{s.toLower(), c1, true}, {s.toLower(), c1, false}}));
    EXPECT_EQ(driver.calls.last().arguments["driver"], ChannelValue("ble"));
    // The default settings use the serial driver, which has no endpoints to list, so the request
    // is refused.
    EXPECT_EQ(messageOf([&] { await(printer.endpoints(bluetoothConfig())); }),
              QStringLiteral("เลือก Bluetooth BLE ก่อน"));
}

TEST_F(BluetoothStickerPrinterTest, ConnectionStatusNeverWaitsAndNeverFails) {
    FakeBluetoothDriver driver(registry);
    // Busy takes precedence over connected: with both true the answer is checking, not online.
    ChannelValue status = ChannelMap{{"busy", true}, {"connected", true}};
    driver.script["status"] = [&](const MethodCall&) { return status; };
    const auto ask = [&](const StickerPrinterConfig& c) {
        return await(printer.connectionStatus(c));
    };
    const PrinterProbeResult busy{PrinterLinkStatus::checking, QStringLiteral("กำลังใช้งานเครื่องพิมพ์")};
    EXPECT_EQ(ask(bluetoothConfig()), busy);
    status = ChannelMap{{"busy", false}, {"connected", true}};
    EXPECT_EQ(ask(bluetoothConfig()),
              (PrinterProbeResult{PrinterLinkStatus::online, QStringLiteral("เชื่อมต่อบลูทูธ")}));
    // A missing busy entry counts as not busy, and the string "true" does not count as connected.
    status = ChannelMap{{"connected", "true"}};
    EXPECT_EQ(ask(bluetoothConfig()),
              (PrinterProbeResult{PrinterLinkStatus::offline,
                                  QStringLiteral("ยังไม่ได้เชื่อมต่อ · กดเช็คในตั้งค่าเครื่องพิมพ์")}));
    const PrinterProbeResult none{PrinterLinkStatus::offline, QStringLiteral("ยังไม่ได้เชื่อมต่อบลูทูธ")};
    driver.script["status"] = [](const MethodCall&) -> ChannelValue {
        throw PlatformError("x", "y");
    };
    EXPECT_EQ(ask(bluetoothConfig()), none);
    StickerPrinterConfig noDevice = bluetoothConfig();
    noDevice.device.macAddress = QString();
    // Without an address the answer is given locally, so the number of driver calls must not
    // change.
    const int calls = int(driver.calls.size());
    EXPECT_EQ(ask(noDevice), none);
    EXPECT_EQ(driver.calls.size(), calls);

    // While a conversation runs: status answers checking without a call, a
    // second conversation is refused, and the first one ends untouched.
    driver.hold.emplace();
    // Copied before the call because the fake empties its slot when it takes the call. Both copies
    // complete the same reply.
    auto pending = driver.hold;
    bool disconnected = false;
    // The printer and the flag are parameters rather than captures because the lambda object is
    // gone after this statement while its coroutine is still suspended. The call is made on a copy
    // of the printer, yet the fixture's printer reports busy below, so copies share that state.
    auto first = [](BluetoothStickerPrinter p, bool* done) -> QCoro::Task<void> {
        co_await p.disconnect();
        *done = true;
    }(printer, &disconnected);
    EXPECT_TRUE(printer.busy());
    // The scripted status still throws, so getting the busy result shows that the driver was not
    // asked.
    EXPECT_EQ(ask(bluetoothConfig()), busy);
    EXPECT_EQ(messageOf([&] { await(printer.devices(StickerBluetoothDriver::serial)); }),
              QStringLiteral("กำลังใช้เครื่องพิมพ์บลูทูธ กรุณารอ"));
    EXPECT_EQ(await(printer.check(bluetoothConfig())).message,
              QStringLiteral("กำลังใช้เครื่องพิมพ์บลูทูธ กรุณารอ"));
    // The reply has to be completed before the wait on the next line, which could not end
    // otherwise.
    pending->complete(ChannelValue());
    await(std::move(first));
    EXPECT_TRUE(disconnected);
    EXPECT_FALSE(printer.busy());
    // Disconnect is still the last logged call, so the refused devices and check calls and the
    // status query never reached the driver.
    EXPECT_EQ(driver.calls.last().method, "disconnect");
}

TEST_F(BluetoothStickerPrinterTest, OpenSettingsReportsTheDriversFailure) {
    FakeBluetoothDriver driver(registry);
    await(printer.openSettings());
    EXPECT_EQ(driver.calls.last().method, "openSettings");
    // A blank driver message falls back to a text specific to opening the settings, not to the
    // connection text used for writes.
    driver.script["openSettings"] = [](const MethodCall&) -> ChannelValue {
        throw PlatformError("x", QString());
    };
    EXPECT_EQ(messageOf([&] { await(printer.openSettings()); }),
              QStringLiteral("เปิดตั้งค่าบลูทูธไม่สำเร็จ"));
}

TEST_F(BluetoothStickerPrinterTest, ADriverThatLacksAMethodGivesTheThaiRefusal) {
    // Serving a single method is enough for the channel to count as available, so the absence of
    // disconnect only shows when it is called. The refusal must also release the busy state.
    registry.setMethodHandler(BluetoothStickerPrinter::kChannel, "status",
                              [](const MethodCall&) { return ChannelValue(ChannelMap{}); });
    EXPECT_TRUE(printer.available());
    EXPECT_EQ(messageOf([&] { await(printer.disconnect()); }), kAndroidOnly);
    EXPECT_FALSE(printer.busy());
}

}  // namespace
}  // namespace korvanta
