#pragma once
// JSON forms of the records. Key order is part of the stored form, so every
// map is an ordered_json. QString converts at this boundary only: never put
// u8"" literals into a Json (they serialise as arrays of integers).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {

// ---- conversion ------------------------------------------------------------
inline Json jsonText(const QString& s) { return Json(s.toStdString()); }
inline QString qstr(const std::string& s) { return QString::fromStdString(s); }
// Text of a JSON string value; throws FormatError for any other type.
QString jsonToText(const Json& v);
// A money or quantity value: always written as a double ("3.0"). Refuses
// NaN and infinities, which would silently be written as null.
Json jsonDouble(double v);
Json jsonTextList(const QStringList& list);
QStringList jsonToTextList(const Json& v);  // every element must be text

// Containers nest at most this deep in parsed text; deeper input is refused
// because the converters that walk a value recurse.
inline constexpr int kJsonMaxDepth = 256;

// Compact dump (UTF-8 kept as is) and strict parse. Bad input (syntax, a NUL
// byte, a number out of range, nesting beyond kJsonMaxDepth) throws
// FormatError naming the kind and the byte offset only, never the input text:
// stored values hold secrets.
QString jsonDump(const Json& v);
std::string jsonDumpUtf8(const Json& v);
QString jsonDumpPretty(const Json& v, int indent = 2);
Json jsonParse(const QString& text);
Json jsonParseUtf8(const QByteArray& utf8);
std::optional<Json> jsonTryParse(const QString& text);

// The text form of any value: int 123 -> "123", double 12.0 -> "12.0",
// true -> "true", a text as it stands, null -> "null".
QString jsonTextForm(const Json& v);

// Name of a JSON type for error messages.
const char* jsonTypeName(const Json& v);

// Equal values, maps compared without their key order (a cloud map's order
// is not kept); lists keep theirs.
bool sameIgnoringKeyOrder(const Json& a, const Json& b);

// ---- field readers ---------------------------------------------------------
// Missing keys and null values take the default; a present value of the wrong
// type throws FormatError naming the key.
namespace json {

bool has(const Json& map, const char* key);           // present and not null
const Json* field(const Json& map, const char* key);  // nullptr when missing or null

QString requireText(const Json& map, const char* key);
std::optional<QString> optText(const Json& map, const char* key);
QString textOr(const Json& map, const char* key, const QString& def = {});

double numberOr(const Json& map, const char* key, double def);
std::optional<double> optNumber(const Json& map, const char* key);
double requireNumber(const Json& map, const char* key);

// JSON integers only: 3.0 is refused.
qint64 jsonIntOr(const Json& map, const char* key, qint64 def);
std::optional<qint64> optJsonInt(const Json& map, const char* key);

// Any number, truncated toward zero; NaN reads as 0 and huge values clamp.
qint64 intFromNumberOr(const Json& map, const char* key, qint64 def);
std::optional<qint64> optIntFromNumber(const Json& map, const char* key);
qint64 truncateToInt(double v);

bool flagOr(const Json& map, const char* key, bool def);
std::optional<bool> optFlag(const Json& map, const char* key);

// Strict dates: text that must parse (FormatError otherwise).
DateTime requireDate(const Json& map, const char* key);
std::optional<DateTime> optStrictDate(const Json& map, const char* key);
// Lenient dates: any value that does not parse reads as absent.
std::optional<DateTime> lenientDate(const Json& map, const char* key);

// A list whose elements are maps; elements of another type are skipped.
std::vector<Json> listOfMaps(const Json& map, const char* key);
// A list of texts; wrong element types throw.
QStringList textList(const Json& map, const char* key);
// The map under key, or an empty map; a non-map throws.
Json mapOr(const Json& map, const char* key);

// Enumeration by exact, case-sensitive name; an unknown name gives def and a
// non-text value throws.
template <typename E, std::size_t N>
E enumOr(const Json& map, const char* key, const std::pair<E, const char*> (&names)[N], E def) {
    const Json* v = field(map, key);
    if (!v) return def;
    const QString name = [&] {
        if (!v->is_string())
            throw FormatError(QStringLiteral("%1: expected text, got %2")
                                  .arg(QLatin1String(key), QLatin1String(jsonTypeName(*v))));
        return qstr(v->get<std::string>());
    }();
    for (const auto& [value, n] : names)
        if (name == QLatin1String(n)) return value;
    return def;
}

// Enumeration that never fails: unknown names and wrong types give def.
template <typename E, std::size_t N>
E enumLenient(const Json& map, const char* key, const std::pair<E, const char*> (&names)[N],
              E def) {
    const Json* v = field(map, key);
    if (!v || !v->is_string()) return def;
    const std::string& s = v->get_ref<const std::string&>();
    for (const auto& [value, n] : names)
        if (s == n) return value;
    return def;
}

template <typename E, std::size_t N>
const char* enumName(E value, const std::pair<E, const char*> (&names)[N]) {
    for (const auto& [v, n] : names)
        if (v == value) return n;
    return "";
}

}  // namespace json
}  // namespace korvanta::platform
