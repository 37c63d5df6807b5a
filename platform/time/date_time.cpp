/*
 * Converts between microsecond timestamps, calendar fields, Qt date-times and ISO text. A value is
 * a microsecond count from 1970 plus a flag choosing UTC or the system zone for display. Building
 * one from fields goes through the day arithmetic below and, for local times, through Qt's zone
 * data; reading fields adds the zone offset and runs that arithmetic backwards. Parsing first
 * matches the whole text, then feeds the matched numbers to the same builders, so both routes
 * share one calendar.
 */
#include "platform/time/date_time.h"

#include <QTimeZone>

#include "platform/errors/errors.h"

namespace korvanta::platform {

namespace {

// Rounds towards minus infinity where C++ division truncates towards zero, so times before 1970
// fall in the right unit: floorDiv(-1, 1000) is -1 and floorMod(-1, 1000) is 999.
qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
qint64 floorMod(qint64 a, qint64 b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (months may roll over).
qint64 daysFromCivil(qint64 y, qint64 m, qint64 d) {
    y += floorDiv(m - 1, 12);
    m = floorMod(m - 1, 12) + 1;
    // January and February count as months of the previous year, which puts the leap day at the
    // end of the counted year. For 1970-01-01 this gives year 1969, era 4, yoe 369, doy 306 and
    // doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil, with the same March-based year and 400-year eras; the two must change
// together.
void civilFromDays(qint64 z, int& y, int& m, int& d) {
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    // The corrections take out leap days before dividing by 365. The last one matters on the era's
    // final day: for doe 146096 it gives 145999 / 365 = 399, where 146000 / 365 would spill into
    // year 400.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    qint64 yy = yoe + era * 400;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yy + (m <= 2));
}

qint64 utcMicrosOf(qint64 y, qint64 mo, qint64 d, qint64 h, qint64 mi, qint64 s, qint64 ms,
                   qint64 us) {
    const qint64 days = daysFromCivil(y, mo, d);
    // Fields beyond their usual range carry into the next unit, so hour 24 lands on the following
    // day's midnight.
    return ((((days * 24 + h) * 60 + mi) * 60 + s) * 1000 + ms) * 1000 + us;
}

// The local offset for wall-clock fields, resolved through Qt's zone data.
qint64 localMicrosOf(qint64 y, qint64 mo, qint64 d, qint64 h, qint64 mi, qint64 s, qint64 ms,
                     qint64 us) {
    const qint64 asUtc = utcMicrosOf(y, mo, d, h, mi, s, ms, us);
    // Normalise the wall-clock fields first, then let Qt find the offset.
    const qint64 wallMs = floorDiv(asUtc, 1000);
    // QDateTime holds milliseconds only, so the microseconds below one are set aside here and
    // added back after the zone lookup.
    const qint64 rest = floorMod(asUtc, 1000);
    // UTC serves only to split the count into date and time without any shift; the next statement
    // reads those same fields in the system zone.
    QDateTime wall = QDateTime::fromMSecsSinceEpoch(wallMs, QTimeZone::utc());
    QDateTime local(wall.date(), wall.time(), QTimeZone::systemTimeZone());
    if (!local.isValid()) local = wall.toLocalTime();
    return local.toMSecsSinceEpoch() * 1000 + rest;
}

}  // namespace

// The instant is kept for every input, but any spec other than Qt::UTC yields a value marked
// local.
DateTime DateTime::fromQDateTime(const QDateTime& q) {
    return fromMillis(q.toMSecsSinceEpoch(), q.timeSpec() == Qt::UTC);
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second, int ms,
                         int us) {
    return fromMicros(localMicrosOf(year, month, day, hour, minute, second, ms, us), false);
}

DateTime DateTime::utcOf(int year, int month, int day, int hour, int minute, int second, int ms,
                         int us) {
    return fromMicros(utcMicrosOf(year, month, day, hour, minute, second, ms, us), true);
}

qint64 DateTime::millis() const noexcept { return floorDiv(us_, 1000); }

// The offset is looked up for this value's own instant, so dates on either side of a daylight
// saving change can give different results.
int DateTime::offsetFromUtcSecs() const {
    if (utc_) return 0;
    QDateTime q = QDateTime::fromMSecsSinceEpoch(millis(), QTimeZone::systemTimeZone());
    return q.offsetFromUtc();
}

DateTime::Fields DateTime::fields() const {
    // Shifting by the offset first lets plain division give wall-clock fields. The floored day
    // keeps the remainder non-negative: -1 in UTC becomes day -1 with 86399999999 left, or
    // 1969-12-31 23:59:59.999999.
    const qint64 wall = us_ + qint64(offsetFromUtcSecs()) * 1000000;
    const qint64 days = floorDiv(wall, 86400LL * 1000000);
    qint64 rem = wall - days * 86400LL * 1000000;
    Fields f{};
    civilFromDays(days, f.year, f.month, f.day);
    f.hour = int(rem / 3600000000LL);
    rem %= 3600000000LL;
    f.minute = int(rem / 60000000LL);
    rem %= 60000000LL;
    f.second = int(rem / 1000000);
    rem %= 1000000;
    f.ms = int(rem / 1000);
    f.us = int(rem % 1000);
    return f;
}

int DateTime::weekday() const {
    const qint64 wall = us_ + qint64(offsetFromUtcSecs()) * 1000000;
    const qint64 days = floorDiv(wall, 86400LL * 1000000);
    // 1970-01-01 was a Thursday (4).
    return int(floorMod(days + 3, 7)) + 1;
}

QDateTime DateTime::toQDateTime() const {
    return utc_ ? QDateTime::fromMSecsSinceEpoch(millis(), QTimeZone::utc())
                : QDateTime::fromMSecsSinceEpoch(millis(), QTimeZone::systemTimeZone());
}

QString DateTime::toIso() const {
    const Fields f = fields();
    QString out;
    out.reserve(30);
    // Callers pass non-negative numbers and write the sign themselves, since padding a negative
    // one would put zeros before its minus.
    auto pad = [](int v, int width) { return QString::number(v).rightJustified(width, u'0'); };
    if (f.year < 0) {
        out += u'-' + pad(-f.year, 6);
    } else if (f.year >= 10000) {
        out += u'+' + pad(f.year, 6);
    } else {
        out += pad(f.year, 4);
    }
    out += u'-' + pad(f.month, 2) + u'-' + pad(f.day, 2) + u'T' + pad(f.hour, 2) + u':' +
           pad(f.minute, 2) + u':' + pad(f.second, 2) + u'.' + pad(f.ms, 3);
    // The fraction has three digits, or six when microseconds are present. Local values get no
    // suffix, which is what makes tryParse read them back as local.
    if (f.us != 0) out += pad(f.us, 3);
    if (utc_) out += u'Z';
    return out;
}

namespace {

// The ISO forms the records write and read, matched by hand: the reader runs
// for every stored sale, also on workers that may still be ending while the
// process exits, so it keeps no static state. Alternatives are tried in the
// order a backtracking matcher of
//   [+-]?\d{4,6} -? \d\d -? \d\d ( [ T]\d\d ( :?\d\d ( :?\d\d ([.,]\d+)? )? )? ZONE? )?
//   ZONE = ' '?[zZ] | ' '?[-+]\d\d(:?\d\d)?
// tries them (longest year first, a group present before absent), anchored.
struct IsoMatch {
    QStringView t;
    qint64 y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, offH = 0, offM = 0;
    QStringView frac;
    bool zone = false;
    char16_t sign = 0;

    bool digit(qsizetype i) const { return i < t.size() && t[i] >= u'0' && t[i] <= u'9'; }
    bool two(qsizetype i, qint64& out) const {
        if (!digit(i) || !digit(i + 1)) return false;
        out = (t[i].unicode() - u'0') * 10 + (t[i + 1].unicode() - u'0');
        return true;
    }
    bool at(qsizetype i, char16_t c) const { return i < t.size() && t[i] == c; }

    // Succeeds only if the text ends after an optional zone starting at z. A failed attempt clears
    // the offsets, so half-read numbers never reach a later alternative.
    bool zoneToEnd(qsizetype z) {
        const qsizetype c = z + (at(z, u' ') ? 1 : 0);
        if (at(c, u'z') || at(c, u'Z')) {
            if (c + 1 == t.size()) return zone = true;
        } else if ((at(c, u'+') || at(c, u'-')) && two(c + 1, offH)) {
            const qsizetype w = c + 3;
            const qsizetype m = w + (at(w, u':') ? 1 : 0);
            if (two(m, offM) && m + 2 == t.size()) {
                sign = t[c].unicode();
                return zone = true;
            }
            offM = 0;
            if (w == t.size()) {
                sign = t[c].unicode();
                return zone = true;
            }
        }
        offH = offM = 0;
        return z == t.size();
    }
    bool secondsOn(qsizetype from) {
        const qsizetype c = from + (at(from, u':') ? 1 : 0);
        if (two(c, s)) {
            const qsizetype f = c + 2;
            if ((at(f, u'.') || at(f, u',')) && digit(f + 1)) {
                qsizetype e = f + 1;
                while (digit(e)) ++e;
                // Only the full digit run is tried, because neither a zone nor the end of text can
                // follow a shorter one.
                frac = t.mid(f + 1, e - f - 1);
                if (zoneToEnd(e)) return true;
                frac = {};
            }
            if (zoneToEnd(f)) return true;
            // Each level resets its field when the path through it fails; otherwise a later match
            // without that part would inherit a stale value.
            s = 0;
        }
        return zoneToEnd(from);
    }
    bool minutesOn(qsizetype from) {
        const qsizetype c = from + (at(from, u':') ? 1 : 0);
        if (two(c, mi)) {
            if (secondsOn(c + 2)) return true;
            mi = 0;
        }
        return zoneToEnd(from);
    }
    bool timeOn(qsizetype from) {
        if ((at(from, u' ') || at(from, u'T')) && two(from + 1, h)) {
            if (minutesOn(from + 3)) return true;
            h = 0;
        }
        // Without a time the text must end here, so a zone directly after the date is refused.
        return from == t.size();
    }
    bool dateOn(qsizetype from) {
        const qsizetype m = from + (at(from, u'-') ? 1 : 0);
        if (!two(m, mo)) return false;
        const qsizetype dd = m + 2 + (at(m + 2, u'-') ? 1 : 0);
        if (!two(dd, d)) return false;
        return timeOn(dd + 2);
    }
    bool run() {
        const qsizetype start = (at(0, u'+') || at(0, u'-')) ? 1 : 0;
        qsizetype run = 0;
        while (run < 6 && digit(start + run)) ++run;
        // Shorter years are tried because compact dates run the digits together. For 20240115, the
        // six-digit year leaves 15 and the five-digit one leaves 115, both too short for month and
        // day; four digits give 2024, 01, 15.
        for (qsizetype digits = run; digits >= 4; --digits) {
            y = 0;
            for (qsizetype i = start; i < start + digits; ++i) y = y * 10 + (t[i].unicode() - u'0');
            if (at(0, u'-')) y = -y;
            if (dateOn(start + digits)) return true;
        }
        return false;
    }
};

}  // namespace

std::optional<DateTime> DateTime::tryParse(const QString& text) {
    IsoMatch m{QStringView(text)};
    if (!m.run()) return std::nullopt;
    // The years the records write; six-digit years overflow the microseconds.
    if (m.y < 1 || m.y > 9999) return std::nullopt;
    qint64 ms = 0, us = 0;
    if (!m.frac.isEmpty()) {
        // Reads exactly six digits, filling with zeros and dropping the excess: 5 becomes 500 ms,
        // and 1234567 becomes 123 ms and 456 us.
        qint64 v = 0;
        for (qsizetype i = 0; i < 6; ++i)
            v = v * 10 + (i < m.frac.size() ? m.frac[i].unicode() - u'0' : 0);
        ms = v / 1000;
        us = v % 1000;
    }
    if (!m.zone) return fromMicros(localMicrosOf(m.y, m.mo, m.d, m.h, m.mi, m.s, ms, us), false);
    qint64 t = utcMicrosOf(m.y, m.mo, m.d, m.h, m.mi, m.s, ms, us);
    if (m.sign != 0) {
        const qint64 offMin = m.offH * 60 + m.offM;
        // An offset ahead of UTC is subtracted to reach UTC: 12:00+02:00 becomes 10:00. The sign
        // covers hours and minutes together, so -05:30 adds 330 minutes. The result is marked UTC
        // and the written offset is not kept.
        t -= (m.sign == u'-' ? -1 : 1) * offMin * 60 * 1000000;
    }
    return fromMicros(t, true);
}

// Throwing counterpart of tryParse, for callers to whom unreadable text is an error.
DateTime DateTime::parse(const QString& text) {
    auto v = tryParse(text);
    // The text may be a stored value: the error names what was expected only.
    if (!v) throw FormatError(QStringLiteral("Invalid date format: not an ISO date and time"));
    return *v;
}

}  // namespace korvanta::platform
