/*
 * Runs a table of printer configurations through StickerSizeCheck::evaluate and compares both the
 * verdict and the full message text. Each configuration starts from niimbot() or the shared
 * labelConfig() and changes just the fields its case is about. A zero-width print head is checked
 * apart from the table, by its refusal and a non-empty message, so that its wording is not pinned.
 */
#include "app/services/print/sticker/sticker_size_check.h"

#include <gtest/gtest.h>

#include "sticker_test_support.h"

namespace korvanta {
namespace {

// The label size stays at its default, which the "model" row needs to lie within the 20–50 mm
// range of the B21S.
StickerPrinterConfig niimbot(const char* deviceName) {
    StickerPrinterConfig c;
    c.device.enabled = true;
    c.device.linkType = PrinterLinkType::bluetooth;
    c.bluetoothDriver = StickerBluetoothDriver::niimbot;
    c.device.deviceName = QString::fromUtf8(deviceName);
    return c;
}

TEST(StickerSizeCheck, Verdicts) {
    using testing::labelConfig;
    // 60 mm is wider than the 50 mm the B21S takes, so the size is refused although the model is
    // supported.
    StickerPrinterConfig wide = niimbot("NIIMBOT B21S");
    wide.labelSize = StickerLabelSize::mm60x40;
    StickerPrinterConfig custom = labelConfig(StickerPrinterLanguage::tspl);
    custom.labelSize = StickerLabelSize::custom;
    // Both sides are too small: 10 is under the 20 mm minimum width and the 15 mm minimum height.
    custom.customWidthMm = 10;
    custom.customHeightMm = 10;
    StickerPrinterConfig zpl =
        labelConfig(StickerPrinterLanguage::zpl, StickerMediaType::blackMark);
    // The half millimetre shows that the message keeps one decimal.
    zpl.printWidthMm = 56.5;
    zpl.dpi = 300;
    StickerPrinterConfig badHead = labelConfig(StickerPrinterLanguage::cpcl);
    badHead.printWidthMm = 0;

    struct Case {
        const char* name;
        StickerPrinterConfig config;
        bool ok;
        QString message;
    } cases[] = {
        {"unsupported model", niimbot("D11"), false,
         QStringLiteral("รุ่น NIIMBOT นี้ยังไม่รองรับ · เลือก B1, B21, B21S, B3S")},
        {"no device yet", niimbot(""), true,
         QStringLiteral("ยังไม่ได้เลือกเครื่อง · ค้นหา NIIMBOT เพื่อใช้ค่าขนาดของรุ่นที่เลือก")},
        {"model", niimbot("B21S-1"), true,
         QStringLiteral("NIIMBOT B21S · ป้ายในแอป 20–50 มม. · หัวพิมพ์ 48 มม. · 203 DPI")},
        {"too wide for the model", wide, false,
         QStringLiteral("B21S ใช้ขนาดป้ายในแอปกว้าง 20–50 มม. กรุณาตั้งขนาดให้ตรงกับม้วน")},
        {"tspl", labelConfig(StickerPrinterLanguage::tspl), true,
         QStringLiteral("TSPL / TSPL2 · หัวพิมพ์ที่ตั้งไว้ 104.0 มม. · 203 DPI · เว้นช่องระหว่างป้าย")},
        {"zpl", zpl, true, QStringLiteral("ZPL · หัวพิมพ์ที่ตั้งไว้ 56.5 มม. · 300 DPI · แถบดำหลังป้าย")},
        {"system", labelConfig(StickerPrinterLanguage::system), true,
         QStringLiteral("พิมพ์ผ่านระบบ / ไดรเวอร์ · เลือกขนาดกระดาษให้ตรงในหน้าต่างพิมพ์")},
        {"custom size", custom, false,
         QStringLiteral("ขนาดป้ายกำหนดเองไม่ถูกต้อง · กว้าง 20–150 มม. สูง 15–120 มม.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outer parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(StickerSizeCheck::evaluate(c.config), (StickerSizeCheck{c.ok, c.message}));
    }
    const StickerSizeCheck head = StickerSizeCheck::evaluate(badHead);
    EXPECT_FALSE(head.ok);
    EXPECT_FALSE(head.message.isEmpty());
}

}  // namespace
}  // namespace korvanta
