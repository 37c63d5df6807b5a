/*
 * Paints a logo clipped to a rounded square, or a lettered tile when no image could be loaded.
 * load decodes the asset for the current pixel size and keeps the result; paintEvent calls it
 * every time, so a move to a screen with another pixel ratio decodes again.
 */
#include "app/core/ui/brand_logo.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QtMath>

#include "app/core/ui/asset_paths.h"
#include "app/core/ui/pos_theme.h"

namespace korvanta {

BrandLogo::BrandLogo(qreal size, const QString& assetPath, QWidget* parent)
    : QWidget(parent), size_(size), assetPath_(assetPath) {
    setObjectName(QStringLiteral("brand_logo"));
    setFixedSize(qCeil(size), qCeil(size));
    load();
}

int BrandLogo::decodeSize(qreal size, qreal devicePixelRatio) {
    // Size 32 at ratio 1 gives 64, size 96 at ratio 2 gives 192, and size 400 at ratio 1 gives
    // 384.
    return qBound(64, int(qRound(size * devicePixelRatio)), 384);
}

void BrandLogo::load() {
    const int px = decodeSize(size_, devicePixelRatioF());
    if (px == decodedAt_) return;
    // Recorded before the attempt, so a missing or broken asset is not tried again on every paint,
    // only when the pixel size changes.
    decodedAt_ = px;
    const QString path = resolveAssetPath(assetPath_);
    if (path.isEmpty()) {
        image_ = {};
        return;
    }
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer svg(path);
        if (!svg.isValid()) return;  // keeps the old frame, or the fallback
        QImage drawn(px, px, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(0, 0, px, px));
        painter.end();
        image_ = drawn;
        return;
    }
    QImageReader reader(path);
    const QSize source = reader.size();
    // A 400 x 200 source with px 100 is read at 200 x 100. If the reader cannot tell the size
    // beforehand, the image is read at full size and scaled when painted.
    if (source.isValid()) {
        // Cover: the shorter side fills px.
        const QSize scaled = source.scaled(px, px, Qt::KeepAspectRatioByExpanding);
        reader.setScaledSize(scaled);
    }
    QImage loaded = reader.read();
    // A failed reload keeps the old frame.
    if (!loaded.isNull()) image_ = loaded;
}

QStringList BrandLogo::fallbackLines() const {
    if (size_ >= 96) return {QStringLiteral("KV"), QStringLiteral("POS")};
    return {QStringLiteral("KV")};
}

// The share of the size applies only to the one-line tile: size 50 gives 14.
qreal BrandLogo::fallbackFontSize() const { return size_ >= 96 ? 22.0 : 0.28 * size_; }

QSize BrandLogo::sizeHint() const { return QSize(qCeil(size_), qCeil(size_)); }

void BrandLogo::paintEvent(QPaintEvent*) {
    load();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, size_, size_);
    QPainterPath clip;
    clip.addRoundedRect(box, 0.22 * size_, 0.22 * size_);
    p.setClipPath(clip);
    if (!image_.isNull()) {
        // Covers the box and centres the overflow. At size 100, a 200 x 100 image starts at x =
        // -50, and the clip cuts 50 from either side.
        QSizeF target = QSizeF(image_.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        QRectF dest(QPointF((size_ - target.width()) / 2, (size_ - target.height()) / 2), target);
        p.drawImage(dest, image_);
        return;
    }
    p.fillRect(box, PosTheme::color(PosColors::crimson));
    QFont f = PosTheme::thai(std::nullopt, std::nullopt, 900).font(font());
    // QFont needs a pixel size above zero, which a tiny logo could round down to.
    f.setPixelSize(qMax(1, qRound(fallbackFontSize())));
    p.setFont(f);
    p.setPen(PosTheme::color(PosColors::white));
    const QStringList lines = fallbackLines();
    const qreal lineH = 1.05 * fallbackFontSize();
    const qreal total = lineH * lines.size();
    // Centres the lines as one block: at size 96 two lines of 23.1 take 46.2, so the first starts
    // at 24.9.
    qreal y = (size_ - total) / 2;
    for (const QString& line : lines) {
        p.drawText(QRectF(0, y, size_, lineH), Qt::AlignCenter, line);
        y += lineH;
    }
}

}  // namespace korvanta
