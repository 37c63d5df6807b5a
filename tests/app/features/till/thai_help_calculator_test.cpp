/*
 * Checks the 60:40 split first as plain functions on whole satang (100 to the baht), then through
 * the calculator widget. Text in the amount field is parsed to satang, split, and shown in two
 * sets of labels, and the opener hears of each outcome through one of two callbacks: an amount, or
 * no amount. The pure tests pin rounding and parsing, so the widget test can use a few amounts and
 * look at the wiring instead.
 */
#include "app/features/till/sheets/thai_help_calculator.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>

#include "platform/errors/errors.h"
#include "till_sheets_fixture.h"

namespace korvanta {
namespace {

// The customer pays government * 2 / 3, rounded to the nearest satang, and the total is the sum of
// the two parts. For 10000 that is 6666.67, so 6667 and a total of 16667. For 1 it is 0.67, which
// rounds up to 1; for 2 it is 1.33, which rounds down to 1.
TEST(ThaiHelpSplit, CustomerPaysTwoThirdsOfTheGovernmentAmountToTheSatang) {
    struct Case {
        qint64 government, customer, total;
    };
    for (const Case& c : {Case{60000, 40000, 100000}, Case{10000, 6667, 16667}, Case{1, 1, 2},
                          Case{2, 1, 3}, Case{0, 0, 0}, Case{3, 2, 5}}) {
        const ThaiHelpSplit split = calculateFromGovernment(c.government);
        EXPECT_EQ(split.government, c.government);
        EXPECT_EQ(split.customer, c.customer) << c.government;
        EXPECT_EQ(split.total, c.total) << c.government;
    }
    // A try block instead of EXPECT_THROW, because the message is checked too: it has to name the
    // unit the caller must pass.
    try {
        calculateFromGovernment(-1);
        ADD_FAILURE() << "a negative amount was accepted";
    } catch (const platform::ArgumentError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("satang")));
    }
}

TEST(ThaiHelpSplit, AmountsParseOnlyAsDigitsWithAtMostTwoDecimals) {
    struct Case {
        const char* text;
        std::optional<qint64> satang;
    };
    // The whole part needs one to nine digits, so "5." passes but ".5" and the ten-digit number do
    // not. The largest accepted case, 999999999 baht, is 99999999900 satang, which needs 64 bits.
    // The "5\n" case guards against a pattern ending in $, which can match before a final newline.
    const QList<Case> cases = {
        {"600", 60000},
        {"5.", 500},
        {"5.5", 550},
        {"5.55", 555},
        {"0", 0},
        {"0.01", 1},
        {"999999999", 99999999900},
        {"5.555", std::nullopt},
        {".5", std::nullopt},
        {"1234567890", std::nullopt},
        {"", std::nullopt},
        {"1,000", std::nullopt},
        {" 5", std::nullopt},
        {"-5", std::nullopt},
        {"5\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseSplitAmount(QString::fromUtf8(c.text)), c.satang) << c.text;
    // Thai digits would pass \d; the satang arithmetic cannot read them.
    EXPECT_EQ(parseSplitAmount(QStringLiteral("๕")), std::nullopt);
    EXPECT_EQ(parseSplitAmount(QStringLiteral("٥")), std::nullopt);
}

TEST(ThaiHelpSplit, DisplayMessageHasFourLines) {
    EXPECT_EQ(thaiHelpDisplayMessage(60000),
              QStringLiteral("ไทยช่วยไทย 60:40\nส่วนรัฐ 60%: 600 บาท\nลูกค้าจ่าย 40%: 400 บาท\n"
                             "ยอดรวมที่ใช้ได้: 1,000 บาท"));
    // Trailing zeros of the fraction are dropped, but a leading one stays: 123456750 satang ends
    // in ".5", while 2 satang gives "0.02".
    EXPECT_EQ(formatSplitBaht(16667), QStringLiteral("166.67"));
    EXPECT_EQ(formatSplitBaht(123456750), QStringLiteral("1,234,567.5"));
    EXPECT_EQ(formatSplitBaht(2), QStringLiteral("0.02"));
}

class ThaiHelpCalculatorTest : public testing::TillSheetsTest {};

TEST_F(ThaiHelpCalculatorTest, TypingShowsTheSplitAndCallsTheOpenersActions) {
    // Both callbacks write to one list, an amount as its value and "no amount" as nullopt, so
    // last() tells which of them fired most recently.
    QList<std::optional<qint64>> calls;
    bool closed = false;
    auto* calc =
        new ThaiHelpCalculator([&](qint64 s) { calls.append(s); },
                               [&] { calls.append(std::nullopt); }, [&] { closed = true; });
    placeInWindow(calc);
    showWindow(420, 820);
    QApplication::processEvents();

    auto label = [&](const char* name) { return child<QLabel>(calc, name)->text(); };
    EXPECT_EQ(label("thai_help_panel_customer"), QStringLiteral("—"));

    QLineEdit* field = child<QLineEdit>(calc, "thai_help_amount");
    field->setText(QStringLiteral("100"));
    EXPECT_EQ(label("thai_help_panel_customer"), QStringLiteral("฿66.67"));
    EXPECT_EQ(label("thai_help_panel_total"), QStringLiteral("฿166.67"));
    EXPECT_EQ(label("thai_help_government"), QStringLiteral("฿100"));
    EXPECT_EQ(label("thai_help_customer"), QStringLiteral("฿66.67"));
    EXPECT_EQ(label("thai_help_total"), QStringLiteral("฿166.67"));
    EXPECT_FALSE(child<QLabel>(calc, "thai_help_error")->isVisible());
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.last(), 10000);

    field->setText(QStringLiteral("600"));
    writePicture(window.get(), QStringLiteral("thai_help.png"));
    EXPECT_EQ(label("thai_help_total"), QStringLiteral("฿1,000"));

    // Three decimals do not parse: the error shows, the old result gives way to the dash, and the
    // opener is told there is no amount.
    field->setText(QStringLiteral("1.234"));
    EXPECT_TRUE(child<QLabel>(calc, "thai_help_error")->isVisible());
    EXPECT_EQ(label("thai_help_total"), QStringLiteral("—"));
    EXPECT_EQ(calls.last(), std::nullopt);

    // An empty field is no amount either, but it is not a mistake, so the error goes away.
    field->clear();
    EXPECT_FALSE(child<QLabel>(calc, "thai_help_error")->isVisible());
    EXPECT_EQ(label("thai_help_panel_customer"), QStringLiteral("—"));
    EXPECT_EQ(calls.last(), std::nullopt);

    // Typed keys: the field takes digits and a point only.
    field->setFocus();
    // Sent as key events because setText above does not pass through the field's key handling. The
    // comma and the letter are dropped, leaving "15", which is 1500 satang.
    for (const QChar ch : QStringLiteral("1,5a")) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(field, &key);
    }
    EXPECT_EQ(field->text(), QStringLiteral("15"));
    EXPECT_EQ(calls.last(), 1500);

    press(calc, "thai_help_close");
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace korvanta
