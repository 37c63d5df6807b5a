/*
 * Supplies ready-made products and a store fixture that moves patches between a device's
 * preferences and its cloud document. Tests seed either side, call pull or push on an engine, then
 * read single patches back from the device or the document. The calls without an engine argument
 * work on the fixture's own cloud engine, while the others let a test bring a separate one.
 */
#pragma once
// Products, patches and a second device for the product patch tests.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "app/services/catalog/shop_product_patch_store.h"
#include "catalog_test_support.h"

namespace korvanta::testing {

inline Product product(const QString& id, double stock = 5,
                       platform::DateTime at = platform::DateTime::local(2026, 12, 14, 9, 0, 0)) {
    Product p;
    p.id = id;
    p.storeId = QString::fromLatin1(kShop);
    p.name = QStringLiteral("สินค้า ") + id;
    p.price = 20;
    p.stock = stock;
    p.updatedAt = at;
    return p;
}

inline ProductPatchMap patchMap(const char* json) {
    return ProductPatchMap::objectsOf(parseJson(json));
}

class PatchStoreTest : public CatalogStoreTest {
protected:
    using S = ShopProductPatchStore;
    const QString key = QStringLiteral("korvanta_product_patches_v1_") + shop;
    const QString docPath = QStringLiteral("shopProductPatches/") + shop;

    ProductPatchMap load(CloudEngine& e) { return e.run(S::loadAll(e.ctx(), shop)); }
    ProductPatchMap load() { return load(cloud); }
    platform::Json patch(const QString& id) {
        const ProductPatchMap all = load();
        // The pointer leads into the local map, so the patch is copied out before the map goes
        // away. An unknown id gives null JSON.
        const platform::Json* p = all.find(id);
        return p ? *p : platform::Json();
    }
    // A missing document, a missing patches map and a missing id all give null, so a test can't
    // tell these three apart by the result.
    platform::Json cloudPatch(const QString& id) {
        const auto d = cloud.read(docPath);
        if (!d || !d->contains("patches")) return platform::Json();
        const auto& p = (*d)["patches"];
        const std::string k = id.toStdString();
        return p.contains(k) ? p[k] : platform::Json();
    }
    ShopCloudSyncResult pull(CloudEngine& e) { return e.run(S::pullFromCloud(e.ctx(), shop)); }
    void push(CloudEngine& e) { e.run(S::pushToCloud(e.ctx(), shop, true)); }

    // Runs while a worker thread (photo compression) may be busy: real time
    // passes between the virtual steps.
    template <typename T>
    T runSlow(CloudEngine& e, QCoro::Task<T> task) {
        auto p = start(std::move(task));
        QElapsedTimer wall;
        wall.start();
        // The limit of 120 seconds is real time, so a task that never finishes ends in an error
        // rather than a hang.
        while (!p->done && wall.elapsed() < 120000) {
            e.fixture->settle();
            if (p->done) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QThread::usleep(500);
            e.fixture->settle();
            // Virtual time moves only while the task is still open, after settling has had a
            // chance to pick up what the worker finished during the sleep.
            if (!p->done) e.fixture->time.advance(1);
        }
        if (!p->done) throw std::runtime_error("task did not finish");
        // The task's own exception is passed on, so callers can use EXPECT_THROW around runSlow.
        if (p->error) std::rethrow_exception(p->error);
        if constexpr (!std::is_void_v<T>) return std::move(*p->value);
    }
};

}  // namespace korvanta::testing
