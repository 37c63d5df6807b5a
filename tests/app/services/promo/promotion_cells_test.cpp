/*
 * Checks that the providers hand out one PromotionStore per signed-in shop and that the promotion
 * list follows that store. The test signs in, waits for loading, saves a rule, then signs in again
 * with the same and with another shop.
 */
#include "app/services/promo/promotion_cells.h"

#include <gtest/gtest.h>

#include "app/core/providers/app_cells.h"
#include "app/services/sync/cloud/cloud_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// Each call publishes a new session object, so signing in twice to one shop changes the session
// but not the shop id.
void signIn(ProviderContainer& cells, const QString& storeId) {
    StoreSession s;
    s.storeId = storeId;
    cells.set(sessionProvider, std::make_shared<const StoreSession>(s));
}

TEST(PromotionCells, OneLoadedStorePerShopBehindTheList) {
    CloudEngine cloud;
    ProviderContainer& cells = cloud.ctx().providers();
    const QString shop = QString::fromLatin1(kShop);
    signIn(cells, shop);
    PromotionStore* first = &cells.read(promotionStoreProvider);
    EXPECT_EQ(first->storeId(), shop);
    for (int i = 0; i < 20 && !first->loaded(); ++i) cloud.advance(50);
    ASSERT_TRUE(first->loaded());  // hydration started with the store

    Promotion p;
    p.id = QStringLiteral("pr1");
    p.storeId = shop;
    p.name = QStringLiteral("ลด 5%");
    p.percentOff = 5;
    cloud.run(first->upsert(p));
    cloud.advance(0);
    ASSERT_EQ(cells.read(promotionsProvider).size(), 1);

    signIn(cells, shop);  // the same shop again keeps its store
    EXPECT_EQ(&cells.read(promotionStoreProvider), first);

    signIn(cells, QStringLiteral("0899999999"));
    EXPECT_EQ(cells.read(promotionStoreProvider).storeId(), QStringLiteral("0899999999"));
    EXPECT_TRUE(cells.read(promotionsProvider).isEmpty());
    // Gives work started by the second shop's store time to run before the engine is torn down.
    for (int i = 0; i < 20; ++i) cloud.advance(50);
}

}  // namespace
