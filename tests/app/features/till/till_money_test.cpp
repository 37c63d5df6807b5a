/*
 * Checks the till's totals, VAT and amount due, first against hand-worked bills and at the end
 * against a second calculation done wholly in integer satang. In those two groups a cart marked
 * dirty goes into the real controller, prepareForPayment re-totals it, and the figures are read
 * from the resulting cart; shop settings are written first because they decide the VAT. In
 * between, carts that stay dirty are passed straight to tillAmountDue and withTillMoney. Each line
 * is rounded to whole satang before the lines are added, and the expected values depend on that
 * order.
 */
#include "app/features/till/till_money.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "app/domain/models/customer_display_snapshot.h"
#include "app/domain/models/money.h"
#include "money_lines.h"
#include "till_fixture.h"

namespace korvanta::testing {
namespace {

// Filled by position, so the field order is part of each case: switches, lines and the discount
// asked for come first, the five expected figures last. discount can be less than cartDiscount, as
// where 500 asked on 100 of goods gives 100.
struct MoneyCase {
    // Becomes part of the test's name, so gtest needs it unique and made of letters, digits and
    // underscores.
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
    // Must reach the cell before the cart is re-totalled. The same local copy is later handed to
    // tillAmountDue, so both use one rate and mode.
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
    // The last argument is added after VAT: 40 more raises the amount due by just 40, even with
    // VAT on top.
    EXPECT_DOUBLE_EQ(tillAmountDue(done, settings, 40), c.due + 40);
}

const QString kTransfer = QStringLiteral("svc_transfer_1");
const QString kFee = QStringLiteral("svc_fee_transfer_1");

// Two lines of 89 x 0.345 = 30.705 round to 30.71 each and so sum to 61.42, not 61.41. A discount
// comes off taxed goods first: 100 off one exempt and one taxed line of 100 leaves no VAT. The
// transfer and fee lines take no discount: 500 asked with 100 of goods grants 100, leaving 1120 -
// 100 = 1020. The fee's own VAT of 1.31 counts even with shop VAT off. On top of 377.50, 7 % is
// exactly 26.425 and gives 26.43.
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
            "discountBeyondTheBill", true, true, {moneyLine("a", 100)}, 150, 100, 100, 0, 0, 0},
        // Exact halves of a satang round up, never the binary product's 9.3449...
        MoneyCase{"halfSatangWeighed",
                  false,
                  true,
                  {moneyLine("pork", 89, 0.105)},
                  0,
                  9.35,
                  0,
                  9.35,
                  0,
                  9.35},
        MoneyCase{"halfSatangWeighedVatIncluded",
                  true,
                  true,
                  {moneyLine("beef", 905, 3.921)},
                  0,
                  3548.51,
                  0,
                  3548.51,
                  232.15,
                  3548.51},
        MoneyCase{"vatOnTopOverAnExactHalf",
                  true,
                  false,
                  {moneyLine("a", 159.42), moneyLine("b", 173.26), moneyLine("c", 44.82)},
                  0,
                  377.50,
                  0,
                  377.50,
                  26.43,
                  403.93}),
    [](const ::testing::TestParamInfo<MoneyCase>& info) { return std::string(info.param.name); });

TEST(TillAmountDue, DirtyCartsPayTheirQuickTotalPlusVatOnTop) {
    ShopSettings settings;
    // The rate is not set here, so the 135.60 below rests on the default rate of ShopSettings
    // being 7 %.
    settings.vatEnabled = true;
    settings.pricesIncludeVat = false;
    CartState cart;
    cart.lines = {moneyLine("a", 100), moneyLine("ex", 50, 1, true)};
    cart.subtotalHint = 150;
    cart.cartDiscount = 20;
    cart.totalsDirty = true;
    // 130 + 7 % of the taxable 100 - 20.
    EXPECT_DOUBLE_EQ(tillAmountDue(cart, settings, 0), 135.60);
    // With VAT already in the prices nothing is added, so 150 - 20 = 130 stands.
    settings.pricesIncludeVat = true;
    EXPECT_DOUBLE_EQ(tillAmountDue(cart, settings, 0), 130);
}

// The display's rows for a cart: the lines less the discount row make the
// first row, and a split's part lists what the other payments take.
TEST(TillDisplayMoney, TheDiscountAndTheSplitsOtherPartMakeTheListAddUp) {
    // amount is what this payment takes and bill the whole sum when it is split: 195 - 52 leaves
    // 143 elsewhere. No bill, or one smaller than the amount, leaves elsewhere empty.
    struct Case {
        const char* name;
        bool vatOn;
        double discount;
        double amount;
        std::optional<double> bill;
        std::optional<double> shownDiscount;
        double subtotal, vat, net;
        std::optional<double> elsewhere;
    };
    // Lines of 100 and 95.
    const Case cases[] = {
        {"no discount", false, 0, 195, std::nullopt, std::nullopt, 195, 0, 195, std::nullopt},
        {"a bill discount", false, 15, 180, std::nullopt, 15, 180, 0, 180, std::nullopt},
        {"VAT on top", true, 15, 192.6, std::nullopt, 15, 180, 12.6, 192.6, std::nullopt},
        {"a split's part", false, 0, 52, 195, std::nullopt, 195, 0, 52, 143},
        {"a split's part, VAT on top", true, 15, 92.6, 192.6, 15, 180, 12.6, 92.6, 100},
        {"a bill below the part is the part", false, 0, 195, 100, std::nullopt, 195, 0, 195,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShopSettings settings;
        settings.vatEnabled = c.vatOn;
        settings.vatRate = 0.07;
        settings.pricesIncludeVat = false;
        CartState cart;
        cart.lines = {moneyLine("a", 100), moneyLine("b", 95)};
        cart.subtotalHint = 195;
        cart.cartDiscount = c.discount;
        cart.totalsDirty = true;
        CustomerDisplaySnapshot s;
        s.mode = CustomerDisplayMode::cart;
        for (const CartLine& l : cart.lines) s.lines.append(CustomerDisplayLine::fromCart(l));
        const CustomerDisplaySnapshot out = withTillMoney(s, cart, settings, c.amount, c.bill);
        // These comparisons are exact, so the results must be the same doubles as the literals;
        // 12.600000000000001 in place of 12.6 would fail.
        EXPECT_EQ(out.discountAmount, c.shownDiscount);
        EXPECT_EQ(out.subtotal, c.subtotal);
        EXPECT_EQ(out.vatAmount, c.vat);
        EXPECT_EQ(out.netTotal, c.net);
        EXPECT_EQ(out.paidElsewhere, c.elsewhere);
    }
}

// An independent model in integer satang: n / d, halves away from zero.
qint64 halfAway(qint64 n, qint64 d) { return n >= 0 ? (2 * n + d) / (2 * d) : -halfAway(-n, d); }

// The price nearest above 'near' (satang) whose product with the quantity
// (thousandths) ends in exactly half a satang, or 'near' where none does.
qint64 halfPrice(qint64 thousandths, qint64 near) {
    // Seeks p with p * thousandths leaving 500 modulo 1000; dividing by the common factor g leaves
    // the smaller modulus m. For 345, g = 5 and m = 200, and 69 * 100 = 6900 leaves 100, so p =
    // 100. A near of 8950 then gives 9100, and 9100 * 345 = 3139500 ends in 500.
    const qint64 g = std::gcd(thousandths, qint64(1000));
    // A quantity divisible by 8 has no solution: its products modulo 1000 are multiples of 8, and
    // 500 is not.
    if (500 % g != 0) return near;
    const qint64 m = 1000 / g;
    // The search ends within m steps, as thousandths / g and m share no factor, so exactly one p
    // below m fits.
    qint64 p = 0;
    while ((p * (thousandths / g)) % m != (500 / g) % m) ++p;
    // Adding whole multiples of m keeps the remainder, and rounding near up makes the price no
    // lower than near.
    return p + m * ((near + m - 1) / m);
}

class TillMoneyReference : public TillFixture {};

// Random bills of weighed and counted lines, many of them exact halves of a
// satang, re-totalled by the till with VAT included and on top, each figure
// against the integer model.
TEST_F(TillMoneyReference, TwoThousandWeighedBillsMatchTheIntegerModel) {
    // The fixed seed makes runs repeat, though how the distribution maps the numbers is left to
    // the standard library, so another library may draw different bills.
    std::mt19937 rng(20261218);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int halves = 0;
    for (int bill = 0; bill < 2000; ++bill) {
        const bool included = bill % 2 == 0;
        ShopSettings settings = cells().read(shopSettingsProvider);
        settings.vatEnabled = true;
        settings.pricesIncludeVat = included;
        settings.vatRate = 0.07;
        cells().set(shopSettingsProvider, settings);

        CartState cart;
        qint64 subtotal = 0;
        qint64 taxedGoods = 0;
        const int lineCount = pick(1, 6);
        for (int i = 0; i < lineCount; ++i) {
            const bool weighed = pick(0, 3) != 0;
            const qint64 thousandths = weighed ? pick(1, 5000) : 1000 * pick(1, 5);
            qint64 price = pick(1, 120000);
            // Three weighed lines in four land on an exact half where one exists.
            if (weighed && pick(0, 3) != 0) price = halfPrice(thousandths, price);
            if ((price * thousandths) % 1000 == 500) ++halves;
            const bool exempt = pick(0, 4) == 0;
            // The till gets binary doubles while the model keeps the integers, so an error from
            // the conversion shows as a difference.
            CartLine line = moneyLine(QStringLiteral("p%1").arg(i), double(price) / 100,
                                      double(thousandths) / 1000, exempt);
            line.byWeight = weighed;
            cart.lines.append(line);
            // Rounded per line, before the sum: 8900 * 105 = 934500 gives (2 * 934500 + 1000) /
            // 2000 = 935 satang.
            const qint64 gross = halfAway(price * thousandths, 1000);
            ASSERT_EQ(line.grossSatang(), gross) << price << " x " << thousandths;
            subtotal += gross;
            if (!exempt) taxedGoods += gross;
        }
        // Capped at 50.00 and at the subtotal, so the model's total cannot fall below zero and
        // needs no limit of its own.
        const qint64 discount =
            pick(0, 2) == 0 ? pick(0, int(std::min<qint64>(subtotal, 5000))) : 0;
        cart.cartDiscount = double(discount) / 100;
        cart.subtotalHint = TillController::cheapSubtotal(cart.lines);
        cart.totalsDirty = true;
        till().setCart(cart);
        till().prepareForPayment();
        const CartState& done = till().cart();

        // The discount is taken from the taxed goods alone and may exceed them when exempt lines
        // make up the rest; the VAT is then 0.
        const qint64 taxable = taxedGoods - discount;
        const qint64 vat = taxable <= 0 ? 0
                           : included   ? halfAway(taxable * 7, 107)
                                        : halfAway(taxable * 7, 100);
        const qint64 total = subtotal - discount;
        SCOPED_TRACE(::testing::Message()
                     << "bill " << bill << (included ? " included" : " on top"));
        EXPECT_EQ(money::toSatang(done.coalescedSubtotal), subtotal);
        EXPECT_EQ(money::toSatang(done.coalescedTotal), total);
        EXPECT_EQ(money::toSatang(done.vatAmount), vat);
        EXPECT_EQ(money::toSatang(tillAmountDue(done, settings, 0)),
                  included ? total : total + vat);
        // Stops at the first bill that differs, so one error does not print a report for each bill
        // after it.
        if (HasFailure()) return;
    }
    EXPECT_GT(halves, 2000);  // the cases that matter were in the draw
}

}  // namespace
}  // namespace korvanta::testing
