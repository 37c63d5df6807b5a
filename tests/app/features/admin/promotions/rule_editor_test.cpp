/*
 * Drives the promotion rule editor through its widgets and checks the rule it hands back when it
 * closes. The fixture signs in, stocks two products, pushes the sheet as a full-screen route and
 * watches that route for its result. A test fills fields by object name, then saves: a valid form
 * closes the route with a Promotion, while a refused one leaves it open and yields nothing. The
 * last tests go through the product picker dialogs that open above the sheet. `open()` has to run
 * before `save()`, which uses the sheet and the watcher stored there.
 */
#include <QComboBox>
#include <QToolButton>

#include "promotions_test_support.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

class RuleEditorTest : public PromotionsTest {
public:
    // The barcodes matter as well as the names: the picker tests search by one and read one back
    // from the gift card.
    void SetUp() override {
        PromotionsTest::SetUp();
        signIn();
        stock({promoProduct("p_cola", QStringLiteral("โคล่า"), 20, "8850001112223"),
               promoProduct("p_chips", QStringLiteral("มันฝรั่ง"), 35, "8850009998887")});
    }
    // Pass a type for a new rule, or `std::nullopt` with an existing rule, which brings its own
    // type. The watcher is attached before time runs, so a close is recorded whenever it happens.
    RuleEditorSheet* open(std::optional<PromoType> type, std::optional<Promotion> existing = {}) {
        sheet = new RuleEditorSheet(*engine.ctx, type, std::move(existing));
        closed = watchClose(pushPosFullScreen(home, RuleEditorSheet::titleFor(false), sheet));
        runFor(30);
        return sheet;
    }
    // An empty result means the sheet did not close, which is how the tests recognise a refused
    // form. Each refusal test therefore also reads the notice to learn the reason.
    std::optional<Promotion> save() {
        sheet->save();
        runFor(30);
        if (!closed->done) return std::nullopt;
        return platform::resultAs<Promotion>(closed->result);
    }
    void TearDown() override {
        // Leave nothing pushed behind the test.
        if (closed && !closed->done) {
            // Only a form that is still open is closed here; after a successful save the route has
            // already finished. `closed` is null if a test never called `open()`.
            if (platform::Route* r = platform::Route::of(sheet)) r->close();
            runFor(20);
        }
        PromotionsTest::TearDown();
    }

    RuleEditorSheet* sheet = nullptr;
    // Filled in by the route watcher: `done` tells whether the route has closed, and `result`
    // holds what it closed with.
    std::shared_ptr<Closed> closed;
};

TEST_F(RuleEditorTest, ANameIsNeededAndTheFormStaysOpen) {
    open(PromoType::percentOff);
    // Spaces alone must count as no name, so the text is trimmed before it is checked.
    type(sheet, "promo_name", QStringLiteral("   "));
    EXPECT_FALSE(save());
    EXPECT_EQ(notice(), QStringLiteral("กรุณาใส่ชื่อโปรโมชั่น"));
    EXPECT_FALSE(closed->done);
}

TEST_F(RuleEditorTest, ANewRuleCarriesEveryStartValue) {
    open(PromoType::percentOff);
    type(sheet, "promo_name", QStringLiteral("  ลดน้ำ  "));
    // Read before `save()`, because that helper runs on for 30 after the sheet has saved and a
    // later reading could differ from `createdAt`.
    const platform::DateTime now = engine.ctx->clock().now();
    const std::optional<Promotion> rule = save();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->name, QStringLiteral("ลดน้ำ"));
    EXPECT_EQ(rule->storeId, kPromoShop);
    // The id is made during the save, so the test can check its length but not its value.
    EXPECT_EQ(rule->id.size(), 36);
    EXPECT_EQ(rule->createdAt, now);
    EXPECT_TRUE(rule->enabled);
    EXPECT_EQ(rule->percentOff, 10);
    EXPECT_EQ(rule->amountOff, 10);
    EXPECT_EQ(rule->buyQty, 2);
    EXPECT_EQ(rule->giftQty, 1);
    EXPECT_EQ(rule->minBillAmount, 500);
    EXPECT_EQ(rule->minUnitPrice, 0);
    EXPECT_EQ(rule->bundleQty, 2);
    EXPECT_EQ(rule->bundlePrice, 99);
    EXPECT_FALSE(rule->startTimeMinutes);  // only the time type keeps its window
    EXPECT_TRUE(rule->categoryIds.isEmpty());
    EXPECT_FALSE(rule->giftProductId);
    // Each step reads as minimum quantity, percent and amount, in the order the row fields are
    // compared in the ladder row test below.
    const QList<PromoLadderStep> ladder = {{5, 5, 0}, {10, 10, 0}};
    EXPECT_EQ(rule->ladder, ladder);
}

TEST_F(RuleEditorTest, TheLadderMinimumPriceMustReadAsZeroOrMore) {
    open(PromoType::qtyLadderBill);
    type(sheet, "promo_name", QStringLiteral("ขั้นบันได"));
    EXPECT_EQ(child<QLineEdit>(sheet, "ladder-min-unit-price")->text(), QStringLiteral("0.0"));
    // An empty field is not read as 0: the save is refused until a number is typed. Zero itself is
    // accepted.
    type(sheet, "ladder-min-unit-price", QString());
    EXPECT_FALSE(save());
    EXPECT_EQ(notice(), QStringLiteral("กรอกราคาต่อชิ้นขั้นต่ำตั้งแต่ 0 บาท"));
    type(sheet, "ladder-min-unit-price", QStringLiteral("0"));
    const std::optional<Promotion> rule = save();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->minUnitPrice, 0);
}

TEST_F(RuleEditorTest, OtherTypesIgnoreTheMinimumPrice) {
    open(PromoType::bundleSet);
    type(sheet, "promo_name", QStringLiteral("ชุด"));
    // The field can be filled for a bundle too, but the 25 must not reach the saved rule, which
    // keeps 0.
    type(sheet, "ladder-min-unit-price", QStringLiteral("25"));
    const std::optional<Promotion> rule = save();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->minUnitPrice, 0);
}

TEST_F(RuleEditorTest, TimesAreHeldToTheDay) {
    open(PromoType::timeCategory);
    type(sheet, "promo_name", QStringLiteral("บ่าย"));
    // 1439 is 23 * 60 + 59, the last minute of the day. Holding each field to its own limit gives
    // that, and so does capping the sum 25 * 60 + 75 = 1575, so the test does not fix which way is
    // used.
    type(sheet, "promo_start_hour", QStringLiteral("25"));
    type(sheet, "promo_start_minute", QStringLiteral("75"));
    // An empty hour counts as 0, so the end is 0 * 60 + 30 = 30. It lies before the start, and the
    // form still saves.
    type(sheet, "promo_end_hour", QString());
    type(sheet, "promo_end_minute", QStringLiteral("30"));
    const std::optional<Promotion> rule = save();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->startTimeMinutes, 1439);
    EXPECT_EQ(rule->endTimeMinutes, 30);
}

TEST_F(RuleEditorTest, LadderRowsSaveInQuantityOrderAndTheLastOneStays) {
    open(PromoType::qtyLadderBill);
    type(sheet, "promo_name", QStringLiteral("ขั้น"));
    // Of the two starting rows, 5 and 10, the second remains and is renumbered as row 0. Its
    // percent of 10 is never typed here, yet it appears in the saved ladder.
    sheet->removeLadderRow(0);
    ASSERT_EQ(sheet->ladderRowCount(), 1);
    EXPECT_FALSE(child<QToolButton>(sheet, "ladder-remove-0")->isEnabled());
    // The call must hold the limit by itself, since it does not pass through the disabled button.
    sheet->removeLadderRow(0);
    EXPECT_EQ(sheet->ladderRowCount(), 1);
    type(sheet, "ladder-min-qty-0", QStringLiteral("10"));
    press(sheet, "ladder-add");
    ASSERT_EQ(sheet->ladderRowCount(), 2);
    // The added row starts at 15, five above the 10 in the row before it.
    EXPECT_EQ(child<QLineEdit>(sheet, "ladder-min-qty-1")->text(), QStringLiteral("15"));
    // Now the rows stand as 10 then 5 on screen; the save sorts them, so the step for 5 comes
    // first.
    type(sheet, "ladder-min-qty-1", QStringLiteral("5"));
    type(sheet, "ladder-percent-1", QStringLiteral("5"));
    type(sheet, "ladder-amount-1", QStringLiteral("20"));
    const std::optional<Promotion> rule = save();
    ASSERT_TRUE(rule);
    const QList<PromoLadderStep> ladder = {{5, 5, 20}, {10, 10, 0}};
    EXPECT_EQ(rule->ladder, ladder);
}

TEST_F(RuleEditorTest, NumberFieldsKeepOnlyDigitsAndThePoint) {
    open(PromoType::percentOff);
    auto* field = child<QLineEdit>(sheet, "promo_percent");
    // The letter, the comma and the minus go, while the point stays. The text is set from code, so
    // the filter is not limited to key presses.
    field->setText(QStringLiteral("1a2,5.5-"));
    EXPECT_EQ(field->text(), QStringLiteral("125.5"));
}

TEST_F(RuleEditorTest, EditingKeepsIdCreationTimeAndRoundsWholeFields) {
    Promotion existing;
    existing.id = QStringLiteral("pr_keep");
    existing.storeId = kPromoShop;
    existing.type = PromoType::freeGift;
    existing.name = QStringLiteral("ซื้อ 2 แถม 1");
    existing.enabled = false;
    // The percent field shows whole numbers, so 12.5 opens as 13. Saving without touching it
    // stores 13, not the original fraction.
    existing.percentOff = 12.5;
    existing.buyQty = 2;
    existing.giftProductId = QStringLiteral("p_missing");
    // One id is in the catalog and one is not. Only the first gets a chip, but both must survive
    // the save, or opening a rule would silently drop products.
    existing.productIds = {QStringLiteral("p_cola"), QStringLiteral("p_gone")};
    existing.createdAt = platform::DateTime::local(2026, 1, 2, 9, 30, 0);
    open(std::nullopt, existing);

    EXPECT_EQ(child<QLineEdit>(sheet, "promo_percent")->text(), QStringLiteral("13"));
    // Not in the catalog: no name, but the id is kept.
    EXPECT_EQ(text(sheet, "promo_gift_name"), QStringLiteral("เลือกสินค้าของแถม"));
    EXPECT_NE(sheet->findChild<QWidget*>(QStringLiteral("promo_chip_p_cola")), nullptr);
    EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("promo_chip_p_gone")), nullptr);

    const std::optional<Promotion> rule = save();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->id, existing.id);
    EXPECT_EQ(rule->createdAt, existing.createdAt);
    EXPECT_FALSE(rule->enabled);
    EXPECT_EQ(rule->percentOff, 13);
    EXPECT_EQ(rule->giftProductId, QStringLiteral("p_missing"));
    EXPECT_EQ(rule->productIds, existing.productIds);
}

TEST_F(RuleEditorTest, TheCategoryListHasNoAllItem) {
    Category drinks{QStringLiteral("c_drink"), kPromoShop, QStringLiteral("เครื่องดื่ม"), 1};
    Product cola = promoProduct("p_cola", QStringLiteral("โคล่า"), 20);
    // `drinks` supplies only its id here; it is the product's category that links the id to the
    // catalog.
    cola.categoryId = drinks.id;
    stock({cola});
    open(PromoType::timeCategory);
    auto* list = child<QComboBox>(sheet, "promo_category");
    ASSERT_GE(list->count(), 1);
    EXPECT_EQ(list->currentIndex(), -1);  // a new rule applies to every category
    // An item with empty data would be an "all" entry, so each item must carry a category id.
    for (int i = 0; i < list->count(); ++i) EXPECT_FALSE(list->itemData(i).toString().isEmpty());
    const int drink = list->findData(drinks.id);
    ASSERT_GE(drink, 0);
    list->setCurrentIndex(drink);
    // `setCurrentIndex` does not emit `activated`, which Qt keeps for a choice by the user, so the
    // test emits it to stand for that choice.
    Q_EMIT list->activated(drink);
    type(sheet, "promo_name", QStringLiteral("ดื่ม"));
    const std::optional<Promotion> rule = save();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->categoryIds, QStringList{drinks.id});
}

TEST_F(RuleEditorTest, MultiPickSearchCancelAndConfirm) {
    open(PromoType::percentOff);
    sheet->setSelectedIds({QStringLiteral("p_cola")});

    press(sheet, "promo_pick_products");
    runFor(30);
    auto* pick = topAs<ProductMultiPickDialog>();
    ASSERT_NE(pick, nullptr);
    // These digits occur inside the barcode of p_chips and not in that of p_cola, so the search
    // covers part of a barcode.
    pick->searchField()->setText(QStringLiteral("99988"));
    ASSERT_EQ(pick->shown().size(), 1);
    EXPECT_EQ(pick->shown().first().id, QStringLiteral("p_chips"));
    pick->toggle(QStringLiteral("p_chips"), true);
    press(pick, "pick_cancel");
    runFor(30);
    EXPECT_EQ(sheet->selectedIds(), QStringList{"p_cola"});

    press(sheet, "promo_pick_products");
    runFor(30);
    pick = topAs<ProductMultiPickDialog>();
    ASSERT_NE(pick, nullptr);
    // The dialog opens again from the sheet's own selection. The count of 0 after p_cola is
    // cleared also shows that the cancelled tick on p_chips was not kept.
    pick->toggle(QStringLiteral("p_cola"), false);
    EXPECT_EQ(child<QAbstractButton>(pick, "pick_confirm")->text(), QStringLiteral("ตกลง (0)"));
    press(pick, "pick_confirm");
    runFor(30);
    EXPECT_TRUE(sheet->selectedIds().isEmpty());
    EXPECT_TRUE(child<QLabel>(sheet, "promo_no_products")->isVisibleTo(sheet));
}

TEST_F(RuleEditorTest, SinglePickSetsTheGift) {
    open(PromoType::billSpendGift);
    sheet->pickGift();
    runFor(30);
    auto* pick = topAs<ProductSinglePickDialog>();
    ASSERT_NE(pick, nullptr);
    // One choice is enough: there is no confirm step, and the sheet has the gift once the events
    // have run.
    pick->choose(QStringLiteral("p_chips"));
    runFor(30);
    EXPECT_EQ(sheet->giftId(), QStringLiteral("p_chips"));
    EXPECT_EQ(text(sheet, "promo_gift_name"), QStringLiteral("มันฝรั่ง"));
    EXPECT_EQ(text(sheet, "promo_gift_barcode"), QStringLiteral("8850009998887"));
}

}  // namespace
