// The counter services' display snapshots, the till's display after them
// and the reading of typed amounts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/domain/models/cart_state.h"
#include "app/features/till/counter/service_cart.h"
#include "app/features/till/counter/service_display.h"
#include "app/features/till/till_money.h"
#include "money_lines.h"
#include "till_fixture.h"

namespace korvanta {
namespace {

// Tests three free functions of the counter services: the snapshot built from typed service
// arguments, the one that puts the till's cart back on the display, and the reader of typed
// amounts. The snapshot and amount tests are plain calls on values made by hand. The fixture class
// adds nothing of its own and just names the suite that needs a live till, settings cell and
// display bridge. In that suite the order counts: settings, cart, discount and payment preparation
// come first, then the restore, and the last snapshot pushed is compared with the amount the till
// asks.
class CounterTillAfterServices : public testing::TillFixture {};

// The 7% rate is the base of the fee VAT figures below, such as 0.35 on a fee of 5. Tests that
// switch a VAT option change their own copy.
ShopSettings shop() {
    ShopSettings s;
    s.shopName = QStringLiteral("ร้านทดสอบ");
    s.vatRate = 0.07;
    return s;
}

// Keeps the row order, so comparing the result checks the order of the rows as well as which ones
// are there.
QStringList names(const CustomerDisplaySnapshot& s) {
    QStringList out;
    for (const CustomerDisplayLine& l : s.lines) out << l.name;
    return out;
}

TEST(CounterServiceSnapshot, ShowsOnlyTheLinesThatCount) {
    struct Case {
        const char* what;
        ServiceDisplayArgs args;
        bool feeVat;
        QStringList lines;
        double total;
    };
    // An amount brings the fee row with it even when the fee is zero, while untouched arguments
    // give no rows. In the last case the fee VAT is 5 * 0.07 = 0.35, which gets its own row and
    // makes the total 100 + 5 + 0.35 = 105.35.
    const Case cases[] = {
        {"nothing typed", {}, false, {}, 0},
        {"breakdown before an amount",
         {.amountLabel = QStringLiteral("ยอดบิล"),
          .fee = 15,
          .kind = ShopServiceKind::billPay,
          .showBreakdown = true},
         false,
         {QStringLiteral("ยอดบิล"), QStringLiteral("ค่าบริการ")},
         15},
        {"amount without a fee",
         {.amount = 100},
         false,
         {QStringLiteral("ยอด"), QStringLiteral("ค่าบริการ")},
         100},
        {"fee with VAT on top",
         {.amount = 100, .fee = 5, .kind = ShopServiceKind::topup},
         true,
         {QStringLiteral("ยอด"), QStringLiteral("ค่าบริการ"), QStringLiteral("VAT ค่าบริการ")},
         105.35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShopSettings s = shop();
        s.serviceFees.topupVatEnabled = c.feeVat;
        const CustomerDisplaySnapshot snap = serviceSnapshot(s, {}, QStringLiteral("t"), c.args);
        EXPECT_EQ(snap.mode, CustomerDisplayMode::service);
        EXPECT_EQ(names(snap), c.lines);
        EXPECT_DOUBLE_EQ(snap.totalHint, c.total);
        // These two are compared exactly, while totalHint may differ by a few units in the last
        // place. A sum that drifts from 105.35 in binary would fail here.
        EXPECT_EQ(snap.promoTotal, c.total);
        EXPECT_EQ(snap.netTotal, c.total);
    }
}

TEST(CounterServiceSnapshot, BreakdownWithZeroAmountShowsZeroAndTheFee) {
    const CustomerDisplaySnapshot snap =
        serviceSnapshot(shop(), QStringLiteral("  "), QStringLiteral("ชำระบิล"),
                        {.fee = 15, .kind = ShopServiceKind::billPay, .showBreakdown = true});
    // Stops the test on a wrong count, because the next lines index both rows.
    ASSERT_EQ(snap.lines.size(), 2);
    EXPECT_EQ(snap.lines[0].listPrice, 0);
    EXPECT_EQ(snap.lines[1].listPrice, 15);
    EXPECT_EQ(snap.message, QStringLiteral("ชำระบิล"));  // a blank detail adds nothing
    EXPECT_EQ(snap.shopName, QStringLiteral("ร้านทดสอบ"));
}

TEST(CounterServiceSnapshot, FeeVatIsTheGivenVat) {
    ShopSettings s = shop();
    s.vatEnabled = false;  // the fee VAT follows the service switch, not the shop's
    s.serviceFees.topupVatEnabled = true;
    const CustomerDisplaySnapshot snap =
        serviceSnapshot(s, QStringLiteral(" AIS "), QStringLiteral("เติมเงินมือถือ"),
                        {.amount = 100, .fee = 5, .kind = ShopServiceKind::topup});
    // The detail is trimmed and goes on a second line under the title.
    EXPECT_EQ(snap.message, QStringLiteral("เติมเงินมือถือ\nAIS"));
    EXPECT_EQ(snap.lines[1].listPrice, 5);
    // Rows come as amount, fee, fee VAT, so index 2 is 5 * 0.07. The same figure is the VAT of the
    // whole snapshot, since the topped-up amount itself bears none.
    EXPECT_EQ(snap.lines[2].listPrice, 0.35);
    EXPECT_EQ(snap.vatAmount, 0.35);
    EXPECT_EQ(snap.vatEnabled, true);
}

TEST(CounterTillSnapshot, EmptyCartShowsTheWelcome) {
    const CustomerDisplaySnapshot snap = tillSnapshotAfterServices(CartState{}, shop());
    EXPECT_EQ(snap.mode, CustomerDisplayMode::idle);
    EXPECT_TRUE(snap.lines.isEmpty());
    EXPECT_EQ(snap.message, QStringLiteral("ยินดีต้อนรับ"));
    // An empty optional would not equal 0, so the idle snapshot has to carry a real zero.
    EXPECT_EQ(snap.netTotal, 0);
}

struct AfterServicesCase {
    const char* what;
    bool included;
    QList<CartLine> lines;
    double discount;
    double vat, net;
};

// Leaving the services puts the till's cart back on the display with what
// the till asks: its own VAT (exempt lines untaxed, the discount off the
// taxed goods, fee lines with their own VAT), VAT on top in the amount.
TEST_F(CounterTillAfterServices, TheDisplayShowsWhatTheTillAsks) {
    using testing::moneyLine;
    // VAT on top: 100 - 20 = 80 taxed, 80 * 0.07 = 5.60, and 80 + 100 + 5.60 = 185.60. VAT
    // included: 80 * 7 / 107 rounds to 5.23 and the amount stays 180. Top-up: the goods give 7.00
    // and the fee line brings its own 0.70, already inside its 10.70, so VAT is 7.70 and the
    // amount 100 + 300 + 10.70 + 7.00 = 417.70.
    const AfterServicesCase cases[] = {
        {"vat on top, an exempt line, a discount",
         false,
         {moneyLine(QStringLiteral("a"), 100), moneyLine(QStringLiteral("ex"), 100, 1, true)},
         20,
         5.60,
         185.60},
        {"vat included, an exempt line, a discount",
         true,
         {moneyLine(QStringLiteral("a"), 100), moneyLine(QStringLiteral("ex"), 100, 1, true)},
         20,
         5.23,
         180},
        {"goods beside a top-up",
         false,
         {moneyLine(QStringLiteral("a"), 100),
          moneyLine(QStringLiteral("svc_topup_1"), 300, 1, true),
          moneyLine(QStringLiteral("svc_fee_topup_1"), 10.70, 1, false, 0.70)},
         0,
         7.70,
         417.70},
    };
    for (const AfterServicesCase& c : cases) {
        SCOPED_TRACE(c.what);
        ShopSettings settings = cells().read(shopSettingsProvider);
        settings.vatEnabled = true;
        settings.vatRate = 0.07;
        settings.pricesIncludeVat = c.included;
        cells().set(shopSettingsProvider, settings);
        CartState cart;
        cart.lines = c.lines;
        cart.subtotalHint = TillController::cheapSubtotal(c.lines);
        cart.totalsDirty = true;
        till().setCart(cart);
        if (c.discount > 0) till().setCartDiscount(c.discount);
        till().prepareForPayment();
        // Pins the till's own amount first, so a failure further down points at the display and
        // not at the till's sums.
        ASSERT_DOUBLE_EQ(tillAmountDue(cells()), c.net);

        restoreCustomerDisplayAfterServices(cells());
        ASSERT_FALSE(bridge().pushes.isEmpty());
        const CustomerDisplaySnapshot& shown = bridge().pushes.last();
        EXPECT_EQ(shown.mode, CustomerDisplayMode::cart);
        // All three are optionals that are dereferenced below, so an empty one must end the test
        // here.
        ASSERT_TRUE(shown.vatAmount && shown.netTotal && shown.subtotal);
        EXPECT_DOUBLE_EQ(*shown.vatAmount, c.vat);
        EXPECT_DOUBLE_EQ(*shown.netTotal, c.net);
        // The rows add up: with VAT on top the first row is before it.
        EXPECT_DOUBLE_EQ(*shown.subtotal, c.included ? c.net : c.net - c.vat);
    }
}

TEST(CounterAmountText, ReadsPlainDecimalsOnly) {
    // Zero stands for every refused text. Commas and outer spaces are dropped and a bare point at
    // either end is fine, but a third decimal is refused, not rounded. The largest amount taken
    // here is 999,999,999.99, one satang below the refused 1000000000. Exponents are refused even
    // when finite, as 1e3 shows.
    const std::pair<const char*, double> cases[] = {
        {"1,500", 1500},
        {" 25.5 ", 25.5},
        {".5", 0.5},
        {"100.", 100},
        {"999,999,999.99", 999999999.99},
        {"1000000000", 0},
        {"12.345", 0},
        {"", 0},
        {"abc", 0},
        {"12a", 0},
        {"-5", 0},
        {"+5", 0},
        {"1e400", 0},
        {"1e3", 0},
        {"inf", 0},
        {"nan", 0},
        {"1.2.3", 0},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(readServiceAmount(QString::fromUtf8(text)), value) << text;
    EXPECT_EQ(readServiceAmount(QString(400, u'9')), 0);  // too large to be finite
}

}  // namespace
}  // namespace korvanta
