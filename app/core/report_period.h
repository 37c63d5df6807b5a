#pragma once
// Periods of shop days for reports, and the shop clock they are read on:
// Thailand time, UTC plus a fixed seven hours whatever the device's zone.

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "platform/state/provider_container.h"
#include "platform/time/date_time.h"
#include "platform/time/time_source.h"

namespace korvanta {

enum class ReportPeriodUnit { day, month, year, range };
inline constexpr std::pair<ReportPeriodUnit, const char*> kReportPeriodUnitNames[] = {
    {ReportPeriodUnit::day, "day"},
    {ReportPeriodUnit::month, "month"},
    {ReportPeriodUnit::year, "year"},
    {ReportPeriodUnit::range, "range"},
};
QString reportPeriodUnitName(ReportPeriodUnit unit);

// The shop's wall clock at an instant (flagged UTC so its fields read as
// shop time).
platform::DateTime reportShopTime(const platform::DateTime& instant);
// The calendar date of reportShopTime.
QDate reportShopDay(const platform::DateTime& instant);

// "ม.ค." .. "ธ.ค.", January first.
const QStringList& reportThaiMonthAbbreviations();

// A period of shop days, both ends inclusive; no start means all time.
// Deliberately without operator==: every new period is a new value.
class ReportPeriod {
public:
    inline static const QString kCustom = QStringLiteral("custom");

    // Throws ArgumentError "วันที่สิ้นสุดก่อนวันที่เริ่มต้น" when end is before start.
    ReportPeriod(QDate start, QDate end, QString preset = kCustom);
    static ReportPeriod allTime();
    static ReportPeriod month(QDate date);
    static ReportPeriod year(QDate date);
    // From the 1st of the current shop month to today, preset "month".
    static ReportPeriod forPreset(const platform::Clock& clock);

    const std::optional<QDate>& start() const { return start_; }
    const std::optional<QDate>& end() const { return end_; }
    const QString& preset() const { return preset_; }
    bool isAllTime() const { return !start_.has_value(); }

    bool contains(const platform::DateTime& instant) const;
    ReportPeriodUnit unit() const;
    // The day after the last day; none for all time.
    std::optional<QDate> exclusiveEnd() const;
    // Shop midnight of the first day and of the day after the last (UTC
    // instants); none for all time.
    std::optional<platform::DateTime> startInstant() const;
    std::optional<platform::DateTime> endExclusiveInstant() const;
    // The same two instants, tested without reading calendar fields: for
    // each of a year's sales.
    struct InstantRange {
        std::optional<qint64> fromMicros;  // none: all time
        qint64 untilMicros = 0;
        bool holds(const platform::DateTime& t) const {
            return !fromMicros || (t.micros() >= *fromMicros && t.micros() < untilMicros);
        }
    };
    InstantRange instantRange() const;

    static QString dateLabel(QDate date);  // dd/MM/yyyy
    QString label() const;
    QString selectionLabel() const;
    QString fileLabel() const;

private:
    ReportPeriod() = default;
    std::optional<QDate> start_;
    std::optional<QDate> end_;
    QString preset_ = kCustom;
};

// The period chosen on the report screens, one per engine.
inline const platform::StateProvider<ReportPeriod> reportPeriodProvider{
    "reportPeriod",
    [](platform::Ref& ref) { return ReportPeriod::forPreset(ref.engine().clock()); }};

}  // namespace korvanta
