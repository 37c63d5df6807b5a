/*
 * Pins the two ways text becomes a StoreId: a lenient normalize that drops separators and turns
 * the 66 prefix into a leading 0, and a strict parse that gives nothing unless the text is a
 * mobile number. Both run from tables of input and expected text. Equality and hashing are checked
 * on normalized ids, since two spellings of one number must act as one key.
 */
#include "app/domain/store_id.h"

#include <gtest/gtest.h>

#include <QSet>

using korvanta::StoreId;

TEST(StoreId, OneNormalFormHoweverTheIdWasWritten) {
    const struct {
        const char* in;
        const char* normal;
        bool mobile;
    } cases[] = {
        {"0812345678", "0812345678", true},
        {"081-234-5678", "0812345678", true},
        {"+66 81 234 5678", "0812345678", true},
        {"66812345678", "0812345678", true},
        {"6681234567", "6681234567", false},  // ten digits keep their 66
        {"0812345678\n", "0812345678", true},
        {"0512345678", "0512345678", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        const StoreId id = StoreId::normalize(QString::fromUtf8(c.in));
        EXPECT_EQ(id.text(), QString::fromUtf8(c.normal)) << c.in;
        EXPECT_EQ(id.isThaiMobile(), c.mobile) << c.in;
        // The static check takes raw text, so it must agree with normalizing first: "+66 81 234
        // 5678" passes and "0512345678" does not.
        EXPECT_EQ(StoreId::isValidThaiMobile(QString::fromUtf8(c.in)), c.mobile) << c.in;
    }
    // Thai digits are not ASCII digits: they never make an id.
    EXPECT_TRUE(StoreId::normalize(QStringLiteral("๐๘๑๒๓๔๕๖๗๘")).isEmpty());
    EXPECT_EQ(StoreId::normalize(QStringLiteral("+66812345678")),
              StoreId::normalize(QStringLiteral("0812345678")));
    // Equal ids must also hash alike, or the set could keep both spellings.
    EXPECT_EQ(QSet<StoreId>({StoreId::normalize(QStringLiteral("66812345678")),
                             StoreId::normalize(QStringLiteral("081 234 5678"))})
                  .size(),
              1);
}

TEST(StoreId, StrictParseTakesOnlyTypedPhoneShapes) {
    const struct {
        const char* in;
        const char* parsed;  // nullptr: refused
    } cases[] = {
        {" +66 (81) 234-5678 ", "0812345678"},
        {"0812345678", "0812345678"},
        {"08a2345678", nullptr},
        {"0812345678x", nullptr},
        {"08123456789", nullptr},
        {"0212345678", nullptr},
        {"66 81 234 5678 9", nullptr},
        {"", nullptr},
    };
    // "66 81 234 5678 9" has twelve digits, one more than the 66 form allows, so it is refused
    // rather than cut short.
    for (const auto& c : cases) {
        const auto id = StoreId::parseStrict(QString::fromUtf8(c.in));
        if (c.parsed) {
            ASSERT_TRUE(id) << c.in;
            EXPECT_EQ(id->text(), QString::fromUtf8(c.parsed));
        } else {
            EXPECT_FALSE(id) << c.in;
        }
    }
}
