#pragma once
// "/admin/expiry-report": the catalog's products with an expiry date,
// soonest first, narrowed by a chip to 1-12 months; "แก้ไข" opens the
// product editor and the list is read again when it closes.
// Object names: "expiry_report_page", chips "expiry_filter_<n>", the list
// "expiry_list", the empty text "expiry_empty".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "app/features/admin/products/stock_move_kit.h"
#include "app/services/reports/slow_stock.h"

class QLabel;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosChip;

void registerAdminExpiryReportPage(platform::EngineContext& ctx);

class ExpiryRowsModel : public KeyedRowsModel<ExpiryRow> {
public:
    using KeyedRowsModel::KeyedRowsModel;
    void setRows(QList<ExpiryRow> rows);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class ExpiryRowsView : public PosRowListView {
    Q_OBJECT
public:
    static constexpr int kEditPart = 2;
    explicit ExpiryRowsView(ExpiryRowsModel* model, QWidget* parent = nullptr);
    ExpiryRowsModel* rowsModel() const { return model_; }

protected:
    int rowPartAt(int row, const QRect& rowRect, const QPoint& point) const override;

private:
    ExpiryRowsModel* model_;
};

// "d MMM yyyy", Thai month abbreviations.
QString expiryDayText(const platform::DateTime& day);

class AdminExpiryReportPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminExpiryReportPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    void setFilter(ExpiryFilter filter);
    ExpiryFilter filter() const { return filter_; }
    const QList<ExpiryRow>& rows() const { return model_->rows(); }
    // Opens the editor of a shown row; the list is read again on return.
    void edit(int row);

private:
    static QCoro::Task<void> editFlow(QPointer<AdminExpiryReportPage> self, Product product);
    void refresh();

    platform::EngineContext* ctx_;
    ExpiryFilter filter_ = ExpiryFilter::all;
    QList<PosChip*> chips_;
    ExpiryRowsModel* model_ = nullptr;
    ExpiryRowsView* view_ = nullptr;
    QLabel* empty_ = nullptr;
};

}  // namespace korvanta
