/*
 * Implements the behaviour of the shop settings value: logo handling with a cached base64 text, a
 * few derived readings, equality and debug output. setLogo stores the image and encodes it once;
 * logoBase64 returns that text as long as the logo still uses the same buffer and encodes again
 * otherwise. Both debug printers go through debugText, which shows the channel access token only
 * as set or empty.
 */
#include "app/domain/models/shop_settings.h"

#include <QDebug>
#include <QStringList>
#include <cmath>
#include <ostream>

#include "app/domain/build_settings.h"

namespace korvanta {

namespace {
// Stands in for the images in operator==: pictures of 3 and 5 bytes give {3, 5}, so number, order
// and sizes are compared without reading the contents.
QList<qsizetype> byteLengths(const QList<QByteArray>& images) {
    QList<qsizetype> out;
    out.reserve(images.size());
    for (const auto& i : images) out.append(i.size());
    return out;
}
}  // namespace

// Everything except the store id keeps the default given in the class.
ShopSettings ShopSettings::freshFor(const QString& storeId) {
    ShopSettings s;
    s.storeId = storeId;
    return s;
}

QString ShopSettings::defaultShopName() { return QString::fromLatin1(settings::kAppName); }

// No logo and an empty one both clear the cache, though logoBytes keeps the difference between
// them.
void ShopSettings::setLogo(std::optional<QByteArray> bytes) {
    logoBytes = std::move(bytes);
    if (logoBytes && !logoBytes->isEmpty()) {
        // Shares the buffer instead of copying the bytes. As two owners now hold it, a later write
        // into logoBytes detaches to a new buffer, the addresses differ, and logoBase64 does not
        // return the old text.
        logoBase64Source = *logoBytes;
        logoBase64Text = QString::fromLatin1(logoBytes->toBase64());
    } else {
        logoBase64Source.clear();
        logoBase64Text.clear();
    }
}

QString ShopSettings::logoBase64() const {
    if (!logoBytes || logoBytes->isEmpty()) return QString();
    // The same shared buffer is the same logo; the source copy keeps that
    // buffer alive, so its address cannot be reused by another logo.
    if (logoBase64Source.constData() == logoBytes->constData() &&
        logoBase64Source.size() == logoBytes->size())
        return logoBase64Text;
    // Reached when logoBytes was changed without setLogo. The method is const and does not store
    // the result, so each such call encodes the whole image again.
    return QString::fromLatin1(logoBytes->toBase64());
}

// Needs both coordinates, each a finite number; one alone, a NaN or an infinity counts as no
// location. A coordinate of 0 is valid, as the optional is tested and not its value.
bool ShopSettings::hasShopLocation() const {
    return shopLat && shopLng && std::isfinite(*shopLat) && std::isfinite(*shopLng);
}

// A company name of only spaces trims to nothing and gives way to shopName, which is returned
// untrimmed.
QString ShopSettings::taxDisplayName() const {
    const QString company = taxCompanyName.trimmed();
    return company.isEmpty() ? shopName : company;
}

// Listed by hand, so a new setting is ignored until it is added here. Display images count only by
// their sizes: swapping one for another of the same length leaves the settings equal. The logo is
// compared by content, and a missing logo differs from an empty one. The cached base64 text is
// left out because it only follows from the logo.
bool ShopSettings::operator==(const ShopSettings& o) const {
    return storeId == o.storeId && shopName == o.shopName && address == o.address &&
           phone == o.phone && taxId == o.taxId && branchName == o.branchName &&
           taxCompanyName == o.taxCompanyName && vatEnabled == o.vatEnabled &&
           vatRate == o.vatRate && pricesIncludeVat == o.pricesIncludeVat &&
           printTaxOnSlip == o.printTaxOnSlip && printLogoOnSlip == o.printLogoOnSlip &&
           printPromptPayOnSlip == o.printPromptPayOnSlip && promptPayId == o.promptPayId &&
           promptPayName == o.promptPayName && receiptFooter == o.receiptFooter &&
           approxCostPercent == o.approxCostPercent && pointsPerBaht == o.pointsPerBaht &&
           logoBytes == o.logoBytes &&
           byteLengths(customerDisplayImages) == byteLengths(o.customerDisplayImages) &&
           slipPrinter.paperSize == o.slipPrinter.paperSize &&
           slipPrinter.fontScale == o.slipPrinter.fontScale &&
           slipPrinter.device.enabled == o.slipPrinter.device.enabled &&
           slipPrinter.device.linkType == o.slipPrinter.device.linkType &&
           stickerPrinter.labelSize == o.stickerPrinter.labelSize &&
           stickerPrinter.device.enabled == o.stickerPrinter.device.enabled &&
           stickerPrinter.device.linkType == o.stickerPrinter.device.linkType &&
           idCardReader.device.enabled == o.idCardReader.device.enabled &&
           idCardReader.device.macAddress == o.idCardReader.device.macAddress &&
           paymentChannels == o.paymentChannels && serviceFees == o.serviceFees &&
           onlineOrdersEnabled == o.onlineOrdersEnabled && lineId == o.lineId &&
           liffId == o.liffId && lineChannelAccessToken == o.lineChannelAccessToken &&
           tillShiftIconId == o.tillShiftIconId && tillServicesIconId == o.tillServicesIconId &&
           shopLat == o.shopLat && shopLng == o.shopLng &&
           sessionLockMinutes == o.sessionLockMinutes;
}

QString ShopSettings::debugText() const {
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // Ten significant digits, because the default of six would shorten 100.501762 to 100.502. With
    // only a latitude of 13.75 set, the location reads "13.75,none".
    const auto coord = [](const std::optional<double>& v) {
        return v ? QString::number(*v, 'g', 10) : QStringLiteral("none");
    };
    // Concatenated, not arg()-formatted: shop texts may hold "%1".
    const QStringList parts{
        QStringLiteral("storeId: ") + storeId,
        QStringLiteral("shopName: ") + shopName,
        QStringLiteral("branchName: ") + branchName,
        QStringLiteral("vatEnabled: ") + flag(vatEnabled),
        QStringLiteral("vatRate: ") + QString::number(vatRate),
        QStringLiteral("pricesIncludeVat: ") + flag(pricesIncludeVat),
        QStringLiteral("paymentChannels: ") + QString::number(paymentChannels.size()),
        QStringLiteral("logo: ") +
            (logoBytes ? QString::number(logoBytes->size()) + QStringLiteral(" bytes")
                       : QStringLiteral("none")),
        QStringLiteral("displayImages: ") + QString::number(customerDisplayImages.size()),
        QStringLiteral("onlineOrdersEnabled: ") + flag(onlineOrdersEnabled),
        QStringLiteral("lineId: ") + lineId,
        QStringLiteral("liffId: ") + liffId,
        QStringLiteral("lineChannelAccessToken: ") + (lineChannelAccessToken.isEmpty()
                                                          ? QStringLiteral("<empty>")
                                                          : QStringLiteral("<set>")),
        QStringLiteral("location: ") + coord(shopLat) + QLatin1Char(',') + coord(shopLng),
        QStringLiteral("sessionLockMinutes: ") + QString::number(sessionLockMinutes),
    };
    return QStringLiteral("ShopSettings(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// The saver puts the caller's quoting and spacing back on return; without it, noquote and nospace
// would stay in force for whatever is streamed next.
QDebug operator<<(QDebug d, const ShopSettings& s) {
    QDebugStateSaver saver(d);
    d.noquote().nospace() << s.debugText();
    return d;
}

// GoogleTest finds this function by its name and argument type and uses it to print settings in
// failed assertions.
void PrintTo(const ShopSettings& s, std::ostream* os) { *os << s.debugText().toStdString(); }

}  // namespace korvanta
