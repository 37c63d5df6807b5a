/*
 * Places, paints and drives the grid of product tiles in one scrolling widget, with the model
 * behind it and a screen-reader tree beside it. relayout caches column and tile sizes in metrics_;
 * tileRect maps a row to its rectangle and rowAt maps back, and painting, hit testing and
 * accessibility go through them. It must therefore run after a change of options, size, leading
 * widget or row count. Photos arrive asynchronously and repaint their tiles. Taps, keys and
 * screen-reader actions end in the same row methods, which check the row and pass the work on to
 * the till, the shelf order or a detached coroutine.
 */
#include "app/features/till/shelf/shelf_grid.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/product_edit_page.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/ui_time.h"
#include "app/features/common/thumbs/product_thumb.h"
#include "app/features/till/shelf/shelf_position_prompt.h"
#include "app/features/till/shelf_order.h"
#include "app/features/till/till_controller.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/media/product_image_loader.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// The table has five entries, so kShelfMaxLevel may not exceed 4. Levels outside the range take
// the nearest end: -1 gives 120.
int shelfBaseWidth(int level) {
    static constexpr int kBase[] = {120, 148, 176, 210, 248};
    return kBase[std::clamp(level, 0, kShelfMaxLevel)];
}

// Windows from 900 to 1199 wide use the smaller factor. At level 2 the widest tile aimed for is
// 176 × 1.25 = 220 there, and 176 × 1.55 = 272.8 in narrower and wider windows.
qreal shelfWidthFactor(int windowWidth) {
    return windowWidth >= 900 && windowWidth < 1200 ? 1.25 : 1.55;
}

namespace {

// Columns of at most maxTile wide that fill width; a grid narrower than its
// margins still gets one column at least 1 wide.
std::pair<int, qreal> fillColumns(int width, qreal maxTile, int maxColumns) {
    // Rounding the column count up makes tiles shrink to fill the width instead of leaving a gap:
    // a quotient of 2.3 gives 3 columns. The lower clamp keeps the division below from meeting
    // zero or a negative count when the width is less than the margins; the upper one lets tiles
    // grow past maxTile on very wide shelves.
    const qreal inner = width - 2 * kShelfMargin;
    int n = int(std::ceil(inner / (maxTile + kShelfSpacing)));
    n = std::clamp(n, 1, maxColumns);
    const qreal w = (inner - kShelfSpacing * (n - 1)) / n;
    // A positive width keeps the column pitch positive, and rowAt divides by it.
    return {n, std::max<qreal>(1, w)};
}

}  // namespace

ShelfGridMetrics standardShelfGrid(int level, bool arrange, int width, int height, int windowWidth,
                                   qreal textScale) {
    const int l = std::clamp(level, 0, kShelfMaxLevel);
    const qreal e = shelfBaseWidth(l) * shelfWidthFactor(windowWidth);
    const auto [n, w] = fillColumns(width, e, kShelfMaxColumns);
    // Width divided by height, so a smaller ratio means a taller tile. At a high level a 210 wide
    // tile is 250 high normally and about 309 while arranging.
    const qreal r = arrange ? (l > 1 ? 0.68 : 0.62) : (l > 0 ? 0.84 : 0.78);
    // The least height that leaves room for the texts and the fixed parts: 42 + 27.5 + 210 = 279.5
    // at scale 1 in a wide window. Only the text terms grow with the text scale.
    const qreal m = 2.8 * 15 * textScale + 2.5 * 11 * textScale + (windowWidth >= 900 ? 210 : 204);
    // A 156 wide tile at level 0 would be 200 high and is raised to 279.5. The upper bound is the
    // viewport's height, but never below m, because std::clamp is undefined when its bounds are
    // reversed.
    const qreal h = std::clamp(w / r, m, std::max<qreal>(height, m));
    return {n, w, h};
}

ShelfGridMetrics compactShelfGrid(int level, int width, qreal textScale) {
    // Levels 0 to 4 give 288 to 595.2, all within the clamp.
    const qreal limit = std::clamp(shelfBaseWidth(level) * 2.4, 240.0, 600.0);
    const auto [n, w] = fillColumns(width, limit, std::numeric_limits<int>::max());
    // The height follows the text scale alone, not the level or the width: 140.4 at scale 1 and
    // 155 at 1.25. There is no cap on columns.
    return {n, w, 2.6 * 14 * textScale + 2 * 11 * textScale + 82};
}

ProductShelfModel::ProductShelfModel(QObject* parent)
    : QAbstractListModel(parent), products_(std::make_shared<const ShelfList>()) {}

void ProductShelfModel::setProducts(ShelfProducts products) {
    // A null list becomes an empty one, so products_ can be read everywhere without a check.
    if (!products) products = std::make_shared<const ShelfList>();
    if (products == products_) return;
    // The same products in the same places with a few records renewed (a
    // sale's stock, a price): those rows change, the rest stay as they are.
    const QList<ShelfList::Record>& next = products->entries();
    const QList<ShelfList::Record>& held = products_->entries();
    // An equal length alone proves nothing; each differing position must also hold the same id. At
    // most kMaxChangedRows rows may differ, and one more falls through to the reset.
    if (next.size() == held.size() && !next.isEmpty()) {
        QList<int> changed;
        bool same = true;
        for (qsizetype i = 0; i < next.size() && same; ++i) {
            if (next[i] == held[i]) continue;
            same = next[i]->id == held[i]->id && changed.size() < kMaxChangedRows;
            changed.append(int(i));
        }
        if (same) {
            // The new list goes in before the signals, because their receivers read the model.
            // held refers to the old list and must not be used past this point. Ids and places are
            // unchanged, so the row index stays valid and rowsStale_ is left alone.
            products_ = std::move(products);
            for (const int row : changed) Q_EMIT dataChanged(index(row), index(row));
            return;
        }
    }
    beginResetModel();
    products_ = std::move(products);
    // Set before endResetModel, since anything answering the reset may already call rowOf.
    rowsStale_ = true;
    endResetModel();
}

// The id index is built on the first lookup after a reset, so resets that nobody queries cost
// nothing. An unknown id gives -1; if an id occurred twice, the later row would win.
int ProductShelfModel::rowOf(const QString& productId) const {
    if (rowsStale_) {
        rows_.clear();
        rows_.reserve(products_->size());
        for (int i = 0; i < products_->size(); ++i) rows_.insert(products_->at(i).id, i);
        rowsStale_ = false;
    }
    return rows_.value(productId, -1);
}

int ProductShelfModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invalid root index has rows.
    return parent.isValid() ? 0 : int(products_->size());
}

QVariant ProductShelfModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= products_->size()) return {};
    const Product& p = products_->at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return p.name;
        case ProductIdRole:
            return p.id;
        case TileKeyRole:
            return productTileKey(p);
        default:
            return {};
    }
}

// ---- view ------------------------------------------------------------------

namespace {

// Photo lookup in the cache and the load itself both use this box; they have to ask for the same
// size.
constexpr QSize kPhotoBox(240, 240);

}  // namespace

// Declared ahead for the constructor. Its body needs the accessible classes, which come after the
// view's own methods.
void installShelfGridAccessibility();

// Photo states by address; the pictures themselves stay in the loader's
// memory cache, so only what is on screen costs memory here.
struct ProductShelfView::Photos {
    QHash<QString, ProductTilePhoto::State> states;
};

ProductShelfView::ProductShelfView(platform::EngineContext& ctx, ProductShelfModel* model,
                                   QWidget* parent)
    : QAbstractScrollArea(parent), ctx_(ctx), model_(model), photos_(std::make_unique<Photos>()) {
    // Comes first so the factory is in place before anything can ask for this view's accessible
    // interface.
    installShelfGridAccessibility();
    setObjectName(QStringLiteral("product_shelf_grid"));
    setAccessibleName(QStringLiteral("สินค้า"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(false);
    verticalScrollBar()->setSingleStep(40);
    // Row numbers may name other products after a reset. Forgetting the pressed row makes the
    // coming mouse release do nothing, instead of acting on whatever moved under the pointer.
    // Focus stays on its row number, pulled back to the last one if the shelf shrank: row 9 of a
    // shelf now 4 long becomes 3, and an empty shelf gives -1.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        pressedRow_ = -1;
        if (focusRow_ >= model_->rowCount()) focusRow_ = model_->rowCount() - 1;
        relayout();
        viewport()->update();
    });
    // Renewed records change neither the number of rows nor the tile size, so a repaint is enough.
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) {
                for (int row = first.row(); row <= last.row(); ++row) repaintRow(row);
            });
}

ProductShelfView::~ProductShelfView() { *alive_ = false; }

void ProductShelfView::setOptions(const Options& options) {
    // Equal options return early, which spares a layout pass and its layoutChanged signal.
    if (options == options_) return;
    options_ = options;
    relayout();
    viewport()->update();
}

// The view takes ownership: the widget becomes a child of the viewport and the one it replaces is
// deleted later. Null removes the leading widget and moves the tiles up to the top.
void ProductShelfView::setLeadingWidget(QWidget* widget) {
    if (leading_ == widget) return;
    if (leading_) leading_->deleteLater();
    leading_ = widget;
    if (widget) {
        widget->setParent(viewport());
        widget->show();
        widget->installEventFilter(this);  // its height follows its content
    }
    relayout();
}

// Asked for the current viewport width, since wrapping content gets taller as the view narrows.
// The result is not cached; tileRect, rowAt and painting all call this, so they agree with each
// other.
int ProductShelfView::leadingHeight() const {
    if (!leading_) return 0;
    const int w = viewport()->width();
    const int h =
        leading_->hasHeightForWidth() ? leading_->heightForWidth(w) : leading_->sizeHint().height();
    return std::max(h, leading_->minimumHeight());
}

int ProductShelfView::rowHeightWithSpacing() const {
    // Rounds the tile height before adding the gap, exactly as tileRect does. Lines are thus a
    // whole number of pixels apart and no error builds up far down a long shelf.
    return int(std::lround(metrics_.tileHeight)) + kShelfSpacing;
}

void ProductShelfView::relayout() {
    const int width = viewport()->width();
    const QSize window = PosResponsive::windowSize(this);
    const qreal scale = PosResponsive::textScale(this);
    // Everything below, including the row pitch, reads metrics_, so it is computed first.
    metrics_ = options_.compact ? compactShelfGrid(options_.level, width, scale)
                                : standardShelfGrid(options_.level, options_.arrange, width,
                                                    viewport()->height(), window.width(), scale);
    const int count = model_->rowCount();
    // Rounds up: 10 products in 4 columns take (10 + 3) / 4 = 3 lines.
    const int rows = count == 0 ? 0 : (count + metrics_.columns - 1) / metrics_.columns;
    const int lead = leadingHeight();
    // The last line has no gap after it but gets the bottom margin instead. Without products only
    // the leading widget scrolls.
    const int content =
        lead + (rows == 0 ? 0 : rows * rowHeightWithSpacing() - kShelfSpacing + kShelfMargin);
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // A shorter range can pull the scroll value back, so the leading widget is placed after this
    // with the value that remains.
    bar->setRange(0, std::max(0, content - viewport()->height()));
    if (leading_) leading_->setGeometry(0, -bar->value(), width, lead);
    Q_EMIT layoutChanged();
}

// The rectangle is in viewport coordinates, so a tile scrolled off the top has a negative y. A row
// outside the model gives a null rectangle, which callers test for.
QRect ProductShelfView::tileRect(int row) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    const int n = metrics_.columns;
    const int col = row % n;
    const int line = row / n;
    const qreal pitch = metrics_.tileWidth + kShelfSpacing;
    // Both edges are rounded from the exact column position rather than adding up rounded widths.
    // Neighbouring tiles may differ by a pixel, but the last column does not drift.
    const int x0 = int(std::lround(kShelfMargin + col * pitch));
    const int x1 = int(std::lround(kShelfMargin + col * pitch + metrics_.tileWidth));
    const int y = leadingHeight() + line * rowHeightWithSpacing() - verticalScrollBar()->value();
    return QRect(x0, y, std::max(1, x1 - x0), int(std::lround(metrics_.tileHeight)));
}

int ProductShelfView::rowAt(const QPoint& point) const {
    const int y = point.y() + verticalScrollBar()->value() - leadingHeight();
    if (y < 0 || point.x() < kShelfMargin) return -1;
    const int line = y / rowHeightWithSpacing();
    const qreal pitch = metrics_.tileWidth + kShelfSpacing;
    const int col = int((point.x() - kShelfMargin) / pitch);
    if (col >= metrics_.columns) return -1;
    const int row = line * metrics_.columns + col;
    if (row >= model_->rowCount()) return -1;
    // The division only finds the cell; this check rejects the gap after a tile and settles points
    // at rounded edges.
    return tileRect(row).contains(point) ? row : -1;
}

// Built anew on each call, so a change of session or staff rights counts from the next paint or
// tap. A row outside the model leaves canEdit at its default of false.
ProductTileContext ProductShelfView::tileContext(int row) const {
    ProductTileContext c;
    c.form = productTileForm(options_.compact, options_.arrange);
    c.narrow = PosResponsive::windowSize(this).width() < 900;
    c.textScale = PosResponsive::textScale(this);
    c.arrange = options_.arrange;
    c.wholesale = options_.wholesale;
    c.position = row;
    c.length = model_->rowCount();
    if (row >= 0 && row < model_->rowCount()) {
        platform::ProviderContainer& cells = ctx_.providers();
        // Held in a local so that the raw pointer passed below stays valid during the call.
        const SessionPtr session = cells.read(sessionProvider);
        c.canEdit = productTileCanEdit(model_->productAt(row), session.get(),
                                       cells.read(staffPermissionsProvider), options_.arrange);
    }
    return c;
}

// Painting, hit testing and the screen-reader rectangles share this pairing of layout and context.
ProductTileLayout ProductShelfView::tileLayout(int row) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    return layoutProductTile(model_->productAt(row), tileRect(row), tileContext(row));
}

TileHit ProductShelfView::hitAt(const QPoint& point, int* rowOut) const {
    const int row = rowAt(point);
    // The row is reported even when it is -1, so a caller never reads a leftover value.
    if (rowOut) *rowOut = row;
    if (row < 0) return TileHit::none;
    return hitProductTile(tileLayout(row), tileContext(row), point);
}

// Scrolls the least distance that shows the tile and leaves a fully visible one alone. At scroll
// value 300, a tile whose top is at -40 moves the bar to 260.
void ProductShelfView::scrollToRow(int row) {
    const QRect r = tileRect(row);
    if (r.isNull()) return;
    QScrollBar* bar = verticalScrollBar();
    if (r.top() < 0)
        bar->setValue(bar->value() + r.top());
    else if (r.bottom() > viewport()->height())
        bar->setValue(bar->value() + r.bottom() - viewport()->height() + kShelfMargin);
}

// A row outside the model clears the focus. Otherwise the tile is also scrolled into view, which
// is what the keyboard needs.
void ProductShelfView::setFocusTile(int row, TileFocusPart part) {
    if (row < 0 || row >= model_->rowCount()) {
        focusRow_ = -1;
        focusPart_ = TileFocusPart::none;
    } else {
        if (focusRow_ >= 0) repaintRow(focusRow_);
        focusRow_ = row;
        focusPart_ = part;
        scrollToRow(row);
    }
    viewport()->update();
}

// Runs during painting, so pictures are requested only for tiles that get painted or are asked
// about through photoState. The order matters: the loader's cache, then the remembered state, then
// the refusal check, and only then a new request.
ProductTilePhoto ProductShelfView::photoFor(int row) {
    ProductTilePhoto photo;
    const ProductTileForm form = productTileForm(options_.compact, options_.arrange);
    const std::optional<QString> url = productTilePhotoUrl(model_->productAt(row), form);
    if (!url) return photo;
    ProductImageLoader& loader = productImageLoaderOf(ctx_);
    const QImage hit = loader.cached(*url, kPhotoBox);
    if (!hit.isNull()) {
        photo.state = ProductTilePhoto::State::shown;
        photo.image = hit;
        return photo;
    }
    auto it = photos_->states.find(*url);
    // A remembered loading stops a second request on every repaint, and a remembered failure is
    // not tried again by this view. A remembered shown with nothing in the cache means the picture
    // was dropped, so it goes on to a new request.
    if (it != photos_->states.end() && it.value() != ProductTilePhoto::State::shown) {
        photo.state = it.value();
        return photo;
    }
    // A refused source is recorded as failed without ever reaching the loader's load call.
    if (ProductImageLoader::sourceOf(*url) == ProductImageLoader::Source::refused) {
        photos_->states.insert(*url, ProductTilePhoto::State::failed);
        photo.state = ProductTilePhoto::State::failed;
        return photo;
    }
    // Evicted or never asked for: ask again.
    photos_->states.insert(*url, ProductTilePhoto::State::loading);
    photo.state = ProductTilePhoto::State::loading;
    requestPhoto(*url, kPhotoBox);
    return photo;
}

// Not a plain getter: it goes through photoFor and can start a load.
ProductTilePhoto::State ProductShelfView::photoState(int row) {
    if (row < 0 || row >= model_->rowCount()) return ProductTilePhoto::State::none;
    return photoFor(row).state;
}

void ProductShelfView::requestPhoto(const QString& url, QSize box) {
    // The view may be destroyed while the load is waiting. The weak pointer and the QPointer let
    // the coroutine find that out.
    std::weak_ptr<bool> alive = alive_;
    QPointer<ProductShelfView> self(this);
    platform::detach(
        platform::runOwned(
            [self, alive, url, box, &loader = productImageLoaderOf(ctx_)]() -> QCoro::Task<void> {
                const QImage image = co_await loader.load(url, box);
                // Nothing may be read through self between the wait and this check.
                if (alive.expired() || !self) co_return;
                // A null image is how a failed load shows itself. For a good one only the state is
                // kept; the repaint takes the picture from the cache.
                self->photos_->states.insert(url, image.isNull() ? ProductTilePhoto::State::failed
                                                                 : ProductTilePhoto::State::shown);
                // Only the tiles of this address repaint.
                const ProductTileForm form =
                    productTileForm(self->options_.compact, self->options_.arrange);
                const int count = self->model_->rowCount();
                const int first = self->rowAt(QPoint(kShelfMargin + 1, 0));
                const int start = std::max(0, first < 0 ? 0 : first - self->metrics_.columns);
                const int visibleRows =
                    self->viewport()->height() / std::max(1, self->rowHeightWithSpacing()) + 3;
                const int end = std::min(count, start + (visibleRows + 1) * self->metrics_.columns);
                for (int r = start; r < end; ++r)
                    if (productTilePhotoUrl(self->model_->productAt(r), form) == url)
                        self->repaintRow(r);
            }),
        QStringLiteral("shelf photo load"));
}

void ProductShelfView::repaintRow(int row) {
    const QRect r = tileRect(row);
    // The focus border is 2 wide on a card inset by 0.5, so it reaches half a pixel beyond the
    // tile. The two extra pixels cover that and the smoothed edges.
    if (!r.isNull()) viewport()->update(r.adjusted(-2, -2, 2, 2));
}

QSize ProductShelfView::sizeHint() const { return {600, 400}; }

bool ProductShelfView::eventFilter(QObject* watched, QEvent* event) {
    // The layout asks for a new pass when the leading widget's content changes, which may move
    // every tile. A replaced widget still waiting for deletion is ignored, as it no longer equals
    // leading_.
    if (watched == leading_ && event->type() == QEvent::LayoutRequest) relayout();
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ProductShelfView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const int count = model_->rowCount();
    lastPainted_ = 0;
    if (count == 0) return;
    const QRect dirty = event->rect();
    const int pitch = rowHeightWithSpacing();
    // Distance from the first tile line to the top of the viewport, negative while the leading
    // widget is still in view.
    const int top = verticalScrollBar()->value() - leadingHeight();
    const int firstLine = std::max(0, (top + dirty.top()) / pitch);
    const int lastLine = std::max(0, (top + dirty.bottom()) / pitch);
    const int n = metrics_.columns;
    for (int line = firstLine; line <= lastLine; ++line) {
        for (int col = 0; col < n; ++col) {
            const int row = line * n + col;
            // Rows only rise in this loop, so the first one past the end finishes the whole paint.
            if (row >= count) return;
            const QRect rect = tileRect(row);
            if (!rect.intersects(dirty)) continue;
            const ProductTileContext c = tileContext(row);
            const Product& product = model_->productAt(row);
            const ProductTileLayout layout = layoutProductTile(product, rect, c);
            // The focus mark shows only while the view has keyboard focus, though focusRow_ is
            // kept meanwhile.
            const TileFocusPart focus =
                hasFocus() && row == focusRow_ ? focusPart_ : TileFocusPart::none;
            delegate_.paint(p, product, layout, c, photoFor(row), row == pressedRow_, focus);
            ++lastPainted_;
        }
    }
}

void ProductShelfView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Width sets the columns, and in the standard shelf the height limits the tiles.
    relayout();
}

void ProductShelfView::scrollContentsBy(int, int) {
    // The tiles are painted at their scrolled place, but the leading widget is a real child and
    // has to be moved by hand.
    if (leading_) leading_->move(0, -verticalScrollBar()->value());
    viewport()->update();
}

bool ProductShelfView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        int row = -1;
        // Tiles are not widgets, so the tooltip is found by hit testing. Only add and pencil have
        // one; elsewhere any tooltip still showing is hidden.
        const TileHit hit = hitAt(help->pos(), &row);
        QString tip;
        if (row >= 0 && hit == TileHit::add) tip = productTileAddTooltip(model_->productAt(row));
        if (row >= 0 && hit == TileHit::pencil)
            tip = productTileEditTooltip(model_->productAt(row));
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ProductShelfView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    int row = -1;
    // The press only records part, row and time; the release decides what happens. A press outside
    // the tiles leaves pressedRow_ at -1, which the release ignores.
    pressedHit_ = hitAt(event->position().toPoint(), &row);
    pressedRow_ = row;
    pressedAtMs_ = uiClock(this).elapsedMs();
    if (row >= 0) {
        // Sets the focus directly instead of calling setFocusTile, which could scroll a
        // half-visible tile and put another part under the pointer before the release.
        focusRow_ = row;
        focusPart_ = pressedHit_ == TileHit::pencil ? TileFocusPart::pencil : TileFocusPart::tile;
        repaintRow(row);
    }
    event->accept();
}

void ProductShelfView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || pressedRow_ < 0) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    const int row = pressedRow_;
    const TileHit pressed = pressedHit_;
    const qint64 held = uiClock(this).elapsedMs() - pressedAtMs_;
    // Cleared before any action runs, since an action may change the model or open a window.
    pressedRow_ = -1;
    pressedHit_ = TileHit::none;
    repaintRow(row);
    int releasedRow = -1;
    const TileHit released = hitAt(event->position().toPoint(), &releasedRow);
    event->accept();
    // Sliding onto another tile or off the grid cancels the tap.
    if (releasedRow != row) return;
    // The long press has no timer: it is measured at the release and needs the photo at both ends.
    // On a standard tile a shorter press there adds the product.
    if (pressed == TileHit::photo && released == TileHit::photo && held >= kLongPressMs) {
        previewRow(row);
        return;
    }
    const bool arrows = options_.arrange;
    switch (released) {
        case TileHit::pencil:
            return;  // one tap only shields the tile; a double tap edits
        case TileHit::back:
            moveRow(row, -1);
            return;
        case TileHit::forward:
            moveRow(row, +1);
            return;
        case TileHit::position:
            askRowPosition(row);
            return;
        case TileHit::add:
            addRow(row);
            return;
        case TileHit::body:
        case TileHit::photo:
            if (arrows)
                askRowPosition(row);
            else
                addRow(row);
            return;
        // A disabled arrow swallows the tap, so the first tile's back arrow does not open the
        // position prompt.
        case TileHit::inert:
        case TileHit::none:
            return;
    }
}

void ProductShelfView::mouseDoubleClickEvent(QMouseEvent* event) {
    int row = -1;
    if (event->button() == Qt::LeftButton &&
        hitAt(event->position().toPoint(), &row) == TileHit::pencil) {
        // The release that follows the double click must find no pressed row, or it would be
        // handled as another tap.
        pressedRow_ = -1;
        event->accept();
        editRow(row);
        return;
    }
    // A quick second tap elsewhere is one more tap.
    mousePressEvent(event);
}

void ProductShelfView::keyPressEvent(QKeyEvent* event) {
    const int count = model_->rowCount();
    if (count == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const int n = metrics_.columns;
    // With no tile focused the arrow keys count from row 0. The clamp also covers a focus row
    // beyond the end.
    const int row = std::clamp(focusRow_, 0, count - 1);
    // Targets are held inside the shelf: with 10 products in 4 columns, Down from row 7 aims at 11
    // and lands on 9.
    auto moveTo = [&](int target) { setFocusTile(std::clamp(target, 0, count - 1)); };
    switch (event->key()) {
        case Qt::Key_Left:
            moveTo(row - 1);
            break;
        case Qt::Key_Right:
            moveTo(row + 1);
            break;
        case Qt::Key_Up:
            moveTo(row - n);
            break;
        case Qt::Key_Down:
            moveTo(row + n);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Without a focused tile the first press only focuses row 0, so the key never adds a
            // product the user has not seen marked.
            if (focusRow_ < 0) {
                setFocusTile(0);
            } else if (focusPart_ == TileFocusPart::pencil) {
                editRow(row);
            } else if (options_.arrange) {
                askRowPosition(row);
            } else {
                addRow(row);
            }
            break;
        default:
            QAbstractScrollArea::keyPressEvent(event);
            return;
    }
    event->accept();
}

bool ProductShelfView::focusNextPrevChild(bool next) {
    // Tab reaches the focused tile's pencil before leaving the grid.
    if (hasFocus() && focusRow_ >= 0 && tileContext(focusRow_).canEdit) {
        // Only these two steps stay within the grid. Tab does not walk from tile to tile, which is
        // left to the arrow keys.
        if (next && focusPart_ == TileFocusPart::tile) {
            setFocusTile(focusRow_, TileFocusPart::pencil);
            return true;
        }
        if (!next && focusPart_ == TileFocusPart::pencil) {
            setFocusTile(focusRow_, TileFocusPart::tile);
            return true;
        }
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// ---- accessibility ---------------------------------------------------------

namespace {

// One painted part (a tile, or a tile's pencil) seen by a screen reader.
// It names its product by id, so a reorder never points it at another one.
class ShelfPartAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ShelfPartAccessible(ProductShelfView* view, QString productId, bool pencil)
        : view_(view), productId_(std::move(productId)), pencil_(pencil) {}

    // Turns false when the product leaves the shelf, and for a pencil also when the right to edit
    // goes or arranging starts.
    bool isValid() const override { return view_ && row() >= 0 && (!pencil_ || editable()); }
    // No QObject stands behind a painted part, so parent, window and rectangle are all answered
    // through the view.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override { return !pencil_ && editable() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return childCount() == 1 && child == this->child(0) ? 0 : -1;
    }
    QString text(QAccessible::Text t) const override {
        const int r = row();
        if (r < 0) return {};
        const Product& p = view_->model()->productAt(r);
        if (pencil_) {
            if (t == QAccessible::Name) return productTileEditLabel(p);
            if (t == QAccessible::Description) return QString::fromUtf8(kProductTileEditHint);
            return {};
        }
        if (t == QAccessible::Name) {
            const ProductTileContext c = view_->tileContext(r);
            // Row 2 reads as "3" and the name while arranging, since its place is what matters
            // then; otherwise the name is followed by the price in the shelf's wholesale mode.
            return c.arrange ? QStringLiteral("%1 %2").arg(r + 1).arg(p.name)
                             : p.name + QLatin1Char(' ') +
                                   productTilePriceText(productTilePrice(p, c.wholesale));
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const int r = row();
        if (r < 0) return {};
        const ProductTileLayout l = view_->tileLayout(r);
        const QRect local = pencil_ ? l.pencil : l.tile;
        // Screen readers expect screen coordinates, while the layout is in the viewport's.
        return QRect(view_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.focusable = true;
        s.focused = view_ && view_->hasFocus() && view_->focusRow() == row() &&
                    view_->focusPart() == (pencil_ ? TileFocusPart::pencil : TileFocusPart::tile);
        // rect() is in screen coordinates, so it is shifted back before being compared with the
        // viewport.
        s.offscreen = view_ && !view_->viewport()->rect().intersects(rect().translated(
                                   -view_->viewport()->mapToGlobal(QPoint(0, 0))));
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast has to happen before the pointer becomes void*, because the action interface is
        // the second base and sits at a different address from the object itself.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        const int r = row();
        // Does what a tap on the tile would do. The pencil needs one action here rather than two
        // quick taps.
        if (name != pressAction() || r < 0) return;
        if (pencil_)
            view_->editRow(r);
        else if (view_->options().arrange)
            view_->askRowPosition(r);
        else
            view_->addRow(r);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Looked up on each call, so the part follows its product through reorders. -1 means the view
    // or the product is gone.
    int row() const { return view_ ? view_->model()->rowOf(productId_) : -1; }
    bool editable() const {
        const int r = row();
        return r >= 0 && view_->tileContext(r).canEdit;
    }

    QPointer<ProductShelfView> view_;
    QString productId_;
    bool pencil_;
};

// The grid's screen-reader view: one button per tile on screen, each with
// its pencil as a child.
class ShelfGridAccessible : public QAccessibleWidget {
public:
    explicit ShelfGridAccessible(ProductShelfView* view)
        : QAccessibleWidget(view, QAccessible::List) {}
    ~ShelfGridAccessible() override {
        // Registered interfaces belong to Qt's accessibility cache, so they are removed by id
        // rather than deleted directly.
        for (QAccessible::Id id : std::as_const(parts_)) QAccessible::deleteAccessibleInterface(id);
    }

    // Children are counted over the tiles on screen: with rows 8 to 15 showing, child 0 is row 8.
    int childCount() const override { return int(visibleRows().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<int> rows = visibleRows();
        if (index < 0 || index >= rows.size()) return nullptr;
        return part(view()->model()->productAt(rows.at(index)).id, false);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const QList<int> rows = visibleRows();
        for (int i = 0; i < rows.size(); ++i)
            if (this->child(i) == child) return i;
        return -1;
    }
    // Hands out one interface per product and part, remembered by its id. indexOfChild compares
    // pointers, so making a new object each time would break it. The prefixes keep a tile and its
    // pencil apart under the same product id.
    QAccessibleInterface* part(const QString& productId, bool pencil) const {
        const QString key = (pencil ? QStringLiteral("e:") : QStringLiteral("t:")) + productId;
        if (auto it = parts_.constFind(key); it != parts_.constEnd())
            return QAccessible::accessibleInterface(*it);
        auto* made = new ShelfPartAccessible(view(), productId, pencil);
        parts_.insert(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }

private:
    ProductShelfView* view() const { return static_cast<ProductShelfView*>(widget()); }
    QList<int> visibleRows() const {
        QList<int> rows;
        ProductShelfView* v = view();
        const int count = v->model()->rowCount();
        const QRect area = v->viewport()->rect();
        // Starts at the first tile line in view. If the probe point falls in a gap, rowAt gives -1
        // and the scan begins at row 0, which is slower but finds the same rows.
        const int first =
            std::max(0, v->rowAt(QPoint(kShelfMargin + 1, std::max(0, v->tileRect(0).top()))));
        for (int r = first; r < count; ++r) {
            const QRect t = v->tileRect(r);
            // Tile tops never decrease with the row, so nothing further down can be in view.
            if (t.top() > area.bottom()) break;
            if (t.intersects(area)) rows << r;
        }
        return rows;
    }
    mutable QHash<QString, QAccessible::Id> parts_;
};

QAccessibleInterface* ShelfPartAccessible::parent() const {
    if (!view_) return nullptr;
    // The cast relies on shelfGridFactory, which makes a ShelfGridAccessible for a
    // ProductShelfView.
    auto* grid = static_cast<ShelfGridAccessible*>(QAccessible::queryAccessibleInterface(view_));
    return pencil_ ? grid->part(productId_, false) : grid;
}

QAccessibleInterface* ShelfPartAccessible::child(int index) const {
    if (index != 0 || childCount() != 1) return nullptr;
    auto* grid = static_cast<ShelfGridAccessible*>(QAccessible::queryAccessibleInterface(view_));
    return grid->part(productId_, true);
}

QAccessibleInterface* shelfGridFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<ProductShelfView*>(object)) return new ShelfGridAccessible(view);
    // Null tells Qt to go on to its other factories for objects that are not this grid.
    return nullptr;
}

}  // namespace

void installShelfGridAccessibility() {
    // A function-local static runs its initialiser once, so further views do not install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(shelfGridFactory);
        return true;
    }();
    (void)installed;
}

// ---- actions ---------------------------------------------------------------

void ProductShelfView::addRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    // A copy, because a reference into the model's list would not outlive a change of list during
    // the add.
    const Product product = model_->productAt(row);
    tillController(ctx_.providers()).addProduct(product);
}

namespace {

// The arguments are taken by value so that they live in the coroutine's frame after the caller has
// returned.
QCoro::Task<void> editProduct(QPointer<ProductShelfView> self, platform::EngineContext* ctx,
                              QString productId) {
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr session = cells.read(sessionProvider);
    // Read by id at the moment of editing. A product no longer in the index, or a closed session,
    // ends the edit quietly.
    const std::optional<Product> fresh = cells.read(catalogIndexProvider).byId(productId);
    if (!session || !fresh) co_return;
    // The tile may be stale: the copy in the index decides.
    if (!productTileCanEdit(*fresh, session.get(), cells.read(staffPermissionsProvider), false))
        co_return;
    co_await openProductEditPage(self, *fresh);
}

QCoro::Task<void> askPosition(QPointer<ProductShelfView> self, platform::EngineContext* ctx,
                              QString productId, QString title, int current, int count) {
    // The prompt counts from 1 and the shelf order from 0, so an answer of 3 moves the product to
    // index 2.
    const std::optional<int> p = co_await promptMovePosition(self, current, count, title);
    // While the prompt was open the user may have cancelled, the view may have gone or the engine
    // may have begun to end. The product is named by id, so a reorder in the meantime does not
    // move a different one.
    if (!p || !self || ctx->isEnding()) co_return;
    moveShelfProductToIndex(ctx->providers(), productId, *p - 1);
}

}  // namespace

void ProductShelfView::editRow(int row) {
    // Refuses while arranging, whichever way the call came; editProduct therefore passes false for
    // that argument.
    if (row < 0 || row >= model_->rowCount() || options_.arrange) return;
    platform::detach(
        editProduct(QPointer<ProductShelfView>(this), &ctx_, model_->productAt(row).id),
        QStringLiteral("shelf product edit"));
}

void ProductShelfView::moveRow(int row, int delta) {
    if (row < 0 || row >= model_->rowCount()) return;
    // Copied before the move, which can replace the list the product sits in.
    const QString id = model_->productAt(row).id;
    moveShelfProductByDelta(ctx_.providers(), id, delta);
}

void ProductShelfView::askRowPosition(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    // A reference is enough here: the id and title are copied into the coroutine as it is called.
    // The current place is passed counted from 1.
    const Product& product = model_->productAt(row);
    platform::detach(askPosition(QPointer<ProductShelfView>(this), &ctx_, product.id,
                                 productTileMoveTitle(product), row + 1, model_->rowCount()),
                     QStringLiteral("shelf product position"));
}

void ProductShelfView::previewRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    // The same form as the tile's own photo, so the preview opens the address the tile tried.
    // Without an address a long press does nothing.
    const ProductTileForm form = productTileForm(options_.compact, options_.arrange);
    const std::optional<QString> url = productTilePhotoUrl(model_->productAt(row), form);
    if (!url) return;
    platform::detach(showProductImagePreview(this, *url), QStringLiteral("product image preview"));
}

}  // namespace korvanta
