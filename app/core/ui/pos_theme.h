#pragma once
// The one light look shared by every screen of both engines: colour roles,
// the two brand gradients, corner radii and control sizes, the Thai font
// chain, and the palette and style sheet that give standard widgets the
// look of the kit.

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>

class QApplication;
class QLabel;
class QPainter;
class QWidget;

namespace korvanta {

// Colour roles, all fully opaque.
struct PosColors {
    static constexpr QRgb crimson = 0xFFC51436;
    static constexpr QRgb deepCrimson = 0xFFA20F2D;
    static constexpr QRgb roseError = 0xFF9F1239;
    static constexpr QRgb paleRose = 0xFFFFF0F3;
    static constexpr QRgb ink = 0xFF172139;
    static constexpr QRgb slate = 0xFF526175;
    static constexpr QRgb disabledText = 0xFF536174;
    static constexpr QRgb line = 0xFFDCE2EB;
    static constexpr QRgb disabledFill = 0xFFE6EBF1;
    static constexpr QRgb page = 0xFFF3F5F9;
    static constexpr QRgb tableHead = 0xFFF7F9FC;
    static constexpr QRgb charcoal = 0xFF20242A;
    static constexpr QRgb actionRed = 0xFFC90024;
    static constexpr QRgb white = 0xFFFFFFFF;
};

enum class PosGradient { primary, header };

// A text style of the Thai font chain with only the given properties set.
struct PosTextStyle {
    std::optional<QColor> color;
    std::optional<qreal> fontSize;
    int fontWeight = 400;
    std::optional<qreal> lineHeight;

    // The chain's font with this size and weight (a base font's size when
    // none is set).
    QFont font(const QFont& base = QFont()) const;
    // Font, colour and line height on a label.
    void applyTo(QLabel* label) const;

    static PosTextStyle of(std::optional<QColor> color, qreal size, int weight = 400) {
        PosTextStyle s;
        s.color = color;
        s.fontSize = size;
        s.fontWeight = weight;
        return s;
    }
};

// What PosTheme::light gives: palette, application font and the style
// sheet of the standard widgets.
struct PosThemeData {
    QPalette palette;
    QFont font;
    QString styleSheet;
};

class PosTheme {
public:
    // Corners, touch sizes and control heights of the look.
    static constexpr int kControlRadius = 14;  // buttons, inputs, chips, record tiles
    static constexpr int kCardRadius = 18;
    static constexpr int kDialogRadius = 20;  // dialogs and form cards
    static constexpr int kMinTouch = 44;
    static constexpr int kControlHeight = 48;

    static QStringList fontFamilies();  // "NotoSansThai", "NotoSans", "Arial", "sans-serif"

    static QColor color(QRgb role) { return QColor::fromRgba(role); }
    // Runs from the top-left corner to the bottom-right corner of rect.
    static QLinearGradient gradient(PosGradient which, const QRectF& rect);

    // The whole theme; built on each call.
    static PosThemeData light();
    // Puts the theme on the application (every window of both engines).
    static void apply(QApplication& app);
    // Puts the theme on one window or widget tree.
    static void applyTo(QWidget* root);

    static PosTextStyle thai(std::optional<QColor> color = std::nullopt,
                             std::optional<qreal> fontSize = std::nullopt, int fontWeight = 400,
                             std::optional<qreal> lineHeight = std::nullopt);

    // The filled-button background: paints the primary gradient in the
    // button's rounded shape and answers true, unless the button is
    // disabled (the disabled fill shows) or its resolved colour is neither
    // crimson nor action red (a caller's own colour stays flat). The
    // resolved colour is the button's own, else the filled-button crimson.
    static bool primaryButtonBackground(QPainter& painter, const QRectF& rect, bool enabled,
                                        std::optional<QColor> ownColor, qreal radius);
};

// Qt weights from the CSS-like 100..900 scale the look is written in.
QFont::Weight posFontWeight(int cssWeight);

}  // namespace korvanta
