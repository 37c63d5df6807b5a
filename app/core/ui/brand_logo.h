#pragma once
// The brand logo image (our own drawings, shipped as SVG resources and
// rendered at the size shown), or the crimson "KV" / "POS" tile when the
// asset is missing.

#include <QImage>
#include <QWidget>

namespace korvanta {

class BrandLogo : public QWidget {
    Q_OBJECT
public:
    inline static const QString kLogoAsset = QStringLiteral("assets/brand/korvanta-logo.svg");
    inline static const QString kMarkAsset = QStringLiteral("assets/brand/korvanta-mark.svg");

    BrandLogo(qreal size, const QString& assetPath, QWidget* parent = nullptr);

    qreal logoSize() const { return size_; }
    // Pixels the image is decoded at: size x ratio, rounded, within 64..384.
    static int decodeSize(qreal size, qreal devicePixelRatio);
    bool showsFallback() const { return image_.isNull(); }
    // The fallback's lines and their font size.
    QStringList fallbackLines() const;
    qreal fallbackFontSize() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load();
    qreal size_;
    QString assetPath_;
    QImage image_;
    int decodedAt_ = 0;
};

}  // namespace korvanta
