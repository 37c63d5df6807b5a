/*
 * Pins how the printer, card reader and price tag settings are read from JSON, written back and
 * turned into display text. Most cases pass literal JSON through fromJson, compare single fields,
 * then feed toJson back in, so a changed key, default or fallback shows up as a failure. Bad input
 * falls into two groups that must stay apart: values that quietly become a default or a bound, and
 * wrong types that throw FormatError. Device and form settings nest inside the larger ones, so a
 * throw in an inner map fails the outer read as well. The tests share only constants and can run
 * in any order.
 */
#include "app/domain/models/printer_config.h"

#include <gtest/gtest.h>

#include <cmath>

#include "config_json.h"
#include "platform/json/json.h"

using namespace korvanta;
using korvanta::platform::FormatError;
using korvanta::platform::jsonDump;
using korvanta::platform::jsonParse;
using korvanta::platform::StateError;

namespace {
using korvanta::testing::parse;
// Compared with the StateError message as a whole, so the limits quoted here and the ones
// validateLabelSize enforces have to change together.
const QString kSizeError = QStringLiteral("ขนาดป้ายกำหนดเองไม่ถูกต้อง · กว้าง 20–150 มม. สูง 15–120 มม.");
}  // namespace

// A Json built without a value stands for settings that were never stored, and reading it must
// give the defaults instead of throwing.
TEST(PrinterDeviceConfig, ReadsDefaultsAndTruncatesThePort) {
    const auto none = PrinterDeviceConfig::fromJson(Json());
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(none.linkType, PrinterLinkType::lan);
    EXPECT_EQ(none.port, 9100);

    // The port may arrive as a fractional number and is cut toward zero, so 9101.9 becomes 9101
    // and not 9102.
    const auto d = PrinterDeviceConfig::fromJson(
        parse(R"({"enabled":true,"linkType":"bluetooth","port":9101.9,"deviceName":"BT-58"})"));
    EXPECT_TRUE(d.enabled);
    EXPECT_EQ(d.linkType, PrinterLinkType::bluetooth);
    EXPECT_EQ(d.port, 9101);
    // Comparing the whole text pins the key order too. Keys missing from the input, host and
    // macAddress here, are still written, as empty strings.
    EXPECT_EQ(jsonDump(d.toJson()),
              QStringLiteral(R"({"enabled":true,"linkType":"bluetooth","host":"","port":9101,)"
                             R"("deviceName":"BT-58","macAddress":""})"));

    // Unknown names fall back; case matters.
    EXPECT_EQ(PrinterDeviceConfig::fromJson(parse(R"({"linkType":"USB"})")).linkType,
              PrinterLinkType::lan);
    // An explicit null counts as a missing key and takes the default, while the string "true"
    // makes the read throw in the next test.
    EXPECT_EQ(PrinterDeviceConfig::fromJson(parse(R"({"enabled":null})")).enabled, false);
}

// Each map holds a single wrong value, so a throw can only come from that key. Even "9100", which
// would parse as a number, is refused as a port.
TEST(PrinterDeviceConfig, WrongTypesFailTheRead) {
    for (const char* bad :
         {R"({"linkType":1})", R"({"host":5})", R"({"port":"9100"})", R"({"enabled":"true"})",
          R"({"deviceName":[]})", R"({"macAddress":false})"})
        EXPECT_THROW(PrinterDeviceConfig::fromJson(parse(bad)), FormatError) << bad;
}

// The disabled text wins over everything else, even with a host filled in. Names and hosts are
// trimmed only to decide whether they are blank: "  " gives the not-chosen text, while " BT " is
// printed with its spaces. The host "%2" catches text built by chained QString::arg calls, where
// the port would replace the host's own "%2" and give "LAN 9100:9100".
TEST(PrinterDeviceConfig, Summary) {
    const struct {
        bool enabled;
        PrinterLinkType link;
        const char* host;
        int port;
        const char* name;
        QString expected;
    } cases[] = {
        {false, PrinterLinkType::lan, "10.0.0.5", 9100, "", QStringLiteral("ปิดใช้งาน")},
        {true, PrinterLinkType::usb, "", 9100, "XP-58", QStringLiteral("USB XP-58")},
        {true, PrinterLinkType::usb, "", 9100, "  ", QStringLiteral("USB (ยังไม่เลือกเครื่อง)")},
        {true, PrinterLinkType::bluetooth, "", 9100, " BT ", QStringLiteral("บลูทูธ  BT ")},
        {true, PrinterLinkType::bluetooth, "", 9100, "", QStringLiteral("บลูทูธ (ยังไม่เลือกเครื่อง)")},
        {true, PrinterLinkType::lan, "192.168.1.9", 9100, "",
         QStringLiteral("LAN 192.168.1.9:9100")},
        {true, PrinterLinkType::lan, "", 515, "", QStringLiteral("LAN (ยังไม่ระบุ IP)")},
        {true, PrinterLinkType::lan, " ", 9100, "", QStringLiteral("LAN (ยังไม่ระบุ IP)")},
        {true, PrinterLinkType::lan, "%2", 9100, "", QStringLiteral("LAN %2:9100")},
    };
    for (const auto& c : cases) {
        PrinterDeviceConfig d;
        d.enabled = c.enabled;
        d.linkType = c.link;
        d.host = QString::fromLatin1(c.host);
        d.port = c.port;
        d.deviceName = QString::fromLatin1(c.name);
        EXPECT_EQ(d.summary(), c.expected);
    }
}

TEST(SlipPrinterConfig, ReadsNestedDeviceAndRejectsWrongTypes) {
    const auto none = SlipPrinterConfig::fromJson(Json());
    EXPECT_EQ(none.paperSize, SlipPaperSize::mm58);
    EXPECT_EQ(none.fontScale, SlipFontScale::normal);

    // Covers a key with a real value, a null that falls back to false, and a nested device that
    // leaves out most of its keys.
    const auto s = SlipPrinterConfig::fromJson(parse(
        R"({"paperSize":"mm80","fontScale":"xlarge","cutAfterPrint":true,"openDrawerOnPrint":null,
            "device":{"enabled":true,"host":"10.0.0.2"}})"));
    EXPECT_EQ(s.paperSize, SlipPaperSize::mm80);
    EXPECT_EQ(s.fontScale, SlipFontScale::xlarge);
    EXPECT_TRUE(s.cutAfterPrint);
    EXPECT_FALSE(s.openDrawerOnPrint);
    EXPECT_EQ(s.device.host, QStringLiteral("10.0.0.2"));
    // A second read and write must give the same JSON as the first write, so no written key may be
    // lost or altered by the read.
    EXPECT_EQ(SlipPrinterConfig::fromJson(s.toJson()).toJson(), s.toJson());

    // A device that is not a map is the default device.
    EXPECT_FALSE(SlipPrinterConfig::fromJson(parse(R"({"device":"x"})")).device.enabled);
    // The last entry is the counterpart of the device "x" above: a device that is not a map is
    // replaced by the default, but a map with a bad port inside throws through the outer read.
    for (const char* bad : {R"({"paperSize":80})", R"({"fontScale":true})",
                            R"({"cutAfterPrint":1})", R"({"device":{"port":"x"}})"})
        EXPECT_THROW(SlipPrinterConfig::fromJson(parse(bad)), FormatError) << bad;
}

// The three numbers follow different rules. A dpi outside the supported values becomes 203, as 250
// does, while gapMm is held to 0–25.4 and printWidthMm to 20–150, so 30 becomes 25.4 and 10
// becomes 20. Strings do not throw for these keys but give the defaults 203, 2 and 104. A dpi
// written as 600.0 still matches 600.
TEST(StickerPrinterConfig, ReadsAndClampsStoredNumbers) {
    const struct {
        const char* json;
        int dpi;
        double gap;
        double printWidth;
    } cases[] = {
        {R"({})", 203, 2, 104},
        {R"({"dpi":250,"gapMm":30,"printWidthMm":10})", 203, 25.4, 20},
        {R"({"dpi":600,"gapMm":-1,"printWidthMm":500})", 600, 0, 150},
        {R"({"dpi":600.0,"gapMm":"3","printWidthMm":"80"})", 600, 2, 104},
        {R"({"dpi":"300","gapMm":3.5})", 203, 3.5, 104},
        {R"({"dpi":300.0})", 300, 2, 104},
    };
    for (const auto& c : cases) {
        const auto s = StickerPrinterConfig::fromJson(parse(c.json));
        EXPECT_EQ(s.dpi, c.dpi) << c.json;
        EXPECT_DOUBLE_EQ(s.gapMm, c.gap) << c.json;
        EXPECT_DOUBLE_EQ(s.printWidthMm, c.printWidth) << c.json;
    }

    // Reading already moves a stored size into range, 10 to 20 and 500 to 120, so
    // validateLabelSize finds nothing to reject afterwards.
    const auto custom = StickerPrinterConfig::fromJson(
        parse(R"({"labelSize":"custom","customWidthMm":10,"customHeightMm":500})"));
    EXPECT_EQ(custom.customWidthMm, 20);
    EXPECT_EQ(custom.customHeightMm, 120);
    EXPECT_NO_THROW(custom.validateLabelSize());
}

TEST(StickerPrinterConfig, LenientAndStrictEnumerations) {
    // Language, media and driver never fail the read; the others do.
    const auto s = StickerPrinterConfig::fromJson(
        parse(R"({"language":5,"media":"BlackMark","bluetoothDriver":["ble"],"invertRaster":"true",
                  "bleWriteWithoutResponse":1})"));
    // A wrong type and an unknown name end at the same default, so one odd stored value does not
    // cost the shop the rest of its sticker settings.
    EXPECT_EQ(s.language, StickerPrinterLanguage::system);
    EXPECT_EQ(s.media, StickerMediaType::gap);
    EXPECT_EQ(s.bluetoothDriver, StickerBluetoothDriver::niimbot);
    EXPECT_FALSE(s.invertRaster);
    EXPECT_FALSE(s.bleWriteWithoutResponse);

    // Uses values that differ from the defaults, so these checks cannot pass through the fallback
    // tested above.
    const auto t = StickerPrinterConfig::fromJson(
        parse(R"({"language":"escPos","media":"continuous","bluetoothDriver":"ble",
                  "invertRaster":true,"bleServiceUuid":"ffe0"})"));
    EXPECT_EQ(t.language, StickerPrinterLanguage::escPos);
    EXPECT_EQ(t.media, StickerMediaType::continuous);
    EXPECT_EQ(t.bluetoothDriver, StickerBluetoothDriver::ble);
    EXPECT_TRUE(t.invertRaster);
    EXPECT_EQ(t.bleServiceUuid, QStringLiteral("ffe0"));

    // These keys of the same config are strict. The form and device entries show that the inner
    // readers' own type rules still apply when they are called from here.
    for (const char* bad :
         {R"({"labelSize":1})", R"({"customWidthMm":"50"})", R"({"customHeightMm":true})",
          R"({"bleServiceUuid":1})", R"({"form":{"layout":2}})", R"({"device":{"enabled":"no"}})"})
        EXPECT_THROW(StickerPrinterConfig::fromJson(parse(bad)), FormatError) << bad;
}

TEST(StickerPrinterConfig, JsonRoundTripKeepsAllFifteenKeys) {
    StickerPrinterConfig s;
    s.labelSize = StickerLabelSize::custom;
    s.customWidthMm = 62.5;
    s.language = StickerPrinterLanguage::tspl;
    s.dpi = 300;
    s.device.enabled = true;
    s.form.showBorder = true;
    const Json j = s.toJson();
    // A key added to or dropped from toJson has to be matched by this count.
    EXPECT_EQ(j.size(), 15u);
    // Holds only while Json keeps insertion order; sorted keys would put customWidthMm before
    // labelSize.
    EXPECT_EQ(j.begin().key(), "labelSize");
    EXPECT_EQ(j["customWidthMm"].dump(), "62.5");
    // The dpi is written as a whole number, without the ".0" a double would carry.
    EXPECT_EQ(j["dpi"].dump(), "300");
    const auto back = StickerPrinterConfig::fromJson(j);
    EXPECT_EQ(back.toJson(), j);
    EXPECT_TRUE(back.form.showBorder);

    // Writing does not clamp an in-memory custom size.
    s.customWidthMm = 10;
    // Bounds are applied on reading and not on writing, so a width of 10 is stored as 10 and comes
    // back as 20.
    EXPECT_EQ(s.toJson()["customWidthMm"].get<double>(), 10);
}

TEST(StickerPrinterConfig, PageSizeLabelAndValidation) {
    StickerPrinterConfig s;
    EXPECT_EQ(s.sizeLabel(), QStringLiteral("50×30 มม."));
    s.labelSize = StickerLabelSize::mm100x50;
    EXPECT_EQ(s.pageSizeMm(), std::make_pair(100.0, 50.0));
    EXPECT_EQ(s.sizeLabel(), QStringLiteral("100×50 มม."));
    // A preset passes whatever the custom fields hold.
    s.customWidthMm = -5;
    // NaN and -5 could not pass the custom size check, so this proves that a preset never reaches
    // it.
    s.customHeightMm = std::nan("");
    EXPECT_NO_THROW(s.validateLabelSize());

    s.labelSize = StickerLabelSize::custom;
    s.customWidthMm = 62.5;
    s.customHeightMm = 40;
    EXPECT_EQ(s.sizeLabel(), QStringLiteral("62.5×40 มม. (กำหนดเอง)"));
    EXPECT_NO_THROW(s.validateLabelSize());

    // The label shows the bounded size, so 160 appears as 150.
    s.customWidthMm = 160;
    s.customHeightMm = 30;
    EXPECT_EQ(s.sizeLabel(), QStringLiteral("150×30 มม. (กำหนดเอง)"));

    // 35.25 is exact in binary, which makes it a true tie; rounding half to even would print 35.2.
    s.customWidthMm = 35.25;  // a tie at one decimal rounds up
    EXPECT_EQ(s.sizeLabel(), QStringLiteral("35.3×30 มม. (กำหนดเอง)"));

    // widthMm() returns the bounded 20, yet validateLabelSize looks at the raw 10 and throws.
    // Validating the bounded value instead would accept every custom size.
    s.customWidthMm = 10;
    EXPECT_EQ(s.widthMm(), 20);
    EXPECT_EQ(s.heightMm(), 30);
    // EXPECT_THROW cannot compare the message, hence the try block; ADD_FAILURE covers the case
    // where nothing is thrown.
    try {
        s.validateLabelSize();
        ADD_FAILURE() << "validateLabelSize accepted width 10";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), kSizeError);
    }

    // Both ends of each range are allowed.
    for (auto [w, h] : {std::pair{20.0, 15.0}, std::pair{150.0, 120.0}}) {
        s.customWidthMm = w;
        s.customHeightMm = h;
        EXPECT_NO_THROW(s.validateLabelSize()) << w << "x" << h;
    }
    // Values just past a limit, then non-finite ones. NaN makes every comparison false, so a check
    // that only asks "below the minimum or above the maximum" would let it through.
    for (auto [w, h] : {std::pair{19.99, 30.0}, std::pair{50.0, 120.5},
                        std::pair{double(INFINITY), 30.0}, std::pair{50.0, std::nan("")}}) {
        s.customWidthMm = w;
        s.customHeightMm = h;
        EXPECT_THROW(s.validateLabelSize(), StateError) << w << "x" << h;
    }
}

// The driver starts as niimbot, so setting the link is enough for the first check. After that one
// condition at a time is broken, and the driver is restored before the link changes, so each false
// has a single cause.
TEST(StickerPrinterConfig, NiimbotNeedsBluetoothAndTheNiimbotDriver) {
    StickerPrinterConfig s;
    s.device.linkType = PrinterLinkType::bluetooth;
    EXPECT_TRUE(s.usesNiimbot());
    s.bluetoothDriver = StickerBluetoothDriver::serial;
    EXPECT_FALSE(s.usesNiimbot());
    s.bluetoothDriver = StickerBluetoothDriver::niimbot;
    s.device.linkType = PrinterLinkType::lan;
    EXPECT_FALSE(s.usesNiimbot());
}

TEST(ThaiIdCardReaderConfig, AlwaysUsbAndSummary) {
    EXPECT_EQ(ThaiIdCardReaderConfig().device.linkType, PrinterLinkType::usb);
    EXPECT_EQ(ThaiIdCardReaderConfig::fromJson(Json()).device.linkType, PrinterLinkType::usb);
    // The stored "lan" is overridden with usb, but the rest of the device map is kept, as the host
    // shows. With no device name, the summary uses the trimmed macAddress.
    const auto r = ThaiIdCardReaderConfig::fromJson(
        parse(R"({"device":{"enabled":true,"linkType":"lan","host":"h","macAddress":" AA:BB "}})"));
    EXPECT_EQ(r.device.linkType, PrinterLinkType::usb);
    EXPECT_EQ(r.device.host, QStringLiteral("h"));
    EXPECT_EQ(r.summary(), QStringLiteral("USB AA:BB"));
    EXPECT_EQ(ThaiIdCardReaderConfig::fromJson(parse(R"({"device":7})")).device.linkType,
              PrinterLinkType::usb);
    // The link type is forced to usb in the end, but a stored value of the wrong type still fails
    // the read.
    EXPECT_THROW(ThaiIdCardReaderConfig::fromJson(parse(R"({"device":{"linkType":0}})")),
                 FormatError);

    ThaiIdCardReaderConfig c;
    EXPECT_EQ(c.summary(), QStringLiteral("ปิดใช้งาน"));
    c.device.enabled = true;
    EXPECT_EQ(c.summary(), QStringLiteral("USB (ยังไม่เลือกเครื่องอ่าน)"));
    // The name takes precedence over the macAddress and is trimmed here, unlike in
    // PrinterDeviceConfig::summary(), which prints it with its spaces.
    c.device.deviceName = QStringLiteral(" ACS ACR39U ");
    c.device.macAddress = QStringLiteral("AA");
    EXPECT_EQ(c.summary(), QStringLiteral("USB ACS ACR39U"));
    EXPECT_EQ(jsonDump(c.toJson()).left(11), QStringLiteral(R"({"device":{)"));
}

TEST(PriceTagFormConfig, ReadsFieldOrderRotationAndBoxes) {
    const auto f = PriceTagFormConfig::fromJson(parse(
        R"({"fieldOrder":["price","price","nonsense",null,3],"rotation":45,
            "fieldBoxes":{"price":{"x":0.9,"width":0.3},"unit":"x","bogus":{"x":0.1}},
            "freeLayout":"true","layout":"hotSale","align":"center"})"));
    // Reading drops entries that name no field and keeps repeats. resolvedFieldOrder() then
    // removes the repeat and appends the fields that are absent, so each field appears exactly
    // once.
    EXPECT_EQ(f.fieldOrder, (QList<PriceTagField>{PriceTagField::price, PriceTagField::price}));
    EXPECT_EQ(f.resolvedFieldOrder(),
              (QList<PriceTagField>{PriceTagField::price, PriceTagField::shopName,
                                    PriceTagField::category, PriceTagField::productName,
                                    PriceTagField::unit, PriceTagField::barcode}));
    // Only quarter turns are known, so 45 becomes degree0. A freeLayout given as a string is read
    // as false, whereas showPrice with a string throws further down.
    EXPECT_EQ(f.rotation, PriceTagRotation::degree0);
    EXPECT_FALSE(f.freeLayout);
    EXPECT_EQ(f.layout, PriceTagLayoutStyle::hotSale);
    EXPECT_EQ(f.align, PriceTagAlign::center);
    // The "unit" box is not a map and "bogus" is no field, so both are skipped without failing the
    // read.
    ASSERT_EQ(f.fieldBoxes.keys(), QList<PriceTagField>{PriceTagField::price});
    // The box has to end within the label: with a width of 0.3, x can be at most 1 − 0.3 = 0.7, so
    // 0.9 moves back to 0.7.
    EXPECT_NEAR(f.fieldBoxes.find(PriceTagField::price)->x, 0.7, 1e-12);

    // When no usable entry is left, the default order is used, whether the list was empty, held
    // only unknown names or was not a list.
    for (const char* order :
         {R"({"fieldOrder":[]})", R"({"fieldOrder":["x"]})", R"({"fieldOrder":"price"})"})
        EXPECT_EQ(PriceTagFormConfig::fromJson(parse(order)).fieldOrder,
                  PriceTagFormConfig::defaultFieldOrder())
            << order;

    const struct {
        const char* json;
        PriceTagRotation r;
    } rotations[] = {{R"({"rotation":270})", PriceTagRotation::degree270},
                     {R"({"rotation":90.0})", PriceTagRotation::degree90},
                     {R"({"rotation":"180"})", PriceTagRotation::degree0}};
    for (const auto& c : rotations)
        EXPECT_EQ(PriceTagFormConfig::fromJson(parse(c.json)).rotation, c.r) << c.json;
    EXPECT_TRUE(swapsAxes(PriceTagRotation::degree270));
    EXPECT_FALSE(swapsAxes(PriceTagRotation::degree180));
    EXPECT_EQ(degrees(PriceTagRotation::degree270), 270);

    for (const char* bad : {R"({"layout":1})", R"({"align":false})", R"({"showPrice":"yes"})",
                            R"({"showBahtSign":0})"})
        EXPECT_THROW(PriceTagFormConfig::fromJson(parse(bad)), FormatError) << bad;
}

TEST(PriceTagFormConfig, WritesBoundedBoxesRotationDegreesAndRepeats) {
    PriceTagFormConfig f;
    f.rotation = PriceTagRotation::degree180;
    // A repeat is written as it stands; only resolvedFieldOrder() removes it.
    f.fieldOrder = {PriceTagField::barcode, PriceTagField::barcode};
    // Writing bounds the box: the height rises from 0.01 to 0.04, and x falls from 0.9 to 1 − 0.5
    // = 0.5 to make room for the width. y stays, because 0.95 + 0.04 still fits within 1.
    f.fieldBoxes.set(PriceTagField::unit, PriceTagFieldBox{0.9, 0.95, 0.5, 0.01});
    const Json j = f.toJson();
    EXPECT_EQ(j.size(), 16u);
    EXPECT_EQ(j["rotation"].dump(), "180");
    EXPECT_EQ(j["fieldOrder"].dump(), R"(["barcode","barcode"])");
    EXPECT_EQ(j["layout"], "standard");
    const Json box = j["fieldBoxes"]["unit"];
    EXPECT_DOUBLE_EQ(box["x"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(box["height"].get<double>(), 0.04);
    EXPECT_DOUBLE_EQ(box["y"].get<double>(), 0.95);
    // The written boxes are already within bounds, so reading them must not move them again.
    EXPECT_EQ(PriceTagFormConfig::fromJson(j).toJson(), j);
}

TEST(PriceTagFormConfig, VisibilityMapsEachFieldToItsFlag) {
    const PriceTagFormConfig f;
    // category starts hidden, so the loop below tests switching a field on as well as off.
    EXPECT_FALSE(f.isVisible(PriceTagField::category));
    // Flips one field at a time and checks all of them, which catches two fields wired to the same
    // flag or a getter and setter that disagree.
    for (const auto& [field, name] : kPriceTagFieldNames) {
        const auto flipped = f.withVisibility(field, !f.isVisible(field));
        for (const auto& [other, otherName] : kPriceTagFieldNames)
            EXPECT_EQ(flipped.isVisible(other),
                      other == field ? !f.isVisible(other) : f.isVisible(other))
                << name << " / " << otherName;
        // Drawing flags belong to no field.
        EXPECT_EQ(flipped.showBarcodeText, f.showBarcodeText);
        EXPECT_EQ(flipped.showBorder, f.showBorder);
    }
    EXPECT_EQ(toString(PrinterLinkType::lan), QStringLiteral("PrinterLinkType.lan"));
    EXPECT_EQ(toString(PriceTagRotation::degree90), QStringLiteral("PriceTagRotation.degree90"));
}
