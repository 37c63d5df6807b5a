/*
 * Checks that generated product barcodes are well-formed EAN-13 codes starting with 20, that the
 * check digit is right for known bodies, and that codes reported as taken are replaced. The
 * generator draws its digits from the platform's random source, so the fixed-body test swaps in a
 * scripted source for as long as a guard object lives. The other tests run on the normal source
 * and steer the generator through its "is it taken" callback.
 */
#include "app/services/catalog/product_barcode_generator.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>
#include <memory>

#include "platform/errors/errors.h"
#include "platform/ids/ids.h"

using namespace korvanta;

namespace {

// Weights run 1, 3, 1, 3 from the left with the check digit included, so a valid code sums to a
// multiple of ten. It reads 13 characters without checking the length; the caller matches the form
// first.
bool passesEan13(const QString& code) {
    int sum = 0;
    for (int i = 0; i < 13; ++i) sum += (code[i].unicode() - u'0') * (i % 2 == 0 ? 1 : 3);
    return sum % 10 == 0;
}

// Serves the digits given, one draw each (four little-endian bytes).
class ScriptedDigits {
public:
    explicit ScriptedDigits(QString digits) : digits_(std::make_shared<QString>(digits)) {
        auto next = std::make_shared<qsizetype>(0);
        // The source is global and may be called after the constructor returns, so the lambda
        // shares ownership of the text and the position. Draws past the end start again at the
        // first digit.
        platform::setRandomSource([d = digits_, next](int count) {
            QByteArray bytes(count, '\0');
            bytes[0] = char(d->at(*next % d->size()).unicode() - u'0');
            ++*next;
            return bytes;
        });
    }
    ~ScriptedDigits() { platform::setRandomSource({}); }

private:
    std::shared_ptr<QString> digits_;
};

TEST(ProductBarcodeGenerator, CodesAreInStoreEan13) {
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("20[0-9]{11}")));
    for (int i = 0; i < 1000; ++i) {
        const QString code =
            ProductBarcodeGenerator::generate([](const QString&) { return false; });
        ASSERT_TRUE(form.match(code).hasMatch()) << code.toStdString();
        ASSERT_TRUE(passesEan13(code)) << code.toStdString();
    }
}

TEST(ProductBarcodeGenerator, CheckDigitOfAFixedBody) {
    {
        ScriptedDigits digits(QStringLiteral("0000000006"));
        // 2×1 + 6×3 = 20: a multiple of ten gives 0.
        EXPECT_EQ(ProductBarcodeGenerator::generate({}), QStringLiteral("2000000000060"));
    }
    ScriptedDigits digits(QStringLiteral("8850999000"));
    // The body 208850999000 gives 2 + 8 + 8×3 + 5 + 9 + 9×3 + 9 = 84, so the check digit is 6 to
    // reach 90.
    EXPECT_EQ(ProductBarcodeGenerator::generate({}), QStringLiteral("2088509990006"));
}

TEST(ProductBarcodeGenerator, RetriesTakenCodesAHundredTimes) {
    int calls = 0;
    try {
        ProductBarcodeGenerator::generate([&](const QString&) { return ++calls, true; });
        FAIL() << "no error";
    } catch (const platform::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("สร้างเลขที่ไม่ซ้ำไม่ได้ กรุณาลองใหม่"));
    }
    EXPECT_EQ(calls, 100);

    QStringList offered;
    const QString code = ProductBarcodeGenerator::generate([&](const QString& c) {
        offered << c;
        // True means taken: the first offer is refused and the second accepted.
        return offered.size() == 1;
    });
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(code, offered[1]);
}

}  // namespace
