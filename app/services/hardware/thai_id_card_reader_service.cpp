/*
 * Turns the host's card-reader channel into typed results and Thai error texts. Both the probe and
 * the card read check for the demo shop and the enabled switch, scan for readers, and let one
 * shared rule choose which reader to use. The read then makes a second channel call with that
 * reader's identifier and unpacks the answer. The probe stops after the choice, so it never
 * touches a card, and it answers offline where the read would throw.
 */
#include "app/services/hardware/thai_id_card_reader_service.h"

#include "app/core/shop_scope/device_settings_scope.h"
#include "platform/channels/method_channel.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::ChannelMap;
using platform::ChannelValue;
using platform::MethodChannel;
using platform::MissingPluginError;
using platform::PlatformError;

namespace {

const QString kDemoRead = QStringLiteral("ร้านเดโม่ไม่อ่านบัตรประชาชนจริง กรุณาใช้ข้อมูลตัวอย่าง");
const QString kNoHandler = QStringLiteral("ส่วนอ่านบัตร macOS ไม่ได้เริ่มทำงาน — ปิดแอปแล้วติดตั้งรุ่นใหม่");
const QString kNoReader = QStringLiteral("ไม่พบเครื่องอ่าน Smart Card — เสียบ USB แล้วกดค้นหา USB");
const QString kReadFailed = QStringLiteral("อ่านบัตรไม่สำเร็จ");

QString textOf(const ChannelValue& map, const char* key) {
    return map[QString::fromLatin1(key)].toText();
}

// The host's own text wins because it is the more exact one; the fallback only fills in for an
// empty message.
QString messageOr(const PlatformError& e, const QString& fallback) {
    return e.message().isEmpty() ? fallback : e.message();
}

}  // namespace

QString ThaiIdCardData::fullNameTh() const {
    QStringList parts;
    // A part made only of spaces counts as empty, so a missing title leaves no leading space in
    // the name.
    for (const QString& p : {titleTh, firstNameTh, lastNameTh})
        if (!p.trimmed().isEmpty()) parts.append(p.trimmed());
    return parts.join(u' ');
}

ThaiIdCardData ThaiIdCardData::fromMap(const ChannelValue& map) {
    ThaiIdCardData d;
    // Drops separators and spaces, so "1-2345-67890-12-3" becomes "1234567890123". The length is
    // not checked here.
    for (const QChar c : textOf(map, "nationalId"))
        if (c.isDigit()) d.nationalId.append(c);
    d.titleTh = textOf(map, "titleTh").trimmed();
    d.firstNameTh = textOf(map, "firstNameTh").trimmed();
    d.lastNameTh = textOf(map, "lastNameTh").trimmed();
    return d;
}

ThaiIdCardReaderService& ThaiIdCardReaderService::instance(platform::EngineContext& ctx) {
    return ctx.get<ThaiIdCardReaderService>();
}

bool ThaiIdCardReaderService::isDemo() const { return ctx_->get<DeviceSettingsScope>().isDemo(); }

QCoro::Task<QList<UsbPrinterInfo>> ThaiIdCardReaderService::scanReaders() {
    // Thrown before the channel is opened, so a demo shop never reaches real hardware.
    if (isDemo()) throw ThaiIdCardReadException(kDemoRead);
    const MethodChannel channel(*ctx_, QString::fromLatin1(kThaiIdCardChannel));
    ChannelValue answer;
    try {
        QCoro::Task<ChannelValue> listing = channel.invokeMethod(QStringLiteral("listDevices"));
        answer = co_await std::move(listing);
    } catch (const MissingPluginError&) {
        // Nothing answers the channel at all, which the user must solve differently from a reader
        // fault, hence a text of its own.
        throw ThaiIdCardReadException(kNoHandler);
    } catch (const PlatformError& e) {
        throw ThaiIdCardReadException(messageOr(e, QStringLiteral("เข้าใช้ Smart Card ไม่สำเร็จ")));
    }
    QList<UsbPrinterInfo> readers;
    for (const ChannelValue& entry : answer.toList()) {
        UsbPrinterInfo r;
        r.name = entry[QStringLiteral("name")].toText(QStringLiteral("เครื่องอ่านบัตร macOS"));
        // Falls back to the name chosen just above, so a device listed without an identifier can
        // still be matched and passed to the read call.
        r.identifier = entry[QStringLiteral("identifier")].toText(r.name);
        readers.append(r);
    }
    co_return readers;
}

std::optional<QString> ThaiIdCardReaderService::resolveReader(
    const ThaiIdCardReaderConfig& config, const QList<UsbPrinterInfo>& readers) {
    // The name has priority; the MAC field is looked at only when the name is blank.
    QString key = config.device.deviceName.trimmed();
    if (key.isEmpty()) key = config.device.macAddress.trimmed();
    // The first match in the host's order wins, by exact comparison, and the answer is the
    // identifier even when the name matched.
    if (!key.isEmpty())
        for (const UsbPrinterInfo& r : readers)
            if (r.name == key || r.identifier == key) return r.identifier;
    // Also reached when a configured key matched nothing. One listed reader is then used whatever
    // its name, as after swapping the device; with two listed and no match the answer is none,
    // since a choice would be a guess.
    if (readers.size() == 1) return readers.first().identifier;
    return std::nullopt;
}

QCoro::Task<PrinterProbeResult> ThaiIdCardReaderService::probe(ThaiIdCardReaderConfig config) {
    using S = PrinterLinkStatus;
    if (isDemo())
        co_return PrinterProbeResult{S::offline,
                                     QStringLiteral("ร้านเดโม่ไม่เชื่อมเครื่องอ่านบัตรประชาชนจริง")};
    if (!config.device.enabled)
        co_return PrinterProbeResult{S::offline, QStringLiteral("เครื่องอ่านบัตรถูกปิดใช้งาน")};
    QList<UsbPrinterInfo> readers;
    // A read exception already carries a text for the user; other standard exceptions go through
    // the general error text. Both end as offline instead of leaving the probe.
    try {
        QCoro::Task<QList<UsbPrinterInfo>> scanning = scanReaders();
        readers = co_await std::move(scanning);
    } catch (const ThaiIdCardReadException& e) {
        co_return PrinterProbeResult{S::offline, e.message()};
    } catch (const std::exception& e) {
        co_return PrinterProbeResult{S::offline, platform::errorText(e)};
    }
    const auto id = resolveReader(config, readers);
    if (!id) co_return PrinterProbeResult{S::offline, kNoReader};
    co_return PrinterProbeResult{S::online, QStringLiteral("พบเครื่องอ่าน Smart Card · ") + *id};
}

// Scans again on every read, because nothing is remembered between calls and the reader may have
// been plugged in or removed since.
QCoro::Task<ThaiIdCardData> ThaiIdCardReaderService::readCard(ThaiIdCardReaderConfig config) {
    if (isDemo()) throw ThaiIdCardReadException(kDemoRead);
    if (!config.device.enabled)
        throw ThaiIdCardReadException(QStringLiteral("เครื่องอ่านบัตรถูกปิดใช้งาน — เปิดที่ตั้งค่า"));
    QCoro::Task<QList<UsbPrinterInfo>> scanning = scanReaders();
    const QList<UsbPrinterInfo> readers = co_await std::move(scanning);
    const auto id = resolveReader(config, readers);
    if (!id) throw ThaiIdCardReadException(kNoReader);

    const MethodChannel channel(*ctx_, QString::fromLatin1(kThaiIdCardChannel));
    ChannelValue answer;
    // Translates platform errors only. A channel without a handler has already shown itself in the
    // scan above, which uses the same channel.
    try {
        QCoro::Task<ChannelValue> reading = channel.invokeMethod(
            QStringLiteral("readCard"), ChannelMap{{QStringLiteral("readerName"), *id}});
        answer = co_await std::move(reading);
    } catch (const PlatformError& e) {
        throw ThaiIdCardReadException(messageOr(e, QStringLiteral("อ่านบัตร macOS ไม่สำเร็จ")));
    }
    if (!answer.isMap()) throw ThaiIdCardReadException(kReadFailed);
    const ChannelValue& ok = answer[QStringLiteral("ok")];
    // Only a real boolean true counts as success; a missing flag, a number or a text such as
    // "true" goes on to the failure path.
    if (ok.isBool() && ok.toBool()) co_return ThaiIdCardData::fromMap(answer);
    const QString message = textOf(answer, "message");
    // A blank message would leave the user with an empty error, so the general text replaces it.
    throw ThaiIdCardReadException(message.trimmed().isEmpty() ? kReadFailed : message);
}

}  // namespace korvanta
