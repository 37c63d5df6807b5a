/*
 * Runs the payment of the till's current cart: typed amounts and a chosen channel become tenders,
 * a confirm turns them into a sale, and the customer display is kept in step. Cart, settings and
 * session are read from the providers on demand, while the typed text, tenders, channel id and
 * message live here; update() asks the page to redraw. start() opens the work, and dispose() stops
 * the key listening and the delayed speech. Longer operations are static coroutines holding a
 * QPointer, checked again after waits because the page may close. A confirm runs through
 * runConfirm and confirmSale into a cash, card, custom or multi-tender path.
 */
#include "app/features/till/pay/pay_sheet_state.h"

#include <QLocale>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "app/core/input/key_hub.h"
#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/models/money.h"
#include "app/domain/models/payment_split.h"
#include "app/domain/models/sale.h"
#include "app/features/till/pay/pay_keypad.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_money.h"
#include "app/features/till/till_sale_completion.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/members/member_cells.h"
#include "app/services/notifications/shop_notification_log.h"
#include "app/services/payments/edc/edc_charge_service.h"
#include "app/services/payments/edc/riva_vizu_api.h"
#include "app/services/payments/merchant_qr.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/settings/device_merchant_qr_store.h"
#include "app/services/settings/device_payment_qr_store.h"
#include "app/services/sound/pos_sound_service.h"
#include "app/services/sound/sound_cells.h"
#include "app/services/sound/thai_voice.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/router/navigator.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::Json;

namespace {

// Picks out terminal messages that point to a setup problem. It returns the whole message when one
// of the phrases occurs in it and an empty string otherwise; confirmCard tests just for emptiness
// to decide whether to offer the payment settings.
QString edcSetupHint(const QString& message) {
    for (const char* key : {"ยังไม่ได้เปิดใช้งาน", "ตั้งค่าร้าน", "โหมดทดลอง", "ยังไม่ได้เชื่อม"})
        if (message.contains(QString::fromUtf8(key))) return message;
    return QString();
}

// Shown after the sale is already stored but closing the Bolt+ journal threw, so it replaces the
// approval text without undoing the sale.
QString boltFailedMessage() {
    return QStringLiteral("บันทึกบิลแล้ว แต่แจ้ง Bolt+ ไม่สำเร็จ ต้องตรวจรายการค้างในการตั้งค่า");
}

// Builds the member credit channel in code, for shops whose enabled channels don't include it. Its
// custom kind is what sends it to confirmCustom, where kMemberCreditId selects the credit rules.
PaymentChannel memberCreditChannel() {
    PaymentChannel c;
    c.id = QLatin1String(PaySheetState::kMemberCreditId);
    c.name = QStringLiteral("เงินเซนต์");
    c.iconKey = QStringLiteral("wallet");
    c.kind = PaymentChannelKind::custom;
    c.enabled = true;
    return c;
}

// Makes one payment line for completeSale. Without a label the optional stays empty, as for cash
// and PromptPay; card and custom payments pass the channel's name.
PaymentSplit split(PaymentMethod method, double amount, std::optional<QString> label = {}) {
    PaymentSplit p;
    p.method = method;
    p.amount = amount;
    p.label = std::move(label);
    return p;
}

// Treats a missing value and a blank one alike: both come back as an empty string, so callers need
// a single isEmpty() test.
QString trimmedOr(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

// Every candidate is asked at once; the tasks start as they are made.
QCoro::Task<PayDeviceQrs> loadDeviceQrs(platform::EngineContext* ctx, QStringList ids,
                                        QString storeId) {
    // ids and storeId are by-value parameters, so they stay alive in the coroutine frame while
    // these tasks run. The tasks are kept in the order of ids, and the loop below relies on that:
    // asks[i] answers for ids[i].
    std::vector<QCoro::Task<bool>> asks;
    asks.reserve(size_t(ids.size()));
    for (const QString& id : ids) asks.push_back(DevicePaymentQrStore::has(*ctx, id, storeId));
    auto merchants = DeviceMerchantQrStore::loadAll(*ctx, storeId);
    PayDeviceQrs out;
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (co_await std::move(asks[size_t(i)])) out.imageChannels.insert(ids[i]);
    // The merchant payloads were requested before the loop, so they load alongside the image
    // checks rather than after them.
    out.merchantQrs = co_await std::move(merchants);
    co_return out;
}

// Gives the text shown for a failed charge. A StateError carries its own message; for other
// exceptions what() is read as UTF-8.
QString errorText(const std::exception& e) {
    if (const auto* state = dynamic_cast<const platform::StateError*>(&e)) return state->message();
    return QString::fromUtf8(e.what());
}

}  // namespace

// ---- money text and the discount editor ------------------------------

QString paySheetMoney(double amount) {
    // "#,##0.##": at most two decimals, no trailing zeros.
    const double rounded = money::roundSatang(amount);
    // The Thai locale supplies the grouping commas, so 1234.5 starts as "1,234.50" and ends as
    // "1,234.5", while 100 goes from "100.00" through "100." to "100".
    QString text = QLocale(QStringLiteral("th_TH")).toString(rounded, 'f', 2);
    // Zeros are stripped only behind a decimal point. Without this test a text such as "100" would
    // lose its own zeros and become "1".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    // A tiny negative amount rounds to negative zero, which prints with a sign; the customer
    // should see a plain 0.
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text;
}

// Reads what the cashier typed in the discount field. Commas are dropped, so "1,250" reads as
// 1250; empty, unreadable, infinite or NaN input counts as 0.
double DiscountEditor::readField(const QString& text) {
    bool ok = false;
    const double v = QString(text).remove(QLatin1Char(',')).trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

// Turns the field's text into a discount in baht. In percent mode the rate is held to 0–100 and
// the result to 0–base, so "15" of 200 gives 30 and "150" gives 200. In baht mode base plays no
// part and the limit is kMaxBaht.
double DiscountEditor::computed(Mode mode, double base, const QString& text) {
    const double v = readField(text);
    if (mode == Mode::percent) {
        const double d = money::times(base, std::clamp(v, 0.0, 100.0) / 100.0);
        // std::max keeps the upper bound at or above 0, because std::clamp is undefined when its
        // upper bound is below its lower one, as a negative base would make it.
        return money::roundSatang(std::clamp(d, 0.0, std::max(0.0, base)));
    }
    return money::roundSatang(std::clamp(v, 0.0, kMaxBaht));
}

QString DiscountEditor::fieldText(double value) {
    if (!std::isfinite(value) || money::isZero(value)) return QString();
    if (money::equals(value, std::round(value))) return QString::number(qint64(std::round(value)));
    return QString::number(value, 'f', 2);
}

// Keeps the meaning of the typed value when the editor changes mode. With a base of 200, "30" baht
// becomes "15" percent and back again. A base of zero or less has no percentage, so the field is
// emptied instead of dividing by it.
QString DiscountEditor::convert(Mode from, Mode to, double base, const QString& text) {
    if (from == to) return text;
    const double v = readField(text);
    if (to == Mode::percent) return fieldText(base > 0 ? v / base * 100.0 : 0);
    return fieldText(base * std::clamp(v, 0.0, 100.0) / 100.0);
}

// Shows what a percentage comes to in baht, through the same computed() that gives the discount,
// so the line and the result agree. It is empty in baht mode; writing the test as !(base > 0) also
// rejects a NaN base.
QString DiscountEditor::approxLine(Mode mode, double base, const QString& text) {
    if (mode != Mode::percent || !(base > 0)) return QString();
    return QStringLiteral("≈ ") + paySheetMoney(computed(mode, base, text)) +
           QStringLiteral(" บาท (จากยอด ") + paySheetMoney(base) + QStringLiteral(")");
}

// ---- the QR popup's texts ----------------------------------------------

QString PayQrPopup::title() const {
    if (paotangImage || paotangBill) return QStringLiteral("QR เป๋าตัง / ถุงเงิน");
    // This compares against the exact payee text that runPushTransfer puts in the popup for a
    // merchant QR. Changing one text without the other makes such a popup fall through to the
    // PromptPay title.
    if (payee == QStringLiteral("QR ร้านค้า")) return QStringLiteral("QR รับเงินโอน");
    return QStringLiteral("QR พร้อมเพย์");
}

QString PayQrPopup::subtitle() const {
    if (paotangImage) return QStringLiteral("สแกนด้วยเป๋าตัง · ใช้ยอดตาม QR ต้นฉบับหรือกรอกยอดที่แสดง");
    if (paotangBill) return QStringLiteral("QR Bill Payment ตามยอดบิล · ตรวจชื่อผู้รับเงินก่อนจ่าย");
    return QStringLiteral("ให้ลูกค้าสแกนด้วยแอปธนาคาร");
}

// Without an account name the payee is taken to be a PromptPay id and gets that prefix.
// runPushPromptPay reaches this case when the shop's PromptPay name is blank.
QString PayQrPopup::payeeLine() const {
    if (!accountName.isEmpty()) return accountName + QStringLiteral(" · ") + payee;
    return QStringLiteral("พร้อมเพย์ ") + payee;
}

// ---- the state -------------------------------------------------------

PaySheetState::PaySheetState(platform::EngineContext& ctx, PaySheetUi& ui, QObject* parent)
    : QObject(parent), ctx_(ctx), ui_(ui) {
    // The sound, notification and Bolt hooks capture this context pointer rather than the state.
    // confirmCard and confirmCustom copy some of them and call the copies after the sheet may have
    // gone, which a captured this would not allow.
    platform::EngineContext* c = &ctx;
    sounds_.tap = [c] {
        // detach lets the sound run on its own, so a key press or a finished sale doesn't wait for
        // audio.
        platform::detach(c->providers().read(posSoundServiceProvider).tap(),
                         QStringLiteral("pay sheet tap"));
    };
    sounds_.speakPaymentResult = [c](double change) {
        platform::detach(c->providers().read(posSoundServiceProvider).speakPaymentResult(change),
                         QStringLiteral("pay sheet speak result"));
    };
    sounds_.stopThai = [c] { stopThai(*c); };
    sounds_.speakAmountDue = [c](double amount) {
        platform::detach(c->providers().read(posSoundServiceProvider).speakAmountDue(amount),
                         QStringLiteral("pay sheet speak amount due"));
    };
    sounds_.play = [c](PosSoundEvent event) {
        platform::detach(c->providers().read(posSoundServiceProvider).play(event),
                         QStringLiteral("pay sheet sound"));
    };
    qrLoader_ = [c](QStringList ids, QString storeId) {
        return loadDeviceQrs(c, std::move(ids), std::move(storeId));
    };
    // Unlike the hooks around it, this one needs the state itself, since it looks up the route
    // through the parent widget.
    covered_ = [this] { return coveredByRoute(); };
    speakDue_.bind(ctx.timers());
    setMemberDefaults();
    notify_ = [c](ShopNotificationEntry entry) {
        logShopNotification(c->providers(), std::move(entry));
    };
    bolt_.pending = [c](QString storeId) { return RivaVizuApi::instance(*c).pending(storeId); };
    bolt_.markRecorded = [c](QString storeId, QString receiptNo) {
        return RivaVizuApi::instance(*c).markRecorded(storeId, receiptNo);
    };
    bolt_.acknowledge = [c](QString storeId) {
        return RivaVizuApi::instance(*c).acknowledge(storeId);
    };
}

PaySheetState::~PaySheetState() = default;

void PaySheetState::start() {
    // A second start, or one after dispose, does nothing, so the listeners are not registered
    // twice.
    if (shown_ || disposed_) return;
    shown_ = true;
    printQrOnSlip_ = settings().printPromptPayOnSlip;
    listenKeys(true);
    watchedStore_ = storeId();
    // The session can change without the shop changing. Comparing with watchedStore_ keeps such a
    // change from throwing away the typed amount and the tenders.
    ctx_.providers().listen(sessionProvider, this, [this] {
        if (storeId() != watchedStore_) onStoreChanged();
    });
    platform::detach(refreshTransferQrFlag(), QStringLiteral("pay sheet qr flags"));
    if (done_) return;
    if (QWidget* w = host()) w->setFocus(Qt::OtherFocusReason);
    // The amount as the sheet opened with it, said once the sheet has settled.
    const double due = billTotal();
    // due is captured by value when the sheet opens, so a discount given during the delay doesn't
    // alter the spoken figure. The timer stays silent if the sale finished first, and dispose()
    // cancels it.
    speakDue_.start(kSpeakDueDelayMs, [this, due] {
        if (shown() && !done_ && sounds_.speakAmountDue) sounds_.speakAmountDue(due);
    });
}

void PaySheetState::dispose() {
    disposed_ = true;
    listenKeys(false);
    speakDue_.cancel();
}

QWidget* PaySheetState::host() const { return qobject_cast<QWidget*>(parent()); }

// Climbs from the sheet's route to the route around its navigator, and so on outwards, until a
// route is not current or none is left. For example, a dialog on the root navigator leaves the
// sheet's own route current but not the outer one, so the answer is true. A sheet outside a route
// counts as uncovered.
bool PaySheetState::coveredByRoute() const {
    // The sheet's route and every route it sits in must be on top of its
    // navigator: a dialog opens on the root navigator, above them all.
    const QWidget* w = host();
    const platform::Route* route = w ? platform::Route::of(w) : nullptr;
    while (route) {
        if (!route->isCurrent()) return true;
        const platform::Navigator* nav = route->navigator();
        const QWidget* outer = nav ? nav->parentWidget() : nullptr;
        route = outer ? platform::Route::of(outer) : nullptr;
    }
    return false;
}

// Resetting keys_ gives up the registration in the key hub. Turning listening on while it is
// already active does nothing, so one key press isn't handled twice.
void PaySheetState::listenKeys(bool on) {
    if (!on) {
        keys_.reset();
        return;
    }
    if (keys_.isActive() || !shown()) return;
    keys_ = keyHubOf(ctx_).add([this](QKeyEvent& event) { return onHardwareKey(event); });
}

// An empty string means that nobody is signed in to a shop; callers test for it before touching
// store-bound data.
QString PaySheetState::storeId() const {
    const auto& session = ctx_.providers().read(sessionProvider);
    return session ? session->storeId : QString();
}

// This is a reference to the till's live cart, so its contents can change across a co_await.
// confirmSale therefore takes a copy, and the editors read the cart again after waiting.
const CartState& PaySheetState::cart() const { return till().cart(); }

ShopSettings PaySheetState::settings() const { return ctx_.providers().read(shopSettingsProvider); }

double PaySheetState::delivery() const { return ctx_.providers().read(deliveryFeeProvider); }

TillController& PaySheetState::till() const { return tillController(ctx_.providers()); }

// The check to repeat after a wait whose result belongs to one shop: the sheet must still be open
// and the session must still be in that shop, or a QR of the old shop could reach the new one's
// display.
bool PaySheetState::stillFor(const QString& store) const { return shown() && storeId() == store; }

void PaySheetState::update() {
    if (shown()) ui_.changed();
}

void PaySheetState::tap() {
    if (sounds_.tap) sounds_.tap();
}

// Computed afresh on each call from the cart, settings and delivery fee, so a discount or coupon
// changes the amount due without anything being reset here.
double PaySheetState::billTotal() const { return tillAmountDue(cart(), settings(), delivery()); }

double PaySheetState::paid() const {
    bool ok = false;
    const double v = amountText_.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

// Adds up the committed tenders only; callers add paid() themselves when the typed amount should
// count.
double PaySheetState::tendered() const {
    double sum = 0;
    for (const TenderLine& t : tenders_) sum += t.amount;
    return sum;
}

// The floor at 0 covers tenders larger than the bill, for instance a 500 baht tender followed by a
// discount that brings the bill to 450. The typed amount isn't subtracted.
double PaySheetState::remaining() const { return std::max(0.0, billTotal() - tendered()); }

// Builds the channels on offer from the current settings, with the QR payload this device may use
// filled in. The list is rebuilt on each call, so it follows changes to the settings and the
// loaded device QRs.
QList<PaymentChannel> PaySheetState::enabledChannels() const {
    const QString store = storeId();
    // settings() returns by value; binding the result to a const reference keeps that temporary
    // alive until the end of the function.
    const ShopSettings& s = settings();
    // Settings still belonging to another shop must not supply this shop's channels, as their QRs
    // would collect money for the wrong payee. With no shop, a demo shop or such a mismatch, cash
    // is all that is offered.
    if (store.isEmpty() || DemoShop::isDemo(store) || store != s.storeId) {
        QList<PaymentChannel> cash;
        for (const PaymentChannel& c : PaymentChannel::builtins())
            if (c.kind == PaymentChannelKind::cash) cash.append(c);
        return cash;
    }
    // The lambda edits a copy, leaving the settings as they are. The transfer channel gives up its
    // payload, an owner-managed merchant keeps the one from the settings, and the others take the
    // device's own payload, which is empty when none is stored.
    const auto withPayload = [this](PaymentChannel c) {
        if (c.id == QLatin1String("transfer"))
            c.qrPayload.clear();
        else if (!c.isOwnerManagedMerchant())
            c.qrPayload = deviceMerchantQrs_.value(c.id);
        return c;
    };
    QList<PaymentChannel> kept;
    for (const PaymentChannel& c : PaymentChannel::ensureBuiltins(s.paymentChannels))
        if (c.enabled) kept.append(withPayload(c));
    // With no channel enabled the built-in ones are offered, so the sheet can still take a
    // payment.
    if (kept.isEmpty())
        for (const PaymentChannel& c : PaymentChannel::builtins()) kept.append(withPayload(c));
    const bool hasCredit = std::any_of(kept.begin(), kept.end(), [](const PaymentChannel& c) {
        return c.id == QLatin1String(kMemberCreditId);
    });
    if (!hasCredit) kept.append(memberCreditChannel());
    return kept;
}

// Resolves channelId_ against the channels on offer now. If the chosen one has been disabled or
// the shop has changed, the first on offer takes its place, so callers get a usable channel
// without checking.
PaymentChannel PaySheetState::channel() const {
    const QList<PaymentChannel> offered = enabledChannels();
    for (const PaymentChannel& c : offered)
        if (c.id == channelId_) return c;
    return offered.isEmpty() ? PaymentChannel::builtins().first() : offered.first();
}

// Empty both when the cart has no member and when its member isn't in the loaded list.
// validateMemberCredit tells the two apart by checking the id first.
std::optional<Member> PaySheetState::selectedMember() const {
    const std::optional<QString>& id = cart().memberId;
    if (!id || id->isEmpty()) return std::nullopt;
    for (const Member& m : ctx_.providers().read(membersProvider))
        if (m.id == *id) return m;
    return std::nullopt;
}

// Two kinds of unknown are kept apart: nullopt means the cart names no member, while 0 means there
// is a member whose points can't be found. Points already in the cart win over those in the member
// list.
std::optional<qint64> PaySheetState::resolvedMemberPoints(const CartState& c) const {
    if (trimmedOr(c.memberName).isEmpty() && trimmedOr(c.memberPhone).isEmpty() &&
        trimmedOr(c.memberId).isEmpty())
        return std::nullopt;
    if (c.memberPoints) return c.memberPoints;
    const QString id = trimmedOr(c.memberId);
    if (id.isEmpty()) return 0;
    for (const Member& m : ctx_.providers().read(membersProvider))
        if (m.id == id) return m.points;
    return 0;
}

// True when the QR is generated from a stored payload, which lets the amount be written into it;
// an uploaded picture is shown as it is and is handled by canUseImageQr and imageQrReady.
bool PaySheetState::isMerchantQr() const {
    const PaymentChannel c = channel();
    return !c.usesUploadedQr() && !c.qrPayload.isEmpty();
}

// An uploaded QR of an owner-managed merchant is available only while the shop owner is signed in;
// other uploaded QRs have no such condition.
bool PaySheetState::canUseImageQr(const PaymentChannel& c) const {
    if (!c.usesUploadedQr()) return false;
    return !c.isOwnerManagedMerchant() || ctx_.providers().read(isShopOwnerProvider);
}

// Permission alone isn't enough: the image must also have been found on this device for the
// channel.
bool PaySheetState::imageQrReady() const {
    const PaymentChannel c = channel();
    return canUseImageQr(c) && imageQrChannelIds_.contains(c.id);
}

// Chooses the amount for a payment QR. With a bill of 500 and 200 already tendered, typing 100
// gives 100, typing 1000 gives 300 and typing nothing gives 300. Nothing is returned once the
// tenders cover the bill.
std::optional<double> PaySheetState::promptPayQrAmount() const {
    const double rem = billTotal() - tendered();
    if (rem <= PaySheetState::kEps) return std::nullopt;
    const double p = paid();
    if (p > PaySheetState::kEps) return std::clamp(p, 0.0, rem);
    return rem;
}

// Identifies the bill towards the card terminal by hashing what it consists of. The same lines,
// discount, coupon, member, fee, total and shop give the same reference, so a second try on an
// unchanged bill repeats it, whereas a changed total gives a new one. Adding or removing a field
// here changes the reference of every bill.
QString PaySheetState::billReference(const CartState& c, double deliveryFee, double total) const {
    Json lines = Json::array();
    for (const CartLine& line : c.lines) lines.push_back(line.toJson());
    Json map = Json::object();
    map["storeId"] = storeId().toStdString();
    map["lines"] = std::move(lines);
    map["discount"] = c.cartDiscount;
    map["coupon"] = c.couponCode ? Json(c.couponCode->toStdString()) : Json(nullptr);
    map["member"] = c.memberId ? Json(c.memberId->toStdString()) : Json(nullptr);
    map["delivery"] = deliveryFee;
    map["total"] = total;
    return platform::crypto::sha256Hex(platform::jsonDump(map));
}

// ---- channels and tenders --------------------------------------------

void PaySheetState::selectChannel(const PaymentChannel& next) {
    if (done_) return;
    tap();
    // Pressing the channel that is already selected commits nothing; it brings the payment QR up
    // again where the channel has one.
    if (next.id == channel().id) {
        if (next.kind == PaymentChannelKind::promptPay)
            platform::detach(openPromptPayQrAgain(), QStringLiteral("pay sheet promptpay qr"));
        else if (next.usesUploadedQr() || !next.qrPayload.isEmpty())
            platform::detach(openTransferQr(), QStringLiteral("pay sheet transfer qr"));
        return;
    }
    const double rem = remaining();
    // Switching channels turns the typed amount into a tender. On a 500 baht bill with 200 typed
    // for cash, pressing transfer stores a cash tender of 200 and leaves 300. This has to come
    // before channelId_ changes, because the commit reads the current channel. If it is refused,
    // the selection and the typed text stay.
    if (paid() > 0 && rem > PaySheetState::kEps && !tryCommitCurrentTender(rem)) {
        update();
        return;
    }
    channelId_ = next.id;
    message_.reset();
    amountText_.clear();
    update();
    // The previous channel's QR may still be on the customer display, so it is replaced by the
    // cart.
    restorePayCustomerDisplay();
}

// Returns whether the switch may go ahead, which isn't the same as having stored a tender: an
// amount at or below kEps returns true without adding one. On false, message_ holds the reason and
// the caller redraws.
bool PaySheetState::tryCommitCurrentTender(double rem) {
    const double p = paid();
    if (p <= 0) return true;
    const PaymentChannel current = channel();
    // Credit is deducted for exactly what is recorded and gives no change, so it may not exceed
    // what is left. Other channels pass this test with a larger amount.
    if (current.id == QLatin1String(kMemberCreditId) && p > rem + PaySheetState::kEps) {
        message_ = QStringLiteral("ยอดเกินคงเหลือ ") + paySheetMoney(rem);
        return false;
    }
    if (const auto refusal = validateMemberCredit(p)) {
        message_ = *refusal;
        return false;
    }
    if (p <= PaySheetState::kEps) return true;
    tenders_.append(TenderLine{current, p});
    return true;
}

// Returns the refusal text, or nothing when the current channel isn't member credit or the balance
// is enough.
std::optional<QString> PaySheetState::validateMemberCredit(double amount) const {
    if (channel().id != QLatin1String(kMemberCreditId)) return std::nullopt;
    const std::optional<QString>& id = cart().memberId;
    if (!id || id->isEmpty()) return QStringLiteral("เลือกสมาชิกก่อนใช้เงินเซนต์");
    const std::optional<Member> member = selectedMember();
    if (!member) return QStringLiteral("ไม่พบสมาชิก");
    // Credit already committed on this sheet hasn't been taken from the balance yet, so it is
    // counted here. With a balance of 300 and a tender of 100, a further 250 is refused because
    // 350 is needed.
    double committed = 0;
    for (const TenderLine& t : tenders_)
        if (t.channel.id == QLatin1String(kMemberCreditId)) committed += t.amount;
    if (member->creditBalance + PaySheetState::kEps < committed + amount)
        return QStringLiteral("เงินเซนต์ไม่พอ (คงเหลือ ") + formatSlipMoney(member->creditBalance) +
               QStringLiteral(")");
    return std::nullopt;
}

void PaySheetState::removeTender(int index) {
    if (done_) return;
    tap();
    // The index comes from the page and may be stale after a redraw, so one outside the list is
    // ignored.
    if (index < 0 || index >= tenders_.size()) return;
    tenders_.removeAt(index);
    message_.reset();
    const double rem = remaining();
    // The field is refilled with what is now owed, replacing what was typed. On a bill of 500 with
    // tenders of 200 and 100, removing the 100 writes "300" for the currently selected channel.
    if (rem > PaySheetState::kEps) {
        const double whole = std::round(rem);
        amountText_ = money::equals(rem, whole) ? QString::number(qint64(whole))
                                                : QString::number(rem, 'f', 2);
    }
    update();
}

// ---- confirmation ----------------------------------------------------

QCoro::Task<void> PaySheetState::confirm() { return runConfirm(QPointer<PaySheetState>(this)); }

// Guards and frames a confirm. It is static and takes the QPointer by value, so the pointer lives
// in the coroutine frame and turns null if the state is destroyed during a wait. The sale itself
// is left to confirmSale, which may set message_ and return normally or throw.
QCoro::Task<void> PaySheetState::runConfirm(QPointer<PaySheetState> self) {
    if (!self || self->busy_ || self->done_) co_return;
    if (self->couponBusy_) {
        self->message_ = QStringLiteral("กำลังตรวจสอบคูปอง กรุณารอสักครู่");
        self->update();
        co_return;
    }
    const double total = self->billTotal();
    // Committed tenders and the typed amount count together. For a bill of 500 with 200 tendered
    // and 250 typed, the sum is 450 and the message asks for the missing 50. kEps absorbs
    // floating-point dust in the comparison.
    const double sum = self->tendered() + self->paid();
    if (total <= PaySheetState::kEps) {
        self->message_ = QStringLiteral("ไม่มียอดที่ต้องชำระ");
        self->update();
        co_return;
    }
    if (sum + PaySheetState::kEps < total) {
        self->message_ = QStringLiteral("รับเงินไม่พอ — คงเหลือ ") + paySheetMoney(total - sum);
        self->update();
        co_return;
    }
    self->tap();
    if (self->sounds_.stopThai) self->sounds_.stopThai();
    // Set before the first wait, so that a second press while the sale is running returns at the
    // top and doesn't start another one.
    self->busy_ = true;
    self->message_.reset();
    self->update();
    std::optional<QString> failure;
    try {
        co_await confirmSale(self);
    } catch (const platform::StateError& e) {
        // The failure is kept in a local variable, because self must be checked before message_
        // may be touched.
        failure = e.message();
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("pay sheet confirm failed: ") +
                           platform::errorTypeName(e));
        failure = QStringLiteral("ยืนยันไม่สำเร็จ: ") + QString::fromUtf8(e.what());
    }
    // Without a failure message_ is left alone, since confirmSale may have put a refusal or an
    // approval there.
    if (!self || !self->shown()) co_return;
    if (failure) self->message_ = failure;
    self->busy_ = false;
    self->update();
}

// Moves the sheet into its finished state. The state is complete before update(), so the page
// draws the receipt number and the change together, and the result is spoken last.
void PaySheetState::finishSale(const QString& receiptNo, double change,
                               std::optional<QString> message) {
    receiptNo_ = receiptNo;
    done_ = true;
    change_ = change;
    message_ = std::move(message);
    update();
    if (sounds_.speakPaymentResult) sounds_.speakPaymentResult(change);
}

// Decides how the sale is paid. Cart, settings and amounts are copied at the start, because waits
// follow and the live cart or the typed text could change between the check and the charge.
QCoro::Task<void> PaySheetState::confirmSale(QPointer<PaySheetState> self) {
    // One reading of everything the sale rests on.
    const CartState cart = self->cart();
    const double delivery = self->delivery();
    const ShopSettings settings = self->settings();
    const QString store = self->storeId();
    const double total = tillAmountDue(cart, settings, delivery);
    const double paid = self->paid();
    const PaymentChannel channel = self->channel();

    if (!store.isEmpty() && self->bolt_.pending) {
        const std::optional<Json> pending = co_await self->bolt_.pending(store);
        if (!self || !self->stillFor(store)) co_return;
        // A pending Bolt+ entry blocks the sale, except when Bolt+ alone is paying it, so the same
        // channel can be tried again while money isn't taken a second way.
        if (pending && !(channel.id == QLatin1String(kBoltChannelId) && self->tenders_.isEmpty())) {
            self->message_ = QStringLiteral("มีรายการ Bolt+ ค้างอยู่ ต้องตรวจ/ยกเลิกก่อนรับเงินช่องทางอื่น");
            co_return;
        }
    }
    // A coupon used by another bill meanwhile must stop the sale before a
    // card is charged, not after.
    if (const auto refused = cartCouponRefusal(self->ctx_, cart, store, self->ctx_.clock().now())) {
        self->message_ = *refused;
        co_return;
    }
    // With committed tenders the sale has several payments and takes its own path; the code below
    // deals with a single channel paying the whole bill.
    if (!self->tenders_.isEmpty()) {
        co_await self->confirmMultiSale(cart, total);
        co_return;
    }
    if (paid > 0 && paid + PaySheetState::kEps < total) {
        self->message_ = QStringLiteral("ยอดไม่ครบ — กรอกยอดช่องนี้แล้วกดช่องทางอื่นสำหรับส่วนที่เหลือ");
        co_return;
    }
    // Change is what was received above the bill: 500 for a bill of 435.50 gives 64.50. The
    // payment line below records the 500 received, with the change passed beside it.
    const double change = money::roundSatang(std::max(0.0, paid - total));
    switch (channel.kind) {
        case PaymentChannelKind::cash:
        case PaymentChannelKind::promptPay: {
            const PaymentMethod method = channel.kind == PaymentChannelKind::cash
                                             ? PaymentMethod::cash
                                             : PaymentMethod::promptPay;
            TillController& till = self->till();
            const Sale sale =
                co_await till.completeSale({split(method, paid)}, self->printQrOnSlip_, change);
            // The sale is stored by now whether or not the sheet is open; a closed sheet just
            // isn't updated.
            if (self && self->shown()) self->finishSale(sale.receiptNo, change, std::nullopt);
            co_return;
        }
        case PaymentChannelKind::edc:
            co_await confirmCard(self, cart, settings, store, total, paid, channel, delivery);
            co_return;
        case PaymentChannelKind::custom:
            co_await confirmCustom(self, cart, settings, store, total, paid, channel);
            co_return;
    }
}

namespace {

// Asks the terminal to cancel and reports only when that request fails. Success shows nothing
// here, because the waiting charge in confirmCard returns its own result and closes the panel. The
// context is passed separately so it can be used without going through self.
QCoro::Task<void> requestCardCancel(QPointer<PaySheetState> self, platform::EngineContext* ctx,
                                    EdcProvider provider, std::function<void(QString)> notice) {
    bool failed = false;
    try {
        co_await EdcTerminalRegistry::instance(*ctx).require(provider).cancelPending();
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("card cancel request failed: ") +
                           platform::errorTypeName(e));
        failed = true;
    }
    if (failed && self && self->shown())
        notice(QStringLiteral("ยังยืนยันการยกเลิกไม่ได้ กำลังตรวจรายการเดิม ห้ามรับเงินซ้ำ"));
}

}  // namespace

QCoro::Task<void> PaySheetState::confirmCard(QPointer<PaySheetState> self, CartState cart,
                                             ShopSettings, QString store, double total, double paid,
                                             PaymentChannel channel, double delivery) {
    if (const auto bad = EdcPaymentSafety::validateAmount(total, paid)) {
        self->message_ = *bad;
        co_return;
    }
    const std::optional<EdcProvider> provider =
        EdcTerminalRegistry::providerForChannelId(channel.id);
    if (!provider) {
        self->message_ = QStringLiteral("ไม่รู้จักเครื่อง EDC ของช่องทางนี้");
        co_return;
    }
    platform::EngineContext* ctx = &self->ctx_;
    // Left empty for other providers, so showCardWaiting receives no cancel action for them.
    std::function<void()> onCancel;
    if (*provider == EdcProvider::rivaVizu) {
        const EdcProvider p = *provider;
        onCancel = [self, ctx, p] {
            if (!self) return;
            // The raw page pointer is handed on because requestCardCancel calls the notice only
            // after finding self alive and shown.
            PaySheetUi* ui = &self->ui_;
            platform::detach(
                requestCardCancel(self, ctx, p,
                                  [ui](QString text) { ui->notice(text, kCancelNoticeMs); }),
                QStringLiteral("card cancel request"));
        };
    }
    // Shown before the charge begins, as the wait below lasts until the terminal answers.
    self->ui_.showCardWaiting(channel.name, std::move(onCancel));
    const QString reference = self->billReference(cart, delivery, total);
    EdcChargeResult result;
    try {
        result =
            co_await EdcChargeService::instance(*ctx).charge(*provider, reference, store, total);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("card charge failed: ") + platform::errorTypeName(e));
        // An exception becomes an ordinary error result, so refusals and failures pass through the
        // same canCloseSale test instead of having separate handling.
        result = EdcChargeResult::error(*provider, errorText(e));
    }
    if (!self || !self->shown()) co_return;
    // Closed before the result is judged, so a question about the settings doesn't open together
    // with the waiting panel.
    self->ui_.closeCardWaiting();

    // This gate stands between the terminal and the sale: unless it accepts the result, nothing is
    // recorded and the cart stays as it was.
    if (!EdcPaymentSafety::canCloseSale(result.meta)) {
        const QString message = result.meta.message.isEmpty()
                                    ? QStringLiteral("ไม่ได้รับการอนุมัติจากเครื่อง")
                                    : result.meta.message;
        self->message_ = message;
        self->update();
        if (!edcSetupHint(message).isEmpty()) {
            const bool open = co_await self->ui_.askEdcSettings(message);
            if (open && self && self->shown()) co_await self->openEdcSettings();
        }
        co_return;
    }
    // The terminal charged the bill; the payment records what it charged.
    PaymentSplit card = split(PaymentMethod::card, total, channel.name);
    card.edc = result.meta.toJson();
    TillController& till = self->till();
    // A card payment prints no PromptPay QR and gives no change, hence false and 0.
    const Sale sale = co_await till.completeSale({card}, false, 0);
    const QString approval = (QStringLiteral("อนุมัติ ") + result.meta.authCode.trimmed()).trimmed();
    // Taken once after the sale is stored. It decides both whether the page shows the result and
    // where the journal hooks below come from.
    const bool shown = self && self->shown();
    // The fields are set here and not through finishSale, because the spoken result is held back
    // until the Bolt+ journal has been dealt with.
    if (shown) {
        self->receiptNo_ = sale.receiptNo;
        self->done_ = true;
        self->change_ = 0;
        self->message_ = approval;
        self->update();
    }
    if (*provider == EdcProvider::rivaVizu) {
        // The journal is closed whether or not the sheet is still open.
        PayBoltJournal bolt = shown ? self->bolt_ : PayBoltJournal{};
        if (!shown) {
            bolt.markRecorded = [ctx](QString s, QString r) {
                return RivaVizuApi::instance(*ctx).markRecorded(s, r);
            };
            bolt.acknowledge = [ctx](QString s) {
                return RivaVizuApi::instance(*ctx).acknowledge(s);
            };
        }
        bool failed = false;
        try {
            // The receipt number is recorded before the entry is acknowledged. If recording
            // throws, the acknowledgement is skipped, so an entry isn't acknowledged without its
            // receipt.
            co_await bolt.markRecorded(store, sale.receiptNo);
            co_await bolt.acknowledge(store);
        } catch (const std::exception& e) {
            platform::debugLog(QStringLiteral("bolt journal close failed: ") +
                               platform::errorTypeName(e));
            failed = true;
        }
        if (failed && self && self->shown()) {
            self->message_ = boltFailedMessage();
            self->update();
        }
    }
    if (shown && self && self->sounds_.speakPaymentResult) self->sounds_.speakPaymentResult(0);
}

// Completes a single payment through a custom channel: member credit, transfer, a merchant QR or
// an uploaded QR. They differ in the amount recorded and in which QR goes on the slip.
QCoro::Task<void> PaySheetState::confirmCustom(QPointer<PaySheetState> self, CartState cart,
                                               ShopSettings settings, QString store, double total,
                                               double paid, PaymentChannel channel) {
    const bool credit = channel.id == QLatin1String(kMemberCreditId);
    std::optional<Member> member;
    if (credit) {
        // Checked against the whole bill and not the typed amount, because the bill is what will
        // be deducted.
        if (const auto refusal = self->validateMemberCredit(total)) {
            self->message_ = *refusal;
            co_return;
        }
        // The member is copied before the waits, so the deduction applies to the one checked here
        // even if the cart is cleared by the sale.
        member = self->selectedMember();
    }
    // The customer display gets the transfer QR before the sale is stored. A failure there is only
    // logged, since the display is an aid and must not stop the payment.
    if (channel.id == QLatin1String("transfer")) {
        try {
            co_await runPushTransfer(self, cart, settings, total);
        } catch (const std::exception& e) {
            platform::debugLog(QStringLiteral("transfer qr push failed: ") +
                               platform::errorTypeName(e));
        }
        if (!self || !self->stillFor(store)) co_return;
    }
    // Member credit pays exactly the bill: what is deducted is what is recorded.
    const double amount = credit ? total : paid;
    const double change = credit ? 0 : money::roundSatang(std::max(0.0, paid - total));
    const bool imageQr = self->canUseImageQr(channel);
    TillController::SaleExtras extras;
    if (self->isMerchantQr() && self->printQrOnSlip_)
        extras.merchantReceiptQrs = {MerchantQr::withAmount(channel.qrPayload, paid)};
    if (imageQr) {
        extras.receiptImageQrChannelIds = {channel.id};
        // The channel id is handed over even when its image isn't on this device, but printing is
        // requested only when the image is ready and the slip option is on.
        extras.printTransferQr = self->imageQrReady() ? self->printQrOnSlip_ : false;
    }
    // A channel that brings its own QR suppresses the PromptPay one, so the slip doesn't offer two
    // payees.
    const bool printPromptPay =
        channel.usesUploadedQr() || !channel.qrPayload.isEmpty() ? false : self->printQrOnSlip_;
    platform::EngineContext* ctx = &self->ctx_;
    // Kept past the sheet: the deduction's notice goes out even after a close.
    const std::function<void(ShopNotificationEntry)> notify = self->notify_;
    TillController& till = self->till();
    const Sale sale = co_await till.completeSale(
        {split(PaymentMethod::custom, amount, channel.name)}, printPromptPay, change, extras);
    // Comes after completeSale on purpose: if storing the sale throws, the member keeps the
    // credit.
    if (credit && member) {
        // The deduction follows the sale even when the sheet was closed.
        deductMemberCredit(ctx->providers(), *member, total, false);
        if (notify)
            notify(memberCreditPayNotice(cart.memberName, total, sale.receiptNo, store, false));
    }
    if (self && self->shown()) self->finishSale(sale.receiptNo, change, std::nullopt);
}

// ---- closing -----------------------------------------------------------

void PaySheetState::closePay() {
    if (!shown()) return;
    tap();
    // A second close (the button and the back in one turn) shows it once.
    if (done_ && !idlePushed_) {
        idlePushed_ = true;
        pushIdleAfterSale();
    }
    ui_.leave();
}

void PaySheetState::onSystemBack(bool didPop) {
    // didPop means the page has already been left, so there is nothing to close. An open keyboard
    // uses up the first back, and the next one closes the sheet.
    if (didPop || !shown()) return;
    if (ui_.dismissKeyboard()) return;
    closePay();
}

// Drops what belonged to the previous shop: its QRs, the typed amount and the tenders. The caches
// are emptied before the reload starts, so an old payee's QR isn't offered while the new shop's
// are loading.
void PaySheetState::onStoreChanged() {
    watchedStore_ = storeId();
    imageQrChannelIds_.clear();
    deviceMerchantQrs_.clear();
    channelId_ = QStringLiteral("cash");
    amountText_.clear();
    tenders_.clear();
    platform::detach(refreshTransferQrFlag(), QStringLiteral("pay sheet qr flags"));
    update();
}

// ---- discount and coupon -------------------------------------------------

QCoro::Task<void> PaySheetState::editDiscount() {
    return runEditDiscount(QPointer<PaySheetState>(this));
}

// Opens the editor with the current discount and applies the answer. The cart reference is used
// only before the wait; afterwards the till is asked again. No answer means the editor was
// cancelled and the discount stays.
QCoro::Task<void> PaySheetState::runEditDiscount(QPointer<PaySheetState> self) {
    self->tap();
    const CartState& c = self->cart();
    // The percentage is of the goods alone: counter-service principals and
    // fees are not discounted.
    const double base = c.goodsSubtotal();
    const QString start = DiscountEditor::fieldText(c.cartDiscount);
    const std::optional<double> discount = co_await self->ui_.editDiscount(base, start);
    if (!discount || !self || !self->shown()) co_return;
    // The open sheet re-totals at once; the customer sees the new amount
    // (and a QR of the old one goes).
    self->till().setCartDiscount(*discount);
    // Must follow the cart change, since the display's figures are read from the cart.
    self->restorePayCustomerDisplay();
    self->update();
}

void PaySheetState::clearDiscount() {
    tap();
    till().clearCoupon();
    restorePayCustomerDisplay();
    update();
}

QCoro::Task<void> PaySheetState::editCoupon() {
    return runEditCoupon(QPointer<PaySheetState>(this));
}

// Two waits, each followed by a check that the sheet is still open: one for the typed code, one
// for the till's verdict. A returned text is a refusal, and an empty result means the coupon was
// applied.
QCoro::Task<void> PaySheetState::runEditCoupon(QPointer<PaySheetState> self) {
    self->tap();
    const QString start = trimmedOr(self->cart().couponCode);
    const std::optional<QString> code = co_await self->ui_.editCoupon(start);
    if (!code || !self || !self->shown()) co_return;
    TillController& till = self->till();
    const std::optional<QString> refusal = co_await till.applyCouponCode(*code);
    if (!self || !self->shown()) co_return;
    if (refusal) {
        self->ui_.notice(*refusal, 4000);
    } else {
        // Read after the coupon was applied, so the notice states the code and the discount as the
        // cart now holds them.
        const CartState& c = self->cart();
        self->ui_.notice(QStringLiteral("ใช้คูปอง ") + trimmedOr(c.couponCode) +
                             QStringLiteral(" ลด ") + paySheetMoney(c.cartDiscount) +
                             QStringLiteral(" บาท"),
                         4000);
        self->restorePayCustomerDisplay();
    }
    self->update();
}

void PaySheetState::openMobileOrder() {
    tap();
    ui_.openMobileOrder();
}

QCoro::Task<void> PaySheetState::openEdcSettings() {
    return runOpenEdcSettings(QPointer<PaySheetState>(this));
}

QCoro::Task<void> PaySheetState::runOpenEdcSettings(QPointer<PaySheetState> self) {
    co_await self->ui_.pushRoute(QStringLiteral("/admin/settings/payments"));
    if (!self || !self->shown()) co_return;
    // The message that led to the settings may no longer be true once they have been visited, so
    // it is cleared.
    self->message_.reset();
    self->update();
}

// ---- payment QR on the customer display ------------------------------

void PaySheetState::paymentQrMessageFor(const PaymentChannel& c) {
    message_ =
        c.isPaotang()
            ? QStringLiteral("ตั้งค่า Biller ID รหัสร้านค้า และรหัสธุรกรรมถุงเงินในช่องทางชำระเงินก่อน")
            : QStringLiteral("อัปโหลดรูป QR ") + c.name + QStringLiteral(" ในช่องทางชำระเงินก่อน");
}

QCoro::Task<void> PaySheetState::openPromptPayQrAgain() {
    tap();
    const std::optional<double> amount = promptPayQrAmount();
    if (!amount) {
        message_ = QStringLiteral("กรอกยอดพร้อมเพย์ก่อนส่ง QR");
        update();
        // This function isn't a coroutine but must return a task, so it hands back one that is
        // already finished. The lambda captures nothing, so the frame doesn't depend on the
        // temporary lambda object.
        return []() -> QCoro::Task<void> { co_return; }();
    }
    return pushPromptPayQrToCustomerDisplay(cart(), settings(), *amount);
}

QCoro::Task<void> PaySheetState::pushPromptPayQrToCustomerDisplay(CartState c, ShopSettings s,
                                                                  double amount) {
    return runPushPromptPay(QPointer<PaySheetState>(this), std::move(c), std::move(s), amount);
}

QCoro::Task<void> PaySheetState::runPushPromptPay(QPointer<PaySheetState> self, CartState c,
                                                  ShopSettings s, double amount) {
    const QString store = self->storeId();
    // The PromptPay id comes from the settings, so they must belong to the signed-in shop before a
    // QR is made from them.
    if (store.isEmpty() || store != s.storeId) co_return;
    const QString id = s.promptPayId.trimmed();
    if (!PromptPayQr::isValidId(id)) {
        if (self->shown()) {
            self->message_ = QStringLiteral("ตั้งค่าเลขพร้อมเพย์ที่ถูกต้องในช่องทางชำระเงินก่อน");
            // Puts the cart back on the display, so that a QR from an earlier press doesn't stay
            // up beside the error.
            self->restorePayCustomerDisplay();
            self->update();
        }
        co_return;
    }
    const QString payload = PromptPayQr::buildPayload(id, amount);
    const QByteArray png = PromptPayQr::toPng(payload, kQrPngSize);
    platform::EngineContext* ctx = &self->ctx_;
    // Failing to store the image is only logged, because the snapshot below carries the PNG
    // itself.
    if (!co_await DevicePaymentQrStore::save(*ctx, QStringLiteral("promptpay"), png, store))
        platform::debugLog(QStringLiteral("pay sheet promptpay image not stored"));
    if (!self || !self->stillFor(store)) co_return;
    CustomerDisplaySnapshot snap;
    snap.mode = CustomerDisplayMode::promptPay;
    for (const CartLine& line : c.lines) snap.lines.append(CustomerDisplayLine::fromCart(line));
    // The requested amount can be part of the bill, so both figures show what this QR collects;
    // the full bill goes to withTillMoney separately.
    snap.totalHint = amount;
    snap.promoTotal = amount;
    snap.promptPayPayload = payload;
    snap.qrChannelId = QStringLiteral("promptpay");
    snap.qrStoreId = store;
    snap.qrImageB64 = QString::fromLatin1(png.toBase64());
    snap.message = QStringLiteral("สแกน PromptPay · ") + paySheetMoney(amount);
    snap.memberName = c.memberName;
    snap.memberPhone = c.memberPhone;
    snap.memberPoints = self->resolvedMemberPoints(c);
    snap.shopName = s.shopName;
    ctx->providers()
        .read(customerDisplayBridgeProvider)
        .pushLean(withTillMoney(snap, c, s, amount, self->billTotal()));
    if (!self->shown()) co_return;
    PayQrPopup popup;
    popup.image = png;
    popup.payee = id;
    popup.accountName = s.promptPayName.trimmed();
    popup.amount = amount;
    self->showPromptPayQrPopup(popup);
}

QCoro::Task<void> PaySheetState::openTransferQr() {
    return runOpenTransferQr(QPointer<PaySheetState>(this));
}

QCoro::Task<void> PaySheetState::runOpenTransferQr(QPointer<PaySheetState> self) {
    self->tap();
    const PaymentChannel c = self->channel();
    const std::optional<double> amount = self->promptPayQrAmount();
    if (!amount) {
        self->message_ = QStringLiteral("กรอกยอด") + c.name + QStringLiteral("ก่อนส่ง QR");
        self->update();
        co_return;
    }
    // Either source will do: a stored image this user may use, or a payload from which a QR can be
    // generated. With neither, the message names what has to be set up.
    if (!self->imageQrReady() && !self->isMerchantQr()) {
        self->paymentQrMessageFor(c);
        self->update();
        co_return;
    }
    bool failed = false;
    try {
        co_await self->pushTransferQrToCustomerDisplay(self->cart(), self->settings(), *amount);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("pay sheet merchant qr failed: ") +
                           platform::errorTypeName(e));
        failed = true;
    }
    if (failed && self && self->shown()) {
        self->message_ = QStringLiteral("สร้าง QR ไม่สำเร็จ กรุณาตรวจ QR ร้านค้า");
        self->update();
    }
}

QCoro::Task<void> PaySheetState::pushTransferQrToCustomerDisplay(CartState c, ShopSettings s,
                                                                 double amount) {
    return runPushTransfer(QPointer<PaySheetState>(this), std::move(c), std::move(s), amount);
}

// Sends the current channel's QR to the customer display in one of two ways: generated from a
// merchant payload with the amount inside, or the uploaded picture unchanged. It is also called by
// confirmCustom, with the bill's total.
QCoro::Task<void> PaySheetState::runPushTransfer(QPointer<PaySheetState> self, CartState c,
                                                 ShopSettings s, double amount) {
    const QString store = self->storeId();
    if (store.isEmpty() || store != s.storeId) co_return;
    // Copied before the waits, so that selecting another channel meanwhile can't mix one channel's
    // image with another's name.
    const PaymentChannel ch = self->channel();
    platform::EngineContext* ctx = &self->ctx_;
    CustomerDisplaySnapshot snap;
    snap.mode = CustomerDisplayMode::paymentQr;
    for (const CartLine& line : c.lines) snap.lines.append(CustomerDisplayLine::fromCart(line));
    snap.totalHint = amount;
    snap.promoTotal = amount;
    snap.qrStoreId = store;
    snap.shopName = s.shopName;
    if (self->isMerchantQr()) {
        const QString payload = MerchantQr::withAmount(ch.qrPayload, amount);
        const QByteArray png = PromptPayQr::toPng(payload, kQrPngSize);
        // The prefix keeps the generated picture apart from an uploaded one, which is stored under
        // the plain channel id; without it, one would overwrite the other.
        const QString key = QStringLiteral("merchant_") + ch.id;
        if (!co_await DevicePaymentQrStore::save(*ctx, key, png, store))
            platform::debugLog(QStringLiteral("pay sheet merchant image not stored"));
        if (!self || !self->stillFor(store)) co_return;
        snap.promptPayPayload = payload;
        snap.qrChannelId = key;
        snap.qrImageB64 = QString::fromLatin1(png.toBase64());
        snap.message = ch.name + QStringLiteral(" · ") + paySheetMoney(amount);
        ctx->providers()
            .read(customerDisplayBridgeProvider)
            .pushLean(withTillMoney(snap, c, s, amount, self->billTotal()));
        if (!self->shown()) co_return;
        self->message_ = QStringLiteral("สร้าง QR แล้ว · ตรวจ QR บนจอลูกค้า");
        self->update();
        PayQrPopup popup;
        popup.image = png;
        popup.payee = QStringLiteral("QR ร้านค้า");
        popup.accountName = ch.name;
        popup.amount = amount;
        popup.paotangBill = ch.isPaotang();
        self->showPromptPayQrPopup(popup);
        co_return;
    }
    if (!self->canUseImageQr(ch)) co_return;
    const std::optional<QByteArray> image = co_await DevicePaymentQrStore::load(*ctx, ch.id, store);
    // Permission is asked again after loading, because the owner may have signed out during the
    // wait.
    if (!self || !self->stillFor(store) || !self->canUseImageQr(ch)) co_return;
    if (!image || image->isEmpty()) {
        // The image was expected but is gone, so the flag is withdrawn; the next press then stops
        // at the ready check in runOpenTransferQr.
        self->imageQrChannelIds_.remove(ch.id);
        self->paymentQrMessageFor(ch);
        self->restorePayCustomerDisplay();
        self->update();
        co_return;
    }
    snap.qrChannelId = ch.id;
    snap.qrImageB64 = QString::fromLatin1(image->toBase64());
    snap.message = QStringLiteral("สแกน QR ") + ch.name;
    snap.memberName = c.memberName;
    snap.memberPhone = c.memberPhone;
    snap.memberPoints = self->resolvedMemberPoints(c);
    ctx->providers()
        .read(customerDisplayBridgeProvider)
        .pushLean(withTillMoney(snap, c, s, amount, self->billTotal()));
    // The amount isn't part of this uploaded picture, so the cashier gets a popup showing it and a
    // reminder to verify the sum received. Other uploaded QRs appear on the customer display
    // alone.
    if (ch.isPaotang() && self->shown()) {
        self->message_ = QStringLiteral("ส่ง QR เป๋าตังแล้ว · ตรวจยอดรับเงินในถุงเงินก่อนยืนยัน");
        self->update();
        PayQrPopup popup;
        popup.image = *image;
        popup.payee = QStringLiteral("QR ต้นฉบับของร้าน");
        popup.accountName = ch.name;
        popup.amount = amount;
        popup.paotangImage = true;
        self->showPromptPayQrPopup(popup);
    }
}

void PaySheetState::showPromptPayQrPopup(const PayQrPopup& popup) {
    if (shown()) ui_.showQrPopup(popup);
}

// Replaces whatever the display shows, including a payment QR, with the cart and its current
// total. Call it after a change to the amount or the channel, or the customer could scan a QR for
// an outdated sum.
void PaySheetState::restorePayCustomerDisplay() {
    const CartState& c = cart();
    const ShopSettings& s = settings();
    const double total = billTotal();
    CustomerDisplaySnapshot snap;
    snap.mode = CustomerDisplayMode::cart;
    for (const CartLine& line : c.lines) snap.lines.append(CustomerDisplayLine::fromCart(line));
    snap.totalHint = total;
    snap.promoTotal = total;
    snap.memberName = c.memberName;
    snap.memberPhone = c.memberPhone;
    snap.memberPoints = resolvedMemberPoints(c);
    snap.shopName = s.shopName;
    ctx_.providers().read(customerDisplayBridgeProvider).pushLean(withTillMoney(snap, c, s, total));
}

// Returns the display to its welcome screen. closePay sends this when a finished sheet is left, so
// the result stays visible to the customer until then.
void PaySheetState::pushIdleAfterSale() {
    const ShopSettings& s = settings();
    CustomerDisplaySnapshot snap;
    snap.mode = CustomerDisplayMode::idle;
    snap.message = QStringLiteral("ยินดีต้อนรับ");
    snap.shopName = s.shopName;
    snap.changeAmount = 0;
    ctx_.providers().read(customerDisplayBridgeProvider).pushLean(snap.withShopMoney(s, 0));
}

// Keypad entry
void PaySheetState::appendKey(const QString& key) {
    tap();
    // The keypad helpers take the old text and return the new one, so the entry rules live there.
    // A change to the amount also clears message_, which may refer to the previous figure.
    amountText_ = keypad::appendKey(amountText_, key);
    message_.reset();
    update();
}

void PaySheetState::pushDigits(const QString& digits) {
    tap();
    amountText_ = keypad::pushDigits(amountText_, digits);
    message_.reset();
    update();
}

void PaySheetState::addQuick(double amount) {
    tap();
    amountText_ = keypad::addQuick(amountText_, amount);
    message_.reset();
    update();
}

QString PaySheetState::paidDisplay() const { return keypad::paidDisplay(amountText_); }

}  // namespace korvanta
