/*
 * Builds the price check poster as PDF bytes, then reads it back in two ways: the texts are
 * extracted from the page, and the page is rendered to an image so that the QR code can be scanned
 * as a phone would.
 */
#include "app/services/print/price_tags/price_check_poster.h"

#include <gtest/gtest.h>

#define ZX_USE_UTF8 1
#include "support/await_helper.h"
#include "support/pdf_text.h"
#include "support/zxing_read.h"

namespace korvanta {
namespace {

using testing::PdfReader;

const QString kUrl = QStringLiteral("https://korvanta.app/p/shop-1234?t=ab12");

QString decodeQr(const QImage& page) {
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    // The view does not copy the pixels, so `grey` must outlive the call. The row stride is passed
    // because QImage pads its rows, so a row can be longer than the width.
    const ZXing::Result r =
        ZXing::ReadBarcode(ZXing::ImageView(grey.constBits(), grey.width(), grey.height(),
                                            ZXing::ImageFormat::Lum, int(grey.bytesPerLine())),
                           hints);
    return r.isValid() ? QString::fromStdString(r.text()) : QString();
}

TEST(PriceCheckPoster, OneA5PageWithTheTextsAndAQrOfTheLink) {
    PdfReader pdf(await(PriceCheckPoster::build(QStringLiteral("ร้านป้าแดง Mini Mart"), kUrl)));
    ASSERT_TRUE(pdf.ok());
    ASSERT_EQ(pdf.pages(), 1);
    // A5 in points: 148 * 72 / 25.4 = 419.53 wide and 210 * 72 / 25.4 = 595.28 high.
    EXPECT_NEAR(pdf.pageSize(0).width(), 419.53, 0.01);
    EXPECT_NEAR(pdf.pageSize(0).height(), 595.28, 0.01);
    for (const QString& t :
         {QStringLiteral("ร้านป้าแดง Mini Mart"), QStringLiteral("สแกนเพื่อเช็กราคาสินค้า"),
          QStringLiteral("1. สแกน QR นี้เพื่อเปิดหน้าเช็กราคา"), QStringLiteral("2. สแกนบาร์โค้ดบนสินค้า"),
          kUrl})
        EXPECT_TRUE(pdf.has(0, t)) << qPrintable(t);
    EXPECT_EQ(decodeQr(pdf.render(0, 150)), kUrl);
}

TEST(PriceCheckPoster, AShopNameOfThreeLinesShowsItsFirstTwo) {
    QStringList words;
    // Numbers are padded to two digits so that no word is the start of another: "Word1" would also
    // be found inside "Word18".
    for (int i = 1; i <= 18; ++i) words << QStringLiteral("Word%1").arg(i, 2, 10, QLatin1Char('0'));
    PdfReader pdf(await(PriceCheckPoster::build(words.join(u' '), kUrl)));
    const QString text = pdf.text(0);
    EXPECT_TRUE(text.contains(QStringLiteral("Word01")));
    EXPECT_FALSE(text.contains(QStringLiteral("Word18")));
    // The rest of the poster is unchanged.
    EXPECT_TRUE(pdf.has(0, QStringLiteral("สแกนเพื่อเช็กราคาสินค้า")));
}

}  // namespace
}  // namespace korvanta
