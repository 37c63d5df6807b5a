/*
 * Turns the tenders of one bill into a recorded sale paid over several channels. The confirmation
 * adds the typed amount to the committed tenders, checks the whole list, and works out the change
 * and any member credit used. It then maps each tender to a payment split and chooses the slip's
 * QR codes before the single wait, on the till completing the sale. After that wait it deducts
 * credit from its own copies, and touches the sheet only if it is still shown.
 */
#include "app/features/till/pay/pay_split.h"

#include <algorithm>

#include "app/core/money_format.h"
#include "app/domain/models/money.h"
#include "app/domain/models/sale.h"
#include "app/features/till/pay/pay_sheet_state.h"
#include "app/features/till/till_controller.h"
#include "app/services/notifications/shop_notification_log.h"
#include "app/services/payments/merchant_qr.h"
#include "app/services/sales/sale_completion.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// Cash and PromptPay are told apart by method alone; EDC and custom channels also carry the
// channel's name as label.
PaymentSplit splitFromChannel(const PaymentChannel& channel, double amount) {
    PaymentSplit p;
    p.amount = amount;
    switch (channel.kind) {
        case PaymentChannelKind::cash:
            p.method = PaymentMethod::cash;
            break;
        case PaymentChannelKind::promptPay:
            p.method = PaymentMethod::promptPay;
            break;
        case PaymentChannelKind::edc:
            p.method = PaymentMethod::card;
            p.label = channel.name;
            break;
        case PaymentChannelKind::custom:
            p.method = PaymentMethod::custom;
            p.label = channel.name;
            break;
    }
    return p;
}

// Image channel ids are listed once each, but merchant QRs are added per tender, because each
// embeds its own amount.
SplitSlipQrs splitSlipQrs(const QList<TenderLine>& tenders, bool printQrOnSlip,
                          const QSet<QString>& deviceImages,
                          const std::function<bool(const PaymentChannel&)>& canUseImage) {
    SplitSlipQrs out;
    bool anyPromptPay = false;
    bool anyPayload = false;
    for (const TenderLine& t : tenders) {
        if (canUseImage(t.channel) && !out.imageQrChannelIds.contains(t.channel.id))
            out.imageQrChannelIds.append(t.channel.id);
        if (t.channel.kind == PaymentChannelKind::promptPay) anyPromptPay = true;
        if (!t.channel.qrPayload.isEmpty()) anyPayload = true;
        if (printQrOnSlip && !t.channel.qrPayload.isEmpty() &&
            t.channel.id != QLatin1String("transfer"))
            out.merchantReceiptQrs.append(MerchantQr::withAmount(t.channel.qrPayload, t.amount));
    }
    // With the switch on, PromptPay also prints when no tender brings an image or payload: a bill
    // paid only in cash gets it, cash plus a custom channel with a payload does not.
    out.printPromptPay =
        (anyPromptPay || (out.imageQrChannelIds.isEmpty() && !anyPayload)) && printQrOnSlip;
    if (!out.imageQrChannelIds.isEmpty()) {
        // One image held on this device is enough; ids without one stay in the list.
        const bool held = std::any_of(out.imageQrChannelIds.begin(), out.imageQrChannelIds.end(),
                                      [&](const QString& id) { return deviceImages.contains(id); });
        out.printTransferQr = printQrOnSlip && held;
    }
    return out;
}

// ---- the split confirmation ----------------------------------------------

QCoro::Task<void> PaySheetState::confirmMultiSale(CartState cart, double total) {
    return runConfirmMulti(QPointer<PaySheetState>(this), std::move(cart), total);
}

QCoro::Task<void> PaySheetState::runConfirmMulti(QPointer<PaySheetState> self, CartState cart,
                                                 double total) {
    // Works on a copy, so a refusal leaves the committed tenders as they were.
    QList<TenderLine> tenders = self->tenders_;
    const double typed = self->paid();
    if (typed > 0) {
        const PaymentChannel current = self->channel();
        const double left = std::max(0.0, total - self->tendered());
        // Credit may not overpay, while cash may. With total 250 and 200 tendered, 60 typed as
        // credit is refused, but 60 in cash passes and gives 10 change.
        if (current.id == QLatin1String(kMemberCreditId) && typed > left + kEps) {
            self->message_ = QStringLiteral("ยอดเกินคงเหลือ ") + paySheetMoney(left);
            co_return;
        }
        if (const auto refusal = self->validateMemberCredit(typed)) {
            self->message_ = *refusal;
            co_return;
        }
        tenders.append(TenderLine{current, typed});
    }
    if (tenders.isEmpty()) {
        self->message_ = QStringLiteral("เพิ่มช่องทางชำระอย่างน้อย 1 รายการ");
        co_return;
    }
    // Runs after the typed amount joined the list, so an EDC channel is refused whether committed
    // or just typed.
    if (std::any_of(tenders.begin(), tenders.end(), [](const TenderLine& t) {
            return t.channel.kind == PaymentChannelKind::edc;
        })) {
        self->message_ = QStringLiteral("ยังไม่รองรับแบ่งจ่ายร่วมกับ EDC กรุณาใช้ EDC ชำระเต็มยอด");
        co_return;
    }
    double sum = 0;
    double creditUsed = 0;
    for (const TenderLine& t : tenders) {
        sum += t.amount;
        if (t.channel.id == QLatin1String(kMemberCreditId)) creditUsed += t.amount;
    }
    // The tolerance absorbs binary rounding: 0.1 + 0.7 sums to just under 0.8 and must still pay a
    // bill of 0.8.
    if (sum + kEps < total) {
        self->message_ = QStringLiteral("รับเงินไม่พอ");
        co_return;
    }
    const double change = money::roundSatang(std::max(0.0, sum - total));
    std::optional<Member> member;
    if (creditUsed > kEps) {
        member = self->selectedMember();
        if (!member) {
            self->message_ = QStringLiteral("เลือกสมาชิกก่อนใช้เงินเซนต์");
            co_return;
        }
        // Compares the sum of all credit tenders: two of 60 against a balance of 100 make 120 and
        // are refused.
        if (creditUsed > member->creditBalance + kEps) {
            self->message_ = QStringLiteral("เงินเซนต์ไม่พอ (คงเหลือ ") +
                             formatSlipMoney(member->creditBalance) + QStringLiteral(")");
            co_return;
        }
    }
    QList<PaymentSplit> payments;
    // Splits keep the full tendered amounts; the change is passed separately.
    for (const TenderLine& t : tenders) payments.append(splitFromChannel(t.channel, t.amount));
    PaySheetState* state = self.data();
    const SplitSlipQrs qrs =
        splitSlipQrs(tenders, self->printQrOnSlip_, self->imageQrChannelIds_,
                     [state](const PaymentChannel& c) { return state->canUseImageQr(c); });
    TillController::SaleExtras extras;
    extras.merchantReceiptQrs = qrs.merchantReceiptQrs;
    extras.receiptImageQrChannelIds = qrs.imageQrChannelIds;
    extras.printTransferQr = qrs.printTransferQr;

    // Read before the wait, since the sheet may be destroyed by the time it ends.
    platform::EngineContext* ctx = &self->ctx_;
    const QString store = self->storeId();
    // Kept past the sheet: the deduction's notice goes out even after a close.
    const std::function<void(ShopNotificationEntry)> notify = self->notify_;
    TillController& till = self->till();
    const Sale sale = co_await till.completeSale(payments, qrs.printPromptPay, change, extras);
    // Credit is taken only once the sale has completed, from the member chosen before the wait.
    if (member) {
        deductMemberCredit(ctx->providers(), *member, creditUsed, true);
        if (notify)
            notify(memberCreditPayNotice(cart.memberName, creditUsed, sale.receiptNo, store, true));
    }
    if (self && self->shown()) self->finishSale(sale.receiptNo, change, std::nullopt);
}

}  // namespace korvanta
