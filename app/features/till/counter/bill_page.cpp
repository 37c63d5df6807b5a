/*
 * Takes a bill payment at the counter and turns it into a cart entry. Typing, picking a saved
 * contact or new fees update the page, and syncCustomerDisplay pushes the present state to the
 * customer display. Nothing is cached from the fields: amount, displayDetail and submit read their
 * text when called. submit checks the fields in order and adds the entry with the fee in force at
 * that moment.
 */
#include "app/features/till/counter/bill_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/service_contact_picker.h"
#include "app/features/till/counter/service_cart.h"
#include "app/features/till/counter/service_display.h"
#include "app/features/till/counter/service_fields.h"
#include "app/features/till/services/service_money_boxes.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

BillPage::BillPage(platform::EngineContext& ctx, ShopServiceFees fees, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), fees_(std::move(fees)), firstFrame_(ctx.timers()) {
    setObjectName(QStringLiteral("bill_page"));
    QVBoxLayout* column = serviceFormColumn(this);

    column->addWidget(serviceHint(QStringLiteral("สแกน/พิมพ์เลขบิลจากบาร์โค้ด · กรอกบริษัทและชื่อลูกค้า")));
    auto* contact = pickContactButton([this] { pickContact(); });
    contact->setObjectName(QStringLiteral("bill_contact"));
    column->addWidget(contact, 0, Qt::AlignLeft);

    // A barcode reader that types like a keyboard fills the reference.
    ref_ = serviceField("bill_ref");
    company_ = serviceField("bill_company");
    customer_ = serviceField("bill_customer");
    phone_ = serviceField("bill_phone");
    makePhoneField(phone_);
    amount_ = serviceField("bill_amount");
    makeAmountField(amount_);

    // The keyboard's action moves on to the next field.
    const QList<QLineEdit*> order = {ref_, company_, customer_, phone_, amount_};
    // Links neighbours, so five fields give four links. The amount is last and has none: Enter
    // there doesn't submit the bill.
    for (qsizetype i = 0; i + 1 < order.size(); ++i) {
        QLineEdit* next = order[i + 1];
        connect(order[i], &QLineEdit::returnPressed, next, [next] { next->setFocus(); });
    }
    // The customer's name is left out, because neither displayDetail nor the pushed values use it.
    for (QLineEdit* f : {ref_, company_, phone_})
        connect(f, &QLineEdit::textChanged, this, [this] { syncCustomerDisplay(); });
    // The amount has its own handler since it also changes the fee box, not just the display.
    connect(amount_, &QLineEdit::textChanged, this, [this] {
        refreshFees();
        syncCustomerDisplay();
    });

    column->addWidget(dec(QStringLiteral("เลขบิลที่ได้จากบาร์โค้ด"), ref_,
                          QStringLiteral("สแกนด้วยเครื่องอ่าน หรือพิมพ์เอง")));
    column->addWidget(dec(QStringLiteral("ชื่อบริษัทที่จ่าย"), company_));
    column->addWidget(dec(QStringLiteral("ชื่อลูกค้า"), customer_));
    column->addWidget(dec(QStringLiteral("เบอร์ติดต่อ / เบอร์ในบิล"), phone_));
    column->addWidget(dec(QStringLiteral("ยอดบิล (บาท)"), amount_));

    feeText_ = serviceHint({});
    feeText_->setObjectName(QStringLiteral("bill_fee_text"));
    column->addWidget(feeText_);
    feeBox_ =
        new FeeBox(ctx, QStringLiteral("ยอดบิล"), 0, fees_.billPayFee, ShopServiceKind::billPay);
    feeBox_->setObjectName(QStringLiteral("bill_fee_box"));
    column->addWidget(feeBox_);

    auto* add = new PosButton(PosButtonKind::filled, QStringLiteral("เพิ่มลงตะกร้า"));
    add->setObjectName(QStringLiteral("bill_add"));
    add->setOnPressed([this] { submit(); });
    column->addWidget(add);
    column->addStretch(1);

    // Fills the fee line and box, which were made empty or with amount 0 above.
    refreshFees();
    // The first push goes through a timer with no delay instead of running inside the constructor.
    firstFrame_.start(0, [this] { syncCustomerDisplay(); });
}

void BillPage::setFees(ShopServiceFees fees) {
    // Equal fees end here, so setting the same ones again causes no push to the display. Typed
    // fields are kept in either case.
    if (fees == fees_) return;
    fees_ = std::move(fees);
    refreshFees();
    syncCustomerDisplay();
}

double BillPage::amount() const { return readServiceAmount(amount_->text()); }

void BillPage::refreshFees() {
    feeText_->setText(QStringLiteral("ค่าบริการต่อบิล ") + serviceMoney(fees_.billPayFee) +
                      QStringLiteral(" (ตั้งค่าได้ที่ร้าน)"));
    feeBox_->setAmounts(amount(), fees_.billPayFee);
}

// With company "ABC" and reference "123" the text is "ABC · 123"; with one of them, just that one,
// the reference with its own label; with neither, a prompt for what to fill in.
QString BillPage::displayDetail() const {
    const QString ref = ref_->text().trimmed();
    const QString company = company_->text().trimmed();
    if (company.isEmpty())
        return ref.isEmpty() ? QStringLiteral("กรอกเลขบิล / บริษัท / ยอด")
                             : QStringLiteral("เลขบิล ") + ref;
    return ref.isEmpty() ? company : company + QStringLiteral(" · ") + ref;
}

void BillPage::syncCustomerDisplay() {
    ServiceDisplayArgs args;
    args.kind = ShopServiceKind::billPay;
    args.amountLabel = QStringLiteral("ยอดบิล");
    args.amount = amount();
    args.fee = fees_.billPayFee;
    args.showBreakdown = true;
    pushServiceCustomerDisplay(ctx_->providers(), displayDetail(), QStringLiteral("ชำระบิล"), args);
}

void BillPage::pickContact() {
    platform::detach(runPickContact(QPointer<BillPage>(this)), QStringLiteral("bill contact pick"));
}

// self is used without a test before the co_await, so the coroutine must be started from a live
// page, as pickContact does. After the wait the page may be gone, hence the test that follows.
QCoro::Task<void> BillPage::runPickContact(QPointer<BillPage> self) {
    const std::optional<ServiceContact> contact =
        co_await showServiceContactPicker(self, self->ctx_->providers(), ShopServiceKind::billPay);
    if (!contact || !self) co_return;
    // A contact that lacks a value leaves what was typed in that field. The amount is never filled
    // from a contact.
    const auto fill = [](QLineEdit* field, const QString& value) {
        if (!value.isEmpty()) field->setText(value);
    };
    fill(self->ref_, contact->billRef);
    fill(self->company_, contact->accountName);
    fill(self->customer_, contact->customerName);
    fill(self->phone_, contact->phone);
    // setText signals nothing when the text stays the same, so this push makes sure the display
    // shows the bill after a pick that changed no field.
    self->syncCustomerDisplay();
    serviceNotice(self, QStringLiteral("เลือก ") + contact->title() + QStringLiteral(" แล้ว"));
}

void BillPage::submit() {
    const QString ref = ref_->text().trimmed();
    const QString company = company_->text().trimmed();
    const QString customer = customer_->text().trimmed();
    const QString phone = phone_->text().trimmed();
    const double a = amount();
    // The first failing check in field order gives the single message shown. The phone is checked
    // by the length of its trimmed text, and !(a > 0) refuses zero, negative amounts and NaN
    // alike.
    const char* refusal = nullptr;
    if (ref.isEmpty())
        refusal = "ใส่เลขบิลจากบาร์โค้ด";
    else if (company.isEmpty())
        refusal = "ใส่ชื่อบริษัทที่จ่าย";
    else if (customer.isEmpty())
        refusal = "ใส่ชื่อลูกค้า";
    else if (phone.size() < kMinPhoneDigits)
        refusal = "ใส่เบอร์ติดต่อ";
    else if (!(a > 0))
        refusal = "ใส่ยอดบิล";
    if (refusal) {
        serviceNotice(this, QString::fromUtf8(refusal));
        return;
    }
    // Amount and fee stay apart in the entry, each with its own line name: company "ABC" and
    // reference "123" give the bill line "ชำระบิล ABC 123".
    ServiceCartEntry entry;
    entry.customerName = customer;
    entry.feeLineName = QStringLiteral("ค่าบริการชำระบิล");
    entry.kind = ShopServiceKind::billPay;
    entry.phone = phone;
    entry.lineName = QStringLiteral("ชำระบิล ") + company + u' ' + ref;
    entry.amount = a;
    entry.fee = fees_.billPayFee;
    entry.accountName = company;
    entry.billRef = ref;
    // A failed add ends here with a log line that names the error's type but not its message.
    // submit clears no field itself, whether the add works or not.
    try {
        addToCart(this, *ctx_, entry);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("bill add to cart failed: ") +
                           platform::errorTypeName(e));
    }
}

}  // namespace korvanta
