/*
 * Runs the catalog bootstrap, the shop patch application and the central image job as coroutines,
 * then checks what they leave in the shared cells: ready flag, index, stock ledger, merge queue,
 * scheduler and revision. A test signs in first, because a run for a session that is not the
 * current one writes nothing. It then stores patches or swaps a loader cell, and starts the run.
 * Hang flags and completers hold a run at a chosen await, so that a sign-out, a second run or a
 * late pull can land in the middle of it. Log lines are compared where two outcomes would
 * otherwise look the same.
 */
#include <gtest/gtest.h>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/data/seed/demo_catalog.h"
#include "app/services/catalog/catalog_bootstrap_flow.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/sync/stock_ledger.h"
#include "app/services/sync/till_runtime_cells.h"
#include "catalog_bootstrap_test_support.h"

namespace korvanta::testing {
namespace {

class CatalogBootstrapTest : public BootstrapTest {};

// The session is cleared while the run is suspended in the shelf load. Releasing that load resumes
// the coroutine, which has to notice the change before it publishes anything or queues background
// work.
TEST_F(CatalogBootstrapTest, SigningOutWhileTheShelfOrderLoadsStopsTheRun) {
    signIn(shop);
    loads->hangShelf = true;
    auto done = start(bootstrap());
    cloud.advance(0);
    // Proves the run got as far as the shelf load; without this the sign-out could hit an earlier
    // stage and the test would still pass.
    ASSERT_EQ(loads->shelf, 1);
    cells().set(sessionProvider, SessionPtr());
    releaseLoads();
    // Goes well past the release, so work queued with a delay would also have shown itself before
    // the checks.
    cloud.advance(3000);
    ASSERT_TRUE(done->done);
    EXPECT_FALSE(cells().read(catalogReadyProvider));
    EXPECT_EQ(cells().read(catalogMergeQueueProvider), nullptr);
    EXPECT_EQ(cells().read(tillSchedulerProvider).backgroundQueued(), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("shop product patches applied")));
}

// Both runs belong to the same session, so a session check alone cannot tell them apart; the older
// one must find out that a newer run has taken over.
TEST_F(CatalogBootstrapTest, OnlyTheNewerRunOfOneSessionSetsReady) {
    signIn(shop);
    storePatches({product(QStringLiteral("p1"))});
    loads->hangCategory = true;
    auto first = start(bootstrap());
    cloud.advance(0);
    ASSERT_EQ(loads->category, 1);
    // Affects only loads asked for from here on. The first run stays parked in its category load
    // until releaseLoads.
    loads->hangCategory = false;
    auto second = start(bootstrap());
    cloud.advance(0);
    ASSERT_TRUE(second->done);
    EXPECT_TRUE(cells().read(catalogReadyProvider));
    cloud.advance(100);

    // The newer run has already set ready to true, so the flag is cleared to make a late write by
    // the older run visible.
    cells().set(catalogReadyProvider, false);
    releaseLoads();
    cloud.advance(0);
    ASSERT_TRUE(first->done);
    EXPECT_FALSE(cells().read(catalogReadyProvider));
    // The newer run's own application and its after-preload one.
    EXPECT_EQ(log.count(QStringLiteral("shop product patches applied: 1 / 1")), 2);
}

// The shop is the same and only the staff id differs, so matching the store id is not enough for a
// run to go ahead. Ready is set to true beforehand so that even a reset at the start of the run
// would be caught.
TEST_F(CatalogBootstrapTest, ARunForASessionNotYetDeliveredWritesNothing) {
    signIn(shop);
    cells().set(catalogReadyProvider, true);
    StoreSession other = session(shop);
    other.staffId = QStringLiteral("cashier-2");
    cloud.run(bootstrap(other));
    EXPECT_TRUE(cells().read(catalogReadyProvider));
    EXPECT_EQ(cells().read(catalogIndexProvider).storeId(), std::nullopt);
    EXPECT_EQ(loads->category, 0);
}

TEST_F(CatalogBootstrapTest, TheDemoShopGetsItsSeedAndPatchesAndNothingInTheBackground) {
    const QString demo = DemoShop::storeId();
    signIn(demo);
    const QList<Product> seed = seedProducts(demo, cloud.ctx().clock());
    Product edited = seed[0];
    edited.name = QStringLiteral("แก้ชื่อแล้ว");
    storePatches({edited}, demo);
    int preloads = 0;
    // Counts calls instead of pulling. The count must still be zero after the clock has moved on a
    // full second, which gives a wrongly scheduled preload time to start.
    cells().read(catalogPatchPreloadProvider) = [&preloads](QString) -> QCoro::Task<void> {
        ++preloads;
        co_return;
    };
    QStringList steps;
    cloud.run(bootstrap(session(demo), [&steps](const QString& s) { steps << s; }));
    cloud.advance(1000);

    EXPECT_TRUE(cells().read(catalogReadyProvider));
    const CatalogIndex& index = cells().read(catalogIndexProvider);
    // The stored patch edits a product the seed already holds, so it merges by id and the length
    // stays that of the seed.
    EXPECT_EQ(index.length(), seed.size());
    EXPECT_EQ(index.byId(edited.id)->name, edited.name);
    EXPECT_EQ(cells().read(categoriesProvider), seedCategories(demo));
    EXPECT_EQ(cells().read(catalogMergeQueueProvider)->storeId, demo);
    EXPECT_EQ(steps,
              QStringList({QStringLiteral("กำลังเตรียมแคตตาล็อก…"), QStringLiteral("กำลังดึงรูปสินค้า…")}));
    EXPECT_EQ(preloads, 0);
    EXPECT_EQ(cells().read(tillSchedulerProvider).backgroundQueued(), 0);
    EXPECT_FALSE(cells().read(tillSchedulerProvider).backgroundRunning());
    EXPECT_EQ(cells().read(catalogBootstrapErrorProvider), std::nullopt);
}

TEST_F(CatalogBootstrapTest, ThePreloadFailingLeavesTheBootReadyAndASuccessfulOneReapplies) {
    signIn(shop);
    storePatches({product(QStringLiteral("p1"))});
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // error is therefore kept in the task and surfaces where the task is awaited, not at the call.
    cells().read(catalogPatchPreloadProvider) = [](QString) -> QCoro::Task<void> {
        throw platform::StateError(QStringLiteral("Product patch cloud sync unavailable"));
        co_return;
    };
    cloud.run(bootstrap());
    cloud.advance(100);
    EXPECT_TRUE(cells().read(catalogReadyProvider));
    EXPECT_TRUE(log.contains(
        QStringLiteral("catalog patch preload unavailable (korvanta::platform::StateError)")));
    // One application comes from the boot and one from the step after the preload, which runs even
    // though the preload failed.
    EXPECT_EQ(log.count(QStringLiteral("shop product patches applied: 1 / 1")), 2);

    // The pull brings a second product; the after-preload step lays it on.
    log.clear();
    platform::Completer<void> pulled;
    cells().read(catalogPatchPreloadProvider) = [this, pulled](QString) -> QCoro::Task<void> {
        // Captures of a coroutine lambda live in the closure object, not in the coroutine frame.
        // The closure goes through runOwned because it is still needed after the suspension on
        // pulled.
        return platform::runOwned([this, pulled]() -> QCoro::Task<void> {
            co_await pulled;
            co_await writePatches({product(QStringLiteral("p1")), product(QStringLiteral("p2"))});
        });
    };
    cloud.run(bootstrap());
    // The boot has finished while the pull is still held, so only the p1 stored earlier is
    // present: the boot does not wait for the preload.
    EXPECT_EQ(cells().read(catalogIndexProvider).length(), 1);
    pulled.complete();
    cloud.advance(100);
    EXPECT_TRUE(cells().read(catalogIndexProvider).byId(QStringLiteral("p2")));
    EXPECT_TRUE(log.contains(QStringLiteral("shop product patches applied: 2 / 2")));
}

TEST_F(CatalogBootstrapTest, APullLandingWhileTheBootAppliesEndsInTheCatalogAfterIt) {
    signIn(shop);
    QList<Product> many;
    for (int i = 0; i < 2500; ++i) many << product(QStringLiteral("p%1").arg(i));
    storePatches(many);
    platform::Completer<void> pulled;
    cells().read(catalogPatchPreloadProvider) = [this, pulled](QString) -> QCoro::Task<void> {
        return platform::runOwned([this, pulled]() -> QCoro::Task<void> {
            co_await pulled;
            Product renamed = product(QStringLiteral("p2400"));
            renamed.name = QStringLiteral("ชื่อจากเครื่องอื่น");
            co_await writePatches({renamed});
        });
    };
    const CatalogIndex& index = cells().read(catalogIndexProvider);
    auto boot = start(bootstrap());
    // The boot is out (its patches are read on a worker) when the pull lands.
    ASSERT_FALSE(boot->done);
    pulled.complete();
    // The patches are read on a worker thread, which takes no fixed time, so this polls for the
    // end instead of advancing the clock by a set amount.
    ASSERT_TRUE(waitUntil([&] { return boot->done; }));
    EXPECT_TRUE(cells().read(catalogReadyProvider));
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Product> p = index.byId(QStringLiteral("p2400"));
        return p && p->name == QStringLiteral("ชื่อจากเครื่องอื่น");
    })) << "the pulled patch reaches the catalog once the boot is done";
    // The pulled row renames p2400 in place; the other 2499 stored patches survive the write and
    // no product is added.
    EXPECT_EQ(index.length(), 2500);
}

// ---- patches ----------------------------------------------------------------------------

class ShopPatchApplyTest : public BootstrapTest {
protected:
    // Runs one application to its end and returns how many stored patches took effect, which can
    // be fewer than are stored. Tests that are not about refusal leave the callback empty.
    int apply(CatalogAuthorize authorize = {}) {
        return cloud.run(applyShopProductPatches(caller(), shop, std::move(authorize)));
    }
};

TEST_F(ShopPatchApplyTest, ATombstoneArchivesUntilAPatchRestoresIt) {
    signIn(shop);
    CatalogIndex& index = cells().read(catalogIndexProvider);
    index.bindStore(shop);
    ASSERT_TRUE(index.upsert(product(QStringLiteral("p1"))));

    platform::Json gone = product(QStringLiteral("p1")).toJson();
    gone["deleted"] = true;
    storeRawPatches({{QStringLiteral("p1"), gone}});
    // Removing a product counts as an applied patch, hence 1 and not 0.
    EXPECT_EQ(apply(), 1);
    EXPECT_FALSE(index.byId(QStringLiteral("p1")));
    // The index remembers the archived id and refuses the same product, so a plain upsert cannot
    // bring it back.
    EXPECT_FALSE(index.upsert(product(QStringLiteral("p1"))));

    platform::Json back = product(QStringLiteral("p1"), 7).toJson();
    back["deleted"] = false;
    storeRawPatches({{QStringLiteral("p1"), back}});
    EXPECT_EQ(apply(), 1);
    ASSERT_TRUE(index.byId(QStringLiteral("p1")));
    EXPECT_EQ(cells().read(stockLedgerProvider).of(QStringLiteral("p1")), 7);
}

TEST_F(ShopPatchApplyTest, NewProductsGetTheShopAndAStoredCountNotTheDevicesOwnIsTaken) {
    signIn(shop);
    CatalogIndex& index = cells().read(catalogIndexProvider);
    index.bindStore(shop);
    StockLedger& ledger = cells().read(stockLedgerProvider);
    Product held = product(QStringLiteral("held"), 4);
    ASSERT_TRUE(index.upsert(held));
    ledger.set(held.id, 4);

    // Holds only a name and a count, with no id. It can be applied because "held" is already in
    // the index to merge into; "ghost" has neither an id nor a product there, so it is skipped and
    // the log reads 2 / 3.
    platform::Json renamed = platform::Json::object();
    renamed["name"] = "ชื่อใหม่";
    renamed["stock"] = 99.0;
    platform::Json managed = renamed;
    managed["stockManaged"] = true;
    platform::Json fresh = product(QStringLiteral("fresh"), 3).toJson();
    fresh.erase("storeId");
    platform::Json noId = platform::Json::object();
    noId["name"] = "ไม่มีรหัส";
    storeRawPatches({{QStringLiteral("held"), renamed},
                     {QStringLiteral("fresh"), fresh},
                     {QStringLiteral("ghost"), noId}});
    EXPECT_EQ(apply(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("shop product patches applied: 2 / 3")));
    EXPECT_EQ(index.byId(held.id)->name, QStringLiteral("ชื่อใหม่"));
    // The stored count (what sales and pulls left) reaches shelf and ledger.
    EXPECT_EQ(ledger.of(held.id), 99);
    EXPECT_EQ(index.byId(held.id)->stock, 99);
    EXPECT_EQ(index.byId(QStringLiteral("fresh"))->storeId, shop);
    EXPECT_EQ(ledger.of(QStringLiteral("fresh")), 3);
    EXPECT_FALSE(index.byId(QStringLiteral("ghost")));

    // The other rows stay; "fresh" is held now and merges.
    storeRawPatches({{QStringLiteral("held"), managed}});
    // Each application goes over all the stored rows again: "held" and "fresh" take effect and
    // "ghost" is still skipped, giving 2.
    EXPECT_EQ(apply(), 2);
    EXPECT_EQ(ledger.of(held.id), 99);

    // A count this device moved and has not pushed yet stays its own.
    renamed["stock"] = 50.0;
    storeRawPatches({{QStringLiteral("fresh"), renamed}});
    ledger.set(QStringLiteral("fresh"), 2);
    // This mark decides the outcome. The stored count is 50 and the ledger holds 2; without the
    // mark 50 would be taken, just as 99 was for "held". The patch still counts as applied, only
    // its count is left out.
    cloud.run(ShopProductPatchStore::writeStockMoves(
        cloud.ctx(), shop,
        {{{ShopProductPatchStore::unpushedRow(QStringLiteral("fresh")), "2"}}, {}}));
    EXPECT_EQ(apply(), 2);
    EXPECT_EQ(ledger.of(QStringLiteral("fresh")), 2);
}

// Both calls return 0, so only the log separates them: a refused run never reaches the damaged
// text, while a permitted one fails on it and reports that.
TEST_F(ShopPatchApplyTest, RefusesWithoutReadingAndAnswersZeroOnDamagedPatches) {
    signIn(shop);
    cells().read(catalogIndexProvider).bindStore(shop);
    ASSERT_TRUE(cloud.run(
        prefs().setString(ShopProductPatchStore::keyFor(shop), QStringLiteral("{not json"))));
    EXPECT_EQ(apply([] { return false; }), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("applyShopProductPatches failed")));
    EXPECT_EQ(apply(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("applyShopProductPatches failed: ")));
}

TEST_F(ShopPatchApplyTest, AStoppedRunKeepsTheBatchesItApplied) {
    signIn(shop);
    cells().read(catalogIndexProvider).bindStore(shop);
    QList<Product> many;
    for (int i = 0; i < 2500; ++i) many << product(QStringLiteral("p%1").arg(i));
    storePatches(many);
    // Asked before reading, after reading, then after each batch; a batch
    // ends at the count or sooner when the loop slice is used up.
    int asked = 0;
    const auto revision = cells().read(catalogRevisionProvider);
    // A catalog this size is read on a worker thread.
    const int applied =
        runSlow(cloud, applyShopProductPatches(caller(), shop, [&asked] { return ++asked < 4; }));
    // Asks 1 and 2 surround the read, ask 3 follows the first batch and ask 4, the first to be
    // refused, follows the second. Two batches at most are therefore in the index, which gives the
    // upper bound below.
    EXPECT_EQ(asked, 4);
    EXPECT_GT(applied, 0);
    EXPECT_LE(applied, 2 * kPatchApplyBatch);
    EXPECT_EQ(cells().read(catalogIndexProvider).length(), applied);
    EXPECT_EQ(cells().read(catalogRevisionProvider), revision + 1)
        << "views must learn of the batches a stopped run left in the index";
    // The summary line belongs to runs that reach the end, so a stopped run must not write it.
    EXPECT_FALSE(log.contains(QStringLiteral("shop product patches applied")));
}

// ---- image sync job ------------------------------------------------------------------------

TEST_F(BootstrapTest, TheImageSyncWaitsForItsJobAndEndsWhenTheJobIsDropped) {
    signIn(shop);
    TillSchedulerImpl& scheduler = cells().read(tillSchedulerProvider);
    auto ran = start(_autoPullCentralImages(caller(), [] { return true; }));
    EXPECT_EQ(scheduler.backgroundQueued(), 1);
    waitUntil([&ran] { return ran->done; });
    EXPECT_TRUE(ran->done);
    EXPECT_EQ(scheduler.backgroundQueued(), 0);

    // Another shop by the time the job runs: it ends without syncing.
    auto stale = start(_autoPullCentralImages(caller(), [] { return true; }));
    signIn(QStringLiteral("0899999999"));
    waitUntil([&stale] { return stale->done; });
    EXPECT_TRUE(stale->done);

    // A job the scheduler drops unrun still lets the wait end.
    auto dropped = start(_autoPullCentralImages(caller(), [] { return true; }));
    ASSERT_EQ(scheduler.backgroundQueued(), 1);
    // The job is discarded without its body ever running, so a wait that only the body could end
    // would hang here.
    scheduler.cancelAll();
    cloud.fixture->settle();
    EXPECT_TRUE(dropped->done);

    // Refused at once: the coroutine is done without the clock or the scheduler moving, and no job
    // was queued.
    auto refused = start(_autoPullCentralImages(caller(), [] { return false; }));
    EXPECT_TRUE(refused->done);
    EXPECT_EQ(scheduler.backgroundQueued(), 0);
}

}  // namespace
}  // namespace korvanta::testing
