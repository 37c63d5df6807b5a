// The ledger's counts in the stored patches: one write for the moves that
// queue up, coalesced pushes, the patch's own time and fields kept, the
// pull's tie rule for a count this device moved, shared stock left to the
// cloud, and nothing for the demo shop.

#include "app/services/catalog/stock_patch_writer.h"

#include "app/core/shop_scope/demo_shop.h"
#include "product_patch_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const DateTime kEdit = DateTime::local(2026, 12, 14, 9, 0, 0);
const DateTime kLater = DateTime::local(2026, 12, 14, 11, 0, 0);

class StockPatchWriterTest : public PatchStoreTest {
protected:
    StockPatchWriter& writer() { return cloud.ctx().get<StockPatchWriter>(); }
    Product counted(const QString& id, double stock, DateTime at = kEdit) {
        Product p = product(id, stock, at);
        return p;
    }
    void putCloud(const ProductPatchMap& patches) {
        Json d = Json::object();
        d["storeId"] = kShop;
        d["schema"] = "product_patches_v1";
        d["patches"] = patches.toJson();
        cloud.put(docPath, d);
    }
    QSet<QString> unpushed() { return cloud.run(S::unpushedStock(cloud.ctx(), shop)); }
    void settle() {
        for (int i = 0; i < 20; ++i) cloud.advance(50);
    }
};

TEST_F(StockPatchWriterTest, MovesQueuedDuringAWriteShareTheNextAndPushesCoalesce) {
    cloud.run(S::upsert(cloud.ctx(), shop, counted("p", 10), true));
    const Json before = patch("p");
    ASSERT_EQ(cloudPatch("p")["stock"], 10.0);

    auto first = start(writer().store(shop, {counted("p", 9)}, {{{"s:a", "1"}}, {}}));
    auto second = start(writer().store(shop, {counted("p", 8)}, {{{"s:b", "1"}}, {}}));
    auto third = start(writer().store(shop, {counted("p", 7)}, {{{"s:c", "1"}}, {}}));
    settle();
    ASSERT_TRUE(first->done && second->done && third->done);
    EXPECT_EQ(writer().writes(), 2);
    EXPECT_LE(writer().pushes(), 2);

    const Json after = patch("p");
    EXPECT_EQ(after["stock"], 7.0);
    // The sale's count is no edit: time, fields and adjustment id stay.
    EXPECT_EQ(after["updatedAt"], before["updatedAt"]);
    EXPECT_EQ(after["stockAdjustmentId"], before["stockAdjustmentId"]);
    EXPECT_EQ(after["name"], before["name"]);
    EXPECT_EQ(cloudPatch("p")["stock"], 7.0);
    EXPECT_TRUE(unpushed().isEmpty());
    EXPECT_EQ(cloud.run(writer().heldMoves(shop)), (QSet<QString>{"s:a", "s:b", "s:c"}));

    writer().dropLater(shop, {"s:a", "s:b"});
    cloud.run(writer().store(shop, {}, {{}, {"s:c"}}));
    EXPECT_TRUE(cloud.run(writer().heldMoves(shop)).isEmpty());
}

TEST_F(StockPatchWriterTest, ANewerEditStoredMeanwhileKeepsItsFieldsAndTime) {
    Product edited = counted("p", 10, kLater);
    edited.name = QStringLiteral("ชื่อใหม่จากอีกเครื่อง");
    edited.price = 35;
    cloud.run(S::upsertLocal(cloud.ctx(), shop, edited));
    // The shelf still holds the older copy when the sale's count is stored.
    cloud.run(writer().store(shop, {counted("p", 7)}));
    const Json stored = patch("p");
    EXPECT_EQ(stored["stock"], 7.0);
    EXPECT_EQ(stored["price"], 35.0);
    EXPECT_EQ(stored["name"], edited.name.toStdString());
    EXPECT_EQ(stored["updatedAt"], edited.toJson()["updatedAt"]);
}

// The pull against a device count of 7 and a cloud patch of 10.
TEST_F(StockPatchWriterTest, PullTieKeepsOnlyTheDevicesOwnUnpushedCount) {
    struct Case {
        const char* id;
        bool ownCount;
        DateTime cloudAt;
        double expected;
    };
    const Case cases[] = {
        {"own_sale_same_time", true, kEdit, 7},
        {"pulled_count_same_time", false, kEdit, 10},
        {"own_sale_newer_cloud_edit", true, kLater, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        ProductPatchUpsert item{counted(id, 7)};
        item.stockOnly = item.unpushed = c.ownCount;
        cloud.run(S::upsertManyLocal(cloud.ctx(), shop, {item}));
        ProductPatchMap theirs;
        theirs.set(id, counted(id, 10, c.cloudAt).toJson());
        putCloud(theirs);
        ASSERT_TRUE(pull(cloud).success);
        EXPECT_EQ(patch(id)["stock"], c.expected);
        // A kept count goes back up and is settled there.
        EXPECT_EQ(cloudPatch(id)["stock"], c.expected);
        EXPECT_FALSE(unpushed().contains(id));
    }
}

// A sale's few lines are merged on the store's thread, a larger batch on a
// worker: both keep a stored patch's fields, refuse a deleted product and
// commit the move rows with the counts.
TEST_F(StockPatchWriterTest, SmallAndLargeBatchesMergeAlike) {
    for (const int n : {3, 150}) {
        SCOPED_TRACE(n);
        const QString tag = QStringLiteral("n%1_").arg(n);
        QList<Product> saved;
        for (int i = 0; i < n; ++i) {
            Product p = counted(tag + QString::number(i), 10);
            p.price = 40 + i;
            saved.append(p);
        }
        cloud.run(S::upsertMany(cloud.ctx(), shop, saved));
        cloud.run(S::archive(cloud.ctx(), shop, saved.last()));
        QList<ProductPatchUpsert> items;
        for (Product p : saved) {
            p.price = 1;  // an older shelf copy: only its count may land
            p.stock = 7;
            ProductPatchUpsert item{p};
            item.stockOnly = item.unpushed = true;
            items.append(item);
        }
        const QString row = QStringLiteral("s:") + tag;
        const QStringList refused = cloud.run(
            S::upsertManyLocal(cloud.ctx(), shop, items, {{{row, QStringLiteral("1")}}, {}}));
        EXPECT_EQ(refused, QStringList{saved.last().id});
        const Json first = patch(saved.first().id);
        EXPECT_EQ(first["stock"], 7.0);
        EXPECT_EQ(first["price"], 40.0);
        EXPECT_EQ(patch(saved.last().id)["deleted"], true);
        EXPECT_EQ(patch(saved.last().id)["stock"], 10.0);
        EXPECT_TRUE(unpushed().contains(saved.first().id));
        EXPECT_FALSE(unpushed().contains(saved.last().id));
        EXPECT_TRUE(cloud.run(writer().heldMoves(shop)).contains(row));
    }
}

TEST_F(StockPatchWriterTest, ADeviceCountNeverOverwritesSharedStock) {
    Json shared = counted("s", 10).toJson();
    shared["stockManaged"] = true;
    shared["stockManagedSince"] = "2026-12-01T00:00:00.000Z";
    ProductPatchMap mine;
    mine.set("s", shared);
    cloud.run(S::cacheCommittedStock(cloud.ctx(), shop, mine));
    shared["stock"] = 4.0;  // another till's sales moved it in the cloud
    ProductPatchMap theirs;
    theirs.set("s", shared);
    putCloud(theirs);

    cloud.run(writer().store(shop, {counted("s", 8)}));
    settle();
    EXPECT_EQ(patch("s")["stock"], 8.0);
    EXPECT_EQ(patch("s")["stockManaged"], true);
    EXPECT_EQ(cloudPatch("s")["stock"], 4.0);
    ASSERT_TRUE(pull(cloud).success);
    EXPECT_EQ(patch("s")["stock"], 4.0);
}

TEST_F(StockPatchWriterTest, TheDemoShopStoresNothing) {
    const QString demo = DemoShop::storeId();
    Product p = counted("p", 7);
    p.storeId = demo;
    cloud.run(writer().store(demo, {p}, {{{"s:x", "1"}}, {}}));
    EXPECT_EQ(writer().writes(), 0);
    EXPECT_TRUE(cloud.run(S::loadAll(cloud.ctx(), demo)).isEmpty());
    EXPECT_TRUE(cloud.run(S::stockMoves(cloud.ctx(), demo)).isEmpty());
}

}  // namespace
