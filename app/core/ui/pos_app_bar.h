#pragma once
// Page chrome: the app bar, its back button and its crimson action buttons.

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/ui/material_icons.h"

namespace korvanta {

class PosElidedLabel;

// A 44 x 44 button whose face is a 36 x 36 crimson square (radius 10) with
// a white icon.
class PosAppBarIconButton : public QAbstractButton {
    Q_OBJECT
public:
    PosAppBarIconButton(MaterialIcon icon, std::function<void()> onPressed, const QString& tooltip,
                        int iconSize = 24, QWidget* parent = nullptr);
    MaterialIcon materialIcon() const { return icon_; }
    int iconPixelSize() const { return iconSize_; }
    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false;
    MaterialIcon icon_;
    int iconSize_;
    std::function<void()> onPressed_;
};

// Arrow-back button; by default a back action on the nearest navigator.
class PosBackButton : public QWidget {
    Q_OBJECT
public:
    explicit PosBackButton(std::function<void()> onPressed = {},
                           std::optional<QString> tooltip = std::nullopt, bool fixedSlot = false,
                           QWidget* parent = nullptr);
    PosAppBarIconButton* button() const { return button_; }
    // The toolkit's back tooltip in the application's language.
    static QString defaultTooltip();

private:
    void pressed();
    std::function<void()> onPressed_;
    PosAppBarIconButton* button_;
};

// Holds one child whose plain icon buttons (QToolButton) take the app-bar
// action look: 44 x 44 crimson squares with white icons.
class PosAppBarActions : public QWidget {
    Q_OBJECT
public:
    explicit PosAppBarActions(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return child_; }
    static QString iconStyleSheet();

private:
    QWidget* child_;
};

struct PosChromeAppBarOptions {
    std::function<void()> onBack;  // none: the back button's default
    QList<QWidget*> actions;
    bool centerTitle = false;
    std::optional<QColor> backgroundColor;
    std::optional<qreal> elevation;
};

// Row of back button, title (two lines at most) and actions, 64 high, over
// a 1-pixel line.
class PosChromeAppBar : public QWidget {
    Q_OBJECT
public:
    explicit PosChromeAppBar(const QString& title, PosChromeAppBarOptions options = {},
                             QWidget* parent = nullptr);
    static constexpr int kHeight = 64;

    PosBackButton* backButton() const { return back_; }
    PosElidedLabel* titleLabel() const { return title_; }
    QColor backgroundColor() const { return background_; }
    int actionCount() const { return int(actions_.size()); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PosBackButton* back_;
    PosElidedLabel* title_;
    QList<QPointer<PosAppBarActions>> actions_;
    QColor background_;
};

}  // namespace korvanta
