/*
 * Turns a choice of shop days into tests, instants and labels for reports. A period has either
 * both ends or neither, and neither means all time, so checking one end is enough before reading
 * both. Sales can be tested by calendar day or, more cheaply, by a half-open range of UTC
 * instants.
 */
#include "app/core/report_period.h"

#include "platform/errors/errors.h"

namespace korvanta {

QString reportPeriodUnitName(ReportPeriodUnit unit) {
    for (const auto& [value, name] : kReportPeriodUnitNames)
        if (value == unit) return QString::fromLatin1(name);
    return {};
}

platform::DateTime reportShopTime(const platform::DateTime& instant) {
    return platform::Clock::toShopTime(instant.toUtc());
}

// The shop day can differ from the UTC day: 18:00 UTC on 29 February 2024 is 01:00 on 1 March in
// the shop.
QDate reportShopDay(const platform::DateTime& instant) {
    const auto f = reportShopTime(instant).fields();
    return QDate(f.year, f.month, f.day);
}

const QStringList& reportThaiMonthAbbreviations() {
    static const QStringList kMonths{
        QStringLiteral("ม.ค."),  QStringLiteral("ก.พ."), QStringLiteral("มี.ค."),
        QStringLiteral("เม.ย."), QStringLiteral("พ.ค."), QStringLiteral("มิ.ย."),
        QStringLiteral("ก.ค."),  QStringLiteral("ส.ค."), QStringLiteral("ก.ย."),
        QStringLiteral("ต.ค."),  QStringLiteral("พ.ย."), QStringLiteral("ธ.ค.")};
    return kMonths;
}

// The only way to make a period with dates, so every dated period has valid ends in order.
ReportPeriod::ReportPeriod(QDate start, QDate end, QString preset)
    : start_(start), end_(end), preset_(std::move(preset)) {
    if (!start.isValid() || !end.isValid())
        throw platform::ArgumentError(QStringLiteral("วันที่ไม่ถูกต้อง"));
    if (end < start) throw platform::ArgumentError(QStringLiteral("วันที่สิ้นสุดก่อนวันที่เริ่มต้น"));
}

ReportPeriod ReportPeriod::allTime() { return ReportPeriod(); }

ReportPeriod ReportPeriod::month(QDate date) {
    const QDate first(date.year(), date.month(), 1);
    // Stepping back from the next month's first day handles month lengths: February 2024 ends on
    // the 29th.
    return ReportPeriod(first, first.addMonths(1).addDays(-1), QStringLiteral("month"));
}

ReportPeriod ReportPeriod::year(QDate date) {
    return ReportPeriod(QDate(date.year(), 1, 1), QDate(date.year(), 12, 31),
                        QStringLiteral("year"));
}

ReportPeriod ReportPeriod::forPreset(const platform::Clock& clock) {
    const QDate today = reportShopDay(clock.nowUtc());
    // This month is still running, so on 15 March the period is 1 to 15 March; the preset is what
    // makes unit() call it a month.
    return ReportPeriod(QDate(today.year(), today.month(), 1), today, QStringLiteral("month"));
}

bool ReportPeriod::contains(const platform::DateTime& instant) const {
    if (!start_) return true;
    const QDate day = reportShopDay(instant);
    return day >= *start_ && day <= *end_;
}

// The preset is considered before the dates for months, so an unfinished month still counts as
// one. Custom dates that exactly cover a calendar month or year are treated as that unit too, and
// a single day comes after both.
ReportPeriodUnit ReportPeriod::unit() const {
    if (!start_) return ReportPeriodUnit::range;
    const QDate s = *start_;
    const QDate e = *end_;
    if (preset_ == QLatin1String("year")) return ReportPeriodUnit::year;
    if (s.month() == 1 && s.day() == 1 && e == QDate(s.year(), 12, 31))
        return ReportPeriodUnit::year;
    if (preset_ == QLatin1String("month") || preset_ == QLatin1String("lastMonth"))
        return ReportPeriodUnit::month;
    if (s.day() == 1 && e == s.addMonths(1).addDays(-1)) return ReportPeriodUnit::month;
    if (s == e) return ReportPeriodUnit::day;
    return ReportPeriodUnit::range;
}

std::optional<QDate> ReportPeriod::exclusiveEnd() const {
    if (!end_) return std::nullopt;
    return end_->addDays(1);
}

namespace {
// Must match the offset of the shop clock behind reportShopDay, or contains() and instantRange()
// would disagree about sales near midnight.
constexpr qint64 kShopOffsetSecs = 7 * 3600;

platform::DateTime shopMidnight(QDate day) {
    // Shop midnight falls on the previous UTC day: 1 March 2024 starts at 17:00 UTC on 29
    // February.
    return platform::DateTime::utcOf(day.year(), day.month(), day.day()).addSecs(-kShopOffsetSecs);
}
}  // namespace

std::optional<platform::DateTime> ReportPeriod::startInstant() const {
    if (!start_) return std::nullopt;
    return shopMidnight(*start_);
}

std::optional<platform::DateTime> ReportPeriod::endExclusiveInstant() const {
    const std::optional<QDate> after = exclusiveEnd();
    if (!after) return std::nullopt;
    return shopMidnight(*after);
}

ReportPeriod::InstantRange ReportPeriod::instantRange() const {
    const std::optional<platform::DateTime> from = startInstant();
    const std::optional<platform::DateTime> until = endExclusiveInstant();
    // An empty range has no lower bound, which holds() reads as all time.
    if (!from || !until) return {};
    return {from->micros(), until->micros()};
}

QString ReportPeriod::dateLabel(QDate date) {
    return QStringLiteral("%1/%2/%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.year());
}

QString ReportPeriod::label() const {
    if (!start_) return QStringLiteral("ทั้งหมด");
    if (*start_ == *end_) return dateLabel(*start_);
    return dateLabel(*start_) + QStringLiteral(" \u2013 ") + dateLabel(*end_);
}

QString ReportPeriod::selectionLabel() const {
    switch (unit()) {
        case ReportPeriodUnit::month:
            // The start is present here, since unit() answers range for all time; the month list
            // counts from 0.
            return reportThaiMonthAbbreviations().at(start_->month() - 1) + QLatin1Char(' ') +
                   QString::number(start_->year());
        case ReportPeriodUnit::year:
            return QStringLiteral("ปี ") + QString::number(start_->year());
        default:
            return label();
    }
}

QString ReportPeriod::fileLabel() const {
    if (!start_) return QStringLiteral("all");
    const auto stamp = [](QDate d) {
        return QStringLiteral("%1%2%3")
            .arg(d.year())
            .arg(d.month(), 2, 10, QLatin1Char('0'))
            .arg(d.day(), 2, 10, QLatin1Char('0'));
    };
    // Year first, so names sort by date: March 2024 gives "20240301-20240331".
    return stamp(*start_) + QLatin1Char('-') + stamp(*end_);
}

}  // namespace korvanta
