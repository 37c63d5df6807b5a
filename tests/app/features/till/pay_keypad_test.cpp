/*
 * Feeds the keypad's text functions tables of starting text, input and expected text, then checks
 * the same rules through a live sheet state. An amount stays text while it is typed, so a trailing
 * point or zero is part of what gets compared. The fixture test adds what the plain functions
 * cannot show: the tap count, the cleared message and the amount read back as a number.
 */
#include "app/features/till/pay/pay_keypad.h"

#include <gtest/gtest.h>

#include "pay_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

struct KeyCase {
    const char* start;
    QStringList keys;
    const char* expected;
};

// Each result is the start for the next key. "12345678" with "00" gives "123456780": one zero
// fills the ninth place and the other is dropped. "45.6" with "00" stops at two decimals in the
// same way.
TEST(PayKeypadRules, KeySequencesBuildTheTypedAmount) {
    const QList<KeyCase> cases = {
        {"", {"."}, "0."},
        {"", {".", "."}, "0."},
        {"", {".", "5"}, "0.5"},
        {"", {"0", "7"}, "7"},
        {"", {"00"}, "0"},
        {"25", {"00"}, "2500"},
        {"45.67", {"1"}, "45.67"},
        {"45.6", {"00"}, "45.60"},
        {"12345678", {"00"}, "123456780"},
        {"123456789", {"1"}, "123456789"},
        // The point does not count towards the nine digits.
        {"12345678", {".", "9", "1"}, "12345678.9"},
        {"1234567.8", {"9", "1"}, "1234567.89"},
    };
    for (const KeyCase& c : cases) {
        QString amount = QString::fromLatin1(c.start);
        for (const QString& k : c.keys) amount = keypad::appendKey(amount, k);
        EXPECT_EQ(amount, QString::fromLatin1(c.expected))
            << c.start << " + " << c.keys.join(QLatin1Char(' ')).toStdString();
    }
}

// Text that is no number counts as zero, so "abc" plus 20 is "20". Whole sums drop their decimals
// and others show two. A sum may pass the nine digits that bind typed keys.
TEST(PayKeypadRules, QuickAmountsAddToTheTypedValue) {
    const struct {
        const char* start;
        double quick;
        const char* expected;
    } cases[] = {
        {"250", 100, "350"},  {"0.5", 20, "20.50"}, {"", 50, "50"},
        {"0.", 20, "20"},     {"abc", 20, "20"},    {"999999999", 1000, "1000000999"},
        {"0.1", 0.2, "0.30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keypad::addQuick(QString::fromLatin1(c.start), c.quick),
                  QString::fromLatin1(c.expected))
            << c.start << " + " << c.quick;
}

// Thousands are grouped in "2500" but not once decimals are typed, as in "1234567.8". A bare
// trailing point stays visible.
TEST(PayKeypadRules, ReceivedBoxText) {
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"", "0"},       {"12.50", "12.5"}, {"2500", "2,500"},          {"7.", "7."},
        {"12.00", "12"}, {"0.05", "0.05"},  {"1234567.8", "1234567.8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keypad::paidDisplay(QString::fromLatin1(c.typed)), QString::fromUtf8(c.shown))
            << c.typed;
}

class PayKeypadState : public PayFixture {};

TEST_F(PayKeypadState, EveryPressTapsAndClearsTheMessage) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    const int before = taps;
    s().message_ = QStringLiteral("ยอดไม่พอ");
    s().appendKey(QStringLiteral("5"));
    EXPECT_FALSE(s().message_);
    s().message_ = QStringLiteral("ยอดไม่พอ");
    s().addQuick(20);
    EXPECT_FALSE(s().message_);
    // The 5 typed and the quick 20 make "25", so "00" brings the text to "2500".
    s().pushDigits(QStringLiteral("00"));
    EXPECT_EQ(taps, before + 3);
    EXPECT_EQ(s().amountText_, QStringLiteral("2500"));
    EXPECT_EQ(s().paidDisplay(), QStringLiteral("2,500"));
    EXPECT_DOUBLE_EQ(s().paid(), 2500);
}

}  // namespace
