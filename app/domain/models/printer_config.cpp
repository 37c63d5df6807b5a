/*
 * Reads, writes and describes the settings of the slip printer, the sticker printer with its
 * price-tag form, and the ID card reader. The three share PrinterDeviceConfig for the connection,
 * and each nests it under "device". Reading starts from a default object and replaces what the map
 * supplies, so a map that is not an object yields plain defaults. Repairs are split between
 * reading and use: numbers are clamped or refused in fromJson, while field order and custom page
 * size are also put right when they are asked for.
 */
#include "app/domain/models/printer_config.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonDouble;
using platform::jsonText;

namespace {

template <typename E, std::size_t N>
QString typedName(const char* type, E v, const std::pair<E, const char*> (&names)[N]) {
    return QLatin1String(type) + QLatin1Char('.') + QLatin1String(json::enumName(v, names));
}

// Whole values without decimals, others with one decimal and a tie rounded
// up (35.25 -> "35.3"); printf alone would round that tie to even.
QString oneDecimalLabel(double v) {
    // Negative zero compares equal to zero, so this assignment replaces it with the positive one.
    if (v == 0) v = 0;  // no "-0"
    if (std::isfinite(v) && v == std::floor(v)) return QString::number(v, 'f', 0);
    // Among binary fractions only .25 and .75 lie exactly halfway between two one-decimal values,
    // and for those v * 4 is an odd whole number. 35.25 gives 141 and is rounded by hand; 35.5
    // gives 142 and needs no help.
    const double quarters = v * 4;
    if (std::isfinite(quarters) && quarters == std::floor(quarters) &&
        std::fmod(quarters, 2.0) != 0)
        return QString::number(std::round(v * 10) / 10, 'f', 1);
    return QString::number(v, 'f', 1);
}

bool isBlank(const QString& s) { return s.trimmed().isEmpty(); }

// Any JSON number, clamped; anything else or a non-finite value gives the fallback.
double finiteSetting(const Json& map, const char* key, double fallback, double min, double max) {
    const Json* v = json::field(map, key);
    if (!v || !v->is_number()) return fallback;
    const double d = v->get<double>();
    if (!std::isfinite(d)) return fallback;
    // An out-of-range number is kept at the nearest limit rather than discarded: a gapMm of 40
    // becomes 25.4, while the text "40" gives the fallback 2.
    return std::clamp(d, min, max);
}

// Only the JSON boolean true counts; 1, "true", null and a missing key all give false.
bool exactlyTrue(const Json& map, const char* key) {
    const Json* v = json::field(map, key);
    return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

QString toString(PrinterLinkType v) {
    return typedName("PrinterLinkType", v, kPrinterLinkTypeNames);
}
QString toString(PrinterLinkStatus v) {
    return typedName("PrinterLinkStatus", v, kPrinterLinkStatusNames);
}
QString toString(SlipPaperSize v) { return typedName("SlipPaperSize", v, kSlipPaperSizeNames); }
QString toString(SlipFontScale v) { return typedName("SlipFontScale", v, kSlipFontScaleNames); }
QString toString(StickerLabelSize v) {
    return typedName("StickerLabelSize", v, kStickerLabelSizeNames);
}
QString toString(StickerPrinterLanguage v) {
    return typedName("StickerPrinterLanguage", v, kStickerPrinterLanguageNames);
}
QString toString(StickerMediaType v) {
    return typedName("StickerMediaType", v, kStickerMediaTypeNames);
}
QString toString(StickerBluetoothDriver v) {
    return typedName("StickerBluetoothDriver", v, kStickerBluetoothDriverNames);
}

// ---- device ----------------------------------------------------------------

Json PrinterDeviceConfig::toJson() const {
    Json m = Json::object();
    m["enabled"] = enabled;
    m["linkType"] = json::enumName(linkType, kPrinterLinkTypeNames);
    m["host"] = jsonText(host);
    m["port"] = port;
    m["deviceName"] = jsonText(deviceName);
    m["macAddress"] = jsonText(macAddress);
    return m;
}

PrinterDeviceConfig PrinterDeviceConfig::fromJson(const Json& map) {
    PrinterDeviceConfig d;
    if (!map.is_object()) return d;
    d.enabled = json::flagOr(map, "enabled", false);
    d.linkType = json::enumOr(map, "linkType", kPrinterLinkTypeNames, PrinterLinkType::lan);
    d.host = json::textOr(map, "host");
    // The wide integer is clamped before the cast, so a value too big for int stops at the int
    // limit instead of being changed by the narrowing.
    d.port =
        int(std::clamp<qint64>(json::intFromNumberOr(map, "port", 9100),
                               std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    d.deviceName = json::textOr(map, "deviceName");
    d.macAddress = json::textOr(map, "macAddress");
    return d;
}

QString PrinterDeviceConfig::summary() const {
    // The enabled flag is tested first, so a disabled device shows neither link type nor name even
    // though both stay stored.
    if (!enabled) return QStringLiteral("ปิดใช้งาน");
    switch (linkType) {
        case PrinterLinkType::usb:
            return isBlank(deviceName) ? QStringLiteral("USB (ยังไม่เลือกเครื่อง)")
                                       : QStringLiteral("USB ") + deviceName;
        case PrinterLinkType::bluetooth:
            return isBlank(deviceName) ? QStringLiteral("บลูทูธ (ยังไม่เลือกเครื่อง)")
                                       : QStringLiteral("บลูทูธ ") + deviceName;
        // LAN leaves the switch for the common return below, so every path ends in a text.
        case PrinterLinkType::lan:
            break;
    }
    // The port appears only together with a host, as in "LAN printer1:9100".
    return isBlank(host) ? QStringLiteral("LAN (ยังไม่ระบุ IP)")
                         : QStringLiteral("LAN ") + host + QLatin1Char(':') + QString::number(port);
}

// ---- slip printer ----------------------------------------------------------

Json SlipPrinterConfig::toJson() const {
    Json m = Json::object();
    m["paperSize"] = json::enumName(paperSize, kSlipPaperSizeNames);
    m["fontScale"] = json::enumName(fontScale, kSlipFontScaleNames);
    m["openDrawerOnPrint"] = openDrawerOnPrint;
    m["cutAfterPrint"] = cutAfterPrint;
    m["device"] = device.toJson();
    return m;
}

SlipPrinterConfig SlipPrinterConfig::fromJson(const Json& map) {
    SlipPrinterConfig c;
    if (!map.is_object()) return c;
    c.paperSize = json::enumOr(map, "paperSize", kSlipPaperSizeNames, SlipPaperSize::mm58);
    c.fontScale = json::enumOr(map, "fontScale", kSlipFontScaleNames, SlipFontScale::normal);
    c.openDrawerOnPrint = json::flagOr(map, "openDrawerOnPrint", false);
    c.cutAfterPrint = json::flagOr(map, "cutAfterPrint", false);
    // A missing or malformed device leaves the default one in place, and the rest of the slip
    // settings are still used.
    if (const Json* d = json::field(map, "device"); d && d->is_object())
        c.device = PrinterDeviceConfig::fromJson(*d);
    return c;
}

// ---- price-tag form --------------------------------------------------------

QList<PriceTagField> PriceTagFormConfig::defaultFieldOrder() {
    QList<PriceTagField> out;
    // Taken from the name table, so the default order follows that table and a field added there
    // joins it without a change here.
    for (const auto& [f, name] : kPriceTagFieldNames) out.append(f);
    return out;
}

Json PriceTagFormConfig::toJson() const {
    Json m = Json::object();
    m["freeLayout"] = freeLayout;
    Json boxes = Json::object();
    // Boxes are bounded on the way out, so the stored fractions lie on the label even if the ones
    // held in memory do not.
    for (const auto& [f, box] : fieldBoxes.entries())
        boxes[json::enumName(f, kPriceTagFieldNames)] = box.bounded().toJson();
    m["fieldBoxes"] = boxes;
    m["layout"] = json::enumName(layout, kPriceTagLayoutStyleNames);
    m["align"] = json::enumName(align, kPriceTagAlignNames);
    // Written as 0, 90, 180 or 270; fromJson looks for these numbers and not for the enumeration
    // names.
    m["rotation"] = degrees(rotation);
    Json order = Json::array();
    // The order is saved as held, with its repeats and gaps; resolvedFieldOrder sorts those out on
    // use.
    for (auto f : fieldOrder) order.push_back(json::enumName(f, kPriceTagFieldNames));
    m["fieldOrder"] = order;
    m["showShopName"] = showShopName;
    m["showProductName"] = showProductName;
    m["showPrice"] = showPrice;
    m["showUnit"] = showUnit;
    m["showBarcode"] = showBarcode;
    m["showBarcodeText"] = showBarcodeText;
    m["showCategory"] = showCategory;
    m["showOriginalPrice"] = showOriginalPrice;
    m["showBorder"] = showBorder;
    m["showBahtSign"] = showBahtSign;
    return m;
}

PriceTagFormConfig PriceTagFormConfig::fromJson(const Json& map) {
    PriceTagFormConfig c;
    if (!map.is_object()) return c;
    c.freeLayout = exactlyTrue(map, "freeLayout");

    if (const Json* boxes = json::field(map, "fieldBoxes"); boxes && boxes->is_object()) {
        // Walking the name table instead of the stored keys ignores unknown names and gives the
        // boxes a fixed order. A field without a stored object gets no entry here, and
        // PriceTagFreeLayout::resolve then keeps its default box.
        for (const auto& [f, name] : kPriceTagFieldNames) {
            auto it = boxes->find(name);
            if (it != boxes->end() && it->is_object())
                c.fieldBoxes.set(f, PriceTagFieldBox::fromJson(*it));
        }
    }

    c.layout =
        json::enumOr(map, "layout", kPriceTagLayoutStyleNames, PriceTagLayoutStyle::standard);
    c.align = json::enumOr(map, "align", kPriceTagAlignNames, PriceTagAlign::left);

    c.rotation = PriceTagRotation::degree0;
    if (const Json* r = json::field(map, "rotation"); r && r->is_number()) {
        const double deg = r->get<double>();
        for (const auto& [value, name] : kPriceTagRotationNames)
            if (double(degrees(value)) == deg) {
                c.rotation = value;
                break;
            }
    }

    if (const Json* order = json::field(map, "fieldOrder"); order && order->is_array()) {
        QList<PriceTagField> read;
        for (const auto& e : *order) {
            // Null becomes empty text, which equals no field name, so the entry is skipped like
            // any unknown one.
            const QString text = e.is_null() ? QString() : platform::jsonTextForm(e);
            for (const auto& [f, name] : kPriceTagFieldNames)
                if (text == QLatin1String(name)) {
                    read.append(f);
                    break;
                }
        }
        // If no entry was recognised, the order the form started with stays, instead of an empty
        // list.
        if (!read.isEmpty()) c.fieldOrder = read;
    }

    // A missing flag means shown for everything except the category and the border.
    c.showShopName = json::flagOr(map, "showShopName", true);
    c.showProductName = json::flagOr(map, "showProductName", true);
    c.showPrice = json::flagOr(map, "showPrice", true);
    c.showUnit = json::flagOr(map, "showUnit", true);
    c.showBarcode = json::flagOr(map, "showBarcode", true);
    c.showBarcodeText = json::flagOr(map, "showBarcodeText", true);
    c.showCategory = json::flagOr(map, "showCategory", false);
    c.showOriginalPrice = json::flagOr(map, "showOriginalPrice", true);
    c.showBorder = json::flagOr(map, "showBorder", false);
    c.showBahtSign = json::flagOr(map, "showBahtSign", true);
    return c;
}

// Always yields each of the six fields once: the first mention of every field in the saved order,
// then the absent ones in table order. A saved price, price, barcode becomes price, barcode,
// shopName, category, productName, unit.
QList<PriceTagField> PriceTagFormConfig::resolvedFieldOrder() const {
    QList<PriceTagField> out;
    for (auto f : fieldOrder)
        if (!out.contains(f)) out.append(f);
    for (const auto& [f, name] : kPriceTagFieldNames)
        if (!out.contains(f)) out.append(f);
    return out;
}

bool PriceTagFormConfig::isVisible(PriceTagField f) const {
    switch (f) {
        case PriceTagField::shopName:
            return showShopName;
        case PriceTagField::category:
            return showCategory;
        case PriceTagField::productName:
            return showProductName;
        case PriceTagField::price:
            return showPrice;
        case PriceTagField::unit:
            return showUnit;
        case PriceTagField::barcode:
            return showBarcode;
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets a
    // compiler warn when a new field is not handled.
    return false;
}

// Works on a copy and leaves this form as it was. The cases must pair fields and flags exactly as
// isVisible does, or a field switched here would not report the change there.
PriceTagFormConfig PriceTagFormConfig::withVisibility(PriceTagField f, bool visible) const {
    PriceTagFormConfig c = *this;
    switch (f) {
        case PriceTagField::shopName:
            c.showShopName = visible;
            break;
        case PriceTagField::category:
            c.showCategory = visible;
            break;
        case PriceTagField::productName:
            c.showProductName = visible;
            break;
        case PriceTagField::price:
            c.showPrice = visible;
            break;
        case PriceTagField::unit:
            c.showUnit = visible;
            break;
        case PriceTagField::barcode:
            c.showBarcode = visible;
            break;
    }
    return c;
}

// ---- sticker printer -------------------------------------------------------

double StickerPrinterConfig::sanitizeWidth(double mm) { return std::clamp(mm, 20.0, 150.0); }
// The limits of 20 to 150 mm for width and 15 to 120 mm for height are repeated in
// validateLabelSize and its message, so all three places change together.
double StickerPrinterConfig::sanitizeHeight(double mm) { return std::clamp(mm, 15.0, 120.0); }

Json StickerPrinterConfig::toJson() const {
    Json m = Json::object();
    m["labelSize"] = json::enumName(labelSize, kStickerLabelSizeNames);
    // The custom size is written even when a preset is selected, so it is still there after
    // switching back to custom.
    m["customWidthMm"] = jsonDouble(customWidthMm);
    m["customHeightMm"] = jsonDouble(customHeightMm);
    m["device"] = device.toJson();
    m["form"] = form.toJson();
    m["language"] = json::enumName(language, kStickerPrinterLanguageNames);
    m["dpi"] = dpi;
    m["media"] = json::enumName(media, kStickerMediaTypeNames);
    m["gapMm"] = jsonDouble(gapMm);
    m["printWidthMm"] = jsonDouble(printWidthMm);
    m["invertRaster"] = invertRaster;
    m["bluetoothDriver"] = json::enumName(bluetoothDriver, kStickerBluetoothDriverNames);
    m["bleServiceUuid"] = jsonText(bleServiceUuid);
    m["bleCharacteristicUuid"] = jsonText(bleCharacteristicUuid);
    m["bleWriteWithoutResponse"] = bleWriteWithoutResponse;
    return m;
}

StickerPrinterConfig StickerPrinterConfig::fromJson(const Json& map) {
    StickerPrinterConfig c;
    if (!map.is_object()) return c;
    c.labelSize = json::enumOr(map, "labelSize", kStickerLabelSizeNames, StickerLabelSize::mm50x30);
    // A stored width of 10 is read as 20; without a stored number the initial width stays.
    if (auto w = json::optNumber(map, "customWidthMm")) c.customWidthMm = sanitizeWidth(*w);
    if (auto h = json::optNumber(map, "customHeightMm")) c.customHeightMm = sanitizeHeight(*h);
    if (const Json* d = json::field(map, "device"); d && d->is_object())
        c.device = PrinterDeviceConfig::fromJson(*d);
    if (const Json* f = json::field(map, "form"); f && f->is_object())
        c.form = PriceTagFormConfig::fromJson(*f);
    c.language = json::enumLenient(map, "language", kStickerPrinterLanguageNames,
                                   StickerPrinterLanguage::system);
    if (const Json* d = json::field(map, "dpi"); d && d->is_number()) {
        const double v = d->get<double>();
        // Only these three resolutions are accepted. Another number, such as 250, is not rounded
        // to the nearest one but leaves the initial dpi.
        if (v == 203 || v == 300 || v == 600) c.dpi = int(v);
    }
    c.media = json::enumLenient(map, "media", kStickerMediaTypeNames, StickerMediaType::gap);
    // A gap of 0 is allowed, while the print width below shares its 20 to 150 mm range with the
    // custom label width.
    c.gapMm = finiteSetting(map, "gapMm", 2, 0, 25.4);
    c.printWidthMm = finiteSetting(map, "printWidthMm", 104, 20, 150);
    c.invertRaster = exactlyTrue(map, "invertRaster");
    c.bluetoothDriver = json::enumLenient(map, "bluetoothDriver", kStickerBluetoothDriverNames,
                                          StickerBluetoothDriver::niimbot);
    c.bleServiceUuid = json::textOr(map, "bleServiceUuid");
    c.bleCharacteristicUuid = json::textOr(map, "bleCharacteristicUuid");
    c.bleWriteWithoutResponse = exactlyTrue(map, "bleWriteWithoutResponse");
    return c;
}

// Presets ignore the custom fields altogether. The custom size is clamped again here, because
// those fields can be set without going through fromJson.
std::pair<double, double> StickerPrinterConfig::pageSizeMm() const {
    switch (labelSize) {
        case StickerLabelSize::mm40x30:
            return {40, 30};
        case StickerLabelSize::mm50x30:
            return {50, 30};
        case StickerLabelSize::mm60x40:
            return {60, 40};
        case StickerLabelSize::mm100x50:
            return {100, 50};
        case StickerLabelSize::custom:
            break;
    }
    return {sanitizeWidth(customWidthMm), sanitizeHeight(customHeightMm)};
}

QString StickerPrinterConfig::sizeLabel() const {
    switch (labelSize) {
        case StickerLabelSize::mm40x30:
            return QStringLiteral("40×30 มม.");
        case StickerLabelSize::mm50x30:
            return QStringLiteral("50×30 มม.");
        case StickerLabelSize::mm60x40:
            return QStringLiteral("60×40 มม.");
        case StickerLabelSize::mm100x50:
            return QStringLiteral("100×50 มม.");
        case StickerLabelSize::custom:
            break;
    }
    // Shows the clamped size rather than the raw fields: a custom 10 by 35.25 reads "20×35.3 มม.
    // (กำหนดเอง)".
    const auto [w, h] = pageSizeMm();
    return oneDecimalLabel(w) + QStringLiteral("×") + oneDecimalLabel(h) +
           QStringLiteral(" มม. (กำหนดเอง)");
}

// Tests the raw fields on purpose: pageSizeMm would turn a width of 10 into 20 and hide the
// mistake. Presets always pass; a custom size that is out of range, infinite or NaN throws
// StateError. Both limits are included, so 20 by 15 is accepted.
void StickerPrinterConfig::validateLabelSize() const {
    if (labelSize != StickerLabelSize::custom) return;
    const double w = customWidthMm;
    const double h = customHeightMm;
    if (std::isfinite(w) && std::isfinite(h) && w >= 20 && w <= 150 && h >= 15 && h <= 120) return;
    throw platform::StateError(
        QStringLiteral("ขนาดป้ายกำหนดเองไม่ถูกต้อง · กว้าง 20–150 มม. สูง 15–120 มม."));
}

// The driver choice counts only over Bluetooth; a stored niimbot setting has no effect while the
// link is USB or LAN.
bool StickerPrinterConfig::usesNiimbot() const {
    return device.linkType == PrinterLinkType::bluetooth &&
           bluetoothDriver == StickerBluetoothDriver::niimbot;
}

// ---- card reader -----------------------------------------------------------

Json ThaiIdCardReaderConfig::toJson() const {
    Json m = Json::object();
    m["device"] = device.toJson();
    return m;
}

ThaiIdCardReaderConfig ThaiIdCardReaderConfig::fromJson(const Json& map) {
    ThaiIdCardReaderConfig c;
    if (!map.is_object()) return c;
    if (const Json* d = json::field(map, "device"); d && d->is_object())
        c.device = PrinterDeviceConfig::fromJson(*d);
    else
        c.device = PrinterDeviceConfig();
    // Set after the device has been read, so a stored "lan" or "bluetooth" is overridden and the
    // reader is always USB, also when no device was stored.
    c.device.linkType = PrinterLinkType::usb;
    return c;
}

QString ThaiIdCardReaderConfig::summary() const {
    // Separate from PrinterDeviceConfig::summary because the reader can also be identified by its
    // MAC address, which that text never looks at.
    if (!device.enabled) return QStringLiteral("ปิดใช้งาน");
    const QString name = device.deviceName.trimmed();
    const QString mac = device.macAddress.trimmed();
    if (name.isEmpty() && mac.isEmpty()) return QStringLiteral("USB (ยังไม่เลือกเครื่องอ่าน)");
    // The name is preferred and the address stands in when the name is blank; the test above has
    // made sure that one of them has text.
    return QStringLiteral("USB ") + (name.isEmpty() ? mac : name);
}

}  // namespace korvanta
