#pragma once
// "/admin/sunk-cost": money sitting in stock that does not sell, from this
// device's sales and the current stock, grouped by days since the last
// sale. Figures are computed off the loop once per change of the sale
// history or the catalog, and only while the page is shown.
// Object names: "sunk_cost_page", cards "sunk_bucket_<n>", the list
// "sunk_list", the empty text "sunk_empty".

#include <QHash>
#include <QImage>
#include <QList>
#include <QWidget>
#include <memory>

#include "app/features/admin/products/stock_move_kit.h"
#include "app/features/common/thumbs/row_thumb_cache.h"
#include "app/services/reports/report_computation.h"
#include "app/services/reports/slow_stock.h"

class QLabel;
class QPushButton;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

void registerAdminSunkCostPage(platform::EngineContext& ctx);

// "สัดส่วน: 12.50%"-style figure: exactly two decimals.
QString slowShareText(double share);

class SlowRowsModel : public KeyedRowsModel<SlowRow> {
public:
    using KeyedRowsModel::KeyedRowsModel;
    void setRows(QList<SlowRow> rows);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class SlowRowsView : public PosRowListView {
    Q_OBJECT
public:
    // ctx: where the product pictures load from (none: the box icon only).
    explicit SlowRowsView(SlowRowsModel* model, QWidget* parent = nullptr,
                          platform::EngineContext* ctx = nullptr);
    SlowRowsModel* rowsModel() const { return model_; }
    // The row's picture once it is in memory, else a null image and the
    // load is started (once per address until it lands).
    QImage thumbFor(int row);

private:
    SlowRowsModel* model_;
    platform::EngineContext* ctx_;
    RowThumbCache thumbs_;
};

class AdminSunkCostPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminSunkCostPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~AdminSunkCostPage() override;

    void selectBucket(int index);
    int selectedBucket() const { return selected_; }
    // The figures shown (null before the first result).
    std::shared_ptr<const SlowStockReport> report() const { return computation_.value(); }
    quint64 computations() const { return computation_.runs(); }
    const QList<SlowRow>& shownRows() const { return model_->rows(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void inputsChanged();
    void render();

    platform::EngineContext* ctx_;
    ReportComputation<SlowStockReport> computation_;
    std::shared_ptr<const SlowStockReport> shown_;
    quint64 seenSales_ = ~quint64(0);
    qint64 seenRevision_ = -1;
    int selected_ = 0;
    QList<QPushButton*> cards_;
    SlowRowsModel* model_ = nullptr;
    SlowRowsView* view_ = nullptr;
    QLabel* empty_ = nullptr;
};

}  // namespace korvanta
