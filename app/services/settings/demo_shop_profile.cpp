/*
 * Lays fixed sample details over the settings of a demo shop and hands back those of other shops
 * as they came. It changes a copy, and fresh demo settings go through the same overlay.
 */
#include "app/services/settings/demo_shop_profile.h"

#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/build_settings.h"

namespace korvanta {

ShopSettings protectDemoProfile(const ShopSettings& settings) {
    if (!DemoShop::isDemo(settings.storeId)) return settings;
    ShopSettings s = settings;
    s.shopName = settings::demoShopName();
    s.taxCompanyName = settings::demoShopName();
    s.address = QStringLiteral("ที่อยู่ตัวอย่างสำหรับสาธิตระบบ");
    s.phone = DemoShop::storeId();
    s.taxId.clear();
    s.promptPayId.clear();
    s.promptPayName.clear();
    s.lineId.clear();
    s.liffId.clear();
    s.lineChannelAccessToken.clear();
    s.branchName = QStringLiteral("สาขาสาธิต");
    s.printPromptPayOnSlip = false;
    s.onlineOrdersEnabled = false;
    s.receiptHeader = QStringLiteral("ใบเสร็จตัวอย่าง · ไม่มีการรับเงินจริง");
    s.receiptFooter = settings::demoShopName() + QStringLiteral(" · สำหรับทดลองใช้งานเท่านั้น");
    s.slipPrinter.openDrawerOnPrint = false;
    QList<PaymentChannel> channels = PaymentChannel::builtins();
    // Set by kind on each channel, so the defaults of the built-in list do not matter; the list
    // replaces whatever channels the settings held.
    for (PaymentChannel& c : channels) c.enabled = c.kind == PaymentChannelKind::cash;
    s.paymentChannels = channels;
    s.setLogo(std::nullopt);
    s.customerDisplayImages.clear();
    s.shopLat.reset();
    s.shopLng.reset();
    return s;
}

ShopSettings demoDefaultSettings(const QString& storeId) {
    ShopSettings s = ShopSettings::freshFor(storeId);
    s.shopName = settings::demoShopName();
    // For an id that is not a demo one this returns s unchanged, with the demo name set above.
    return protectDemoProfile(s);
}

}  // namespace korvanta
