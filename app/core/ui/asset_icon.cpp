/*
 * Shows an asset image as a fixed-size square widget. The constructor loads the image once; each
 * paint then scales it and applies the tint through rendered, and a missing asset paints nothing.
 */
#include "app/core/ui/asset_icon.h"

#include <QPainter>
#include <QtMath>

#include "app/core/ui/asset_paths.h"

namespace korvanta {

AssetIcon::AssetIcon(const QString& assetPath, qreal size, std::optional<QColor> tint,
                     QWidget* parent)
    : QWidget(parent), assetPath_(assetPath), size_(size), tint_(std::move(tint)) {
    setObjectName(QStringLiteral("asset_icon"));
    setFixedSize(qCeil(size), qCeil(size));
    const QString path = resolveAssetPath(assetPath);
    if (!path.isEmpty()) image_.load(path);
}

QImage AssetIcon::tinted(const QImage& image, const QColor& color) {
    // Source-in keeps the alpha already in the image, so the format must have an alpha channel. A
    // fully opaque image becomes a solid block of color.
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    p.end();
    return out;
}

QImage AssetIcon::rendered() const {
    if (image_.isNull()) return {};
    // Rounds up, so 24.5 gives 25 pixels, and never goes below 1. The aspect ratio is ignored, so
    // an image that is not square is stretched.
    const int px = qMax(1, qCeil(size_));
    QImage scaled = image_.scaled(px, px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return tint_ ? tinted(scaled, *tint_) : scaled;
}

QSize AssetIcon::sizeHint() const { return QSize(qCeil(size_), qCeil(size_)); }

void AssetIcon::paintEvent(QPaintEvent*) {
    const QImage img = rendered();
    if (img.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, size_, size_), img);
}

AssetIcon* PosIcons::of(const QString& assetPath, const QColor& color, qreal size,
                        bool preserveColors, QWidget* parent) {
    // With a null parent the caller owns the widget.
    return new AssetIcon(assetPath, size,
                         preserveColors ? std::nullopt : std::optional<QColor>(color), parent);
}

}  // namespace korvanta
