#pragma once
// Glyphs of the MaterialIcons icon font the kit draws.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace korvanta {

enum class MaterialIcon : char16_t {
    arrowBack = 0xE5C4,
    close = 0xE5CD,
    storefront = 0xEA12,
    science = 0xEA4B,
    calendarToday = 0xE935,
    dateRange = 0xE916,
    expandMore = 0xE5CF,
    check = 0xE5CA,
};

// The icon font at a pixel size.
QFont materialIconFont(int pixelSize);
// Draws the glyph centred in rect.
void paintMaterialIcon(QPainter& painter, const QRectF& rect, MaterialIcon icon,
                       const QColor& color, int pixelSize);
// The glyph as an icon of size x size pixels.
QIcon materialIconImage(MaterialIcon icon, const QColor& color, int size);

}  // namespace korvanta
