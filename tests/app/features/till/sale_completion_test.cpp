/*
 * Takes sales through the till from a rung-up cart to the stored receipt, and checks what
 * completion records, refuses and leaves behind. A typical test rings up products, then either
 * pays and inspects the returned Sale or asks for the refusal text, where an empty string means
 * the payment was accepted. Stock, printing, coupon redemption and cloud upload follow after
 * payment, so tests call fx.settle(), often after moving fx.time forward, before looking at them.
 * Where a discount, coupon or weight is put on the cart after ringing up, prepareForPayment runs
 * before paying.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/cloud_bootstrap.h"
#include "app/features/till/till_sale_completion.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/flows/post_pay_pipeline.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/notifications/system_notification_service.h"
#include "app/services/payments/edc/edc_terminal.h"
#include "app/services/payments/edc/riva_vizu_api.h"
#include "app/services/receipts/receipt_coupon_store.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/till_runtime_cells.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/channels/method_channel.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "sale_fixture.h"

namespace korvanta::testing {
namespace {

// Receipt number expected for the first sale of a test. An attempt that fails while being stored
// uses it up too, so a sale after one gets a different number.
const QString kReceipt = QStringLiteral("261214010001");

// Builds an approval that completion accepts as it stands. Both references have defaults, so a
// case can blank one of them and leave the rest valid.
EdcTxnMeta approved(EdcProvider provider, const QString& rrn = QStringLiteral("rrn1"),
                    const QString& trace = QStringLiteral("000123")) {
    EdcTxnMeta m;
    m.provider = provider;
    m.status = EdcChargeStatus::approved;
    m.rrn = rrn;
    m.traceNo = trace;
    m.cardBrand = QStringLiteral("VISA");
    return m;
}

// The terminal result travels inside the split as JSON, so completion has to parse it back. That
// is also why a test can put an unreadable record in the same field.
PaymentSplit card(double amount, const EdcTxnMeta& meta) {
    PaymentSplit p;
    p.method = PaymentMethod::card;
    p.amount = amount;
    p.edc = meta.toJson();
    return p;
}

// Phone and name are filled in here so that a sale whose cart member has them blank can be seen
// taking them from this record.
Member member(const QString& id, int points) {
    Member m;
    m.id = id;
    m.storeId = kSaleShop;
    m.phone = QStringLiteral("0899999999");
    m.name = QStringLiteral("คุณบี");
    m.points = points;
    return m;
}

// Adds cart, delivery, coupon and cloud helpers to the sale fixture. The cloud is opt-in: a test
// without connectCloud leaves backend null.
class SaleCompletionTest : public SaleFixture {
protected:
    // A counter-service line rather than goods: it earns no member points and adds nothing to the
    // coupon base. The line id is fixed, so two of these in one cart would share it.
    CartLine serviceLine(double price) {
        CartLine l;
        l.lineId = QStringLiteral("svc_line");
        l.productId = QStringLiteral("svc_topup");
        l.name = QStringLiteral("เติมเงิน");
        l.unitPrice = price;
        l.qty = 1;
        l.vatExempt = true;
        return l;
    }

    // Courier id and commission are set whatever the fee is. A sale without a delivery line must
    // therefore drop them itself, which the tests can then check.
    void setDelivery(double fee, std::optional<double> km, std::optional<QString> courier) {
        cells().set(deliveryFeeProvider, fee);
        cells().set(deliveryKmProvider, km);
        cells().set(deliveryCourierIdProvider, std::optional<QString>(QStringLiteral("c_1")));
        cells().set(deliveryCourierNameProvider, courier);
        cells().set(deliveryCommissionProvider, std::optional<double>(15));
    }

    // Issues a coupon worth 20 as if an earlier sale had printed it, so it is ready to redeem.
    // redeemMin is the spend the redeeming bill has to reach.
    IssuedCoupon issueCoupon(double redeemMin) {
        ReceiptCouponSettings rule;
        rule.enabled = true;
        rule.discountAmount = 20;
        rule.redeemMinSpend = redeemMin;
        return fx.run(ReceiptCouponStore::issue(*fx.ctx, fx.time.now(), std::nullopt,
                                                QStringLiteral("old"), QStringLiteral("s_old"),
                                                rule, kSaleShop));
    }

    // An in-process cloud for this engine; answers its database.
    std::shared_ptr<platform::LocalCloudDatabase> connectCloud() {
        // Kept in the fixture so a test can look up the documents that reached the cloud.
        backend = std::make_shared<platform::LocalCloudBackend>(fx.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(fx.time, QByteArray("k"));
        auto client = CloudClient::inProcess(*fx.ctx, backend, auth);
        // Installing the client in the context is what connects the engine, so this has to happen
        // before the sale that should use the cloud.
        fx.ctx->set<CloudClient>(client);
        // The cast gives null if the client holds another kind of database, which is why callers
        // assert on the result first.
        return std::dynamic_pointer_cast<platform::LocalCloudDatabase>(client->database);
    }

    std::shared_ptr<platform::LocalCloudBackend> backend;

    // std::nullopt means the code was accepted. The cart is prepared afterwards so that it goes
    // into payment with the coupon counted. A failed ASSERT leaves this function but not the
    // calling test.
    void applyCoupon(const QString& code) {
        ASSERT_EQ(fx.run(till().applyCouponCode(code)), std::nullopt);
        till().prepareForPayment();
    }
};

TEST_F(SaleCompletionTest, CashSaleIsStoredAndTheTillIsFreedForTheNextCustomer) {
    ring({saleProduct(QStringLiteral("p1"), 60), saleProduct(QStringLiteral("p2"), 40)});
    // Gift hints, delivery details and the open payment are seeded so that the checks after the
    // sale prove a real reset, not values that were empty from the start.
    cells().set(promoGiftHintsProvider, QStringList{QStringLiteral("แถม")});
    setDelivery(0, std::nullopt, std::nullopt);
    till().setPaymentOpen(true);
    // Read before paying, so that the later comparison shows the catalog moved on because of this
    // sale.
    const qint64 revision = cells().read(catalogRevisionProvider);

    const Sale sale = pay({cash(120)}, 20);

    EXPECT_EQ(sale.receiptNo, kReceipt);
    EXPECT_EQ(sale.createdAt, fx.time.now());
    // The name is expected without surrounding spaces, while the low-stock notification in the
    // last test expects the padded form.
    EXPECT_EQ(sale.soldBy, QStringLiteral("สมใจ"));
    EXPECT_EQ(sale.storeId, kSaleShop);
    EXPECT_EQ(sale.status, SaleStatus::active);
    // The stages that set these flags run after payment, so all three are still false in the Sale
    // that pay returns.
    EXPECT_FALSE(sale.cloudSynced || sale.stockApplied || sale.receiptPrinted);
    EXPECT_EQ(sale.total, 100);
    EXPECT_EQ(sale.change, 20);
    EXPECT_EQ(sale.printPromptPayQr, false);
    EXPECT_FALSE(sale.courierId());
    // The row is already in the local queue when pay returns, before any background stage has run.
    ASSERT_TRUE(queue().get(sale.id, kSaleShop));

    EXPECT_TRUE(cart().lines.isEmpty());
    EXPECT_TRUE(cells().read(promoGiftHintsProvider).isEmpty());
    EXPECT_EQ(cells().read(deliveryCommissionProvider), std::nullopt);
    EXPECT_FALSE(cells().read(tillPriorityProvider).isBusy());
    // The last push is the thank-you screen. It still carries the change although its lines are
    // gone along with the cart.
    const CustomerDisplaySnapshot& shown = display().pushes.last();
    EXPECT_EQ(shown.mode, CustomerDisplayMode::thankYou);
    EXPECT_EQ(shown.message, QStringLiteral("ขอบคุณค่ะ"));
    EXPECT_EQ(shown.changeAmount, 20);
    EXPECT_TRUE(shown.lines.isEmpty());

    // The stock stage, queued 50 ms out, carries the ledger's counts into
    // the catalog at the scheduler's next tick.
    EXPECT_FALSE(queue().get(sale.id, kSaleShop)->stockApplied);
    fx.time.advance(PostPayPipeline::kStockDelayMs + TillSchedulerImpl::kTickMs);
    fx.settle();
    EXPECT_TRUE(queue().get(sale.id, kSaleShop)->stockApplied);
    // Compared with the ledger rather than a fixed number, since the ledger is the source the
    // stock stage copies from.
    EXPECT_EQ(catalog().byId(QStringLiteral("p1"))->stock,
              cells().read(stockLedgerProvider).of(QStringLiteral("p1")));
    EXPECT_GT(cells().read(catalogRevisionProvider), revision);
    fx.time.advance(2000);
    fx.settle();
    EXPECT_EQ(printer().printed, QStringList{kReceipt});
}

TEST_F(SaleCompletionTest, DeliveryFeeBecomesTheLastLine) {
    struct Case {
        double fee;
        std::optional<double> km;
        std::optional<QString> courier;
        QString name;  // empty: no line
    };
    // The distance is rounded to two decimals, so 3.456 shows as 3.46, and the courier name is
    // trimmed. A distance of 0 and a blank name are left out of the text as if unset. A fee of
    // 0.0001 is too small to make a line.
    const QList<Case> cases = {
        {40, 3.456, QStringLiteral(" สมชาย "), QStringLiteral("ค่าจัดส่ง 3.46 กม. · สมชาย")},
        {40, std::nullopt, std::nullopt, QStringLiteral("ค่าจัดส่ง")},
        {40, 0, QStringLiteral(" "), QStringLiteral("ค่าจัดส่ง")},
        {0.0001, 2, QStringLiteral("สมชาย"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ring({saleProduct(QStringLiteral("p1"), 100)});
        setDelivery(c.fee, c.km, c.courier);
        const Sale sale = pay({cash(200)});
        if (c.name.isEmpty()) {
            EXPECT_EQ(sale.lines.size(), 1);
            EXPECT_EQ(sale.total, 100);
            // Without a fee line the courier and commission are dropped, although setDelivery
            // filled them in for this case too.
            EXPECT_FALSE(sale.courierId() || sale.courierName() || sale.deliveryCommission());
            continue;
        }
        ASSERT_EQ(sale.lines.size(), 2);
        const CartLine& line = sale.lines.last();
        EXPECT_EQ(line.name, c.name);
        EXPECT_EQ(line.productId, QStringLiteral("_delivery"));
        EXPECT_EQ(line.unitPrice, 40);
        EXPECT_EQ(line.unit, QStringLiteral("ครั้ง"));
        EXPECT_TRUE(line.vatExempt);
        // 100 for the goods plus the fee of 40. The fee counts in the subtotal as well as the
        // total.
        EXPECT_EQ(sale.total, 140);
        EXPECT_EQ(sale.subtotal, 140);
        EXPECT_EQ(sale.courierId(), QStringLiteral("c_1"));
        // A name of only spaces is stored as no name, yet the courier id above is still kept.
        EXPECT_EQ(sale.courierName(), c.courier && !c.courier->trimmed().isEmpty()
                                          ? std::optional<QString>(c.courier->trimmed())
                                          : std::nullopt);
        EXPECT_EQ(sale.deliveryCommission(), 15);
    }
}

TEST_F(SaleCompletionTest, CardRecordsThatAreNotRealOrAlreadyRecordedAreRefused) {
    // A Beam approval recorded in another shop of this device.
    signIn(QStringLiteral("0811111111"));
    ring({saleProduct(QStringLiteral("p1"), 100)});
    // This sale goes through and leaves "dup" on record, so the last case below meets a reference
    // that another shop has used.
    pay({card(100, approved(EdcProvider::rivaVizu, QStringLiteral("dup")))});
    // Back to the usual shop, which makes the duplicate case prove that the check reaches across
    // shops on the device.
    signIn(kSaleShop);

    EdcTxnMeta simulated = approved(EdcProvider::scb);
    simulated.simulated = true;
    EdcTxnMeta demo = approved(EdcProvider::kbank);
    // The status is still approved here; the card brand alone is enough to have the record
    // refused.
    demo.cardBrand = QStringLiteral("DEMO");
    EdcTxnMeta declined = approved(EdcProvider::scb);
    declined.status = EdcChargeStatus::declined;
    const QString notReal = QStringLiteral("ไม่สามารถบันทึกบิลด้วยผล EDC ที่ยังไม่อนุมัติเงินจริง");
    // Each entry spoils a good approval in one way. A blank rrn and a blank trace number are
    // separate cases because either one missing is enough for refusal.
    const QList<std::pair<EdcTxnMeta, QString>> cases = {
        {simulated, notReal},
        {demo, notReal},
        {declined, notReal},
        {approved(EdcProvider::rivaVizu, QString()), QStringLiteral("ไม่พบเลขรายการ Beam")},
        {approved(EdcProvider::rivaVizu, QStringLiteral("r9"), QString()),
         QStringLiteral("ไม่พบเลขรายการ Beam")},
        {approved(EdcProvider::rivaVizu, QStringLiteral("dup")),
         QStringLiteral("รายการ Beam นี้บันทึกบิลแล้ว ห้ามบันทึกซ้ำ")},
    };
    ring({saleProduct(QStringLiteral("p1"), 100)});
    // Counted after the "dup" sale, so an unchanged count means that none of the refused attempts
    // stored a receipt.
    const qsizetype stored = queue().receipts().size();
    for (const auto& [meta, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        // The same cart serves all the cases, which works because a refusal leaves its lines in
        // place.
        EXPECT_EQ(refusal({card(100, meta)}), text);
    }
    EXPECT_EQ(queue().receipts().size(), stored);
    EXPECT_EQ(cart().lines.size(), 1);

    // A record in a form this till cannot read counts as not approved.
    PaymentSplit garbled = cash(100);
    // The provider is a number where a readable record has none. The split is cash, so the check
    // depends on the attached record and not on the payment method.
    garbled.edc = Json{{"provider", 7}};
    EXPECT_EQ(refusal({garbled}), notReal);

    // A terminal other than Beam needs no reference numbers.
    EXPECT_EQ(refusal({card(100, approved(EdcProvider::scb, QString(), QString()))}), QString());
}

TEST_F(SaleCompletionTest, PendingBoltAttemptBlocksOtherPaymentsButNotItsOwnRecord) {
    // Nothing below removes this attempt, so the refusals that follow all happen with it pending.
    fx.run(RivaVizuApi::instance(*fx.ctx).savePending(kSaleShop, Json{{"amount", 100.0}}));
    ring({saleProduct(QStringLiteral("p1"), 100)});
    EXPECT_EQ(refusal({cash(100)}),
              QStringLiteral("มีรายการ Bolt+ ค้างอยู่ ต้องตรวจ/ยกเลิกก่อนรับเงินช่องทางอื่น"));
    // With the Bolt+ record it goes on to the card checks.
    EXPECT_EQ(refusal({card(100, approved(EdcProvider::rivaVizu, QString()))}),
              QStringLiteral("ไม่พบเลขรายการ Beam"));
    // With its references complete, the Bolt+ payment is accepted while cash was blocked.
    EXPECT_EQ(refusal({card(100, approved(EdcProvider::rivaVizu))}), QString());
}

TEST_F(SaleCompletionTest, SellRightIsNeeded) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    // The right is taken away after ringing up, so the refusal must come from completion and not
    // from adding goods.
    cells().set(saleRightsProvider, StaffPermissionSet{});
    EXPECT_EQ(refusal({cash(100)}), QStringLiteral("ไม่มีสิทธิ์ขายสินค้า"));
    EXPECT_EQ(cart().lines.size(), 1);
}

TEST_F(SaleCompletionTest, MemberEarnsFlooredPointsOnGoodsOnly) {
    setSettings([](ShopSettings& s) { s.pointsPerBaht = 0.1; });
    cells().set(membersProvider, QList<Member>{member(QStringLiteral("m1"), 5)});
    // 95 and 29 count towards points. The product marked false and the service line do not, which
    // leaves a base of 124.
    ring({saleProduct(QStringLiteral("p95"), 95), saleProduct(QStringLiteral("p29"), 29),
          saleProduct(QStringLiteral("nopts"), 50, false)});
    till().addServiceLines({serviceLine(300)});
    // Phone and name are left blank on purpose; the sale must take them from the member record.
    till().setMember({QStringLiteral("m1"), QString(), QString(), 5});
    // If the discount came off the base, 104 x 0.1 would floor to 10 instead of 12.
    till().setCartDiscount(20);
    till().prepareForPayment();

    const Sale sale = pay({cash(500)});
    EXPECT_EQ(sale.memberPointsEarned, 12);  // floor(124 x 0.1), the discount not taken off
    // The 5 points held before plus the 12 earned.
    EXPECT_EQ(sale.memberPointsBalance, 17);
    EXPECT_EQ(sale.memberPhone, QStringLiteral("0899999999"));  // the record fills blanks
    EXPECT_EQ(sale.memberName, QStringLiteral("คุณบี"));
    const Member after = cells().read(membersProvider).first();
    EXPECT_EQ(after.points, 17);
    EXPECT_EQ(after.firstTxnAt, fx.time.now());
    const MemberPointsEvent event = cells().read(memberPointsHistoryProvider).first();
    EXPECT_EQ(event.reason, QStringLiteral("ขาย ") + kReceipt + QStringLiteral(" · +12 แต้ม"));
    EXPECT_EQ(event.source, QStringLiteral("sale"));

    // 100 x 0.29 is a hair below 29 in binary.
    setSettings([](ShopSettings& s) { s.pointsPerBaht = 0.29; });
    // A plain floor of that product would give 28, so the calculation has to allow for binary
    // error before flooring.
    EXPECT_EQ(
        TillController::earnedSalePoints(
            {CartLine::fromProduct(saleProduct(QStringLiteral("p100"), 100), std::nullopt, false)},
            cells().read(shopSettingsProvider), catalog()),
        29);
}

TEST_F(SaleCompletionTest, RefusedJournalWriteKeepsTheCartAndItsCoupon) {
    const IssuedCoupon coupon = issueCoupon(0);
    ring({saleProduct(QStringLiteral("p1"), 100)});
    applyCoupon(coupon.code);
    // Makes the local sale-history write fail, the point at which the sale would become durable.
    fx.prefs->faults().refuseRowWrites(QString::fromLatin1(kSaleHistoryCollection));
    EXPECT_EQ(refusal({cash(100)}),
              QStringLiteral("บันทึกบิลในเครื่องไม่สำเร็จ กรุณาตรวจพื้นที่ว่างแล้วลองอีกครั้ง"));
    // Gives any background redemption time to run, so the unredeemed check below cannot pass
    // merely by looking too early.
    fx.settle();
    EXPECT_EQ(cart().couponCode, coupon.code);
    EXPECT_EQ(cart().lines.size(), 1);
    EXPECT_FALSE(ReceiptCouponStore::lookupLocal(*fx.ctx, kSaleShop, coupon.code)->redeemed);

    // The same cart, coupon included, is then paid again without being rebuilt.
    fx.prefs->faults().clear();
    const Sale sale = pay({cash(100)});
    EXPECT_EQ(sale.redeemedCouponCode(), coupon.code);
    EXPECT_EQ(sale.discount, 20);
    EXPECT_NE(sale.receiptNo, kReceipt);  // the number of the failed attempt stays used
    // Redemption finishes in the background after the sale, so it has to settle before the coupon
    // is looked up.
    fx.settle();
    EXPECT_TRUE(ReceiptCouponStore::lookupLocal(*fx.ctx, kSaleShop, coupon.code)->redeemed);
}

TEST_F(SaleCompletionTest, QualifyingBillCarriesItsNextVisitCoupon) {
    ReceiptCouponSettings rule;
    rule.enabled = true;
    rule.earnMinSpend = 100;
    rule.discountAmount = 10;
    rule.redeemMinSpend = 200;
    // The rule has to be saved before the sale, because the coupon is issued during completion.
    // The bill of 150 reaches the minimum of 100.
    fx.run(ReceiptCouponStore::saveSettings(*fx.ctx, rule, kSaleShop));

    ring({saleProduct(QStringLiteral("p1"), 150)});
    const Sale sale = pay({cash(150)});
    ASSERT_TRUE(sale.issuedCouponCode());
    EXPECT_EQ(sale.issuedCouponDiscount(), 10);
    EXPECT_EQ(sale.issuedCouponRedeemMin(), 200);
    // Expiry counts from the time of the sale, so the printed date follows from the receipt
    // itself.
    EXPECT_EQ(sale.issuedCouponExpiresAt(),
              ReceiptCouponSettings::expiryFor(sale.createdAt, rule.validDays));
    const auto stored =
        ReceiptCouponStore::lookupLocal(*fx.ctx, kSaleShop, *sale.issuedCouponCode());
    ASSERT_TRUE(stored);
    // The coupon is stored locally as well as on the bill, and points back to the sale that earned
    // it.
    EXPECT_EQ(stored->issuedSaleId, sale.id);

    // Counter services alone have a coupon base of 0.
    till().addServiceLines({serviceLine(500)});
    EXPECT_FALSE(pay({cash(500)}).issuedCouponCode());
    // The base is still 0, but it now reaches a minimum of 0, so the same kind of bill earns a
    // coupon.
    rule.earnMinSpend = 0;
    fx.run(ReceiptCouponStore::saveSettings(*fx.ctx, rule, kSaleShop));
    till().addServiceLines({serviceLine(500)});
    EXPECT_TRUE(pay({cash(500)}).issuedCouponCode());
}

TEST_F(SaleCompletionTest, VatAddedOnTopIsPartOfTheTotal) {
    setSettings([](ShopSettings& s) {
        s.vatEnabled = true;
        s.pricesIncludeVat = false;
        s.vatRate = 0.07;
    });
    ring({saleProduct(QStringLiteral("p1"), 100)});
    const Sale sale = pay({cash(107)});
    // The subtotal stays free of VAT: 100 x 0.07 gives 7, added to reach 107.
    EXPECT_EQ(sale.subtotal, 100);
    EXPECT_EQ(sale.vatAmount, 7);
    EXPECT_EQ(sale.total, 107);
}

TEST_F(SaleCompletionTest, WeighedLinesAddUpToTheStoredSubtotal) {
    Product meat = saleProduct(QStringLiteral("meat"), 89);
    meat.byWeight = true;
    catalog().upsert(meat);
    for (int i = 0; i < 2; ++i) {
        // Adding a weighed product again opens a new line instead of raising the quantity, so the
        // last line is the one to weigh.
        ASSERT_TRUE(till().addProduct(meat));
        till().setQty(cart().lines.last().lineId, 0.345);
    }
    // 30.705 each: every line is rounded once and the bill is their sum.
    EXPECT_DOUBLE_EQ(cart().subtotalHint, 61.42);
    till().prepareForPayment();
    const Sale sale = pay({cash(61.42)});
    ASSERT_EQ(sale.lines.size(), 2);
    for (const CartLine& line : sale.lines) EXPECT_DOUBLE_EQ(line.netAmount(), 30.71);
    EXPECT_DOUBLE_EQ(sale.subtotal, 61.42);
    EXPECT_DOUBLE_EQ(sale.total, 61.42);
}

TEST_F(SaleCompletionTest, PromotionEndingWhileTheCustomerPaysKeepsTheShownTotal) {
    Promotion promo;
    promo.id = QStringLiteral("pr1");
    promo.storeId = kSaleShop;
    promo.type = PromoType::percentOff;
    promo.percentOff = 10;
    promo.productIds = {QStringLiteral("p1")};
    promo.startTimeMinutes = 0;
    // Minutes from midnight, so 601 is 10:01.
    promo.endTimeMinutes = 10 * 60 + 1;
    cells().set(salePromotionsProvider, QList<Promotion>{promo});
    ring({saleProduct(QStringLiteral("p1"), 100)});
    // Fixes the discounted price, 10 percent off 100, as the total on show before the clock passes
    // the end of the promotion.
    ASSERT_EQ(cart().coalescedTotal, 90);
    fx.time.advance(2 * 60 * 1000);  // past 10:01
    // The cart is not prepared again after the clock moves, so the customer pays what was shown
    // and not the 100 that a fresh calculation would give.
    EXPECT_EQ(pay({cash(90)}).total, 90);
}

TEST_F(SaleCompletionTest, CouponIsCheckedAgainWhenTheSaleIsStored) {
    // Used by another sale while its bill was held.
    const IssuedCoupon x = issueCoupon(0);
    ring({saleProduct(QStringLiteral("p1"), 100)});
    applyCoupon(x.code);
    // The held bill keeps its coupon, which leaves the same code free to be applied to the next
    // cart.
    const HeldBill a = till().holdBill();
    ring({saleProduct(QStringLiteral("p2"), 100)});
    applyCoupon(x.code);
    pay({cash(80)});
    // The redemption by the second sale has to land before the held bill comes back, or its coupon
    // would still look unused.
    fx.settle();
    ASSERT_TRUE(till().restoreHeld(a));
    till().prepareForPayment();
    const qsizetype stored = queue().receipts().size();
    EXPECT_EQ(refusal({cash(80)}), QStringLiteral("คูปองนี้ถูกใช้ไปแล้ว"));
    EXPECT_EQ(queue().receipts().size(), stored);
    // Empties the refused bill, which still holds its lines, before the second scenario begins.
    till().clearCart(false, false);

    // Lines removed after the coupon was applied, below its minimum spend.
    const IssuedCoupon y = issueCoupon(300);
    ring({saleProduct(QStringLiteral("p1"), 100), saleProduct(QStringLiteral("p3"), 250)});
    // Accepted at this point because the goods come to 350, above the minimum of 300. Removing the
    // 250 line then leaves 100.
    applyCoupon(y.code);
    till().removeLine(cart().lines.last().lineId);
    till().prepareForPayment();
    EXPECT_EQ(refusal({cash(100)}), ReceiptCouponStore::minSpendMessage(300));
    // The check can also be called on its own and gives the same text as the refused sale.
    EXPECT_EQ(cartCouponRefusal(*fx.ctx, cart(), kSaleShop, fx.time.now()),
              ReceiptCouponStore::minSpendMessage(300));
}

TEST_F(SaleCompletionTest, TillNumberClaimThatNeverAnswersUsesTheStoredNumberAfterFourSeconds) {
    auto db = connectCloud();
    ASSERT_TRUE(db);
    // Calls to the till-number collection now hang instead of failing, so only a time limit can
    // move the sale on.
    db->injectHang(QString::fromLatin1(TillStationStore::kCollection), platform::CloudOps::all());
    // Not claimed for this shop yet: the claim goes to the cloud.
    fx.run(fx.prefs->remove(QLatin1String(TillStationStore::kClaimedStoreKey)));

    ring({saleProduct(QStringLiteral("p1"), 100)});
    const qint64 start = fx.time.elapsedMs();
    const Sale sale = pay({cash(100)});
    EXPECT_EQ(sale.receiptNo, kReceipt);
    // The sale waits four seconds and then goes ahead with the stored number. Finishing under the
    // claim's own longer time-out shows that it does not wait for the claim to give up.
    EXPECT_GE(fx.time.elapsedMs() - start, 4000);
    EXPECT_LT(fx.time.elapsedMs() - start, TillStationStore::kClaimTimeoutMs);
    // Lift the rule, not just the waits: a retry would hang again and outlive the test.
    db->clearFaults();
    // Lets the abandoned claim and its retries run out while the fixture still exists.
    fx.time.advance(TillStationStore::kClaimTimeoutMs * 3);
    fx.settle();
}

TEST_F(SaleCompletionTest, ShopWithTheCloudUploadsTheSaleInTheBackground) {
    ASSERT_TRUE(connectCloud());
    ring({saleProduct(QStringLiteral("p1"), 100)});
    const Sale sale = pay({cash(100)});
    const QString receipt =
        QStringLiteral("shopSales/") + kSaleShop + QStringLiteral("/receipts/") + sale.id;
    // Stops 50 ms short of the upload delay, to show that nothing is sent early.
    fx.time.advance(PostPayPipeline::kCloudDelayMs - 50);
    fx.settle();
    EXPECT_FALSE(backend->document(receipt).exists);
    // Moves on in steps of 20 ms until the sale is marked as synced. The limit of 100 steps, 2
    // seconds in all, turns a missing upload into a failed check instead of an endless loop.
    for (int i = 0; i < 100 && !queue().get(sale.id, kSaleShop)->cloudSynced; ++i) {
        fx.time.advance(20);
        fx.settle();
    }
    EXPECT_TRUE(queue().get(sale.id, kSaleShop)->cloudSynced);
    EXPECT_TRUE(backend->document(receipt).exists);
}

TEST_F(SaleCompletionTest, DisplayShowsTheChangeInWholeSatangWhileTheSaleKeepsItAsGiven) {
    // Half a satang rounds up, so 0.005 shows as 0.01, while 0.004 shows as 0.
    for (const auto& [given, shown] : QList<std::pair<double, double>>{
             {0.00000001, 0}, {0.004, 0}, {0.005, 0.01}, {20.004, 20}}) {
        ring({saleProduct(QStringLiteral("p1"), 100)});
        const Sale sale = pay({cash(100)}, given);
        // The stored change is the exact value passed in, with no rounding.
        EXPECT_EQ(sale.change, given);
        EXPECT_EQ(display().pushes.last().changeAmount, shown) << given;
    }
}

TEST_F(SaleCompletionTest, ASaleLeavingATrackedProductLowLogsItOnceAndOffersItToTheDesktop) {
    int shown = 0;
    // Stands in for the desktop side and counts the requests to show a notification.
    fx.ctx->channels().setMethodHandler(QLatin1String(SystemNotificationBridge::kChannel),
                                        QStringLiteral("show"),
                                        [&shown](const platform::MethodCall&) { ++shown; });
    Product water = saleProduct(QStringLiteral("p1"), 10);
    water.name = QStringLiteral("น้ำดื่ม");
    water.lowStockAlert = true;
    water.stock = 5;
    catalog().upsert(water);
    // The ledger is seeded along with the catalog because the stock stage takes its counts from
    // the ledger. Selling one of 5 leaves the 4 named in the message.
    cells().read(stockLedgerProvider).set(water.id, 5);
    ring({water});
    pay({cash(10)});
    // The alert belongs to the stock stage, so the clock has to pass its delay and one scheduler
    // tick.
    fx.time.advance(PostPayPipeline::kStockDelayMs + TillSchedulerImpl::kTickMs);
    fx.settle();

    const QList<ShopNotification> rows = cells().read(notificationStoreProvider).items();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].type, ShopNotificationType::lowStock);
    EXPECT_EQ(rows[0].body, QStringLiteral("น้ำดื่ม · คงเหลือ 4 ชิ้น"));
    EXPECT_EQ(rows[0].storeId, kSaleShop);
    // The name is logged with its surrounding spaces, unlike soldBy on the sale.
    EXPECT_EQ(rows[0].actor, QStringLiteral("  สมใจ  "));
    // One logged row leads to one request to the desktop.
    EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace korvanta::testing
