// The customer display's money for a cart as the pay sheet and the cart
// panel push it: the till's own VAT and the amount the customer pays.

#include <gtest/gtest.h>

#include "app/core/ui/pos_button.h"
#include "app/domain/models/money.h"
#include "app/features/customer_display/customer_display_page.h"
#include "app/features/till/cart/cart_panel.h"
#include "app/features/till/till_money.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "cart_panel_fixture.h"
#include "money_lines.h"
#include "pay_fixture.h"

namespace korvanta::testing {
namespace {

// Shared by the shop settings and the expected QR payload, so a payload comparison can differ only
// in the amount.
const QString kPromptPayId = QStringLiteral("0812345678");

struct DisplayMoneyCase {
    const char* name;
    bool pricesIncludeVat;
    QList<CartLine> lines;
    double vat;
    double net;
};

// On top, 107 at 7 % gives 7.49 VAT and 114.49 to pay. An exempt line adds no VAT, so 100 stays
// 100. In the transfer, VAT is counted on the 20 fee alone: 20 × 7 / 107 rounds to 1.31, already
// inside the 1020.
const DisplayMoneyCase kDisplayMoney[] = {
    {"vatOnTop", false, {moneyLine(QStringLiteral("a"), 107)}, 7.49, 114.49},
    {"exemptWithVatIncluded", true, {moneyLine(QStringLiteral("rice"), 100, 1, true)}, 0, 100},
    {"transferWithItsFee",
     true,
     {moneyLine(QStringLiteral("svc_transfer_1"), 1000, 1, true),
      moneyLine(QStringLiteral("svc_fee_transfer_1"), 20, 1, false, 1.31)},
     1.31,
     1020},
};

std::string caseName(const ::testing::TestParamInfo<DisplayMoneyCase>& info) {
    return info.param.name;
}

// The case's cart on the till, re-totalled, in a shop with VAT on at 7 %.
void putOnTill(platform::ProviderContainer& cells, const DisplayMoneyCase& c) {
    // The settings go in before the cart is totalled, because the VAT depends on them. Starting
    // from the current settings keeps the fields the case doesn't name.
    ShopSettings settings = cells.read(shopSettingsProvider);
    settings.vatEnabled = true;
    settings.vatRate = 0.07;
    settings.pricesIncludeVat = c.pricesIncludeVat;
    settings.promptPayId = kPromptPayId;
    cells.set(shopSettingsProvider, settings);
    CartState cart;
    cart.lines = c.lines;
    cart.subtotalHint = TillController::cheapSubtotal(c.lines);
    // The cart is handed over marked dirty with just a subtotal hint; prepareForPayment then
    // settles the totals at once, so callers can read them without waiting.
    cart.totalsDirty = true;
    tillController(cells).setCart(cart);
    tillController(cells).prepareForPayment();
}

void expectMoney(const CustomerDisplaySnapshot& shown, const DisplayMoneyCase& c) {
    // Both amounts are optional, and the assertion leaves this helper before an empty one is
    // dereferenced. It doesn't stop the calling test, which carries on with its next line.
    ASSERT_TRUE(shown.vatAmount && shown.netTotal);
    EXPECT_DOUBLE_EQ(*shown.vatAmount, c.vat);
    EXPECT_DOUBLE_EQ(*shown.netTotal, c.net);
}

class PayDisplayMoney : public PayFixture,
                        public ::testing::WithParamInterface<DisplayMoneyCase> {};

TEST_P(PayDisplayMoney, TheCartAndThePromptPayQrShowTheTillsVatAndTheAmountDue) {
    const DisplayMoneyCase& c = GetParam();
    putOnTill(cells(), c);
    // The sheet's own total is checked first, so a wrong figure on the display can be told apart
    // from a wrong bill.
    EXPECT_DOUBLE_EQ(s().billTotal(), c.net);
    s().restorePayCustomerDisplay();
    expectMoney(shownOnDisplay(), c);

    fx.run(s().openPromptPayQrAgain());
    const CustomerDisplaySnapshot qr = shownOnDisplay();
    EXPECT_EQ(qr.mode, CustomerDisplayMode::promptPay);
    expectMoney(qr, c);
    // The QR asks for the amount the display shows.
    EXPECT_EQ(qr.promptPayPayload, PromptPayQr::buildPayload(kPromptPayId, c.net));
}

INSTANTIATE_TEST_SUITE_P(Cases, PayDisplayMoney, ::testing::ValuesIn(kDisplayMoney), caseName);

class PanelDisplayMoney : public CartScreenTest,
                          public ::testing::WithParamInterface<DisplayMoneyCase> {
public:
    void SetUp() override {
        CartScreenTest::SetUp();
        notices = openNavigatorWithNotices(340, 800);
    }
    void TearDown() override {
        // A test may end with the join dialog still open. Completing it here lets the waiting
        // coroutine finish before the base fixture is torn down; the check is needed because some
        // tests have already completed it.
        if (!dialogClosed.isCompleted()) dialogClosed.complete();
        CartScreenTest::TearDown();
    }
    platform::Completer<void> dialogClosed;
};

TEST_P(PanelDisplayMoney, TheJoinQrAndTheCartAfterItShowWhatThePanelShows) {
    const DisplayMoneyCase& c = GetParam();
    putOnTill(cells(), c);
    // These are the panel's figures worked out directly from the same cart and settings, so the
    // pushes below are held to what the cashier would see.
    const CartFigures shownOnPanel =
        CartFigures::of(till().cart(), cells().read(shopSettingsProvider), false, 0);
    EXPECT_DOUBLE_EQ(shownOnPanel.vat, c.vat);
    EXPECT_DOUBLE_EQ(shownOnPanel.net, c.net);

    CartPanel::Openers openers;
    platform::Completer<void>* closed = &dialogClosed;
    openers.joinQrDialog = [closed](QWidget*, QString) -> QCoro::Task<void> { co_await *closed; };
    auto* panel = new CartPanel(*engine.ctx, {}, std::nullopt, openers, home);
    panel->setGeometry(0, 0, 340, 800);
    panel->show();
    step();
    child<PosButton>(panel, "cart_join_qr")->click();
    step();
    ASSERT_FALSE(bridge().pushes.isEmpty());
    EXPECT_EQ(bridge().pushes.last().qrChannelId, QStringLiteral("member_join"));
    expectMoney(bridge().pushes.last(), c);

    // Ending the dialog must put the cart back on the display with its money intact, not just drop
    // the QR.
    dialogClosed.complete();
    step();
    EXPECT_EQ(bridge().pushes.last().mode, CustomerDisplayMode::cart);
    expectMoney(bridge().pushes.last(), c);
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelDisplayMoney, ::testing::ValuesIn(kDisplayMoney), caseName);

// Goods 200.50 less a bill discount of 13.50, VAT 7 % on top: 200.09 due, of
// which 13.09 VAT. The customer's page shows the till's rows, adding up, and
// closing the join card there hands the same rows back to the till.
TEST_F(PanelDisplayMoney, VatOnTopRowsReachThePageAndSurviveTheJoinCardsClose) {
    ShopSettings settings = cells().read(shopSettingsProvider);
    settings.vatEnabled = true;
    settings.vatRate = 0.07;
    settings.pricesIncludeVat = false;
    cells().set(shopSettingsProvider, settings);
    CartState cart;
    cart.lines = {moneyLine(QStringLiteral("a"), 200.5)};
    cart.subtotalHint = TillController::cheapSubtotal(cart.lines);
    cart.totalsDirty = true;
    till().setCart(cart);
    // 200.50 less 13.50 leaves 187, and 7 % of that is 13.09. No prepareForPayment is called here,
    // so the wait below has to cover the re-total as well.
    till().setCartDiscount(13.5);

    CustomerDisplayPage page(*customer().engine.ctx);
    page.resize(1280, 800);
    page.show();
    // Runs the till and the customer's side in turn, since a change on one reaches the other only
    // after both have had a chance to work. It gives up after 400 rounds, and the final call to
    // done() also counts a condition met in the last round.
    auto untilBoth = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); ++i) {
            step();
            customer().follow();
            QApplication::processEvents();
        }
        return done();
    };
    struct Rows {
        double subtotal, vat, net;
    };
    const Rows want{187, 13.09, 200.09};
    // A missing amount becomes -1, which matches none of the wanted rows, so an absent value fails
    // instead of passing as zero.
    auto rowsOf = [](const CustomerDisplaySnapshot& s) {
        return Rows{s.subtotal.value_or(-1), s.vatAmount.value_or(-1), s.netTotal.value_or(-1)};
    };
    // The comparison is exact on purpose: a figure such as 13.090000001 on either side would count
    // as a mismatch.
    auto same = [](Rows a, Rows b) {
        return a.subtotal == b.subtotal && a.vat == b.vat && a.net == b.net;
    };
    auto pageRows = [&] {
        const CustomerDisplayMoney& m = page.view().money;
        return Rows{m.subtotal, m.vatAmount, m.netTotal};
    };

    ASSERT_TRUE(untilBoth([&] { return same(pageRows(), want); }))
        << pageRows().subtotal << " " << pageRows().vat << " " << pageRows().net;
    // The page already agrees; this checks that the till's own bridge holds the same rows.
    EXPECT_TRUE(same(rowsOf(bridge().current()), want));

    CartPanel::Openers openers;
    platform::Completer<void>* closed = &dialogClosed;
    openers.joinQrDialog = [closed](QWidget*, QString) -> QCoro::Task<void> { co_await *closed; };
    auto* panel = new CartPanel(*engine.ctx, {}, std::nullopt, openers, home);
    panel->setGeometry(0, 0, 340, 800);
    panel->show();
    step();
    child<PosButton>(panel, "cart_join_qr")->click();
    QWidget* overlay = nullptr;
    ASSERT_TRUE(untilBoth([&] {
        // The condition also stores the overlay it finds, so the pointer is ready for the click
        // once the wait succeeds.
        overlay = page.findChild<QWidget*>(QStringLiteral("member-join-qr-overlay"));
        return overlay != nullptr;
    }));
    EXPECT_TRUE(same(pageRows(), want));
    // The card is closed from the customer's page while dialogClosed is still pending. The return
    // to cart mode therefore comes from that close and not from the till's dialog ending.
    ASSERT_TRUE(click(overlay, "member_join_qr_close"));
    ASSERT_TRUE(untilBoth([&] { return bridge().current().mode == CustomerDisplayMode::cart; }));
    EXPECT_TRUE(same(rowsOf(bridge().current()), want))
        << rowsOf(bridge().current()).subtotal << " " << rowsOf(bridge().current()).vat << " "
        << rowsOf(bridge().current()).net;
    EXPECT_TRUE(same(pageRows(), want));
}

class PayDiscountDisplay : public PayFixture {};

// The open sheet re-totals at once and the customer sees it, VAT and all.
TEST_F(PayDiscountDisplay, ADiscountSetOrClearedOnTheSheetReachesTheDisplay) {
    setSettings([](ShopSettings& st) {
        st.vatEnabled = true;
        st.vatRate = 0.07;
        st.pricesIncludeVat = false;
    });
    ring({saleProduct(QStringLiteral("p1"), 107)});
    s().restorePayCustomerDisplay();
    ASSERT_DOUBLE_EQ(*shownOnDisplay().netTotal, 114.49);

    // The answer is set before editDiscount runs, because that call asks for it. 107 less 7 is
    // 100, VAT adds 7, and 107 is due. Clearing the discount brings back 114.49.
    ui.discountAnswer = 7;
    fx.run(s().editDiscount());
    EXPECT_DOUBLE_EQ(*shownOnDisplay().vatAmount, 7);
    EXPECT_DOUBLE_EQ(*shownOnDisplay().netTotal, 107);
    EXPECT_DOUBLE_EQ(s().billTotal(), 107);

    s().clearDiscount();
    EXPECT_DOUBLE_EQ(*shownOnDisplay().netTotal, 114.49);
}

// What the customer reads adds up: the lines, less the discount row, make
// the first row; a part of a split lists what the other payments take.
TEST_F(PayDiscountDisplay, TheLinesTheDiscountAndTheSplitsOtherPartAddUp) {
    struct Case {
        const char* name;
        bool vatOnTop;
        QList<double> prices;
        double discount;
        QString typed;  // the part paid by PromptPay, empty for the whole bill
        // Empty means no discount row at all, which is not the same as a row showing 0.
        std::optional<double> shownDiscount;
        double subtotal, vat, net;
        std::optional<double> elsewhere;
    };
    // With VAT on top, 195 less 15 is 180, plus 12.60 VAT makes 192.60. In a split the subtotal
    // stays that of the whole bill while net is just the typed part: 152 less 2 is 150, of which
    // 50 is paid here and 100 elsewhere.
    const Case cases[] = {
        {"discount, VAT off", false, {100, 95}, 15, {}, 15, 180, 0, 180, std::nullopt},
        {"discount, VAT on top", true, {100, 95}, 15, {}, 15, 180, 12.6, 192.6, std::nullopt},
        {"no discount", false, {100, 95}, 0, {}, std::nullopt, 195, 0, 195, std::nullopt},
        {"a split's part",
         false,
         {100, 52},
         0,
         QStringLiteral("52"),
         std::nullopt,
         152,
         0,
         52,
         100},
        {"a split's part after a discount",
         false,
         {100, 52},
         2,
         QStringLiteral("50"),
         2,
         150,
         0,
         50,
         100},
    };
    // Numbers the rounds so that each case rings products with fresh ids, such as p1-0 and then
    // p2-0.
    int turn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++turn;
        setSettings([&](ShopSettings& st) {
            st.vatEnabled = c.vatOnTop;
            st.vatRate = 0.07;
            st.pricesIncludeVat = false;
            st.promptPayId = kPromptPayId;
        });
        QList<Product> products;
        for (qsizetype i = 0; i < c.prices.size(); ++i)
            products.append(saleProduct(QStringLiteral("p%1-%2").arg(turn).arg(i), c.prices[i]));
        // The rounds share one fixture, so the cart and the discount are both cleared before the
        // next case sets its own.
        till().clearCart();
        ring(products);
        s().clearDiscount();
        if (c.discount > 0) {
            ui.discountAnswer = c.discount;
            fx.run(s().editDiscount());
        }
        if (c.typed.isEmpty()) {
            s().restorePayCustomerDisplay();
        } else {
            // The amount has to be typed before the QR opens, as it decides which part of the bill
            // the QR asks for.
            type(c.typed);
            fx.run(s().openPromptPayQrAgain());
        }
        const CustomerDisplaySnapshot shown = shownOnDisplay();
        // These compare optionals, so an empty value equals only an empty one. With VAT off the
        // amount must still be present as 0.
        EXPECT_EQ(shown.discountAmount, c.shownDiscount);
        EXPECT_EQ(shown.subtotal, c.subtotal);
        EXPECT_EQ(shown.vatAmount, c.vat);
        EXPECT_EQ(shown.netTotal, c.net);
        EXPECT_EQ(shown.paidElsewhere, c.elsewhere);
        // The sum is kept in whole satang to avoid floating-point drift: 10000 + 9500 less 1500
        // gives 18000, the 180 of the first row.
        qint64 listed = 0;
        for (const CustomerDisplayLine& l : shown.lines) listed += money::toSatang(l.lineTotal());
        EXPECT_EQ(listed - money::toSatang(shown.discountAmount.value_or(0)),
                  money::toSatang(c.subtotal));
        // Empties the typed amount so that a split's part isn't carried into the next case.
        type(QString());
    }
}

}  // namespace
}  // namespace korvanta::testing
