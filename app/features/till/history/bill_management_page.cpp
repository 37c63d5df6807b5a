/*
 * Shows one stored bill and lets the user choose to return items, void it or edit its quantities,
 * prices and discount. The page writes nothing itself: it closes its route with a
 * BillManagementResult, and whoever opened it does the work. sale_ stays as it was passed in,
 * while the edit fields write into lines_ and discount_; dirty compares the two sides. Rows are
 * built by addSlice over several event-loop turns, sharing its counters with setExpanded. The edit
 * widgets exist only when canEdit held at construction, so the methods that use them ask canEdit
 * first.
 */
#include "app/features/till/history/bill_management_page.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/input/plain_amount.h"
#include "app/core/money_format.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_number_validator.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_question_dialog.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/money.h"
#include "app/services/returns/return_quote.h"
#include "platform/async/async.h"
#include "platform/router/route.h"

namespace korvanta {

namespace {

// Glyphs the kit's icon list does not name.
constexpr auto kReturnIcon = static_cast<MaterialIcon>(0xE860);    // assignment_return
constexpr auto kCollapseIcon = static_cast<MaterialIcon>(0xE5CE);  // expand_less

const QColor kDangerRed(0xB9, 0x1C, 0x1C);
constexpr int kButtonHeight = 52;
// Lines and edit rows built per event-loop turn at most: a long bill's page
// comes up at once and fills in over the next turns.
constexpr qsizetype kRowsPerTurn = 20;
constexpr double kTurnBudgetMs = 4;

// A figure of 300 digits still fits a double, so it stays finite and can fail the upper limit
// instead of counting as unreadable.
constexpr int kBillReadDigits = 300;
// The largest figures 9 whole digits can spell with 2 and 3 decimals.
constexpr double kBillMaxMoney = 999999999.99;
constexpr double kBillMaxQuantity = 999999999.999;

// Shown for unreadable or negative figures and for a quantity of zero; a price or discount of zero
// passes.
const char* const kInvalidEdits =
    "จำนวนต้องมากกว่า 0 ราคาและส่วนลดต้องไม่ติดลบ หากต้องการนำสินค้าออกให้ใช้คืน / ยกเลิกรายสินค้า";
const char* const kTooLargeQuantity = "จำนวนต้องไม่เกิน 999,999,999.999";
const char* const kTooLargeMoney = "ราคาและส่วนลดต้องไม่เกิน 999,999,999.99";

QLabel* label(const QString& text, qreal size = 15, int weight = 400, QRgb color = PosColors::ink,
              QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(l);
    return l;
}

QString plainNumber(double value) { return billQuantityText(value).remove(u','); }

// a is the edited figure and may be NaN from an unreadable field; that counts as different, so
// such a field makes the page dirty.
bool sameNumber(double a, double b) { return std::isfinite(a) && money::equals(a, b); }

// Digits and one point only, 9 whole digits at most: no typed figure grows
// past what the bill's satang sums and the stock ledger hold.
QLineEdit* numberField(const QString& name, const QString& text, int decimals, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(name);
    field->setMinimumHeight(PosTheme::kControlHeight);
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // The field is the validator's parent, so the two are deleted together.
    field->setValidator(posNumberValidator(decimals, field));
    return field;
}

// A captioned field; made inside parent, as a widget styled on its own
// costs far more once it joins the page.
QWidget* captioned(const QString& caption, QWidget* field, QWidget* parent = nullptr) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // A wrapped caption would make every edit row answer for its height at
    // each width the scroll view tries, over the whole bill on each turn.
    QLabel* text = label(caption, 13, 600, PosColors::slate, box);
    text->setWordWrap(false);
    layout->addWidget(text);
    // The field may arrive without a parent or with another one; from here the box owns it.
    field->setParent(box);
    layout->addWidget(field);
    return box;
}

}  // namespace

QString billQuantityText(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    QString text = QString::number(value, 'f', 6);
    while (text.endsWith(u'0')) text.chop(1);
    if (text.endsWith(u'.')) text.chop(1);
    // A tiny negative such as -0.0000001 rounds to -0.000000 and is cut down to -0.
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return groupThousands(text);
}

// One terminal payment is enough, even when the rest of the bill was paid another way.
bool billPaidByCardTerminal(const Sale& sale) {
    for (const PaymentSplit& p : sale.payments)
        if (p.edc) return true;
    return false;
}

// NaN marks text that cannot be read. It may sit in lines_ while the user types; dirty sees it as
// a change and save refuses it.
double readBillNumber(const QString& text, int decimals) {
    if (text.contains(u',')) return std::numeric_limits<double>::quiet_NaN();
    // More whole digits than a bill holds still reads, as a figure too
    // large, so the page can say so.
    const std::optional<double> value = readPlainAmount(text, kBillReadDigits, decimals);
    return value ? *value : std::numeric_limits<double>::quiet_NaN();
}

// lines_ and discount_ are filled from sale_, not from the parameter that was moved away, so sale_
// has to be declared before them in the class.
BillManagementPage::BillManagementPage(Sale sale, bool editAllowed, bool returnAllowed,
                                       bool voidAllowed, QWidget* parent)
    : QWidget(parent),
      sale_(std::move(sale)),
      editAllowed_(editAllowed),
      returnAllowed_(returnAllowed),
      voidAllowed_(voidAllowed),
      lines_(sale_.lines.toList()),
      discount_(plainNumber(sale_.discount)) {
    setObjectName(QStringLiteral("bill-management-page"));
    // The card's white shows through the editor's scroll view.
    setStyleSheet(QStringLiteral("QWidget#pos_editor_body { background: transparent; }"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The amount is shown without its sign.
    const QString total = groupThousands(QString::number(std::fabs(sale_.total), 'f', 2));
    QLabel* totalLine = label(QStringLiteral("ยอดบิล ") + total + QStringLiteral(" บาท"), 24, 800);
    totalLine->setObjectName(QStringLiteral("bill-total"));
    column->addWidget(totalLine);

    auto* returnItems =
        new PosButton(PosButtonKind::filled, QStringLiteral("คืนสินค้า / ยกเลิกรายสินค้า"), body);
    returnItems->setObjectName(QStringLiteral("bill-return-items"));
    returnItems->setMaterialIcon(kReturnIcon, 20);
    returnItems->setFixedHeight(kButtonHeight);
    // A button is enabled by its callback; the rule comes after it.
    returnItems->setOnPressed([this] { choose(BillManagementAction::returnItems); });
    returnItems->setEnabled(canReturn());
    column->addWidget(returnItems);

    auto* voidAll = new PosButton(PosButtonKind::outlined, QStringLiteral("ยกเลิกทั้งบิล"), body);
    voidAll->setObjectName(QStringLiteral("bill-void-all"));
    voidAll->setMaterialIcon(MaterialIcon::cancel, 20);
    voidAll->setForegroundColor(kDangerRed);
    voidAll->setFixedHeight(kButtonHeight);
    voidAll->setOnPressed([this] { choose(BillManagementAction::voidBill); });
    // Set after the callback for the same reason as above.
    voidAll->setEnabled(canVoid());
    column->addWidget(voidAll);

    column->addWidget(label(QStringLiteral("เลือกสินค้าและจำนวนในขั้นตอนถัดไป "
                                           "ระบบแสดงยอดคืนเงินและตัวเลือกคืนเข้าสต็อกก่อนยืนยัน"),
                            13, 400, PosColors::slate));
    // Refund documents turn off the whole-bill void in canVoid, while canReturn still allows
    // whatever is left on the lines.
    if (!sale_.refundDocumentIds.isEmpty()) {
        QLabel* note = label(QStringLiteral("บิลนี้มีการคืนแล้ว คืนรายการคงเหลือได้ "
                                            "แต่แก้ยอดหรือยกเลิกทั้งบิลซ้ำไม่ได้"),
                             14, 600, PosColors::roseError);
        note->setObjectName(QStringLiteral("bill-returned-note"));
        column->addWidget(note);
    }
    if (billPaidByCardTerminal(sale_)) {
        QLabel* note = label(QStringLiteral("บิล EDC ให้ใช้คืนรายสินค้าและยืนยันการคืนเงินจริงจากผู้ให้บริการ"),
                             14, 600, PosColors::roseError);
        note->setObjectName(QStringLiteral("bill-edc-note"));
        column->addWidget(note);
    }

    column->addSpacing(4);
    column->addWidget(label(QStringLiteral("รายการในบิล"), 17, 700));
    // Left empty here; addSlice fills it, starting with the call at the end of this constructor.
    rowColumn_ = new QVBoxLayout;
    rowColumn_->setSpacing(0);
    column->addLayout(rowColumn_);

    // canEdit depends only on the flag and the sale given at construction, so its answer here also
    // holds for setExpanded and save later.
    if (canEdit()) {
        editHeader_ =
            new PosButton(PosButtonKind::text, QStringLiteral("แก้ไขจำนวน / ราคา / ส่วนลด"), body);
        editHeader_->setObjectName(QStringLiteral("bill-edit-fields"));
        editHeader_->setMaterialIcon(MaterialIcon::expandMore, 20);
        editHeader_->setOnPressed([this] { setExpanded(!expanded_); });
        column->addWidget(editHeader_, 0, Qt::AlignLeft);
        editPanel_ = new QWidget(body);
        auto* panel = new QVBoxLayout(editPanel_);
        panel->setContentsMargins(0, 0, 0, 0);
        panel->setSpacing(10);
        editColumn_ = new QVBoxLayout;
        editColumn_->setSpacing(10);
        panel->addLayout(editColumn_);
        QLineEdit* discount =
            numberField(QStringLiteral("bill-discount"), discount_, kMoneyDecimals, editPanel_);
        // The raw text is kept, not a number, so editedDiscount can tell an untouched field from a
        // typed one.
        connect(discount, &QLineEdit::textChanged, this,
                [this](const QString& t) { discount_ = t; });
        panel->addWidget(captioned(QStringLiteral("ส่วนลดบิล (บาท)"), discount));
        // The edit rows are not built until the panel is first opened, so a bill that is only
        // looked at does not pay for them.
        editPanel_->hide();
        column->addWidget(editPanel_);
    }

    errorLine_ = label(QString(), 14, 600, PosColors::roseError);
    errorLine_->setObjectName(QStringLiteral("bill-error"));
    errorLine_->hide();
    column->addWidget(errorLine_);
    column->addStretch(1);

    auto* back = new PosButton(PosButtonKind::outlined, QStringLiteral("กลับ"));
    back->setObjectName(QStringLiteral("bill-back"));
    back->setFixedHeight(kButtonHeight);
    back->setOnPressed([this] {
        // An empty result tells the opener that nothing was chosen.
        if (platform::Route* route = platform::Route::of(this))
            route->close(platform::RouteResult());
    });
    QList<QWidget*> actions{back};
    if (canEdit()) {
        saveButton_ = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึกการแก้ไข"));
        saveButton_->setObjectName(QStringLiteral("bill-save-edits"));
        saveButton_->setFixedHeight(kButtonHeight);
        saveButton_->setOnPressed([this] { save(); });
        actions.append(saveButton_);
    }
    auto* editor = new PosEditorPage(new QLabel(QStringLiteral("จัดการบิล ") + sale_.receiptNo), body,
                                     actions, true, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(editor);
    // The button appears together with the edit panel, in setExpanded.
    if (saveButton_) saveButton_->hide();
    // The page is not visible yet, so this first slice is not shown by hand; its rows appear along
    // with the page.
    addSlice();
}

BillManagementPage::~BillManagementPage() = default;

// Built from the stored line, so typing in the edit fields does not change this row.
QWidget* BillManagementPage::buildLineRow(const CartLine& line, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("bill-line-") + line.lineId);
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(0, 4, 0, 4);
    v->setSpacing(2);
    // Single lines: a wrapped label lays its text out again on every pass
    // over a column that holds the whole bill.
    const auto add = [v, row](const QString& text, qreal size, int weight, QRgb color) {
        QLabel* l = label(text, size, weight, color, row);
        l->setWordWrap(false);
        v->addWidget(l);
    };
    add(line.name, 15, 600, PosColors::ink);
    add(billQuantityText(line.qty) + u' ' + line.unit + QStringLiteral(" × ") +
            billQuantityText(line.unitPrice) + QStringLiteral(" บาท"),
        14, 400, PosColors::slate);
    // A line without an entry in returnedQuantities counts as zero returned and gets no third
    // label.
    const double returned = sale_.returnedQuantities.value(line.lineId, 0);
    if (returned > 0)
        add(QStringLiteral("คืนแล้ว ") + billQuantityText(returned) + u' ' + line.unit, 14, 600,
            PosColors::roseError);
    return row;
}

// The handlers keep the index i, so lines_ must not be reordered or resized while the rows exist.
QWidget* BillManagementPage::buildEditRow(qsizetype i, QWidget* parent) {
    const CartLine& line = lines_.at(i);
    auto* row = new QWidget(parent);
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    QLabel* name = label(line.name, 14, 600, PosColors::ink, row);
    name->setWordWrap(false);
    v->addWidget(name);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(12);
    QLineEdit* qty = numberField(QStringLiteral("bill-qty-") + line.lineId, plainNumber(line.qty),
                                 kQuantityDecimals, nullptr);
    QLineEdit* price = numberField(QStringLiteral("bill-price-") + line.lineId,
                                   plainNumber(line.unitPrice), kMoneyDecimals, nullptr);
    // Connected after the starting text is in place, so building a row does not write its shown
    // figure back over the stored one; an untouched field keeps its exact value.
    connect(qty, &QLineEdit::textChanged, this,
            [this, i](const QString& t) { lines_[i].qty = readBillNumber(t, kQuantityDecimals); });
    connect(price, &QLineEdit::textChanged, this, [this, i](const QString& t) {
        lines_[i].unitPrice = readBillNumber(t, kMoneyDecimals);
    });
    pair->addWidget(captioned(QStringLiteral("จำนวน"), qty, row), 1);
    pair->addWidget(captioned(QStringLiteral("ราคา"), price, row), 1);
    v->addLayout(pair);
    return row;
}

// Rows join the page a slice at a time, inside a box shown once: showing a
// row in a shown column lays the whole column out again, so row by row a
// long bill costs the square of its length. The slice's size follows what
// the last one cost (built, styled and laid out) against the turn's budget.
void BillManagementPage::addSlice() {
    // Cleared first, as this run may be the queued one; it is set again below only if rows remain.
    sliceQueued_ = false;
    QElapsedTimer spent;
    spent.start();
    // With rows at 0.5 ms each the next slice takes 4 / 0.5 = 8. At 10 ms the division gives 0 and
    // the clamp raises it to 1, so the work still moves on; at 0.05 ms it is held to 20. Until a
    // cost is known the slice takes the full 20.
    const qsizetype want =
        rowCostMs_ > 0
            ? std::clamp(qsizetype(double(kTurnBudgetMs) / rowCostMs_), qsizetype(1), kRowsPerTurn)
            : kRowsPerTurn;
    qsizetype built = 0;
    const auto slice = [&built, want](QVBoxLayout* column, QWidget* parent, qsizetype& done,
                                      qsizetype total, bool shown, auto build) {
        // built is shared by both columns, so the edit rows get what the bill's lines leave over:
        // with 20 wanted and 15 lines to go, 5 edit rows follow.
        if (built >= want || done >= total) return;
        auto* box = new QWidget(parent);
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(column->spacing());
        for (; built < want && done < total; ++built, ++done) rows->addWidget(build(box, done));
        column->addWidget(box);
        // Shown with its rows already in, and before the timer is read, so the cost of showing
        // counts towards the next slice's size.
        if (shown) box->show();
    };
    slice(rowColumn_, rowColumn_->parentWidget(), rowsBuilt_, sale_.lines.size(), isVisible(),
          [this](QWidget* box, qsizetype i) { return buildLineRow(sale_.lines.at(i), box); });
    if (expanded_)
        slice(editColumn_, editPanel_, editRowsBuilt_, lines_.size(), editPanel_->isVisible(),
              [this](QWidget* box, qsizetype i) { return buildEditRow(i, box); });
    // Nanoseconds to milliseconds per row: 6,000,000 ns for 12 rows is 0.5. A run that built
    // nothing keeps the last figure and avoids a division by zero.
    if (built > 0) rowCostMs_ = double(spent.nsecsElapsed()) / 1e6 / double(built);
    // Edit rows count only while the panel is open. Closing it early stops their building, and
    // opening it again goes on from editRowsBuilt_.
    const bool more =
        rowsBuilt_ < sale_.lines.size() || (expanded_ && editRowsBuilt_ < lines_.size());
    if (!more) return;
    sliceQueued_ = true;
    // Queued, so the event loop can paint and take input between slices. With this as the context
    // object, Qt drops the call if the page is deleted first.
    QMetaObject::invokeMethod(
        this, [this] { addSlice(); }, Qt::QueuedConnection);
}

bool BillManagementPage::canEdit() const { return editAllowed_ && sale_.canEditBill(); }

// Credit notes, voided bills, bills with refund documents and bills with a terminal payment cannot
// be voided from here.
bool BillManagementPage::canVoid() const {
    return voidAllowed_ && sale_.status != SaleStatus::voided && !sale_.returnInfo &&
           sale_.refundDocumentIds.isEmpty() && !billPaidByCardTerminal(sale_);
}

// One returnable line with something left is enough: 3 sold and 2 returned leaves 1 and allows it,
// 3 returned leaves 0 and does not. Terminal payments do not matter here, unlike in canVoid.
bool BillManagementPage::canReturn() const {
    if (!returnAllowed_ || sale_.status == SaleStatus::voided || sale_.returnInfo) return false;
    for (const CartLine& line : sale_.lines)
        if (returnableLine(line) && line.qty - sale_.returnedQuantities.value(line.lineId, 0) > 0)
            return true;
    return false;
}

double BillManagementPage::editedDiscount() const {
    // The stored figure as shown stays what it is, whatever its decimals.
    if (discount_ == plainNumber(sale_.discount)) return sale_.discount;
    return readBillNumber(discount_, kMoneyDecimals);
}

bool BillManagementPage::dirty() const {
    if (!sameNumber(editedDiscount(), sale_.discount)) return true;
    // lines_ began as a copy of the sale's lines in the same order, so equal indexes mean the same
    // line.
    for (qsizetype i = 0; i < lines_.size() && i < sale_.lines.size(); ++i) {
        const CartLine& edited = lines_.at(i);
        const CartLine& stored = sale_.lines.at(i);
        if (!sameNumber(edited.qty, stored.qty) || !sameNumber(edited.unitPrice, stored.unitPrice))
            return true;
    }
    return false;
}

void BillManagementPage::setExpanded(bool expanded) {
    // The pointers used below are only set when canEdit holds, so this test has to stay first.
    if (!canEdit() || expanded == expanded_) return;
    expanded_ = expanded;
    editPanel_->setVisible(expanded_);
    // If a slice is already queued, it will see expanded_ and build the edit rows itself; a direct
    // call as well would start a second chain of slices.
    if (expanded_ && !sliceQueued_) addSlice();
    editHeader_->setMaterialIcon(expanded_ ? kCollapseIcon : MaterialIcon::expandMore, 20);
    // Closing the panel hides the button but keeps the edits in lines_ and discount_, so choose
    // still asks about them.
    saveButton_->setVisible(expanded_);
}

void BillManagementPage::save() {
    if (!canEdit()) return;
    const double discount = editedDiscount();
    // Below the floor first: a figure too large is told as such.
    const char* problem = nullptr;
    // Only the first problem is kept, checked in the order discount, then quantity and price of
    // each line. A quantity of 0 gives the general message, and 1000000000 gives the one about the
    // limit.
    const auto check = [&problem](double v, double max, bool positive, const char* tooLarge) {
        if (problem) return;
        if (!std::isfinite(v) || v < 0 || (positive && !(v > 0)))
            problem = kInvalidEdits;
        else if (v > max)
            problem = tooLarge;
    };
    check(discount, kBillMaxMoney, false, kTooLargeMoney);
    for (const CartLine& line : lines_) {
        check(line.qty, kBillMaxQuantity, true, kTooLargeQuantity);
        check(line.unitPrice, kBillMaxMoney, false, kTooLargeMoney);
    }
    if (problem) {
        error_ = QString::fromUtf8(problem);
        errorLine_->setText(*error_);
        errorLine_->show();
        // The page stays open with the typed figures in place, so the user can correct them.
        return;
    }
    // All lines go out, changed or not; the result carries no totals, so its receiver has to work
    // them out.
    close({BillManagementAction::save, lines_, discount});
}

void BillManagementPage::choose(BillManagementAction action) {
    // Saving has its own path with its checks. asking_ keeps a second press from opening another
    // question while one is open.
    if (action == BillManagementAction::save || asking_) return;
    platform::detach(runChoose(this, action), QStringLiteral("bill management choice"));
}

// Takes a QPointer because the page may be deleted while the question is open; self is tested
// again after the wait, before any member is touched.
QCoro::Task<void> BillManagementPage::runChoose(QPointer<BillManagementPage> self,
                                                BillManagementAction action) {
    if (self->dirty()) {
        self->asking_ = true;
        const platform::RouteResult answer = co_await showFormDialog(self, [] {
            return posQuestionDialog(QStringLiteral("bill"), QStringLiteral("มีการแก้ไขที่ยังไม่บันทึก"),
                                     QStringLiteral("คืนหรือยกเลิกสินค้าจะใช้ข้อมูลบิลที่บันทึกแล้ว "
                                                    "ต้องการละทิ้งการแก้ไขและทำต่อหรือไม่"),
                                     QStringLiteral("กลับไปแก้ไข"), QStringLiteral("ละทิ้งและทำต่อ"));
        });
        if (!self) co_return;
        // Reset before the answer is judged, so a user who goes back to editing can choose again.
        self->asking_ = false;
        if (platform::resultAs<bool>(answer) != std::optional<bool>(true)) co_return;
    }
    // Lines and discount stay empty, as returns and voids work from the stored bill and not from
    // the edits.
    self->close({action, {}, 0});
}

void BillManagementPage::close(BillManagementResult result) {
    // Without a route around the page there is nothing to close, and the result is dropped.
    if (platform::Route* route = platform::Route::of(this))
        route->close(platform::RouteResult(std::move(result)));
}

}  // namespace korvanta
