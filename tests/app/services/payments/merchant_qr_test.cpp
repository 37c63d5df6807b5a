/*
 * Tests building and reading merchant QR payloads, which are strings of elements with a two-digit
 * tag, a two-digit length and a value, closed by a CRC element with tag 63. Encoding a field map
 * and parsing the result must give the same elements back. The refusal tests break one thing at a
 * time and check which message results, since parse and encode report trouble by throwing a
 * FormatError.
 */
#include "app/services/payments/merchant_qr.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "qr_test_support.h"

using namespace korvanta;

namespace {
using korvanta::testing::withCrc;

// 47 characters long, so its element starts with 3047.
const QString kBillTemplate = QStringLiteral("0016A000000677010112011501055461495313002031234");

// The smallest set the tests encode: tag 53 holds the currency, 764 for baht, and tag 58 the
// country. There is no tag 63, because encode adds the CRC itself.
QMap<QString, QString> merchantFields() {
    return {{QStringLiteral("00"), QStringLiteral("01")},
            {QStringLiteral("01"), QStringLiteral("11")},
            {QStringLiteral("30"), kBillTemplate},
            {QStringLiteral("53"), QStringLiteral("764")},
            {QStringLiteral("58"), QStringLiteral("TH")}};
}

// Returns the refusal text, or a marker that equals none of the messages, so a payload accepted by
// mistake fails the comparison.
QString parseError(const QString& payload) {
    try {
        MerchantQr::parse(payload);
    } catch (const korvanta::platform::FormatError& e) {
        return e.message();
    }
    return QStringLiteral("<parsed>");
}

}  // namespace

TEST(MerchantQrTest, CrcIsCcittFalse) {
    // 0x29B1 is the published check value of this CRC variant for the digits 1 to 9. Empty input
    // leaves the starting value 0xFFFF.
    EXPECT_EQ(MerchantQr::crc16(QStringLiteral("123456789")), 0x29B1);
    EXPECT_EQ(MerchantQr::crcText(QStringLiteral("123456789")), QStringLiteral("29B1"));
    EXPECT_EQ(MerchantQr::crc16(QString()), 0xFFFF);
}

TEST(MerchantQrTest, EncodeWritesSortedElementsAndParsesBack) {
    QMap<QString, QString> fields = merchantFields();
    fields.insert(QStringLiteral("63"), QStringLiteral("FFFF"));  // replaced by the real CRC
    fields.insert(QStringLiteral("59"), QStringLiteral("SHOP"));
    const QString payload = MerchantQr::encode(fields);
    // The 38 characters are 12 for tags 00 and 01, 4 for the header 3047 and the first 22 of the
    // template.
    EXPECT_EQ(payload.left(38), QStringLiteral("000201010211") + QStringLiteral("30") +
                                    QString::number(kBillTemplate.size()) + kBillTemplate.left(22));
    EXPECT_TRUE(payload.contains(QStringLiteral("5303764") + QStringLiteral("5802TH") +
                                 QStringLiteral("5904SHOP")));

    const QList<MerchantQrElement> elements = MerchantQr::parse(payload);
    QStringList tags;
    for (const auto& e : elements) tags << e.tag;
    EXPECT_EQ(tags, (QStringList{"00", "01", "30", "53", "58", "59", "63"}));
    EXPECT_EQ(elements[2].value, kBillTemplate);
    // The CRC covers everything before its own four digits, including the 6304 header of its
    // element.
    EXPECT_EQ(elements.last().value, MerchantQr::crcText(payload.left(payload.size() - 4)));

    // Lower-case CRC digits are accepted.
    EXPECT_EQ(
        MerchantQr::parse(payload.left(payload.size() - 4) + payload.right(4).toLower()).size(), 7);
}

TEST(MerchantQrTest, ParseRefusals) {
    const QString good = MerchantQr::encode(merchantFields());
    // Swaps the last digit for 0, or for 1 if it already was 0, so the result differs whatever the
    // real CRC is.
    QString wrongCrc = good;
    wrongCrc[wrongCrc.size() - 1] =
        wrongCrc.endsWith(QLatin1Char('0')) ? QLatin1Char('1') : QLatin1Char('0');
    // Stops before the country and the CRC, so each case can add its own ending.
    const QString base = QStringLiteral("000201") + QStringLiteral("30") +
                         QString::number(kBillTemplate.size()) + kBillTemplate +
                         QStringLiteral("5303764");

    // Cases that test something other than the checksum are mostly wrapped in withCrc, so a bad
    // CRC can't be the reason for refusal. 5805TH claims five characters where two remain and is
    // malformed even without a CRC. The trailing 123 is shorter than the four characters of an
    // element header, hence incomplete.
    const struct {
        const char* what;
        QString payload;
        QString message;
    } cases[] = {
        {"wrong CRC", wrongCrc, MerchantQr::checksumMessage()},
        {"no CRC element", base + QStringLiteral("5802TH"), MerchantQr::checksumMessage()},
        {"empty", QString(), MerchantQr::checksumMessage()},
        {"value past the end", base + QStringLiteral("5805TH"), MerchantQr::malformedMessage()},
        {"repeated tag", withCrc(base + QStringLiteral("5802TH5802TH")),
         MerchantQr::malformedMessage()},
        {"tag not digits", withCrc(base + QStringLiteral("5A02TH")),
         MerchantQr::malformedMessage()},
        {"length not digits", withCrc(base + QStringLiteral("58 2TH")),
         MerchantQr::malformedMessage()},
        {"three characters left", good + QStringLiteral("123"), MerchantQr::incompleteMessage()},
        {"foreign currency",
         withCrc(QStringLiteral("000201") + QStringLiteral("30") +
                 QString::number(kBillTemplate.size()) + kBillTemplate + QStringLiteral("5303840") +
                 QStringLiteral("5802TH")),
         MerchantQr::notMerchantMessage()},
        {"no merchant template",
         withCrc(QStringLiteral("0002015303764") + QStringLiteral("5802TH")),
         MerchantQr::notMerchantMessage()},
        {"other country", withCrc(base + QStringLiteral("5802US")),
         MerchantQr::notMerchantMessage()},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.payload), c.message) << c.what;

    // The cases above compare against these same functions, so only the literals here pin the
    // actual wording.
    EXPECT_EQ(MerchantQr::incompleteMessage(), QStringLiteral("QR ไม่สมบูรณ์"));
    EXPECT_EQ(MerchantQr::malformedMessage(), QStringLiteral("ข้อมูล QR ไม่ถูกต้อง"));
    EXPECT_EQ(MerchantQr::checksumMessage(), QStringLiteral("รหัสตรวจสอบ QR ไม่ถูกต้อง"));
    EXPECT_EQ(MerchantQr::notMerchantMessage(),
              QStringLiteral("รองรับ QR รับชำระเงินบาทของร้านค้าเท่านั้น"));
}

TEST(MerchantQrTest, EncodeRefusals) {
    QMap<QString, QString> tooLong = merchantFields();
    // The length field has two digits, so 99 is the longest value that fits and 100 must be
    // refused, not cut.
    tooLong.insert(QStringLiteral("59"), QString(100, QLatin1Char('A')));
    try {
        MerchantQr::encode(tooLong);
        FAIL() << "encoded a value of 100 characters";
    } catch (const korvanta::platform::FormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("ข้อมูล QR ยาวเกินไป"));
    }
    QMap<QString, QString> maxLength = merchantFields();
    maxLength.insert(QStringLiteral("59"), QString(99, QLatin1Char('A')));
    EXPECT_NO_THROW(MerchantQr::encode(maxLength));

    // Encode applies the merchant rule as well, so it can't produce a code that parse would refuse
    // for lacking a currency.
    QMap<QString, QString> noCurrency = merchantFields();
    noCurrency.remove(QStringLiteral("53"));
    try {
        MerchantQr::encode(noCurrency);
        FAIL() << "encoded a code without currency";
    } catch (const korvanta::platform::FormatError& e) {
        EXPECT_EQ(e.message(), MerchantQr::notMerchantMessage());
    }
}
