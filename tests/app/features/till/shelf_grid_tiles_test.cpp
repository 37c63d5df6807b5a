// The shelf's grid metrics and the tile's rules: sizes by window and level,
// the prices each form shows, who gets the pencil, which address a tile
// tries and what a tap on each part of a tile hits.

#include <gtest/gtest.h>

#include "app/domain/models/session_records.h"
#include "app/features/till/shelf/product_tile.h"
#include "app/features/till/shelf/shelf_grid.h"

namespace korvanta {
namespace {

// Checks the plain functions behind the shelf's tiles with tables of inputs and expected results,
// and needs no window. The grid functions turn a width, a level and a text scale into columns and
// tile sizes. The tile functions choose a price, its text, the right to edit and the photo
// address. Hit testing takes two steps: layoutProductTile() places the parts, then
// hitProductTile() reads a point against that layout and a context. A changed context can
// therefore need a new layout.
TEST(ShelfGridMetrics, ColumnsWidthAndHeightFollowWindowLevelAndRatio) {
    struct Case {
        int width, windowWidth, level, height;
        bool arrange;
        int columns;
        double tileWidth, tileHeight;
    };
    // The expected widths follow from 12 of margin on each side and 10 between tiles. For 850, 826
    // is left inside the margins, four gaps leave 786, and a fifth of that is 157.2. The column
    // count is the smallest that keeps a tile within its limit: for 1000, 976 / (150 + 10) is 6.1,
    // so 7.
    const Case cases[] = {
        // 1000 wide uses 1.25: 150 limit, 7 columns; the ratio's 168 is under m.
        {1000, 1000, 0, 800, false, 7, 130.857, 279.5},
        // Below 900 uses 1.55 and the smaller minimum height.
        {850, 850, 0, 800, false, 5, 157.2, 273.5},
        // At least 1200 uses 1.55.
        {1280, 1280, 4, 800, false, 4, 306.5, 364.881},
        {1280, 1280, 1, 800, false, 6, 201.0, 279.5},
        // Arrange mode's narrower ratio is capped by H.
        {1280, 1280, 4, 400, true, 4, 306.5, 400},
        // H below m: tiles keep m and the grid scrolls.
        {1280, 1280, 4, 200, false, 4, 306.5, 279.5},
        {1280, 1280, 0, 150, false, 7, 170.857, 279.5},
        // Narrower than the margins: one column, at least 1 wide.
        {10, 390, 0, 800, false, 1, 1, 273.5},
        // Never more than 50 columns.
        {100000, 1280, 0, 800, false, 50, 1989.72, 800},
    };
    for (const Case& c : cases) {
        const ShelfGridMetrics m =
            standardShelfGrid(c.level, c.arrange, c.width, c.height, c.windowWidth, 1.0);
        EXPECT_EQ(m.columns, c.columns) << c.width << " " << c.level;
        // The table gives sizes rounded to three decimals, hence the tolerance.
        EXPECT_NEAR(m.tileWidth, c.tileWidth, 0.01) << c.width << " " << c.level;
        EXPECT_NEAR(m.tileHeight, c.tileHeight, 0.01) << c.width << " " << c.level;
    }
    // Tests both sides of each threshold: 900 to 1199 gets the smaller factor, while narrower and
    // wider windows share 1.55.
    for (auto [window, factor] : {std::pair{899, 1.55}, {900, 1.25}, {1199, 1.25}, {1200, 1.55}})
        EXPECT_EQ(shelfWidthFactor(window), factor) << window;
    // The minimum height grows with the text scale.
    EXPECT_NEAR(standardShelfGrid(0, false, 1280, 800, 1280, 1.5).tileHeight, 314.25, 1e-9);
    // A level out of range counts as the nearest one.
    EXPECT_EQ(standardShelfGrid(9, false, 1280, 800, 1280, 1),
              standardShelfGrid(4, false, 1280, 800, 1280, 1));
}

TEST(ShelfGridMetrics, CompactTilesShareTheRowUnderTheirLimit) {
    struct Case {
        int level, width, columns;
        double tileWidth;
    };
    // Limits: clamp(base × 2.4, 240, 600) = 288 at level 0, 595.2 at level 4.
    for (const Case& c :
         {Case{0, 390, 2, 178}, Case{4, 1280, 3, 412}, Case{0, 200, 1, 176}, Case{2, 20, 1, 1}}) {
        const ShelfGridMetrics m = compactShelfGrid(c.level, c.width, 1.0);
        EXPECT_EQ(m.columns, c.columns) << c.width;
        EXPECT_NEAR(m.tileWidth, c.tileWidth, 0.01) << c.width;
        // The compact height depends on neither level nor width: 36.4 + 22 + 82 gives 140.4 in
        // each case.
        EXPECT_NEAR(m.tileHeight, 2.6 * 14 + 2 * 11 + 82, 1e-9);
    }
}

// A product of store "shop" with a list price only. Tests add wholesale, promotion, category or
// photo themselves.
Product priced(double price) {
    Product p;
    p.id = QStringLiteral("x");
    p.name = QStringLiteral("ของ");
    p.storeId = QStringLiteral("shop");
    p.price = price;
    return p;
}

TEST(ProductTilePrice, OneUnitByWholesaleThenPromotionThenList) {
    Product tiers = priced(50);
    tiers.enableWholesale = true;
    // The tier from 10 units is there to show that it is not used: a tile prices a single unit,
    // which reaches only the tier from 1.
    tiers.wholesaleTiers = {{1, 42}, {10, 38}};
    tiers.enablePromo = true;
    tiers.promoPrice = 45;
    Product promo = priced(50);
    promo.enablePromo = true;
    promo.promoPrice = 45;
    Product promoOff = promo;
    promoOff.enablePromo = false;
    Product promoZero = promo;
    promoZero.promoPrice = 0;
    EXPECT_EQ(productTilePrice(tiers, true), 42);
    // Without wholesale mode the tiers are passed over, and the promotion of 45 wins over the list
    // price of 50.
    EXPECT_EQ(productTilePrice(tiers, false), 45);
    EXPECT_EQ(productTilePrice(promo, true), 45);
    EXPECT_EQ(productTilePrice(promoOff, true), 50);
    // A promotion that is switched on but priced at 0 does not count, so the tile does not offer
    // the product for nothing.
    EXPECT_EQ(productTilePrice(promoZero, false), 50);
}

TEST(ProductTilePrice, MoneyTextsOfTheThreeForms) {
    struct Case {
        double price;
        const char* tile;
        const char* arrange;
    };
    // The tile groups thousands and shows two decimals or none. The arrange label has no currency
    // sign, drops trailing zeros, and groups thousands only when there is a fraction: 1250 but
    // 1,250.5.
    for (const Case& c : {Case{12.5, "฿12.50", "12.5"}, Case{1250, "฿1,250", "1250"},
                          Case{1250.5, "฿1,250.50", "1,250.5"}, Case{0, "฿0", "0"},
                          Case{1234567, "฿1,234,567", "1234567"}}) {
        EXPECT_EQ(productTilePriceText(c.price), QString::fromUtf8(c.tile)) << c.price;
        EXPECT_EQ(arrangeTilePriceLabel(c.price), QString::fromUtf8(c.arrange)) << c.price;
    }
}

TEST(ProductTileEdit, OnlyTheSessionsShopWithTheRightOutsideArrangeMode) {
    StoreSession session;
    session.storeId = QStringLiteral("shop");
    const StaffPermissionSet all = allStaffPermissions();
    StaffPermissionSet noProducts = all;
    // Takes away just the products right, so the refusal below cannot come from another missing
    // permission.
    noProducts.erase(StaffPermission::products);
    Product other = priced(1);
    other.storeId = QStringLiteral("other");
    EXPECT_TRUE(productTileCanEdit(priced(1), &session, all, false));
    EXPECT_FALSE(productTileCanEdit(other, &session, all, false));  // even for the owner
    EXPECT_FALSE(productTileCanEdit(priced(1), &session, noProducts, false));
    EXPECT_FALSE(productTileCanEdit(priced(1), &session, all, true));
    // With no session there is no shop to compare with, so a null pointer means no editing.
    EXPECT_FALSE(productTileCanEdit(priced(1), nullptr, all, false));
}

TEST(ProductTilePhoto, BlankAddressesAreNoPhotoExceptOnTheArrangeTile) {
    Product p = priced(1);
    p.imageUrl = QStringLiteral("   ");
    EXPECT_FALSE(productTilePhotoUrl(p, ProductTileForm::standard));
    EXPECT_FALSE(productTilePhotoUrl(p, ProductTileForm::compact));
    // The arrange form passes the address on as it stands, spaces included, where the other two
    // forms treat it as no photo.
    EXPECT_EQ(productTilePhotoUrl(p, ProductTileForm::arrange), QStringLiteral("   "));
    p.imageUrl = QStringLiteral(" https://img.example/a.png ");
    EXPECT_EQ(productTilePhotoUrl(p, ProductTileForm::standard),
              QStringLiteral("https://img.example/a.png"));
    // With no address set at all, the arrange form has nothing to pass on either.
    p.imageUrl.reset();
    EXPECT_FALSE(productTilePhotoUrl(p, ProductTileForm::arrange));
}

TEST(ProductTileHit, EachFormsPartsAndInertArrows) {
    Product p = priced(1);
    p.categoryName = QStringLiteral("เครื่องดื่ม");
    // The tile starts at x = 12, so the point (5, 5) tested below lies to its left and hits
    // nothing.
    const QRect tile(12, 0, 200, 300);
    ProductTileContext c;
    c.canEdit = true;
    c.length = 3;
    ProductTileLayout l = layoutProductTile(p, tile, c);
    EXPECT_EQ(hitProductTile(l, c, l.pencil.center()), TileHit::pencil);
    EXPECT_EQ(hitProductTile(l, c, l.add.center()), TileHit::add);
    EXPECT_EQ(hitProductTile(l, c, l.name.center()), TileHit::body);
    EXPECT_EQ(hitProductTile(l, c, l.photo.center()), TileHit::photo);
    EXPECT_EQ(hitProductTile(l, c, QPoint(5, 5)), TileHit::none);
    // Every part lies inside the tile.
    for (const QRect& r : {l.photo, l.pencil, l.name, l.barcode, l.price, l.add, l.badge})
        EXPECT_TRUE(tile.contains(r)) << r.x() << "," << r.y();
    c.canEdit = false;
    // The layout is made again because it depends on canEdit: without the right the pencil gets an
    // empty rectangle.
    l = layoutProductTile(p, tile, c);
    EXPECT_TRUE(l.pencil.isEmpty());

    c.form = ProductTileForm::arrange;
    c.arrange = true;
    struct Case {
        int position;
        TileHit back, forward;
    };
    // With a length of 3, position 0 has nothing before it and position 2 nothing after it. The
    // arrow at such an end answers inert, not body, so a tap there is told apart from a tap on the
    // tile.
    for (const Case& k :
         {Case{0, TileHit::inert, TileHit::forward}, Case{1, TileHit::back, TileHit::forward},
          Case{2, TileHit::back, TileHit::inert}}) {
        c.position = k.position;
        l = layoutProductTile(p, tile, c);
        EXPECT_EQ(hitProductTile(l, c, l.back.center()), k.back) << k.position;
        EXPECT_EQ(hitProductTile(l, c, l.forward.center()), k.forward) << k.position;
        EXPECT_EQ(hitProductTile(l, c, l.position.center()), TileHit::position);
    }
    c.form = ProductTileForm::compact;
    c.position = 0;
    // A shelf of one product is at both ends, so neither arrow can move it.
    c.length = 1;
    l = layoutProductTile(p, QRect(12, 0, 300, 140), c);
    EXPECT_EQ(hitProductTile(l, c, l.back.center()), TileHit::inert);
    EXPECT_EQ(hitProductTile(l, c, l.forward.center()), TileHit::inert);
    // The layout is kept and only the context changes, so it is the context's arrange flag that
    // lets the add part answer here.
    c.arrange = false;
    EXPECT_EQ(hitProductTile(l, c, l.add.center()), TileHit::add);
}

}  // namespace
}  // namespace korvanta
