/*
 * Sets up a shop in which the product editor can be opened, operated and checked against what it
 * stored. The engine's context is rebuilt with two overridden providers: staff permissions follow
 * a cell that the test writes, and the cart is one whose lines the test sets. A test normally
 * seeds products, calls open, acts through page and reads back the catalog, the ledger, the
 * patches or the notice. Each open replaces page, and the pending result it returns tells whether
 * the editor has closed.
 */
#pragma once
// The product editor on a navigator with a notice host, over a real patch
// store on the test's data directory. Rights and the cart's lines are the
// test's; notifications land in the real shop feed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/till_cart.h"
#include "app/features/admin/products/product_edit_kit.h"
#include "app/features/admin/products/product_edit_page.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/staff/staff_cells.h"
#include "platform/prefs/preference_store.h"
#include "support/loopback_http_server.h"
#include "support/screen_test.h"

namespace korvanta::testing {

// Starts with every permission, so a test calls setRights only to take some away.
inline const platform::StateProvider<StaffPermissionSet> editorRightsProvider{
    "editorRights", [](platform::Ref&) { return allStaffPermissions(); }};

// A cart whose lines the test sets.
class ScriptedCart : public TillCart {
public:
    // Ignores both flags and empties the cart.
    void clearCart(bool, bool) override { setState(CartState{}); }
    // Replaces the whole state: fields other than the lines fall back to their defaults.
    void setLines(QList<CartLine> lines) {
        CartState s;
        s.lines = std::move(lines);
        setState(std::move(s));
    }
};

// The store must equal kStore, because seed writes the patch under the product's store while
// patchOf reads under kStore.
inline Product editorProduct(const QString& id, double price, QStringList barcodes = {}) {
    Product p;
    p.id = id;
    p.storeId = QStringLiteral("0812345678");
    p.name = QStringLiteral("สินค้า ") + id;
    p.price = price;
    p.barcodes = std::move(barcodes);
    return p;
}

class ProductEditTest : public NavigatorScreenTest {
public:
    static constexpr const char* kStore = "0812345678";

    void SetUp() override {
        // Lets the old context's work finish before that context is replaced.
        engine.settle();
        // The overrides are given at construction, so no provider can be read before they apply.
        // The permissions are watched rather than read, which lets a later setRights reach them.
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time,
            std::vector<platform::Override>{
                staffPermissionsProvider.overrideWith(
                    [](platform::Ref& ref) { return ref.watch(editorRightsProvider); }),
                tillCartProvider.overrideWith([](platform::Ref&) -> std::unique_ptr<TillCart> {
                    return std::make_unique<ScriptedCart>();
                }),
            });
        // Hands the engine's existing stores to the new context, so faults() acts on the
        // preferences that the code under test uses.
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        ScreenTest::SetUp();
        signIn(QString::fromLatin1(kStore));
        catalog().bindStore(QString::fromLatin1(kStore));
        notices = openNavigatorWithNotices(1280, 800);
    }

    void TearDown() override {
        // Closes whatever is above home, one route at a time, running events after each so that
        // the close can complete before the next look.
        while (nav && nav->currentRoute() && nav->currentRoute()->widget() != home) {
            nav->currentRoute()->close();
            QApplication::processEvents();
        }
        NavigatorScreenTest::TearDown();
    }

    // Writes just the session; the catalog binding made in SetUp is not touched here.
    void signIn(const QString& storeId, bool admin = false) {
        StoreSession session;
        session.storeId = storeId;
        session.storeName = QStringLiteral("ร้านทดสอบ");
        session.isAdmin = admin;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    CatalogIndex& catalog() { return cells().read(catalogIndexProvider); }
    StockLedger& ledger() { return cells().read(stockLedgerProvider); }
    // The cast holds only because SetUp overrides the cart provider with a ScriptedCart.
    ScriptedCart& cart() { return static_cast<ScriptedCart&>(cells().notifier(tillCartProvider)); }
    void setRights(StaffPermissionSet rights) {
        cells().set(editorRightsProvider, std::move(rights));
    }
    // The shop feed, oldest first, once the started logs have landed.
    QList<ShopNotification> notes() {
        runFor(50);
        QList<ShopNotification> rows = cells().read(notificationStoreProvider).items();
        // The store gives the newest first, so the rows are turned round.
        std::reverse(rows.begin(), rows.end());
        return rows;
    }
    platform::PreferenceFaults& faults() { return engine.prefs->faults(); }

    // In the index, the ledger and the device's patches, as after a load.
    void seed(const QList<Product>& products) {
        // Each patch write is run to its end before the next product, so the stored data is
        // complete when seed returns.
        for (const Product& p : products) {
            catalog().upsert(p);
            ledger().set(p.id, p.stock);
            engine.run(ShopProductPatchStore::upsertLocal(*engine.ctx, p.storeId, p));
        }
    }
    std::optional<platform::Json> patchOf(const QString& id) {
        // Loads from the store on each call, so it shows what was saved rather than what the
        // catalog holds. No patch gives an empty result.
        const ProductPatchMap all =
            engine.run(ShopProductPatchStore::loadAll(*engine.ctx, QString::fromLatin1(kStore)));
        const platform::Json* found = all.find(id);
        // Copied out because the pointer leads into the local map.
        return found ? std::optional<platform::Json>(*found) : std::nullopt;
    }

    // Pushes the editor above home and answers its pending result.
    std::shared_ptr<Started<bool>> open(std::optional<Product> product) {
        // The task ends when the editor closes, so it is started here and not waited for. The
        // caller looks at done and value later.
        auto started = startTask(showProductEditPage(home, std::move(product)));
        QApplication::processEvents();
        platform::Route* r = nav->currentRoute();
        // findChild does not consider the widget it is called on, so a route whose widget is the
        // editor itself is handled by the cast below. page is null if neither finds one.
        page = r ? r->widget()->findChild<ProductEditPage*>() : nullptr;
        if (!page && r) page = qobject_cast<ProductEditPage*>(r->widget());
        return started;
    }
    void fill(const char* field, const QString& text) { type(page, field, text); }
    void setSwitch(const char* name, bool on) {
        auto* s = child<QAbstractButton>(page, name);
        // Clicks only when the state differs, so asking for the present state does not flip it; a
        // click also runs the handlers that a user's click would.
        if (s && s->isChecked() != on) s->click();
    }
    // Saves and lets the device write finish.
    void saveAndSettle() {
        page->save();
        runFor(100);
    }
    QString noticeText() const {
        return notices && notices->current() ? notices->current()->text : QString();
    }
    // Anything above home counts as open, not just the editor.
    bool pageOpen() const {
        platform::Route* r = nav->currentRoute();
        return r && r->widget() != home;
    }

    PosNoticeHost* notices = nullptr;
    ProductEditPage* page = nullptr;
};

}  // namespace korvanta::testing
