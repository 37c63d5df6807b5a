// Takes PromptPay and merchant QR codes from a typed id and amount to a payload text, and from
// there to a PNG that must scan back to the same text. Payloads are split again with
// MerchantQr::parse and compared by tag, pictures are decoded with ZXing, and refused input is
// compared by the message of its FormatError. The macro has to stand above the includes: with it
// ZXing's text() returns a UTF-8 std::string, which decodePng hands to QString::fromStdString.
#define ZX_USE_UTF8 1
#include "app/services/payments/prompt_pay_qr.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <limits>

#include "app/services/payments/merchant_qr.h"
#include "platform/errors/errors.h"
#include "qr_test_support.h"
#include "support/zxing_read.h"

using namespace korvanta;

namespace {
using korvanta::testing::formatErrorOf;
using korvanta::testing::withCrc;

// A missing tag gives a marker instead of an empty string, so it cannot be mistaken for an element
// whose value is empty.
QString valueOf(const QList<MerchantQrElement>& elements, const char* tag) {
    for (const auto& e : elements)
        if (e.tag == QLatin1String(tag)) return e.value;
    return QStringLiteral("<absent>");
}

// Keeps the order of the payload, so comparing the result checks the sequence of elements as well
// as their presence.
QStringList tagsOf(const QList<MerchantQrElement>& elements) {
    QStringList out;
    for (const auto& e : elements) out << e.tag;
    return out;
}

struct Decoded {
    QImage image;
    QString text;
    QString ecLevel;
};

// When nothing can be read, text and ecLevel stay empty, so a failed scan shows up as a mismatch
// in the caller's comparison.
Decoded decodePng(const QByteArray& png) {
    Decoded d;
    d.image = QImage::fromData(png, "PNG");
    // ImageFormat::RGB expects three bytes per pixel. The view below only points into this image,
    // so the image has to live until ReadBarcode returns.
    const QImage rgb = d.image.convertToFormat(QImage::Format_RGB888);
    // The row stride is passed because QImage pads rows to a multiple of four bytes: a width of
    // 101 needs 303 bytes but takes 304.
    const ZXing::ImageView view(rgb.constBits(), rgb.width(), rgb.height(), ZXing::ImageFormat::RGB,
                                int(rgb.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result r = ZXing::ReadBarcode(view, hints);
    if (r.isValid()) {
        d.text = QString::fromStdString(r.text());
        d.ecLevel = QString::fromStdString(r.ecLevel());
    }
    return d;
}

// The first row and column holding a pixel whose red is below 128.
std::pair<int, int> firstDark(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    // An image with no dark pixel returns row -1 and a column equal to the width.
    int row = -1, col = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        // Rows are scanned even after the first dark one, because a lower row may hold a dark
        // pixel further left. The row and column returned can therefore come from different
        // pixels.
        for (int x = 0; x < image.width(); ++x)
            if (line[x * 3] < 128) {
                if (row < 0) row = y;
                col = std::min(col, x);
            }
    }
    return {row, col};
}

}  // namespace

TEST(PromptPayQrTest, TargetsOfIds) {
    // A mobile number loses its leading 0 and gains 0066, so 0812345678 becomes the 13 digits
    // 0066812345678 under tag 01. Other 13-digit ids go under 02 and 15-digit ids under 03.
    // 0066712345678 has the length and prefix of a phone target, yet the 7 after the prefix makes
    // it a 02 id.
    const struct {
        const char* id;
        std::optional<PromptPayTarget> target;
    } cases[] = {
        {"0812345678", PromptPayTarget{"01", "0066812345678"}},
        {"081-234-5678", PromptPayTarget{"01", "0066812345678"}},
        {"(081) 234 5678", PromptPayTarget{"01", "0066812345678"}},
        {" +66812345678 ", PromptPayTarget{"01", "0066812345678"}},
        {"0066812345678", PromptPayTarget{"01", "0066812345678"}},
        {"0612345678", PromptPayTarget{"01", "0066612345678"}},
        {"0912345678", PromptPayTarget{"01", "0066912345678"}},
        {"1234567890123", PromptPayTarget{"02", "1234567890123"}},
        {"0066712345678", PromptPayTarget{"02", "0066712345678"}},
        {"123456789012345", PromptPayTarget{"03", "123456789012345"}},
        {"021234567", std::nullopt},       // nine-digit landline
        {"0212345678", std::nullopt},      // ten digits, not a mobile
        {"123456789012", std::nullopt},    // twelve
        {"12345678901234", std::nullopt},  // fourteen
        {"08123x5678", std::nullopt},
        {"๐๘๑๒๓๔๕๖๗๘", std::nullopt},  // Thai digits are not QR digits
        {"+", std::nullopt},
        {"", std::nullopt},
        {"0812+345678", std::nullopt},
    };
    for (const auto& c : cases) {
        // The table holds Thai digits, so the bytes must be read as UTF-8 for that row to test the
        // digits themselves.
        const QString id = QString::fromUtf8(c.id);
        EXPECT_EQ(PromptPayQr::normalizeTarget(id), c.target) << c.id;
        EXPECT_EQ(PromptPayQr::isValidId(id), c.target.has_value()) << c.id;
    }
}

TEST(PromptPayQrTest, BuildPayloadWritesTheDynamicCode) {
    const QString payload = PromptPayQr::buildPayload(QStringLiteral("0812345678"), 0.5);
    // Element 29 is 37 characters long: 20 for the application id with its header (0016 and 16
    // characters) and 17 for the phone target (0113 and 13 digits). The amount 0.5 is written as
    // 0.50, hence the length 04.
    EXPECT_EQ(payload, withCrc(QStringLiteral("000201010212"
                                              "29370016A000000677010111011300668123456785303764"
                                              "54040.505802TH")));
    const QList<MerchantQrElement> elements = MerchantQr::parse(payload);
    EXPECT_EQ(tagsOf(elements), (QStringList{"00", "01", "29", "53", "54", "58", "63"}));
    EXPECT_EQ(valueOf(elements, "01"), QStringLiteral("12"));

    const QString taxId = PromptPayQr::buildPayload(QStringLiteral("1234567890123"), 100);
    EXPECT_EQ(valueOf(MerchantQr::parse(taxId), "29"),
              QStringLiteral("0016A000000677010111") + QStringLiteral("02131234567890123"));
    EXPECT_EQ(valueOf(MerchantQr::parse(taxId), "54"), QStringLiteral("100.00"));
}

TEST(PromptPayQrTest, AmountRule) {
    const QString id = QStringLiteral("0812345678");
    const QString bad = PromptPayQr::invalidAmountMessage();
    EXPECT_EQ(bad, QStringLiteral("ยอดชำระไม่ถูกต้อง"));
    // The limits apply to the rounded amount: 0.004 would be written as 0.00, and 9999999999.996
    // as 10000000000.00, so both are refused although one is above zero and the other below the
    // upper bound.
    for (double amount :
         {0.0, -1.0, 0.004, 10000000000.0, 9999999999.996, std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(), 1e300}) {
        EXPECT_EQ(formatErrorOf([&] { PromptPayQr::buildPayload(id, amount); }), bad) << amount;
    }
    const struct {
        double amount;
        const char* text;
    } written[] = {{0.005, "0.01"},
                   {0.01, "0.01"},
                   {1.5, "1.50"},
                   {12.345, "12.35"},
                   {1234567.8, "1234567.80"},
                   {9999999999.99, "9999999999.99"}};
    // The formatted text and element 54 are checked against the same string. Two decimals are
    // written even for 1.5, and 1234567.8 gets no thousands separator.
    for (const auto& w : written) {
        EXPECT_EQ(PromptPayQr::formatAmount(w.amount), QLatin1String(w.text)) << w.amount;
        EXPECT_EQ(valueOf(MerchantQr::parse(PromptPayQr::buildPayload(id, w.amount)), "54"),
                  QLatin1String(w.text));
    }
    // A bad id is reported before a bad amount.
    EXPECT_EQ(formatErrorOf([] { PromptPayQr::buildPayload(QStringLiteral("021234567"), 0); }),
              QStringLiteral("กรอกเบอร์พร้อมเพย์ 10 หลัก หรือเลขประจำตัวประชาชน/ภาษี 13 หลัก"));
}

TEST(PromptPayQrTest, WithAmountMakesAStaticCodeDynamic) {
    // The value is 47 characters long, so QString::number below yields the two digits a length
    // field needs without padding.
    const QString bill = QStringLiteral("0016A000000677010112011501055461495313002031234");
    // Elements out of tag order, with a merchant name and additional data.
    const QString stored = withCrc(
        QStringLiteral("000201") + QStringLiteral("5904SHOP") + QStringLiteral("010211") +
        QStringLiteral("30") + QString::number(bill.size()) + bill + QStringLiteral("62070703ABC") +
        QStringLiteral("5303764") + QStringLiteral("5802TH"));
    // The stored order 00, 59, 01, 30, 62, 53, 58 comes back sorted by tag, with 54 added and 01
    // changed from 11 to 12.
    const QString dynamic = MerchantQr::withAmount(stored, 25);
    const QList<MerchantQrElement> e = MerchantQr::parse(dynamic);
    EXPECT_EQ(tagsOf(e), (QStringList{"00", "01", "30", "53", "54", "58", "59", "62", "63"}));
    EXPECT_EQ(valueOf(e, "01"), QStringLiteral("12"));
    EXPECT_EQ(valueOf(e, "54"), QStringLiteral("25.00"));
    EXPECT_EQ(valueOf(e, "59"), QStringLiteral("SHOP"));
    EXPECT_EQ(valueOf(e, "62"), QStringLiteral("0703ABC"));
    EXPECT_EQ(valueOf(e, "30"), bill);
    // The checksum covers all that precedes its four digits, including its own header 6304, which
    // is why only four characters are cut.
    EXPECT_EQ(valueOf(e, "63"), MerchantQr::crcText(dynamic.left(dynamic.size() - 4)));

    // A present amount is replaced.
    EXPECT_EQ(valueOf(MerchantQr::parse(MerchantQr::withAmount(dynamic, 0.5)), "54"),
              QStringLiteral("0.50"));

    QString broken = stored;
    // Replaces the last checksum digit with one that is sure to differ: 0 becomes 1, anything else
    // becomes 0.
    broken[broken.size() - 1] = broken.endsWith(QLatin1Char('0')) ? u'1' : u'0';
    EXPECT_EQ(formatErrorOf([&] { MerchantQr::withAmount(broken, 10); }),
              QStringLiteral("รหัสตรวจสอบ QR ไม่ถูกต้อง"));
    EXPECT_EQ(formatErrorOf([&] { MerchantQr::withAmount(stored, 0.004); }),
              QStringLiteral("ยอดชำระไม่ถูกต้อง"));
}

TEST(PromptPayQrTest, PngDecodesBackAtLevelL) {
    const QString payload = PromptPayQr::buildPayload(QStringLiteral("0812345678"), 120.25);
    const QByteArray png = PromptPayQr::toPng(payload);
    // IHDR: bit depth 8, colour type 2 (RGB).
    ASSERT_GT(png.size(), 26);
    // A PNG starts with an 8-byte signature and a 4-byte chunk length, so the chunk type is at 12.
    // Width and height fill bytes 16 to 23, which puts the bit depth at 24 and the colour type at
    // 25.
    EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    EXPECT_EQ(quint8(png[24]), 8);
    EXPECT_EQ(quint8(png[25]), 2);

    const Decoded d = decodePng(png);
    EXPECT_EQ(d.image.size(), QSize(512, 512));
    EXPECT_EQ(d.text, payload);
    EXPECT_EQ(d.ecLevel, QStringLiteral("L"));

    // Text made only of white space still gives a readable code, holding a single space.
    const Decoded blank = decodePng(PromptPayQr::toPng(QStringLiteral("  \n")));
    EXPECT_EQ(blank.text, QStringLiteral(" "));
}

TEST(PromptPayQrTest, PngMarginsFollowTheSize) {
    const QString payload = PromptPayQr::buildPayload(QStringLiteral("0812345678"), 10);
    // The margins fit 6 percent of the clamped side, held between 4 and 24 pixels: 100 gives 6,
    // 600 gives 36 and is cut to 24, and 32 gives 1.92 and is raised to 4.
    const struct {
        int size;
        QSize image;
        int margin;
    } cases[] = {
        {100, {100, 100}, 6},       {600, {600, 600}, 24},  // 36 clamped
        {1000, {1000, 1000}, 24},   {-5, {32, 32}, 4},      // sizes are clamped to 32..4096
        {100000, {4096, 4096}, 24},
    };
    for (const auto& c : cases) {
        const QImage image = QImage::fromData(PromptPayQr::toPng(payload, c.size), "PNG");
        EXPECT_EQ(image.size(), c.image) << c.size;
        // Row and column must both equal the margin, so the dark modules have to begin exactly
        // there, with no extra blank space from scaling.
        EXPECT_EQ(firstDark(image), std::make_pair(c.margin, c.margin)) << c.size;
    }
    // The sizes callers use still scan.
    for (int size : {100, 220, 600, 900})
        EXPECT_EQ(decodePng(PromptPayQr::toPng(payload, size)).text, payload) << size;
}
