#pragma once
// The till's product shelf: a header line with the product count, the size
// controls and the arrange toggle above the grid of product tiles or a
// message when the shelf is empty. Everything it shows lives in the shelf
// cells and the device's size store; it holds no state of its own.
//
// The standard shelf sits below the page's search block and category strip;
// the compact one scrolls the page's header pieces together with the tiles.

#include <QList>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "app/core/ui/material_icons.h"

class QAbstractButton;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class ProductShelfModel;
class ProductShelfView;

// Minus, the level shown 1..5, plus; a disabled button does nothing.
class ShelfSizeControls : public QWidget {
    Q_OBJECT
public:
    ShelfSizeControls(int level, int maxLevel, std::function<void()> smaller,
                      std::function<void()> larger, QWidget* parent = nullptr);
    void setLevel(int level);
    QToolButton* minusButton() const { return minus_; }
    QToolButton* plusButton() const { return plus_; }
    QLabel* levelLabel() const { return label_; }

private:
    QToolButton* minus_;
    QLabel* label_;
    QToolButton* plus_;
    int maxLevel_;
};

// A 32 × 32 arrow button: brand red when enabled, 25 % of the dark text
// colour and inert when not.
class ArrangeArrow : public QToolButton {
    Q_OBJECT
public:
    ArrangeArrow(MaterialIcon icon, bool enabled, std::function<void()> action,
                 QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MaterialIcon icon_;
};

class ProductShelf : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSizeNoticeMs = 4000;
    static constexpr int kArrangeNoticeMs = 1000;

    // headerPieces: the page's pieces scrolled above the compact shelf (the
    // shelf takes them over); ignored by the standard shelf.
    ProductShelf(platform::EngineContext& ctx, bool compact = false,
                 QList<QWidget*> headerPieces = {}, QWidget* parent = nullptr);
    ~ProductShelf() override;

    bool isCompact() const { return compact_; }
    // The size level shown, 0..4.
    int level() const;
    // Stores a new level; a refused write shows the notice, the level stays.
    void setSize(int level);
    void toggleArrange();

    ProductShelfView* view() const { return view_; }
    ProductShelfModel* model() const { return model_; }
    QLabel* countLabel() const { return count_; }
    ShelfSizeControls* sizeControls() const { return size_; }
    QAbstractButton* arrangeButton() const { return arrange_; }
    // The empty message's widget while the shelf is empty, else null.
    QWidget* emptyMessage() const;

    // The count text of the header line.
    static QString countText(const QString& query, const QString& shelfKey, int count,
                             bool arrange);

private:
    void rebuild();
    QWidget* makeHeaderLine();
    QWidget* makeEmptyMessage(bool ready, const QString& key, const QString& query,
                              int catalogCount);
    void placeEmptyMessage(QWidget* message);

    platform::EngineContext& ctx_;
    bool compact_;
    ProductShelfModel* model_ = nullptr;
    ProductShelfView* view_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* count_ = nullptr;
    ShelfSizeControls* size_ = nullptr;
    QAbstractButton* arrange_ = nullptr;
    QStackedWidget* stack_ = nullptr;  // standard: the view or the message
    QWidget* leading_ = nullptr;       // compact: pieces, header, message
    QVBoxLayout* leadingLayout_ = nullptr;
    QWidget* empty_ = nullptr;
    QString emptySignature_;
};

}  // namespace korvanta
