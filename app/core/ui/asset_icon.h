#pragma once
// Image icons from the application's assets, optionally tinted.

#include <QColor>
#include <QImage>
#include <QWidget>
#include <optional>

namespace korvanta {

class AssetIcon : public QWidget {
    Q_OBJECT
public:
    AssetIcon(const QString& assetPath, qreal size, std::optional<QColor> tint = std::nullopt,
              QWidget* parent = nullptr);
    QString assetPath() const { return assetPath_; }
    std::optional<QColor> tint() const { return tint_; }
    // The image as drawn: scaled to size x size pixels and, with a tint,
    // recoloured through its alpha. Null when the asset is missing.
    QImage rendered() const;
    // Source-in recolouring: only the image's shape shows, in color.
    static QImage tinted(const QImage& image, const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString assetPath_;
    qreal size_;
    std::optional<QColor> tint_;
    QImage image_;
};

class PosIcons {
public:
    inline static const QString qr = QStringLiteral("assets/icons/qr.png");
    inline static const QString search = QStringLiteral("assets/icons/search.png");

    // An icon of path and size, tinted with color unless preserveColors.
    static AssetIcon* of(const QString& assetPath, const QColor& color, qreal size,
                         bool preserveColors = false, QWidget* parent = nullptr);
};

}  // namespace korvanta
