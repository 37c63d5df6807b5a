// The editor's rules apart from its widgets: number texts, tiers, the
// profit hint, the barcode and category checks and the saved product.

#include "app/features/admin/products/product_edit_rules.h"

#include <gtest/gtest.h>

namespace korvanta {
namespace {

// Checks the editor's rules on plain values, without a page, a store or an event loop. The tests
// follow the form's own path: a product and its ledger stock become field texts, typed texts
// become numbers, tiers and a profit hint, barcodes and categories are matched against existing
// ones, and the form is turned back into a product. The last test compares the product before and
// after for the price announcement. No state is shared between tests, so each can be read and run
// alone.
TEST(ProductEditRulesTest, NumberTextsAreShortestAndUnreadableTextIsZero) {
    for (const auto& [value, text] :
         {std::pair{12.0, "12"}, std::pair{12.5, "12.5"}, std::pair{0.35, "0.35"},
          std::pair{0.0, "0"}, std::pair{1750.75, "1750.75"}})
        EXPECT_EQ(stripNum(value), QString::fromLatin1(text)) << text;
    for (const auto& [text, value] :
         {std::pair{" 12.5 ", 12.5}, std::pair{"", 0.0}, std::pair{".", 0.0},
          std::pair{"1.2.3", 0.0}, std::pair{"abc", 0.0}, std::pair{"inf", 0.0}})
        EXPECT_EQ(parseNumberField(QString::fromLatin1(text)), value) << text;
}

TEST(ProductEditRulesTest, TheFormOpensFromTheProductAndTheLedger) {
    // The 99 is a ledger stock that must be ignored when there is no product: the form starts at
    // 0.
    const ProductEditForm fresh = ProductEditForm::initial(std::nullopt, 99);
    EXPECT_EQ(fresh.stock, QStringLiteral("0"));
    EXPECT_EQ(fresh.unit, QStringLiteral("ชิ้น"));
    EXPECT_TRUE(fresh.earnPoints && fresh.trackStock && fresh.showOnCashier);
    EXPECT_FALSE(fresh.wholesale || fresh.promotion || fresh.vatExempt);

    Product p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("น้ำ");
    p.price = 12.5;
    // A zero cost or promotion price opens as an empty field, not as 0.
    p.cost = 0;
    p.promoPrice = 0;
    p.stock = 3;  // stale: the ledger knows better
    // A unit of spaces only counts as missing and falls back to the same default a new product
    // gets.
    p.unit = QStringLiteral("  ");
    p.barcodes = {QStringLiteral("A"), QStringLiteral("B")};
    p.earnPoints = false;
    const ProductEditForm edit = ProductEditForm::initial(p, 7.25);
    EXPECT_EQ(edit.price, QStringLiteral("12.5"));
    EXPECT_EQ(edit.cost, QString());
    EXPECT_EQ(edit.promoPrice, QString());
    EXPECT_EQ(edit.stock, QStringLiteral("7.25"));
    EXPECT_EQ(edit.unit, QStringLiteral("ชิ้น"));
    EXPECT_EQ(edit.barcode, QStringLiteral("A"));
    EXPECT_FALSE(edit.earnPoints);
}

TEST(ProductEditRulesTest, TiersReplaceTheirQuantityKeepOrderAndNeedBothFields) {
    ProductEditForm f;
    f.wholesale = true;
    // The second 10 replaces the price of the first, and the list is kept by quantity and not by
    // entry: 10 at 9, 5 at 9.5 and 10 at 8.5 end as 5 at 9.5, 10 at 8.5.
    for (const auto& [qty, price] :
         {std::pair{"10", "9"}, std::pair{"5", "9.5"}, std::pair{"10", "8.5"}}) {
        f.tierQty = QString::fromLatin1(qty);
        f.tierPrice = QString::fromLatin1(price);
        ASSERT_TRUE(addTypedTier(f));
        EXPECT_TRUE(f.tierQty.isEmpty() && f.tierPrice.isEmpty());
    }
    EXPECT_EQ(f.tiers, (QList<WholesaleTier>{{5, 9.5}, {10, 8.5}}));

    f.tierQty = QStringLiteral("20");
    f.tierPrice = QString();
    EXPECT_FALSE(addTypedTier(f));
    EXPECT_EQ(f.tierQty, QStringLiteral("20"));  // kept for the user to finish
    commitPendingTierIfAny(f);                   // a quantity alone is dropped silently
    EXPECT_EQ(f.tiers.size(), 2);

    f.tierPrice = QStringLiteral("7");
    // The typed tier is complete now, but with wholesale off it is not committed. Its texts must
    // survive that call, since the next one, with wholesale on, adds 20 at 7 from them.
    f.wholesale = false;
    commitPendingTierIfAny(f);
    EXPECT_EQ(f.tiers.size(), 2);
    f.wholesale = true;
    commitPendingTierIfAny(f);
    EXPECT_EQ(f.tiers.last(), (WholesaleTier{20, 7}));
}

TEST(ProductEditRulesTest, ProfitHintCases) {
    struct Case {
        const char* cost;
        const char* price;
        // No value means that no hint is expected, as when both fields are empty.
        std::optional<ProfitHintKind> kind;
        const char* headline;
        const char* line;
    };
    // With cost 80 and price 100 the gap is 20, which is 25% of the cost and 20% of the price.
    // Without a cost the percentage can only be of the price, hence 100%. A loss is measured on
    // the cost alone: 20 of 120 is 16.7%. At break-even the line shows the price, 35, and not the
    // gap of 0.
    const Case cases[] = {
        {"80", "100", ProfitHintKind::profit, "กำไร 25%", "จากต้นทุน · จากราคาขาย 20% · 20 / ชิ้น"},
        {"", "50", ProfitHintKind::profit, "กำไร 100%", "จากราคาขาย 100% · 50 / ชิ้น"},
        {"120", "100", ProfitHintKind::loss, "ขาดทุน 16.7%", "จากต้นทุน · 20 / ชิ้น"},
        {"50", "", ProfitHintKind::loss, "ขาดทุน 100%", "จากต้นทุน · 50 / ชิ้น"},
        {"35", "35", ProfitHintKind::breakEven, "กำไร 0%", "ขายเท่าทุน · 35 / ชิ้น"},
        {"", "", std::nullopt, "", ""},
        {"1500", "3250.75", ProfitHintKind::profit, "กำไร 116.7%",
         "จากต้นทุน · จากราคาขาย 53.9% · 1,750.75 / ชิ้น"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cost) + "/" + c.price);
        const std::optional<ProfitHint> hint =
            profitHint(QString::fromLatin1(c.cost), QString::fromLatin1(c.price));
        // An assertion, so that past the next line both the hint and the expected kind hold a
        // value and can be dereferenced.
        ASSERT_EQ(hint.has_value(), c.kind.has_value());
        if (!hint) continue;
        EXPECT_EQ(hint->kind, *c.kind);
        EXPECT_EQ(hint->headline, QString::fromUtf8(c.headline));
        EXPECT_EQ(hint->line, QString::fromUtf8(c.line));
    }
    // One decimal, with the half going up and the thousands grouped.
    EXPECT_EQ(formatPercent(12345.65), QStringLiteral("12,345.7"));
}

TEST(ProductEditRulesTest, BarcodesCompareWithoutLeadingZerosAndOnlyWhenNew) {
    const Product other = [] {
        Product p;
        p.id = QStringLiteral("other");
        p.barcodes = {QStringLiteral("111"), QStringLiteral(" 45678 ")};
        return p;
    }();
    Product mine;
    mine.id = QStringLiteral("mine");
    mine.barcodes = {QStringLiteral("0045678")};
    const QList<Product> all{other, mine};
    // An empty id stands for a new product, so no product is skipped as being the edited one.
    EXPECT_TRUE(barcodeTaken(all, QString(), QStringLiteral("0045678")));
    // The product's own 0045678 is passed over, yet the other product's 45678 has the same key and
    // still counts. In the next check the only holder is the edited product itself, so the code is
    // free.
    EXPECT_TRUE(barcodeTaken(all, QStringLiteral("mine"), QStringLiteral("45678")));
    EXPECT_FALSE(barcodeTaken({other}, QStringLiteral("other"), QStringLiteral("45678")));
    EXPECT_FALSE(barcodeTaken(all, QString(), QStringLiteral("222")));
    // A code of zeros keeps one of them; stripping them all would leave an empty key.
    EXPECT_EQ(barcodeKey(QStringLiteral(" 000 ")), QStringLiteral("0"));

    EXPECT_FALSE(barcodeNeedsCheck(mine, QStringLiteral(" 0045678 ")));  // its own first code
    // Same key as its own first code but a different text, so it counts as changed and is checked.
    EXPECT_TRUE(barcodeNeedsCheck(mine, QStringLiteral("45678")));
    EXPECT_TRUE(barcodeNeedsCheck(std::nullopt, QStringLiteral("1")));
    EXPECT_FALSE(barcodeNeedsCheck(std::nullopt, QStringLiteral("  ")));
}

TEST(ProductEditRulesTest, CategoriesResolveToAnExistingOneTheGeneralOneOrANewOne) {
    const QList<Category> system{
        {QStringLiteral("c_food"), QStringLiteral("s"), QStringLiteral("Food"), 1},
        {QStringLiteral("c_drinks"), QStringLiteral("s"), QStringLiteral("Drinks "), 2}};
    // Counts the ids handed out, so that the check for 0 below proves that a match and the general
    // category use none.
    int made = 0;
    const auto newId = [&] {
        ++made;
        return QStringLiteral("c_12345678");
    };
    // Case and outer spaces are ignored on both sides: the typed text has them, and so does the
    // stored name.
    const ResolvedCategory drinks = resolveCategory(QStringLiteral(" drinks "), system, "s", newId);
    EXPECT_EQ(drinks.id, QStringLiteral("c_drinks"));
    EXPECT_EQ(drinks.name, QStringLiteral("Drinks "));  // as stored
    EXPECT_FALSE(drinks.created);
    // Blank text gives the general category even though the list does not contain it.
    const ResolvedCategory misc = resolveCategory(QStringLiteral("  "), system, "s", newId);
    EXPECT_EQ(misc.id, QStringLiteral("c_misc"));
    EXPECT_EQ(misc.name, QStringLiteral("ทั่วไป"));
    EXPECT_EQ(made, 0);
    const ResolvedCategory fresh = resolveCategory(QStringLiteral(" ขนม "), system, "s", newId);
    ASSERT_TRUE(fresh.created);
    EXPECT_EQ(*fresh.created, (Category{QStringLiteral("c_12345678"), QStringLiteral("s"),
                                        QStringLiteral("ขนม"), 500}));
    EXPECT_TRUE(categoryMissing(system, *fresh.created));
    // The listed category has another id but the same name, and that is enough for it not to be
    // missing.
    EXPECT_FALSE(
        categoryMissing({{QStringLiteral("c_x"), {}, QStringLiteral("ขนม"), 0}}, *fresh.created));
}

TEST(ProductEditRulesTest, AnEditedCopyKeepsWhatTheFormDoesNotShow) {
    Product old;
    old.id = QStringLiteral("p1");
    old.storeId = QStringLiteral("s");
    old.barcodes = {QStringLiteral("A"), QStringLiteral("B")};
    // Flags that must come through the edit unchanged, as do the pack link and the sort order set
    // below.
    old.hasTaxInvoice = old.online = old.featured = old.noPromo = old.byWeight = true;
    old.packOfId = QStringLiteral("p0");
    old.packQty = 6;
    old.sortOrder = 42;
    old.source = QStringLiteral("ตลาด");
    ProductEditForm f = ProductEditForm::initial(old, 0);
    f.name = QStringLiteral(" ใหม่ ");
    f.price = QStringLiteral("10.005");
    f.source = QStringLiteral("  ");
    // The promotion price and the tier are filled in while both switches are off, so the first
    // result must drop them. The same form gives them back once the switches are on.
    f.promoPrice = QStringLiteral("8");
    f.tiers = {{10, 9}};
    ProductSaveInputs in;
    in.newId = QStringLiteral("unused");
    in.category = {QStringLiteral("c_misc"), QStringLiteral("ทั่วไป"), {}};
    in.stock = 4;

    Product p = productFromForm(f, old, in);
    EXPECT_EQ(p.id, old.id);
    EXPECT_EQ(p.name, QStringLiteral("ใหม่"));
    EXPECT_EQ(p.price, 10.01);  // whole satang, halves away from zero
    EXPECT_EQ(p.barcodes, old.barcodes);
    EXPECT_TRUE(p.hasTaxInvoice && p.online && p.featured && p.noPromo && p.byWeight);
    EXPECT_EQ(p.packOfId, old.packOfId);
    EXPECT_EQ(p.sortOrder, 42);
    EXPECT_FALSE(p.source.has_value());
    EXPECT_EQ(p.promoPrice, 0);               // promotion off
    EXPECT_TRUE(p.wholesaleTiers.isEmpty());  // wholesale off
    EXPECT_EQ(p.stock, 4);

    // Replaces only the first code, A, after trimming; B is carried over from the old product.
    f.barcode = QStringLiteral(" C ");
    f.promotion = f.wholesale = true;
    p = productFromForm(f, old, in);
    EXPECT_EQ(p.barcodes, (QStringList{QStringLiteral("C"), QStringLiteral("B")}));
    EXPECT_EQ(p.promoPrice, 8);
    EXPECT_EQ(savedNoticeText(p), QStringLiteral("บันทึกแล้ว (ราคาส่ง 1 เรท)"));

    // With no old product the id comes from the inputs, the typed code is the only one, and the
    // flags copied earlier fall back to off.
    const Product made = productFromForm(f, std::nullopt, in);
    EXPECT_EQ(made.id, QStringLiteral("unused"));
    EXPECT_EQ(made.barcodes, QStringList{QStringLiteral("C")});
    EXPECT_TRUE(made.hasVat);
    EXPECT_FALSE(made.online || made.hasTaxInvoice || made.packOfId);
}

TEST(ProductEditRulesTest, APriceMoveAboveATenthOfASatangIsAnnounced) {
    Product before;
    before.name = QStringLiteral("น้ำ");
    before.price = 10;
    Product after = before;
    // The move is 0.00005 baht, or 0.005 satang, and stays below the limit. The next price moves
    // by a whole satang and is announced with the new price as its amount.
    after.price = 10.00005;
    EXPECT_FALSE(priceAdjustNotification(before, after));
    after.price = 10.01;
    const std::optional<ShopNotificationEntry> e = priceAdjustNotification(before, after);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, ShopNotificationType::priceAdjust);
    EXPECT_EQ(e->title, QStringLiteral("ปรับราคา"));
    EXPECT_EQ(e->body, QStringLiteral("น้ำ · 10 → 10.01 บาท"));
    EXPECT_EQ(e->amount, std::optional<double>(10.01));
}

}  // namespace
}  // namespace korvanta
