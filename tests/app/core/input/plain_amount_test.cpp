#include "app/core/input/plain_amount.h"

#include <gtest/gtest.h>

namespace korvanta {
namespace {

TEST(PlainAmount, ReadsDigitsWithinTheLimitsOnly) {
    const struct {
        const char* text;
        int whole;
        int decimals;
        std::optional<double> value;
    } cases[] = {
        {"1,500", 9, 2, 1500},
        {" 25.5 ", 9, 2, 25.5},
        {".5", 9, 2, 0.5},
        {"100.", 9, 2, 100},
        {"999,999,999.99", 9, 2, 999999999.99},
        {"1000000000", 9, 2, std::nullopt},
        {"12.345", 9, 2, std::nullopt},
        {"12.345", 9, 3, 12.345},
        {"12345", 4, 0, std::nullopt},
        {"12.5", 4, 0, std::nullopt},
        {"", 9, 2, std::nullopt},
        {".", 9, 2, std::nullopt},
        {",", 9, 2, std::nullopt},
        {"1.2.3", 9, 2, std::nullopt},
        {"-5", 9, 2, std::nullopt},
        {"+5", 9, 2, std::nullopt},
        {"1e3", 9, 2, std::nullopt},
        {"inf", 9, 2, std::nullopt},
        {"๑๒", 9, 2, std::nullopt},  // Thai digits are not plain digits
        {"1 000", 9, 2, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readPlainAmount(QString::fromUtf8(c.text), c.whole, c.decimals), c.value)
            << c.text << " " << c.whole << "/" << c.decimals;
    EXPECT_EQ(readPlainAmount(QString(400, u'9'), 400, 2), std::nullopt);  // not finite
}

}  // namespace
}  // namespace korvanta
