#pragma once
// Puts a catalog into an engine's index and marks it ready, as the boot page
// leaves it for the till; or stores a shop's products and its owner's
// session in a data folder, so the program boots that catalog to the till.

#include <QDir>
#include <QList>
#include <QString>

#include "app/core/providers/app_cells.h"
#include "app/domain/models/product.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "bench_history.h"
#include "bench_sales.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"

namespace korvanta::bench {

inline void installCatalog(platform::ProviderContainer& cells, const QString& shop,
                           QList<Product> products) {
    CatalogIndex& index = cells.read(catalogIndexProvider);
    index.bindStore(shop);
    index.replaceAll(std::move(products));
    touchCatalog(cells);
    cells.set(catalogReadyProvider, true);
}

// Product i of the benches' shop, of a realistic shape.
inline Product realisticProduct(int i) {
    Product p;
    p.id = QStringLiteral("prd_%1").arg(i, 6, 10, QLatin1Char('0'));
    p.storeId = kBenchShop;
    p.name = QStringLiteral("น้ำดื่มตราช้าง ขนาด 600 มล. แพ็ค %1").arg(i % 24);
    p.price = 10 + i % 90;
    p.barcodes = {QStringLiteral("885%1").arg(1000000000 + i)};
    p.categoryId = QStringLiteral("cat_%1").arg(i % 40);
    p.categoryName = QStringLiteral("เครื่องดื่ม");
    p.stock = i % 200;
    p.updatedAt = platform::DateTime::local(2026, 12, 1, 9, 0, 0).addSecs(i);
    return p;
}

inline StoreSession benchShopOwner() {
    StoreSession s;
    s.storeId = kBenchShop;
    s.storeName = QStringLiteral("ร้านทดสอบ");
    s.staffId = QStringLiteral("owner");
    s.staffName = QStringLiteral("เจ้าของร้าน");
    s.isAdmin = true;
    s.staffRole = StaffRole::owner;
    return s;
}

// Products 0 .. count - 1 as the shop's stored patches and the owner's
// session, in the preference file of a data folder; false when refused.
inline bool storeShopCatalogIn(const QString& dataDir, int count) {
    QDir().mkpath(dataDir);
    auto backing = platform::openPreferenceBacking(
        QDir(dataDir).filePath(QStringLiteral("preferences.sqlite")));
    bool stored = true;
    {
        platform::PreferenceStore prefs(backing);
        const QString collection = ShopProductPatchStore::keyFor(kBenchShop);
        platform::PreferenceBatch batch;
        for (int i = 0; i < count && stored; ++i) {
            platform::Json p = realisticProduct(i).toJson();
            p["stockManaged"] = true;
            batch.upsertRow(collection, platform::qstr(p["id"].get<std::string>()),
                            platform::jsonDump(p));
            if (i % 2000 == 1999 || i == count - 1) {
                stored = runToEnd(prefs.commit(std::move(batch)));
                batch = platform::PreferenceBatch();
            }
        }
        stored =
            stored && runToEnd(prefs.setString(QString::fromLatin1(SessionPersistence::kShopKey),
                                               platform::jsonDump(benchShopOwner().toJson())));
    }
    backing->settle();
    return stored;
}

}  // namespace korvanta::bench
