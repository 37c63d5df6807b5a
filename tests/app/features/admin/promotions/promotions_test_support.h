/*
 * Holds the common ground for these tests as separate steps that a test puts in the order it
 * needs: sign in, stock the catalog, load the promotion store, open the page. The steps reach the
 * page through the provider cells of the engine's context and end with runFor, so the work they
 * start can settle before the next line. Results are read back from the top route, the labels, the
 * notice host, the index or the stored patches.
 */
#pragma once
// Widget tests of the promotions page and its rule editor: a notice host
// around a navigator, a test engine on virtual time, a signed-in shop with
// a small catalog in the index, and the routes the page pushes captured.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <memory>
#include <optional>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/domain/build_settings.h"
#include "app/features/admin/promotions/promotion_texts.h"
#include "app/features/admin/promotions/promotions_page.h"
#include "app/features/admin/promotions/rule_editor_sheet.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/promo/promotion_cells.h"
#include "app/services/staff/staff_cells.h"
#include "support/print_qstring.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline const QString kPromoShop = QString::fromLatin1(settings::kDemoStoreId);

// Without a barcode the list stays empty and does not hold one empty entry.
inline Product promoProduct(const char* id, const QString& name, double price,
                            const char* barcode = nullptr) {
    Product p;
    p.id = QLatin1String(id);
    p.storeId = kPromoShop;
    p.name = name;
    p.price = price;
    if (barcode) p.barcodes = {QLatin1String(barcode)};
    return p;
}

// What a pushed page closed with.
struct Closed {
    // Tells a page that is still open from one that closed with an empty result.
    bool done = false;
    platform::RouteResult result;
};

inline std::shared_ptr<Closed> watchClose(platform::SharedTask<platform::RouteResult> task) {
    auto out = std::make_shared<Closed>();
    // The lambda captures nothing and takes its arguments by value. The lambda object is gone
    // after this statement while the coroutine may still be waiting, so captures would dangle;
    // parameters live on in the coroutine's frame.
    [](platform::SharedTask<platform::RouteResult> t,
       std::shared_ptr<Closed> c) -> QCoro::Task<void> {
        // The result is stored before done is set, so whoever sees done finds the result in place.
        c->result = co_await t;
        c->done = true;
    }(std::move(task), out);
    return out;
}

class PromotionsTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        host = openNavigatorWithNotices(1000, 900);
    }

    void signIn(const QString& storeId = kPromoShop, StaffRole role = StaffRole::owner) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = QStringLiteral("st_1");
        s.staffName = QStringLiteral("เจ้าของ");
        // Only an owner counts as admin; any other role passed in signs in without it.
        s.isAdmin = role == StaffRole::owner;
        s.staffRole = role;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        runFor(20);
    }
    // Binds the index to the demo shop whatever shop is signed in, and replaces all earlier
    // products. Filling the index does not announce itself, so touchCatalog bumps the revision
    // that pages follow.
    void stock(const QList<Product>& products) {
        CatalogIndex& index = cells().read(catalogIndexProvider);
        index.bindStore(kPromoShop);
        index.replaceAll(products);
        touchCatalog(cells());
        runFor(10);
    }
    std::optional<Product> indexed(const QString& id) {
        return cells().read(catalogIndexProvider).byId(id);
    }
    // The product as a new sign-in rebuilds it from its stored patch.
    Product rebuilt(const Product& original) {
        // Loaded afresh from storage on each call, so a change that reached only the index does
        // not show. A product without a patch comes back unchanged.
        const ProductPatchMap patches =
            engine.run(ShopProductPatchStore::loadAll(*engine.ctx, kPromoShop));
        // Points into patches, so it must be used before that map goes out of scope.
        const platform::Json* patch = patches.find(original.id);
        return patch ? ShopProductPatchStore::merge(original, *patch) : original;
    }
    PromotionStore& store() { return cells().read(promotionStoreProvider); }
    void loadStore() {
        engine.run(store().hydrate());
        runFor(20);
    }

    PromotionsPage* openPage() {
        auto* page = new PromotionsPage(*engine.ctx);
        nav->pushPage(page);
        runFor(50);
        return page;
    }
    // The widget of the route on top.
    QWidget* top() {
        platform::Route* r = nav->currentRoute();
        return r ? r->widget() : nullptr;
    }
    template <typename W>
    W* topAs() {
        // The route's widget may be the wanted type itself or a wrapper around it, so both are
        // tried. Null means no route or no match, and callers have to check.
        QWidget* w = top();
        if (!w) return nullptr;
        if (auto* direct = qobject_cast<W*>(w)) return direct;
        return w->findChild<W*>();
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    QString notice() const { return host->current() ? host->current()->text : QString(); }
    static QString text(QWidget* parent, const char* label) {
        // A missing label reads as an empty text, just like a label with nothing in it.
        auto* l = child<QLabel>(parent, label);
        return l ? l->text() : QString();
    }

    PosNoticeHost* host = nullptr;
};

}  // namespace korvanta::testing
