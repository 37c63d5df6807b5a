/*
 * Checks when PriceCheckCatalogSync publishes a shop's catalog again after a change of products,
 * shop name, session or link. SetUp publishes the catalog first and then fills the cells the sync
 * watches, so a test starts with a link that is already current. Tests change the index, signal it
 * with touchCatalog, advance the clock and compare `writes` with the number of publishes they
 * expect. Expected digests are computed from `products`, so that list has to stay in step with the
 * index.
 */
#include "app/services/price_check/price_check_catalog_sync.h"

#include "app/core/providers/app_cells.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/price_check/price_check_cells.h"
#include "platform/async/workers.h"
#include "price_check_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kName = QStringLiteral("ร้านทดสอบ");

class PriceCheckSyncTest : public PriceCheckTest {
protected:
    // The test's own copy of the catalog. A change made only here or only in the index would make
    // the expected digest differ from the published one, unless the field is not part of the
    // snapshot.
    QList<Product> products{priceCheckProduct("p1", "8850001"),
                            priceCheckProduct("p2", "8850002", 25.5)};
    // Counts observer notices that name the shop's document, whoever wrote it. A test that writes
    // the document itself should compare against a count taken afterwards.
    int writes = 0;
    quint64 observer = 0;
    std::unique_ptr<PriceCheckCatalogSync> sync;

    ProviderContainer& cells() { return cloud.ctx().providers(); }
    CatalogIndex& index() { return cells().read(catalogIndexProvider); }
    PriceCheckStore& engineStore() { return cells().read(priceCheckStoreProvider); }

    // The order matters: the first publish comes before the observer so that it is not counted,
    // and the cells are filled before the sync is created so that it starts with a signed-in shop
    // and a ready catalog.
    void SetUp() override {
        index().bindStore(shop);
        index().replaceAll(products);
        cloud.run(engineStore().publish(products, kName, shop));
        observer = cloud.backend->addObserver([this](const QStringList& paths) {
            if (paths.contains(docPath(shop))) ++writes;
        });
        ShopSettings settings;
        settings.storeId = shop;
        settings.shopName = kName;
        cells().set(shopSettingsProvider, settings);
        StoreSession session;
        session.storeId = shop;
        session.storeName = kName;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
        cells().set(catalogReadyProvider, true);
        sync = std::make_unique<PriceCheckCatalogSync>(cloud.ctx(), nullptr);
        settle();
    }
    // The sync ends first, while the backend and cells it uses still exist. The observer captures
    // `this`, so it has to be removed before the fixture goes away.
    void TearDown() override {
        sync.reset();
        cloud.backend->removeObserver(observer);
    }

    // Advances by zero several times, so that work queued by one pass can run in the next without
    // any timer coming closer.
    void settle() {
        for (int i = 0; i < 5; ++i) cloud.advance(0);
    }
    void advance(qint64 ms) {
        cloud.advance(ms);
        settle();
    }
    // Changes the list and the index together, then signals the catalog change.
    void setPrice(int i, double price) {
        products[i].price = price;
        index().upsert(products[i]);
        touchCatalog(cells());
    }
    // Gives an empty text when the document or its digest is missing.
    QString storedSha() {
        return qstr(cloud.read(docPath(shop)).value_or(Json::object()).value("catalogSha256", ""));
    }
    // Makes the cell load the link again; settling lets the load finish, so the sync has seen the
    // new link on return.
    void reloadLink() {
        cells().notifier(priceCheckLinkProvider(shop)).invalidate();
        settle();
    }
};

}  // namespace

TEST_F(PriceCheckSyncTest, ABurstOfChangesPublishesOnce3sAfterTheLast) {
    advance(10000);
    EXPECT_EQ(writes, 0) << "the link's arrival finds the published catalog current";

    for (int i = 0; i < 10; ++i) {
        setPrice(0, 11 + i);
        advance(200);
    }
    // The loop already let 200 ms pass after the last change, so this reaches 2,999 ms after it.
    // The next millisecond completes the 3 s wait, which shows that each change restarted it.
    advance(2999 - 200);
    EXPECT_EQ(writes, 0);
    advance(1);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(storedSha(), priceCheckCatalog(shop, products).catalogSha256);
    advance(60000);
    EXPECT_EQ(writes, 1);
}

TEST_F(PriceCheckSyncTest, OnlyChangesOfTheSnapshotOrTheTrimmedNamePublish) {
    ShopSettings settings = cells().read(shopSettingsProvider);
    // Only the padding and the address differ from the first settings. The name is compared
    // trimmed and the address is not published, so nothing is due.
    settings.shopName = QStringLiteral("  ") + kName + QStringLiteral(" ");
    settings.address = QStringLiteral("ที่อยู่ใหม่");
    cells().set(shopSettingsProvider, settings);
    advance(5000);
    EXPECT_EQ(writes, 0);

    Product stocked = products[1];
    stocked.stock = 42;
    index().upsert(stocked);
    touchCatalog(cells());
    advance(5000);
    EXPECT_EQ(writes, 0) << "stock is not part of the snapshot";

    settings.shopName = QStringLiteral("ร้านใหม่");
    cells().set(shopSettingsProvider, settings);
    advance(3000);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(cloud.read(docPath(shop))->value("shopName", ""), "ร้านใหม่");

    // An empty settings name falls back to the session's.
    settings.shopName = QStringLiteral(" ");
    cells().set(shopSettingsProvider, settings);
    advance(3000);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(qstr(cloud.read(docPath(shop))->value("shopName", "")), kName);

    setPrice(1, 30);
    advance(3000);
    EXPECT_EQ(writes, 3);
}

TEST_F(PriceCheckSyncTest, AChangeDuringAPublishRunsExactlyOneMoreAfterIt) {
    // Timeline in ms: the first publish runs from 3,000 to 8,000. The second change, made at
    // 3,000, has its timer fire at 6,000 during that run. The follow-up therefore waits a fresh 3
    // s after the run ends, starts at 11,000 and writes at 16,000.
    cloud.db->injectLatency(docPath(shop), CloudOp::Transaction, 5000);
    setPrice(0, 12);
    advance(3000);
    EXPECT_TRUE(sync->isRunning());
    setPrice(0, 13);
    advance(3000);  // its timer fires while the first publish still runs
    EXPECT_EQ(writes, 0);
    advance(2000);
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(sync->isRunning());
    advance(2999);
    EXPECT_EQ(writes, 1);
    advance(1);
    EXPECT_TRUE(sync->isRunning());
    advance(5000);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(storedSha(), priceCheckCatalog(shop, products).catalogSha256);
    advance(60000);
    EXPECT_EQ(writes, 2);
}

TEST_F(PriceCheckSyncTest, AFailedPublishIsTriedAgainAfter30sWhileTheLinkIsOn) {
    // The injected error hits one transaction; the retry goes through without any further change
    // to the catalog.
    cloud.db->injectError(docPath(shop), CloudOp::Transaction, CloudErrorCode::Unavailable);
    setPrice(0, 12);
    advance(3000);
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("price check sync failed")));
    advance(29999);
    EXPECT_EQ(writes, 0);
    advance(1);
    EXPECT_EQ(writes, 1);

    // Signed out while a retry waits: nothing runs any more.
    cloud.db->injectError(docPath(shop), CloudOp::Transaction, CloudErrorCode::Unavailable);
    setPrice(0, 13);
    advance(3000);
    // This is the timer of the 30 s retry, since the 3 s one has already fired.
    EXPECT_TRUE(sync->hasPendingTimer());
    cells().set(sessionProvider, SessionPtr());
    settle();
    EXPECT_FALSE(sync->hasPendingTimer());
    advance(60000);
    EXPECT_EQ(writes, 1);
}

TEST_F(PriceCheckSyncTest, ASwitchedOffLinkStartsNoTimer) {
    cloud.run(engineStore().setEnabled(shop, false));
    reloadLink();
    // Taken after the reload, so a write made by the switch itself does not count against the
    // sync.
    const int afterSwitch = writes;
    setPrice(0, 12);
    EXPECT_FALSE(sync->hasPendingTimer());
    advance(60000);
    EXPECT_EQ(writes, afterSwitch);

    // Switched on again: the reloaded link's stored digest is compared.
    cloud.run(engineStore().setEnabled(shop, true));
    reloadLink();
    // The price changed while the link was off, so the stored digest is behind and the reload
    // alone must start the timer.
    EXPECT_TRUE(sync->hasPendingTimer());
    advance(3000);
    EXPECT_EQ(storedSha(), priceCheckCatalog(shop, products).catalogSha256);
}

TEST_F(PriceCheckSyncTest, ANewLinkObjectForgetsWhatThisSyncPublished) {
    setPrice(0, 12);
    advance(3000);
    ASSERT_EQ(writes, 1);
    const QString ours = storedSha();

    // Another till published another catalog; the setup screen reloads the link.
    Json doc = *cloud.read(docPath(shop));
    // Only the digest is replaced. If the sync still relied on its own last publish, it would find
    // the catalog unchanged and leave the other digest in place.
    doc["catalogSha256"] = "theirs";
    cloud.put(docPath(shop), doc);
    reloadLink();
    advance(3000);
    EXPECT_EQ(storedSha(), ours);
}

TEST_F(PriceCheckSyncTest, EndingTheSyncCancelsItsTimer) {
    setPrice(0, 12);
    EXPECT_TRUE(sync->hasPendingTimer());
    // Counts the timers of the whole fixture, so a drop of exactly one shows that the sync removed
    // its own timer.
    const int pending = cloud.fixture->time.pendingTimers();
    sync.reset();
    EXPECT_EQ(cloud.fixture->time.pendingTimers(), pending - 1);
    advance(10000);
    EXPECT_EQ(writes, 0);
}

// From kPriceCheckWorkerProducts on the snapshot is built on a worker; the
// runs still take turns, and the last publishes the catalog as it is.
TEST_F(PriceCheckSyncTest, ALargeCatalogIsBuiltOnAWorkerAndRunsStillTakeTurns) {
    // Starts at 3 because p1 and p2 are already in the list.
    for (int i = 3; i <= kPriceCheckWorkerProducts + 200; ++i)
        products << priceCheckProduct(QStringLiteral("p%1").arg(i), QString::number(8851000 + i));
    index().replaceAll(products);
    // Advances in steps of at most 100 ms and lets the workers finish before each, so that real
    // work on another thread does not fall behind the fixture's clock. The last step takes what is
    // left: pump(250) moves by 100, 100 and 50.
    const auto pump = [&](qint64 ms) {
        for (qint64 i = 0; i < ms; i += 100) {
            platform::waitForWorkers();
            advance(i + 100 <= ms ? 100 : ms - i);
        }
        platform::waitForWorkers();
        settle();
    };
    cloud.db->injectLatency(docPath(shop), CloudOp::Transaction, 5000);
    setPrice(0, 12);
    pump(3000);
    EXPECT_TRUE(sync->isRunning());
    setPrice(1, 31);
    // The first publish starts after 3,000 ms and its transaction takes 5,000 more, so one write
    // is due by now. The change to products[1] was made during that run and has to wait for the
    // next.
    pump(5000);
    EXPECT_EQ(writes, 1);
    pump(10000);
    EXPECT_EQ(writes, 2);
    EXPECT_FALSE(sync->isRunning());
    EXPECT_EQ(storedSha(), priceCheckCatalog(shop, products).catalogSha256);
    pump(60000);
    EXPECT_EQ(writes, 2);
}
