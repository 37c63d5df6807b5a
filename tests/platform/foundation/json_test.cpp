/*
 * Pins how JSON values are written, parsed, read by field and compared. The field readers work on
 * a parsed object and differ in strictness: some throw FormatError on a wrong type, the lenient
 * ones fall back or give nothing. The parser tests compare error messages by kind and byte offset,
 * and hold that jsonTryParse refuses the same texts that jsonParseUtf8 throws on. The last test
 * covers equality that ignores key order.
 */
#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvanta::platform;

TEST(Json, NumbersKeepTheirKind) {
    Json m = Json::object();
    m["total"] = jsonDouble(100.0);
    m["count"] = 3;
    // A whole double keeps its ".0" while the int stays bare, and the keys come out in the order
    // they were set.
    EXPECT_EQ(jsonDump(m), QStringLiteral(R"({"total":100.0,"count":3})"));
    // JSON has no spelling for NaN or infinity, so they are refused when the value is made, before
    // a dump could meet them.
    EXPECT_THROW(jsonDouble(std::nan("")), ArgumentError);
    EXPECT_THROW(jsonDouble(INFINITY), ArgumentError);
}

TEST(Json, TextSurvivesTheBoundary) {
    Json m = Json::object();
    m["name"] = jsonText(QStringLiteral("ร้านเดโม่"));
    const QString dumped = jsonDump(m);
    EXPECT_EQ(dumped, QStringLiteral(R"({"name":"ร้านเดโม่"})"));
    EXPECT_EQ(json::requireText(jsonParse(dumped), "name"), QStringLiteral("ร้านเดโม่"));
    EXPECT_THROW(jsonParse(QStringLiteral("{bad")), FormatError);
}

TEST(Json, ReadersRefuseWrongTypesAndDefaultMissingOnes) {
    // One object holds a field for each kind of mismatch, so a reader can be shown both a type it
    // takes and one it refuses.
    const Json m = jsonParse(QStringLiteral(
        R"({"t":5,"i":3.0,"j":3,"n":12.9,"neg":-12.9,"f":"true","nul":null,"d":"2026-12-14","bad":"x"})"));
    EXPECT_THROW(json::requireText(m, "t"), FormatError);
    EXPECT_THROW(json::requireText(m, "missing"), FormatError);
    // A null counts as missing here and gives the default, unlike the number in "t", which
    // requireText refuses.
    EXPECT_EQ(json::textOr(m, "nul", QStringLiteral("def")), QStringLiteral("def"));
    // 3.0 is refused although it is whole: this reader goes by the stored kind, not by the value.
    EXPECT_THROW(json::jsonIntOr(m, "i", 0), FormatError);
    EXPECT_EQ(json::jsonIntOr(m, "j", 0), 3);
    EXPECT_EQ(json::intFromNumberOr(m, "n", 0), 12);
    // The fraction is cut toward zero. Rounding down would give -13 for -12.9.
    EXPECT_EQ(json::intFromNumberOr(m, "neg", 0), -12);
    EXPECT_DOUBLE_EQ(json::numberOr(m, "j", 0), 3.0);
    EXPECT_THROW(json::numberOr(m, "f", 0), FormatError);
    EXPECT_THROW(json::flagOr(m, "f", false), FormatError);
    EXPECT_TRUE(json::flagOr(m, "missing", true));
    EXPECT_TRUE(json::optStrictDate(m, "d").has_value());
    EXPECT_THROW(json::optStrictDate(m, "bad"), FormatError);
    // The field is named, its stored text is not.
    const Json secretDate = jsonParse(QStringLiteral(R"({"at":"JBSWY3DPEHPK3PXP"})"));
    // EXPECT_THROW can't look at the message, so the exception is caught by hand, and ADD_FAILURE
    // marks the case where nothing is thrown.
    try {
        json::requireDate(secretDate, "at");
        ADD_FAILURE() << "read";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("at: invalid date"));
    }
    EXPECT_FALSE(json::lenientDate(m, "bad").has_value());
    // The lenient reader gives nothing for the number 5 just as for the text "x"; neither throws.
    EXPECT_FALSE(json::lenientDate(m, "t").has_value());
}

// A plain cast of NaN or of a double outside the 64-bit range is undefined in C++, so such values
// need a chosen result: 0 for NaN, the nearest end of the range for the others.
TEST(Json, IntFromNumberGuardsExtremes) {
    EXPECT_EQ(json::truncateToInt(std::nan("")), 0);
    EXPECT_EQ(json::truncateToInt(1e300), std::numeric_limits<qint64>::max());
    EXPECT_EQ(json::truncateToInt(-1e300), std::numeric_limits<qint64>::min());
}

enum class Color { red, green };
static constexpr std::pair<Color, const char*> kColorNames[] = {{Color::red, "red"},
                                                                {Color::green, "green"}};

TEST(Json, EnumsMatchExactNames) {
    const Json m = jsonParse(QStringLiteral(R"({"a":"green","b":"Green","c":1})"));
    // The fallback differs from the stored name, so green can only have come from the table.
    EXPECT_EQ(json::enumOr(m, "a", kColorNames, Color::red), Color::green);
    // Names match by exact case, and an unknown text gives the fallback. A value that is no text,
    // as in "c", makes enumOr throw but enumLenient fall back.
    EXPECT_EQ(json::enumOr(m, "b", kColorNames, Color::red), Color::red);
    EXPECT_THROW(json::enumOr(m, "c", kColorNames, Color::red), FormatError);
    EXPECT_EQ(json::enumLenient(m, "c", kColorNames, Color::green), Color::green);
}

TEST(Json, TextForm) {
    EXPECT_EQ(jsonTextForm(Json(123)), QStringLiteral("123"));
    EXPECT_EQ(jsonTextForm(Json(12.0)), QStringLiteral("12.0"));
    EXPECT_EQ(jsonTextForm(Json(true)), QStringLiteral("true"));
    // A text comes back bare, without the quotes that a JSON dump would put around it.
    EXPECT_EQ(jsonTextForm(Json("x")), QStringLiteral("x"));
}

namespace {
// The message of the FormatError that parsing text throws; empty when it
// parses or throws something else.
std::string parseFailure(const QByteArray& utf8) {
    try {
        jsonParseUtf8(utf8);
    } catch (const FormatError& e) {
        return e.message().toStdString();
    } catch (...) {
        // This marker holds none of the expected kinds and offsets, so a case that throws another
        // type fails its check.
        return "(another error type)";
    }
    return {};
}

// Builds balanced arrays, one inside the other: a depth of 2 gives "[[]]".
QByteArray nested(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }
}  // namespace

// Offsets count bytes from 0. In the second case the key fills bytes 1 to 12, the colon is 13, the
// quoted value runs from 14 to 31 and the comma is 32, so the stray literal starts at 33. An input
// that ends too soon reports its own length, as 32 for the object without its brace.
TEST(JsonParse, ErrorsGiveKindAndOffsetButNeverTheInput) {
    // A shop account value cut short and other damage around secrets.
    const char* secret = "JBFHX9CSUMMI2IFV";
    struct Case {
        QByteArray text;
        const char* kindAndOffset;
    } cases[] = {
        {R"({"totpSecret":"JBSWY3DPEHPK3PXP","passwordHash":"JBSWY3DPEHPK3PXP)",
         "unterminated text at byte 65"},
        {R"({"totpSecret":"JBSWY3DPEHPK3PXP",JBFHX9CSUMMI2IFV})", "invalid literal at byte 33"},
        {"{\"totpSecret\":\"JBFHX9CSUMMI2IFV\x01\"}", "invalid text at byte 31"},
        {R"({"totpSecret":1.JBFHX9CSUMMI2IFV})", "invalid number at byte 16"},
        {R"({"totpSecret":"JBSWY3DPEHPK3PXP"}JBFHX9CSUMMI2IFV)", "text after the value at byte 33"},
        {R"({"totpSecret":"JBSWY3DPEHPK3PXP")", "unexpected end of input at byte 32"},
        {"", "unexpected end of input at byte 0"},
    };
    for (const auto& c : cases) {
        const std::string msg = parseFailure(c.text);
        EXPECT_EQ(msg.find(secret), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.kindAndOffset), std::string::npos)
            << c.text.constData() << " -> " << msg;
        EXPECT_FALSE(jsonTryParse(QString::fromUtf8(c.text)).has_value()) << c.text.constData();
    }
}

// A number out of range is reported at its last character: byte 4 in "1e400". Depth is reported at
// the first bracket too many: the 257th is at byte 256, or at 256 * 5 = 1280 when each level takes
// the five bytes of {"a":. The inputs with a NUL are given their length, since a plain literal
// would end at the NUL.
TEST(JsonParse, RefusesWhatTheLibraryLetsThroughOrThrowsOtherwise) {
    struct Case {
        QByteArray text;
        const char* kindAndOffset;
    } cases[] = {
        {"1e400", "number out of range at byte 4"},
        {R"({"total":[-1e400]})", "number out of range at byte 15"},
        // The library stops at a NUL as at the end of the input.
        {QByteArray("{\"a\":1}\0garbage", 15), "NUL byte at byte 7"},
        {QByteArray("\"a\0\"", 4), "NUL byte at byte 2"},
        {nested(kJsonMaxDepth + 1), "nesting deeper than 256 levels at byte 256"},
        // Deep enough to overflow the stack of a recursive walk.
        {QByteArray(100000, '['), "nesting deeper than 256 levels at byte 256"},
        {QByteArray(R"({"a":)").repeated(100000), "nesting deeper than 256 levels at byte 1280"},
    };
    for (const auto& c : cases) {
        const std::string msg = parseFailure(c.text);
        // Only the first 40 bytes go into a failure report, as some of the inputs are 100000 bytes
        // or longer.
        EXPECT_NE(msg.find(c.kindAndOffset), std::string::npos)
            << c.text.left(40).constData() << " -> " << msg;
        EXPECT_FALSE(jsonTryParse(QString::fromUtf8(c.text)).has_value());
    }
    // A QString keeps its NUL through the conversion.
    EXPECT_THROW(jsonParse(QStringLiteral("{\"a\":1}") + QChar(0) + QStringLiteral("x")),
                 FormatError);
}

TEST(JsonParse, DepthCountsOnlyContainersOutsideText) {
    // The deepest nesting allowed parses and comes back whole, one opening and one closing bracket
    // for each level.
    EXPECT_EQ(jsonDump(jsonParseUtf8(nested(kJsonMaxDepth))).size(), 2 * kJsonMaxDepth);
    // Brackets inside texts, also after an escaped quote, are no nesting.
    const QByteArray brackets(1000, '[');
    // The 1000 brackets are far past the depth limit, so counting them inside a text or a key
    // would refuse these inputs.
    for (const QByteArray& text :
         {"[\"" + brackets + "\"]", "[\"\\\"" + brackets + "\"]", "{\"" + brackets + "\":1}"}) {
        const Json v = jsonParseUtf8(text);
        EXPECT_TRUE(v.is_structured()) << text.left(8).constData();
    }
    // Keys keep their order and a repeated key keeps its first place.
    EXPECT_EQ(jsonDump(jsonParse(QStringLiteral(R"({"b":1,"a":[true,null,{"c":"x"}],"b":2})"))),
              QStringLiteral(R"({"b":2,"a":[true,null,{"c":"x"}]})"));
}

TEST(Json, MapsCompareWithoutTheirKeyOrderListsWithTheirs) {
    const Json a = Json::parse(R"({"a":1,"b":{"x":[1,{"p":1,"q":2}],"y":2.5}})");
    const Json reordered = Json::parse(R"({"b":{"y":2.5,"x":[1,{"q":2,"p":1}]},"a":1})");
    // The plain comparison does see key order, which is why the separate function is needed.
    EXPECT_NE(a, reordered);
    EXPECT_TRUE(sameIgnoringKeyOrder(a, reordered));
    EXPECT_FALSE(
        sameIgnoringKeyOrder(a, Json::parse(R"({"a":1,"b":{"x":[{"p":1,"q":2},1],"y":2.5}})")));
    // A key found on one side only makes the maps differ, here the missing "y".
    EXPECT_FALSE(sameIgnoringKeyOrder(a, Json::parse(R"({"a":1,"b":{"x":[1,{"p":1,"q":2}]}})")));
    EXPECT_FALSE(
        sameIgnoringKeyOrder(a, Json::parse(R"({"a":2,"b":{"x":[1,{"p":1,"q":2}],"y":2.5}})")));
}
