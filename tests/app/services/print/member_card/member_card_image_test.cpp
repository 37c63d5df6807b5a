// The member card picture: masked names, the two layouts, the QR refusal
// and what a scanner reads back from the card.

#include "app/services/print/member_card_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "member_card_support.h"

// Last: its error macros would clash with our own error names.
#include "support/zxing_read.h"

namespace korvanta {
namespace {

using testing::answerLink;
using testing::cardMember;
using testing::finish;
using testing::kLink;

// Gray at one byte a pixel is what ImageFormat::Lum expects. The row stride is passed on its own
// because QImage pads rows to four bytes, so a 577 wide picture has rows of 580. An unreadable
// picture gives an empty string, which fails the comparison with the expected text.
QString readBarcode(const QImage& picture, ZXing::BarcodeFormat format) {
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    const ZXing::Result r =
        ZXing::ReadBarcode(ZXing::ImageView(gray.constBits(), gray.width(), gray.height(),
                                            ZXing::ImageFormat::Lum, int(gray.bytesPerLine())),
                           hints);
    return r.isValid() ? QString::fromStdWString(r.text()) : QString();
}

// Holds the link by value, so the source stays usable after this function returns, and gives the
// same answer whichever member asks.
MemberLinkSource linkOf(QString link) {
    return [link](Member) { return answerLink(link); };
}

// Runs the whole asynchronous render for the default member and hands back the finished picture. A
// refusal inside the task comes out of here as an ordinary exception, since finish rethrows it.
MemberCardPicture render(int width, double scale = 1.0, QByteArray logo = {},
                         QString shop = QStringLiteral("ร้านป้าแป๋ว"), QString link = kLink) {
    MemberCardImageOptions o;
    o.widthDots = width;
    o.fontScale = scale;
    o.logoBytes = std::move(logo);
    return finish(MemberCardImage::render(cardMember(), linkOf(link), shop, o));
}

// A real encoded PNG, so that the logo goes through image decoding like an uploaded one would.
QByteArray logoPng() {
    QImage logo(64, 40, QImage::Format_RGB32);
    logo.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    return bytes;
}

// The cases keep three characters of the first word and two of the second: "Abcdef Ghijk" gives
// "Abc" and "Gh". A two-letter word keeps one, so something stays hidden. The stars are three
// whatever the word's length, and runs of spaces shrink to one.
TEST(MemberCardContent, MasksEveryWordByCharacters) {
    const struct {
        std::optional<QString> name;
        QString masked;
    } cases[] = {
        {std::nullopt, QStringLiteral("สมาชิก")},
        {QStringLiteral("   "), QStringLiteral("สมาชิก")},
        {QStringLiteral("Abcdef Ghijk"), QStringLiteral("Abc*** Gh***")},
        {QStringLiteral("A"), QStringLiteral("A***")},
        {QStringLiteral("  Ab   C  "), QStringLiteral("A*** C***")},
        {QStringLiteral("สมชาย ใจดี"), QStringLiteral("สมช*** ใจ***")},
        // The tone mark and SARA AM stay with their consonant: one character.
        {QStringLiteral("น้ำ"), QStringLiteral("น้ำ***")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemberCardContent::maskedName(c.name), c.masked)
            << c.name.value_or("<none>").toStdString();
}

// 576 dots is the last width drawn as a slip and 577 the first drawn as a card, so both sides of
// the limit are checked.
TEST(MemberCardImage, WidthPicksTheLayout) {
    const MemberCardPicture slip = render(576);
    EXPECT_TRUE(slip.layout.slip);
    EXPECT_EQ(slip.layout.qrArea, 253);
    const QImage slipImage = QImage::fromData(slip.png);
    EXPECT_EQ(slipImage.width(), 576);
    EXPECT_EQ(slipImage.height(), slip.layout.height);
    EXPECT_GT(slip.layout.height, slip.layout.qrSize);

    const MemberCardPicture card = render(577);
    EXPECT_FALSE(card.layout.slip);
    EXPECT_EQ(card.layout.qrArea, 248);
    EXPECT_EQ(QImage::fromData(card.png).size(), QSize(577, 540));
}

// On the slip 1.35 gives the same bytes as 1.0, while 0.85 lies within the range and passes
// through unchanged. The unequal pictures show that the smaller scale reaches the drawing and not
// just the reported layout.
TEST(MemberCardImage, FontScaleIsClampedOnTheSlipAndIgnoredOnTheCard) {
    EXPECT_EQ(render(384, 1.35).png, render(384, 1.0).png);
    EXPECT_DOUBLE_EQ(render(384, 0.85).layout.textScale, 0.85);
    EXPECT_NE(render(384, 0.85).png, render(384, 1.0).png);
    EXPECT_EQ(render(856, 0.85).png, render(856, 1.0).png);
}

// The name gives up on its width what it moves to the right, so its right edge stays put. On the
// card that is 108 - 44 = 64 dots, on the slip 40.
TEST(MemberCardImage, ALogoMovesTheShopName) {
    const MemberCardPicture slip = render(384);
    const MemberCardPicture slipLogo = render(384, 1.0, logoPng());
    EXPECT_TRUE(slipLogo.layout.logoDrawn);
    EXPECT_DOUBLE_EQ(slipLogo.layout.shopNameX, slip.layout.shopNameX + 40);
    EXPECT_DOUBLE_EQ(slipLogo.layout.shopNameWidthLimit, slip.layout.shopNameWidthLimit - 40);

    const MemberCardPicture card = render(856);
    const MemberCardPicture cardLogo = render(856, 1.0, logoPng());
    EXPECT_DOUBLE_EQ(card.layout.shopNameX, 44);
    EXPECT_DOUBLE_EQ(cardLogo.layout.shopNameX, 108);
    EXPECT_DOUBLE_EQ(cardLogo.layout.shopNameWidthLimit, 500 - 64);

    // Bytes no decoder reads draw the card as without a logo.
    const MemberCardPicture broken = render(856, 1.0, QByteArray("not a picture"));
    EXPECT_FALSE(broken.layout.logoDrawn);
    EXPECT_EQ(broken.png, card.png);
}

TEST(MemberCardImage, ABlankShopNameShowsAPlaceholder) {
    EXPECT_EQ(render(384, 1.0, {}, QStringLiteral("  ")).layout.shopName, QStringLiteral("ร้านค้า"));
}

TEST(MemberCardImage, ALinkTooLongForTheQrAreaIsRefused) {
    // 168 dots give 2 dots a module up to 76 modules: 330 bytes at level M
    // take 69 (version 13), 400 take 77 (version 15).
    const MemberCardQr fits(QString(330, u'a'), 168);
    EXPECT_EQ(fits.modules(), 69);
    EXPECT_EQ(fits.dotsPerModule(), 2);
    // Four quiet modules on each side are part of the size: (69 + 8) * 2 = 154.
    EXPECT_EQ(fits.size(), 154);
    EXPECT_EQ(MemberCardQr(QString(400, u'a'), 248).modules(), 77);
    EXPECT_EQ(render(384, 1.0, {}, QStringLiteral("ร้าน"), QString(330, u'a')).layout.qrArea, 168);
    // The same sum refuses the longer link: (77 + 8) * 2 = 170 dots, two more than the 168 that a
    // 384 dot slip offers.
    try {
        render(384, 1.0, {}, QStringLiteral("ร้าน"), QString(400, u'a'));
        FAIL() << "expected a refusal";
    } catch (const platform::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("ข้อมูล QR ยาวเกินพื้นที่บัตร กรุณาติดต่อผู้ดูแล"));
    }
    // The wide card has room for it.
    EXPECT_FALSE(render(856, 1.0, {}, QStringLiteral("ร้าน"), QString(400, u'a')).png.isEmpty());
}

// Eight and sixteen digits are both refused, one too short and the other too long. The counter
// proves the order: the phone is checked before a link is asked for.
TEST(MemberCardImage, APhoneWithoutCodeIsRefusedBeforeTheLink) {
    for (const QString& phone : {QStringLiteral("12345678"), QStringLiteral("1234567890123456")}) {
        int asked = 0;
        MemberLinkSource source = [&asked](Member) {
            ++asked;
            return answerLink(kLink);
        };
        try {
            finish(MemberCardImage::build(cardMember(phone), source, QStringLiteral("ร้าน")));
            FAIL() << "expected a refusal";
        } catch (const platform::StateError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("กรุณาแก้ไขเบอร์โทรสมาชิกให้ถูกต้องก่อนพิมพ์บัตร"));
        }
        EXPECT_EQ(asked, 0) << phone.toStdString();
    }
}

// Decodes the finished PNG, so layout, scaling and quiet zones are all tested together. Both codes
// sit in one picture, which is why each read names its format. The member's phone is written with
// dashes, yet the bar code gives back bare digits.
TEST(MemberCardImage, AScannerReadsTheLinkAndThePhoneCode) {
    for (const int width : {856, 384, 576}) {
        const QImage card = QImage::fromData(render(width).png);
        ASSERT_FALSE(card.isNull());
        EXPECT_EQ(readBarcode(card, ZXing::BarcodeFormat::QRCode), kLink) << width;
        EXPECT_EQ(readBarcode(card, ZXing::BarcodeFormat::Code128), QStringLiteral("0812345678"))
            << width;
    }
}

}  // namespace
}  // namespace korvanta
