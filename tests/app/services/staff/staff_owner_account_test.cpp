/*
 * Tests how a shop's staff roster and the copy kept in its owner account follow each other. The
 * fixture seeds accounts as stored JSON and hands the staff store an accessor to the account store
 * of the same engine. Staff writes then flow out to the account copy, and a reload flows from that
 * copy back into the staff store. The last test covers an owner's PIN change when there is no
 * cloud to carry it.
 */
#include "app/services/staff/owner_pin_cloud.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "staff_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

ShopAuthAccount account(const QString& storeId, QList<ShopStaff> roster = {},
                        bool cloudPassword = false) {
    ShopAuthAccount a;
    a.storeId = storeId;
    a.phone = storeId;
    a.passwordHash = ShopAuthStore::hashPassword(QStringLiteral("secret"));
    a.shopName = QStringLiteral("Shop ") + storeId;
    a.staffRoster = std::move(roster);
    a.cloudPasswordEnabled = cloudPassword;
    a.createdAt = DateTime::local(2026, 1, 1);
    return a;
}

// The staff store of an engine whose owner accounts are seeded.
class StaffOwnerAccountTest : public ::testing::Test {
protected:
    StaffEngine engine;

    void seedAccounts(const QList<ShopAuthAccount>& accounts) {
        Json list = Json::array();
        for (const ShopAuthAccount& a : accounts) list.push_back(a.toJson());
        engine.seedText(QLatin1String(ShopAuthStore::kStorageKey), jsonDump(list));
    }
    ShopAuthStore& accounts() { return engine.ctx().get<ShopAuthStore>(); }
    // Sets the accessor again on each call, so a test using this helper has the account store
    // attached. The lambda holds a plain pointer, valid only as long as that account store lives.
    StaffStore& store() {
        StaffStore& s = engine.store();
        ShopAuthStore* auth = &accounts();
        s.setAuthStoreAccessor([auth] { return auth; });
        return s;
    }
    // Dereferences the lookup unchecked, so the shop must have been passed to seedAccounts()
    // first.
    QList<ShopStaff> rosterOf(const QString& storeId) {
        engine.run(accounts().hydrate());
        return accounts().byStoreId(storeId)->staffRoster;
    }
};

TEST_F(StaffOwnerAccountTest, EveryWriteCopiesTheShopsRosterIntoItsOwnerAccount) {
    const ShopStaff other = staffRow("b1", kShopB, "Bee");
    seedAccounts({account(kShopA), account(kShopB, {other})});
    const ShopStaff owner =
        engine.run(store().ensureOwner(QStringLiteral("Boss"), QStringLiteral("1111"), kShopA));
    const ShopStaff ann = engine.run(store().upsert(staffRow("c1", kShopA, "Ann")));
    EXPECT_EQ(rosterOf(kShopA), (QList<ShopStaff>{owner, ann}));
    // Shop B's row was put in its account by the seed alone; writes for shop A must not empty or
    // replace it.
    EXPECT_EQ(rosterOf(kShopB), QList<ShopStaff>{other});

    engine.run(store().deleteStaff(QStringLiteral("c1"), kShopA));
    EXPECT_EQ(rosterOf(kShopA), QList<ShopStaff>{owner});
}

TEST_F(StaffOwnerAccountTest, ReloadImportsTheAccountRosterUnlessItNamesAnotherShop) {
    LogCapture log;
    // An account row without a shop id is accepted and takes the id of the account that holds it.
    ShopStaff unscoped = staffRow("c2", QString(), "From account");
    seedAccounts(
        {account(kShopA, {unscoped}), account(kShopB, {staffRow("x1", kShopA, "Wrong shop")})});
    engine.seedRows({staffRow("c1", kShopA, "Ann")});

    engine.run(store().reloadForSync(kShopA));
    EXPECT_EQ(idsOf(store().forStore(kShopA)), (QStringList{"c1", "c2"}));
    EXPECT_EQ(store().byId(QStringLiteral("c2"), kShopA)->storeId, kShopA);

    // x1 sits in shop B's account but names shop A, so it must land in neither shop. The reload
    // itself still ends normally and the failure shows only in the log.
    engine.run(store().reloadForSync(kShopB));
    EXPECT_TRUE(store().forStore(kShopB).isEmpty());
    EXPECT_FALSE(store().containsId(QStringLiteral("x1")));
    EXPECT_TRUE(log.contains(QStringLiteral("staff import auth roster failed: ")));
}

TEST_F(StaffOwnerAccountTest, AnEngineWithoutTheOwnerPinCloudNeverLetsTheOwnerPinChange) {
    seedAccounts({account(kShopA)});
    const ShopStaff owner = staffRow("o1", kShopA, "Boss", StaffRole::owner);
    StoreSession session;
    // The session is the owner acting on the owner's own row, yet a null cloud must end in
    // StateError.
    session.storeId = kShopA;
    session.staffId = owner.id;
    session.staffRole = StaffRole::owner;
    EXPECT_THROW(engine.run(updateCloudOwnerPinBeforeStaffSave(engine.ctx(), session, nullptr,
                                                               QStringLiteral("4321"), owner)),
                 platform::StateError);
}

}  // namespace
