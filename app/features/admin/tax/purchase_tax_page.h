#pragma once
// "/admin/purchase-tax": the shop's purchase-tax documents for the report
// period and a search, with totals, two orders, the CSV export, and adding,
// editing and deleting through PurchaseTaxFormDialog.
//
// Object names: "purchase-tax-search", "purchase-tax-period-summary",
// "purchase-tax-total", "purchase-tax-status", "purchase-tax-list",
// "purchase-tax-empty", "purchase-tax-sort", "purchase-tax-export",
// "purchase-tax-add"; the delete question "purchase_tax_delete_dialog".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/shop_books.h"
#include "app/features/admin/products/stock_move_kit.h"
#include "app/features/admin/tax/purchase_tax_filter.h"

class QLabel;
class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PurchaseTaxStore;

void registerPurchaseTaxPage(platform::EngineContext& ctx);

// One row as shown.
struct PurchaseTaxRow {
    QString id;
    QString title;
    QString details;
    QString total;
    QString vat;
    bool negative = false;
    bool creditNote = false;
    bool operator==(const PurchaseTaxRow&) const = default;
};

// The rows as shown; a change repaints only the rows that differ.
class PurchaseTaxRowModel : public KeyedRowsModel<PurchaseTaxRow> {
    Q_OBJECT
public:
    using Row = PurchaseTaxRow;
    static Row rowOf(const PurchaseTaxEntry& e);

    explicit PurchaseTaxRowModel(QObject* parent = nullptr);
    void setRows(QList<Row> rows);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class PurchaseTaxListView : public PosRowListView {
    Q_OBJECT
public:
    explicit PurchaseTaxListView(PurchaseTaxRowModel* model, QWidget* parent = nullptr);
    PurchaseTaxRowModel* rows() const { return model_; }

private:
    PurchaseTaxRowModel* model_;
};

class AdminPurchaseTaxPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminPurchaseTaxPage(platform::EngineContext& ctx, QWidget* parent = nullptr);

    PurchaseTaxSort sort() const { return sort_; }
    void setSort(PurchaseTaxSort sort);
    QList<PurchaseTaxEntry> filtered() const;
    // The shown entries, in the list's order.
    const QList<PurchaseTaxEntry>& shown() const { return shown_; }
    QList<PurchaseTaxEntry> suppliers(const QString& typed,
                                      const std::optional<QString>& editingId) const;
    void rebuild();
    void edit(std::optional<PurchaseTaxEntry> entry);
    void exportCsv();

private:
    static QCoro::Task<void> runEdit(QPointer<AdminPurchaseTaxPage> self,
                                     std::optional<PurchaseTaxEntry> entry);
    static QCoro::Task<void> runExport(QPointer<AdminPurchaseTaxPage> self);
    static QCoro::Task<void> runSave(QPointer<AdminPurchaseTaxPage> self,
                                     std::optional<PurchaseTaxEntry> existing,
                                     PurchaseTaxEntry form);
    PurchaseTaxStore& store() const;
    void notice(const QString& text);

    platform::EngineContext* ctx_;
    PurchaseTaxSort sort_ = PurchaseTaxSort::invoiceDate;
    QList<PurchaseTaxEntry> shown_;
    QLabel* status_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* period_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* empty_ = nullptr;
    PurchaseTaxRowModel* model_ = nullptr;
    PurchaseTaxListView* list_ = nullptr;
    QWidget* sortButton_ = nullptr;
};

}  // namespace korvanta
