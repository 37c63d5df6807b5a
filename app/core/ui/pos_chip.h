#pragma once
// A choice chip: white, pale rose when selected, radius 14, line border;
// an optional crimson icon before its label.

#include <QAbstractButton>
#include <optional>

#include "app/core/ui/material_icons.h"

namespace korvanta {

class PosElidedLabel;

class PosChip : public QAbstractButton {
    Q_OBJECT
public:
    // A label up to this wide is never cut (a row of chips scrolls).
    static constexpr int kWholeLabelWidth = 240;

    PosChip(const QString& label, std::optional<MaterialIcon> icon = std::nullopt,
            QWidget* parent = nullptr);
    PosElidedLabel* label() const { return label_; }
    void setLabelText(const QString& text);
    void setSelected(bool selected);
    // Swaps the glyph of a chip made with one.
    void setMaterialIcon(MaterialIcon icon);
    std::optional<MaterialIcon> materialIcon() const { return icon_; }
    bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();
    PosElidedLabel* label_;
    std::optional<MaterialIcon> icon_;
    bool selected_ = false;
};

}  // namespace korvanta
