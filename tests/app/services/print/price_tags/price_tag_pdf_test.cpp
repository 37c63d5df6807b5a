/*
 * Checks price tag PDFs at two levels. `pageOf` returns the laid-out items of one tag, which lets
 * sizes, boxes, order and colours be compared as numbers; `build` runs the whole way to PDF bytes,
 * which are read back for page sizes, texts and decodable barcodes. Lengths are given in
 * millimetres and laid out in points, so the factor 72 / 25.4 recurs in the expected values. The
 * later tests pass a print job into the build, which counts pages and can stop it, and hand the
 * finished document to a share function.
 */
#include "app/services/print/price_tags/price_tag_pdf.h"

#include <gtest/gtest.h>

#include "app/domain/models/shop_settings.h"
#include "app/services/print/sticker/sticker_print_job.h"
#include "platform/errors/errors.h"
#include "price_tag_test_support.h"
#include "support/await_helper.h"
#include "support/engine_fixture.h"
#include "support/pdf_text.h"

namespace korvanta {
namespace {

using testing::Measure;
using testing::PdfReader;
using testing::tagProduct;

ShopSettings shop(const QString& name = QStringLiteral("ร้านป้าแดง")) {
    ShopSettings s;
    s.shopName = name;
    return s;
}

PriceTagFormConfig style(PriceTagLayoutStyle layout, bool freeLayout = false) {
    PriceTagFormConfig f;
    f.layout = layout;
    f.freeLayout = freeLayout;
    return f;
}

// `w` and `h` matter for the custom size alone; with a preset label size the tests can pass 0 for
// both.
QByteArray build(const PriceTagFormConfig& form, QList<PriceTagJob> jobs,
                 StickerLabelSize size = StickerLabelSize::mm50x30, double w = 50, double h = 30,
                 const ShopSettings& settings = shop()) {
    return await(PriceTagPdf::build(form, std::move(jobs), size, w, h, settings));
}

// Lays out one tag without producing a document. The measuring fonts and writer are created on the
// first call and shared by the later ones.
PriceTagPage pageOf(const PriceTagFormConfig& form, const Product& product, double w, double h) {
    static Measure* m = new Measure;  // kept past the application's end
    return PriceTagPdf::page(form, product, QStringLiteral("ร้านป้าแดง"), w, h, m->fonts,
                             m->writer.get());
}

PriceTagItem only(const PriceTagContent& c, PriceTagField f, int index = 0) {
    const QList<PriceTagItem> items = c.itemsOf(f);
    // A non-fatal check, because the fatal gtest macros cannot be used in a function that returns
    // a value. `value()` then gives a default item when the index is past the end, so a missing
    // field fails the test without reading out of range.
    EXPECT_GT(items.size(), index);
    return items.value(index);
}

TEST(PriceTagPdf, OnePageOfTheLabelSizePerCopyClampedTo1To99) {
    // Pairs of requested copies and resulting pages: 0 and -3 are raised to 1, and 120 is cut to
    // 99.
    const QList<std::pair<int, int>> copies{{0, 1}, {-3, 1}, {2, 2}, {120, 99}};
    for (const auto& [asked, pages] : copies) {
        PdfReader pdf(build({}, {{tagProduct(), asked}}));
        ASSERT_TRUE(pdf.ok());
        EXPECT_EQ(pdf.pages(), pages) << asked;
        for (int i = 0; i < pdf.pages(); ++i) {
            // 50 mm is 50 * 72 / 25.4 = 141.73 points and 30 mm is 85.04.
            EXPECT_NEAR(pdf.pageSize(i).width(), 141.73, 0.01);
            EXPECT_NEAR(pdf.pageSize(i).height(), 85.04, 0.01);
        }
    }
    // Several products follow one another in list order.
    PdfReader two(build({}, {{tagProduct(QStringLiteral("111111111111")), 2},
                             {tagProduct(QStringLiteral("222222222222")), 1}}));
    EXPECT_EQ(two.pages(), 3);
    // Two copies of the first product fill pages 0 and 1, so the second product starts on page 2.
    EXPECT_TRUE(two.has(1, QStringLiteral("111111111111")));
    EXPECT_TRUE(two.has(2, QStringLiteral("222222222222")));
}

TEST(PriceTagPdf, SizesComeFromTheLabelSettingsAndCustomSizesAreClamped) {
    using S = StickerLabelSize;
    // The preset sizes ignore the custom values, here 1 and 1.
    EXPECT_EQ(PriceTagPdf::sizeMm(S::mm40x30, 1, 1), std::make_pair(40.0, 30.0));
    EXPECT_EQ(PriceTagPdf::sizeMm(S::mm60x40, 1, 1), std::make_pair(60.0, 40.0));
    EXPECT_EQ(PriceTagPdf::sizeMm(S::mm100x50, 1, 1), std::make_pair(100.0, 50.0));
    EXPECT_EQ(PriceTagPdf::sizeMm(S::custom, 70, 45), std::make_pair(70.0, 45.0));
    // Each side is limited on its own: 500 comes down to the greatest width, 150, and 1 goes up to
    // the least height, 15.
    EXPECT_EQ(PriceTagPdf::sizeMm(S::custom, 500, 1), std::make_pair(150.0, 15.0));

    // A fractional width is kept and not rounded to whole millimetres: 35.3 mm gives about 100.06
    // points.
    PdfReader custom(build({}, {{tagProduct(), 1}}, S::custom, 35.3, 20));
    EXPECT_NEAR(custom.pageSize(0).width(), 35.3 * 72 / 25.4, 0.01);
    EXPECT_NEAR(custom.pageSize(0).height(), 20 * 72 / 25.4, 0.01);
}

TEST(PriceTagPdf, ABadCustomSizeFailsBeforeAnyFontIsRead) {
    // A path that cannot be read, used to show order: whichever step runs first decides the error.
    pdf::FontFiles missing;
    missing.regular = QStringLiteral(":/no/such/font.ttf");
    try {
        // 10 x 10 is below both minimums. `sizeMm` would clamp such a size, but the build refuses
        // it.
        await(PriceTagPdf::build({}, {{tagProduct(), 1}}, StickerLabelSize::custom, 10, 10, shop(),
                                 nullptr, nullptr, missing));
        FAIL();
    } catch (const platform::StateError& e) {
        // The missing font also raises a `StateError`, so the message is what tells the two
        // failures apart.
        EXPECT_EQ(e.message(),
                  QStringLiteral("ขนาดป้ายกำหนดเองไม่ถูกต้อง · กว้าง 20–150 มม. สูง 15–120 มม."));
    }
    // With a good size the missing font is what fails.
    EXPECT_THROW(await(PriceTagPdf::build({}, {{tagProduct(), 1}}, StickerLabelSize::mm50x30, 0, 0,
                                          shop(), nullptr, nullptr, missing)),
                 platform::StateError);
}

TEST(PriceTagPdf, FixedStylesPickTheirSizesAndCompactWins) {
    using L = PriceTagLayoutStyle;
    // Expected values for each style and label size. On 50 x 30 both other styles end up with the
    // compact row's numbers, and the compact style keeps those small numbers even on a 100 x 50
    // label, where there would be room for more.
    const struct {
        L layout;
        double w, h;
        double name, price, small, barcode;
        int nameLines;
    } cases[] = {
        {L::standard, 50, 30, 7.5, 13, 6, 16, 2},     {L::standard, 60, 40, 10, 18, 7.5, 24, 3},
        {L::priceFocus, 60, 40, 8.5, 22, 7.5, 18, 3}, {L::priceFocus, 50, 30, 7.5, 13, 6, 16, 2},
        {L::compact, 100, 50, 7.5, 13, 6, 16, 2},
    };
    for (const auto& c : cases) {
        const PriceTagPage page = pageOf(style(c.layout), tagProduct(), c.w, c.h);
        const PriceTagItem name = only(page.tag, PriceTagField::productName);
        // `baseSize` is the size the style asks for; `fontSize` is what is used after fitting and
        // may be smaller, so the style table is compared with the former.
        EXPECT_EQ(name.baseSize, c.name) << c.w << "x" << c.h;
        EXPECT_EQ(name.maxLines, c.nameLines);
        EXPECT_TRUE(name.bold);
        EXPECT_EQ(only(page.tag, PriceTagField::price).baseSize, c.price);
        EXPECT_EQ(only(page.tag, PriceTagField::shopName).baseSize, c.small);
        // The table's barcode height, or a little less where the other
        // fields make room for one line of the name.
        const double barcodeH = only(page.tag, PriceTagField::barcode).box.height();
        EXPECT_LE(barcodeH, c.barcode);
        EXPECT_GT(barcodeH, c.barcode * 0.8);
        // The margin is 1.6 mm, about 4.54 points, whatever the style or label size in this table.
        EXPECT_NEAR(page.margin, 1.6 * 72 / 25.4, 1e-9);
    }
}

TEST(PriceTagPdf, ASmallTagKeepsOneLineOfTheNameAndStaysInsideItsBox) {
    // 40 x 25 is smaller than the smallest preset tried here, so the column has even less height
    // to share out.
    for (const auto& [w, h] : {std::pair{50.0, 30.0}, std::pair{40.0, 25.0}}) {
        const PriceTagPage page = pageOf(style(PriceTagLayoutStyle::standard), tagProduct(), w, h);
        const PriceTagItem name = only(page.tag, PriceTagField::productName);
        // The box must be at least as high as the font, or the one line of the name would be cut.
        // The next check keeps this from passing with a font of size 0.
        EXPECT_GE(name.box.height(), name.fontSize) << w << "x" << h;
        EXPECT_GT(name.fontSize, 0);
        for (const PriceTagItem& it : page.tag.items)
            EXPECT_LE(it.box.bottom(), page.tag.size.height() + 0.01) << w << "x" << h;
    }
}

TEST(PriceTagPdf, TheFixedColumnIsPaddedAndTheNameTakesTheFreeHeight) {
    PriceTagFormConfig form = style(PriceTagLayoutStyle::standard);
    form.showCategory = true;
    Product p = tagProduct();
    // The spaces around the name are there to show that the text is trimmed before it is placed.
    p.categoryName = QStringLiteral(" เครื่องปรุง ");
    const PriceTagPage page = pageOf(form, p, 100, 50);
    const PriceTagContent& tag = page.tag;
    // The margin of 1.6 mm is taken off both sides, 3.2 in total: 96.8 mm, or about 274.39 points,
    // remain for the content.
    const double contentW = (100 - 3.2) * 72 / 25.4;
    const double contentH = (50 - 3.2) * 72 / 25.4;
    EXPECT_NEAR(tag.size.width(), contentW, 1e-6);
    EXPECT_NEAR(tag.size.height(), contentH, 1e-6);

    // Shop name, category, name, price, unit, barcode, barcode text: top to
    // bottom, each stretched across the padded column.
    QList<PriceTagField> order;
    // The column is padded by 3 points, so the first item may not start above that.
    double y = 3;
    for (const PriceTagItem& it : tag.items) {
        order.append(*it.field);
        EXPECT_NEAR(it.box.left(), 3, 1e-9);
        EXPECT_NEAR(it.box.width(), contentW - 6, 1e-9);
        // Each top is compared with the bottom of the item before it, which checks the order and
        // the absence of overlaps in one pass.
        EXPECT_GE(it.box.top(), y - 1e-9);
        y = it.box.bottom();
    }
    using F = PriceTagField;
    // The barcode field appears twice because it makes two items, the bars and then the text under
    // them.
    EXPECT_EQ(order, (QList<F>{F::shopName, F::category, F::productName, F::price, F::unit,
                               F::barcode, F::barcode}));
    // The column ends exactly at its lower padding, because the name's box has taken up the height
    // that the other fields leave.
    EXPECT_NEAR(tag.items.last().box.bottom(), contentH - 3, 1e-6);
    EXPECT_EQ(only(tag, F::category).text, QStringLiteral("เครื่องปรุง"));
    EXPECT_EQ(only(tag, F::category).color, QColor(117, 117, 117));
    EXPECT_EQ(only(tag, F::shopName).color, QColor(97, 97, 97));
    EXPECT_EQ(only(tag, F::unit).text, QStringLiteral("/ ขวด"));
    EXPECT_EQ(only(tag, F::barcode, 0).kind, PriceTagItem::Kind::barcode);
    EXPECT_EQ(only(tag, F::barcode, 1).text, QStringLiteral("885000000001"));

    // Without the name the column stays at the top.
    const PriceTagPage noName = pageOf(form.withVisibility(F::productName, false), p, 100, 50);
    // With no name to absorb the free height, the last item ends more than 10 points above the
    // padded bottom.
    EXPECT_LT(noName.tag.items.last().box.bottom(), contentH - 3 - 10);

    // Alignment follows the form.
    form.align = PriceTagAlign::right;
    // Tested as a bit, since the value can combine horizontal and vertical flags.
    EXPECT_TRUE(only(pageOf(form, p, 100, 50).tag, F::price).align & Qt::AlignRight);
}

TEST(PriceTagPdf, ATurnedLabelSwapsTheTagsOwnSizeOnAnUnturnedPage) {
    PriceTagFormConfig form = style(PriceTagLayoutStyle::standard);
    form.rotation = PriceTagRotation::degree90;
    // On a 100 x 50 label turned by 90 degrees the tag is laid out as 50 x 100, and the margins
    // are then taken off those swapped sides.
    const PriceTagPage page = pageOf(form, tagProduct(), 100, 50);
    EXPECT_EQ(page.tagWidthMm, 50);
    EXPECT_EQ(page.tagHeightMm, 100);
    EXPECT_NEAR(page.tag.size.width(), (50 - 3.2) * 72 / 25.4, 1e-6);
    EXPECT_NEAR(page.tag.size.height(), (100 - 3.2) * 72 / 25.4, 1e-6);
    EXPECT_EQ(only(page.tag, PriceTagField::productName).baseSize, 10);  // not compact

    PdfReader pdf(build(form, {{tagProduct(), 1}}, StickerLabelSize::mm100x50));
    // The page keeps the label's own shape: 100 mm is 283.46 points and 50 mm is 141.73. Only the
    // content is turned.
    EXPECT_NEAR(pdf.pageSize(0).width(), 283.46, 0.01);
    EXPECT_NEAR(pdf.pageSize(0).height(), 141.73, 0.01);
    // The barcode runs down the page once turned and still reads.
    EXPECT_EQ(testing::decode(pdf.render(0, 300)).text, QStringLiteral("885000000001"));
}

TEST(PriceTagPdf, HotSaleGeometryAndFonts) {
    PriceTagFormConfig form = style(PriceTagLayoutStyle::hotSale);
    form.showCategory = true;
    // Barcode first is deliberately different from the style's own order, to show below that the
    // setting has no effect here.
    form.fieldOrder = {PriceTagField::barcode, PriceTagField::price};
    const struct {
        double h;
        double text, price, code;
    } cases[] = {{32, 6.5, 36, 5.5}, {32.5, 7.5, 52, 6.5}};
    // The two heights sit on either side of the step between the font sets: at 32 mm the small
    // sizes still apply, at 32.5 mm the large ones do.
    for (const auto& c : cases) {
        const PriceTagPage page = pageOf(form, tagProduct(), 60, c.h);
        EXPECT_NEAR(page.margin, 0.8 * 72 / 25.4, 1e-9);
        EXPECT_EQ(only(page.tag, PriceTagField::shopName).baseSize, c.text) << c.h;
        EXPECT_EQ(only(page.tag, PriceTagField::productName).baseSize, c.text);
        EXPECT_EQ(only(page.tag, PriceTagField::price).baseSize, c.price);
        EXPECT_EQ(only(page.tag, PriceTagField::barcode, 0).baseSize, c.code);
        // The category is switched on in the form, but this style has no place for it.
        EXPECT_TRUE(page.tag.itemsOf(PriceTagField::category).isEmpty());
    }

    const double k = 72 / 25.4;
    // Gives the block lengths used in the expected positions, so the checks below cover how blocks
    // are placed, not how long this type makes them.
    const PriceTagHotSaleLayout geo{60, 40};
    const PriceTagPage page = pageOf(form, tagProduct(), 60, 40);
    const PriceTagItem shopName = only(page.tag, PriceTagField::shopName);
    // From the left: an inset of 1.8 points, the reserved header width, a gap of 1.8 and 2 more
    // points before the text.
    EXPECT_NEAR(shopName.box.left(), 1.8 + geo.reservedHeaderWidthMm() * k + 1.8 + 2, 1e-6);
    EXPECT_NEAR(shopName.box.height(), geo.headerHeightMm() * k, 1e-6);
    const PriceTagItem name = only(page.tag, PriceTagField::productName);
    // This style joins the unit to the product name instead of giving it an item of its own.
    EXPECT_EQ(name.text, QStringLiteral("น้ำปลาแท้ตราปลาหมึก · ขวด"));
    EXPECT_EQ(name.maxLines, 2);
    // The 2.87 mm equals two margins of 0.8 mm plus two insets of 1.8 points, which are 1.27 mm
    // together. That leaves 57.13 mm, or 161.94 points, and 6 points of padding bring the text
    // width to about 155.94.
    EXPECT_NEAR(name.box.width(), (60 - 2.87) * k - 6, 1e-6);
    EXPECT_LE(name.fontSize, name.baseSize);
    const PriceTagItem price = only(page.tag, PriceTagField::price);
    // The price starts after the barcode block and its gap and runs to the right inset, so its
    // width depends on the barcode block's width.
    EXPECT_NEAR(price.box.left(), 1.8 + geo.barcodeWidthMm() * k + 1.8, 1e-6);
    EXPECT_NEAR(price.box.right(), 1.8 + (60 - 2.87) * k, 1e-6);
    EXPECT_NEAR(price.box.bottom(), page.tag.size.height() - 1.8, 1e-6);
    // Fields follow the fixed order whatever fieldOrder says.
    EXPECT_EQ(page.tag.items.first().field, PriceTagField::shopName);

    // An empty barcode block keeps its width.
    Product none = tagProduct(QString());
    // Clears the list itself, so the product has no barcode entry at all.
    none.barcodes.clear();
    const PriceTagPage empty = pageOf(form, none, 60, 40);
    EXPECT_TRUE(empty.tag.itemsOf(PriceTagField::barcode).isEmpty());
    // Without a barcode the price keeps its place instead of moving left into the gap.
    EXPECT_NEAR(only(empty.tag, PriceTagField::price).box.left(), price.box.left(), 1e-9);
}

TEST(PriceTagPdf, FreeLayoutPlacesVisibleFieldsInTheirBoxesLaterOverEarlier) {
    PriceTagFormConfig form = style(PriceTagLayoutStyle::standard, true);
    // Boxes are fractions of the tag: left, top, width, height. This one asks for 0.5 + 0.6 = 1.1
    // of the width, so it reaches past the right edge on purpose.
    form.fieldBoxes.set(PriceTagField::price, {0.5, 0.5, 0.6, 0.4});
    form.fieldBoxes.set(PriceTagField::unit, {0.5, 0.5, 0.3, 0.2});
    form.fieldOrder = {PriceTagField::price, PriceTagField::unit};
    form.showBarcode = false;
    Product p = tagProduct();
    p.enablePromo = true;
    // Below the normal price of 149, so the price field produces a struck old price as well as the
    // new one.
    p.promoPrice = 129;
    const PriceTagPage page = pageOf(form, p, 50, 30);
    // Free layout has no margin, so the fractions refer to the full label.
    EXPECT_EQ(page.margin, 0);
    const double w = 50 * 72 / 25.4, h = 30 * 72 / 25.4;
    EXPECT_TRUE(page.tag.itemsOf(PriceTagField::barcode).isEmpty());
    EXPECT_TRUE(page.tag.itemsOf(PriceTagField::category).isEmpty());

    const QList<PriceTagItem> price = page.tag.itemsOf(PriceTagField::price);
    ASSERT_EQ(price.size(), 2);
    // The height of the price box, 0.4 * 85.04 = 34.02 points. The struck price gets a strip of
    // 0.22 of it, about 7.48, with a font of 0.15, about 5.10; the shown price asks for 0.8, about
    // 27.21.
    const double b = 0.4 * h;
    EXPECT_TRUE(price[0].struck);
    EXPECT_EQ(price[0].text, QStringLiteral("฿149"));
    EXPECT_NEAR(price[0].box.height(), 0.22 * b, 1e-9);
    EXPECT_NEAR(price[0].baseSize, 0.15 * b, 1e-9);
    EXPECT_EQ(price[1].text, QStringLiteral("฿129"));
    EXPECT_NEAR(price[1].baseSize, 0.8 * b, 1e-9);
    // The box starts at 0.5 of the height and is 0.4 high, so the price ends at 0.9.
    EXPECT_NEAR(price[1].box.bottom(), h * 0.9, 1e-6);
    // A box past the edge is clipped to the tag (bounded boxes never pass it).
    EXPECT_LE(price[1].clip.right(), w + 1e-9);

    // The unit comes after the price and is drawn over it.
    int priceAt = -1, unitAt = -1;
    // Keeps the last index of each field, so the unit is compared with the later of the two price
    // items and therefore comes after both.
    for (int i = 0; i < page.tag.items.size(); ++i) {
        if (page.tag.items[i].field == PriceTagField::price) priceAt = i;
        if (page.tag.items[i].field == PriceTagField::unit) unitAt = i;
    }
    EXPECT_LT(priceAt, unitAt);
    // The unit's box is 0.2 of the height, and the font asks for 0.45 of that: about 7.65 points.
    EXPECT_NEAR(page.tag.items[unitAt].baseSize, 0.45 * 0.2 * h, 1e-9);

    // Hot sale in free layout draws no struck price; the free layout wins.
    form.layout = PriceTagLayoutStyle::hotSale;
    EXPECT_EQ(pageOf(form, p, 50, 30).tag.itemsOf(PriceTagField::price).size(), 1);
}

TEST(PriceTagPdf, MoneyTexts) {
    // Thousands are grouped, and decimals are shown just as far as needed, with two at most: 1250
    // has none, 1250.5 has one and .891 is rounded to .89. 0.005 rounds up to 0.01, and NaN is
    // shown as 0.
    EXPECT_EQ(PriceTagPdf::money(1250, true), QStringLiteral("฿1,250"));
    EXPECT_EQ(PriceTagPdf::money(1250.5, true), QStringLiteral("฿1,250.5"));
    EXPECT_EQ(PriceTagPdf::money(1234567.891, false), QStringLiteral("1,234,567.89"));
    EXPECT_EQ(PriceTagPdf::money(0.005, false), QStringLiteral("0.01"));
    EXPECT_EQ(PriceTagPdf::money(std::nan(""), true), QStringLiteral("฿0"));

    Product p = tagProduct(QString(), 1250);
    // `priceLabel` leaves a whole price ungrouped, unlike `money`; with a fraction, as in the last
    // check, the thousands separator appears.
    EXPECT_EQ(PriceTagPdf::priceLabel(p, true), QStringLiteral("฿1250"));
    EXPECT_EQ(PriceTagPdf::priceLabel(p, false), QStringLiteral("1250"));
    p.price = 1250.5;
    EXPECT_EQ(PriceTagPdf::priceLabel(p, true), QStringLiteral("฿1,250.5"));
}

TEST(PriceTagPdf, ShownAndStruckPrices) {
    const struct {
        bool promo;
        double promoPrice;
        QString shown;
        bool struck;
    } cases[] = {{true, 129, QStringLiteral("฿129"), true},
                 {true, 149, QStringLiteral("฿149"), false},
                 {true, 0, QStringLiteral("฿149"), false},
                 {false, 129, QStringLiteral("฿149"), false}};
    for (const auto& c : cases) {
        Product p = tagProduct();
        p.enablePromo = c.promo;
        p.promoPrice = c.promoPrice;
        const QList<PriceTagItem> price = pageOf(style(PriceTagLayoutStyle::standard), p, 60, 40)
                                              .tag.itemsOf(PriceTagField::price);
        // Fatal, because the lines below index into the list.
        ASSERT_EQ(price.size(), c.struck ? 2 : 1) << c.promoPrice;
        // The struck price comes first in the list, so the price to pay is the last item in both
        // situations.
        EXPECT_EQ(price.last().text, c.shown);
        if (c.struck) {
            EXPECT_TRUE(price[0].struck);
            EXPECT_EQ(price[0].text, QStringLiteral("฿149"));
        }
    }

    // Drawn: both prices are in the text; the hot-sale style has no struck one.
    Product p = tagProduct();
    p.enablePromo = true;
    p.promoPrice = 129;
    PdfReader fixed(build(style(PriceTagLayoutStyle::standard), {{p, 1}}));
    EXPECT_TRUE(fixed.has(0, QStringLiteral("฿129")));
    EXPECT_TRUE(fixed.has(0, QStringLiteral("฿149")));
    PdfReader hot(build(style(PriceTagLayoutStyle::hotSale), {{p, 1}}));
    EXPECT_TRUE(hot.has(0, QStringLiteral("฿129")));
    // Searched without the currency sign, so the old price would be found in any form.
    EXPECT_EQ(hot.count(0, QStringLiteral("149")), 0);

    PriceTagFormConfig plain = style(PriceTagLayoutStyle::standard);
    plain.showBahtSign = false;
    p.price = 1250;
    p.enablePromo = false;
    PdfReader noSign(build(plain, {{p, 1}}, StickerLabelSize::mm60x40));
    // The tag itself draws the grouped form of a whole price.
    EXPECT_TRUE(noSign.has(0, QStringLiteral("1,250")));
    EXPECT_EQ(noSign.count(0, QStringLiteral("฿")), 0);
}

TEST(PriceTagPdf, BarcodesDecodeToTheFirstTrimmedBarcodeInTheRightSymbology) {
    const PriceTagFormConfig free = style(PriceTagLayoutStyle::standard, true);
    const PriceTagFormConfig hot = style(PriceTagLayoutStyle::hotSale);
    const PriceTagFormConfig standard = style(PriceTagLayoutStyle::standard);
    const PriceTagFormConfig focus = style(PriceTagLayoutStyle::priceFocus);
    const struct {
        const char* name;
        PriceTagFormConfig form;
        QString code;
        QString format;
    } cases[] = {
        {"12 digits standard", standard, QStringLiteral("885123456789"), "Code128"},
        {"12 digits hot sale", hot, QStringLiteral("885123456789"), "Code128"},
        {"12 digits free", free, QStringLiteral("885123456789"), "Code128"},
        {"EAN-8 hot sale", hot, QStringLiteral("96385074"), "EAN-8"},
        {"EAN-8 free", free, QStringLiteral("96385074"), "EAN-8"},
        {"8 digits standard", standard, QStringLiteral("96385074"), "Code128"},
        {"8 digits price focus", focus, QStringLiteral("96385074"), "Code128"},
        {"EAN-13 hot sale", hot, QStringLiteral("2000000000008"), "EAN-13"},
        {"letter hot sale", hot, QStringLiteral("200000000000A"), "Code128"},
        {"letter free", free, QStringLiteral("200000000000A"), "Code128"},
        {"bad check digit", hot, QStringLiteral("2000000000001"), "Code128"},
    };
    for (const auto& c : cases) {
        // The surrounding spaces must not reach the bars, since the decoded text is compared
        // exactly.
        Product p = tagProduct(QStringLiteral("  ") + c.code + QStringLiteral(" "));
        // A second barcode that must not be drawn; the first one in the list counts.
        p.barcodes.append(QStringLiteral("999999999999"));
        PdfReader pdf(build(c.form, {{p, 1}}, StickerLabelSize::mm100x50));
        const testing::Decoded code = testing::decode(pdf.render(0, 300));
        EXPECT_EQ(code.format, c.format) << c.name;
        EXPECT_EQ(code.text, c.code) << c.name;
    }
    // A small label's barcode reads too.
    PdfReader small(build(standard, {{tagProduct(), 1}}));
    EXPECT_EQ(testing::decode(small.render(0, 300)).text, QStringLiteral("885000000001"));
}

TEST(PriceTagPdf, ShopNameAndUnitTexts) {
    // A shop name made of spaces counts as missing, so the general word for a shop is printed in
    // its place.
    PdfReader blank(build({}, {{tagProduct(), 1}}, StickerLabelSize::mm60x40, 0, 0,
                          shop(QStringLiteral("   "))));
    EXPECT_TRUE(blank.has(0, QStringLiteral("ร้านค้า")));
    PdfReader named(build({}, {{tagProduct(), 1}}, StickerLabelSize::mm60x40));
    EXPECT_TRUE(named.has(0, QStringLiteral("ร้านป้าแดง")));
    EXPECT_TRUE(named.has(0, QStringLiteral("/ ขวด")));

    Product p = tagProduct();
    p.unit = QStringLiteral("  ");
    // A unit of spaces produces no item at all, so the page does not show a lone slash either.
    EXPECT_TRUE(pageOf({}, p, 60, 40).tag.itemsOf(PriceTagField::unit).isEmpty());
    PdfReader noUnit(build({}, {{p, 1}}, StickerLabelSize::mm60x40));
    EXPECT_EQ(noUnit.count(0, QStringLiteral("/")), 0);
}

QList<StickerPrintLabel> labels(int n) {
    QList<StickerPrintLabel> out;
    // Labels are numbered from 1 and each carries the total.
    for (int i = 1; i <= n; ++i) out.append({QStringLiteral("น้ำปลา"), i, n});
    return out;
}

TEST(PriceTagPdf, AJobCountsLabelsAndStopsTheBuild) {
    // The builds below run on the fixture's clock, which they use when they yield, so they go
    // through `fx.run` instead of the plain `await` helper.
    testing::EngineFixture fx;
    // A stop before the build ends it before any font is read.
    {
        StickerPrintJob job(StickerPrintCountKind::system, labels(3), QStringLiteral("50x30"));
        job.requestStop();
        pdf::FontFiles missing;
        missing.regular = QStringLiteral(":/no/such/font.ttf");
        // The cancel exception shows that the stop is looked at first; reading the missing font
        // would raise a `StateError` instead.
        EXPECT_THROW(fx.run(PriceTagPdf::build({}, {{tagProduct(), 3}}, StickerLabelSize::mm50x30,
                                               0, 0, shop(), &job, &fx.time, missing)),
                     StickerPrintCancelled);
        EXPECT_EQ(job.prepared(), 0);
    }
    // Every page is counted.
    {
        StickerPrintJob job(StickerPrintCountKind::system, labels(10), QStringLiteral("50x30"));
        const QByteArray bytes = fx.run(PriceTagPdf::build(
            {}, {{tagProduct(), 10}}, StickerLabelSize::mm50x30, 0, 0, shop(), &job, &fx.time));
        EXPECT_EQ(job.prepared(), 10);
        EXPECT_EQ(PdfReader(bytes).pages(), 10);
    }
    // A stop asked for while the build yields after the 8th label.
    {
        StickerPrintJob job(StickerPrintCountKind::system, labels(20), QStringLiteral("50x30"));
        int yieldsSeen = 0;
        QObject::connect(&job, &StickerPrintJob::changed, [&] {
            // The signal can fire more than once while the count is 8, so the counter lets the
            // stop be scheduled a single time.
            if (job.prepared() == 8 && !yieldsSeen++)
                fx.time.singleShot(0, [&] { job.requestStop(); });
        });
        EXPECT_THROW(fx.run(PriceTagPdf::build({}, {{tagProduct(), 20}}, StickerLabelSize::mm50x30,
                                               0, 0, shop(), &job, &fx.time)),
                     StickerPrintCancelled);
        // The count stays at 8: the build notices the stop when it resumes and prepares no ninth
        // label.
        EXPECT_EQ(job.prepared(), 8);
    }
    // More pages than the job has labels.
    {
        StickerPrintJob job(StickerPrintCountKind::system, labels(2), QStringLiteral("50x30"));
        try {
            // Three pages against a job of two labels: the first two are counted, and the third
            // raises an error instead of running past the job's total.
            fx.run(PriceTagPdf::build({}, {{tagProduct(), 3}}, StickerLabelSize::mm50x30, 0, 0,
                                      shop(), &job, &fx.time));
            FAIL();
        } catch (const platform::StateError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("จำนวนป้ายในเอกสารเกินงานที่เลือก"));
        }
        EXPECT_EQ(job.prepared(), 2);
    }
}

TEST(PriceTagPdf, ShareHandsTheDocumentToTheShareOfAFile) {
    QString sharedName;
    QByteArray sharedBytes;
    bool answered = false;
    // The captures live in this lambda object and not in the coroutine it starts, so `share` has
    // to stay alive until the awaited call is done.
    PriceTagPdf::FileShare share = [&](QByteArray bytes, QString name) -> QCoro::Task<bool> {
        sharedBytes = bytes;
        sharedName = name;
        answered = true;
        co_return true;
    };
    await(PriceTagPdf::share({}, {{tagProduct(), 2}}, StickerLabelSize::mm50x30, 0, 0, shop(),
                             share));
    // Set inside the function, so this shows that it was really run and not merely passed along.
    EXPECT_TRUE(answered);
    EXPECT_EQ(sharedName, QStringLiteral("price-tags.pdf"));
    PdfReader pdf(sharedBytes);
    ASSERT_TRUE(pdf.ok());
    // The shared bytes are the complete document, one page for each of the two copies.
    EXPECT_EQ(pdf.pages(), 2);
}

}  // namespace
}  // namespace korvanta
