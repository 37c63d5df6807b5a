/*
 * Turns a member, a shop name and an awaited portal link into the PNG of a card, through one
 * coroutine that both public entries share. The phone is checked first, then the link is awaited
 * and made into a QR symbol, whose size sets how much width a slip leaves for text. All texts are
 * laid out before anything is placed, because a slip's height is the sum of the measured parts.
 * Painting then steps down by the same gaps that the sums used, so the two must change together.
 * Failures raised here are StateErrors with a Thai message, while a logo that cannot be decoded is
 * left out.
 */
#include "app/services/print/member_card_image.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "app/services/print/code128_image.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

namespace {

const QString kBadPhone = QStringLiteral("กรุณาแก้ไขเบอร์โทรสมาชิกให้ถูกต้องก่อนพิมพ์บัตร");
// Raised in two cases: the encoder throws on the link, or the symbol would get fewer than 2 dots
// per module.
const QString kQrTooLong = QStringLiteral("ข้อมูล QR ยาวเกินพื้นที่บัตร กรุณาติดต่อผู้ดูแล");
const QString kNoPicture = QStringLiteral("สร้างรูปบัตรไม่สำเร็จ");

constexpr double kLineFactor = 1.15;
// ZXing's 0-8 scale: 3 and 4 are level M.
constexpr int kEccLevelM = 4;

// Splits at the boundaries Qt reports until it returns -1, so a base letter and its combining
// marks stay one entry and masking cannot cut between them.
QStringList graphemes(const QString& word) {
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start) out << word.mid(start, end - start);
        start = end;
    }
    return out;
}

// The size is in dots, but the font is set in points, which keeps fractions such as 22 * 0.85 =
// 18.7. At 96 dpi, 22 dots become 22 * 72 / 96 = 16.5 points. The device must have the resolution
// of the one painted on, or the measured widths will not match the drawn ones.
QFont textFont(double size, bool bold, const QPaintDevice& device) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans Thai"), QStringLiteral("Noto Sans")});
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setPointSizeF(size * 72.0 / device.logicalDpiY());
    return font;
}

// One text laid out in lines of a fixed pitch; the last allowed line ends
// with "…" when more text was left.
struct Text {
    QFont font;
    QStringList lines;
    double pitch = 0;
    double ascent = 0;  // baseline below a line box's top
    double width = 0;
    double height() const { return lines.size() * pitch; }
};

Text layoutText(const QString& text, double size, bool bold, double maxWidth, int maxLines,
                const QPaintDevice& device) {
    Text t;
    t.font = textFont(size, bold, device);
    t.pitch = size * kLineFactor;
    const QFontMetricsF metrics(t.font, &device);
    const double total = metrics.ascent() + metrics.descent();
    // Half the difference between pitch and glyph height goes above the text. It is negative when
    // the font is taller than the pitch: size 20 gives pitch 23, and with ascent 21 and descent 7
    // the lead is -2.5 and the baseline sits 18.5 below the top.
    const double lead = (t.pitch - total) / 2;
    t.ascent = lead + metrics.ascent();
    const double limit = std::max(1.0, maxWidth);

    QString flat = text;
    flat.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    QTextLayout layout(flat, t.font, &device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(limit);
        // The last allowed line takes all the text still left, not just what the wrap gave it, so
        // the elision can see whether anything is cut. Text that fits comes back unchanged.
        if (t.lines.size() == maxLines - 1) {
            const QString rest = flat.mid(line.textStart()).trimmed();
            t.lines << metrics.elidedText(rest, Qt::ElideRight, limit);
            break;
        }
        t.lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // A text without lines counts as one empty line, so its height is still one pitch.
    if (t.lines.isEmpty()) t.lines << QString();
    for (const QString& l : t.lines) t.width = std::max(t.width, metrics.horizontalAdvance(l));
    return t;
}

// y is the top of the block, whereas QPainter places text by its baseline, hence the added ascent.
void drawText(QPainter& painter, const Text& t, double x, double y) {
    painter.setFont(t.font);
    for (qsizetype i = 0; i < t.lines.size(); ++i)
        painter.drawText(QPointF(x, y + double(i) * t.pitch + t.ascent), t.lines[i]);
}

void drawCentred(QPainter& painter, const Text& t, int width, double y) {
    painter.setFont(t.font);
    const QFontMetricsF metrics(t.font, painter.device());
    for (qsizetype i = 0; i < t.lines.size(); ++i) {
        const double x = (width - metrics.horizontalAdvance(t.lines[i])) / 2;
        painter.drawText(QPointF(x, y + double(i) * t.pitch + t.ascent), t.lines[i]);
    }
}

// Returns a null image both for no logo and for bytes that do not decode; only the second is
// logged. The caller treats both as a card without a logo.
QImage decodedImage(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    QImage image;
    if (!image.loadFromData(bytes)) {
        platform::debugLog(QStringLiteral("member card logo not decodable"));
        return {};
    }
    return image;
}

QCoro::Task<MemberCardPicture> renderCard(Member member, MemberLinkSource linkSource,
                                          QString shopName, MemberCardImageOptions options) {
    // Checked before the await, so a refused phone costs no link request.
    const QString code = MemberBarcode::phoneCode(member.phone);
    if (code.isEmpty()) throw platform::StateError(kBadPhone);
    if (!linkSource) throw platform::StateError(kNoPicture);
    const QString link = co_await linkSource(member);

    const int W = std::max(1, options.widthDots);
    const bool slip = W <= MemberCardImage::kWidestSlipDots;
    MemberCardLayout out;
    out.slip = slip;
    out.width = W;
    const double fontScale = std::isfinite(options.fontScale) ? options.fontScale : 1.0;
    // Only slips follow the font scale, held to 0.85 to 1.0; the card's fixed positions assume
    // 1.0. A non-finite scale was replaced above because clamp would let NaN through.
    const double s = slip ? std::clamp(fontScale, 0.85, 1.0) : 1.0;
    out.textScale = s;
    const int M = slip ? 12 : 44;
    // A 576-dot slip gives floor(253.44) = 253 dots. A 29-module symbol then gets 253 / 37 = 6
    // dots per module and takes 222 of them.
    out.qrArea = slip ? int(std::floor(W * 0.44)) : 248;
    const MemberCardQr qr(link, out.qrArea);
    const int Q = qr.size();
    out.qrSize = Q;

    const QImage logo = decodedImage(options.logoBytes);
    const bool withLogo = !logo.isNull();
    out.logoDrawn = withLogo;
    const int logoSize = slip ? 32 : 48;

    // Measuring on an image of the same resolution as the canvas.
    QImage probe(1, 1, QImage::Format_RGB32);
    const double full = W - 2.0 * M;
    // On a slip the text column is what the QR leaves, less both margins and a gap of 8: 576 - 222
    // - 24 - 8 = 322. It ends at 334 and the QR starts at 342. On the card, 44 + 500 ends at 544,
    // before the QR area at 568.
    const double beside = slip ? W - Q - 2.0 * M - 8 : 500;
    const QString trimmedShop = shopName.trimmed();
    out.shopName = trimmedShop.isEmpty() ? QStringLiteral("ร้านค้า") : trimmedShop;
    out.maskedName = MemberCardContent::maskedName(member.name);
    // The logo takes its box plus a gap from the shop name: 32 + 8 on a slip, 48 + 16 on the card.
    // shopNameX below shifts by the same amounts.
    out.shopNameWidthLimit = slip ? beside - (withLogo ? 40 : 0) : 500 - (withLogo ? 64 : 0);

    const Text shop = layoutText(out.shopName, (slip ? 22 : 32) * s, true, out.shopNameWidthLimit,
                                 slip ? 2 : 1, probe);
    const Text title =
        layoutText(QStringLiteral("บัตรสมาชิก"), (slip ? 16 : 22) * s, false, full, 1, probe);
    const Text name =
        layoutText(out.maskedName, (slip ? 22 : 36) * s, true, beside, slip ? 2 : 1, probe);
    const Text phone =
        layoutText(member.phone, (slip ? 18 : 28) * s, false, slip ? beside : full, 1, probe);
    const Text scan = layoutText(QStringLiteral("สแกน QR ดูแต้มคงเหลือ"), (slip ? 13 : 20) * s, false,
                                 slip ? beside : full, slip ? 2 : 1, probe);
    const Text codeLine = layoutText(code, (slip ? 20 : 26) * s, false, full, 1, probe);
    const Text footer = layoutText(QStringLiteral("สแกนบาร์โค้ดหรือแจ้งเบอร์โทรเพื่อสะสมแต้ม"), 16 * s,
                                   false, full, slip ? 2 : 1, probe);

    const double g = std::max(shop.height(), withLogo ? double(logoSize) : 0.0);
    // Height of the text block from shop name to scan hint. The gaps 6, 8, 10 and 14 are repeated
    // in the painting steps. On a card without a logo it is 36.8 + 6 + 25.3 + 8 + 41.4 + 10 + 32.2
    // + 14 + 23 = 196.7.
    const double B =
        g + 6 + title.height() + 8 + name.height() + 10 + phone.height() + 14 + scan.height();

    double y0 = 0;
    double barcodeY = 0;
    double codeY = 0;
    double footerY = 0;
    int barcodeW = 0;
    int barcodeH = 0;
    if (slip) {
        const double T = 12 + g + 6 + title.height() + 8;
        // The taller of QR and text block sets the band's height, and each is centred within it.
        const double V = std::max(double(Q), B);
        out.height =
            int(std::ceil(T + V + 12 + 52 + 6 + codeLine.height() + 6 + footer.height() + 12));
        y0 = T + (V - B) / 2;
        out.qrAt = QPoint(W - 12 - Q, int(T + (V - Q) / 2));
        barcodeW = W - 24;
        barcodeH = 52;
        barcodeY = T + V + 12;
        // 58 is the barcode's 52 dots plus the gap of 6, as counted in the height above.
        codeY = T + V + 12 + 58;
        footerY = codeY + codeLine.height() + 6;
    } else {
        out.height = MemberCardImage::kCardHeightDots;
        // The text block is centred on the QR area, which spans 90 to 338. A block of 196.7 starts
        // at 90 + 25.65 = 115.65.
        y0 = 90 + (248 - B) / 2;
        out.qrAt = QPoint(568 + (248 - Q) / 2, 90 + (248 - Q) / 2);
        barcodeW = 728;
        barcodeH = 88;
        barcodeY = 357;
        codeY = 456;
        footerY = 498;
    }
    out.blockTop = y0;
    out.shopNameX = withLogo ? (slip ? M + 40 : 108) : M;

    const QImage barcode = QImage::fromData(code128ToPng(code, barcodeH, 20, barcodeW))
                               .convertToFormat(QImage::Format_RGB32);

    QImage canvas(W, out.height, QImage::Format_RGB32);
    if (canvas.isNull()) throw platform::StateError(kNoPicture);
    canvas.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the canvas before the
        // canvas is saved.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        if (slip) {
            painter.setPen(QPen(Qt::black, 1));
            // The half-dot offset centres the 1-dot pen on a dot, so the straight edges stay sharp
            // under antialiasing.
            painter.drawRoundedRect(QRectF(QPointF(3.5, 3.5), QPointF(W - 3.5, out.height - 3.5)),
                                    10, 10);
        } else {
            painter.setPen(QPen(QColor(136, 136, 136), 3));
            painter.drawRoundedRect(QRectF(QPointF(16, 16), QPointF(W - 16, 524)), 24, 24);
        }

        painter.setPen(Qt::black);
        if (withLogo) {
            // Fits the logo inside the square box with its proportions kept: 200 by 100 becomes 32
            // by 16 on a slip. The second scaling can ignore the ratio because this size already
            // has it.
            const QSize fitted = logo.size().scaled(logoSize, logoSize, Qt::KeepAspectRatio);
            const QImage scaledLogo =
                logo.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            painter.drawImage(QPointF(M, y0), scaledLogo);
        }
        drawText(painter, shop, out.shopNameX, y0);
        double y = y0 + g + 6;
        drawText(painter, title, M, y);
        y += title.height() + 8;
        drawText(painter, name, M, y);
        y += name.height() + 10;
        drawText(painter, phone, M, y);
        y += phone.height() + 14;
        drawText(painter, scan, M, y);

        // Modules stay sharp squares so every scanner reads them.
        painter.setRenderHint(QPainter::Antialiasing, false);
        // The 4 added to row and column skips the quiet zone, which size() includes but nothing
        // paints. With 6 dots per module the first module starts 24 dots inside qrAt.
        const int d = qr.dotsPerModule();
        for (int r = 0; r < qr.modules(); ++r)
            for (int c = 0; c < qr.modules(); ++c)
                if (qr.dark(r, c))
                    painter.fillRect(out.qrAt.x() + (4 + c) * d, out.qrAt.y() + (4 + r) * d, d, d,
                                     Qt::black);

        // A barcode that did not decode is skipped, and the code is still printed as text. The
        // left edges centre it: 12 + (W - 24) + 12 on a slip, 64 + 728 + 64 on an 856-dot card.
        if (!barcode.isNull()) painter.drawImage(QPointF(slip ? 12 : 64, barcodeY), barcode);
        painter.setRenderHint(QPainter::Antialiasing, true);
        drawCentred(painter, codeLine, W, codeY);
        drawCentred(painter, footer, W, footerY);
    }

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!canvas.save(&buffer, "PNG") || png.isEmpty()) throw platform::StateError(kNoPicture);
    co_return MemberCardPicture{png, out};
}

}  // namespace

QString MemberCardContent::maskedName(const std::optional<QString>& name) {
    const QStringList words = name.value_or(QString()).trimmed().split(
        QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty()) return QStringLiteral("สมาชิก");
    QStringList out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QStringList chars = graphemes(words[i]);
        const int length = int(chars.size());
        // At least one character stays, and a word of two or more always loses its last one: "Bo"
        // gives clamp(1, 1, 3) = 1 and "B***". A one-character word is shown whole before the
        // stars. The stars are three whatever was cut, so they do not tell the length.
        const int keep = std::clamp(length - 1, 1, i == 0 ? 3 : 2);
        out << chars.mid(0, keep).join(QString()) + QStringLiteral("***");
    }
    return out.join(u' ');
}

MemberCardQr::MemberCardQr(const QString& link, int areaDots) {
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    // The encoder adds no margin because the quiet zone is counted here as 8 extra modules.
    writer.setEccLevel(kEccLevelM).setMargin(0);
    bool latin1 = true;
    for (QChar c : link)
        if (c.unicode() > 0xFF) latin1 = false;
    if (!latin1) writer.setEncoding(ZXing::CharacterSet::UTF8);
    ZXing::BitMatrix matrix;
    try {
        // Size 0 by 0 asks for the smallest matrix, one cell per module, so its width is the
        // module count.
        matrix = writer.encode(link.toStdWString(), 0, 0);
    } catch (const std::exception& e) {
        // A text too long for any version: no symbol fits the card either.
        platform::debugLog(QStringLiteral("member card qr encode failed: ") +
                           platform::errorTypeName(e));
        throw platform::StateError(kQrTooLong);
    }
    modules_ = matrix.width();
    // Rounds down to whole dots, so the symbol may be smaller than its area: 33 modules in 248
    // dots get 248 / 41 = 6 and take 246. In that area 113 modules still get 2 dots, while 117 get
    // 1 and are refused.
    dotsPerModule_ = areaDots / (modules_ + 8);
    if (modules_ <= 0 || dotsPerModule_ < 2) throw platform::StateError(kQrTooLong);
    dark_.resize(size_t(modules_) * size_t(modules_));
    // Stored row by row, while the matrix is read column first.
    for (int r = 0; r < modules_; ++r)
        for (int c = 0; c < modules_; ++c)
            dark_[size_t(r) * size_t(modules_) + size_t(c)] = matrix.get(c, r);
}

// Positions outside the symbol count as light.
bool MemberCardQr::dark(int row, int column) const {
    if (row < 0 || column < 0 || row >= modules_ || column >= modules_) return false;
    return dark_[size_t(row) * size_t(modules_) + size_t(column)];
}

QCoro::Task<QByteArray> MemberCardImage::build(Member member, MemberLinkSource linkSource,
                                               QString shopName, MemberCardImageOptions options) {
    MemberCardPicture picture = co_await renderCard(std::move(member), std::move(linkSource),
                                                    std::move(shopName), std::move(options));
    co_return picture.png;
}

QCoro::Task<MemberCardPicture> MemberCardImage::render(Member member, MemberLinkSource linkSource,
                                                       QString shopName,
                                                       MemberCardImageOptions options) {
    // Hands on the coroutine's task without awaiting it; the moved arguments live in that
    // coroutine's frame, not in this call.
    return renderCard(std::move(member), std::move(linkSource), std::move(shopName),
                      std::move(options));
}

}  // namespace korvanta
