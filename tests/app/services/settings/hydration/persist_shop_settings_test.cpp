/*
 * Checks who may save shop settings and where a save ends up. Each test signs in, publishes
 * settings in the cell without storing them, calls persistShopSettings with an edited copy and
 * then looks at the result, the stored profile and the cells. Since no profile is stored
 * beforehand, the presence of its key tells whether the save wrote anything. A refused save has to
 * leave both the store and the cells as they were.
 */
#include <gtest/gtest.h>

#include "app/services/auth/session_persistence.h"
#include "app/services/settings/shop_settings_hydration.h"
#include "hydration_fixture.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// Signs in and publishes the shop's current settings, as a hydration would.
ShopSettings open(HydrationEngine& e, StaffRole role) {
    e.signIn(HydrationEngine::session(kShopId, QStringLiteral("ร้านป้าแดง"), role));
    ShopSettings current = HydrationEngine::profile(QStringLiteral("ร้านป้าแดง"));
    // A known logo gives the logo cases something to differ from, whether the bytes are replaced
    // or removed.
    current.logoBytes = QByteArray("PNG-1");
    e.cells().set(shopSettingsProvider, current);
    return current;
}

bool persist(HydrationEngine& e, const ShopSettings& s, bool logoChanged = false) {
    return e.run(persistShopSettings(e.ctx(), s, logoChanged));
}

bool profileStored(HydrationEngine& e, const QString& storeId = kShopId) {
    return e.f.prefs->containsKey(ShopProfileStore::profileKey(storeId));
}

class PersistTest : public ::testing::Test {
protected:
    HydrationEngine e;
};

}  // namespace

TEST(NonOwnerPersistTest, MayChangeOnlyTheFieldsOutsideTheOwnersOnes) {
    struct Case {
        const char* name;
        std::function<void(ShopSettings&)> edit;
        bool logoChanged;
        bool accepted;
    };
    // Service fees and the till icon are the two edits a cashier gets through. In "logo flagged"
    // the settings are unchanged, so the flag alone is enough for a refusal.
    const Case cases[] = {
        {"receipt footer", [](ShopSettings& s) { s.receiptFooter = QStringLiteral("ลดทุกวันศุกร์"); },
         false, false},
        {"logo bytes", [](ShopSettings& s) { s.logoBytes = QByteArray("PNG-2"); }, false, false},
        {"logo removed", [](ShopSettings& s) { s.logoBytes.reset(); }, false, false},
        {"logo flagged", [](ShopSettings&) {}, true, false},
        {"points rate", [](ShopSettings& s) { s.pointsPerBaht = 0.5; }, false, false},
        {"shop location", [](ShopSettings& s) { s.shopLat = 13.75; }, false, false},
        {"service fees", [](ShopSettings& s) { s.serviceFees.billPayFee = 20; }, false, true},
        {"till icon", [](ShopSettings& s) { s.tillShiftIconId = QStringLiteral("clock"); }, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine per case, so that a profile saved by one case cannot pass for the result of
        // the next.
        HydrationEngine e;
        const ShopSettings current = open(e, StaffRole::cashier);
        ShopSettings edited = current;
        c.edit(edited);

        EXPECT_EQ(persist(e, edited, c.logoChanged), c.accepted);
        // Waits before looking, so that a late background write by a refused save would be noticed
        // too.
        e.drain();
        EXPECT_EQ(profileStored(e), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(e.cells().read(shopSettingsProvider), edited);
            EXPECT_EQ(e.storedProfile()->serviceFees, edited.serviceFees);
        } else {
            EXPECT_EQ(e.cells().read(shopSettingsProvider), current);
        }
    }
}

TEST_F(PersistTest, TheOwnerSavesUnderTheSessionsShopOnly) {
    ShopAuthAccount account;
    account.storeId = account.phone = kShopId;
    account.shopName = QStringLiteral("ร้านป้าแดง");
    // Has to come before the first use of the account store, which would otherwise load without
    // this account.
    e.storeAccounts({account});
    const ShopSettings current = open(e, StaffRole::owner);

    ShopSettings foreign = current;
    // Settings that name another shop are refused outright. They are not redirected to the
    // session's shop, and neither shop gets a profile.
    foreign.storeId = kOtherShopId;
    foreign.receiptFooter = QStringLiteral("ร้านอื่น");
    EXPECT_FALSE(persist(e, foreign));
    EXPECT_FALSE(profileStored(e));
    EXPECT_FALSE(profileStored(e, kOtherShopId));

    ShopSettings unscoped = current;
    // An empty shop id, unlike a foreign one, is accepted and filled in from the session.
    unscoped.storeId.clear();
    unscoped.shopName = QStringLiteral("ร้านป้าแดงใหม่");
    unscoped.address = QStringLiteral("5 ซอยวัด");
    // The logo changes while logoChanged stays false; for an owner the new bytes are stored all
    // the same.
    unscoped.logoBytes = QByteArray("PNG-2");
    EXPECT_TRUE(persist(e, unscoped));
    e.drain();

    const auto stored = e.storedProfile();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->storeId, kShopId);
    EXPECT_EQ(stored->logoBytes, QByteArray("PNG-2"));
    EXPECT_EQ(e.cells().read(shopSettingsProvider).storeId, kShopId);
    // The new name reaches the session, its stored copy and the owner account.
    EXPECT_EQ(e.cells().read(sessionProvider)->storeName, QStringLiteral("ร้านป้าแดงใหม่"));
    EXPECT_EQ(e.run(e.ctx().get<SessionPersistence>().loadShop())->storeName,
              QStringLiteral("ร้านป้าแดงใหม่"));
    const auto owner = e.cells().read(shopAuthStoreProvider).byStoreId(kShopId);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->shopName, QStringLiteral("ร้านป้าแดงใหม่"));
    EXPECT_EQ(owner->address, QStringLiteral("5 ซอยวัด"));
    EXPECT_EQ(e.displayed->last().shopName, QStringLiteral("ร้านป้าแดงใหม่"));
}

TEST_F(PersistTest, NoSessionIsRefused) {
    EXPECT_FALSE(persist(e, HydrationEngine::profile(QStringLiteral("ร้านป้าแดง"))));
    EXPECT_FALSE(profileStored(e));
}

TEST_F(PersistTest, ASessionThatMovesToAnotherShopDuringTheSaveKeepsItsCells) {
    const ShopSettings current = open(e, StaffRole::owner);
    ShopSettings edited = current;
    edited.receiptFooter = QStringLiteral("ใหม่");

    // The task starts running when it is created and stops at its first wait, so the session below
    // changes while the save is under way.
    auto saving = persistShopSettings(e.ctx(), edited, false);  // suspended in the save
    const auto other = std::make_shared<const StoreSession>(
        HydrationEngine::session(kOtherShopId, QStringLiteral("ร้านอื่น")));
    e.cells().set(sessionProvider, other);
    EXPECT_TRUE(e.run(std::move(saving)));

    // The save still finishes for the shop it began with. Just the cells are left alone, because
    // they now belong to the other shop's session.
    EXPECT_TRUE(profileStored(e));
    EXPECT_EQ(e.cells().read(shopSettingsProvider), current);
    EXPECT_EQ(e.cells().read(sessionProvider), other);
}

TEST_F(PersistTest, SettingsWhoseCloudDocumentWouldNotFitAreRefusedBeforeAnyWrite) {
    // Each image is 80 KiB. Five make 409,600 bytes and are accepted; five with a 49,152 byte logo
    // make 458,752 and are refused, as are six at 491,520. The limit therefore applies to the
    // document as a whole, not to the number of images.
    const QByteArray image(81920, 'x');
    const struct {
        const char* name;
        int images;
        int logoBytes;
        bool accepted;
    } cases[] = {
        {"three images", 3, 0, true},
        {"five images", 5, 0, true},
        {"five images and a logo", 5, 48 * 1024, false},
        {"six images", 6, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HydrationEngine engine;
        ShopSettings edited = open(engine, StaffRole::owner);
        edited.customerDisplayImages = QList<QByteArray>(c.images, image);
        // With 0 here the few bytes of logo set by open() remain.
        if (c.logoBytes) edited.logoBytes = QByteArray(c.logoBytes, 'l');
        LogCapture log;
        EXPECT_EQ(persist(engine, edited), c.accepted);
        engine.drain();
        EXPECT_EQ(profileStored(engine), c.accepted);
        // The opened settings have no images, so a refusal must leave the published count at 0.
        EXPECT_EQ(engine.cells().read(shopSettingsProvider).customerDisplayImages.size(),
                  c.accepted ? c.images : 0);
        // The size message has to appear on a refusal and must stay away from an accepted save.
        EXPECT_EQ(log.contains(QStringLiteral("cloud document of")), !c.accepted);
    }
}
