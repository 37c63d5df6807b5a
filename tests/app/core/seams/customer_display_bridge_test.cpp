/*
 * Checks what the customer display shows as the shop changes, and how a snapshot gets its money
 * fields. The first test writes the session and settings cells in sequence and reads
 * bridge.current() after the writes, so an expectation there depends on the cart pushed and the
 * shop set before it. The second works on plain values, with no engine.
 */
#include "app/core/seams/customer_display_bridge.h"

#include <gtest/gtest.h>

#include "app/core/providers/app_providers.h"
#include "app/domain/models/cart_line.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {
namespace {

SessionPtr session(const QString& storeId) {
    StoreSession s;
    s.storeId = storeId;
    return std::make_shared<const StoreSession>(s);
}

ShopSettings settingsOf(const QString& storeId, const QString& name) {
    ShopSettings s;
    s.storeId = storeId;
    s.shopName = name;
    return s;
}

TEST(CustomerDisplayBridge, FollowsTheShopAndItsBranding) {
    EngineFixture fx;
    platform::ProviderContainer& cells = fx.ctx->providers();
    // The bridge is read before the session and settings are set, so both writes reach a bridge
    // that already exists.
    CustomerDisplayBridge& bridge = cells.read(customerDisplayBridgeProvider);
    cells.set(sessionProvider, session(QStringLiteral("shop_a")));
    cells.set(shopSettingsProvider, settingsOf(QStringLiteral("shop_a"), QStringLiteral("ร้านเอ")));

    CustomerDisplaySnapshot cart;
    cart.mode = CustomerDisplayMode::cart;
    cart.totalHint = 20;
    bridge.pushLean(cart);

    // A rename while the cart shows keeps the cart.
    ShopSettings renamed = settingsOf(QStringLiteral("shop_a"), QStringLiteral("ร้านเอใหม่"));
    // The bytes of "png" are 70 6E 67 in hex, which Base64 writes as cG5n, the logo text expected
    // below.
    renamed.logoBytes = QByteArray("png");
    cells.set(shopSettingsProvider, renamed);
    EXPECT_EQ(bridge.current().mode, CustomerDisplayMode::cart);
    EXPECT_EQ(bridge.current().totalHint, 20);
    EXPECT_EQ(bridge.current().shopName, QStringLiteral("ร้านเอใหม่"));
    EXPECT_EQ(bridge.current().shopLogoB64, QStringLiteral("cG5n"));

    // The same shop signing in again leaves the display alone.
    cells.set(sessionProvider, session(QStringLiteral("shop_a")));
    EXPECT_EQ(bridge.current().mode, CustomerDisplayMode::cart);

    // A null session is a sign-out. The comparison takes the whole idle snapshot, not just the
    // mode.
    cells.set(sessionProvider, SessionPtr());
    EXPECT_EQ(bridge.current(), CustomerDisplaySnapshot::idle());

    bridge.pushLean(cart);
    // Settings of another shop are enough to drop the cart, with no session set in between.
    cells.set(shopSettingsProvider, settingsOf(QStringLiteral("shop_b"), QStringLiteral("ร้านบี")));
    EXPECT_EQ(bridge.current().mode, CustomerDisplayMode::idle);
    EXPECT_EQ(bridge.current().shopName, QStringLiteral("ร้านบี"));
}

TEST(CustomerDisplaySnapshot, ShopMoneyGivenOrFromTheShop) {
    ShopSettings s;
    s.vatEnabled = true;
    s.pricesIncludeVat = false;
    s.shopName = QStringLiteral("ร้านเอ");
    // Prices exclude VAT here, so 7% comes on top: 100 gives 7 of VAT and a net total of 107.
    const CustomerDisplaySnapshot own = CustomerDisplaySnapshot().withShopMoney(s, 100);
    EXPECT_DOUBLE_EQ(*own.vatAmount, 7);
    EXPECT_DOUBLE_EQ(*own.netTotal, 107);
    EXPECT_EQ(own.vatLabel, QStringLiteral("ภาษีมูลค่าเพิ่ม 7%"));
    EXPECT_EQ(own.shopName, QStringLiteral("ร้านเอ"));
    EXPECT_EQ(own.shopLogoB64, QString());

    // An explicit third argument of 0 wins over the settings: the total stays 100, and the
    // snapshot says VAT off and prices inclusive, the opposite of s on both.
    const CustomerDisplaySnapshot given = CustomerDisplaySnapshot().withShopMoney(s, 100, 0);
    EXPECT_EQ(given.netTotal, 100);
    EXPECT_EQ(given.vatEnabled, false);
    EXPECT_EQ(given.pricesIncludeVat, true);

    s.vatEnabled = false;
    EXPECT_EQ(CustomerDisplaySnapshot().withShopMoney(s, 100).vatLabel,
              QStringLiteral("ภาษีมูลค่าเพิ่ม (ปิดอยู่)"));

    CartLine line;
    line.name = QStringLiteral("น้ำ");
    line.qty = 2;
    // A unit price of 9 below the list price of 10 counts as a promotion; at 10 against 10 there
    // is none.
    line.unitPrice = 9;
    line.listPrice = 10;
    EXPECT_EQ(CustomerDisplayLine::fromCart(line).promoPrice, 9);
    line.unitPrice = 10;
    EXPECT_FALSE(CustomerDisplayLine::fromCart(line).promoPrice);

    const CustomerDisplaySnapshot moved = CustomerDisplaySnapshot().copyWith(
        {.mode = CustomerDisplayMode::thankYou, .message = QStringLiteral("ขอบคุณ")});
    EXPECT_EQ(moved.mode, CustomerDisplayMode::thankYou);
    EXPECT_EQ(moved.message, QStringLiteral("ขอบคุณ"));
    EXPECT_FALSE(moved.shopName);
}

}  // namespace
}  // namespace korvanta::testing
