/*
 * Runs the return of goods from an earlier bill: the bill is looked up by receipt number,
 * quantities are typed per line, a refund is quoted, and the finished request is committed to
 * SaleReturnStore, which gives back a credit note. The members sale_, pending_ and creditNote_
 * hold the progress, and view() derives from them and the staff rights which of four screens
 * rebuild() draws. The text fields outlive those screens because rebuild() parks them on a hidden
 * shelf and the builders borrow them. Slow steps are coroutines that hold the page by QPointer and
 * test it after an await before touching it again, while busy_ keeps look-up, save and abandon
 * from overlapping.
 */
#include "app/features/till/returns/sale_return_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/seams/sale_return_page.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_question_dialog.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/router/navigator.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

using platform::StateError;

constexpr int kColumnWidth = 920;
constexpr int kTwoLineHeight = 64;
// Limits how many cards one call of addLineCards() builds. A bill with 30 returnable lines takes
// three event-loop turns of 12, 12 and 6, so the window can react in between.
constexpr qsizetype kCardsPerTurn = 12;
const QColor kGreen(0x15, 0x80, 0x3D);

const char* const kNoAccess = "ต้องมีสิทธิ์จัดการคืนสินค้าและคืน/ยกเลิกบิล";
const char* const kUnsentSales = "มีบิลขายที่ยังไม่ซิงก์หรือยังไม่ตัดสต็อก กรุณาซิงก์ให้เสร็จก่อนคืนสินค้า";
const char* const kNoReason = "ระบุเหตุผลการคืนสินค้า";
const char* const kUnconfirmedTax = "ตรวจสอบและยืนยันว่าบิลเดิมออกใบกำกับภาษีแล้ว";
const char* const kNoReference = "ระบุเลขอ้างอิงการคืนเงิน";
const char* const kNoPackUnit = "ไม่พบสินค้าหน่วยย่อยของแพ็ก";

QString u8(const char* text) { return QString::fromUtf8(text); }

// Wraps by default, which suits the long notices. The label has no parent until a layout takes it,
// so a caller has to add it to one.
QLabel* label(const QString& text, qreal size = 15, int weight = 400, QRgb color = PosColors::ink) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(l);
    return l;
}

// Creates the field on the shelf, not in a view, so its text can be set and read before a screen
// shows it and survives each rebuild().
QLineEdit* lineField(const QString& name, const QString& placeholder, QWidget* shelf) {
    auto* field = new QLineEdit(shelf);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setMinimumHeight(PosTheme::kControlHeight);
    return field;
}

QPlainTextEdit* twoLineField(const QString& name, const QString& placeholder, QWidget* shelf) {
    auto* field = new QPlainTextEdit(shelf);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    // Tab moves on to the next field, as it does in the single-line fields, instead of being typed
    // into the text.
    field->setTabChangesFocus(true);
    field->setFixedHeight(kTwoLineHeight);
    field->setInputMethodHints(Qt::ImhMultiLine);
    return field;
}

// A captioned field; the caption names what the field holds.
QWidget* captioned(const QString& caption, QWidget* field) {
    // Adding the field to this layout takes it off the shelf. The box becomes its parent, so
    // rebuild() must move the field back before the box is destroyed.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(label(caption, 13, 600, PosColors::slate));
    layout->addWidget(field);
    // Qt hides a widget when its parent changes, and rebuild() does that to each field, so the
    // field has to be shown explicitly here or only its caption would appear.
    field->show();
    return box;
}

// One line of large text whose changes repaint only itself: the column
// around it holds up to a whole bill of cards, laid out again on every
// geometry change.
class AmountLine : public QWidget {
public:
    AmountLine() {
        setFont(PosTheme::thai(std::nullopt, 20, 800).font(font()));
        // The height comes from the font alone and stays fixed, so a new amount cannot change the
        // geometry and set off a layout of the column.
        setFixedHeight(QFontMetrics(font()).height() + 8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setText(const QString& text) {
        // The text lives in a dynamic property, which paintEvent reads back. An unchanged amount
        // returns here without a repaint, which is frequent because refreshState() recomputes the
        // amounts each time it runs.
        if (text == property("text").toString()) return;
        setProperty("text", text);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(PosTheme::color(PosColors::crimson));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(property("text").toString(), Qt::ElideRight, width()));
    }
};

// A white card with a hairline border, painted: a style sheet per card
// would be polished once per line of the bill.
class LineCard : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(PosTheme::color(PosColors::line));
        p.setBrush(PosTheme::color(PosColors::white));
        // The half-pixel inset puts the centre of the one-pixel pen inside the widget; drawn on
        // the bare rectangle, part of the outline would be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

QString trimmed(const QLineEdit* field) { return field->text().trimmed(); }
QString trimmed(const QPlainTextEdit* field) { return field->toPlainText().trimmed(); }

// Asks a yes/no question and resumes once the dialog is closed. The strings are taken by value
// because the coroutine outlives the caller's expression, and the dialog factory copies them
// again.
QCoro::Task<bool> ask(QWidget* context, QString title, QString text, QString no, QString yes) {
    const platform::RouteResult answer = co_await showFormDialog(
        context, [=] { return posQuestionDialog(QStringLiteral("return"), title, text, no, yes); });
    // A dialog closed without a bool result counts as no, so dismissing it never confirms a refund
    // or drops a pending request.
    co_return platform::resultAs<bool>(answer).value_or(false);
}

// The product as the device holds it, stock from the ledger.
Product deviceCopy(const Product& product, const StockLedger& ledger) {
    // Only the stock figure is replaced; the other fields stay as the catalog has them. Working on
    // a copy leaves the catalog's own entry unchanged.
    Product copy = product;
    copy.stock = ledger.of(product.id);
    return copy;
}

}  // namespace

// Formats whole cents without floating point. The sign is taken off first because in C++ the
// remainder of a negative number is negative: -1205 becomes 1205, splits into 12 and 05, and reads
// "-12.05". The remainder is padded to two digits, so 5 cents read "0.05".
QString returnMoneyText(qint64 cents) {
    const qint64 magnitude = cents < 0 ? -cents : cents;
    const QString whole = groupThousands(QString::number(magnitude / 100));
    const QString text =
        whole + u'.' + QStringLiteral("%1").arg(magnitude % 100, 2, 10, QChar('0'));
    return cents < 0 ? u'-' + text : text;
}

// Writes the shortest text that parses back to the same double, so 0.1 does not show rounding
// digits. Whole numbers get a decimal, 2 giving "2.0" and 0.5 staying "0.5"; exponent forms and
// non-finite values are left as they are.
QString returnQuantityText(double quantity) {
    QString text = QString::number(quantity, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(quantity) && !text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

// Turns the typed texts into line quantities, in field order. For the texts "", "0", "2" and "abc"
// the result holds two entries: 2 for the third line and NaN for the fourth. Negative numbers are
// kept too, since judging the quantities is left to quoteSaleReturn().
ReturnQuantities requestedReturnQuantities(const QList<std::pair<QString, QString>>& fields) {
    ReturnQuantities out;
    for (const auto& [lineId, raw] : fields) {
        const QString text = raw.trimmed();
        if (text.isEmpty()) continue;
        bool ok = false;
        double value = text.toDouble(&ok);
        // An unreadable or infinite entry is kept as NaN, not skipped like a blank, so a typing
        // mistake still reaches the quote. NaN compares unequal to 0 and so passes the test below.
        if (!ok || !std::isfinite(value)) value = std::numeric_limits<double>::quiet_NaN();
        if (value == 0) continue;
        out.emplace_back(lineId, value);
    }
    return out;
}

// ---- the page --------------------------------------------------------------------

SaleReturnPage::SaleReturnPage(platform::EngineContext& ctx, QString receiptNo,
                               FinancialDocumentDialogs documentDialogs, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      documentDialogs_(std::move(documentDialogs)),
      firstFrame_(ctx.timers()) {
    setObjectName(QStringLiteral("sale_return_page"));
    // The hidden home of the text fields whenever no screen shows them. It belongs to the page, so
    // a field parked here lives until the page goes or showLookedUp() replaces it.
    shelf_ = new QWidget(this);
    shelf_->hide();
    receipt_ = lineField(QStringLiteral("return-receipt"), u8("เลขใบเสร็จเดิม"), shelf_);
    receipt_->setText(receiptNo);
    reason_ = twoLineField(QStringLiteral("return-reason"), u8("เหตุผลการคืนสินค้า / ลดหนี้"), shelf_);
    reference_ = lineField(QStringLiteral("return-reference"), u8("เลขอ้างอิงการคืนเงิน"), shelf_);
    issuerName_ = lineField(QStringLiteral("return-issuer-name"), u8("ชื่อร้าน / ผู้ขาย"), shelf_);
    issuerAddress_ = twoLineField(QStringLiteral("return-issuer-address"), u8("ที่อยู่ผู้ขาย"), shelf_);
    issuerTaxId_ =
        lineField(QStringLiteral("return-issuer-taxid"), u8("เลขผู้เสียภาษีผู้ขาย (13 หลัก)"), shelf_);
    buyerName_ = lineField(QStringLiteral("return-buyer-name"), u8("ชื่อผู้ซื้อ"), shelf_);
    buyerAddress_ =
        twoLineField(QStringLiteral("return-buyer-address"), u8("ที่อยู่และสาขาผู้ซื้อ"), shelf_);
    buyerTaxId_ =
        lineField(QStringLiteral("return-buyer-taxid"), u8("เลขผู้เสียภาษีผู้ซื้อ (13 หลัก)"), shelf_);

    // The seller's details are filled in once, when the page opens. Edits made for this return
    // stay in the fields through rebuilds and are not written back to the settings here.
    const ShopSettings& shop = ctx.providers().read(shopSettingsProvider);
    issuerName_->setText(shop.taxDisplayName());
    issuerAddress_->setPlainText(shop.address);
    issuerTaxId_->setText(shop.taxId);

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    auto* appBar = new PosChromeAppBar(u8("คืน / ยกเลิกรายสินค้า"), bar);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* card = new QWidget(scroll);
    card->setObjectName(QStringLiteral("return-body"));
    auto* outer = new QHBoxLayout(card);
    outer->setContentsMargins(16, 16, 16, 24);
    auto* host = new QWidget(card);
    host->setMaximumWidth(kColumnWidth);
    // With stretches of 1, 1000 and 1 the host takes nearly the whole width on a narrow window.
    // Once it reaches its 920 pixel maximum, the outer two share the rest equally and the column
    // stays centred.
    outer->addStretch(1);
    outer->addWidget(host, 1000);
    outer->addStretch(1);
    column_ = new QVBoxLayout(host);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    busyBar_ = new QProgressBar(host);
    // An empty range makes Qt draw a moving busy bar with no percentage, as the length of a store
    // call is not known. The bar and the error line sit in column_ above content_, so rebuild()
    // leaves them in place.
    busyBar_->setRange(0, 0);
    busyBar_->setTextVisible(false);
    busyBar_->setFixedHeight(4);
    column_->addWidget(busyBar_);
    errorLine_ = label(QString(), 14, 600, PosColors::roseError);
    errorLine_->setObjectName(QStringLiteral("return-error"));
    column_->addWidget(errorLine_);
    scroll->setWidget(card);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(appBar, scroll, {}, this));

    // A change of rights while the page is open redraws it at once, because both the choice of
    // view and the restock boxes depend on them.
    ctx.providers().watch(staffPermissionsProvider, this, [this] { rebuild(); });
    rebuild();
    // The journal is read from a timer, after the constructor has returned and the first screen
    // has been built. The coroutine gets a QPointer because the page may be closed while it waits.
    firstFrame_.start(0, [this] {
        platform::detach(restore(QPointer<SaleReturnPage>(this)),
                         QStringLiteral("return page restore"));
    });
}

SaleReturnPage::~SaleReturnPage() = default;

// Picks the screen from the current state, the first match winning. Each screen needs the orders
// right, and all but the credit note also need voidBill, so a finished return stays readable
// without it. A credit note comes before a pending request, and that before the entry form.
SaleReturnPage::View SaleReturnPage::view() const {
    const StaffPermissionSet& rights = ctx_->providers().read(staffPermissionsProvider);
    if (!rights.count(StaffPermission::orders) ||
        (!creditNote_ && !rights.count(StaffPermission::voidBill)))
        return View::noAccess;
    if (creditNote_) return View::creditNote;
    if (pending_) return View::pending;
    return View::entry;
}

ReturnQuantities SaleReturnPage::requestedQuantities() const {
    QList<std::pair<QString, QString>> texts;
    for (const auto& [lineId, field] : quantityFields_) texts.append({lineId, field->text()});
    return requestedReturnQuantities(texts);
}

// Works the refund out afresh from the looked-up bill and the typed quantities on each call;
// nothing is cached. An empty result means no bill or a refused quantity. Other exception types
// are not caught here.
std::optional<ReturnQuote> SaleReturnPage::quote() const {
    if (!sale_) return std::nullopt;
    try {
        return quoteSaleReturn(*sale_, requestedQuantities());
    } catch (const StateError&) {
        return std::nullopt;  // the amounts read 0.00; saving shows the refusal
    }
}

void SaleReturnPage::setBusy(bool busy) {
    busy_ = busy;
    refreshState();
}

void SaleReturnPage::setError(std::optional<QString> error) {
    error_ = std::move(error);
    refreshState();
}

// Ties a control's enabled state to a rule that refreshState() runs again after each state change.
// The rule is also run at once, so a control built while busy_ is set starts disabled.
void SaleReturnPage::enableBy(QWidget* widget, std::function<bool()> rule) {
    widget->setEnabled(rule());
    enabledRules_.emplace_back(widget, std::move(rule));
}

// Brings the visible controls in line with busy_, error_ and the rights without rebuilding
// anything. The bar and the error line stay hidden on the no-access screen. It needs busyBar_ and
// errorLine_ to exist, so the constructor creates them before its first rebuild().
void SaleReturnPage::refreshState() {
    const bool access = view() != View::noAccess;
    busyBar_->setVisible(access && busy_);
    errorLine_->setText(error_.value_or(QString()));
    errorLine_->setVisible(access && error_.has_value());
    for (QWidget* field : std::initializer_list<QWidget*>{receipt_, reference_, issuerName_,
                                                          issuerTaxId_, buyerName_, buyerTaxId_,
                                                          reason_, issuerAddress_, buyerAddress_})
        field->setEnabled(!busy_);
    for (auto& [lineId, field] : quantityFields_) field->setEnabled(!busy_);
    for (auto& [widget, rule] : enabledRules_)
        if (widget) widget->setEnabled(rule());
    if (documents_) documents_->setHostEnabled(!busy_);
    refreshAmounts();
}

// Shows the error's text on the page but logs only its type name. It leaves busy_ alone, so a
// caller that has set it must still clear it afterwards; setBusy() keeps the error on screen.
void SaleReturnPage::failed(const QString& label, std::exception_ptr error) {
    platform::debugLog(label + QStringLiteral(" failed: ") + platform::errorTypeName(error));
    error_ = platform::errorText(error);
    refreshState();
}

// ---- actions ----------------------------------------------------------------------

void SaleReturnPage::lookUp() {
    if (busy_) return;
    platform::detach(runLookUp(this), QStringLiteral("return look-up"));
}

// Fills each field with what is still open on its line. Of 5 sold with 2 already returned, the
// field gets "3.0". A fully returned line gets "0.0", which requestedReturnQuantities() later
// drops.
void SaleReturnPage::selectAllRemaining() {
    if (!sale_ || busy_) return;
    QHash<QString, double> sold;
    for (const CartLine& line : sale_->lines) sold.insert(line.lineId, line.qty);
    // One quote for the lot, not one per field.
    bulkEdit_ = true;
    for (const auto& [lineId, field] : quantityFields_)
        field->setText(
            returnQuantityText(sold.value(lineId) - sale_->returnedQuantities.value(lineId, 0.0)));
    // Has to be cleared before the refresh, since refreshAmounts() returns at once while it is set
    // and the total would keep its old value.
    bulkEdit_ = false;
    refreshAmounts();
}

// Serves both the entry form and the pending screen; runSave() decides by pending_ whether to
// build a new request or send the kept one again.
void SaleReturnPage::save() {
    if (busy_ || !ctx_->providers().read(sessionProvider)) return;
    platform::detach(runSave(this), QStringLiteral("return save"));
}

void SaleReturnPage::abandon() {
    if (busy_ || !pending_) return;
    platform::detach(runAbandon(this), QStringLiteral("return abandon"));
}

// Leaves the credit note for an empty entry form. The quantity fields of the old bill stay on the
// shelf until the next look-up replaces them, and buildEntryView() shows none of them while sale_
// is empty.
void SaleReturnPage::startNewReturn() {
    if (busy_) return;
    creditNote_.reset();
    sale_.reset();
    receipt_->clear();
    rebuild();
}

// Picks up an unfinished return when the page opens. A pending request comes first; only without
// one is a receipt number passed to the page looked up by itself. With no session or no store id
// there is no journal to ask for, so it stops quietly.
QCoro::Task<void> SaleReturnPage::restore(QPointer<SaleReturnPage> self) {
    if (!self || self->creditNote_ || self->busy_) co_return;
    const SessionPtr session = self->ctx_->providers().read(sessionProvider);
    if (!session || session->storeId.isEmpty()) co_return;
    SaleReturnStore* store = &self->ctx_->providers().read(saleReturnStoreProvider);
    std::optional<ReturnRequest> pending;
    try {
        const bool onDevice = co_await store->keptOnDevice(session->storeId);
        if (!self) co_return;
        // The page needs rebuilding here because the note under the amounts is worded differently
        // for a shop kept on the device.
        if (onDevice != self->onDevice_) {
            self->onDevice_ = onDevice;
            self->rebuild();
        }
        pending = co_await store->pending(session->storeId);
    } catch (...) {
        if (self) self->failed(QStringLiteral("return journal read"), std::current_exception());
        co_return;
    }
    if (!self) co_return;
    if (pending) {
        self->pending_ = std::move(pending);
        self->rebuild();
    } else if (!self->receipt_->text().trimmed().isEmpty()) {
        co_await runLookUp(self);
    }
}

// Finds the original bill and opens it for entry. If the search throws, the bill shown before
// stays as it was, because sale_ is replaced only after the store has answered.
QCoro::Task<void> SaleReturnPage::runLookUp(QPointer<SaleReturnPage> self) {
    if (!self || self->busy_) co_return;
    const SessionPtr session = self->ctx_->providers().read(sessionProvider);
    const QString storeId = session ? session->storeId : QString();
    self->error_.reset();
    self->setBusy(true);
    SaleReturnStore* store = &self->ctx_->providers().read(saleReturnStoreProvider);
    try {
        Sale found = co_await store->findOriginal(storeId, self->receipt_->text());
        if (!self) co_return;
        // The fields and sale_ must be in place before rebuild(), which draws the cards from both.
        self->showLookedUp(std::move(found));
        self->rebuild();
    } catch (...) {
        if (!self) co_return;
        self->failed(QStringLiteral("return look-up"), std::current_exception());
    }
    self->setBusy(false);
}

// Replaces everything that belongs to one bill: the quantity fields, restock ticks, tax choices
// and buyer details. The reason, refund method and payment reference are left as they are.
void SaleReturnPage::showLookedUp(Sale found) {
    // The old fields may still sit in the screen on display, so they are deleted from the event
    // loop. Clearing the list right after keeps rebuild() from moving doomed fields back to the
    // shelf.
    for (auto& [lineId, field] : quantityFields_) field->deleteLater();
    quantityFields_.clear();
    restock_.clear();
    for (const CartLine& line : found.lines) {
        // Lines that cannot be returned get no field, so quantityFields_ may be shorter than the
        // bill and its indexes do not match those of the bill's lines.
        if (!returnableLine(line)) continue;
        auto* field =
            lineField(QStringLiteral("return-qty-") + line.lineId, u8("จำนวนที่คืน"), shelf_);
        field->setText(QStringLiteral("0"));
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        // Connected after the starting "0" is set, so filling the fields does not quote against
        // the bill that sale_ still holds at this point.
        connect(field, &QLineEdit::textChanged, this, [this] { refreshAmounts(); });
        quantityFields_.append({line.lineId, field});
    }
    // A bill with VAT starts with the tax credit note switched on, and buildEntryView() then locks
    // that box. The confirmation is always asked anew for each bill.
    taxNote_ = found.vatAmount > 0;
    taxConfirmed_ = false;
    // The name on the bill comes first, then the member's name, then an empty field.
    buyerName_->setText(found.buyerName().value_or(found.memberName.value_or(QString())));
    buyerAddress_->setPlainText(found.buyerAddress().value_or(QString()));
    buyerTaxId_->setText(found.buyerTaxId().value_or(QString()));
    // Comes last because the move empties the value the lines above still read.
    sale_ = std::move(found);
}

// Gathers the form into one request. The caller must have a session and a looked-up bill, as both
// are dereferenced unchecked, and must be ready for the StateError thrown when a restocked product
// is not in the catalog.
ReturnRequest SaleReturnPage::buildRequest(const ReturnQuote& quote) const {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    const ReturnQuantities requested = requestedQuantities();
    ReturnRequest r;
    // Each built request gets a new id. A retry from the pending screen does not come through here
    // and so carries its first id again.
    r.id = QStringLiteral("refund_") + platform::uuidV4();
    r.storeId = session->storeId;
    r.actor = session->staffName;
    r.saleId = sale_->id;
    r.reason = trimmed(reason_);
    for (const auto& [lineId, qty] : requested) r.quantities.insert(lineId, qty);
    // Only lines that have a quantity are restocked; a tick on a line left at 0 is ignored.
    for (const auto& [lineId, qty] : requested)
        if (restock_.contains(lineId)) r.restockLineIds.append(lineId);

    CatalogIndex& catalog = ctx_->providers().read(catalogIndexProvider);
    const StockLedger& ledger = ctx_->providers().read(stockLedgerProvider);
    for (const CartLine& line : sale_->lines) {
        if (!r.restockLineIds.contains(line.lineId)) continue;
        const std::optional<Product> product = catalog.byId(line.productId);
        if (!product) throw StateError(u8("ไม่พบ ") + line.name + u8(" ในคลัง กรุณาปิดคืนเข้าสต็อก"));
        r.stockProducts.insert(product->id, deviceCopy(*product, ledger));
        // Pack details stored on the sold line win over the catalog's, so a product whose pack was
        // changed since the sale is still handled as it was sold.
        const QString packOf =
            line.packOfId ? *line.packOfId : product->packOfId.value_or(QString());
        const double packQty = line.packOfId ? line.packQty : product->packQty;
        // No unit product is needed when the line is not a pack, names itself as its unit, or has
        // no positive pack size. Written as a negated comparison, the test also skips NaN. A pack
        // of 12 passes, and its unit's copy is added beside the pack's own.
        if (packOf.isEmpty() || packOf == product->id || !(packQty > 0)) continue;
        const std::optional<Product> unit = catalog.byId(packOf);
        if (!unit) throw StateError(u8(kNoPackUnit));
        r.stockProducts.insert(unit->id, deviceCopy(*unit, ledger));
    }

    // The quoted amounts travel with the request, so the confirmation question and the pending
    // screen show the figures fixed here instead of quoting again.
    r.expectedCents = quote.refundCents;
    r.expectedVatCents = quote.vatCents;
    r.method = method_;
    r.taxDocument = taxNote_;
    r.issuerName = trimmed(issuerName_);
    r.issuerAddress = trimmed(issuerAddress_);
    r.issuerTaxId = trimmed(issuerTaxId_);
    r.issuerBranch = ctx_->providers().read(shopSettingsProvider).branchName;
    r.buyerName = trimmed(buyerName_);
    r.buyerAddress = trimmed(buyerAddress_);
    r.buyerTaxId = trimmed(buyerTaxId_);
    r.caseId = QString();
    // Kept even after switching back to cash.
    r.paymentReference = trimmed(reference_);
    return r;
}

// Saves a return by one of two ways. A pending request goes straight to the commit, with no form
// checks and no question, since it has already been through them. A new one is checked, quoted,
// built and validated, then confirmed by the user.
QCoro::Task<void> SaleReturnPage::runSave(QPointer<SaleReturnPage> self) {
    if (!self || self->busy_) co_return;
    const SessionPtr session = self->ctx_->providers().read(sessionProvider);
    if (!session) co_return;
    platform::ProviderContainer& cells = self->ctx_->providers();
    // Taken as a copy, so that validate() and commit() judge the same rights even if the cell
    // changes during an await.
    const StaffPermissionSet rights = cells.read(staffPermissionsProvider);
    SaleReturnStore* store = &cells.read(saleReturnStoreProvider);
    self->error_.reset();
    self->setBusy(true);

    // A copy again, because pending_ may be replaced below while the request is still needed.
    std::optional<ReturnRequest> request = self->pending_;
    if (!request && !self->sale_) {
        self->setBusy(false);  // nothing looked up: nothing to save
        co_return;
    }
    if (!request) {
        try {
            MemorySaleQueue& queue = cells.read(saleQueueProvider);
            // A shop kept on the device never uploads: only its stock counts.
            const bool onDevice = co_await store->keptOnDevice(session->storeId);
            if (!self) co_return;
            const QList<Sale> unsent = onDevice ? QList<Sale>() : co_await queue.pending();
            if (!self) co_return;
            bool blocked = false;
            // Only this store's sales block the return; those queued for another store do not
            // count.
            for (const Sale& s : unsent) blocked = blocked || s.storeId == session->storeId;
            for (const Sale& s : queue.needingStockApplied())
                blocked = blocked || s.storeId == session->storeId;
            if (blocked) throw StateError(u8(kUnsentSales));
            // Unlike quote(), this call lets a refused quantity throw, so the reason reaches the
            // error line. The checks run in a fixed order and the first failure is the one shown:
            // quantities, reason, tax confirmation, then payment reference.
            const ReturnQuote quote = quoteSaleReturn(*self->sale_, self->requestedQuantities());
            if (trimmed(self->reason_).isEmpty()) throw StateError(u8(kNoReason));
            if (self->taxNote_ && !self->taxConfirmed_) throw StateError(u8(kUnconfirmedTax));
            if (self->method_ != PaymentMethod::cash && trimmed(self->reference_).isEmpty())
                throw StateError(u8(kNoReference));
            ReturnRequest built = self->buildRequest(quote);
            SaleReturnStore::validate(built, rights);
            request = std::move(built);
        } catch (...) {
            if (!self) co_return;
            self->failed(QStringLiteral("return check"), std::current_exception());
            self->setBusy(false);
            co_return;
        }
        const QString text = u8("บิล ") + self->sale_->receiptNo + u8("\nคืน ") +
                             QString::number(request->quantities.size()) + u8(" รายการ\nเงินคืน ") +
                             returnMoneyText(request->expectedCents) + u8(" บาท\nคืนเข้าสต็อก ") +
                             QString::number(request->restockLineIds.size()) +
                             u8(" รายการ\n\nปุ่มนี้บันทึกเงินคืนและใบลดหนี้ "
                                "กรุณาคืนเงินสด หรือดำเนินการคืนเงินผ่านธนาคาร/ผู้ให้บริการให้เรียบร้อย "
                                "ระบบไม่ได้สั่งโอนเงินอัตโนมัติ");
        // busy_ stays set while the question is open, so the form behind it remains disabled and
        // what was confirmed is what gets committed.
        const bool yes = co_await ask(self, u8("ยืนยันรายการคืนสินค้า"), text, u8("กลับไปตรวจสอบ"),
                                      u8("คืนเงินแล้ว · บันทึก"));
        if (!self) co_return;
        if (!yes) {
            self->setBusy(false);
            co_return;
        }
    }

    self->setError(std::nullopt);
    std::optional<ReturnCommit> commit;
    try {
        commit = co_await store->commit(*request, rights);
    } catch (...) {
        if (!self) co_return;
        self->failed(QStringLiteral("return commit"), std::current_exception());
    }
    if (!self) co_return;
    // The journal is read here and not in the handler above because C++ does not allow co_await
    // inside a catch block.
    if (!commit) {
        try {
            std::optional<ReturnRequest> journal = co_await store->pending(request->storeId);
            if (!self) co_return;
            // The journal decides the next screen after a failed commit. If the request is in it,
            // the page turns to the pending screen and a retry reuses that request; if it is
            // empty, the entry form stays with its contents. The commit's error remains visible in
            // both cases.
            self->pending_ = std::move(journal);
            self->rebuild();
        } catch (...) {
            if (!self) co_return;
            // This second failure is only logged. The screen and pending_ stay as they were, and
            // the user still sees the error of the commit itself.
            platform::debugLog(QStringLiteral("return journal read failed: ") +
                               platform::errorTypeName(std::current_exception()));
        }
        self->setBusy(false);
        co_return;
    }
    // The store has kept it on the device already.
    self->creditNote_ = commit->creditNote;
    self->pending_.reset();
    self->rebuild();
    self->setBusy(false);
}

// Drops a pending request after a question. Unlike runSave() it does not set busy_ until the user
// has answered, so another action may have run in the meantime.
QCoro::Task<void> SaleReturnPage::runAbandon(QPointer<SaleReturnPage> self) {
    if (!self || self->busy_ || !self->pending_) co_return;
    const bool yes = co_await ask(self, u8("ยกเลิกรายการรอตรวจสอบ"),
                                  u8("จะตรวจคลาวด์ก่อนว่ารายการยังไม่ได้บันทึก หากคืนเงินจริงไปแล้ว "
                                     "ต้องตรวจสอบเงินกับลูกค้าก่อนเริ่มรายการใหม่"),
                                  u8("กลับ"), u8("ตรวจสอบและยกเลิก"));
    // Tests everything again, as the page, busy_ and pending_ may each have changed while the
    // question was open.
    if (!self || !yes || self->busy_ || !self->pending_) co_return;
    SaleReturnStore* store = &self->ctx_->providers().read(saleReturnStoreProvider);
    self->error_.reset();
    self->setBusy(true);
    try {
        // The local state is cleared only once this call has succeeded. If it throws, pending_ is
        // kept and the page stays on the pending screen with the error.
        co_await store->abandonPending(*self->pending_);
        if (!self) co_return;
        self->pending_.reset();
        self->sale_.reset();
        self->error_.reset();
        self->rebuild();
    } catch (...) {
        if (!self) co_return;
        self->failed(QStringLiteral("return abandon"), std::current_exception());
    }
    self->setBusy(false);
}

// ---- building ---------------------------------------------------------------------

void SaleReturnPage::rebuild() {
    // Fields go back to the shelf before the old content goes.
    for (QWidget* field :
         std::initializer_list<QWidget*>{receipt_, reason_, reference_, issuerName_, issuerAddress_,
                                         issuerTaxId_, buyerName_, buyerAddress_, buyerTaxId_})
        field->setParent(shelf_);
    for (auto& [lineId, field] : quantityFields_) field->setParent(shelf_);
    // Deletion waits for the event loop because rebuild() can be called from a button inside the
    // old content, whose click handler is still running. Hiding it first keeps old and new from
    // showing together.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    // The rules belong to controls of the old screen. The new builders register their own through
    // enableBy().
    enabledRules_.clear();
    // A batch of cards queued for the old screen carries the earlier number and finds that it no
    // longer matches, so it cannot add cards to the new one.
    ++cardGeneration_;
    cardColumn_ = nullptr;
    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column_->addWidget(content_);

    const View shown = view();
    if (shown == View::noAccess)
        column->addWidget(label(u8(kNoAccess), 16, 600));
    else if (shown == View::creditNote)
        buildCreditNoteView(column);
    else if (shown == View::pending)
        buildPendingView(column);
    else
        buildEntryView(column);
    column->addStretch(1);
    // Has to follow the builders, because fields, amounts and the save button take their state
    // from busy_ and the quote here and not while being built.
    refreshState();
}

void SaleReturnPage::buildCreditNoteView(QVBoxLayout* column) {
    const Sale& note = *creditNote_;
    // May be null; the receipt reference and reason then read as empty, and the lines are shown as
    // not restocked.
    const SaleReturnInfo* info = note.returnInfo.get();
    auto* head = new QHBoxLayout;
    auto* check = new QLabel;
    check->setPixmap(materialIconImage(MaterialIcon::checkCircle, kGreen, 40).pixmap(40, 40));
    head->addWidget(check);
    head->addWidget(label(u8("บันทึกแล้ว · ") + note.receiptNo, 20, 800), 1);
    column->addLayout(head);
    // The sign is dropped from the total, as from the quantities below, so a note that stores them
    // as negative still reads as an amount returned.
    column->addWidget(label(u8("อ้างอิง ") + (info ? info->sourceReceiptNo : QString()) +
                            u8("\nเงินคืน ") + returnMoneyText(moneyCents(std::abs(note.total))) +
                            u8(" บาท\n") + (info ? info->reason : QString())));
    const QStringList restocked = info ? info->restockLineIds : QStringList();
    for (const CartLine& line : note.lines) {
        auto* row = new QWidget;
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 4);
        rowLayout->setSpacing(2);
        rowLayout->addWidget(label(line.name, 15, 700));
        rowLayout->addWidget(label(
            u8("คืน ") + returnQuantityText(std::abs(line.qty)) + u8(" ") + line.unit + u8(" · ") +
                (restocked.contains(line.lineId) ? u8("คืนเข้าสต็อกแล้ว") : u8("ไม่คืนเข้าสต็อก")),
            13, 400, PosColors::slate));
        column->addWidget(row);
    }
    // After a save this is built while busy_ is still set, so it starts disabled. The
    // setBusy(false) that ends runSave() then enables it through refreshState().
    documents_ = new FinancialDocumentActions(*ctx_, note, !busy_, documentDialogs_);
    column->addWidget(documents_);
    auto* again = new PosButton(PosButtonKind::outlined, u8("ทำรายการคืนใหม่"));
    again->setObjectName(QStringLiteral("return-new"));
    enableBy(again, [this] { return !busy_; });
    again->setOnPressed([this] { startNewReturn(); });
    column->addWidget(again);
}

// Draws only from the kept request, because after a restart of the page the original bill has not
// been looked up. The button calls the same save() as the entry form, which sends this request
// unchanged.
void SaleReturnPage::buildPendingView(QVBoxLayout* column) {
    const ReturnRequest& r = *pending_;
    column->addWidget(label(u8("มีรายการที่ยังไม่ยืนยันผล ห้ามคืนเงินจริงซ้ำ"), 20, 800));
    column->addWidget(label(u8("เงินคืน ") + returnMoneyText(r.expectedCents) + u8(" บาท\nเหตุผล ") +
                            r.reason + u8("\nตรวจสอบรายการเดิมด้วยเลขอ้างอิงเดิม เพื่อป้องกันบันทึกซ้ำ")));
    auto* again = new PosButton(PosButtonKind::filled, u8("ตรวจสอบ / บันทึกรายการเดิม"));
    again->setObjectName(QStringLiteral("return-save"));
    enableBy(again, [this] { return !busy_; });
    again->setOnPressed([this] { save(); });
    column->addWidget(again);
    auto* drop = new PosButton(PosButtonKind::text, u8("ตรวจสอบและยกเลิกรายการที่ยังไม่บันทึก"));
    drop->setObjectName(QStringLiteral("return-abandon"));
    enableBy(drop, [this] { return !busy_; });
    drop->setOnPressed([this] { abandon(); });
    column->addWidget(drop);
}

void SaleReturnPage::buildEntryView(QVBoxLayout* column) {
    auto* lookupRow = new QHBoxLayout;
    lookupRow->addWidget(captioned(u8("เลขใบเสร็จเดิม"), receipt_), 1);
    auto* find = new PosButton(PosButtonKind::filled, u8("ค้นหาบิลเดิม"));
    find->setObjectName(QStringLiteral("return-lookup"));
    enableBy(find, [this] { return !busy_; });
    find->setMinimumTouchSize({0, PosTheme::kControlHeight});
    find->setOnPressed([this] { lookUp(); });
    lookupRow->addWidget(find, 0, Qt::AlignBottom);
    column->addLayout(lookupRow);
    // Until a bill is found the form is just the receipt number and its button. amounts_ and save_
    // are not created, and this is why refreshAmounts() tests for them.
    if (!sale_) return;
    const Sale& s = *sale_;

    column->addWidget(label(
        u8("บิล ") + s.receiptNo + u8(" · ") + returnMoneyText(moneyCents(s.total)) + u8(" บาท"), 18,
        800));
    column->addWidget(
        label(u8("เลือกจำนวนคืน และเลือกคืนเข้าสต็อกเฉพาะสินค้าที่ขายต่อได้"), 14, 400, PosColors::slate));
    auto* all = new PosButton(PosButtonKind::text, u8("เลือกคืนทั้งหมดที่เหลือ"));
    all->setObjectName(QStringLiteral("return-select-all"));
    enableBy(all, [this] { return !busy_; });
    all->setOnPressed([this] { selectAllRemaining(); });
    column->addWidget(all, 0, Qt::AlignLeft);

    // A long bill's cards come a few per event-loop turn.
    auto* cards = new QWidget;
    cardColumn_ = new QVBoxLayout(cards);
    cardColumn_->setContentsMargins(0, 0, 0, 0);
    cardColumn_->setSpacing(12);
    column->addWidget(cards);
    cardsBuilt_ = 0;
    // The first batch is built directly, so the form never opens without cards when there are
    // lines to return; the later ones are queued.
    addLineCards();

    column->addWidget(captioned(u8("เหตุผลการคืนสินค้า / ลดหนี้"), reason_));
    auto* method = new QComboBox;
    method->setObjectName(QStringLiteral("return-method"));
    method->addItem(u8("เงินสด"), int(PaymentMethod::cash));
    method->addItem(u8("เงินโอน"), int(PaymentMethod::promptPay));
    method->addItem(u8("บัตร / ผู้ให้บริการ"), int(PaymentMethod::card));
    // Set before the signal is connected, otherwise restoring the choice after a rebuild could
    // itself ask for another rebuild.
    method->setCurrentIndex(method->findData(int(method_)));
    enableBy(method, [this] { return !busy_; });
    method->setMinimumHeight(PosTheme::kControlHeight);
    connect(method, &QComboBox::currentIndexChanged, this, [this, method](int index) {
        method_ = PaymentMethod(method->itemData(index).toInt());
        // Queued because rebuild() throws away the combo box that is still emitting this signal.
        // The form is rebuilt at all because the reference field is shown only for methods other
        // than cash.
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    column->addWidget(captioned(u8("คืนเงินผ่าน"), method));
    if (method_ != PaymentMethod::cash)
        column->addWidget(captioned(u8("เลขอ้างอิงการคืนเงิน"), reference_));

    auto* tax = new QCheckBox(u8("ออกใบลดหนี้ภาษี"));
    tax->setObjectName(QStringLiteral("return-tax-note"));
    tax->setChecked(taxNote_);
    const bool withVat = s.vatAmount > 0;
    // On a bill with VAT the box is ticked by showLookedUp() and stays locked, so the tax note
    // cannot be left out. On one without VAT the user may switch it.
    enableBy(tax, [this, withVat] { return !busy_ && !withVat; });
    connect(tax, &QCheckBox::toggled, this, [this](bool on) {
        taxNote_ = on;
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    column->addWidget(tax);
    column->addWidget(captioned(u8("ชื่อร้าน / ผู้ขาย"), issuerName_));
    if (taxNote_) {
        auto* confirmed = new QCheckBox(u8("ยืนยันใบกำกับภาษีเดิมเลขที่ ") + s.receiptNo + u8(" ออกแล้ว"));
        confirmed->setObjectName(QStringLiteral("return-tax-confirmed"));
        confirmed->setChecked(taxConfirmed_);
        enableBy(confirmed, [this] { return !busy_; });
        // No rebuild is needed here, since nothing else on the form depends on the confirmation;
        // runSave() reads it when saving.
        connect(confirmed, &QCheckBox::toggled, this, [this](bool on) { taxConfirmed_ = on; });
        column->addWidget(confirmed);
        column->addWidget(captioned(u8("ที่อยู่ผู้ขาย"), issuerAddress_));
        column->addWidget(captioned(u8("เลขผู้เสียภาษีผู้ขาย (13 หลัก)"), issuerTaxId_));
    }
    column->addWidget(captioned(u8("ชื่อผู้ซื้อ"), buyerName_));
    if (taxNote_) {
        column->addWidget(captioned(u8("ที่อยู่และสาขาผู้ซื้อ"), buyerAddress_));
        column->addWidget(captioned(u8("เลขผู้เสียภาษีผู้ซื้อ (13 หลัก)"), buyerTaxId_));
    }
    // The buyer of a tax invoice already issued cannot change on its credit note.
    const bool buyerFixed = taxNote_ && !s.buyerTaxId().value_or(QString()).trimmed().isEmpty();
    // Read-only and not disabled, because refreshState() sets the enabled state of these fields
    // from busy_ and would undo it. It is set both ways, as the same fields serve the next bill
    // too.
    buyerName_->setReadOnly(buyerFixed);
    buyerAddress_->setReadOnly(buyerFixed);
    buyerTaxId_->setReadOnly(buyerFixed);

    amounts_ = new AmountLine;
    amounts_->setObjectName(QStringLiteral("return-amounts"));
    column->addWidget(amounts_);
    column->addWidget(label(onDevice_ ? u8("ยอดคำนวณจากราคาหลังส่วนลดในบิลเดิม "
                                           "ไม่เปลี่ยนแต้มและยอดเครดิตสมาชิก")
                                      : u8("ยอดคำนวณจากราคาหลังส่วนลดในบิลเดิม ต้องออนไลน์เพื่อบันทึก "
                                           "ไม่เปลี่ยนแต้มและยอดเครดิตสมาชิก"),
                            13, 400, PosColors::slate));
    // Not registered with enableBy(): its state depends on the quote as well as on busy_, so
    // refreshAmounts() sets it whenever a quantity changes.
    save_ = new PosButton(PosButtonKind::filled, u8("ตรวจสอบและบันทึกคืนเงิน"));
    save_->setObjectName(QStringLiteral("return-save"));
    save_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    save_->setOnPressed([this] { save(); });
    column->addWidget(save_);
}

// Adds the next batch of cards and queues itself until each quantity field has been handled. A
// field whose card is not built yet waits on the shelf, but its text already counts in the quote
// and in selectAllRemaining().
void SaleReturnPage::addLineCards() {
    if (!cardColumn_ || !sale_) return;
    const Sale& s = *sale_;
    QHash<QString, CartLine> lines;
    for (const CartLine& l : s.lines) lines.insert(l.lineId, l);
    const bool stockRight =
        ctx_->providers().read(staffPermissionsProvider).count(StaffPermission::products) > 0;
    // With 30 fields the end moves to 24 on the second call, and on the third it is capped at 30
    // instead of 36.
    const qsizetype end = std::min(cardsBuilt_ + kCardsPerTurn, quantityFields_.size());
    for (; cardsBuilt_ < end; ++cardsBuilt_) {
        const auto& [lineId, field] = quantityFields_[cardsBuilt_];
        const auto found = lines.constFind(lineId);
        if (found == lines.cend()) continue;
        const CartLine& line = *found;
        const double returned = s.returnedQuantities.value(lineId, 0.0);
        auto* card = new LineCard;
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(12, 10, 12, 10);
        // Single lines: a wrapped label costs a text layout per pass over
        // the column, and the column holds the whole bill.
        QLabel* name = label(line.name, 15, 700);
        name->setWordWrap(false);
        cardLayout->addWidget(name);
        QLabel* counts = label(u8("ขาย ") + returnQuantityText(line.qty) + u8(" ") + line.unit +
                                   u8(" · คืนแล้ว ") + returnQuantityText(returned) + u8(" · เหลือ ") +
                                   returnQuantityText(line.qty - returned),
                               13, 400, PosColors::slate);
        counts->setWordWrap(false);
        cardLayout->addWidget(counts);
        auto* row = new QHBoxLayout;
        row->addWidget(captioned(u8("จำนวนที่คืน"), field), 1);
        auto* restock = new QCheckBox(u8("คืนเข้าสต็อก"));
        restock->setObjectName(QStringLiteral("return-restock-") + lineId);
        // The box is new after each rebuild, so its tick is restored from restock_, which is kept
        // by line id. This happens before the connection, so it does not write back.
        restock->setChecked(restock_.contains(lineId));
        enableBy(restock, [this, stockRight] { return !busy_ && stockRight; });
        // The id is copied into the handler because lineId refers to an entry of quantityFields_,
        // and that list is cleared at the next look-up.
        connect(restock, &QCheckBox::toggled, this, [this, id = lineId](bool on) {
            if (on)
                restock_.insert(id);
            else
                restock_.remove(id);
        });
        row->addWidget(restock, 0, Qt::AlignBottom);
        cardLayout->addLayout(row);
        cardColumn_->addWidget(card);
    }
    if (cardsBuilt_ >= quantityFields_.size()) return;
    QMetaObject::invokeMethod(
        this,
        [this, generation = cardGeneration_] {
            // A rebuild in between has already started its own batches from zero. Going on here as
            // well would mix two runs over the same cardsBuilt_.
            if (generation == cardGeneration_) addLineCards();
        },
        Qt::QueuedConnection);
}

// Recomputes the quote for the total and the save button, on each edit of a quantity and each
// refreshState(). Without a valid quote both amounts read 0.00 and the button is off, so saving
// needs a bill and quantities the quote accepts.
void SaleReturnPage::refreshAmounts() {
    if (bulkEdit_) return;
    const std::optional<ReturnQuote> q = quote();
    if (amounts_)
        static_cast<AmountLine*>(amounts_.data())
            ->setText(u8("ยอดคืน ") + returnMoneyText(q ? q->refundCents : 0) + u8(" บาท · VAT ") +
                      returnMoneyText(q ? q->vatCents : 0) + u8(" บาท"));
    if (save_) save_->setEnabled(!busy_ && q.has_value());
}

// ---- opening ----------------------------------------------------------------------

QCoro::Task<void> openSaleReturnPage(QWidget* context, QString receiptNo) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    if (!ctx) throw StateError(QStringLiteral("No engine above this page"));
    auto closed =
        pushPosPage(context, [ctx, receiptNo] { return new SaleReturnPage(*ctx, receiptNo); });
    co_await closed;
}

// Puts the opener into the engine context under its own type, so other features can open the page
// through the context without depending on this class. It must run before the first of them asks
// for it.
void registerSaleReturnPage(platform::EngineContext& ctx) {
    ctx.set(std::make_shared<SaleReturnPageOpener>(SaleReturnPageOpener{&openSaleReturnPage}));
}

}  // namespace korvanta
