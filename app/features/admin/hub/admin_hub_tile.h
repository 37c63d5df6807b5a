#pragma once
// The management hubs' tile card, the grid that lays tiles out in rows of
// equal height, and the two-per-row layout of the report and product hubs.

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/ui/material_icons.h"

class QLabel;

namespace korvanta {

class PosElidedLabel;

// A white card: icon square, bold title over a grey subtitle (two lines at
// most), a chevron; the whole card runs onTap. The route is what a menu
// uses to navigate and mark the tile; the card itself only runs onTap.
class AdminHubTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinHeight = 88;

    AdminHubTile(MaterialIcon icon, const QString& title, const QString& subtitle,
                 std::function<void()> onTap, std::optional<QString> route = std::nullopt,
                 QWidget* parent = nullptr);

    MaterialIcon icon() const { return icon_; }
    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    const std::optional<QString>& route() const { return route_; }
    void tap();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    MaterialIcon icon_;
    QString title_;
    QString subtitle_;
    std::function<void()> onTap_;
    std::optional<QString> route_;
    PosElidedLabel* subtitleLabel_ = nullptr;
    bool pressed_ = false;
    bool hovered_ = false;
};

// Cells of equal width in rows of `columns`, each row as high as its tallest
// cell; missing cells of the last row stay empty. Places the cells when
// apply is true and answers the total height.
int layoutAdminHubCells(const QList<QWidget*>& cells, int columns, int width, int gap, int rowGap,
                        bool apply);

class AdminHubTileGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 10;

    AdminHubTileGrid(QList<AdminHubTile*> tiles, int columnCap,
                     std::optional<int> minTileWidth = std::nullopt, QWidget* parent = nullptr);

    // With a minimum tile width m: floor((width + 10) / (m + 10)); without
    // one the responsive columns of width; then clamped to 1..cap (cap at most 3).
    static int columnsFor(int width, int columnCap, std::optional<int> minTileWidth);
    int columns() const { return columnsFor(width(), cap_, minTileWidth_); }
    QList<AdminHubTile*> tiles() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<QPointer<AdminHubTile>> tiles_;
    int cap_;
    std::optional<int> minTileWidth_;
};

// The items in pairs: each row two equal cells 10 apart, as high as the
// taller; an odd last item shares its row with an empty cell; every row,
// the last included, is followed by 10. Narrower than two cells of 260, each
// cell has a row of its own (a phone keeps the tiles' titles whole).
QList<QWidget*> adminHubTwoColumnRows(const QList<QWidget*>& items);

}  // namespace korvanta
