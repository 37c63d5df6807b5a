#pragma once
// The shelf's grid as a model and a view: the model holds the shelf's
// products, the view lays them out in uniform cells, paints only the tiles
// on screen through the tile delegate and turns taps into the tiles'
// actions. A change to one tile (its photo arriving) repaints that tile.

#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <memory>

#include "app/features/common/shelf_cells.h"
#include "app/features/till/shelf/product_tile.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// ---- metrics ---------------------------------------------------------------

inline constexpr int kShelfMaxLevel = 4;
inline constexpr int kShelfSpacing = 10;
inline constexpr int kShelfMargin = 12;
inline constexpr int kShelfMaxColumns = 50;

// 120, 148, 176, 210, 248 by level (clamped to 0..4).
int shelfBaseWidth(int level);
// 1.25 for windows 900..1199 wide, else 1.55.
qreal shelfWidthFactor(int windowWidth);

struct ShelfGridMetrics {
    int columns = 1;
    qreal tileWidth = 1;
    qreal tileHeight = 1;
    bool operator==(const ShelfGridMetrics&) const = default;
};

// The standard grid for a grid of width x height in a window windowWidth
// wide; textScale is the kit's text scale.
ShelfGridMetrics standardShelfGrid(int level, bool arrange, int width, int height, int windowWidth,
                                   qreal textScale);
// The compact variant's grid.
ShelfGridMetrics compactShelfGrid(int level, int width, qreal textScale);

// ---- model -----------------------------------------------------------------

class ProductShelfModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ProductIdRole = Qt::UserRole + 1, TileKeyRole };
    // Past this many renewed records a list is taken as a new one.
    static constexpr int kMaxChangedRows = 256;

    explicit ProductShelfModel(QObject* parent = nullptr);

    // Resets the model unless the list is the one already held, or holds
    // the same products in the same places: then only the rows whose
    // records were renewed change.
    void setProducts(ShelfProducts products);
    const ShelfProducts& products() const { return products_; }
    const Product& productAt(int row) const { return products_->at(row); }
    // The row of a product id, or -1.
    int rowOf(const QString& productId) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    ShelfProducts products_;
    mutable QHash<QString, int> rows_;
    mutable bool rowsStale_ = true;
};

// ---- view ------------------------------------------------------------------

class ProductShelfView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr qint64 kLongPressMs = 500;
    static constexpr qint64 kDoubleTapMs = 400;

    struct Options {
        bool compact = false;
        bool arrange = false;
        bool wholesale = false;
        int level = 0;
        bool operator==(const Options&) const = default;
    };

    ProductShelfView(platform::EngineContext& ctx, ProductShelfModel* model,
                     QWidget* parent = nullptr);
    ~ProductShelfView() override;

    void setOptions(const Options& options);
    const Options& options() const { return options_; }
    ProductShelfModel* model() const { return model_; }

    // The compact variant's pieces above the tiles; they scroll with them.
    // The view owns the widget.
    void setLeadingWidget(QWidget* widget);
    QWidget* leadingWidget() const { return leading_; }

    ShelfGridMetrics metrics() const { return metrics_; }
    // A tile's rectangle in viewport coordinates.
    QRect tileRect(int row) const;
    // The row under a viewport point, or -1.
    int rowAt(const QPoint& point) const;
    ProductTileContext tileContext(int row) const;
    ProductTileLayout tileLayout(int row) const;
    // The part of a tile under a viewport point.
    TileHit hitAt(const QPoint& point, int* row = nullptr) const;
    // Brings a row on screen.
    void scrollToRow(int row);
    // The photo state a tile shows now (asks for the picture when needed).
    ProductTilePhoto::State photoState(int row);
    // The rows painted by the last paint (the tiles on screen).
    int lastPaintedTiles() const { return lastPainted_; }

    // The keyboard's tile and part.
    int focusRow() const { return focusRow_; }
    TileFocusPart focusPart() const { return focusPart_; }
    void setFocusTile(int row, TileFocusPart part = TileFocusPart::tile);

    // The tiles' actions; each runs what a tap on that part does.
    void addRow(int row);
    void editRow(int row);
    void moveRow(int row, int delta);
    void askRowPosition(int row);
    void previewRow(int row);

    QSize sizeHint() const override;

Q_SIGNALS:
    // The content height changed (the compact shelf sizes pieces by it).
    void layoutChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void relayout();
    int leadingHeight() const;
    int rowHeightWithSpacing() const;
    ProductTilePhoto photoFor(int row);
    void repaintRow(int row);
    void requestPhoto(const QString& url, QSize box);

    platform::EngineContext& ctx_;
    ProductShelfModel* model_;
    ProductTileDelegate delegate_;
    Options options_;
    ShelfGridMetrics metrics_;
    QPointer<QWidget> leading_;
    int pressedRow_ = -1;
    TileHit pressedHit_ = TileHit::none;
    qint64 pressedAtMs_ = -1;
    int focusRow_ = -1;
    TileFocusPart focusPart_ = TileFocusPart::none;
    int lastPainted_ = 0;
    struct Photos;
    std::unique_ptr<Photos> photos_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvanta
