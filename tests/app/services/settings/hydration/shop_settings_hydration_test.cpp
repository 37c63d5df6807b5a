/*
 * Checks how hydrateShopSettings builds a shop's settings after sign-in from the stored profile,
 * the session, the owner account and this device's printer settings. The result is returned and
 * published in the settings cell, then follow-up work saves the corrected profile, claims the till
 * number and updates the customer display. Replaced loaders let the tests delay or fail a step, or
 * see whether it was reached at all. If the session or the permission changes on the way, the
 * result falls back to the session and nothing is published or written. The last test covers
 * mergeShopIdentity on its own, without an engine.
 */
#include "app/services/settings/shop_settings_hydration.h"

#include <gtest/gtest.h>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/settings/shop_printer_settings_store.h"
#include "app/services/settings/shop_settings_loaders.h"
#include "app/services/settings/till_station_store.h"
#include "hydration_fixture.h"
#include "platform/async/async.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

class HydrationTest : public ::testing::Test {
protected:
    HydrationEngine e;
    LogCapture log;

    // An empty authorize means that no permission check is passed in; tests that care hand in
    // their own.
    ShopSettings hydrate(const StoreSession& s, std::function<bool()> authorize = {},
                         bool requireCloud = false) {
        return e.run(hydrateShopSettings(e.ctx(), s, std::move(authorize), requireCloud));
    }
    ShopSettings published() { return e.cells().read(shopSettingsProvider); }
    SessionPtr sessionNow() { return e.cells().read(sessionProvider); }
};

ShopAuthAccount account(const QString& shopName) {
    ShopAuthAccount a;
    a.storeId = a.phone = kShopId;
    a.shopName = shopName;
    return a;
}

}  // namespace

TEST_F(HydrationTest, PublishesTheProfileWithThisDevicesPrintersAndTheLockOff) {
    ShopSettings stored = HydrationEngine::profile(QStringLiteral("ร้านป้าแดง"));
    // A lock time left in a stored profile must come out as 0, both in the published settings and
    // in the copy saved afterwards.
    stored.sessionLockMinutes = 5;
    stored.receiptFooter = QStringLiteral("แล้วพบกันใหม่");
    e.storeProfile(stored);
    SlipPrinterConfig slip;
    slip.paperSize = SlipPaperSize::mm80;
    slip.cutAfterPrint = true;
    // Printer settings are saved separately from the profile, so finding them in the result shows
    // that the two were put together.
    e.run(ShopPrinterSettingsStore::save(e.ctx(), slip, StickerPrinterConfig{},
                                         ThaiIdCardReaderConfig{}, kShopId));

    const StoreSession s = HydrationEngine::session();
    e.signIn(s);
    const ShopSettings value = hydrate(s);

    EXPECT_EQ(value, published());
    EXPECT_EQ(value.storeId, kShopId);
    EXPECT_EQ(value.receiptFooter, stored.receiptFooter);
    EXPECT_EQ(value.sessionLockMinutes, 0);
    EXPECT_EQ(value.slipPrinter.paperSize, SlipPaperSize::mm80);
    EXPECT_TRUE(value.slipPrinter.cutAfterPrint);

    // The second save and the till claim are not awaited by the hydration, so they have to finish
    // before the store is checked.
    e.drain();
    EXPECT_EQ(e.storedProfile()->sessionLockMinutes, 0);  // saved again without the lock
    EXPECT_TRUE(e.f.prefs->containsKey(QLatin1String(TillStationStore::kClaimedStoreKey)));
    ASSERT_FALSE(e.displayed->isEmpty());
    EXPECT_EQ(e.displayed->last().shopName, QStringLiteral("ร้านป้าแดง"));
}

TEST_F(HydrationTest, AProfileNamedDifferentlyRenamesAndSavesTheSession) {
    e.storeProfile(HydrationEngine::profile(QStringLiteral("ร้านป้าแดงสาขาสอง")));
    const StoreSession s = HydrationEngine::session(kShopId, QStringLiteral("ร้านป้าแดง"));
    e.signIn(s);

    const ShopSettings value = hydrate(s);
    EXPECT_EQ(value.shopName, QStringLiteral("ร้านป้าแดงสาขาสอง"));
    ASSERT_TRUE(sessionNow());
    // The profile's name wins over the session's. The session is replaced by one that differs in
    // the shop name and keeps its staff member.
    EXPECT_EQ(sessionNow()->storeName, QStringLiteral("ร้านป้าแดงสาขาสอง"));
    EXPECT_EQ(sessionNow()->staffId, s.staffId);

    // Read back from storage, so the new name also survives a restart.
    const auto restored = e.run(e.ctx().get<SessionPersistence>().loadShop());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->storeName, QStringLiteral("ร้านป้าแดงสาขาสอง"));
}

TEST_F(HydrationTest, APlaceholderNameGivesWayToTheSessionThenToTheOwnerAccount) {
    struct Case {
        const char* sessionName;
        const char* expected;
    };
    // The profile is named KORVANTA in both cases, which counts as no name. A real session name
    // comes first, ahead of the account's; if the session has the placeholder too, the account's
    // name is used.
    const Case cases[] = {
        {"ร้านหน้าปากซอย", "ร้านหน้าปากซอย"},
        {"KORVANTA", "ร้านลุงมี"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sessionName);
        HydrationEngine engine;
        ShopAuthAccount a = account(QStringLiteral("ร้านลุงมี"));
        a.address = QStringLiteral("99 ตลาดสด");
        a.vatEnabled = true;
        // The account is written before anything makes the engine's account store load.
        engine.storeAccounts({a});
        engine.storeProfile(HydrationEngine::profile(QStringLiteral("KORVANTA")));
        const StoreSession s = HydrationEngine::session(kShopId, QString::fromUtf8(c.sessionName));
        engine.signIn(s);

        const ShopSettings value = engine.run(hydrateShopSettings(engine.ctx(), s));
        EXPECT_EQ(value.shopName, QString::fromUtf8(c.expected));
        // The profile had no identity of its own: the account's is taken.
        EXPECT_EQ(value.address, a.address);
        EXPECT_TRUE(value.vatEnabled);
        engine.drain();
        // What was filled in from the session or the account must also be in the saved profile,
        // not just in the returned value.
        const auto stored = engine.storedProfile();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->shopName, value.shopName);
        EXPECT_EQ(stored->address, a.address);
        // A real name chosen here goes back to the account.
        EXPECT_EQ(engine.cells().read(shopAuthStoreProvider).byStoreId(kShopId)->shopName,
                  value.shopName);
    }
}

// Four changes are tried during the load. otherStaff keeps the same shop, so comparing shop ids
// alone would miss it; withdrawn leaves the session alone and just takes the permission away.
TEST_F(HydrationTest, StopsWithoutPublishingOrWritingOnceTheSessionOrAuthorisationChanges) {
    enum class Change { otherShop, otherStaff, withdrawn, signedOut };
    for (Change change :
         {Change::otherShop, Change::otherStaff, Change::withdrawn, Change::signedOut}) {
        SCOPED_TRACE(static_cast<int>(change));
        HydrationEngine engine;
        engine.storeProfile(HydrationEngine::profile(QStringLiteral("ร้านป้าแดง")));
        const StoreSession s = HydrationEngine::session(kShopId, QStringLiteral("ร้านเดิม"));
        engine.signIn(s);
        const SessionPtr initial = engine.cells().read(sessionProvider);
        const ShopSettings before = engine.cells().read(shopSettingsProvider);
        // Taken after the profile is stored and the session is set, so that any further key must
        // come from the hydration or the display.
        const QStringList keysBefore = engine.f.prefs->keys();

        // The profile arrives after a second; the change happens half-way.
        Timers& timers = engine.ctx().timers();
        // The session is taken by value, so it lives in the coroutine's frame and can still be
        // read after the one second wait.
        engine.cells().read(shopProfileLoaderProvider) =
            [&timers](StoreSession session, bool) -> QCoro::Task<std::optional<ShopSettings>> {
            co_await delay(timers, 1000);
            ShopSettings loaded =
                HydrationEngine::profile(QStringLiteral("ร้านจากคลาวด์"), session.storeId);
            // A lock time and a different shop name would both lead to writes if the hydration
            // went on: a second save of the profile and a renamed session.
            loaded.sessionLockMinutes = 5;
            co_return loaded;
        };
        bool allowed = true;
        SessionPtr replaced;
        // Fires at 500 ms, between the start of the load and its end at 1000 ms, so the change has
        // to be noticed after the wait.
        timers.singleShot(500, [&] {
            if (change == Change::withdrawn) {
                allowed = false;
                return;
            }
            if (change == Change::signedOut) {
                engine.cells().set(sessionProvider, SessionPtr());
                return;
            }
            const StoreSession other =
                change == Change::otherShop
                    ? HydrationEngine::session(kOtherShopId, QStringLiteral("ร้านอื่น"))
                    : HydrationEngine::session(kShopId, QStringLiteral("ร้านเดิม"),
                                               StaffRole::cashier, QStringLiteral("staff-2"));
            replaced = std::make_shared<const StoreSession>(other);
            engine.cells().set(sessionProvider, replaced);
        });

        const ShopSettings value =
            engine.run(hydrateShopSettings(engine.ctx(), s, [&allowed] { return allowed; }));
        // Gives follow-up work that was wrongly started time to show itself in the checks below.
        engine.drain();

        // The fallback is built from the settings that were published before and the session
        // passed in. Nothing of the loaded profile may appear in it.
        EXPECT_EQ(value, settingsForSession(before, s));
        EXPECT_EQ(engine.cells().read(shopSettingsProvider), before);
        // Session pointers are compared, so an equal copy would not pass. After signing out,
        // replaced is still null, which matches the emptied cell.
        EXPECT_EQ(engine.cells().read(sessionProvider),
                  change == Change::withdrawn ? initial : replaced);
        // The display's idle screen after a session change is the bridge's
        // own write, not the hydration's.
        QStringList keysAfter = engine.f.prefs->keys();
        keysAfter.removeAll(QString::fromLatin1(kCustomerDisplayKey));
        EXPECT_EQ(keysAfter, keysBefore);
        // The stored name is still the old one, so the loaded profile was not saved over it.
        EXPECT_EQ(engine.storedProfile()->shopName, QStringLiteral("ร้านป้าแดง"));
        // Only the idle screen of a session change, never the shop's name.
        for (const CustomerDisplaySnapshot& shown : *engine.displayed)
            EXPECT_FALSE(shown.shopName.has_value());
    }
}

TEST_F(HydrationTest, AClosedScreenBeforeStartReturnsTheSessionFallback) {
    e.storeProfile(HydrationEngine::profile(QStringLiteral("ร้านป้าแดง")));
    const StoreSession s = HydrationEngine::session(kShopId, QStringLiteral("ร้านเดิม"));
    e.signIn(s);
    bool loaderCalled = false;
    e.cells().read(shopProfileLoaderProvider) = [&loaderCalled](StoreSession, bool) {
        loaderCalled = true;
        // The loader itself is no coroutine, so the flag is set by the call alone. The inner
        // lambda captures nothing, and its task can therefore outlive it.
        return []() -> QCoro::Task<std::optional<ShopSettings>> { co_return std::nullopt; }();
    };
    // Permission is refused from the start, so the loader must not be reached and the name comes
    // from the session, not from the stored profile.
    const ShopSettings value = hydrate(s, [] { return false; });
    EXPECT_FALSE(loaderCalled);
    EXPECT_EQ(value.shopName, QStringLiteral("ร้านเดิม"));
    EXPECT_EQ(published(), ShopSettings{});
}

TEST_F(HydrationTest, ProfileLoaderFailureEndsTheHydrationCouponFailureIsOnlyLogged) {
    const StoreSession s = HydrationEngine::session();
    e.signIn(s);
    std::optional<bool> cloudFlag;
    e.cells().read(shopReceiptCouponLoaderProvider) = [](QString) -> QCoro::Task<void> {
        // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
        // error is then raised where the task is awaited and not by the call itself.
        throw StateError(QStringLiteral("คูปองโหลดไม่ได้"));
        co_return;
    };
    e.cells().read(shopProfileLoaderProvider) = [&cloudFlag](StoreSession, bool requireCloud) {
        cloudFlag = requireCloud;
        // Whether to fail is passed as a parameter, which is copied into the task's frame. A
        // capture would be gone with the temporary lambda.
        return [](bool fail) -> QCoro::Task<std::optional<ShopSettings>> {
            if (fail) throw StateError(QStringLiteral("คลาวด์ยังไม่พร้อม"));
            co_return std::nullopt;
        }(requireCloud);
    };

    // With requireCloud the loader fails, the error reaches the caller and the cell keeps its
    // default value.
    EXPECT_THROW(hydrate(s, {}, true), StateError);
    EXPECT_EQ(cloudFlag, true);
    EXPECT_EQ(published(), ShopSettings{});

    // The same coupon loader fails here, yet the settings are published. No profile was found, so
    // the shop name is the session's.
    const ShopSettings value = hydrate(s);
    EXPECT_EQ(cloudFlag, false);
    EXPECT_EQ(published(), value);
    EXPECT_EQ(value.shopName, s.storeName);
    EXPECT_TRUE(log.contains(
        QStringLiteral("coupon settings hydrate failed (korvanta::platform::StateError)")));
    // The log names the type of the error and must not contain its text.
    EXPECT_FALSE(log.contains(QStringLiteral("คูปองโหลดไม่ได้")));
}

TEST_F(HydrationTest, ADemoSessionClearsEarlierDemoDaysAndPublishesTheDemoIdentity) {
    // A demo shop id here is the base id followed by a day, so two days give two different profile
    // keys.
    const QString today = DemoShop::storeId() + QStringLiteral("20261214");
    const QString yesterdayKey = QLatin1String(ShopProfileStore::kProfileKeyPrefix) +
                                 DemoShop::storeId() + QStringLiteral("20261213");
    // The content does not matter; the key just has to exist so that its removal can be seen.
    ASSERT_TRUE(e.run(e.f.prefs->setString(yesterdayKey, QStringLiteral("{}"))));
    const StoreSession s = HydrationEngine::session(today, QStringLiteral("ร้านอะไรก็ได้"));
    e.signIn(s);

    const ShopSettings value = hydrate(s);
    EXPECT_FALSE(e.f.prefs->containsKey(yesterdayKey));
    EXPECT_EQ(value.storeId, today);
    // The demo name replaces the name in the session, even though that one is no placeholder.
    EXPECT_EQ(value.shopName, settings::demoShopName());
    EXPECT_EQ(published(), value);
}

// ---- identity merge ----------------------------------------------------------------

TEST(ShopIdentityMergeTest, TakesTheAccountIdentityOnlyWhenTheSettingsHaveNone) {
    ShopAuthAccount full = account(QStringLiteral("ร้านลุงมี"));
    full.address = QStringLiteral("99 ตลาดสด");
    full.shopPhone = QStringLiteral("021234567");
    // A tax number of blanks counts as missing, so the second case expects the settings to keep
    // their own empty one.
    full.taxId = QStringLiteral("  ");
    full.branchName = QStringLiteral("สาขาตลาด");
    full.vatEnabled = true;
    full.vatRate = 0.1;
    full.printLogoOnSlip = false;
    full.promptPayId = QStringLiteral("0812345678");
    full.promptPayName = QStringLiteral("มี");

    struct Case {
        const char* name;
        ShopSettings settings;
        ShopAuthAccount account;
        ShopSettings expected;
    };
    std::vector<Case> cases;
    {
        // The local tax number alone counts as an identity, so address, phone, branch and VAT stay
        // as they are. The placeholder name and the empty PromptPay id are filled separately, and
        // the PromptPay name comes along with the id.
        ShopSettings bare = HydrationEngine::profile(QStringLiteral("KORVANTA"));
        bare.taxId = QStringLiteral("0105555000000");  // not blank: a local identity
        ShopSettings expected = bare;
        expected.shopName = full.shopName;
        expected.promptPayId = full.promptPayId;
        expected.promptPayName = full.promptPayName;
        cases.push_back({"own identity kept", bare, full, expected});
    }
    {
        ShopSettings bare = HydrationEngine::profile(QStringLiteral("ร้านของฉัน"));
        // Since a branch does not count as an identity, the account's details are taken as a whole
        // and its branch replaces the local one.
        bare.branchName = QStringLiteral("สาขาเดิม");  // the branch alone is no identity
        // The id and the name are judged one by one: the blank id is filled from the account,
        // while this local name stays.
        bare.promptPayName = QStringLiteral("ของฉัน");
        ShopSettings expected = bare;
        expected.address = full.address;
        expected.phone = full.shopPhone;
        expected.branchName = full.branchName;
        expected.vatEnabled = true;
        expected.vatRate = 0.1;
        expected.printLogoOnSlip = false;
        expected.promptPayId = full.promptPayId;  // blank here, so the account's
        cases.push_back({"account identity taken", bare, full, expected});
    }
    {
        // VAT is switched on but the account has no identity details. The switch alone must not be
        // carried over, so the settings come back unchanged.
        ShopAuthAccount empty = account(QString());
        empty.vatEnabled = true;
        ShopSettings bare = HydrationEngine::profile(QStringLiteral("ร้านของฉัน"));
        cases.push_back({"account with nothing to give", bare, empty, bare});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShopSettings merged = mergeShopIdentity(c.settings, c.account);
        EXPECT_EQ(merged, c.expected);
        // The separate checks point to the field at fault, which the comparison of the whole
        // settings does not do.
        EXPECT_EQ(merged.address, c.expected.address);
        EXPECT_EQ(merged.taxId, c.expected.taxId);
        EXPECT_EQ(merged.promptPayName, c.expected.promptPayName);
    }
}
