#pragma once
// The member list file: export, a sample to fill in, and the import reader
// of the members screen. Also holds the record field splitter the product
// reader shares. Pure and stateless.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace korvanta {

struct Member;

// One member read from a file.
struct MemberCsvRow {
    QString name;   // may be empty
    QString phone;  // never empty
    qint64 points = 0;

    bool operator==(const MemberCsvRow&) const = default;
};

class MemberCsv {
public:
    static const QStringList& headers();

    // The fields of one record; quotes switch quoting on and off wherever
    // they stand, fields are not trimmed, and there is always at least one.
    static QStringList decodeRow(QStringView record);

    // The header and one row per member; no byte-order mark.
    static QString exportMembers(const QList<Member>& members);
    static QString sampleCsv();
    // Never fails; skips what it cannot use and leaves duplicates to the
    // caller. Every line break ends a record.
    static QList<MemberCsvRow> parse(const QString& text);
    static QString encodeRow(const QStringList& fields);

    // Quoting with the member rule (a lone carriage return is quoted too).
    static QString _escape(const QString& field);
    static bool _looksLikeHeader(const QStringList& cells);
};

}  // namespace korvanta
