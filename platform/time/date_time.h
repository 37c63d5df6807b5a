#pragma once
// A point in time with microsecond precision and a UTC flag. QDateTime keeps
// only milliseconds and keeps offsets, so it is not the record type.

#include <QDateTime>
#include <QString>
#include <compare>
#include <optional>

namespace korvanta::platform {

class DateTime {
public:
    DateTime() = default;  // the epoch, UTC
    static DateTime fromMicros(qint64 usSinceEpoch, bool utc = false) {
        DateTime d;
        d.us_ = usSinceEpoch;
        d.utc_ = utc;
        return d;
    }
    static DateTime fromMillis(qint64 msSinceEpoch, bool utc = false) {
        return fromMicros(msSinceEpoch * 1000, utc);
    }
    static DateTime fromQDateTime(const QDateTime& q);
    // Calendar fields in the device's zone (local) or in UTC; out-of-range
    // fields roll over (month 13 is January of the next year).
    static DateTime local(int year, int month = 1, int day = 1, int hour = 0, int minute = 0,
                          int second = 0, int ms = 0, int us = 0);
    static DateTime utcOf(int year, int month = 1, int day = 1, int hour = 0, int minute = 0,
                          int second = 0, int ms = 0, int us = 0);

    // ISO-8601 reader: "T" or a space, optional seconds and fraction (six
    // digits kept), "Z" or +-HH[:MM] (read as UTC), date-only and compact forms.
    // Years 0001..9999 only.
    static std::optional<DateTime> tryParse(const QString& text);
    static DateTime parse(const QString& text);  // throws FormatError

    qint64 micros() const noexcept { return us_; }
    qint64 millis() const noexcept;  // floor
    bool isUtc() const noexcept { return utc_; }
    DateTime toUtc() const { return fromMicros(us_, true); }
    DateTime toLocal() const { return fromMicros(us_, false); }

    // "YYYY-MM-DDTHH:MM:SS.mmm", three more digits when the microseconds are
    // not zero, and "Z" only for UTC values.
    QString toIso() const;

    DateTime addMicros(qint64 us) const { return fromMicros(us_ + us, utc_); }
    DateTime addMillis(qint64 ms) const { return addMicros(ms * 1000); }
    DateTime addSecs(qint64 s) const { return addMicros(s * 1000000); }
    // Fixed 24-hour days.
    DateTime addDays(qint64 d) const { return addMicros(d * 86400LL * 1000000); }
    qint64 microsTo(const DateTime& other) const { return other.us_ - us_; }
    qint64 millisTo(const DateTime& other) const { return (other.us_ - us_) / 1000; }

    // Fields in this value's own zone.
    int year() const { return fields().year; }
    int month() const { return fields().month; }
    int day() const { return fields().day; }
    int hour() const { return fields().hour; }
    int minute() const { return fields().minute; }
    int second() const { return fields().second; }
    int millisecond() const { return fields().ms; }
    int microsecond() const { return fields().us; }
    int weekday() const;  // 1 = Monday .. 7 = Sunday
    // Offset of this value's zone from UTC at this instant, in seconds.
    int offsetFromUtcSecs() const;

    QDateTime toQDateTime() const;

    bool isBefore(const DateTime& o) const { return us_ < o.us_; }
    bool isAfter(const DateTime& o) const { return us_ > o.us_; }
    bool isAtSameMomentAs(const DateTime& o) const { return us_ == o.us_; }
    // Equality needs the same instant and the same zone flag.
    bool operator==(const DateTime& o) const { return us_ == o.us_ && utc_ == o.utc_; }
    // Ordering is by instant.
    std::strong_ordering operator<=>(const DateTime& o) const { return us_ <=> o.us_; }

    struct Fields {
        int year, month, day, hour, minute, second, ms, us;
    };
    Fields fields() const;

private:
    qint64 us_ = 0;
    bool utc_ = true;
};

}  // namespace korvanta::platform
