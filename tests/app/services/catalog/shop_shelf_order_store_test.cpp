/*
 * Checks how the order of products on each shelf is stored on the device, synchronised with the
 * shop's cloud document and applied to a list. A save writes the local record first, with a
 * revision and a pending mark for the shelf, and then synchronises; the mark goes away once the
 * shelf has been sent. In a synchronisation the cloud's order wins for shelves it has, and shelves
 * it lacks are sent up. A failed upload leaves the shelf pending for the next pull, while a failed
 * local write is an error for the caller.
 */
#include "app/services/catalog/shop_shelf_order_store.h"

#include "catalog_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

using Shelves = ShopShelfOrderStore::ShelfOrders;
// The result when a shelf was saved again while its older order was being sent. In English: a new
// order is waiting to be sent, please sync again.
const QString kPending = QStringLiteral("มีลำดับใหม่รอส่ง กรุณาซิงค์อีกครั้ง");
// What a pull reports for malformed data: a general prefix followed by the text of the FormatError
// that loadAll throws.
const QString kMalformed = QStringLiteral("รูปแบบข้อมูลไม่ถูกต้อง: ลำดับสินค้าไม่ถูกต้อง");

class ShelfOrderTest : public CatalogStoreTest {
protected:
    const QString key = QStringLiteral("korvanta_shelf_order_v1_") + shop;

    ShopCloudSyncResult pull() {
        return cloud.run(ShopShelfOrderStore::pullFromCloud(cloud.ctx(), shop));
    }
    void save(const QString& shelf, const QStringList& ids) {
        cloud.run(ShopShelfOrderStore::saveOrderedIds(cloud.ctx(), shop, shelf, ids));
    }
    Shelves shelves() { return ShopShelfOrderStore::loadAll(cloud.ctx(), shop); }
    // Gives a null Json when the shop has no document, which differs from a document with empty
    // orders.
    Json cloudOrders() {
        const auto d = doc("shopShelfOrder");
        return d ? (*d)["orders"] : Json();
    }
    // Needs a stored record: the optional is dereferenced without a check, so call it only after a
    // save, a pull or a store.
    QStringList pendingShelves() { return jsonToTextList((*stored(key))["pending"]); }
};

// Both sides have s1 in a different order, s2 is only on the device and s9 only in the cloud. The
// pull takes the cloud's s1 and s9 and sends s2, so that both sides end with the same three
// shelves.
TEST_F(ShelfOrderTest, CloudWinsPerShelfAndOnlyShelvesItLacksAreMergedIn) {
    store(key,
          R"({"format":"shelf_order_local_v2","orders":{"s1":["b","a"],"s2":["c"]},
              "revisions":{"s1":"r1","s2":"r2"},"pending":[]})");
    putDoc("shopShelfOrder", R"({"orders":{"s1":["a","b"],"s9":["x"]}})");
    EXPECT_EQ(pull(), ShopCloudSyncResult::success(0));
    EXPECT_EQ(shelves(), (Shelves{{"s1", {"a", "b"}}, {"s2", {"c"}}, {"s9", {"x"}}}));
    // s2 was merged into the document; the cloud's s1 and s9 kept their order.
    EXPECT_EQ(cloudOrders(), parseJson(R"({"s1":["a","b"],"s9":["x"],"s2":["c"]})"));
    EXPECT_EQ((*doc("shopShelfOrder"))["schema"], "shelf_order_v1");
    // Revisions belong to the device. r1 stays although the cloud replaced the order of s1, and s9
    // gets none by being pulled.
    EXPECT_EQ((*stored(key))["revisions"], parseJson(R"({"s1":"r1","s2":"r2"})"));

    // What the synchronisation sends is exactly the shelves the cloud lacks.
    auto sent = std::make_shared<QList<Shelves>>();
    // Here the two callbacks replace the cloud: the first answers with its orders, the second
    // receives what is to be sent. The device holds s1, s2 and s9 by now and the answer has only
    // s1, so s2 and s9 go out, together in one call.
    const ShopCloudSyncResult r = cloud.run(ShopShelfOrderStore::synchronize(
        cloud.ctx(), shop,
        []() -> QCoro::Task<std::optional<Shelves>> {
            co_return Shelves{{"s1", {"b"}}};
        },
        [sent](Shelves s) -> QCoro::Task<void> {
            sent->append(s);
            co_return;
        }));
    EXPECT_EQ(r, ShopCloudSyncResult::success(0));
    EXPECT_EQ(*sent, (QList<Shelves>{{{"s2", {"c"}}, {"s9", {"x"}}}}));
}

TEST_F(ShelfOrderTest, SaveStoresTheCurrentFormAndUploadsTheShelf) {
    // Shelf key and ids are trimmed, repeats and blanks dropped: a, " a", b and an empty id become
    // a, b.
    save(QStringLiteral(" s1 "), {"a", " a", "b", ""});
    const Json record = *stored(key);
    EXPECT_EQ(record["format"], "shelf_order_local_v2");
    EXPECT_EQ(record["orders"], parseJson(R"({"s1":["a","b"]})"));
    EXPECT_TRUE(record["revisions"]["s1"].is_string());
    EXPECT_EQ(pendingShelves(), QStringList{});
    EXPECT_EQ(cloudOrders(), parseJson(R"({"s1":["a","b"]})"));

    // A blank shelf key saves nothing.
    const Json before = *stored(key);
    save(QStringLiteral("  "), {"z"});
    EXPECT_EQ(*stored(key), before);
    EXPECT_FALSE(log.contains(QStringLiteral("shelf order pending: ")));
}

// An upload that finishes must not clear the mark of an order it did not carry. The gate holds the
// upload of s2 with c while a second save changes s2 to d. Once the gate opens, the first
// synchronisation reports failure and s2 stays pending, since d has not been sent yet.
TEST_F(ShelfOrderTest, ShelfSavedAgainDuringItsUploadStaysPending) {
    store(key,
          R"({"format":"shelf_order_local_v2","orders":{"s1":["a"],"s2":["c"]},
              "revisions":{"s1":"r1","s2":"r2"},"pending":["s2"]})");
    Completer<void> gate;
    auto sent = std::make_shared<QList<Shelves>>();
    auto sync = start(ShopShelfOrderStore::synchronize(
        cloud.ctx(), shop, []() -> QCoro::Task<std::optional<Shelves>> { co_return std::nullopt; },
        [sent, gate](Shelves s) -> QCoro::Task<void> {
            sent->append(s);
            co_await gate;
        }));
    cloud.fixture->settle();
    ASSERT_EQ(*sent, (QList<Shelves>{{{"s2", {"c"}}}}));  // the pending shelf alone
    auto again = start(ShopShelfOrderStore::saveOrderedIds(cloud.ctx(), shop, "s2", {"d"}));
    cloud.fixture->settle();
    gate.complete();
    cloud.fixture->settle();
    ASSERT_TRUE(sync->done);
    EXPECT_EQ(*sync->value, ShopCloudSyncResult::failure(kPending));
    EXPECT_EQ(pendingShelves(), QStringList{"s2"});
    EXPECT_EQ(shelves().value("s2"), QStringList{"d"});

    // The save's own synchronisation sends it.
    for (int i = 0; i < 1000 && !again->done; ++i) cloud.advance(10);
    ASSERT_TRUE(again->done);
    EXPECT_EQ(pendingShelves(), QStringList{});
    // s1 was never pending; it goes up as well because the cloud did not have it.
    EXPECT_EQ(cloudOrders(), parseJson(R"({"s2":["d"],"s1":["a"]})"));
}

// The older form maps shelves straight to ids, with no format field. Repeats, blanks around ids
// and null entries are cleaned away, and the shelf is sent although nothing was marked as pending.
TEST_F(ShelfOrderTest, OlderFormIsReadAndCleaned) {
    store(key, R"({"s1":["a","a"," b ",null]})");
    EXPECT_EQ(shelves(), (Shelves{{"s1", {"a", "b"}}}));
    EXPECT_EQ(pull(), ShopCloudSyncResult::success(0));
    EXPECT_EQ(pendingShelves(), QStringList{});
    EXPECT_EQ(cloudOrders(), parseJson(R"({"s1":["a","b"]})"));
}

// One bad part rejects the whole map, even where s1 is fine, so half an order is never taken for a
// complete one. The cases are blank shelf keys, shelves that are not lists, a list at the top, a
// revision that is not text, pending that is not a list, and missing orders. loadAll throws, while
// a pull turns the same error into a failure result.
TEST_F(ShelfOrderTest, MalformedShelfMapsFailAsAWhole) {
    for (
        const char* text :
        {R"({"s1":["a"],"":["b"]})", R"({"  ":["b"]})", R"({"s1":["a"],"s2":"b"})",
         R"({"s1":null})", R"(["a"])",
         R"({"format":"shelf_order_local_v2","orders":{"s1":["a"]},"revisions":{"s1":3},"pending":[]})",
         R"({"format":"shelf_order_local_v2","orders":{"s1":["a"]},"revisions":{},"pending":"s1"})",
         R"({"format":"shelf_order_local_v2","revisions":{},"pending":[]})"}) {
        SCOPED_TRACE(text);
        store(key, text);
        try {
            shelves();
            ADD_FAILURE() << "no error";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("ลำดับสินค้าไม่ถูกต้อง"));
        }
        EXPECT_EQ(pull(), ShopCloudSyncResult::failure(kMalformed));
    }

    // A malformed cloud map: nothing is written on either side.
    store(key, R"({"s1":["a"]})");
    putDoc("shopShelfOrder", R"({"orders":{"s1":["a"],"s2":"b"}})");
    EXPECT_EQ(pull(), ShopCloudSyncResult::failure(kMalformed));
    EXPECT_EQ(*stored(key), parseJson(R"({"s1":["a"]})"));
    // A document without orders is malformed, not empty; treating it as empty would send the
    // device's shelves over it.
    putDoc("shopShelfOrder", R"({"other":1})");
    EXPECT_EQ(pull(), ShopCloudSyncResult::failure(kMalformed));
}

TEST_F(ShelfOrderTest, FailuresOfTheSaveAndOfItsSynchronisation) {
    // With the cloud refusing, the save still returns normally: it logs the problem and keeps s1
    // pending. The pull after the fault is removed sends it.
    const quint64 denied = cloud.db->denyPermission(QStringLiteral("shopShelfOrder"));
    save(QStringLiteral("s1"), {"a"});
    EXPECT_TRUE(log.contains(QStringLiteral("shelf order pending: ")));
    EXPECT_EQ(pendingShelves(), QStringList{"s1"});
    cloud.db->removeFault(denied);
    EXPECT_EQ(pull(), ShopCloudSyncResult::success(0));
    EXPECT_EQ(pendingShelves(), QStringList{});

    // A refused local write throws instead, and the cloud still has just s1, since the upload
    // comes after the local save.
    prefs().faults().refuseWrites(QStringLiteral("korvanta_shelf_order_v1_"));
    try {
        save(QStringLiteral("s2"), {"b"});
        ADD_FAILURE() << "no error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("บันทึกลำดับสินค้าในเครื่องไม่สำเร็จ"));
    }
    EXPECT_EQ(cloudOrders(), parseJson(R"({"s1":["a"]})"));
}

struct Item {
    QString id;
    // Does not take part in the ordering; it tells apart two items that share an id.
    int sortOrder = 0;
    bool operator==(const Item&) const = default;
};

QList<Item> ordered(const QList<Item>& items, const QStringList& ids) {
    return ShopShelfOrderStore::applyOrder(items, ids, [](const Item& i) { return i.id; });
}

TEST(ShelfApplyOrder, ListedFirstThenTheRestAsTheyCame) {
    const QList<Item> items{{"b", 1}, {"a", 2}, {"c", 3}, {"d", 4}};
    EXPECT_EQ(ordered(items, {"c", "a"}), (QList<Item>{{"c", 3}, {"a", 2}, {"b", 1}, {"d", 4}}));
    EXPECT_EQ(ordered(items, {}), items);
    // The unknown id zz is passed over, and d is placed once although it is listed twice.
    EXPECT_EQ(ordered(items, {"zz", "d", "d"}),
              (QList<Item>{{"d", 4}, {"b", 1}, {"a", 2}, {"c", 3}}));
    // Of two items with one id the later stays, at the first one's place.
    EXPECT_EQ(ordered({{"a", 1}, {"b", 2}, {"a", 3}}, {"b"}), (QList<Item>{{"b", 2}, {"a", 3}}));
}

}  // namespace
