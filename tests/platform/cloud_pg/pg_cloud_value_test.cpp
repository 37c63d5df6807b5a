// The stored JSONB forms of cloud values, without a server (the round trip
// through a real server is in pg_functions_test).
#include "platform/cloud/pg/pg_cloud_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/cloud/cloud_error.h"

using namespace korvanta::platform;

namespace {

// Gives the code of the CloudError that f throws, or nullopt when f returns normally. A nullopt
// never equals a code, so a call that wrongly succeeds fails the EXPECT_EQ around it; an exception
// of another type passes through and fails the test.
std::optional<CloudErrorCode> codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CloudError& e) {
        return e.errorCode();
    }
    return std::nullopt;
}

}  // namespace

TEST(PgCloudValue, EachKindHasItsStoredFormAndComesBack) {
    const DateTime at = DateTime::utcOf(2026, 12, 14, 3, 0, 0);
    // A key of the caller's that begins with $ gains one more $, so the plain key "$time" is
    // stored as "$$time" and cannot be taken for the timestamp tag; "a$" has its $ elsewhere and
    // stays as it is. A whole double keeps its ".0", which is what tells 3.0 from 3 on the way
    // back.
    const struct {
        CloudValue value;
        const char* stored;
    } cases[] = {
        {CloudValue(), "null"},
        {CloudValue(true), "true"},
        {CloudValue(3), "3"},
        {CloudValue(3.0), "3.0"},
        {CloudValue(-0.5), "-0.5"},
        {CloudValue(1e-7), "0.0000001"},
        {CloudValue(1e21), "1000000000000000000000.0"},
        {CloudValue(0.1), "0.1"},
        {CloudValue(std::numeric_limits<qint64>::min()), "-9223372036854775808"},
        {CloudValue("a\"b\\c\n\x01ไทย"), "\"a\\\"b\\\\c\\n\\u0001ไทย\""},
        {CloudValue::timestamp(at), R"({"$time":"2026-12-14T03:00:00.000000Z"})"},
        {CloudValue::timestamp(DateTime::fromMicros(-1, true)),
         R"({"$time":"1969-12-31T23:59:59.999999Z"})"},
        {CloudValue::bytes(QByteArray("hi")), R"({"$bytes":"aGk="})"},
        {CloudValue::serverTimestamp(), R"({"$serverTime":true})"},
        {CloudValue(CloudList{1, 2.5, "x"}), R"([1,2.5,"x"])"},
        {CloudValue(CloudMap{{"$time", 1}, {"$$x", 2}, {"a$", 3}}),
         R"({"$$time":1,"$$$x":2,"a$":3})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(pg::encodeCloudValue(c.value).toStdString(), c.stored);
        const CloudValue back = pg::decodeCloudValue(QByteArray(c.stored));
        // The kind is compared on its own, so an integer that came back as a double is noticed
        // whatever == makes of two equal numbers.
        EXPECT_EQ(back.type(), c.value.type());
        EXPECT_TRUE(back == c.value);
    }
    // Doubles read back bit for bit.
    for (const double d : {1.0 / 3, 1e300, 5e-324, -123456.789e10, 2.0 / 7 * 1e-5}) {
        // 1.0 / 3 has no finite decimal form and 5e-324 is the smallest positive double, so
        // writing too few digits or flushing tiny numbers to zero would show here.
        const CloudValue back = pg::decodeCloudValue(pg::encodeCloudValue(CloudValue(d)));
        ASSERT_TRUE(back.isDouble());
        EXPECT_EQ(back.toDouble(), d);
    }
}

// The server prints JSONB its own way: spaces, keys by length, escapes
// and exponents the encoder never writes.
TEST(PgCloudValue, ReadsTheServersOwnSpellingOfEachForm) {
    // A fraction or an exponent makes a number a double even when it is whole, so "1e2" is 100.0,
    // while "-0" is the integer 0. One below the least qint64 no longer fits an integer and is
    // read as a double.
    const struct {
        const char* stored;
        CloudValue value;
    } cases[] = {
        {R"({"a": 1, "bb": [true, false, null], "ccc": {"$time": "2026-12-14T03:00:00.000000Z"}})",
         CloudValue(CloudMap{{"a", 1},
                             {"bb", CloudList{true, false, CloudValue()}},
                             {"ccc", CloudValue::timestamp(DateTime::utcOf(2026, 12, 14, 3))}})},
        {" \n[ ] ", CloudValue(CloudList{})},
        {"{}", CloudValue(CloudMap{})},
        {R"("\u0e01\ud83d\ude00\/\b\f\r\t")", CloudValue(QStringLiteral("ก😀/\b\f\r\t"))},
        {"1e2", CloudValue(100.0)},
        {"-2.5E-1", CloudValue(-0.25)},
        {"-0", CloudValue(0)},
        {"9223372036854775807", CloudValue(std::numeric_limits<qint64>::max())},
        {"-9223372036854775809", CloudValue(-9223372036854775809.0)},
        {R"({"$$$x": {"$bytes": ""}})", CloudValue(CloudMap{{"$$x", CloudValue::bytes({})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const CloudValue back = pg::decodeCloudValue(QByteArray(c.stored));
        EXPECT_EQ(back.type(), c.value.type());
        EXPECT_TRUE(back == c.value);
    }
    // 300 brackets open and 300 close, so the text is well-formed JSON and only its depth can be
    // the reason it is refused.
    QByteArray deep;
    for (int i = 0; i < 300; ++i) deep += '[';
    for (int i = 0; i < 300; ++i) deep += ']';
    for (const QByteArray& bad :
         {QByteArray("{\"a\": 1} x"), QByteArray("\"a\x01\""), QByteArray(R"("\x")"),
          QByteArray(R"("\ud83d")"), QByteArray(R"("\ude00")"), QByteArray("01"), QByteArray("1."),
          QByteArray("-"), QByteArray("1e400"), QByteArray("tru"), QByteArray("{\"a\" 1}"),
          QByteArray("{\"a\": 1,}"), QByteArray("[1 2]"), QByteArray(R"({"$time": 5})"),
          QByteArray(R"({"$": 1})"), QByteArray(""), deep})
        EXPECT_EQ(codeOf([&] { pg::decodeCloudValue(bad); }), CloudErrorCode::DataLoss)
            << bad.toStdString();
}

TEST(PgCloudValue, WhatHasNoStoredFormIsRefused) {
    for (const double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(codeOf([&] {
                      // The number sits in a list inside a map, so the refusal has to reach nested
                      // values and not just the top one.
                      pg::encodeCloudMap(CloudMap{{"x", CloudList{d}}});
                  }),
                  CloudErrorCode::InvalidArgument);
    // The stored form has a four-digit year, and year 10000 needs five.
    EXPECT_EQ(
        codeOf([] { pg::encodeCloudValue(CloudValue::timestamp(DateTime::utcOf(10000, 1, 1))); }),
        CloudErrorCode::InvalidArgument);
    // Stored text that no encoder writes.
    for (const char* bad :
         {R"({"$unknown":1})", R"({"a":{"$time":"yesterday"}})", R"({"$bytes":"not base64!"})",
          R"({"$x":1,"y":2})", "[1,", "18446744073709551615"})
        EXPECT_EQ(codeOf([&] { pg::decodeCloudValue(QByteArray(bad)); }), CloudErrorCode::DataLoss)
            << bad;
    // A list is a good cloud value, but a document body must be a map at the top.
    EXPECT_EQ(codeOf([] { pg::decodeCloudMap(QByteArray("[1]")); }), CloudErrorCode::DataLoss);
}
