/*
 * Covers the rule that picks a unit price, and a product's JSON form, reading defaults and
 * equality. For price, a wholesale buyer gets a tier if there is one, then a promotion applies if
 * it is on and above zero, then the plain price. The JSON tests write a full product and read it
 * back, then feed in odd values to show which are repaired and which throw. Equality covers only
 * some fields, so the round trip also compares the written text.
 */
#include "app/domain/models/product.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"

using namespace korvanta;
using namespace korvanta::platform;

namespace {
Product priced(double price, QList<WholesaleTier> tiers = {}) {
    Product p;
    p.id = QStringLiteral("p");
    p.price = price;
    p.wholesaleTiers = std::move(tiers);
    return p;
}
}  // namespace

TEST(ProductUnitPrice, WholesaleTiers) {
    // The tiers are given largest first on purpose: the lookup has to work in any order and leave
    // the product's list as it was.
    const Product p = priced(145, {{10, 138}, {5, 140}});
    struct Case {
        double qty;
        double price;
    };
    // A quantity a hair under a limit, 9.9999999995, counts as 10, while 9.99 does not. One unit
    // is below both tiers and gets the lowest tier's 140.
    for (const auto& c :
         std::vector<Case>{{1, 140}, {7, 140}, {10, 138}, {9.9999999995, 138}, {9.99, 140}})
        EXPECT_EQ(productUnitPrice(p, true, c.qty), c.price) << c.qty;
    EXPECT_EQ(p.wholesaleTiers.first().minQty, 10);  // the product's own list is not reordered
    EXPECT_EQ(productUnitPrice(p, false, 10), 145);

    EXPECT_EQ(productUnitPrice(priced(145, {{10, 138}}), true, 1), 138);
    // With two tiers at the same minimum, a quantity that reaches them takes the later one, 139,
    // but one below them takes the first, 140.
    const Product equal = priced(145, {{5, 140}, {5, 139}});
    EXPECT_EQ(productUnitPrice(equal, true, 6), 139);
    EXPECT_EQ(productUnitPrice(equal, true, 1), 140);

    Product promo = p;
    promo.enablePromo = true;
    promo.promoPrice = 1;
    EXPECT_EQ(productUnitPrice(promo, true, 7), 140);  // wholesale wins over the promotion
}

TEST(ProductUnitPrice, PromotionPrice) {
    Product p = priced(15);
    p.enablePromo = true;
    p.promoPrice = 12;
    EXPECT_EQ(productUnitPrice(p, true, 1), 12);
    // A promotion price is used as given, even above the normal price; 0 means there is none.
    p.promoPrice = 18;
    EXPECT_EQ(productUnitPrice(p, false, 1), 18);
    p.promoPrice = 0;
    EXPECT_EQ(productUnitPrice(p, false, 1), 15);
    p.promoPrice = 12;
    p.enablePromo = false;
    EXPECT_EQ(productUnitPrice(p, false, 1), 15);
}

TEST(ProductJson, WritesEveryKeyInOrderAndRoundTrips) {
    Product p = priced(15, {{10, 138}});
    p.barcodes = {QStringLiteral("885")};
    p.sortOrder = 30;
    p.updatedAt = DateTime::local(2026, 12, 14, 9, 0, 0, 0, 5);
    const Json j = p.toJson();
    // A key added to or removed from the JSON must change this count too.
    ASSERT_EQ(j.size(), 36u);
    EXPECT_EQ(j.begin().key(), "id");
    EXPECT_EQ((--j.end()).key(), "updatedAt");
    EXPECT_TRUE(j["expiresAt"].is_null());
    EXPECT_TRUE(j["categoryId"].is_null());
    EXPECT_EQ(j["sortOrder"].type(), Json::value_t::number_integer);
    const QString text = jsonDump(j);
    // Prices and tier values keep their ".0", so they stay floating-point in the text, while
    // sortOrder is written as an integer.
    EXPECT_TRUE(text.contains(QStringLiteral(R"("price":15.0,)")));
    EXPECT_TRUE(
        text.contains(QStringLiteral(R"("wholesaleTiers":[{"minQty":10.0,"price":138.0}])")));
    EXPECT_TRUE(text.contains(QStringLiteral(R"("updatedAt":"2026-12-14T09:00:00.000005")")));

    const Product back = Product::fromJson(jsonParse(text));
    EXPECT_EQ(back, p);
    // Needed besides the equality check, which would not notice lost barcodes or tiers.
    EXPECT_EQ(jsonDump(back.toJson()), text);
}

TEST(ProductJson, ReadRules) {
    // Blank units get the default and empty barcodes are dropped, but a number becomes text and
    // duplicates stay. Unreadable dates become unset, 12.9 is cut to 12, the tier "x" is skipped
    // and a tier without a price gets 0.
    const Json m = jsonParse(QStringLiteral(R"({
        "id":"p1","unit":"  ","price":15,"barcodes":["885","",123,"885"],
        "expiresAt":"not a date","updatedAt":5,"sortOrder":12.9,
        "wholesaleTiers":[{"minQty":5,"price":140},"x",{"minQty":10}]})"));
    const Product p = Product::fromJson(m);
    EXPECT_EQ(p.unit, QStringLiteral("ชิ้น"));
    EXPECT_EQ(p.price, 15.0);
    EXPECT_EQ(p.barcodes,
              QStringList({QStringLiteral("885"), QStringLiteral("123"), QStringLiteral("885")}));
    EXPECT_FALSE(p.expiresAt || p.updatedAt);
    EXPECT_EQ(p.sortOrder, 12);
    ASSERT_EQ(p.wholesaleTiers.size(), 2);
    EXPECT_EQ(p.wholesaleTiers.at(1).price, 0);
    EXPECT_TRUE(p.earnPoints && p.trackStock && p.showOnCashier);
    EXPECT_FALSE(p.categoryId.has_value());

    Json u = m;
    u["unit"] = " แพ็ค ";
    u["wholesaleTiers"] = "none";
    const Product q = Product::fromJson(u);
    EXPECT_EQ(q.unit, QStringLiteral("แพ็ค"));
    EXPECT_TRUE(q.wholesaleTiers.isEmpty());

    const std::vector<std::pair<const char*, const char*>> bad = {
        {"price", R"("15")"},     {"name", "1"},           {"hasVat", "1"},
        {"barcodes", R"("885")"}, {"sortOrder", R"("1")"}, {"wholesaleTiers", R"([{"price":"1"}])"},
    };
    // Only one key is wrong in each copy, and a wrong type here throws, unlike a bad date or a
    // wholesaleTiers value that is not a list.
    for (const auto& [key, value] : bad) {
        Json j = m;
        j[key] = jsonParse(QString::fromLatin1(value));
        EXPECT_ANY_THROW(Product::fromJson(j)) << key;
    }
}

TEST(ProductEquality, ListedFieldsOnly) {
    Product a = priced(15);
    Product b = a;
    b.barcodes = {QStringLiteral("x")};
    b.categoryId = QStringLiteral("c");
    b.unit = QStringLiteral("ถุง");
    b.byWeight = true;
    b.wholesaleTiers = {{1, 1}};
    EXPECT_EQ(a, b);
    // Products that compare equal must hash equal, so the hash may not use a field that equality
    // leaves out.
    EXPECT_EQ(qHash(a), qHash(b));
    b.featured = true;
    EXPECT_NE(a, b);
    b = a;
    b.expiresAt = DateTime::local(2027, 1, 1);
    EXPECT_NE(a, b);

    const Category c{QStringLiteral("c_misc"), QStringLiteral("s"), QStringLiteral("ทั่วไป"), 99};
    Category d = c;
    d.sortOrder = 1;
    EXPECT_NE(c, d);
}
