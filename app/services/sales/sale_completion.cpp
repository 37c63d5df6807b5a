/*
 * Turns a paid cart into a stored sale in two stages. checkSalePayments vets the card records and
 * answers the session; recordSale takes a session, obtains a till number and a receipt number, may
 * issue a coupon, fills the Sale and enqueues it. Waits in both are followed by a check of the
 * till's token, since the till can sign out meanwhile. Fee, VAT and totals are added in whole
 * satang and turned back to baht. The coupon mark and the points follow only once the sale is
 * stored, and member changes work from the member list as it then stands.
 */
#include "app/services/sales/sale_completion.h"

#include <QCoro/QCoroTask>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/core/points_earn.h"
#include "app/domain/models/money.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/members/member_cells.h"
#include "app/services/members/member_operations.h"
#include "app/services/notifications/shop_notification_log.h"
#include "app/services/payments/edc/edc_terminal.h"
#include "app/services/payments/edc/riva_vizu_api.h"
#include "app/services/receipts/receipt_coupon_store.h"
#include "app/services/settings/till_station_store.h"
#include "app/services/sync/receipt_numbers.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/till_runtime_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// How long, in milliseconds, a sale waits for a claimed till number before it goes on with the one
// the device holds.
constexpr qint64 kTillNumberLimitMs = 4000;
constexpr qint64 kCouponRuleLimitMs = 900;
// The fee is already rounded to satang when compared, so this only tells zero from a real fee.
constexpr double kMinDeliveryFee = 0.0001;

const QString kNotSignedIn = QStringLiteral("ยังไม่ได้เข้าสู่ระบบ");
const QString kBoltPending = QStringLiteral("มีรายการ Bolt+ ค้างอยู่ ต้องตรวจ/ยกเลิกก่อนรับเงินช่องทางอื่น");
const QString kEdcNotReal = QStringLiteral("ไม่สามารถบันทึกบิลด้วยผล EDC ที่ยังไม่อนุมัติเงินจริง");
const QString kBeamNoReference = QStringLiteral("ไม่พบเลขรายการ Beam");
const QString kBeamRecorded = QStringLiteral("รายการ Beam นี้บันทึกบิลแล้ว ห้ามบันทึกซ้ำ");
// Product id of the delivery line; salePointsEarned knows the line by it and leaves it out.
const QString kDeliveryId = QStringLiteral("_delivery");

// Makes blank text the same as none, so an empty field does not count as a member, a coupon or a
// courier.
std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString t = text->trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// The lock is dropped at once and keeps nothing alive, so the answer holds only until the next
// wait; repeat the call after each one.
void ensureAlive(const std::weak_ptr<bool>& alive) {
    if (!alive.lock()) throw platform::StateError(kNotSignedIn);
}

// An unreadable record is read as not approved.
std::optional<EdcTxnMeta> readEdc(const PaymentSplit& payment) {
    if (!payment.edc) return std::nullopt;
    try {
        return EdcTxnMeta::fromJson(*payment.edc);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("sale edc record read failed: ") +
                           platform::errorTypeName(e));
        // Not none: checkCardRecords skips a payment without a record, so a damaged one has to
        // come back as a record for the status test to refuse it.
        EdcTxnMeta unreadable;
        unreadable.status = EdcChargeStatus::error;
        return unreadable;
    }
}

bool isBeam(const EdcTxnMeta& meta) { return meta.provider == EdcProvider::rivaVizu; }

// Works in two passes: the payments of this bill must all be real approvals, and only then are the
// stored receipts searched for the gathered references. A bill without an isBeam record skips the
// search.
void checkCardRecords(const QList<PaymentSplit>& payments, const MemorySaleQueue& queue) {
    QStringList beamRrns;
    for (const PaymentSplit& payment : payments) {
        const std::optional<EdcTxnMeta> meta = readEdc(payment);
        if (!meta) continue;
        if (meta->status != EdcChargeStatus::approved || meta->simulated ||
            meta->cardBrand == QLatin1String("DEMO"))
            throw platform::StateError(kEdcNotReal);
        if (!isBeam(*meta)) continue;
        // Both numbers must be present, though only the rrn is compared below; it is trimmed on
        // both sides so that padding cannot hide a match.
        if (meta->rrn.trimmed().isEmpty() || meta->traceNo.trimmed().isEmpty())
            throw platform::StateError(kBeamNoReference);
        beamRrns.append(meta->rrn.trimmed());
    }
    if (beamRrns.isEmpty()) return;
    // Every shop of the device: one approval is one bill, whichever shop.
    for (const Sale& stored : queue.receipts())
        for (const PaymentSplit& payment : stored.payments) {
            if (!payment.edc) continue;
            const std::optional<EdcTxnMeta> meta = readEdc(payment);
            if (meta && isBeam(*meta) && beamRrns.contains(meta->rrn.trimmed()))
                throw platform::StateError(kBeamRecorded);
        }
}

// Looks at the provider alone, not the status, so that the bill settling a pending charge gets
// past that refusal; checkCardRecords judges the status afterwards.
bool carriesBeamRecord(const QList<PaymentSplit>& payments) {
    for (const PaymentSplit& payment : payments)
        if (const std::optional<EdcTxnMeta> meta = readEdc(payment); meta && isBeam(*meta))
            return true;
    return false;
}

// Expects a fee already rounded. A distance that is missing, zero, negative or not finite stays
// out of the name: 3.5 km with courier A gives "ค่าจัดส่ง 3.50 กม. · A", without a distance
// "ค่าจัดส่ง · A".
CartLine deliveryLine(double fee, std::optional<double> km, const std::optional<QString>& courier) {
    CartLine line;
    line.lineId = platform::uuidV4();
    line.productId = kDeliveryId;
    QString name = QStringLiteral("ค่าจัดส่ง");
    if (km && std::isfinite(*km) && *km > 0)
        name += QLatin1Char(' ') + QString::number(*km, 'f', 2) + QStringLiteral(" กม.");
    if (courier) name += QStringLiteral(" · ") + *courier;
    line.name = name;
    line.unitPrice = fee;
    line.listPrice = fee;
    line.qty = 1;
    line.unit = QStringLiteral("ครั้ง");
    line.byWeight = false;
    line.discount = 0;
    line.unitCost = 0;
    line.packQty = 0;
    line.vatExempt = true;
    return line;
}

// The rule of the device, or, when that is off, the shop's (asked for at
// most 900 ms); any failure ends here, logged, with no coupon.
QCoro::Task<std::optional<IssuedCoupon>> issueReceiptCoupon(
    platform::EngineContext* ctx, platform::DateTime now, std::optional<QString> memberId,
    bool isMember, double couponBase, QString receiptNo, QString saleId, QString storeId) {
    ReceiptCouponSettings rule = co_await ReceiptCouponStore::loadSettingsLocal(*ctx, storeId);
    if (!rule.enabled) {
        // A timeout or an error gives none here and leaves the device's switched-off rule in place
        // for the test below.
        if (const std::optional<ReceiptCouponSettings> shop = co_await platform::awaitLogged(
                platform::withTimeout(ctx->timers(),
                                      ReceiptCouponStore::loadSettings(*ctx, storeId),
                                      kCouponRuleLimitMs),
                QStringLiteral("receipt coupon settings")))
            rule = *shop;
    }
    if (!rule.qualifiesForIssue(isMember, couponBase)) co_return std::nullopt;
    co_return co_await ReceiptCouponStore::issue(*ctx, now, memberId, receiptNo, saleId, rule,
                                                 storeId);
}

// Only a timeout falls back to the device's stored number; any other error from the claim goes out
// to recordSale and stops the sale before a receipt number is drawn.
QCoro::Task<int> tillNumber(platform::EngineContext* ctx, QString storeId) {
    bool timedOut = false;
    try {
        co_return co_await platform::withTimeout(
            ctx->timers(), TillStationStore::ensureForStore(*ctx, storeId), kTillNumberLimitMs);
    } catch (const platform::TimeoutError&) {
        // C++ allows no co_await inside a catch handler, so the handler only sets a flag and the
        // fallback load runs after it.
        timedOut = true;
    }
    if (timedOut) platform::debugLog(QStringLiteral("till number claim timed out"));
    co_return co_await TillStationStore::load(*ctx);
}

}  // namespace

QCoro::Task<SessionPtr> checkSalePayments(platform::Ref ref, QList<PaymentSplit> payments,
                                          std::weak_ptr<bool> alive) {
    platform::EngineContext* ctx = &ref.engine();
    SessionPtr session = ref.read(sessionProvider);
    // The pending-charge question needs a shop id. Without a session it is skipped, the card
    // checks still run, and the sign-in error comes last.
    if (session) {
        const std::optional<Json> pending =
            co_await RivaVizuApi::instance(*ctx).pending(session->storeId);
        ensureAlive(alive);
        if (pending && !carriesBeamRecord(payments)) throw platform::StateError(kBoltPending);
    }
    checkCardRecords(payments, ref.read(saleQueueProvider));

    // Read again because the session may have changed during the wait above; the caller gets the
    // one that holds now.
    session = ref.read(sessionProvider);
    if (!session) throw platform::StateError(kNotSignedIn);
    co_return session;
}

// The refusals that need no number come first, so a used or expired coupon draws no receipt
// number. A sign-out noticed after the number is drawn ends the sale without handing that number
// back.
QCoro::Task<Sale> recordSale(platform::Ref ref, SessionPtr session, SaleCompletionInput in,
                             std::weak_ptr<bool> alive) {
    if (!session) throw platform::StateError(kNotSignedIn);
    platform::EngineContext* ctx = &ref.engine();
    MemorySaleQueue& queue = ref.read(saleQueueProvider);
    const QString storeId = session->storeId;
    // A copy, so the points written on the sale and those given after the store use the same rate
    // even if the settings change during a wait.
    const ShopSettings settings = ref.read(shopSettingsProvider);
    // The reference stays valid across the waits because in is a by-value parameter and lives in
    // the coroutine frame.
    const CartState& cart = in.cart;

    const double rawFee = in.delivery.fee;
    // Not-a-number, infinite, zero and negative fees all become 0 and add no line.
    const double fee = std::isfinite(rawFee) && rawFee > 0 ? money::roundSatang(rawFee) : 0;
    const std::optional<QString> courierName = trimmedOrNone(in.delivery.courierName);
    // Taken once and used for coupon expiry, receipt day and createdAt, so a sale that waits
    // across midnight keeps its number and its date on the same day.
    const platform::DateTime now = ctx->clock().now();

    // A coupon applied earlier may have been used by another bill since, or
    // the lines may have dropped below its minimum spend.
    if (const std::optional<QString> refused = cartCouponRefusal(*ctx, cart, storeId, now))
        throw platform::StateError(*refused);

    const int till = co_await tillNumber(ctx, storeId);
    ensureAlive(alive);

    ReceiptNumberIssuer& issuer = ref.read(receiptNumberIssuerProvider);
    // Seeding has to come before next: it raises a fresh counter past the numbers already on the
    // queue's receipts of that day, which would otherwise be given out again.
    if (!issuer.hasCounter(now, storeId, till)) {
        // Only today's numbers can raise today's counter.
        issuer.seedFrom(queue.receiptNumbersOfDay(ReceiptNumber::dayKey(now)), till, storeId);
    }
    const QString receiptNo = co_await issuer.next(now, storeId, till);
    ensureAlive(alive);

    const bool hasFee = fee > kMinDeliveryFee;
    // A copy: the delivery line goes on the sale but not into the cart, so cart.goodsSubtotal()
    // below, and with it the coupon base, stays free of the fee.
    QList<CartLine> lines = cart.lines;
    if (hasFee) lines.append(deliveryLine(fee, in.delivery.km, courierName));
    const qint64 feeSatang = hasFee ? money::toSatang(fee) : 0;

    // Made before the Sale is filled because the issued coupon is recorded with the id of the sale
    // it came from.
    const QString saleId = platform::uuidV4();
    const std::optional<QString> redeemedCode = trimmedOrNone(cart.couponCode);

    const std::optional<QString> memberId = cart.memberId;
    const bool isMember = trimmedOrNone(cart.memberId) || trimmedOrNone(cart.memberPhone);
    const double goods = std::max(0.0, cart.goodsSubtotal());
    // Goods of 500 with a discount of 50 give a base of 450; a discount of 600 is held at 500 and
    // gives 0. The line above keeps goods at zero or more, which std::clamp needs for its bounds
    // to be in order.
    const double couponBase = std::max(0.0, goods - std::clamp(in.discount, 0.0, goods));
    std::optional<IssuedCoupon> issued;
    // Two layers of none: the outer one means issuing failed and was logged, the inner one that no
    // coupon was due. Neither stops the sale.
    if (const auto coupon = co_await platform::awaitLogged(
            issueReceiptCoupon(ctx, now, memberId, isMember, couponBase, receiptNo, saleId,
                               storeId),
            QStringLiteral("issue receipt coupon")))
        issued = *coupon;
    ensureAlive(alive);

    // Looked up after the waits, so the balance comes from the list as it is now. An id that is
    // not in the list leaves member empty, and the sale then carries no points fields.
    std::optional<Member> member;
    if (memberId)
        for (const Member& m : ref.read(membersProvider))
            if (m.id == *memberId) {
                member = m;
                break;
            }

    Sale sale;
    sale.id = saleId;
    sale.storeId = storeId;
    const QString staffName = session->staffName.trimmed();
    sale.soldBy = staffName.isEmpty() ? session->staffId : staffName;
    sale.createdAt = now;
    sale.lines = lines;
    // Satang sums avoid floating-point residue: a subtotal of 250.00 and a fee of 40.00 are 25000
    // + 4000 = 29000, or 290.00.
    sale.subtotal = money::fromSatang(money::toSatang(in.subtotal) + feeSatang);
    sale.discount = in.discount;
    sale.vatAmount = in.vatAmount;
    // vatOnTop is not part of in.total and is added here: 250.00 with 17.50 VAT and a 40.00 fee is
    // 25000 + 1750 + 4000 = 30750, or 307.50. The fee leaves vatAmount as it was, in step with the
    // VAT-exempt delivery line.
    sale.total =
        money::fromSatang(money::toSatang(in.total) + money::toSatang(in.vatOnTop) + feeSatang);
    sale.payments = in.payments;
    sale.change = in.change;
    sale.receiptNo = receiptNo;
    sale.memberId = memberId;
    sale.memberPhone = trimmedOrNone(cart.memberPhone);
    sale.memberName = trimmedOrNone(cart.memberName);
    // What the cart holds wins; the member record only fills a phone or name the cart lacks.
    if (!sale.memberPhone && member && !member->phone.trimmed().isEmpty())
        sale.memberPhone = member->phone;
    if (!sale.memberName && member) sale.memberName = trimmedOrNone(member->name);
    if (member) {
        // The lines include delivery, which salePointsEarned skips. The balance is worked out
        // ahead for the sale record; the member gets the points only in awardSalePoints, after the
        // store.
        const qint64 earned = salePointsEarned(lines, settings, ref.read(catalogIndexProvider));
        sale.memberPointsEarned = earned;
        sale.memberPointsBalance = qint64(member->points) + earned;
    }
    sale.status = SaleStatus::active;
    sale.cloudSynced = false;
    sale.stockApplied = false;
    sale.receiptPrinted = false;
    sale.printPromptPayQr = in.printPromptPayQr;
    sale.printTransferQr = in.printTransferQr;
    sale.merchantReceiptQrs = in.merchantReceiptQrs;
    sale.receiptImageQrChannelIds = in.receiptImageQrChannelIds;
    // Tied to the fee: a courier or commission handed in without a fee is not kept on the sale.
    if (hasFee) {
        sale.setCourierId(in.delivery.courierId);
        sale.setCourierName(courierName);
        sale.setDeliveryCommission(in.delivery.commission);
    }
    if (issued) {
        sale.setIssuedCouponCode(issued->code);
        sale.setIssuedCouponDiscount(issued->discountAmount);
        sale.setIssuedCouponExpiresAt(issued->expiresAt);
        sale.setIssuedCouponRedeemMin(issued->redeemMinSpend);
    }
    // The code this bill used up, separate from the issued coupon above, which is for a later
    // bill.
    sale.setRedeemedCouponCode(redeemedCode);

    // A failure here goes to the caller before the coupon is marked or points are given, so
    // neither happens for a sale that was not stored.
    co_await queue.enqueue(sale);
    // Stored: from here on nothing undoes the sale.
    if (!alive.lock()) co_return sale;

    // Detached, so the till gets its sale without waiting for the mark.
    if (redeemedCode)
        platform::detach(
            ReceiptCouponStore::markRedeemed(*ctx, now, *redeemedCode, saleId, storeId),
            QStringLiteral("mark coupon redeemed"));
    awardSalePoints(ref.container(), sale, settings);
    co_return sale;
}

// The first reason that applies is the one shown, so a coupon both used and expired is reported as
// used. recordSale asks again just before completing, since the coupon was accepted earlier.
std::optional<QString> cartCouponRefusal(platform::EngineContext& ctx, const CartState& cart,
                                         const QString& storeId, const platform::DateTime& now) {
    const std::optional<QString> code = trimmedOrNone(cart.couponCode);
    if (!code) return std::nullopt;
    const std::optional<IssuedCoupon> coupon = ReceiptCouponStore::lookupLocal(ctx, storeId, *code);
    if (!coupon) return std::nullopt;
    if (coupon->redeemed) return ReceiptCouponStore::alreadyUsedMessage();
    if (coupon->isExpired(now)) return ReceiptCouponStore::expiredMessage();
    const bool isMember = trimmedOrNone(cart.memberId) || trimmedOrNone(cart.memberPhone);
    if (coupon->audience == CouponAudience::membersOnly && !isMember)
        return ReceiptCouponStore::membersOnlyMessage();
    // The epsilon lets through a subtotal that floating-point sums left a hair below the minimum.
    if (cart.goodsSubtotal() + money::kEpsilon < coupon->redeemMinSpend)
        return ReceiptCouponStore::minSpendMessage(coupon->redeemMinSpend);
    return std::nullopt;
}

// ---- points ------------------------------------------------------------------

qint64 salePointsEarned(const QList<CartLine>& lines, const ShopSettings& settings,
                        const CatalogIndex& catalog) {
    // Written as a negation so that a not-a-number rate is refused along with zero and negative
    // ones.
    if (!(settings.pointsPerBaht > 0)) return 0;
    double base = 0;
    for (const CartLine& line : lines) {
        if (line.productId == kDeliveryId || line.isShopService()) continue;
        // Only a product the catalogue knows as non-earning is skipped; one it no longer holds
        // still earns. With 120 of earning goods, 80 of non-earning goods and a 40 delivery, the
        // base is 120.
        if (const std::optional<Product> product = catalog.byId(line.productId);
            product && !product->earnPoints)
            continue;
        base += line.netAmount();
    }
    // The shared floor keeps 100 x 0.29 at 29 points, not 28.
    return base > 0 ? pointsEarned(base, settings.pointsPerBaht) : 0;
}

void awardSalePoints(platform::ProviderContainer& cells, const Sale& sale,
                     const ShopSettings& settings) {
    const std::optional<QString> memberId = trimmedOrNone(sale.memberId);
    if (!memberId) return;
    // The figure stored on the sale wins, so the member is given what the sale record says; the
    // lines are counted for a sale that has none.
    const qint64 earned = sale.memberPointsEarned.value_or(
        salePointsEarned(sale.lines.toList(), settings, cells.read(catalogIndexProvider)));
    if (earned <= 0) return;
    qint64 current = 0;
    for (const Member& m : cells.read(membersProvider))
        if (m.id == *memberId) {
            current = m.points;
            break;
        }
    PointsAdjustment adjustment;
    adjustment.setFirstTxnAt = true;
    // Hands over the new balance, not the gain: 120 points and 8 earned are passed as 128.
    adjustMemberPoints(cells, *memberId, current + earned,
                       QStringLiteral("ขาย ") + sale.receiptNo + QStringLiteral(" · +") +
                           QString::number(earned) + QStringLiteral(" แต้ม"),
                       QStringLiteral("sale"), adjustment);
}

// ---- member credit -------------------------------------------------------------

void deductMemberCredit(platform::ProviderContainer& cells, const Member& member, double used,
                        bool split) {
    // The balance as it stands now, not as it stood before the sale.
    double balance = member.creditBalance;
    for (const Member& m : cells.read(membersProvider))
        if (m.id == member.id) balance = m.creditBalance;
    // Passes the remaining balance rather than the amount taken: 500.00 less 120.25 is 379.75,
    // rounded to satang so that no residue of the subtraction is kept.
    adjustMemberCredit(cells, member.id,
                       split ? QStringLiteral("ชำระบิลหลายช่องทาง") : QStringLiteral("ชำระบิล"),
                       QStringLiteral("redeem"), money::roundSatang(balance - used));
}

// Only builds the entry; recording it is left to the caller. A missing or blank name selects the
// wording without a name, and split adds the several-channels note to either wording.
ShopNotificationEntry memberCreditPayNotice(const std::optional<QString>& memberName, double used,
                                            const QString& receiptNo, const QString& storeId,
                                            bool split) {
    const QString name = memberName ? memberName->trimmed() : QString();
    const QString via = split ? QStringLiteral(" (หลายช่องทาง)") : QString();
    ShopNotificationEntry entry;
    entry.type = ShopNotificationType::creditPay;
    entry.title = QStringLiteral("ชำระเงินเซนต์");
    entry.body = name.isEmpty() ? QStringLiteral("ตัดเงินเซนต์สมาชิก") + via
                                : QStringLiteral("ตัดเงินเซนต์ · ") + name + via;
    entry.amount = used;
    entry.receiptNo = receiptNo;
    entry.storeId = storeId;
    return entry;
}

}  // namespace korvanta
