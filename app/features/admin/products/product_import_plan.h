#pragma once
// What a product file does to the catalog, worked out before anything is
// changed: the rows in file order, each seeing the products and categories
// the rows before it made or changed. Pure: it runs on a worker over a
// snapshot of the catalog, and the page applies the outcome in one step.

#include <QHash>
#include <QList>
#include <QString>

#include "app/domain/models/product.h"
#include "app/services/csv/product_csv.h"
#include "platform/time/date_time.h"

namespace korvanta {

// The catalog as the import starts from it.
struct ProductImportBase {
    QList<Product> products;  // the index's, in insertion order
    QList<Category> categories;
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

// Rows priced 0 or less, and rows with a price, cost or stock that is not
// a finite number, are skipped.
ProductImportPlan planProductImport(const QList<ProductCsvRow>& rows,
                                    const ProductImportBase& base);

// "นำเข้าแล้ว · ใหม่ <new> · อัปเดต <updated>", then " · ข้าม <skipped>" from 1.
QString productImportNotice(int added, int updated, int skipped);

}  // namespace korvanta
