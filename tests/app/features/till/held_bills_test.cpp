/*
 * Exercises parking a cart as a held bill and bringing it back. The till turns its cart into a
 * bill, the held list stores it, and recall takes it out again for one shop and restores it to the
 * till. The tests follow what survives that round trip, how totals are worked out afresh, and how
 * bills of different shops and demo days are kept apart.
 */
#include <gtest/gtest.h>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/receipts/receipt_coupon_store.h"
#include "sale_fixture.h"

namespace korvanta::testing {
namespace {

using E = PosSoundEvent;

class HeldBillsTest : public SaleFixture {
protected:
    HeldBill bill(const QString& id, const QString& storeId) {
        HeldBill b;
        b.id = id;
        b.storeId = storeId;
        b.heldAt = fx.time.now();
        return b;
    }

    QStringList ids(const QList<HeldBill>& bills) {
        QStringList out;
        for (const HeldBill& b : bills) out << b.id;
        return out;
    }
};

TEST_F(HeldBillsTest, HoldAndRecallBringBackCouponDiscountAndMemberButNotDelivery) {
    ReceiptCouponSettings rule;
    rule.enabled = true;
    rule.discountAmount = 15;
    rule.redeemMinSpend = 0;
    const IssuedCoupon coupon =
        fx.run(ReceiptCouponStore::issue(*fx.ctx, fx.time.now(), std::nullopt, QStringLiteral("r"),
                                         QStringLiteral("s"), rule, kShop));
    ring({saleProduct(QStringLiteral("p1"), 100)});
    till().setMember({QStringLiteral("m1"), QStringLiteral("0899999999"), QStringLiteral("บี"), 3});
    ASSERT_EQ(fx.run(till().applyCouponCode(coupon.code)), std::nullopt);
    cells().set(deliveryFeeProvider, 40.0);
    // Drops the sounds made while ringing, so that the hold sound is the only one expected below.
    sounds().clear();

    const HeldBill parked = till().holdBill();
    EXPECT_EQ(parked.storeId, kShop);
    EXPECT_EQ(parked.heldAt, fx.time.now());
    // Holding settles the totals into the bill: 100 less the coupon's 15 is 85. Recall marks them
    // dirty again, so they are worked out anew.
    EXPECT_FALSE(parked.cart.totalsDirty);
    EXPECT_EQ(parked.cart.coalescedTotal, 85);
    EXPECT_EQ(sounds(), QList<E>{E::holdBill});
    EXPECT_TRUE(cart().lines.isEmpty());
    EXPECT_EQ(cells().read(deliveryFeeProvider), 0);
    EXPECT_EQ(display().pushes.last().mode, CustomerDisplayMode::idle);
    held().add(parked);

    // Taking removes the bill from the list, so it can't be recalled twice; the test restores the
    // copy it was given.
    const std::optional<HeldBill> taken = held().takeForStore(parked.id, kShop);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(till().restoreHeld(*taken));
    EXPECT_EQ(sounds().last(), E::recallBill);
    EXPECT_TRUE(cart().totalsDirty);
    EXPECT_EQ(cart().couponCode, coupon.code);
    EXPECT_EQ(cart().cartDiscount, 15);
    EXPECT_EQ(cart().memberId, QStringLiteral("m1"));
    EXPECT_EQ(cells().read(deliveryFeeProvider), 0);
    EXPECT_TRUE(held().state().isEmpty());
}

TEST_F(HeldBillsTest, RecallTotalsAgainstThePromotionsOfNow) {
    Promotion promo;
    promo.id = QStringLiteral("pr1");
    promo.storeId = kShop;
    promo.type = PromoType::percentOff;
    promo.percentOff = 10;
    promo.productIds = {QStringLiteral("p1")};
    promo.startTimeMinutes = 0;
    // The promotion ends at minute 601 of the day. The bill is held while it still runs, at 90,
    // and the two minutes added below carry the clock past its end, so the recalled bill costs
    // 100.
    promo.endTimeMinutes = 10 * 60 + 1;
    cells().set(salePromotionsProvider, QList<Promotion>{promo});
    ring({saleProduct(QStringLiteral("p1"), 100)});
    const HeldBill parked = till().holdBill();
    EXPECT_EQ(parked.cart.coalescedTotal, 90);

    fx.time.advance(2 * 60 * 1000);
    ASSERT_TRUE(till().restoreHeld(parked));
    // Restoring leaves the totals dirty until the coalescing delay has passed, so the clock must
    // move beyond it before they are read.
    fx.time.advance(TillController::kCoalesceDelayMs + 100);
    fx.settle();
    EXPECT_FALSE(cart().totalsDirty);
    EXPECT_EQ(cart().coalescedTotal, 100);
}

TEST_F(HeldBillsTest, ListIsNewestFirstAndTakeOfAnUnknownIdChangesNothing) {
    held().add(bill(QStringLiteral("a"), kShop));
    held().add(bill(QStringLiteral("b"), kShop));
    EXPECT_EQ(ids(held().state()), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(held().take(QStringLiteral("zz")), std::nullopt);
    EXPECT_EQ(ids(held().state()), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(held().take(QStringLiteral("b"))->id, QStringLiteral("b"));
    EXPECT_EQ(ids(held().state()), QStringList{QStringLiteral("a")});
}

TEST_F(HeldBillsTest, DemoDayRollDropsEarlierDemoBillsAndKeepsRealShops) {
    const platform::DateTime now = fx.time.nowUtc();
    const QString today = DemoShop::dailyStoreId(now);
    const QString yesterday = DemoShop::dailyStoreId(now.addSecs(-24 * 3600));
    // The rest of the test needs two different demo shop ids; with equal ones, no bill would count
    // as expired.
    ASSERT_NE(today, yesterday);
    held().add(bill(QStringLiteral("old"), yesterday));
    held().add(bill(QStringLiteral("real"), kShop));
    held().add(bill(QStringLiteral("new"), today));
    const QList<HeldBill> kept = held().clearExpiredDemo(today);
    EXPECT_EQ(ids(kept), (QStringList{QStringLiteral("new"), QStringLiteral("real")}));
    EXPECT_EQ(held().state(), kept);
}

TEST_F(HeldBillsTest, BillOfAnotherShopIsNeitherListedNorRecalled) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    const HeldBill parked = till().holdBill();
    held().add(parked);

    signIn(QStringLiteral("0822222222"));
    EXPECT_TRUE(held().forStore(QStringLiteral("0822222222")).isEmpty());
    EXPECT_EQ(held().takeForStore(parked.id, QStringLiteral("0822222222")), std::nullopt);
    // The till refuses the bill even when handed it directly, so the shop check doesn't rest on
    // the list alone. The bill stays held for its own shop.
    EXPECT_FALSE(till().restoreHeld(parked));
    EXPECT_TRUE(cart().lines.isEmpty());
    EXPECT_EQ(held().state().size(), 1);

    signIn(kShop);
    EXPECT_EQ(ids(held().forStore(kShop)), QStringList{parked.id});
    EXPECT_TRUE(held().takeForStore(parked.id, kShop));
}

TEST_F(HeldBillsTest, HoldWithoutSessionFailsAndKeepsTheCart) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    cells().set(sessionProvider, SessionPtr());
    // The failure must come before the cart is emptied, or the sale would be lost with no bill to
    // recall.
    EXPECT_THROW(till().holdBill(), platform::StateError);
    EXPECT_EQ(cart().lines.size(), 1);
}

}  // namespace
}  // namespace korvanta::testing
