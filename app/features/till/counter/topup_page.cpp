/*
 * Runs the top-up form and keeps the customer display in step with it. Typing by the cashier, a
 * picked contact and a reply polled from the display all end up in the same two text fields and
 * network_, and the amount is read from its text again each time it is needed. Edits of the phone
 * or amount push a new snapshot, and submit() turns the same values into one cart entry. The
 * waiting parts are static coroutines that hold the page through a QPointer, so it may close
 * during a wait and has to be checked after each one.
 */
#include "app/features/till/counter/topup_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/domain/models/money.h"
#include "app/features/common/service_contact_picker.h"
#include "app/features/till/counter/service_cart.h"
#include "app/features/till/counter/service_fields.h"
#include "app/features/till/services/service_money_boxes.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Whole amounts without a fraction, others as their shortest decimal text.
QString replyAmountText(double amount) {
    // The size limit keeps the cast to qint64 in range and turns infinity away, which would pass
    // the floor test. 250.0 gives "250"; 99.5 fails the floor test and comes out as "99.5" below.
    if (std::floor(amount) == amount && std::abs(amount) < 1e15)
        return QString::number(qint64(amount));
    return QString::number(amount, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

const QStringList& TopupPage::networks() {
    static const QStringList list = {QStringLiteral("AIS"), QStringLiteral("DTAC"),
                                     QStringLiteral("True"), QStringLiteral("MyCat")};
    return list;
}

// The order of construction counts: the handler on amount_ uses feeBox_, which is made further
// down, so nothing may set the amount's text before that. setNetwork() and refreshFeeBox() come
// last because they need the finished chips, fields and fee box.
TopupPage::TopupPage(platform::EngineContext& ctx, ShopServiceFees fees, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      fees_(std::move(fees)),
      firstFrame_(ctx.timers()),
      poll_(ctx.timers()) {
    setObjectName(QStringLiteral("topup_page"));
    QVBoxLayout* column = serviceFormColumn(this);

    column->addWidget(serviceHint(QStringLiteral("ลูกค้ากรอกได้บนจอ 2 · หรือร้านกรอกด้านล่าง")));
    auto* contact = pickContactButton([this] { pickContact(); });
    contact->setObjectName(QStringLiteral("topup_contact"));
    column->addWidget(contact, 0, Qt::AlignLeft);

    auto* caption = new QLabel(QStringLiteral("เครือข่าย"));
    PosTextStyle::of(PosTheme::color(PosColors::ink), 14, 600).applyTo(caption);
    column->addWidget(caption);
    auto* chipRow = new QWidget;
    auto* chips = new PosWrapLayout(chipRow, 8, 8);
    for (const QString& net : networks()) {
        auto* chip = new PosChip(net);
        chip->setObjectName(QStringLiteral("topup_network_") + net);
        connect(chip, &QAbstractButton::clicked, this, [this, net] {
            // setNetwork() changes the page alone, so the push to the display has to follow it
            // here.
            setNetwork(net);
            syncCustomerDisplay();
        });
        chips->addWidget(chip);
        chips_.append(chip);
    }
    column->addWidget(chipRow);

    phone_ = serviceField("topup_phone");
    // Typing only: a reply's longer number is put in as received.
    makePhoneField(phone_);
    connect(phone_, &QLineEdit::textChanged, this, [this] { syncCustomerDisplay(); });
    column->addWidget(dec(QStringLiteral("เบอร์ที่ต้องการเติม"), phone_));

    amount_ = serviceField("topup_amount");
    makeAmountField(amount_);
    connect(amount_, &QLineEdit::textChanged, this, [this] {
        refreshFeeBox();
        syncCustomerDisplay();
    });
    column->addWidget(dec(QStringLiteral("ยอดเติม (บาท)"), amount_));

    column->addWidget(serviceHint(QStringLiteral("เรทตัวอย่าง: 1–99 = 3 บาท · 100 ขึ้นไป = 5 บาท")));
    feeBox_ = new FeeBox(ctx, QStringLiteral("ยอดเติม"), 0, 0, ShopServiceKind::topup);
    feeBox_->setObjectName(QStringLiteral("topup_fee_box"));
    column->addWidget(feeBox_);

    auto* add = new PosButton(PosButtonKind::filled, QStringLiteral("เพิ่มลงตะกร้า"));
    add->setObjectName(QStringLiteral("topup_add"));
    add->setOnPressed([this] { submit(); });
    column->addWidget(add);
    column->addStretch(1);

    setNetwork(network_);
    refreshFeeBox();

    // The first push runs from a zero-delay timer, after the constructor has returned, not in the
    // middle of building the form.
    firstFrame_.start(0, [this] { syncCustomerDisplay(); });
    // Replies are fetched on two occasions, the periodic tick and the bridge's change signal. Both
    // go through pollCdReplies(), where pollBusy_ keeps them from reading at the same time.
    poll_.startPeriodic(kPollMs, [this] { pollCdReplies(); });
    connect(&ctx.providers().read(customerDisplayBridgeProvider).replySignals(),
            &platform::ChangeNotifier::changed, this, [this] { pollCdReplies(); });
}

void TopupPage::setFees(ShopServiceFees fees) {
    if (fees == fees_) return;
    fees_ = std::move(fees);
    refreshFeeBox();
    syncCustomerDisplay();
}

double TopupPage::amount() const { return readServiceAmount(amount_->text()); }

// Relies on chips_ being in the order of networks(), as the constructor fills it. A name outside
// that list is kept in network_ and simply leaves each chip unselected. The display is not told;
// callers do that once their other changes are made.
void TopupPage::setNetwork(const QString& network) {
    network_ = network;
    for (qsizetype i = 0; i < chips_.size(); ++i)
        chips_[i]->setSelected(networks().at(i) == network);
}

// Amount and fee come from one reading of the text, so the box cannot show a fee for a different
// amount.
void TopupPage::refreshFeeBox() {
    const double a = amount();
    feeBox_->setAmounts(a, fees_.topupFee(a));
}

void TopupPage::syncCustomerDisplay() {
    platform::ProviderContainer& cells = ctx_->providers();
    const ShopSettings& settings = cells.read(shopSettingsProvider);
    const double a = amount();
    const ServiceFeeCharge charge =
        fees_.charge(ShopServiceKind::topup, fees_.topupFee(a), settings.vatRate);
    const QString phone = phone_->text().trimmed();
    CustomerDisplaySnapshot s;
    s.mode = CustomerDisplayMode::serviceTopup;
    // Amount and fee lines appear once an amount above zero is typed; before that the display has
    // the heading with the totals.
    if (a > 0) {
        s.lines.append({QStringLiteral("ยอดเติม"), 1, a, std::nullopt});
        s.lines.append({QStringLiteral("ค่าบริการ"), 1, charge.beforeVat, std::nullopt});
    }
    if (charge.vat > 0)
        s.lines.append({QStringLiteral("VAT ค่าบริการ"), 1, charge.vat, std::nullopt});
    // Rounded after adding, and the one result feeds totalHint, promoTotal and the shop money, so
    // the three cannot differ by a satang.
    const double total = money::roundSatang(a + charge.total);
    s.totalHint = total;
    s.promoTotal = total;
    // The conditional binds more loosely than +, so the whole chain after the colon belongs to the
    // case with a phone: heading, line break, network, then number.
    s.message = phone.isEmpty() ? QStringLiteral("เติมเงินมือถือ")
                                : QStringLiteral("เติมเงินมือถือ\n") + network_ +
                                      QStringLiteral(" · เบอร์ ") + phone;
    s.shopName = settings.shopName;
    cells.read(customerDisplayBridgeProvider)
        .pushLean(s.withShopMoney(settings, total, charge.vat));
}

void TopupPage::pollCdReplies() {
    if (pollBusy_) return;
    // Raised before the coroutine starts, so a tick or change signal that arrives during the read
    // returns above. runPoll() lowers it on success and on failure.
    pollBusy_ = true;
    platform::detach(runPoll(QPointer<TopupPage>(this)), QStringLiteral("topup reply poll"));
}

// A QCoro task runs at once up to its first suspension, so self can be used for the request
// itself; after the co_await it may be null.
QCoro::Task<void> TopupPage::runPoll(QPointer<TopupPage> self) {
    std::optional<CustomerDisplayTopupReply> reply;
    try {
        reply = co_await self->ctx_->providers()
                    .read(customerDisplayBridgeProvider)
                    .consumeTopupReply();
    } catch (...) {
        // The next tick polls again.
        if (self) self->pollBusy_ = false;
        throw;
    }
    if (!self) co_return;
    self->pollBusy_ = false;
    // An infinite or NaN amount discards the whole reply before any field is touched, its network
    // and phone included.
    if (!reply || !std::isfinite(reply->amount)) co_return;
    self->setNetwork(reply->network);
    self->phone_->setText(reply->phone);
    self->amount_->setText(replyAmountText(reply->amount));
    // setText() with an unchanged text emits no signal, so a reply that differs in its network
    // alone reaches the display through this call.
    self->syncCustomerDisplay();
    serviceNotice(self,
                  QStringLiteral("ลูกค้ากรอกจากจอ 2 แล้ว · ") + reply->network +
                      QStringLiteral(" · ") + reply->phone + QStringLiteral(" · ") +
                      serviceMoney(reply->amount) + QStringLiteral(" บาท"),
                  kReplyNoticeMs);
}

void TopupPage::pickContact() {
    platform::detach(runPickContact(QPointer<TopupPage>(this)),
                     QStringLiteral("topup contact pick"));
}

QCoro::Task<void> TopupPage::runPickContact(QPointer<TopupPage> self) {
    const std::optional<ServiceContact> contact =
        co_await showServiceContactPicker(self, self->ctx_->providers(), ShopServiceKind::topup);
    if (!contact || !self) co_return;
    // The account number wins over the phone when a contact has both, matching submit(), which
    // stores the topped-up number in accountNo.
    const QString number = !contact->accountNo.isEmpty() ? contact->accountNo : contact->phone;
    if (!number.isEmpty()) self->phone_->setText(number);
    // Where a top-up contact keeps its network; one outside the four is
    // still used, with no chip selected.
    if (!contact->bankName.isEmpty()) self->setNetwork(contact->bankName);
    // The push caused by setText() above still carried the old network; this one sends number and
    // network together.
    self->syncCustomerDisplay();
    serviceNotice(self, QStringLiteral("เลือก ") + contact->title() + QStringLiteral(" แล้ว"));
}

void TopupPage::submit() {
    const QString phone = phone_->text().trimmed();
    // Counts the characters left after trimming, so surrounding spaces do not help a short number
    // through. The phone is checked before the amount, and the first failure is the one reported.
    if (phone.size() < kMinPhoneDigits) {
        serviceNotice(this, QStringLiteral("ใส่เบอร์ที่ต้องการเติม"));
        return;
    }
    const double a = amount();
    // Written as a negation so that NaN is refused along with zero and negative amounts.
    if (!(a > 0)) {
        serviceNotice(this, QStringLiteral("ใส่ยอดเติม"));
        return;
    }
    ServiceCartEntry entry;
    entry.feeLineName = QStringLiteral("ค่าบริการเติมเงิน");
    entry.kind = ShopServiceKind::topup;
    entry.phone = phone;
    entry.lineName = QStringLiteral("เติมเงิน ") + network_ + u' ' + phone;
    entry.amount = a;
    entry.fee = fees_.topupFee(a);
    // The network goes into bankName and the number into accountNo, the same places
    // runPickContact() reads them from.
    entry.bankName = network_;
    entry.accountNo = phone;
    try {
        addToCart(this, *ctx_, entry);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("topup add to cart failed: ") +
                           platform::errorTypeName(e));
    }
}

}  // namespace korvanta
