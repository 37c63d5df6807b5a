/*
 * Turns a report table into a lower-cased copy of its screen text and finds the rows that hold a
 * query. of() cuts the rows into chunks, a PieceMaker stores each distinct line of its chunk once,
 * and the pieces are then joined in row order with their offsets shifted. Lines of ASCII, Thai and
 * "×" take one byte a character, other lines two. matching() tests each kept line once and then
 * settles each row by its line ids, so a line repeated within a chunk costs one search.
 */
#include "app/services/reports/report_search_index.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>

#include "app/core/money_format.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

// formatAdminMoney's text appended in place: a year's search texts format
// half a million amounts.
void appendAdminMoney(QString& out, double baht) {
    // Beyond whole satang in 64 bits (and not finite) as the shared rule says.
    if (!std::isfinite(baht) || std::fabs(baht) >= 1e15) {
        out += formatAdminMoney(baht);
        return;
    }
    // Rounded to whole satang first, so -0.001 becomes 0 and gets no minus sign.
    const qint64 satang = std::llround(baht * 100.0);
    const qint64 magnitude = satang < 0 ? -satang : satang;
    qint64 whole = magnitude / 100;
    const int cents = int(magnitude % 100);
    char16_t buf[48];
    char16_t* end = buf + std::size(buf);
    // The digits are written backwards from the end of the buffer: -1234567.5 is -123456750 satang
    // and comes out as "-1,234,567.5".
    char16_t* at = end;
    if (cents != 0) {
        // A last zero is left out: 50 satang gives ".5", while 5 gives ".05".
        if (cents % 10 != 0) *--at = char16_t(u'0' + cents % 10);
        *--at = char16_t(u'0' + cents / 10);
        *--at = u'.';
    }
    int digits = 0;
    // Runs at least once, so an amount below one baht still gets its "0" before the point.
    do {
        if (digits && digits % 3 == 0) *--at = u',';
        *--at = char16_t(u'0' + whole % 10);
        whole /= 10;
        ++digits;
    } while (whole);
    if (satang < 0) *--at = u'-';
    out.append(reinterpret_cast<const QChar*>(at), end - at);
}

// Both number kinds are shown as money; a cell of another kind adds nothing.
void appendScreenCellText(QString& out, const ReportCell& cell) {
    if (const auto* t = std::get_if<QString>(&cell))
        out += *t;
    else if (const auto* i = std::get_if<qint64>(&cell))
        appendAdminMoney(out, double(*i));
    else if (const auto* d = std::get_if<double>(&cell))
        appendAdminMoney(out, *d);
}

}  // namespace

QString reportScreenCellText(const ReportCell& cell) {
    if (const auto* t = std::get_if<QString>(&cell)) return *t;
    QString out;
    appendScreenCellText(out, cell);
    return out;
}

// ---- search index -----------------------------------------------------------

namespace {

using Line = ReportSearchIndex::Line;

// ASCII as itself, Thai (U+0E00..U+0E7E) at 0x80..0xFE and the items' "×"
// at 0xFF: one to one, so a byte search finds what the text search finds.
constexpr char16_t kTimes = 0x00D7;

bool narrowable(QStringView s) {
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        // U+0E7F is left out because it would land on 0xFF, the byte given to "×".
        if (u >= 0x80 && u != kTimes && (u < 0x0E00 || u >= 0x0E7F)) return false;
    }
    return true;
}

// Call it only with text that narrowable() accepts: any other character would be cut to a wrong
// byte. Thai U+0E01, for example, becomes 0x81.
void appendNarrow(QByteArray& out, QStringView s) {
    const qsizetype at = out.size();
    out.resize(at + s.size());
    char* to = out.data() + at;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        *to++ = char(u < 0x80 ? u : u == kTimes ? 0xFF : 0x80 + (u - 0x0E00));
    }
}

QString fromNarrow(const char* from, qsizetype n) {
    QString out(n, Qt::Uninitialized);
    QChar* to = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        const auto b = uchar(from[i]);
        to[i] = QChar(b < 0x80 ? char16_t(b) : b == 0xFF ? kTimes : char16_t(0x0E00 + (b - 0x80)));
    }
    return out;
}

// The index of a run of rows, made on one thread.
struct Piece {
    // The first table row of the run; pieces are sorted by it before they are joined.
    qsizetype from = 0;
    QByteArray narrow;
    std::vector<char16_t> wide;
    std::vector<Line> lines;
    std::vector<quint32> lineCount;  // per row
    // Line ids of all rows one after another, as indexes into this piece's lines; lineCount tells
    // where each row ends.
    std::vector<quint32> lineOf;
};

// A narrow line's hash, its bytes as they are.
size_t narrowHash(const QByteArray& bytes) {
    return qHashBits(bytes.constData(), size_t(bytes.size()));
}

// Fills one Piece, keeping each distinct lower-cased line once. It writes to the caller's piece,
// which must outlive it, and its lookup tables serve that piece alone, so chunks share nothing
// while they run.
class PieceMaker {
public:
    PieceMaker(Piece& piece, qsizetype lines) : p_(piece) { seen_.reserve(lines); }

    // The row's screen cells joined by spaces, lower-cased line by line.
    void addRow(const ReportRow& row) {
        // Emptied but not freed, so the buffer is reused from row to row.
        joined_.resize(0);
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (c) joined_ += QLatin1Char(' ');
            appendScreenCellText(joined_, row[c]);
        }
        const QStringView text(joined_);
        quint32 count = 0;
        // Each row yields at least one line: an empty text gives one empty line, and "a\nb" gives
        // two. A closing break gives an empty last line, so text() can restore the breaks exactly.
        for (qsizetype start = 0;; ++count) {
            qsizetype end = text.indexOf(u'\n', start);
            if (end < 0) end = text.size();
            const QStringView line = text.mid(start, end - start);
            // A line between two breaks lies inside one cell (a bill's item
            // lines): it repeats as it is, so it is known before it is lowered.
            const bool inner = start > 0 && end < text.size();
            p_.lineOf.push_back(inner ? innerLineId(line) : lineId(line));
            if (end == text.size()) break;
            start = end + 1;
        }
        // The loop breaks out before its last increment, hence the one added here.
        p_.lineCount.push_back(count + 1);
    }

private:
    // A cache in front of lineId(), keyed by the line as written. "AB" and "ab" get an entry each
    // but lead to the same line id.
    quint32 innerLineId(QStringView line) {
        const size_t hash = qHash(line);
        // Equal hashes only name candidates; size and content decide, so a collision never joins
        // two different lines.
        for (auto [it, end] = seenInner_.equal_range(hash); it != end; ++it) {
            const Inner& known = inner_[*it];
            if (known.size == line.size() && std::memcmp(innerText_.data() + known.at, line.utf16(),
                                                         std::size_t(known.size) * 2) == 0)
                return known.id;
        }
        // Takes the start offset before the text is appended below.
        const Inner known{qsizetype(innerText_.size()), line.size(), lineId(line)};
        innerText_.insert(innerText_.end(), line.utf16(), line.utf16() + line.size());
        // The index is the entry's place after the push below, so the two steps must keep this
        // order.
        seenInner_.insert(hash, quint32(inner_.size()));
        inner_.push_back(known);
        return known.id;
    }

    // ASCII, Thai and "×" lower-case at once into the narrow bytes (only A-Z
    // changes there); false at any other character.
    bool lowerNarrow(QStringView line) {
        scratch_.resize(line.size());
        char* to = scratch_.data();
        for (const QChar c : line) {
            char16_t u = c.unicode();
            if (u < 0x80) {
                if (u >= u'A' && u <= u'Z') u = char16_t(u + 32);
                *to++ = char(u);
            } else if (u == kTimes) {
                *to++ = char(0xFF);
            } else if (u >= 0x0E00 && u < 0x0E7F) {
                *to++ = char(0x80 + (u - 0x0E00));
            } else {
                // The scratch bytes are half written at this point; the caller has to fill them
                // again before using them.
                return false;
            }
        }
        return true;
    }

    // Returns the id of the lower-cased line, adding the line if this piece does not have it yet.
    // The cheap narrow way is tried first, and whole Unicode lower-casing runs only when that
    // fails.
    quint32 lineId(QStringView raw) {
        if (lowerNarrow(raw)) return narrowId(narrowHash(scratch_));
        // Other letters: lower-cased as the whole text would be, which may
        // still leave a narrow line.
        const QString line = raw.toString().toLower();
        // The Kelvin sign U+212A, for one, lower-cases to a plain "k", so the line can now share
        // the narrow entry of the same text.
        if (narrowable(line)) {
            scratch_.resize(0);
            appendNarrow(scratch_, line);
            return narrowId(narrowHash(scratch_));
        }
        const size_t hash = qHash(QStringView(line));
        for (auto [it, end] = seen_.equal_range(hash); it != end; ++it) {
            // Narrow and wide lines share one hash table, so the kind is compared before the
            // content.
            const Line& l = p_.lines[*it];
            if (l.wide && l.size == quint32(line.size()) &&
                std::memcmp(p_.wide.data() + l.at, line.utf16(), l.size * 2) == 0)
                return *it;
        }
        Line l;
        l.size = quint32(line.size());
        l.wide = true;
        // Counted in 16-bit units here, while a narrow line's offset counts bytes.
        l.at = p_.wide.size();
        p_.wide.insert(p_.wide.end(), line.utf16(), line.utf16() + line.size());
        return add(l, hash);
    }

    // Works on the line in scratch_, and the hash passed in must be the hash of those bytes.
    quint32 narrowId(size_t hash) {
        for (auto [it, end] = seen_.equal_range(hash); it != end; ++it) {
            const Line& l = p_.lines[*it];
            if (!l.wide && l.size == quint32(scratch_.size()) &&
                std::memcmp(p_.narrow.constData() + l.at, scratch_.constData(), l.size) == 0)
                return *it;
        }
        Line l;
        l.size = quint32(scratch_.size());
        l.at = quint64(p_.narrow.size());
        p_.narrow += scratch_;
        return add(l, hash);
    }

    quint32 add(const Line& l, size_t hash) {
        // The id is the line's place in the piece. Lines are only ever appended here, so an id
        // stays valid while the piece is filled.
        const auto id = quint32(p_.lines.size());
        p_.lines.push_back(l);
        seen_.insert(hash, id);
        return id;
    }

    struct Inner {
        qsizetype at = 0;  // in innerText_, as it was before lowering
        qsizetype size = 0;
        quint32 id = 0;
    };

    Piece& p_;
    QMultiHash<size_t, quint32> seen_;
    QByteArray scratch_;
    QString joined_;
    std::vector<char16_t> innerText_;
    std::vector<Inner> inner_;
    QMultiHash<size_t, quint32> seenInner_;
};

// With spread the ranges may run at the same time, so fn must write only to slots of its own range
// or take a lock. The callers read the results right after, so all ranges must be done on return.
void runSpread(qsizetype n, bool spread, const std::function<void(qsizetype, qsizetype)>& fn) {
    if (spread)
        platform::forEachChunk(n, fn);
    else if (n > 0)
        fn(0, n);
}

}  // namespace

std::shared_ptr<const ReportSearchIndex> ReportSearchIndex::of(const ShopReportTable& table,
                                                               bool spread) {
    const qsizetype n = table.rowCount();
    std::vector<Piece> pieces;
    std::mutex mutex;
    runSpread(n, spread, [&table, &pieces, &mutex](qsizetype from, qsizetype to) {
        Piece piece;
        piece.from = from;
        const auto rows = std::size_t(to - from);
        piece.lineCount.reserve(rows);
        // Room for a few lines of their own per row: grown once, not row by row.
        piece.lineOf.reserve(rows * 4);
        piece.lines.reserve(rows * 2);
        piece.narrow.reserve(qsizetype(rows) * 192);
        PieceMaker maker(piece, qsizetype(rows) * 2);
        for (qsizetype i = from; i < to; ++i) maker.addRow(table.row(i));
        // Only handing over the finished piece needs the lock; the rows were indexed without it.
        std::lock_guard lock(mutex);
        pieces.push_back(std::move(piece));
    });
    // Chunks can finish in any order, but row numbers are given by position below, so the pieces
    // must be back in table order first.
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.from < b.from; });

    auto index = std::make_shared<ReportSearchIndex>();
    ReportSearchIndex& x = *index;
    qsizetype narrow = 0, wide = 0, lines = 0, lineOf = 0;
    for (const Piece& p : pieces) {
        narrow += p.narrow.size();
        wide += qsizetype(p.wide.size());
        lines += qsizetype(p.lines.size());
        lineOf += qsizetype(p.lineOf.size());
        x.rows_ += qsizetype(p.lineCount.size());
    }
    x.narrow_.reserve(narrow);
    x.wide_.reserve(std::size_t(wide));
    x.lines_.reserve(std::size_t(lines));
    x.lineOf_.reserve(std::size_t(lineOf));
    x.rowStart_.reserve(std::size_t(x.rows_) + 1);
    // Row i owns the entries from rowStart_[i] up to rowStart_[i + 1]: line counts 2, 1 and 3 give
    // 0, 2, 3, 6. The leading zero lets the last row be read like the others.
    x.rowStart_.push_back(0);
    for (Piece& p : pieces) {
        // The bases are read before this piece is appended: they are what the earlier pieces
        // already fill.
        const quint64 narrowBase = quint64(x.narrow_.size());
        const quint64 wideBase = x.wide_.size();
        const auto lineBase = quint32(x.lines_.size());
        x.narrow_ += p.narrow;
        x.wide_.insert(x.wide_.end(), p.wide.begin(), p.wide.end());
        for (Line l : p.lines) {
            // With 1000 narrow bytes already joined, a narrow line at 40 in its piece moves to
            // 1040.
            l.at += l.wide ? wideBase : narrowBase;
            x.lines_.push_back(l);
        }
        // Ids shift the same way: after 300 earlier lines, id 7 becomes 307. Equal lines of two
        // pieces stay separate entries, which costs room but changes no answer.
        for (const quint32 id : p.lineOf) x.lineOf_.push_back(lineBase + id);
        for (const quint32 count : p.lineCount) x.rowStart_.push_back(x.rowStart_.back() + count);
        // Frees the piece's buffers now, so the whole text is not held twice until the end.
        p = Piece();
    }
    return index;
}

// Wide lines are searched with the query itself, narrow ones with its byte form, which is null
// when the query has a character outside the narrow set.
bool ReportSearchIndex::lineHolds(const Line& line, const QByteArray* narrow,
                                  QStringView query) const {
    if (line.wide)
        return QStringView(wide_.data() + line.at, qsizetype(line.size)).indexOf(query) >= 0;
    if (!narrow) return false;  // a character no narrow line has
    return memmem(narrow_.constData() + line.at, line.size, narrow->constData(),
                  std::size_t(narrow->size())) != nullptr;
}

// Returns the matching row numbers in ascending order. The query is compared as given against
// lower-cased lines, so it must come in lower case: a capital "A" finds nothing.
ReportSearchIndex::Rows ReportSearchIndex::matching(const QString& query, bool spread) const {
    std::optional<QByteArray> narrow;
    if (narrowable(query)) {
        narrow.emplace();
        appendNarrow(*narrow, query);
    }
    const QByteArray* narrowQuery = narrow ? &*narrow : nullptr;
    // Chars rather than vector<bool>, whose packed bits would make threads write to the same byte.
    std::vector<char> hit(std::size_t(rows_), 0);
    if (query.contains(u'\n')) {
        // Only a whole text holds a break (a typed query never has one).
        runSpread(rows_, spread, [this, &query, &hit](qsizetype from, qsizetype to) {
            // Lines are kept without their breaks, so the row's text is put together again for
            // this search.
            for (qsizetype i = from; i < to; ++i) hit[std::size_t(i)] = text(i).contains(query);
        });
    } else {
        // Each kept line once, then each row by its lines.
        std::vector<char> holds(lines_.size(), 0);
        runSpread(qsizetype(lines_.size()), spread,
                  [this, narrowQuery, &query, &holds](qsizetype from, qsizetype to) {
                      for (qsizetype k = from; k < to; ++k)
                          holds[std::size_t(k)] =
                              lineHolds(lines_[std::size_t(k)], narrowQuery, query);
                  });
        runSpread(rows_, spread, [this, &holds, &hit](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i) {
                const quint64 end = rowStart_[std::size_t(i) + 1];
                for (quint64 k = rowStart_[std::size_t(i)]; k < end; ++k) {
                    // One matching line settles the row, and the rest are skipped.
                    if (holds[lineOf_[k]]) {
                        hit[std::size_t(i)] = 1;
                        break;
                    }
                }
            }
        });
    }
    auto rows = std::make_shared<QList<qsizetype>>();
    for (qsizetype i = 0; i < rows_; ++i)
        if (hit[std::size_t(i)]) rows->append(i);
    return rows;
}

// Rebuilds the row's lower-cased search text from its kept lines. The row must lie within the
// table, as nothing checks it here.
QString ReportSearchIndex::text(qsizetype row) const {
    QString out;
    const quint64 end = rowStart_[std::size_t(row) + 1];
    for (quint64 k = rowStart_[std::size_t(row)]; k < end; ++k) {
        if (k != rowStart_[std::size_t(row)]) out += QLatin1Char('\n');
        const Line& l = lines_[lineOf_[k]];
        if (l.wide)
            out += QStringView(wide_.data() + l.at, qsizetype(l.size));
        else
            out += fromNarrow(narrow_.constData() + l.at, qsizetype(l.size));
    }
    return out;
}

// Counts the room reserved by the buffers, not just the part in use.
qsizetype ReportSearchIndex::bytes() const {
    return narrow_.capacity() +
           qsizetype(wide_.capacity() * sizeof(char16_t) + lines_.capacity() * sizeof(Line) +
                     rowStart_.capacity() * sizeof(quint64) + lineOf_.capacity() * sizeof(quint32));
}

}  // namespace korvanta
