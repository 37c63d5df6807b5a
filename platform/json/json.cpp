/*
 * Parses, writes and compares JSON values and reads typed fields from maps. Input first passes a
 * scan for NUL bytes and depth, then feeds a builder that keeps a failure as an offset and a fixed
 * kind, so parse errors do not quote the input. The field readers share one lookup that takes a
 * null field for a missing one. On top of it the opt forms answer none, the require forms throw
 * and the Or forms use a default; a field of the wrong type throws in all three.
 */
#include "platform/json/json.h"

#include <cmath>
#include <limits>
#include <string_view>

namespace korvanta::platform {

namespace {
// Names the key and the two types but not the value, as in "price: expected number, got text".
[[noreturn]] void wrongType(const char* key, const char* expected, const Json& v) {
    throw FormatError(
        QStringLiteral("%1: expected %2, got %3")
            .arg(QLatin1String(key), QLatin1String(expected), QLatin1String(jsonTypeName(v))));
}

struct ParseFailure {
    // Counted in bytes of the UTF-8 input from 0, not in characters.
    qsizetype offset;
    QString kind;
};

QString failureText(const ParseFailure& f) {
    return QStringLiteral("Invalid JSON: %1 at byte %2").arg(f.kind).arg(f.offset);
}

// Runs before the parser: it takes a NUL byte for the end of the input, and
// it builds any depth, which the recursive walks after it cannot take.
std::optional<ParseFailure> prescan(const char* p, qsizetype n) {
    int depth = 0;
    bool inText = false, escaped = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '\0') return ParseFailure{i, QStringLiteral("NUL byte")};
        if (inText) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inText = false;
            continue;
        }
        if (c == '"') {
            inText = true;
        } else if (c == '[' || c == '{') {
            // Counts maps and lists together: kJsonMaxDepth open levels pass, and the next opening
            // bracket fails at its own offset.
            if (++depth > kJsonMaxDepth)
                return ParseFailure{
                    i, QStringLiteral("nesting deeper than %1 levels").arg(kJsonMaxDepth)};
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Depth does not go below 0. A closing bracket too many is left for the parser to
            // report.
            --depth;
        }
    }
    return std::nullopt;
}

// The parser's own text quotes the input after "; last read: '", so only the
// part before it is looked at, and only to pick one of these fixed kinds.
QString failureKind(const Json::exception& ex, bool valueDone) {
    // 406 is the library's id for a number too large for a double, such as 1e999.
    if (ex.id == 406) return QStringLiteral("number out of range");
    // The root was already complete, as in "{} x", so whatever the parser disliked is trailing
    // input.
    if (valueDone) return QStringLiteral("text after the value");
    std::string_view what(ex.what());
    what = what.substr(0, what.find("; last read: '"));
    // The first match wins, so the order matters. The library reports an unclosed text as an
    // invalid string with a missing closing quote, and "unexpected" also begins "unexpected end of
    // input"; the narrower phrases must come first.
    static constexpr std::pair<std::string_view, const char*> kinds[] = {
        {"missing closing quote", "unterminated text"},
        {"unexpected end of input", "unexpected end of input"},
        {"invalid string", "invalid text"},
        {"invalid number", "invalid number"},
        {"invalid literal", "invalid literal"},
        {"invalid BOM", "invalid byte order mark"},
        {"unexpected", "unexpected token"},
    };
    for (const auto& [needle, kind] : kinds)
        if (what.find(needle) != std::string_view::npos) return QLatin1String(kind);
    return QStringLiteral("syntax error");
}

// Builds the value like the library's own builder does, but keeps a failure
// as offset and kind instead of the library's exception.
class DomBuilder final : public nlohmann::json_sax<Json> {
public:
    DomBuilder(Json& root, qsizetype size) : root_(root), size_(size) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t& v) override { return put(std::move(v)); }
    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool key(string_t& k) override {
        // Remembers where the next value goes. A repeated key yields the entry already there, so
        // the last value wins: {"a":1,"a":2} leaves a as 2.
        slot_ = &(*open_.back())[k];
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const Json::exception& ex) override {
        // position counts the bytes read, the failing one included.
        const qsizetype at = qBound<qsizetype>(0, qsizetype(position) - 1, size_);
        // done_ is still false while the root is incomplete, which tells a broken value from text
        // after a whole one. Returning false stops the parse.
        failure_ = ParseFailure{at, failureKind(ex, done_)};
        return false;
    }

    const std::optional<ParseFailure>& failure() const { return failure_; }

private:
    // Stores a value where the parse stands and returns its address: the root when nothing is
    // open, the end of an open list, or the slot that key() chose in an open map.
    template <typename V>
    Json* place(V&& v) {
        if (open_.empty()) {
            root_ = Json(std::forward<V>(v));
            return &root_;
        }
        Json* top = open_.back();
        if (top->is_array()) {
            top->emplace_back(std::forward<V>(v));
            return &top->back();
        }
        *slot_ = Json(std::forward<V>(v));
        return slot_;
    }
    template <typename V>
    bool put(V&& v) {
        place(std::forward<V>(v));
        // A plain value at the root completes the document at once; inside a container it does
        // not.
        done_ = open_.empty();
        return true;
    }
    bool open(Json::value_t t) {
        // Puts an empty container in place and makes it the innermost one. For {"a":[1]} the root
        // map is pushed, key() picks the slot of "a", the list is placed there and pushed, 1 is
        // appended to it, and two closes empty the stack.
        open_.push_back(place(t));
        return true;
    }
    bool close() {
        open_.pop_back();
        done_ = open_.empty();
        return true;
    }

    Json& root_;
    qsizetype size_;
    // The open containers, outermost first. Adding to a container may move its elements, but only
    // the innermost one grows and its earlier children are closed, so these pointers stay valid.
    std::vector<Json*> open_;
    Json* slot_ = nullptr;
    bool done_ = false;
    std::optional<ParseFailure> failure_;
};

// Returns none on success. After a failure out may hold a half-built value, which both callers
// discard.
std::optional<ParseFailure> parseInto(const QByteArray& utf8, Json& out) {
    if (auto f = prescan(utf8.constData(), utf8.size())) return f;
    DomBuilder builder(out, utf8.size());
    const bool ok = Json::sax_parse(utf8.constBegin(), utf8.constEnd(), &builder);
    // A refusal without a recorded failure still has to count as one, or the caller would take the
    // partial value for a result.
    if (!ok && !builder.failure()) return ParseFailure{0, QStringLiteral("syntax error")};
    return builder.failure();
}
}  // namespace

bool sameIgnoringKeyOrder(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        // With equal sizes and unique keys, finding each key of a in b is enough; b cannot hold an
        // extra one.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !sameIgnoringKeyOrder(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        // In lists the order still counts: [1,2] differs from [2,1]. Maps inside them are compared
        // without regard to key order.
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameIgnoringKeyOrder(a[i], b[i])) return false;
        return true;
    }
    // Reached for plain values and for differing types. The library compares numbers by value, so
    // 1 equals 1.0 here.
    return a == b;
}

const char* jsonTypeName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::object:
            return "map";
        case Json::value_t::array:
            return "list";
        case Json::value_t::string:
            return "text";
        case Json::value_t::boolean:
            return "bool";
        // The library keeps non-negative parsed integers as unsigned and negative ones as signed;
        // both have the same name here.
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "int";
        case Json::value_t::number_float:
            return "double";
        case Json::value_t::binary:
            return "bytes";
        default:
            return "unknown";
    }
}

QString jsonToText(const Json& v) {
    if (!v.is_string()) wrongType("value", "text", v);
    return qstr(v.get_ref<const std::string&>());
}

Json jsonDouble(double v) {
    // The library would write NaN or infinity as null, so the loss is turned into an error here.
    if (!std::isfinite(v))
        throw ArgumentError(QStringLiteral("non-finite number cannot be written to JSON"));
    return Json(v);
}

Json jsonTextList(const QStringList& list) {
    Json a = Json::array();
    for (const auto& s : list) a.push_back(s.toStdString());
    return a;
}

QStringList jsonToTextList(const Json& v) {
    if (!v.is_array()) wrongType("value", "list", v);
    QStringList out;
    out.reserve(int(v.size()));
    for (const auto& e : v) out.append(jsonToText(e));
    return out;
}

std::string jsonDumpUtf8(const Json& v) {
    try {
        // Bytes that are not valid UTF-8 are written as the replacement character instead of
        // making the dump throw.
        return v.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception& e) {
        // The library's text may quote the value.
        throw FormatError(QStringLiteral("JSON could not be written (%1)").arg(errorTypeName(e)));
    }
}
QString jsonDump(const Json& v) { return qstr(jsonDumpUtf8(v)); }
QString jsonDumpPretty(const Json& v, int indent) {
    return qstr(v.dump(indent, ' ', false, Json::error_handler_t::replace));
}

Json jsonParseUtf8(const QByteArray& utf8) {
    Json v;
    if (const auto f = parseInto(utf8, v)) throw FormatError(failureText(*f));
    return v;
}
Json jsonParse(const QString& text) { return jsonParseUtf8(text.toUtf8()); }
std::optional<Json> jsonTryParse(const QString& text) {
    Json v;
    if (parseInto(text.toUtf8(), v)) return std::nullopt;
    return v;
}

// Text comes back bare, without quotes or escapes; other values come back as compact JSON, so a
// list of one text keeps its quotes.
QString jsonTextForm(const Json& v) {
    if (v.is_string()) return qstr(v.get_ref<const std::string&>());
    return qstr(v.dump());
}

namespace json {

// Answers null for a missing key, a null value and a map argument that is no map. The pointer
// leads into map, so it lasts only while map lives and is not changed.
const Json* field(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return nullptr;
    return &*it;
}
bool has(const Json& map, const char* key) { return field(map, key) != nullptr; }

std::optional<QString> optText(const Json& map, const char* key) {
    const Json* v = field(map, key);
    if (!v) return std::nullopt;
    // Only absence gives none. A number under the key is an error, not something to convert.
    if (!v->is_string()) wrongType(key, "text", *v);
    return qstr(v->get_ref<const std::string&>());
}
QString requireText(const Json& map, const char* key) {
    auto v = optText(map, key);
    if (!v) throw FormatError(QStringLiteral("%1: required text missing").arg(QLatin1String(key)));
    return *v;
}
QString textOr(const Json& map, const char* key, const QString& def) {
    auto v = optText(map, key);
    return v ? *v : def;
}

std::optional<double> optNumber(const Json& map, const char* key) {
    const Json* v = field(map, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) wrongType(key, "number", *v);
    // Integers are accepted too, but beyond 2^53 a double cannot hold each of them exactly.
    return v->get<double>();
}
double numberOr(const Json& map, const char* key, double def) {
    auto v = optNumber(map, key);
    return v ? *v : def;
}
double requireNumber(const Json& map, const char* key) {
    auto v = optNumber(map, key);
    if (!v)
        throw FormatError(QStringLiteral("%1: required number missing").arg(QLatin1String(key)));
    return *v;
}

// Takes integers only: 5 passes, while 5.0 is a double and throws. optIntFromNumber() is the
// reader that takes both.
std::optional<qint64> optJsonInt(const Json& map, const char* key) {
    const Json* v = field(map, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) {
        // The integer test above also holds for unsigned values, which can exceed qint64. Those
        // are held at the maximum, so 2^63 gives 9223372036854775807 instead of turning negative.
        if (v->is_number_unsigned()) {
            const auto u = v->get<std::uint64_t>();
            return u > std::uint64_t(std::numeric_limits<qint64>::max())
                       ? std::numeric_limits<qint64>::max()
                       : qint64(u);
        }
        return v->get<qint64>();
    }
    wrongType(key, "int", *v);
}
qint64 jsonIntOr(const Json& map, const char* key, qint64 def) {
    auto v = optJsonInt(map, key);
    return v ? *v : def;
}

qint64 truncateToInt(double d) {
    if (std::isnan(d)) return 0;
    // Converting a double outside the qint64 range is undefined in C++. The bound 9.2e18 lies a
    // little below 2^63, so values from there on go to the maximum before the conversion.
    if (d >= 9.2e18) return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18) return std::numeric_limits<qint64>::min();
    // Cuts toward zero: 2.7 gives 2 and -2.7 gives -2.
    return qint64(std::trunc(d));
}
std::optional<qint64> optIntFromNumber(const Json& map, const char* key) {
    const Json* v = field(map, key);
    if (!v) return std::nullopt;
    // Integers do not go through double, so large ones keep their exact value.
    if (v->is_number_integer()) return optJsonInt(map, key);
    if (v->is_number_float()) return truncateToInt(v->get<double>());
    wrongType(key, "number", *v);
}
qint64 intFromNumberOr(const Json& map, const char* key, qint64 def) {
    auto v = optIntFromNumber(map, key);
    return v ? *v : def;
}

std::optional<bool> optFlag(const Json& map, const char* key) {
    const Json* v = field(map, key);
    if (!v) return std::nullopt;
    // No conversion takes place: 1 and "true" both throw.
    if (!v->is_boolean()) wrongType(key, "bool", *v);
    return v->get<bool>();
}
bool flagOr(const Json& map, const char* key, bool def) {
    auto v = optFlag(map, key);
    return v ? *v : def;
}

std::optional<DateTime> optStrictDate(const Json& map, const char* key) {
    auto t = optText(map, key);
    if (!t) return std::nullopt;
    // Text that does not parse throws here, while lenientDate() treats it as no date.
    auto d = DateTime::tryParse(*t);
    if (!d) throw FormatError(QStringLiteral("%1: invalid date").arg(QLatin1String(key)));
    return d;
}
DateTime requireDate(const Json& map, const char* key) {
    auto d = optStrictDate(map, key);
    if (!d) throw FormatError(QStringLiteral("%1: required date missing").arg(QLatin1String(key)));
    return *d;
}
std::optional<DateTime> lenientDate(const Json& map, const char* key) {
    const Json* v = field(map, key);
    // Unlike the other readers, a value of the wrong type counts as missing and does not throw.
    if (!v || !v->is_string()) return std::nullopt;
    return DateTime::tryParse(qstr(v->get_ref<const std::string&>()));
}

std::vector<Json> listOfMaps(const Json& map, const char* key) {
    std::vector<Json> out;
    const Json* v = field(map, key);
    if (!v) return out;
    if (!v->is_array()) wrongType(key, "list", *v);
    out.reserve(v->size());
    // Elements that are not maps are dropped without an error: [{"a":1}, 5, null] gives one map.
    // The maps are copies, so they do not depend on the source.
    for (const auto& e : *v)
        if (e.is_object()) out.push_back(e);
    return out;
}

QStringList textList(const Json& map, const char* key) {
    const Json* v = field(map, key);
    if (!v) return {};
    if (!v->is_array()) wrongType(key, "list", *v);
    QStringList out;
    out.reserve(int(v->size()));
    for (const auto& e : *v) {
        // Stricter than listOfMaps(): one element that is not text, null included, fails the whole
        // list.
        if (!e.is_string()) wrongType(key, "list of text", e);
        out.append(qstr(e.get_ref<const std::string&>()));
    }
    return out;
}

// Returns a copy, and an empty map for a missing or null field, so callers can read fields from
// the result directly.
Json mapOr(const Json& map, const char* key) {
    const Json* v = field(map, key);
    if (!v) return Json::object();
    if (!v->is_object()) wrongType(key, "map", *v);
    return *v;
}

}  // namespace json
}  // namespace korvanta::platform
