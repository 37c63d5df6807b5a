/*
 * Pins the starting values of a new shop's settings, what counts as a change between two settings,
 * and how the LINE access token is kept out of text output. Equality is deliberately partial: some
 * fields are ignored and the display images are compared only by count and size, so a caller
 * relying on == will not notice every edit. The remaining cases cover the rules for a usable
 * location and for the name printed on tax documents.
 */
#include "app/domain/models/shop_settings.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <cmath>

#include "platform/log/log.h"

using namespace korvanta;

namespace {
// The tests search for the prefix Xq9Z as well as the full value, so a shortened token in the
// output is caught too.
const QString kToken = QStringLiteral("Xq9Zsecret+Line/Token=");
}  // namespace

TEST(ShopSettings, FreshValue) {
    const auto s = ShopSettings::freshFor(QStringLiteral("0812345678"));
    EXPECT_EQ(s.storeId, QStringLiteral("0812345678"));
    EXPECT_EQ(s.shopName, QStringLiteral("KORVANTA"));
    EXPECT_EQ(s.branchName, QStringLiteral("สำนักงานใหญ่"));
    EXPECT_EQ(s.receiptFooter, QStringLiteral("ขอบคุณที่อุดหนุน"));
    EXPECT_EQ(s.paymentChannels, PaymentChannel::builtins());
    // Adding or removing a built-in channel means updating this count.
    EXPECT_EQ(s.paymentChannels.size(), 14);
    EXPECT_FALSE(s.vatEnabled);
    EXPECT_DOUBLE_EQ(s.vatRate, 0.07);
    EXPECT_TRUE(s.pricesIncludeVat);
    EXPECT_DOUBLE_EQ(s.approxCostPercent, 80);
    EXPECT_DOUBLE_EQ(s.pointsPerBaht, 0);
    EXPECT_FALSE(s.logoBytes.has_value());
    EXPECT_TRUE(s.customerDisplayImages.isEmpty());
    EXPECT_FALSE(s.hasShopLocation());
    EXPECT_EQ(s.serviceFees, ShopServiceFees());
    EXPECT_EQ(s.idCardReader.device.linkType, PrinterLinkType::usb);
    EXPECT_EQ(s.tillShiftIconId, QStringLiteral("shift"));
    EXPECT_EQ(s.tillServicesIconId, QStringLiteral("services"));
    EXPECT_EQ(s.sessionLockMinutes, 0);
    EXPECT_TRUE(s.printTaxOnSlip && s.printLogoOnSlip && !s.printPromptPayOnSlip);
}

TEST(ShopSettings, EqualityLeavesOutHeaderPixelsAndPrinterAddresses) {
    ShopSettings a;
    // b's images get other bytes but the same sizes, 4 and 2, and must still compare equal.
    // Changing the second one to three bytes in the list below makes the settings differ.
    a.customerDisplayImages = {QByteArray("abcd"), QByteArray("xy")};
    ShopSettings b = a;
    b.receiptHeader = QStringLiteral("ร้านดี");
    b.customerDisplayImages = {QByteArray("wxyz"), QByteArray("pq")};
    b.slipPrinter.device.host = QStringLiteral("10.0.0.9");
    b.slipPrinter.cutAfterPrint = true;
    b.stickerPrinter.customWidthMm = 77;
    b.stickerPrinter.device.port = 1;
    b.idCardReader.device.deviceName = QStringLiteral("reader");
    EXPECT_EQ(a, b);

    // Each entry changes one thing that equality must notice. Setting logoBytes to an empty
    // QByteArray counts as well, because an optional holding an empty value differs from one
    // holding none.
    const std::function<void(ShopSettings&)> changes[] = {
        [](ShopSettings& s) { s.customerDisplayImages[1] = QByteArray("xyz"); },
        [](ShopSettings& s) { s.customerDisplayImages.removeLast(); },
        [](ShopSettings& s) { s.logoBytes = QByteArray(); },
        [](ShopSettings& s) { s.receiptFooter.clear(); },
        [](ShopSettings& s) { s.taxCompanyName = QStringLiteral("บจก."); },
        [](ShopSettings& s) { s.slipPrinter.fontScale = SlipFontScale::large; },
        [](ShopSettings& s) { s.slipPrinter.device.linkType = PrinterLinkType::usb; },
        [](ShopSettings& s) { s.stickerPrinter.labelSize = StickerLabelSize::custom; },
        [](ShopSettings& s) { s.stickerPrinter.device.enabled = true; },
        [](ShopSettings& s) { s.idCardReader.device.macAddress = QStringLiteral("AA"); },
        [](ShopSettings& s) { s.paymentChannels[0].enabled = false; },
        [](ShopSettings& s) { s.serviceFees.billPayFee = 20; },
        [](ShopSettings& s) { s.lineChannelAccessToken = kToken; },
        [](ShopSettings& s) { s.shopLng = 100.5; },
        [](ShopSettings& s) { s.sessionLockMinutes = 5; },
        [](ShopSettings& s) { s.pointsPerBaht = 0.01; },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        // Starts from a fresh copy each time, so an earlier change cannot hide a later one that
        // equality misses.
        ShopSettings c = a;
        changes[i](c);
        EXPECT_FALSE(a == c) << "change " << i;
    }

    // Both logos are four bytes long, so only a comparison of their content can tell them apart,
    // unlike the display images.
    ShopSettings withLogo = a;
    withLogo.logoBytes = QByteArray("PNG1");
    ShopSettings otherLogo = a;
    otherLogo.logoBytes = QByteArray("PNG2");
    EXPECT_FALSE(withLogo == otherLogo);
}

TEST(ShopSettings, LocationAndTaxName) {
    ShopSettings s;
    // One coordinate is not enough, and NaN counts as no coordinate. The pair 0, 0 is a valid
    // place, so zero must not be used to mean "not set".
    s.shopLat = 13.75;
    EXPECT_FALSE(s.hasShopLocation());
    s.shopLng = 100.5;
    EXPECT_TRUE(s.hasShopLocation());
    s.shopLng = std::nan("");
    EXPECT_FALSE(s.hasShopLocation());
    s.shopLat = 0;
    s.shopLng = 0;
    EXPECT_TRUE(s.hasShopLocation());

    s.shopName = QStringLiteral("ร้านป้าแดง");
    // A company name made only of spaces counts as missing and gives way to the shop name; a real
    // one is trimmed.
    s.taxCompanyName = QStringLiteral("   ");
    EXPECT_EQ(s.taxDisplayName(), QStringLiteral("ร้านป้าแดง"));
    s.taxCompanyName = QStringLiteral("  บริษัท แดง จำกัด ");
    EXPECT_EQ(s.taxDisplayName(), QStringLiteral("บริษัท แดง จำกัด"));
}

TEST(ShopSettings, AccessTokenNeverShowsInDebugText) {
    ShopSettings s;
    s.lineId = QStringLiteral("@shop");
    s.shopName = QStringLiteral("%12 %13");  // placeholders in shop text stay literal
    s.lineChannelAccessToken = kToken;

    const QString text = s.debugText();
    EXPECT_FALSE(text.contains(kToken)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Xq9Z")));
    EXPECT_TRUE(text.contains(QStringLiteral("lineChannelAccessToken: <set>")));
    EXPECT_TRUE(text.contains(QStringLiteral("shopName: %12 %13")));
    EXPECT_TRUE(text.contains(QStringLiteral("@shop")));

    // The stream operator is a separate route to text from debugText(), so it is checked on its
    // own.
    QString viaQDebug;
    QDebug(&viaQDebug) << s;
    EXPECT_FALSE(viaQDebug.contains(QStringLiteral("Xq9Z")));
    // GoogleTest prints values this way when an EXPECT_EQ on settings fails, so the token must
    // stay out of test logs too.
    EXPECT_FALSE(
        QString::fromStdString(::testing::PrintToString(s)).contains(QStringLiteral("Xq9Z")));

    // The capture has to exist before debugLog is called, or the line would not be among those it
    // returns.
    platform::LogCapture log;
    platform::debugLog(QStringLiteral("settings: ") + text);
    for (const auto& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("Xq9Z")));

    // The text still tells a set token from an empty one, which helps when tracing a setup problem
    // without revealing the value.
    s.lineChannelAccessToken.clear();
    EXPECT_TRUE(s.debugText().contains(QStringLiteral("lineChannelAccessToken: <empty>")));
}
