/*
 * Writes member lists as CSV text and reads such text back into rows. Export escapes the cells,
 * joins them with commas and puts a line feed before each member. Import drops a byte-order mark,
 * cuts the text at line feeds, splits a line with decodeRow and then takes name, phone and points
 * by position. Lines are cut before quotes are looked at, so quoting never carries over from one
 * line to the next. Nothing but constant tables outlives a call.
 */
#include "app/services/csv/member_csv.h"

#include <QRegularExpression>

#include "app/domain/models/member.h"
#include "app/services/csv/csv_cells.h"

namespace korvanta {

namespace {

QString withoutSpacesAndHyphens(QString s) {
    s.removeIf([](QChar c) { return c.isSpace() || c == u'-'; });
    return s;
}

// Optional sign and digits that fit the points field; anything else is 0.
qint64 pointsOf(QString cell) {
    // Commas go first as thousands separators, so a quoted cell "1,250" counts as 1250, while
    // "12a" fails the digit test below and gives 0.
    cell.remove(QLatin1Char(','));
    qsizetype i = 0;
    if (i < cell.size() && (cell[i] == u'+' || cell[i] == u'-')) ++i;
    if (i == cell.size()) return 0;
    for (qsizetype j = i; j < cell.size(); ++j)
        if (cell[j] < u'0' || cell[j] > u'9') return 0;
    bool ok = false;
    // The characters are already checked, so the conversion can fail only on a value too large for
    // 64 bits, which also becomes 0.
    const qint64 value = cell.toLongLong(&ok);
    return ok ? value : 0;
}

QString cellAt(const QStringList& fields, int i) {
    // A row shorter than the header gives empty cells here. Trimming comes before unguardFormula
    // because that function expects a trimmed cell.
    return i < fields.size() ? csv_cells::unguardFormula(fields[i].trimmed()) : QString();
}

}  // namespace

const QStringList& MemberCsv::headers() {
    static const QStringList h{QStringLiteral("ชื่อ"), QStringLiteral("เบอร์โทร"),
                               QStringLiteral("แต้ม")};
    return h;
}

QStringList MemberCsv::decodeRow(QStringView record) {
    QStringList fields;
    QString field;
    bool inQuotes = false;
    const qsizetype n = record.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = record[i];
        if (inQuotes) {
            if (c == u'"') {
                // Inside quotes two quotes stand for one: "a""b" gives a"b, and the extra step
                // keeps the second quote from closing the field.
                if (i + 1 < n && record[i + 1] == u'"') {
                    field += QLatin1Char('"');
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"') {
            inQuotes = true;
        } else if (c == u',') {
            fields.append(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so it is added here: "a," gives two fields and an
    // empty record gives one empty field.
    fields.append(field);
    return fields;
}

QString MemberCsv::_escape(const QString& field) { return csv_cells::escapeField(field); }

QString MemberCsv::encodeRow(const QStringList& fields) {
    QString out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) out += QLatin1Char(',');
        out += _escape(fields[i]);
    }
    return out;
}

QString MemberCsv::exportMembers(const QList<Member>& members) {
    QString out = encodeRow(headers());
    for (const Member& m : members) {
        out += QLatin1Char('\n');
        out += encodeRow({m.name.value_or(QString()), m.phone, QString::number(m.points)});
    }
    return out;
}

QString MemberCsv::sampleCsv() {
    const QList<QStringList> rows{
        headers(),
        {QStringLiteral("สมชาย ใจดี"), QStringLiteral("0812345678"), QStringLiteral("120")},
        {QStringLiteral("สมหญิง รักสวย"), QStringLiteral("0898765432"), QStringLiteral("0")},
        {QStringLiteral("ร้านป้าแดงของชำ"), QStringLiteral("0861234567"), QStringLiteral("45")},
    };
    QStringList lines;
    for (const QStringList& r : rows) lines << encodeRow(r);
    return lines.join(QLatin1Char('\n'));
}

bool MemberCsv::_looksLikeHeader(const QStringList& cells) {
    QStringList lowered;
    lowered.reserve(cells.size());
    for (const QString& c : cells) lowered << c.trimmed().toLower();
    // The separator keeps a word from matching across the border of two cells.
    const QString joined = lowered.join(QLatin1Char('|'));
    for (const char16_t* word : {u"ชื่อ", u"name", u"phone", u"เบอร์", u"แต้ม", u"points"})
        if (joined.contains(QStringView(word))) return true;
    return false;
}

QList<MemberCsvRow> MemberCsv::parse(const QString& text) {
    QString body = text;
    // Qt does not count the mark as white space, so trimming alone would leave it stuck to the
    // first cell.
    if (body.startsWith(QChar(0xFEFF))) body.remove(0, 1);
    body = body.trimmed();
    if (body.isEmpty()) return {};

    // These views point into body, which must stay alive and unchanged until the last line is
    // decoded.
    QList<QStringView> lines;
    const QStringView all(body);
    qsizetype start = 0;
    while (start <= all.size()) {
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0) end = all.size();
        QStringView line = all.mid(start, end - start);
        if (line.endsWith(u'\r')) line.chop(1);
        if (!line.trimmed().isEmpty()) lines.append(line);
        start = end + 1;
    }
    if (lines.isEmpty()) return {};

    static const QRegularExpression phoneLike(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9+]{8,}")));
    QList<MemberCsvRow> rows;
    rows.reserve(lines.size());
    const qsizetype from = _looksLikeHeader(decodeRow(lines.constFirst())) ? 1 : 0;
    for (qsizetype li = from; li < lines.size(); ++li) {
        const QStringList fields = decodeRow(lines[li]);
        bool blank = true;
        for (const QString& f : fields)
            if (!f.trimmed().isEmpty()) {
                blank = false;
                break;
            }
        if (blank) continue;
        MemberCsvRow row;
        row.name = cellAt(fields, 0);
        row.phone = withoutSpacesAndHyphens(cellAt(fields, 1));
        if (row.phone.isEmpty()) {
            // A file may hold just phone numbers in its first column. "081-234-5678" becomes
            // "0812345678", passes the pattern of at least eight digits or plus signs, and moves
            // from name to phone; points still come from the third cell.
            const QString first = withoutSpacesAndHyphens(row.name);
            if (phoneLike.match(first).hasMatch()) {
                row.phone = first;
                row.name.clear();
            }
        }
        if (row.phone.isEmpty()) continue;
        row.points = pointsOf(cellAt(fields, 2));
        rows.append(std::move(row));
    }
    return rows;
}

}  // namespace korvanta
