/*
 * Checks how the service finds a Thai ID card reader, reports its state and reads a card, with
 * handlers on the platform channel answering in place of the host. A test sets the listDevices
 * answer, and the readCard answer where needed, then awaits the service and compares results or
 * failure texts. A handler stays set until it is replaced, so the order of steps inside a test
 * matters.
 */
#include "app/services/hardware/thai_id_card_reader_service.h"

#include <gtest/gtest.h>

#include "app/core/shop_scope/device_settings_scope.h"
#include "app/domain/build_settings.h"
#include "platform/channels/method_channel.h"
#include "support/await_helper.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using platform::ChannelList;
using platform::ChannelMap;
using platform::ChannelValue;
using platform::MethodCall;
using platform::PlatformError;

namespace {

const QString kChannel = QString::fromLatin1(kThaiIdCardChannel);
const QString kNoReader = QStringLiteral("ไม่พบเครื่องอ่าน Smart Card — เสียบ USB แล้วกดค้นหา USB");
const QString kNoHandler = QStringLiteral("ส่วนอ่านบัตร macOS ไม่ได้เริ่มทำงาน — ปิดแอปแล้วติดตั้งรุ่นใหม่");

// A null argument leaves its key out of the map, while an empty but non-null string would still be
// sent.
ChannelValue reader(const QString& name, const QString& id) {
    ChannelMap m;
    if (!name.isNull()) m[QStringLiteral("name")] = name;
    if (!id.isNull()) m[QStringLiteral("identifier")] = id;
    return m;
}

ThaiIdCardReaderConfig config(const QString& name = {}, const QString& mac = {},
                              bool enabled = true) {
    ThaiIdCardReaderConfig c;
    c.device.enabled = enabled;
    c.device.deviceName = name;
    c.device.macAddress = mac;
    return c;
}

class ThaiIdCardReaderTest : public ::testing::Test {
protected:
    ThaiIdCardReaderService& service() { return ThaiIdCardReaderService::instance(*f.ctx); }
    void list(ChannelValue answer) {
        f.ctx->channels().setMethodHandler(kChannel, "listDevices",
                                           [answer](const MethodCall&) { return answer; });
    }
    void answerRead(std::function<ChannelValue(const MethodCall&)> fn) {
        f.ctx->channels().setMethodHandler(kChannel, "readCard", std::move(fn));
    }
    // Another exception type is not caught and fails the test; a task that succeeds gives a marker
    // text that matches no expected message.
    template <typename T>
    QString failureOf(QCoro::Task<T> task) {
        try {
            await(std::move(task));
        } catch (const ThaiIdCardReadException& e) {
            return e.message();
        }
        return QStringLiteral("(no failure)");
    }

    korvanta::testing::EngineFixture f;
};

}  // namespace

TEST_F(ThaiIdCardReaderTest, ReadersAreNamedAndResolvedByNameIdentifierOrBeingTheOnlyOne) {
    // The unnamed reader gets a general label; the one without an identifier reuses its name ACS,
    // so both can still be addressed.
    list(
        ChannelList{reader(QString(), QStringLiteral("usb-1")), reader(QStringLiteral("ACS"), {})});
    const auto readers = await(service().scanReaders());
    ASSERT_EQ(readers.size(), 2);
    EXPECT_EQ(readers[0].name, QStringLiteral("เครื่องอ่านบัตร macOS"));
    EXPECT_EQ(readers[0].identifier, QStringLiteral("usb-1"));
    EXPECT_EQ(readers[1].identifier, QStringLiteral("ACS"));
    EXPECT_EQ(readers[1].vendorId, 0);
    EXPECT_TRUE(readers[1].hasPermission && readers[1].isSmartCard);

    const QList<UsbPrinterInfo> one{{QStringLiteral("Test Reader"), 0, 0, QStringLiteral("tr-0")}};
    const QList<UsbPrinterInfo> two{one[0], {QStringLiteral("Other"), 0, 0, QStringLiteral("o-1")}};
    struct Case {
        const char* name;
        ThaiIdCardReaderConfig config;
        QList<UsbPrinterInfo> readers;
        std::optional<QString> expected;
    };
    // The name is trimmed and matched against names and identifiers, so " Other " finds o-1. When
    // nothing matches, a lone reader is taken anyway and "Gone" gives tr-0. Two readers with
    // nothing to go by give no result rather than a guess.
    const Case cases[] = {
        {"unmatched name, one reader", config(QStringLiteral("Gone")), one, QStringLiteral("tr-0")},
        {"no name, two readers", config(), two, std::nullopt},
        {"name matches the second", config(QStringLiteral(" Other ")), two, QStringLiteral("o-1")},
        {"blank name, identifier in the MAC field",
         config(QStringLiteral("  "), QStringLiteral("o-1")), two, QStringLiteral("o-1")},
        {"identifier as the name", config(QStringLiteral("tr-0")), two, QStringLiteral("tr-0")},
        {"nothing listed", config(QStringLiteral("Test Reader")), {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThaiIdCardReaderService::resolveReader(c.config, c.readers), c.expected)
            << c.name;
}

TEST_F(ThaiIdCardReaderTest, ProbeReportsEveryOutcomeAndNeverFails) {
    using S = PrinterLinkStatus;
    // No handler yet.
    EXPECT_EQ(await(service().probe(config())), (PrinterProbeResult{S::offline, kNoHandler}));
    EXPECT_EQ(failureOf(service().scanReaders()), kNoHandler);

    // There is still no handler at this point, yet the disabled text comes back instead of
    // kNoHandler, so the enabled flag takes precedence over the state of the channel.
    EXPECT_EQ(await(service().probe(config({}, {}, false))),
              (PrinterProbeResult{S::offline, QStringLiteral("เครื่องอ่านบัตรถูกปิดใช้งาน")}));
    list(ChannelValue());  // no answer: no readers
    EXPECT_TRUE(await(service().scanReaders()).isEmpty());
    EXPECT_EQ(await(service().probe(config())), (PrinterProbeResult{S::offline, kNoReader}));
    list(ChannelList{
        reader(QStringLiteral("Test Reader 00 00"), QStringLiteral("Test Reader 00 00"))});
    EXPECT_EQ(await(service().probe(config())),
              (PrinterProbeResult{S::online,
                                  QStringLiteral("พบเครื่องอ่าน Smart Card · Test Reader 00 00")}));

    // A platform message is shown as it is; a null one is replaced by a general text, so the
    // status is not left blank.
    for (const auto& [message, shown] :
         {std::pair{QStringLiteral("pcscd ไม่ทำงาน"), QStringLiteral("pcscd ไม่ทำงาน")},
          std::pair{QString(), QStringLiteral("เข้าใช้ Smart Card ไม่สำเร็จ")}}) {
        f.ctx->channels().setMethodHandler(
            kChannel, "listDevices", [message = message](const MethodCall&) -> ChannelValue {
                throw PlatformError("smartcard_unavailable", message);
            });
        EXPECT_EQ(await(service().probe(config())), (PrinterProbeResult{S::offline, shown}));
    }

    // The store is switched last because it stays set for the rest of the test. The listDevices
    // handler still throws here, but the demo text wins over the channel's error. readCard has no
    // handler and still gives its own demo text.
    f.ctx->get<DeviceSettingsScope>().setCurrentStoreId(
        QString::fromLatin1(settings::kDemoStoreId));
    EXPECT_EQ(
        await(service().probe(config())),
        (PrinterProbeResult{S::offline, QStringLiteral("ร้านเดโม่ไม่เชื่อมเครื่องอ่านบัตรประชาชนจริง")}));
    EXPECT_EQ(failureOf(service().readCard(config())),
              QStringLiteral("ร้านเดโม่ไม่อ่านบัตรประชาชนจริง กรุณาใช้ข้อมูลตัวอย่าง"));
}

TEST_F(ThaiIdCardReaderTest, ReadCardSendsTheResolvedReaderAndChecksTheAnswer) {
    // Name and identifier differ, so asked shows which one is sent: the identifier, under the key
    // readerName.
    list(ChannelList{reader(QStringLiteral("ACS ACR39U"), QStringLiteral("acs-0"))});
    QString asked;
    // asked is captured by reference and must outlive the readCard call below. Dashes and outer
    // spaces are removed from the answer: 1-1017-00203-45-1 becomes 1101700203451, and the name
    // parts are joined with single spaces.
    answerRead([&asked](const MethodCall& call) -> ChannelValue {
        asked = call.arguments[QStringLiteral("readerName")].toText();
        return ChannelMap{{"ok", true},           {"nationalId", "1-1017-00203-45-1"},
                          {"titleTh", " นาย "},   {"firstNameTh", "สมชาย"},
                          {"lastNameTh", " ใจดี"}, {"address", "ignored"}};
    });
    const ThaiIdCardData d = await(service().readCard(config()));
    EXPECT_EQ(asked, QStringLiteral("acs-0"));
    EXPECT_EQ(d.nationalId, QStringLiteral("1101700203451"));
    EXPECT_EQ(d.fullNameTh(), QStringLiteral("นาย สมชาย ใจดี"));

    // The whole name in the first name; an empty title adds no space.
    const ThaiIdCardData whole = ThaiIdCardData::fromMap(
        ChannelMap{{"nationalId", "1101700203451"}, {"firstNameTh", "  นาย สมชาย ใจดี "}});
    EXPECT_EQ(whole.fullNameTh(), QStringLiteral("นาย สมชาย ใจดี"));
    EXPECT_TRUE(ThaiIdCardData::fromMap(ChannelValue()).nationalId.isEmpty());

    struct Case {
        const char* name;
        std::function<ChannelValue(const MethodCall&)> answer;
        QString shown;
    };
    // The answer must be a map whose ok is a boolean, so the text "true" is a failure. A message
    // from the host is shown unless it is blank, and a platform error without a message has a
    // fallback text of its own.
    const Case cases[] = {
        {"not a map", [](const MethodCall&) { return ChannelValue("ok"); }, "อ่านบัตรไม่สำเร็จ"},
        {"ok as text",
         [](const MethodCall&) {
             return ChannelValue(ChannelMap{{"ok", "true"}});
         },
         "อ่านบัตรไม่สำเร็จ"},
        {"blank message",
         [](const MethodCall&) {
             return ChannelValue(ChannelMap{{"ok", false}, {"message", "  "}});
         },
         "อ่านบัตรไม่สำเร็จ"},
        {"host message",
         [](const MethodCall&) {
             return ChannelValue(ChannelMap{{"ok", false}, {"message", "ยังไม่ได้เสียบบัตรในเครื่องอ่าน"}});
         },
         "ยังไม่ได้เสียบบัตรในเครื่องอ่าน"},
        {"platform error without message",
         [](const MethodCall&) -> ChannelValue { throw PlatformError("x", QString()); },
         "อ่านบัตร macOS ไม่สำเร็จ"},
        {"platform error",
         [](const MethodCall&) -> ChannelValue { throw PlatformError("x", "พัง"); }, "พัง"},
    };
    for (const Case& c : cases) {
        // The single ACS reader listed above is still in place, so each case gets past resolving
        // and reaches this readCard answer.
        answerRead(c.answer);
        EXPECT_EQ(failureOf(service().readCard(config())), c.shown) << c.name;
    }

    EXPECT_EQ(failureOf(service().readCard(config({}, {}, false))),
              QStringLiteral("เครื่องอ่านบัตรถูกปิดใช้งาน — เปิดที่ตั้งค่า"));
    // Two readers and no configured name cannot be resolved, and this gives the same text as
    // having no reader at all.
    list(ChannelList{reader("A", "a"), reader("B", "b")});
    EXPECT_EQ(failureOf(service().readCard(config())), kNoReader);
}
