/*
 * Holds the rules for changing the bill at the till. An edit copies the cart state, changes the
 * copy and stores it with a quick subtotal and totalsDirty set, then usually updates the customer
 * display and schedules a re-total. That re-total, called coalesce here, applies promotions,
 * discount and VAT and clears the dirty mark; it runs after a short delay, or at once when payment
 * needs it. Work that can outlast the controller carries a weak copy of alive_, and the coupon
 * check also compares the cart generation, so a late answer cannot change another bill.
 */
#include "app/features/till/till_controller.h"

#include <algorithm>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/domain/models/money.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_money.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/members/member_cells.h"
#include "app/services/promo/promo_engine.h"
#include "app/services/promo/promotion_cells.h"
#include "app/services/receipts/receipt_coupon_store.h"
#include "app/services/sound/pos_sound_service.h"
#include "app/services/sound/sound_cells.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/sync/till_runtime_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

const QString kNoDiscountRight = QStringLiteral("ไม่มีสิทธิ์ให้ส่วนลด");
const QString kNotSignedIn = QStringLiteral("ยังไม่ได้เข้าสู่ระบบ");
const QString kEnterCode = QStringLiteral("ใส่รหัสคูปอง");
const QString kGoodsOnly = QStringLiteral("คูปองใช้กับสินค้าเท่านั้น ไม่ใช้กับบริการ");
const QString kCouponNotFound = QStringLiteral("ไม่พบรหัสคูปอง");
// Doubles as the answer when the bill was replaced, or the controller went away, while a coupon
// was being checked.
const QString kGoodsFirst = QStringLiteral("ใส่สินค้าก่อน แล้วค่อยยิงบาร์โค้ดคูปอง");

bool blank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

// Amounts up to the epsilon count as nothing, so rounding residue in a double does not pass for
// goods.
bool hasGoods(const CartState& cart) {
    return !cart.isServiceOnly() && cart.goodsSubtotal() > money::kEpsilon;
}

// The job may wait in the scheduler after the controller is gone, so the token is tested when the
// job runs, and self is not touched before that. Parameters are taken by value because they must
// live in the coroutine frame.
QCoro::Task<void> runCoalesce(TillController* self, std::weak_ptr<bool> alive,
                              std::function<void(TillController*)> run) {
    if (alive.lock()) run(self);
    co_return;
}

// Returns no value on success and otherwise the message to show. The cheap local refusals come
// first, in order: permission, session, empty code, no goods; only then are the two waits on the
// coupon desk spent.
QCoro::Task<std::optional<QString>> applyCoupon(TillController* self, std::weak_ptr<bool> alive,
                                                TillController::CouponDesk desk, platform::Ref ref,
                                                QString code) {
    if (!self->allow(StaffPermission::discount)) co_return kNoDiscountRight;
    const SessionPtr session = ref.read(sessionProvider);
    if (!session) co_return kNotSignedIn;
    const QString normalized = ReceiptCouponStore::normalizeCode(code);
    if (normalized.isEmpty()) co_return kEnterCode;
    const CartState& cart = self->cart();
    if (!hasGoods(cart)) co_return kGoodsOnly;
    const bool isMember = !blank(cart.memberId) || !blank(cart.memberPhone);
    // What the waits need is copied out first, since the cart reference may no longer describe
    // this bill once the coroutine has been suspended. The generation number is compared again
    // after both waits.
    const double goods = cart.goodsSubtotal();
    const quint64 generation = self->cartGeneration();
    const QString storeId = session->storeId;

    if (std::optional<QString> refused =
            co_await desk.validateForRedeem(normalized, isMember, storeId, goods))
        co_return refused;
    // Tested after each wait, because the controller can be destroyed during either one and self
    // would then dangle.
    if (!alive.lock()) co_return kGoodsFirst;
    const std::optional<IssuedCoupon> coupon = co_await desk.lookup(storeId, normalized);
    if (!alive.lock()) co_return kGoodsFirst;
    if (!coupon) co_return kCouponNotFound;
    // Another bill may be on the till by now; the coupon belongs to the
    // one it was checked against.
    CartState next = self->cart();
    if (self->cartGeneration() != generation || !hasGoods(next)) co_return kGoodsFirst;
    next.couponCode = coupon->code;
    // Replaces any typed discount, as both share this field. A negative amount or one that is not
    // a finite number becomes 0, so a coupon cannot raise the bill.
    next.cartDiscount =
        std::isfinite(coupon->discountAmount) ? std::max(0.0, coupon->discountAmount) : 0.0;
    next.totalsDirty = true;
    self->setCart(std::move(next));
    self->scheduleCoalesce();
    co_return std::nullopt;
}

}  // namespace

TillController::TillController(platform::Ref ref, CouponDesk coupons, SoundSink sound)
    : ref_(std::move(ref)),
      coupons_(std::move(coupons)),
      sound_(std::move(sound)),
      alive_(std::make_shared<bool>(true)) {
    platform::EngineContext& engine = ref_.engine();
    timers_ = &engine.timers();
    clock_ = &engine.clock();
    // Only the functions the caller left empty are filled in, so either half of the desk can be
    // replaced alone. The defaults capture a copy of the Ref and not this, so copies of them do
    // not depend on the controller's lifetime.
    if (!coupons_.validateForRedeem)
        coupons_.validateForRedeem = [ref = ref_](QString code, bool isMember, QString storeId,
                                                  double goods) {
            return ReceiptCouponStore::validateForRedeem(ref.engine(), std::move(code), isMember,
                                                         std::move(storeId), goods);
        };
    if (!coupons_.lookup)
        coupons_.lookup = [ref = ref_](QString storeId, QString code) {
            return ReceiptCouponStore::lookup(ref.engine(), std::move(storeId), std::move(code));
        };
    // The index is only marked stale here and rebuilt at the next member scan, so a burst of
    // member changes costs one rebuild. Points shown for the member on the bill are brought up to
    // date at once.
    ref_.listen(membersProvider, [this] {
        memberIndexStale_ = true;
        refreshCartMemberPoints();
    });
}

// The pending timer captures this and has to be cancelled. Dropping alive_ makes the weak tokens
// held by queued jobs and coupon checks expire.
TillController::~TillController() {
    cancelCoalesce();
    alive_.reset();
}

// ---- gates, sounds ---------------------------------------------------------

bool TillController::allow(StaffPermission permission) const {
    // A refusal also puts its message in the flash cell, so callers just return and need not
    // report anything themselves.
    const StaffPermissionSet rights = ref_.read(staffPermissionsProvider);
    if (rights.count(permission)) return true;
    ref_.set(tillFlashMessageProvider, std::optional<QString>(staffPermissionRefusal(permission)));
    return false;
}

void TillController::beep(PosSoundEvent event) const {
    // A sink given to the constructor replaces the sound service entirely. Without one, an
    // exception while starting the sound is logged and dropped, because a sale must not fail over
    // a beep.
    if (sound_) {
        sound_(event);
        return;
    }
    try {
        platform::detach(ref_.read(posSoundServiceProvider).play(event),
                         QStringLiteral("till sound"));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("till sound failed: ") + platform::errorTypeName(e));
    }
}

// ---- cart operations -------------------------------------------------------

bool TillController::scanOrAdd(const QString& code, const std::optional<Product>& given) {
    if (disposed_) return false;
    const QString trimmed = code.trimmed();
    // Members are tried before goods, but only for codes that have the form of a phone code and
    // when no product was handed in. If no single member matches, the code goes on to the
    // catalogue as an ordinary barcode.
    if (!given && !trimmed.isEmpty() && !MemberBarcode::phoneCode(trimmed).isEmpty()) {
        if (std::optional<Member> member = memberByScanCode(trimmed)) {
            setMember({member->id, member->phone, member->name, qint64(member->points)});
            beep(PosSoundEvent::memberPick);
            return true;
        }
    }
    std::optional<Product> product = given;
    if (!product && !trimmed.isEmpty()) {
        const CatalogIndex& catalog = ref_.read(catalogIndexProvider);
        product = catalog.byBarcode(trimmed);
        // The barcode wins over the product id when a code could be either.
        if (!product) product = catalog.byId(trimmed);
    }
    if (!product) {
        beep(PosSoundEvent::scanMiss);
        return false;
    }
    // Rights are checked after the lookup, so an unknown code gives the miss sound and not a
    // permission message. An open-price product needs the right to change prices as well.
    if (!allow(StaffPermission::sell)) return false;
    if (product->openPrice && !allow(StaffPermission::changePrice)) return false;

    ref_.read(tillPriorityProvider).markScan();
    const bool wholesale = ref_.read(wholesaleModeProvider);
    QList<CartLine> lines = cart().lines;
    qsizetype at = -1;
    // Goods sold by weight always get a line of their own, since each weighing is a separate
    // quantity. Other goods join the first line with the same product.
    if (!product->byWeight)
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].productId == product->id && !lines[i].byWeight) {
                at = i;
                break;
            }
    if (at < 0) {
        lines.append(CartLine::fromProduct(
            *product, trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed),
            wholesale));
    } else {
        // The line is taken out and appended again, so the latest scan is at the end: A×1, B×1 and
        // a scan of A gives B×1, A×2. The price is worked out again for the new quantity, which
        // can reach another wholesale tier.
        CartLine line = lines.takeAt(at);
        line.qty += 1;
        line.unitPrice = productUnitPrice(*product, wholesale, line.qty);
        lines.append(std::move(line));
    }
    // The new lines must be stored before the display is updated, because pushLeanBridge reads
    // them back from the cart.
    afterLinesChanged(std::move(lines));
    beep(PosSoundEvent::qtyUp);
    pushLeanBridge();
    scheduleCoalesce();
    return true;
}

// The empty code skips the member and barcode lookups, and a new line is created without a scanned
// code.
bool TillController::addProduct(const Product& product) { return scanOrAdd(QString(), product); }

void TillController::bumpQty(const QString& lineId, double delta) {
    // An infinite or NaN step is refused here, before it can reach a quantity and from there the
    // totals.
    if (disposed_ || !std::isfinite(delta)) return;
    const auto& lines = cart().lines;
    const auto it = std::find_if(lines.begin(), lines.end(),
                                 [&](const CartLine& l) { return l.lineId == lineId; });
    if (it == lines.end()) return;
    const double qty = it->qty + delta;
    // A result of zero or less removes the line: 1 with a step of -1 is 0, so the line goes.
    // setQty and removeLineSilently make no sound, which leaves exactly one beep per tap.
    if (qty > 0) {
        beep(delta > 0 ? PosSoundEvent::qtyUp : PosSoundEvent::qtyDown);
        setQty(lineId, qty);
        return;
    }
    beep(PosSoundEvent::removeLine);
    removeLineSilently(lineId);
}

// Sets the quantity outright, without a sound. The price follows the new quantity when the
// catalogue still has the product; otherwise the line keeps the price it had.
void TillController::setQty(const QString& lineId, double qty) {
    if (disposed_ || !std::isfinite(qty)) return;
    if (qty <= 0) {
        removeLineSilently(lineId);
        return;
    }
    ref_.read(tillPriorityProvider).markScan();
    const bool wholesale = ref_.read(wholesaleModeProvider);
    const CatalogIndex& catalog = ref_.read(catalogIndexProvider);
    QList<CartLine> lines = cart().lines;
    for (CartLine& line : lines) {
        if (line.lineId != lineId) continue;
        line.qty = qty;
        if (std::optional<Product> product = catalog.byId(line.productId))
            line.unitPrice = productUnitPrice(*product, wholesale, qty);
    }
    afterLinesChanged(std::move(lines));
    pushLeanBridge();
    scheduleCoalesce();
}

void TillController::removeLine(const QString& lineId) {
    if (disposed_) return;
    beep(PosSoundEvent::removeLine);
    removeLineSilently(lineId);
}

// The shared end of removals, without a beep, so callers that have already played a sound do not
// play a second one.
void TillController::removeLineSilently(const QString& lineId) {
    QList<CartLine> lines = cart().lines;
    lines.removeIf([&](const CartLine& l) { return l.lineId == lineId; });
    afterLinesChanged(std::move(lines));
    pushLeanBridge();
    scheduleCoalesce();
}

// Empties the bill together with the gift hints and delivery cells that belong to it. The
// wholesale switch is not part of the bill and stays as it is.
void TillController::clearCart(bool withGrace, bool playSound) {
    if (disposed_) return;
    // A re-total still waiting on the timer was meant for the old bill, so it is dropped before
    // anything is reset.
    cancelCoalesce();
    if (withGrace) ref_.read(tillPriorityProvider).markClearCart();
    // Has to come before the state is replaced below, since it looks at the old lines: clearing an
    // empty cart is silent.
    if (playSound && !cart().lines.isEmpty()) beep(PosSoundEvent::clearCart);
    beginNewBill();
    setState(CartState{});
    ref_.set(promoGiftHintsProvider, QStringList());
    ref_.set(deliveryFeeProvider, 0.0);
    ref_.set(deliveryKmProvider, std::optional<double>());
    ref_.set(deliveryCourierIdProvider, std::optional<QString>());
    ref_.set(deliveryCourierNameProvider, std::optional<QString>());
    ref_.set(deliveryCommissionProvider, std::optional<double>());
    CustomerDisplaySnapshot idle = CustomerDisplaySnapshot::idle();
    idle.shopName = ref_.read(shopSettingsProvider).shopName;
    // Sent without asking displayTakesCart, so clearing returns the display to idle from any mode.
    ref_.read(customerDisplayBridgeProvider).pushLean(cd(std::move(idle), 0));
}

void TillController::setMember(const MemberFields& member) {
    if (disposed_) return;
    CartState next = cart();
    // No id means detaching the member, and all four fields go together. With an id, a field that
    // was not supplied leaves the cart's value alone. No re-total is scheduled, as coalesceNow
    // reads no member field.
    if (!member.id) {
        next.memberId.reset();
        next.memberPhone.reset();
        next.memberName.reset();
        next.memberPoints.reset();
    } else {
        next.memberId = member.id;
        if (member.phone) next.memberPhone = member.phone;
        if (member.name) next.memberName = member.name;
        if (member.points) next.memberPoints = member.points;
    }
    setState(std::move(next));
    pushLeanBridge();
}

// Returns how many lines got a different price, ignoring differences within the epsilon. The
// switch is stored even for an empty cart, so the next scan already uses it.
int TillController::applyWholesaleMode(bool enabled) {
    if (disposed_) return 0;
    ref_.set(wholesaleModeProvider, enabled);
    if (cart().lines.isEmpty()) return 0;
    const CatalogIndex& catalog = ref_.read(catalogIndexProvider);
    QList<CartLine> lines = cart().lines;
    int changed = 0;
    for (CartLine& line : lines) {
        const std::optional<Product> product = catalog.byId(line.productId);
        // Lines whose product is not in the catalogue keep their price and are not counted.
        if (!product) continue;
        const double price = productUnitPrice(*product, enabled, line.qty);
        if (std::fabs(price - line.unitPrice) > money::kEpsilon) ++changed;
        line.unitPrice = price;
        line.listPrice = product->price;
    }
    afterLinesChanged(std::move(lines));
    pushLeanBridge();
    scheduleCoalesce();
    return changed;
}

// Hands the coroutine copies of the desk, the Ref and the code plus a weak token, so after a wait
// it can tell that the controller is gone without touching it.
QCoro::Task<std::optional<QString>> TillController::applyCouponCode(QString code) {
    return applyCoupon(this, alive_, coupons_, ref_, std::move(code));
}

void TillController::setCartDiscount(double amount) {
    if (disposed_ || !allow(StaffPermission::discount)) return;
    CartState next = cart();
    next.couponCode.reset();
    // The amount is stored as typed, not capped: 500 typed against goods of 300 stays 500 in the
    // cart, and coalesceNow takes off no more than 300. A later scan can therefore use more of it.
    next.cartDiscount = std::isfinite(amount) && amount > 0 && !next.isServiceOnly() ? amount : 0;
    next.totalsDirty = true;
    setState(std::move(next));
    scheduleCoalesce();
}

// Coupon and typed discount share cartDiscount, so this clears either one. It asks for no
// permission, unlike setting a discount.
void TillController::clearCoupon() {
    if (disposed_) return;
    CartState next = cart();
    next.couponCode.reset();
    next.cartDiscount = 0;
    next.totalsDirty = true;
    setState(std::move(next));
    scheduleCoalesce();
}

void TillController::addServiceLines(const QList<CartLine>& added) {
    if (disposed_ || added.isEmpty() || !allow(StaffPermission::sell)) return;
    ref_.read(tillPriorityProvider).markScan();
    CartState next = cart();
    next.lines.append(added);
    // Looks at the whole cart, old lines included, and counts the delivery line as a service.
    // Discounts apply to goods only, so with no goods left the coupon and discount are dropped in
    // the same state change.
    const bool servicesOnly =
        std::all_of(next.lines.begin(), next.lines.end(), [](const CartLine& l) {
            return l.isShopService() || l.productId == QLatin1String("_delivery");
        });
    if (servicesOnly) {
        next.couponCode.reset();
        next.cartDiscount = 0;
    }
    next.subtotalHint = cheapSubtotal(next.lines);
    next.totalsDirty = true;
    setState(std::move(next));
    beep(PosSoundEvent::qtyUp);
    // Forced, so the added services show even when the display is in a mode that ordinary edits
    // leave alone.
    pushLeanBridge(true);
    scheduleCoalesce();
}

void TillController::setPaymentOpen(bool open) {
    if (disposed_) return;
    // scheduleCoalesce reads this mark: while it is set, edits are re-totalled at once instead of
    // after the delay.
    ref_.read(tillPriorityProvider).setPaymentOpen(open);
}

// Brings the totals up to date before payment reads them. The waiting timer is cancelled first, as
// its work is done here.
void TillController::prepareForPayment() {
    if (disposed_) return;
    cancelCoalesce();
    writeTotals(coalesceNow());
}

void TillController::dispose() {
    cancelCoalesce();
    // From here on the cart operations return early, and scheduleCoalesce starts no new timer.
    disposed_ = true;
}

// ---- shared state ------------------------------------------------------------

void TillController::setCart(CartState next) { setState(std::move(next)); }

// The common end of edits that change lines. Callers still have to update the display and schedule
// the re-total, in that order, once this has stored the state.
void TillController::afterLinesChanged(QList<CartLine> lines) {
    // A cart emptied line by line ends the bill as a clear does: what was
    // looked up for it must not land on the next customer's.
    if (lines.isEmpty()) beginNewBill();
    CartState next = cart();
    // Must stay ahead of the move on the next line, after which lines no longer holds the bill.
    next.subtotalHint = cheapSubtotal(lines);
    next.lines = std::move(lines);
    next.totalsDirty = true;
    setState(std::move(next));
}

// Leaves out promotions, discount and VAT, which makes it quick enough for each edit. coalesceNow
// starts from the same sum, so the quick and the full subtotal agree.
double TillController::cheapSubtotal(const QList<CartLine>& lines) {
    // The sum of the lines as they are shown and printed, each in satang.
    qint64 sum = 0;
    for (const CartLine& line : lines) sum += money::toSatang(line.grossAmount());
    return money::fromSatang(sum);
}

// ---- re-total ----------------------------------------------------------------

void TillController::cancelCoalesce() {
    // Stops only a timer that has not fired. A job already handed to the scheduler still runs, and
    // then works from the cart as it is at that time.
    if (coalesceTimer_) timers_->cancel(*coalesceTimer_);
    coalesceTimer_.reset();
}

// Each call restarts the delay, so five quick scans lead to one re-total, kCoalesceDelayMs after
// the last.
void TillController::scheduleCoalesce() {
    if (disposed_) return;
    cancelCoalesce();
    // The pay sheet charges what the cart says: re-total at once while it is
    // open instead of a job the sheet's busy mark would hold back.
    if (ref_.read(tillPriorityProvider).paymentOpen()) {
        writeTotals(coalesceNow());
        return;
    }
    coalesceTimer_ = timers_->singleShot(kCoalesceDelayMs, [this] {
        // The timer has fired, so its id is forgotten first; otherwise a later cancel would use a
        // finished timer. The job then goes to the scheduler with a weak token, because from that
        // point the destructor can no longer cancel it.
        coalesceTimer_.reset();
        ref_.read(tillSchedulerProvider)
            .scheduleBackground(
                [self = this, alive = std::weak_ptr<bool>(alive_)] {
                    return runCoalesce(self, alive, [](TillController* c) { c->runCoalesceJob(); });
                },
                0, QString::fromLatin1(kCoalesceLabel));
    });
}

void TillController::runCoalesceJob() {
    const Totals totals = coalesceNow();
    // Totals are stored before the snapshot is built, since the snapshot and its VAT are read from
    // the cart.
    writeTotals(totals);
    if (!displayTakesCart()) return;
    CustomerDisplaySnapshot snapshot = cartSnapshot(totals.total);
    snapshot.promoTotal = totals.total;
    ref_.read(customerDisplayBridgeProvider).pushLean(cd(std::move(snapshot), totals.total));
}

// Computes the totals and refreshes the gift hints but does not touch the cart; writeTotals has to
// follow. With goods 100, a service 50, typed 20 and promotions 15, the subtotal is 150, the
// discount 35 and the total 115. With 120 typed, the discount stops at the goods' 100 and the
// total is 50.
TillController::Totals TillController::coalesceNow() {
    const CartState& c = cart();
    const qint64 subtotal = money::toSatang(cheapSubtotal(c.lines));
    const PromoEvalResult promo =
        PromoEngine(*clock_).evaluate(c.lines, ref_.read(promotionsProvider));
    // Counter-service money and fees are never discounted.
    const double goods = std::max(0.0, c.goodsSubtotal());
    const double typed = std::isfinite(c.cartDiscount) ? std::max(0.0, c.cartDiscount) : 0.0;
    // From here the arithmetic is in whole satang, so subtotal, discount and total add up exactly.
    const qint64 discount = money::toSatang(std::min(typed + promo.discount, goods));
    const qint64 total = std::max<qint64>(0, subtotal - discount);
    ref_.set(promoGiftHintsProvider, promo.notes);
    return {money::fromSatang(subtotal), money::fromSatang(discount), money::fromSatang(total)};
}

void TillController::writeTotals(const Totals& totals) {
    CartState next = cart();
    next.coalescedSubtotal = totals.subtotal;
    next.coalescedDiscount = totals.discount;
    next.coalescedTotal = totals.total;
    // The VAT depends on the discount just computed, not on the one stored in the cart. Clearing
    // totalsDirty states that the totals match the lines, so no edit may slip in between
    // coalesceNow and this call.
    next.vatAmount = vatForSale(ref_.read(shopSettingsProvider), totals.discount);
    next.totalsDirty = false;
    setState(std::move(next));
}

double TillController::vatForSale(const ShopSettings& settings, double billDiscount) const {
    return tillVatOf(cart(), settings, billDiscount).total();
}

// ---- customer display -------------------------------------------------------

bool TillController::displayTakesCart() const {
    const CustomerDisplayMode mode = ref_.read(customerDisplayBridgeProvider).current().mode;
    return mode == CustomerDisplayMode::cart || mode == CustomerDisplayMode::idle;
}

void TillController::pushLeanBridge(bool force) {
    if (!force && !displayTakesCart()) return;
    // A provisional amount without promotions: a hint of 100 with 20 off shows 80 at once, and if
    // promotions take another 15 the re-total job corrects it to 65.
    const double amount = std::max(0.0, cart().subtotalHint - cart().cartDiscount);
    ref_.read(customerDisplayBridgeProvider).pushLean(cd(cartSnapshot(amount), amount));
}

// Copies what the customer sees from the current cart. The shop name set here is only a first
// value; cd() settles the final one.
CustomerDisplaySnapshot TillController::cartSnapshot(double amount) const {
    CustomerDisplaySnapshot snapshot;
    snapshot.mode = CustomerDisplayMode::cart;
    for (const CartLine& line : cart().lines)
        snapshot.lines.append(CustomerDisplayLine::fromCart(line));
    snapshot.totalHint = amount;
    snapshot.shopName = ref_.read(shopSettingsProvider).shopName;
    snapshot.memberName = cart().memberName;
    snapshot.memberPhone = cart().memberPhone;
    snapshot.memberPoints = cdMemberPoints();
    return snapshot;
}

// The last step before a push: settles the shop name and adds the money fields. When the caller
// gives a VAT amount, that figure is used and nothing is added on top here.
CustomerDisplaySnapshot TillController::cd(CustomerDisplaySnapshot snapshot, double amount,
                                           std::optional<double> vatAmount) const {
    const ShopSettings settings = ref_.read(shopSettingsProvider);
    const SessionPtr session = ref_.read(sessionProvider);
    snapshot.shopName = resolveCustomerDisplayShopName(
        session ? std::optional<QString>(session->storeName) : std::nullopt,
        snapshot.shopName.value_or(settings.shopName));
    if (vatAmount) return snapshot.withShopMoney(settings, amount, vatAmount);
    // VAT added on top is part of what the customer pays.
    const CartState& c = cart();
    // Added in satang to keep fractions of a satang out of the sum: 100.00 with 7.00 of VAT on top
    // gives 107.00 due.
    const double due =
        money::fromSatang(money::toSatang(amount) + money::toSatang(tillVatOnTop(c, settings)));
    return withTillMoney(snapshot, c, settings, due);
}

// No value means there is no member on the bill, while 0 means a member whose points are not
// known. The cart's own figure comes first, then the member list.
std::optional<qint64> TillController::cdMemberPoints() const {
    const CartState& c = cart();
    if (blank(c.memberId) && blank(c.memberName) && blank(c.memberPhone)) return std::nullopt;
    if (c.memberPoints) return c.memberPoints;
    if (c.memberId)
        for (const Member& m : ref_.read(membersProvider))
            if (m.id == *c.memberId) return m.points;
    return 0;
}

void TillController::refreshCartMemberPoints() {
    const CartState& c = cart();
    if (disposed_ || !c.memberId) return;
    for (const Member& m : ref_.read(membersProvider)) {
        if (m.id != *c.memberId) continue;
        // Writes only when the points differ, so an unrelated change in the member list does not
        // cause a new cart state and a display update.
        if (c.memberPoints != m.points) setMember({m.id, m.phone, m.name, m.points});
        return;
    }
}

void TillController::rebuildMemberIndex() const {
    // The index stores positions in this copy of the list, so the copy and the index must be
    // replaced together. Members sharing a phone code end up in one entry, in list order.
    members_ = ref_.read(membersProvider);
    memberIndex_.clear();
    for (qsizetype i = 0; i < members_.size(); ++i) {
        const QString code = MemberBarcode::phoneCode(members_[i].phone);
        if (!code.isEmpty()) memberIndex_[code].append(i);
    }
    memberIndexStale_ = false;
}

std::optional<Member> TillController::memberByScanCode(const QString& code) const {
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QString key = MemberBarcode::phoneCode(trimmed);
    if (key.isEmpty()) key = trimmed.toUpper();
    if (memberIndexStale_) rebuildMemberIndex();
    const auto it = memberIndex_.constFind(key);
    if (it == memberIndex_.constEnd() || it->isEmpty()) return std::nullopt;
    const Member& first = members_[it->first()];
    // A phone code shared by different members picks nobody, since guessing could credit the wrong
    // person. Repeated entries with the same id still count as one member.
    for (qsizetype i : *it)
        if (members_[i].id != first.id) return std::nullopt;
    return first;
}

// ---- module ------------------------------------------------------------------

void registerTillModule(platform::EngineContext& ctx) {
    // Registers how a till cart is made; no controller exists until the factory is called with a
    // Ref. Coupon desk and sound sink are left at their defaults.
    ctx.set<TillCartFactory>(std::make_shared<TillCartFactory>(
        TillCartFactory{[](platform::Ref& ref) -> std::unique_ptr<TillCart> {
            return std::make_unique<TillController>(ref);
        }}));
}

namespace {
// The provider hands out the TillCart base type, so the cast fails when another kind of cart is in
// place. It then throws, which shows a missing registration at the first use.
TillController& asController(TillCart& cart) {
    auto* controller = dynamic_cast<TillController*>(&cart);
    if (!controller)
        throw platform::StateError(QStringLiteral("the till module is not registered"));
    return *controller;
}
}  // namespace

TillController& tillController(platform::ProviderContainer& cells) {
    return asController(cells.notifier(tillCartProvider));
}

TillController& tillController(const platform::Ref& ref) {
    return asController(ref.notifier(tillCartProvider));
}

}  // namespace korvanta
