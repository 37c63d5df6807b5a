/*
 * Talks to a Bluetooth label printer through a platform method channel and reports failures in
 * Thai. Printing, checking, searching, listing endpoints and disconnecting run inside converse,
 * which requires a channel handler, refuses to start while another conversation runs, holds the
 * busy flag and turns channel errors into StateError. Opening the settings and asking for the
 * status stay outside it and never set the flag. The state sits behind a shared pointer that
 * running calls copy, so it outlasts the printer object while a call is under way.
 */
#include "app/services/print/sticker/bluetooth_sticker_printer.h"

#include <QRegularExpression>
#include <algorithm>
#include <functional>

#include "platform/channels/method_channel.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::ChannelList;
using platform::ChannelMap;
using platform::ChannelValue;
using platform::StateError;

namespace {

const QString kAndroidOnly = QStringLiteral("บลูทูธพิมพ์ตรงผ่านแอป APK บน Android เท่านั้น");
// The error that refuses a second conversation; kPrinterBusy is the text of a status answer, not
// of an error.
const QString kBusy = QStringLiteral("กำลังใช้เครื่องพิมพ์บลูทูธ กรุณารอ");
const QString kPrinterBusy = QStringLiteral("กำลังใช้งานเครื่องพิมพ์");
const QString kNotConnected = QStringLiteral("ยังไม่ได้เชื่อมต่อบลูทูธ");

// Six hex pairs joined by colons, in either case. The pattern is anchored, so dashes, a missing
// pair or a trailing space make the match fail.
const QRegularExpression& macPattern() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:[0-9a-f]{2}:){5}[0-9a-f]{2}")),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& uuidPattern() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(
            QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The value name the driver expects ("serial", "ble").
QString driverName(StickerBluetoothDriver driver) {
    // A value missing from the name table gives a null string instead of an error.
    for (const auto& [value, name] : kStickerBluetoothDriverNames)
        if (value == driver) return QString::fromLatin1(name);
    return QString();
}

// The driver's own failure text, or ours when it gave none.
StateError channelFailure(const platform::PlatformError& e, const QString& fallback) {
    const QString text = e.message().trimmed();
    return StateError(text.isEmpty() ? fallback : text);
}

}  // namespace

struct BluetoothStickerPrinter::State {
    // Borrowed, so the registry has to outlive this state and the calls that still hold it.
    platform::ChannelRegistry* registry;
    bool busy = false;

    bool available() const { return registry->hasHandler(kChannel); }
    QCoro::Task<ChannelValue> call(const QString& method, ChannelValue args = {}) {
        return registry->invoke(kChannel, method, std::move(args));
    }
};

namespace {

// Clears the flag on every way out of a conversation.
struct BusyGuard {
    // Refers into State, which converse keeps alive through its own shared pointer for as long as
    // the guard exists.
    bool& flag;
    explicit BusyGuard(bool& f) : flag(f) { flag = true; }
    ~BusyGuard() { flag = false; }
};

// Runs body as the one conversation at a time. Both parameters are taken by value so that they
// live in the coroutine frame: d keeps the state alive across suspensions, and body keeps the
// lambda whose captures its coroutine still reads. Exceptions other than the two channel errors
// pass through unchanged, so the StateErrors thrown in a body reach the caller with their own
// text.
template <typename T, typename S>
QCoro::Task<T> converse(std::shared_ptr<S> d, std::function<QCoro::Task<T>(S&)> body) {
    if (!d->available()) throw StateError(kAndroidOnly);
    // Nothing suspends between this test and the guard setting the flag, so on one thread two
    // callers cannot both get through.
    if (d->busy) throw StateError(kBusy);
    BusyGuard guard(d->busy);
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await body(*d);
            co_return;
        } else {
            co_return co_await body(*d);
        }
    } catch (const platform::PlatformError& e) {
        failure = std::make_exception_ptr(channelFailure(e, QStringLiteral("เชื่อมต่อบลูทูธไม่สำเร็จ")));
    } catch (const platform::MissingPluginError&) {
        // The driver went away between the check and the call.
        failure = std::make_exception_ptr(StateError(kAndroidOnly));
    }
    std::rethrow_exception(failure);
}
}  // namespace

BluetoothStickerPrinter::BluetoothStickerPrinter(platform::EngineContext& engine)
    : BluetoothStickerPrinter(engine.channels()) {}

BluetoothStickerPrinter::BluetoothStickerPrinter(platform::ChannelRegistry& registry)
    : d_(std::make_shared<State>(State{&registry})) {}

bool BluetoothStickerPrinter::available() const { return d_->available(); }
bool BluetoothStickerPrinter::busy() const { return d_->busy; }

bool BluetoothStickerPrinter::validMac(const QString& text) {
    return macPattern().match(text).hasMatch();
}

bool BluetoothStickerPrinter::validUuid(const QString& text) {
    return uuidPattern().match(text).hasMatch();
}

// Checks in this order: an enabled Bluetooth device with a driver other than niimbot, a
// well-formed address, then for BLE the two UUIDs; the first failure is thrown as StateError.
// endpoints() passes false for requireEndpoint, because it is the call that lists the UUIDs to
// choose from.
ChannelMap BluetoothStickerPrinter::commonArguments(const StickerPrinterConfig& config,
                                                    bool requireEndpoint) {
    const PrinterDeviceConfig& device = config.device;
    if (!device.enabled || device.linkType != PrinterLinkType::bluetooth ||
        config.bluetoothDriver == StickerBluetoothDriver::niimbot)
        throw StateError(QStringLiteral("เปิดใช้งานและเลือก Bluetooth Classic หรือ BLE ก่อน"));
    const QString address = device.macAddress.trimmed().toUpper();
    if (!validMac(address)) throw StateError(QStringLiteral("ค้นหาและเลือกเครื่องพิมพ์บลูทูธก่อน"));
    const QString service = config.bleServiceUuid.toLower();
    const QString characteristic = config.bleCharacteristicUuid.toLower();
    if (requireEndpoint && config.bluetoothDriver == StickerBluetoothDriver::ble &&
        (!validUuid(service) || !validUuid(characteristic)))
        throw StateError(QStringLiteral("ค้นหาและเลือกช่องส่งข้อมูล BLE ตามคู่มือเครื่องก่อน"));
    return ChannelMap{
        {QStringLiteral("address"), address},
        {QStringLiteral("driver"), driverName(config.bluetoothDriver)},
        {QStringLiteral("service"), service},
        {QStringLiteral("characteristic"), characteristic},
        {QStringLiteral("withoutResponse"), config.bleWriteWithoutResponse},
    };
}

QCoro::Task<void> BluetoothStickerPrinter::printBytes(StickerPrinterConfig config,
                                                      QByteArray bytes) const {
    co_await converse<void, State>(d_, [config, bytes](State& s) -> QCoro::Task<void> {
        // Tested inside the conversation, so a missing channel or a busy printer is reported
        // before an empty job.
        if (bytes.isEmpty()) throw StateError(QStringLiteral("ไม่มีข้อมูลป้ายสำหรับพิมพ์"));
        ChannelMap args = commonArguments(config);
        args[QStringLiteral("bytes")] = bytes;
        const ChannelValue written = co_await s.call(QStringLiteral("writeBytes"), std::move(args));
        // The driver must answer with the exact byte count: for 500 bytes, 499 or an answer that
        // is not an integer is a failure. Part of the job may be printed by then, hence the
        // request to check the labels before printing again.
        if (!written.isInt() || written.toInt() != bytes.size())
            throw StateError(QStringLiteral("ส่งข้อมูลไม่ครบ ตรวจป้ายที่ออกแล้วก่อนพิมพ์ซ้ำ"));
    });
}

// Failures come back as an offline result, not as an exception. That includes a conversation
// already running, which connectionStatus() shows as checking instead.
QCoro::Task<PrinterProbeResult> BluetoothStickerPrinter::check(StickerPrinterConfig config) const {
    try {
        co_await converse<void, State>(d_, [config](State& s) -> QCoro::Task<void> {
            const ChannelValue ok =
                co_await s.call(QStringLiteral("connect"), commonArguments(config));
            if (!(ok.isBool() && ok.toBool()))
                throw StateError(QStringLiteral("เครื่องพิมพ์ไม่ยืนยันการเชื่อมต่อ"));
        });
    } catch (const StateError& e) {
        co_return PrinterProbeResult{PrinterLinkStatus::offline, e.message()};
    } catch (const platform::Error& e) {
        platform::debugLog(QStringLiteral("bluetooth label check: error"));
        co_return PrinterProbeResult{PrinterLinkStatus::offline, e.toString()};
    } catch (const std::exception&) {
        platform::debugLog(QStringLiteral("bluetooth label check: exception"));
        co_return PrinterProbeResult{PrinterLinkStatus::offline,
                                     QStringLiteral("เชื่อมต่อบลูทูธไม่สำเร็จ")};
    }
    co_return PrinterProbeResult{PrinterLinkStatus::online,
                                 QStringLiteral("เชื่อมต่อบลูทูธแล้ว · ทดสอบพิมพ์เพื่อตรวจคำสั่งและขนาดป้าย")};
}

QCoro::Task<QList<BluetoothStickerDevice>> BluetoothStickerPrinter::devices(
    StickerBluetoothDriver driver) const {
    co_return co_await converse<QList<BluetoothStickerDevice>, State>(
        d_, [driver](State& s) -> QCoro::Task<QList<BluetoothStickerDevice>> {
            if (driver == StickerBluetoothDriver::niimbot)
                throw StateError(QStringLiteral("ใช้ปุ่มค้นหา NIIMBOT"));
            const ChannelValue answer = co_await s.call(driver == StickerBluetoothDriver::ble
                                                            ? QStringLiteral("scanBle")
                                                            : QStringLiteral("pairedDevices"));
            QList<BluetoothStickerDevice> found;
            // Entries that are not maps or have no well-formed address are dropped, so one bad
            // entry does not fail the whole search.
            for (const ChannelValue& entry : answer.toList()) {
                if (!entry.isMap()) continue;
                const QString address =
                    entry[QStringLiteral("address")].toText().trimmed().toUpper();
                if (!validMac(address)) continue;
                QString name = entry[QStringLiteral("name")].toText().trimmed();
                if (name.isEmpty()) name = address;
                // Addresses are upper case by now, so one device in two spellings becomes one
                // entry. The later name replaces the earlier one, in the earlier place.
                auto same = std::find_if(found.begin(), found.end(),
                                         [&](const auto& d) { return d.address == address; });
                if (same != found.end())
                    *same = {name, address};
                else
                    found.append({name, address});
            }
            // Stable, so devices with equal names keep the order in which they were first
            // reported.
            std::stable_sort(found.begin(), found.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; });
            co_return found;
        });
}

QCoro::Task<QList<BluetoothStickerEndpoint>> BluetoothStickerPrinter::endpoints(
    StickerPrinterConfig config) const {
    co_return co_await converse<QList<BluetoothStickerEndpoint>, State>(
        d_, [config](State& s) -> QCoro::Task<QList<BluetoothStickerEndpoint>> {
            if (config.bluetoothDriver != StickerBluetoothDriver::ble)
                throw StateError(QStringLiteral("เลือก Bluetooth BLE ก่อน"));
            const ChannelValue answer =
                co_await s.call(QStringLiteral("endpoints"), commonArguments(config, false));
            QList<BluetoothStickerEndpoint> found;
            for (const ChannelValue& entry : answer.toList()) {
                if (!entry.isMap()) continue;
                const ChannelValue& flag = entry[QStringLiteral("withoutResponse")];
                BluetoothStickerEndpoint e{
                    entry[QStringLiteral("service")].toText().toLower(),
                    entry[QStringLiteral("characteristic")].toText().toLower(), flag.toBool()};
                // An entry whose flag is not a boolean is dropped rather than read as false, as is
                // one with a malformed UUID.
                if (!flag.isBool() || !validUuid(e.service) || !validUuid(e.characteristic))
                    continue;
                // Equal endpoints are listed once, in the order of the answer.
                if (!found.contains(e)) found.append(e);
            }
            co_return found;
        });
}

// Goes through converse as well, so during a print it fails with the busy error and leaves the
// print running.
QCoro::Task<void> BluetoothStickerPrinter::disconnect() const {
    co_await converse<void, State>(
        d_, [](State& s) -> QCoro::Task<void> { co_await s.call(QStringLiteral("disconnect")); });
}

QCoro::Task<void> BluetoothStickerPrinter::openSettings() const {
    // Not a device conversation: it does not wait for one either.
    auto d = d_;
    if (!d->available()) throw StateError(kAndroidOnly);
    std::exception_ptr failure;
    try {
        co_await d->call(QStringLiteral("openSettings"));
        co_return;
    } catch (const platform::PlatformError& e) {
        failure = std::make_exception_ptr(channelFailure(e, QStringLiteral("เปิดตั้งค่าบลูทูธไม่สำเร็จ")));
    } catch (const platform::MissingPluginError&) {
        failure = std::make_exception_ptr(StateError(kAndroidOnly));
    }
    // Reached only after a caught failure, since success returns inside the try.
    std::rethrow_exception(failure);
}

QCoro::Task<PrinterProbeResult> BluetoothStickerPrinter::connectionStatus(
    StickerPrinterConfig config) const {
    // This copy keeps the state alive across the await; d_ belongs to the printer object, which
    // may be gone when the call returns.
    auto d = d_;
    // Answers without a channel call while a conversation runs. The function takes no guard
    // itself, so a status query never makes a print fail as busy.
    if (d->busy) co_return PrinterProbeResult{PrinterLinkStatus::checking, kPrinterBusy};
    try {
        if (!d->available()) throw StateError(kAndroidOnly);
        const ChannelValue status =
            co_await d->call(QStringLiteral("status"), commonArguments(config));
        // A value that is not a boolean counts as false, so an unexpected answer ends as offline.
        const auto flag = [&](const char* key) {
            const ChannelValue& v = status[QString::fromLatin1(key)];
            return v.isBool() && v.toBool();
        };
        // Tested before connected: a driver that reports both shows as checking.
        if (flag("busy")) co_return PrinterProbeResult{PrinterLinkStatus::checking, kPrinterBusy};
        if (flag("connected"))
            co_return PrinterProbeResult{PrinterLinkStatus::online, QStringLiteral("เชื่อมต่อบลูทูธ")};
        co_return PrinterProbeResult{PrinterLinkStatus::offline,
                                     QStringLiteral("ยังไม่ได้เชื่อมต่อ · กดเช็คในตั้งค่าเครื่องพิมพ์")};
    } catch (const StateError&) {
        // Unavailable or no device chosen: nothing to report beyond offline.
    } catch (const std::exception&) {
        platform::debugLog(QStringLiteral("bluetooth label status: error"));
    }
    co_return PrinterProbeResult{PrinterLinkStatus::offline, kNotConnected};
}

}  // namespace korvanta
