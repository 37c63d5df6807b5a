// The pull reads and writes only the rows of the ids the cloud names; these
// check it against merging the whole device map, as a full reload would.

#include <QSet>

#include "app/services/catalog/cloud_product_image.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "platform/prefs/preference_collection.h"
#include "product_patch_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// Both times lie on either side of the 14 December default of product(), so an edit stamped with
// one of them is clearly before or after a product built without a time.
const DateTime kOld = DateTime::local(2026, 12, 1, 9, 0, 0);
const DateTime kNew = DateTime::local(2026, 12, 20, 9, 0, 0);

class PatchPull : public PatchStoreTest {
protected:
    // Seeds the device through the store itself rather than by raw preference rows, so the rows
    // have the form that the pull later reads.
    void keep(const ProductPatchMap& patches) {
        cloud.run(S::cacheCommittedStock(cloud.ctx(), shop, patches));
    }
    // The document is put without an updatedAt. PushesBackOnlyWhatTheCloudLacks relies on this:
    // the field is there afterwards only if the store wrote the document.
    void putCloud(const ProductPatchMap& patches) {
        Json d = Json::object();
        d["storeId"] = kShop;
        d["schema"] = "product_patches_v1";
        d["patches"] = patches.toJson();
        cloud.put(docPath, d);
    }
    // Takes a snapshot of the revision of each stored row, keyed by product id. Comparing two
    // snapshots shows a rewrite even when the row's content came out the same, which comparing
    // loaded maps would miss.
    std::map<QString, quint64> revisions() {
        PreferenceCollection rows(prefs(), key);
        std::map<QString, quint64> out;
        for (const auto& row : cloud.run(rows.readAll(RowOrder::Insertion)).rows)
            out[row.key] = row.revision;
        return out;
    }
    // Both sides of a test get the same stockManagedSince and may share an adjustment id, so the
    // count is what differs between the two copies.
    static Json sharedStock(const QString& id, double stock, const char* adjustment) {
        Json p = product(id, stock).toJson();
        p["stockManaged"] = true;
        p["stockManagedSince"] = "2026-12-01T00:00:00.000Z";
        p["stockAdjustmentId"] = adjustment;
        return p;
    }
};

// Gives each id its own merge case: an edit newer in the cloud, one newer on the device, a
// deletion, a shared count, an equal copy, and an id that one side lacks.
TEST_F(PatchPull, AgreesWithMergingTheWholeDeviceMapAndWritesOnlyChangedRows) {
    ProductPatchMap device;
    device.set("older", product("older", 1, kOld).toJson());
    device.set("newer", product("newer", 2, kNew).toJson());
    Json tombstone = product("gone", 3).toJson();
    tombstone["deleted"] = true;
    // The deletion is dated 10 December and the cloud's copy of this id was edited on 20 December,
    // yet the tombstone must survive the pull.
    tombstone["deletedAt"] = "2026-12-10T00:00:00.000Z";
    device.set("gone", tombstone);
    device.set("stock", sharedStock("stock", 5, "adj-1"));
    device.set("same", product("same", 6).toJson());
    device.set("mine", product("mine", 7).toJson());
    keep(device);

    ProductPatchMap theirs;
    theirs.set("older", product("older", 11, kNew).toJson());
    theirs.set("newer", product("newer", 12, kOld).toJson());
    theirs.set("gone", product("gone", 13, kNew).toJson());
    theirs.set("stock", sharedStock("stock", 40, "adj-1"));
    theirs.set("same", product("same", 6).toJson());
    theirs.set("added", product("added", 14).toJson());
    putCloud(theirs);

    // Both snapshots have to be taken before the pull, because it changes the rows they describe
    // and the expected map is computed from the old ones.
    const ProductPatchMap before = load();
    const auto revisionsBefore = revisions();
    ASSERT_TRUE(pull(cloud).ok);

    const ProductPatchMap full =
        mergeSharedStockPatches(mergeProductPatchEdits(before, theirs), theirs);
    // The cloud keeps no key order.
    EXPECT_TRUE(sameIgnoringKeyOrder(load().toJson(), full.toJson()));
    // Both copies carry the same edit time and adjustment id, and the cloud's 40 replaces the
    // device's 5.
    EXPECT_EQ(patch("stock")["stock"], 40.0);
    EXPECT_EQ(patch("gone")["deleted"], true);

    const auto revisionsAfter = revisions();
    // The other four ids, "newer", "gone", "same" and "mine", must keep their revision, since the
    // merge leaves the device's row as it was.
    const QSet<QString> rewritten{"older", "stock", "added"};
    for (const auto& [id, revision] : revisionsAfter) {
        const auto was = revisionsBefore.find(id);
        // An id with no earlier revision counts as written, which covers "added".
        const bool written = was == revisionsBefore.end() || was->second != revision;
        EXPECT_EQ(written, rewritten.contains(id)) << id.toStdString();
    }
    // The device's own product and newer edit go back to the cloud.
    EXPECT_EQ(cloudPatch("mine")["id"], "mine");
    EXPECT_EQ(cloudPatch("newer")["stock"], 2.0);
}

TEST_F(PatchPull, PushesBackOnlyWhatTheCloudLacks) {
    ProductPatchMap device;
    device.set("p1", product("p1", 1).toJson());
    device.set("p2", product("p2", 2).toJson());
    keep(device);

    // The cloud holds every device id unchanged: nothing is sent.
    ProductPatchMap theirs = device;
    theirs.set("p3", product("p3", 3).toJson());
    putCloud(theirs);
    // p1 and p2 match on both sides and p3 is new to the device, so the result carries 1.
    ASSERT_EQ(pull(cloud), ShopCloudSyncResult::success(1));
    EXPECT_FALSE(cloud.read(docPath)->contains("updatedAt"));
    EXPECT_EQ(load().size(), 3);

    // One device id missing from the cloud: the device's map is sent.
    ProductPatchMap fewer;
    // By now the device also holds p3 from the first pull, so the cloud lacks two ids and the push
    // must bring back both p2 and p3.
    fewer.set("p1", *device.find("p1"));
    putCloud(fewer);
    ASSERT_TRUE(pull(cloud).ok);
    EXPECT_TRUE(cloud.read(docPath)->contains("updatedAt"));
    EXPECT_EQ(cloudPatch("p2")["stock"], 2.0);
    EXPECT_EQ(cloudPatch("p3")["stock"], 3.0);
}

TEST_F(PatchPull, AnotherShopsPatchOnTheDeviceNeverReachesTheCloud) {
    struct Case {
        const char* name;
        bool cloudNamesIt;
    };
    for (const Case& c : {Case{"named by the cloud", true}, Case{"device only", false}}) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each case keeps the first case's device rows and cloud document out
        // of the second.
        CloudEngine device;
        const QString foreignId = QStringLiteral("foreign");
        ProductPatchMap mine;
        mine.set("p1", product("p1").toJson());
        Json foreign = product(foreignId).toJson();
        // The patch names another shop while lying under this shop's key. The cloud's copy of the
        // same id, where there is one, belongs to kShop.
        foreign["storeId"] = "0899999999";
        mine.set(foreignId, foreign);
        device.run(S::cacheCommittedStock(device.ctx(), shop, mine));

        ProductPatchMap theirs;
        theirs.set("p1", product("p1").toJson());
        if (c.cloudNamesIt) theirs.set(foreignId, product(foreignId).toJson());
        Json d = Json::object();
        d["storeId"] = kShop;
        d["patches"] = theirs.toJson();
        device.put(docPath, d);

        const ShopCloudSyncResult r = device.run(S::pullFromCloud(device.ctx(), shop));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.message.contains(QStringLiteral("ไม่ตรงกับร้าน"))) << r.message.toStdString();
        // A direct push refuses as well, but by throwing, where the pull returns a failed result.
        EXPECT_THROW(device.run(S::pushToCloud(device.ctx(), shop, true)), Error);
        const Json stored = (*device.read(docPath))["patches"];
        // The document must be as it was put: the foreign id is there just when the cloud named
        // it, and then still with this shop's storeId.
        EXPECT_EQ(stored.contains("foreign"), c.cloudNamesIt);
        if (c.cloudNamesIt) EXPECT_EQ(stored["foreign"]["storeId"], kShop);
    }
}

}  // namespace
