/*
 * Builds the demo shop's categories and its 200 products in memory. seedProducts calls
 * seedCategories, turns a table of fixed rows into products through fixedProduct, then fills up to
 * 200 with products computed from their index. Both parts take the category's id and name from the
 * same list, so the order of that list matters as much as its content. Apart from the clock's
 * time, the result depends only on the store id.
 */
#include "app/data/seed/demo_catalog.h"

namespace korvanta {

namespace {

// One row of the fixed table. The barcodes list only points at an array that lives as long as the
// table inside seedProducts, so a row must not be kept beyond that call.
struct FixedProduct {
    const char* id;
    const char16_t* name;
    double price;
    double cost;
    std::initializer_list<const char*> barcodes;
    int categoryIndex;  // into seedCategories
    const char16_t* unit;
    double stock;
    bool featured;
};

// Category positions in seedCategories.
enum { kPrice, kExpress, kGas, kWater, kFresh, kAlcohol, kSmoke, kSnack, kDrink, kHouse, kRice };

// Copies the category's name as well as its id into the product. categoryIndex must lie within
// cats, as at() does not accept a position outside the list.
Product fixedProduct(const FixedProduct& f, const QList<Category>& cats, const QString& storeId) {
    const Category& c = cats.at(f.categoryIndex);
    Product p;
    p.id = QLatin1String(f.id);
    p.storeId = storeId;
    p.name = QString::fromUtf16(f.name);
    p.price = f.price;
    p.cost = f.cost;
    for (const char* b : f.barcodes) p.barcodes.append(QLatin1String(b));
    p.categoryId = c.id;
    p.categoryName = c.name;
    p.unit = QString::fromUtf16(f.unit);
    p.stock = f.stock;
    p.featured = f.featured;
    return p;
}

}  // namespace

QList<Category> seedCategories(const QString& storeId) {
    struct Row {
        const char* id;
        const char16_t* name;
        qint64 sortOrder;
    };
    // The enum above counts these rows from 0, so kWater = 3 must stay "c_water". A row inserted
    // or moved ahead of "c_rice" needs the same change in the enum, or fixed products land in the
    // wrong category. "c_misc", at index 11, has no enumerator and is reached only by generated
    // products.
    static constexpr Row kRows[] = {
        {"c_price", u"ราคา", 1},       {"c_express", u"ด่วน", 2},  {"c_gas", u"แก๊ส", 3},
        {"c_water", u"น้ำดื่ม+น้ำแข็ง", 4}, {"c_fresh", u"ของสด", 5},  {"c_alcohol", u"สุรา", 6},
        {"c_smoke", u"บุหรี่", 7},        {"c_snack", u"ขนม", 8},    {"c_drink", u"เครื่องดื่ม", 9},
        {"c_house", u"ของใช้", 10},     {"c_rice", u"ข้าวสาร", 11}, {"c_misc", u"ทั่วไป", 99},
    };
    QList<Category> out;
    for (const auto& r : kRows)
        out.append(Category{QLatin1String(r.id), storeId, QString::fromUtf16(r.name), r.sortOrder});
    return out;
}

QList<Product> seedProducts(const QString& storeId, const platform::Clock& clock) {
    const QList<Category> cats = seedCategories(storeId);
    const FixedProduct fixed[] = {
        {"p_ice5", u"น้ำแข็ง 5 บาท", 5, 2, {"ice5"}, kWater, u"ก้อน", 388, true},
        {"p_ice10", u"น้ำแข็ง 10 บาท", 10, 4, {"ice10"}, kWater, u"ก้อน", 210, true},
        {"p_water", u"น้ำดื่ม 600ml", 7, 4, {"8850999111111", "water600"}, kWater, u"ชิ้น", 200, true},
        {"p_coke",
         u"โค้กกระป๋อง 325ml",
         15,
         10,
         {"8851959132014", "coke325"},
         kDrink,
         u"ชิ้น",
         120,
         true},
        {"p_gas", u"แก๊สหุงต้ม 15 กก.", 420, 380, {"gas15"}, kGas, u"ถัง", 12, true},
        {"p_express_bag", u"ถุงพลาสติกด่วน", 2, 0.5, {"bag_fast"}, kExpress, u"ใบ", 500, true},
        {"p_beer", u"เบียร์ช้างกระป๋อง", 55, 42, {"beer_chang"}, kAlcohol, u"ชิ้น", 36, false},
        {"p_smoke", u"บุหรี่ กรองทิพย์", 75, 68, {"smoke_kt"}, kSmoke, u"ซอง", 8, false},
        {"p_lay", u"เลย์ รสโนริสาหร่าย", 20, 14, {"8850718801011"}, kSnack, u"ชิ้น", 48, true},
        {"p_mama", u"มาม่าต้มยำกุ้ง", 6, 4.5, {"8850180322100"}, kSnack, u"ชิ้น", 300, true},
        {"p_egg", u"ไข่ไก่เบอร์ 2", 4.5, 3.2, {"egg2"}, kFresh, u"ฟอง", 180, false},
        {"p_pork", u"หมูสับ", 120, 95, {"pork_mince"}, kFresh, u"กก.", 25, false},
        {"p_rice", u"ข้าวหอมมะลิ 5กก.", 145, 120, {"8852001450005"}, kRice, u"ถุง", 40, false},
        {"p_soap", u"สบู่ก้อน", 25, 18, {"8850001112223"}, kHouse, u"ชิ้น", 60, false},
        {"p_price_tag", u"สินค้าติดป้ายราคา", 29, 18, {"price_tag"}, kPrice, u"ชิ้น", 55, true},
    };

    QList<Product> out;
    out.reserve(200);
    for (const auto& f : fixed) {
        Product p = fixedProduct(f, cats, storeId);
        // The table has no columns for weighing or wholesale, so these are set by id; a changed id
        // in the table must be changed here too.
        if (p.id == QLatin1String("p_pork")) p.byWeight = true;
        if (p.id == QLatin1String("p_rice")) {
            p.enableWholesale = true;
            p.wholesaleTiers = {WholesaleTier{10, 138}};
        }
        out.append(p);
    }

    // i starts at the number of fixed products, so it is also the position in the list. For i = 15
    // the category is 15 % 12 = 3 ("c_water"), the price 25, the cost 20, the stock 65 and the
    // sort order 160. A longer fixed table means fewer generated products, not a longer list.
    for (int i = int(out.size()); i < 200; ++i) {
        const Category& c = cats.at(i % cats.size());
        Product p;
        p.id = QStringLiteral("p_gen_%1").arg(i);
        p.storeId = storeId;
        p.name = c.name + QStringLiteral(" ตัวอย่าง ") + QString::number(i + 1);
        p.price = (i % 40) + 10;
        // The price stays above the cost for every i: i % 40 is either i % 20 or 20 more, so the
        // margin is 5 or 25.
        p.cost = (i % 20) + 5;
        // Padding to nine digits gives each code 13 digits and keeps it unique: i = 15 gives
        // "8859000000015".
        p.barcodes = {QStringLiteral("8859%1").arg(i, 9, 10, QLatin1Char('0')),
                      QStringLiteral("sku%1").arg(i)};
        p.categoryId = c.id;
        p.categoryName = c.name;
        p.stock = (i % 100) + 50;
        p.featured = i % 7 == 0;
        p.sortOrder = qint64(i + 1) * 10;
        p.updatedAt = clock.now();
        out.append(p);
    }

    // Numbers the fixed products, whose order is still 0, by the same formula as the generated
    // ones: 10 for the first, 150 for the fifteenth, and the generated ones go on from 160.
    for (qsizetype pos = 0; pos < out.size(); ++pos)
        if (out[pos].sortOrder == 0) out[pos].sortOrder = qint64(pos + 1) * 10;
    return out;
}

}  // namespace korvanta
