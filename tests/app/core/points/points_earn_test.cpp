#include "app/core/points_earn.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvanta {
namespace {

TEST(PointsEarnTest, FloorsTheProductWithATolerance) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double amount;
        double rate;
        qint64 expected;
    };
    const Case cases[] = {
        {100, 0.04, 4},       {250, 0.04, 10},     {1000, 0.04, 40},
        {99.99, 0.04, 3},     {130, 1 / 1.3, 100},  // the product is 99.99999999999999
        {24.99, 1 / 25.0, 0}, {100, 1 / 12.5, 8},  {0, 0.04, 0},
        {-50, 0.04, 0},       {100, 0, 0},         {100, -1, 0},
        {100, nan, 0},        {inf, 0.04, 0},      {nan, 0.04, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.amount << " x " << c.rate);
        EXPECT_EQ(pointsEarned(c.amount, c.rate), c.expected);
    }
    // Every exact multiple of a decimal baht-per-point earns its whole count.
    for (int tenths = 1; tenths <= 1000; ++tenths) {
        const double baht = tenths / 10.0;
        for (int n : {1, 7, 100, 999}) ASSERT_EQ(pointsEarned(n * baht, 1 / baht), n) << baht;
    }
}

}  // namespace
}  // namespace korvanta
