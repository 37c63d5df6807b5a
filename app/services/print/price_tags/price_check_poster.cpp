/*
 * Draws a one-page poster by measuring its texts first, centring the whole stack vertically, and
 * then painting from top to bottom with a running y. The PDF is written through a QBuffer into a
 * byte array and gets its exact page size once it is complete. Nothing in the coroutine suspends,
 * so the work is done in one go.
 */
#include "app/services/print/price_tags/price_check_poster.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/print/pdf/pdf_layout.h"
#include "app/services/print/price_tags/tag_paint.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

constexpr double kMargin = 24;
constexpr double kNameBox = 64;
constexpr double kQrSide = 230;

}  // namespace

// The bold faces can be left out because build asks for its fonts with the default, non-bold
// style.
pdf::FontFiles PriceCheckPoster::regularFonts() {
    pdf::FontFiles files;
    files.bold.clear();
    files.latinBold.clear();
    return files;
}

QCoro::Task<QByteArray> PriceCheckPoster::build(QString shopName, QString url,
                                                pdf::FontFiles fontFiles) {
    const pdf::Fonts fonts = pdf::Fonts::load(fontFiles);
    const QSizeF page(148 * pricetag::kPointsPerMm, 210 * pricetag::kPointsPerMm);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dpi one painter unit is one point, so the constants, font sizes and page size share a
    // unit.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setCreator(QStringLiteral("KORVANTA"));

    const QString title = QStringLiteral("สแกนเพื่อเช็กราคาสินค้า");
    const QString steps = QStringLiteral("1. สแกน QR นี้เพื่อเปิดหน้าเช็กราคา\n2. สแกนบาร์โค้ดบนสินค้า");
    const QFont nameFont = fonts.font(pdf::Style{20});
    const QFont titleFont = fonts.font(pdf::Style{24});
    const QFont stepsFont = fonts.font(pdf::Style{16});
    const QFont urlFont = fonts.font(pdf::Style{8});
    const double width = page.width() - 2 * kMargin;
    // Measured against the writer itself, with the same width and line limit that drawText gets
    // below, so the reserved heights match what is painted.
    const double titleH = pricetag::textHeight(title, titleFont, &writer, width, 0);
    const double stepsH = pricetag::textHeight(steps, stepsFont, &writer, width, 0);
    const double urlH = pricetag::textHeight(url, urlFont, &writer, width, 0);
    // Fixed parts come to 362 points; the three text heights are added. The gaps must stay equal
    // to the steps y takes below, or the stack is no longer centred.
    const double total = kNameBox + 12 + titleH + 20 + kQrSide + 20 + stepsH + 16 + urlH;
    // With 100 points of text the stack is 462 high and starts at about 66 on a page 595 high. A
    // stack too tall to centre starts at the margin and grows downwards.
    double y = std::max(kMargin, (page.height() - total) / 2);

    QPainter p;
    if (!p.begin(&writer)) throw platform::StateError(QStringLiteral("สร้างโปสเตอร์เช็กราคาไม่สำเร็จ"));
    p.setRenderHint(QPainter::Antialiasing);
    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
    const QRectF nameBox(kMargin, y, width, kNameBox);
    p.save();
    // The name has a box of fixed height, so a long one is cut at its edge instead of running into
    // the title.
    p.setClipRect(nameBox);
    pricetag::drawText(p, nameBox, {shopName, nameFont, Qt::black, centred, 2, false});
    p.restore();
    y += kNameBox + 12;
    pricetag::drawText(p, QRectF(kMargin, y, width, titleH),
                       {title, titleFont, Qt::black, Qt::AlignHCenter, 0, false});
    y += titleH + 20;
    const QImage qr = QImage::fromData(PromptPayQr::toPng(url, 900));
    // Without a picture the square stays empty, and y still moves on by its full height.
    if (!qr.isNull()) {
        const QSizeF fit = QSizeF(qr.size()).scaled(kQrSide, kQrSide, Qt::KeepAspectRatio);
        p.drawImage(QRectF(kMargin + (width - fit.width()) / 2, y + (kQrSide - fit.height()) / 2,
                           fit.width(), fit.height()),
                    qr);
    }
    y += kQrSide + 20;
    pricetag::drawText(p, QRectF(kMargin, y, width, stepsH),
                       {steps, stepsFont, Qt::black, Qt::AlignHCenter, 0, false});
    y += stepsH + 16;
    pricetag::drawText(p, QRectF(kMargin, y, width, urlH),
                       {url, urlFont, Qt::black, Qt::AlignHCenter, 0, false});
    p.end();
    buffer.close();
    // Needs the finished bytes, hence only after the painter has ended and the buffer is closed.
    co_return pricetag::withExactPageSize(bytes, page);
}

}  // namespace korvanta
