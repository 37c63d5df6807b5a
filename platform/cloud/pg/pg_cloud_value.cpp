/*
 * Turns cloud values into JSON text for storage and back again. Kinds that JSON lacks (timestamps,
 * bytes, the server-time marker) are written as an object with one key that starts with a single
 * "$"; an ordinary key starting with "$" gets a second one, so the two cannot be confused. Writing
 * recurses through appendValue and appendMap into one growing buffer. Reading has two routes,
 * StoredReader over raw text and fromJson over a parsed tree, which apply the same tag rules and
 * have to be changed together. A value that cannot be written throws InvalidArgument, while stored
 * content that breaks the rules throws DataLoss.
 */
#include "platform/cloud/pg/pg_cloud_value.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/cloud/cloud_error.h"
#include "platform/json/json.h"

namespace korvanta::platform::pg {

namespace {

constexpr char kTag = '$';
// The tag names are part of the stored format, so changing one makes values already stored under
// it unreadable. fromJson repeats them as plain literals, which have to stay equal to these.
const QString kTimeTag = QStringLiteral("$time");
const QString kBytesTag = QStringLiteral("$bytes");
const QString kServerTimeTag = QStringLiteral("$serverTime");

// For a value handed in to be written; damaged() is the counterpart for content read back, so the
// error code tells a bad argument from bad stored data.
[[noreturn]] void invalid(const QString& message) {
    throw CloudError(CloudErrorCode::InvalidArgument, message);
}

[[noreturn]] void damaged(const QString& message) {
    throw CloudError(CloudErrorCode::DataLoss, QStringLiteral("Stored value: %1").arg(message));
}

// Escapes what JSON requires and writes other characters as plain UTF-8. It works on bytes, which
// is enough because the bytes of a multi-byte character are 0x80 or above and cannot be mistaken
// for a quote, a backslash or a control character.
void appendText(QByteArray& out, const QString& text) {
    static const char* const hex = "0123456789abcdef";
    out += '"';
    for (const char c : text.toUtf8()) {
        // Where char is signed, a UTF-8 byte such as 0xE0 is negative and would pass the "below
        // 0x20" test; the unsigned form keeps it out of the escape branch and makes the shift and
        // mask index the hex table correctly.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += hex[u >> 4];
                    out += hex[u & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void appendDouble(QByteArray& out, double d) {
    if (!std::isfinite(d))
        invalid(QStringLiteral("A number that is not finite cannot be stored in the cloud"));
    // Shortest fixed notation that reads back to the same double.
    char buf[400];
    // In fixed notation the largest doubles take 309 digits and the smallest need a little over
    // 320 places after the point, so the 400 bytes are enough with the sign.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (r.ec != std::errc()) invalid(QStringLiteral("A number cannot be written"));
    const std::string_view digits(buf, size_t(r.ptr - buf));
    out.append(digits.data(), qsizetype(digits.size()));
    // The point is what tells a double from an integer on reading. 5.0 comes out of to_chars as
    // "5", which would read back as an integer, so it is stored as "5.0"; 2.5 already has its
    // point and stays as it is.
    if (digits.find('.') == std::string_view::npos) out += ".0";
}

void appendValue(QByteArray& out, const CloudValue& v, int depth);

void appendMap(QByteArray& out, const CloudMap& m, int depth) {
    // The outermost container counts as depth 1, as in StoredReader, so maps and lists meet the
    // same limit in both directions. The check also bounds the recursion.
    if (depth > kJsonMaxDepth) invalid(QStringLiteral("A cloud value nests too deep"));
    out += '{';
    bool first = true;
    for (const auto& [k, e] : m) {
        if (!first) out += ',';
        first = false;
        // Escaping the key keeps a user's map {"$time": "x"} from reading back as a timestamp: it
        // is stored as {"$$time":"x"}.
        appendText(out, escapeCloudKey(k));
        out += ':';
        appendValue(out, e, depth + 1);
    }
    out += '}';
}

// Takes the value as finished JSON and copies it in unchanged, so a text has to be quoted by
// encodeJsonText first. The tag skips escapeCloudKey on purpose, since its single "$" is what
// marks the object as a tagged value.
void appendTagged(QByteArray& out, const QString& tag, const QByteArray& valueJson) {
    out += '{';
    appendText(out, tag);
    out += ':';
    out += valueJson;
    out += '}';
}

void appendValue(QByteArray& out, const CloudValue& v, int depth) {
    switch (v.type()) {
        case CloudValueType::Null:
            out += "null";
            return;
        case CloudValueType::Boolean:
            out += v.toBool() ? "true" : "false";
            return;
        case CloudValueType::Integer:
            out += QByteArray::number(v.toInteger());
            return;
        case CloudValueType::Double:
            appendDouble(out, v.toDouble());
            return;
        case CloudValueType::Timestamp:
            appendTagged(out, kTimeTag, encodeJsonText(formatCloudTime(v.toTimestamp())));
            return;
        case CloudValueType::Text:
            appendText(out, v.toText());
            return;
        case CloudValueType::Bytes:
            appendTagged(out, kBytesTag,
                         encodeJsonText(QString::fromLatin1(v.toBytes().toBase64())));
            return;
        case CloudValueType::ServerTimestamp:
            appendTagged(out, kServerTimeTag, QByteArrayLiteral("true"));
            return;
        case CloudValueType::List: {
            if (depth > kJsonMaxDepth) invalid(QStringLiteral("A cloud value nests too deep"));
            out += '[';
            bool first = true;
            for (const auto& e : v.toList()) {
                if (!first) out += ',';
                first = false;
                appendValue(out, e, depth + 1);
            }
            out += ']';
            return;
        }
        case CloudValueType::Map:
            appendMap(out, v.toMap(), depth);
            return;
    }
}

CloudValue fromJson(const Json& j);

// Reached for objects that are not a tagged value. A key with a single "$" still ends as DataLoss
// here, because unescapeCloudKey refuses it.
CloudMap mapFromJson(const Json& j) {
    CloudMap m;
    for (auto it = j.begin(); it != j.end(); ++it)
        m.set(unescapeCloudKey(QString::fromStdString(it.key())), fromJson(it.value()));
    return m;
}

CloudValue fromJson(const Json& j) {
    switch (j.type()) {
        case Json::value_t::number_unsigned:
            // Beyond qint64 the cloud's own reading would turn it into a double.
            if (j.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
                damaged(QStringLiteral("integer out of range"));
            // An integer that fits leaves the switch and is converted by CloudValue::fromJson
            // below, together with the other plain kinds.
            break;
        case Json::value_t::array: {
            CloudList list;
            list.reserve(j.size());
            for (const auto& e : j) list.push_back(fromJson(e));
            return CloudValue(std::move(list));
        }
        case Json::value_t::object: {
            // A tagged value has exactly one key. An object with more goes to mapFromJson, where a
            // lone "$" key is refused instead of being taken as data.
            if (j.size() == 1) {
                const auto it = j.begin();
                const std::string& key = it.key();
                // True for "$" alone and for "$" followed by something else, such as "$time";
                // false for "$$time", which is the ordinary key "$time" in its escaped form.
                if (!key.empty() && key[0] == kTag && (key.size() < 2 || key[1] != kTag)) {
                    const Json& v = it.value();
                    if (key == "$time" && v.is_string())
                        return CloudValue::timestamp(
                            parseCloudTime(QString::fromStdString(v.get<std::string>())));
                    if (key == "$bytes" && v.is_string()) {
                        // Without the abort option Qt skips characters outside the base64 alphabet
                        // and returns altered bytes; with it, damaged text is reported.
                        const auto r = QByteArray::fromBase64Encoding(
                            QByteArray::fromStdString(v.get<std::string>()),
                            QByteArray::AbortOnBase64DecodingErrors);
                        if (!r) damaged(QStringLiteral("bad bytes"));
                        return CloudValue::bytes(*r);
                    }
                    if (key == "$serverTime" && v.is_boolean())
                        return CloudValue::serverTimestamp();
                    damaged(QStringLiteral("unknown tag"));
                }
            }
            return CloudValue(mapFromJson(j));
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            damaged(QStringLiteral("unknown kind"));
        default:
            break;
    }
    // Null, booleans, numbers and texts read as everywhere in the cloud.
    return CloudValue::fromJson(j);
}

// Reads stored text straight into cloud values, without a JSON tree in
// between: a year of receipts is read through here, and the tree took four
// fifths of the time. Accepts exactly JSON (the server's own spacing
// included) and the stored forms above.
class StoredReader {
public:
    // Keeps bare pointers into the text's buffer, so the text must outlive the reader and stay
    // unmodified while it is read. Reads are bounded by end_ and do not rely on a closing zero
    // byte.
    explicit StoredReader(const QByteArray& text)
        : p_(text.constData()), end_(text.constData() + text.size()) {}

    CloudValue document() {
        CloudValue v = value(1);
        skipSpace();
        // Anything but white space after the first complete value is refused, so "1 2" or "truex"
        // fails here although its beginning reads well.
        if (p_ != end_) notJson();
        return v;
    }

private:
    [[noreturn]] static void notJson() { damaged(QStringLiteral("not JSON")); }

    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    void expect(char c) {
        skipSpace();
        if (p_ == end_ || *p_ != c) notJson();
        ++p_;
    }

    // Moves on only when the whole word matches. It does not look at what follows the word; the
    // caller finds a stray character when it expects a comma, a closing bracket or the end.
    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        if (size_t(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }

    CloudValue value(int depth) {
        skipSpace();
        if (p_ == end_) notJson();
        switch (*p_) {
            case '{':
                return object(depth);
            case '[':
                return list(depth);
            case '"':
                return CloudValue(text());
            case 't':
                if (literal("true")) return CloudValue(true);
                // notJson does not return, so a mismatch cannot fall through into the next case.
                notJson();
            case 'f':
                if (literal("false")) return CloudValue(false);
                notJson();
            case 'n':
                if (literal("null")) return CloudValue();
                notJson();
            default:
                // Anything that starts no other kind comes here too, such as a stray "]" or a
                // letter; number() refuses it because it finds no digit.
                return number();
        }
    }

    CloudValue list(int depth) {
        if (depth > kJsonMaxDepth) notJson();
        ++p_;
        CloudList out;
        skipSpace();
        // The empty list is settled before the loop, so that inside the loop a value must follow.
        // That is why "[1,]" is refused: after the comma, value() meets the bracket.
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return CloudValue(std::move(out));
        }
        for (;;) {
            out.push_back(value(depth + 1));
            skipSpace();
            if (p_ == end_) notJson();
            if (*p_ == ']') break;
            if (*p_ != ',') notJson();
            ++p_;
        }
        ++p_;
        return CloudValue(std::move(out));
    }

    CloudValue object(int depth) {
        if (depth > kJsonMaxDepth) notJson();
        ++p_;
        CloudMap out;
        skipSpace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return CloudValue(std::move(out));
        }
        // Only the first key can open a tagged value. A single "$" on a later key is refused by
        // unescapeCloudKey, so {"$time":"...","a":1} and {"a":1,"$time":"..."} both end as
        // DataLoss.
        for (bool first = true;; first = false) {
            skipSpace();
            if (p_ == end_ || *p_ != '"') notJson();
            QString key = text();
            expect(':');
            if (first && key.startsWith(QLatin1Char(kTag)) &&
                !key.startsWith(QLatin1String("$$"))) {
                CloudValue inner = value(depth + 1);
                skipSpace();
                // A tag alone is a tagged value; beside other keys, a damaged map.
                if (p_ != end_ && *p_ == '}') {
                    ++p_;
                    return tagged(key, inner);
                }
                damaged(QStringLiteral("a tag used as a key"));
            }
            out.set(unescapeCloudKey(key), value(depth + 1));
            skipSpace();
            if (p_ == end_) notJson();
            if (*p_ == '}') break;
            if (*p_ != ',') notJson();
            ++p_;
        }
        ++p_;
        return CloudValue(std::move(out));
    }

    static CloudValue tagged(const QString& key, const CloudValue& inner) {
        if (key == kTimeTag && inner.isText())
            return CloudValue::timestamp(parseCloudTime(inner.toText()));
        if (key == kBytesTag && inner.isText()) {
            const auto r = QByteArray::fromBase64Encoding(inner.toText().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (!r) damaged(QStringLiteral("bad bytes"));
            return CloudValue::bytes(*r);
        }
        if (key == kServerTimeTag && inner.isBool()) return CloudValue::serverTimestamp();
        damaged(QStringLiteral("unknown tag"));
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    char16_t codeUnit() {
        if (end_ - p_ < 4) notJson();
        int u = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexDigit(p_[i]);
            if (h < 0) notJson();
            u = u * 16 + h;
        }
        p_ += 4;
        return char16_t(u);
    }

    // At the opening quote.
    QString text() {
        ++p_;
        const char* start = p_;
        while (p_ != end_ && *p_ != '"' && *p_ != '\\') {
            if (static_cast<unsigned char>(*p_) < 0x20) notJson();
            ++p_;
        }
        if (p_ == end_) notJson();
        if (*p_ == '"') {
            // The usual case: no escapes.
            QString out = QString::fromUtf8(start, p_ - start);
            ++p_;
            return out;
        }
        // From the first backslash on, the text is gathered as UTF-8 bytes and converted once at
        // the end. Converting piece by piece could split a multi-byte character.
        QByteArray utf8(start, p_ - start);
        QString out;
        while (p_ != end_ && *p_ != '"') {
            const char c = *p_;
            if (static_cast<unsigned char>(c) < 0x20) notJson();
            if (c != '\\') {
                utf8 += c;
                ++p_;
                continue;
            }
            if (++p_ == end_) notJson();
            // Steps past the escape letter at once, so codeUnit starts at the first hex digit.
            const char e = *p_++;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    utf8 += e;
                    break;
                case 'b':
                    utf8 += '\b';
                    break;
                case 'f':
                    utf8 += '\f';
                    break;
                case 'n':
                    utf8 += '\n';
                    break;
                case 'r':
                    utf8 += '\r';
                    break;
                case 't':
                    utf8 += '\t';
                    break;
                case 'u': {
                    char16_t units[2] = {codeUnit(), 0};
                    qsizetype n = 1;
                    if (QChar::isHighSurrogate(units[0])) {
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') notJson();
                        p_ += 2;
                        units[1] = codeUnit();
                        if (!QChar::isLowSurrogate(units[1])) notJson();
                        n = 2;
                    } else if (QChar::isLowSurrogate(units[0])) {
                        notJson();
                    }
                    utf8 += QString(reinterpret_cast<const QChar*>(units), n).toUtf8();
                    break;
                }
                default:
                    notJson();
            }
        }
        if (p_ == end_) notJson();
        ++p_;
        out = QString::fromUtf8(utf8);
        return out;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // JSON's number grammar; integers as integers, the rest as doubles.
    CloudValue number() {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        if (p_ == end_ || !isDigit(*p_)) notJson();
        // A leading zero stands alone in JSON. For "012" the number ends after the 0, and the
        // caller then refuses the 1 that is left.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) notJson();
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !isDigit(*p_)) notJson();
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        // A point or an exponent makes a double even when the value is whole: "5" is an integer,
        // while "5.0" and "5e0" are doubles. This is the other half of the ".0" that appendDouble
        // adds.
        if (integral) {
            qint64 i = 0;
            const auto r = std::from_chars(start, p_, i);
            if (r.ec == std::errc() && r.ptr == p_) return CloudValue(i);
            // Beyond qint64 the cloud's own reading would turn it into a double.
            quint64 u = 0;
            const auto ru = std::from_chars(start, p_, u);
            if (ru.ec == std::errc() && ru.ptr == p_)
                damaged(QStringLiteral("integer out of range"));
        }
        // Besides fractions, this takes integers that fit neither 64-bit type:
        // 18446744073709551616 becomes a double, while 9223372036854775808 was refused just above.
        // A number too large for a double, such as 1e999, is refused.
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(d)) notJson();
        return CloudValue(d);
    }

    const char* p_;
    const char* end_;
};

// Days since 1970-01-01 to a civil date and back (proleptic Gregorian).
void civilFromDays(qint64 z, int& y, int& m, int& d) {
    // Moves day 0 from 1970-01-01 to 0000-03-01. With years that begin in March the leap day is
    // the last day of the year, so month lengths need no leap-year case.
    z += 719468;
    // Eras are blocks of 400 years, 146097 days each. The adjustment rounds down for negative
    // days, since C++ division rounds toward zero, and so keeps doe within 0 to 146096.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. For 1970-01-01, doe is 135080 in era 4,
    // which gives year 369 of the era and, on the next line, day 306 of the March-based year.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, five months in a row take 153 days, which lets a division find the month,
    // with 0 for March. Day 306 gives mp 10, that is January, and day 1.
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so they get one year more: 369 +
    // 1600 + 1 = 1970.
    y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// The exact inverse of civilFromDays, on the same March-based years. 1970-01-01 becomes year 1969,
// day 306, and comes out as 584388 + 135080 - 719468 = 0.
qint64 daysFromCivil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr qint64 kUsPerDay = 86400LL * 1000000;

}  // namespace

// Adds one "$" whenever the key starts with one, however many it has, so unescapeCloudKey can undo
// it by taking one off: "$$x" is stored as "$$$x" and comes back as "$$x".
QString escapeCloudKey(const QString& key) {
    return key.startsWith(QLatin1Char(kTag)) ? QLatin1Char(kTag) + key : key;
}

QString unescapeCloudKey(const QString& stored) {
    if (!stored.startsWith(QLatin1Char(kTag))) return stored;
    if (!stored.startsWith(QLatin1String("$$"))) damaged(QStringLiteral("a tag used as a key"));
    return stored.mid(1);
}

QString formatCloudTime(const DateTime& at) {
    const qint64 us = at.micros();
    // Rounds down to the day, also before 1970, so that rest is not negative. For -1 microsecond,
    // days is -1 and rest is one microsecond short of a day, which prints as
    // 1969-12-31T23:59:59.999999Z.
    const qint64 days = us >= 0 ? us / kUsPerDay : -((-us + kUsPerDay - 1) / kUsPerDay);
    const qint64 rest = us - days * kUsPerDay;
    int y = 0, mo = 0, d = 0;
    civilFromDays(days, y, mo, d);
    // The text has exactly four digits for the year, and parseCloudTime accepts no other width.
    // With the fixed width, the texts also sort in the order of their times.
    if (y < 1 || y > 9999) invalid(QStringLiteral("A timestamp outside the years 1 to 9999"));
    const qint64 secs = rest / 1000000;
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", y, mo, d, int(secs / 3600),
                             int(secs / 60 % 60), int(secs % 60), int(rest % 1000000));
}

DateTime parseCloudTime(const QString& text) {
    const QByteArray t = text.toLatin1();
    // YYYY-MM-DDTHH:MM:SS.ffffffZ
    static constexpr char kShape[] = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    // The size of kShape counts its closing zero byte, hence the minus one: 27 characters. The
    // length is checked first because the loop indexes both texts together.
    bool ok = t.size() == qsizetype(sizeof kShape - 1);
    for (qsizetype i = 0; ok && i < t.size(); ++i)
        ok = kShape[i] == 'd' ? (t[i] >= '0' && t[i] <= '9') : t[i] == kShape[i];
    if (!ok) damaged(QStringLiteral("bad timestamp"));
    // The shape check has already made sure that these places hold digits, so toInt cannot fail
    // here and needs no check of its own.
    const auto num = [&](int from, int len) { return t.mid(from, len).toInt(); };
    const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
              s = num(17, 2), us = num(20, 6);
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        damaged(QStringLiteral("bad timestamp"));
    // The 64-bit cast on the hours matters: the seconds of a day times 1000000 reach about 86
    // billion, beyond a 32-bit int.
    const qint64 total =
        daysFromCivil(y, mo, d) * kUsPerDay + (qint64(h) * 3600 + mi * 60 + s) * 1000000 + us;
    return DateTime::fromMicros(total, true);
}

QByteArray encodeJsonText(const QString& text) {
    QByteArray out;
    appendText(out, text);
    return out;
}

QByteArray encodeCloudValue(const CloudValue& value) {
    QByteArray out;
    appendValue(out, value, 1);
    return out;
}

QByteArray encodeCloudMap(const CloudMap& map) {
    QByteArray out;
    appendMap(out, map, 1);
    return out;
}

CloudValue decodeCloudValue(const QByteArray& jsonText) {
    return StoredReader(jsonText).document();
}

CloudMap decodeCloudMap(const QByteArray& jsonText) {
    const CloudValue v = StoredReader(jsonText).document();
    // An object in the text is not enough: {"$time":"..."} reads as a timestamp, and a document
    // has to be a map.
    if (!v.isMap()) damaged(QStringLiteral("a document that is not a map"));
    return v.toMap();
}

CloudMap decodeCloudMap(const Json& j) {
    if (!j.is_object()) damaged(QStringLiteral("a document that is not a map"));
    const CloudValue v = fromJson(j);
    // The check on the tree lets a tagged object through, since it is an object too;
    // {"$bytes":"AA=="} becomes bytes in fromJson and is refused here.
    if (!v.isMap()) damaged(QStringLiteral("a document that is not a map"));
    return v.toMap();
}

}  // namespace korvanta::platform::pg
