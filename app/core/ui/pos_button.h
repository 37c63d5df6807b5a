#pragma once
// The kit's buttons, painted in the theme's look: filled (the crimson
// gradient), outlined, text and elevated.

#include <QAbstractButton>
#include <QColor>
#include <QMargins>
#include <QSize>
#include <functional>
#include <optional>

#include "app/core/ui/material_icons.h"

namespace korvanta {

enum class PosButtonKind { filled, outlined, text, elevated };

class PosButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PosButton(PosButtonKind kind, const QString& text = {}, QWidget* parent = nullptr);

    PosButtonKind kind() const { return kind_; }
    // A background of the caller's own; a filled button given a colour other
    // than crimson or action red is painted flat in it.
    void setBackgroundColor(std::optional<QColor> color);
    std::optional<QColor> backgroundColor() const { return background_; }
    void setForegroundColor(std::optional<QColor> color);
    void setMaterialIcon(std::optional<MaterialIcon> icon, int size = 18);
    void setMinimumTouchSize(QSize size);
    void setContentPadding(QMargins padding);
    void setLabelFont(int pixelSize, int weight);
    // Pressing runs the callback; none disables the button.
    void setOnPressed(std::function<void()> callback);

    // What the button paints as background and text for its current state.
    QColor resolvedForeground() const;
    bool paintsGradient() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false;
    PosButtonKind kind_;
    std::optional<QColor> background_;
    std::optional<QColor> foreground_;
    std::optional<MaterialIcon> materialIcon_;
    int iconSize_ = 18;
    QSize minSize_;
    QMargins padding_;
    int labelSize_;
    int labelWeight_;
    bool hovered_ = false;
    std::function<void()> onPressed_;
};

}  // namespace korvanta
