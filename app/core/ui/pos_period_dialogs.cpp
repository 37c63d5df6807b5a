/*
 * Implements modal pickers for a day, a time, a range, and a month or year. A caller constructs
 * one and passes it to openPicker, which shows it through showFormDialog when a root navigator
 * exists and otherwise opens it as an ordinary dialog. The confirm and cancel buttons leave
 * through closeWith, cancel with an empty value. That value travels through the route if there is
 * one, else through result_, which openPicker reads when the dialog finishes.
 */
#include "app/core/ui/pos_period_dialogs.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTextCharFormat>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/report_period.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "platform/router/navigator.h"

namespace korvanta {

using platform::RouteResult;

namespace {

QLabel* helpLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QStringLiteral("pos_picker_help"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 14, 600).applyTo(l);
    return l;
}

// The buttons are children of parent, but the returned layout has no owner until the caller adds
// it to its own layout.
QHBoxLayout* buttonRow(QWidget* parent, const QString& namePrefix, const QString& confirmText,
                       std::function<void()> onCancel, std::function<void()> onConfirm) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), parent);
    cancel->setObjectName(namePrefix + QStringLiteral("_cancel"));
    cancel->setOnPressed(std::move(onCancel));
    auto* ok = new PosButton(PosButtonKind::text, confirmText, parent);
    ok->setObjectName(namePrefix + QStringLiteral("_confirm"));
    ok->setOnPressed(std::move(onConfirm));
    row->addWidget(cancel);
    row->addWidget(ok);
    return row;
}

// Sets the limits before the caller selects a day, because the selected date has to lie inside
// them.
QCalendarWidget* makeCalendar(QDate first, QDate last, QWidget* parent) {
    auto* c = new QCalendarWidget(parent);
    c->setLocale(QLocale(QLocale::Thai, QLocale::Thailand));
    c->setMinimumDate(first);
    c->setMaximumDate(last);
    c->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    c->setGridVisible(false);
    return c;
}

}  // namespace

PosPickerDialog::PosPickerDialog(QWidget* parent) : QDialog(parent) { setModal(true); }

// With a route the value goes straight to it and result_ stays empty, so result() tells something
// only for a dialog shown without a route.
void PosPickerDialog::closeWith(RouteResult value) {
    if (platform::Route* route = platform::Route::of(this)) {
        route->close(std::move(value));
        return;
    }
    // Stored before accept() or reject(), because both emit finished() at once and openPicker
    // reads result() in that handler.
    result_ = std::move(value);
    if (result_.has_value())
        accept();
    else
        reject();
}

// Takes a dialog that is already built. The root navigator is checked here first, so
// showFormDialog does not throw for a missing one.
QCoro::Task<RouteResult> openPicker(QWidget* from, PosPickerDialog* dialog) {
    if (platform::Navigator::rootOf(from)) {
        co_return co_await showFormDialog(from, [dialog] { return dialog; });
    }
    // No navigator: a window-modal dialog of from's window.
    QPointer<PosPickerDialog> guard(dialog);
    // open() returns immediately, so this completer carries the value from the finished() handler
    // to the waiting coroutine.
    platform::Completer<RouteResult> done;
    // setParent() replaces the window flags, so the old ones are passed again with Qt::Dialog;
    // without it the picker would become an embedded child of the window. A dialog that already
    // has a parent keeps it.
    if (from && !dialog->parentWidget())
        dialog->setParent(from->window(), dialog->windowFlags() | Qt::Dialog);
    // Escape also ends here, with result_ untouched and therefore empty. deleteLater() is needed
    // because the dialog is still running its own code while it emits this signal.
    QObject::connect(dialog, &QDialog::finished, dialog, [done, guard](int) mutable {
        done.complete(guard ? guard->result() : RouteResult{});
        if (guard) guard->deleteLater();
    });
    dialog->open();
    co_return co_await done.future();
}

PosDatePickerDialog::PosDatePickerDialog(QDate initial, QDate first, QDate last, QWidget* parent)
    : PosPickerDialog(parent) {
    setObjectName(QStringLiteral("pos_date_picker"));
    setWindowTitle(QStringLiteral("เลือกวันที่"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 12);
    v->addWidget(helpLabel(QStringLiteral("เลือกวันที่"), this));
    calendar_ = makeCalendar(first, last, this);
    calendar_->setObjectName(QStringLiteral("pos_date_picker_calendar"));
    calendar_->setSelectedDate(initial);
    v->addWidget(calendar_);
    v->addLayout(buttonRow(
        this, QStringLiteral("pos_date_picker"), QStringLiteral("เลือก"), [this] { closeWith({}); },
        [this] { confirm(); }));
}

// With no click in between, this answers the day that was preselected.
void PosDatePickerDialog::confirm() { closeWith(RouteResult(calendar_->selectedDate())); }

PosTimePickerDialog::PosTimePickerDialog(QTime initial, QWidget* parent) : PosPickerDialog(parent) {
    setObjectName(QStringLiteral("pos_time_picker"));
    setWindowTitle(QStringLiteral("เลือกเวลา"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 12);
    v->addWidget(helpLabel(QStringLiteral("เลือกเวลา"), this));
    // Entry i shows i padded to two digits, so the index equals the value: index 7 reads "07".
    // confirm() depends on this when it reads currentIndex().
    const auto twoDigitBox = [this](int count, int current, const char* name) {
        auto* box = new QComboBox(this);
        box->setObjectName(QLatin1String(name));
        for (int i = 0; i < count; ++i)
            box->addItem(QStringLiteral("%1").arg(i, 2, 10, QChar(u'0')), i);
        box->setCurrentIndex(std::clamp(current, 0, count - 1));
        return box;
    };
    // An invalid time has an hour and minute of -1, so the picker starts at 00:00 instead.
    const QTime start = initial.isValid() ? initial : QTime(0, 0);
    hour_ = twoDigitBox(24, start.hour(), "pos_time_picker_hour");
    minute_ = twoDigitBox(60, start.minute(), "pos_time_picker_minute");
    auto* row = new QHBoxLayout;
    row->addWidget(hour_, 1);
    row->addWidget(new QLabel(QStringLiteral(":"), this));
    row->addWidget(minute_, 1);
    v->addLayout(row);
    v->addLayout(buttonRow(
        this, QStringLiteral("pos_time_picker"), QStringLiteral("เลือก"), [this] { closeWith({}); },
        [this] { confirm(); }));
}

void PosTimePickerDialog::confirm() {
    // Indexes 7 and 5 give 07:05.
    closeWith(RouteResult(QTime(hour_->currentIndex(), minute_->currentIndex())));
}

PosDateRangePickerDialog::PosDateRangePickerDialog(QDate start, std::optional<QDate> end,
                                                   QDate first, QDate last, QWidget* parent)
    : PosPickerDialog(parent), start_(start), end_(end) {
    setObjectName(QStringLiteral("pos_date_range_picker"));
    setWindowTitle(QStringLiteral("เลือกวันเริ่มต้นและวันสิ้นสุด"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 12);
    v->addWidget(helpLabel(QStringLiteral("เลือกวันเริ่มต้นและวันสิ้นสุด"), this));
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("pos_date_range_summary"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 18, 700).applyTo(summary_);
    v->addWidget(summary_);
    calendar_ = makeCalendar(first, last, this);
    calendar_->setObjectName(QStringLiteral("pos_date_range_calendar"));
    calendar_->setSelectedDate(start);
    // clicked() also fires when the same day is clicked again, which a one-day range needs;
    // selectionChanged() would stay silent. Selecting the start day in code above does not emit
    // it.
    connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate d) { pickDay(d); });
    v->addWidget(calendar_);
    v->addLayout(buttonRow(
        this, QStringLiteral("pos_date_range_picker"), QStringLiteral("ใช้ช่วงวันที่นี้"),
        [this] { closeWith({}); }, [this] { confirm(); }));
    // Runs last because it writes to both summary_ and calendar_.
    refresh();
}

// An empty end_ means the range waits for its second click. With 5 to 9 shown, clicking 12 starts
// a new range at 12; then 15 gives 12 to 15, 12 again gives the single day, and 10 starts over
// from 10. So clicks never put the end before the start.
void PosDateRangePickerDialog::pickDay(QDate day) {
    if (!day.isValid()) return;
    if (end_ || day < start_) {
        start_ = day;
        end_.reset();
    } else {
        end_ = day;
    }
    refresh();
}

void PosDateRangePickerDialog::refresh() {
    const QDate last = end_.value_or(start_);
    summary_->setText(ReportPeriod::dateLabel(start_) + QStringLiteral(" \u2013 ") +
                      (end_ ? ReportPeriod::dateLabel(*end_) : QStringLiteral("…")));
    // A null date clears the formats of all days, removing the highlight of the previous range
    // before the new one is painted.
    calendar_->setDateTextFormat(QDate(), QTextCharFormat());
    QTextCharFormat inRange;
    inRange.setBackground(PosTheme::color(PosColors::paleRose));
    inRange.setForeground(PosTheme::color(PosColors::deepCrimson));
    // The validity test ends the loop for a null start: addDays() on a null date stays null, and
    // null compares as not later than last, so the loop would not stop by itself.
    for (QDate d = start_; d <= last && d.isValid(); d = d.addDays(1))
        calendar_->setDateTextFormat(d, inRange);
}

// A range with no second click closes as one day: start 12 without an end answers 12 to 12.
void PosDateRangePickerDialog::confirm() {
    closeWith(RouteResult(PosDateRange{start_, end_.value_or(start_)}));
}

PosMonthYearDialog::PosMonthYearDialog(bool withMonth, QDate initial, QDate latest,
                                       const QString& keyPrefix, QWidget* parent)
    : PosPickerDialog(parent), latest_(latest), prefix_(keyPrefix) {
    setObjectName(QStringLiteral("pos_month_year_dialog"));
    setWindowTitle(withMonth ? QStringLiteral("เลือกเดือน") : QStringLiteral("เลือกปี"));
    setFixedWidth(280);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 20, 20, 12);
    auto* title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("pos_month_year_title"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 22, 400).applyTo(title);
    v->addWidget(title);
    v->addWidget(helpLabel(QStringLiteral("ปี"), this));
    year_ = new QComboBox(this);
    year_->setObjectName(keyPrefix + QStringLiteral("_choose_year"));
    // Newest year first, so index 0 is the latest allowed year. latest has to fall in 2000 or
    // later for the list to have entries.
    for (int y = latest.year(); y >= 2000; --y) year_->addItem(QString::number(y), y);
    v->addWidget(year_);
    // Set before selectYear(), which limits this month and fills the month list from it.
    month_value_ = initial.month();
    if (withMonth) {
        v->addSpacing(12);
        v->addWidget(helpLabel(QStringLiteral("เดือน"), this));
        month_ = new QComboBox(this);
        v->addWidget(month_);
        // activated() fires only for a user's choice, so refilling the list in code does not
        // overwrite month_value_.
        connect(month_, &QComboBox::activated, this,
                [this](int index) { month_value_ = month_->itemData(index).toInt(); });
    }
    selectYear(initial.year());
    connect(year_, &QComboBox::activated, this,
            [this](int index) { selectYear(year_->itemData(index).toInt()); });
    v->addLayout(buttonRow(
        this, QStringLiteral("pos_month_year"), QStringLiteral("เลือก"), [this] { closeWith({}); },
        [this] { confirm(); }));
}

int PosMonthYearDialog::selectedYear() const { return year_->currentData().toInt(); }

// The year dialog has no month box and answers 1, so its confirm() yields 1 January of the year.
int PosMonthYearDialog::selectedMonth() const { return month_ ? month_value_ : 1; }

// Limits the year to the list, then the month to the year. With latest in March 2025 and August
// 2024 chosen, switching to 2025 moves the month to March and lists three months. Going back to
// 2024 keeps March, since the earlier choice is not remembered.
void PosMonthYearDialog::selectYear(int year) {
    const int index = year_->findData(qBound(2000, year, latest_.year()));
    year_->setCurrentIndex(index < 0 ? 0 : index);
    // A month after the latest allowed one moves back to it.
    if (selectedYear() == latest_.year() && month_value_ > latest_.month())
        month_value_ = latest_.month();
    fillMonths();
}

// Does nothing in the year dialog or for a month not listed for the current year.
// setCurrentIndex() does not emit activated(), so month_value_ is updated by hand.
void PosMonthYearDialog::selectMonth(int month) {
    if (!month_) return;
    const int index = month_->findData(month);
    if (index < 0) return;
    month_->setCurrentIndex(index);
    month_value_ = month;
}

// Rebuilds the list for the selected year. clear() loses the box's own selection, which is why the
// month lives in month_value_ and is restored at the end; month 8 returns to index 7.
void PosMonthYearDialog::fillMonths() {
    if (!month_) return;
    // The object name contains the year, so it changes with each newly selected year.
    month_->setObjectName(prefix_ + QStringLiteral("_choose_month_") +
                          QString::number(selectedYear()));
    const int last = selectedYear() == latest_.year() ? latest_.month() : 12;
    month_->clear();
    const QStringList& names = reportThaiMonthAbbreviations();
    for (int m = 1; m <= last; ++m) month_->addItem(names.at(m - 1), m);
    month_->setCurrentIndex(qBound(0, month_value_ - 1, last - 1));
}

// Always the first day of the month; the caller decides whether the date stands for a month or a
// year.
void PosMonthYearDialog::confirm() {
    closeWith(RouteResult(QDate(selectedYear(), selectedMonth(), 1)));
}

}  // namespace korvanta
