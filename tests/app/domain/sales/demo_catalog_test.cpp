/*
 * Checks the built-in demo data: twelve categories and two hundred products for a given store. The
 * first 15 products are fixed entries without an update time; the rest are generated from their
 * index and stamped from the clock passed in. Spot checks at the first and last generated rows pin
 * the formulas, and a few fixed products are found by id. A virtual clock keeps the stamps
 * predictable.
 */
#include "app/data/seed/demo_catalog.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace korvanta;
using namespace korvanta::platform;

namespace {
// The reference points into the list passed in, so that list must outlive it. A missing id throws,
// which fails the test instead of handing back a made-up product.
const Product& byId(const QList<Product>& list, const QString& id) {
    for (const auto& p : list)
        if (p.id == id) return p;
    throw std::runtime_error("missing product");
}
}  // namespace

TEST(DemoCatalog, Categories) {
    const QList<Category> cats = seedCategories(QStringLiteral("s1"));
    ASSERT_EQ(cats.size(), 12);
    EXPECT_EQ(cats.first().id, QStringLiteral("c_price"));
    EXPECT_EQ(cats.at(3).name, QStringLiteral("น้ำดื่ม+น้ำแข็ง"));
    // Sort order is index plus one up to here; the last category breaks the run with 99, which
    // keeps it at the end.
    EXPECT_EQ(cats.at(10).sortOrder, 11);
    EXPECT_EQ(cats.last().id, QStringLiteral("c_misc"));
    EXPECT_EQ(cats.last().sortOrder, 99);
    for (const auto& c : cats) EXPECT_EQ(c.storeId, QStringLiteral("s1"));
    EXPECT_EQ(cats, seedCategories(QStringLiteral("s1")));
}

TEST(DemoCatalog, Products) {
    VirtualTimeSource clock;
    const QList<Product> list = seedProducts(QStringLiteral("s1"), clock);
    ASSERT_EQ(list.size(), 200);
    QSet<QString> ids, barcodes;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const Product& p = list.at(i);
        ids.insert(p.id);
        for (const auto& b : p.barcodes) barcodes.insert(b);
        EXPECT_EQ(p.storeId, QStringLiteral("s1"));
        EXPECT_EQ(p.sortOrder, (i + 1) * 10) << i;
        EXPECT_TRUE(p.categoryName.has_value());
        // The boundary at 15 is where fixed products end and generated ones begin.
        EXPECT_EQ(p.updatedAt.has_value(), i >= 15) << i;
    }
    EXPECT_EQ(ids.size(), 200);

    // One index feeds several fields: 15 gives the id p_gen_15, sample number 16 in the name, and
    // 15 at the end of both barcodes.
    const Product& gen15 = list.at(15);
    EXPECT_EQ(gen15.id, QStringLiteral("p_gen_15"));
    EXPECT_EQ(gen15.name, QStringLiteral("น้ำดื่ม+น้ำแข็ง ตัวอย่าง 16"));
    EXPECT_EQ(gen15.categoryId, QStringLiteral("c_water"));
    EXPECT_EQ(gen15.price, 25);
    EXPECT_EQ(gen15.cost, 20);
    EXPECT_EQ(gen15.barcodes,
              QStringList({QStringLiteral("8859000000015"), QStringLiteral("sku15")}));
    EXPECT_EQ(gen15.stock, 65);
    EXPECT_FALSE(gen15.featured);
    // The virtual clock has not been advanced since seeding, so now() still equals the stamp.
    EXPECT_EQ(gen15.updatedAt, clock.now());
    EXPECT_FALSE(gen15.updatedAt->isUtc());
    EXPECT_TRUE(byId(list, QStringLiteral("p_gen_21")).featured);
    EXPECT_EQ(byId(list, QStringLiteral("p_gen_23")).categoryId, QStringLiteral("c_misc"));

    const Product& last = list.last();
    EXPECT_EQ(last.id, QStringLiteral("p_gen_199"));
    EXPECT_EQ(last.categoryId, QStringLiteral("c_snack"));
    EXPECT_EQ(last.categoryName, QStringLiteral("ขนม"));
    EXPECT_EQ(last.price, 49);
    EXPECT_EQ(last.cost, 24);
    EXPECT_EQ(last.stock, 149);
    EXPECT_EQ(last.sortOrder, 2000);

    const Product& rice = byId(list, QStringLiteral("p_rice"));
    ASSERT_EQ(rice.barcodes.size(), 1);
    EXPECT_EQ(rice.barcodes.first().size(), 13);
    EXPECT_TRUE(rice.barcodes.first().startsWith(QStringLiteral("885")));
    // The wholesale price is the same at 1 and 12 units; without the wholesale flag the quantity
    // does not matter.
    EXPECT_EQ(productUnitPrice(rice, true, 1), 138);
    EXPECT_EQ(productUnitPrice(rice, true, 12), 138);
    EXPECT_EQ(productUnitPrice(rice, false, 12), 145);
    EXPECT_TRUE(byId(list, QStringLiteral("p_pork")).byWeight);
    const Product& ice = list.first();
    EXPECT_EQ(ice.name, QStringLiteral("น้ำแข็ง 5 บาท"));
    EXPECT_EQ(ice.unit, QStringLiteral("ก้อน"));
    EXPECT_EQ(ice.categoryName, QStringLiteral("น้ำดื่ม+น้ำแข็ง"));
    EXPECT_TRUE(ice.featured);
    EXPECT_EQ(byId(list, QStringLiteral("p_express_bag")).cost, 0.5);

    // After the clock moves, only the 15 unstamped products are compared, since the others take
    // their time from it.
    clock.advance(1000);
    const QList<Product> again = seedProducts(QStringLiteral("s1"), clock);
    EXPECT_EQ(again.mid(0, 15), list.mid(0, 15));
}
