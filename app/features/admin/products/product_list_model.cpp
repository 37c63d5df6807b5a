/*
 * Turns a product list and its stock counts into the admin's sortable, filterable product list and
 * paints it. The catalog works out per product the values used to sort and filter it, and from
 * then on speaks of products by place, their position in its product list. A caller asks it for
 * the visible places under a category and sort, then hands those places with the same catalog to
 * the model's show. The model compares product ids with what it held and tells the view only what
 * changed, or resets. The view's delegate paints straight from the model's current catalog, so
 * places and catalog have to be replaced together.
 */
#include "app/features/admin/products/product_list_model.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/core/money_format.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/thumbs/product_thumb.h"
#include "platform/async/workers.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// ---- sorts and categories --------------------------------------------------

QString productSortLabel(ProductSort sort) {
    // There is no default case, so a compiler can warn when a sort is added without a label.
    switch (sort) {
        case ProductSort::updatedAt:
            return QStringLiteral("วันที่แก้ไข");
        case ProductSort::name:
            return QStringLiteral("ชื่อ");
        case ProductSort::cost:
            return QStringLiteral("ราคาต้นทุน");
        case ProductSort::price:
            return QStringLiteral("ราคาขาย");
        case ProductSort::stock:
            return QStringLiteral("สต็อก");
        case ProductSort::unit:
            return QStringLiteral("หน่วย");
    }
    return {};
}

// The two text sorts start from the lowest text; the date and the number sorts start with the
// newest or largest first.
bool productSortStartsAscending(ProductSort sort) {
    return sort == ProductSort::name || sort == ProductSort::unit;
}

// The prefixes keep an id and a name of the same text apart: id "5" gives "id:5", name "5" gives
// "name:5". The id wins when both are set, and one made only of spaces counts as absent.
QString productCategoryKey(const Product& product) {
    const QString id = product.categoryId.value_or(QString()).trimmed();
    if (!id.isEmpty()) return QStringLiteral("id:") + id;
    const QString name = product.categoryName.value_or(QString()).trimmed();
    if (!name.isEmpty()) return QStringLiteral("name:") + name;
    return QStringLiteral("uncategorized");
}

// Only the name counts here, so a product with a category id but no name keeps its own "id:" key
// while it reads as having no category.
QString productCategoryLabel(const Product& product) {
    const QString name = product.categoryName.value_or(QString()).trimmed();
    return name.isEmpty() ? QStringLiteral("ไม่มีหมวดหมู่") : name;
}

namespace {

// Thai and ASCII text without capitals is its own lower case: most names
// keep their shared text.
QString lowered(const QString& text) {
    // One character outside the two ranges, or one capital A to Z, sends the whole text through
    // toLower; otherwise the returned string shares the data of the one passed in.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool unchanged =
            (u < 0x80 && !(u >= u'A' && u <= u'Z')) || (u >= 0x0E00 && u <= 0x0E7F);
        if (!unchanged) return text.toLower();
    }
    return text;
}

// Catalogs from this size share the making of their keys among the workers.
constexpr qsizetype kChunkedKeys = 4096;

// -1, 0 or 1.
template <typename T>
int threeWay(const T& a, const T& b) {
    // Needs only operator< of T, so it serves strings, integers and doubles alike; 0 means that
    // neither is less.
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Every array built here runs parallel to products_: element k belongs to the product at place k.
// onWorker is to be true only when the caller is itself on a worker, as it lets the filling be
// shared out.
ProductListCatalog::ProductListCatalog(QList<Product> products, QHash<QString, double> stock,
                                       bool onWorker)
    : products_(std::move(products)) {
    const qsizetype n = products_.size();
    // The counts are copied out, not shared: a shared ledger table would
    // make the ledger's next write copy every count on the event loop.
    stock_.resize(std::size_t(n));
    // The arrays get their full size before the filling, so chunks running at once write to
    // separate elements and nothing is reallocated under them. labels_ is a hash that could not be
    // shared that way, so it is filled afterwards in one loop.
    categoryKeys_.resize(std::size_t(n));
    names_.resize(std::size_t(n));
    units_.resize(std::size_t(n));
    updated_.resize(std::size_t(n));
    const auto fill = [this, &stock](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const Product& p = products_.at(i);
            const std::size_t k = std::size_t(i);
            // A product the ledger has no count for shows and sorts as 0.
            stock_[k] = stock.value(p.id, 0.0);
            categoryKeys_[k] = productCategoryKey(p);
            names_[k] = lowered(p.name);
            units_[k] = lowered(p.unit);
            // A product without a change date sorts as time 0, so after the dated ones when the
            // newest come first.
            updated_[k] = p.updatedAt ? p.updatedAt->micros() : 0;
        }
    };
    // The label loop below reads categoryKeys_, so it depends on all chunks being finished once
    // forEachChunk is back. Smaller catalogs are filled in one go on the calling thread.
    if (onWorker && n >= kChunkedKeys)
        platform::forEachChunk(n, fill);
    else
        fill(0, n);
    // The last product of a key names it.
    for (qsizetype i = n - 1; i >= 0; --i) {
        const QString& key = categoryKeys_[std::size_t(i)];
        if (!labels_.contains(key)) labels_.insert(key, productCategoryLabel(products_.at(i)));
    }
    categories_.reserve(labels_.size());
    for (auto it = labels_.cbegin(); it != labels_.cend(); ++it)
        categories_.append({it.key(), it.value()});
    // The hash gives its entries in no fixed order. Sorting by label and then by key also gives
    // two categories with the same label a settled order.
    std::sort(categories_.begin(), categories_.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
}

// Whether place a comes before place b. Equal values fall back to the place, which makes this a
// strict order without ties, so std::sort gives the same result each time although it is not
// stable.
bool ProductListCatalog::before(ProductSort sort, bool ascending, qsizetype a, qsizetype b) const {
    const std::size_t i = std::size_t(a);
    const std::size_t j = std::size_t(b);
    int c = 0;
    switch (sort) {
        case ProductSort::updatedAt:
            c = threeWay(updated_[i], updated_[j]);
            break;
        case ProductSort::name:
            c = threeWay(names_[i], names_[j]);
            break;
        case ProductSort::cost:
            c = threeWay(products_.at(a).cost, products_.at(b).cost);
            break;
        case ProductSort::price:
            c = threeWay(products_.at(a).price, products_.at(b).price);
            break;
        case ProductSort::stock:
            c = threeWay(stock_[i], stock_[j]);
            break;
        case ProductSort::unit:
            c = threeWay(units_[i], units_[j]);
            break;
    }
    // Only the value comparison is turned round, not the tie: equal prices at places 2 and 7 give
    // 2 before 7 in both directions. A descending order is therefore not the ascending one read
    // backwards.
    if (!ascending) c = -c;
    return c != 0 ? c < 0 : a < b;
}

// Each sort and direction is worked out on first use and then kept; this relies on the products
// and keys staying as the constructor left them. The result is shared, so a caller may hold it
// without the lock.
std::shared_ptr<const std::vector<qsizetype>> ProductListCatalog::order(ProductSort sort,
                                                                        bool ascending) const {
    const std::pair<int, bool> key{int(sort), ascending};
    {
        // The lock covers only the look-up, not the sorting, so a long sort does not hold up a
        // caller whose order is ready.
        const std::lock_guard lock(ordersLock_);
        if (const auto it = orders_.find(key); it != orders_.end()) return it->second;
    }
    const std::size_t n = std::size_t(products_.size());
    auto all = std::make_shared<std::vector<qsizetype>>(n);
    // A number to sort by sits beside its place, so the sort reads one array
    // in order; the same comparison as before(), ties by place.
    const auto byNumber = [&](auto keyOf) {
        using Key = decltype(keyOf(qsizetype(0)));
        std::vector<std::pair<Key, qsizetype>> keyed(n);
        for (std::size_t i = 0; i < n; ++i) keyed[i] = {keyOf(qsizetype(i)), qsizetype(i)};
        std::sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
            int c = threeWay(a.first, b.first);
            if (!ascending) c = -c;
            return c != 0 ? c < 0 : a.second < b.second;
        });
        for (std::size_t i = 0; i < n; ++i) (*all)[i] = keyed[i].second;
    };
    switch (sort) {
        case ProductSort::updatedAt:
            byNumber([this](qsizetype at) { return updated_[std::size_t(at)]; });
            break;
        case ProductSort::cost:
            byNumber([this](qsizetype at) { return products_.at(at).cost; });
            break;
        case ProductSort::price:
            byNumber([this](qsizetype at) { return products_.at(at).price; });
            break;
        case ProductSort::stock:
            byNumber([this](qsizetype at) { return stockAt(at); });
            break;
        case ProductSort::name:
        case ProductSort::unit:
            // Text keys stay where they are: only places are sorted, and before() reads names_ or
            // units_ through them, which spares copying the strings.
            for (std::size_t i = 0; i < n; ++i) (*all)[i] = qsizetype(i);
            std::sort(all->begin(), all->end(),
                      [&](qsizetype a, qsizetype b) { return before(sort, ascending, a, b); });
            break;
    }
    // Two threads may have sorted for the same key meanwhile. emplace leaves an entry that is
    // already there, so both return the first one stored and the second result is dropped.
    const std::lock_guard lock(ordersLock_);
    return orders_.emplace(key, std::move(all)).first->second;
}

// Null candidates mean the whole catalog, while an empty candidate list gives no rows; an empty
// category lets every product through. Both ways below use the same comparison, so they agree as
// long as candidates holds valid places, each once.
std::vector<qsizetype> ProductListCatalog::visible(const std::vector<qsizetype>* candidates,
                                                   const QString& category, ProductSort sort,
                                                   bool ascending) const {
    const auto wanted = [&](qsizetype at) {
        return category.isEmpty() || categoryKeys_[std::size_t(at)] == category;
    };
    std::vector<qsizetype> rows;
    // A few candidates are sorted as they are; many walk the catalog's order.
    if (candidates && qsizetype(candidates->size()) * 16 < products_.size()) {
        // With 10000 products, 624 candidates are sorted here (624 × 16 = 9984), while 625 reach
        // exactly 10000 and go through the full order instead.
        rows.reserve(candidates->size());
        for (qsizetype at : *candidates)
            if (wanted(at)) rows.push_back(at);
        std::sort(rows.begin(), rows.end(),
                  [&](qsizetype a, qsizetype b) { return before(sort, ascending, a, b); });
        return rows;
    }
    std::vector<char> member;
    if (candidates) {
        // One flag per place makes the test in the walk a plain look-up, and the order the
        // candidates came in no longer matters.
        member.assign(std::size_t(products_.size()), 0);
        for (qsizetype at : *candidates) member[std::size_t(at)] = 1;
    }
    const std::shared_ptr<const std::vector<qsizetype>> all = order(sort, ascending);
    rows.reserve(candidates ? candidates->size() : all->size());
    for (qsizetype at : *all)
        if ((!candidates || member[std::size_t(at)]) && wanted(at)) rows.push_back(at);
    return rows;
}

// ---- model -----------------------------------------------------------------

ProductListModel::ProductListModel(QObject* parent) : QAbstractListModel(parent) {}

// The rows are places in the catalog passed with them. sameQuery says that the list answers the
// same question as before, so it is worth matching old rows with new ones; without it, or on the
// first call, the model is reset, which makes views drop their current row and selection.
void ProductListModel::show(std::shared_ptr<const ProductListCatalog> catalog,
                            std::vector<qsizetype> rows, bool sameQuery) {
    if (!sameQuery || !catalog_) {
        beginResetModel();
        catalog_ = std::move(catalog);
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    // Rows kept at both ends stay and repaint; the middle is replaced.
    const auto idOld = [&](std::size_t k) -> const QString& {
        // Both look-ups read members and arguments that are moved away further down, so they may
        // be used only until the counts are known.
        return catalog_->products().at(rows_[k]).id;
    };
    const auto idNew = [&](std::size_t k) -> const QString& {
        return catalog->products().at(rows[k]).id;
    };
    std::size_t head = 0;
    while (head < rows_.size() && head < rows.size() && idOld(head) == idNew(head)) ++head;
    std::size_t tail = 0;
    // The tail may not reach into the head, or a row would be counted twice: for two equal lists
    // of 3 rows, head is 3 and tail stays 0. From A B C D to A X C D, head is 1 and tail 2, so one
    // row is removed and one inserted at row 1.
    while (tail < rows_.size() - head && tail < rows.size() - head &&
           idOld(rows_.size() - 1 - tail) == idNew(rows.size() - 1 - tail))
        ++tail;
    const int removeCount = int(rows_.size() - head - tail);
    const int insertCount = int(rows.size() - head - tail);
    const int first = int(head);
    if (removeCount > 0) {
        // These are still places in the old catalog, which stays in catalog_ until the removal has
        // been announced; a view asking in between gets matching data.
        std::vector<qsizetype> kept(rows_.begin(), rows_.begin() + std::ptrdiff_t(head));
        kept.insert(kept.end(), rows_.end() - std::ptrdiff_t(tail), rows_.end());
        beginRemoveRows({}, first, first + removeCount - 1);
        rows_ = std::move(kept);
        endRemoveRows();
    }
    // The kept rows now point into the new catalog.
    std::vector<qsizetype> kept(rows.begin(), rows.begin() + std::ptrdiff_t(head));
    kept.insert(kept.end(), rows.end() - std::ptrdiff_t(tail), rows.end());
    // Catalog and places change together and the row count stays at head + tail, so no signal is
    // due yet. The inserted rows have to wait for beginInsertRows, since Qt expects the count to
    // change only between the begin and end calls.
    catalog_ = std::move(catalog);
    rows_ = std::move(kept);
    if (insertCount > 0) {
        beginInsertRows({}, first, first + insertCount - 1);
        rows_ = std::move(rows);
        endInsertRows();
    } else {
        rows_ = std::move(rows);
    }
    // A kept row has the same id, but its price, stock or name may have changed, so both ends are
    // announced as changed. With head 1 and tail 2 of 4 rows these are row 0 and rows 2 to 3;
    // inserted rows need no such signal.
    if (head > 0) Q_EMIT dataChanged(index(0), index(int(head) - 1));
    if (tail > 0) Q_EMIT dataChanged(index(int(rows_.size() - tail)), index(int(rows_.size()) - 1));
}

// Copies the products in the order on screen, so the result stays valid after a later show.
QList<Product> ProductListModel::shown() const {
    QList<Product> out;
    out.reserve(qsizetype(rows_.size()));
    for (qsizetype at : rows_) out.append(catalog_->products().at(at));
    return out;
}

// Walks the rows from the top and gives -1 when the product is not listed, for instance because
// the category filter leaves it out.
int ProductListModel::rowOf(const QString& productId) const {
    for (std::size_t k = 0; k < rows_.size(); ++k)
        if (catalog_->products().at(rows_[k]).id == productId) return int(k);
    return -1;
}

// Price and stock are there for every product; the parts between them appear only when set, a cost
// of 0 or less counting as not set. Of several barcodes only the first is shown.
QString ProductListModel::detailOf(const Product& p, double stock) {
    QStringList parts{formatAdminMoney(p.price)};
    if (p.cost > 0) parts << QStringLiteral("ต้นทุน ") + formatAdminMoney(p.cost);
    const QString category = p.categoryName.value_or(QString());
    if (!category.isEmpty()) parts << category;
    if (!p.unit.isEmpty()) parts << p.unit;
    if (!p.barcodes.isEmpty()) parts << p.barcodes.constFirst();
    parts << QStringLiteral("สต็อก ") + formatAdminMoney(stock);
    if (p.hasVat) parts << QStringLiteral("VAT");
    return parts.join(QStringLiteral(" · "));
}

QString ProductListModel::priceOf(const Product& p) {
    return QStringLiteral("฿") + formatSlipMoney(p.price);
}

QString ProductListModel::stockOf(double stock) {
    return QStringLiteral("คงเหลือ ") + formatAdminMoney(stock);
}

// A flat list: rows themselves have no children, which Qt asks about by passing a valid parent.
int ProductListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ProductListModel::data(const QModelIndex& index, int role) const {
    // Covers an index kept from a longer list, which would otherwise read past the end of rows_.
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Product& p = productAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return p.name;
        case DetailRole:
        case Qt::AccessibleDescriptionRole:
            return detailOf(p, stockAt(index.row()));
        case PriceRole:
            return priceOf(p);
        case StockRole:
            return stockOf(stockAt(index.row()));
        case ProductIdRole:
            return p.id;
        default:
            return {};
    }
}

// ---- view ------------------------------------------------------------------

namespace {

constexpr int kPadX = 12;
constexpr int kPadY = 8;
constexpr int kThumbGap = 12;
constexpr int kTrailingGap = 12;
constexpr int kTextGap = 2;
constexpr int kThumbRadius = 8;

// The row height is measured from the title and detail fonts, and the price is drawn in a box of
// the title's height. A larger price font would need tileHeight and paint to take it into account.
QFont titleFont() { return PosTheme::thai(std::nullopt, 16, 700).font(); }
QFont detailFont() { return PosTheme::thai(std::nullopt, 13).font(); }
QFont priceFont() { return PosTheme::thai(std::nullopt, 16, 800).font(); }

int tileHeight() {
    const int texts =
        QFontMetrics(titleFont()).height() + kTextGap + QFontMetrics(detailFont()).height();
    // The tallest of photo, smallest touch target and the two text lines decides, with 8 pixels of
    // padding above and below.
    return std::max({ProductListView::kThumb, PosTheme::kMinTouch, texts}) + 2 * kPadY;
}

QRect tileIn(const QRect& item) { return PosRowListView::framedTileIn(item); }

QSize decodeBox() { return {ProductListView::kThumbDecode, ProductListView::kThumbDecode}; }

// Paints a row from the model's product and stock directly rather than through data(); both use
// the model's same text functions, so the painted and the accessible texts agree.
class ProductRowDelegate : public QStyledItemDelegate {
public:
    explicit ProductRowDelegate(ProductListView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // The height does not depend on the product, as each text is cut to one line instead of
        // wrapping.
        return {1, PosRowListView::framedRowHeight(tileHeight())};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        ProductListModel* model = view_->products();
        const int row = index.row();
        const Product& product = model->productAt(row);
        const double stock = model->stockAt(row);
        const QRect tile = tileIn(option.rect);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        PosRowListView::paintTile(*p, tile, true, view_->pressedRow() == row);

        const int k = ProductListView::kThumb;
        // QRect::center rounds down, hence the + 1: in a tile from 0 with height 64 the centre is
        // 31, so a photo of 40 starts at 31 - 20 + 1 = 12 and leaves 12 pixels on both sides.
        const QRect thumb(tile.left() + kPadX, tile.center().y() - k / 2 + 1, k, k);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(thumb), kThumbRadius, kThumbRadius);
        p->save();
        // The rounded clip sits inside its own save and restore, or it would cut off the texts
        // drawn after the photo.
        p->setClipPath(rounded);
        const QImage image = view_->thumbFor(row);
        if (image.isNull()) {
            p->fillRect(thumb, PosTheme::color(PosColors::paleRose));
            paintMaterialIcon(*p, thumb, MaterialIcon::inventory,
                              PosTheme::color(PosColors::crimson), 22);
        } else {
            paintFittedImage(*p, QRectF(thumb), image, ThumbFit::cover);
        }
        p->restore();

        const QFont title = titleFont();
        const QFont detail = detailFont();
        const QFont price = priceFont();
        const QString priceText = ProductListModel::priceOf(product);
        const QString stockText = ProductListModel::stockOf(stock);
        // Price and stock share a column as wide as the longer of the two and are never shortened;
        // the name and details give way instead.
        const int rightWidth = std::max(QFontMetrics(price).horizontalAdvance(priceText),
                                        QFontMetrics(detail).horizontalAdvance(stockText));
        const int right = tile.right() - kPadX;
        const int th = QFontMetrics(title).height();
        const int dh = QFontMetrics(detail).height();
        const int top = tile.center().y() + 1 - (th + kTextGap + dh) / 2;

        p->setFont(price);
        p->setPen(PosTheme::color(PosColors::crimson));
        p->drawText(QRect(right - rightWidth, top, rightWidth, th),
                    Qt::AlignRight | Qt::AlignVCenter, priceText);
        p->setFont(detail);
        p->setPen(PosTheme::color(PosColors::slate));
        p->drawText(QRect(right - rightWidth, top + th + kTextGap, rightWidth, dh),
                    Qt::AlignRight | Qt::AlignVCenter, stockText);

        const int left = thumb.right() + 1 + kThumbGap;
        // With right at 288, a right column of 80 and left at 72, the name gets 288 - 80 - 12 - 72
        // = 124 pixels. The lower bound of 1 keeps the width positive when the tile is too narrow.
        const int width = std::max(1, right - rightWidth - kTrailingGap - left);
        p->setFont(title);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(QRect(left, top, width, th), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(title).elidedText(product.name, Qt::ElideRight, width));
        p->setFont(detail);
        p->setPen(PosTheme::color(PosColors::slate));
        p->drawText(QRect(left, top + th + kTextGap, width, dh), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(detail).elidedText(ProductListModel::detailOf(product, stock),
                                                    Qt::ElideRight, width));
        p->restore();
    }

private:
    ProductListView* view_;
};

}  // namespace

// The delegate is a child of the view and goes with it. The model is not: setModel takes no
// ownership, and model_ is used without a check, so the model has to outlive any painting or tap.
ProductListView::ProductListView(platform::EngineContext& ctx, ProductListModel* model,
                                 QWidget* parent)
    : PosRowListView(parent),
      ctx_(ctx),
      model_(model),
      thumbs_(viewport(), decodeBox(), QStringLiteral("product list photo load")) {
    setItemDelegate(new ProductRowDelegate(this));
    setModel(model);
    setEndRoom(kEndRoom - 8);
    setCursor(Qt::PointingHandCursor);
    connect(this, &PosRowListView::partTapped, this, [this](int row, int) {
        // A copy: opening the editor may change the list.
        const Product product = model_->productAt(row);
        Q_EMIT productTapped(product);
    });
}

ProductListView::~ProductListView() = default;

// In viewport coordinates, so it moves as the list scrolls; a row outside the list gives an empty
// rectangle.
QRect ProductListView::tileRect(int row) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    return tileIn(visualRect(model_->index(row)));
}

// Called from paint for the row being drawn, so it has to stay quick; a product without a photo
// address is asked for with an empty one, and a null image makes the delegate draw the icon.
QImage ProductListView::thumbFor(int row) {
    return thumbs_.thumbFor(ctx_, model_->productAt(row).imageUrl.value_or(QString()).trimmed());
}

}  // namespace korvanta
