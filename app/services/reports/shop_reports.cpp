/*
 * Builds the table of a report kind from one snapshot of the shop's records and writes tables as
 * CSV. ShopReports::build() and buildShown() make a Builder for a single run; it picks the records
 * of the store and period, sums them through ReportSum and GroupSet, and fills header, rows and
 * note. With buildShown() the Builder shares ownership of the inputs, and tables made through
 * fill() keep pointers into them and make a row when it is read. Row makers therefore capture
 * shared lists and the inputs, not the Builder, which is gone by then. The CSV code reads held and
 * made rows alike and has a QString and a UTF-8 form that must agree.
 */
#include "app/services/reports/shop_reports.h"

#include <QDate>
#include <QHash>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/domain/models/money.h"
#include "platform/json/json.h"

namespace korvanta {

namespace {

// Names money that reportSettledPayments() can't tie to a recorded payment.
const QString kUnspecified = QStringLiteral("ไม่ระบุ");

// The type of a cell decides how it prints: text may be quoted and guarded in the CSV, a qint64 5
// prints as "5", and a double 5 as "5.0".
ReportCell text(const QString& s) { return ReportCell(s); }
ReportCell real(double v) { return ReportCell(v); }
ReportCell whole(qint64 v) { return ReportCell(v); }
ReportCell rounded(double v) { return ReportCell(reportRound2(v)); }
ReportCell optText(const std::optional<QString>& s) { return ReportCell(s.value_or(QString())); }

// An empty stored text counts as missing, so a blank name never hides the fallback.
QString nonEmptyOr(const std::optional<QString>& s, const QString& fallback) {
    return s && !s->isEmpty() ? *s : fallback;
}

// The shortest text that reads back to the same value, in plain decimals.
QString shortestDecimal(double v) {
    if (v == 0) v = 0;  // no "-0"
    // In fixed notation the largest double has 309 digits before the point and the smallest ones
    // more than 300 zeros after it; 400 characters hold them with the sign.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// Reads the instant's own fields without turning it into shop time first. The expiry dates print
// through this, the other dates through reportShopDay() or reportDateTime().
QDate calendarDay(const platform::DateTime& t) {
    const auto f = t.fields();
    return QDate(f.year, f.month, f.day);
}

// The shop day of an instant as a day count from 1970-01-01, without
// calendar fields (the shop clock is a fixed offset from UTC).
qint64 shopDayNumber(const platform::DateTime& t) {
    constexpr qint64 kDayUs = 86400LL * 1000000;
    const qint64 us = t.micros() + platform::Clock::kShopOffsetUs;
    // C++ division cuts toward zero, so a negative remainder takes one more day off to round down.
    // One microsecond before the epoch gives 0 - 1 = -1, the day before, and exactly one day
    // before gives -1 - 0 = -1 as well.
    return us / kDayUs - (us % kDayUs < 0 ? 1 : 0);
}

// 2440588 is the Julian day of 1970-01-01, so day 0 gives that date and day 1 gives 1970-01-02.
QDate dateOfDayNumber(qint64 day) { return QDate::fromJulianDay(day + 2440588); }

// Newest first; equal times keep the input order. Sorted on the times beside
// the pointers so a year never chases its sales, and not at all when the
// input already is in that order (the merged lists are).
void sortNewestFirst(std::vector<const Sale*>& sales) {
    // The comparison is strict, so equal times pass as sorted; the stable sort below would leave
    // them in place too.
    const bool sorted = std::is_sorted(
        sales.begin(), sales.end(),
        [](const Sale* a, const Sale* b) { return a->createdAt.micros() > b->createdAt.micros(); });
    if (sorted) return;
    std::vector<std::pair<qint64, const Sale*>> keyed;
    keyed.reserve(sales.size());
    for (const Sale* s : sales) keyed.emplace_back(s->createdAt.micros(), s);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) sales[i] = keyed[i].second;
}

// Largest first. The sort is stable, so groups with equal amounts stay in the order they were
// first met and the table doesn't shuffle between builds.
void sortByAmount(std::vector<SalesGroup>& groups) {
    std::stable_sort(groups.begin(), groups.end(), [](const SalesGroup& a, const SalesGroup& b) {
        return a.amount.value() > b.amount.value();
    });
}

// Groups in first-met order, found by key.
template <typename Key>
class GroupSet {
public:
    // `make` runs for a key met first.
    template <typename Make>
    SalesGroup& at(const Key& key, int saleId, Make&& make) {
        std::size_t i = 0;
        const auto it = index_.constFind(key);
        if (it != index_.constEnd()) {
            i = *it;
        } else {
            // The new position is the current size, and groups_ and last_ grow together, so one
            // index serves both.
            i = groups_.size();
            index_.insert(key, i);
            groups_.push_back(make());
            // No sale has number -1, as numberedSales() counts from 0; the first sale of a new
            // group therefore counts as a bill.
            last_.push_back(-1);
        }
        // The reference holds until the next new key, which may move the vector. Callers add to it
        // before they ask for another group.
        SalesGroup& g = groups_[i];
        // A bill counts once per group however many lines it has there. Only the last number is
        // remembered, so equal numbers must come in a row: 0, 0, 1 counts two bills, while 0, 1, 0
        // would count three.
        if (last_[i] != saleId) {
            last_[i] = saleId;
            ++g.bills;
        }
        return g;
    }
    void reserve(qsizetype n) {
        index_.reserve(n);
        groups_.reserve(std::size_t(n));
        last_.reserve(std::size_t(n));
    }
    // Callable on a set being given up only: the groups are moved out and the index no longer
    // describes anything.
    std::vector<SalesGroup> sorted() && {
        sortByAmount(groups_);
        return std::move(groups_);
    }

private:
    // Holds positions rather than pointers, since groups_ moves its elements when it grows.
    QHash<Key, std::size_t> index_;
    std::vector<SalesGroup> groups_;
    std::vector<int> last_;
};

// A cell that a spreadsheet would run as a formula is led by a quote.
bool needsFormulaGuard(QStringView cell) {
    // Spaces before the sign are skipped, so "  =A1" is guarded like "=A1", while "A-1" isn't. An
    // empty cell needs nothing.
    qsizetype i = 0;
    while (i < cell.size() && cell[i].isSpace()) ++i;
    if (i < cell.size()) {
        const char16_t c = cell[i].unicode();
        if (c == u'=' || c == u'+' || c == u'-' || c == u'@') return true;
    }
    // A leading tab or carriage return is run as well.
    return !cell.isEmpty() && (cell[0] == u'\t' || cell[0] == u'\r');
}

// Appended in runs, not a character at a time: a year of receipts' item
// lists is most of the export.
void appendCsvCell(QString& out, const ReportCell& cell) {
    // Numbers leave here without quote or guard, so a negative amount such as -5.0 stays a number
    // in the spreadsheet. Only text is tested for formula signs.
    const QString* s = std::get_if<QString>(&cell);
    if (!s) {
        out += reportCellText(cell);
        return;
    }
    const QStringView text(*s);
    const bool guard = needsFormulaGuard(text);
    // A comma, a quote or a line break would end the cell or the row early, so a text that holds
    // one goes inside quotes. The receipts' item lists have a line break between items.
    bool quote = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'"' || u == u'\n' || u == u'\r') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        if (guard) out += QLatin1Char('\'');
        out += text;
        return;
    }
    out += QLatin1Char('"');
    // The guard goes inside the quotes, where it belongs to the cell's text: =1,2 becomes "'=1,2".
    if (guard) out += QLatin1Char('\'');
    for (qsizetype from = 0;;) {
        const qsizetype q = text.indexOf(u'"', from);
        if (q < 0) {
            out += text.mid(from);
            break;
        }
        // Copies up to and including the quote, then adds the second one: a"b leaves as "a""b".
        out += text.mid(from, q + 1 - from);
        out += QLatin1Char('"');
        from = q + 1;
    }
    out += QLatin1Char('"');
}

// Writes no line end. appendCsvRow() puts one before each row instead, so the export doesn't end
// with an empty line.
void appendCsvLine(QString& out, const ReportRow& row) {
    for (qsizetype i = 0; i < row.size(); ++i) {
        if (i) out += QLatin1Char(',');
        appendCsvCell(out, row[i]);
    }
}

// Three bytes a UTF-16 unit at most (outside surrogates), a quote doubled
// in two.
char* putUtf8(char* to, QStringView s, bool doubleQuotes) {
    // Writes one, two or three bytes a unit: "A" is 41, U+00E9 is C3 A9 and U+0E01 is E0 B8 81. A
    // surrogate half would come out as three bytes that aren't valid UTF-8, so the caller must
    // keep such texts away. The caller also provides the room.
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            *to++ = char(u);
            if (doubleQuotes && u == u'"') *to++ = '"';
        } else if (u < 0x800) {
            *to++ = char(0xC0 | (u >> 6));
            *to++ = char(0x80 | (u & 0x3F));
        } else {
            *to++ = char(0xE0 | (u >> 12));
            *to++ = char(0x80 | ((u >> 6) & 0x3F));
            *to++ = char(0x80 | (u & 0x3F));
        }
    }
    return to;
}

// Has to give the same characters as reportCellText(), or the two export forms would differ. A
// value that isn't finite leaves the cell empty.
void appendNumberUtf8(QByteArray& out, const ReportCell& cell) {
    char buf[400];
    char* end = buf;
    if (const auto* n = std::get_if<qint64>(&cell)) {
        end = std::to_chars(buf, buf + sizeof buf, *n).ptr;
    } else if (const auto* d = std::get_if<double>(&cell)) {
        if (!std::isfinite(*d)) return;
        // As reportCellText: shortest fixed decimals, ".0" when whole.
        const double v = *d == 0 ? 0 : *d;
        // Two characters are held back for the ".0" that a whole value gets below.
        end = std::to_chars(buf, buf + sizeof buf - 2, v, std::chars_format::fixed).ptr;
        if (!std::memchr(buf, '.', std::size_t(end - buf))) {
            *end++ = '.';
            *end++ = '0';
        }
    }
    out.append(buf, end - buf);
}

void appendCsvCellUtf8(QByteArray& out, const ReportCell& cell) {
    const QString* s = std::get_if<QString>(&cell);
    if (!s) {
        appendNumberUtf8(out, cell);
        return;
    }
    const QStringView text(*s);
    bool quote = false;
    bool surrogate = false;
    // This scan doesn't stop at the first comma or quote, because a surrogate further on changes
    // the way the whole cell is converted.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'"' || u == u'\n' || u == u'\r') quote = true;
        if (QChar::isSurrogate(u)) surrogate = true;
    }
    if (surrogate) {
        // Rare: Qt's own conversion decides what a lone half becomes.
        QString cellText;
        appendCsvCell(cellText, cell);
        out += cellText.toUtf8();
        return;
    }
    const bool guard = needsFormulaGuard(text);
    const qsizetype at = out.size();
    // Room for the worst case: three bytes a unit, two enclosing quotes and the guard. The text
    // "ab" gets 3 * 2 + 3 = 9 bytes.
    out.resize(at + 3 * text.size() + 3);
    char* const begin = out.data() + at;
    char* to = begin;
    if (quote) *to++ = '"';
    if (guard) *to++ = '\'';
    to = putUtf8(to, text, quote);
    if (quote) *to++ = '"';
    // Cuts the cell back to what was written: "ab" needs two of its nine bytes.
    out.resize(at + (to - begin));
}

using RowMaker = std::function<ReportRow(qsizetype)>;

// Rows made when read; `keep` holds the inputs `make` reads.
class MadeRows : public ReportRowSource {
public:
    MadeRows(std::shared_ptr<const ShopReports> keep, qsizetype n, RowMaker make)
        : keep_(std::move(keep)), n_(n), make_(std::move(make)) {}
    qsizetype size() const override { return n_; }
    // Nothing is stored, so reading a row twice makes it twice.
    ReportRow row(qsizetype i) const override { return make_(i); }

private:
    // The row maker holds plain pointers into these inputs; without this share they would dangle
    // once the builder's caller lets go.
    std::shared_ptr<const ShopReports> keep_;
    qsizetype n_;
    RowMaker make_;
};

// One build: the lookups and the selected sales, made once.
class Builder {
public:
    // With `keep` (the inputs themselves), the long tables make their rows
    // when read.
    explicit Builder(const ShopReports& r, std::shared_ptr<const ShopReports> keep = nullptr)
        : r_(r), keep_(std::move(keep)), range_(r.period.instantRange()) {}

    ShopReportTable build(ShopReportKind kind);

private:
    // A report without a store id owns no record, so its tables come out empty rather than mixing
    // the shops.
    bool owns(const QString& storeId) const {
        return !r_.storeId.isEmpty() && storeId == r_.storeId;
    }
    bool inPeriod(const platform::DateTime& t) const { return range_.holds(t); }

    // Of products that repeat an id the last one stays, as in ShopReports::cost(line), which
    // searches to the end of the list. The pointers go into the inputs' list, which the builder
    // doesn't change.
    void indexProducts() {
        productById_.reserve(r_.products.size());
        for (const Product& p : r_.products)
            if (owns(p.storeId)) productById_.insert(p.id, &p);
    }
    void indexMembers() {
        memberById_.reserve(r_.members.size());
        for (const Member& m : r_.members)
            if (owns(m.storeId)) memberById_.insert(m.id, &m);
    }
    // Null for an unknown id, and for any id before indexProducts() has run.
    const Product* product(const QString& id) const { return productById_.value(id, nullptr); }
    const Member* member(const QString& id) const { return memberById_.value(id, nullptr); }

    // The active sales of the period, newest first.
    std::vector<const Sale*> activeSales() const {
        // The pointers go into the inputs' own list, so copying the result copies no sale. Voided
        // bills are left out here, and cancellations() therefore walks the inputs itself.
        std::vector<const Sale*> out;
        out.reserve(r_.sales.size());
        for (const Sale& s : r_.sales)
            if (owns(s.storeId) && s.status != SaleStatus::voided && inPeriod(s.createdAt))
                out.push_back(&s);
        sortNewestFirst(out);
        return out;
    }

    // The catalog is asked only when the line has no cost of its own.
    double lineCost(const CartLine& line) const {
        // These are the two cases that ShopReports::cost() settles before it looks at the product,
        // so the lookup would be wasted.
        const bool own = line.unitCost > 0 || line.isShopService();
        return r_.cost(line, own ? nullptr : product(line.productId));
    }
    // The active sales, each with a number per distinct id (numbered in the
    // order first met); sales that repeat an id follow its first sale, so a
    // group counts its bills by the last number it met.
    std::vector<std::pair<const Sale*, int>> numberedSales() const {
        const std::vector<const Sale*> sales = activeSales();
        // The keys view the ids inside the sales, which outlive this local hash.
        QHash<QStringView, int> ids;
        ids.reserve(qsizetype(sales.size()));
        std::vector<std::pair<const Sale*, int>> out;
        out.reserve(sales.size());
        for (const Sale* s : sales) {
            auto it = ids.constFind(s->id);
            // The size before the insert is the next free number, so the numbers run from 0
            // without gaps.
            if (it == ids.constEnd()) it = ids.insert(s->id, int(ids.size()));
            out.emplace_back(s, *it);
        }
        // Fewer ids than sales means that some id repeats. Ids A, B, A are numbered 0, 1, 0 and
        // sorted to 0, 0, 1, so GroupSet counts A once; stable, so the sales of one id stay newest
        // first. Without repeats the numbers already rise and the sort is skipped.
        if (std::size_t(ids.size()) < out.size())
            std::stable_sort(out.begin(), out.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        return out;
    }

    // Where reversesCost() answers false the line adds no cost, though its quantity and money
    // still count. goods() repeats this rule with its own product lookup, so the two must change
    // together.
    double countedCost(const Sale& sale, const CartLine& line) const {
        return sale.reversesCost(line) ? lineCost(line) : 0;
    }

    ShopReportTable daily();
    ShopReportTable receipts();
    ShopReportTable goods(bool byCategory);
    ShopReportTable payments();
    ShopReportTable staff();
    ShopReportTable members();
    ShopReportTable cancellations();
    ShopReportTable delivery();
    ShopReportTable memberBalances();
    ShopReportTable expiry();
    template <typename Event>
    ShopReportTable history(const QList<Event>& events);
    ShopReportTable expenses();
    ShopReportTable purchaseTax();
    ShopReportTable shifts();
    ShopReportTable cashMoves();
    ShopReportTable withdrawals();
    ShopReportTable stock();
    ShopReportTable afterSales();

    // Rows [0, n) of `make`, which reads only what it captured and the
    // inputs: held, or made when read.
    void fill(ShopReportTable& t, qsizetype n, RowMaker make) const {
        // With shared inputs the table gets a source and its rows stay empty; without them the
        // rows are made now, while the caller still holds the inputs. Either way `make` may be
        // copied along with its std::function, so its captures are shared pointers and small
        // values.
        if (keep_) {
            t.source = std::make_shared<const MadeRows>(keep_, n, std::move(make));
            return;
        }
        t.rows.reserve(n);
        for (qsizetype i = 0; i < n; ++i) t.rows.append(make(i));
    }

    // Only a reference: the inputs must outlive the builder, and keep_ sees to that when it is
    // set.
    const ShopReports& r_;
    const std::shared_ptr<const ShopReports> keep_;
    const ReportPeriod::InstantRange range_;
    // Filled by indexProducts(), and memberById_ by indexMembers(), in the tables that need them;
    // the others don't pay for the index.
    QHash<QString, const Product*> productById_;
    QHash<QString, const Member*> memberById_;
};

ShopReportTable Builder::build(ShopReportKind kind) {
    switch (kind) {
        case ShopReportKind::daily:
            return daily();
        case ShopReportKind::receipts:
            return receipts();
        case ShopReportKind::products:
            return goods(false);
        case ShopReportKind::categories:
            return goods(true);
        case ShopReportKind::payments:
            return payments();
        case ShopReportKind::staff:
            return staff();
        case ShopReportKind::members:
            return members();
        case ShopReportKind::memberBalances:
            return memberBalances();
        case ShopReportKind::expiry:
            return expiry();
        case ShopReportKind::points:
            return history(r_.pointsHistory);
        case ShopReportKind::credit:
            return history(r_.creditHistory);
        case ShopReportKind::expenses:
            return expenses();
        case ShopReportKind::purchaseTax:
            return purchaseTax();
        case ShopReportKind::shifts:
            return shifts();
        case ShopReportKind::cashMoves:
            return cashMoves();
        case ShopReportKind::withdrawals:
            return withdrawals();
        case ShopReportKind::cancellations:
            return cancellations();
        case ShopReportKind::delivery:
            return delivery();
        case ShopReportKind::stock:
            return stock();
        case ShopReportKind::afterSales:
            return afterSales();
    }
    // Reached by a value outside the enum, which shows the daily table, the same answer that
    // shopReportKindFromName() gives for an unknown name.
    return daily();
}

ShopReportTable Builder::daily() {
    // countedCost() looks products up here; without the index, lines without a cost of their own
    // would drop to the percentage estimate.
    indexProducts();
    struct Day {
        qint64 day = 0;
        qint64 count = 0;
        ReportSum goods, service, total, vat, discount, cost;
    };
    // The sales come newest first, so a day's sales follow each other: the
    // days stay in that order and only a change of day looks one up.
    std::vector<Day> days;
    QHash<qint64, std::size_t> dayAt;
    std::size_t current = 0;
    for (const Sale* s : activeSales()) {
        const qint64 dayNo = shopDayNumber(s->createdAt);
        // The empty test comes first because days[current] has no element before the first sale.
        if (days.empty() || days[current].day != dayNo) {
            const auto it = dayAt.constFind(dayNo);
            if (it != dayAt.constEnd()) {
                current = *it;
            } else {
                current = days.size();
                dayAt.insert(dayNo, current);
                days.emplace_back().day = dayNo;
            }
        }
        Day& d = days[current];
        // Counts sale records, a repeated id each time, where the grouped tables count distinct
        // ids.
        ++d.count;
        // Sale::retailTotal() from the one service total.
        const double service = s->shopServiceTotal();
        // A bill of 120 with 20 of service has 100 of goods. One of 10 with 15 of service counts 0
        // rather than -5, and a bill without service counts its whole total, negative ones too.
        d.goods.add(service <= 0 ? s->total : std::max(0.0, s->total - service));
        d.service.add(service);
        d.total.add(s->total);
        d.vat.add(s->vatAmount);
        d.discount.add(s->discount);
        for (const CartLine& l : s->lines) d.cost.add(countedCost(*s, l));
    }
    std::stable_sort(days.begin(), days.end(),
                     [](const Day& a, const Day& b) { return a.day > b.day; });
    ShopReportTable t;
    t.header = {QStringLiteral("วันที่"),           QStringLiteral("รายการขาย / คืน"),
                QStringLiteral("ยอดสินค้า"),       QStringLiteral("ยอดบริการ"),
                QStringLiteral("ยอดตามบิล"),      QStringLiteral("VAT ตามบิล"),
                QStringLiteral("ส่วนลด"),         QStringLiteral("ต้นทุนสินค้าโดยประมาณ"),
                QStringLiteral("กำไรสินค้าเบื้องต้น")};
    t.rows.reserve(qsizetype(days.size()));
    for (const Day& d : days) {
        // The profit is taken from the unrounded sums and rounded last, so it can differ by a
        // satang from the shown columns: goods 10.004 and cost 5.006 show as 10.00 and 5.01, and
        // the profit 4.998 shows as 5.00.
        t.rows.append(
            ReportRow{text(ReportPeriod::dateLabel(dateOfDayNumber(d.day))), whole(d.count),
                      rounded(d.goods.value()), rounded(d.service.value()),
                      rounded(d.total.value()), rounded(d.vat.value()), rounded(d.discount.value()),
                      rounded(d.cost.value()), rounded(d.goods.value() - d.cost.value())});
    }
    t.note = QStringLiteral(
        "กำไรสินค้าเบื้องต้นยังไม่หักค่าใช้จ่ายร้าน "
        "ต้นทุนที่ไม่มีในบิลใช้ต้นทุนปัจจุบันหรือเปอร์เซ็นต์ประมาณการ");
    return t;
}

// shortestDecimal appended in place.
void appendShortestDecimal(QString& out, double v) {
    if (v == 0) v = 0;  // no "-0"
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out += QLatin1String(buf, r.ptr - buf);
}

// True for an empty text as well.
bool blank(const QString& s) {
    for (const QChar c : s)
        if (!c.isSpace()) return false;
    return true;
}

// Made once per row of a year of receipts: sized first, then filled.
QString receiptItems(const Sale& s) {
    if (s.lines.isEmpty()) return QStringLiteral("ไม่มีรายละเอียดรายการในบิลนี้");
    const QString noUnit = QStringLiteral("หน่วย");
    const QList<CartLine> lines = s.lines.toList();
    qsizetype size = 0;
    // The 16 stands for the times sign, the quantity, the spaces and the line break. It is an
    // estimate for the reserve; a longer text still fits, as the string grows.
    for (const CartLine& l : lines) size += l.name.size() + l.unit.size() + 16;
    QString out;
    out.reserve(size);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const CartLine& l = lines[i];
        if (i) out += QLatin1Char('\n');
        out += l.name;
        out += u" \u00D7 ";
        // A quantity prints without the ".0" that a number cell gets: 2 stays "2" and 1.5 stays
        // "1.5".
        appendShortestDecimal(out, l.qty);
        out += QLatin1Char(' ');
        out += blank(l.unit) ? noUnit : l.unit;
    }
    return out;
}

// Shows what each method kept after the change was given back, not what was handed over, in two
// decimals: a bill settled by two methods reads as two parts with " / " between.
QString paymentsText(const Sale& s) {
    QString out;
    bool first = true;
    for (const ReportPayment& p : reportSettledPayments(s)) {
        if (!first) out += QStringLiteral(" / ");
        first = false;
        out += p.label;
        out += QLatin1Char(' ');
        out += QString::number(p.amount, 'f', 2);
    }
    return out;
}

// The cells must follow the order of the header in Builder::receipts(). A free function, so the
// row maker there needs nothing of the builder. The last column asks whether the bill still waits
// for the sync, so a synced one says no.
ReportRow receiptRow(const Sale& s) {
    return ReportRow{text(reportDateTime(s.createdAt)),
                     text(s.receiptNo),
                     text(receiptItems(s)),
                     text(s.soldBy),
                     optText(s.memberName),
                     optText(s.memberPhone),
                     rounded(s.retailTotal()),
                     rounded(s.shopServiceTotal()),
                     real(s.discount),
                     real(s.vatAmount),
                     real(s.total),
                     text(paymentsText(s)),
                     text(s.cloudSynced ? QStringLiteral("ไม่") : QStringLiteral("ใช่"))};
}

ShopReportTable Builder::receipts() {
    ShopReportTable t;
    t.header = {QStringLiteral("วันที่และเวลา"),
                QStringLiteral("เลขที่ใบเสร็จ"),
                QStringLiteral("รายการสินค้า / บริการ"),
                QStringLiteral("พนักงาน"),
                QStringLiteral("ชื่อสมาชิก"),
                QStringLiteral("เบอร์สมาชิก"),
                QStringLiteral("ยอดสินค้า"),
                QStringLiteral("ยอดบริการ"),
                QStringLiteral("ส่วนลด"),
                QStringLiteral("VAT ตามบิล"),
                QStringLiteral("ยอดตามบิล"),
                QStringLiteral("ช่องทางชำระ"),
                QStringLiteral("รอซิงค์")};
    t.note = QStringLiteral("สินค้าและบริการตามข้อมูลที่บันทึกตอนขาย · กดรายการเพื่อดูครบทั้งบิล");
    // Shared, because the row maker is copied into a std::function and outlives this call; the
    // pointers inside stay good as long as the inputs do.
    auto sales = std::make_shared<const std::vector<const Sale*>>(activeSales());
    fill(t, qsizetype(sales->size()),
         [sales](qsizetype i) { return receiptRow(*(*sales)[std::size_t(i)]); });
    return t;
}

ShopReportTable Builder::goods(bool byCategory) {
    indexProducts();
    // Must stay declared before the groups, whose keys may view it. The labels are copied out of
    // the keys, so the finished rows no longer depend on it.
    const QString uncategorized = QStringLiteral("ไม่ระบุหมวดหมู่");
    // Keys view the inputs' texts, which outlive the build.
    GroupSet<std::pair<QStringView, QStringView>> groups;
    // Rehashing a growing index costs more than the sums.
    if (!byCategory) groups.reserve(std::min<qsizetype>(r_.products.size(), 1 << 20));
    for (const auto& numbered : numberedSales()) {
        const Sale* s = numbered.first;
        const int saleNo = numbered.second;
        // The goods lines' net before the bill's own discount, the basis of the shares below.
        // Service lines are left out here and in the loop after it, since retailTotal() has no
        // service in it either.
        double revenue = 0;
        for (const CartLine& l : s->lines)
            if (!l.isShopService()) revenue += l.netSatang();
        const qint64 goodsAmount = money::toSatang(s->retailTotal());
        for (const CartLine& l : s->lines) {
            if (l.isShopService()) continue;
            // The line's product, looked up once for its category and its cost.
            const Product* p = nullptr;
            // Remembers that the lookup was made, not just its result, so an unknown product isn't
            // searched a second time for its cost.
            bool looked = false;
            const auto found = [&] {
                if (!looked) p = product(l.productId);
                looked = true;
                return p;
            };
            std::pair<QStringView, QStringView> key;
            if (byCategory) {
                found();
                // A product that is unknown, has no category or has a blank one falls into the
                // common group, so its money still shows in the table.
                key.first = p && p->categoryName && !p->categoryName->trimmed().isEmpty()
                                ? QStringView(*p->categoryName)
                                : QStringView(uncategorized);
            } else {
                // The unit is part of the key: a product sold by the piece and by the box gets two
                // rows, as their quantities can't be added.
                key = {l.productId, l.unit};
            }
            // The label comes from the first line met for the key; a later line with another name
            // for the same product joins that row.
            SalesGroup& g = groups.at(key, saleNo, [&] {
                SalesGroup n;
                n.label = byCategory ? key.first.toString() : l.name;
                n.secondLabel = byCategory ? QString() : l.unit;
                return n;
            });
            g.quantity.add(l.qty);
            // Spreads the bill's goods total over its lines by their net. Lines of 300 and 100 on
            // a bill whose goods come to 360 get 270 and 90. When the nets add up to 0 there is no
            // ratio to divide by: the amount is skipped while quantity and cost still count.
            if (revenue != 0)
                g.amount.add(
                    money::fromSatang(money::shareSatang(l.netSatang(), goodsAmount, revenue)));
            // countedCost() with the product already found.
            g.extra.add(s->reversesCost(l) ? r_.cost(l, l.unitCost > 0 ? nullptr : found()) : 0);
        }
    }
    ShopReportTable t;
    if (byCategory) {
        t.header = {QStringLiteral("หมวดหมู่"), QStringLiteral("จำนวนบิล"),
                    QStringLiteral("ยอดสุทธิสินค้า"), QStringLiteral("ต้นทุนโดยประมาณ"),
                    QStringLiteral("กำไรเบื้องต้น")};
    } else {
        t.header = {QStringLiteral("สินค้า"),       QStringLiteral("หน่วย"),
                    QStringLiteral("จำนวนขาย"),   QStringLiteral("จำนวนบิล"),
                    QStringLiteral("ยอดสุทธิสินค้า"), QStringLiteral("ต้นทุนโดยประมาณ"),
                    QStringLiteral("กำไรเบื้องต้น")};
    }
    t.note =
        QStringLiteral("ยอดสินค้าแบ่งส่วนลดท้ายบิลตามสัดส่วน ไม่รวมบริการหน้าร้าน ต้นทุนบางรายการเป็นค่าประมาณ");
    // The set is given up here; the row maker shares the sorted groups and no longer needs the
    // sales.
    auto sorted = std::make_shared<const std::vector<SalesGroup>>(std::move(groups).sorted());
    fill(t, qsizetype(sorted->size()), [sorted, byCategory](qsizetype i) {
        const SalesGroup& g = (*sorted)[std::size_t(i)];
        const double amount = g.amount.value();
        const double cost = g.extra.value();
        if (byCategory)
            return ReportRow{text(g.label), whole(g.bills), rounded(amount), rounded(cost),
                             rounded(amount - cost)};
        return ReportRow{text(g.label),         text(g.secondLabel), real(g.quantity.value()),
                         whole(g.bills),        rounded(amount),     rounded(cost),
                         rounded(amount - cost)};
    });
    return t;
}

ShopReportTable Builder::payments() {
    // By method and label, as the pair itself: no key text per payment.
    GroupSet<std::pair<int, QString>> groups;
    for (const auto& numbered : numberedSales()) {
        const Sale* s = numbered.first;
        const int saleNo = numbered.second;
        // A bill paid by two methods joins two groups and counts as a bill in both, so the bill
        // column can add up to more than the bills sold.
        for (const ReportPayment& p : reportSettledPayments(*s)) {
            // The method is in the key beside the label, so a card and a custom payment that carry
            // the same label stay separate rows.
            SalesGroup& g = groups.at({int(p.method), p.label}, saleNo, [&] {
                SalesGroup n;
                n.label = p.label;
                return n;
            });
            g.amount.add(p.amount);
        }
    }
    ShopReportTable t;
    t.header = {QStringLiteral("ช่องทางชำระ"), QStringLiteral("จำนวนบิล"),
                QStringLiteral("ยอดรับสุทธิหลังเงินทอน")};
    for (const SalesGroup& g : std::move(groups).sorted())
        t.rows.append(ReportRow{text(g.label), whole(g.bills), rounded(g.amount.value())});
    t.note = QStringLiteral("รวมสินค้าและบริการ บิลแบ่งจ่ายอาจอยู่หลายช่องทาง ยอดรับสุทธิหักเงินทอนแล้ว");
    return t;
}

ShopReportTable Builder::staff() {
    GroupSet<QString> groups;
    for (const auto& numbered : numberedSales()) {
        const Sale* s = numbered.first;
        const int saleNo = numbered.second;
        // Grouped by the name as written on the sale, so two spellings of one person are two rows.
        SalesGroup& g = groups.at(s->soldBy, saleNo, [&] {
            SalesGroup n;
            n.label = s->soldBy;
            return n;
        });
        // The goods are the group's amount and so decide the order of the rows; the service goes
        // in `extra` and the last column adds the two.
        g.amount.add(s->retailTotal());
        g.extra.add(s->shopServiceTotal());
    }
    ShopReportTable t;
    t.header = {QStringLiteral("พนักงาน"), QStringLiteral("จำนวนบิล"), QStringLiteral("ยอดสินค้า"),
                QStringLiteral("ยอดบริการ"), QStringLiteral("ยอดตามบิล")};
    for (const SalesGroup& g : std::move(groups).sorted())
        t.rows.append(ReportRow{text(g.label), whole(g.bills), rounded(g.amount.value()),
                                rounded(g.extra.value()),
                                rounded(g.amount.value() + g.extra.value())});
    return t;
}

ShopReportTable Builder::members() {
    indexMembers();
    GroupSet<QString> groups;
    for (const auto& numbered : numberedSales()) {
        const Sale* s = numbered.first;
        const int saleNo = numbered.second;
        const QString id = s->memberId.value_or(QString());
        // A sale without a member has no place in this table, so its rows don't add up to the
        // period's total.
        if (id.isEmpty()) continue;
        SalesGroup& g = groups.at(id, saleNo, [&] {
            const Member* m = member(id);
            SalesGroup n;
            // The name written on the sale goes before the member's current one, and the general
            // word comes last. It is settled by the first sale met; later sales add their money
            // without changing it.
            n.label = nonEmptyOr(s->memberName, m ? nonEmptyOr(m->name, QStringLiteral("สมาชิก"))
                                                  : QStringLiteral("สมาชิก"));
            n.secondLabel = nonEmptyOr(s->memberPhone, m ? m->phone : QString());
            return n;
        });
        g.amount.add(s->retailTotal());
        g.extra.add(s->shopServiceTotal());
    }
    ShopReportTable t;
    t.header = {QStringLiteral("ชื่อสมาชิก"), QStringLiteral("เบอร์สมาชิก"), QStringLiteral("จำนวนบิล"),
                QStringLiteral("ยอดสินค้า"), QStringLiteral("ยอดบริการ"),  QStringLiteral("ยอดตามบิล")};
    for (const SalesGroup& g : std::move(groups).sorted())
        t.rows.append(ReportRow{text(g.label), text(g.secondLabel), whole(g.bills),
                                rounded(g.amount.value()), rounded(g.extra.value()),
                                rounded(g.amount.value() + g.extra.value())});
    return t;
}

ShopReportTable Builder::cancellations() {
    ShopReportTable t;
    t.header = {QStringLiteral("วันที่ยกเลิก"), QStringLiteral("วันที่ขาย"), QStringLiteral("ใบเสร็จ"),
                QStringLiteral("ยอดยกเลิก"), QStringLiteral("เหตุผล"),  QStringLiteral("พนักงานขาย")};
    // Goes over the sales as given, since activeSales() drops the voided ones and tests the wrong
    // date for this table. The rows keep the order of the input.
    for (const Sale& s : r_.sales) {
        if (!owns(s.storeId) || s.status != SaleStatus::voided) continue;
        // This one instant both decides whether the bill is in the period and fills the first
        // column, so a bill without a cancel time is filtered and shown by its sale time.
        const platform::DateTime at = s.cancelledAt().value_or(s.createdAt);
        if (!inPeriod(at)) continue;
        t.rows.append(ReportRow{text(reportDateTime(at)), text(reportDateTime(s.createdAt)),
                                text(s.receiptNo), real(s.total), optText(s.cancelReason()),
                                text(s.soldBy)});
    }
    t.note = QStringLiteral("กรองตามวันที่ยกเลิก หากบิลเก่าไม่มีวันยกเลิก ใช้วันที่ขายแทน");
    return t;
}

ShopReportTable Builder::delivery() {
    ShopReportTable t;
    t.header = {QStringLiteral("วันที่และเวลา"), QStringLiteral("ใบเสร็จ"), QStringLiteral("ผู้จัดส่ง"),
                QStringLiteral("ค่าคอมมิชชั่น")};
    for (const Sale* s : activeSales()) {
        const QString id = s->courierId().value_or(QString());
        const QString name = s->courierName().value_or(QString());
        // Either the id or the name makes a sale a delivery, and the name is shown when there is
        // one. A missing commission prints as 0.
        if (id.isEmpty() && name.isEmpty()) continue;
        t.rows.append(ReportRow{text(reportDateTime(s->createdAt)), text(s->receiptNo),
                                text(name.isEmpty() ? id : name),
                                real(s->deliveryCommission().value_or(0))});
    }
    return t;
}

ShopReportTable Builder::memberBalances() {
    ShopReportTable t;
    t.header = {QStringLiteral("ชื่อสมาชิก"), QStringLiteral("เบอร์สมาชิก"),
                QStringLiteral("แต้มคงเหลือปัจจุบัน"), QStringLiteral("เงินเซนต์คงเหลือปัจจุบัน"),
                QStringLiteral("วันที่สมัคร")};
    // No period test, because the balances are as of now; choosing other dates changes nothing
    // here.
    for (const Member& m : r_.members) {
        if (!owns(m.storeId)) continue;
        t.rows.append(ReportRow{
            text(nonEmptyOr(m.name, QStringLiteral("สมาชิก"))), text(m.phone), whole(m.points),
            real(m.creditBalance),
            text(m.createdAt ? ReportPeriod::dateLabel(reportShopDay(*m.createdAt)) : QString())});
    }
    t.note = QStringLiteral(
        "ยอดสมาชิกเป็นข้อมูลปัจจุบัน ไม่ใช่ยอดย้อนหลัง "
        "ดูการเปลี่ยนแปลงตามวันที่ที่รายงานประวัติแต้ม/เงินเซนต์");
    return t;
}

ShopReportTable Builder::expiry() {
    std::vector<const Product*> listed;
    for (const Product& p : r_.products)
        if (owns(p.storeId) && p.expiresAt && inPeriod(*p.expiresAt)) listed.push_back(&p);
    // Soonest to expire first. The filter above let in only products that have a date, so it can
    // be read here without a test.
    std::stable_sort(listed.begin(), listed.end(), [](const Product* a, const Product* b) {
        return a->expiresAt->micros() < b->expiresAt->micros();
    });
    ShopReportTable t;
    t.header = {QStringLiteral("วันหมดอายุ"),   QStringLiteral("สินค้า"),
                QStringLiteral("หน่วย"),       QStringLiteral("คงเหลือปัจจุบัน"),
                QStringLiteral("ต้นทุนต่อหน่วย"), QStringLiteral("มูลค่าคงเหลือ")};
    t.rows.reserve(qsizetype(listed.size()));
    for (const Product* p : listed) {
        // stockOf is used when the caller gave one, otherwise the figure stored with the product.
        // The value column is this stock times the product's cost: 12 at 8.50 gives 102.
        const double stock = r_.stockOf ? r_.stockOf(p->id) : p->stock;
        t.rows.append(ReportRow{text(ReportPeriod::dateLabel(calendarDay(*p->expiresAt))),
                                text(p->name), text(p->unit), real(stock), real(p->cost),
                                rounded(stock * p->cost)});
    }
    t.note = QStringLiteral("กรองตามวันหมดอายุที่ตั้งไว้ในสินค้า คงเหลือเป็นยอดปัจจุบัน เลือกวันอนาคตได้");
    return t;
}

template <typename Event>
ShopReportTable Builder::history(const QList<Event>& events) {
    indexMembers();
    ShopReportTable t;
    t.header = {QStringLiteral("วันที่และเวลา"), QStringLiteral("สมาชิก"), QStringLiteral("เบอร์สมาชิก"),
                QStringLiteral("ก่อน"),        QStringLiteral("หลัง"),   QStringLiteral("เปลี่ยนแปลง"),
                QStringLiteral("เหตุผล"),      QStringLiteral("พนักงาน")};
    // Pointers into the inputs' event list, in its own order; nothing is sorted here, so the rows
    // come as the list does.
    auto shown = std::make_shared<std::vector<const Event*>>();
    for (const Event& e : events)
        if (owns(e.storeId) && inPeriod(e.createdAt)) shown->push_back(&e);
    // The member index is copied into the row maker because the builder is gone when a row is
    // read. A QHash shares its data, so the copy is cheap, and its pointers go into the inputs.
    fill(t, qsizetype(shown->size()), [shown, members = memberById_](qsizetype i) {
        const Event& e = *(*shown)[std::size_t(i)];
        const Member* m = members.value(e.memberId, nullptr);
        // A member that isn't in the index, or has no name, shows as the id, so the row can still
        // be told apart.
        const QString name = m ? nonEmptyOr(m->name, e.memberId) : e.memberId;
        // Points are whole numbers, credit is baht.
        return ReportRow{text(reportDateTime(e.createdAt)),
                         text(name),
                         text(m ? m->phone : QString()),
                         ReportCell(e.before),
                         ReportCell(e.after),
                         ReportCell(e.after - e.before),
                         optText(e.reason),
                         optText(e.staffName)};
    });
    return t;
}

ShopReportTable Builder::expenses() {
    ShopReportTable t;
    t.header = {QStringLiteral("วันที่จ่าย"),   QStringLiteral("รายการ"),  QStringLiteral("หมวดหมู่"),
                QStringLiteral("จำนวนเงิน"), QStringLiteral("ชำระโดย"), QStringLiteral("ผู้บันทึก"),
                QStringLiteral("หมายเหตุ")};
    for (const ShopExpense& e : r_.expenses) {
        // Filtered by the day the money was spent, which is also the date shown, not by the time
        // the record was entered.
        if (!owns(e.storeId) || !inPeriod(e.spentAt)) continue;
        t.rows.append(ReportRow{text(ReportPeriod::dateLabel(reportShopDay(e.spentAt))),
                                text(e.title), text(expenseCategoryLabel(e.category)),
                                real(e.amount), text(expensePayMethodLabel(e.payMethod)),
                                text(e.actor), text(e.note)});
    }
    return t;
}

ShopReportTable Builder::purchaseTax() {
    ShopReportTable t;
    t.header = {
        QStringLiteral("วันที่ใบกำกับ"), QStringLiteral("ผู้ขาย"),    QStringLiteral("เลขผู้เสียภาษี"),
        QStringLiteral("เลขใบกำกับ"), QStringLiteral("ก่อน VAT"), QStringLiteral("VAT"),
        QStringLiteral("ไม่มี VAT"),   QStringLiteral("รวม"),     QStringLiteral("ประเภท")};
    for (const PurchaseTaxEntry& e : r_.purchaseTaxes) {
        if (!owns(e.storeId) || !inPeriod(e.invoiceDate)) continue;
        // The figures go out as stored, and only the last column tells a credit note from an
        // invoice. The total adds the three parts: 100 before VAT, 7 of VAT and 50 without VAT
        // give 157.
        t.rows.append(ReportRow{
            text(ReportPeriod::dateLabel(reportShopDay(e.invoiceDate))), text(e.supplierName),
            text(e.supplierTaxId), text(e.invoiceNo), real(e.amountExVat), real(e.vatAmount),
            real(e.amountNonVat), real(e.amountExVat + e.vatAmount + e.amountNonVat),
            text(e.isCreditNote ? QStringLiteral("ใบลดหนี้") : QStringLiteral("ใบกำกับ"))});
    }
    return t;
}

ShopReportTable Builder::shifts() {
    ShopReportTable t;
    t.header = {
        QStringLiteral("เปิดกะ"),    QStringLiteral("ปิดกะ"),       QStringLiteral("พนักงาน"),
        QStringLiteral("เงินเปิดกะ"), QStringLiteral("ยอดขายทั้งกะ"), QStringLiteral("เงินสดขายทั้งกะ"),
        QStringLiteral("ใส่เงิน"),    QStringLiteral("เบิกออก"),     QStringLiteral("เงินควรมี"),
        QStringLiteral("เงินนับจริง"), QStringLiteral("ผลต่าง"),      QStringLiteral("สถานะ")};
    // An empty text instead of 0, so a figure that isn't known yet can't be read as a counted
    // zero.
    const ReportCell none = text(QString());
    for (const CashShift& s : r_.shifts) {
        // Chosen by the opening time, so a shift that runs past the end of the period is in with
        // its whole amounts.
        if (!owns(s.storeId) || !inPeriod(s.openedAt)) continue;
        const bool closed = s.closedAt.has_value();
        const double in = s.cashInTotal();
        const double out = s.cashOutTotal();
        // Sales, cash sales and expected cash are filled for a closed shift only: 1000 at opening,
        // 5000 of cash sales, 200 put in and 300 taken out give 5900 expected. The counted cash
        // and its difference depend on a count being there, not on the closing.
        t.rows.append(ReportRow{
            text(reportDateTime(s.openedAt)), closed ? text(reportDateTime(*s.closedAt)) : none,
            text(s.openedByName), real(s.openingCash), closed ? real(s.salesTotal) : none,
            closed ? real(s.cashSales) : none, real(in), real(out),
            closed ? real(s.openingCash + s.cashSales + in - out) : none,
            s.closingCashCounted ? real(*s.closingCashCounted) : none,
            s.closingCashCounted ? real(*s.closingCashCounted - s.expectedCash()) : none,
            text(closed ? QStringLiteral("ปิดแล้ว") : QStringLiteral("เปิดอยู่"))});
    }
    t.note = QStringLiteral("เลือกตามวันเปิดกะ ยอดกะปิดเป็นยอดทั้งกะ กะเปิดยังไม่มีสรุปยอดปิด");
    return t;
}

ShopReportTable Builder::cashMoves() {
    ShopReportTable t;
    t.header = {QStringLiteral("วันที่และเวลา"), QStringLiteral("กะ"),     QStringLiteral("ใส่/เบิก"),
                QStringLiteral("จำนวน"),      QStringLiteral("พนักงาน"), QStringLiteral("หมายเหตุ")};
    for (const CashShift& s : r_.shifts) {
        if (!owns(s.storeId)) continue;
        for (const CashMove& m : s.cashMoves) {
            // Each move is tested by its own time, so a shift opened before the period still shows
            // the moves made within it. shifts() goes by the opening instead, and the two tables
            // can cover different shifts.
            if (!inPeriod(m.at)) continue;
            t.rows.append(ReportRow{text(reportDateTime(m.at)), text(s.id),
                                    text(cashMoveKindLabel(m.kind)), real(m.amount),
                                    text(m.staffName), text(m.note)});
        }
    }
    return t;
}

ShopReportTable Builder::withdrawals() {
    ShopReportTable t;
    t.header = {QStringLiteral("วันที่และเวลา"), QStringLiteral("สินค้า"),   QStringLiteral("จำนวน"),
                QStringLiteral("หน่วย"),       QStringLiteral("ต้นทุน"),   QStringLiteral("เหตุผล"),
                QStringLiteral("ผู้บันทึก"),      QStringLiteral("หมายเหตุ")};
    for (const StockWithdraw& w : r_.withdrawals) {
        if (!owns(w.storeId) || !inPeriod(w.createdAt)) continue;
        // Made once per withdrawal, as its lines share them. One withdrawal gives a row per line,
        // and none when it has no lines.
        const ReportCell at = text(reportDateTime(w.createdAt));
        const ReportCell reason = text(stockWithdrawReasonLabel(w.reason));
        for (const StockWithdrawLine& l : w.lines)
            t.rows.append(ReportRow{at, text(l.productName), real(l.qty), text(l.unit),
                                    real(money::times(l.unitCost, l.qty)), reason, text(w.actor),
                                    text(w.note)});
    }
    return t;
}

ShopReportTable Builder::stock() {
    QHash<QStringView, ReportSum> sold;
    sold.reserve(std::min<qsizetype>(r_.products.size(), 1 << 20));
    // The quantity sold within the period, summed per product over all units of sale; service
    // lines are no stock and stay out. Lines of 2 and 3 of one product give 5.
    for (const Sale* s : activeSales())
        for (const CartLine& l : s->lines)
            if (!l.isShopService()) sold[l.productId].add(l.qty);
    std::vector<const Product*> listed;
    // Only products that keep a stock count are listed, sold or not.
    for (const Product& p : r_.products)
        if (owns(p.storeId) && p.trackStock) listed.push_back(&p);
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Product* a, const Product* b) { return a->name < b->name; });
    ShopReportTable t;
    t.header = {QStringLiteral("สินค้า"),        QStringLiteral("หมวดหมู่"),
                QStringLiteral("หน่วย"),        QStringLiteral("คงเหลือปัจจุบัน"),
                QStringLiteral("ขายในช่วงวันที่"), QStringLiteral("ต้นทุนต่อหน่วย"),
                QStringLiteral("มูลค่าคงเหลือ"),  QStringLiteral("วันหมดอายุ")};
    t.note = QStringLiteral(
        "คงเหลือและมูลค่าเป็นข้อมูลปัจจุบัน ไม่ใช่ยอดย้อนหลัง ช่วงวันที่ใช้เฉพาะจำนวนขาย "
        "ยังไม่มีประวัติรับเข้า/ปรับสต็อกครบสำหรับคำนวณยอดย้อนหลัง");
    // The sold quantities' keys view the inputs' ids, which the rows outlive
    // only with the inputs.
    auto rows = std::make_shared<const std::vector<const Product*>>(std::move(listed));
    // Captures the inputs' address and not the builder, which is gone when the rows are read. The
    // hash shares its data with the local one, so the capture copies no quantities.
    fill(t, qsizetype(rows->size()), [rows, sold, r = &r_](qsizetype i) {
        const Product* p = (*rows)[std::size_t(i)];
        const double stock = r->stockOf ? r->stockOf(p->id) : p->stock;
        const auto it = sold.constFind(QStringView(p->id));
        return ReportRow{
            text(p->name),
            optText(p->categoryName),
            text(p->unit),
            real(stock),
            it == sold.constEnd() ? whole(0) : real(it->value()),
            real(p->cost),
            rounded(stock * p->cost),
            text(p->expiresAt ? ReportPeriod::dateLabel(calendarDay(*p->expiresAt)) : QString())};
    });
    return t;
}

ShopReportTable Builder::afterSales() {
    ShopReportTable t;
    t.header = {
        QStringLiteral("วันที่เปิดเรื่อง"), QStringLiteral("ลูกค้า"),      QStringLiteral("เบอร์โทร"),
        QStringLiteral("สินค้า"),       QStringLiteral("ใบเสร็จ"),    QStringLiteral("ประเภท"),
        QStringLiteral("สถานะปัจจุบัน"), QStringLiteral("รายละเอียด"), QStringLiteral("ผู้บันทึก")};
    for (const AfterSalesTicket& a : r_.afterSales) {
        // Selected by the opening of the ticket; the status beside it is the present one, so the
        // same period can read differently later.
        if (!owns(a.storeId) || !inPeriod(a.createdAt)) continue;
        t.rows.append(ReportRow{
            text(reportDateTime(a.createdAt)), text(a.customerName), text(a.customerPhone),
            text(a.productName), text(a.receiptNo), text(afterSalesTypeLabel(a.type)),
            text(afterSalesStatusLabel(a.status)), text(a.detail), text(a.actor)});
    }
    t.note = QStringLiteral("กรองตามวันเปิดเรื่อง สถานะเป็นสถานะปัจจุบัน ไม่ใช่ยอดคืนเงิน");
    return t;
}

}  // namespace

QString shopReportKindName(ShopReportKind kind) {
    return QLatin1String(platform::json::enumName(kind, kShopReportKindNames));
}

// A name that isn't in the table, an empty one included, falls back to the daily report instead of
// failing. shopReportKindName() reads the same table, so the two stay inverse.
ShopReportKind shopReportKindFromName(const QString& name) {
    for (const auto& [kind, n] : kShopReportKindNames)
        if (name == QLatin1String(n)) return kind;
    return ShopReportKind::daily;
}

QString shopReportKindTitle(ShopReportKind kind) {
    switch (kind) {
        case ShopReportKind::daily:
            return QStringLiteral("ยอดขายรายวัน");
        case ShopReportKind::receipts:
            return QStringLiteral("ใบเสร็จและรายการขาย");
        case ShopReportKind::products:
            return QStringLiteral("สินค้าขายดี");
        case ShopReportKind::categories:
            return QStringLiteral("ยอดขายตามหมวดหมู่");
        case ShopReportKind::payments:
            return QStringLiteral("ช่องทางชำระเงิน");
        case ShopReportKind::staff:
            return QStringLiteral("ยอดขายตามพนักงาน");
        case ShopReportKind::members:
            return QStringLiteral("การซื้อของสมาชิก");
        case ShopReportKind::memberBalances:
            return QStringLiteral("ยอดคงเหลือสมาชิกปัจจุบัน");
        case ShopReportKind::expiry:
            return QStringLiteral("สินค้าหมดอายุตามวันที่");
        case ShopReportKind::points:
            return QStringLiteral("ประวัติแต้มสมาชิก");
        case ShopReportKind::credit:
            return QStringLiteral("ประวัติเงินเซนต์");
        case ShopReportKind::expenses:
            return QStringLiteral("ค่าใช้จ่าย");
        case ShopReportKind::purchaseTax:
            return QStringLiteral("ภาษีซื้อ");
        case ShopReportKind::shifts:
            return QStringLiteral("เปิดและปิดกะ");
        case ShopReportKind::cashMoves:
            return QStringLiteral("เงินเข้าและเบิกออกจากลิ้นชัก");
        case ShopReportKind::withdrawals:
            return QStringLiteral("เบิกสินค้าและของเสีย");
        case ShopReportKind::cancellations:
            return QStringLiteral("บิลยกเลิก");
        case ShopReportKind::delivery:
            return QStringLiteral("การจัดส่งและค่าคอมมิชชั่น");
        case ShopReportKind::stock:
            return QStringLiteral("สต็อกคงเหลือปัจจุบัน");
        case ShopReportKind::afterSales:
            return QStringLiteral("บริการหลังการขาย");
    }
    return QStringLiteral("ยอดขายรายวัน");
}

// Neumaier's summation: what the addition rounds away is collected in compensation_. Adding 1 to
// 1e16 leaves the sum at 1e16, and (1e16 - 1e16) + 1 keeps the lost 1. The larger operand has to
// be the one subtracted from, so the branch depends on the magnitudes. Reordering these terms, or
// letting the compiler do it with fast-math, would lose the correction.
void ReportSum::add(double x) {
    const double t = sum_ + x;
    if (std::fabs(sum_) >= std::fabs(x))
        compensation_ += (sum_ - t) + x;
    else
        compensation_ += (x - t) + sum_;
    sum_ = t;
}

double reportRound2(double value) {
    // NaN and infinity pass through, as the digits below can't express them; reportCellText()
    // prints them as an empty cell.
    if (!std::isfinite(value)) return value;
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e13) {
        // Qt's fixed conversion rounds the exact binary value, ties away
        // from zero (printf would round ties to even). Adding 0 drops "-0".
        return QString::number(value, 'f', 2).toDouble() + 0.0;
    }
    // The same without text, twice per receipt row: an exact tie at the
    // third decimal is an odd number of eighths, and goes away from zero;
    // any other value rounds its exact digits as to_chars does. Whole
    // satang below 2^53 divide by 100 to the nearest double, as the text
    // would read back.
    qint64 cents = 0;
    const double eighths = magnitude * 8;
    if (eighths == std::floor(eighths) && std::fmod(eighths, 2) == 1) {
        // 0.125 is one eighth, a tie: floor(12.5) + 1 = 13, so 0.13. 0.25 is two eighths and no
        // tie, and takes the other branch. The product with 100 is exact here, so the floor can't
        // slip.
        cents = qint64(std::floor(magnitude * 100)) + 1;
    } else {
        char buf[32];
        // The digits are those of the stored binary value: 2.675 is held slightly below itself,
        // prints as 2.67 and gives 267. Below 1e13 there are at most 13 digits, a point and two
        // decimals (16 characters), so the buffer is wide enough.
        const auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed, 2);
        for (const char* c = buf; c < r.ptr; ++c)
            if (*c != '.') cents = cents * 10 + (*c - '0');
    }
    const double rounded = double(cents) / 100;
    // Adding 0.0 turns -0.0 into 0.0: -0.001 has 0 cents and would otherwise come out as a
    // negative zero.
    return (value < 0 ? -rounded : rounded) + 0.0;
}

// A double keeps a decimal point even when whole, so 5.0 and the count 5 look different.
// appendNumberUtf8() writes the same form straight to bytes and has to follow a change made here.
QString reportCellText(const ReportCell& cell) {
    if (const auto* s = std::get_if<QString>(&cell)) return *s;
    if (const auto* n = std::get_if<qint64>(&cell)) return QString::number(*n);
    if (const auto* d = std::get_if<double>(&cell)) {
        if (!std::isfinite(*d)) return {};
        QString out = shortestDecimal(*d);
        if (!out.contains(QLatin1Char('.'))) out += QStringLiteral(".0");
        return out;
    }
    return {};
}

QString ShopReportTable::exportCsv() const {
    QString out;
    appendCsvHeader(out, header);
    // A table has held rows or a source, never both from fill(); with a source `rows` is empty and
    // must not be the thing exported.
    if (!source) {
        for (const ReportRow& row : rows) appendCsvRow(out, row);
        return out;
    }
    for (qsizetype i = 0, n = source->size(); i < n; ++i) appendCsvRow(out, source->row(i));
    return out;
}

void ShopReportTable::appendCsvHeader(QString& out, const QStringList& header) {
    // The byte order mark lets a spreadsheet recognise the file as UTF-8, which the Thai text
    // needs. It belongs at the very start, so the header is written once and before the rows.
    out += QChar(0xFEFF);
    ReportRow head;
    head.reserve(header.size());
    for (const QString& h : header) head.append(h);
    appendCsvLine(out, head);
}

void ShopReportTable::appendCsvRow(QString& out, const ReportRow& row) {
    // The line break leads the row, so rows can be appended one after another behind the header,
    // and the last one leaves no empty line.
    out += QStringLiteral("\r\n");
    appendCsvLine(out, row);
}

// The same row as appendCsvRow() would give after toUtf8(), without making the QString in between.
// The header has no counterpart here, so a caller writes it as text and converts it.
void ShopReportTable::appendCsvRowUtf8(QByteArray& out, const ReportRow& row) {
    out += "\r\n";
    for (qsizetype i = 0; i < row.size(); ++i) {
        if (i) out += ',';
        appendCsvCellUtf8(out, row[i]);
    }
}

QString reportDateTime(const platform::DateTime& instant) {
    const auto f = reportShopTime(instant).fields();
    // The fixed layout below has room for four year digits; other years go the slower way through
    // the date label.
    if (f.year < 1000 || f.year > 9999) {
        return ReportPeriod::dateLabel(QDate(f.year, f.month, f.day)) + QLatin1Char(' ') +
               QStringLiteral("%1:%2")
                   .arg(f.hour, 2, 10, QLatin1Char('0'))
                   .arg(f.minute, 2, 10, QLatin1Char('0'));
    }
    // Written by hand: a year of receipts calls this once per row.
    char16_t out[16];
    // Two digits with a leading zero, good for 0 to 99: 7 gives "07".
    auto two = [](char16_t* at, int v) {
        at[0] = char16_t(u'0' + v / 10);
        at[1] = char16_t(u'0' + v % 10);
    };
    two(out, f.day);
    out[2] = u'/';
    two(out + 3, f.month);
    out[5] = u'/';
    // The year goes in two halves: 2024 gives 20 and 24. The parts fill the 16 places exactly, as
    // in "05/03/2024 09:07".
    two(out + 6, f.year / 100);
    two(out + 8, f.year % 100);
    out[10] = u' ';
    two(out + 11, f.hour);
    out[13] = u':';
    two(out + 14, f.minute);
    return QString(reinterpret_cast<const QChar*>(out), 16);
}

QString reportPaymentLabel(const PaymentSplit& payment) {
    // Only card and custom payments show the label stored with them, and a blank one counts as
    // missing. The other methods have a fixed name whatever is stored, so payments() doesn't split
    // them over several rows.
    const QString label = payment.label.value_or(QString());
    const bool blank = label.trimmed().isEmpty();
    switch (payment.method) {
        case PaymentMethod::cash:
            return QStringLiteral("เงินสด");
        case PaymentMethod::promptPay:
            return QStringLiteral("พร้อมเพย์");
        case PaymentMethod::card:
            return blank ? QStringLiteral("บัตร / EDC") : label;
        case PaymentMethod::custom:
            return blank ? QStringLiteral("อื่น ๆ") : label;
        case PaymentMethod::split:
            return QStringLiteral("ผสม");
    }
    return QStringLiteral("อื่น ๆ");
}

QList<ReportPayment> reportSettledPayments(const Sale& sale) {
    // A sale without payments still gives its whole total under the unspecified label, so that the
    // money isn't missing from the payments table.
    if (sale.payments.isEmpty()) return {{PaymentMethod::custom, kUnspecified, sale.total}};
    QList<ReportPayment> out;
    // Returns keep their amounts as stored, without the change calculation below, which would turn
    // a negative amount into 0. A label is used here for any method, cash included.
    if (sale.returnInfo) {
        for (const PaymentSplit& p : sale.payments) {
            const bool hasLabel = p.label && !p.label->trimmed().isEmpty();
            out.append({p.method, hasLabel ? *p.label : reportPaymentLabel(p), p.amount});
        }
        return out;
    }
    const qsizetype n = sale.payments.size();
    std::vector<double> left(std::size_t(n), 0.0);
    double paid = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double a = sale.payments[i].amount;
        // Negative and non-finite amounts count as 0, so a single bad one can't spoil the sum.
        left[std::size_t(i)] = std::isfinite(a) && a > 0 ? a : 0;
        paid += left[std::size_t(i)];
    }
    // What was handed over beyond the total is the change. A total of 250 paid with 100 by card
    // and 200 in cash leaves 50, which comes off the cash: 150 and 100.
    double excess = std::max(0.0, paid - sale.total);
    auto takeBack = [&](qsizetype i) {
        if (excess <= 0) return;
        double& a = left[std::size_t(i)];
        const double take = std::min(excess, a);
        a -= take;
        excess -= take;
    };
    // Change is taken from cash first. Only when the cash doesn't cover it do the other payments
    // give, from the last one back. Swapping the loops would book too little on the card and too
    // much in the drawer.
    for (qsizetype i = 0; i < n; ++i)
        if (sale.payments[i].method == PaymentMethod::cash) takeBack(i);
    for (qsizetype i = n - 1; i >= 0; --i)
        if (sale.payments[i].method != PaymentMethod::cash) takeBack(i);
    double kept = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double a = left[std::size_t(i)];
        kept += a;
        // The tolerance drops the crumbs of double arithmetic, so a payment that was taken back
        // entirely leaves no row of almost nothing.
        if (a > 1e-9)
            out.append({sale.payments[i].method, reportPaymentLabel(sale.payments[i]), a});
    }
    const double rest = sale.total - kept;
    // Payments that don't reach the total are made up under the unspecified label: 60 in cash on a
    // total of 100 adds 40, and the parts add up to the bill again.
    if (rest > 1e-9) out.append({PaymentMethod::custom, kUnspecified, rest});
    return out;
}

// The order is the rule: a service costs nothing, then the cost stored on the line, then the
// product's current cost, then a percentage of the price. A cost of 0 counts as unknown and falls
// to the next step.
double ShopReports::cost(const CartLine& line, const Product* product) const {
    if (line.isShopService()) return 0;
    if (line.unitCost > 0) return money::times(line.unitCost, line.qty);
    if (product && product->cost > 0) return money::times(product->cost, line.qty);
    // A percentage that isn't finite becomes 80, and others are held between 0 and 100. At 80
    // percent, 2 pieces at 50 are taken as 1.6 pieces at 50, a cost of 80.
    const double percent = std::isfinite(approxCostPercent) ? approxCostPercent : 80.0;
    return money::times(line.costBasisUnitPrice.value_or(line.unitPrice),
                        line.qty * std::clamp(percent, 0.0, 100.0) / 100);
}

// Searches the whole product list for one line, which suits a single question; the builder looks
// up its own index and calls the form above. Without a store id no product is found and the later
// steps of the rule decide.
double ShopReports::cost(const CartLine& line) const {
    const Product* found = nullptr;
    if (!storeId.isEmpty())
        for (const Product& p : products)
            if (p.storeId == storeId && p.id == line.productId) found = &p;
    return cost(line, found);
}

// The share that goods() gives each line, for one line alone: services get 0, and so do lines of a
// sale whose goods add up to 0, where there is nothing to divide by. It sums the sale's lines on
// each call, so a loop over all lines of a long bill repeats that work.
double ShopReports::goodsShare(const Sale& sale, const CartLine& line) {
    if (line.isShopService()) return 0;
    qint64 revenue = 0;
    for (const CartLine& l : sale.lines)
        if (!l.isShopService()) revenue += l.netSatang();
    if (revenue == 0) return 0;
    return money::fromSatang(
        money::shareSatang(line.netSatang(), money::toSatang(sale.retailTotal()), revenue));
}

// Passes no ownership, so the rows are made before this returns and the table no longer needs the
// inputs.
ShopReportTable ShopReports::build(ShopReportKind kind) const { return Builder(*this).build(kind); }

ShopReportTable ShopReports::buildShown(std::shared_ptr<const ShopReports> reports,
                                        ShopReportKind kind) {
    // Taken before the pointer is moved into the builder, since the order in which the arguments
    // are evaluated isn't fixed. The builder's share keeps the object alive during the build, and
    // a table with a source holds it from then on.
    const ShopReports& r = *reports;
    return Builder(r, std::move(reports)).build(kind);
}

}  // namespace korvanta
