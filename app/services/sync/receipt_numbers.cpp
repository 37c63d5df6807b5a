/*
 * Builds receipt numbers, reads them back and counts them per shop, day and till. next takes the
 * counter from memory, falls back to the preference store when memory has none, adds one and
 * starts a background write before it hands out the text. seedFrom and raiseToStored feed the same
 * counters map but only raise it, so a source that lags behind cannot bring back a used number.
 * Day key and till need the same derivation on these paths, or the counters of one day part ways.
 */
#include "app/services/sync/receipt_numbers.h"

#include <QHash>
#include <algorithm>
#include <limits>

#include "platform/async/async.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

namespace {

// QChar::isDigit would also accept Thai and other scripts' digits, which digitsValue cannot turn
// into a value by subtracting '0'.
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool allDigits(QStringView s) {
    // all_of is true for an empty range, hence the separate check; digitsValue would read an empty
    // run as 0.
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), isAsciiDigit);
}

// A run of ASCII digits as a non-negative 64-bit integer; none on overflow.
std::optional<qint64> digitsValue(QStringView digits) {
    qint64 v = 0;
    for (QChar c : digits) {
        const int d = c.unicode() - '0';
        // Checked before the multiplication, since signed overflow is undefined. With v at
        // 922337203685477580 a last digit 7 still passes and 8 gives none.
        if (v > (std::numeric_limits<qint64>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// A refused write fails too, so detach logs every lost counter once.
QCoro::Task<void> storeCounter(platform::PreferenceStore* prefs, QString key, qint64 seq) {
    if (!co_await prefs->setInt(key, seq))
        throw platform::StateError(QStringLiteral("not written"));
}

}  // namespace

QString ReceiptNumber::dayKey(const platform::DateTime& time) {
    const auto f = time.fields();
    // The second modulo keeps a negative year in 0 to 99: -1 becomes 99. 7 March 2025 gives
    // 250307.
    return twoDigits(((f.year % 100) + 100) % 100) + twoDigits(f.month) + twoDigits(f.day);
}

// parse finds the sequence at a fixed offset, so the till must fit two digits: 0 becomes 1, 120
// becomes 99.
int ReceiptNumber::clampTill(int till) { return std::clamp(till, 1, 99); }

// Four is a minimum width: day 250307, till 3, sequence 7 gives 250307030007, while sequence 12345
// keeps its five digits.
ReceiptNumber ReceiptNumber::fromDay(const platform::DateTime& time, qint64 seq, int till) {
    return ReceiptNumber(dayKey(time) + twoDigits(clampTill(till)) +
                         QStringLiteral("%1").arg(seq, 4, 10, QLatin1Char('0')));
}

std::optional<ParsedReceiptNumber> ReceiptNumber::parse(const QString& text) {
    const QStringView s(text);
    // Current form. From sequence 10000 on the number is longer than twelve
    // digits; reading those too keeps seeding from handing out a number twice.
    if (s.size() >= 12 && allDigits(s)) {
        const auto seq = digitsValue(s.mid(8));
        if (!seq) return std::nullopt;
        return ParsedReceiptNumber{s.first(6).toString(), *seq, int(*digitsValue(s.mid(6, 2)))};
    }
    if (s.size() == 10 && allDigits(s))
        return ParsedReceiptNumber{s.first(6).toString(), *digitsValue(s.mid(6)), 1};
    // The length test comes first, so s[8] exists and the sequence has at least one character:
    // R-250307-15 gives day 250307 and sequence 15.
    if (s.size() > 9 && s.startsWith(QLatin1String("R-")) && allDigits(s.mid(2, 6)) &&
        s[8] == QLatin1Char('-') && allDigits(s.mid(9))) {
        const auto seq = digitsValue(s.mid(9));
        if (!seq) return std::nullopt;
        return ParsedReceiptNumber{s.mid(2, 6).toString(), *seq, 1};
    }
    return std::nullopt;
}

ReceiptNumberIssuer::ReceiptNumberIssuer(platform::PreferenceStore& prefs) : prefs_(prefs) {}

QString ReceiptNumberIssuer::counterKey(const QString& storeId, const QString& dayKey, int till) {
    return storeId + QLatin1Char('_') + dayKey + QLatin1Char('_') + QString::number(till);
}

QString ReceiptNumberIssuer::storedKey(const QString& storeId, const QString& dayKey, int till) {
    return QLatin1String(kStoredPrefix) + counterKey(storeId, dayKey, till);
}

// Looks at memory alone; a counter that is only in the store counts after hydratePersisted.
bool ReceiptNumberIssuer::hasCounter(const platform::DateTime& time, const QString& storeId,
                                     int till) const {
    return counter(counterKey(storeId, ReceiptNumber::dayKey(time),
                              ReceiptNumber::clampTill(till))) > 0;
}

void ReceiptNumberIssuer::seedFrom(const QStringList& numbers, int till, const QString& storeId) {
    // The highest sequence of each day first: a history holds tens of
    // thousands of numbers and only a few days.
    QHash<QString, qint64> highest;
    for (const QString& text : numbers) {
        const auto parsed = ReceiptNumber::parse(text);
        // till is compared as given, and legacy numbers read as till 1, so they seed that till
        // alone.
        if (!parsed || parsed->till != till) continue;
        qint64& seq = highest[parsed->day];
        seq = std::max(seq, parsed->seq);
    }
    for (auto it = highest.cbegin(); it != highest.cend(); ++it) {
        const QString key = counterKey(storeId, it.key(), till);
        if (counter(key) < it.value()) counters.insert(key, it.value());
    }
}

void ReceiptNumberIssuer::raiseToStored(const QString& storeId, const QString& day, int till) {
    try {
        const qint64 stored = prefs_.getInt(storedKey(storeId, day, till)).value_or(0);
        const QString key = counterKey(storeId, day, till);
        if (counter(key) < stored) counters.insert(key, stored);
    } catch (const std::exception& e) {
        platform::debugLog(
            QStringLiteral("receipt counter read failed (%1)").arg(platform::errorTypeName(e)));
    }
}

QCoro::Task<void> ReceiptNumberIssuer::hydratePersisted(platform::DateTime time, QString storeId,
                                                        int till) {
    raiseToStored(storeId, ReceiptNumber::dayKey(time), ReceiptNumber::clampTill(till));
    co_return;
}

QCoro::Task<QString> ReceiptNumberIssuer::next(platform::DateTime time, QString storeId, int till) {
    const QString day = ReceiptNumber::dayKey(time);
    const int t = ReceiptNumber::clampTill(till);
    const QString key = counterKey(storeId, day, t);
    // The store answers from its cache, so nothing here suspends: calls
    // for the same key get consecutive numbers.
    if (counter(key) < 1) raiseToStored(storeId, day, t);
    const qint64 seq = counter(key) + 1;
    // Raised before the write starts, so the next call counts on even if the store refuses this
    // one.
    counters.insert(key, seq);
    // Not awaited: a failing store must never hold up or fail a sale.
    try {
        platform::detach(storeCounter(&prefs_, storedKey(storeId, day, t), seq),
                         QStringLiteral("receipt counter write"));
    } catch (...) {
        platform::debugLog(QStringLiteral("receipt counter write failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
    }
    co_return ReceiptNumber::fromDay(time, seq, t).value();
}

}  // namespace korvanta
