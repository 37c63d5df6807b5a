/*
 * Turns icon code points into glyphs of the icon font, painted directly, rendered into a QIcon or
 * shown as a label's text. Each way gets its font from materialIconFont, which looks up the family
 * on every call, so icons made before the fonts are registered use the fallback name.
 */
#include "app/core/ui/material_icons.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "app/core/ui/fonts.h"

namespace korvanta {

QFont materialIconFont(int pixelSize) {
    QFont f(materialIconsFamily());
    // Qt accepts only pixel sizes above 0, so 0 or less becomes 1.
    f.setPixelSize(qMax(1, pixelSize));
    // Keeps Qt from borrowing a missing glyph from another font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

void paintMaterialIcon(QPainter& painter, const QRectF& rect, MaterialIcon icon,
                       const QColor& color, int pixelSize) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(materialIconFont(pixelSize));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, QString(QChar(char16_t(icon))));
    painter.restore();
}

QIcon materialIconImage(MaterialIcon icon, const QColor& color, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintMaterialIcon(p, QRectF(0, 0, size, size), icon, color, size);
    p.end();
    return QIcon(pm);
}

QLabel* materialIconLabel(MaterialIcon icon, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(QString(QChar(char16_t(icon))), parent);
    label->setFont(materialIconFont(size));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    // Two pixels of room on each side: size 24 gives a 28 by 28 label.
    label->setFixedSize(size + 4, size + 4);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace korvanta
