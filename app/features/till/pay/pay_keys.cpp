/*
 * Turns key presses on the pay sheet into cash entry, confirmation or scans, and carries out the
 * scans. Keypad keys edit the amount at once, while other characters gather in a scan buffer until
 * Return, Tab or Enter ends the burst. A finished burst is tried as a coupon first and as a member
 * card otherwise. The work that waits runs in static coroutines holding a guarded pointer, because
 * the sheet may be destroyed meanwhile; they check it again before touching the sheet.
 */
#include "app/features/till/pay/pay_keys.h"

#include <QKeyEvent>
#include <QRegularExpression>
#include <algorithm>

#include "app/core/input/wedge_char.h"
#include "app/core/providers/app_cells.h"
#include "app/domain/models/money.h"
#include "app/features/till/pay/pay_sheet_state.h"
#include "app/features/till/till_controller.h"
#include "app/services/members/member_cells.h"
#include "app/services/receipts/receipt_coupon_store.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

bool isDigitOrPoint(const QString& text) {
    if (text.size() != 1) return false;
    const QChar c = text.at(0);
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
           c == QLatin1Char(',');
}

// The key code is tried first and the text after it. A comma becomes a point either way, since the
// amount text knows only the point.
QString keypadText(const QKeyEvent& e) {
    const int key = e.key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return QString(QChar(u'0' + (key - Qt::Key_0)));
    if (key == Qt::Key_Period || key == Qt::Key_Comma) return QStringLiteral(".");
    // Some layouts send the label only as text.
    if (isDigitOrPoint(e.text()))
        return e.text() == QLatin1String(",") ? QStringLiteral(".") : e.text();
    return QString();
}

}  // namespace

// The order of the tests matters. Enter comes first, then keypad characters, so a 5 from the
// keypad is cash entry while a 5 from the main row reaches wedgeChar and counts as scan input. A
// keypad Delete that carries no digit or point falls through to erase.
PayKey classifyPayKey(const QKeyEvent& e) {
    const bool keypad = e.modifiers().testFlag(Qt::KeypadModifier);
    const int key = e.key();
    if (key == Qt::Key_Enter || (keypad && key == Qt::Key_Return))
        return {PayKey::Kind::numpadEnter};
    if (keypad)
        if (const QString t = keypadText(e); !t.isEmpty()) return {PayKey::Kind::keypadChar, t};
    if (key == Qt::Key_Return || key == Qt::Key_Tab) return {PayKey::Kind::endOfBurst};
    if (key == Qt::Key_F9) return {PayKey::Kind::f9};
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete) return {PayKey::Kind::erase};
    if (const std::optional<QString> ch = wedgeChar(e)) return {PayKey::Kind::character, *ch};
    return {PayKey::Kind::none};
}

// ---- keys ------------------------------------------------------------------

bool PaySheetState::onHardwareKey(QKeyEvent& event) {
    // False means the key was not taken. While the sheet is up and uncovered, true is returned
    // even for recognised keys that have no effect at that moment.
    if (!shown() || (covered_ && covered_())) return false;
    const PayKey key = classifyPayKey(event);
    // A held key repeats: a digit would be typed again and numpad Enter
    // would confirm, then close the sheet over the change. Taken, not acted on.
    if (event.isAutoRepeat()) return key.kind != PayKey::Kind::none;
    const bool idle = !busy_ && !done_;
    // After a finished payment numpad Enter closes the sheet, but not while work is still running.
    // It returns here in either case, so the done_ branch further down is reached by Return and
    // Tab only.
    if (done_ && key.kind == PayKey::Kind::numpadEnter) {
        if (!busy_) closePay();
        return true;
    }
    switch (key.kind) {
        case PayKey::Kind::keypadChar:
            if (idle) {
                // Cash entry drops a half-collected scan. Otherwise the next Enter would find
                // characters in the buffer and would not confirm.
                scanBuffer_.clear();
                lastScanCharAt_.reset();
                keypadEntry_ = true;
                appendKey(key.text);
            }
            return true;
        case PayKey::Kind::numpadEnter:
        case PayKey::Kind::endOfBurst: {
            // Confirming needs numpad Enter, keypad entry as the latest input and an empty buffer.
            // Keypad 5, 0, Enter confirms; a scanner's characters reset keypadEntry_, so the Enter
            // it sends cannot take payment. The flag is cleared below, so a second Enter does not
            // confirm again by itself.
            const bool confirms =
                key.kind == PayKey::Kind::numpadEnter && keypadEntry_ && scanBuffer_.isEmpty();
            keypadEntry_ = false;
            // Copied out before the buffer is cleared, which happens on every path so that no
            // burst is applied twice.
            const QString burst = scanBuffer_;
            const bool recent =
                lastScanCharAt_ && ctx_.clock().elapsedUs() - *lastScanCharAt_ <= kScanWindowUs;
            scanBuffer_.clear();
            lastScanCharAt_.reset();
            if (done_) {
                // The next customer's first scan: the card closes and the till
                // takes the code, so no scan is lost behind the result.
                if (!busy_ && recent && !burst.trimmed().isEmpty()) {
                    ctx_.get<PayNextBillScan>().code = burst.trimmed();
                    closePay();
                }
                return true;
            }
            if (!idle) return true;
            // A burst counts only if its last character came within the scan window; older
            // characters are thrown away. Both branches cannot apply at once, as confirms requires
            // an empty buffer.
            if (recent && !burst.isEmpty())
                platform::detach(applyPaymentScan(burst), QStringLiteral("pay sheet scan"));
            else if (confirms)
                platform::detach(confirm(), QStringLiteral("pay sheet confirm"));
            return true;
        }
        case PayKey::Kind::f9:
            return true;
        case PayKey::Kind::erase:
            if (idle) {
                // Characters waiting in the scan buffer are erased first; the cash amount is
                // touched only when there are none.
                if (!scanBuffer_.isEmpty())
                    scanBuffer_.chop(1);
                else
                    backspace();
            }
            return true;
        case PayKey::Kind::character:
            // Characters are also gathered after the payment is done, so that the next customer's
            // scan can be passed on. During a running payment they are taken and dropped.
            if (idle || done_) {
                keypadEntry_ = false;
                noteMemberScanChar(key.text);
            }
            return true;
        case PayKey::Kind::none:
            return false;
    }
    return false;
}

// A pause longer than the scan window starts a new buffer, so slow typing leaves only its last
// character. Past kScanBufferMax further characters are dropped, though each still renews the
// time.
void PaySheetState::noteMemberScanChar(const QString& ch) {
    const qint64 now = ctx_.clock().elapsedUs();
    if (!lastScanCharAt_ || now - *lastScanCharAt_ > kScanWindowUs) scanBuffer_.clear();
    lastScanCharAt_ = now;
    if (scanBuffer_.size() < kScanBufferMax)
        scanBuffer_ += ch.left(kScanBufferMax - scanBuffer_.size());
}

// ---- scans -----------------------------------------------------------------

QCoro::Task<void> PaySheetState::applyPaymentScan(QString text) {
    // A member coroutine would keep a bare this across the wait. The static one holds a QPointer,
    // which turns null when the sheet is destroyed.
    return runApplyScan(QPointer<PaySheetState>(this), std::move(text));
}

QCoro::Task<void> PaySheetState::runApplyScan(QPointer<PaySheetState> self, QString text) {
    // One coupon at a time: a scan that arrives while another is being applied is dropped, a
    // member card included.
    if (!self || self->couponBusy_) co_return;
    const QString code = text.trimmed().toUpper();
    // Matches 98 followed by ten digits, such as 981234567890, or CPN- with at least four more
    // characters: CPN-A1B2 fits, CPN-A1 does not. The code was upper-cased above, so a lower-case
    // scan fits too.
    static const QRegularExpression couponPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("98[0-9]{10}|CPN-[A-Z0-9\\-]{4,}")));
    if (!couponPattern.match(code).hasMatch() || !ReceiptCouponStore::looksLikeCode(code)) {
        self->applyMemberScan(code);
        co_return;
    }
    self->couponBusy_ = true;
    self->update();
    TillController& till = self->till();
    std::optional<QString> refusal;
    bool failed = false;
    try {
        refusal = co_await till.applyCouponCode(code);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("pay sheet coupon scan failed: ") +
                           platform::errorTypeName(e));
        failed = true;
    }
    if (!self) co_return;
    // Released before the shown test, or a sheet hidden during the wait would refuse scans when it
    // is shown again.
    self->couponBusy_ = false;
    if (!self->shown()) co_return;
    if (!failed) {
        if (refusal) {
            self->message_ = *refusal;
        } else {
            const CartState& c = self->cart();
            self->message_ =
                QStringLiteral("ใช้คูปอง ") + (c.couponCode ? c.couponCode->trimmed() : QString()) +
                QStringLiteral(" ลด ") + paySheetMoney(c.cartDiscount) + QStringLiteral(" บาท");
            self->restorePayCustomerDisplay();
        }
    }
    self->update();
}

void PaySheetState::applyMemberScan(const QString& code) {
    QList<Member> matched;
    for (const Member& m : ctx_.providers().read(membersProvider))
        if (MemberBarcode::matches(m.phone, code)) matched.append(m);
    // The code must have the form of a phone code and belong to exactly one member; otherwise no
    // member is set.
    if (MemberBarcode::phoneCode(code).isEmpty() || matched.size() != 1) {
        // Product barcodes, unknown codes and a phone two members share.
        message_ = QStringLiteral("หน้านี้สแกนได้เฉพาะบัตรสมาชิกหรือคูปอง");
        update();
        return;
    }
    const Member& m = matched.first();
    TillController::MemberFields fields;
    fields.id = m.id;
    fields.phone = m.phone;
    fields.name = m.name;
    fields.points = m.points;
    till().setMember(fields);
    const QString name = m.name ? m.name->trimmed() : QString();
    // A member whose name is missing or blank is announced by phone number.
    message_ = QStringLiteral("เลือกสมาชิก ") + (name.isEmpty() ? m.phone : name);
    restorePayCustomerDisplay();
    update();
}

// ---- amount keys -----------------------------------------------------------

void PaySheetState::setExact() {
    tap();
    // Worked out in whole satang and never below 0. A bill of 100.50 with 60 tendered leaves 4050,
    // written as "40.50"; a bill already covered gives "0".
    const qint64 missing = std::max<qint64>(0, money::toSatang(billTotal() - tendered()));
    message_.reset();
    amountText_ = missing % 100 == 0 ? QString::number(missing / 100)
                                     : QStringLiteral("%1.%2")
                                           .arg(missing / 100)
                                           .arg(missing % 100, 2, 10, QLatin1Char('0'));
    update();
}

void PaySheetState::backspace() {
    tap();
    // With nothing to erase, the message on the sheet is left standing.
    if (amountText_.isEmpty()) return;
    message_.reset();
    amountText_.chop(1);
    update();
}

void PaySheetState::clearCash() {
    tap();
    message_.reset();
    amountText_.clear();
    update();
}

// ---- device QR flags -------------------------------------------------------

QCoro::Task<void> PaySheetState::refreshTransferQrFlag() {
    return runRefreshFlags(QPointer<PaySheetState>(this));
}

QCoro::Task<void> PaySheetState::runRefreshFlags(QPointer<PaySheetState> self) {
    // The shop is noted before the wait, so that the answer can be checked against the shop signed
    // in afterwards.
    const QString store = self->storeId();
    // The transfer channel is asked for even if the settings do not list it; the contains test
    // below then keeps it from being asked twice. A Paotang channel is added for the shop's owner
    // only.
    QStringList ids{QStringLiteral("transfer")};
    const bool owner = self->ctx_.providers().read(isShopOwnerProvider);
    for (const PaymentChannel& c : self->settings().paymentChannels) {
        const bool wanted = c.id == QLatin1String("transfer") || (owner && c.isPaotang());
        if (wanted && !ids.contains(c.id)) ids.append(c.id);
    }
    // Copied into this frame: the loader's closure must outlive the wait.
    const PayDeviceQrLoader load = self->qrLoader_;
    if (!load) co_return;
    PayDeviceQrs answer;
    try {
        answer = co_await load(ids, store);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("pay sheet qr flags failed: ") +
                           platform::errorTypeName(e));
        // A failed load keeps the flags from the last successful one.
        co_return;
    }
    // An answer for a shop that is no longer signed in is dropped.
    if (!self || !self->stillFor(store)) co_return;
    self->imageQrChannelIds_ = answer.imageChannels;
    self->deviceMerchantQrs_ = answer.merchantQrs;
    self->update();
}

}  // namespace korvanta
