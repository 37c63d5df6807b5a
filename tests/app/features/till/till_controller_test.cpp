/*
 * Tests the controller that owns the till's cart, using a small catalogue built anew for each cart
 * test. Calls change the cart in its provider cell, and the checks read back that cell, the
 * recorded sounds, the flash message and the snapshots sent to the customer display. Changes mark
 * the totals dirty until a quiet period has passed or a call settles them at once; a test clock
 * crosses that period without real waiting. The closing test sets up the module without the cart
 * fixture and shows that the cell and the accessor lead to the same controller.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/domain/models/money.h"
#include "app/features/till/till_money.h"
#include "app/services/sync/till_runtime_cells.h"
#include "till_fixture.h"

namespace korvanta::testing {
namespace {

using E = PosSoundEvent;

// Adds one product for each way of pricing: p1 has wholesale tiers, p2 a fixed price, meat is sold
// by weight and open takes its price at the till. The tests reach them by barcode, so the codes
// here must match those they scan.
class TillCartTest : public TillFixture {
protected:
    void SetUp() override {
        TillFixture::SetUp();
        Product p1 = product(QStringLiteral("p1"), 10, {QStringLiteral("8850001")});
        p1.enableWholesale = true;
        // Each tier is a starting quantity and a unit price: one or two pieces cost 10 each, three
        // or more cost 9 each.
        p1.wholesaleTiers = {{1, 10}, {3, 9}};
        catalog().upsert(p1);
        catalog().upsert(product(QStringLiteral("p2"), 20, {QStringLiteral("8850002")}));
        Product weighed = product(QStringLiteral("meat"), 89, {QStringLiteral("2000001")});
        weighed.byWeight = true;
        catalog().upsert(weighed);
        Product open = product(QStringLiteral("open"), 0, {QStringLiteral("2000002")});
        open.openPrice = true;
        catalog().upsert(open);
    }

    // Lists the products in cart order, so comparing the result checks the position of lines as
    // well as their presence.
    QStringList productIds() {
        QStringList ids;
        for (const CartLine& l : cart().lines) ids << l.productId;
        return ids;
    }

    // Builds a line that has no catalogue product behind it. Exemption and VAT amount exclude each
    // other: without an amount the line is exempt, with one it is taxable and carries that amount.
    static CartLine serviceLine(const QString& productId, double price,
                                std::optional<double> serviceVat = std::nullopt) {
        CartLine l;
        l.lineId = productId + QStringLiteral("_line");
        l.productId = productId;
        l.name = productId;
        l.unitPrice = price;
        l.qty = 1;
        l.vatExempt = !serviceVat;
        l.serviceVatAmount = serviceVat;
        return l;
    }

    // The phone is stored exactly as given, blanks included, so tests can check that differently
    // written numbers are matched.
    static Member member(const QString& id, const QString& phone) {
        Member m;
        m.id = id;
        m.storeId = QStringLiteral("shop_a");
        m.phone = phone;
        m.name = QStringLiteral("คุณ ") + id;
        m.points = 12;
        return m;
    }
};

TEST_F(TillCartTest, RescansRaiseOneLineAtTheEndAtItsWholesaleTier) {
    till().applyWholesaleMode(true);
    // p1 comes first, third and fourth, the last time with blanks around its code. Each rescan
    // raises the one p1 line and moves it to the end, behind p2. The third piece reaches the
    // second tier, so all three cost 9 and the line comes to 27.
    for (const char* code : {"8850001", "8850002", "8850001", " 8850001 "})
        EXPECT_TRUE(till().scanOrAdd(QString::fromLatin1(code)));
    EXPECT_EQ(productIds(), (QStringList{QStringLiteral("p2"), QStringLiteral("p1")}));
    EXPECT_EQ(cart().lines.last().qty, 3);
    EXPECT_EQ(cart().lines.last().unitPrice, 9);
    EXPECT_EQ(cart().subtotalHint, 20 + 27);
    EXPECT_TRUE(cart().totalsDirty);
    // A new line and a raised one make the same sound, hence four equal entries.
    EXPECT_EQ(sounds(), QList<E>(4, E::qtyUp));

    EXPECT_TRUE(till().scanOrAdd(QStringLiteral("2000001")));
    EXPECT_TRUE(till().scanOrAdd(QStringLiteral("2000001")));
    EXPECT_EQ(cart().lines.size(), 4);  // every weighing is its own line

    sounds().clear();
    EXPECT_FALSE(till().scanOrAdd(QStringLiteral("nothing")));
    EXPECT_EQ(sounds(), QList<E>{E::scanMiss});
    EXPECT_EQ(cart().lines.size(), 4);
}

TEST_F(TillCartTest, WholesaleSwitchRepricesAndCountsChangedLines) {
    EXPECT_EQ(till().applyWholesaleMode(true), 0);  // empty cart, but the switch stays on
    EXPECT_TRUE(cells().read(wholesaleModeProvider));
    till().applyWholesaleMode(false);
    // Scanned with the switch off, so the three pieces of p1 start at 10 each. Turning it on
    // changes only that line to 9; p2 has no tiers and keeps 20, so the count is 1.
    for (int i = 0; i < 3; ++i) till().scanOrAdd(QStringLiteral("8850001"));
    till().scanOrAdd(QStringLiteral("8850002"));
    EXPECT_EQ(till().applyWholesaleMode(true), 1);
    EXPECT_EQ(cart().lines.first().unitPrice, 9);
    EXPECT_EQ(cart().subtotalHint, 27 + 20);
}

TEST_F(TillCartTest, APhoneCodeOfOneMemberAttachesThatMemberBeforeAnyProduct) {
    // This barcode equals the member's phone number, so the scan could mean either; the member
    // must win.
    catalog().upsert(product(QStringLiteral("phoneish"), 5, {QStringLiteral("0812345678")}));
    cells().set(membersProvider,
                QList<Member>{member(QStringLiteral("m1"), QStringLiteral("0812345678"))});
    for (const char* code : {"081-234-5678", "0812345678"}) {
        // Detaches the member found in the previous round, so the second spelling has to find the
        // member by itself.
        till().clearCart(false, false);
        sounds().clear();
        EXPECT_TRUE(till().scanOrAdd(QString::fromLatin1(code))) << code;
        EXPECT_EQ(cart().memberId, QStringLiteral("m1"));
        EXPECT_EQ(cart().memberPoints, 12);
        EXPECT_TRUE(cart().lines.isEmpty());
        EXPECT_EQ(sounds(), QList<E>{E::memberPick});
    }

    // Two members share the phone: nobody is attached.
    cells().set(membersProvider,
                QList<Member>{member(QStringLiteral("m1"), QStringLiteral("0812345678")),
                              member(QStringLiteral("m2"), QStringLiteral("081 234 5678"))});
    till().clearCart(false, false);
    sounds().clear();
    // With the phone ambiguous, the scan falls through to the products and finds the matching
    // barcode. The spelling with dashes then misses, because dashes are ignored for phone numbers
    // but not for barcodes.
    EXPECT_TRUE(till().scanOrAdd(QStringLiteral("0812345678")));
    EXPECT_EQ(productIds(), QStringList{QStringLiteral("phoneish")});
    EXPECT_FALSE(till().scanOrAdd(QStringLiteral("081-234-5678")));
    EXPECT_EQ(sounds(), (QList<E>{E::qtyUp, E::scanMiss}));
    EXPECT_FALSE(cart().memberId);

    // A code that is no phone number never looks for a member.
    cells().set(membersProvider,
                QList<Member>{member(QStringLiteral("m3"), QStringLiteral("8850001"))});
    EXPECT_TRUE(till().scanOrAdd(QStringLiteral("8850001")));
    EXPECT_FALSE(cart().memberId);
}

TEST_F(TillCartTest, RefusedRightsChangeNothingAndSayWhichRight) {
    // Selling alone covers neither typed prices nor discounts, so the open-price product is
    // refused while p1 below is accepted.
    setRights({StaffPermission::sell});
    EXPECT_FALSE(till().scanOrAdd(QStringLiteral("2000002")));
    EXPECT_TRUE(cart().lines.isEmpty());
    EXPECT_EQ(cells().read(tillFlashMessageProvider), QStringLiteral("ไม่มีสิทธิ์กำหนดราคาเอง"));

    till().scanOrAdd(QStringLiteral("8850001"));
    till().setCartDiscount(5);
    EXPECT_EQ(cart().cartDiscount, 0);
    // Emptied first, so that the text read below comes from the coupon call and not from the
    // refused discount before it.
    cells().set(tillFlashMessageProvider, std::optional<QString>());
    EXPECT_EQ(fx.run(till().applyCouponCode(QStringLiteral("981234567890"))),
              QStringLiteral("ไม่มีสิทธิ์ให้ส่วนลด"));
    EXPECT_EQ(cells().read(tillFlashMessageProvider), QStringLiteral("ไม่มีสิทธิ์ให้ส่วนลด"));
    // The right is checked before the lookup, so a refused coupon never reaches the coupon
    // service.
    EXPECT_EQ(coupons().validations, 0);

    // Without any rights both calls are refused; the one line left is p1 from the earlier scan.
    setRights({});
    EXPECT_FALSE(till().scanOrAdd(QStringLiteral("8850002")));
    till().addServiceLines({serviceLine(QStringLiteral("svc_transfer_1"), 1000)});
    EXPECT_EQ(cart().lines.size(), 1);
}

TEST_F(TillCartTest, QuantitySteps) {
    till().scanOrAdd(QStringLiteral("8850001"));
    till().scanOrAdd(QStringLiteral("8850002"));
    const QString first = cart().lines[0].lineId;
    const QString second = cart().lines[1].lineId;
    sounds().clear();

    till().bumpQty(first, 1);
    till().bumpQty(first, -1);
    EXPECT_EQ(cart().lines[0].qty, 1);
    // A step down from 1 removes the line instead of leaving it at 0, and plays the removal sound
    // rather than the one for a lower quantity.
    till().bumpQty(first, -1);
    EXPECT_EQ(cart().lines.size(), 1);
    EXPECT_EQ(sounds(), (QList<E>{E::qtyUp, E::qtyDown, E::removeLine}));

    sounds().clear();
    // A quantity that is not finite must be ignored by both calls. If it got into the line, the
    // subtotal would become NaN or infinite as well.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        till().setQty(second, bad);
        till().bumpQty(second, bad);
    }
    EXPECT_EQ(cart().lines[0].qty, 1);
    EXPECT_EQ(cart().subtotalHint, 20);
    // Fractions are allowed: 2.5 × 20 gives 50.
    till().setQty(second, 2.5);
    EXPECT_EQ(cart().subtotalHint, 50);
    // Setting 0 removes the line too, but setQty makes no sound, unlike a step with bumpQty.
    till().setQty(second, 0);
    EXPECT_TRUE(cart().lines.isEmpty());
    EXPECT_TRUE(sounds().isEmpty());
    till().bumpQty(QStringLiteral("unknown"), 1);
    EXPECT_TRUE(sounds().isEmpty());
}

TEST_F(TillCartTest, BillDiscountInputsAreCleaned) {
    till().scanOrAdd(QStringLiteral("8850002"));
    // Negative and non-finite amounts are stored as 0, so a discount can neither raise the bill
    // nor spoil its sums.
    for (double bad : {-50.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        till().setCartDiscount(bad);
        EXPECT_EQ(cart().cartDiscount, 0) << bad;
    }
    till().setCartDiscount(5);
    EXPECT_EQ(cart().cartDiscount, 5);
    // Clearing the coupon also drops a typed discount, since both share the one cartDiscount
    // field.
    till().clearCoupon();
    EXPECT_EQ(cart().cartDiscount, 0);
}

TEST_F(TillCartTest, CouponsAnswerInOrderAndReplaceATypedDiscount) {
    // Service lines only: neither a coupon nor a bill discount.
    till().addServiceLines({serviceLine(QStringLiteral("svc_transfer_1"), 1000)});
    // The answers come in a fixed order: a cart without goods, an empty code, a refusal by the
    // service, an unknown code. Each step below removes the previous cause so that the next answer
    // can show.
    EXPECT_EQ(fx.run(till().applyCouponCode(QStringLiteral("981234567890"))),
              QStringLiteral("คูปองใช้กับสินค้าเท่านั้น ไม่ใช้กับบริการ"));
    // Refused without goods: the cart is worth 1000, but all of that is services.
    till().setCartDiscount(50);
    EXPECT_EQ(cart().cartDiscount, 0);

    till().scanOrAdd(QStringLiteral("8850002"));
    EXPECT_EQ(fx.run(till().applyCouponCode(QStringLiteral("  "))), QStringLiteral("ใส่รหัสคูปอง"));
    coupons().refusal = QStringLiteral("คูปองหมดอายุแล้ว");
    EXPECT_EQ(fx.run(till().applyCouponCode(QStringLiteral("981234567890"))),
              QStringLiteral("คูปองหมดอายุแล้ว"));
    // With neither a refusal nor a coupon set, the lookup succeeds but finds nothing, which has an
    // answer of its own.
    coupons().refusal.reset();
    EXPECT_EQ(fx.run(till().applyCouponCode(QStringLiteral("981234567890"))),
              QStringLiteral("ไม่พบรหัสคูปอง"));

    till().setCartDiscount(7);
    IssuedCoupon coupon;
    coupon.code = QStringLiteral("981234567890");
    coupon.discountAmount = 50;
    coupons().coupon = coupon;
    // No value means success; a text is the reason for a refusal. The coupon's 50 replaces the
    // typed 7 instead of adding to it, and it is stored in full although the goods come to only
    // 20.
    EXPECT_EQ(fx.run(till().applyCouponCode(QStringLiteral("981234567890"))), std::nullopt);
    EXPECT_EQ(cart().couponCode, QStringLiteral("981234567890"));
    EXPECT_EQ(cart().cartDiscount, 50);

    // The goods and the coupon are still in place, so only the missing session can cause this
    // answer.
    cells().set(sessionProvider, SessionPtr());
    EXPECT_EQ(fx.run(till().applyCouponCode(QStringLiteral("981234567890"))),
              QStringLiteral("ยังไม่ได้เข้าสู่ระบบ"));
}

TEST_F(TillCartTest, ACouponLookedUpForAnEmptiedCartLandsNowhere) {
    IssuedCoupon coupon;
    coupon.code = QStringLiteral("981234567890");
    coupon.discountAmount = 50;
    // Covers four ways to empty a cart, since each takes a different path through the controller
    // and each must invalidate a lookup that is still running.
    const struct {
        const char* how;
        QStringList scans;
        std::function<void(TillController&)> empty;
    } ways[] = {
        {"cleared",
         {QStringLiteral("8850002")},
         [](TillController& t) { t.clearCart(false, false); }},
        {"removed line by line",
         {QStringLiteral("8850002"), QStringLiteral("8850001")},
         [](TillController& t) {
             while (!t.cart().lines.isEmpty()) t.removeLine(t.cart().lines.last().lineId);
         }},
        {"stepped down",
         {QStringLiteral("8850002")},
         [](TillController& t) { t.bumpQty(t.cart().lines.last().lineId, -1); }},
        {"set to 0",
         {QStringLiteral("8850002")},
         [](TillController& t) { t.setQty(t.cart().lines.last().lineId, 0); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        till().clearCart(false, false);
        // Holds the lookup open until the test completes it, which leaves time to change the cart
        // in between. A completer finishes only once, so each round needs its own.
        coupons().heldLookup = std::make_shared<platform::Completer<std::optional<IssuedCoupon>>>();
        for (const QString& code : way.scans) till().scanOrAdd(code);
        // Starts with a text because an empty optional would look like a coupon that was accepted.
        std::optional<QString> answer = QStringLiteral("not yet");
        bool done = false;
        // The lambda captures nothing on purpose: it is a temporary, and captures would be gone
        // once the coroutine is suspended. Its parameters live in the coroutine frame instead. Two
        // of them refer to locals of this round, so the coroutine has to finish before the round
        // ends.
        platform::detach(
            [](QCoro::Task<std::optional<QString>> t, std::optional<QString>& out,
               bool& finished) -> QCoro::Task<void> {
                out = co_await std::move(t);
                finished = true;
            }(till().applyCouponCode(coupon.code), answer, done),
            QStringLiteral("coupon"));
        fx.settle();
        ASSERT_FALSE(done);
        way.empty(till());
        ASSERT_TRUE(cart().lines.isEmpty());
        till().scanOrAdd(QStringLiteral("8850001"));  // the next customer's first item
        // The cart has goods again when the answer arrives, so checking for goods at this point
        // would not be enough. The coupon must be refused because the cart it was meant for was
        // emptied meanwhile.
        coupons().heldLookup->complete(coupon);
        fx.settle();
        ASSERT_TRUE(done);
        EXPECT_EQ(answer, QStringLiteral("ใส่สินค้าก่อน แล้วค่อยยิงบาร์โค้ดคูปอง"));
        EXPECT_EQ(cart().cartDiscount, 0);
        EXPECT_FALSE(cart().couponCode);
    }
}

TEST_F(TillCartTest, ServiceLinesOnACartWithoutGoodsDropTheDiscount) {
    IssuedCoupon coupon;
    coupon.code = QStringLiteral("981234567890");
    coupon.discountAmount = 5;
    coupons().coupon = coupon;
    till().scanOrAdd(QStringLiteral("8850002"));
    ASSERT_EQ(fx.run(till().applyCouponCode(coupon.code)), std::nullopt);
    till().addServiceLines({serviceLine(QStringLiteral("svc_transfer_1"), 1000)});
    // Goods are still in the cart, so adding a service leaves the coupon and its discount alone.
    EXPECT_EQ(cart().couponCode, coupon.code);
    EXPECT_EQ(cart().cartDiscount, 5);

    till().clearCart(false, false);
    // A cart with a discount but no lines is put in place directly, because the discount calls
    // refuse a cart without goods.
    CartState withDiscount = cart();
    withDiscount.cartDiscount = 30;
    withDiscount.couponCode = coupon.code;
    till().setCart(withDiscount);
    till().addServiceLines({serviceLine(QStringLiteral("svc_transfer_1"), 1000)});
    EXPECT_EQ(cart().cartDiscount, 0);
    EXPECT_FALSE(cart().couponCode);
}

TEST_F(TillCartTest, TheDisplayFollowsTheCartOnlyWhileItShowsTheCart) {
    till().scanOrAdd(QStringLiteral("8850002"));
    ASSERT_EQ(bridge().pushes.size(), 1);
    EXPECT_EQ(bridge().pushes[0].mode, CustomerDisplayMode::cart);
    EXPECT_EQ(bridge().pushes[0].totalHint, 20);

    CustomerDisplaySnapshot qr;
    // Puts a payment QR on the display, which a scan or a member must not replace. The list is
    // cleared afterwards so that this push is not counted.
    qr.mode = CustomerDisplayMode::paymentQr;
    bridge().pushLean(qr);
    bridge().pushes.clear();
    till().scanOrAdd(QStringLiteral("8850002"));
    till().setMember({.id = QStringLiteral("m1")});
    EXPECT_TRUE(bridge().pushes.isEmpty());
    // Service lines are the exception and push even over the QR. The snapshot has two lines: p2,
    // raised to two pieces by the silent scan, and the service.
    till().addServiceLines({serviceLine(QStringLiteral("svc_transfer_1"), 1000)});
    ASSERT_EQ(bridge().pushes.size(), 1);
    EXPECT_EQ(bridge().pushes[0].lines.size(), 2);
}

TEST_F(TillCartTest, TheDisplayShowsTheTillsOwnVatAndWhatTheCustomerPays) {
    ShopSettings settings = cells().read(shopSettingsProvider);
    settings.vatEnabled = true;
    // Prices without VAT mean the tax comes on top: 7 % of the taxable 20 is 1.40, and 20 + 50 +
    // 1.40 gives 71.40. The exempt 50 adds nothing to the tax. The last check computes the amount
    // due separately, so that the display and the till cannot drift apart.
    settings.pricesIncludeVat = false;
    cells().set(shopSettingsProvider, settings);
    Product exempt = product(QStringLiteral("rice"), 50, {QStringLiteral("8850003")});
    exempt.vatExempt = true;
    catalog().upsert(exempt);
    till().scanOrAdd(QStringLiteral("8850002"));
    till().scanOrAdd(QStringLiteral("8850003"));
    // Only the taxable 20 carries VAT, and it is added to the bill.
    const CustomerDisplaySnapshot shown = bridge().current();
    EXPECT_DOUBLE_EQ(*shown.vatAmount, 1.40);
    EXPECT_DOUBLE_EQ(*shown.netTotal, 71.40);
    EXPECT_EQ(shown.vatLabel, QStringLiteral("ภาษีมูลค่าเพิ่ม 7%"));
    EXPECT_DOUBLE_EQ(tillAmountDue(cart(), settings, 0), 71.40);
}

TEST_F(TillCartTest, ClearingAnEmptyCartIsSilentButResetsDeliveryAndShowsIdle) {
    cells().set(deliveryFeeProvider, 40.0);
    cells().set(deliveryKmProvider, std::optional<double>(3));
    cells().set(deliveryCourierIdProvider, std::optional<QString>(QStringLiteral("c1")));
    cells().set(deliveryCourierNameProvider, std::optional<QString>(QStringLiteral("ต้น")));
    cells().set(deliveryCommissionProvider, std::optional<double>(10));
    // The display starts on the thank-you picture, so the idle picture below shows that clearing
    // replaces it even when the cart has no lines.
    CustomerDisplaySnapshot thanks;
    thanks.mode = CustomerDisplayMode::thankYou;
    bridge().pushLean(thanks);

    till().clearCart();
    EXPECT_TRUE(sounds().isEmpty());
    EXPECT_EQ(cells().read(deliveryFeeProvider), 0);
    EXPECT_FALSE(cells().read(deliveryKmProvider));
    EXPECT_FALSE(cells().read(deliveryCourierIdProvider));
    EXPECT_FALSE(cells().read(deliveryCourierNameProvider));
    EXPECT_FALSE(cells().read(deliveryCommissionProvider));
    const CustomerDisplaySnapshot shown = bridge().current();
    EXPECT_EQ(shown.mode, CustomerDisplayMode::idle);
    EXPECT_EQ(shown.shopName, QStringLiteral("ร้านเอ"));
    EXPECT_TRUE(shown.lines.isEmpty());

    // The same call with a line in the cart does play the sound, so the silence above comes from
    // the empty cart.
    till().scanOrAdd(QStringLiteral("8850002"));
    till().clearCart();
    EXPECT_EQ(sounds().last(), E::clearCart);
}

TEST_F(TillCartTest, ABurstOfScansGivesOneRetotalAfterTheQuietPeriod) {
    int retotals = 0;
    qint64 lastRunMs = -1;
    platform::Subscription sub =
        cells().listen(tillCartProvider, [&](const CartState* prev, const CartState& next) {
            // Counts only the change from dirty to settled, so the scans themselves, which leave
            // the totals dirty, are not counted. The previous state can be null and is tested
            // first.
            if (prev && prev->totalsDirty && !next.totalsDirty) {
                ++retotals;
                lastRunMs = fx.time.elapsedMs();
            }
        });
    qint64 fifth = 0;
    for (int i = 0; i < 5; ++i) {
        // The 100 ms between scans is shorter than the quiet period, so each scan postpones the
        // retotal and no gap in the burst sets one off.
        if (i) fx.time.advance(100);
        till().scanOrAdd(QStringLiteral("8850002"));
        fifth = fx.time.elapsedMs();
    }
    // Twenty steps of 50 ms pass a full second. Small steps let the listener note the time of the
    // retotal to within about 50 ms.
    for (int i = 0; i < 20; ++i) fx.time.advance(50);
    EXPECT_EQ(retotals, 1);
    EXPECT_GE(lastRunMs - fifth, 450);  // the scan mark outlasts the 400 ms timer
    // Five scans of the same product at 20 each.
    EXPECT_EQ(cart().coalescedTotal, 100);
    const CustomerDisplaySnapshot shown = bridge().current();
    EXPECT_EQ(shown.promoTotal, 100);
}

TEST_F(TillCartTest, WithThePaySheetOpenADiscountIsRetotalledAtOnceAndPushesNothing) {
    till().scanOrAdd(QStringLiteral("8850002"));
    // Settles the totals before the sheet is marked open, so the change seen below comes from the
    // discount alone.
    till().prepareForPayment();
    till().setPaymentOpen(true);
    bridge().pushes.clear();
    till().setCartDiscount(5);
    // No time passes on the clock before these checks: with the sheet open the total must be right
    // at once, here 20 − 5 = 15.
    EXPECT_FALSE(cart().totalsDirty);
    EXPECT_EQ(cart().coalescedTotal, 15);
    EXPECT_TRUE(bridge().pushes.isEmpty());
    till().setPaymentOpen(false);
}

TEST_F(TillCartTest, PromotionDiscountAndGiftNotesComeWithTheRetotal) {
    Promotion promo;
    promo.id = QStringLiteral("pr1");
    promo.type = PromoType::percentOff;
    promo.name = QStringLiteral("ลด 10%");
    promo.percentOff = 10;
    Promotion gift;
    gift.id = QStringLiteral("pr2");
    gift.type = PromoType::billSpendGift;
    gift.name = QStringLiteral("ถุงผ้า");
    // The bill of 20 passes this minimum of 10, so the gift is earned. It adds a note but takes
    // nothing off the price: the discount of 2 is the 10 % promotion alone.
    gift.minBillAmount = 10;
    cells().set(testPromotionsProvider, QList<Promotion>{promo, gift});
    till().scanOrAdd(QStringLiteral("8850002"));
    // Settles the totals in the call itself, so the test need not move the clock, and returns the
    // same figures it worked out.
    const TillController::Totals totals = till().coalesceNow();
    EXPECT_EQ(totals.subtotal, 20);
    EXPECT_EQ(totals.discount, 2);
    EXPECT_EQ(totals.total, 18);
    EXPECT_EQ(cells().read(promoGiftHintsProvider),
              QStringList{QStringLiteral("ถุงผ้า: ครบ 10 ได้ของแถม × 1")});
    // The notes belong to the cart and must go with it, or the next customer would be offered this
    // gift.
    till().clearCart(false, false);
    EXPECT_TRUE(cells().read(promoGiftHintsProvider).isEmpty());
}

}  // namespace
}  // namespace korvanta::testing

namespace korvanta::testing {
namespace {

TEST(TillModule, TheCartCellMakesTheRealControllerOnceRegistered) {
    EngineFixture fx;
    EXPECT_THROW(tillController(fx.ctx->providers()), platform::StateError);

    EngineFixture registered;
    registerTillModule(*registered.ctx);
    platform::ProviderContainer& cells = registered.ctx->providers();
    TillController& till = tillController(cells);
    CartState held;
    held.lines = {CartLine::fromProduct(product(QStringLiteral("p1"), 10), std::nullopt, false)};
    held.subtotalHint = 10;
    till.setCart(held);
    ASSERT_EQ(cells.read(tillCartProvider).lines.size(), 1);
    // Sign-out and the boot page reach the same cart through the core seam.
    cells.notifier(tillCartProvider).clearCart(false, false);
    EXPECT_TRUE(cells.read(tillCartProvider).lines.isEmpty());
    // Clearing empties the cart but keeps the controller, so a reference taken earlier still
    // points to the one in use.
    EXPECT_EQ(&tillController(cells), &till);
}

}  // namespace
}  // namespace korvanta::testing
