#pragma once
// Receipt numbers: YYMMDD, the till in two digits and a sequence of at least
// four digits that counts per shop, day and till. The issuer keeps the
// counters in memory and in the preference store, so numbering survives a
// restart and can be re-seeded from the stored sales.

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/time/date_time.h"

namespace korvanta::platform {
class PreferenceStore;
}

namespace korvanta {

// What parse reads back from a receipt number.
struct ParsedReceiptNumber {
    QString day;  // the six-digit day key as found
    qint64 seq = 0;
    int till = 1;  // 1 for the legacy forms
    bool operator==(const ParsedReceiptNumber& o) const = default;
};

class ReceiptNumber {
public:
    explicit ReceiptNumber(QString value) : value_(std::move(value)) {}
    const QString& value() const { return value_; }
    bool operator==(const ReceiptNumber& o) const = default;

    // YYMMDD of the date the value holds in its own zone.
    static QString dayKey(const platform::DateTime& time);
    static ReceiptNumber fromDay(const platform::DateTime& time, qint64 seq, int till);
    // Accepts, the whole text and nothing else: day (6), till (2) and a
    // sequence of 4 or more digits; the legacy ten digits (day, sequence);
    // and "R-" day "-" sequence. Never throws.
    static std::optional<ParsedReceiptNumber> parse(const QString& text);

    static int clampTill(int till);

private:
    QString value_;
};

class ReceiptNumberIssuer {
public:
    static constexpr const char* kStoredPrefix = "korvanta_receipt_seq_v1_";

    explicit ReceiptNumberIssuer(platform::PreferenceStore& prefs);

    // counter key (store id _ day key _ till) -> the last issued sequence.
    QMap<QString, qint64> counters;

    QCoro::Task<QString> next(platform::DateTime time, QString storeId, int till);
    bool hasCounter(const platform::DateTime& time, const QString& storeId, int till) const;
    // Raises counters from existing numbers of the given till; writes nothing.
    void seedFrom(const QStringList& numbers, int till, const QString& storeId);
    // Raises the counter to the stored one; preference failures are swallowed.
    QCoro::Task<void> hydratePersisted(platform::DateTime time, QString storeId, int till);

    static QString counterKey(const QString& storeId, const QString& dayKey, int till);
    static QString storedKey(const QString& storeId, const QString& dayKey, int till);

private:
    qint64 counter(const QString& key) const { return counters.value(key, 0); }
    void raiseToStored(const QString& storeId, const QString& day, int till);

    platform::PreferenceStore& prefs_;
};

}  // namespace korvanta
