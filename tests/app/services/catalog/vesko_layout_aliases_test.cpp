/*
 * Checks that ids built from two different hashes of the same name or barcode lead to the one id
 * the catalog holds. VeskoLayoutAliases::build takes the held categories and products and a store
 * id; the result maps single ids, category orders and saved shelf orders onto held ids, and also
 * gives the canonical, nativeHash form of a held id. Ids it has no alias for come back unchanged.
 * The later tests read the same aliases through a provider cell that depends on the session, the
 * catalog revision, the categories and the session policy.
 */
#include "app/services/catalog/vesko_layout_aliases.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/domain/build_settings.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

const QString kPartner = QString::fromLatin1(settings::kPartnerStoreId);

// The key must come already normalised and prefixed, "b:" with a barcode or "n:" with a name,
// because it is hashed as given.
QString webProductId(const QString& key) {
    return QStringLiteral("p_vesko_") + kPartner + u'_' +
           QString::number(VeskoLayoutAliases::webHash(key), 16);
}
// Category keys are the bare name, without the "n:" that product names carry.
QString webCategoryId(const QString& key) {
    return QStringLiteral("c_vesko_") + kPartner + u'_' +
           QString::number(VeskoLayoutAliases::webHash(key), 16);
}

Product product(const QString& id, const QString& name, QStringList barcodes = {}) {
    Product p;
    p.id = id;
    p.storeId = kPartner;
    p.name = name;
    p.barcodes = std::move(barcodes);
    return p;
}

Category category(const QString& id, const QString& name) {
    return Category{id, kPartner, name, 0};
}

TEST(VeskoLayoutAliases, HashesAndStableIds) {
    // The two hashes differ by more than their width: 0x2d131f5b cut to 29 bits is 0xd131f5b, not
    // 0x6147f5b, so one id can't be derived from the other and both must be computed from the key.
    EXPECT_EQ(VeskoLayoutAliases::nativeHash(u"abc"), 0x2d131f5bu);
    EXPECT_EQ(VeskoLayoutAliases::webHash(u"abc"), 0x6147f5bu);
    EXPECT_EQ(VeskoLayoutAliases::nativeHash(u"n:abc"), 0xf7951d3u);
    EXPECT_EQ(VeskoLayoutAliases::nativeHash(u""), 0u);
    // Thai text hashes its UTF-16 units; every value stays within its bits.
    EXPECT_LT(VeskoLayoutAliases::nativeHash(u"น้ำดื่มตราช้าง 600 มล."), 1u << 30);
    EXPECT_LT(VeskoLayoutAliases::webHash(u"น้ำดื่มตราช้าง 600 มล."), 1u << 29);

    // Without a barcode the name is trimmed, lowercased and prefixed, so "ABC " hashes as "n:abc",
    // giving the 0xf7951d3 above in unpadded lowercase hex. A barcode of blanks counts as none.
    EXPECT_EQ(stableVeskoProductId("", "ABC ", "S"), "p_vesko_S_f7951d3");
    EXPECT_EQ(stableVeskoProductId("   ", " abc", "S"), "p_vesko_S_f7951d3");
    // A barcode takes precedence over the name and is trimmed before hashing, so renaming a
    // product with a barcode leaves its id alone.
    EXPECT_EQ(stableVeskoProductId(" 8850999000001 ", "ไม่ใช้", "0812223333"),
              "p_vesko_0812223333_64a4159");
    EXPECT_EQ(stableVeskoCategoryId(" ABC ", "S"),
              "c_vesko_S_" + QString::number(VeskoLayoutAliases::nativeHash(u"abc"), 16));
}

TEST(VeskoLayoutAliases, OnlyThePartnerStoreIdCounts) {
    EXPECT_TRUE(isVeskoSession(" " + kPartner + " "));
    EXPECT_TRUE(isVeskoSession(kPartner, QStringLiteral("ร้านอื่น")));
    // The partner's shop name never makes a session the partner's, neither beside another store's
    // id nor without an id.
    EXPECT_FALSE(isVeskoSession(QStringLiteral("0899999999"), settings::partnerShopName()));
    EXPECT_FALSE(isVeskoSession(std::nullopt, settings::partnerShopName()));
}

// A seeded category and products held under their nativeHash ids, and one
// category that a patch brought in under its webHash id.
class PartnerLayout : public ::testing::Test {
protected:
    const QString drinks = stableVeskoCategoryId("เครื่องดื่ม", kPartner);
    const QString drinksWeb = webCategoryId("เครื่องดื่ม");
    const QString snacksWeb = webCategoryId("ขนม");
    const QString snacksNative = stableVeskoCategoryId("ขนม", kPartner);
    const QString water = stableVeskoProductId("8850999000001", "น้ำดื่ม", kPartner);
    const QString waterWeb = webProductId("b:8850999000001");
    const QString rice = stableVeskoProductId("", "ข้าวสาร", kPartner);
    const QString riceWeb = webProductId("n:ข้าวสาร");

    // Members initialise in declaration order, so the ids above must stay ahead of this one. The
    // padded name and barcode check that build normalises them as the stable ids do.
    VeskoLayoutAliases aliases = VeskoLayoutAliases::build(
        {category(drinks, " เครื่องดื่ม "), category(snacksWeb, "ขนม"), category("c_own", "อื่น")},
        {product(water, "น้ำดื่ม", {" 8850999000001 ", "111"}), product(rice, "ข้าวสาร"),
         product("p_own", "ของร้าน")},
        kPartner);
};

TEST_F(PartnerLayout, EitherVariantLeadsToTheHeldId) {
    EXPECT_EQ(aliases.productId(waterWeb), water);
    EXPECT_EQ(aliases.productId(water), water);
    EXPECT_EQ(aliases.productId(riceWeb), rice);
    EXPECT_EQ(aliases.categoryId(drinksWeb), drinks);
    // Held and canonical part ways here: the catalog holds the webHash id, so lookups lead to it,
    // while the canonical id stays the nativeHash one.
    EXPECT_EQ(aliases.categoryId(snacksNative), snacksWeb);
    EXPECT_EQ(aliases.canonicalCategoryId(snacksWeb), snacksNative);
    EXPECT_EQ(aliases.canonicalCategoryId(drinks), drinks);
    EXPECT_EQ(aliases.canonicalProductId(water), water);
    EXPECT_EQ(aliases.productId("p_own"), "p_own");
    EXPECT_EQ(aliases.canonicalProductId("p_own"), "p_own");
    // Both drinks ids turn into the same held id, and the repeat is dropped at its first position.
    EXPECT_EQ(aliases.categoryOrder({drinksWeb, "c_own", drinks, snacksNative}),
              QStringList({drinks, "c_own", snacksWeb}));
}

TEST_F(PartnerLayout, TheOrderSavedUnderTheCanonicalKeyWins) {
    // Both drinks keys land on one shelf, and the list under the nativeHash key replaces p_old
    // rather than joining it. Within that list waterWeb and water collapse into one entry.
    const QMap<QString, QStringList> saved = {
        {drinksWeb, {"p_old"}},
        {drinks, {waterWeb, water, riceWeb}},
        {snacksWeb, {"p_held_id"}},       // under the held, non-canonical id
        {snacksNative, {"p_canonical"}},  // under the canonical id
        {"c_own", {"p_own"}},
    };
    // The canonical key only decides which list wins; the result is still keyed by the held id, so
    // the snacks list appears under snacksWeb.
    const QMap<QString, QStringList> expected = {
        {drinks, {water, rice}},
        {snacksWeb, {"p_canonical"}},
        {"c_own", {"p_own"}},
    };
    EXPECT_EQ(aliases.shelfOrders(saved), expected);
    // An alias alone still lands on the held id.
    EXPECT_EQ(aliases.shelfOrders({{drinksWeb, {riceWeb}}}),
              (QMap<QString, QStringList>{{drinks, {rice}}}));
}

TEST(VeskoLayoutAliases, BothVariantsHeldOrARenamedProductGetNoAliases) {
    const QString native = stableVeskoProductId("", "นม", kPartner);
    const QString web = webProductId("n:นม");
    const QString renamed = stableVeskoProductId("", "ข้าวสาร", kPartner);
    // With both variants held, an alias would merge two separate products, so each id keeps
    // leading to itself. The renamed product's id no longer matches the hash of its current name,
    // so its old name's webHash id is left unmapped too.
    const auto aliases = VeskoLayoutAliases::build(
        {}, {product(native, "นม"), product(web, " นม "), product(renamed, "ข้าวหอมมะลิ")}, kPartner);
    EXPECT_EQ(aliases.productId(native), native);
    EXPECT_EQ(aliases.productId(web), web);
    EXPECT_EQ(aliases.productId(webProductId("n:ข้าวสาร")), webProductId("n:ข้าวสาร"));
    EXPECT_EQ(aliases.canonicalProductId(renamed), renamed);
    // In either order.
    const auto reversed =
        VeskoLayoutAliases::build({}, {product(web, "นม"), product(native, "นม")}, kPartner);
    EXPECT_EQ(reversed.productId(native), native);
    EXPECT_EQ(reversed.productId(web), web);
}

class AliasCell : public ::testing::Test {
protected:
    // The milk enters the index before the alias cell is first read, so it needs no touchCatalog
    // to be seen.
    AliasCell() {
        cells.read(catalogIndexProvider)
            .upsert(product(stableVeskoProductId("", "นม", kPartner), "นม"));
    }
    void signIn(const QString& storeId) {
        auto session = std::make_shared<StoreSession>();
        session->storeId = storeId;
        cells.set(sessionProvider, SessionPtr(std::move(session)));
    }
    const QString milkWeb = webProductId("n:นม");
    platform::VirtualTimeSource time;
    // Declared after time, which it is built on, and before cells, which refers into it.
    platform::EngineContext engine{time};
    platform::ProviderContainer& cells = engine.providers();
};

TEST_F(AliasCell, FollowsTheCatalogRevisionAndTheSession) {
    EXPECT_EQ(cells.read(veskoLayoutAliasesProvider).productId(milkWeb), milkWeb);  // signed out
    signIn(kPartner);
    EXPECT_EQ(cells.read(veskoLayoutAliasesProvider).productId(milkWeb),
              stableVeskoProductId("", "นม", kPartner));

    const QString rice = stableVeskoProductId("", "ข้าว", kPartner);
    cells.read(catalogIndexProvider).upsert(product(rice, "ข้าว"));
    EXPECT_EQ(cells.read(veskoLayoutAliasesProvider).productId(webProductId("n:ข้าว")),
              webProductId("n:ข้าว"));  // the index alone does not notify
    // The revision bump makes the alias cell rebuild; without it, the read above still returns the
    // aliases built before the rice was added.
    touchCatalog(cells);
    EXPECT_EQ(cells.read(veskoLayoutAliasesProvider).productId(webProductId("n:ข้าว")), rice);

    const QString drinks = stableVeskoCategoryId("น้ำ", kPartner);
    // Setting the categories rebuilds the aliases by itself, with no touchCatalog in between.
    cells.set(categoriesProvider, QList<Category>{category(drinks, "น้ำ")});
    EXPECT_EQ(cells.read(veskoLayoutAliasesProvider).categoryId(webCategoryId("น้ำ")), drinks);

    signIn(QStringLiteral("0899999999"));
    // Signing in to another shop drops the aliases even though the catalog still holds the
    // partner's products. Empty aliases pass ids through but still remove repeats from an order.
    const VeskoLayoutAliases other = cells.read(veskoLayoutAliasesProvider);
    EXPECT_EQ(other, VeskoLayoutAliases());
    EXPECT_EQ(other.productId(milkWeb), milkWeb);
    EXPECT_EQ(other.categoryId(webCategoryId("น้ำ")), webCategoryId("น้ำ"));
    EXPECT_EQ(other.canonicalCategoryId(drinks), drinks);
    EXPECT_EQ(other.categoryOrder({"a", "b", "a"}), QStringList({"a", "b"}));
}

TEST(VeskoLayoutAliasesPolicy, TheSessionPolicyCellDecidesWhoIsThePartner) {
    platform::VirtualTimeSource time;
    const QString shop = QStringLiteral("0899999999");
    platform::EngineContext engine{
        time, {veskoSessionPolicyProvider.overrideWith([shop](platform::Ref&) {
            // The shop id is captured by value so the policy owns its copy. An absent id compares
            // unequal to it, so a signed-out session doesn't match.
            return VeskoSessionPolicy([shop](const std::optional<QString>& id,
                                             const std::optional<QString>&) { return id == shop; });
        })}};
    auto& cells = engine.providers();
    // The id carries this shop's own store id, since the aliases are built for the session's store
    // and not for kPartner.
    Product milk = product(QStringLiteral("p_vesko_") + shop + "_" +
                               QString::number(VeskoLayoutAliases::nativeHash(u"n:นม"), 16),
                           "นม");
    milk.storeId = shop;
    cells.read(catalogIndexProvider).upsert(milk);
    auto session = std::make_shared<StoreSession>();
    session->storeId = shop;
    cells.set(sessionProvider, SessionPtr(std::move(session)));
    const QString web = QStringLiteral("p_vesko_") + shop + "_" +
                        QString::number(VeskoLayoutAliases::webHash(u"n:นม"), 16);
    EXPECT_EQ(cells.read(veskoLayoutAliasesProvider).productId(web), milk.id);
}

}  // namespace
