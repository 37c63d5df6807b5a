/*
 * Checks how formatAdminMoney turns a double amount into text, including amounts that are not
 * finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/core/money_format.h"

namespace korvanta {
namespace {

TEST(AdminMoneyFormat, GroupsThousandsAndDropsTrailingZeros) {
    struct Case {
        double baht;
        const char* text;
    };
    const Case cases[] = {
        {1250.5, "1,250.5"}, {1250, "1,250"},    {0, "0"},
        {0.05, "0.05"},      {999.999, "1,000"}, {1234567.25, "1,234,567.25"},
        {0.125, "0.13"},     {-0.125, "-0.13"},  {-1250.5, "-1,250.5"},
        {-0.001, "0"},       {12.1, "12.1"},     {100.10, "100.1"},
    };
    // Rounding is to two decimals with halves away from zero: 0.125 gives 0.13 and -0.125 gives
    // -0.13. 999.999 carries over to 1,000, and -0.001 becomes 0 without a minus sign.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baht);
        EXPECT_EQ(formatAdminMoney(c.baht), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(formatAdminMoney(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("0"));
    EXPECT_EQ(formatAdminMoney(std::numeric_limits<double>::infinity()), QStringLiteral("0"));
}

}  // namespace
}  // namespace korvanta
