#pragma once
// The promotion-price tab's product list as a model and a painted view.
//
// A list whose rows grow with the shop's data is model/view: the model reads
// the catalog index's own product list (never a copy per revision) in name
// order, and a revision moves or repaints only the rows of the products it
// changed. The tab refreshes it only while shown; a revision while hidden
// just marks the tab stale. A large catalog's name order is made on the
// worker pool from the texts read off the index, and handed back whole; a
// revision arriving meanwhile is followed once the order is in.

#include <QAbstractListModel>
#include <QCoro/QCoroFwd>
#include <QHash>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

#include "app/core/name_order.h"
#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/product.h"

class QCheckBox;

namespace korvanta {

class CatalogIndex;
namespace platform {
class Timers;
class WaitScope;
}  // namespace platform

// "ปกติ <price> บาท[ · โปร <promo> บาท]".
QString skuPromoDetail(const Product& product);

class SkuPromoModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ProductIdRole = Qt::UserRole + 1, DetailRole };

    // From this many products the name order is made on a worker.
    static constexpr qsizetype kWorkerProducts = 20000;

    // With timers, a large catalog's rows are read off the index in slices
    // between turns of the loop.
    SkuPromoModel(const CatalogIndex& index, QObject* parent = nullptr,
                  platform::Timers* timers = nullptr);
    ~SkuPromoModel() override;

    // Follows the index as it stands now (a large new order: once it is made).
    void refresh();
    // Whether a name order is on its way from the worker.
    bool sorting() const { return sortSerial_ != 0; }
    // Tests: the size from which the order is made on a worker.
    void setWorkerProducts(qsizetype n) { workerProducts_ = n; }
    // The switch shown for a product while its change is being stored.
    void setPending(const QString& productId, bool on);
    void clearPending(const QString& productId);

    const Product& productAt(int row) const;
    // The switch's state: the pending change, else the product's.
    bool switchOn(int row) const;
    int rowOf(const QString& productId) const;
    QList<Product> products() const;
    int enabledCount() const { return enabled_; }
    // Resets so far (a whole new order).
    int resets() const { return resets_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // What a row shows and sorts by, as last read.
    struct Seen {
        QString id;
        QString name;
        NameOrderKey key;
        double price = 0;
        double promoPrice = 0;
        bool enablePromo = false;
        static Seen of(const Product& p);
        bool looksSame(const Product& p) const {
            return price == p.price && promoPrice == p.promoPrice && enablePromo == p.enablePromo;
        }
    };
    struct Sorted;
    static bool before(const std::vector<Seen>& seen, int slotA, int slotB);
    bool before(int slotA, int slotB) const { return before(seen_, slotA, slotB); }
    void reset(const QList<Product>& products);
    // The new order made on a worker, then taken in.
    void startSort();
    void takeSorted(Sorted&& sorted);
    static QCoro::Task<void> runSort(QPointer<SkuPromoModel> self, std::shared_ptr<Sorted> work,
                                     quint64 serial);
    void placeRows();
    int slotOf(int row) const { return order_[std::size_t(row)]; }

    const CatalogIndex& index_;
    platform::Timers* timers_;
    std::shared_ptr<platform::WaitScope> waits_;
    std::vector<Seen> seen_;  // by the index's slot
    std::vector<int> order_;  // slots in name order
    std::vector<int> rowOf_;  // row by slot
    QHash<QString, bool> pending_;
    int enabled_ = 0;
    int resets_ = 0;
    quint64 version_ = 0;  // the index's, as last followed
    qsizetype workerProducts_ = kWorkerProducts;
    quint64 sortSerial_ = 0;  // the order on its way, 0 for none
    quint64 lastSerial_ = 0;
};

// The rows: a framed tile with the name and the prices, and the promotion
// switch at the end.
class SkuPromoListView : public PosRowListView {
    Q_OBJECT
public:
    static constexpr int kSwitchPart = 2;

    explicit SkuPromoListView(SkuPromoModel* model, QWidget* parent = nullptr);

    SkuPromoModel* products() const { return model_; }
    QRect tileRect(int row) const;
    QRect switchRect(int row) const;
    // The check box the switch is painted as.
    QCheckBox* switchLook() const { return look_; }

protected:
    int rowPartAt(int row, const QRect& rowRect, const QPoint& point) const override;

private:
    SkuPromoModel* model_;
    QCheckBox* look_;
};

}  // namespace korvanta
