/*
 * Builds the editing form of one purchase-tax document and turns its fields back into an entry.
 * The constructor fills the fields before it connects the change handlers, so loading a document
 * triggers no recalculation or lookup. Afterwards an amount change flows through recalcVat into
 * the VAT field and then refreshTotal, while a tax id change asks the suggest callback for earlier
 * suppliers and updates the suggestion buttons. Two flags, recalculating_ and applying_, mark text
 * set by the form itself so the handlers can tell it from typing. Save, delete and cancel end in
 * close, which hands the outcome to the route.
 */
#include "app/features/admin/tax/purchase_tax_form.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/input/plain_amount.h"
#include "app/core/ui/committed_digits_formatter.h"
#include "app/core/ui/dictation_text_field.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/core/ui/pos_switch.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/money.h"
#include "platform/async/async.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

namespace korvanta {

using platform::DateTime;

namespace {

// Longer runs than this read as 0 rather than as an unstorable amount.
constexpr int kMaxWholeDigits = 12;
constexpr int kMaxDecimals = 6;

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(label);
    return label;
}

QLabel* helpLine(const QString& text, QWidget* parent, int maxLines = 1) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(maxLines > 1);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(label);
    if (maxLines > 1) label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * maxLines);
    return label;
}

// The caption always above its field, and an optional help line under it.
QWidget* labelled(const QString& text, QWidget* field, QWidget* parent, QLabel* help = nullptr) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(caption(text, box));
    column->addWidget(field);
    if (help) column->addWidget(help);
    return box;
}

// Equal stretch gives both halves the same share of the width, and top alignment keeps the two
// captions level when only one side has a help line, as with invoice number and branch.
QWidget* pair(QWidget* left, QWidget* right, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    h->addWidget(left, 1, Qt::AlignTop);
    h->addWidget(right, 1, Qt::AlignTop);
    return row;
}

QLineEdit* textField(const QString& name, const QString& accessible, Qt::InputMethodHints hints,
                     QWidget* parent) {
    auto* edit = new DictationTextField(hints, parent);
    edit->setObjectName(name);
    edit->setAccessibleName(accessible);
    edit->setMinimumHeight(44);
    return edit;
}

// Selects the whole text on a tap when wanted says so.
class SelectOnTap : public QObject {
public:
    // Parented to the edit, so the filter is deleted with the field it watches and callers need
    // not keep a pointer.
    SelectOnTap(QLineEdit* edit, std::function<bool()> wanted)
        : QObject(edit), edit_(edit), wanted_(std::move(wanted)) {
        edit->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // The filter sees the release before the field does; the zero timer selects after the
        // field has finished its own handling, and using edit_ as context drops the call if the
        // field is destroyed first.
        if (event->type() == QEvent::MouseButtonRelease && wanted_())
            QTimer::singleShot(0, edit_, [e = edit_] { e->selectAll(); });
        return false;
    }

private:
    QLineEdit* edit_;
    std::function<bool()> wanted_;
};

QString digitsOf(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') out.append(c);
    return out;
}

}  // namespace

QString purchaseTaxMoney(double value) {
    // Half away from zero at the satang, once.
    const double rounded = std::round(value * 100.0) / 100.0;
    // A small negative such as -0.001 rounds to minus zero; the comparison with 0 swaps in plain
    // zero, so no minus sign is printed.
    QString text =
        QLocale(QLocale::Thai, QLocale::Thailand).toString(rounded == 0 ? 0.0 : rounded, 'f', 2);
    // 1,234.00 loses three characters and reads 1,234; 1,234.50 loses one and reads 1,234.5;
    // 1,234.56 stays.
    if (text.endsWith(QStringLiteral(".00")))
        text.chop(3);
    else if (text.endsWith(u'0') && text.contains(u'.'))
        text.chop(1);
    return text;
}

QString purchaseTaxDate(const DateTime& at) {
    const auto f = at.fields();
    return QStringLiteral("%1/%2/%3").arg(f.day).arg(f.month).arg(f.year);
}

// The entry decides the mode: with one the form edits, without one it records a new document. rate
// is a fraction, so 0.07 means 7 percent. ctx is kept by address and must outlive the form.
PurchaseTaxFormDialog::PurchaseTaxFormDialog(platform::EngineContext& ctx,
                                             std::optional<PurchaseTaxEntry> entry, double rate,
                                             PurchaseTaxSuggest suggest, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      entry_(std::move(entry)),
      rate_(rate),
      suggest_(std::move(suggest)) {
    setObjectName(QStringLiteral("purchase_tax_form"));
    const bool editing = entry_.has_value();
    const PurchaseTaxEntry e = entry_.value_or(PurchaseTaxEntry{});
    date_ = editing ? e.invoiceDate : ctx.clock().now().toLocal();
    // Auto sync starts off when editing, so the stored VAT, which may differ from rate times
    // amount, stays until the user asks for a recalculation.
    autoSync_ = !editing;
    creditNote_ = editing && e.isCreditNote;

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    if (editing) {
        auto* remove = new PosButton(PosButtonKind::text, QStringLiteral("ลบเอกสาร"), body);
        remove->setObjectName(QStringLiteral("pt_delete"));
        remove->setForegroundColor(PosTheme::color(PosColors::crimson));
        remove->setOnPressed([this] { requestDelete(); });
        column->addWidget(remove, 0, Qt::AlignRight);
    }

    dateButton_ = new PosButton(PosButtonKind::outlined, QString(), body);
    dateButton_->setObjectName(QStringLiteral("pt_date"));
    dateButton_->setMaterialIcon(MaterialIcon::calendarToday, 18);
    dateButton_->setLabelFont(15, 700);
    dateButton_->setMinimumTouchSize({0, 44});
    dateButton_->setOnPressed([this] { pickDate(); });
    showDate();

    taxId_ = textField(QStringLiteral("pt_tax_id"), QStringLiteral("เลขประจำตัวผู้เสียภาษี"),
                       Qt::ImhNone, body);
    CommittedDigitsFormatter(13).attachTo(taxId_);
    taxId_->setText(digitsOf(e.supplierTaxId).left(13));
    // An empty id or one of zeros parses to 0 and is selected by a tap. So is a full 13-digit id,
    // since it has more whole digits than kMaxWholeDigits allows; a shorter partial id keeps the
    // cursor where it was tapped.
    new SelectOnTap(taxId_, [this] { return parse(taxId_->text()) == 0; });
    column->addWidget(pair(labelled(QStringLiteral("วันที่ใบกำกับ"), dateButton_, body),
                           labelled(QStringLiteral("เลขประจำตัวผู้เสียภาษี"), taxId_, body), body));

    suggestionsHost_ = new QWidget(body);
    suggestionsHost_->setObjectName(QStringLiteral("pt_suggestions"));
    suggestionsList_ = new QVBoxLayout(suggestionsHost_);
    suggestionsList_->setContentsMargins(0, 0, 0, 0);
    suggestionsList_->setSpacing(4);
    suggestionsHost_->hide();
    column->addWidget(suggestionsHost_);

    supplier_ = textField(QStringLiteral("pt_supplier"), QStringLiteral("ชื่อผู้ขาย / ผู้ให้บริการ"),
                          Qt::ImhNone, body);
    supplier_->setText(e.supplierName);
    column->addWidget(labelled(QStringLiteral("ชื่อผู้ขาย / ผู้ให้บริการ"), supplier_, body));

    invoiceNo_ = textField(QStringLiteral("pt_invoice_no"), QStringLiteral("เลขที่ใบกำกับภาษี"),
                           Qt::ImhNone, body);
    invoiceNo_->setText(e.invoiceNo);
    branch_ =
        textField(QStringLiteral("pt_branch"), QStringLiteral("สำนักงาน / สาขา"), Qt::ImhNone, body);
    branch_->setText(e.branchCode.trimmed().isEmpty() ? QStringLiteral("00000") : e.branchCode);
    column->addWidget(pair(labelled(QStringLiteral("เลขที่ใบกำกับภาษี"), invoiceNo_, body),
                           labelled(QStringLiteral("สำนักงาน / สาขา"), branch_, body,
                                    helpLine(QStringLiteral("00000 = สำนักงานใหญ่"), body)),
                           body));

    // Appends a row to column at the point of the call, so the calls set the order on screen. The
    // switch is returned as its QCheckBox base, whose toggled signal is connected further down.
    const auto addSwitch = [&](const QString& name, const QString& title, const QString& line,
                               bool on) {
        auto* row = new QWidget(body);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        auto* heading = new QLabel(title, row);
        PosTheme::thai(PosTheme::color(PosColors::ink), 15, 600).applyTo(heading);
        texts->addWidget(heading);
        texts->addWidget(helpLine(line, row, 2));
        h->addLayout(texts, 1);
        auto* box = new PosSwitch(row);
        box->setObjectName(name);
        box->setAccessibleName(title);
        box->setChecked(on);
        h->addWidget(box, 0, Qt::AlignVCenter);
        column->addWidget(row);
        return static_cast<QCheckBox*>(box);
    };
    autoSyncSwitch_ = addSwitch(
        QStringLiteral("pt_auto_sync"), QStringLiteral("ซิงค์ตัวเลขอัตโนมัติ"),
        QStringLiteral("แก้มูลค่าก่อน VAT แล้วคำนวณภาษีซื้อให้อัตโนมัติ (%1%)").arg(std::lround(rate_ * 100)),
        autoSync_);
    creditSwitch_ = addSwitch(QStringLiteral("pt_credit_note"), QStringLiteral("ใบลดหนี้"),
                              QStringLiteral("บันทึกมูลค่าก่อน VAT และภาษีซื้อเป็นยอดติดลบ"), creditNote_);

    // Amounts are shown without their sign, because the credit note switch carries it and result()
    // puts it back: a stored -107 appears as 107. A tap selects the whole text, so typing replaces
    // the initial 0.
    const auto amountField = [&](const QString& name, const QString& label, double value) {
        QLineEdit* edit = textField(name, label, Qt::ImhFormattedNumbersOnly, body);
        edit->setText(editing ? purchaseTaxMoney(std::abs(value)) : QStringLiteral("0"));
        new SelectOnTap(edit, [] { return true; });
        return edit;
    };
    amount_ =
        amountField(QStringLiteral("pt_amount"), QStringLiteral("มูลค่าก่อน VAT"), e.amountExVat);
    vat_ = amountField(QStringLiteral("pt_vat"), QStringLiteral("ภาษีซื้อ VAT"), e.vatAmount);
    column->addWidget(pair(labelled(QStringLiteral("มูลค่าก่อน VAT"), amount_, body),
                           labelled(QStringLiteral("ภาษีซื้อ VAT"), vat_, body), body));
    nonVat_ = amountField(QStringLiteral("pt_non_vat"),
                          QStringLiteral("มูลค่าสินค้าไม่มี VAT (อาหารสด/ยกเว้นภาษี)"), e.amountNonVat);
    column->addWidget(
        labelled(QStringLiteral("มูลค่าสินค้าไม่มี VAT (อาหารสด/ยกเว้นภาษี)"), nonVat_, body,
                 helpLine(QStringLiteral("บิลใบเดียวที่มีทั้งของมี VAT และไม่มี VAT กรอกได้ในเอกสารเดียว — "
                                         "ยอดช่องนี้ไม่เข้าฐานภาษีซื้อ แต่รวมอยู่ในยอดที่จ่าย"),
                          body, 3)));

    total_ = new QLabel(body);
    total_->setObjectName(QStringLiteral("pt_total"));
    column->addWidget(labelled(QStringLiteral("รวมมูลค่า"), total_, body));

    note_ = new QPlainTextEdit(e.note, body);
    note_->setObjectName(QStringLiteral("pt_note"));
    note_->setAccessibleName(QStringLiteral("หมายเหตุ"));
    note_->setInputMethodHints(DictationTextField::hintsFor(Qt::ImhMultiLine));
    note_->setTabChangesFocus(true);
    note_->setFixedHeight(2 * QFontMetrics(note_->font()).lineSpacing() + 16);
    column->addWidget(labelled(QStringLiteral("หมายเหตุ"), note_, body));
    column->addStretch(1);

    auto* cancelButton = new PosButton(PosButtonKind::outlined, QStringLiteral("ยกเลิก"));
    cancelButton->setObjectName(QStringLiteral("pt_cancel"));
    cancelButton->setOnPressed([this] { cancel(); });
    auto* saveButton = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"));
    saveButton->setObjectName(QStringLiteral("pt_save"));
    saveButton->setOnPressed([this] { save(); });

    auto* title = new QLabel(editing ? QStringLiteral("แก้ไขภาษีซื้อ") : QStringLiteral("บันทึกภาษีซื้อ"));
    auto* editor = new PosEditorPage(title, body, {cancelButton, saveButton}, true, this);
    editor->setMaximumSize(kMaxWidth, kMaxHeight);
    editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // As wide as the window allows up to the limit, centred.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(editor, 100);
    layout->addStretch(1);

    // refreshTotal is also needed on its own: with auto sync off, or when the VAT text comes out
    // unchanged, recalcVat emits nothing that would update the total.
    connect(amount_, &QLineEdit::textChanged, this, [this] {
        recalcVat();
        refreshTotal();
    });
    // A VAT text that recalcVat did not write was typed by the user or set from outside, so auto
    // sync goes off and the figure is kept.
    connect(vat_, &QLineEdit::textChanged, this, [this] {
        if (!recalculating_ && autoSync_) setAutoSync(false);
        refreshTotal();
    });
    connect(nonVat_, &QLineEdit::textChanged, this, [this] { refreshTotal(); });
    connect(autoSyncSwitch_, &QCheckBox::toggled, this, [this](bool on) { setAutoSync(on); });
    connect(creditSwitch_, &QCheckBox::toggled, this, [this](bool on) { setCreditNote(on); });
    // Text set from a suggestion must not start a lookup, which could bring back the list just
    // being dismissed.
    connect(taxId_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!applying_) onTaxIdChanged(text);
    });
    refreshTotal();
}

double PurchaseTaxFormDialog::parse(const QString& text) {
    QString t = text.trimmed();
    const bool negative = t.startsWith(u'-');
    if (negative) t.remove(0, 1);
    const std::optional<double> value = readPlainAmount(t, kMaxWholeDigits, kMaxDecimals);
    if (!value) return 0;
    return negative ? -*value : *value;
}

// For a credit note the total is negative whichever sign was typed: 100, 7 and 50 give 157, shown
// as -157.
double PurchaseTaxFormDialog::signedTotal() const {
    const double sum = parse(amount_->text()) + parse(vat_->text()) + parse(nonVat_->text());
    return creditNote_ ? -std::abs(sum) : sum;
}

void PurchaseTaxFormDialog::recalcVat() {
    if (!autoSync_) return;
    // setText emits textChanged before it returns, so the flag has to be up around this one call;
    // otherwise the VAT handler would take the result for typing and turn auto sync off. An amount
    // of 1000 at 0.07 writes 70.
    recalculating_ = true;
    vat_->setText(purchaseTaxMoney(money::times(parse(amount_->text()), rate_)));
    recalculating_ = false;
}

// Reached from the switch and from typing in the VAT field. In the second case the switch still
// shows the old state, and blocking its signals keeps toggled from calling back here.
void PurchaseTaxFormDialog::setAutoSync(bool on) {
    autoSync_ = on;
    if (autoSyncSwitch_->isChecked() != on) {
        const QSignalBlocker block(autoSyncSwitch_);
        autoSyncSwitch_->setChecked(on);
    }
    // Switching on overwrites the VAT field at once from the current amount; switching off leaves
    // it alone.
    if (on) recalcVat();
}

// The typed amounts stay as they are; only the total changes sign here, and result() applies the
// sign to each amount.
void PurchaseTaxFormDialog::setCreditNote(bool on) {
    creditNote_ = on;
    if (creditSwitch_->isChecked() != on) {
        const QSignalBlocker block(creditSwitch_);
        creditSwitch_->setChecked(on);
    }
    refreshTotal();
}

void PurchaseTaxFormDialog::refreshTotal() {
    const double total = signedTotal();
    total_->setText(purchaseTaxMoney(total));
    PosTheme::thai(PosTheme::color(total < 0 ? PosColors::crimson : PosColors::ink), 24, 800)
        .applyTo(total_);
}

void PurchaseTaxFormDialog::onTaxIdChanged(const QString& text) {
    const QList<PurchaseTaxEntry> next =
        suggest_ ? suggest_(digitsOf(text)) : QList<PurchaseTaxEntry>{};
    const auto joined = [](const QList<PurchaseTaxEntry>& list) {
        QStringList ids;
        for (const auto& e : list) ids << e.id;
        return ids.join(u',');
    };
    // Comparing ids in order is enough to skip the rebuild when another digit leaves the same
    // suppliers, so the existing buttons stay in place.
    if (joined(next) == joined(suggestions_)) return;
    suggestions_ = next;
    showSuggestions();
}

void PurchaseTaxFormDialog::applySupplierSuggestion(const PurchaseTaxEntry& s) {
    applying_ = true;
    taxId_->setText(s.supplierTaxId);
    applying_ = false;
    supplier_->setText(s.supplierName);
    if (!s.branchCode.trimmed().isEmpty()) branch_->setText(s.branchCode);
    // Cleared only after the fields are filled, since s may refer to an element of this list when
    // the caller took it from suggestions().
    suggestions_.clear();
    showSuggestions();
}

void PurchaseTaxFormDialog::showSuggestions() {
    // takeAt hands over the layout item but not its widget, so both are disposed of. The widget
    // goes through deleteLater because this can run inside the pressed handler of one of these
    // buttons.
    while (QLayoutItem* item = suggestionsList_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (qsizetype i = 0; i < suggestions_.size(); ++i) {
        // A copy, not a reference, since the handler below outlives this loop and the list is
        // cleared or replaced later.
        const PurchaseTaxEntry s = suggestions_[i];
        auto* button = new PosButton(PosButtonKind::text,
                                     QStringLiteral("ใช้ข้อมูลผู้ขายเดิม: %1\n%2 · สาขา %3")
                                         .arg(s.supplierName, s.supplierTaxId, s.branchCode),
                                     suggestionsHost_);
        button->setObjectName(QStringLiteral("pt_suggestion_%1").arg(i));
        button->setLabelFont(13, 600);
        button->setOnPressed([this, s] { applySupplierSuggestion(s); });
        suggestionsList_->addWidget(button, 0, Qt::AlignLeft);
    }
    suggestionsHost_->setVisible(!suggestions_.isEmpty());
}

void PurchaseTaxFormDialog::showDate() { dateButton_->setText(purchaseTaxDate(date_)); }

// The picker runs as a detached coroutine; the QPointer lets it notice if the form is destroyed
// while the picker is open.
void PurchaseTaxFormDialog::pickDate() {
    platform::detach(runPick(QPointer<PurchaseTaxFormDialog>(this)),
                     QStringLiteral("purchase tax date pick"));
}

QCoro::Task<void> PurchaseTaxFormDialog::runPick(QPointer<PurchaseTaxFormDialog> self) {
    const auto f = self->date_.fields();
    const QDate current(f.year, f.month, f.day);
    const auto last = self->ctx_->clock().now().toLocal().addDays(365).fields();
    // A stored date outside the usual range widens it rather than being clamped.
    const QDate first = std::min(QDate(2020, 1, 1), current);
    const QDate end = std::max(QDate(last.year, last.month, last.day), current);
    const platform::RouteResult picked =
        co_await openPicker(self, new PosDatePickerDialog(current, first, end));
    const std::optional<QDate> day = platform::resultAs<QDate>(picked);
    // Both are checked after the wait: the form may be gone, and a dismissed picker gives no date.
    if (!self || !day) co_return;
    self->date_ = DateTime::local(day->year(), day->month(), day->day());
    self->showDate();
}

// id and storeId are copied only when editing; for a new document the page assigns both along with
// createdAt.
PurchaseTaxEntry PurchaseTaxFormDialog::result() const {
    PurchaseTaxEntry e;
    if (entry_) {
        e.id = entry_->id;
        e.storeId = entry_->storeId;
    }
    e.invoiceDate = date_;
    e.supplierName = supplier_->text();
    e.supplierTaxId = taxId_->text();
    e.invoiceNo = invoiceNo_->text();
    e.branchCode = branch_->text();
    e.note = note_->toPlainText();
    // Each amount is forced to the sign of the document: on a credit note, 100 and -100 both
    // become -100.
    const auto sign = [this](double v) { return creditNote_ ? -std::abs(v) : std::abs(v); };
    e.amountExVat = sign(parse(amount_->text()));
    e.vatAmount = sign(parse(vat_->text()));
    e.amountNonVat = sign(parse(nonVat_->text()));
    e.isCreditNote = creditNote_;
    return e;
}

// Null when the name is unknown or belongs to a child that is not a QLineEdit, such as pt_note.
QLineEdit* PurchaseTaxFormDialog::field(const QString& objectName) const {
    return findChild<QLineEdit*>(objectName);
}

// Outside a route there is nothing to close and the call does nothing. An empty RouteResult stands
// for cancel, and runEdit on the page then stops without saving. The name hides QWidget::close()
// within this class.
void PurchaseTaxFormDialog::close(std::optional<PurchaseTaxFormResult> result) {
    platform::Route* route = platform::Route::of(this);
    if (!route) return;
    route->close(result ? platform::RouteResult(*result) : platform::RouteResult());
}

void PurchaseTaxFormDialog::save() {
    close(PurchaseTaxFormResult{PurchaseTaxFormResult::Kind::save, result()});
}

void PurchaseTaxFormDialog::requestDelete() {
    if (entry_) close(PurchaseTaxFormResult{PurchaseTaxFormResult::Kind::remove, {}});
}

void PurchaseTaxFormDialog::cancel() { close(std::nullopt); }

}  // namespace korvanta
