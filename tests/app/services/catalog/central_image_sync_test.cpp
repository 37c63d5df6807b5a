/*
 * Checks how approved photos from the central catalog reach a shop's products, and how the shop's
 * products go back as queued contributions. The first two tests call the barcode helpers directly;
 * the rest use a fixture with an in-process cloud and a clock moved by hand. Such a test writes
 * central documents, fills the catalog index, runs a sync task, and then reads the index, the
 * stored preference values or the contribution queue. The outcome depends on shared state: the
 * session, the shop the index is bound to, and the time since the last pull.
 */
#include "app/services/catalog/central_image_sync.h"

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/catalog/catalog_contribution_store.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/platform/platform_store.h"
#include "catalog_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// The trailing slash lets a document id be appended directly; the tests that make reads hang chop
// it off to get the collection path.
const QString kApproved = QStringLiteral("centralCatalogApproved/");
// Two central addresses, so that a test can move a central item from one photo to another and see
// which products follow.
const QString kCentralA = QStringLiteral("https://central.example/a.jpg");
const QString kCentralB = QStringLiteral("https://central.example/b.jpg");
// An inline image plays the photo the shop added itself, which a central pull must leave alone.
const QString kOwn = QStringLiteral("data:image/jpeg;base64,T1dO");

CentralProduct item(const QString& id, const QString& barcode,
                    std::optional<QString> image = std::nullopt) {
    CentralProduct p;
    p.id = id;
    p.name = QStringLiteral("ของ ") + id;
    p.barcode = barcode;
    p.imageUrl = std::move(image);
    return p;
}

TEST(CentralBarcodeKeys, WrittenForms) {
    struct Case {
        QString barcode;
        QStringList keys;
    };
    // The expected order is the trimmed text as written, then the form without leading zeros, then
    // the forms padded to 8, 12, 13 and 14 characters, with repeats left out. "0012345678" strips
    // to "12345678", which already is the 8-character form, so that one appears once. "000" gives
    // no stripped form, because nothing would be left of it, and blank text gives no keys.
    const Case cases[] = {
        {QStringLiteral("  0012345678  "),
         {"0012345678", "12345678", "000012345678", "0000012345678", "00000012345678"}},
        {QStringLiteral("4901234567894"), {"4901234567894", "04901234567894"}},
        {QStringLiteral("000"),
         {"000", "00000000", "000000000000", "0000000000000", "00000000000000"}},
        {QStringLiteral("AB1"),
         {"AB1", "00000AB1", "000000000AB1", "0000000000AB1", "00000000000AB1"}},
        {QStringLiteral("   "), {}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(centralBarcodeKeys(k.barcode), k.keys) << qPrintable(k.barcode);
}

TEST(CentralBarcodeIndex, FirstClaimWinsAndLeadingZerosMatch) {
    // The first two items share a barcode, so the one listed earlier must keep it. The 11 digits
    // of "twelve" are looked up below with a zero in front, and "zeros" without its two zeros. The
    // last item has no barcode and can be found only through its id.
    const CentralBarcodeIndex index = buildCentralBarcodeIndex({
        item(QStringLiteral("approved"), QStringLiteral("7770000000001")),
        item(QStringLiteral("seed"), QStringLiteral("7770000000001")),
        item(QStringLiteral("twelve"), QStringLiteral("12345678901")),
        item(QStringLiteral("zeros"), QStringLiteral("0087654321")),
        item(QStringLiteral("7770000000009"), QString()),
    });
    // An empty result means no match; it can't be confused with an item, since each one here has
    // an id.
    auto idOf = [&](const QString& barcode) {
        const auto found = findCentralItem(index, {barcode});
        return found ? found->id : QString();
    };
    EXPECT_EQ(idOf(QStringLiteral("7770000000001")), QStringLiteral("approved"));
    EXPECT_EQ(idOf(QStringLiteral("012345678901")), QStringLiteral("twelve"));
    EXPECT_EQ(idOf(QStringLiteral("87654321")), QStringLiteral("zeros"));
    EXPECT_EQ(idOf(QStringLiteral("7770000000009")), QStringLiteral("7770000000009"));
    EXPECT_EQ(idOf(QStringLiteral("5550000000000")), QString());
    // The barcodes are tried in order.
    EXPECT_EQ(findCentralItem(index, {QStringLiteral("nope"), QStringLiteral("87654321")})->id,
              QStringLiteral("zeros"));
}

// Adds a signed-in session, builders for products and central documents, and a runner for tasks to
// the store fixture.
class CentralImageSyncTest : public CatalogStoreTest {
protected:
    void SetUp() override { signIn(shop); }
    void signIn(const QString& storeId) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = QStringLiteral("owner");
        cloud.ctx().providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
    }
    // Signed out is a null session pointer, not a session with empty fields.
    void signOut() { cloud.ctx().providers().set(sessionProvider, SessionPtr()); }
    CatalogIndex& index() { return cloud.ctx().providers().read(catalogIndexProvider); }
    qint64 revision() { return cloud.ctx().providers().read(catalogRevisionProvider); }
    CatalogContributionStore& contributions() {
        return cloud.ctx().providers().read(catalogContributionStoreProvider);
    }
    // Made from the context alone, the caller has no screen to watch; the last test passes a
    // second argument for that.
    CentralSyncCaller caller() { return CentralSyncCaller(cloud.ctx()); }

    // An empty barcode leaves the list empty instead of adding an empty entry. The product belongs
    // to the signed-in shop, and tests that need a foreign one overwrite storeId afterwards.
    Product product(const QString& id, const QString& barcode,
                    std::optional<QString> image = std::nullopt) {
        Product p;
        p.id = id;
        p.storeId = shop;
        p.name = QStringLiteral("สินค้า ") + id;
        if (!barcode.isEmpty()) p.barcodes = {barcode};
        p.imageUrl = std::move(image);
        return p;
    }
    // replaceAll takes no shop, so the index has to be bound first.
    void catalog(const QList<Product>& products) {
        index().bindStore(shop);
        index().replaceAll(products);
    }
    // Empty means the product has no photo. The id must be in the index, because the lookup result
    // is used unchecked.
    std::optional<QString> imageOf(const QString& id) { return index().byId(id)->imageUrl; }
    // A second call with the same id writes over the document, which is how a test changes a
    // central photo. Without an image the field is left out instead of being set to null.
    void approve(const QString& id, const QString& barcode, std::optional<QString> image) {
        Json doc = Json::object();
        doc["barcode"] = jsonText(barcode);
        doc["name"] = jsonText(QStringLiteral("กลาง ") + id);
        if (image) doc["imageUrl"] = jsonText(*image);
        cloud.put(kApproved + id, doc);
    }
    // The approved pull runs at most once every five minutes.
    void nextPull() { cloud.advance(5 * 60 * 1000 + 1); }
    // Runs a task to its end and then moves the clock 100 ms, so that work still pending behind it
    // can settle before the test looks at the results. The two branches are needed because a void
    // result can't be held in a variable. An exception leaves before the clock moves.
    template <typename T>
    T run(QCoro::Task<T> task) {
        if constexpr (std::is_void_v<T>) {
            cloud.run(std::move(task));
            cloud.advance(100);
        } else {
            T value = cloud.run(std::move(task));
            cloud.advance(100);
            return value;
        }
    }
    // Both values are kept per shop, with the shop id as the end of the key.
    QString cacheKey() { return QLatin1String(kProductImageCachePrefix) + shop; }
    QString originKey() { return QLatin1String(kCentralImageOriginPrefix) + shop; }
};

TEST_F(CentralImageSyncTest, CentralPhotosFillGapsAndFollowTheirOwnChanges) {
    approve(QStringLiteral("a"), QStringLiteral("7770000000001"), kCentralA);
    approve(QStringLiteral("b"), QStringLiteral("7770000000002"), kCentralA);
    approve(QStringLiteral("c"), QStringLiteral("7770000000003"), kCentralA);
    catalog({product(QStringLiteral("missing"), QStringLiteral("7770000000001")),
             product(QStringLiteral("own"), QStringLiteral("7770000000002"), kOwn),
             product(QStringLiteral("replaced"), QStringLiteral("7770000000003")),
             product(QStringLiteral("unknown"), QStringLiteral("5550000000000"))});
    const qint64 before = revision();
    // Only "missing" and "replaced" lack a photo and have a central match, so the count is 2.
    // "own" has a match but keeps its photo, and no central item carries the barcode of "unknown".
    EXPECT_EQ(run(pullCentralImagesForMissing(caller())), 2);
    // Both photos arrive as one step of the revision, not one step per product.
    EXPECT_EQ(revision(), before + 1);
    EXPECT_EQ(imageOf(QStringLiteral("missing")), kCentralA);
    EXPECT_EQ(imageOf(QStringLiteral("own")), kOwn);
    EXPECT_EQ(imageOf(QStringLiteral("replaced")), kCentralA);
    EXPECT_FALSE(imageOf(QStringLiteral("unknown")));
    // The origin value maps a barcode to the central address that was filled in, while the cache
    // also holds the shop's own photos.
    EXPECT_EQ(jsonToText((*stored(originKey()))["7770000000001"]), kCentralA);
    EXPECT_EQ(jsonToText((*stored(cacheKey()))["7770000000002"]), kOwn);

    // The owner replaces one central photo; the central photos change.
    Product replaced = *index().byId(QStringLiteral("replaced"));
    replaced.imageUrl = kOwn;
    index().upsert(replaced);
    approve(QStringLiteral("a"), QStringLiteral("7770000000001"), kCentralB);
    approve(QStringLiteral("b"), QStringLiteral("7770000000002"), kCentralB);
    approve(QStringLiteral("c"), QStringLiteral("7770000000003"), kCentralB);
    // Without this step the pull would fall inside the five minutes and miss the changed
    // documents.
    nextPull();
    // Of the two products filled before, only "missing" still shows its central photo, so it alone
    // moves from the first address to the second. "replaced" now has the owner's photo and no
    // longer follows.
    EXPECT_EQ(run(pullCentralImagesForMissing(caller())), 1);
    EXPECT_EQ(imageOf(QStringLiteral("missing")), kCentralB);
    EXPECT_EQ(imageOf(QStringLiteral("own")), kOwn);
    EXPECT_EQ(imageOf(QStringLiteral("replaced")), kOwn);

    // Photos stay in the index: no product patch is written or pushed.
    for (const QString& key : prefs().keys()) EXPECT_FALSE(key.contains(QStringLiteral("patch")));
    EXPECT_FALSE(doc("shopProductPatches"));
}

TEST_F(CentralImageSyncTest, TheCacheFillsPhotosAndToleratesJunk) {
    // One good entry, one with an empty barcode and one with an empty address; the last two must
    // not fill anything.
    store(cacheKey(),
          R"({"7770000000001":"https://cache.example/1.jpg","":"https://x/","7770000000002":""})");
    catalog({product(QStringLiteral("one"), QStringLiteral("07770000000001")),
             product(QStringLiteral("two"), QStringLiteral("7770000000002")),
             product(QStringLiteral("own"), QStringLiteral("7770000000001"), kOwn)});
    const qint64 before = revision();
    // "one" matches although its barcode has an extra leading zero, "two" finds only an empty
    // address, and "own" has the cached barcode but already has a photo. That leaves a count of 1.
    EXPECT_EQ(run(applyCachedProductImages(caller())), 1);
    EXPECT_EQ(imageOf(QStringLiteral("one")), QStringLiteral("https://cache.example/1.jpg"));
    EXPECT_FALSE(imageOf(QStringLiteral("two")));
    EXPECT_EQ(imageOf(QStringLiteral("own")), kOwn);
    EXPECT_EQ(revision(), before + 1);

    // Broken text, JSON of the wrong shape and empty text each read as an empty cache, not as an
    // error.
    for (const char* junk : {"not json", "[1,2]", ""}) {
        store(cacheKey(), junk);
        EXPECT_TRUE(cloud.run(loadProductImageCache(cloud.ctx(), shop)).isEmpty()) << junk;
    }
    signOut();
    EXPECT_EQ(run(applyCachedProductImages(caller())), 0);
}

TEST_F(CentralImageSyncTest, AnUnreadableOriginFailsBeforeAnyCentralPhoto) {
    approve(QStringLiteral("a"), QStringLiteral("7770000000001"), kCentralA);
    catalog({product(QStringLiteral("missing"), QStringLiteral("7770000000001"))});
    // Valid JSON, but an array where an object is needed. Unlike the photo cache, a bad origin
    // value stops the pull, and it does so before the index changes; otherwise a central photo
    // could be shown with no record of where it came from.
    store(originKey(), "[]");
    EXPECT_THROW(run(pullCentralImagesForMissing(caller())), FormatError);
    EXPECT_FALSE(imageOf(QStringLiteral("missing")));
}

TEST_F(CentralImageSyncTest, LookupByBarcode) {
    approve(QStringLiteral("a"), QStringLiteral("7770000000001"), kCentralA);
    // The lookup is a plain call that can't wait for the cloud, so the approved items must be
    // loaded beforehand.
    cloud.run(cloud.ctx().providers().read(platformStoreProvider).ensureReady());
    EXPECT_FALSE(lookupCentralProductByBarcode(caller(), QStringLiteral("   ")));
    // The spaces are trimmed and the leading zero dropped, so 14 digits match the 13 of the
    // central item.
    const auto found = lookupCentralProductByBarcode(caller(), QStringLiteral(" 07770000000001 "));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, QStringLiteral("a"));
}

TEST_F(CentralImageSyncTest, WholeCatalogContribution) {
    // The three central items cover the cases a product can meet: the same photo, a different
    // photo, and no photo at all.
    approve(QStringLiteral("same"), QStringLiteral("7770000000001"), kCentralA);
    approve(QStringLiteral("other"), QStringLiteral("7770000000002"), kCentralA);
    approve(QStringLiteral("bare"), QStringLiteral("7770000000003"), std::nullopt);
    Product blankUnit = product(QStringLiteral("new"), QStringLiteral("6660000000001"));
    blankUnit.unit = QStringLiteral("  ");
    blankUnit.categoryName = QStringLiteral(" ขนม ");
    Product foreign = product(QStringLiteral("foreign"), QStringLiteral("6660000000002"));
    foreign.storeId = QStringLiteral("0899999999");
    catalog({product(QStringLiteral("nothing"), QString()),
             product(QStringLiteral("photoOnly"), QString(), kOwn),
             product(QStringLiteral("samePhoto"), QStringLiteral("7770000000001"), kCentralA),
             product(QStringLiteral("otherPhoto"), QStringLiteral("7770000000002"), kOwn),
             product(QStringLiteral("noPhoto"), QStringLiteral("7770000000003")), blankUnit});
    // The foreign product goes in while the index is bound to the other shop; binding back makes
    // the caller's shop current again before the contribution runs.
    index().bindStore(QStringLiteral("0899999999"));
    index().upsert(foreign);
    index().bindStore(shop);

    // Queued are "photoOnly", "otherPhoto" and "new". Skipped are "nothing" with neither barcode
    // nor photo, "samePhoto" which adds nothing, "noPhoto" whose barcode is already known
    // centrally, and the foreign product.
    EXPECT_EQ(run(contributeShopCatalogToCentral(caller())).contributed, 3);
    const QList<CatalogContribution> queued = contributions().contributions();
    ASSERT_EQ(queued.size(), 3);
    EXPECT_EQ(queued[0].barcode, QString());
    // Without a barcode the id is built from the shop and the product name in lower case, so
    // "photoOnly" ends as "photoonly".
    EXPECT_EQ(queued[0].id,
              QStringLiteral("contrib_") + shop + QStringLiteral("_n:สินค้า photoonly"));
    EXPECT_EQ(queued[1].barcode, QStringLiteral("7770000000002"));
    // A blank unit is replaced by a default, and the category loses its outer spaces.
    EXPECT_EQ(queued[2].unit, QStringLiteral("ชิ้น"));
    EXPECT_EQ(queued[2].category, QStringLiteral("ขนม"));
    EXPECT_EQ(queued[2].shopName, QStringLiteral("ร้านทดสอบ"));
    for (const CatalogContribution& c : queued) EXPECT_EQ(c.source, QStringLiteral("auto_sync"));
}

TEST_F(CentralImageSyncTest, ProductEditContribution) {
    approve(QStringLiteral("bare"), QStringLiteral("7770000000003"), std::nullopt);
    approve(QStringLiteral("photo"), QStringLiteral("7770000000004"), kCentralA);
    cloud.run(cloud.ctx().providers().read(platformStoreProvider).ensureReady());

    // The first three edits queue nothing: p1 has no photo while the central item has one, p2
    // carries the very same photo, and p3 belongs to another shop.
    run(contributeProductEditToCentral(
        caller(), product(QStringLiteral("p1"), QStringLiteral("7770000000004"))));
    run(contributeProductEditToCentral(
        caller(), product(QStringLiteral("p2"), QStringLiteral("7770000000004"), kCentralA)));
    Product foreign = product(QStringLiteral("p3"), QStringLiteral("6660000000003"), kOwn);
    foreign.storeId = QStringLiteral("0899999999");
    run(contributeProductEditToCentral(caller(), foreign));
    EXPECT_TRUE(contributions().contributions().isEmpty());

    // Here the central item has no photo either, and the edit is queued even so. The whole-catalog
    // run above skips a product in the same position.
    run(contributeProductEditToCentral(
        caller(), product(QStringLiteral("p4"), QStringLiteral("7770000000003"))));
    run(contributeProductEditToCentral(
        caller(), product(QStringLiteral("p5"), QStringLiteral("7770000000004"), kOwn)));
    const QList<CatalogContribution> queued = contributions().contributions();
    ASSERT_EQ(queued.size(), 2);
    EXPECT_EQ(queued[0].barcode, QStringLiteral("7770000000003"));
    EXPECT_FALSE(queued[0].imageUrl);
    EXPECT_EQ(queued[1].imageUrl, kOwn);
    EXPECT_EQ(queued[1].source, QStringLiteral("shop_edit"));
}

TEST_F(CentralImageSyncTest, TheDemoShopTakesNothingAndGivesNothing) {
    signIn(DemoShop::storeId());
    // This item matches the demo product's barcode, so in an ordinary shop the photo would be
    // filled in.
    approve(QStringLiteral("a"), QStringLiteral("7770000000001"), kCentralA);
    Product p = product(QStringLiteral("d"), QStringLiteral("7770000000001"));
    p.storeId = DemoShop::storeId();
    index().bindStore(DemoShop::storeId());
    index().replaceAll({p});
    // The result holds the photos pulled, the contributions made and whether the run was skipped.
    // The calls that follow show that the pull and both contribution paths refuse the demo shop on
    // their own as well.
    EXPECT_EQ(run(autoSyncCentralImages(caller(), 0, true)), (AutoImageSyncResult{0, 0, true}));
    EXPECT_EQ(run(pullCentralImagesForMissing(caller())), 0);
    EXPECT_EQ(run(contributeShopCatalogToCentral(caller())).contributed, 0);
    Product edited = p;
    edited.imageUrl = kOwn;
    run(contributeProductEditToCentral(caller(), edited));
    EXPECT_TRUE(contributions().contributions().isEmpty());
    EXPECT_FALSE(index().byId(QStringLiteral("d"))->imageUrl);
}

TEST_F(CentralImageSyncTest, AutoSyncSpacingCountsOnlySuccessfulRuns) {
    approve(QStringLiteral("a"), QStringLiteral("7770000000001"), kCentralA);
    catalog({product(QStringLiteral("missing"), QStringLiteral("7770000000001")),
             product(QStringLiteral("local"), QStringLiteral("6660000000001"), kOwn)});
    // A failed run is not counted: the next call runs at once.
    store(originKey(), "7");
    // The bad origin value makes the pull throw; the error is logged and still reaches the caller.
    EXPECT_THROW(run(autoSyncCentralImages(caller(), kBootstrapImageSyncIntervalMs, true)),
                 FormatError);
    EXPECT_TRUE(log.contains(QStringLiteral("auto image sync failed: ")));
    store(originKey(), "{}");
    // "missing" receives the central photo, and "local" is offered because its barcode is not
    // known centrally.
    EXPECT_EQ(run(autoSyncCentralImages(caller(), kBootstrapImageSyncIntervalMs, true)),
              (AutoImageSyncResult{1, 1, false}));
    EXPECT_TRUE(log.contains(QStringLiteral("auto image sync: pulled=1 contributed=1")));
    // Together with the 100 ms added by the runner, this is still inside the interval, so the next
    // call is skipped. With an interval of 0 the one after it runs.
    cloud.advance(599 * 1000);
    EXPECT_TRUE(run(autoSyncCentralImages(caller(), kBootstrapImageSyncIntervalMs, true)).skipped);
    EXPECT_FALSE(run(autoSyncCentralImages(caller(), 0, false)).skipped);
}

TEST_F(CentralImageSyncTest, ACallDuringARunWaitsAndIsSkipped) {
    approve(QStringLiteral("a"), QStringLiteral("7770000000001"), kCentralA);
    catalog({product(QStringLiteral("missing"), QStringLiteral("7770000000001"))});
    // Holds operations on the approved collection, so the first sync stays in the middle of its
    // pull until the fault is removed.
    const quint64 hang = cloud.db->injectHang(kApproved.chopped(1), CloudOps::all());
    auto first = start(autoSyncCentralImages(caller(), 0, false));
    cloud.advance(10);
    // The interval is 0, so spacing can't be what skips this call; the run already under way is.
    auto second = start(autoSyncCentralImages(caller(), 0, false));
    cloud.advance(10);
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(second->done);
    cloud.db->removeFault(hang);
    cloud.advance(100);
    ASSERT_TRUE(first->done && second->done);
    EXPECT_EQ(*first->value, (AutoImageSyncResult{1, 0, false}));
    EXPECT_EQ(*second->value, (AutoImageSyncResult{0, 0, true}));
}

TEST_F(CentralImageSyncTest, SigningOutDuringTheCentralWaitWritesNothing) {
    approve(QStringLiteral("a"), QStringLiteral("7770000000001"), kCentralA);
    catalog({product(QStringLiteral("missing"), QStringLiteral("7770000000001"))});
    const quint64 hang = cloud.db->injectHang(kApproved.chopped(1), CloudOps::all());
    auto sync = start(autoSyncCentralImages(caller(), 0, true));
    cloud.advance(10);
    // The session goes away while the pull waits, so the check has to come after the wait as well
    // as before it.
    signOut();
    cloud.db->removeFault(hang);
    cloud.advance(100);
    ASSERT_TRUE(sync->done);
    // The run did start, so it does not count as skipped, but it pulled and contributed nothing.
    EXPECT_EQ(*sync->value, (AutoImageSyncResult{0, 0, false}));
    EXPECT_FALSE(imageOf(QStringLiteral("missing")));
    EXPECT_FALSE(prefs().containsKey(originKey()));
    EXPECT_FALSE(prefs().containsKey(cacheKey()));
    EXPECT_TRUE(contributions().contributions().isEmpty());

    // A closed screen ends the same way.
    signIn(shop);
    // The callback reads this variable by reference, so it must outlive the task.
    bool shown = true;
    const quint64 again = cloud.db->injectHang(kApproved.chopped(1), CloudOps::all());
    // Moves past the five minutes, so that this pull goes to the cloud again and meets the hang.
    nextPull();
    auto closed =
        start(pullCentralImagesForMissing(CentralSyncCaller(cloud.ctx(), [&] { return shown; })));
    cloud.advance(10);
    shown = false;
    cloud.db->removeFault(again);
    cloud.advance(100);
    ASSERT_TRUE(closed->done);
    // The session is still there this time; the closed screen alone makes the pull drop what it
    // fetched.
    EXPECT_EQ(*closed->value, 0);
    EXPECT_FALSE(imageOf(QStringLiteral("missing")));
}

}  // namespace
