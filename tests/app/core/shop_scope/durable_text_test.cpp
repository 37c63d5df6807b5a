/*
 * Checks that keepDamagedText stores a text under a new key built from the original one and
 * returns that key, or nothing when the write is refused.
 */
#include "app/core/shop_scope/durable_text.h"

#include <gtest/gtest.h>

#include "support/engine_fixture.h"

using namespace korvanta;

TEST(KeepDamagedText, CopiesTheTextWholeUnderItsOwnKeyAndNeverOverAnEarlierCopy) {
    korvanta::testing::EngineFixture fx;
    const QString key = QStringLiteral("korvanta_expenses_v1");
    // Broken JSON, Thai letters, a newline and a quote: trimming or escaping on the way would show
    // in the comparison.
    const QString text = QStringLiteral("{oops \u0E02\u0E49\u0E32\u0E27\n\"");
    const auto first = fx.run(keepDamagedText(*fx.ctx, key, text, QStringLiteral("expenses")));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->startsWith(key + QStringLiteral("_damaged_")));
    EXPECT_EQ(fx.prefs->getString(*first), text);

    // The same millisecond again: a second key, the first copy untouched.
    const auto second =
        fx.run(keepDamagedText(*fx.ctx, key, QStringLiteral("x"), QStringLiteral("expenses")));
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(fx.prefs->getString(*first), text);
    EXPECT_EQ(fx.prefs->getString(*second), QStringLiteral("x"));

    // The fault names the plain key, yet it also stops the copy, whose key begins with it.
    fx.prefs->faults().refuseWrites(key);
    EXPECT_FALSE(fx.run(keepDamagedText(*fx.ctx, key, text, QStringLiteral("expenses"))));
}
