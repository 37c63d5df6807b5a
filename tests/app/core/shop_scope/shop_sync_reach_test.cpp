/*
 * Checks that shopNeverSyncs is true for the demo shop and for a shop installed in
 * LocalShopCloudScope, and false for another shop or an empty id.
 */
#include "app/core/shop_scope/shop_sync_reach.h"

#include <gtest/gtest.h>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "support/engine_fixture.h"

using namespace korvanta;

TEST(ShopNeverSyncs, TheDemoAndADeviceOnlyShop) {
    korvanta::testing::EngineFixture fx;
    const QString deviceOnly = QStringLiteral("0812345678");
    const QString cloud = QStringLiteral("0898765432");
    // Before the start-up check read the scope, a shop counts as one that syncs.
    EXPECT_FALSE(shopNeverSyncs(*fx.ctx, deviceOnly));
    // From here on the same id gets the opposite answer from the one above.
    fx.run(fx.ctx->get<LocalShopCloudScope>().installForNewAccount(deviceOnly));
    // The third spelling is deviceOnly once blanks and dashes are dropped: " 081-234-5678 "
    // becomes 0812345678.
    const std::pair<QString, bool> cases[] = {
        {DemoShop::storeId(), true},
        {deviceOnly, true},
        {QStringLiteral(" 081-234-5678 "), true},
        {cloud, false},
        {QString(), false},
    };
    for (const auto& [store, never] : cases)
        EXPECT_EQ(shopNeverSyncs(*fx.ctx, store), never) << store.toStdString();
}
