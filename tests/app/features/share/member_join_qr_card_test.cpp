// Builds the join card for three links and checks the two ways it presents each one: as plain text
// in a label, and as a QR image that decoded() reads back through ZXing. The macro has to precede
// the ZXing header, because it makes text() return a UTF-8 std::string, which fromStdString()
// expects.
#define ZX_USE_UTF8 1
#include "app/features/common/member_join_qr_card.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QScrollArea>

#include "app/core/ui/pos_button.h"
#include "support/screen_test.h"
#include "support/zxing_read.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

QString decoded(const QImage& image) {
    // QImage pads each row to a multiple of 4 bytes, so the view gets bytesPerLine() as its
    // stride: a 5 pixel row holds 15 bytes but takes 16. The view doesn't copy the pixels, so rgb
    // has to outlive the read.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const ZXing::ImageView view(rgb.constBits(), rgb.width(), rgb.height(), ZXing::ImageFormat::RGB,
                                int(rgb.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result r = ZXing::ReadBarcode(view, hints);
    return r.isValid() ? QString::fromStdString(r.text()) : QStringLiteral("(none)");
}

class MemberJoinQrCardTest : public ScreenTest {};

}  // namespace

TEST_F(MemberJoinQrCardTest, ShowsTheLinkAsItStandsAndAsAQrThatReadsBack) {
    for (const QString& link : {QStringLiteral("https://korvanta.app/m/0812345678"),
                                QStringLiteral("<b>x</b>"), QString()}) {
        SCOPED_TRACE(link.toStdString());
        int closed = 0;
        auto* card = new MemberJoinQrCard(link, [&closed] { ++closed; });
        delete window->layout();
        placeInWindow(card);
        showWindow(480, 800);
        card->show();
        QApplication::processEvents();
        EXPECT_LE(card->maximumWidth(), MemberJoinQrCard::kMaxWidth);
        EXPECT_NE(card->findChild<QScrollArea*>(), nullptr);
        auto* text = child<QLabel>(card, "member_join_qr_link");
        EXPECT_EQ(text->text(), link);
        EXPECT_EQ(text->textFormat(), Qt::PlainText);
        EXPECT_TRUE(text->isVisible());
        EXPECT_TRUE(text->alignment() & Qt::AlignHCenter);

        auto* qr = child<QLabel>(card, "member_join_qr_image");
        EXPECT_EQ(qr->size(), QSize(MemberJoinQrCard::kQrShown, MemberJoinQrCard::kQrShown));
        if (!link.isEmpty()) EXPECT_EQ(decoded(qr->pixmap().toImage()), link);

        press(card, "member_join_qr_close");
        EXPECT_EQ(closed, 1);
        // The close callback holds a reference to this round's closed, so the card goes first.
        delete card;
    }
}
