#pragma once
// What a product file does to the catalog, worked out before anything is
// changed: the rows in file order, each seeing the products and categories
// the rows before it made or changed. Pure: it runs on a worker over a
// snapshot of the catalog, and the page applies the outcome in one step.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

#include "app/domain/models/product.h"
#include "app/services/csv/product_csv.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {
class EngineContext;
class ProviderContainer;
}  // namespace korvanta::platform

namespace korvanta {

struct ProductPatchUpsert;

// The catalog as the import starts from it.
struct ProductImportBase {
    QList<Product> products;     // the index's, in insertion order
    QList<Category> categories;  // the shop's recorded list, which new ones join
    // The till's list (recorded ones and those only products name): a row's
    // category text is looked up here first.
    QList<Category> known;
    QString storeId;
    platform::DateTime now;
    // Each row barcode to the id of the product the index's barcode look-up
    // gave for it (absent: none).
    QHash<QString, QString> barcodeOwners;
};

// A product the file creates or changes, as it stands after the last row
// that touched it.
struct ProductImportChange {
    Product product;
    bool created = false;
    int rows = 0;           // the rows counted for it, new or updated
    bool vatGiven = false;  // a row set its VAT flags
};

struct ProductImportPlan {
    QList<ProductImportChange> changes;  // in the order first touched
    QList<Category> categories;          // the whole list, new ones at the end
    bool categoriesAdded = false;
    int added = 0;
    int updated = 0;
    int skipped = 0;
};

// A snapshot of the engine's catalog and categories for rows, stamped now;
// the index answers each row barcode here, on the event loop in slices.
QCoro::Task<ProductImportBase> productImportBase(platform::EngineContext& ctx,
                                                 std::shared_ptr<const QList<ProductCsvRow>> rows,
                                                 QString storeId);

// The editor's bounds: a row outside them is skipped.
inline constexpr double kImportMaxMoney = 999999999.99;
inline constexpr double kImportMaxStock = 999999999.999;

// Rows priced 0 or less, and rows with a price or cost outside
// 0 .. kImportMaxMoney or a stock beyond ±kImportMaxStock (a number that is
// not finite included), are skipped. A row without a barcode takes the
// first product of its name that no row before it took, else the first; a
// product of the very name before one whose name differs only in case.
ProductImportPlan planProductImport(const QList<ProductCsvRow>& rows,
                                    const ProductImportBase& base);

// What the device stores for the plan: every product's stock is set by its
// row; a new product's VAT flags, or a row's VAT value, are the product's.
QList<ProductPatchUpsert> productImportUpserts(const ProductImportPlan& plan);

// Products the apply writes between two turns of the event loop at most
// (sooner once a loop slice is used up).
inline constexpr int kImportApplyBatch = 500;

// The stored plan into the index, the ledger and the categories, then
// touchCatalog. Products the device refused (deleted on another till) are
// left out and their rows counted as skipped. The notice's text.
//
// A large plan is applied a slice at a time, the loop getting a turn every
// few milliseconds; a sale between two slices meets each product either as
// it was or as the file made it, as it would before or after the import.
// Once mayGoOn answers false (another shop, the engine ending) it stops: the
// products applied so far are shown, the rest are stored and come with the
// next catalog load. Empty mayGoOn: always.
QCoro::Task<QString> applyProductImport(platform::EngineContext& ctx,
                                        std::shared_ptr<const ProductImportPlan> plan,
                                        QSet<QString> refused, std::function<bool()> mayGoOn = {});

// The export's text: every product by name in code units, the stock from
// stock (the ledger's counts). onWorker: called on a worker, which may share
// the writing out over all of them.
QString productExportText(const QList<Product>& products, const QHash<QString, double>& stock,
                          bool onWorker = false);

// "นำเข้าแล้ว · ใหม่ <new> · อัปเดต <updated>", then " · ข้าม <skipped>" from 1.
QString productImportNotice(int added, int updated, int skipped);

}  // namespace korvanta
