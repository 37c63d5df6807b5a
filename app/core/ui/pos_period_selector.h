#pragma once
// The control with which report, expense and tax screens choose their
// period: a day, a month, a year or a range of shop days between
// 1 January 2000 and the latest allowed date. It stores nothing: it shows
// the period it is given and reports a newly chosen one to its owner.

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/report_period.h"

class QMenu;

namespace korvanta {

class PosChip;
class PosWrapLayout;

struct PosPeriodSelectorOptions {
    ReportPeriod period = ReportPeriod::allTime();
    std::function<void(const ReportPeriod&)> onChanged;
    // None: 31 December of the year after the current shop year.
    std::optional<QDate> latestAllowedDate;
    QString keyPrefix = QStringLiteral("report");
    bool compact = false;
    QList<QWidget*> extraViews;
};

class PosPeriodSelector : public QWidget {
    Q_OBJECT
public:
    static QDate firstAllowedDate() { return QDate(2000, 1, 1); }

    explicit PosPeriodSelector(PosPeriodSelectorOptions options, QWidget* parent = nullptr);

    // The owner shows the period it holds now.
    void setPeriod(const ReportPeriod& period);
    const ReportPeriod& period() const { return options_.period; }
    QString keyPrefix() const { return options_.keyPrefix; }

    QDate latestAllowedDate() const;
    QDate clamp(QDate date) const;
    // The period's start, or today's shop day for all time; clamped.
    QDate anchor() const;
    QDate today() const;

    // The unit's face text in the compact drop-down.
    static QString unitLabel(ReportPeriodUnit unit);

    // The user's choices.
    void selectUnit(ReportPeriodUnit unit);
    QCoro::Task<void> pickPeriod();
    QCoro::Task<void> pickRange();

    QMenu* unitMenu() const { return unitMenu_; }
    QString unitFaceText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void refresh();
    void report(const ReportPeriod& period);
    QCoro::Task<void> pickDay();
    QCoro::Task<void> pickMonthOrYear(bool month);

    PosPeriodSelectorOptions options_;
    PosWrapLayout* wrap_ = nullptr;
    QList<PosChip*> unitChips_;
    PosChip* periodChip_ = nullptr;
    QWidget* unitDropDown_ = nullptr;
    QMenu* unitMenu_ = nullptr;
};

}  // namespace korvanta
