/*
 * Writes products as CSV text with fixed columns and reads product files back into rows. Reading
 * goes from _logicalLines, which cuts the text into records and may throw, through _columnMap,
 * which tries to match the first record to known header names, to one row for each record that has
 * a name. When no map can be made, cells are taken by their fixed position in ProductCsvColumn.
 * That enum, the header list and the alias table therefore share one order and must change
 * together. The field splitter is the one of the member reader.
 */
#include "app/services/csv/product_csv.h"

#include <QLocale>
#include <cmath>

#include "app/domain/models/product.h"
#include "app/services/csv/csv_cells.h"
#include "app/services/csv/member_csv.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

// Whole values as integers, others as the shortest decimal that reads back
// as the same number (never with an exponent).
QString numberText(double value) {
    if (!std::isfinite(value)) return {};
    // Whole values print without a point, so 7.0 is "7" and 4.2 stays "4.2". Negative zero
    // compares equal to 0 and so loses its sign.
    if (value == std::round(value))
        return value == 0 ? QStringLiteral("0") : QString::number(value, 'f', 0);
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

// Optional sign, digits with an optional decimal point, optional exponent.
bool isDecimal(QStringView s) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
    qsizetype digits = 0;
    while (i < n && s[i] >= u'0' && s[i] <= u'9') ++i, ++digits;
    if (i < n && s[i] == u'.') {
        ++i;
        while (i < n && s[i] >= u'0' && s[i] <= u'9') ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // a lone sign do not.
    if (digits == 0) return false;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
        qsizetype exp = 0;
        while (i < n && s[i] >= u'0' && s[i] <= u'9') ++i, ++exp;
        if (exp == 0) return false;
    }
    // Anything left over makes the cell no number: "12abc" stops at the "a" and is rejected as a
    // whole, not read as 12.
    return i == n;
}

// Commas are dropped before the test, so "1,250.50" reads as 1250.5; an empty cell or one with
// other text gives 0.
double numberOf(const QString& cell) {
    QString s = cell;
    s.remove(QLatin1Char(','));
    if (!isDecimal(s)) return 0;
    // Out of range gives infinity (or 0 for underflow); the row keeps it.
    return s.toDouble();
}

// One entry per ProductCsvColumn value, in the same order, because _columnMap uses the enum value
// as index. The names are lower case since they are compared with lower-cased header cells, and
// within an entry an earlier name wins an exact match.
const QList<QStringList>& aliases() {
    static const QList<QStringList> table{
        {QStringLiteral("ชื่อสินค้า"), QStringLiteral("ชื่อ"), QStringLiteral("name"),
         QStringLiteral("product")},
        {QStringLiteral("บาร์โค้ด"), QStringLiteral("บาร์โค้ดสินค้า"), QStringLiteral("barcode"),
         QStringLiteral("sku")},
        {QStringLiteral("ราคาขาย"), QStringLiteral("ราคาปลีก"), QStringLiteral("price"),
         QStringLiteral("sell")},
        {QStringLiteral("ราคาต้นทุน"), QStringLiteral("ต้นทุน"), QStringLiteral("cost")},
        {QStringLiteral("หมวดหมู่"), QStringLiteral("หมวด"), QStringLiteral("category"),
         QStringLiteral("cat")},
        {QStringLiteral("หน่วยสินค้า"), QStringLiteral("หน่วย"), QStringLiteral("unit")},
        {QStringLiteral("จำนวนคงเหลือ"), QStringLiteral("สต็อก"), QStringLiteral("stock"),
         QStringLiteral("คงเหลือ")},
        {QStringLiteral("มีvat"), QStringLiteral("has_vat"), QStringLiteral("hasvat"),
         QStringLiteral("ภาษีมูลค่าเพิ่ม"), QStringLiteral("vat")},
    };
    return table;
}

// Exact matches are tried for all names before any partial one. With the header "unit price,price"
// the name "price" finds column 1; a partial search alone would stop at column 0. In the partial
// search the leftmost matching column wins.
int findColumn(const QStringList& cells, const QStringList& names) {
    for (const QString& alias : names) {
        const int at = cells.indexOf(alias);
        if (at >= 0) return at;
    }
    for (int i = 0; i < cells.size(); ++i)
        for (const QString& alias : names)
            if (cells[i].contains(alias)) return i;
    return -1;
}

QStringList trimmedFields(const QString& record) {
    QStringList fields = MemberCsv::decodeRow(record);
    for (QString& f : fields) f = f.trimmed();
    return fields;
}

}  // namespace

// Lower-cased, these titles all stand in the alias table under their own column, so an exported
// file is mapped back by exact matches.
const QStringList& ProductCsv::headers() {
    static const QStringList h{QStringLiteral("ชื่อสินค้า"),  QStringLiteral("บาร์โค้ด"),
                               QStringLiteral("ราคาขาย"), QStringLiteral("ต้นทุน"),
                               QStringLiteral("หมวดหมู่"),  QStringLiteral("หน่วย"),
                               QStringLiteral("สต็อก"),    QStringLiteral("มีVAT")};
    return h;
}

QString ProductCsv::_escape(const QString& field) { return csv_cells::escapeField(field); }

QString ProductCsv::encodeRow(const QStringList& fields) {
    QString out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) out += QLatin1Char(',');
        out += _escape(fields[i]);
    }
    return out;
}

QString ProductCsv::exportProducts(const QList<Product>& products,
                                   const ProductStockLookup& stockOf) {
    QString out = encodeRow(headers());
    // Room for about 80 characters per product, to save repeated growth; longer rows still fit
    // because the string can grow.
    out.reserve(qsizetype(products.size()) * 80 + out.size());
    for (const Product& p : products) {
        // Three states in one cell, with hasVat tested first: "1" for VAT, "0" for exempt, and
        // empty for neither, which _truthy reads back as unspecified.
        const QString vat = p.hasVat      ? QStringLiteral("1")
                            : p.vatExempt ? QStringLiteral("0")
                                          : QString();
        out += QLatin1Char('\n');
        // Just the first barcode of a product is written, and an empty stockOf gives a stock of 0
        // instead of being called.
        out +=
            encodeRow({p.name, p.barcodes.isEmpty() ? QString() : p.barcodes.constFirst(),
                       numberText(p.price), numberText(p.cost), p.categoryName.value_or(QString()),
                       p.unit, numberText(stockOf ? stockOf(p.id) : 0.0), vat});
    }
    return out;
}

QString ProductCsv::sampleCsv() {
    const QList<QStringList> rows{
        headers(),
        {QStringLiteral("น้ำดื่ม 600ml"), QStringLiteral("8850999000001"), QStringLiteral("7"),
         QStringLiteral("4"), QStringLiteral("เครื่องดื่ม"), QStringLiteral("ขวด"),
         QStringLiteral("100"), QStringLiteral("1")},
        {QStringLiteral("มาม่าต้มยำ"), QStringLiteral("8850987101021"), QStringLiteral("6"),
         QStringLiteral("4.2"), QStringLiteral("ของใช้"), QStringLiteral("ซอง"),
         QStringLiteral("50"), QStringLiteral("1")},
        {QStringLiteral("ไข่ไก่เบอร์ 2"), QString(), QStringLiteral("4.5"), QStringLiteral("3.2"),
         QStringLiteral("ของสด"), QStringLiteral("ฟอง"), QStringLiteral("180"),
         QStringLiteral("0")},
    };
    QStringList lines;
    for (const QStringList& r : rows) lines << encodeRow(r);
    return lines.join(QLatin1Char('\n'));
}

std::optional<bool> ProductCsv::_truthy(const QString& cell) {
    QString s = cell.toLower().trimmed();
    // Inner spaces go too, so "มี VAT" becomes "มีvat" and is found in the yes list.
    s.removeIf([](QChar c) { return c.isSpace(); });
    if (s.isEmpty()) return std::nullopt;
    static const QStringList no{QStringLiteral("0"),   QStringLiteral("false"),
                                QStringLiteral("no"),  QStringLiteral("n"),
                                QStringLiteral("ไม่มี"), QStringLiteral("ยกเว้น")};
    // A no may also be part of a longer text, so "ไม่มี VAT" and "VAT exempt" both count. A yes
    // has to be the whole cell, which keeps "ไม่มีvat" from passing as "มีvat"; other text stays
    // unspecified.
    if (no.contains(s) || s.contains(QStringLiteral("ไม่มี")) || s.contains(QStringLiteral("exempt")))
        return false;
    static const QStringList yes{QStringLiteral("1"),   QStringLiteral("true"),
                                 QStringLiteral("yes"), QStringLiteral("y"),
                                 QStringLiteral("มี"),   QStringLiteral("มีvat"),
                                 QStringLiteral("vat"), QStringLiteral("มีภาษีมูลค่าเพิ่ม")};
    if (yes.contains(s)) return true;
    return std::nullopt;
}

QStringList ProductCsv::_logicalLines(const QString& text) {
    // Every character stays in its line, so a line is the stretch between
    // two line feeds outside quotes.
    QStringList lines;
    bool inQuotes = false;
    qsizetype start = 0;
    const qsizetype n = text.size();
    const QChar* data = text.constData();
    const auto take = [&](qsizetype end) {
        // The end is exclusive, so the line feed is left out. A carriage return before it stays in
        // the line and goes when the cells are trimmed. The line is copied, so the result does not
        // depend on the text.
        const QStringView line(data + start, end - start);
        if (!line.trimmed().isEmpty()) lines.append(line.toString());
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i].unicode();
        if (c == u'"') {
            // Quotes have to be paired the same way as in decodeRow; otherwise a record could be
            // cut inside a field that decodeRow takes as quoted.
            if (inQuotes && i + 1 < n && data[i + 1] == u'"')
                ++i;
            else
                inQuotes = !inQuotes;
        } else if (c == u'\n' && !inQuotes) {
            take(i);
            start = i + 1;
        }
    }
    // An open quote at the end means the record borders cannot be relied on, so the whole file is
    // refused and no rows are returned.
    if (inQuotes) throw platform::FormatError(QStringLiteral("เครื่องหมายคำพูดใน CSV ไม่ครบ"));
    take(n);
    return lines;
}

bool ProductCsv::_looksLikeHeader(const QStringList& cells) {
    const QString joined = cells.join(QLatin1Char('|')).toLower();
    for (const char16_t* word : {u"ชื่อ", u"name", u"barcode", u"บาร์", u"ภาษี", u"มีvat"})
        if (joined.contains(QStringView(word))) return true;
    return false;
}

std::optional<ProductCsvColumnMap> ProductCsv::_columnMap(const QStringList& cells) {
    if (!_looksLikeHeader(cells)) return std::nullopt;
    QStringList lowered;
    lowered.reserve(cells.size());
    for (const QString& c : cells) lowered << c.trimmed().toLower();
    ProductCsvColumnMap map;
    for (int key = 0; key < kProductCsvColumnCount; ++key)
        map[key] = findColumn(lowered, aliases()[key]);
    // A name column is required because parse skips rows without a name; without one the caller
    // falls back to fixed positions.
    if (map[int(ProductCsvColumn::name)] < 0) return std::nullopt;
    return map;
}

QList<ProductCsvRow> ProductCsv::parse(const QString& text) {
    QString body = text;
    if (body.startsWith(QChar(0xFEFF))) body.remove(0, 1);
    body = body.trimmed();
    if (body.isEmpty()) return {};
    const QStringList lines = _logicalLines(body);
    if (lines.isEmpty()) return {};

    const QStringList first = trimmedFields(lines.constFirst());
    const std::optional<ProductCsvColumnMap> map = _columnMap(first);
    // The two tests differ for a header such as "barcode,price": it has no name column and so
    // gives no map, yet it is still skipped as a header while the rows below are read by position.
    const bool skipFirst = map.has_value() || _looksLikeHeader(first);

    QList<ProductCsvRow> rows;
    rows.reserve(lines.size());
    for (qsizetype li = skipFirst ? 1 : 0; li < lines.size(); ++li) {
        const QStringList fields = MemberCsv::decodeRow(lines[li]);
        bool blank = true;
        for (const QString& f : fields)
            if (!f.trimmed().isEmpty()) {
                blank = false;
                break;
            }
        if (blank) continue;
        // A column the header lacks (-1) and a row too short for the column both give an empty
        // cell, which then turns into 0, no text or an unspecified VAT.
        const auto cell = [&](ProductCsvColumn column) {
            const int at = map ? (*map)[int(column)] : int(column);
            if (at < 0 || at >= fields.size()) return QString();
            return csv_cells::unguardFormula(fields[at].trimmed());
        };
        ProductCsvRow row;
        row.name = cell(ProductCsvColumn::name);
        if (row.name.isEmpty()) continue;
        row.barcode = cell(ProductCsvColumn::barcode);
        row.price = numberOf(cell(ProductCsvColumn::price));
        row.cost = numberOf(cell(ProductCsvColumn::cost));
        row.category = cell(ProductCsvColumn::category);
        const QString unit = cell(ProductCsvColumn::unit);
        // An empty cell must not overwrite the default unit that the row starts with.
        if (!unit.isEmpty()) row.unit = unit;
        row.stock = numberOf(cell(ProductCsvColumn::stock));
        // hasVat is false for both a no and an unreadable cell, so a caller needs vatSpecified to
        // tell them apart.
        const std::optional<bool> vat = _truthy(cell(ProductCsvColumn::hasVat));
        row.hasVat = vat.value_or(false);
        row.vatSpecified = vat.has_value();
        rows.append(std::move(row));
    }
    return rows;
}

}  // namespace korvanta
