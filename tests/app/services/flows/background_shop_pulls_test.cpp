/*
 * Seeds cloud documents for several kinds of shop data, runs each pull listed in
 * kBackgroundShopPullNames, then reads every seeded kind back through its own store. The documents
 * must be in place before the loop, since a pull takes what the cloud holds at that moment. The
 * reads come after all pulls, so they also show that no later pull wiped an earlier one's data.
 */
#include "app/services/flows/background_shop_pulls.h"

#include "app/services/catalog/catalog_test_support.h"
#include "app/services/catalog/shop_category_order_store.h"
#include "app/services/catalog/shop_shelf_order_store.h"
#include "app/services/delivery/delivery_courier_store.h"
#include "app/services/members/member_store.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/shift/shift_store.h"
#include "platform/json/json.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

using BackgroundPullsTest = CatalogStoreTest;

TEST_F(BackgroundPullsTest, EveryFamilyReachesItsStore) {
    putDoc("shopShelfOrder", R"({"orders":{"s1":["a","b"]}})");
    putDoc("shopCategoryOrder", R"({"order":["c2","c1"]})");
    putDoc("shopShifts", R"({"shifts":[{"id":"sh1","openedAt":"2026-05-01T09:00:00"}]})");
    putDoc("shopMembers",
           R"({"members":[{"id":"m1","storeId":"0812345678","phone":"0891234567","points":5}]})");
    putDoc("shopNotifications",
           R"({"items":[{"id":"n_1","storeId":"0812345678","type":"lowStock","title":"t"}]})");
    // A courier another till saved.
    putDoc(
        "shopCouriers",
        R"({"couriers":[{"id":"c_1","storeId":"0812345678","name":"Anna","commissionKind":"fixed","commissionValue":25}]})");
    BackgroundShopPulls& pulls = cloud.ctx().providers().read(backgroundShopPullsProvider);
    // Driven by the table, so a family added there is run here too and fails if its pull only logs
    // that it is not available.
    for (const auto& [which, name] : kBackgroundShopPullNames) {
        SCOPED_TRACE(name);
        // Cleared each round, so an entry left by one family cannot be blamed on the next.
        log.clear();
        cloud.run(pulls.pullFromCloud(which, shop));
        EXPECT_FALSE(log.contains(QStringLiteral("BackgroundShopPulls not available yet: ") +
                                  QLatin1String(name)));
    }
    EXPECT_EQ(ShopShelfOrderStore::loadAll(cloud.ctx(), shop),
              (ShopShelfOrderStore::ShelfOrders{{"s1", {"a", "b"}}}));
    EXPECT_EQ(ShopCategoryOrderStore::loadOrderedIds(cloud.ctx(), shop), (QStringList{"c2", "c1"}));
    const QList<Member> members = cloud.ctx().get<MemberStore>().forStore(shop);
    // Asserted, not expected: indexing an empty list below would end the whole run.
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members[0].points, 5);
    const QList<ShopNotification> notes =
        cloud.ctx().providers().read(notificationStoreProvider).forStore(shop);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].id, QStringLiteral("n_1"));
    EXPECT_TRUE(cloud.ctx().providers().read(shiftStoreProvider).byId(QStringLiteral("sh1")));
    // Read through the store's device-side load, so the courier must have been saved by the pull
    // and not merely fetched.
    const QList<DeliveryCourier> couriers =
        cloud.run(DeliveryCourierStore::load(cloud.ctx(), shop));
    ASSERT_EQ(couriers.size(), 1);
    EXPECT_EQ(couriers[0].name, QStringLiteral("Anna"));
    EXPECT_EQ(couriers[0].commissionKind, CourierCommissionKind::fixed);
}

}  // namespace
