#include "app/features/till/till_money.h"

#include <gtest/gtest.h>

#include "money_lines.h"
#include "till_fixture.h"

namespace korvanta::testing {
namespace {

struct MoneyCase {
    const char* name;
    bool vatOn;
    bool included;
    QList<CartLine> lines;
    double cartDiscount;
    double subtotal, discount, total, vat, due;
};

class TillMoneyTest : public TillFixture, public ::testing::WithParamInterface<MoneyCase> {};

// The re-total of the cart, its VAT and what the customer pays.
TEST_P(TillMoneyTest, Retotal) {
    const MoneyCase& c = GetParam();
    ShopSettings settings = cells().read(shopSettingsProvider);
    settings.vatEnabled = c.vatOn;
    settings.pricesIncludeVat = c.included;
    settings.vatRate = 0.07;
    cells().set(shopSettingsProvider, settings);
    CartState cart;
    cart.lines = c.lines;
    cart.cartDiscount = c.cartDiscount;
    cart.subtotalHint = TillController::cheapSubtotal(c.lines);
    cart.totalsDirty = true;
    till().setCart(cart);
    till().prepareForPayment();
    const CartState& done = till().cart();
    EXPECT_FALSE(done.totalsDirty);
    EXPECT_DOUBLE_EQ(done.coalescedSubtotal, c.subtotal);
    EXPECT_DOUBLE_EQ(done.coalescedDiscount, c.discount);
    EXPECT_DOUBLE_EQ(done.coalescedTotal, c.total);
    EXPECT_DOUBLE_EQ(done.vatAmount, c.vat);
    EXPECT_DOUBLE_EQ(tillAmountDue(done, settings, 0), c.due);
    EXPECT_DOUBLE_EQ(tillAmountDue(done, settings, 40), c.due + 40);
}

const QString kTransfer = QStringLiteral("svc_transfer_1");
const QString kFee = QStringLiteral("svc_fee_transfer_1");

INSTANTIATE_TEST_SUITE_P(
    Cases, TillMoneyTest,
    ::testing::Values(
        MoneyCase{"included107", true, true, {moneyLine("a", 107)}, 0, 107, 0, 107, 7.00, 107},
        MoneyCase{"excluded107", true, false, {moneyLine("a", 107)}, 0, 107, 0, 107, 7.49, 114.49},
        MoneyCase{"included100", true, true, {moneyLine("a", 100)}, 0, 100, 0, 100, 6.54, 100},
        MoneyCase{"exemptAndTaxedWithDiscount",
                  true,
                  true,
                  {moneyLine("ex", 100, 1, true), moneyLine("a", 100)},
                  100,
                  200,
                  100,
                  100,
                  0,
                  100},
        MoneyCase{"feeVatWithShopVatOff",
                  false,
                  true,
                  {moneyLine(kTransfer, 1000, 1, true), moneyLine(kFee, 20, 1, false, 1.31)},
                  0,
                  1020,
                  0,
                  1020,
                  1.31,
                  1020},
        MoneyCase{"discountStopsAtTheGoods",
                  false,
                  true,
                  {moneyLine("a", 100), moneyLine(kTransfer, 1000, 1, true),
                   moneyLine(kFee, 20, 1, false, 1.31)},
                  500,
                  1120,
                  100,
                  1020,
                  1.31,
                  1020},
        MoneyCase{"weighedLineInWholeSatang",
                  false,
                  true,
                  {moneyLine("meat", 89, 0.345)},
                  0,
                  30.71,
                  0,
                  30.71,
                  0,
                  30.71},
        MoneyCase{"weighedLinesAddUpAsShown",
                  true,
                  false,
                  {moneyLine("meat", 89, 0.345), moneyLine("fish", 89, 0.345)},
                  0,
                  61.42,
                  0,
                  61.42,
                  4.30,
                  65.72},
        MoneyCase{
            "discountBeyondTheBill", true, true, {moneyLine("a", 100)}, 150, 100, 100, 0, 0, 0}),
    [](const ::testing::TestParamInfo<MoneyCase>& info) { return std::string(info.param.name); });

TEST(TillAmountDue, DirtyCartsPayTheirQuickTotalPlusVatOnTop) {
    ShopSettings settings;
    settings.vatEnabled = true;
    settings.pricesIncludeVat = false;
    CartState cart;
    cart.lines = {moneyLine("a", 100), moneyLine("ex", 50, 1, true)};
    cart.subtotalHint = 150;
    cart.cartDiscount = 20;
    cart.totalsDirty = true;
    // 130 + 7 % of the taxable 100 - 20.
    EXPECT_DOUBLE_EQ(tillAmountDue(cart, settings, 0), 135.60);
    settings.pricesIncludeVat = true;
    EXPECT_DOUBLE_EQ(tillAmountDue(cart, settings, 0), 130);
}

}  // namespace
}  // namespace korvanta::testing
