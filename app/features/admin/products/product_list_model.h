#pragma once
// The product list's rows as a model and a painted view.
//
// The catalog is seen through ProductListCatalog: a shared copy of the
// index's products (copying the list costs nothing) with the keys the list
// sorts and filters by, made once per catalog revision. The visible order
// is a list of places in that copy; a search keystroke over the whole
// catalog copies no product. The view paints only the rows on screen.

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/product.h"
#include "app/features/common/thumbs/row_thumb_cache.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// In the order of the sort chips.
enum class ProductSort { updatedAt, name, cost, price, stock, unit };
inline constexpr std::array<ProductSort, 6> kProductSorts = {
    ProductSort::updatedAt, ProductSort::name,  ProductSort::cost,
    ProductSort::price,     ProductSort::stock, ProductSort::unit};

QString productSortLabel(ProductSort sort);
// Names and units start from A; dates, prices and stock from the highest.
bool productSortStartsAscending(ProductSort sort);

// "id:" + the trimmed category id, else "name:" + the trimmed category
// name, else "uncategorized".
QString productCategoryKey(const Product& product);
// The trimmed category name, or "ไม่มีหมวดหมู่".
QString productCategoryLabel(const Product& product);

// The catalog at one revision with each product's sort and filter keys.
// Immutable once made, so workers may read it; the whole catalog's order
// per sort is kept once worked out, so later searches over most of the
// catalog only walk it.
class ProductListCatalog {
public:
    // onWorker: made on a worker, which may share the keys out over all of
    // them.
    ProductListCatalog(QList<Product> products, QHash<QString, double> stock,
                       bool onWorker = false);

    const QList<Product>& products() const { return products_; }
    qsizetype size() const { return products_.size(); }
    double stockAt(qsizetype at) const { return stock_[std::size_t(at)]; }
    const QString& categoryKeyAt(qsizetype at) const { return categoryKeys_[std::size_t(at)]; }
    // Category key to label, by label in code units (a later product's
    // label wins for its key).
    const QList<std::pair<QString, QString>>& categories() const { return categories_; }
    bool hasCategory(const QString& key) const { return labels_.contains(key); }

    // Whether a sorts before b (places in products()); ties by place.
    bool before(ProductSort sort, bool ascending, qsizetype a, qsizetype b) const;

    // The candidates (every product when none) of the category (any when
    // empty), sorted, the comparison negated when descending.
    std::vector<qsizetype> visible(const std::vector<qsizetype>* candidates,
                                   const QString& category, ProductSort sort, bool ascending) const;

private:
    std::shared_ptr<const std::vector<qsizetype>> order(ProductSort sort, bool ascending) const;

    QList<Product> products_;
    std::vector<double> stock_;  // by place
    std::vector<QString> categoryKeys_;
    std::vector<QString> names_;  // lower-cased
    std::vector<QString> units_;  // lower-cased
    std::vector<qint64> updated_;
    QHash<QString, QString> labels_;
    QList<std::pair<QString, QString>> categories_;
    mutable std::mutex ordersLock_;
    mutable std::map<std::pair<int, bool>, std::shared_ptr<const std::vector<qsizetype>>> orders_;
};

class ProductListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ProductIdRole = Qt::UserRole + 1,
        DetailRole,
        PriceRole,
        StockRole,
    };

    explicit ProductListModel(QObject* parent = nullptr);

    // Shows rows (places in catalog). A new query resets the view; the same
    // query over a newer catalog keeps the rows that stay at either end and
    // repaints them.
    void show(std::shared_ptr<const ProductListCatalog> catalog, std::vector<qsizetype> rows,
              bool sameQuery);

    const std::shared_ptr<const ProductListCatalog>& catalog() const { return catalog_; }
    const Product& productAt(int row) const {
        return catalog_->products().at(rows_[std::size_t(row)]);
    }
    double stockAt(int row) const { return catalog_->stockAt(rows_[std::size_t(row)]); }
    QList<Product> shown() const;
    // The row of a product id, or -1.
    int rowOf(const QString& productId) const;

    // The detail line: price, "ต้นทุน <cost>" above 0, category, unit, first
    // barcode, "สต็อก <stock>", "VAT"; joined by " · ".
    static QString detailOf(const Product& product, double stock);
    // "฿" + the slip money of the price.
    static QString priceOf(const Product& product);
    // "คงเหลือ <stock>".
    static QString stockOf(double stock);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const ProductListCatalog> catalog_;
    std::vector<qsizetype> rows_;
};

// The rows: a framed tile with the 44 × 44 thumbnail, the name over the
// detail line, and the price over the stock at the end.
class ProductListView : public PosRowListView {
    Q_OBJECT
public:
    static constexpr int kThumb = 44;
    static constexpr int kThumbDecode = 132;
    // Room below the last row, so the floating button never covers it.
    static constexpr int kEndRoom = 88;

    ProductListView(platform::EngineContext& ctx, ProductListModel* model,
                    QWidget* parent = nullptr);
    ~ProductListView() override;

    ProductListModel* products() const { return model_; }
    QRect tileRect(int row) const;
    // The picture of a row's product when it is in, else null (a load is
    // asked for).
    QImage thumbFor(int row);

Q_SIGNALS:
    void productTapped(const Product& product);

private:
    platform::EngineContext& ctx_;
    ProductListModel* model_;
    RowThumbCache thumbs_;
};

}  // namespace korvanta
