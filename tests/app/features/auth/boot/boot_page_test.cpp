/*
 * Boots a shop on virtual time with fakes behind the catalog, settings, cart and background pull
 * providers. A test arranges one shared World, signs a session in, which sends the router to
 * "/boot", and moves the clock with runFor; the fakes record what they were asked in the same
 * World. They read World when called, so behaviour must be arranged before the run reaches that
 * stage. The catalog answers through the ready and error cells, not through its returned task. A
 * held completer freezes a run at the settings load, so that a test can replace the session
 * meanwhile.
 */
#include "app/features/auth/boot_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/catalog_bootstrap.h"
#include "app/core/seams/till_cart.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_button.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/flows/background_shop_pulls.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/settings/shop_settings_hydration_cell.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/router/navigator.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using korvanta::platform::Ref;

namespace {

// What the fakes behind the seams saw and how they behave.
struct World {
    // Catalog: what the bootstrap does once called.
    bool readyAtOnce = true;
    // Independent of readyAtOnce: with both set, the catalog reports an error and ready as well. A
    // test of a failed bootstrap must therefore switch readyAtOnce off.
    std::optional<QString> bootstrapError;
    QStringList catalogSteps;
    // Runs synchronously between two steps. It is the one chance to read the page in that state,
    // since the fake reports its steps without suspending.
    std::function<void()> afterCatalogStep;
    int bootstraps = 0;
    int preloads = 0;
    // Settings load: calls, and an optional hold.
    int hydrations = 0;
    // The fake copies the completer before waiting on it, so a test may replace or reset this slot
    // while an earlier run still waits on the old one.
    std::optional<platform::Completer<void>> holdHydration;
    // Runs inside the hydration coroutine before the hold, so an exception thrown here comes out
    // as a failed settings load.
    std::function<void()> onHydrate;
    // Cart.
    QList<std::pair<bool, bool>> cartClears;
    // Pulls.
    QList<std::pair<BackgroundShopPull, QString>> pulls;
    // Each pull then waits on a completer of its own in hungPulls, and none of them ends until the
    // test answers it.
    bool pullsHang = false;
    // The hanging pulls, answered when the test ends.
    std::vector<platform::Completer<void>> hungPulls;
};

// Plays the arranged steps, then reports the outcome in the cells. It needs the container for
// that, because the task itself carries no result.
class FakeCatalog : public CatalogBootstrap {
public:
    FakeCatalog(std::shared_ptr<World> w, platform::ProviderContainer& c)
        : w_(std::move(w)), c_(c) {}
    CatalogPatchPreloadPtr startCatalogPatchPreload(const StoreSession&) override {
        ++w_->preloads;
        // bootstrapCatalog below ignores its preload argument, so null is enough; only the call is
        // counted.
        return nullptr;
    }
    QCoro::Task<void> bootstrapCatalog(StoreSession, CatalogBootstrapRun run,
                                       CatalogStepCallback onStep, CatalogPatchPreloadPtr,
                                       CatalogScreenShown) override {
        ++w_->bootstraps;
        for (const QString& s : w_->catalogSteps) {
            onStep(s);
            if (w_->afterCatalogStep) w_->afterCatalogStep();
        }
        // Asked after the steps and before the cells are written: a run replaced in the meantime
        // must not mark the catalog ready for the session that followed it.
        if (!run.isCurrent()) co_return;
        // The error is written before the ready cell, so code woken by ready already finds it.
        if (w_->bootstrapError) c_.set(catalogBootstrapErrorProvider, w_->bootstrapError);
        if (w_->readyAtOnce) c_.set(catalogReadyProvider, true);
    }

private:
    std::shared_ptr<World> w_;
    platform::ProviderContainer& c_;
};

class FakeHydration : public ShopSettingsHydration {
public:
    explicit FakeHydration(std::shared_ptr<World> w) : w_(std::move(w)) {}
    QCoro::Task<ShopSettings> hydrateShopSettings(StoreSession, ShopSettingsAuthorize,
                                                  bool) override {
        // This copy lives in the coroutine frame and keeps World alive across the wait, even if
        // the fake itself is destroyed while the run is suspended.
        auto w = w_;
        ++w->hydrations;
        if (w->onHydrate) w->onHydrate();
        if (w->holdHydration) {
            // Copies of a completer share one completion. That is why a test can release this wait
            // through its own firstHold after the slot in World has changed.
            auto hold = *w->holdHydration;
            co_await hold;
        }
        co_return ShopSettings{};
    }

private:
    std::shared_ptr<World> w_;
};

// Records both flags of a clear and touches no cart; the boot is expected to pass {false, false},
// no grace and no sound.
class FakeCart : public TillCart {
public:
    explicit FakeCart(std::shared_ptr<World> w) : w_(std::move(w)) {}
    void clearCart(bool withGrace, bool playSound) override {
        w_->cartClears.append({withGrace, playSound});
    }

private:
    std::shared_ptr<World> w_;
};

class FakePulls : public BackgroundShopPulls {
public:
    explicit FakePulls(std::shared_ptr<World> w) : w_(std::move(w)) {}
    QCoro::Task<void> pullFromCloud(BackgroundShopPull which, QString storeId) override {
        auto w = w_;
        // Recorded before any wait or error, so hanging and failing pulls count as started too.
        w->pulls.append({which, storeId});
        if (w->pullsHang) {
            w->hungPulls.emplace_back();
            co_await w->hungPulls.back().future();
        }
        // Shifts is the one pull that ends in an error, which lets a test check that the others
        // still start and that one log line results.
        if (which == BackgroundShopPull::shifts)
            throw platform::StateError(QStringLiteral("กะเสีย"));
    }

private:
    std::shared_ptr<World> w_;
};

// Only the ids and the shop name vary. The role is owner with admin rights even for a staffId such
// as "cashier", so a difference between two runs never comes from the role.
SessionPtr sessionOf(const QString& storeId, const QString& staffId,
                     const QString& name = QStringLiteral("ร้านทดสอบ")) {
    StoreSession s;
    s.storeId = storeId;
    s.storeName = name;
    s.staffId = staffId;
    s.staffName = QStringLiteral("เจ้าของ");
    s.isAdmin = true;
    s.staffRole = StaffRole::owner;
    return std::make_shared<const StoreSession>(s);
}

// Neither a demo id nor one installed as device-only, so the boot treats it as a cloud shop and
// starts the pulls.
const QString kCloudShop = QStringLiteral("0812345678");
const QString kSlowText = QStringLiteral("โหลดข้อมูลนานกว่าปกติ กรุณาตรวจการเชื่อมต่อแล้วลองอีกครั้ง");

// Puts the boot page into a full engine context with its real router. Tests reach the page through
// the router, or build one directly when it has to outlive the route.
class BootPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerBundledFonts();
        // The seams answer fakes in this engine.
        fx.ctx = std::make_unique<platform::EngineContext>(
            fx.time,
            std::vector<platform::Override>{
                catalogBootstrapProvider.overrideWith(
                    [w = world](Ref& ref) -> std::unique_ptr<CatalogBootstrap> {
                        return std::make_unique<FakeCatalog>(w, ref.container());
                    }),
                shopSettingsHydrationProvider.overrideWith(
                    [w = world](Ref&) -> std::unique_ptr<ShopSettingsHydration> {
                        return std::make_unique<FakeHydration>(w);
                    }),
                tillCartProvider.overrideWith([w = world](Ref&) -> std::unique_ptr<TillCart> {
                    return std::make_unique<FakeCart>(w);
                }),
                backgroundShopPullsProvider.overrideWith(
                    [w = world](Ref&) -> std::unique_ptr<BackgroundShopPulls> {
                        return std::make_unique<FakePulls>(w);
                    }),
            });
        // The rebuilt context was given only the clock and the overrides, so the fixture's own
        // preferences and key-value store are put in here, before the boot page is registered.
        fx.ctx->set(fx.prefs);
        fx.ctx->set(fx.kv);
        registerBootPage(*fx.ctx);
    }
    // Walks a copy of the vector, so the loop stays valid even if a resumed coroutine adds another
    // pull. Settling afterwards lets the coroutines finish while the context still exists.
    void TearDown() override {
        // A pull given up on still ends: nothing is left waiting for good.
        for (platform::Completer<void>& c : std::vector(world->hungPulls)) c.complete();
        fx.settle();
        QApplication::processEvents();
    }

    platform::Router& router() { return fx.ctx->providers().read(appRouterProvider); }
    // Null whenever the router shows something other than a boot page. Ask again after each move,
    // because a later login may have a new page object.
    BootLoadingPage* page() { return qobject_cast<BootLoadingPage*>(router().currentPage()); }

    // Signs in as the login flows do; the router then passes through "/boot".
    void signIn(SessionPtr session) {
        // Cleared before the session is set, so that a true left by an earlier shop in the same
        // test cannot pass for this shop's catalog.
        fx.ctx->providers().set(catalogReadyProvider, false);
        fx.ctx->providers().set(sessionProvider, std::move(session));
        auto& r = router();
        // Qt reports a child as visible only when its window is shown, so the checks on the retry
        // and back buttons depend on this.
        r.navigator()->resize(800, 600);
        r.navigator()->show();
        r.go(QStringLiteral("/boot"));
        QApplication::processEvents();
    }
    // Settles before each advance, so work due now runs, and can start its next timer, before the
    // clock moves on. Time passes in whole steps: runFor(25) advances 30 ms. The last settle
    // handles what the final step made due.
    void runFor(qint64 ms, qint64 stepMs = 10) {
        for (qint64 t = 0; t < ms; t += stepMs) {
            fx.settle();
            fx.time.advance(stepMs);
            QApplication::processEvents();
        }
        fx.settle();
    }
    QString where() { return router().location(); }

    // The fakes hold copies of this pointer. Reset the state by assigning to *world; a new World
    // in this pointer would leave them reading and writing the old one.
    std::shared_ptr<World> world = std::make_shared<World>();
    korvanta::testing::EngineFixture fx;
};

TEST_F(BootPageTest, CloudShopLoadsClearsTheCartStartsEveryPullAndOpensTheTill) {
    world->catalogSteps = {QStringLiteral("ก"), QStringLiteral("ข"), QStringLiteral("ค")};
    // Capture starts before the sign-in, because the failing pull is logged during the run.
    platform::LogCapture log;
    signIn(sessionOf(kCloudShop, QStringLiteral("owner")));
    runFor(200);
    EXPECT_EQ(where(), "/till");
    EXPECT_TRUE(fx.ctx->providers().read(catalogReadyProvider));
    EXPECT_EQ(world->hydrations, 1);
    EXPECT_EQ(world->preloads, 1);
    EXPECT_EQ(world->bootstraps, 1);
    EXPECT_EQ((world->cartClears), (QList<std::pair<bool, bool>>{{false, false}}));

    QList<BackgroundShopPull> order;
    for (const auto& [which, store] : world->pulls) {
        order.append(which);
        EXPECT_EQ(store, kCloudShop);
    }
    // The expected order comes from the names table itself, so a pull added there must also be
    // started by the boot, in the same place.
    QList<BackgroundShopPull> expected;
    for (const auto& [which, label] : kBackgroundShopPullNames) expected.append(which);
    EXPECT_EQ(order, expected);
    // One failing pull ends only itself.
    EXPECT_EQ(log.count(QStringLiteral("boot-bg shifts sync: กะเสีย")), 1);
    EXPECT_EQ(log.count(QStringLiteral("boot-bg ")), 1);
}

TEST_F(BootPageTest, StepsMoveTheBarWithinTheirLimits) {
    // Ten catalog texts: each shows, the bar grows by 0.05 only while below 0.7.
    for (int i = 0; i < 10; ++i) world->catalogSteps << QStringLiteral("ขั้น %1").arg(i);
    QList<std::pair<QString, double>> seen;
    // Samples the page from inside the catalog run; after it, only the final message and value
    // would be left.
    world->afterCatalogStep = [&] { seen.append({page()->message(), page()->progress()}); };
    world->readyAtOnce = false;
    signIn(sessionOf(kCloudShop, QStringLiteral("owner"), QStringLiteral("ร้านป้าแดง")));
    runFor(20);
    ASSERT_NE(page(), nullptr);
    // The bar stands at 0.4 when the catalog starts: the first step gives 0.45 and the sixth lifts
    // 0.65 to 0.7. The last four find it at the limit and change only the text.
    const double expected[] = {0.45, 0.5, 0.55, 0.6, 0.65, 0.7, 0.7, 0.7, 0.7, 0.7};
    ASSERT_EQ(seen.size(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(seen[i].first, QStringLiteral("ขั้น %1").arg(i));
        EXPECT_NEAR(seen[i].second, expected[i], 1e-9) << i;
    }
    EXPECT_EQ(page()->message(), QStringLiteral("กำลังเปิดหน้าขาย…"));
    EXPECT_DOUBLE_EQ(page()->progress(), 0.85);

    // The waiting loop adds 0.01 every 500 ms, only up to 0.9.
    runFor(1000);
    // Two ticks of 500 ms fit in this second: 0.85 + 2 × 0.01 = 0.87.
    EXPECT_NEAR(page()->progress(), 0.87, 1e-9);
    runFor(10000);
    // Twenty more ticks would have reached 1.07 without the limit.
    EXPECT_NEAR(page()->progress(), 0.9, 1e-9);

    // Only 100 ms follow, and the next 500 ms tick is further away than that, so the wait must end
    // on the change of the cell and not at its next tick.
    fx.ctx->providers().set(catalogReadyProvider, true);
    runFor(100);
    EXPECT_EQ(where(), "/till");
}

TEST_F(BootPageTest, ACatalogNotReadyIn30SecondsFailsAndRetryStartsAgain) {
    world->readyAtOnce = false;
    signIn(sessionOf(kCloudShop, QStringLiteral("owner")));
    runFor(20);
    ASSERT_EQ(page()->message(), QStringLiteral("กำลังเปิดหน้าขาย…"));

    // With the 20 ms above this makes 29920 ms, just short of the limit; the next 200 ms cross
    // 30000.
    runFor(29900);
    EXPECT_FALSE(page()->failed());
    EXPECT_EQ(where(), "/boot");
    runFor(200);
    ASSERT_TRUE(page()->failed());
    EXPECT_EQ(page()->error(), kSlowText);
    EXPECT_EQ(page()->message(), QStringLiteral("โหลดข้อมูลไม่สำเร็จ"));
    EXPECT_LE(page()->progress(), 0.95);
    auto* retry = page()->findChild<PosButton*>(QStringLiteral("boot_retry"));
    auto* back = page()->findChild<PosButton*>(QStringLiteral("boot_back_to_login"));
    ASSERT_TRUE(retry && back);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->text(), QStringLiteral("ลองใหม่"));
    EXPECT_TRUE(back->isVisible());
    EXPECT_EQ(back->text(), QStringLiteral("กลับหน้าเข้าสู่ระบบ"));
    EXPECT_EQ(page()->findChild<QLabel*>(QStringLiteral("boot_error"))->text(), kSlowText);
    // Clearing the cart and starting the pulls belong after a ready catalog, so a failed boot has
    // done neither.
    EXPECT_TRUE(world->cartClears.isEmpty());
    EXPECT_TRUE(world->pulls.isEmpty());

    // The failed page stays until the user chooses.
    runFor(5000);
    EXPECT_EQ(where(), "/boot");

    // The checks that follow run without moving the clock: the click itself must reset the text,
    // the bar and the buttons.
    retry->click();
    EXPECT_FALSE(page()->failed());
    EXPECT_EQ(page()->message(), QStringLiteral("ลองโหลดอีกครั้ง…"));
    EXPECT_DOUBLE_EQ(page()->progress(), 0.1);
    EXPECT_FALSE(retry->isVisible());

    // The page still shows its retry text at 0.1, so the new run has not reached the catalog yet
    // and will read this value.
    world->readyAtOnce = true;
    runFor(100);
    // The second load shows that a retry starts again from the settings, not from the catalog.
    EXPECT_EQ(world->hydrations, 2);
    EXPECT_EQ(where(), "/till");
}

TEST_F(BootPageTest, FailuresShowTheirTextAtOnce) {
    struct Case {
        const char* name;
        std::function<void(World&)> arrange;
        QString error;
    };
    const Case cases[] = {
        {"bootstrap error text",
         [](World& w) {
             w.readyAtOnce = false;
             w.bootstrapError = QStringLiteral("แคตตาล็อกเสีย");
         },
         QStringLiteral("แคตตาล็อกเสีย")},
        {"settings load throws",
         [](World& w) {
             // The fake throws this before any catalog work. The page shows the error's full text,
             // so the expected string has a prefix that the arranged one lacks.
             w.onHydrate = [] { throw platform::FormatError(QStringLiteral("ตั้งค่าเสีย")); };
         },
         QStringLiteral("FormatException: ตั้งค่าเสีย")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *world = World{};
        c.arrange(*world);
        // Signing out and leaving for the login page first makes each case boot afresh, without
        // the failed state of the one before.
        fx.ctx->providers().set(sessionProvider, SessionPtr());
        router().go(QStringLiteral("/login"));
        signIn(sessionOf(kCloudShop, QStringLiteral("owner")));
        // Far below the 30 second limit, so the failure must come from the error itself and not
        // from the timeout.
        runFor(100);
        ASSERT_NE(page(), nullptr);
        EXPECT_TRUE(page()->failed());
        EXPECT_EQ(page()->error(), c.error);
        EXPECT_EQ(page()->message(), QStringLiteral("โหลดข้อมูลไม่สำเร็จ"));
        EXPECT_TRUE(world->cartClears.isEmpty());
    }
}

TEST_F(BootPageTest, DemoAndDeviceOnlyShopsStartNoCloudPull) {
    const QString deviceOnly = QStringLiteral("0898765432");
    // Must come before the sign-in: without this mark the id would count as a cloud shop like
    // kCloudShop, and its pulls would start.
    fx.run(fx.ctx->get<LocalShopCloudScope>().installForNewAccount(deviceOnly));
    const QString demo = DemoShop::newTrialStoreId(fx.time.nowUtc());
    ASSERT_TRUE(DemoShop::isDemo(demo));
    for (const QString& store : {demo, deviceOnly}) {
        SCOPED_TRACE(store.toStdString());
        world->pulls.clear();
        fx.ctx->providers().set(sessionProvider, SessionPtr());
        router().go(QStringLiteral("/login"));
        signIn(sessionOf(store, QStringLiteral("staff")));
        runFor(200);
        EXPECT_EQ(where(), "/till");
        EXPECT_TRUE(world->pulls.isEmpty());
    }
}

TEST_F(BootPageTest, PullsThatHangAreGivenUpAfter12Seconds) {
    world->pullsHang = true;
    platform::LogCapture log;
    signIn(sessionOf(kCloudShop, QStringLiteral("owner")));
    runFor(100);
    // The till opens while all eleven pulls still hang, so the boot does not wait for them.
    EXPECT_EQ(where(), "/till");
    EXPECT_EQ(world->pulls.size(), 11);
    // 100 + 11800 = 11900 ms, still inside the 12 seconds; the 300 ms after the check pass the
    // limit.
    runFor(11800);
    EXPECT_EQ(log.count(QStringLiteral("boot-bg ")), 0);
    runFor(300);
    for (const auto& [which, label] : kBackgroundShopPullNames)
        EXPECT_EQ(log.count(QStringLiteral("boot-bg ") + QLatin1String(label) +
                            QStringLiteral(" sync: ")),
                  1)
            << label;
}

TEST_F(BootPageTest, AReplacedSessionStopsTheOldRunAndOnlyTheNewOneOpensTheTill) {
    world->holdHydration.emplace();
    signIn(sessionOf(kCloudShop, QStringLiteral("owner")));
    runFor(20);
    ASSERT_EQ(world->hydrations, 1);
    // Keeps a handle on the first run's wait, because the slot in World is about to get a new
    // completer for the second run.
    auto firstHold = *world->holdHydration;

    // Sign-out and a new login while the first run waits for the settings.
    world->holdHydration.emplace();
    page()->backToLogin();
    runFor(20);
    EXPECT_EQ(where(), "/login");
    EXPECT_EQ(fx.ctx->providers().read(sessionProvider), nullptr);
    // The store is the same and only the staff id differs, so the store id alone cannot tell the
    // old run from the new one.
    signIn(sessionOf(kCloudShop, QStringLiteral("cashier")));
    runFor(20);
    ASSERT_EQ(world->hydrations, 2);

    // The first run resumes first: it must not touch the catalog or the page.
    firstHold.complete();
    runFor(20);
    // The new run is still held at its settings load, so a bootstrap counted here could only come
    // from the old run.
    EXPECT_EQ(world->bootstraps, 0);
    EXPECT_EQ(where(), "/boot");
    EXPECT_EQ(page()->message(), QStringLiteral("กำลังโหลดข้อมูลและการตั้งค่าร้าน…"));

    world->holdHydration->complete();
    runFor(100);
    EXPECT_EQ(world->bootstraps, 1);
    // One clear from the sign-out, one from the new run only.
    EXPECT_EQ(world->cartClears.size(), 2);
    EXPECT_EQ(where(), "/till");
}

TEST_F(BootPageTest, ASessionReplacedOnTheSamePageBootsTheNewSession) {
    world->holdHydration.emplace();
    signIn(sessionOf(kCloudShop, QStringLiteral("owner")));
    runFor(20);
    auto firstHold = *world->holdHydration;

    // A settings load that renames the session keeps the run alive ...
    fx.ctx->providers().set(
        sessionProvider, sessionOf(kCloudShop, QStringLiteral("owner"), QStringLiteral("ชื่อใหม่")));
    // The ids are unchanged and only the shop name differs, so no second settings load may start.
    runFor(20);
    EXPECT_EQ(world->hydrations, 1);
    EXPECT_EQ(where(), "/boot");

    // ... a session of another store id, with the page left in place, ends
    // it and boots the new session.
    world->holdHydration.reset();
    fx.ctx->providers().set(sessionProvider,
                            sessionOf(QStringLiteral("0811111111"), QStringLiteral("owner")));
    runFor(100);
    EXPECT_EQ(world->hydrations, 2);
    EXPECT_EQ(world->bootstraps, 1);
    EXPECT_EQ(where(), "/till");
    // Eleven is one full set, so the abandoned run added none of its own.
    ASSERT_EQ(world->pulls.size(), 11);
    EXPECT_EQ(world->pulls.first().second, QStringLiteral("0811111111"));

    // The first run, resumed, changes nothing.
    firstHold.complete();
    runFor(100);
    EXPECT_EQ(world->bootstraps, 1);
    EXPECT_EQ(world->cartClears.size(), 1);
    EXPECT_EQ(world->pulls.size(), 11);
}

TEST_F(BootPageTest, TheLastStepIsDrawnAtNinetyFivePercent) {
    // Built outside the router, the page outlives the move to the till.
    fx.ctx->providers().set(sessionProvider, sessionOf(kCloudShop, QStringLiteral("owner")));
    // The router shows its own pages, so this one is not destroyed when the location changes to
    // the till and its last state can still be read.
    BootLoadingPage direct(*fx.ctx);
    direct.show();
    runFor(100);
    EXPECT_EQ(where(), "/till");
    EXPECT_EQ(direct.message(), QStringLiteral("พร้อมขายแล้ว"));
    EXPECT_DOUBLE_EQ(direct.progress(), 0.95);
}

TEST_F(BootPageTest, NoSessionGoesToLoginAndBackToLoginSignsOut) {
    fx.ctx->providers().set(sessionProvider, sessionOf(kCloudShop, QStringLiteral("owner")));
    fx.run(fx.ctx->get<SessionPersistence>().saveShop(
        *sessionOf(kCloudShop, QStringLiteral("owner"))));
    BootLoadingPage direct(*fx.ctx);
    // Keeps the fake catalog from setting the ready cell, so the only true in it is the one set by
    // hand below.
    world->readyAtOnce = false;
    // The session goes away between building and showing the page, so the page must not act on the
    // one that existed when it was built.
    fx.ctx->providers().set(sessionProvider, SessionPtr());
    direct.show();
    runFor(20);
    EXPECT_EQ(where(), "/login");
    EXPECT_EQ(world->hydrations, 0);

    fx.ctx->providers().set(sessionProvider, sessionOf(kCloudShop, QStringLiteral("owner")));
    fx.ctx->providers().set(catalogReadyProvider, true);
    direct.backToLogin();
    runFor(20);
    EXPECT_EQ(fx.ctx->providers().read(sessionProvider), nullptr);
    EXPECT_FALSE(fx.ctx->providers().read(catalogReadyProvider));
    EXPECT_EQ(where(), "/login");
    EXPECT_EQ(fx.run(fx.ctx->get<SessionPersistence>().loadShop()), std::nullopt);
}

}  // namespace
