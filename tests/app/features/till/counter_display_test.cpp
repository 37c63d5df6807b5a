// The counter services' display snapshots, the till's display after them
// and the reading of typed amounts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/domain/models/cart_state.h"
#include "app/features/till/counter/service_cart.h"
#include "app/features/till/counter/service_display.h"

namespace korvanta {
namespace {

ShopSettings shop() {
    ShopSettings s;
    s.shopName = QStringLiteral("ร้านทดสอบ");
    s.vatRate = 0.07;
    return s;
}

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
        EXPECT_EQ(snap.promoTotal, c.total);
        EXPECT_EQ(snap.netTotal, c.total);
    }
}

TEST(CounterServiceSnapshot, BreakdownWithZeroAmountShowsZeroAndTheFee) {
    const CustomerDisplaySnapshot snap =
        serviceSnapshot(shop(), QStringLiteral("  "), QStringLiteral("ชำระบิล"),
                        {.fee = 15, .kind = ShopServiceKind::billPay, .showBreakdown = true});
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
    EXPECT_EQ(snap.message, QStringLiteral("เติมเงินมือถือ\nAIS"));
    EXPECT_EQ(snap.lines[1].listPrice, 5);
    EXPECT_EQ(snap.lines[2].listPrice, 0.35);
    EXPECT_EQ(snap.vatAmount, 0.35);
    EXPECT_EQ(snap.vatEnabled, true);
}

TEST(CounterTillSnapshot, EmptyCartShowsTheWelcome) {
    const CustomerDisplaySnapshot snap = tillSnapshotAfterServices(CartState{}, shop());
    EXPECT_EQ(snap.mode, CustomerDisplayMode::idle);
    EXPECT_TRUE(snap.lines.isEmpty());
    EXPECT_EQ(snap.message, QStringLiteral("ยินดีต้อนรับ"));
    EXPECT_EQ(snap.netTotal, 0);
}

TEST(CounterTillSnapshot, CartWithServicesPassesItsOwnVat) {
    CartLine goods;
    goods.productId = QStringLiteral("p1");
    goods.name = QStringLiteral("น้ำ");
    goods.unitPrice = 20;
    goods.qty = 1;
    CartLine fee = goods;
    fee.productId = QStringLiteral("svc_fee_topup_1");
    fee.name = QStringLiteral("ค่าบริการเติมเงิน");
    fee.unitPrice = 5.35;
    CartState cart;
    cart.lines = {goods};
    cart.coalescedTotal = 20;
    cart.vatAmount = 1.31;

    ShopSettings s = shop();
    s.vatEnabled = true;
    s.pricesIncludeVat = false;  // the shop's own rule would add 7 % on top
    const CustomerDisplaySnapshot plain = tillSnapshotAfterServices(cart, s);
    EXPECT_EQ(plain.mode, CustomerDisplayMode::cart);
    EXPECT_DOUBLE_EQ(*plain.netTotal, 21.4);

    cart.lines.append(fee);
    cart.coalescedTotal = 25.35;
    const CustomerDisplaySnapshot withService = tillSnapshotAfterServices(cart, s);
    EXPECT_EQ(names(withService),
              (QStringList{QStringLiteral("น้ำ"), QStringLiteral("ค่าบริการเติมเงิน")}));
    EXPECT_EQ(withService.totalHint, 25.35);
    EXPECT_EQ(withService.vatAmount, 1.31);
    EXPECT_EQ(withService.netTotal, 25.35);
}

TEST(CounterAmountText, ReadsPlainDecimalsOnly) {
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
