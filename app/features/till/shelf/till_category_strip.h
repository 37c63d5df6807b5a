#pragma once
// The row of chips above the till's shelf: the home shelf, all products and
// one chip per category, between two round buttons that scroll the row. A
// chip selects the shelf; in arrange mode the category chips are numbered,
// carry small arrows and take a typed position.

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/ui/material_icons.h"
#include "platform/time/time_source.h"

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct Category;

struct CatChipOptions {
    QString label;
    bool selected = false;
    std::function<void()> onSelect;
    std::optional<MaterialIcon> icon;
    bool arrange = false;
    bool mayMoveLeft = false;
    bool mayMoveRight = false;
    std::function<void()> onMoveLeft;
    std::function<void()> onMoveRight;
    // The position action; none on the fixed chips.
    std::function<void()> onPosition;
};

// One pill of the strip. A tap on the label runs the position action in
// arrange mode (when there is one); elsewhere on the chip it selects. A
// long press runs the position action in arrange mode only.
class CatChip : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kLongPressMs = 500;

    explicit CatChip(CatChipOptions options, QWidget* parent = nullptr);

    const CatChipOptions& options() const { return options_; }
    QLabel* label() const { return label_; }
    // The chevrons; null outside arrange mode or on a fixed chip.
    QToolButton* leftArrow() const { return left_; }
    QToolButton* rightArrow() const { return right_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CatChipOptions options_;
    QLabel* label_ = nullptr;
    QToolButton* left_ = nullptr;
    QToolButton* right_ = nullptr;
    qint64 pressedAtMs_ = -1;
};

class TillCategoryStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kScrollStep = 220;
    static constexpr int kScrollMs = 280;
    static constexpr int kButtonSize = 40;

    explicit TillCategoryStrip(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~TillCategoryStrip() override;

    // The chips in order: home, all, then the categories.
    QList<CatChip*> chips() const;
    QToolButton* scrollLeftButton() const { return leftButton_; }
    QToolButton* scrollRightButton() const { return rightButton_; }

    // The chip row's horizontal offset; the page keeps it across rebuilds.
    int scrollOffset() const;
    void setScrollOffset(int offset);
    int maxScrollOffset() const;
    // Glides the row by step (clamped to its range) over 280 ms.
    void scrollCats(int step);
    // Where a glide is heading, or none when the row is still.
    std::optional<int> scrollTarget() const;

    // The prompt "ย้ายหมวดหมู่ \"<name>\"" and the move it answers.
    void askCategoryPosition(const QString& categoryId);

    static QString moveTitle(const QString& name);

private:
    void rebuild();

    platform::EngineContext& ctx_;
    QToolButton* leftButton_ = nullptr;
    QToolButton* rightButton_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* row_ = nullptr;
    QHBoxLayout* rowLayout_ = nullptr;
    QList<CatChip*> chips_;
    void glideStep();

    platform::ScopedTimer glide_;
    std::optional<int> glideTarget_;
    int glideFrom_ = 0;
    qint64 glideStartMs_ = 0;
};

}  // namespace korvanta
