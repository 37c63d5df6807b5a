#include "platform/time/date_time.h"

#include <QRegularExpression>
#include <QTimeZone>

#include "platform/errors/errors.h"

namespace korvanta::platform {

namespace {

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
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 z, int& y, int& m, int& d) {
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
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
    return ((((days * 24 + h) * 60 + mi) * 60 + s) * 1000 + ms) * 1000 + us;
}

// The local offset for wall-clock fields, resolved through Qt's zone data.
qint64 localMicrosOf(qint64 y, qint64 mo, qint64 d, qint64 h, qint64 mi, qint64 s, qint64 ms,
                     qint64 us) {
    const qint64 asUtc = utcMicrosOf(y, mo, d, h, mi, s, ms, us);
    // Normalise the wall-clock fields first, then let Qt find the offset.
    const qint64 wallMs = floorDiv(asUtc, 1000);
    const qint64 rest = floorMod(asUtc, 1000);
    QDateTime wall = QDateTime::fromMSecsSinceEpoch(wallMs, QTimeZone::utc());
    QDateTime local(wall.date(), wall.time(), QTimeZone::systemTimeZone());
    if (!local.isValid()) local = wall.toLocalTime();
    return local.toMSecsSinceEpoch() * 1000 + rest;
}

}  // namespace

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

int DateTime::offsetFromUtcSecs() const {
    if (utc_) return 0;
    QDateTime q = QDateTime::fromMSecsSinceEpoch(millis(), QTimeZone::systemTimeZone());
    return q.offsetFromUtc();
}

DateTime::Fields DateTime::fields() const {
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
    if (f.us != 0) out += pad(f.us, 3);
    if (utc_) out += u'Z';
    return out;
}

std::optional<DateTime> DateTime::tryParse(const QString& text) {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(
        R"(([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?)")));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    auto num = [&](int i) { return m.captured(i).isEmpty() ? 0LL : m.captured(i).toLongLong(); };
    const qint64 y = num(1), mo = num(2), d = num(3), h = num(4), mi = num(5), s = num(6);
    // The years the records write; six-digit years overflow the microseconds.
    if (y < 1 || y > 9999) return std::nullopt;
    qint64 ms = 0, us = 0;
    const QString frac = m.captured(7);
    if (!frac.isEmpty()) {
        const QString six = frac.left(6).leftJustified(6, u'0');
        const qint64 v = six.toLongLong();
        ms = v / 1000;
        us = v % 1000;
    }
    const bool hasZone = !m.captured(8).isEmpty();
    if (!hasZone) return fromMicros(localMicrosOf(y, mo, d, h, mi, s, ms, us), false);
    qint64 t = utcMicrosOf(y, mo, d, h, mi, s, ms, us);
    if (!m.captured(9).isEmpty()) {
        const qint64 offMin = num(10) * 60 + num(11);
        const qint64 sign = m.captured(9) == QStringLiteral("-") ? -1 : 1;
        t -= sign * offMin * 60 * 1000000;
    }
    return fromMicros(t, true);
}

DateTime DateTime::parse(const QString& text) {
    auto v = tryParse(text);
    // The text may be a stored value: the error names what was expected only.
    if (!v) throw FormatError(QStringLiteral("Invalid date format: not an ISO date and time"));
    return *v;
}

}  // namespace korvanta::platform
