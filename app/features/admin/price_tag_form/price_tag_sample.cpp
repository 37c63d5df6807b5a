/*
 * Draws placeholder content for a price tag: Thai field names, a sample EAN-13 symbol, and made-up
 * texts and prices. paintSampleField clips to the field's box and shares it out by fractions of
 * its height, so the proportions carry over between scales. Text goes through drawFitted, which
 * has shrunkToFit reduce the font until the text fits; bars go through paintSampleBarcode, which
 * stretches runs that are encoded once and then reused. Both painting functions restore the
 * painter's state when they are done.
 */
#include "app/features/admin/price_tag_form/price_tag_sample.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QVector>
#include <algorithm>
#include <cmath>

#include "app/core/ui/pos_theme.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

namespace {

// Runs of the symbol as (first module, module count), over its width in
// modules; encoded once.
struct BarRuns {
    // Stays 0 when encoding failed, which paintSampleBarcode reads as nothing to draw.
    int modules = 0;
    QVector<std::pair<int, int>> bars;
};

const BarRuns& sampleRuns() {
    static const BarRuns runs = [] {
        BarRuns out;
        try {
            // No margin, so the first and last bars touch the edges of the target rect. Width 0
            // leaves the symbol at its smallest, one column per module; only row 0 is read below,
            // so the height carries no meaning.
            const ZXing::BitMatrix m = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::EAN13)
                                           .setMargin(0)
                                           .encode(kSampleBarcode.toStdWString(), 0, 10);
            out.modules = m.width();
            for (int x = 0; x < m.width();) {
                if (!m.get(x, 0)) {
                    ++x;
                    continue;
                }
                // x sits on a dark module here and end runs to the first light one. Dark, light,
                // dark, dark gives (0, 1) and (2, 2).
                int end = x;
                while (end < m.width() && m.get(end, 0)) ++end;
                out.bars.push_back({x, end - x});
                x = end;
            }
        } catch (const std::exception& e) {
            // The exception stops here, so the static is set to empty runs and encoding is not
            // tried again.
            platform::debugLog(
                QStringLiteral("sample barcode failed (%1)").arg(platform::errorTypeName(e)));
        }
        return out;
    }();
    return runs;
}

Qt::Alignment horizontal(PriceTagAlign align) {
    switch (align) {
        case PriceTagAlign::left:
            return Qt::AlignLeft;
        case PriceTagAlign::center:
            return Qt::AlignHCenter;
        case PriceTagAlign::right:
            return Qt::AlignRight;
    }
    return Qt::AlignLeft;
}

void drawFitted(QPainter& p, const QRectF& box, const QString& text, qreal px, int weight,
                Qt::Alignment h, bool wrap = false, int maxLines = 1, bool strike = false,
                const QColor& color = Qt::black) {
    // A pixel clear of the sides, so a glyph's overhang is not cut by the clip.
    const QRectF r =
        box.adjusted(std::min(1.0, box.width() / 20), 0, -std::min(1.0, box.width() / 20), 0);
    if (r.width() <= 0 || r.height() <= 0) return;
    QFont font = shrunkToFit(sampleFont(px, weight), text, r.size(), wrap, maxLines);
    font.setStrikeOut(strike);
    p.setFont(font);
    p.setPen(color);
    const int flags = int(h | Qt::AlignVCenter) | (wrap ? Qt::TextWordWrap : 0);
    p.drawText(r, flags, text);
}

}  // namespace

QString priceTagFieldLabel(PriceTagField field) {
    switch (field) {
        case PriceTagField::shopName:
            return QStringLiteral("ชื่อร้าน");
        case PriceTagField::category:
            return QStringLiteral("หมวดหมู่");
        case PriceTagField::productName:
            return QStringLiteral("ชื่อสินค้า");
        case PriceTagField::price:
            return QStringLiteral("ราคาขาย");
        case PriceTagField::unit:
            return QStringLiteral("หน่วยนับ");
        case PriceTagField::barcode:
            return QStringLiteral("บาร์โค้ด");
    }
    return {};
}

void paintSampleBarcode(QPainter& painter, const QRectF& rect) {
    const BarRuns& runs = sampleRuns();
    if (runs.modules <= 0 || rect.width() <= 0 || rect.height() <= 0) return;
    // Modules may come out fractional: 190 px over 95 modules gives 2 px each, 142.5 px gives 1.5.
    // Antialiasing is off so that bar edges stay black instead of turning grey.
    const qreal module = rect.width() / runs.modules;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& [start, count] : runs.bars)
        painter.fillRect(
            QRectF(rect.left() + start * module, rect.top(), count * module, rect.height()),
            Qt::black);
    painter.restore();
}

// Three quarters of a pixel size is its point size at 96 dpi, so 20 px becomes 15 pt. The floor of
// 0.5 pt keeps the size positive, which Qt requires.
QFont sampleFont(qreal pixelSize, int weight) {
    QFont font = PosTheme::thai(std::nullopt, std::nullopt, weight).font();
    // In points at the screens' 96 dpi: sub-pixel sizes matter on a 3.2 px/mm preview.
    font.setPointSizeF(std::max(0.5, pixelSize * 0.75));
    return font;
}

QFont shrunkToFit(QFont font, const QString& text, const QSizeF& box, bool wrap, int maxLines) {
    if (text.isEmpty() || box.width() <= 0 || box.height() <= 0) return font;
    // Each pass cuts a tenth: 20 pt, 18, 16.2 and so on. Text that still does not fit at 1 pt is
    // left at that size, and the pass limit ends the loop for very large fonts.
    for (int i = 0; i < 40; ++i) {
        const QFontMetricsF fm(font);
        bool fits;
        if (wrap) {
            // The near endless height lets the width alone decide the wrapping; the box's height
            // is checked afterwards.
            const QRectF used =
                fm.boundingRect(QRectF(0, 0, box.width(), 1e6), Qt::TextWordWrap, text);
            // The 0.01 absorbs rounding, so a height of 2.005 line spacings counts as 2 lines and
            // not 3.
            const int lines = int(std::ceil(used.height() / fm.lineSpacing() - 0.01));
            fits = used.height() <= box.height() + 0.5 && lines <= maxLines &&
                   used.width() <= box.width() + 0.5;
        } else {
            fits = fm.horizontalAdvance(text) <= box.width() && fm.height() <= box.height() + 0.5;
        }
        if (fits || font.pointSizeF() <= 1.0) break;
        font.setPointSizeF(std::max(1.0, font.pointSizeF() * 0.9));
    }
    return font;
}

QString samplePrice(int baht, const PriceTagFormConfig& form) {
    return (form.showBahtSign ? QStringLiteral("฿") : QString()) + QString::number(baht);
}

void paintSampleField(QPainter& p, const QRectF& box, PriceTagField field,
                      const PriceTagFormConfig& form) {
    const qreal H = box.height();
    const Qt::Alignment h = horizontal(form.align);
    p.save();
    p.setClipRect(box);
    switch (field) {
        case PriceTagField::barcode: {
            // At H = 100 the bars take the top 82 px and the digits the lower 18, starting from a
            // 12 px font.
            const qreal strip = H * 0.18;
            if (form.showBarcodeText) {
                paintSampleBarcode(p, QRectF(box.left(), box.top(), box.width(), H - strip));
                drawFitted(p, QRectF(box.left(), box.bottom() - strip, box.width(), strip),
                           kSampleBarcode, H * 0.12, 400, h);
            } else {
                paintSampleBarcode(p, box);
            }
            break;
        }
        case PriceTagField::price: {
            // The hot sale layout shows 55 and no struck-out price, even when the form asks for
            // the original price.
            const bool hot = form.layout == PriceTagLayoutStyle::hotSale;
            QRectF priceBox = box;
            if (form.showOriginalPrice && !hot) {
                // At H = 100 the struck-out 149 takes the top 22 px and 129 is fitted into the 78
                // px left.
                const qreal strip = H * 0.22;
                drawFitted(p, QRectF(box.left(), box.top(), box.width(), strip),
                           samplePrice(149, form), H * 0.15, 400, h, false, 1, true);
                priceBox.setTop(box.top() + strip);
            }
            drawFitted(p, priceBox, samplePrice(hot ? 55 : 129, form), H * 0.8, 700, h);
            break;
        }
        case PriceTagField::productName:
            drawFitted(p, box, QStringLiteral("สินค้าตัวอย่าง"), H * 0.3, 700, h, true, 2);
            break;
        case PriceTagField::shopName:
            drawFitted(p, box, QStringLiteral("ร้านตัวอย่าง"), H * 0.45, 700, h);
            break;
        case PriceTagField::category:
            drawFitted(p, box, QStringLiteral("หมวดหมู่ตัวอย่าง"), H * 0.45, 400, h);
            break;
        case PriceTagField::unit:
            drawFitted(p, box, QStringLiteral("/ ขวด"), H * 0.45, 400, h);
            break;
    }
    p.restore();
}

}  // namespace korvanta
