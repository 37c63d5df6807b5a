/*
 * Turns a sticker printer's settings into a yes-or-no verdict with a Thai text to show. evaluate
 * calls verdict, which runs the checks in order and lets them throw; the first failure supplies
 * the text of a verdict that is not ok. Settings that pass get a short description of the printer
 * or of the way the label will be printed.
 */
#include "app/services/print/sticker/sticker_size_check.h"

#include "app/services/print/sticker/niimbot_model_profile.h"
#include "app/services/print/sticker/niimbot_sticker_printer.h"
#include "app/services/print/sticker/sticker_raster.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

QString languageName(StickerPrinterLanguage language) {
    switch (language) {
        case StickerPrinterLanguage::tspl:
            return QStringLiteral("TSPL / TSPL2");
        case StickerPrinterLanguage::zpl:
            return QStringLiteral("ZPL");
        case StickerPrinterLanguage::cpcl:
            return QStringLiteral("CPCL");
        case StickerPrinterLanguage::escPos:
            return QStringLiteral("ESC/POS");
        // verdict returns before asking for this name, so the fallback below is not reached from
        // there.
        case StickerPrinterLanguage::system:
            break;
    }
    return QStringLiteral("ระบบ");
}

QString mediaText(StickerMediaType media) {
    switch (media) {
        case StickerMediaType::gap:
            return QStringLiteral("เว้นช่องระหว่างป้าย");
        case StickerMediaType::blackMark:
            return QStringLiteral("แถบดำหลังป้าย");
        case StickerMediaType::continuous:
            return QStringLiteral("ม้วนต่อเนื่อง");
    }
    return QString();
}

// The label size is checked on each path. The NIIMBOT branch comes before any look at the
// language, so the configured language has no say there.
StickerSizeCheck verdict(const StickerPrinterConfig& config) {
    config.validateLabelSize();
    if (config.usesNiimbot()) {
        const QString name = config.device.deviceName.trimmed();
        // The size has to pass even with no device chosen; an empty name then gives an ok verdict
        // that asks for one.
        NiimbotStickerPrinter::validateSize(config.widthMm(), config.heightMm(), name);
        if (name.isEmpty())
            return {true, QStringLiteral("ยังไม่ได้เลือกเครื่อง · ค้นหา NIIMBOT เพื่อใช้ค่าขนาดของรุ่นที่เลือก")};
        return {true, NiimbotStickerPrinter::modelProfile(name).description()};
    }
    if (config.language == StickerPrinterLanguage::system)
        return {true, QStringLiteral("พิมพ์ผ่านระบบ / ไดรเวอร์ · เลือกขนาดกระดาษให้ตรงในหน้าต่างพิมพ์")};
    StickerCommandEncoder::validate(config);
    return {true, languageName(config.language) + QStringLiteral(" · หัวพิมพ์ที่ตั้งไว้ ") +
                      QString::fromLatin1(StickerCommandEncoder::millimetres(config.printWidthMm)) +
                      QStringLiteral(" มม. · ") + QString::number(config.dpi) +
                      QStringLiteral(" DPI · ") + mediaText(config.media)};
}

}  // namespace

StickerSizeCheck StickerSizeCheck::evaluate(const StickerPrinterConfig& config) {
    try {
        return verdict(config);
    } catch (const platform::StateError& e) {
        // A StateError carries text meant for display, so it is shown unchanged.
        return {false, e.message()};
    } catch (const std::exception& e) {
        return {false, platform::errorText(e)};
    } catch (...) {
        return {false, QStringLiteral("ตรวจการตั้งค่าเครื่องพิมพ์สติกเกอร์ไม่สำเร็จ")};
    }
}

}  // namespace korvanta
