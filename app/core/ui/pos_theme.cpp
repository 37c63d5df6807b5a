/*
 * Turns the colour roles into a palette, a font and a style sheet, and puts them on the
 * application or on one widget tree. light() builds the three parts afresh, and both apply
 * functions take them from there, so a change in it reaches either path. Text styles build their
 * fonts on the same family chain. The gradient code serves widgets that paint themselves, which
 * the style sheet does not cover.
 */
#include "app/core/ui/pos_theme.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace korvanta {
namespace {

// Gives "#C51436" for crimson. The alpha is dropped, which loses nothing as long as the roles stay
// opaque.
QString hex(QRgb c) { return QColor::fromRgba(c).name(QColor::HexRgb).toUpper(); }

// Standard widgets in the kit's look. The kit's own buttons, chips and
// tiles paint themselves; these rules cover the toolkit widgets screens use
// directly (inputs, lists, tables, menus, tooltips, scroll areas).
QString styleSheetText() {
    // The @names are placeholders, filled in below. On focus the border grows from 1 to 2 while
    // the padding shrinks from 12 to 11, so the sum stays 13 and the text does not jump. The
    // posError rules match a dynamic property; Qt does not re-evaluate such rules by itself, so a
    // widget already polished must be repolished after the property changes.
    QString s = QStringLiteral(R"(
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QDateEdit, QComboBox {
  background: @white; color: @ink; border: 1px solid @line; border-radius: 14px;
  padding: 12px 14px; min-height: 22px; selection-background-color: @paleRose;
  selection-color: @deepCrimson;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus,
QDoubleSpinBox:focus, QDateEdit:focus, QComboBox:focus { border: 2px solid @crimson; padding: 11px 13px; }
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QSpinBox:disabled,
QDoubleSpinBox:disabled, QDateEdit:disabled, QComboBox:disabled {
  background: @disabledFill; color: @disabledText;
}
QLineEdit[posError="true"] { border: 1.5px solid @roseError; }
QLineEdit[posError="true"]:focus { border: 2px solid @roseError; }
QComboBox::drop-down { border: none; width: 28px; }
QComboBox QAbstractItemView { background: @white; color: @ink; border: 1px solid @line;
  selection-background-color: @paleRose; selection-color: @deepCrimson; }
QMenu { background: @white; color: @ink; border: 1px solid @line; padding: 4px 0; }
QMenu::item { padding: 13px 20px; min-height: 22px; }
QMenu::item:selected { background: @paleRose; color: @deepCrimson; }
QToolTip { background: @ink; color: @white; border: none; padding: 4px 8px; }
QHeaderView::section { background: @tableHead; color: @ink; font-weight: 700; font-size: 14px;
  border: none; border-bottom: 1px solid @line; padding: 8px 16px; }
QTableView, QTableWidget { background: @white; color: @ink; gridline-color: @line;
  font-size: 14px; border: 1px solid @line; }
QListView, QListWidget { background: @white; color: @ink; border: none; }
QScrollArea { background: transparent; border: none; }
QDialog { background: @white; }
QCheckBox, QRadioButton { color: @ink; spacing: 8px; }
)");
    const std::pair<const char*, QRgb> roles[] = {
        {"@deepCrimson", PosColors::deepCrimson},
        {"@crimson", PosColors::crimson},
        {"@roseError", PosColors::roseError},
        {"@paleRose", PosColors::paleRose},
        {"@ink", PosColors::ink},
        {"@slate", PosColors::slate},
        {"@disabledText", PosColors::disabledText},
        {"@disabledFill", PosColors::disabledFill},
        {"@line", PosColors::line},
        {"@page", PosColors::page},
        {"@tableHead", PosColors::tableHead},
        {"@white", PosColors::white},
    };
    // This is plain text replacement in list order, so no name may begin with one replaced before
    // it: with "@line" done first, a later "@lineDark" would already read "#DCE2EBDark".
    // "@deepCrimson" is no problem, since it does not contain "@crimson" with its @ sign.
    for (const auto& [name, rgb] : roles) s.replace(QLatin1String(name), hex(rgb));
    return s;
}

QPalette lightPalette() {
    const QColor ink = QColor::fromRgba(PosColors::ink);
    const QColor white = QColor::fromRgba(PosColors::white);
    const QColor disabledText = QColor::fromRgba(PosColors::disabledText);
    QPalette p;
    // The three groups first get the same colours, so Inactive windows look like active ones.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, QColor::fromRgba(PosColors::page));
        p.setColor(group, QPalette::WindowText, ink);
        p.setColor(group, QPalette::Base, white);
        p.setColor(group, QPalette::AlternateBase, QColor::fromRgba(PosColors::tableHead));
        p.setColor(group, QPalette::Text, ink);
        p.setColor(group, QPalette::Button, white);
        p.setColor(group, QPalette::ButtonText, ink);
        p.setColor(group, QPalette::BrightText, white);
        p.setColor(group, QPalette::Highlight, QColor::fromRgba(PosColors::crimson));
        p.setColor(group, QPalette::HighlightedText, white);
        p.setColor(group, QPalette::Link, QColor::fromRgba(PosColors::crimson));
        p.setColor(group, QPalette::PlaceholderText, QColor::fromRgba(PosColors::slate));
        p.setColor(group, QPalette::ToolTipBase, ink);
        p.setColor(group, QPalette::ToolTipText, white);
        p.setColor(group, QPalette::Mid, QColor::fromRgba(PosColors::line));
        p.setColor(group, QPalette::Dark, QColor::fromRgba(PosColors::slate));
    }
    // These must follow the loop, which has just given Disabled the normal colours.
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Button, QColor::fromRgba(PosColors::disabledFill));
    p.setColor(QPalette::Disabled, QPalette::Base, QColor::fromRgba(PosColors::disabledFill));
    return p;
}

}  // namespace

// The cast relies on QFont::Weight using the same scale, with 400 as Normal and 700 as Bold.
// Values outside are clamped: 0 becomes 100 and 950 becomes 900.
QFont::Weight posFontWeight(int cssWeight) { return QFont::Weight(qBound(100, cssWeight, 900)); }

QFont PosTextStyle::font(const QFont& base) const {
    QFont f = base;
    f.setFamilies(PosTheme::fontFamilies());
    // Pixel sizes are whole and must be above zero, so 13.5 becomes 14 and 0.3 becomes 1. Without
    // a size, the base font's size stays.
    if (fontSize) f.setPixelSize(qMax(1, qRound(*fontSize)));
    f.setWeight(posFontWeight(fontWeight));
    return f;
}

// The label's current font is the base, so a style without a size keeps the label's own. Unset
// colour and line height likewise leave earlier values in place. A null label is ignored.
void PosTextStyle::applyTo(QLabel* label) const {
    if (!label) return;
    label->setFont(font(label->font()));
    if (color) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, *color);
        p.setColor(QPalette::Text, *color);
        label->setPalette(p);
    }
    // QLabel has no line height setting, so the value is only recorded as a dynamic property.
    if (lineHeight) label->setProperty("posLineHeight", *lineHeight);
}

// The order is the preference: later families step in where earlier ones are not installed or lack
// a glyph.
QStringList PosTheme::fontFamilies() {
    return {QStringLiteral("NotoSansThai"), QStringLiteral("NotoSans"), QStringLiteral("Arial"),
            QStringLiteral("sans-serif")};
}

// The end points are rect's corners in its own coordinates, so the fill must be painted in those
// same coordinates. Both variants start from one red; header reaches crimson slightly earlier, at
// 0.42 instead of 0.45, and ends darker.
QLinearGradient PosTheme::gradient(PosGradient which, const QRectF& rect) {
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0.0, QColor(0xD5, 0x1D, 0x42));
    if (which == PosGradient::primary) {
        g.setColorAt(0.45, QColor::fromRgba(PosColors::crimson));
        g.setColorAt(1.0, QColor(0xA9, 0x0D, 0x2D));
    } else {
        g.setColorAt(0.42, QColor::fromRgba(PosColors::crimson));
        g.setColorAt(1.0, QColor(0x98, 0x0C, 0x29));
    }
    return g;
}

PosThemeData PosTheme::light() {
    PosThemeData t;
    t.palette = lightPalette();
    QFont f;
    f.setFamilies(fontFamilies());
    f.setPixelSize(14);
    f.setWeight(QFont::Normal);
    t.font = f;
    t.styleSheet = styleSheetText();
    return t;
}

void PosTheme::apply(QApplication& app) {
    const PosThemeData t = light();
    app.setPalette(t.palette);
    app.setFont(t.font);
    app.setStyleSheet(t.styleSheet);
}

// Children inherit the palette and font where they have not set their own. A null root is ignored.
void PosTheme::applyTo(QWidget* root) {
    if (!root) return;
    const PosThemeData t = light();
    root->setPalette(t.palette);
    root->setFont(t.font);
    root->setStyleSheet(t.styleSheet);
}

PosTextStyle PosTheme::thai(std::optional<QColor> color, std::optional<qreal> fontSize,
                            int fontWeight, std::optional<qreal> lineHeight) {
    // The values match the fields by position. Font size and line height have the same type, so
    // reordering the fields would swap them without a compile error.
    return PosTextStyle{std::move(color), fontSize, fontWeight, lineHeight};
}

// When the answer is false nothing has been painted, and the background is left to the caller.
bool PosTheme::primaryButtonBackground(QPainter& painter, const QRectF& rect, bool enabled,
                                       std::optional<QColor> ownColor, qreal radius) {
    if (!enabled) return false;
    const QColor resolved = ownColor.value_or(QColor::fromRgba(PosColors::crimson));
    // The comparison includes alpha, so a half-transparent crimson, 0x80C51436, does not count as
    // crimson. Action red passes the test but gets the same crimson gradient.
    if (resolved.rgba() != PosColors::crimson && resolved.rgba() != PosColors::actionRed)
        return false;
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    // Save and restore keep the antialiasing hint from leaking into the caller's later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, gradient(PosGradient::primary, rect));
    painter.restore();
    return true;
}

}  // namespace korvanta
