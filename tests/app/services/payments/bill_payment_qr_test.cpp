/*
 * Builds and reads bill-payment QR codes for LINE Pay, TrueMoney and Paotang, and checks the
 * shared biller, reference and template rules. Payloads come either from the builders under test
 * or by hand from tag-length-value elements closed with withCrc, and are then read back. Builders
 * refuse a bad value with a message naming the first fault, while readers answer unusable text
 * with an empty value or nullopt and must not throw. The last test holds the readers to that with
 * randomly damaged payloads.
 */
#include <gtest/gtest.h>

#include <random>

#include "app/services/payments/box_bill_payment_qr.h"
#include "app/services/payments/line_pay_box_qr.h"
#include "app/services/payments/merchant_qr.h"
#include "app/services/payments/paotang_bill_payment_qr.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/payments/true_money_box_qr.h"
#include "platform/errors/errors.h"
#include "qr_test_support.h"

using namespace korvanta;

namespace {
using korvanta::testing::formatErrorOf;
using korvanta::testing::withCrc;

// Both billers have the required 15 digits, so either can stand in a well-formed code and be
// refused by a reader only because it belongs to another wallet.
const QString kLinePayBiller = QStringLiteral("013555400922041");
const QString kTrueMoneyBiller = QStringLiteral("010554614953130");
// "LPM" and 17 digits make 20 characters, the longest reference the rules accept.
const QString kLinePayRef1 = QStringLiteral("LPM") + QString(17, QLatin1Char('7'));
// 19 digits leave room for one leading letter within the 20-character limit: "M" for the shop
// code, "S" for the branch code.
const QString kShop19 = QStringLiteral("1234567890123456789");
const QString kBranch19 = QStringLiteral("9876543210987654321");

// Writes one element: tag, length as two zero-padded decimal digits, value. For example el("01",
// "11") gives "010211". The width of 2 is only a minimum, so a value over 99 characters would get
// a three-digit length and spoil the format.
QString el(const QString& tag, const QString& value) {
    return tag + QStringLiteral("%1").arg(value.size(), 2, 10, QLatin1Char('0')) + value;
}

// Gives the value of tag 30. An empty reference 2 is left out altogether, because el("03", "")
// would add a "0300" element and the comparison with a built code would fail.
QString billTemplate(const QString& biller, const QString& ref1, const QString& ref2) {
    QString t = el("00", "A000000677010112") + el("01", biller) + el("02", ref1);
    if (!ref2.isEmpty()) t += el("03", ref2);
    return t;
}

// The map sorts by tag, so keys() comes out ascending whatever the order in the payload, and a
// repeated tag keeps its last value. Text that parse refuses throws out of here and fails the
// calling test.
QMap<QString, QString> elementsOf(const QString& payload) {
    QMap<QString, QString> out;
    for (const auto& e : MerchantQr::parse(payload)) out.insert(e.tag, e.value);
    return out;
}

}  // namespace

TEST(BillPaymentQrTest, BillerAndReferenceRules) {
    // Blanks at the ends are trimmed before the length is checked.
    EXPECT_EQ(BoxBillPaymentQr::biller(QStringLiteral(" 010554614953130 ")), kTrueMoneyBiller);
    // Too short, one digit too many, a letter in the last place, nothing at all, and the TrueMoney
    // biller in Thai digits. The last has 15 characters that Unicode counts as digits, so a check
    // with QChar::isDigit would let it through.
    for (const char* bad : {"12345", "0105546149531300", "01055461495313A", "", "๐๑๐๕๕๔๖๑๔๙๕๓๑๓๐"})
        EXPECT_EQ(formatErrorOf([&] { BoxBillPaymentQr::biller(QString::fromUtf8(bad)); }),
                  QStringLiteral("Biller ID ต้องเป็นเลข 15 หลัก"))
            << bad;

    // The label becomes the start of the message, which is how the same rule can also speak of
    // shop, branch and wallet codes.
    const QString label = QStringLiteral("เลขอ้างอิง 1");
    const QString message = QStringLiteral("เลขอ้างอิง 1 ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข 1–20 ตัว");
    EXPECT_EQ(BoxBillPaymentQr::reference(QStringLiteral(" Ab12 "), label), QStringLiteral("Ab12"));
    EXPECT_EQ(BoxBillPaymentQr::reference(QString(20, QLatin1Char('z')), label).size(), 20);
    // The third argument makes the value optional: blank input then gives an empty string instead
    // of an error.
    EXPECT_EQ(BoxBillPaymentQr::reference(QStringLiteral("  "), label, true), QString());
    // The long one has 21 letters, one over the limit. "A B" fails because trimming touches only
    // the ends, not a blank in the middle.
    for (const char* bad : {"ABC-1", "", "  ", "abcdefghijklmnopqrstu", "กขค", "A B"})
        EXPECT_EQ(
            formatErrorOf([&] { BoxBillPaymentQr::reference(QString::fromUtf8(bad), label); }),
            message)
            << bad;
    // Optional excuses a blank value only; anything else still goes through the full check.
    EXPECT_EQ(
        formatErrorOf([&] { BoxBillPaymentQr::reference(QStringLiteral("x-y"), label, true); }),
        message);
}

TEST(BillPaymentQrTest, TemplateReading) {
    // A later repeat of a sub-tag wins.
    const QString repeated =
        withCrc(el("00", "01") + el("01", "11") +
                el("30", billTemplate(kLinePayBiller, "AB", "") + el("02", "CD")) +
                el("53", "764") + el("58", "TH"));
    EXPECT_EQ(BoxBillPaymentQr::read(repeated).value("02"), QStringLiteral("CD"));
    EXPECT_EQ(BoxBillPaymentQr::read(repeated).value("01"), kLinePayBiller);

    // The template is well formed and holds a valid biller, but its application id ends in 0111
    // instead of 0112, which is enough for read to give nothing.
    const QString otherAid =
        withCrc(el("00", "01") + el("30", el("00", "A000000677010111") + el("01", kLinePayBiller)) +
                el("53", "764") + el("58", "TH"));
    // "0299" announces 99 characters for sub-tag 02 and none follow. The outer elements and the
    // CRC are still correct, so the fault shows only when the template itself is taken apart.
    const QString malformed =
        withCrc(el("00", "01") + el("30", billTemplate(kLinePayBiller, "AB", "") + "0299") +
                el("53", "764") + el("58", "TH"));
    const QString promptPay = PromptPayQr::buildPayload(QStringLiteral("0812345678"), 1);
    for (const QString& p : {otherAid, malformed, promptPay, QString(), QStringLiteral("junk")})
        EXPECT_TRUE(BoxBillPaymentQr::read(p).isEmpty()) << p.toStdString();

    // 62/07: the LINE Pay reader takes the last, the Paotang reader the first;
    // a malformed template gives neither.
    const QString twice =
        withCrc(el("00", "01") + el("30", billTemplate(kLinePayBiller, "AB", "")) +
                el("53", "764") + el("58", "TH") + el("62", el("07", "A") + el("07", "B")));
    EXPECT_EQ(LinePayBoxQr::readReference3(twice), QStringLiteral("B"));
    EXPECT_EQ(PaotangBillPaymentQr::readReference3(twice), QStringLiteral("A"));
    const QString bad62 =
        withCrc(el("00", "01") + el("30", billTemplate(kLinePayBiller, "AB", "")) +
                el("53", "764") + el("58", "TH") + el("62", el("07", "A") + "0799"));
    EXPECT_EQ(LinePayBoxQr::readReference3(bad62), std::nullopt);
    EXPECT_TRUE(LinePayBoxQr::additional(bad62).isEmpty());
    // The two readers report a missing reference 3 differently: LINE Pay with nullopt, Paotang
    // with an empty string. A caller has to test for the right one.
    EXPECT_EQ(PaotangBillPaymentQr::readReference3(bad62), QString());
    EXPECT_EQ(LinePayBoxQr::readReference3(promptPay), std::nullopt);
}

TEST(BillPaymentQrTest, LinePayRecognisesOnlyItsOwnCodes) {
    // The empty second argument means there is no stored code to start from.
    const QString built =
        LinePayBoxQr::build(kLinePayBiller, QString(), kLinePayRef1, "LINEPay", QString());
    EXPECT_EQ(LinePayBoxQr::read(built), kLinePayRef1);

    // Each row differs from a real LINE Pay code in one point and still satisfies build, so the
    // nullopt comes from read. The reader wants its own biller, "LPM" with exactly 17 digits, and
    // "LINEPay" in that very case.
    const struct {
        const char* what;
        QString biller, ref1, ref2;
    } others[] = {
        {"other biller", kTrueMoneyBiller, kLinePayRef1, "LINEPay"},
        {"16 digits", kLinePayBiller, "LPM" + QString(16, QLatin1Char('1')), "LINEPay"},
        {"a letter among the digits", kLinePayBiller, "LPM" + QString(16, QLatin1Char('1')) + "A",
         "LINEPay"},
        {"other prefix", kLinePayBiller, "LPX" + QString(17, QLatin1Char('1')), "LINEPay"},
        {"other reference 2", kLinePayBiller, kLinePayRef1, "LINEPAY"},
        {"no reference 2", kLinePayBiller, kLinePayRef1, ""},
    };
    for (const auto& o : others)
        EXPECT_EQ(LinePayBoxQr::read(LinePayBoxQr::build(o.biller, QString(), o.ref1, o.ref2, "")),
                  std::nullopt)
            << o.what;
}

// When biller, reference 1 and reference 2 match the stored code, build edits that code instead of
// composing a new one, so elements it does not manage survive.
TEST(BillPaymentQrTest, LinePayBuildKeepsTheStoredCode) {
    // A stored code as a box prints it: extra elements and lower-case CRC digits.
    const QString head = el("00", "01") + el("01", "11") +
                         el("30", billTemplate(kLinePayBiller, kLinePayRef1, "LINEPay")) +
                         el("53", "764") + el("58", "TH") + el("59", "SHOP") +
                         el("62", el("05", "abc") + el("07", "OLD")) + "6304";
    // The CRC is taken over everything before its four digits, its own tag and length "6304"
    // included, which is why head ends with them. Lower case makes a recomputed CRC visible: if it
    // holds a letter, a rewritten code would no longer equal the stored text.
    const QString stored = head + MerchantQr::crcText(head).toLower();

    // Nothing changed (values typed with blanks): the same text.
    EXPECT_EQ(
        LinePayBoxQr::build(" " + kLinePayBiller, stored, kLinePayRef1 + " ", "LINEPay", " OLD"),
        stored);

    // Only reference 3 changed: every other element stays.
    const QString changed =
        LinePayBoxQr::build(kLinePayBiller, stored, kLinePayRef1, "LINEPay", "NEW1");
    QMap<QString, QString> before = elementsOf(stored);
    QMap<QString, QString> after = elementsOf(changed);
    EXPECT_EQ(after.value("62"), el("05", "abc") + el("07", "NEW1"));
    // Tag 62 holds the changed reference and tag 63 the CRC over the whole text, so these two are
    // set aside before the rest is compared.
    for (const char* tag : {"62", "63"}) {
        before.remove(tag);
        after.remove(tag);
    }
    EXPECT_EQ(after, before);

    // Cleared reference 3 drops 07, and tag 62 once nothing is left in it.
    EXPECT_EQ(elementsOf(LinePayBoxQr::build(kLinePayBiller, stored, kLinePayRef1, "LINEPay", ""))
                  .value("62"),
              el("05", "abc"));
    // Here 07 is the only sub-tag, so clearing it must remove tag 62 itself and not leave an empty
    // "6200" behind.
    const QString only07 =
        LinePayBoxQr::build(kLinePayBiller, QString(), kLinePayRef1, "LINEPay", "R3");
    EXPECT_EQ(elementsOf(only07).value("62"), el("07", "R3"));
    EXPECT_FALSE(
        elementsOf(LinePayBoxQr::build(kLinePayBiller, only07, kLinePayRef1, "LINEPay", ""))
            .contains("62"));

    // Another reference 1 builds a new static code.
    const QString fresh = LinePayBoxQr::build(
        kLinePayBiller, stored, "LPM" + QString(17, QLatin1Char('1')), "LINEPay", "OLD");
    // Nothing is carried over from the stored code: 59 is gone, and 62 is present only because
    // "OLD" was passed as reference 3.
    EXPECT_EQ(elementsOf(fresh).keys(), (QStringList{"00", "01", "30", "53", "58", "62", "63"}));
    EXPECT_EQ(elementsOf(fresh).value("01"), QStringLiteral("11"));
}

TEST(BillPaymentQrTest, BuildersReportTheFirstBadValue) {
    const QString ref3Message = QStringLiteral("เลขอ้างอิง 3 ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข ไม่เกิน 25 ตัว");
    // One letter over the 25 that reference 3 may have.
    const QString letters26 = QString(26, QLatin1Char('a'));
    // Several rows hold more than one bad value, so the message proves the order of the checks.
    // With biller "123" and reference "A-1", LINE Pay complains of the reference, and TrueMoney
    // likewise looks at the shop code before the biller, whereas Paotang starts with the biller. A
    // blank TrueMoney branch is an error, while LINE Pay accepts a blank reference 2.
    const struct {
        const char* what;
        std::function<void()> build;
        QString message;
    } cases[] = {
        {"line pay: reference 1 first", [] { LinePayBoxQr::build("123", {}, "A-1", "", ""); },
         "เลขอ้างอิง 1 ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข 1–20 ตัว"},
        {"line pay: biller", [] { LinePayBoxQr::build("123", {}, "A1", "B-2", ""); },
         "Biller ID ต้องเป็นเลข 15 หลัก"},
        {"line pay: reference 2", [] { LinePayBoxQr::build(kLinePayBiller, {}, "A1", "B-2", ""); },
         "เลขอ้างอิง 2 ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข 1–20 ตัว"},
        {"line pay: reference 3",
         [&] { LinePayBoxQr::build(kLinePayBiller, {}, "A1", "", letters26); }, ref3Message},
        {"true money: shop code first", [] { TrueMoneyBoxQr::build("123", "", ""); },
         "รหัสร้านค้า ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข 1–20 ตัว"},
        {"true money: biller", [] { TrueMoneyBoxQr::build("123", "M1", ""); },
         "Biller ID ต้องเป็นเลข 15 หลัก"},
        {"true money: branch required", [] { TrueMoneyBoxQr::build(kTrueMoneyBiller, "M1", " "); },
         "รหัสสาขา ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข 1–20 ตัว"},
        {"paotang: biller first", [] { PaotangBillPaymentQr::build("123", "", "", ""); },
         "Biller ID ต้องเป็นเลข 15 หลัก"},
        {"paotang: shop code", [] { PaotangBillPaymentQr::build(kTrueMoneyBiller, "", "x-", ""); },
         "รหัสร้านค้า ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข 1–20 ตัว"},
        {"paotang: wallet code",
         [] { PaotangBillPaymentQr::build(kTrueMoneyBiller, "S1", "x-", ""); },
         "รหัสธุรกรรมถุงเงิน ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข 1–20 ตัว"},
        {"paotang: reference 3",
         [&] { PaotangBillPaymentQr::build(kTrueMoneyBiller, "S1", "", letters26); }, ref3Message},
    };
    for (const auto& c : cases) EXPECT_EQ(formatErrorOf(c.build), c.message) << c.what;
    // Exactly 25 letters pass, which fixes the upper limit from the other side.
    EXPECT_NO_THROW(
        PaotangBillPaymentQr::build(kTrueMoneyBiller, "S1", "", QString(25, QLatin1Char('a'))));
}

TEST(BillPaymentQrTest, TrueMoneyReadsOnlyBoxCodes) {
    const auto read = [](const QString& biller, const QString& shop, const QString& branch) {
        return TrueMoneyBoxQr::read(TrueMoneyBoxQr::build(biller, shop, branch));
    };
    // The reader swaps the leading letter for two digits: "M" and 19 digits become "01" and the
    // same digits, "S" and 19 digits become "30" and the same digits.
    const auto ids = read(kTrueMoneyBiller, "M" + kShop19, "S" + kBranch19);
    // Stops the test here if nothing was read, since the next lines dereference the optional.
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->mid, "01" + kShop19);
    EXPECT_EQ(ids->shopId, "30" + kBranch19);

    // One deviation from a box code per row. The builder accepts them all, so the pattern of
    // letter and 19 digits is enforced by read alone.
    const struct {
        const char* what;
        QString biller, shop, branch;
    } others[] = {
        {"other biller", kLinePayBiller, "M" + kShop19, "S" + kBranch19},
        {"shop code without M", kTrueMoneyBiller, "X" + kShop19, "S" + kBranch19},
        {"branch code without S", kTrueMoneyBiller, "M" + kShop19, "M" + kBranch19},
        {"18 digits", kTrueMoneyBiller, "M" + kShop19.left(18), "S" + kBranch19},
        {"a letter among the digits", kTrueMoneyBiller, "M" + kShop19.left(18) + "A",
         "S" + kBranch19},
    };
    for (const auto& o : others)
        EXPECT_EQ(read(o.biller, o.shop, o.branch), std::nullopt) << o.what;
}

TEST(BillPaymentQrTest, PaotangCodeHoldsExactlyItsElements) {
    const QString with3 = PaotangBillPaymentQr::build(kTrueMoneyBiller, "S1", "W9", "R3");
    const QMap<QString, QString> e = elementsOf(with3);
    // The whole key list is compared, so an additional element fails the test as surely as a
    // missing one. The map has sorted the tags, so their order in the payload is not checked here.
    EXPECT_EQ(e.keys(), (QStringList{"00", "01", "30", "53", "58", "62", "63"}));
    EXPECT_EQ(e.value("01"), QStringLiteral("11"));
    EXPECT_EQ(e.value("30"), billTemplate(kTrueMoneyBiller, "S1", "W9"));
    EXPECT_EQ(PaotangBillPaymentQr::readReference3(with3), QStringLiteral("R3"));

    const QString bare = PaotangBillPaymentQr::build(kTrueMoneyBiller, "S1", "", "");
    // Without reference 3 there is no tag 62, and the blank wallet code leaves no sub-tag 03 in
    // the template.
    EXPECT_EQ(elementsOf(bare).keys(), (QStringList{"00", "01", "30", "53", "58", "63"}));
    EXPECT_EQ(elementsOf(bare).value("30"), billTemplate(kTrueMoneyBiller, "S1", ""));
    EXPECT_EQ(PaotangBillPaymentQr::readReference3(bare), QString());
}

TEST(BillPaymentQrTest, ReadersNeverRaiseOnDamagedPayloads) {
    // One valid code per kind, so that small edits land in realistic structures and not in plain
    // noise.
    const QList<QString> seeds = {
        LinePayBoxQr::build(kLinePayBiller, QString(), kLinePayRef1, "LINEPay", "R3"),
        TrueMoneyBoxQr::build(kTrueMoneyBiller, "M" + kShop19, "S" + kBranch19),
        PaotangBillPaymentQr::build(kTrueMoneyBiller, "S1", "W9", "R3"),
        PromptPayQr::buildPayload(QStringLiteral("0812345678"), 12.5),
    };
    // Digits and letters keep many edits plausible, while the Thai characters, the accented letter
    // and the line break try text outside the expected set.
    const QString alphabet = QStringLiteral("0123456789ABZaz -๑กé\n");
    // The fixed seed makes a failure repeatable on the same standard library. Another library may
    // draw other numbers, because the standard fixes mt19937 but not uniform_int_distribution.
    std::mt19937 rng(20240611);
    // Draws from 0 to n - 1, so n must be at least 1.
    const auto pick = [&rng](int n) {
        return int(std::uniform_int_distribution<int>(0, n - 1)(rng));
    };

    int rejected = 0;
    for (int round = 0; round < 4000; ++round) {
        QString p = seeds[pick(seeds.size())];
        const int edits = 1 + pick(3);
        // A cut at position 0 empties the text, and the loop must then stop because pick(0) would
        // have no valid range.
        for (int i = 0; i < edits && !p.isEmpty(); ++i) {
            const int at = pick(p.size());
            switch (pick(5)) {
                case 0:  // cut
                    p.truncate(at);
                    break;
                case 1:  // repeat a slice (repeated tags)
                    p.insert(at, p.mid(at, 1 + pick(12)));
                    break;
                case 2:  // another character, ASCII or not
                    p[at] = alphabet[pick(alphabet.size())];
                    break;
                case 3:  // a length written out of range
                    // The inserted tag 62 claims 99 characters, which runs past the end unless
                    // that many are left.
                    p.insert(at, QStringLiteral("6299"));
                    break;
                default:  // drop a slice
                    p.remove(at, 1 + pick(6));
                    break;
            }
        }
        // Half of the damaged payloads get a valid CRC again, so the
        // template readers see broken templates too.
        if (round % 2 && p.size() > 8) p = withCrc(p.left(p.size() - 8));

        // Whether parse accepts the text decides what is expected of the readers below.
        bool parsed = true;
        try {
            MerchantQr::parse(p);
        } catch (const platform::FormatError&) {
            parsed = false;
        } catch (...) {
            ADD_FAILURE() << "parse raised something else for " << p.toStdString();
        }
        try {
            const auto bill = BoxBillPaymentQr::read(p);
            const auto line = LinePayBoxQr::read(p);
            const auto ref3 = LinePayBoxQr::readReference3(p);
            const auto extra = LinePayBoxQr::additional(p);
            const auto tm = TrueMoneyBoxQr::read(p);
            const auto paotang = PaotangBillPaymentQr::readReference3(p);
            if (!parsed) {
                // Text that parse refuses must come back empty from all six calls. If parse
                // accepts it, the test asks only that nothing is thrown, since a slightly changed
                // code can still be readable.
                ++rejected;
                EXPECT_TRUE(bill.isEmpty() && !line && !ref3 && extra.isEmpty() && !tm &&
                            paotang.isEmpty())
                    << p.toStdString();
            }
        } catch (...) {
            ADD_FAILURE() << "a reader raised for " << p.toStdString();
        }
    }
    // Makes sure the expectation above was really exercised; with few refused payloads the loop
    // would pass while proving little.
    EXPECT_GT(rejected, 1000);
}
