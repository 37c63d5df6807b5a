#pragma once
// The shop's stored patches made ready, off the event loop, for laying over
// the catalog: read a page at a time and parsed on the workers, each patch
// becomes the product it makes and the fields it sets, and its JSON goes at
// once. So a boot never holds every row's text or every patch's JSON, and
// the loop converts no JSON.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/models/product.h"
#include "app/services/catalog/vesko_layout_aliases.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// Product's fields, one bit each.
using ProductFields = quint64;

struct ReadyPatch {
    // The product it is for: the row's id through the aliases.
    QString target;
    // What the patch alone reads as (its shop set to the bound one); none
    // when it does not read as a product.
    std::optional<Product> product;
    // The fields ShopProductPatchStore::merge takes from the patch.
    ProductFields fields = 0;
    // The patch itself, kept only when it does not read as a product.
    std::shared_ptr<const platform::Json> json;
    std::optional<double> count;  // "stock", when a number
    bool deleted = false;         // "deleted": true
    bool restored = false;        // "deleted": false
    bool shared = false;          // "stockManaged": true
    bool moves = false;           // the count is kept as moves
};

// Patches in the order first written, a page of them at a time.
using ReadyPatchPages = std::vector<std::vector<ReadyPatch>>;

// The patch with its category and product ids mapped through aliases and
// its shop set to storeId, made ready.
ReadyPatch readyPatch(const QString& rowId, platform::Json patch, const VeskoLayoutAliases& aliases,
                      const std::string& storeId);

// ShopProductPatchStore::merge(held, patch) of the patch made ready; takes
// the patch's product.
Product mergeReady(const Product& held, ReadyPatch& patch);

// The patch alone as a new product (ShopProductPatchStore::productFromPatch);
// takes the patch's product.
std::optional<Product> productOfReady(ReadyPatch& patch);

// Every stored patch of the shop made ready, in the order first written.
// FormatError "ข้อมูลสินค้าในเครื่องไม่ครบ" for a damaged row.
QCoro::Task<ReadyPatchPages> readReadyPatches(platform::EngineContext& ctx, QString storeId,
                                              VeskoLayoutAliases aliases);

}  // namespace korvanta
