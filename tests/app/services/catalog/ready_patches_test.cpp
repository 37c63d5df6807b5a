/*
 * Checks that patches prepared ahead of time give the same products as the store's own merge. The
 * first tests build a ReadyPatch from JSON in memory, apply it to a fully filled product and
 * compare the outcome with ShopProductPatchStore::merge, including input on which the merge fails.
 * The later ones write patch rows to a device and read them back in pages, checking order, shared
 * strings and a damaged row.
 */
#include "app/services/catalog/ready_patches.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "product_patch_test_support.h"

namespace korvanta::testing {
namespace {

using platform::Json;

// Every field set, and none to its default.
Product held() {
    Product p;
    p.id = QStringLiteral("held");
    p.storeId = QString::fromLatin1(kShop);
    p.name = QStringLiteral("น้ำดื่ม");
    p.price = 12.5;
    p.cost = 8;
    p.barcodes = {QStringLiteral("8850001")};
    p.categoryId = QStringLiteral("cat_a");
    p.categoryName = QStringLiteral("เครื่องดื่ม");
    p.unit = QStringLiteral("ขวด");
    p.stock = 40;
    p.imageUrl = QStringLiteral("https://example.com/a.png");
    p.source = QStringLiteral("central");
    p.hasVat = true;
    p.hasTaxInvoice = true;
    p.vatExempt = true;
    p.enableWholesale = true;
    p.enablePromo = true;
    p.promoPrice = 10;
    p.earnPoints = false;
    p.trackStock = false;
    p.lowStockAlert = true;
    p.customQty = true;
    p.openPrice = true;
    p.showOnCashier = false;
    p.consignment = true;
    p.online = true;
    p.featured = true;
    p.noPromo = true;
    p.byWeight = true;
    p.wholesaleTiers = {{6, 11}};
    p.packOfId = QStringLiteral("single");
    p.breakPackId = QStringLiteral("box");
    p.packQty = 6;
    p.sortOrder = 3;
    p.expiresAt = platform::DateTime::local(2027, 1, 2, 0, 0, 0);
    p.updatedAt = platform::DateTime::local(2026, 12, 1, 9, 0, 0);
    return p;
}

// Differs from held() in every field.
Json other() {
    // The flags left out here stay at their defaults, and held() sets its flags away from the
    // defaults, so they differ as well.
    Product p;
    p.id = QStringLiteral("other");
    p.storeId = QStringLiteral("0899999999");
    p.name = QStringLiteral("ขนม");
    p.price = 30;
    p.cost = 20;
    p.barcodes = {QStringLiteral("123"), QStringLiteral("0456")};
    p.categoryId = QStringLiteral("cat_b");
    p.categoryName = QStringLiteral("ขนม");
    p.unit = QStringLiteral("ห่อ");
    p.stock = 7;
    p.sortOrder = 9;
    p.updatedAt = platform::DateTime::local(2026, 12, 5, 9, 0, 0);
    Json j = p.toJson();
    // The tiers and the expiry are written straight into the JSON, after toJson has produced the
    // rest.
    j["wholesaleTiers"] = Json::array({Json{{"minQty", 12}, {"price", 25}}});
    j["expiresAt"] = "2027-03-01T00:00:00.000";
    return j;
}

// Builds a patch with just the named keys. A key given as null is present in the patch, which is a
// different case from leaving it out.
Json only(std::initializer_list<std::pair<const char*, Json>> fields) {
    Json j = Json::object();
    for (const auto& [k, v] : fields) j[k] = v;
    return j;
}

// The target is "held" whatever id the patch itself carries, and the shop is kShop whatever its
// storeId says.
ReadyPatch ready(const Json& patch) {
    return readyPatch(QStringLiteral("held"), patch, VeskoLayoutAliases(), std::string(kShop));
}

TEST(ReadyPatchTest, MergesAsTheStoreDoesForEveryFieldAndItsRules) {
    const Product base = held();
    std::vector<std::pair<std::string, Json>> cases;
    // Each field alone, as another product has it, and as null.
    const Json theirs = other();
    // Testing one field at a time names the field in a failure and stops one field's rule from
    // hiding another's. The null case checks that a present but empty value is treated as the
    // store treats it.
    for (auto it = theirs.begin(); it != theirs.end(); ++it) {
        cases.emplace_back(it.key(), only({{it.key().c_str(), it.value()}}));
        cases.emplace_back(it.key() + " null", only({{it.key().c_str(), nullptr}}));
    }
    cases.emplace_back("whole product", theirs);
    cases.emplace_back("shared stock",
                       only({{"stock", 3}, {"stockManaged", true}, {"name", "ใหม่"}}));
    // The patch claims shared stock but brings no number to apply.
    cases.emplace_back("shared without a count",
                       only({{"stock", nullptr}, {"stockManaged", true}}));
    cases.emplace_back("vat set up",
                       only({{"hasVat", false}, {"vatExempt", false}, {"vatConfigured", true}}));
    cases.emplace_back("vat set up, one null",
                       only({{"hasVat", nullptr}, {"vatExempt", false}, {"vatConfigured", true}}));
    // One barcode is a number and the other a text with leading zeros, so both kinds of entry pass
    // through the same list.
    cases.emplace_back("numeric barcodes", only({{"barcodes", Json::array({885, "0012"})}}));
    cases.emplace_back("blank unit", only({{"unit", "  "}}));
    cases.emplace_back("bookkeeping only", only({{"stockAdjustmentId", "a1"}, {"deletedAt", 5}}));
    cases.emplace_back("id of a number", only({{"id", 5}, {"name", "ใหม่"}}));
    for (const auto& [name, patch] : cases) {
        ReadyPatch r = ready(patch);
        // The expected product comes from the store's merge, not from values written here. A
        // change to the store's rules therefore has to be matched by mergeReady for this to pass.
        const Json want = ShopProductPatchStore::merge(base, patch).toJson();
        EXPECT_EQ(platform::jsonDump(mergeReady(base, r).toJson()), platform::jsonDump(want))
            << name;
    }
}

TEST(ReadyPatchTest, APatchThatIsNoProductMergesAndFailsAsTheStoreDoes) {
    // barcodes of the wrong type fail the store's merge; a number id does
    // not, as merge keeps the held id.
    const Json bad = only({{"barcodes", "885"}, {"name", "ใหม่"}});
    ReadyPatch r = ready(bad);
    // The patch can't be turned into a product ahead of time, so the field stays empty, and the
    // error surfaces only when it is merged.
    EXPECT_FALSE(r.product);
    EXPECT_THROW(mergeReady(held(), r), std::exception);
    EXPECT_FALSE(productOfReady(r));

    // The target "held" does not stand in for a missing id: without an id in the patch no product
    // is made.
    ReadyPatch noId = ready(only({{"name", "ไม่มีรหัส"}}));
    EXPECT_FALSE(productOfReady(noId));
    // This patch names another shop and another id. The product takes the shop passed to
    // readyPatch but keeps the patch's own id, "other", over the target.
    ReadyPatch foreign = ready(other());
    const std::optional<Product> made = productOfReady(foreign);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->storeId, QString::fromLatin1(kShop));
    EXPECT_EQ(made->id, QStringLiteral("other"));
}

TEST(ReadyPatchTest, ReadsTheFlagsAndCountTheApplyNeeds) {
    // A deletion makes no product, even though the patch also carries a stock.
    const ReadyPatch gone = ready(only({{"deleted", true}, {"stock", 4}}));
    EXPECT_TRUE(gone.deleted);
    EXPECT_FALSE(gone.product);
    // An explicit false for deleted is read as a restore.
    const ReadyPatch back = ready(only({{"deleted", false}, {"stock", 4}, {"stockManaged", true}}));
    EXPECT_TRUE(back.restored);
    EXPECT_TRUE(back.shared);
    EXPECT_EQ(back.count, 4);
    // A count given as text is not converted: "4" leaves the count empty.
    EXPECT_FALSE(ready(only({{"stock", "4"}})).count);
}

class ReadyPatchReadTest : public PatchStoreTest {};

TEST_F(ReadyPatchReadTest, ReadsEveryPageInOrderWithTheRepeatedTextsHeldOnce) {
    ProductPatchMap map;
    const int n = 2300;  // three pages
    // Rows go in from p2299 down to p0, so insertion order is the reverse of the numbers and a
    // read sorted by id would show up.
    for (int i = n - 1; i >= 0; --i) {
        Product p = product(QStringLiteral("p%1").arg(i));
        p.categoryId = QStringLiteral("cat_%1").arg(i % 3);
        map.set(p.id, p.toJson());
    }
    cloud.run(cloud.ctx().get<ProductPatchEngine>().local.write(key, map));
    const ReadyPatchPages pages =
        runSlow(cloud, readReadyPatches(cloud.ctx(), shop, VeskoLayoutAliases()));
    std::vector<const ReadyPatch*> all;
    for (const auto& page : pages)
        for (const ReadyPatch& r : page) all.push_back(&r);
    ASSERT_EQ(int(all.size()), n);
    // With a single page the sharing checks below would say nothing about strings held across
    // pages.
    EXPECT_GT(pages.size(), 1u);
    for (int k = 0; k < n; ++k)
        ASSERT_EQ(all[size_t(k)]->target, QStringLiteral("p%1").arg(n - 1 - k)) << k;
    const Product& first = *all.front()->product;
    const Product& last = *all.back()->product;
    // The two products come from opposite ends of the read. Equal text is not enough here:
    // isSharedWith requires both strings to use the same data. The category is not compared, since
    // p2299 has cat_1 and p0 has cat_0.
    EXPECT_TRUE(first.storeId.isSharedWith(last.storeId));
    EXPECT_TRUE(first.unit.isSharedWith(last.unit));
}

TEST_F(ReadyPatchReadTest, ADamagedRowFailsTheRead) {
    ProductPatchMap map;
    for (int i = 0; i < 1500; ++i)
        map.set(QStringLiteral("p%1").arg(i), product(QStringLiteral("p%1").arg(i)).toJson());
    // An array can't be a patch. It is stored after 1500 good rows, so the read must fail as a
    // whole and not hand back the rows that came before it.
    map.set(QStringLiteral("broken"), Json::array({1}));
    cloud.run(cloud.ctx().get<ProductPatchEngine>().local.write(key, map));
    EXPECT_THROW(runSlow(cloud, readReadyPatches(cloud.ctx(), shop, VeskoLayoutAliases())),
                 platform::FormatError);
}

}  // namespace
}  // namespace korvanta::testing
