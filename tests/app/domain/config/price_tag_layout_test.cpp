/*
 * Checks where the fields of a price tag are placed. Boxes are fractions of the label, from 0 to
 * 1, so one layout fits any label size. Defaults come from one of two styles, hot sale or a
 * weighted stack, and resolve then lays the stored boxes over them. Bounding is what keeps a box
 * on the label, whether it was read from JSON or set in memory.
 */
#include "app/domain/models/price_tag_layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/domain/models/printer_config.h"
#include "config_json.h"
#include "platform/json/json.h"

using namespace korvanta;
using korvanta::platform::jsonParse;

namespace {
using korvanta::testing::parse;

// The tight default tolerance suits values computed in the test; expected values rounded to four
// places need to pass a wider one.
void expectBox(const PriceTagFieldBox& b, double x, double y, double w, double h,
               double tol = 1e-12) {
    EXPECT_NEAR(b.x, x, tol);
    EXPECT_NEAR(b.y, y, tol);
    EXPECT_NEAR(b.width, w, tol);
    EXPECT_NEAR(b.height, h, tol);
}

// A missing field is recorded as a failure and the test goes on with an empty box. That box is
// static because the function returns a reference.
const PriceTagFieldBox& boxOf(const PriceTagBoxMap& m, PriceTagField f) {
    const PriceTagFieldBox* b = m.find(f);
    EXPECT_NE(b, nullptr);
    static const PriceTagFieldBox none;
    return b ? *b : none;
}

PriceTagFormConfig hotSale() {
    PriceTagFormConfig f;
    f.layout = PriceTagLayoutStyle::hotSale;
    return f;
}
}  // namespace

// The size is settled first, then the position is pulled back to fit. Width 1.5 becomes 1, which
// leaves x = 0; x = 0.9 with width 0.3 becomes 0.7. Sizes below 0.04 are raised to it. NaN and
// infinite values are replaced by the defaults: 0 for a position, 0.3 for the width and 0.15 for
// the height.
TEST(PriceTagFieldBox, BoundedKeepsTheBoxOnTheLabel) {
    const struct {
        PriceTagFieldBox in;
        PriceTagFieldBox out;
    } cases[] = {
        {{0.2, 0, 1.5, 0.15}, {0, 0, 1, 0.15}},
        {{0.9, 0, 0.3, 0.15}, {0.7, 0, 0.3, 0.15}},
        {{0, 0.95, 0.3, std::nan("")}, {0, 0.85, 0.3, 0.15}},
        {{0, 0, 0.01, 0.15}, {0, 0, 0.04, 0.15}},
        {{-0.5, INFINITY, -INFINITY, 0.5}, {0, 0, 0.3, 0.5}},
        {{0.5, 0.5, 0.2, 0.2}, {0.5, 0.5, 0.2, 0.2}},
    };
    for (const auto& c : cases)
        expectBox(c.in.bounded(), c.out.x, c.out.y, c.out.width, c.out.height);
}

TEST(PriceTagFieldBox, ReadsNumbersOnlyAndBounds) {
    // The text "0.5" is not converted: x takes its default of 0, and nothing is thrown.
    expectBox(PriceTagFieldBox::fromJson(parse(R"({"x":"0.5","y":0.1})")), 0, 0.1, 0.3, 0.15);
    expectBox(PriceTagFieldBox::fromJson(parse(R"({"x":1,"y":0,"width":0.5,"height":2})")), 0.5, 0,
              0.5, 1);
    expectBox(PriceTagFieldBox::fromJson(Json::object()), 0, 0, 0.3, 0.15);
    // The box's own JSON writes the values as held.
    EXPECT_EQ(PriceTagFieldBox({0.9, 0, 0.3, 0.15}).toJson().dump(),
              R"({"x":0.9,"y":0.0,"width":0.3,"height":0.15})");
}

TEST(PriceTagHotSaleLayout, Lengths) {
    // Each side loses 2.87 mm, so 50 by 30 leaves 47.13 by 27.13. Barcode and price share 47.13 -
    // 0.635 = 46.495, split 55 to 45.
    const PriceTagHotSaleLayout l{50, 30};
    EXPECT_NEAR(l.headerHeightMm(), 27.13 * 0.15, 1e-12);
    EXPECT_NEAR(l.nameHeightMm(), 27.13 * 0.14, 1e-12);
    EXPECT_NEAR(l.reservedHeaderWidthMm(), 47.13 * 0.38 - 0.635, 1e-12);
    EXPECT_NEAR(l.barcodeWidthMm(), 46.495 * 0.55, 1e-12);
    EXPECT_NEAR(l.priceWidthMm(), 46.495 * 0.45, 1e-12);
}

TEST(PriceTagFreeLayout, HotSaleDefaultsFor50x30) {
    const auto m = PriceTagFreeLayout::defaults(hotSale(), 50, 30);
    EXPECT_EQ(m.keys(), (QList<PriceTagField>{PriceTagField::shopName, PriceTagField::productName,
                                              PriceTagField::barcode, PriceTagField::price,
                                              PriceTagField::category, PriceTagField::unit}));
    // These follow from the lengths above, divided by the label size: productName is 47.13 / 50 =
    // 0.9426 wide and 27.13 * 0.14 / 30 = 0.1266 high.
    expectBox(boxOf(m, PriceTagField::shopName), 0.3869, 0.0478, 0.5844, 0.1357, 5e-5);
    expectBox(boxOf(m, PriceTagField::productName), 0.0287, 0.2047, 0.9426, 0.1266, 5e-5);
    expectBox(boxOf(m, PriceTagField::barcode), 0.0487, 0.3758, 0.4714, 0.5531, 5e-5);
    expectBox(boxOf(m, PriceTagField::price), 0.5528, 0.3524, 0.4185, 0.5997, 5e-5);
    expectBox(boxOf(m, PriceTagField::category), 0.05, 0.3, 0.4, 0.1);
    expectBox(boxOf(m, PriceTagField::unit), 0.65, 0.85, 0.25, 0.08);

    // Visibility plays no part in this style.
    auto hidden = hotSale().withVisibility(PriceTagField::price, false);
    hidden.showShopName = false;
    const auto h = PriceTagFreeLayout::defaults(hidden, 50, 30);
    for (const auto& [f, box] : m.entries())
        expectBox(boxOf(h, f), box.x, box.y, box.width, box.height);
}

TEST(PriceTagFreeLayout, StandardDefaultsStackByWeight) {
    PriceTagFormConfig all;
    all.showCategory = true;
    const auto m = PriceTagFreeLayout::defaults(all, 50, 30);
    // The weights below are matched to the fields by position, so a different order has to stop
    // the test here.
    ASSERT_EQ(m.keys(), PriceTagFormConfig::defaultFieldOrder());
    // The weights add up to 11 and share the 0.92 between two margins of 0.04, so a weight of 1 is
    // about 0.0836 high. Each box starts where the last one ended, and the stack ends at 0.96.
    const double weights[] = {1, 1, 2, 3, 1, 3};
    double y = 0.04;
    int i = 0;
    for (const auto& [f, box] : m.entries()) {
        expectBox(box, 0.04, y, 0.92, weights[i] * 0.92 / 11);
        y += box.height;
        ++i;
    }
    EXPECT_NEAR(y, 0.96, 1e-12);
}

TEST(PriceTagFreeLayout, HiddenFieldsGetATenthWhereTheyWouldStand) {
    PriceTagFormConfig onlyPrice;
    onlyPrice.fieldOrder = {PriceTagField::price};
    // Category is not listed because it is hidden unless switched on. Price is then the only
    // visible field and takes the full 0.92.
    for (auto f : {PriceTagField::shopName, PriceTagField::productName, PriceTagField::unit,
                   PriceTagField::barcode})
        onlyPrice = onlyPrice.withVisibility(f, false);
    const auto m = PriceTagFreeLayout::defaults(onlyPrice, 40, 30);
    ASSERT_EQ(m.keys(), onlyPrice.resolvedFieldOrder());
    expectBox(boxOf(m, PriceTagField::price), 0.04, 0.04, 0.92, 0.92);
    // Fields after the price start at 0.96, which the bound pulls back to 0.9.
    for (auto f : {PriceTagField::shopName, PriceTagField::category, PriceTagField::productName,
                   PriceTagField::unit, PriceTagField::barcode})
        expectBox(boxOf(m, f), 0.04, 0.9, 0.92, 0.1);

    // Nothing visible: every box is a tenth at the top.
    auto none = onlyPrice.withVisibility(PriceTagField::price, false);
    // Hidden fields don't move the next one down, so all the boxes lie on top of each other.
    const auto hiddenAll = PriceTagFreeLayout::defaults(none, 40, 30);
    for (const auto& [f, box] : hiddenAll.entries()) expectBox(box, 0.04, 0.04, 0.92, 0.1);
}

TEST(PriceTagFreeLayout, ResolveOverlaysStoredBoxesInDefaultOrder) {
    const auto form = PriceTagFormConfig::fromJson(
        parse(R"({"fieldBoxes":{"price":{"x":0.9,"y":0.2,"width":0.3,"height":0.3}}})"));
    const auto defaults = PriceTagFreeLayout::defaults(form, 50, 30);
    const auto m = PriceTagFreeLayout::resolve(form, 50, 30);
    EXPECT_EQ(m.keys(), defaults.keys());
    // Only price has a stored box, and its x of 0.9 is bounded to 0.7; the other fields keep their
    // defaults.
    for (const auto& [f, box] : defaults.entries()) {
        if (f == PriceTagField::price)
            expectBox(boxOf(m, f), 0.7, 0.2, 0.3, 0.3);
        else
            expectBox(boxOf(m, f), box.x, box.y, box.width, box.height);
    }

    // A box set in memory out of range is bounded when resolved.
    auto mem = hotSale();
    mem.fieldBoxes.set(PriceTagField::unit, PriceTagFieldBox{2, 2, 2, 2});
    // Each size is cut to 1, which leaves 0 as the only position that fits.
    expectBox(boxOf(PriceTagFreeLayout::resolve(mem, 50, 30), PriceTagField::unit), 0, 0, 1, 1);
}
