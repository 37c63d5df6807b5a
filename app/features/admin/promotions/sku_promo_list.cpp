/*
 * Keeps the catalog's products in name order as a list model and paints each one as a tile with
 * its prices and a promotion switch. Each product is known by its slot, its position in the
 * index's list, and the order is kept as slots, so product data is read from the index at paint
 * time. A refresh compares the index with what was last read, then moves and repaints single rows
 * or makes a whole new order, on a worker when the catalog is large. The delegate and the hit test
 * share the same tile and switch geometry.
 */
#include "app/features/admin/promotions/sku_promo_list.h"

#include <QCheckBox>
#include <QCoro/QCoroTask>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "app/core/money_format.h"
#include "app/core/ui/pos_theme.h"
#include "app/services/catalog/catalog_index.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

// Past this many moved products a new order is cheaper than moving rows.
constexpr std::size_t kMaxMoves = 64;
// Past this many repainted rows one range tells the view.
constexpr std::size_t kMaxRepaints = 256;

}  // namespace

// ---- model -----------------------------------------------------------------

QString skuPromoDetail(const Product& product) {
    QString text = QStringLiteral("ปกติ %1 บาท").arg(formatSlipMoney(product.price));
    if (product.enablePromo)
        text += QStringLiteral(" · โปร %1 บาท").arg(formatSlipMoney(product.promoPrice));
    return text;
}

namespace {

// Texts the index kept as they were share their data.
bool sameText(const QString& a, const QString& b) {
    // Equal data pointers and sizes settle the usual unchanged case without reading a character;
    // other pairs still get a full comparison, so the shortcut cannot give a wrong answer.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

}  // namespace

// Builds the sort key too, which runSort avoids on the loop by filling the struct itself and
// leaving the key to the worker.
SkuPromoModel::Seen SkuPromoModel::Seen::of(const Product& p) {
    return Seen{p.id, p.name, NameOrderKey::of(p.name), p.price, p.promoPrice, p.enablePromo};
}

// A new order: what the rows show, read off the index on the loop, and
// the order made from it on a worker.
struct SkuPromoModel::Sorted {
    // Indexed by slot, as rowOf is; order is indexed by row. The version is the index's at the
    // time of the copy, so takeSorted can tell what it has missed.
    std::vector<Seen> seen;
    std::vector<int> order;
    std::vector<int> rowOf;
    int enabled = 0;
    quint64 version = 0;
};

SkuPromoModel::SkuPromoModel(const CatalogIndex& index, QObject* parent, platform::Timers* timers)
    : QAbstractListModel(parent),
      index_(index),
      timers_(timers),
      waits_(std::make_shared<platform::WaitScope>(QStringLiteral("promotion list"))) {}

// Ends any wait that runSort is parked in. The task holds its own share of the scope, so the scope
// can outlive the model.
SkuPromoModel::~SkuPromoModel() { waits_->end(); }

// Equal names fall back to the slot number, so no two slots tie: of slots 3 and 7 with the same
// name, 3 comes first. That gives each slot exactly one place for the binary search in refresh.
bool SkuPromoModel::before(const std::vector<Seen>& seen, int a, int b) {
    const Seen& x = seen[std::size_t(a)];
    const Seen& y = seen[std::size_t(b)];
    const int c = NameOrderKey::compare(x.key, y.key);
    return c != 0 ? c < 0 : a < b;
}

// Makes rowOf_ the inverse of order_: an order of {2, 0, 1} gives {1, 2, 0}. It must run after a
// change to order_ and before the next lookup by slot.
void SkuPromoModel::placeRows() {
    rowOf_.assign(seen_.size(), -1);
    for (std::size_t r = 0; r < order_.size(); ++r) rowOf_[std::size_t(order_[r])] = int(r);
}

// Reads and sorts everything on the calling thread. The caller sets version_ and enabled_, which
// this leaves alone.
void SkuPromoModel::reset(const QList<Product>& products) {
    beginResetModel();
    seen_.clear();
    seen_.reserve(std::size_t(products.size()));
    for (const Product& p : products) seen_.push_back(Seen::of(p));
    order_.resize(seen_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = int(i);
    std::sort(order_.begin(), order_.end(), [this](int a, int b) { return before(a, b); });
    placeRows();
    ++resets_;
    endResetModel();
}

void SkuPromoModel::startSort() {
    auto work = std::make_shared<Sorted>();
    // Serials only count up, so a finished task can tell whether it is still the awaited one.
    // Setting this before the task starts makes sorting() true at once, and refresh then holds
    // back.
    sortSerial_ = ++lastSerial_;
    platform::detach(runSort(QPointer<SkuPromoModel>(this), std::move(work), sortSerial_),
                     QStringLiteral("promotion list order"));
}

// Static, with a guarded pointer, because the task can outlive the model: self is tested again
// after each suspension before it is used.
QCoro::Task<void> SkuPromoModel::runSort(QPointer<SkuPromoModel> self, std::shared_ptr<Sorted> work,
                                         quint64 serial) {
    // Only copies of the texts leave the loop: a worker holding the index's
    // list would make the index's next change copy the whole catalog here.
    // The copy is made in slices (a whole catalog's at once held the loop
    // for tens of milliseconds); a change to the index meanwhile starts it
    // again.
    constexpr qsizetype kClockEvery = 256;
    platform::LoopSlice slice;
    qsizetype at = 0;
    while (true) {
        // Fetched again on each turn, since the index may have changed during the yield and a
        // reference kept across it could be stale.
        const QList<Product>& products = self->index_.products();
        const quint64 version = self->index_.versionBesidesSortOrders();
        if (at == 0 || version != work->version) {
            work->seen.clear();
            work->seen.reserve(std::size_t(products.size()));
            work->version = version;
            at = 0;
        }
        for (; at < products.size(); ++at) {
            // The clock is read only at every 256th product. Without timers there is nothing to
            // yield to, so the copy runs in one go and the dereference below is never reached.
            if (self->timers_ && at % kClockEvery == 0 && slice.due()) break;
            const Product& p = products[at];
            // The empty key is filled on the worker, which keeps that work off the loop.
            work->seen.push_back({p.id, p.name, {}, p.price, p.promoPrice, p.enablePromo});
        }
        // True only when the whole list was copied, since the slice break above leaves with
        // products still to go. An empty catalog ends here at once.
        if (at == products.size()) break;
        const std::shared_ptr<platform::WaitScope> waits = self->waits_;
        try {
            co_await platform::yieldToLoop(*self->timers_, waits);
        } catch (const platform::StateError&) {
            // The model went; what was copied goes with the task.
        }
        if (!self || self->sortSerial_ != serial) {
            platform::freeOnWorker(std::move(work));
            co_return;
        }
        slice.restart();
    }
    // The worker touches only the copied data, never the model or the index. Each chunk writes the
    // keys of its own slots, so the chunks need no lock, and sorting starts once all keys are
    // there.
    work = co_await platform::onWorker<std::shared_ptr<Sorted>>([work] {
        std::vector<Seen>& seen = work->seen;
        platform::forEachChunk(qsizetype(seen.size()), [&seen](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i) {
                Seen& s = seen[std::size_t(i)];
                s.key = NameOrderKey::of(s.name);
            }
        });
        work->order.resize(seen.size());
        for (std::size_t i = 0; i < seen.size(); ++i) work->order[i] = int(i);
        std::sort(work->order.begin(), work->order.end(),
                  [&seen](int a, int b) { return before(seen, a, b); });
        work->rowOf.assign(seen.size(), -1);
        for (std::size_t r = 0; r < work->order.size(); ++r)
            work->rowOf[std::size_t(work->order[r])] = int(r);
        work->enabled = int(
            std::count_if(seen.cbegin(), seen.cend(), [](const Seen& s) { return s.enablePromo; }));
        return work;
    });
    // A closed tab or a newer order drops this one, freed off the loop.
    if (!self || self->sortSerial_ != serial) {
        platform::freeOnWorker(std::move(work));
        co_return;
    }
    self->takeSorted(std::move(*work));
    // takeSorted swapped the vectors, so this now holds the model's former rows, and they too are
    // freed off the loop.
    platform::freeOnWorker(std::move(work));
}

void SkuPromoModel::takeSorted(Sorted&& sorted) {
    // Must be cleared before the refresh below, which returns early while an order is on its way.
    sortSerial_ = 0;
    beginResetModel();
    std::swap(seen_, sorted.seen);
    std::swap(order_, sorted.order);
    std::swap(rowOf_, sorted.rowOf);
    enabled_ = sorted.enabled;
    ++resets_;
    endResetModel();
    // Revisions that came while the order was made are followed now, row by row.
    const quint64 now = index_.versionBesidesSortOrders();
    // The version of the copy, not the current one: with the current one stored, refresh would
    // find nothing new and the changes made since the copy would stay unseen.
    version_ = sorted.version;
    if (now != version_) refresh();
}

void SkuPromoModel::refresh() {
    // A revision that changed no product (or only sort numbers) shows the same.
    const quint64 version = index_.versionBesidesSortOrders();
    // One order at a time: what comes meanwhile is followed once it is in.
    if (sorting()) return;
    // The first call always goes on, even if the index's version equals the initial 0, because no
    // rows have been read yet.
    if (resets_ > 0 && version == version_) return;
    version_ = version;
    const QList<Product>& products = index_.products();
    const std::size_t n = std::size_t(products.size());
    // The products read last time. If n is larger, the extra ones at the end are taken as new; if
    // it is smaller, something was removed and a new order is needed.
    const std::size_t m = seen_.size();
    // One pass: the same products in the same slots, which of them were
    // renamed or show other prices, and how many have the promotion on.
    bool sameSlots = resets_ > 0 && n >= m;
    std::vector<int> moved;
    std::vector<int> repaint;
    std::atomic<bool> otherSlots{false};
    std::atomic<int> enabledSeen{0};
    std::mutex found;
    // May run on several threads at once, so each call gathers into its own lists and takes the
    // lock once at the end, or not at all when its range is unchanged.
    const auto walk = [&](qsizetype from, qsizetype to) {
        std::vector<int> movedHere;
        std::vector<int> repaintHere;
        int on = 0;
        for (qsizetype i = from; i < to; ++i) {
            // Another chunk found a different product in a slot, so this result is void. The count
            // left incomplete here is not used: both ways to a new order count again.
            if (otherSlots.load(std::memory_order_relaxed)) return;
            const Product& p = products[i];
            const Seen& seen = seen_[std::size_t(i)];
            if (!sameText(p.id, seen.id)) {
                otherSlots = true;
                return;
            }
            on += p.enablePromo ? 1 : 0;
            // A renamed product is listed only as moved, even if its prices changed too, because
            // its row is taken out and put back with fresh data.
            if (!sameText(p.name, seen.name))
                movedHere.push_back(int(i));
            else if (!seen.looksSame(p))
                repaintHere.push_back(int(i));
        }
        enabledSeen += on;
        if (movedHere.empty() && repaintHere.empty()) return;
        const std::lock_guard lock(found);
        moved.insert(moved.end(), movedHere.begin(), movedHere.end());
        repaint.insert(repaint.end(), repaintHere.begin(), repaintHere.end());
    };
    if (sameSlots) {
        // A large catalog's walk is shared with the workers while the loop
        // waits for it: the index cannot change meanwhile, and the walk
        // takes a few milliseconds instead of tens.
        if (qsizetype(m) >= workerProducts_)
            platform::forEachChunk(qsizetype(m), walk);
        else
            walk(0, qsizetype(m));
        sameSlots = !otherSlots;
        // Chunks finish in no fixed order; sorting puts the slots in ascending order again.
        std::sort(moved.begin(), moved.end());
        std::sort(repaint.begin(), repaint.end());
    }
    int enabled = enabledSeen;
    // With 60 renamed and 4 new products the sum is 64 and rows are moved; one more makes a new
    // order. The slot test must come first: n - m is unsigned and would wrap if products had been
    // removed.
    if (!sameSlots || moved.size() + (n - m) > kMaxMoves) {
        if (products.size() >= workerProducts_) {
            startSort();
            return;
        }
        reset(products);
        enabled_ = int(std::count_if(products.cbegin(), products.cend(),
                                     [](const Product& p) { return p.enablePromo; }));
    } else {
        // Renamed products leave their rows (last row first) and come back
        // at their new place, with the new ones.
        std::vector<int> rows;
        // rowOf_ still matches order_ here, so all rows are looked up before the first one is
        // erased. Going from the last row down keeps the rest valid: removing row 5 leaves row 2
        // where it was.
        for (int slot : moved) rows.push_back(rowOf_[std::size_t(slot)]);
        std::sort(rows.begin(), rows.end(), std::greater<>());
        for (int row : rows) {
            beginRemoveRows({}, row, row);
            order_.erase(order_.begin() + row);
            endRemoveRows();
        }
        // New names go in only after their slots have left order_. Changed earlier, they would
        // leave order_ unsorted under the binary search below.
        for (int slot : moved) seen_[std::size_t(slot)] = Seen::of(products[slot]);
        for (std::size_t i = m; i < n; ++i) {
            // The text must be in seen_ before the slot is placed, because the comparison reads it
            // from there. Adding the slot to moved lets the loop below insert new and renamed
            // products alike.
            seen_.push_back(Seen::of(products[qsizetype(i)]));
            moved.push_back(int(i));
        }
        for (int slot : moved) {
            // Slots still waiting are not in order_, so the search always runs over a sorted list.
            const auto at = std::lower_bound(order_.begin(), order_.end(), slot,
                                             [this](int a, int b) { return before(a, b); });
            const int row = int(at - order_.begin());
            beginInsertRows({}, row, row);
            order_.insert(at, slot);
            endInsertRows();
        }
        // Rows have shifted and new slots have no entry yet, so the inverse is rebuilt before the
        // repaints below look up their rows.
        if (!moved.empty()) placeRows();
        for (int slot : repaint) seen_[std::size_t(slot)] = Seen::of(products[slot]);
        if (repaint.size() > kMaxRepaints) {
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        } else {
            for (int slot : repaint) {
                const QModelIndex at = index(rowOf_[std::size_t(slot)]);
                Q_EMIT dataChanged(at, at);
            }
        }
        // The walk counted only the first m products; the new ones are added here.
        for (std::size_t i = m; i < n; ++i) enabled += products[qsizetype(i)].enablePromo ? 1 : 0;
        enabled_ = enabled;
    }
}

// The value overrides the product's own switch until clearPending is called. A product with no row
// is still remembered, but nothing is repainted.
void SkuPromoModel::setPending(const QString& productId, bool on) {
    pending_.insert(productId, on);
    if (const int row = rowOf(productId); row >= 0) Q_EMIT dataChanged(index(row), index(row));
}

void SkuPromoModel::clearPending(const QString& productId) {
    if (!pending_.remove(productId)) return;
    if (const int row = rowOf(productId); row >= 0) Q_EMIT dataChanged(index(row), index(row));
}

// The row must be in range, as slotOf does not check it. The result refers into the index's list
// or to a shared empty product, so it should not be kept across a change to the index.
const Product& SkuPromoModel::productAt(int row) const {
    static const Product none;
    const QList<Product>& products = index_.products();
    const int slot = slotOf(row);
    // A stale row (the index changed while the tab was hidden) shows nothing.
    if (slot >= products.size() || products[slot].id != seen_[std::size_t(slot)].id) return none;
    return products[slot];
}

bool SkuPromoModel::switchOn(int row) const {
    const Product& p = productAt(row);
    return pending_.value(p.id, p.enablePromo);
}

// A linear search through order_ rather than rowOf_, so it also answers correctly while refresh is
// in the middle of moving rows. Gives -1 for an unknown product.
int SkuPromoModel::rowOf(const QString& productId) const {
    for (std::size_t r = 0; r < order_.size(); ++r)
        if (seen_[std::size_t(order_[r])].id == productId) return int(r);
    return -1;
}

QList<Product> SkuPromoModel::products() const {
    QList<Product> out;
    out.reserve(qsizetype(order_.size()));
    // A stale row adds an empty product, so positions in the result still match the rows.
    for (int r = 0; r < rowCount(); ++r) out.append(productAt(r));
    return out;
}

int SkuPromoModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(order_.size());
}

QVariant SkuPromoModel::data(const QModelIndex& index, int role) const {
    // productAt does not check its row, so rows past the end are stopped here.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Product& p = productAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return p.name;
        case DetailRole:
        case Qt::AccessibleDescriptionRole:
            return skuPromoDetail(p);
        case Qt::CheckStateRole:
            return switchOn(index.row()) ? Qt::Checked : Qt::Unchecked;
        case ProductIdRole:
            return p.id;
        default:
            return {};
    }
}

Qt::ItemFlags SkuPromoModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
}

// ---- view ------------------------------------------------------------------

namespace {

constexpr int kPadX = 16;
constexpr int kPadY = 8;
constexpr int kTrailingGap = 8;
constexpr int kTextGap = 2;
constexpr int kEndRoom = 16;

QFont titleFont() { return PosTheme::thai(std::nullopt, 15, 600).font(); }
QFont detailFont() { return PosTheme::thai(std::nullopt, 13).font(); }
// Line height is 1.4 times the font size, rounded up: 21 for size 15 and 19 for size 13.
int lineOf(qreal size) { return int(std::ceil(size * 1.4)); }

// The two lines, their gap and the padding need 21 + 2 + 19 + 16 = 58 pixels; the touch target
// with its padding can ask for more.
int tileHeight() {
    return std::max(
        {48, PosTheme::kMinTouch + 2 * kPadY, lineOf(15) + kTextGap + lineOf(13) + 2 * kPadY});
}

QRect tileIn(const QRect& item) { return PosRowListView::framedTileIn(item); }

// The switch's touch area, a 44-pixel square at the tile's end.
QRect switchIn(const QRect& tile) { return PosRowListView::trailingTouchIn(tile, kPadX); }

// Draws rows without a widget for each: the text comes from the model and the switch from the
// style of the view's one hidden check box.
class SkuPromoRowDelegate : public QStyledItemDelegate {
public:
    explicit SkuPromoRowDelegate(SkuPromoListView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {1, PosRowListView::framedRowHeight(tileHeight())};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int row = index.row();
        const Product& product = view_->products()->productAt(row);
        const QRect tile = tileIn(option.rect);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The tile looks pressed only for a press on the row part; a press on the switch sinks
        // just the switch, further down.
        PosRowListView::paintTile(
            *p, tile, true,
            view_->pressedRow() == row && view_->pressedPart() == PosRowListView::kRowPart);

        const QRect touch = switchIn(tile);
        QCheckBox* look = view_->switchLook();
        QStyleOptionButton box;
        box.initFrom(look);
        const int w = look->style()->pixelMetric(QStyle::PM_IndicatorWidth, &box, look);
        const int h = look->style()->pixelMetric(QStyle::PM_IndicatorHeight, &box, look);
        // QRect::right() is the last pixel inside, hence the + 1. A touch area from 300, 44 wide,
        // has right() 343, so a 40-pixel indicator starts at 304 and ends flush at 343.
        box.rect = QRect(touch.right() + 1 - w, touch.center().y() - h / 2 + 1, w, h);
        // Replaces the state taken from the hidden check box, which says nothing about this row.
        box.state = QStyle::State_Enabled |
                    (view_->products()->switchOn(row) ? QStyle::State_On : QStyle::State_Off);
        if (view_->pressedRow() == row && view_->pressedPart() == SkuPromoListView::kSwitchPart)
            box.state |= QStyle::State_Sunken;
        look->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, p, look);

        const int left = tile.left() + kPadX;
        // Text stops short of the switch, and the minimum of 1 keeps the width positive in a very
        // narrow tile.
        const int width = std::max(1, box.rect.left() - kTrailingGap - left);
        const int th = lineOf(15);
        const int dh = lineOf(13);
        // Centres both lines as one block of 42 pixels: in a tile 58 high starting at 0 the centre
        // is 28, so the text starts at 8.
        const int top = tile.center().y() + 1 - (th + kTextGap + dh) / 2;
        const QFont title = titleFont();
        const QFont detail = detailFont();
        p->setFont(title);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(
            QRect(left, top, width, th), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(title).elidedText(product.name.simplified(), Qt::ElideRight, width));
        p->setFont(detail);
        p->setPen(PosTheme::color(PosColors::slate));
        p->drawText(
            QRect(left, top + th + kTextGap, width, dh), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(detail).elidedText(skuPromoDetail(product), Qt::ElideRight, width));
        p->restore();
    }

private:
    SkuPromoListView* view_;
};

}  // namespace

// The check box is never shown and only lends its style and metrics to the delegate. The view does
// not take ownership of the model, which must outlive its use here.
SkuPromoListView::SkuPromoListView(SkuPromoModel* model, QWidget* parent)
    : PosRowListView(parent), model_(model), look_(new QCheckBox(this)) {
    look_->hide();
    look_->setAttribute(Qt::WA_DontShowOnScreen);
    setItemDelegate(new SkuPromoRowDelegate(this));
    setModel(model);
    setEndRoom(kEndRoom - 8);
    setCursor(Qt::PointingHandCursor);
}

// In viewport coordinates, so it changes with scrolling; a row out of range gives a null
// rectangle, which switchRect passes on.
QRect SkuPromoListView::tileRect(int row) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    return tileIn(visualRect(model_->index(row)));
}

QRect SkuPromoListView::switchRect(int row) const {
    const QRect tile = tileRect(row);
    return tile.isNull() ? QRect() : switchIn(tile);
}

// Uses the same geometry as painting, so the parts match what is drawn. The space around a tile
// belongs to no part, and the switch is tested before the rest of the tile because it lies inside
// it.
int SkuPromoListView::rowPartAt(int, const QRect& rowRect, const QPoint& point) const {
    const QRect tile = tileIn(rowRect);
    if (!tile.contains(point)) return kNoPart;
    return switchIn(tile).contains(point) ? kSwitchPart : kRowPart;
}

}  // namespace korvanta
