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

}  // namespace
}  // namespace korvanta
