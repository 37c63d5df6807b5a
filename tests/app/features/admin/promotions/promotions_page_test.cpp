/*
 * Drives the promotions page through its widgets and checks the outcome in the promotion store,
 * the catalog index and the stored product patches. The first tests cover the rule list, its
 * status row and the way to a new rule; the later ones cover the tab of per-product prices. A step
 * starts work, then runFor lets the engine carry it out, so a check placed before runFor may still
 * see the old state. The price tests share a fixture with three products, and those about row
 * updates record the list model's signals to tell repaints, moves and resets apart.
 */
#include <QTabBar>
#include <functional>

#include "app/core/cloud_bootstrap.h"
#include "app/features/admin/promotions/sku_promo_list.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/staff/staff_store.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "promotions_test_support.h"
#include "support/row_list_test.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

// The rule belongs to the demo shop. A test signed in to another shop must overwrite storeId, as
// the status row test does.
Promotion promo(const char* id, const QString& name) {
    Promotion p;
    p.id = QLatin1String(id);
    p.storeId = kPromoShop;
    p.name = name;
    p.percentOff = 10;
    return p;
}

TEST_F(PromotionsTest, TheCouponButtonFollowsTheRight) {
    const QString shop = QStringLiteral("0812345678");
    ShopStaff cashier;
    cashier.id = QStringLiteral("st_cash");
    cashier.storeId = shop;
    cashier.name = QStringLiteral("แคชเชียร์");
    cashier.role = StaffRole::cashier;
    cashier.pinHash = ShopAuthStore::hashPassword(QStringLiteral("1111"));
    cashier.permissions = StaffPermissionSet{StaffPermission::promotions};
    cashier.createdAt = platform::DateTime::local(2026, 1, 1, 9, 0, 0);
    StaffStore& staff = cells().read(staffStoreProvider);
    // The session set below carries only a staff id, name and role, so the permissions have to
    // come from this stored record.
    engine.run(staff.upsert(cashier));
    StoreSession s;
    s.storeId = shop;
    s.staffId = cashier.id;
    s.staffName = cashier.name;
    s.staffRole = StaffRole::cashier;
    cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
    runFor(20);

    PromotionsPage* page = openPage();
    auto* button = child<QWidget>(page, "promotion_receipt_coupons");
    // isVisibleTo looks at the hidden flags up to the page, so the answer does not hang on the
    // window itself being shown.
    EXPECT_FALSE(button->isVisibleTo(page));
    // Only the staff record changes here. The session and the open page stay, so the button can
    // appear only if the page follows the staff store.
    cashier.permissions =
        StaffPermissionSet{StaffPermission::promotions, StaffPermission::receiptCoupons};
    engine.run(staff.upsert(cashier));
    runFor(20);
    EXPECT_TRUE(button->isVisibleTo(page));
}

TEST_F(PromotionsTest, TheDemoShopReadsSavedAfterChanges) {
    signIn();
    PromotionsPage* page = openPage();
    loadStore();
    EXPECT_EQ(text(page, "promo_empty"),
              QStringLiteral("ยังไม่มีกฎโปรโมชั่น\nกด \"เพิ่มโปรโมชั่น\" เพื่อเริ่ม"));
    engine.run(store().upsert(promo("pr1", QStringLiteral("ลดทั้งร้าน"))));
    engine.run(store().upsert(promo("pr2", QStringLiteral("ลดน้ำ"))));
    runFor(30);
    EXPECT_EQ(text(page, "promo_status"),
              QStringLiteral("บันทึกในเครื่องแล้ว · รับการเปลี่ยนแปลงจากคลาวด์อัตโนมัติ"));
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("promo_rule_pr1")), nullptr);
    EXPECT_FALSE(child<QWidget>(page, "promo_empty")->isVisibleTo(page));
}

TEST_F(PromotionsTest, TheStatusRowShowsWaitingChangesThenTheError) {
    const QString shop = QStringLiteral("0812345678");
    auto backend = std::make_shared<platform::LocalCloudBackend>(engine.time);
    auto auth = std::make_shared<platform::LocalAuthBackend>(engine.time, QByteArray("k"));
    std::shared_ptr<CloudClient> client = CloudClient::inProcess(*engine.ctx, backend, auth);
    engine.ctx->set<CloudClient>(client);
    // Latency and the offline state are set on the local database type, so the client's database
    // has to be cast to it first.
    auto db = std::dynamic_pointer_cast<platform::LocalCloudDatabase>(client->database);
    ASSERT_NE(db, nullptr);
    signIn(shop);
    PromotionsPage* page = openPage();
    loadStore();
    // Holds each transaction on the promotions for 60000 of virtual time. Both upserts are then
    // still under way after runFor(30), and the status row counts 2 waiting changes.
    db->injectLatency(QStringLiteral("shopPromotions"),
                      platform::CloudOps(platform::CloudOp::Transaction), 60000);
    Promotion a = promo("pr1", QStringLiteral("หนึ่ง"));
    a.storeId = shop;
    Promotion b = promo("pr2", QStringLiteral("สอง"));
    b.storeId = shop;
    engine.run(store().upsert(a));
    engine.run(store().upsert(b));
    runFor(30);
    EXPECT_EQ(text(page, "promo_status"), QStringLiteral("รอซิงค์ 2 รายการ"));

    db->clearFaults();
    db->setOffline(true);
    // 61000 is past the injected delay of 60000, so the held work can move on, now with the
    // database offline. Time is virtual, so nothing really waits.
    engine.time.advance(61000);
    runFor(100);
    ASSERT_TRUE(store().lastError());
    // Compared with the store's own message, so the test pins where the error shows and not how it
    // is worded.
    EXPECT_EQ(text(page, "promo_status"), *store().lastError());
}

TEST_F(PromotionsTest, SwitchAndDeleteGoThroughTheStore) {
    signIn();
    PromotionsPage* page = openPage();
    loadStore();
    engine.run(store().upsert(promo("pr1", QStringLiteral("ลดทั้งร้าน"))));
    runFor(30);
    // Read after the upsert has settled, so that a higher revision later is owed to the switch
    // alone.
    const qint64 revision = cells().read(catalogRevisionProvider);
    child<QCheckBox>(page, "promo_switch_pr1")->setChecked(false);
    runFor(30);
    ASSERT_EQ(store().items().size(), 1);
    // Switching off keeps the rule in the store and only clears its enabled flag; removing it
    // takes the delete button and its dialog.
    EXPECT_FALSE(store().items().first().enabled);
    EXPECT_GT(cells().read(catalogRevisionProvider), revision);

    press(page, "promo_delete_pr1");
    QDialog* dialog = waitDialog(200);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, "promo_delete_text"), QStringLiteral("ลดทั้งร้าน"));
    press(dialog, "promo_delete_confirm");
    runFor(50);
    EXPECT_TRUE(store().items().isEmpty());
}

TEST_F(PromotionsTest, AddingPicksATypeThenSavesTheRule) {
    signIn();
    PromotionsPage* page = openPage();
    loadStore();
    press(page, "promo_add");
    runFor(30);
    QWidget* list = top();
    ASSERT_NE(list, nullptr);
    // Row names end in the enum's integer value, so renumbering PromoType would break these
    // lookups, including the literal 6 below.
    auto* row = list->findChild<QWidget*>(QStringLiteral("promo_type_") +
                                          QString::number(int(PromoType::bundleSet)));
    ASSERT_NE(row, nullptr);
    EXPECT_NE(list->findChild<QWidget*>(QStringLiteral("promo_type_6")), nullptr);
    // Closes the type list with a result in place of a tap on the row; the page opens the rule
    // editor from that result.
    platform::Route::of(row)->close(platform::RouteResult(PromoType::bundleSet));
    runFor(30);
    auto* sheet = topAs<RuleEditorSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->type(), PromoType::bundleSet);
    type(sheet, "promo_name", QStringLiteral("ครบชุด"));
    sheet->save();
    runFor(50);
    ASSERT_EQ(store().items().size(), 1);
    EXPECT_EQ(store().items().first().name, QStringLiteral("ครบชุด"));
    // Only the name was typed, so the quantity 2 and the set price 99 are what the editor starts a
    // bundle with.
    EXPECT_EQ(text(page, "promo_rule_detail"),
              QStringLiteral("ซื้อเป็นชุดราคาถูกกว่า\nครบ 2 · ราคาชุด 99 บาท"));
}

// ---- per-product prices ----------------------------------------------------

class SkuPromoTest : public PromotionsTest {
public:
    // The catalog order is rice, apple, bean, while the tab shows Apple, bean, rice. Tests reach
    // the originals as products[0] to products[2], so the order matters. Only apple starts with
    // its promotion on, at 25 against 30.
    void SetUp() override {
        PromotionsTest::SetUp();
        signIn();
        Product rice = promoProduct("p_rice", QStringLiteral("rice"), 1250);
        Product apple = promoProduct("p_apple", QStringLiteral("Apple"), 30);
        apple.enablePromo = true;
        apple.promoPrice = 25;
        Product bean = promoProduct("p_bean", QStringLiteral("bean"), 12.5);
        products = {rice, apple, bean};
        stock(products);
        page = openPage();
        // Tab 1 holds the product prices. It has to be the current tab, since a hidden one does
        // not follow catalog changes.
        page->tabBar()->setCurrentIndex(1);
        runFor(10);
    }
    SkuPromoTab* tab() { return page->skuTab(); }
    // A tap on a product's painted switch.
    void tapSwitch(const char* id) {
        SkuPromoListView* view = tab()->listView();
        const int row = view->products()->rowOf(QLatin1String(id));
        // A negative row means the product is not listed. ASSERT leaves only this helper, so the
        // calling test still runs on after a failure.
        ASSERT_GE(row, 0) << id;
        tapAt(view, view->switchRect(row).center());
    }
    // The switch as a screen reader sees it.
    bool switchChecked(const char* id) {
        SkuPromoListView* view = tab()->listView();
        return accessiblyChecked(view, view->products()->rowOf(QLatin1String(id)));
    }
    // Opens the price editor of a product; answers its editor.
    SkuPromoEditor* openEditor(const char* id) {
        // The product must be in the index, as the optional is dereferenced unchecked. The result
        // is null when no price editor came up on top, so callers assert it.
        tab()->editSkuPromo(*indexed(QLatin1String(id)));
        runFor(30);
        return topAs<SkuPromoEditor>();
    }

    QList<Product> products;
    PromotionsPage* page = nullptr;
};

TEST_F(SkuPromoTest, RowsSortByNameWithoutCaseAndShowBothPrices) {
    QStringList names;
    for (const Product& p : tab()->shownProducts()) names << p.name;
    EXPECT_EQ(names, (QStringList{"Apple", "bean", "rice"}));
    EXPECT_EQ(text(tab(), "sku_promo_header"),
              QStringLiteral("ราคาโปรรายสินค้า (SKU) · เปิดอยู่ 1 รายการ"));
    EXPECT_EQ(SkuPromoTab::rowDetail(*indexed("p_apple")),
              QStringLiteral("ปกติ 30 บาท · โปร 25 บาท"));
    // Bean's promotion is off, so the detail has no promotion part. A fraction is shown with two
    // decimals, 12.50, where a whole price stays 30.
    EXPECT_EQ(SkuPromoTab::rowDetail(*indexed("p_bean")), QStringLiteral("ปกติ 12.50 บาท"));
}

TEST_F(SkuPromoTest, RowsAroundTheEndRoomLeaveTheScrollBarSettled) {
    // The helper picks the row counts to try and calls back with each; stock then replaces the
    // whole catalog, so no rows are left from the count before.
    expectEndRoomSettles(window.get(), tab()->listView(), [&](int rows) {
        QList<Product> many;
        for (int i = 0; i < rows; ++i) {
            const QByteArray id = QStringLiteral("p_%1").arg(i).toLatin1();
            many << promoProduct(id.constData(), QStringLiteral("สินค้า %1").arg(i), 10 + i);
        }
        stock(many);
        runFor(20);
    });
}

TEST_F(SkuPromoTest, ThePriceEditorStartsFromTheListPriceAndKeepsAnUnreadableText) {
    SkuPromoEditor* editor = openEditor("p_rice");
    ASSERT_NE(editor, nullptr);
    // Rice has no promotion price yet, so the field offers the list price, grouped with a comma.
    // readDecimal does not accept such a text, and after saving it untouched the promotion price
    // is 0, not 1250, while the switch is saved as on.
    EXPECT_EQ(editor->priceField()->text(), QStringLiteral("1,250"));
    editor->enableSwitch()->setChecked(true);
    press(editor, "sku_promo_save");
    runFor(50);
    EXPECT_EQ(indexed("p_rice")->promoPrice, 0);
    EXPECT_TRUE(indexed("p_rice")->enablePromo);

    editor = openEditor("p_rice");
    ASSERT_NE(editor, nullptr);
    editor->priceField()->setText(QStringLiteral("990"));
    press(editor, "sku_promo_save");
    runFor(50);
    EXPECT_EQ(indexed("p_rice")->promoPrice, 990);
    // The index alone could hide a missing write, so the price is also read back from the stored
    // patch.
    EXPECT_EQ(rebuilt(products[0]).promoPrice, 990);
}

TEST_F(SkuPromoTest, ASwitchedOffPromotionStaysOffAfterANewSignIn) {
    ASSERT_TRUE(switchChecked("p_apple"));
    tapSwitch("p_apple");
    runFor(50);
    EXPECT_FALSE(switchChecked("p_apple"));
    EXPECT_FALSE(indexed("p_apple")->enablePromo);
    // products[1] still has its promotion on, so the off state can only come from the stored
    // patch.
    EXPECT_FALSE(rebuilt(products[1]).enablePromo);
}

TEST_F(SkuPromoTest, AllOnWhenAllAreOnStillBumpsTheRevisionAndTells) {
    for (Product& p : products) p.enablePromo = true;
    stock(products);
    // Read after stock, which touches the catalog itself and would otherwise account for the
    // change.
    const qint64 revision = cells().read(catalogRevisionProvider);
    press(tab(), "sku_promo_all_on");
    runFor(50);
    EXPECT_GT(cells().read(catalogRevisionProvider), revision);
    EXPECT_EQ(notice(), QStringLiteral("เปิดโปรรายสินค้าทั้งหมดแล้ว"));
    // No product changed, so no patch is written, even though the revision moves and the notice
    // appears.
    EXPECT_TRUE(engine.run(ShopProductPatchStore::loadAll(*engine.ctx, kPromoShop)).isEmpty());
}

TEST_F(SkuPromoTest, AllOffIsStoredForEveryProduct) {
    QList<Product> many;
    for (int i = 0; i < 500; ++i) {
        Product p = promoProduct("x", QStringLiteral("p%1").arg(i, 3, 10, QChar(u'0')), 10);
        // promoProduct takes its id as a C string, so the numbered id is put in afterwards,
        // replacing "x".
        p.id = QStringLiteral("p_%1").arg(i);
        p.enablePromo = true;
        p.promoPrice = 8;
        many.append(p);
    }
    stock(many);
    press(tab(), "sku_promo_all_off");
    runFor(200);
    EXPECT_EQ(notice(), QStringLiteral("ปิดโปรรายสินค้าทั้งหมดแล้ว"));
    EXPECT_EQ(text(tab(), "sku_promo_header"),
              QStringLiteral("ราคาโปรรายสินค้า (SKU) · เปิดอยู่ 0 รายการ"));
    const ProductPatchMap patches =
        engine.run(ShopProductPatchStore::loadAll(*engine.ctx, kPromoShop));
    ASSERT_EQ(patches.size(), 500);
    // many[123] still has the promotion on, so the merge shows that its patch carries the off
    // state.
    EXPECT_FALSE(ShopProductPatchStore::merge(many[123], *patches.find(many[123].id)).enablePromo);
}

TEST_F(SkuPromoTest, ADeletedProductIsLeftAsItWas) {
    // Deleted on another device: its stored patch is a tombstone.
    engine.run(ShopProductPatchStore::archive(*engine.ctx, kPromoShop, products[1]));
    // The archive above touched only the stored patches, so apple is still in the index and on
    // screen. The bulk switch has to skip it and still report success for the rest.
    press(tab(), "sku_promo_all_off");
    runFor(50);
    EXPECT_TRUE(indexed("p_apple")->enablePromo);
    EXPECT_EQ(notice(), QStringLiteral("ปิดโปรรายสินค้าทั้งหมดแล้ว"));

    SkuPromoEditor* editor = openEditor("p_apple");
    ASSERT_NE(editor, nullptr);
    editor->priceField()->setText(QStringLiteral("10"));
    press(editor, "sku_promo_save");
    runFor(50);
    // A save on a deleted product is refused with a notice, and the index keeps the old price of
    // 25.
    EXPECT_EQ(notice(), QStringLiteral("สินค้านี้ถูกลบแล้ว กรุณาโหลดรายการใหม่"));
    EXPECT_EQ(indexed("p_apple")->promoPrice, 25);

    tapSwitch("p_apple");
    runFor(50);
    EXPECT_TRUE(indexed("p_apple")->enablePromo);
    // The painted switch must agree with the index and not stay in the position the tap asked for.
    EXPECT_TRUE(switchChecked("p_apple"));
}

// The index's products by lower-cased name, ties in index order.
QStringList nameOrder(const QList<Product>& products) {
    QList<Product> sorted = products;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Product& a, const Product& b) {
        return a.name.toLower() < b.name.toLower();
    });
    QStringList ids;
    for (const Product& p : sorted) ids << p.id;
    return ids;
}
QStringList idsOf(const QList<Product>& products) {
    QStringList ids;
    for (const Product& p : products) ids << p.id;
    return ids;
}

TEST_F(SkuPromoTest, ARevisionWhileHiddenBuildsNothingAndShowingCatchesUp) {
    page->tabBar()->setCurrentIndex(0);
    runFor(10);
    // Created after the tab was hidden, so signals from the hiding itself are not counted.
    ModelSignals seen(tab()->listModel());
    const int resets = tab()->listModel()->resets();
    products << promoProduct("p_corn", QStringLiteral("corn"), 20);
    products[0].name = QStringLiteral("Avocado");
    stock(products);
    touchCatalog(cells());
    runFor(10);
    // While hidden, the model must stay silent through both revisions: the one from stock and the
    // extra touch.
    EXPECT_EQ(seen.structural() + int(seen.changed.size()), 0);
    EXPECT_EQ(tab()->listModel()->resets(), resets);

    page->tabBar()->setCurrentIndex(1);
    runFor(10);
    EXPECT_EQ(idsOf(tab()->shownProducts()), nameOrder(products));
    EXPECT_EQ(tab()->listModel()->resets(), resets);  // moved rows, not a new order
    EXPECT_EQ(text(tab(), "sku_promo_header"),
              QStringLiteral("ราคาโปรรายสินค้า (SKU) · เปิดอยู่ 1 รายการ"));
}

TEST_F(SkuPromoTest, ARevisionWhileShownMovesOrRepaintsOnlyTheProductsItChanged) {
    // 37 and 200 share no factor, so i * 37 % 200 gives each number from 0 to 199 once, in mixed
    // order: p_5 is "item 185" and p_6 is "item 22". Names are thus unique and the sorted rows
    // differ from the index order.
    QList<Product> many;
    for (int i = 0; i < 200; ++i)
        many << promoProduct("x", QStringLiteral("item %1").arg(i * 37 % 200), 10 + i);
    for (int i = 0; i < many.size(); ++i) many[i].id = QStringLiteral("p_%1").arg(i);
    stock(many);
    struct Case {
        const char* what;
        std::function<void(CatalogIndex&)> change;
        bool repaintsOne;  // else rows move or come and go
        bool resets;
    };
    const Case cases[] = {
        {"price",
         [](CatalogIndex& i) {
             Product p = *i.byId(QStringLiteral("p_5"));
             p.price = 99;
             i.upsert(p);
         },
         true, false},
        {"promotion on",
         [](CatalogIndex& i) {
             Product p = *i.byId(QStringLiteral("p_6"));
             p.enablePromo = true;
             p.promoPrice = 3;
             i.upsert(p);
         },
         true, false},
        {"renamed",
         [](CatalogIndex& i) {
             Product p = *i.byId(QStringLiteral("p_7"));
             p.name = QStringLiteral("AAA first");
             i.upsert(p);
         },
         false, false},
        {"added",
         [](CatalogIndex& i) { i.upsert(promoProduct("p_new", QStringLiteral("item 55b"), 5)); },
         false, false},
        {"removed", [](CatalogIndex& i) { i.remove(QStringLiteral("p_9")); }, false, true},
    };
    // The cases build on each other, since the catalog is not restocked between them: p_7 stays
    // renamed when p_new is added. The signal recorder is new for each case, so its counts cover
    // one change.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelSignals seen(tab()->listModel());
        CatalogIndex& index = cells().read(catalogIndexProvider);
        c.change(index);
        touchCatalog(cells());
        runFor(10);
        EXPECT_EQ(idsOf(tab()->shownProducts()), nameOrder(index.products()));
        // Only the removal resets the model, because it shifts the index slots of the products
        // after it. A rename or an added product is followed by moving or inserting rows.
        EXPECT_EQ(seen.resets, c.resets ? 1 : 0);
        if (c.repaintsOne) {
            EXPECT_EQ(seen.structural(), 0);
            EXPECT_EQ(seen.changed.size(), 1);
        }
        // p_6 is looked up in every case, so a row that points at the wrong product after a move
        // shows up here too.
        const int row = tab()->listModel()->rowOf(QStringLiteral("p_6"));
        EXPECT_EQ(tab()->listModel()->index(row).data(SkuPromoModel::DetailRole).toString(),
                  SkuPromoTab::rowDetail(*index.byId(QStringLiteral("p_6"))));
    }
}

// A large catalog's order is made on a worker: the rows stay as they were
// until it is in, a revision meanwhile is followed row by row once it is,
// and a tab closed meanwhile drops it.
TEST_F(SkuPromoTest, ANewOrderFromTheWorkerTakesInARevisionThatCameMeanwhile) {
    SkuPromoModel* model = tab()->listModel();
    // Lowers the catalog size from which sorting goes to the worker, so three products are enough.
    model->setWorkerProducts(1);
    CatalogIndex& index = cells().read(catalogIndexProvider);
    const int resets = model->resets();
    index.remove(QStringLiteral("p_rice"));  // the slots shift: a new order
    // Called directly and not through touchCatalog, so the running sort can be seen before the
    // event loop has a chance to finish it.
    model->refresh();
    ASSERT_TRUE(model->sorting());
    // Rice has left the index, which now holds 2 products, but the old 3 rows stay until the new
    // order is in.
    EXPECT_EQ(model->rowCount(), 3);
    Product bean = *index.byId(QStringLiteral("p_bean"));
    // Sorts before "apple", so the order the worker began with is out of date by the time it
    // arrives.
    bean.name = QStringLiteral("Aardvark bean");
    index.upsert(bean);
    Product apple = *index.byId(QStringLiteral("p_apple"));
    apple.price = 31;
    apple.enablePromo = false;
    index.upsert(apple);
    index.upsert(promoProduct("p_corn", QStringLiteral("corn"), 20));
    model->refresh();
    ASSERT_TRUE(runUntil([&] { return !model->sorting(); }));
    runFor(10);
    EXPECT_EQ(idsOf(tab()->shownProducts()), nameOrder(index.products()));
    // One reset for the worker's order; the rename, the price change and the new product must
    // follow as row changes, without a second reset.
    EXPECT_EQ(model->resets(), resets + 1);
    const int row = model->rowOf(QStringLiteral("p_apple"));
    EXPECT_EQ(model->index(row).data(SkuPromoModel::DetailRole).toString(),
              QStringLiteral("ปกติ 31 บาท"));
    EXPECT_EQ(model->enabledCount(), 0);

    auto* lone = new SkuPromoTab(*engine.ctx);
    lone->listModel()->setWorkerProducts(1);
    lone->resize(600, 400);
    lone->show();
    // The sort must still be running here, or the delete below would not test a result that
    // arrives after its tab is gone.
    ASSERT_TRUE(lone->listModel()->sorting());
    delete lone;
    runFor(50);
    EXPECT_EQ(idsOf(tab()->shownProducts()), nameOrder(index.products()));
}

TEST_F(SkuPromoTest, TappingARowOpensItsEditorAndTheSwitchRepaintsOnlyItsRow) {
    ModelSignals seen(tab()->listModel());
    tapSwitch("p_bean");
    runFor(50);
    EXPECT_TRUE(indexed("p_bean")->enablePromo);
    EXPECT_TRUE(rebuilt(products[2]).enablePromo);
    EXPECT_EQ(seen.structural(), 0);
    const int bean = tab()->listModel()->rowOf(QStringLiteral("p_bean"));
    ASSERT_FALSE(seen.changed.isEmpty());
    // The switch may repaint more than once, but each signal must span bean's row and no other.
    for (const auto& [first, last] : seen.changed) {
        EXPECT_EQ(first, bean);
        EXPECT_EQ(last, bean);
    }

    SkuPromoListView* view = tab()->listView();
    // A point near the tile's left edge, away from the painted switch, so the tap opens the editor
    // instead of switching.
    tapAt(view, view->tileRect(0).topLeft() + QPoint(30, 10));
    runFor(30);
    SkuPromoEditor* editor = topAs<SkuPromoEditor>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->enableSwitch()->isChecked());  // Apple's, the first row
}

}  // namespace
