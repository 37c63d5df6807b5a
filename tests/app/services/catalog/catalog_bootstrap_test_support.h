#pragma once
// A signed-in shop, the bootstrap's loads as fakes that can be held, and
// stored patches for the catalog bootstrap tests.

#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/services/catalog/catalog_bootstrap_flow.h"
#include "product_patch_test_support.h"

namespace korvanta::testing {

// The order and member loads; a held one waits until released.
struct FakeLoads {
    int category = 0;
    int shelf = 0;
    int members = 0;
    bool hangCategory = false;
    bool hangShelf = false;
    std::vector<platform::Completer<void>> held;

    static QCoro::Task<void> load(std::shared_ptr<FakeLoads> s, int* count, bool hang) {
        ++*count;
        if (!hang) co_return;
        platform::Completer<void> wait;
        s->held.push_back(wait);
        co_await wait;
    }
};

class BootstrapTest : public PatchStoreTest {
protected:
    std::shared_ptr<FakeLoads> loads = std::make_shared<FakeLoads>();
    bool shown = true;

    void SetUp() override {
        CatalogBootstrapLoads l;
        auto s = loads;
        l.loadCategoryOrder = [s](platform::EngineContext&, QString, CatalogAuthorize) {
            return FakeLoads::load(s, &s->category, s->hangCategory);
        };
        l.loadShelfOrder = [s](platform::EngineContext&, QString, CatalogAuthorize) {
            return FakeLoads::load(s, &s->shelf, s->hangShelf);
        };
        l.loadMembers = [s](platform::EngineContext&, StoreSession, CatalogAuthorize) {
            return FakeLoads::load(s, &s->members, false);
        };
        cells().read(catalogBootstrapLoadsProvider) = l;
    }
    // Lets every wait still open (cloud reads, time-outs, jobs) end.
    void TearDown() override {
        releaseLoads();
        cloud.advance(60000);
    }

    platform::ProviderContainer& cells() { return cloud.ctx().providers(); }
    CentralSyncCaller caller() {
        return CentralSyncCaller(cloud.ctx(), [this] { return shown; });
    }
    static StoreSession session(const QString& storeId) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = QStringLiteral("owner-1");
        s.staffRole = StaffRole::owner;
        return s;
    }
    void signIn(const QString& storeId) {
        cells().set(sessionProvider, SessionPtr(std::make_shared<StoreSession>(session(storeId))));
        cells().read(catalogBootstrapCoordinatorProvider);
    }
    // Moves virtual time until pred holds, letting worker threads (large
    // reads, the central catalog's seed) take the real time they need.
    bool waitUntil(const std::function<bool()>& pred) {
        QElapsedTimer wall;
        wall.start();
        while (!pred() && wall.elapsed() < 60000) {
            cloud.fixture->settle();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QThread::usleep(500);
            cloud.advance(1);
        }
        return pred();
    }
    void releaseLoads() {
        auto held = std::move(loads->held);
        loads->held.clear();
        for (auto& c : held) c.complete();
        cloud.fixture->settle();
    }
    // One run for the signed-in session (or another), as the boot page
    // starts it.
    QCoro::Task<void> bootstrap(std::optional<StoreSession> as = std::nullopt,
                                CatalogStepCallback onStep = {}) {
        const StoreSession s = as ? *as : *cells().read(sessionProvider);
        const CatalogBootstrapRun run = cells().read(catalogBootstrapCoordinatorProvider).begin(s);
        // As the boot page: no preload for a run that is not current.
        platform::SharedTask<void> preload =
            run.isCurrent() ? platform::SharedTask<void>(startCatalogPatchPreload(cloud.ctx(), s))
                            : platform::SharedTask<void>();
        return bootstrapCatalog(caller(), s, run, std::move(onStep), preload);
    }

    QCoro::Task<void> writePatches(QList<Product> products, QString storeId = {}) {
        ProductPatchMap map;
        for (const Product& p : products) map.set(p.id, p.toJson());
        const QString id = storeId.isEmpty() ? shop : storeId;
        co_await cloud.ctx().get<ProductPatchEngine>().local.write(
            ShopProductPatchStore::keyFor(id), map);
    }
    void storePatches(QList<Product> products, QString storeId = {}) {
        cloud.run(writePatches(std::move(products), std::move(storeId)));
    }
    void storeRawPatches(std::vector<std::pair<QString, platform::Json>> patches) {
        ProductPatchMap map;
        for (auto& [id, p] : patches) map.set(id, p);
        cloud.run(cloud.ctx().get<ProductPatchEngine>().local.write(
            ShopProductPatchStore::keyFor(shop), map));
    }
};

}  // namespace korvanta::testing
