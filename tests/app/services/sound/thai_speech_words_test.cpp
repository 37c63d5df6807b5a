/*
 * Pins the Thai wording for spoken baht amounts, whole numbers and the two cashier phrases.
 * Amounts go in as doubles and come out as words for baht and satang, or as an empty text when the
 * number cannot be counted reliably. The whole-number cases reach down to the lowest 64-bit value.
 */
#include "app/services/sound/thai_speech_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvanta {
namespace {

struct WordsCase {
    double amount;
    const char16_t* words;
};

TEST(ThaiSpeechWords, AmountsReadAsACashierSaysThem) {
    // Amounts become whole satang first: 0.004 is 0.4 satang and reads as zero, while 0.005
    // reaches one. A closing 1 reads เอ็ด when its group of six digits has higher digits, as in
    // 101, but หนึ่ง when it stands alone there, as in 1000001. The sign is not spoken.
    const WordsCase cases[] = {
        {0, u"ศูนย์บาท"},
        {0.004, u"ศูนย์บาท"},
        {0.005, u"ศูนย์บาทหนึ่งสตางค์"},
        {0.01, u"ศูนย์บาทหนึ่งสตางค์"},
        {0.5, u"ศูนย์บาทห้าสิบสตางค์"},
        {1, u"หนึ่งบาท"},
        {10, u"สิบบาท"},
        {11, u"สิบเอ็ดบาท"},
        {20, u"ยี่สิบบาท"},
        {21, u"ยี่สิบเอ็ดบาท"},
        {100, u"หนึ่งร้อยบาท"},
        {101, u"หนึ่งร้อยเอ็ดบาท"},
        {125.5, u"หนึ่งร้อยยี่สิบห้าบาทห้าสิบสตางค์"},
        {-35.75, u"สามสิบห้าบาทเจ็ดสิบห้าสตางค์"},
        // 1.005 * 100 is 100.4999… in double precision.
        {1.005, u"หนึ่งบาท"},
        {1000000, u"หนึ่งล้านบาท"},
        {1000001, u"หนึ่งล้านหนึ่งบาท"},
        {1000011, u"หนึ่งล้านสิบเอ็ดบาท"},
        {21000021, u"ยี่สิบเอ็ดล้านยี่สิบเอ็ดบาท"},
        {12345678, u"สิบสองล้านสามแสนสี่หมื่นห้าพันหกร้อยเจ็ดสิบแปดบาท"},
        {100000000, u"หนึ่งร้อยล้านบาท"},
        {1e12, u"หนึ่งล้านล้านบาท"},
        {0.21, u"ศูนย์บาทยี่สิบเอ็ดสตางค์"},
    };
    for (const WordsCase& c : cases)
        EXPECT_EQ(thaiBahtSpeech(c.amount), QString::fromUtf16(c.words)) << c.amount;
}

TEST(ThaiSpeechWords, AmountsWithoutWordsSayNothing) {
    // 9.1e13 baht is 9.1e15 satang, above 2^53 (about 9.007e15), where doubles start to skip whole
    // numbers; 9.0e13 baht stays just below.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e300, 9.1e13};
    for (double a : bad) {
        // A null QString equals an empty one, so this accepts either.
        EXPECT_EQ(thaiBahtSpeech(a), QString()) << a;
        EXPECT_EQ(amountDueSpeech(a), QString()) << a;
        EXPECT_EQ(changeSpeech(a), QString()) << a;
    }
    // The largest satang count double arithmetic still counts exactly.
    EXPECT_FALSE(thaiBahtSpeech(9.0e13).isEmpty());
}

TEST(ThaiSpeechWords, PhrasesAndWholeNumbers) {
    EXPECT_EQ(amountDueSpeech(0), QStringLiteral("ยอดที่ต้องชำระ ศูนย์บาท"));
    EXPECT_EQ(changeSpeech(20), QStringLiteral("เงินทอน ยี่สิบบาท"));
    EXPECT_EQ(thaiInteger(0), QStringLiteral("ศูนย์"));
    EXPECT_EQ(thaiInteger(1), QStringLiteral("หนึ่ง"));
    EXPECT_EQ(thaiInteger(-21), QStringLiteral("ยี่สิบเอ็ด"));
    EXPECT_EQ(thaiInteger(1000000000000LL), QStringLiteral("หนึ่งล้านล้าน"));
    // The lowest qint64 has no positive counterpart in the same type, so a plain negation would
    // overflow before a word is made.
    const QString most = thaiInteger(std::numeric_limits<qint64>::min());
    // 9,223,372,036,854,775,808 = 9223372 ล้าน ล้าน + 36854 ล้าน + 775808.
    EXPECT_TRUE(most.startsWith(QStringLiteral("เก้าล้านสองแสนสองหมื่นสามพันสามร้อยเจ็ดสิบสองล้าน")))
        << most.toStdString();
    EXPECT_TRUE(most.endsWith(QStringLiteral("เจ็ดแสนเจ็ดหมื่นห้าพันแปดร้อยแปด"))) << most.toStdString();
}

}  // namespace
}  // namespace korvanta
