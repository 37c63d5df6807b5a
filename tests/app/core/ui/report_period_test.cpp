/*
 * Pins down the calendar rules of a report period: which shop day an instant falls on, which unit
 * a period counts as, its labels, and its bounds as days and as instants. Shop time runs seven
 * hours ahead of UTC, so a shop day starts at 17:00 UTC on the day before. Periods hold inclusive
 * dates, while their instants form a half-open span. The last test covers the shared provider that
 * supplies the starting period.
 */
#include "app/core/report_period.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using platform::DateTime;

TEST(ReportShopTime, PlacesInstantsOnShopDaysWhateverTheZone) {
    // 23:30 UTC on 31 January is 06:30 on 1 February shop time.
    const DateTime lateJan = DateTime::utcOf(2026, 1, 31, 23, 30);
    EXPECT_EQ(reportShopDay(lateJan), QDate(2026, 2, 1));
    EXPECT_EQ(reportShopTime(lateJan).hour(), 6);
    // Membership goes by the shop day, so an instant still in January by UTC belongs to February
    // and not to January.
    EXPECT_TRUE(ReportPeriod::month(QDate(2026, 2, 10)).contains(lateJan));
    EXPECT_FALSE(ReportPeriod::month(QDate(2026, 1, 10)).contains(lateJan));
    // 16:59:59 UTC is the same shop day as 00:00 UTC; 17:00 the next.
    EXPECT_EQ(reportShopDay(DateTime::utcOf(2026, 3, 3, 16, 59, 59)),
              reportShopDay(DateTime::utcOf(2026, 3, 3, 0, 0)));
    // 17:00 + 7 hours is midnight, the first moment of 4 March in the shop.
    EXPECT_EQ(reportShopDay(DateTime::utcOf(2026, 3, 3, 17, 0)), QDate(2026, 3, 4));
    // A device-local value denotes the same instant.
    EXPECT_EQ(reportShopDay(lateJan.toLocal()), QDate(2026, 2, 1));
}

// The order of the rules shows where two could apply. 3 March alone with preset "year" is a year,
// so that preset wins over the length of one day. The preset "day" on 2 to 9 March does not make
// it a day; it stays a range. With "custom" the dates decide: 1 to 29 February 2024 is a whole
// month, while 1 to 28 misses the leap day and is a range.
TEST(ReportPeriod, UnitFollowsTheFirstMatchingRule) {
    struct Case {
        QDate start, end;
        const char* preset;
        ReportPeriodUnit unit;
    } cases[] = {
        {{2024, 1, 1}, {2024, 1, 31}, "custom", ReportPeriodUnit::month},
        {{2024, 1, 1}, {2024, 12, 31}, "custom", ReportPeriodUnit::year},
        {{2024, 2, 1}, {2024, 2, 29}, "custom", ReportPeriodUnit::month},
        {{2024, 2, 1}, {2024, 2, 28}, "custom", ReportPeriodUnit::range},
        {{2024, 3, 3}, {2024, 3, 3}, "custom", ReportPeriodUnit::day},
        {{2024, 3, 1}, {2024, 3, 15}, "month", ReportPeriodUnit::month},
        {{2024, 3, 1}, {2024, 3, 15}, "lastMonth", ReportPeriodUnit::month},
        {{2024, 3, 3}, {2024, 3, 3}, "year", ReportPeriodUnit::year},
        {{2024, 3, 2}, {2024, 3, 9}, "day", ReportPeriodUnit::range},
    };
    for (const Case& c : cases) {
        // The dates and preset are passed exactly as given, so unit() has to work from these three
        // values alone.
        const ReportPeriod p(c.start, c.end, QString::fromLatin1(c.preset));
        EXPECT_EQ(p.unit(), c.unit) << c.start.toString().toStdString() << " "
                                    << c.end.toString().toStdString() << " " << c.preset;
    }
}

TEST(ReportPeriod, LabelsAndFileLabels) {
    const ReportPeriod day(QDate(2024, 3, 3), QDate(2024, 3, 3));
    EXPECT_EQ(day.label(), QStringLiteral("03/03/2024"));
    EXPECT_EQ(day.selectionLabel(), QStringLiteral("03/03/2024"));
    EXPECT_EQ(ReportPeriod::dateLabel(QDate(2024, 3, 5)), QStringLiteral("05/03/2024"));
    const ReportPeriod range(QDate(2024, 3, 2), QDate(2024, 3, 9));
    // Days come first in the label, joined by an en dash; the file label puts the year first and
    // uses a plain hyphen.
    EXPECT_EQ(range.label(), QStringLiteral("02/03/2024 \u2013 09/03/2024"));
    EXPECT_EQ(range.fileLabel(), QStringLiteral("20240302-20240309"));
    const ReportPeriod march(QDate(2024, 3, 1), QDate(2024, 3, 15), QStringLiteral("month"));
    // The month preset names the whole month even though this period stops on the 15th.
    EXPECT_EQ(march.selectionLabel(), QStringLiteral("มี.ค. 2024"));
    EXPECT_EQ(ReportPeriod::year(QDate(2025, 6, 1)).selectionLabel(), QStringLiteral("ปี 2025"));

    const ReportPeriod all = ReportPeriod::allTime();
    EXPECT_EQ(all.label(), QStringLiteral("ทั้งหมด"));
    EXPECT_EQ(all.fileLabel(), QStringLiteral("all"));
    // With no dates to match, none of the narrower units applies.
    EXPECT_EQ(all.unit(), ReportPeriodUnit::range);
    EXPECT_TRUE(all.contains(DateTime::utcOf(1990, 1, 1)));
    // A period without an end has no day after it either, so callers must test the value before
    // using it.
    EXPECT_FALSE(all.exclusiveEnd().has_value());
}

TEST(ReportPeriod, CalendarPeriodsAndValidation) {
    // Any day of the month will do as the anchor; the 17th still gives 1 to 29 February in a leap
    // year.
    const ReportPeriod feb = ReportPeriod::month(QDate(2024, 2, 17));
    EXPECT_EQ(*feb.start(), QDate(2024, 2, 1));
    EXPECT_EQ(*feb.end(), QDate(2024, 2, 29));
    EXPECT_EQ(feb.preset(), QStringLiteral("month"));
    EXPECT_EQ(*ReportPeriod::month(QDate(2024, 12, 5)).end(), QDate(2024, 12, 31));
    // The exclusive end is the day after the last one, so for a year ending 31 December 2024 it
    // falls in 2025.
    EXPECT_EQ(*ReportPeriod::year(QDate(2024, 12, 5)).exclusiveEnd(), QDate(2025, 1, 1));

    try {
        ReportPeriod(QDate(2024, 3, 2), QDate(2024, 3, 1));
        // Reached only when the constructor does not throw.
        FAIL() << "end before start accepted";
    } catch (const platform::ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("วันที่สิ้นสุดก่อนวันที่เริ่มต้น"));
    }
    // Dates are inclusive at both ends, so equal dates are a valid period of one day.
    EXPECT_NO_THROW(ReportPeriod(QDate(2024, 3, 2), QDate(2024, 3, 2)));
}

TEST(ReportPeriod, InstantsAreShopMidnightsOfTheFirstDayAndTheDayAfter) {
    const ReportPeriod year = ReportPeriod::year(QDate(2024, 6, 1));
    // Midnight on 1 January 2024 in the shop is 17:00 UTC on 31 December 2023.
    EXPECT_TRUE(year.startInstant()->isAtSameMomentAs(DateTime::utcOf(2023, 12, 31, 17, 0)));
    EXPECT_TRUE(year.endExclusiveInstant()->isAtSameMomentAs(DateTime::utcOf(2024, 12, 31, 17, 0)));
    // The bounds agree with contains on both sides of each edge.
    EXPECT_TRUE(year.contains(*year.startInstant()));
    // One microsecond is enough to cross an edge: the start belongs to the period, the exclusive
    // end does not.
    EXPECT_FALSE(year.contains(year.startInstant()->addMicros(-1)));
    EXPECT_FALSE(year.contains(*year.endExclusiveInstant()));
    EXPECT_TRUE(year.contains(year.endExclusiveInstant()->addMicros(-1)));
    EXPECT_FALSE(ReportPeriod::allTime().startInstant().has_value());
    EXPECT_FALSE(ReportPeriod::allTime().endExclusiveInstant().has_value());
}

TEST(ReportPeriodProvider, StartsAtThisShopMonthAndNotifiesOnEverySet) {
    testing::EngineFixture f;
    // 2026-03-31 18:00 UTC is 1 April on the shop clock.
    f.time.setNow(DateTime::utcOf(2026, 3, 31, 18, 0));
    // The clock is set before the first read, so the starting period can be taken from it: 18:00 +
    // 7 hours is 01:00 on 1 April.
    auto& providers = f.ctx->providers();
    const ReportPeriod first = providers.read(reportPeriodProvider);
    EXPECT_EQ(*first.start(), QDate(2026, 4, 1));
    // The period ends today and not on 30 April, yet its unit is still month.
    EXPECT_EQ(*first.end(), QDate(2026, 4, 1));
    EXPECT_EQ(first.unit(), ReportPeriodUnit::month);

    int changes = 0;
    auto sub = providers.listen(reportPeriodProvider, [&] { ++changes; });
    providers.set(reportPeriodProvider, ReportPeriod(QDate(2026, 4, 1), QDate(2026, 4, 1)));
    providers.set(reportPeriodProvider, ReportPeriod(QDate(2026, 4, 1), QDate(2026, 4, 1)));
    // Both values are equal, yet each set counts: listeners are told without a comparison with the
    // old value.
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace korvanta
