/*
 * Checks how a session's staff rights and owner status follow from the roster and the session. A
 * table of sessions goes straight to the two deciding functions; a second test reads the same
 * answers through providers and counts how often listeners hear of a change. In both, a matching
 * roster row outranks what the session claims.
 */
#include "app/services/staff/staff_cells.h"
#include "staff_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

StoreSession session(const QString& staffId, std::optional<StaffRole> role = std::nullopt,
                     std::optional<StaffPermissionSet> permissions = std::nullopt,
                     bool isAdmin = false, const QString& storeId = kShopA) {
    StoreSession s;
    s.storeId = storeId;
    s.staffId = staffId;
    s.staffRole = role;
    s.permissions = permissions;
    s.isAdmin = isAdmin;
    return s;
}

TEST(StaffRights, TheRosterRowDecidesAndTheSessionOnlyForAnUnseenRoster) {
    using P = StaffPermission;
    const StaffPermissionSet custom{P::sell, P::reports};
    const StaffPermissionSet all = allStaffPermissions();
    const StaffPermissionSet cashier = defaultStaffPermissions(StaffRole::cashier);
    // Pins the sizes of the full and cashier sets. As 19 and 12 differ, a case expecting one
    // cannot pass by getting the other.
    ASSERT_EQ(all.size(), 19u);
    ASSERT_EQ(cashier.size(), 12u);

    StaffEngine engine;
    ShopStaff withRights = staffRow("c1", kShopA, "Ann");
    withRights.permissions = custom;
    ShopStaff off = staffRow("off", kShopA, "Off", StaffRole::owner);
    off.active = false;
    engine.seedRows({withRights, off, staffRow("o1", kShopA, "Boss", StaffRole::owner),
                     staffRow("b1", kShopB, "Bee")});
    const StaffStore& store = engine.store();
    // No row is seeded for this shop, so its roster is unknown and the session's own claims may
    // count.
    const QString unseenShop = QStringLiteral("0861111111");

    // The roster wins in both directions: c1 claims owner but gets its two custom rights, while o1
    // claims cashier but gets all 19. An inactive row or an id missing from a known roster gives
    // nothing. An id known from another shop gives nothing either, even where the session's shop
    // is unseen. For a truly unseen id, explicit permissions beat the role, the admin flag grants
    // all rights without making an owner, and no role at all counts as cashier.
    const struct {
        const char* what;
        std::optional<StoreSession> session;
        StaffPermissionSet rights;
        bool owner;
    } cases[] = {
        {"no session", std::nullopt, {}, false},
        {"roster row", session("c1", StaffRole::owner), custom, false},
        {"roster owner", session("o1", StaffRole::cashier), all, true},
        {"inactive row", session("off", StaffRole::owner), {}, false},
        {"known roster, unknown id", session("ghost", StaffRole::owner), {}, false},
        {"id of another shop",
         session("b1", StaffRole::owner, std::nullopt, false, unseenShop),
         {},
         false},
        {"unseen owner", session("x", StaffRole::owner, std::nullopt, false, unseenShop), all,
         true},
        {"unseen cashier", session("x", StaffRole::cashier, std::nullopt, false, unseenShop),
         cashier, false},
        {"unseen cashier with rights", session("x", StaffRole::cashier, custom, false, unseenShop),
         custom, false},
        {"unseen, admin flag only", session("x", std::nullopt, std::nullopt, true, unseenShop), all,
         false},
        {"unseen, no role", session("x", std::nullopt, std::nullopt, false, unseenShop), cashier,
         false},
    };
    for (const auto& c : cases) {
        // The missing session is passed as a null pointer, which both functions must accept.
        const StoreSession* s = c.session ? &*c.session : nullptr;
        EXPECT_EQ(sessionStaffPermissions(s, store), c.rights) << c.what;
        EXPECT_EQ(sessionIsShopOwner(s, store), c.owner) << c.what;
    }
}

TEST(StaffCells, RightsFollowTheSessionAndTheRosterAndNotifyOnlyOnChange) {
    StaffEngine engine;
    engine.seedRows({staffRow("c1", kShopA, "Ann")});
    ProviderContainer& cells = engine.ctx().providers();
    StaffStore& store = cells.read(staffStoreProvider);
    // Loading has to be over before the listener is added, or a change caused by the load could be
    // counted below.
    engine.drain(10);
    ASSERT_TRUE(store.loaded());

    int notified = 0;
    Subscription sub = cells.listen(staffPermissionsProvider, [&notified] { ++notified; });
    EXPECT_TRUE(cells.read(staffPermissionsProvider).empty());

    cells.set(sessionProvider,
              std::make_shared<const StoreSession>(session("c1", StaffRole::cashier)));
    EXPECT_EQ(cells.read(staffPermissionsProvider), defaultStaffPermissions(StaffRole::cashier));
    EXPECT_FALSE(cells.read(isShopOwnerProvider));
    EXPECT_EQ(notified, 1);

    // A roster change that leaves the rights as they were says nothing.
    ShopStaff renamed = *store.byId(QStringLiteral("c1"), kShopA);
    renamed.name = QStringLiteral("Ann 2");
    engine.run(store.upsert(renamed));
    EXPECT_EQ(notified, 1);

    // The session still says cashier; the roster row alone lifts the rights to the full set.
    ShopStaff promoted = renamed;
    promoted.role = StaffRole::admin;
    engine.run(store.upsert(promoted));
    EXPECT_EQ(cells.read(staffPermissionsProvider), allStaffPermissions());
    EXPECT_EQ(notified, 2);

    // A null session takes the rights away again although the roster row remains, which makes the
    // third change.
    cells.set(sessionProvider, SessionPtr());
    EXPECT_TRUE(cells.read(staffPermissionsProvider).empty());
    EXPECT_FALSE(cells.read(isShopOwnerProvider));
    EXPECT_EQ(notified, 3);
}

}  // namespace
