// TillController::completeSale: the cart and the payments become a stored
// sale, then the till is freed and the post-payment work starts.

#include "app/features/till/till_sale_completion.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/core/points_earn.h"
#include "app/core/providers/app_providers.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/models/money.h"
#include "app/domain/models/payment_split.h"
#include "app/domain/models/sale.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_money.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/stock_patch_writer.h"
#include "app/services/members/member_cells.h"
#include "app/services/members/member_operations.h"
#include "app/services/notifications/inventory_alerts.h"
#include "app/services/payments/edc/edc_terminal.h"
#include "app/services/payments/edc/riva_vizu_api.h"
#include "app/services/print/receipt_printer_cell.h"
#include "app/services/receipts/receipt_coupon_store.h"
#include "app/services/settings/till_station_store.h"
#include "app/services/sync/post_pay_pipeline.h"
#include "app/services/sync/receipt_numbers.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/till_runtime_providers.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

constexpr qint64 kTillNumberLimitMs = 4000;
constexpr qint64 kCouponRuleLimitMs = 900;
constexpr double kMinDeliveryFee = 0.0001;

const QString kNoSellRight = QStringLiteral("ไม่มีสิทธิ์ขายสินค้า");
const QString kNotSignedIn = QStringLiteral("ยังไม่ได้เข้าสู่ระบบ");
const QString kBoltPending = QStringLiteral("มีรายการ Bolt+ ค้างอยู่ ต้องตรวจ/ยกเลิกก่อนรับเงินช่องทางอื่น");
const QString kEdcNotReal = QStringLiteral("ไม่สามารถบันทึกบิลด้วยผล EDC ที่ยังไม่อนุมัติเงินจริง");
const QString kBeamNoReference = QStringLiteral("ไม่พบเลขรายการ Beam");
const QString kBeamRecorded = QStringLiteral("รายการ Beam นี้บันทึกบิลแล้ว ห้ามบันทึกซ้ำ");
const QString kThankYou = QStringLiteral("ขอบคุณค่ะ");
const QString kDeliveryId = QStringLiteral("_delivery");

std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString t = text->trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// An unreadable record is read as not approved.
std::optional<EdcTxnMeta> readEdc(const PaymentSplit& payment) {
    if (!payment.edc) return std::nullopt;
    try {
        return EdcTxnMeta::fromJson(*payment.edc);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("sale edc record read failed: ") +
                           platform::errorTypeName(e));
        EdcTxnMeta unreadable;
        unreadable.status = EdcChargeStatus::error;
        return unreadable;
    }
}

bool isBeam(const EdcTxnMeta& meta) { return meta.provider == EdcProvider::rivaVizu; }

void checkCardRecords(const QList<PaymentSplit>& payments, const MemorySaleQueue& queue) {
    QStringList beamRrns;
    for (const PaymentSplit& payment : payments) {
        const std::optional<EdcTxnMeta> meta = readEdc(payment);
        if (!meta) continue;
        if (meta->status != EdcChargeStatus::approved || meta->simulated ||
            meta->cardBrand == QLatin1String("DEMO"))
            throw platform::StateError(kEdcNotReal);
        if (!isBeam(*meta)) continue;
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

bool carriesBeamRecord(const QList<PaymentSplit>& payments) {
    for (const PaymentSplit& payment : payments)
        if (const std::optional<EdcTxnMeta> meta = readEdc(payment); meta && isBeam(*meta))
            return true;
    return false;
}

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

QCoro::Task<int> tillNumber(platform::EngineContext* ctx, QString storeId) {
    bool timedOut = false;
    try {
        co_return co_await platform::withTimeout(
            ctx->timers(), TillStationStore::ensureForStore(*ctx, storeId), kTillNumberLimitMs);
    } catch (const platform::TimeoutError&) {
        timedOut = true;
    }
    if (timedOut) platform::debugLog(QStringLiteral("till number claim timed out"));
    co_return co_await TillStationStore::load(*ctx);
}

QCoro::Task<void> uploadSale(platform::EngineContext* ctx, Sale sale) {
    if (!co_await SaleCloudSync::push(*ctx, std::move(sale)))
        throw platform::StateError(QStringLiteral("sale cloud push failed"));
}

void ensureAlive(const std::weak_ptr<bool>& alive) {
    if (!alive.lock()) throw platform::StateError(kNotSignedIn);
}

}  // namespace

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
    if (cart.goodsSubtotal() + money::kEpsilon < coupon->redeemMinSpend)
        return ReceiptCouponStore::minSpendMessage(coupon->redeemMinSpend);
    return std::nullopt;
}

QCoro::Task<Sale> TillController::completeSale(QList<PaymentSplit> payments, bool printPromptPayQr,
                                               double change, SaleExtras extras) {
    return runCompleteSale(this, alive_, ref_, std::move(payments), printPromptPayQr, change,
                           std::move(extras));
}

QCoro::Task<Sale> TillController::runCompleteSale(TillController* self, std::weak_ptr<bool> alive,
                                                  platform::Ref ref, QList<PaymentSplit> payments,
                                                  bool printPromptPayQr, double change,
                                                  SaleExtras extras) {
    if (self->disposed_) throw platform::StateError(kNotSignedIn);
    if (!self->allow(StaffPermission::sell)) throw platform::StateError(kNoSellRight);
    platform::EngineContext* ctx = &ref.engine();
    MemorySaleQueue& queue = ref.read(saleQueueProvider);

    SessionPtr session = ref.read(sessionProvider);
    if (session) {
        const std::optional<Json> pending =
            co_await RivaVizuApi::instance(*ctx).pending(session->storeId);
        ensureAlive(alive);
        if (pending && !carriesBeamRecord(payments)) throw platform::StateError(kBoltPending);
    }
    checkCardRecords(payments, queue);

    session = ref.read(sessionProvider);
    if (!session) throw platform::StateError(kNotSignedIn);
    const QString storeId = session->storeId;
    const ShopSettings settings = ref.read(shopSettingsProvider);
    // A clean cart carries the figures the customer was shown; only a cart
    // changed since is totalled again now.
    Totals totals;
    double vatAmount = 0;
    if (self->cart().totalsDirty) {
        totals = self->coalesceNow();
        vatAmount = self->vatForSale(settings, totals.discount);
    } else {
        const CartState& c = self->cart();
        totals = {c.coalescedSubtotal, c.coalescedDiscount, c.coalescedTotal};
        vatAmount = c.vatAmount;
    }
    const CartState cart = self->cart();
    const TillVat vat = tillVatOf(cart, settings, totals.discount);
    const double vatOnTop = settings.vatEnabled && !settings.pricesIncludeVat ? vat.goodsVat : 0;

    const double rawFee = ref.read(deliveryFeeProvider);
    const double fee = std::isfinite(rawFee) && rawFee > 0 ? money::roundSatang(rawFee) : 0;
    const std::optional<double> km = ref.read(deliveryKmProvider);
    const std::optional<QString> courierId = ref.read(deliveryCourierIdProvider);
    const std::optional<QString> courierName = trimmedOrNone(ref.read(deliveryCourierNameProvider));
    const std::optional<double> commission = ref.read(deliveryCommissionProvider);
    const platform::DateTime now = ctx->clock().now();

    // A coupon applied earlier may have been used by another bill since, or
    // the lines may have dropped below its minimum spend.
    if (const std::optional<QString> refused = cartCouponRefusal(*ctx, cart, storeId, now))
        throw platform::StateError(*refused);

    const int till = co_await tillNumber(ctx, storeId);
    ensureAlive(alive);

    ReceiptNumberIssuer& issuer = ref.read(receiptNumberIssuerProvider);
    if (!issuer.hasCounter(now, storeId, till)) {
        // Only today's numbers can raise today's counter.
        issuer.seedFrom(queue.receiptNumbersOfDay(ReceiptNumber::dayKey(now)), till, storeId);
    }
    const QString receiptNo = co_await issuer.next(now, storeId, till);
    ensureAlive(alive);

    const bool hasFee = fee > kMinDeliveryFee;
    QList<CartLine> lines = cart.lines;
    if (hasFee) lines.append(deliveryLine(fee, km, courierName));
    const qint64 feeSatang = hasFee ? money::toSatang(fee) : 0;

    const QString saleId = platform::uuidV4();
    const std::optional<QString> redeemedCode = trimmedOrNone(cart.couponCode);

    const std::optional<QString> memberId = cart.memberId;
    const bool isMember = trimmedOrNone(cart.memberId) || trimmedOrNone(cart.memberPhone);
    const double goods = std::max(0.0, cart.goodsSubtotal());
    const double couponBase = std::max(0.0, goods - std::clamp(totals.discount, 0.0, goods));
    std::optional<IssuedCoupon> issued;
    if (const auto coupon = co_await platform::awaitLogged(
            issueReceiptCoupon(ctx, now, memberId, isMember, couponBase, receiptNo, saleId,
                               storeId),
            QStringLiteral("issue receipt coupon")))
        issued = *coupon;
    ensureAlive(alive);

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
    sale.subtotal = money::fromSatang(money::toSatang(totals.subtotal) + feeSatang);
    sale.discount = totals.discount;
    sale.vatAmount = vatAmount;
    sale.total =
        money::fromSatang(money::toSatang(totals.total) + money::toSatang(vatOnTop) + feeSatang);
    sale.payments = payments;
    sale.change = change;
    sale.receiptNo = receiptNo;
    sale.memberId = memberId;
    sale.memberPhone = trimmedOrNone(cart.memberPhone);
    sale.memberName = trimmedOrNone(cart.memberName);
    if (!sale.memberPhone && member && !member->phone.trimmed().isEmpty())
        sale.memberPhone = member->phone;
    if (!sale.memberName && member) sale.memberName = trimmedOrNone(member->name);
    if (member) {
        const qint64 earned = earnedSalePoints(lines, settings, ref.read(catalogIndexProvider));
        sale.memberPointsEarned = earned;
        sale.memberPointsBalance = qint64(member->points) + earned;
    }
    sale.status = SaleStatus::active;
    sale.cloudSynced = false;
    sale.stockApplied = false;
    sale.receiptPrinted = false;
    sale.printPromptPayQr = printPromptPayQr;
    sale.printTransferQr = extras.printTransferQr;
    sale.merchantReceiptQrs = extras.merchantReceiptQrs;
    sale.receiptImageQrChannelIds = extras.receiptImageQrChannelIds;
    if (hasFee) {
        sale.courierId = courierId;
        sale.courierName = courierName;
        sale.deliveryCommission = commission;
    }
    if (issued) {
        sale.issuedCouponCode = issued->code;
        sale.issuedCouponDiscount = issued->discountAmount;
        sale.issuedCouponExpiresAt = issued->expiresAt;
        sale.issuedCouponRedeemMin = issued->redeemMinSpend;
    }
    sale.redeemedCouponCode = redeemedCode;

    co_await queue.enqueue(sale);
    // Stored: from here on nothing undoes the sale.
    if (!alive.lock()) co_return sale;

    if (redeemedCode)
        platform::detach(
            ReceiptCouponStore::markRedeemed(*ctx, now, *redeemedCode, saleId, storeId),
            QStringLiteral("mark coupon redeemed"));
    self->awardSalePoints(sale, settings);

    self->clearCart(false, false);
    ref.read(tillPriorityProvider).unlockForNextCustomer();

    CustomerDisplaySnapshot thanks;
    thanks.mode = CustomerDisplayMode::thankYou;
    thanks.totalHint = sale.total;
    thanks.promoTotal = sale.total;
    thanks.message = kThankYou;
    thanks.shopName = settings.shopName;
    // The display shows money in whole satang: a remainder below half a
    // satang shows as no change.
    thanks.changeAmount = change > 1e-9 ? money::roundSatang(change) : 0;
    ref.read(customerDisplayBridgeProvider)
        .pushLean(self->cd(std::move(thanks), sale.total, sale.vatAmount));

    self->startPostPay(sale);
    co_return sale;
}

void TillController::startPostPay(const Sale& sale) {
    platform::EngineContext* ctx = &ref_.engine();
    platform::Ref ref = ref_;
    auto onStock = [ref](const ChangedProductIds& ids) {
        CatalogIndex& catalog = ref.read(catalogIndexProvider);
        const StockLedger& ledger = ref.read(stockLedgerProvider);
        for (const QString& id : ids) {
            std::optional<Product> product = catalog.byId(id);
            if (!product) continue;
            product->stock = ledger.of(id);
            catalog.upsert(*product);
        }
        touchCatalog(ref);
        checkAndLogLowStock(ref, ids.toList());
    };
    auto upload = [ctx](Sale s) { return uploadSale(ctx, std::move(s)); };
    auto printFailed = [ref](const Sale& s, std::exception_ptr) {
        ref.set(tillFlashMessageProvider,
                std::optional<QString>(tillReceiptPrintFailedMessage(s.receiptNo)));
    };
    PostPayPipeline pipeline(ref_.read(tillSchedulerProvider), ref_.read(saleQueueProvider),
                             ref_.read(stockLedgerProvider), ref_.read(receiptPrinterProvider),
                             std::move(onStock), std::move(upload), std::move(printFailed),
                             deviceOnlyCheckOf(ctx->get<LocalShopCloudScope>()));
    // The stock the stored bill owes, with a void or an edit since payment.
    pipeline.setSettleStock(
        [ctx](const Sale& s) { return settleSaleStock(*ctx, s.id, s.storeId); });
    pipeline.runStaged(sale);
}

// ---- points ------------------------------------------------------------------

qint64 TillController::earnedSalePoints(const QList<CartLine>& lines, const ShopSettings& settings,
                                        const CatalogIndex& catalog) {
    if (!(settings.pointsPerBaht > 0)) return 0;
    double base = 0;
    for (const CartLine& line : lines) {
        if (line.productId == kDeliveryId || line.isShopService()) continue;
        if (const std::optional<Product> product = catalog.byId(line.productId);
            product && !product->earnPoints)
            continue;
        base += line.netAmount();
    }
    // The shared floor keeps 100 x 0.29 at 29 points, not 28.
    return base > 0 ? pointsEarned(base, settings.pointsPerBaht) : 0;
}

void TillController::awardSalePoints(const Sale& sale, const ShopSettings& settings) {
    const std::optional<QString> memberId = trimmedOrNone(sale.memberId);
    if (!memberId) return;
    const qint64 earned = sale.memberPointsEarned.value_or(
        earnedSalePoints(sale.lines.toList(), settings, ref_.read(catalogIndexProvider)));
    if (earned <= 0) return;
    qint64 current = 0;
    for (const Member& m : ref_.read(membersProvider))
        if (m.id == *memberId) {
            current = m.points;
            break;
        }
    PointsAdjustment adjustment;
    adjustment.setFirstTxnAt = true;
    adjustMemberPoints(ref_, *memberId, current + earned,
                       QStringLiteral("ขาย ") + sale.receiptNo + QStringLiteral(" · +") +
                           QString::number(earned) + QStringLiteral(" แต้ม"),
                       QStringLiteral("sale"), adjustment);
}

}  // namespace korvanta
