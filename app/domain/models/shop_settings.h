#pragma once
// The whole profile of the signed-in shop and every shop-wide setting in one
// value, plus this device's printers and card reader. It has no JSON form of
// its own: the shop profile store reads and writes it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <iosfwd>
#include <optional>

#include "app/domain/models/payment_channel.h"
#include "app/domain/models/printer_config.h"
#include "app/domain/models/service_fees.h"

class QDebug;

namespace korvanta {

struct ShopSettings {
    QString storeId;
    QString shopName = defaultShopName();
    QString address;
    QString phone;
    QString taxId;
    QString branchName = QStringLiteral("สำนักงานใหญ่");
    std::optional<QByteArray> logoBytes;
    QList<QByteArray> customerDisplayImages;  // in display order
    bool vatEnabled = false;
    double vatRate = 0.07;  // a fraction
    bool pricesIncludeVat = true;
    QString promptPayId;
    QString promptPayName;
    double pointsPerBaht = 0;
    QString receiptHeader;
    QString receiptFooter = QStringLiteral("ขอบคุณที่อุดหนุน");
    double approxCostPercent = 80;
    QString taxCompanyName;
    bool printTaxOnSlip = true;
    bool printLogoOnSlip = true;
    bool printPromptPayOnSlip = false;
    SlipPrinterConfig slipPrinter;
    StickerPrinterConfig stickerPrinter;
    ThaiIdCardReaderConfig idCardReader;
    QList<PaymentChannel> paymentChannels = PaymentChannel::builtins();
    ShopServiceFees serviceFees;
    bool onlineOrdersEnabled = false;
    QString lineId;
    QString liffId;
    // A secret the owner types in: never printed, logged or put in an error.
    QString lineChannelAccessToken;
    QString tillShiftIconId = QStringLiteral("shift");
    QString tillServicesIconId = QStringLiteral("services");
    std::optional<double> shopLat;
    std::optional<double> shopLng;
    int sessionLockMinutes = 0;  // 0 = off
    // Standard base64 of logoBytes as setLogo made it, and the bytes it was
    // made from (shared, not copied). Many customer-display pushes of one
    // shop then encode its logo once; a logo assigned directly is encoded
    // on each ask instead.
    QByteArray logoBase64Source;
    QString logoBase64Text;

    // Sets logoBytes and encodes it once.
    void setLogo(std::optional<QByteArray> bytes);
    // Standard base64 (with padding) of logoBytes, "" without a logo.
    QString logoBase64() const;

    // The fresh settings of a shop.
    static ShopSettings freshFor(const QString& storeId);
    static QString defaultShopName();

    bool hasShopLocation() const;
    // The company name for tax documents, else the shop name.
    QString taxDisplayName() const;

    // A one-line summary for debugging; the access token shows only as set or not.
    QString debugText() const;

    // Compares the profile and the device settings that matter to it; not
    // receiptHeader, not the pixels of display images, not printer addresses.
    bool operator==(const ShopSettings& o) const;
};

QDebug operator<<(QDebug d, const ShopSettings& s);
// Test printers use this, so a failing comparison never shows the token.
void PrintTo(const ShopSettings& s, std::ostream* os);

}  // namespace korvanta
