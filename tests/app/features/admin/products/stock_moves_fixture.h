#pragma once
// The withdrawal and pack-stock pages on the product list's test world: a
// signed-in shop with its patch store and withdrawal store on the test's
// data directory, notices in a host above the navigator.

#include <QDir>
#include <QPlainTextEdit>

#include "app/core/ui/pos_openers.h"
#include "app/features/admin/products/stock_move_kit.h"
#include "app/services/books/stock_withdraw_store.h"
#include "app/services/catalog/catalog_bootstrap_flow.h"
#include "app/services/catalog/central_image_sync.h"
#include "platform/errors/errors.h"
#include "product_list_fixture.h"

namespace korvanta::testing {

class StockMovesTest : public ProductListTest {
public:
    QWidget* topPage() const {
        platform::Route* r = nav->currentRoute();
        return r ? r->widget() : nullptr;
    }
    template <typename W>
    W* onTop() const {
        QWidget* top = topPage();
        if (!top) return nullptr;
        if (auto* w = qobject_cast<W*>(top)) return w;
        return top->findChild<W*>();
    }
    StockWithdrawStore& withdrawals() { return cells().read(stockWithdrawStoreProvider); }

    // A new catalog load of a shop whose products live in its patches: an
    // empty index, the ledger as the products were first stored, then the
    // device's patches.
    void reloadCatalog(const QList<Product>& firstStored) {
        catalog().replaceAll({});
        for (const Product& p : firstStored) ledger().set(p.id, p.stock);
        engine.run(
            applyShopProductPatches(CentralSyncCaller(*engine.ctx), QString::fromLatin1(kStore)));
    }

    // For a person to look at, into KORVANTA_TEST_PICTURES (nothing without it).
    static void writePicture(QWidget* w, const QString& name) {
        const QString dir = qEnvironmentVariable("KORVANTA_TEST_PICTURES");
        if (dir.isEmpty()) return;
        QApplication::processEvents();
        QDir().mkpath(dir);
        w->grab().toImage().save(QDir(dir).filePath(name));
    }
};

}  // namespace korvanta::testing
