#include "app/domain/models/money.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvanta {
namespace {

TEST(MoneyToSatang, RoundsOnceAndNeverLeavesTheRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double baht;
        qint64 satang;
    } cases[] = {
        {0, 0},
        {12.345, 1235},  // halves away from zero on the binary product
        {-0.125, -13},
        {999999999.99, 99999999999},
        {1e21, money::kMaxSatang},
        {-1e21, -money::kMaxSatang},
        {inf, money::kMaxSatang},
        {-inf, -money::kMaxSatang},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(money::toSatang(c.baht), c.satang) << c.baht;
}

// The one multiplication of money: exact in millionths, rounded once, halves
// away from zero, on either sign, and clamped where a real amount never goes.
TEST(MoneyTimes, ExactProductsRoundedOnce) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double baht, factor;
        qint64 satang;
    } cases[] = {
        {89, 0.105, 935},  // 9.345: the binary product is 9.3449...
        {905, 3.921, 354851},
        {-89, 0.105, -935},    // a return's negative quantity
        {85.60 / 3, 3, 8560},  // a refund's quotient price gives its amount back
        {0.125, 1, 13},
        {19.99, 0, 0},
        {1e12, 3, 300000000000000},
        {nan, 2, 0},
        {2, nan, 0},
        {inf, 2, money::kMaxSatang},
        {-inf, 2, -money::kMaxSatang},
    };
    for (const auto& c : cases)
        EXPECT_EQ(money::timesSatang(c.baht, c.factor), c.satang) << c.baht << " x " << c.factor;
    EXPECT_DOUBLE_EQ(money::times(89, 0.105), 9.35);
    // Less a line discount, still rounded once: -10 + 0.125 = -9.875.
    EXPECT_EQ(money::timesSatang(10, -1, -0.125), -988);
}

TEST(MoneyShares, VatAndSharesFromWholeSatang) {
    EXPECT_EQ(money::vatOnTopSatang(37750, 0.07), 2643);  // 26.425
    EXPECT_EQ(money::vatOnTopSatang(-37750, 0.07), -2643);
    EXPECT_EQ(money::vatInsideSatang(354851, 0.07), 23215);  // 232.1455...
    EXPECT_EQ(money::vatInsideSatang(10700, 0.07), 700);
    EXPECT_EQ(money::shareSatang(1, 1, 2), 1);
    EXPECT_EQ(money::shareSatang(-1, 1, 2), -1);
    EXPECT_EQ(money::shareSatang(1, -1, -2), 1);
    EXPECT_EQ(money::shareSatang(3, 1, 4), 1);  // 0.75
    EXPECT_EQ(money::shareSatang(5, 1, 0), 0);
    EXPECT_EQ(money::shareSatang(money::kMaxSatang, money::kMaxSatang, 1), money::kMaxSatang);
}

}  // namespace
}  // namespace korvanta
