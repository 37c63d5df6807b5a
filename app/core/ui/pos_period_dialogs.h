#pragma once
// The pickers of the period selector: one date, a range of dates, a month
// or a year; and a time of day. Each closes its route with its choice (a
// QDate, a PosDateRange or a QTime), or with nothing when cancelled.

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDialog>
#include <QTime>
#include <optional>

#include "platform/router/route.h"

class QCalendarWidget;
class QComboBox;
class QLabel;

namespace korvanta {

struct PosDateRange {
    QDate start;
    QDate end;
};

// Base of the pickers: closes its route (or itself, outside a navigator)
// with a value.
class PosPickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit PosPickerDialog(QWidget* parent = nullptr);
    const platform::RouteResult& result() const { return result_; }
    void closeWith(platform::RouteResult value);

private:
    platform::RouteResult result_;
};

// Opens a picker over from: on its root navigator when there is one,
// otherwise as a window-modal dialog. Answers the picker's value.
QCoro::Task<platform::RouteResult> openPicker(QWidget* from, PosPickerDialog* dialog);

class PosDatePickerDialog : public PosPickerDialog {
    Q_OBJECT
public:
    PosDatePickerDialog(QDate initial, QDate first, QDate last, QWidget* parent = nullptr);
    QCalendarWidget* calendar() const { return calendar_; }
    void confirm();

private:
    QCalendarWidget* calendar_;
};

// An hour and a minute; closes with a QTime (seconds 0).
class PosTimePickerDialog : public PosPickerDialog {
    Q_OBJECT
public:
    explicit PosTimePickerDialog(QTime initial, QWidget* parent = nullptr);
    QComboBox* hourBox() const { return hour_; }
    QComboBox* minuteBox() const { return minute_; }
    void confirm();

private:
    QComboBox* hour_;
    QComboBox* minute_;
};

class PosDateRangePickerDialog : public PosPickerDialog {
    Q_OBJECT
public:
    PosDateRangePickerDialog(QDate start, std::optional<QDate> end, QDate first, QDate last,
                             QWidget* parent = nullptr);
    QCalendarWidget* calendar() const { return calendar_; }
    QDate rangeStart() const { return start_; }
    std::optional<QDate> rangeEnd() const { return end_; }
    // A click: starts a new range, or ends the one begun.
    void pickDay(QDate day);
    void confirm();

private:
    void refresh();
    QCalendarWidget* calendar_;
    QLabel* summary_;
    QDate start_;
    std::optional<QDate> end_;
};

class PosMonthYearDialog : public PosPickerDialog {
    Q_OBJECT
public:
    // withMonth: the month dialog ("เลือกเดือน"); else the year dialog.
    PosMonthYearDialog(bool withMonth, QDate initial, QDate latest, const QString& keyPrefix,
                       QWidget* parent = nullptr);
    QComboBox* yearBox() const { return year_; }
    QComboBox* monthBox() const { return month_; }
    int selectedYear() const;
    int selectedMonth() const;
    void selectYear(int year);
    void selectMonth(int month);
    void confirm();

private:
    void fillMonths();
    QDate latest_;
    QString prefix_;
    QComboBox* year_;
    QComboBox* month_ = nullptr;
    int month_value_ = 1;
};

}  // namespace korvanta
