#include "app/services/catalog/text_scan.h"

#include <gtest/gtest.h>

#include <QString>
#include <random>

using namespace korvanta;

namespace {

// Against Qt's own search, on texts of a small alphabet (so that partial
// matches abound) and every length around the eight-unit blocks.
TEST(FindText, AgreesWithQtOnEveryPositionAndLength) {
    std::mt19937 rng(7);
    const QString alphabet = QStringLiteral("aab\u0E19\u0E21\u0000");
    const auto randomText = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i) s += alphabet[int(rng() % alphabet.size())];
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        const QString text = randomText(int(rng() % 40));
        const QString needle = randomText(1 + int(rng() % 5));
        for (qsizetype from = 0; from <= text.size() + 1; ++from)
            ASSERT_EQ(findText(text, needle, from), text.indexOf(needle, from))
                << round << " from " << from;
    }
}

TEST(FindText, EdgesOfTheTextAndTheNeedle) {
    const QString text = QStringLiteral("0123456789abcdefXYZ");
    EXPECT_EQ(findText(text, u"XYZ"), 16);  // ends the text, after the last full block
    EXPECT_EQ(findText(text, u"0"), 0);
    EXPECT_EQ(findText(text, u"0123456789abcdefXYZ"), 0);
    EXPECT_EQ(findText(text, u"0123456789abcdefXYZ!"), -1);
    EXPECT_EQ(findText(text, u"", 3), 3);
    EXPECT_EQ(findText(text, u"", 30), -1);
    EXPECT_EQ(findText(text, u"9a", -5), 9);
    EXPECT_EQ(findText(u"", u"a"), -1);
}

}  // namespace
