/*
 * Builds the form for one expense and turns what was entered into an ExpenseDraft for the owner's
 * callback. The pay day, category and pay method live in fields that the setters keep in step with
 * the label and chips, while the typed texts stay in their widgets until save() collects them.
 * Saving and date picking run as detached coroutines that hold the sheet through a QPointer,
 * because it can be destroyed while they wait. saving_ spans one save from its start to its result
 * and blocks a second one.
 */
#include "app/features/admin/expenses/expense_editor_sheet.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_number_validator.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/core/ui/ui_time.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"

namespace korvanta {

using platform::DateTime;

namespace {

// The calendar day is taken after conversion to local time, since the same instant can fall on
// different days: 18:30 UTC is already 01:30 of the next day at UTC+7.
QDate localDay(const DateTime& at) {
    const DateTime::Fields f = at.toLocal().fields();
    return QDate(f.year, f.month, f.day);
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(label);
    return label;
}

QLineEdit* field(const char* name, const QString& label, const QString& value, QWidget* parent) {
    auto* edit = new QLineEdit(value, parent);
    edit->setObjectName(QLatin1String(name));
    edit->setAccessibleName(label);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    return edit;
}

}  // namespace

// NaN and infinity give an empty field. An amount within 1e-9 of a whole number is printed as an
// integer, so 250.0 becomes "250", while 99.5 keeps both decimals as "99.50".
QString ExpenseEditorSheet::amountText(double amount) {
    if (!std::isfinite(amount)) return {};
    if (std::fabs(amount - std::round(amount)) < 1e-9)
        return QString::number(qint64(std::llround(amount)));
    return QString::number(amount, 'f', kAmountDecimals);
}

// Zero stands for everything unreadable, and save() refuses zero, so callers need no separate
// error. "1,250.50" loses its comma and reads as 1250.5; "-5" and "1.234" fail the pattern and
// read as 0.
double ExpenseEditorSheet::readAmount(const QString& text) {
    QString plain = text.trimmed();
    plain.remove(u',');
    // What the field lets through, nothing longer: a pasted or set text of
    // hundreds of digits would read as infinity.
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9]{0,9}(\\.[0-9]{0,%1})?").arg(kAmountDecimals)));
    if (!shape.match(plain).hasMatch()) return 0;
    bool ok = false;
    const double value = plain.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

// The hour and minute are read in local time and put back in local time, so a payment at 14:35:20
// moved to another day lands on 14:35:00 there. The day must be valid; runPickDate checks that
// before calling.
DateTime ExpenseEditorSheet::onDay(const DateTime& spentAt, QDate day) {
    const DateTime::Fields f = spentAt.toLocal().fields();
    return DateTime::local(day.year(), day.month(), day.day(), f.hour, f.minute, 0);
}

// With no existing expense the fields start from now, category other and cash. The widgets are
// built first and filled from these fields by the three setter calls at the end.
ExpenseEditorSheet::ExpenseEditorSheet(std::optional<ShopExpense> existing, QString staffName,
                                       DateTime now, SaveCallback onSave, QWidget* parent)
    : QWidget(parent),
      onSave_(std::move(onSave)),
      spentAt_(existing ? existing->spentAt : now),
      category_(existing ? existing->category : ExpenseCategory::other),
      payMethod_(existing ? existing->payMethod : ExpensePayMethod::cash) {
    setObjectName(QStringLiteral("expense_editor"));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("expense_editor_content"));
    content->setAutoFillBackground(false);
    // The scroll area takes ownership of content here, which is why content was created without a
    // parent.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(8);

    auto* heading = new QLabel(
        existing ? QStringLiteral("แก้ไขค่าใช้จ่าย") : QStringLiteral("เพิ่มค่าใช้จ่าย"), content);
    heading->setObjectName(QStringLiteral("expense_heading"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 18, 800).applyTo(heading);
    column->addWidget(heading);

    column->addWidget(caption(QStringLiteral("หัวข้อ / รายการ"), content));
    title_ = field("expense_title", QStringLiteral("หัวข้อ / รายการ"),
                   existing ? existing->title : QString(), content);
    column->addWidget(title_);

    column->addWidget(caption(QStringLiteral("จำนวนเงิน (บาท)"), content));
    amount_ = field("expense_amount", QStringLiteral("จำนวนเงิน (บาท)"),
                    existing ? amountText(existing->amount) : QString(), content);
    // The validator restrains typing only; text set from code passes it by, so readAmount checks
    // the shape again.
    amount_->setValidator(posNumberValidator(kAmountDecimals, amount_));
    amount_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Lets eventFilter see mouse releases on this field.
    amount_->installEventFilter(this);
    column->addWidget(amount_);

    // The pay day and its picker.
    auto* dateBox = new QWidget(content);
    dateBox->setObjectName(QStringLiteral("expense_date_box"));
    // The selector names this one box, so the border and radius are not inherited by the labels
    // and button inside it.
    dateBox->setStyleSheet(QStringLiteral("QWidget#expense_date_box { background: white; "
                                          "border: 1px solid %1; border-radius: 14px; }")
                               .arg(PosTheme::color(PosColors::line).name()));
    auto* dateRow = new QHBoxLayout(dateBox);
    dateRow->setContentsMargins(14, 6, 6, 6);
    auto* dateTexts = new QVBoxLayout;
    dateTexts->setSpacing(0);
    dateTexts->addWidget(caption(QStringLiteral("วันที่จ่าย"), dateBox));
    date_ = new QLabel(dateBox);
    date_->setObjectName(QStringLiteral("expense_date"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 16, 700).applyTo(date_);
    dateTexts->addWidget(date_);
    dateRow->addLayout(dateTexts, 1);
    auto* pick = new PosButton(PosButtonKind::outlined, QStringLiteral("เลือกวัน"), dateBox);
    pick->setObjectName(QStringLiteral("expense_pick_date"));
    pick->setMaterialIcon(MaterialIcon::calendarToday, 18);
    pick->setOnPressed([this] { pickDate(); });
    dateRow->addWidget(pick);
    column->addWidget(dateBox);

    // Builds one captioned row of chips from a table of value and name pairs. Chips are appended
    // in table order, and selectCategory and selectPayMethod rely on that: chip i belongs to table
    // entry i.
    const auto chipRow = [&](const QString& label, auto& chips, const auto& names,
                             const char* prefix, auto labelOf, auto select) {
        column->addWidget(caption(label, content));
        auto* box = new QWidget(content);
        auto* wrap = new PosWrapLayout(box, 8, 8);
        for (const auto& [value, name] : names) {
            auto* chip = new PosChip(labelOf(value), std::nullopt, box);
            chip->setObjectName(QLatin1String(prefix) + QLatin1String(name));
            // The value and the member pointer are captured by copy, because the loop variables
            // are gone by the time a chip is clicked.
            QObject::connect(chip, &QAbstractButton::clicked, this,
                             [this, select, v = value] { (this->*select)(v); });
            wrap->addWidget(chip);
            chips.append(chip);
        }
        column->addWidget(box);
    };
    chipRow(QStringLiteral("หมวด"), categoryChips_, kExpenseCategoryNames, "expense_category_",
            &expenseCategoryLabel, &ExpenseEditorSheet::selectCategory);
    chipRow(QStringLiteral("ชำระด้วย"), payChips_, kExpensePayMethodNames, "expense_pay_",
            &expensePayMethodLabel, &ExpenseEditorSheet::selectPayMethod);

    column->addWidget(caption(QStringLiteral("หมายเหตุ"), content));
    note_ = new QPlainTextEdit(existing ? existing->note : QString(), content);
    note_->setObjectName(QStringLiteral("expense_note"));
    note_->setAccessibleName(QStringLiteral("หมายเหตุ"));
    // Tab moves on to the next field instead of being typed into the note.
    note_->setTabChangesFocus(true);
    // The height follows the font: two text lines plus 18 pixels for the frame and margins.
    const int line = QFontMetrics(note_->font()).lineSpacing();
    note_->setFixedHeight(2 * line + 18);
    column->addWidget(note_);

    column->addWidget(caption(QStringLiteral("ผู้บันทึก"), content));
    // An existing expense keeps its recorder, even an empty one.
    actor_ = field("expense_actor", QStringLiteral("ผู้บันทึก"), existing ? existing->actor : staffName,
                   content);
    column->addWidget(actor_);

    column->addSpacing(8);
    saveButton_ = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), content);
    saveButton_->setObjectName(QStringLiteral("expense_save"));
    saveButton_->setMinimumTouchSize({0, 52});
    saveButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    saveButton_->setOnPressed([this] { save(); });
    column->addWidget(saveButton_);
    column->addStretch(1);

    // These calls write the date label and mark the chips, so they must come after all of those
    // widgets exist.
    setSpentAt(spentAt_);
    selectCategory(category_);
    selectPayMethod(payMethod_);
}

// Chip taps and the constructor both come through here, so the field and the marked chip cannot
// drift apart. Setting every chip also clears the previous choice.
void ExpenseEditorSheet::selectCategory(ExpenseCategory category) {
    category_ = category;
    for (qsizetype i = 0; i < categoryChips_.size(); ++i)
        categoryChips_[i]->setSelected(kExpenseCategoryNames[i].first == category);
}

// Works like selectCategory, with payChips_ matched by position to kExpensePayMethodNames.
void ExpenseEditorSheet::selectPayMethod(ExpensePayMethod method) {
    payMethod_ = method;
    for (qsizetype i = 0; i < payChips_.size(); ++i)
        payChips_[i]->setSelected(kExpensePayMethodNames[i].first == method);
}

// The label shows the local day with no zero padding, for example 5/3/2031 for the fifth of March.
// The time of day is kept in spentAt_ but not shown.
void ExpenseEditorSheet::setSpentAt(const DateTime& at) {
    spentAt_ = at;
    const QDate day = localDay(at);
    date_->setText(QStringLiteral("%1/%2/%3").arg(day.day()).arg(day.month()).arg(day.year()));
}

bool ExpenseEditorSheet::eventFilter(QObject* watched, QEvent* event) {
    // A tap on a zero amount selects it, so typing replaces it.
    if (watched == amount_ && event->type() == QEvent::MouseButtonRelease) {
        bool ok = false;
        const double value = amount_->text().trimmed().toDouble(&ok);
        if (ok && value == 0)
            QTimer::singleShot(0, amount_, [edit = amount_] { edit->selectAll(); });
    }
    return QWidget::eventFilter(watched, event);
}

void ExpenseEditorSheet::pickDate() {
    platform::detach(runPickDate(QPointer<ExpenseEditorSheet>(this)),
                     QStringLiteral("expense date pick"));
}

// The picker starts on the current pay day and allows days from the start of 2020 up to 24 hours
// from now.
QCoro::Task<void> ExpenseEditorSheet::runPickDate(QPointer<ExpenseEditorSheet> self) {
    if (!self) co_return;
    const DateTime now = uiClock(self).now();
    auto* dialog = new PosDatePickerDialog(localDay(self->spentAt_), QDate(2020, 1, 1),
                                           localDay(now.addSecs(24 * 3600)));
    // The dialog's texts are reached by object name; if a part is not found, its own text simply
    // stays.
    if (auto* help = dialog->findChild<QLabel*>(QStringLiteral("pos_picker_help")))
        help->setText(QStringLiteral("เลือกวันที่จ่าย"));
    if (auto* ok = dialog->findChild<QAbstractButton*>(QStringLiteral("pos_date_picker_confirm")))
        ok->setText(QStringLiteral("ตกลง"));
    const platform::RouteResult answer = co_await openPicker(self, dialog);
    const std::optional<QDate> day = platform::resultAs<QDate>(answer);
    // The sheet may have gone while the picker was open, so self is checked again before use. An
    // answer without a valid day leaves the pay day unchanged.
    if (!self || !day || !day->isValid()) co_return;
    self->setSpentAt(onDay(self->spentAt_, *day));
}

// Without a messenger for this widget the text is dropped silently.
void ExpenseEditorSheet::notice(const QString& text) {
    PosNoticeMessenger* messenger = PosNotice::maybeOf(this);
    if (!messenger) return;
    PosSnackBar bar;
    bar.text = text;
    messenger->showSnackBar(bar);
}

void ExpenseEditorSheet::setSaving(bool on) {
    saving_ = on;
    saveButton_->setText(on ? QStringLiteral("กำลังบันทึก…") : QStringLiteral("บันทึก"));
    saveButton_->setEnabled(!on);
}

// The title is checked before the amount, so with both missing only the title is asked for. A
// refused entry returns before saving_ is set, which leaves the button usable.
void ExpenseEditorSheet::save() {
    if (saving_) return;
    const QString title = title_->text().trimmed();
    const double amount = readAmount(amount_->text());
    if (title.isEmpty()) {
        notice(QStringLiteral("ใส่หัวข้อรายการ"));
        return;
    }
    // Covers a typed zero as well as text that readAmount could not read.
    if (!(amount > 0)) {
        notice(QStringLiteral("ใส่จำนวนเงินให้มากกว่า 0"));
        return;
    }
    ExpenseDraft draft{title,
                       amount,
                       spentAt_,
                       category_,
                       payMethod_,
                       note_->toPlainText().trimmed(),
                       actor_->text().trimmed()};
    // Must come before runSave is called: a QCoro task starts running at once, and a save that
    // finished immediately would otherwise have its reset overwritten, leaving the button
    // disabled.
    setSaving(true);
    platform::detach(runSave(QPointer<ExpenseEditorSheet>(this), std::move(draft)),
                     QStringLiteral("expense save"));
}

QCoro::Task<void> ExpenseEditorSheet::runSave(QPointer<ExpenseEditorSheet> self,
                                              ExpenseDraft draft) {
    // The callback is copied into the coroutine, so it stays alive during the await even if the
    // sheet and its onSave_ are destroyed.
    const SaveCallback onSave = self->onSave_;
    bool saved = false;
    QString refusal;
    try {
        co_await onSave(std::move(draft));
        saved = true;
    } catch (const platform::StateError& e) {
        // A StateError carries a message meant for the user; it is held until the sheet is known
        // to be alive.
        refusal = e.message();
    } catch (const std::exception& e) {
        // The store said nothing the shop can act on; the editor stays open.
        platform::debugLog(QStringLiteral("expense save failed: ") + platform::errorTypeName(e));
    }
    // The save itself is complete or failed by now; only the updates to the screen are skipped
    // when the sheet is gone.
    if (!self) co_return;
    self->setSaving(false);
    if (!refusal.isEmpty()) self->notice(refusal);
    if (!saved) co_return;
    // Reached only after a successful save, so a failure keeps the entered values on screen.
    if (platform::Route* route = platform::Route::of(self)) route->close();
}

}  // namespace korvanta
