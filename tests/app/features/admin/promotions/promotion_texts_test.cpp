/*
 * Pins the wording and number handling of the promotion text helpers by calling them on literal
 * values, with no widgets or event loop. Two small builders supply bare products and rules, and a
 * test then sets the fields its case is about, so unset fields show their default text. Tables
 * keep an input beside its expected result, covering both directions: values to Thai card text,
 * and typed text back to numbers, minutes and product matches.
 */
#include "app/features/admin/promotions/promotion_texts.h"

#include <gtest/gtest.h>

#include "support/print_qstring.h"

using namespace korvanta;

namespace {

// The name is decoded as UTF-8 because the tests pass Thai text; ids are plain ASCII, for which
// Latin-1 is enough.
Product product(const char* id, const char* name, QStringList barcodes = {}) {
    Product p;
    p.id = QLatin1String(id);
    p.name = QString::fromUtf8(name);
    p.barcodes = std::move(barcodes);
    return p;
}

Promotion rule(PromoType type) {
    Promotion p;
    p.id = QStringLiteral("r1");
    p.type = type;
    return p;
}

TEST(PromotionSummary, EachTypeReadsAsOnItsCard) {
    const QList<Product> catalog = {product("p_cola", "โคล่า"), product("p_chips", "มันฝรั่ง")};
    const QList<Category> categories = {
        {QStringLiteral("c_drink"), {}, QStringLiteral("เครื่องดื่ม"), 1}};

    Promotion percent = rule(PromoType::percentOff);
    percent.percentOff = 10;
    // None of these ids is in the catalog, yet the summary reads 3 products: it counts the ids and
    // does not look them up.
    percent.productIds = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    Promotion amount = rule(PromoType::amountOff);
    amount.amountOff = 10;
    Promotion gift = rule(PromoType::freeGift);
    gift.buyQty = 2;
    // An id with no product is shown raw as the gift's name. The bill rule below sets no gift id
    // at all and reads "-" instead.
    gift.giftProductId = QStringLiteral("p_missing");
    Promotion giftKnown = gift;
    giftKnown.giftProductId = QStringLiteral("p_chips");
    Promotion bill = rule(PromoType::billSpendGift);
    bill.minBillAmount = 500;
    Promotion time = rule(PromoType::timeCategory);
    time.percentOff = 10;
    Promotion timeSet = time;
    timeSet.categoryIds = {QStringLiteral("c_drink")};
    // 840 is 14 × 60, so 14:00, and 75 is 1 × 60 + 15, so 01:15. The end lies before the start,
    // and the summary shows such a window past midnight as it stands.
    timeSet.startTimeMinutes = 840;
    timeSet.endTimeMinutes = 75;
    timeSet.percentOff = 12.5;
    Promotion timeUnknown = timeSet;
    timeUnknown.categoryIds = {QStringLiteral("c_gone")};
    Promotion bundle = rule(PromoType::bundleSet);
    bundle.bundleQty = 3;
    bundle.bundlePrice = 100;
    Promotion ladder = rule(PromoType::qtyLadderBill);
    // Only the number of steps reaches the summary, so these two read as 2 levels whatever their
    // values.
    ladder.ladder = {{5, 5, 0}, {10, 10, 0}};

    const struct {
        Promotion rule;
        const char* text;
    } cases[] = {
        {percent, "ลด 10% · 3 สินค้า"},
        {amount, "ลด 10 บาท/ชิ้น · 0 สินค้า"},
        {gift, "ซื้อครบ 2 · ของแถม: p_missing"},
        {giftKnown, "ซื้อครบ 2 · ของแถม: มันฝรั่ง"},
        {bill, "ยอดบิล ≥ 500 · ของแถม: -"},
        {time, "ทุกหมวด · --:--–--:-- · ลด 10%"},
        {timeSet, "เครื่องดื่ม · 14:00–01:15 · ลด 13%"},
        {timeUnknown, "c_gone · 14:00–01:15 · ลด 13%"},
        {bundle, "ครบ 3 · ราคาชุด 100 บาท"},
        {ladder, "ขั้นบันได 2 ระดับ · ลดท้ายบิล"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(promotionSummary(c.rule, catalog, categories), QString::fromUtf8(c.text));
}

// A value that rounds to zero from below must read "0", never "-0". The plain form does not round
// 12.5 and keeps one decimal even on whole numbers, so 5 reads "5.0".
TEST(PromotionTexts, WholeNumbersRoundHalvesAwayFromZero) {
    EXPECT_EQ(wholeNumberText(12.5), QStringLiteral("13"));
    EXPECT_EQ(wholeNumberText(-2.5), QStringLiteral("-3"));
    EXPECT_EQ(wholeNumberText(99.49), QStringLiteral("99"));
    EXPECT_EQ(wholeNumberText(-0.4), QStringLiteral("0"));
    EXPECT_EQ(plainNumberText(5), QStringLiteral("5.0"));
    EXPECT_EQ(plainNumberText(0), QStringLiteral("0.0"));
    EXPECT_EQ(plainNumberText(12.5), QStringLiteral("12.5"));
}

TEST(PromotionTexts, MinuteOfDayBothWays) {
    EXPECT_EQ(formatMinuteOfDay(840), QStringLiteral("14:00"));
    EXPECT_EQ(formatMinuteOfDay(75), QStringLiteral("01:15"));
    EXPECT_EQ(formatMinuteOfDay(std::nullopt), QStringLiteral("--:--"));
    // 5000 minutes are 83 hours and 20 minutes. The hour is capped at 23 and the minutes stay,
    // giving 23:20 rather than a wrap to 11:20.
    EXPECT_EQ(formatMinuteOfDay(5000), QStringLiteral("23:20"));

    // Each part is read alone: trimmed, 0 if it is not a whole number, and capped at 23 or 59. So
    // 25:75 gives 23 × 60 + 59 = 1439, and " 9 " with "5" gives 545. Digits too long for an
    // integer still count as too large, not as unreadable.
    const struct {
        const char* hour;
        const char* minute;
        int expected;
    } cases[] = {
        {"25", "75", 1439}, {"", "30", 30}, {"14.5", "10", 10},
        {" 9 ", "5", 545},  {"x", "y", 0},  {"99999999999999999999", "0", 23 * 60},
    };
    for (const auto& c : cases)
        EXPECT_EQ(minuteOfDay(QLatin1String(c.hour), QLatin1String(c.minute)), c.expected)
            << c.hour << ":" << c.minute;
}

TEST(PromotionTexts, DecimalsAreReadWholeOrNotAtAll) {
    EXPECT_EQ(readDecimal(QStringLiteral(" 990 ")), 990.0);
    EXPECT_EQ(readDecimal(QStringLiteral("0")), 0.0);
    EXPECT_EQ(readDecimal(QStringLiteral("12.")), 12.0);
    for (const char* bad : {"", "1,250", "1e3", "nan", "inf", "1.2.3", "."})
        EXPECT_FALSE(readDecimal(QLatin1String(bad))) << bad;
}

// A blank query keeps the whole catalog in its order. "abc" finds the second barcode of its
// product, so the search must not stop at the first one.
TEST(PromotionTexts, PickerSearchByNameOrPartOfABarcode) {
    const QList<Product> catalog = {
        product("a", "Cola Zero", {QStringLiteral("8851234567890")}),
        product("b", "Chips", {QStringLiteral("X99"), QStringLiteral("ABC12")}),
        product("c", "Water")};
    const auto ids = [](const QList<Product>& list) {
        QStringList out;
        for (const Product& p : list) out << p.id;
        return out;
    };
    EXPECT_EQ(ids(matchingProducts(catalog, QStringLiteral("  "))), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(ids(matchingProducts(catalog, QStringLiteral("ZERO"))), QStringList{"a"});
    EXPECT_EQ(ids(matchingProducts(catalog, QStringLiteral("4567"))), QStringList{"a"});
    EXPECT_EQ(ids(matchingProducts(catalog, QStringLiteral("abc"))), QStringList{"b"});
    EXPECT_EQ(firstBarcode(catalog[1]), QStringLiteral("X99"));
    EXPECT_EQ(firstBarcode(catalog[2]), QString());
}

}  // namespace
