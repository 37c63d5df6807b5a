/*
 * Exercises reading a typed custom price and putting it on the till as a one-off line. The plain
 * tests hand raw strings to readCustomPrice; the fixture tests drive the dialog itself. There,
 * open() starts openCustomPrice detached, fill() sets the fields, and add() or a press on cancel
 * ends it, after which done turns true. Outcomes are read from the cart, the shop settings cell,
 * the notice and the focus counter.
 */
#include "app/features/till/sheets/custom_price_dialog.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QKeyEvent>
#include <QLineEdit>
#include <cmath>

#include "app/features/till/till_money.h"
#include "till_sheets_fixture.h"

namespace korvanta {
namespace {

CustomPriceInput entry(const char* price, const char* cost = "", const char* name = "ของ") {
    return {QString::fromUtf8(name), QString::fromUtf8(price), QString::fromUtf8(cost), true};
}

TEST(CustomPriceRead, PricesMustBeFiniteAboveZeroAndAtMostABillion) {
    // The upper limit is inclusive: 1000000000 passes below while 1000000000.01 is refused here.
    // 0.001 rounds to 0.00 at two decimals, so it counts as zero, whereas 0.005 is accepted as
    // 0.01.
    for (const char* bad :
         {"inf", "-inf", "nan", "1e308", "1000000000.01", "-5", "0", "abc", "0.001", "", "   "})
        EXPECT_FALSE(readCustomPrice(entry(bad), 80)) << bad;
    struct Case {
        const char* price;
        double expected;
    };
    // The thousands comma and outer spaces are ignored, and a half in the third decimal goes up:
    // 12.345 reads as 12.35.
    for (const Case& c : {Case{"1,250", 1250}, Case{"12.345", 12.35}, Case{" 0.005 ", 0.01},
                          Case{"1000000000", 1e9}}) {
        const auto read = readCustomPrice(entry(c.price), 80);
        ASSERT_TRUE(read) << c.price;
        EXPECT_DOUBLE_EQ(read->price, c.expected) << c.price;
    }
}

TEST(CustomPriceRead, CostShareFallsBackToTheShopsAndIsClamped) {
    struct Case {
        const char* cost;
        double pct;
    };
    // Text that gives no finite number falls back to the shop's 80, and that includes "inf", which
    // is not clamped to 100. Finite numbers outside 0 to 100 move to the nearer end: 150 gives 100
    // and -3 gives 0.
    for (const Case& c : {Case{"", 80}, Case{"abc", 80}, Case{"nan", 80}, Case{"inf", 80},
                          Case{"150", 100}, Case{"-3", 0}, Case{" 62.5 ", 62.5}}) {
        const auto read = readCustomPrice(entry("100", c.cost), 80);
        ASSERT_TRUE(read);
        EXPECT_DOUBLE_EQ(read->costPercent, c.pct) << c.cost;
    }
    // A name of blanks counts as missing and takes the default; other names are only trimmed.
    EXPECT_EQ(readCustomPrice(entry("5", "", "   "), 80)->name, QStringLiteral("สินค้ากำหนดราคา"));
    EXPECT_EQ(readCustomPrice(entry("5", "", " ชา "), 80)->name, QStringLiteral("ชา"));
    EXPECT_EQ(CustomPriceDialog::percentText(62.5), QStringLiteral("62.5"));
    EXPECT_EQ(CustomPriceDialog::percentText(80), QStringLiteral("80"));
}

class CustomPriceTest : public testing::TillSheetsTest {
public:
    void SetUp() override {
        TillSheetsTest::SetUp();
        notices = openNavigatorWithNotices(700, 800);
    }
    void setShopPercent(double pct) {
        // The whole settings value is read, changed and set again, so the other settings keep what
        // they held.
        ShopSettings s = cells().read(shopSettingsProvider);
        s.approxCostPercent = pct;
        cells().set(shopSettingsProvider, s);
    }
    // Opens the dialog through the till's action; answers it.
    CustomPriceDialog* open() {
        // Reset first, because a test may open several dialogs; a true left from the previous
        // round would let add() return before the new dialog has ended.
        done = false;
        platform::detach(run(), QStringLiteral("custom price test"));
        return waitDialog<CustomPriceDialog>(50);
    }
    QCoro::Task<void> run() {
        co_await openCustomPrice(home, [this] { ++focused; });
        done = true;
    }
    // An unset optional leaves the prefilled text alone, while an empty QString clears the field.
    // The two differ: clearing the cost tests the fallback to the shop's share.
    void fill(CustomPriceDialog* d, const QString& price, std::optional<QString> cost = {},
              std::optional<QString> name = {}) {
        child<QLineEdit>(d, "custom_price_price")->setText(price);
        if (cost) child<QLineEdit>(d, "custom_price_cost")->setText(*cost);
        if (name) child<QLineEdit>(d, "custom_price_name")->setText(*name);
    }
    void add(CustomPriceDialog* d) {
        press(d, "custom_price_add");
        // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(runUntil([&] { return done; }, 50));
    }
    bool done = false;
    // Counts runs of the callback given to openCustomPrice: one after an added line, none after a
    // cancel or a refused price.
    int focused = 0;
};

TEST_F(CustomPriceTest, AddsAOneOffLineWithTheCostShare) {
    setShopPercent(80);
    CustomPriceDialog* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(child<QLineEdit>(d, "custom_price_name")->text(), QStringLiteral("สินค้ากำหนดราคา"));
    EXPECT_EQ(child<QLineEdit>(d, "custom_price_cost")->text(), QStringLiteral("80"));
    EXPECT_EQ(d->focusWidget(), child<QLineEdit>(d, "custom_price_price"));
    writePicture(d, QStringLiteral("custom_price.png"));
    fill(d, QStringLiteral("1,250"), QString());
    add(d);
    ASSERT_EQ(till().cart().lines.size(), 1);
    const CartLine& line = till().cart().lines.first();
    EXPECT_EQ(line.unitPrice, 1250);
    // The cost field was cleared, so the shop's 80 applies: 1250 * 80 / 100 = 1000.
    EXPECT_EQ(line.unitCost, 1000);
    EXPECT_EQ(line.unit, QStringLiteral("รายการ"));
    EXPECT_TRUE(line.productId.startsWith(QStringLiteral("custom_")));
    EXPECT_FALSE(line.vatExempt);
    EXPECT_EQ(cells().read(shopSettingsProvider).approxCostPercent, 80);
    EXPECT_EQ(focused, 1);
}

TEST_F(CustomPriceTest, AClampedCostShareBecomesTheNextStart) {
    setShopPercent(62.5);
    CustomPriceDialog* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(child<QLineEdit>(d, "custom_price_cost")->text(), QStringLiteral("62.5"));
    // 150 is clamped to 100, so the unit cost equals the price of 40. The clamped value, not the
    // typed one, is saved as the shop's share.
    fill(d, QStringLiteral("40"), QStringLiteral("150"), QStringLiteral("   "));
    add(d);
    ASSERT_EQ(till().cart().lines.size(), 1);
    EXPECT_EQ(till().cart().lines.first().unitCost, 40);
    EXPECT_EQ(till().cart().lines.first().name, QStringLiteral("สินค้ากำหนดราคา"));
    EXPECT_EQ(cells().read(shopSettingsProvider).approxCostPercent, 100);

    // A second item right after: its own line, and the dialog starts at 100.
    d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(child<QLineEdit>(d, "custom_price_cost")->text(), QStringLiteral("100"));
    fill(d, QStringLiteral("40"));
    add(d);
    // Both items have the same price, yet the second does not raise the first line's quantity.
    EXPECT_EQ(till().cart().lines.size(), 2);
}

TEST_F(CustomPriceTest, NoVatChosenBySpaceGivesAnExemptLineOutsideTheVatBase) {
    ShopSettings s = cells().read(shopSettingsProvider);
    // VAT is switched on and included in prices so that the zero at the end comes from the exempt
    // line and not from a shop without VAT.
    s.vatEnabled = true;
    s.pricesIncludeVat = true;
    cells().set(shopSettingsProvider, s);
    CustomPriceDialog* d = open();
    ASSERT_NE(d, nullptr);
    QWidget* no = child<QWidget>(d, "custom_price_vat_no");
    no->setFocus();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // sendEvent delivers before it returns, so the checked state can be read straight away.
    QApplication::sendEvent(no, &space);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(no);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_TRUE(a->state().checked);
    // The two choices exclude each other, so choosing "no" must also clear "yes".
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(child<QWidget>(d, "custom_price_vat_yes"))
                     ->state()
                     .checked);
    fill(d, QStringLiteral("107"));
    add(d);
    ASSERT_EQ(till().cart().lines.size(), 1);
    EXPECT_TRUE(till().cart().lines.first().vatExempt);
    EXPECT_EQ(tillVatOf(till().cart(), cells().read(shopSettingsProvider), 0).goodsVat, 0);
}

TEST_F(CustomPriceTest, ABadPriceIsRefusedAndChangesNothing) {
    setShopPercent(80);
    for (const char* bad : {"inf", "1e308", "-5", "0", "abc", "0.001"}) {
        CustomPriceDialog* d = open();
        ASSERT_NE(d, nullptr) << bad;
        fill(d, QString::fromUtf8(bad), QStringLiteral("50"));
        // add() waits for done, so a refused price closes the dialog too; each round therefore
        // opens a new one.
        add(d);
        EXPECT_EQ(noticeText(), QStringLiteral("กรุณาใส่ราคาที่ถูกต้อง")) << bad;
        EXPECT_EQ(notices->current()->durationMs, 4000);
        EXPECT_TRUE(till().cart().lines.isEmpty()) << bad;
        // The typed share of 50 is valid by itself but must not be saved when the price is
        // refused.
        EXPECT_EQ(cells().read(shopSettingsProvider).approxCostPercent, 80) << bad;
        EXPECT_EQ(focused, 0);
    }
}

TEST_F(CustomPriceTest, CancelChangesNothing) {
    CustomPriceDialog* d = open();
    ASSERT_NE(d, nullptr);
    fill(d, QStringLiteral("50"), QStringLiteral("10"));
    press(d, "custom_price_cancel");
    ASSERT_TRUE(runUntil([&] { return done; }, 50));
    EXPECT_TRUE(till().cart().lines.isEmpty());
    EXPECT_EQ(cells().read(shopSettingsProvider).approxCostPercent, 80);
    EXPECT_EQ(focused, 0);
}

TEST_F(CustomPriceTest, TwoItemsInOneMillisecondStayTwoLines) {
    const auto first = readCustomPrice(entry("10"), 80);
    const auto second = readCustomPrice(entry("25"), 80);
    const qint64 now = 1'780'000'000'000;
    const QString id1 = customPriceProductId(till().cart(), now);
    // The first item has to be in the cart before the second id is asked for: customPriceProductId
    // looks there for ids in use, and with the same clock value it moves on from ...000 to ...001.
    ASSERT_TRUE(till().addProduct(customPriceProduct(*first, id1, QString::fromLatin1(kStore))));
    const QString id2 = customPriceProductId(till().cart(), now);
    EXPECT_EQ(id1, QStringLiteral("custom_1780000000000"));
    EXPECT_EQ(id2, QStringLiteral("custom_1780000000001"));
    ASSERT_TRUE(till().addProduct(customPriceProduct(*second, id2, QString::fromLatin1(kStore))));
    ASSERT_EQ(till().cart().lines.size(), 2);
    EXPECT_EQ(till().cart().lines[0].unitPrice, 10);
    EXPECT_EQ(till().cart().lines[1].unitPrice, 25);
    EXPECT_EQ(till().cart().lines[0].qty, 1);

    const Product p = customPriceProduct(*first, id1, QStringLiteral("s"));
    EXPECT_TRUE(p.openPrice);
    EXPECT_EQ(p.stock, 9999);
    EXPECT_FALSE(p.enablePromo);
    EXPECT_TRUE(p.barcodes.isEmpty());
}

}  // namespace
}  // namespace korvanta
