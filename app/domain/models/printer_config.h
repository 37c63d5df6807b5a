#pragma once
// This till's own hardware: how it reaches its slip printer, label printer
// and ID-card reader, and how labels and price tags are laid out. None of
// these records has a value equality; ShopSettings compares what it needs.

#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "app/domain/models/price_tag_layout.h"
#include "platform/json/json_fwd.h"

namespace korvanta {

using platform::Json;

enum class PrinterLinkType { lan, bluetooth, usb };
inline constexpr std::pair<PrinterLinkType, const char*> kPrinterLinkTypeNames[] = {
    {PrinterLinkType::lan, "lan"},
    {PrinterLinkType::bluetooth, "bluetooth"},
    {PrinterLinkType::usb, "usb"},
};

// Reachability as the settings screens show it; never stored.
enum class PrinterLinkStatus { unknown, checking, online, offline };
inline constexpr std::pair<PrinterLinkStatus, const char*> kPrinterLinkStatusNames[] = {
    {PrinterLinkStatus::unknown, "unknown"},
    {PrinterLinkStatus::checking, "checking"},
    {PrinterLinkStatus::online, "online"},
    {PrinterLinkStatus::offline, "offline"},
};

enum class SlipPaperSize { mm58, mm80 };
inline constexpr std::pair<SlipPaperSize, const char*> kSlipPaperSizeNames[] = {
    {SlipPaperSize::mm58, "mm58"},
    {SlipPaperSize::mm80, "mm80"},
};

enum class SlipFontScale { small, normal, large, xlarge };
inline constexpr std::pair<SlipFontScale, const char*> kSlipFontScaleNames[] = {
    {SlipFontScale::small, "small"},
    {SlipFontScale::normal, "normal"},
    {SlipFontScale::large, "large"},
    {SlipFontScale::xlarge, "xlarge"},
};

enum class StickerLabelSize { mm40x30, mm50x30, mm60x40, mm100x50, custom };
inline constexpr std::pair<StickerLabelSize, const char*> kStickerLabelSizeNames[] = {
    {StickerLabelSize::mm40x30, "mm40x30"}, {StickerLabelSize::mm50x30, "mm50x30"},
    {StickerLabelSize::mm60x40, "mm60x40"}, {StickerLabelSize::mm100x50, "mm100x50"},
    {StickerLabelSize::custom, "custom"},
};

// `system` prints a PDF through the OS print dialog; the others are command
// languages spoken to the printer directly.
enum class StickerPrinterLanguage { system, tspl, zpl, cpcl, escPos };
inline constexpr std::pair<StickerPrinterLanguage, const char*> kStickerPrinterLanguageNames[] = {
    {StickerPrinterLanguage::system, "system"}, {StickerPrinterLanguage::tspl, "tspl"},
    {StickerPrinterLanguage::zpl, "zpl"},       {StickerPrinterLanguage::cpcl, "cpcl"},
    {StickerPrinterLanguage::escPos, "escPos"},
};

enum class StickerMediaType { gap, blackMark, continuous };
inline constexpr std::pair<StickerMediaType, const char*> kStickerMediaTypeNames[] = {
    {StickerMediaType::gap, "gap"},
    {StickerMediaType::blackMark, "blackMark"},
    {StickerMediaType::continuous, "continuous"},
};

enum class StickerBluetoothDriver { niimbot, serial, ble };
inline constexpr std::pair<StickerBluetoothDriver, const char*> kStickerBluetoothDriverNames[] = {
    {StickerBluetoothDriver::niimbot, "niimbot"},
    {StickerBluetoothDriver::serial, "serial"},
    {StickerBluetoothDriver::ble, "ble"},
};

QString toString(PrinterLinkType v);
QString toString(PrinterLinkStatus v);
QString toString(SlipPaperSize v);
QString toString(SlipFontScale v);
QString toString(StickerLabelSize v);
QString toString(StickerPrinterLanguage v);
QString toString(StickerMediaType v);
QString toString(StickerBluetoothDriver v);

struct PrinterDeviceConfig {
    bool enabled = false;
    PrinterLinkType linkType = PrinterLinkType::lan;
    QString host;
    int port = 9100;
    QString deviceName;
    QString macAddress;

    Json toJson() const;
    // Null or a non-map gives the default device.
    static PrinterDeviceConfig fromJson(const Json& map);
    QString summary() const;  // Thai one-liner for the settings screens
};

struct SlipPrinterConfig {
    SlipPaperSize paperSize = SlipPaperSize::mm58;
    SlipFontScale fontScale = SlipFontScale::normal;
    bool openDrawerOnPrint = false;
    bool cutAfterPrint = false;
    PrinterDeviceConfig device;

    Json toJson() const;
    static SlipPrinterConfig fromJson(const Json& map);
};

struct PriceTagFormConfig {
    bool freeLayout = false;
    PriceTagBoxMap fieldBoxes;
    PriceTagLayoutStyle layout = PriceTagLayoutStyle::standard;
    PriceTagAlign align = PriceTagAlign::left;
    PriceTagRotation rotation = PriceTagRotation::degree0;
    QList<PriceTagField> fieldOrder = defaultFieldOrder();
    bool showShopName = true;
    bool showProductName = true;
    bool showPrice = true;
    bool showUnit = true;
    bool showBarcode = true;
    bool showBarcodeText = true;
    bool showCategory = false;
    bool showOriginalPrice = true;
    bool showBorder = false;
    bool showBahtSign = true;

    static QList<PriceTagField> defaultFieldOrder();

    Json toJson() const;
    static PriceTagFormConfig fromJson(const Json& map);

    // Every field once: the stored order without repeats, then the missing ones.
    QList<PriceTagField> resolvedFieldOrder() const;
    bool isVisible(PriceTagField f) const;
    PriceTagFormConfig withVisibility(PriceTagField f, bool visible) const;
};

struct StickerPrinterConfig {
    StickerLabelSize labelSize = StickerLabelSize::mm50x30;
    double customWidthMm = 50;
    double customHeightMm = 30;
    PrinterDeviceConfig device;
    PriceTagFormConfig form;
    StickerPrinterLanguage language = StickerPrinterLanguage::system;
    int dpi = 203;
    StickerMediaType media = StickerMediaType::gap;
    double gapMm = 2;
    double printWidthMm = 104;
    bool invertRaster = false;
    StickerBluetoothDriver bluetoothDriver = StickerBluetoothDriver::niimbot;
    QString bleServiceUuid;
    QString bleCharacteristicUuid;
    bool bleWriteWithoutResponse = false;

    Json toJson() const;
    static StickerPrinterConfig fromJson(const Json& map);

    // Custom sizes are clamped here; the stored values stay as they are.
    std::pair<double, double> pageSizeMm() const;
    double widthMm() const { return pageSizeMm().first; }
    double heightMm() const { return pageSizeMm().second; }
    QString sizeLabel() const;
    // Throws StateError (Thai message) for a custom size out of range.
    void validateLabelSize() const;
    bool usesNiimbot() const;

    static double sanitizeWidth(double mm);
    static double sanitizeHeight(double mm);
};

// The card reader is always on USB.
struct ThaiIdCardReaderConfig {
    PrinterDeviceConfig device = usbDevice();

    Json toJson() const;
    static ThaiIdCardReaderConfig fromJson(const Json& map);
    QString summary() const;

private:
    static PrinterDeviceConfig usbDevice() {
        PrinterDeviceConfig d;
        d.linkType = PrinterLinkType::usb;
        return d;
    }
};

}  // namespace korvanta
