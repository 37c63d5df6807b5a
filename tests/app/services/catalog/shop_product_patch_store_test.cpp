/*
 * Checks how product patches, JSON overrides kept per shop and keyed by product id, are stored on
 * the device, merged with the shop's cloud document and read back. Upserts, archives and committed
 * stock land in the device's rows; pushes and pulls reconcile those rows with the cloud's map,
 * where deletion flags, times and stock adjustment ids pick the winner. The tests run the store's
 * coroutines through a CloudEngine whose clock they advance by hand and whose storage and cloud
 * can be told to fail. A second engine over the same backend acts as another device. Steps within
 * a test build on the patches left by earlier ones, so their order matters.
 */
#include "app/services/catalog/shop_product_patch_store.h"

#include "app/core/shop_scope/account_deletion_purge.h"
#include "app/core/shop_scope/demo_cache_cleanup.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/catalog/cloud_product_image.h"
#include "platform/prefs/preference_collection.h"
#include "product_patch_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// Expected when an upsert meets a tombstone. In English: this product was deleted, please load the
// list again.
const QString kDeleted = QStringLiteral("สินค้านี้ถูกลบแล้ว กรุณาโหลดรายการใหม่");
// Expected from archive and restoreArchived when the product's storeId differs from the shop
// passed in.
const QString kOtherShop = QStringLiteral("ร้านสินค้าไม่ตรงกัน");

// Turns a thrown error into text that can be compared. If f does not throw, the result is empty,
// so comparing it with a real message fails and the missing error shows. errorText must be called
// inside the handler, because std::current_exception() is null once the handler has ended.
QString errorMessage(std::function<void()> f) {
    try {
        f();
    } catch (const platform::Error& e) {
        return e.message();
    } catch (const std::exception&) {
        return errorText(std::current_exception());
    }
    return {};
}

using PatchStore = PatchStoreTest;

// The adjustment id marks one deliberate stock correction. The first upsert of p1 passes
// stockAdjustment and gets an id, the plain upsert with stock 6 keeps that id, and the flagged one
// with stock 7 gets a new id. mergeSharedStockPatches compares these ids, so an id that changed on
// a plain edit would make the device override the cloud's count.
TEST_F(PatchStore, UpsertKeepsAdjustmentIdsSharedStockAndVatChoice) {
    auto& ctx = cloud.ctx();
    cloud.run(S::upsert(ctx, shop, product("p1"), /*stockAdjustment=*/true));
    const Json first = patch("p1");
    ASSERT_TRUE(first["stockAdjustmentId"].is_string());
    cloud.run(S::upsert(ctx, shop, product("p1", 6)));
    EXPECT_EQ(patch("p1")["stockAdjustmentId"], first["stockAdjustmentId"]);
    cloud.run(S::upsert(ctx, shop, product("p1", 7), true));
    EXPECT_NE(patch("p1")["stockAdjustmentId"], first["stockAdjustmentId"]);

    // Shared stock and the VAT choice survive a product JSON that lacks them.
    ProductPatchMap committed;
    // The shared stock marks go in through cacheCommittedStock, which takes raw patch JSON; upsert
    // takes a Product and could not bring them.
    Json managed = product("p2").toJson();
    managed["stockManaged"] = true;
    managed["stockManagedSince"] = "2026-12-01T00:00:00.000Z";
    committed.set("p2", managed);
    cloud.run(S::cacheCommittedStock(ctx, shop, committed));
    cloud.run(S::upsert(ctx, shop, product("p2", 1), false, /*vatConfigured=*/true));
    // This upsert passes no vatConfigured, so the flag set by the call before it has to be carried
    // over. The stock still follows the product on the device, from 1 to 2, although the patch is
    // marked as shared.
    cloud.run(S::upsert(ctx, shop, product("p2", 2)));
    const Json p2 = patch("p2");
    EXPECT_EQ(p2["stockManaged"], true);
    EXPECT_EQ(p2["stockManagedSince"], "2026-12-01T00:00:00.000Z");
    EXPECT_EQ(p2["vatConfigured"], true);
    EXPECT_EQ(p2["stock"], 2.0);
    // Every key of the product's JSON form is there.
    const Json form = product("p2").toJson();
    for (const auto& [k, v] : form.items()) EXPECT_TRUE(p2.contains(k)) << k;

    // Blank ids change nothing.
    cloud.run(S::upsert(ctx, QStringLiteral("  "), product("p3")));
    cloud.run(S::upsert(ctx, shop, product(" ")));
    // Still p1 and p2: a blank shop or a blank product id makes upsert return without an error and
    // without a row.
    EXPECT_EQ(load().size(), 2);
}

TEST_F(PatchStore, TombstonesRefuseEditsAndKeepTheirDeletion) {
    // The photo is compressed on a worker: real time passes between steps.
    auto& ctx = cloud.ctx();
    Product photo = product("p1");
    photo.imageUrl = QStringLiteral("data:image/jpeg;base64,AAAA");
    runSlow(cloud, S::upsert(ctx, shop, photo));
    ProductPatchMap withCloudId;
    Json p1 = patch("p1");
    // Gives the stored patch a cloud image id, so that the archive below can be seen to drop it
    // along with imageUrl.
    p1["imageCloudId"] = "abc";
    withCloudId.set("p1", p1);
    runSlow(cloud, S::cacheCommittedStock(ctx, shop, withCloudId));

    Product other = photo;
    other.storeId = QStringLiteral("0899999999");
    // The shop check comes before any change: p1 is still live after both refusals, and the
    // archive with the right storeId then goes through.
    EXPECT_EQ(errorMessage([&] { runSlow(cloud, S::archive(ctx, shop, other)); }), kOtherShop);
    EXPECT_EQ(errorMessage([&] { runSlow(cloud, S::restoreArchived(ctx, shop, other)); }),
              kOtherShop);

    runSlow(cloud, S::archive(ctx, shop, photo));
    // A tombstone sheds its image fields, and the full product with its photo goes to a separate
    // key that ends in _deleted_p1. Both times come from the same moment, so updatedAt can be used
    // to rank the deletion against other edits.
    const Json tomb = patch("p1");
    EXPECT_EQ(tomb["deleted"], true);
    EXPECT_FALSE(tomb.contains("imageUrl"));
    EXPECT_FALSE(tomb.contains("imageCloudId"));
    EXPECT_EQ(tomb["deletedAt"], tomb["updatedAt"]);
    const auto copy = stored(key + QStringLiteral("_deleted_p1"));
    ASSERT_TRUE(copy);
    EXPECT_EQ((*copy)["imageUrl"], "data:image/jpeg;base64,AAAA");

    EXPECT_EQ(errorMessage([&] { runSlow(cloud, S::upsert(ctx, shop, product("p1"))); }), kDeleted);
    // The bulk form does not throw on a tombstone. It leaves p1 deleted, reports its id in the
    // returned list and still saves p4, so callers have to look at the result to learn what was
    // skipped.
    const QStringList skipped =
        runSlow(cloud, S::upsertMany(ctx, shop, {product("p1", 9), product("p4", 9)}));
    EXPECT_EQ(skipped, QStringList{"p1"});
    EXPECT_EQ(patch("p4")["stock"], 9.0);
    EXPECT_EQ(patch("p1")["deleted"], true);

    // Stock a return committed for a product deleted here stays deleted.
    cloud.advance(60000);
    ProductPatchMap returned;
    Json moved = product("p1", 8).toJson();
    returned.set("p1", moved);
    runSlow(cloud, S::cacheCommittedStock(ctx, shop, returned));
    EXPECT_EQ(patch("p1")["deleted"], true);
    EXPECT_EQ(patch("p1")["deletedAt"], tomb["deletedAt"]);
    // The count itself is taken over, 8, while the deletion and its time stay as they were.
    EXPECT_EQ(patch("p1")["stock"], 8.0);

    runSlow(cloud, S::restoreArchived(ctx, shop, photo));
    // A restore writes deleted as an explicit false instead of dropping the key. The merge of
    // edits depends on that: a false flag competes with a deletion by time, whereas a patch
    // without the flag loses to any deletion.
    EXPECT_EQ(patch("p1")["deleted"], false);
    EXPECT_FALSE(patch("p1").contains("deletedAt"));
    runSlow(cloud, S::upsert(ctx, shop, product("p1", 3)));
    EXPECT_EQ(patch("p1")["stock"], 3.0);
}

// merge lays a patch over a base product, but some fields count only with their marker. Stock is
// taken when stockManaged is true, and the VAT fields when vatConfigured is true; a null value
// leaves the base's value in place even then. The first case has neither marker, so stock stays 10
// and hasVat stays true while the new name is taken.
TEST_F(PatchStore, MergeLaysOnlyWhatThePatchOwns) {
    Product base = product("p1", 10);
    base.hasVat = true;
    base.vatExempt = false;
    struct Case {
        const char* patch;
        double stock;
        bool hasVat;
        bool vatExempt;
        const char* name;
    } cases[] = {
        {R"({"stock":3,"hasVat":false,"vatExempt":true,"name":"ใหม่"})", 10, true, false, "ใหม่"},
        {R"({"stock":3,"stockManaged":true})", 3, true, false, "สินค้า p1"},
        {R"({"stock":null,"stockManaged":true})", 10, true, false, "สินค้า p1"},
        {R"({"hasVat":false,"vatExempt":true,"vatConfigured":true})", 10, false, true, "สินค้า p1"},
        {R"({"hasVat":null,"vatExempt":null,"vatConfigured":true})", 10, true, false, "สินค้า p1"},
    };
    for (const Case& c : cases) {
        Json p = parseJson(c.patch);
        // A foreign id and storeId go into each patch to show that the base's identity is kept
        // whatever the patch says.
        p["id"] = "other";
        p["storeId"] = "0800000000";
        const Product m = ShopProductPatchStore::merge(base, p);
        EXPECT_EQ(m.id, "p1") << c.patch;
        EXPECT_EQ(m.storeId, base.storeId) << c.patch;
        EXPECT_EQ(m.stock, c.stock) << c.patch;
        EXPECT_EQ(m.hasVat, c.hasVat) << c.patch;
        EXPECT_EQ(m.vatExempt, c.vatExempt) << c.patch;
        EXPECT_EQ(m.name, QString::fromUtf8(c.name)) << c.patch;
    }
    // A patch with a blank id yields no product, so such an entry cannot turn up in a list.
    EXPECT_FALSE(ShopProductPatchStore::productFromPatch(parseJson(R"({"id":"  ","name":"x"})")));
    EXPECT_TRUE(ShopProductPatchStore::productFromPatch(product("p9").toJson()));
}

// Ranks two versions of one patch. A deletion beats a side that has no deleted flag, whatever the
// times: the January deletion wins over the February edit. When both sides carry the flag, the
// later updatedAt wins, which lets a restore dated 2 January undo a deletion dated 1 January.
// Without flags the later time wins too, a time that cannot be parsed loses to a readable one, and
// a tie goes to the edit, as does a pair with no times at all.
TEST_F(PatchStore, MergeOfEditsPutsDeletionsBeforeTimes) {
    struct Case {
        const char* base;
        const char* edit;
        const char* winner;  // "base" or "edit"
    } cases[] = {
        {R"({"deleted":true,"updatedAt":"2025-01-01T00:00:00Z"})",
         R"({"updatedAt":"2025-02-01T00:00:00Z"})", "base"},
        {R"({"updatedAt":"2025-02-01T00:00:00Z"})",
         R"({"deleted":true,"updatedAt":"2025-01-01T00:00:00Z"})", "edit"},
        {R"({"deleted":false,"updatedAt":"2025-02-01T00:00:00Z"})",
         R"({"deleted":true,"updatedAt":"2025-01-01T00:00:00Z"})", "base"},
        {R"({"deleted":true,"updatedAt":"2025-01-01T00:00:00Z"})",
         R"({"deleted":false,"updatedAt":"2025-01-02T00:00:00Z"})", "edit"},
        {R"({"deleted":true,"updatedAt":"2025-01-02T00:00:00Z"})",
         R"({"deleted":false,"updatedAt":"2025-01-01T00:00:00Z"})", "base"},
        {R"({"updatedAt":"2025-01-02T00:00:00Z"})", R"({"updatedAt":"2025-01-01T00:00:00Z"})",
         "base"},
        {R"({"updatedAt":"2025-01-01T07:00:00"})", R"({"updatedAt":"2025-01-01T00:00:00Z"})",
         "edit"},  // the same instant, one as Bangkok time
        {R"({"updatedAt":"yesterday"})", R"({"updatedAt":"2025-01-01T00:00:00Z"})", "edit"},
        {R"({"updatedAt":"2025-01-01T00:00:00Z"})", R"({"updatedAt":"soon"})", "base"},
        {R"({})", R"({})", "edit"},
    };
    for (const Case& c : cases) {
        Json base = parseJson(c.base);
        // The tag tells which side survived, since the times and flags alone would not always show
        // it.
        base["side"] = "base";
        Json edit = parseJson(c.edit);
        edit["side"] = "edit";
        ProductPatchMap b, e;
        // Each side has one id the other lacks. The result keeps the base's order and appends what
        // is new, giving a, p, n, which is why n is looked up at index 2.
        b.set("a", Json::object());
        b.set("p", base);
        e.set("p", edit);
        e.set("n", Json::object());
        const ProductPatchMap m = mergeProductPatchEdits(b, e);
        EXPECT_EQ((*m.find("p"))["side"], c.winner) << c.base << " / " << c.edit;
        ASSERT_EQ(m.size(), 3);
        EXPECT_EQ(m.entries()[2].first, "n");
    }
}

// The three products take the three routes. p1 is shared in the cloud and has the same adjustment
// id a1 on both sides, so the cloud's 4 replaces 9 and the device's stockBase and stockMoves go
// away. p2 is not marked as shared, so the device's 9 stays. p3 is unknown to the device and is
// added.
TEST_F(PatchStore, SharedStockFollowsTheCloudUnlessAdjustedHere) {
    const ProductPatchMap cloudSide = patchMap(R"({
        "p1":{"stock":4,"stockManaged":true,"stockManagedSince":"S","stockAdjustmentId":"a1"},
        "p2":{"stock":4},
        "p3":{"stock":1}})");
    // The device's own moves of the shared count give way to the cloud's.
    const ProductPatchMap device = patchMap(R"({
        "p1":{"stock":9,"stockAdjustmentId":"a1","stockBase":11,"stockMoves":{"s1":[-2.0,5]}},
        "p2":{"stock":9}})");
    ProductPatchMap m = mergeSharedStockPatches(device, cloudSide);
    EXPECT_EQ(m.toJson(), parseJson(R"({
        "p1":{"stock":4,"stockAdjustmentId":"a1","stockManaged":true,"stockManagedSince":"S"},
        "p2":{"stock":9},
        "p3":{"stock":1}})"));
    // A different adjustment id means the stock was corrected on this device, so its 9 stands
    // against the cloud's 4.
    m = mergeSharedStockPatches(patchMap(R"({"p1":{"stock":9,"stockAdjustmentId":"a2"}})"),
                                cloudSide);
    EXPECT_EQ((*m.find("p1"))["stock"], 9);
    EXPECT_EQ((*m.find("p1"))["stockAdjustmentId"], "a2");
}

// Two kinds of damage have two messages: a stored value that is not an object, and an object with
// a blank key or an entry that is not an object. One bad entry fails the whole load. An upsert
// fails as well, because it has to read the stored patches before it can write.
TEST_F(PatchStore, DamagedStoredPatchesFailEveryLoadAndThePull) {
    store(key, "[]");
    EXPECT_EQ(errorMessage([&] { load(); }), QStringLiteral("ข้อมูลสินค้าในเครื่องไม่ถูกต้อง"));
    store(key, R"({"":{"id":"x"}})");
    EXPECT_EQ(errorMessage([&] { load(); }), QStringLiteral("ข้อมูลสินค้าในเครื่องไม่ครบ"));
    store(key, R"({"p1":3})");
    EXPECT_EQ(errorMessage([&] { cloud.run(S::upsert(cloud.ctx(), shop, product("p1"))); }),
              QStringLiteral("ข้อมูลสินค้าในเครื่องไม่ครบ"));
    // The pull stops before the cloud: a read would fail differently.
    cloud.db->injectError(docPath, CloudOps::all(), CloudErrorCode::PermissionDenied, 5);
    const ShopCloudSyncResult r = pull(cloud);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.endsWith(QStringLiteral("ข้อมูลสินค้าในเครื่องไม่ครบ")))
        << r.message.toStdString();
    // The damaged text is still there, so a failed load or pull has not destroyed the stored data.
    EXPECT_TRUE(prefs().containsKey(key));
}

TEST_F(PatchStore, TheOlderMapTextMovesIntoRowsOnce) {
    store(key, R"({"b":{"id":"b","stock":1},"a":{"id":"a","stock":2}})");
    const ProductPatchMap first = load();
    EXPECT_FALSE(prefs().containsKey(key));
    ASSERT_EQ(first.size(), 2);
    // The rows keep the order of the old text, b before a, not the order of the ids.
    EXPECT_EQ(first.entries()[0].first, "b");
    EXPECT_EQ(first.toJson(), parseJson(R"({"b":{"id":"b","stock":1},"a":{"id":"a","stock":2}})"));
    // Reads one row directly under the same key, which shows that the entry was really split out
    // and not just served by loadAll.
    PreferenceCollection rows(prefs(), key);
    const auto row = cloud.run(rows.read(QStringLiteral("a")));
    ASSERT_TRUE(row);
    EXPECT_EQ(parseJson(row->text.toUtf8().constData()), parseJson(R"({"id":"a","stock":2})"));

    // A refused move keeps the text and fails the load.
    const QString other = QStringLiteral("korvanta_product_patches_v1_0811111111");
    store(other, R"({"x":{"id":"x"}})");
    // The old text may be removed only after the rows are written. If it went first, a refused
    // write would lose the patches.
    prefs().faults().refuseRowWrites(other);
    EXPECT_EQ(errorMessage([&] { cloud.run(S::loadAll(cloud.ctx(), "0811111111")); }),
              QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"));
    EXPECT_TRUE(prefs().containsKey(other));
}

// Starts ten upserts without waiting for any, then a deletion of p3 and a push. Each call reads
// and then writes the same shop's patches, so calls that interleaved would write back stale data
// and lose a neighbour's edit. All ten ids must be there at the end, and p3 must be deleted, as
// its archive was started after its upsert.
TEST_F(PatchStore, LocalEditsOfOneShopNeverDropEachOther) {
    auto& ctx = cloud.ctx();
    std::vector<std::shared_ptr<Pending<void>>> running;
    for (int i = 0; i < 10; ++i)
        running.push_back(
            start(S::upsert(ctx, shop, product(QStringLiteral("p%1").arg(i)), i % 2 == 0)));
    running.push_back(start(S::archive(ctx, shop, product("p3"))));
    cloud.run(S::pushToCloud(ctx, shop));
    for (int i = 0; i < 200; ++i) cloud.advance(10);
    for (const auto& p : running) EXPECT_TRUE(p->done && !p->error);
    const ProductPatchMap all = load();
    EXPECT_EQ(all.size(), 10);
    EXPECT_EQ((*all.find("p3"))["deleted"], true);
}

TEST_F(PatchStore, EditAndDeletionOnTwoDevicesEndDeleted) {
    CloudEngine second(cloud.backend);
    cloud.run(S::upsert(cloud.ctx(), shop, product("p1")));
    // The second device needs p1 before it can archive the same product.
    EXPECT_TRUE(pull(second).ok);
    // The deletion is older than the edit: deletions still win.
    second.run(S::archive(second.ctx(), shop, product("p1")));
    cloud.run(S::upsert(cloud.ctx(), shop,
                        product("p1", 2, platform::DateTime::local(2027, 1, 1, 9, 0, 0))));
    push(second);
    EXPECT_TRUE(pull(cloud).ok);
    EXPECT_TRUE(pull(second).ok);
    EXPECT_EQ(patch("p1")["deleted"], true);
    EXPECT_EQ((*load(second).find("p1"))["deleted"], true);
    EXPECT_EQ(cloudPatch("p1")["deleted"], true);

    // A restore newer than the tombstone wins; an older one loses.
    cloud.advance(60000);
    second.advance(60000);
    second.run(S::restoreArchived(second.ctx(), shop, product("p1")));
    push(second);
    EXPECT_TRUE(pull(cloud).ok);
    EXPECT_EQ(patch("p1")["deleted"], false);

    ProductPatchMap stale;
    Json old = product("p1").toJson();
    // With an explicit false the times decide. The date in 2020 is older than the tombstone just
    // pushed, so the deletion wins on the second device.
    old["deleted"] = false;
    old["updatedAt"] = "2020-01-01T00:00:00.000Z";
    stale.set("p1", old);
    cloud.advance(60000);
    cloud.run(S::archive(cloud.ctx(), shop, product("p1")));
    push(cloud);
    second.run(S::cacheCommittedStock(second.ctx(), shop, stale));
    EXPECT_TRUE(pull(second).ok);
    EXPECT_EQ((*load(second).find("p1"))["deleted"], true);
}

TEST_F(PatchStore, SharedStockInTheCloudIsMovedOnlyByANewAdjustment) {
    cloud.run(S::upsert(cloud.ctx(), shop, product("p1", 5), true));
    // Edits the document directly to play a shop whose stock is already shared: the cloud now
    // counts 40 while this device still has 5 and no stockManaged mark.
    Json d = *cloud.read(docPath);
    d["patches"]["p1"]["stockManaged"] = true;
    d["patches"]["p1"]["stockManagedSince"] = "2026-12-01T00:00:00.000Z";
    d["patches"]["p1"]["stock"] = 40.0;
    cloud.put(docPath, d);

    // An ordinary edit with stock 7 must leave the cloud's 40 alone. The next upsert carries a new
    // adjustment id, so its 8 goes through, and afterwards both sides hold the same id.
    cloud.run(S::upsert(cloud.ctx(), shop, product("p1", 7)));
    EXPECT_EQ(cloudPatch("p1")["stock"], 40.0);
    cloud.run(S::upsert(cloud.ctx(), shop, product("p1", 8), true));
    EXPECT_EQ(cloudPatch("p1")["stock"], 8.0);
    EXPECT_EQ(cloudPatch("p1")["stockManaged"], true);
    EXPECT_EQ(cloudPatch("p1")["stockAdjustmentId"], patch("p1")["stockAdjustmentId"]);

    // A push that would write what the cloud holds commits nothing: a sale
    // of shared stock moves the cloud's count in its own transaction.
    const quint64 head = cloud.backend->headVersion();
    // Plays a sale on the device alone: upsertManyLocal stores the stock of 6 and marks it as
    // unpushed without touching the cloud.
    ProductPatchUpsert sold{product("p1", 6)};
    sold.stockOnly = true;
    sold.unpushed = true;
    cloud.run(S::upsertManyLocal(cloud.ctx(), shop, {sold}));
    cloud.run(S::pushToCloud(cloud.ctx(), shop, true));
    EXPECT_EQ(cloud.backend->headVersion(), head);
    EXPECT_EQ(cloudPatch("p1")["stock"], 8.0);
    // Its mark settles all the same.
    EXPECT_TRUE(cloud.run(S::unpushedStock(cloud.ctx(), shop)).isEmpty());
}

TEST_F(PatchStore, PullsSeedTrimAndPushBack) {
    // Nothing anywhere: nothing written.
    EXPECT_EQ(pull(cloud), ShopCloudSyncResult::success(0));
    EXPECT_FALSE(cloud.read(docPath));
    // Device patches and no document: they are pushed.
    cloud.fixture->prefs->faults();
    ProductPatchMap local;
    local.set("p1", product("p1").toJson());
    cloud.run(S::cacheCommittedStock(cloud.ctx(), shop, local));
    EXPECT_EQ(pull(cloud), ShopCloudSyncResult::success(0));
    EXPECT_EQ(cloudPatch("p1")["id"], "p1");

    // Keys with blanks are trimmed; a non-object entry is ignored and, as
    // the device has that id, pushed back.
    Json d = *cloud.read(docPath);
    Json p2 = product("p2", 3).toJson();
    d["patches"] = Json::object();
    d["patches"][" p2 "] = p2;
    d["patches"]["p1"] = "broken";
    cloud.put(docPath, d);
    // The count is 1 because only p2 is usable in the cloud's map; the broken p1 is not counted.
    EXPECT_EQ(pull(cloud), ShopCloudSyncResult::success(1));
    EXPECT_EQ(patch("p2")["stock"], 3.0);
    EXPECT_EQ(cloudPatch("p1")["id"], "p1");

    // Two pulls at once share one read; one after them reads again.
    cloud.db->injectError(docPath, CloudOps(CloudOp::Get), CloudErrorCode::NotFound, 1);
    auto a = start(S::pullFromCloud(cloud.ctx(), shop));
    auto b = start(S::pullFromCloud(cloud.ctx(), shop));
    for (int i = 0; i < 100 && !(a->done && b->done); ++i) cloud.advance(10);
    ASSERT_TRUE(a->done && b->done);
    EXPECT_FALSE(a->value->ok);
    EXPECT_EQ(*a->value, *b->value);
    EXPECT_TRUE(pull(cloud).ok);
}

TEST_F(PatchStore, DemoAndDeviceOnlyShopsStayOnTheDevice) {
    const QString local = QStringLiteral("0822222222");
    cloud.makeDeviceOnly(local);
    Product p = product("p1");
    p.storeId = local;
    cloud.run(S::upsert(cloud.ctx(), local, p));
    // The edit stays local, and a pull for such a shop reports success instead of an error. An
    // empty shop id, in contrast, is a failure.
    EXPECT_FALSE(cloud.read(QStringLiteral("shopProductPatches/") + local));
    const ShopCloudSyncResult r = cloud.run(S::pullFromCloud(cloud.ctx(), local));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(cloud.run(S::pullFromCloud(cloud.ctx(), "")),
              ShopCloudSyncResult::failure(QStringLiteral("ไม่พบรหัสร้าน")));
}

// Fills the map with 1200 products that have long names, barcodes and categories, so that it
// becomes too large to push. Thai letters take three bytes each in UTF-8, which makes the names
// count more than their length suggests. The device's store has no such limit here and must still
// hold all 1200 after the push has thrown.
TEST_F(PatchStore, AnOversizedMapFailsThePushAndKeepsTheDevice) {
    ProductPatchMap many;
    for (int i = 0; i < 1200; ++i) {
        Product p = product(QStringLiteral("p%1").arg(i));
        p.name = QStringLiteral("สินค้าทดสอบชื่อยาวพอสมควร %1").arg(i);
        // Gives 13 digits that differ per product: i = 0 makes 8851000000000 and i = 1199 makes
        // 8851000001199.
        p.barcodes = {QStringLiteral("885%1").arg(1000000000 + i)};
        p.categoryId = QStringLiteral("cat-drinks");
        p.categoryName = QStringLiteral("เครื่องดื่ม");
        many.set(p.id, p.toJson());
    }
    cloud.run(S::cacheCommittedStock(cloud.ctx(), shop, many));
    EXPECT_THROW(runSlow(cloud, S::pushToCloud(cloud.ctx(), shop, true)), CloudSyncStepException);
    EXPECT_FALSE(cloud.read(docPath));
    EXPECT_EQ(runSlow(cloud, S::loadAll(cloud.ctx(), shop)).size(), 1200);
}

}  // namespace

namespace {

// Covers two clean-ups that remove a shop's rows from the device. The purge gets a list of shops
// and must leave the one not listed alone. The demo clean-up gets the current demo shop's id and
// keeps it, while the demo shop of two days earlier loses its rows.
TEST_F(PatchStore, DeletedAndExpiredDemoShopsLoseTheirRows) {
    auto& ctx = cloud.ctx();
    const QString keep = QStringLiteral("0833333333");
    Product kept = product("k1");
    kept.storeId = keep;
    cloud.run(S::upsert(ctx, keep, kept));
    cloud.run(S::upsert(ctx, shop, product("p1")));
    cloud.run(purgeDeletedShops(ctx, QStringLiteral("owner"), {shop}));
    EXPECT_TRUE(load().isEmpty());
    EXPECT_EQ(cloud.run(S::loadAll(ctx, keep)).size(), 1);

    // The demo ids are built from the engine's clock, not the machine's, so the test gives the
    // same result on any day.
    const DateTime today = cloud.ctx().clock().nowUtc();
    const QString old = DemoShop::dailyStoreId(today.addDays(-2));
    const QString current = DemoShop::dailyStoreId(today);
    for (const QString& demo : {old, current}) {
        Product p = product("d1");
        p.storeId = demo;
        cloud.run(S::upsert(ctx, demo, p));
    }
    cloud.run(removeExpiredDemoCache(ctx, current));
    EXPECT_TRUE(cloud.run(S::loadAll(ctx, old)).isEmpty());
    EXPECT_EQ(cloud.run(S::loadAll(ctx, current)).size(), 1);
}

}  // namespace
