#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvanta::platform;

TEST(Json, NumbersKeepTheirKind) {
    Json m = Json::object();
    m["total"] = jsonDouble(100.0);
    m["count"] = 3;
    EXPECT_EQ(jsonDump(m), QStringLiteral(R"({"total":100.0,"count":3})"));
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
    const Json m = jsonParse(QStringLiteral(
        R"({"t":5,"i":3.0,"j":3,"n":12.9,"neg":-12.9,"f":"true","nul":null,"d":"2026-12-14","bad":"x"})"));
    EXPECT_THROW(json::requireText(m, "t"), FormatError);
    EXPECT_THROW(json::requireText(m, "missing"), FormatError);
    EXPECT_EQ(json::textOr(m, "nul", QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_THROW(json::jsonIntOr(m, "i", 0), FormatError);
    EXPECT_EQ(json::jsonIntOr(m, "j", 0), 3);
    EXPECT_EQ(json::intFromNumberOr(m, "n", 0), 12);
    EXPECT_EQ(json::intFromNumberOr(m, "neg", 0), -12);
    EXPECT_DOUBLE_EQ(json::numberOr(m, "j", 0), 3.0);
    EXPECT_THROW(json::numberOr(m, "f", 0), FormatError);
    EXPECT_THROW(json::flagOr(m, "f", false), FormatError);
    EXPECT_TRUE(json::flagOr(m, "missing", true));
    EXPECT_TRUE(json::optStrictDate(m, "d").has_value());
    EXPECT_THROW(json::optStrictDate(m, "bad"), FormatError);
    EXPECT_FALSE(json::lenientDate(m, "bad").has_value());
    EXPECT_FALSE(json::lenientDate(m, "t").has_value());
}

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
    EXPECT_EQ(json::enumOr(m, "a", kColorNames, Color::red), Color::green);
    EXPECT_EQ(json::enumOr(m, "b", kColorNames, Color::red), Color::red);
    EXPECT_THROW(json::enumOr(m, "c", kColorNames, Color::red), FormatError);
    EXPECT_EQ(json::enumLenient(m, "c", kColorNames, Color::green), Color::green);
}

TEST(Json, TextForm) {
    EXPECT_EQ(jsonTextForm(Json(123)), QStringLiteral("123"));
    EXPECT_EQ(jsonTextForm(Json(12.0)), QStringLiteral("12.0"));
    EXPECT_EQ(jsonTextForm(Json(true)), QStringLiteral("true"));
    EXPECT_EQ(jsonTextForm(Json("x")), QStringLiteral("x"));
}
