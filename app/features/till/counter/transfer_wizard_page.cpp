/*
 * Leads a money transfer from the privacy notice to the second confirmation, then puts the
 * transfer and its fee on the bill and files a service request. step_ decides what is shown:
 * rebuild() makes the body and buttons from it, while six line edits live as long as the page and
 * hold what was entered. Buttons, card reader and answers polled from the customer display meet in
 * the same step methods. Changes are pushed with syncCd(), where requestId_ marks the question an
 * answer belongs to. Coroutines hold the page through a QPointer and check it after waiting.
 */
#include "app/features/till/counter/transfer_wizard_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/cart_line.h"
#include "app/domain/models/money.h"
#include "app/domain/models/staff.h"
#include "app/features/common/service_contact_picker.h"
#include "app/features/till/counter/service_cart.h"
#include "app/features/till/counter/service_display.h"
#include "app/features/till/counter/service_fields.h"
#include "app/features/till/counter/service_requests.h"
#include "app/features/till/counter/transfer_display.h"
#include "app/features/till/services/service_money_boxes.h"
#include "app/features/till/till_controller.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/hardware/thai_id_card_reader_service.h"
#include "app/services/sound/sound_cells.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

constexpr int kMinNameChars = 2;
constexpr int kNidDigits = 13;
constexpr int kMinPhoneDigits = 9;
constexpr int kMinAccountChars = 4;

const char* const kHint = "ร้านกรอกให้ได้ · ลูกค้ากรอกข้อมูลบัญชีและยอดโอนบนจอ 2 ได้";
const char* const kRequestNote = "รอชำระจากลูกค้า · ร้านโอนหลังรับเงิน";

// QChar::isDigit() also accepts digits of other scripts, Thai ones among them, so the second test
// limits the result to 0-9. "1-2345" becomes "12345", and a Thai digit is dropped, not converted.
QString digitsOf(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c.isDigit() && c.unicode() < 128) out.append(c);
    return out;
}

QLabel* textLabel(const QString& text, QRgb color, int size, int weight = 400) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    PosTextStyle::of(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

// The lower bound of 0 lets a field be emptied again. The validator limits typing; a text put in
// with setText() is not held back by it, so values from a contact or the display depend on the
// checks in goNext().
QRegularExpressionValidator* digitsValidator(int most, QObject* parent) {
    return new QRegularExpressionValidator(QRegularExpression(QRegularExpression::anchoredPattern(
                                               QStringLiteral("[0-9]{0,%1}").arg(most))),
                                           parent);
}

// The message alone for the program's own errors (no type prefix).
QString failureText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const platform::Error*>(&e)) return own->message();
    return platform::errorText(e);
}

// These four steps are answered with yes or no. The same test picks the pair of buttons in
// buildActions() and tells setStep() when an old answer has to be thrown away, so a new step of
// this sort must be listed here.
bool isConsentStep(XferStep step) {
    return step == XferStep::privacy || step == XferStep::insertCard || step == XferStep::review ||
           step == XferStep::confirmAgain;
}

QString titleOf(XferStep step) {
    switch (step) {
        case XferStep::privacy:
            return QStringLiteral("แจ้งความเป็นส่วนตัว");
        case XferStep::insertCard:
            return QStringLiteral("เสียบบัตรประชาชน");
        case XferStep::phone:
            return QStringLiteral("เบอร์ติดต่อ");
        case XferStep::bank:
            return QStringLiteral("เลือกธนาคาร");
        case XferStep::accountNo:
            return QStringLiteral("เลขบัญชีปลายทาง");
        case XferStep::accountName:
            return QStringLiteral("ชื่อบัญชีปลายทาง");
        case XferStep::amount:
            return QStringLiteral("จำนวนเงินโอน");
        case XferStep::review:
            return QStringLiteral("ตรวจสอบข้อมูลก่อนยืนยัน");
        case XferStep::confirmAgain:
            return QStringLiteral("ยืนยันอีกครั้ง");
    }
    return {};
}

QWidget* kvRow(const QString& label, const QString& value) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    auto* l = textLabel(label, PosColors::slate, 14);
    l->setWordWrap(false);
    l->setMinimumWidth(90);
    h->addWidget(l);
    auto* v = textLabel(value, PosColors::ink, 15, 700);
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(v, 1);
    return row;
}

QWidget* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #DCE2EB;"));
    return line;
}

}  // namespace

// The first entry is the bank a new wizard starts with. An answer from the display must match an
// entry exactly, and the position in the list is part of each row's object name.
const QStringList& TransferWizardPage::banks() {
    static const QStringList list = {
        QStringLiteral("ธนาคารกรุงไทย"),
        QStringLiteral("ธนาคารกสิกรไทย"),
        QStringLiteral("ธนาคารไทยพาณิชย์"),
        QStringLiteral("ธนาคารกรุงเทพ"),
        QStringLiteral("ธนาคารกรุงศรีอยุธยา"),
        QStringLiteral("ธนาคารทหารไทยธนชาต"),
        QStringLiteral("ธนาคารออมสิน"),
        QStringLiteral("ธนาคารเพื่อการเกษตรและสหกรณ์การเกษตร"),
        QStringLiteral("ธนาคารซีไอเอ็มบีไทย"),
        QStringLiteral("ธนาคารยูโอบี"),
        QStringLiteral("ธนาคารแลนด์ แอนด์ เฮ้าส์"),
        QStringLiteral("พร้อมเพย์"),
        QStringLiteral("อื่น ๆ"),
    };
    return list;
}

TransferWizardPage::TransferWizardPage(platform::EngineContext& ctx, TransferWizardHooks hooks,
                                       QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      hooks_(std::move(hooks)),
      bank_(banks().first()),
      requestId_(platform::uuidV4()),
      firstFrame_(ctx.timers()),
      poll_(ctx.timers()) {
    setObjectName(QStringLiteral("transfer_wizard_page"));
    platform::EngineContext* engine = &ctx;
    // Captures the engine and not the page, because a tap may still be running after the page has
    // gone.
    tap_ = [engine] { return engine->providers().read(posSoundServiceProvider).tap(); };
    // A hidden parent for the fields the current step does not show. It owns them between bodies,
    // so their text survives each change of step.
    fieldShelf_ = new QWidget(this);
    fieldShelf_->hide();
    auto field = [this](const char* name) {
        QLineEdit* edit = serviceField(name);
        edit->setParent(fieldShelf_);
        // textChanged also fires for setText(), so values from the card, a contact or the display
        // refresh the page and are pushed just like typing.
        connect(edit, &QLineEdit::textChanged, this, [this] { onFieldEdited(); });
        return edit;
    };
    name_ = field("xfer_name");
    nid_ = field("xfer_nid");
    nid_->setValidator(digitsValidator(kNidDigits, nid_));
    nid_->setInputMethodHints(Qt::ImhDigitsOnly);
    selectAllWhenZero(nid_);
    phone_ = field("xfer_phone");
    phone_->setValidator(digitsValidator(10, phone_));
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    accountNo_ = field("xfer_account_no");
    accountNo_->setValidator(digitsValidator(15, accountNo_));
    accountNo_->setInputMethodHints(Qt::ImhDigitsOnly);
    selectAllWhenZero(accountNo_);
    accountName_ = field("xfer_account_name");
    amount_ = field("xfer_amount");
    amount_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    selectAllWhenZero(amount_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    header_ = new StepHeader(step_);
    column->addWidget(header_);
    hint_ = textLabel(QString::fromUtf8(kHint), PosColors::slate, 13);
    hint_->setObjectName(QStringLiteral("xfer_hint"));
    hint_->setAlignment(Qt::AlignCenter);
    column->addWidget(hint_);
    bodySlot_ = new QVBoxLayout;
    column->addLayout(bodySlot_, 1);
    actionSlot_ = new QVBoxLayout;
    column->addLayout(actionSlot_);
    // Needs the header, both slots and the six fields, so it has to come after them.
    rebuild();

    ctx.providers().listen(shopSettingsProvider, this, [this] {
        setFees(ctx_->providers().read(shopSettingsProvider).serviceFees);
    });
    if (hooks_.registerBack) {
        QPointer<TransferWizardPage> self(this);
        // The screen keeps this handler for later, hence the QPointer in place of a bare this.
        hooks_.registerBack([self] {
            if (self) self->goBackStep();
        });
    }
    // Order matters: dropStaleConsent() raises its counter as soon as it is called, so when
    // polling starts, consent reads hold off until an answer left from earlier has been consumed.
    firstFrame_.start(0, [this] {
        platform::detach(dropStaleConsent(QPointer<TransferWizardPage>(this)),
                         QStringLiteral("transfer stale consent"));
        syncCd();
        startPoll();
    });
}

TransferWizardPage::~TransferWizardPage() {
    poll_.cancel();
    // An empty handler withdraws the registration, so the screen's back action stops being routed
    // to this page.
    if (hooks_.registerBack) hooks_.registerBack(nullptr);
}

// ---- derived values ----------------------------------------------------------

double TransferWizardPage::amountVal() const { return readServiceAmount(amount_->text()); }

// Worked out from the text and the current tables on each call. No sum is stored, so nothing can
// go stale when the amount or the shop's fees change.
double TransferWizardPage::fee() const { return hooks_.fees.transferFee(amountVal()); }

ServiceFeeCharge TransferWizardPage::charge() const {
    return hooks_.fees.charge(ShopServiceKind::transfer, fee(),
                              ctx_->providers().read(shopSettingsProvider).vatRate);
}

double TransferWizardPage::total() const {
    // Rounded once, after adding: an amount of 1000 with a charge total of 10.70 gives 1010.70.
    return money::roundSatang(amountVal() + charge().total);
}

QString TransferWizardPage::money(double baht) { return serviceMoney(baht); }

QString TransferWizardPage::maskNid(const QString& text) {
    const QString d = digitsOf(text);
    // Under five digits there is too little to mask, so "1234" is returned as it is. From five on
    // the first digit and last two stay: "1234567890123" becomes "1-xxxx-xxxxx-23". The x groups
    // are fixed text and do not follow the length.
    if (d.size() < 5) return d;
    return d.left(1) + QStringLiteral("-xxxx-xxxxx-") + d.right(2);
}

QString TransferWizardPage::nameText() const { return name_->text(); }
QString TransferWizardPage::nidText() const { return nid_->text(); }

// The gate of the card step, used by goNext(), onAccept(), the contact pick and the accept label.
// It counts digits, not characters, so a number put in with dashes passes when it has 13 digits.
bool TransferWizardPage::identityComplete() const {
    return name_->text().trimmed().size() >= kMinNameChars &&
           digitsOf(nid_->text()).size() == kNidDigits;
}

void TransferWizardPage::setFees(ShopServiceFees fees) {
    // Settings can change for other reasons than fees; equal tables end here without a redraw or a
    // push.
    if (fees == hooks_.fees) return;
    hooks_.fees = std::move(fees);
    refreshLive();
    syncCd();
}

// ---- small helpers -----------------------------------------------------------

// A failed tap sound never stops the action it belongs to.
QCoro::Task<void> TransferWizardPage::tapTask(TapSound tap) {
    try {
        // tap is a by-value parameter, so the coroutine has its own copy and does not depend on
        // the page's tap_ while it waits.
        co_await tap();
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("transfer tap failed: ") + platform::errorTypeName(e));
    }
}

void TransferWizardPage::playTap() {
    platform::detach(tapTask(tap_), QStringLiteral("transfer tap"));
}

void TransferWizardPage::notice(const QString& text, int ms) { serviceNotice(this, text, ms); }

void TransferWizardPage::setStep(XferStep step) {
    // Has to be worked out before step_ is overwritten. Setting the step that is already showing
    // does not count as entering it, so an answer just given for it is kept.
    const bool entering = step != step_ && isConsentStep(step);
    // The count belongs to one stay on the card step; coming back to it starts at 0 and shows the
    // first prompt again.
    if (step != step_) failedReads_ = 0;
    step_ = step;
    // A consent answer stored for the step before must not pass this one.
    if (entering)
        platform::detach(dropStaleConsent(QPointer<TransferWizardPage>(this)),
                         QStringLiteral("transfer stale consent"));
    // The display is not pushed from here. Callers follow with syncCd(), which also gives the new
    // step its own request id.
    rebuild();
}

QLineEdit* TransferWizardPage::fieldOfStep(XferStep step) const {
    switch (step) {
        case XferStep::accountNo:
            return accountNo_;
        case XferStep::accountName:
            return accountName_;
        case XferStep::amount:
            return amount_;
        default:
            // Steps without a single text field to fill have none. The bank step is among them,
            // and runTransferPoll() handles it before asking.
            return nullptr;
    }
}

void TransferWizardPage::onFieldEdited() {
    refreshLive();
    syncCd();
}

void TransferWizardPage::chooseBank(const QString& bank) {
    bank_ = bank;
    // A full rebuild, because the mark, weight and colour of the chosen row are set when the row
    // is made.
    rebuild();
    syncCd();
}

// ---- actions -----------------------------------------------------------------

void TransferWizardPage::goNext() {
    playTap();
    auto refuse = [this](const char* text) { notice(QString::fromUtf8(text), kStepNoticeMs); };
    switch (step_) {
        case XferStep::privacy:
            break;
        case XferStep::insertCard:
            if (!identityComplete()) return refuse("อ่านบัตรหรือกรอกชื่อ/เลขบัตรก่อน");
            break;
        case XferStep::phone:
            // Counts digits, so spaces or dashes in a number that came from a contact do not make
            // up the length.
            if (digitsOf(phone_->text()).size() < kMinPhoneDigits)
                return refuse("กรอกเบอร์ติดต่ออย่างน้อย 9 หลัก");
            break;
        case XferStep::bank:
            break;
        case XferStep::accountNo:
            if (accountNo_->text().trimmed().size() < kMinAccountChars)
                return refuse("กรอกเลขบัญชีให้ครบ");
            break;
        case XferStep::accountName:
            if (accountName_->text().trimmed().size() < kMinNameChars)
                return refuse("กรอกชื่อบัญชีปลายทาง");
            break;
        case XferStep::amount:
            // The negated form refuses NaN as well as zero and negative amounts.
            if (!(amountVal() > 0)) return refuse("กรอกจำนวนเงินที่โอน");
            break;
        case XferStep::review:
            break;
        case XferStep::confirmAgain:
            // Returns straight after, since finishing may close the wizard and the members may be
            // gone by then.
            finishToCart();
            return;
    }
    if (const auto next = nextXferStep(step_)) {
        setStep(*next);
        syncCd();
    }
}

// Shared by the accept button and a yes from the customer display. The finishing_ test keeps
// either from acting while the bill is being written.
void TransferWizardPage::onAccept() {
    if (finishing_) return;
    playTap();
    switch (step_) {
        case XferStep::privacy:
            setStep(XferStep::insertCard);
            syncCd();
            return;
        case XferStep::insertCard:
            // One button has two meanings here. With name and number complete it moves on to the
            // phone; otherwise it starts a card read, so a yes on the customer's display can start
            // the reader too.
            if (identityComplete()) {
                setStep(XferStep::phone);
                syncCd();
            } else {
                readCard();
            }
            return;
        case XferStep::review:
            setStep(XferStep::confirmAgain);
            syncCd();
            return;
        case XferStep::confirmAgain:
            finishToCart();
            return;
        default:
            goNext();
    }
}

void TransferWizardPage::onDecline() {
    platform::detach(runDecline(QPointer<TransferWizardPage>(this)),
                     QStringLiteral("transfer decline"));
}

// Serves the decline button and a no from the display. The tap is awaited first and the page may
// close meanwhile, hence the check.
QCoro::Task<void> TransferWizardPage::runDecline(QPointer<TransferWizardPage> self) {
    co_await tapTask(self->tap_);
    if (!self) co_return;
    // The notice comes before the hook, because cancel leads back to the choice of service and may
    // take this page with it.
    self->notice(QStringLiteral("ไม่ยอมรับ — ยกเลิกการโอนเงิน"), kDeclineNoticeMs);
    if (self->hooks_.cancel) self->hooks_.cancel();
}

void TransferWizardPage::goBackStep() {
    platform::detach(runBack(QPointer<TransferWizardPage>(this)), QStringLiteral("transfer back"));
}

QCoro::Task<void> TransferWizardPage::runBack(QPointer<TransferWizardPage> self) {
    co_await tapTask(self->tap_);
    if (!self) co_return;
    // Read after the tap, so it goes back from the step showing at that moment. On the first step
    // there is nothing before it and the wizard is cancelled. Otherwise what was entered stays, as
    // the fields are not cleared.
    const auto previous = previousXferStep(self->step_);
    if (!previous) {
        if (self->hooks_.cancel) self->hooks_.cancel();
        co_return;
    }
    self->setStep(*previous);
    self->syncCd();
}

void TransferWizardPage::readCard() {
    // The coroutine sets the flag before it first waits, so a second press, or a yes from the
    // display during the read, ends here.
    if (reading_) return;
    platform::detach(runReadCard(QPointer<TransferWizardPage>(this)),
                     QStringLiteral("transfer card read"));
}

QCoro::Task<void> TransferWizardPage::runReadCard(QPointer<TransferWizardPage> self) {
    self->reading_ = true;
    // Disables the buttons and puts the "reading" text on them before the wait begins.
    self->rebuild();
    self->notice(QStringLiteral("กำลังอ่านบัตร… ถ้ามีหน้าต่าง USB ให้กดอนุญาต"), kReadingNoticeMs);
    // The handlers below only fill in the failure text. What to do with the outcome is decided
    // after the check on self, since the page may close while the card is being read.
    std::optional<ThaiIdCardData> card;
    QString failure;
    try {
        const ThaiIdCardReaderConfig config =
            self->ctx_->providers().read(shopSettingsProvider).idCardReader;
        card = co_await ThaiIdCardReaderService::instance(*self->ctx_).readCard(config);
    } catch (const ThaiIdCardReadException& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("transfer card read failed: ") +
                           platform::errorTypeName(e));
        failure = QStringLiteral("อ่านบัตรไม่สำเร็จ: ") + failureText(e);
    }
    if (!self) co_return;
    // Lowered before any rebuild, because the buttons and the accept label are made from it.
    self->reading_ = false;
    if (!card) {
        // Raised before syncCd(), so the pushed snapshot already has the new count and asks the
        // customer again.
        ++self->failedReads_;
        self->rebuild();
        self->syncCd();
        self->notice(failure, kReadFailureNoticeMs);
        co_return;
    }
    self->nid_->setText(digitsOf(card->nationalId));
    self->name_->setText(card->fullNameTh().trimmed());
    // Shows the customer the name and masked number on the card step before the wizard moves on.
    self->syncCd();
    self->notice(QStringLiteral("อ่านบัตรแล้ว: ") + self->name_->text(), kStepNoticeMs);
    self->setStep(XferStep::phone);
    self->syncCd();
}

void TransferWizardPage::pickContact() {
    platform::detach(runPickContact(QPointer<TransferWizardPage>(this)),
                     QStringLiteral("transfer contact pick"));
}

QCoro::Task<void> TransferWizardPage::runPickContact(QPointer<TransferWizardPage> self) {
    const std::optional<ServiceContact> contact =
        co_await showServiceContactPicker(self, self->ctx_->providers(), ShopServiceKind::transfer);
    if (!contact || !self) co_return;
    // An empty value in the contact leaves the field alone, so picking one without an account name
    // does not wipe the name already typed.
    auto take = [](QLineEdit* field, const QString& value) {
        if (!value.isEmpty()) field->setText(value);
    };
    take(self->name_, contact->customerName);
    take(self->nid_, contact->nationalId);
    take(self->phone_, contact->phone);
    take(self->accountNo_, contact->accountNo);
    take(self->accountName_, contact->accountName);
    // Kept as the contact has it, listed or not.
    if (!contact->bankName.isEmpty()) self->bank_ = contact->bankName;
    // bank_ is not a line edit and has no change signal, so the body and the display are brought
    // up to date by hand.
    self->rebuild();
    self->syncCd();
    self->notice(QStringLiteral("เลือก ") + contact->title() + QStringLiteral(" แล้ว"),
                 kStepNoticeMs);
    // Moves on only when the contact completed the identity. With a phone in it the wizard goes
    // straight to the bank step, without one to the phone step; otherwise it stays for the cashier
    // to fill in the rest.
    if (!self->identityComplete()) co_return;
    self->setStep(contact->phone.isEmpty() ? XferStep::phone : XferStep::bank);
    self->syncCd();
}

// Works in two parts, the bill lines and then the service request, each with its own flag. If
// filing the request throws after the lines were added, a second confirmation skips the lines and
// does the rest, so the customer is not billed twice.
void TransferWizardPage::finishToCart() {
    if (finishing_) return;
    finishing_ = true;
    rebuild();
    // hooks_.close() below may destroy the page while this method is still running, so the code
    // after it asks self first.
    QPointer<TransferWizardPage> self(this);
    platform::ProviderContainer& cells = ctx_->providers();
    try {
        const SessionPtr session = cells.read(sessionProvider);
        if (!session)
            throw platform::StateError(QStringLiteral("ไม่พบการเข้าสู่ระบบร้าน กรุณาเข้าสู่ระบบใหม่"));
        if (!linesAdded_) {
            // The till adds nothing without the right; going on would have
            // the shop transfer money that was never put on the bill.
            if (!cells.read(staffPermissionsProvider).count(StaffPermission::sell)) {
                notice(staffPermissionRefusal(StaffPermission::sell), kStepNoticeMs);
                // This return leaves before the reset at the end, so the flag is lowered and the
                // buttons are rebuilt here.
                finishing_ = false;
                rebuild();
                return;
            }
            const ServiceFeeCharge c = charge();
            // One clock reading goes into both product ids, so the transfer and its fee carry the
            // same time.
            const qint64 micros = ctx_->clock().nowUtc().micros();
            CartLine transfer;
            transfer.lineId = platform::uuidV4();
            transfer.productId = serviceProductId(ShopServiceKind::transfer, micros);
            transfer.name = QStringLiteral("โอนเงิน ") + bank_ + u' ' + accountNo_->text().trimmed();
            transfer.unitPrice = amountVal();
            transfer.qty = 1;
            transfer.unit = QStringLiteral("รายการ");
            // The amount passed on is kept out of VAT; what VAT there is belongs to the fee line.
            transfer.vatExempt = true;
            CartLine feeLine;
            feeLine.lineId = platform::uuidV4();
            feeLine.productId = serviceFeeProductId(ShopServiceKind::transfer, micros);
            feeLine.name = QStringLiteral("ค่าบริการโอนเงิน");
            // Priced at the charge's total, the same figure that total() adds to the amount, with
            // the VAT handed over separately in serviceVatAmount.
            feeLine.unitPrice = c.total;
            feeLine.qty = 1;
            feeLine.unit = QStringLiteral("รายการ");
            feeLine.vatExempt = !hooks_.fees.transferVatEnabled;
            feeLine.serviceVatAmount = c.vat;
            tillController(cells).addServiceLines({transfer, feeLine});
            // Set after the call returns: an exception from the till leaves it false, and the next
            // attempt tries the lines again.
            linesAdded_ = true;
        }
        if (!requestAdded_) {
            ServiceRequestRecord record;
            record.id = platform::prefixedId(QStringLiteral("sr_"), 10);
            record.storeId = session->storeId;
            record.kind = ShopServiceKind::transfer;
            record.createdAt = ctx_->clock().now();
            record.amount = amountVal();
            // The same total as the price of the fee line, so request and bill agree.
            record.fee = charge().total;
            record.customerName = name_->text().trimmed();
            // The request keeps the complete number as digits; maskNid() is for what is shown on a
            // screen.
            record.nationalId = digitsOf(nid_->text());
            record.phone = digitsOf(phone_->text());
            record.bankName = bank_;
            record.accountNo = accountNo_->text().trimmed();
            record.accountName = accountName_->text().trimmed();
            record.note = QString::fromUtf8(kRequestNote);
            appendServiceRequest(cells, std::move(record));
            requestAdded_ = true;
        }
        // Built from the fields, so it has to be pushed before the page is closed.
        cells.read(customerDisplayBridgeProvider).pushLean(finishingSnapshot());

        // The text is put together now for the same reason: total() reads the amount field.
        const QString done =
            QStringLiteral("รอชำระ ") + money(total()) + QStringLiteral(" แล้วร้านโอนให้ลูกค้า");
        // Taken now: the wizard is gone by the time the notice shows.
        PosNoticeMessenger* messenger = PosNotice::maybeOf(this);
        // QPointer needs a QObject, hence the cast. It is null for a messenger that is not one,
        // and the notice is then skipped, as it is when the messenger is gone by the time the
        // frame is done.
        QPointer<QObject> messengerAlive(dynamic_cast<QObject*>(messenger));
        if (hooks_.close) hooks_.close();
        if (messenger)
            runAfterFrame(*ctx_, ServicesLater::notice, [messenger, messengerAlive, done] {
                if (!messengerAlive) return;
                PosSnackBar bar;
                bar.text = done;
                bar.durationMs = kFinishedNoticeMs;
                messenger->showSnackBar(bar);
            });
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("transfer finish failed: ") + platform::errorTypeName(e));
        // The exception may come from before or after the close, so the notice depends on the page
        // still being there.
        if (self) notice(QStringLiteral("ยืนยันรายการไม่สำเร็จ: ") + failureText(e), kStepNoticeMs);
    }
    if (!self) return;
    // Also reached after success when the page is still alive; the buttons work again, and the two
    // flags keep a repeat from adding anything.
    finishing_ = false;
    rebuild();
}

// ---- display exchange --------------------------------------------------------

QString TransferWizardPage::snapshotSignature() const {
    return QStringList{xferStepName(step_),  bank_,         accountNo_->text(),
                       accountName_->text(), name_->text(), amount_->text()}
        .join(u'|');
}

void TransferWizardPage::syncCd() {
    const QString signature = snapshotSignature();
    // A push with nothing changed here, for instance after new fee tables, keeps the id, so an
    // answer already on its way still counts. The id is renewed before stepSnapshot() runs,
    // because the payload has it inside.
    if (signature != signature_) {
        signature_ = signature;
        requestId_ = platform::uuidV4();
    }
    ctx_->providers().read(customerDisplayBridgeProvider).pushLean(stepSnapshot());
}

CustomerDisplaySnapshot TransferWizardPage::stepSnapshot() const {
    // A local copy that must last until the return, since the input holds only a pointer to it.
    const ShopSettings settings = ctx_->providers().read(shopSettingsProvider);
    TransferDisplayInput in;
    in.step = step_;
    in.shopSettings = &settings;
    in.bank = bank_;
    in.name = name_->text();
    in.maskedNid = maskNid(nid_->text());
    in.phone = phone_->text().trimmed();
    in.accountNo = accountNo_->text().trimmed();
    in.accountName = accountName_->text().trimmed();
    // text() returns a copy, so removing the commas leaves the field as typed: "1,500" is sent as
    // "1500".
    in.amountText = amount_->text().remove(u',').trimmed();
    in.amount = amountVal();
    in.charge = charge();
    in.total = total();
    in.failedReads = failedReads_;
    in.payload = [this](const QString& field, const QString& value) {
        return transferPayload(field, value);
    };
    return transferStepSnapshot(in);
}

CustomerDisplaySnapshot TransferWizardPage::finishingSnapshot() const {
    return transferFinishingSnapshot(ctx_->providers().read(shopSettingsProvider), name_->text(),
                                     amountVal(), charge(), total());
}

QString TransferWizardPage::transferPayload(const QString& field, const QString& value) const {
    return transferPayloadText(requestId_, field, value, bank_, name_->text().trimmed(), banks());
}

void TransferWizardPage::startPoll() {
    poll_.startPeriodic(kPollMs, [this] { pollCdReplies(); });
}

// Each tick reads the one kind of reply that fits the current step: a field value, a phone number,
// or a yes or no.
void TransferWizardPage::pollCdReplies() {
    if (finishing_) return;
    QPointer<TransferWizardPage> self(this);
    switch (step_) {
        case XferStep::bank:
        case XferStep::accountNo:
        case XferStep::accountName:
        case XferStep::amount:
            // One read at a time for the entry steps. Step and id are passed by value, so the
            // coroutine can compare what it asked with what is being asked when the answer
            // arrives.
            if (replyInFlight_) return;
            replyInFlight_ = true;
            platform::detach(runTransferPoll(self, step_, requestId_),
                             QStringLiteral("transfer reply poll"));
            return;
        case XferStep::phone:
            // There is no busy flag here, so reads may overlap; once one of them has moved the
            // wizard on, another ends at its check on the step.
            platform::detach(runPhonePoll(self), QStringLiteral("transfer phone poll"));
            return;
        default:
            // While an old answer is being thrown away a poll could pick it up first and take it
            // for an answer to the new step.
            if (droppingConsent_ > 0) return;
            platform::detach(runConsentPoll(self, step_), QStringLiteral("transfer consent poll"));
    }
}

QCoro::Task<void> TransferWizardPage::runTransferPoll(QPointer<TransferWizardPage> self,
                                                      XferStep step, QString requestId) {
    LocalCustomerDisplayBridge& bridge =
        self->ctx_->providers().read(customerDisplayBridgeProvider);
    // Two layers: the outer optional comes from awaitLogged, the inner one from the bridge. There
    // is an answer only when both hold a value.
    std::optional<std::optional<QString>> value = co_await platform::awaitLogged(
        bridge.consumeTransferReply(xferStepName(step), requestId),
        QStringLiteral("transfer reply read"), platform::errorTypeName);
    if (!self) co_return;
    try {
        // An answer to a question no longer asked is dropped.
        if (value && *value && self->step_ == step && self->requestId_ == requestId) {
            const QString answer = **value;
            bool apply = true;
            if (step == XferStep::bank) {
                // A bank outside the list is neither chosen nor does it move the wizard on; the
                // next tick reads again.
                apply = banks().contains(answer);
                if (apply) self->chooseBank(answer);
            } else if (QLineEdit* field = self->fieldOfStep(step)) {
                // Put in as received; goNext() below decides whether it is long enough. The change
                // also pushes the display, which renews the request id.
                field->setText(answer);
            }
            if (apply && self) self->goNext();
        }
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("transfer reply apply failed: ") +
                           platform::errorTypeName(e));
    }
    // Reached after an exception too, thanks to the try above. Left up, the flag would stop
    // polling on all four entry steps.
    if (self) self->replyInFlight_ = false;
}

QCoro::Task<void> TransferWizardPage::runConsentPoll(QPointer<TransferWizardPage> self,
                                                     XferStep step) {
    LocalCustomerDisplayBridge& bridge =
        self->ctx_->providers().read(customerDisplayBridgeProvider);
    const std::optional<std::optional<bool>> reply = co_await platform::awaitLogged(
        bridge.consumeConsentReply(), QStringLiteral("transfer consent read"),
        platform::errorTypeName);
    // The last test asks whether there is an answer, not whether it is yes; the answer itself is
    // **reply further down.
    if (!self || !reply || !*reply) co_return;
    // Given for the step showing when it was read; another step asks anew.
    if (self->step_ != step || self->finishing_) co_return;
    if (**reply) {
        self->onAccept();
    } else {
        // Awaited and not detached, so the decline runs as part of this coroutine, which is
        // already detached.
        co_await runDecline(self);
    }
}

QCoro::Task<void> TransferWizardPage::runPhonePoll(QPointer<TransferWizardPage> self) {
    LocalCustomerDisplayBridge& bridge =
        self->ctx_->providers().read(customerDisplayBridgeProvider);
    const std::optional<std::optional<QString>> reply = co_await platform::awaitLogged(
        bridge.consumeMemberPhoneReply(), QStringLiteral("transfer phone read"),
        platform::errorTypeName);
    if (!self || !reply || !*reply || self->step_ != XferStep::phone) co_return;
    const QString phone = digitsOf(**reply);
    // The number is counted after punctuation is stripped. One that is too short is dropped
    // without a notice, and the wizard stays on the phone step.
    if (phone.size() < kMinPhoneDigits) co_return;
    self->phone_->setText(phone);
    self->goNext();
}

QCoro::Task<void> TransferWizardPage::dropStaleConsent(QPointer<TransferWizardPage> self) {
    // Raised before the first wait, so it already holds polling back when the caller goes on. It
    // is a count and not a flag because two quick changes of step can have two of these running at
    // once, and the first to end must not open polling for the other.
    ++self->droppingConsent_;
    LocalCustomerDisplayBridge& bridge =
        self->ctx_->providers().read(customerDisplayBridgeProvider);
    co_await platform::awaitLogged(bridge.consumeConsentReply(),
                                   QStringLiteral("transfer stale consent read"),
                                   platform::errorTypeName);
    // Has to match the increment above; consent polling stays shut while the count is over zero.
    if (self) --self->droppingConsent_;
}

// ---- layout ------------------------------------------------------------------

void TransferWizardPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateHint();
}

// On a low window the hint gives its height to the step's body. rebuild() and each resize ask
// again.
void TransferWizardPage::updateHint() { hint_->setVisible(height() >= kHintMinHeight); }

// Replaces body and buttons with new ones made from the current state. The fields go back to the
// shelf first, since a field still inside the old card would be deleted along with it.
void TransferWizardPage::rebuild() {
    // The fields outlive every body they are placed in.
    for (QLineEdit* f : {name_, nid_, phone_, accountNo_, accountName_, amount_})
        f->setParent(fieldShelf_);
    // Out of the tree at once (a button of it may be running its click).
    for (QWidget* old : {card_.data(), actions_.data()}) {
        // Both are null on the first run, from the constructor.
        if (!old) continue;
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    header_->setStep(step_);
    card_ = new CardBox(buildBody(), true);
    bodySlot_->addWidget(card_);
    actions_ = buildActions();
    actionSlot_->addWidget(actions_);
    // QWidget::setParent() hides a widget, so a field placed in the new body has to be shown
    // again; those left on the shelf are hidden.
    for (QLineEdit* f : {name_, nid_, phone_, accountNo_, accountName_, amount_})
        f->setVisible(f->parentWidget() != fieldShelf_);
    // The new accept button, preview and summary slot have no content until this call fills them.
    refreshLive();
    updateHint();
}

QWidget* TransferWizardPage::buildBody() {
    // These pointed into the previous body. The steps that have a preview or a summary set them
    // again, and refreshLive() skips whichever is null.
    preview_ = nullptr;
    summarySlot_ = nullptr;
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("xfer_body"));
    QPalette white = body->palette();
    white.setColor(QPalette::Window, PosTheme::color(PosColors::white));
    body->setPalette(white);
    body->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* title = textLabel(titleOf(step_), PosColors::ink, 17, 800);
    title->setObjectName(QStringLiteral("xfer_body_title"));
    column->addWidget(title);
    auto hint = [column](const QString& text) {
        column->addWidget(textLabel(text, PosColors::slate, 13));
    };
    // Adds just an empty slot; refreshLive() puts the figures in, so they can follow the typing
    // without a rebuild that would move the field being typed in.
    auto summary = [this, column] {
        auto* slot = new QWidget;
        slot->setObjectName(QStringLiteral("xfer_summary_slot"));
        auto* v = new QVBoxLayout(slot);
        v->setContentsMargins(0, 0, 0, 0);
        summarySlot_ = slot;
        column->addWidget(slot);
    };

    switch (step_) {
        case XferStep::privacy:
            for (const QString& line : transferPrivacyLines())
                column->addWidget(textLabel(line, PosColors::ink, 15));
            hint(QStringLiteral("ลูกค้ากดยอมรับได้บนจอ 2 หรือร้านกดด้านล่าง"));
            break;
        case XferStep::insertCard: {
            hint(QStringLiteral("กดยอมรับเพื่ออ่านบัตร · ไม่ยอมรับ = ยกเลิกทันที (ไม่อ่านบัตร)"));
            preview_ = textLabel(QString(), PosColors::ink, 20, 800);
            preview_->setObjectName(QStringLiteral("xfer_card_preview"));
            column->addWidget(preview_);
            auto* read =
                new PosButton(PosButtonKind::filled, reading_ ? QStringLiteral("กำลังอ่านบัตร…")
                                                              : QStringLiteral("อ่านบัตรตอนนี้"));
            read->setObjectName(QStringLiteral("xfer_read_card"));
            read->setMaterialIcon(MaterialIcon::badge);
            read->setOnPressed([this] { readCard(); });
            // Depends on reading_ and finishing_ as they are now, which is why each change of
            // those flags is followed by a rebuild.
            read->setEnabled(!reading_ && !finishing_);
            auto* contact = pickContactButton([this] { pickContact(); });
            contact->setObjectName(QStringLiteral("xfer_pick_contact"));
            auto* row = new QHBoxLayout;
            row->addWidget(read);
            row->addWidget(contact);
            row->addStretch(1);
            column->addLayout(row);
            column->addWidget(dec(QStringLiteral("ชื่อ–นามสกุล (กรอกเองได้ถ้าอ่านบัตรไม่ได้)"), name_));
            column->addWidget(dec(QStringLiteral("เลขบัตรประชาชน"), nid_));
            break;
        }
        case XferStep::phone:
            hint(QStringLiteral("ลูกค้าพิมพ์บนจอ 2 ได้ หรือร้านกรอกที่นี่"));
            column->addWidget(dec(QStringLiteral("เบอร์โทร"), phone_));
            break;
        case XferStep::bank:
            for (qsizetype i = 0; i < banks().size(); ++i) {
                const QString b = banks().at(i);
                // A bank taken from a contact need not be in the list; then no row is marked, and
                // bank_ still holds it.
                const bool chosen = b == bank_;
                auto* row = new PosButton(PosButtonKind::text, b);
                row->setObjectName(QStringLiteral("xfer_bank_%1").arg(i));
                row->setProperty("chosen", chosen);
                row->setMaterialIcon(chosen ? MaterialIcon::radioButtonChecked
                                            : MaterialIcon::radioButtonUnchecked);
                row->setLabelFont(15, chosen ? 800 : 500);
                if (chosen) row->setBackgroundColor(PosTheme::color(PosColors::paleRose));
                row->setOnPressed([this, b] { chooseBank(b); });
                column->addWidget(row);
            }
            break;
        case XferStep::accountNo:
            column->addWidget(dec(QStringLiteral("เลขบัญชี ") + bank_, accountNo_));
            break;
        case XferStep::accountName:
            column->addWidget(dec(QStringLiteral("ชื่อบัญชี"), accountName_));
            break;
        case XferStep::amount:
            column->addWidget(dec(QStringLiteral("ยอดโอน (บาท)"), amount_));
            summary();
            break;
        case XferStep::review:
        case XferStep::confirmAgain:
            // Plain labels that take the texts as they are now. No line edit is placed on these
            // two steps, so the rows need no live refresh.
            column->addWidget(kvRow(QStringLiteral("ผู้โอน"), name_->text()));
            column->addWidget(kvRow(QStringLiteral("เลขบัตร"), maskNid(nid_->text())));
            column->addWidget(kvRow(QStringLiteral("เบอร์"), phone_->text().trimmed()));
            column->addWidget(kvRow(QStringLiteral("ธนาคาร"), bank_));
            column->addWidget(kvRow(QStringLiteral("เลขบัญชี"), accountNo_->text().trimmed()));
            column->addWidget(kvRow(QStringLiteral("ชื่อบัญชี"), accountName_->text().trimmed()));
            column->addWidget(divider());
            summary();
            hint(QStringLiteral("หลังยืนยัน: ลูกค้าจ่ายเงินก่อน → ร้านโอนให้ → จบรายการ"));
            break;
    }
    column->addStretch(1);
    return body;
}

QWidget* TransferWizardPage::buildActions() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("xfer_actions"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    // Cleared for the steps with a single "next" button, so refreshLive() does not write to the
    // button just removed.
    accept_ = nullptr;
    if (!isConsentStep(step_)) {
        auto* next = new PosButton(PosButtonKind::filled, QStringLiteral("ถัดไป"));
        next->setObjectName(QStringLiteral("xfer_next"));
        next->setOnPressed([this] { goNext(); });
        next->setEnabled(!finishing_);
        h->addWidget(next);
        return row;
    }
    // Both answers are blocked during a card read as well as while finishing, so the customer's
    // data cannot be declined or accepted halfway through.
    const bool idle = !finishing_ && !reading_;
    auto* decline = new PosButton(PosButtonKind::outlined, QStringLiteral("ไม่ยอมรับ"));
    decline->setObjectName(QStringLiteral("xfer_decline"));
    decline->setOnPressed([this] { onDecline(); });
    decline->setEnabled(idle);
    // Made without a text; refreshLive() sets it, as the wording on the card step changes with the
    // typing.
    auto* accept = new PosButton(PosButtonKind::filled);
    accept->setObjectName(QStringLiteral("xfer_accept"));
    accept->setOnPressed([this] { onAccept(); });
    accept->setEnabled(idle);
    accept_ = accept;
    h->addWidget(decline, 1);
    h->addWidget(accept, 2);
    return row;
}

// What follows the typing: the accept label, the name preview and the money.
void TransferWizardPage::refreshLive() {
    if (accept_) {
        QString label;
        switch (step_) {
            case XferStep::privacy:
                label = QStringLiteral("ยอมรับ");
                break;
            case XferStep::insertCard:
                // Uses the same test as onAccept(), so the label tells what a press will do: go on
                // with the data entered, or read the card.
                label = reading_ ? QStringLiteral("กำลังอ่านบัตร…")
                        : identityComplete() ? QStringLiteral("ถัดไป · ใช้ข้อมูลนี้")
                                             : QStringLiteral("ยอมรับ · อ่านบัตร");
                break;
            case XferStep::review:
                label = QStringLiteral("ยอมรับ · ตรวจแล้ว");
                break;
            // Of the steps that have an accept button only confirmAgain is left here.
            default:
                label = QStringLiteral("ยืนยันส่งเข้าระบบ");
        }
        accept_->setText(label);
    }
    if (preview_ && step_ == XferStep::insertCard) {
        const QString n = name_->text();
        preview_->setVisible(!n.isEmpty());
        preview_->setText(n.isEmpty() ? QString()
                                      : n + QStringLiteral("\nเลขบัตร ") + maskNid(nid_->text()));
    }
    if (summarySlot_) {
        auto* layout = summarySlot_->layout();
        // takeAt() hands over the layout item without deleting its widget, so both are deleted
        // here. This happens at once, so the old and new figures do not stand in the slot
        // together.
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        auto* summary = new MoneySummary(amountVal(), charge(), total());
        summary->setObjectName(QStringLiteral("xfer_summary"));
        layout->addWidget(summary);
    }
}

void registerTransferWizardPage(platform::EngineContext& ctx) {
    auto factory = std::make_shared<TransferWizardPageFactory>();
    // The page is returned without a parent, so whoever calls build has to place it in a widget
    // tree or delete it.
    factory->build = [](platform::EngineContext& engine, TransferWizardHooks hooks) -> QWidget* {
        return new TransferWizardPage(engine, std::move(hooks));
    };
    ctx.set(factory);
}

}  // namespace korvanta
