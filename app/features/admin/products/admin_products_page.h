#pragma once
// "/admin/products/list": the shop's whole catalog with text or camera
// search, a category filter and six sort orders; rows open the product
// editor; the product file is imported, exported and offered as a sample.
// Nothing of the page is stored.
//
// Object names: search "product_search", camera "product_scan", buttons
// "product_import", "product_export", "product_sample", drop-down
// "product_category", chips "product_sort_<n>" (n in chip order), summary
// "product_summary", list "product_list" (painted rows), empty text
// "product_empty", add "product_add". The import dialog
// "product_import_dialog" with "product_import_cancel" and
// "product_import_confirm".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/domain/models/product.h"
#include "app/features/admin/products/product_list_model.h"

class QComboBox;
class QDateTime;
class QLabel;
class QLineEdit;
class QToolButton;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosChip;

// Registers the page of "/admin/products/list".
void registerAdminProductsPage(platform::EngineContext& ctx);

class AdminProductsPage : public QWidget {
    Q_OBJECT
public:
    // Above this many candidates the order is worked out on a worker.
    static constexpr qsizetype kWorkerCandidates = 20000;

    using Scanner = std::function<QCoro::Task<std::optional<QString>>(QWidget*)>;

    explicit AdminProductsPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~AdminProductsPage() override;

    static QString categoryKey(const Product& product) { return productCategoryKey(product); }
    // "korvanta-products-yyyyMMdd-HHmm.csv" of a local time.
    static QString exportFileName(const QDateTime& localTime);

    // The visible products, in order.
    QList<Product> items() const;
    // Key -> label: "" -> "ทั้งหมด", the catalog's categories by label, and
    // the chosen key no product has.
    QList<std::pair<QString, QString>> categoryOptions() const;

    const QString& categoryFilter() const { return category_; }
    ProductSort sort() const { return sort_; }
    bool ascending() const { return ascending_; }
    bool scanning() const { return scanning_; }
    // Whether a worked-out order is still on its way.
    bool pending() const { return pending_; }

    void setCategoryFilter(const QString& key);
    void selectSort(ProductSort sort);
    void scanSearch();
    void openEditor(std::optional<Product> product);
    void importProducts();
    void exportProducts();
    void downloadSample();
    // The camera scan (tests swap it).
    void setScanner(Scanner scanner) { scanner_ = std::move(scanner); }

    QLineEdit* searchField() const { return search_; }
    ProductListModel* listModel() const { return model_; }
    ProductListView* listView() const { return view_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void catalogChanged();
    // Recomputes the visible rows; sameQuery keeps the rows that stay.
    void refresh(bool sameQuery);
    void showRows(std::shared_ptr<const ProductListCatalog> catalog, std::vector<qsizetype> rows,
                  bool sameQuery);
    void refreshChrome();
    void refreshCategories();
    quint64 catalogVersion() const;
    void adoptCatalog(std::shared_ptr<const ProductListCatalog> catalog, quint64 version);

    static QCoro::Task<void> runScan(QPointer<AdminProductsPage> self);
    static QCoro::Task<void> runEditor(QPointer<AdminProductsPage> self,
                                       std::optional<Product> product);
    static QCoro::Task<void> runImport(QPointer<AdminProductsPage> self,
                                       platform::EngineContext* ctx);
    static QCoro::Task<void> runExport(QPointer<AdminProductsPage> self,
                                       platform::EngineContext* ctx);
    static QCoro::Task<void> runSample(QPointer<AdminProductsPage> self);

    platform::EngineContext* ctx_;
    QString category_;
    ProductSort sort_ = ProductSort::updatedAt;
    bool ascending_ = false;
    bool scanning_ = false;
    bool pending_ = false;
    bool stale_ = false;
    quint64 serial_ = 0;
    Scanner scanner_;

    std::shared_ptr<const ProductListCatalog> catalog_;
    quint64 catalogVersion_ = 0;

    QLineEdit* search_ = nullptr;
    QToolButton* scan_ = nullptr;
    QComboBox* categoryBox_ = nullptr;
    QList<PosChip*> chips_;
    QLabel* summary_ = nullptr;
    ProductListModel* model_ = nullptr;
    ProductListView* view_ = nullptr;
    QLabel* empty_ = nullptr;
};

}  // namespace korvanta
