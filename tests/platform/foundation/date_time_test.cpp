/*
 * Pins down which texts DateTime accepts, how it writes them back and how local and UTC values
 * relate. The tables send a text through tryParse and toIso, and a null result marks one that must
 * be refused, for which parse throws FormatError instead. A text with a Z or an offset becomes a
 * UTC value, and one with neither stays local, so the local checks depend on the zone the process
 * runs in.
 */
#include "platform/time/date_time.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

using korvanta::platform::DateTime;

// An offset is taken off to reach UTC: 10:05:07+07:00 is written as 03:05:07.000Z. Fractions come
// out with three digits, or six when there are microseconds, and a seventh digit is cut, not
// rounded: .1234567 gives .123456. An offset followed by a Z is refused.
TEST(DateTime, IsoRoundTripsOfTheStoredForms) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2026-12-14T10:05:07.123", "2026-12-14T10:05:07.123"},
        {"2026-12-14T10:05:07.123456", "2026-12-14T10:05:07.123456"},
        {"2026-12-14T10:05:07.123Z", "2026-12-14T10:05:07.123Z"},
        {"2026-12-14T10:05:07+07:00", "2026-12-14T03:05:07.000Z"},
        {"2026-12-14 10:05", "2026-12-14T10:05:00.000"},
        {"20261214", "2026-12-14T00:00:00.000"},
        {"2026-12-14T10:05:07.1234567", "2026-12-14T10:05:07.123456"},
        {"2026-12-14T23:30:00-0130Z", nullptr},
        // Compact forms where the year's digits decide the reading.
        {"202612-14", "2026-12-14T00:00:00.000"},
        {"20261214T1005Z", "2026-12-14T10:05:00.000Z"},
        {"2026-12-14T10:05:07,5 +07", "2026-12-14T03:05:07.500Z"},
        {"2026-12-14T10:05:07+070", nullptr},
        {"2026-12-14T", nullptr},
        {"5", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto v = DateTime::tryParse(QString::fromLatin1(c.in));
        if (!c.out) {
            EXPECT_FALSE(v.has_value()) << c.in;
            continue;
        }
        // ASSERT leaves the test here, since the next line would read an empty optional.
        ASSERT_TRUE(v.has_value()) << c.in;
        EXPECT_EQ(v->toIso().toStdString(), c.out) << c.in;
    }
    EXPECT_THROW(DateTime::parse(QStringLiteral("5")), korvanta::platform::FormatError);
    // A stored text that is not a date never reaches the error's message.
    try {
        DateTime::parse(QStringLiteral("JBSWY3DPEHPK3PXP"));
        // Reached only when parse does not throw, which would otherwise pass unnoticed.
        ADD_FAILURE() << "parsed";
    } catch (const korvanta::platform::FormatError& e) {
        EXPECT_FALSE(e.message().contains(QStringLiteral("JBSWY3"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("date"))) << e.message().toStdString();
    }
}

TEST(DateTime, LocalValuesLiveInTheDeviceZone) {
    // Tests run with TZ=Asia/Bangkok.
    auto local = DateTime::parse(QStringLiteral("2026-12-14T10:05:07.123"));
    EXPECT_FALSE(local.isUtc());
    // Bangkok is seven hours ahead of UTC all year, so 10:05 becomes 03:05 on the same day.
    EXPECT_EQ(local.toUtc().toIso(), QStringLiteral("2026-12-14T03:05:07.123Z"));
    EXPECT_EQ(local.hour(), 10);
    EXPECT_EQ(local.toUtc().hour(), 3);
    EXPECT_TRUE(local.isAtSameMomentAs(local.toUtc()));
    // Equality also looks at whether a value is UTC, so one moment held both ways is unequal.
    // Compare moments with isAtSameMomentAs.
    EXPECT_NE(local, local.toUtc());
    EXPECT_EQ(DateTime::local(2026, 12, 14, 10, 5, 7, 123), local);
    // A month past 12 carries into the next year: month 13 of 2026 is January 2027.
    EXPECT_EQ(DateTime::local(2026, 13, 1).toIso(), QStringLiteral("2027-01-01T00:00:00.000"));
    // 14 December 2026 is a Monday, and weekdays count from Monday as 1.
    EXPECT_EQ(DateTime::utcOf(2026, 12, 14).weekday(), 1);
}

TEST(DateTime, NegativeMicrosecondsFloor) {
    // One microsecond before 1970 must round down to second -1 with 999999 microseconds. Plain
    // integer division would round towards zero and leave second 0 with a fraction of -1.
    auto d = DateTime::fromMicros(-1, true);
    EXPECT_EQ(d.toIso(), QStringLiteral("1969-12-31T23:59:59.999999Z"));
}

// Years 1 to 9999 pass and the years next to them, 0 and 10000, do not. Signed 64-bit microseconds
// reach about 292,000 years either side of 1970, so the year 300000 cannot be held at all.
TEST(DateTime, YearsOutsideTheStoredRangeAreRefused) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59.000Z"},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z"},
        // Overflowed the microseconds into another year before.
        {"+300000-01-01T00:00:00Z", nullptr},
        {"-300000-01-01T00:00:00Z", nullptr},
        {"0000-12-31T00:00:00Z", nullptr},
        {"-0001-01-01T00:00:00Z", nullptr},
        {"10000-01-01T00:00:00Z", nullptr},
        {"+010000-01-01T00:00:00Z", nullptr},
        // A line break after the date is no part of it.
        {"2026-12-14T10:05:07Z\n", nullptr},
    };
    for (const auto& c : cases) {
        auto v = DateTime::tryParse(QString::fromLatin1(c.in));
        if (!c.out) {
            // The message is built only when the check fails, that is when v holds a value, so
            // reading it there is sound.
            EXPECT_FALSE(v.has_value()) << c.in << " -> " << v->toIso().toStdString();
            // parse and tryParse have to agree on what is refused.
            EXPECT_THROW(DateTime::parse(QString::fromLatin1(c.in)),
                         korvanta::platform::FormatError);
            continue;
        }
        ASSERT_TRUE(v.has_value()) << c.in;
        EXPECT_EQ(v->toIso().toStdString(), c.out) << c.in;
    }
}
