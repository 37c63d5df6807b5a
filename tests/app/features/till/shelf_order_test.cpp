// The till's shelf: the derived product and category lists over a small
// catalog, the arrange moves and what they save, loading and synchronising
// the saved orders against the in-process cloud, and the reset of the shelf
// cells when another session starts.

#include "app/features/till/shelf_order.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <algorithm>
#include <functional>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/shelf/shelf_grid.h"
#include "app/features/till/till_cells.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_category_order_store.h"
#include "app/services/catalog/shop_shelf_order_store.h"
#include "app/services/sync/cloud/cloud_test_support.h"

namespace korvanta {
namespace {

using testing::CloudEngine;
using testing::kShop;

// Exercises the shelf from the catalog index to the saved orders. Index writes reach the derived
// lists through touchCatalog(), which raises the catalog revision. The lists then depend on
// readiness, search text, shelf key and saved order. Moves renumber the index and update the order
// cells, and saving to the shop's stores and the cloud goes on in the background, so tests call
// settle() before reading those. Loading and synchronising bring stored orders back into the
// cells, and a change of session clears them.
Product item(const QString& id, qint64 sortOrder = 0, std::optional<QString> category = {},
             bool home = true) {
    Product p;
    p.id = id;
    p.storeId = QString::fromLatin1(kShop);
    p.name = id;
    p.sortOrder = sortOrder;
    p.categoryId = std::move(category);
    p.showOnCashier = home;
    return p;
}

platform::Json json(const char* text) { return platform::Json::parse(text); }

QStringList idsOf(const QList<Product>& products) {
    QStringList ids;
    for (const Product& p : products) ids.append(p.id);
    return ids;
}

QStringList idsOf(const ShelfList& products) {
    QStringList ids;
    for (const Product& p : products) ids.append(p.id);
    return ids;
}

QStringList idsOf(const QList<Category>& categories) {
    QStringList ids;
    for (const Category& c : categories) ids.append(c.id);
    return ids;
}

class ShelfTest : public ::testing::Test {
protected:
    // The reset is installed before the first sign-in, so it sees every session the tests set. The
    // index is bound to the shop before any product is put in.
    void SetUp() override {
        installShelfSessionReset(cloud.ctx());
        signIn(QString::fromLatin1(kShop));
        index().bindStore(shop);
    }
    void TearDown() override {
        // Background saves and pulls end before the engine does.
        for (int i = 0; i < 50; ++i) cloud.advance(100);
    }

    platform::ProviderContainer& cells() { return cloud.ctx().providers(); }
    CatalogIndex& index() { return cells().read(catalogIndexProvider); }
    // Makes a new session object on each call, even for the same shop and staff. Whatever reacts
    // to the session therefore has to compare its contents and not the pointer, as the rename test
    // shows.
    void signIn(const QString& storeId, const QString& staffId = QStringLiteral("owner"),
                const QString& name = QStringLiteral("ร้าน")) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = name;
        s.staffId = staffId;
        s.staffRole = StaffRole::owner;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
    }
    // Writing the index alone does not renew the derived lists, so touchCatalog() follows the
    // replacement. Passing false for ready leaves a filled catalog that the shelf must not show
    // yet.
    void fill(const QList<Product>& products, bool ready = true) {
        index().replaceAll(products);
        touchCatalog(cells());
        cells().set(catalogReadyProvider, ready);
    }
    QStringList shelf() { return idsOf(*cells().read(shelfProductsProvider)); }
    // The id must be in the index, because the result is dereferenced unchecked.
    qint64 sortOf(const QString& id) { return index().byId(id)->sortOrder; }
    // Advances the engine in 20 small steps, so that background saves and pulls started by a call
    // can finish one after another.
    void settle() {
        for (int i = 0; i < 20; ++i) cloud.advance(50);
    }

    CloudEngine cloud;
    platform::LogCapture log;
    const QString shop = QString::fromLatin1(kShop);
};

TEST_F(ShelfTest, ShelfFollowsReadinessSearchTextAndKey) {
    Product upper = item("B", 5);
    Product thai = item("ก", 5);
    Product hidden = item("z_hidden", 1, QStringLiteral("c_drinks"), false);
    fill({item("b", 5, QStringLiteral("c_drinks")), thai, upper, hidden, item("a", 9)}, false);

    // Nothing before the catalog is ready, search text or not.
    EXPECT_EQ(shelf(), QStringList{});
    cells().set(shelfQueryProvider, QStringLiteral("b"));
    // A search is no way round the readiness check: "b" would match a product, yet the shelf stays
    // empty.
    EXPECT_EQ(shelf(), QStringList{});
    cells().set(shelfQueryProvider, QString());
    cells().set(catalogReadyProvider, true);

    // Sort number first, then names code unit by code unit: Latin capitals,
    // then small letters, then Thai.
    EXPECT_EQ(shelf(), (QStringList{"B", "b", "ก", "a"}));
    // The all shelf includes products kept off the home shelf. z_hidden comes first because its
    // number, 1, is the lowest.
    cells().set(shelfCategoryProvider, QStringLiteral("all"));
    EXPECT_EQ(shelf(), (QStringList{"z_hidden", "B", "b", "ก", "a"}));
    cells().set(shelfCategoryProvider, QStringLiteral("c_drinks"));
    EXPECT_EQ(shelf(), (QStringList{"z_hidden", "b"}));
    // An unknown category gives an empty shelf and does not fall back to the home one.
    cells().set(shelfCategoryProvider, QStringLiteral("c_none"));
    EXPECT_EQ(shelf(), QStringList{});

    // A change of the index shows after touchCatalog.
    cells().set(shelfCategoryProvider, QStringLiteral("home"));
    // Dropping from 5 to 1 takes this product ahead of "B" and "b", which it followed by name
    // while the numbers were equal.
    thai.sortOrder = 1;
    index().upsert(thai);
    touchCatalog(cells());
    EXPECT_EQ(shelf(), (QStringList{"ก", "B", "b", "a"}));

    // A new photo alone is news to the shelf's watchers too, though a
    // product's equality leaves the photo out.
    int changes = 0;
    const auto watching = cells().listen(shelfProductsProvider, [&changes] { ++changes; });
    thai.imageUrl = QStringLiteral("https://img.example/k.png");
    index().upsert(thai);
    touchCatalog(cells());
    // Exactly one notification: a comparison by product equality would have reported none.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(cells().read(shelfProductsProvider)->first().imageUrl, thai.imageUrl);
}

// The whole-catalog shelves after a revision: what a fresh sort gives,
// every record current, and for a change that moves nothing (a sale's
// stock, a price) the records of the other products kept as they were.
TEST_F(ShelfTest, HomeAndAllShelvesFollowARevisionKeepingTheRecordsItLeftAlone) {
    // 7 and 30 have no common factor, so (i * 7) % 30 yields each id from p00 to p29 once, in a
    // mixed order. The sort numbers run only from 0 to 3, which leaves many ties for the name to
    // settle, and every third product is off the home shelf.
    QList<Product> products;
    for (int i = 0; i < 30; ++i)
        products << item(QStringLiteral("p%1").arg((i * 7) % 30, 2, 10, QLatin1Char('0')), i % 4,
                         {}, i % 3 != 0);
    fill(products);
    // The reference result, built from the index without the shelf cells. The stable sort keeps
    // catalog order where shelfProductBefore() finds no difference.
    const auto expected = [&](bool home) {
        QList<Product> kept;
        for (const Product& p : index().products())
            if (!home || p.showOnCashier) kept << p;
        std::stable_sort(kept.begin(), kept.end(), shelfProductBefore);
        return kept;
    };
    // Returns a function that is run later, inside the loop, so it edits the record as it is at
    // that moment. The change is captured by copy, because the argument it came from is gone by
    // then.
    const auto edit = [&](const char* id, const std::function<void(Product&)>& change) {
        return [this, id, change] {
            Product p = *index().byId(QString::fromLatin1(id));
            change(p);
            index().upsert(p);
        };
    };
    const struct {
        const char* name;
        std::function<void()> change;
        // True only where nothing moves. A false value makes no claim about kept records, and the
        // check is then skipped.
        bool keepsOthers;
    } cases[] = {
        {"a sale's stock", edit("p07", [](Product& p) { p.stock -= 2; }), true},
        {"a price", edit("p08", [](Product& p) { p.price += 1.5; }), true},
        {"a rename", edit("p07", [](Product& p) { p.name = QStringLiteral("a first"); }), false},
        {"a sort number", edit("p08", [](Product& p) { p.sortOrder = -1; }), false},
        {"off the home shelf", edit("p10", [](Product& p) { p.showOnCashier = false; }), false},
        {"onto the home shelf", edit("p10", [](Product& p) { p.showOnCashier = true; }), false},
        {"a new product", [&] { index().upsert(item(QStringLiteral("p99"), 1)); }, false},
        {"a removed one", [&] { index().remove(QStringLiteral("p03")); }, false},
    };
    for (const char* key : {"home", "all"}) {
        // The catalog is not filled again between the two keys, so the all shelf starts from what
        // the home cases left behind.
        cells().set(shelfCategoryProvider, QString::fromLatin1(key));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(key) + ": " + c.name);
            // Holding the old list keeps its records alive, so comparing addresses with the new
            // list further down is meaningful.
            const ShelfProducts before = cells().read(shelfProductsProvider);
            c.change();
            touchCatalog(cells());
            const ShelfProducts after = cells().read(shelfProductsProvider);
            // Taken after the change, so it describes the catalog that the new shelf should
            // reflect.
            const QList<Product> want = expected(QLatin1String(key) == QLatin1String("home"));
            ASSERT_EQ(after->size(), want.size());
            int kept = 0;
            for (qsizetype i = 0; i < want.size(); ++i) {
                EXPECT_EQ(after->at(i).id, want[i].id) << i;
                // Matching ids prove the order. Stock, price and name are compared as well, to
                // catch an old record left in place of a changed one.
                EXPECT_EQ(after->at(i).stock, want[i].stock) << i;
                EXPECT_EQ(after->at(i).price, want[i].price) << i;
                EXPECT_EQ(after->at(i).name, want[i].name) << i;
                // Compares addresses, not values: a record counts as kept only if both lists hold
                // the same object at the same place.
                if (i < before->size() && &after->at(i) == &before->at(i)) ++kept;
            }
            // Only the edited product may have a new record. The home shelf begins with 20 of the
            // 30 products, so 19 must be the same objects.
            if (c.keepsOthers) EXPECT_EQ(kept, want.size() - 1);
        }
    }
}

// The grid's model takes such a list as changed rows, not a new shelf.
TEST_F(ShelfTest, TheGridsModelRepaintsOnlyTheRenewedRecords) {
    fill({item("a", 1), item("b", 2), item("c", 3)});
    cells().set(shelfCategoryProvider, QStringLiteral("all"));
    ProductShelfModel model;
    // The first list is set before the signals are connected, so the reset it may cause is not
    // counted.
    model.setProducts(cells().read(shelfProductsProvider));
    int resets = 0;
    QList<int> changed;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex&) { changed << a.row(); });
    Product b = *index().byId(QStringLiteral("b"));
    b.stock = 7;
    // A new stock figure changes neither order nor membership, so the model can report a single
    // changed row. Product b is at row 1.
    index().upsert(b);
    touchCatalog(cells());
    model.setProducts(cells().read(shelfProductsProvider));
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(changed, QList<int>{1});
    EXPECT_EQ(model.productAt(1).stock, 7);
    EXPECT_EQ(model.rowOf(QStringLiteral("c")), 2);

    // A product with number 0 goes to the front and shifts every row, which the model must
    // announce as a reset. Product c moves from row 2 to row 3.
    index().upsert(item("0", 0));
    touchCatalog(cells());
    model.setProducts(cells().read(shelfProductsProvider));
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(model.rowOf(QStringLiteral("c")), 3);
}

TEST_F(ShelfTest, SearchShowsAtMostEightySortedAndItsMoveSavesNoOrder) {
    QList<Product> products;
    // The numbers fall as the ids rise: tea000 has 100, tea079 has 21 and tea080 has 20. Search
    // order and shelf order are therefore opposite, which tells the two apart.
    for (int i = 0; i < 100; ++i)
        products.append(item(QStringLiteral("tea%1").arg(i, 3, 10, QChar(u'0')), 100 - i));
    // Its number 0 would put it first on any shelf, so it would stand out if the search let it
    // through.
    products.append(item("coffee", 0));
    fill(products);
    cells().set(shelfOrderByKeyProvider, ShelfOrders{{"home", {"tea000", "tea001"}}});
    // The spaces around the text must not count, or the search would find nothing.
    cells().set(shelfQueryProvider, QStringLiteral("  tea "));
    QStringList found = shelf();
    ASSERT_EQ(found.size(), 80);
    // The search found tea000..tea079; they show by sort number, and the
    // saved home order is not applied to search results.
    EXPECT_EQ(found.first(), "tea079");
    EXPECT_EQ(found.last(), "tea000");

    const qint64 revision = cells().read(catalogRevisionProvider);
    // Moves the last result to the front. The 80 results are numbered 10, 20 and so on in their
    // new order, so tea079 gets 20 and tea001, now last, gets 800.
    moveShelfProductToIndex(cells(), QStringLiteral("tea000"), 0);
    EXPECT_EQ(sortOf("tea000"), 10);
    EXPECT_EQ(sortOf("tea079"), 20);
    EXPECT_EQ(sortOf("tea001"), 800);
    EXPECT_EQ(sortOf("tea080"), 20);  // not among the results: untouched
    // The whole renumbering counts as one revision, so watchers rebuild once and not once per
    // product.
    EXPECT_EQ(cells().read(catalogRevisionProvider), revision + 1);
    EXPECT_EQ(cells().read(shelfOrderByKeyProvider), (ShelfOrders{{"home", {"tea000", "tea001"}}}));
    settle();
    // Nothing reached the store even after the background work had its time: an order made among
    // search results is no shelf's order.
    EXPECT_TRUE(ShopShelfOrderStore::loadAll(cloud.ctx(), shop).isEmpty());
}

TEST_F(ShelfTest, SavedOrderComesFirstAndTheRestFollowsSorted) {
    fill({item("a", 30), item("b", 20), item("c", 10), item("d", 40)});
    cells().set(shelfCategoryProvider, QStringLiteral("all"));
    // Listed ids no longer in the catalog are ignored.
    cells().set(shelfOrderByKeyProvider, ShelfOrders{{"all", {"d", "gone", "a"}}});
    // The listed d and a lead although their numbers, 40 and 30, are the highest. The others
    // follow by number, c with 10 and then b with 20.
    EXPECT_EQ(shelf(), (QStringList{"d", "a", "c", "b"}));

    // Products added after the order was saved follow it, by sort number and name.
    index().upsert(item("f", 5));
    index().upsert(item("e", 5));
    touchCatalog(cells());
    // Products e and f share the number 5, lower than any other, yet they stay behind the saved d
    // and a. Between the two the name decides.
    EXPECT_EQ(shelf(), (QStringList{"d", "a", "e", "f", "c", "b"}));

    // Another key's order does not apply here.
    cells().set(shelfOrderByKeyProvider, ShelfOrders{{"home", {"d", "a"}}});
    // Without an order of its own the all shelf falls back to plain sorting: 5, 5, 10, 20, 30, 40.
    EXPECT_EQ(shelf(), (QStringList{"e", "f", "c", "b", "a", "d"}));
}

TEST_F(ShelfTest, OneProductShelfStaysAsItIsAndItsMoveDoesNothing) {
    fill({item("solo", 7, QStringLiteral("c_one")), item("other", 1)});
    cells().set(shelfCategoryProvider, QStringLiteral("c_one"));
    cells().set(shelfOrderByKeyProvider, ShelfOrders{{"c_one", {"solo"}}});
    const qint64 revision = cells().read(catalogRevisionProvider);
    // Includes targets outside the shelf on both sides. Each one comes down to the only place
    // there is, so nothing is left to move.
    for (int target : {0, 1, 5, -3})
        moveShelfProductToIndex(cells(), QStringLiteral("solo"), target);
    moveShelfProductByDelta(cells(), QStringLiteral("solo"), 1);
    moveShelfProductToIndex(cells(), QStringLiteral("other"), 0);  // not on this shelf
    // The number stays 7. Had the move gone ahead, renumbering would have made it 10.
    EXPECT_EQ(sortOf("solo"), 7);
    EXPECT_EQ(cells().read(catalogRevisionProvider), revision);
    EXPECT_EQ(shelf(), QStringList{"solo"});
}

TEST_F(ShelfTest, MovingOnTheHomeShelfSavesTheWholeHomeShelfUnderHome) {
    fill({item("a", 10), item("b", 20), item("c", 0), item("off", 5, {}, false)});
    // An order for another key is in place beforehand, so the test can see that a move on the home
    // shelf leaves it alone.
    cells().set(shelfOrderByKeyProvider, ShelfOrders{{"all", {"off", "c"}}});
    ASSERT_EQ(shelf(), (QStringList{"c", "a", "b"}));

    // A target past the end means the last place. The shelf becomes a, b, c with the numbers 10,
    // 20 and 30.
    moveShelfProductToIndex(cells(), QStringLiteral("c"), 99);
    EXPECT_EQ(shelf(), (QStringList{"a", "b", "c"}));
    // Every product of the shelf carries its new number, whether written or not.
    EXPECT_EQ(sortOf("a"), 10);
    EXPECT_EQ(sortOf("b"), 20);
    EXPECT_EQ(sortOf("c"), 30);
    // This product is not on the home shelf, so the renumbering passes it by.
    EXPECT_EQ(sortOf("off"), 5);
    // The order is saved as the full list of the shelf, not just the product that moved.
    const ShelfOrders expected{{"all", {"off", "c"}}, {"home", {"a", "b", "c"}}};
    EXPECT_EQ(cells().read(shelfOrderByKeyProvider), expected);

    moveShelfProductByDelta(cells(), QStringLiteral("a"), 1);
    EXPECT_EQ(shelf(), (QStringList{"b", "a", "c"}));
    settle();
    // Only the home order is stored. The one for all was set straight into the cell, and a move
    // saves the key it was made on.
    EXPECT_EQ(ShopShelfOrderStore::loadAll(cloud.ctx(), shop),
              (ShelfOrders{{"home", {"b", "a", "c"}}}));
    const auto doc = cloud.read(QStringLiteral("shopShelfOrder/") + shop);
    ASSERT_TRUE(doc);
    // The same order must have reached the cloud document, so the save is checked at both ends.
    EXPECT_EQ((*doc)["orders"]["home"], json(R"(["b","a","c"])"));
    EXPECT_FALSE(log.contains(QStringLiteral("shelf order local save failed")));
}

TEST_F(ShelfTest, CategoriesKnownOnlyFromProductsJoinTheStripAndMovesRecordThem) {
    Product named = item("p1", 0, QStringLiteral("c_snack"));
    // The spaces around the name are expected to be gone in the strip.
    named.categoryName = QStringLiteral("  ขนม ");
    Product blank = item("p2", 0, QStringLiteral("c_blank"));
    blank.categoryName = QStringLiteral("   ");
    Product second = item("p3", 0, QStringLiteral("c_snack"));
    // A second name for c_snack: the strip shows one entry, with the name from the first product
    // that carries the id.
    second.categoryName = QStringLiteral("อื่น");
    fill({named, blank, second, item("p4")});
    cells().set(categoriesProvider,
                QList<Category>{{"c_late", shop, "หลัง", 1000}, {"c_early", shop, "ก่อน", 5}});

    const QList<Category> strip = cells().read(systemCategoriesProvider);
    // Categories found only on products get the number 999, so they stand after c_early with 5 and
    // before c_late with 1000. One whose name is blank shows its id instead.
    const QList<Category> expected{{"c_early", shop, "ก่อน", 5},
                                   {"c_blank", shop, "c_blank", 999},
                                   {"c_snack", shop, "ขนม", 999},
                                   {"c_late", shop, "หลัง", 1000}};
    EXPECT_EQ(strip, expected);

    // Ten places back from the last of four stops at the first place.
    moveCategoryByDelta(cells(), QStringLiteral("c_late"), -10);
    // The move renumbers the whole strip by tens and records the two categories that until now
    // were known only from products.
    const QList<Category> recorded{{"c_late", shop, "หลัง", 10},
                                   {"c_early", shop, "ก่อน", 20},
                                   {"c_blank", shop, "c_blank", 30},
                                   {"c_snack", shop, "ขนม", 40}};
    EXPECT_EQ(cells().read(categoriesProvider), recorded);
    EXPECT_EQ(cells().read(systemCategoriesProvider), recorded);
    const QStringList order{"c_late", "c_early", "c_blank", "c_snack"};
    EXPECT_EQ(cells().read(categoryOrderIdsProvider), order);
    settle();
    EXPECT_EQ(ShopCategoryOrderStore::loadOrderedIds(cloud.ctx(), shop), order);

    // Unknown ids and a move to the same place change nothing.
    const qint64 revision = cells().read(catalogRevisionProvider);
    moveCategoryToIndex(cells(), QStringLiteral("c_none"), 0);
    // Minus 5 is held at place 0, where c_late already stands, so this is no move and the revision
    // must not rise.
    moveCategoryToIndex(cells(), QStringLiteral("c_late"), -5);
    EXPECT_EQ(cells().read(catalogRevisionProvider), revision);

    // With a saved order, the listed categories lead and the rest follow by id.
    cells().set(categoryOrderIdsProvider, QStringList{"c_snack", "c_gone"});
    // The id c_gone matches no category and is skipped. Product-only categories need no special
    // case now, because the move recorded them.
    EXPECT_EQ(idsOf(cells().read(systemCategoriesProvider)),
              (QStringList{"c_snack", "c_blank", "c_early", "c_late"}));
    // The list carries numbers by place: c_late was recorded with 10 but stands fourth here, so it
    // shows 40.
    EXPECT_EQ(cells().read(systemCategoriesProvider).last().sortOrder, 40);
}

TEST_F(ShelfTest, LoadWritesOnlyForTheCurrentRunAndShop) {
    // Both orders are put in the shop's stores beforehand, while the cells stay empty, so any
    // order seen in a cell later must have come from a load.
    cloud.run(ShopCategoryOrderStore::saveOrderedIds(cloud.ctx(), shop, {"c_b", "c_a"}));
    cloud.run(ShopShelfOrderStore::saveOrderedIds(cloud.ctx(), shop, "home", {"p2", "p1"}));
    const QList<Category> recorded{{"c_a", shop, "A", 1}, {"c_b", shop, "B", 2}};
    cells().set(categoriesProvider, recorded);

    struct Case {
        const char* what;
        QString storeId;
        // Asked during a load whether the run that started it is still the current one. False
        // means that the result must not be written.
        ShelfOrderAuthorize authorize;
    };
    // Each case breaks one condition only: the first has the right shop but a run that was
    // replaced, the second a valid run but a shop other than the session's.
    const Case refused[] = {
        {"run replaced", shop, [] { return false; }},
        {"another shop", QStringLiteral("0899999999"), [] { return true; }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        cloud.run(loadCategoryOrder(cloud.ctx(), c.storeId, c.authorize));
        cloud.run(loadShelfOrder(cloud.ctx(), c.storeId, c.authorize));
        // Gives any refresh still running in the background its chance to write, so that the
        // checks cover it too.
        settle();
        EXPECT_EQ(cells().read(categoryOrderIdsProvider), QStringList{});
        EXPECT_EQ(cells().read(shelfOrderByKeyProvider), ShelfOrders{});
        EXPECT_EQ(cells().read(categoriesProvider), recorded);
    }

    cloud.run(loadCategoryOrder(cloud.ctx(), shop, [] { return true; }));
    cloud.run(loadShelfOrder(cloud.ctx(), shop, [] { return true; }));
    EXPECT_EQ(cells().read(categoryOrderIdsProvider), (QStringList{"c_b", "c_a"}));
    // Loading the order also rearranges the recorded categories and numbers them anew: c_b, stored
    // first, goes from 2 to 10, and c_a from 1 to 20.
    EXPECT_EQ(cells().read(categoriesProvider),
              (QList<Category>{{"c_b", shop, "B", 10}, {"c_a", shop, "A", 20}}));
    EXPECT_EQ(cells().read(shelfOrderByKeyProvider), (ShelfOrders{{"home", {"p2", "p1"}}}));

    // The background refresh lays the cloud's order over the cells.
    cloud.put(QStringLiteral("shopCategoryOrder/") + shop,
              json(R"({"storeId":"0812345678","order":["c_a","c_b"]})"));
    cloud.run(loadCategoryOrder(cloud.ctx(), shop, [] { return true; }));
    // The load returns before its background refresh has finished, so the cloud's order can be
    // expected only after this wait.
    settle();
    EXPECT_EQ(cells().read(categoryOrderIdsProvider), (QStringList{"c_a", "c_b"}));
    // Refresh failures are only logged, so a quiet log is the proof that the pull worked.
    EXPECT_FALSE(log.contains(QStringLiteral("cloud pull:")));
}

TEST_F(ShelfTest, FailedSyncRaisesTheStoresMessageAndTheRefreshOnlyLogs) {
    // Both cells start with a value, so a failed pull that emptied them would be noticed.
    cells().set(categoryOrderIdsProvider, QStringList{"c_kept"});
    cells().set(shelfOrderByKeyProvider, ShelfOrders{{"home", {"kept"}}});
    const ShelfOrderCaller caller(cloud.ctx());
    // Runs the same check for the two sync functions. The empty store id makes each of them fail.
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        try {
            if (which == 0)
                cloud.run(syncCategoryOrder(caller, QString()));
            else
                cloud.run(syncShelfOrder(caller, QString()));
            // Reached only if the call did not throw, which would otherwise let the test pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const platform::StateError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("ไม่พบรหัสร้าน"));
        }
    }
    // The same failure through the refresh functions must not throw. It ends in the log, with the
    // store's message behind a prefix that names the order concerned.
    cloud.run(refreshCategoryOrderFromCloud(caller, QString(), {}));
    cloud.run(refreshShelfOrderFromCloud(caller, QString(), {}));
    EXPECT_TRUE(log.contains(QStringLiteral("category order cloud pull: ไม่พบรหัสร้าน")));
    EXPECT_TRUE(log.contains(QStringLiteral("shelf order cloud pull: ไม่พบรหัสร้าน")));
    EXPECT_EQ(cells().read(categoryOrderIdsProvider), QStringList{"c_kept"});
    EXPECT_EQ(cells().read(shelfOrderByKeyProvider), (ShelfOrders{{"home", {"kept"}}}));

    // A screen that is gone by the time the pull answers writes nothing.
    cloud.put(QStringLiteral("shopShelfOrder/") + shop,
              json(R"({"storeId":"0812345678","orders":{"all":["x"]}})"));
    auto page = std::make_unique<QObject>();
    // The caller is tied to the page while the page still exists, and the page is destroyed before
    // the pull begins.
    const ShelfOrderCaller gone = ShelfOrderCaller::screen(cloud.ctx(), page.get());
    page.reset();
    // Started without waiting, so the test can look at the finished task itself: it must end, and
    // end without an error.
    auto sync = testing::start(syncShelfOrder(gone, shop));
    settle();
    ASSERT_TRUE(sync->done);
    EXPECT_FALSE(sync->error);
    EXPECT_EQ(cells().read(shelfOrderByKeyProvider), (ShelfOrders{{"home", {"kept"}}}));
    // The same pull with a caller that has no page does write, which shows that the cloud had an
    // answer and only the missing page held it back. The cloud's orders replace the cell as a
    // whole, so the home entry is gone.
    cloud.run(syncShelfOrder(caller, shop));
    EXPECT_EQ(cells().read(shelfOrderByKeyProvider), (ShelfOrders{{"all", {"x"}}}));
}

TEST_F(ShelfTest, AnotherSessionResetsTheShelfAndARenameKeepsIt) {
    // Gives each of the six shelf cells a value other than its default, so that a single cell
    // missed by the reset makes isReset() false.
    const auto dirty = [this] {
        cells().set(shelfQueryProvider, QStringLiteral("น้ำ"));
        cells().set(wholesaleModeProvider, true);
        cells().set(shelfArrangeModeProvider, true);
        cells().set(shelfCategoryProvider, QStringLiteral("c_drinks"));
        cells().set(categoryOrderIdsProvider, QStringList{"c_drinks"});
        cells().set(shelfOrderByKeyProvider, ShelfOrders{{"home", {"p1"}}});
    };
    const auto isReset = [this] {
        return cells().read(shelfQueryProvider).isEmpty() && !cells().read(wholesaleModeProvider) &&
               !cells().read(shelfArrangeModeProvider) &&
               cells().read(shelfCategoryProvider) == QLatin1String("home") &&
               cells().read(categoryOrderIdsProvider).isEmpty() &&
               cells().read(shelfOrderByKeyProvider).isEmpty();
    };

    dirty();
    signIn(shop, QStringLiteral("owner"), QStringLiteral("ชื่อใหม่"));  // a rename
    // Same shop and same staff, so the search and the arranging survive although the session
    // object is new.
    EXPECT_FALSE(isReset());
    EXPECT_EQ(cells().read(shelfQueryProvider), QStringLiteral("น้ำ"));

    signIn(QStringLiteral("0822222222"));  // shop B
    EXPECT_TRUE(isReset());

    dirty();
    // The shop stays the same here, so it is the staff id alone that calls for the reset.
    signIn(QStringLiteral("0822222222"), QStringLiteral("cashier1"));  // another staff
    EXPECT_TRUE(isReset());

    // The demo shop's new day carries a new store id.
    const platform::DateTime day1 = platform::DateTime::utcOf(2026, 6, 1, 3, 0);
    StoreSession demo;
    demo.storeId = DemoShop::dailyStoreId(day1);
    demo.staffId = QStringLiteral("owner");
    cells().set(sessionProvider, std::make_shared<const StoreSession>(demo));
    // Filled only after the demo session is set, because that sign-in is itself a change and would
    // clear the cells.
    dirty();
    cells().set(sessionProvider, std::make_shared<const StoreSession>(DemoShop::currentSession(
                                     demo, platform::DateTime::utcOf(2026, 6, 2, 3, 0))));
    // Makes sure that the two days really give different store ids. Otherwise the reset check
    // would prove nothing about the change of day.
    ASSERT_NE(cells().read(sessionProvider)->storeId, demo.storeId);
    EXPECT_TRUE(isReset());

    // Signing out counts as a change too.
    dirty();
    // A null session is the signed-out state, so the reset has to cope with having no session to
    // read.
    cells().set(sessionProvider, SessionPtr());
    EXPECT_TRUE(isReset());
}

TEST_F(ShelfTest, CardSizeStoreIsMadeAnewForEachSession) {
    // After the next sign-in this pointer serves only for the comparison of addresses, as the cell
    // then holds another store.
    DeviceShelfSizeStore* first = &cells().notifier(shelfCardSizeProvider);
    cloud.run(first->setLevel(3));
    EXPECT_EQ(cells().read(shelfCardSizeProvider), 3);

    // The level is the device's; the demo shop keeps one of its own.
    signIn(QStringLiteral("0822222222"));
    DeviceShelfSizeStore* second = &cells().notifier(shelfCardSizeProvider);
    EXPECT_NE(second, first);
    // A new store has to load its level first. Reading before that could give a value that is not
    // the saved one.
    cloud.run(second->ready());
    EXPECT_EQ(cells().read(shelfCardSizeProvider), 3);
    signIn(DemoShop::dailyStoreId(platform::DateTime::utcOf(2026, 6, 1, 3, 0)));
    cloud.run(cells().notifier(shelfCardSizeProvider).ready());
    // The demo shop does not take over the device's level 3. It starts from its own, which nobody
    // has set here.
    EXPECT_EQ(cells().read(shelfCardSizeProvider), 0);
}

}  // namespace
}  // namespace korvanta
