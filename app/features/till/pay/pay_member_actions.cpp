/*
 * Runs the member steps of the pay sheet: choosing or clearing the bill's member, showing the
 * sign-up QR and printing the member's card. The three steps that wait are detached coroutines
 * holding a QPointer to the state, because the sheet can go away while a dialog or the printer is
 * awaited. The picker and the QR first push their own picture to the customer display and release
 * the sheet's keys, then hand both back when the dialog ends. Dialogs and printer are reached
 * through the functions in members_, which setMemberDefaults() fills.
 */
#include "app/features/till/pay/pay_member_actions.h"

#include <QDialog>
#include <QVBoxLayout>
#include <QWidget>
#include <exception>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/member_join_qr_card.h"
#include "app/features/till/cart/member_picker_sheet.h"
#include "app/features/till/pay/pay_sheet_state.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_money.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/members/member_join_cloud.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/print/member_card_printer_cells.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// A StateError gives its own message(); any other exception falls back to what(), read as UTF-8 so
// that Thai text survives.
QString errorText(const std::exception& e) {
    if (const auto* state = dynamic_cast<const platform::StateError*>(&e)) return state->message();
    return QString::fromUtf8(e.what());
}

// Without a session the resolver gets nullopt and has only the settings' name to work with.
QString shopNameFor(platform::ProviderContainer& cells, const ShopSettings& settings) {
    const auto& session = cells.read(sessionProvider);
    return resolveCustomerDisplayShopName(
        session ? std::optional<QString>(session->storeName) : std::nullopt, settings.shopName);
}

constexpr int kJoinDialogHeight = 580;

// A free coroutine with its own QPointer, so its frame does not refer to the state that started
// it. A host that is already gone counts as nothing chosen.
QCoro::Task<std::optional<Member>> pickOver(QPointer<QWidget> sheet) {
    if (!sheet) co_return std::nullopt;
    MemberPickerOptions options;
    options.listenCustomerDisplay = true;
    co_return co_await openMemberPicker(sheet, options);
}

// The link is taken by value and copied into the builder, so neither depends on the caller's
// string during the wait.
QCoro::Task<void> showJoinOver(QPointer<QWidget> sheet, QString link) {
    if (!sheet) co_return;
    co_await showFormDialog(sheet, [link] { return payMemberJoinDialog(link); });
}

}  // namespace

// The dialog is made without a parent, so whoever opens it must take ownership.
QDialog* payMemberJoinDialog(const QString& link) {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("pay_member_join_dialog"));
    dialog->setModal(true);
    dialog->setWindowTitle(QStringLiteral("สมัครสมาชิกร้าน"));
    dialog->setStyleSheet(QStringLiteral("QDialog#pay_member_join_dialog { background: #FFFFFF; "
                                         "border-radius: %1px; }")
                              .arg(PosTheme::kDialogRadius));
    // The card scrolls; the dialog opens large enough that it need not.
    dialog->setMinimumSize(MemberJoinQrCard::kMaxWidth, kJoinDialogHeight);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MemberJoinQrCard(link, [dialog] {
        // The route is closed only if it is a dialog route whose widget is this very dialog. A
        // route belonging to a surrounding page must stay open, or closing the card would take
        // that page with it.
        if (platform::Route* route = platform::Route::of(dialog);
            route && route->kind() == platform::RouteKind::dialog && route->widget() == dialog) {
            route->close();
            return;
        }
        // Without a route of its own the dialog is an ordinary QDialog and ends itself.
        dialog->done(QDialog::Rejected);
    }));
    return dialog;
}

// pick and showJoinQr read host() at the moment of the call, so they must be called while the
// state is alive. printCard captures the engine context instead of this, as a print may still be
// running after the sheet has gone.
void PaySheetState::setMemberDefaults() {
    platform::EngineContext* c = &ctx_;
    members_.pick = [this] { return pickOver(QPointer<QWidget>(host())); };
    members_.showJoinQr = [this](QString link) {
        return showJoinOver(QPointer<QWidget>(host()), std::move(link));
    };
    members_.printCard = [c](Member member, ShopSettings settings) {
        return c->providers().read(memberCardSlipPrinterProvider).print(member, settings);
    };
}

// The common base of the pictures sent from here: the cart's lines, the total and the member. It
// is returned by value, and callers then set the mode, message and QR fields on their copy.
CustomerDisplaySnapshot PaySheetState::displaySnapshot(const ShopSettings& s) const {
    const CartState& c = cart();
    CustomerDisplaySnapshot snap;
    for (const CartLine& line : c.lines) snap.lines.append(CustomerDisplayLine::fromCart(line));
    snap.totalHint = billTotal();
    snap.promoTotal = billTotal();
    snap.memberName = c.memberName;
    snap.memberPhone = c.memberPhone;
    snap.memberPoints = resolvedMemberPoints(c);
    snap.shopName = s.shopName;
    return snap;
}

// ---- picking a member ------------------------------------------------------

void PaySheetState::pickMember() {
    platform::detach(pickMemberTask(), QStringLiteral("pay sheet member pick"));
}

// Only turns this into a QPointer. The body works through self alone, so after an await it can
// test whether the state still exists.
QCoro::Task<void> PaySheetState::pickMemberTask() {
    return runPickMember(QPointer<PaySheetState>(this));
}

// A QCoro task starts running at once, so self is live up to the first co_await and must be tested
// again after it.
QCoro::Task<void> PaySheetState::runPickMember(QPointer<PaySheetState> self) {
    self->tap();
    const ShopSettings s = self->settings();
    CustomerDisplaySnapshot phone = self->displaySnapshot(s);
    phone.mode = CustomerDisplayMode::memberPhone;
    phone.message = QStringLiteral("พิมพ์เบอร์โทรศัพท์ของคุณ");
    platform::EngineContext* ctx = &self->ctx_;
    // Pushed before the picker opens: the customer is asked for the phone number while the picker
    // listens to the customer display.
    ctx->providers()
        .read(customerDisplayBridgeProvider)
        .pushLean(withTillMoney(phone, self->cart(), s, self->billTotal()));
    // The picker's own fields take the keys while it is up.
    self->listenKeys(false);
    // Copied into the coroutine's frame, so the function being awaited outlives the state if the
    // sheet is destroyed meanwhile.
    const auto pick = self->members_.pick;
    std::optional<Member> chosen;
    // The exception is kept, not thrown straight on, so that the display and the keys are restored
    // first.
    std::exception_ptr failure;
    try {
        if (pick) chosen = co_await pick();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // A picker closed without a choice leaves the bill's present member as it was.
    if (chosen && !failure && self->shown()) {
        TillController::MemberFields fields;
        fields.id = chosen->id;
        fields.phone = chosen->phone;
        fields.name = chosen->name;
        fields.points = chosen->points;
        self->till().setMember(fields);
        if (self->sounds_.play) self->sounds_.play(PosSoundEvent::memberPick);
    }
    // Comes after setMember(), so the cart already carries the new member when the display is
    // restored.
    self->restorePayCustomerDisplay();
    if (self->shown()) self->listenKeys(true);
    self->update();
    if (failure) std::rethrow_exception(failure);
}

void PaySheetState::clearMember() {
    tap();
    // Default fields replace id, phone, name and points together, so no part of the old member
    // stays on the bill.
    till().setMember(TillController::MemberFields{});
    restorePayCustomerDisplay();
    update();
}

// ---- the sign-up QR --------------------------------------------------------

void PaySheetState::showMemberJoinQr() {
    platform::detach(showMemberJoinQrTask(), QStringLiteral("pay sheet member join qr"));
}

QCoro::Task<void> PaySheetState::showMemberJoinQrTask() {
    return runShowJoinQr(QPointer<PaySheetState>(this));
}

QCoro::Task<void> PaySheetState::runShowJoinQr(QPointer<PaySheetState> self) {
    platform::EngineContext* ctx = &self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    const QString store = self->storeId();
    if (store.isEmpty()) co_return;
    const ShopSettings s = self->settings();
    QString link;
    try {
        link = MemberJoinCloud::joinUrl(*ctx, store);
    } catch (const platform::StateError& e) {
        // A device-only shop has no public sign-up page; say why.
        self->message_ = e.message();
        self->update();
        // Nothing has been pushed and the keys are still listening, so there is nothing to undo
        // before the error goes on to the detached task.
        throw;
    }
    const QByteArray png = PromptPayQr::toPng(link, kJoinQrPngSize);
    CustomerDisplaySnapshot qr = self->displaySnapshot(s);
    // The sign-up link travels as a payment QR: it sits in the payload field with its picture as
    // base64 PNG, and the channel id tells it from a real payment.
    qr.mode = CustomerDisplayMode::paymentQr;
    qr.promptPayPayload = link;
    qr.qrChannelId = QStringLiteral("member_join");
    qr.qrStoreId = store;
    qr.qrImageB64 = QString::fromLatin1(png.toBase64());
    qr.message = QStringLiteral("สแกนสมัครสมาชิกร้าน");
    qr.shopName = shopNameFor(cells, s);
    cells.read(customerDisplayBridgeProvider)
        .pushLean(withTillMoney(qr, self->cart(), s, self->billTotal()));
    self->listenKeys(false);
    const auto show = self->members_.showJoinQr;
    std::exception_ptr failure;
    try {
        if (show) co_await show(link);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a sheet that is still up takes back the keys and the display.
    if (self && self->shown()) {
        self->listenKeys(true);
        self->restorePayCustomerDisplay();
    }
    if (failure) std::rethrow_exception(failure);
}

// ---- the member card -------------------------------------------------------

void PaySheetState::printSelectedMemberCard() {
    platform::detach(printSelectedMemberCardTask(), QStringLiteral("pay sheet member card"));
}

QCoro::Task<void> PaySheetState::printSelectedMemberCardTask() {
    return runPrintCard(QPointer<PaySheetState>(this));
}

QCoro::Task<void> PaySheetState::runPrintCard(QPointer<PaySheetState> self) {
    // The flag is set below with no await in between, so a second press during a print ends here.
    if (self->printingMemberCard_ || self->busy_ || self->done_) co_return;
    const std::optional<Member> member = self->selectedMember();
    if (!member) co_return;
    // A copy, so the resolved shop name is used for this card and the settings stay unchanged.
    ShopSettings s = self->settings();
    s.shopName = shopNameFor(self->ctx_.providers(), s);
    self->printingMemberCard_ = true;
    self->update();
    const auto print = self->members_.printCard;
    QString result;
    try {
        if (print) co_await print(member->withBarcode(), s);
        result = QStringLiteral("ส่งบัตรสมาชิกไปยังเครื่องพิมพ์สลิปแล้ว");
    } catch (const std::exception& e) {
        // The log gets the error's type only; its text goes to the sheet's message.
        platform::debugLog(QStringLiteral("pay sheet member card print failed: ") +
                           platform::errorTypeName(e));
        result = QStringLiteral("พิมพ์บัตรไม่สำเร็จ: ") + errorText(e);
    }
    if (!self || !self->shown()) co_return;
    self->message_ = result;
    self->printingMemberCard_ = false;
    self->update();
}

}  // namespace korvanta
