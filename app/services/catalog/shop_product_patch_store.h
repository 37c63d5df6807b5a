#pragma once
// Every change a shop makes to its catalog, as patches: a product's whole
// JSON map plus bookkeeping ("deleted", "deletedAt", "stockAdjustmentId",
// "stockManaged", "stockManagedSince", "vatConfigured"), keyed by product id.
// On the device each patch is one row of the shop's row collection
// "korvanta_product_patches_v1_" + shop id, so a change writes only its rows;
// in the cloud the shop's patches are one document shopProductPatches/<id>
// that every device merges with its own copy inside a transaction.
//
// Local read-modify-writes of one shop run one at a time; pushes of one shop
// run one after another; pulls of one shop are single flight. Callers that
// read a ShopCloudSyncResult include app/services/sync/shop_cloud_sync.h.

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>

#include "app/domain/models/product.h"
#include "app/services/catalog/product_patch_map.h"
#include "app/services/catalog/stock_moves.h"
#include "platform/async/async.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct ShopCloudSyncResult;

// The shared-stock rule: shared stock follows the cloud, except that an
// explicit adjustment (a new "stockAdjustmentId") made on a device sets it.
ProductPatchMap mergeSharedStockPatches(const ProductPatchMap& merged,
                                        const ProductPatchMap& cloud);

// Some stored patches and how many rows the shop holds in all, read at once.
struct ProductPatchSlice {
    ProductPatchMap patches;
    qsizetype total = 0;
};

// The shop's rows on the device. A shop that still keeps its patches as
// one text under the key is moved into rows once, in one transaction.
class ProductPatchLocalStorage {
public:
    explicit ProductPatchLocalStorage(platform::EngineContext& ctx) : ctx_(&ctx) {}
    // Every patch, in the order first written. FormatError
    // "ข้อมูลสินค้าในเครื่องไม่ถูกต้อง" / "ข้อมูลสินค้าในเครื่องไม่ครบ" for damaged data.
    QCoro::Task<ProductPatchMap> read(QString key);
    // The stored patches of the given ids (absent ones left out).
    QCoro::Task<ProductPatchMap> readSome(QString key, QStringList ids);
    // The same, with the count of every stored row.
    QCoro::Task<ProductPatchSlice> readSlice(QString key, QStringList ids);
    // Writes these patches' rows; the others stay as they are.
    QCoro::Task<void> write(QString key, ProductPatchMap patches);
    // Moves an older one-text copy into rows, if the shop still has one.
    QCoro::Task<void> migrateOnce(QString key);

private:
    QCoro::Task<void> migrate(QString key);
    QCoro::Task<ProductPatchSlice> readRows(QString key, QStringList ids, bool withTotal);
    platform::EngineContext* ctx_;
};

// The pull in flight per shop.
class ProductPatchPullCoordinator {
public:
    platform::SharedTask<ShopCloudSyncResult> run(platform::EngineContext& ctx, QString storeId);
    bool isRunning(const QString& storeId) const { return pulls_.count(storeId) > 0; }

private:
    std::map<QString, platform::SharedTask<ShopCloudSyncResult>> pulls_;
};

// One product of a batch save and the bookkeeping its patch gets.
// stockOnly: a stored patch takes only the product's stock and keeps its
// own time and fields, so a count moved by a sale never beats a newer edit
// pulled meanwhile; without a stored patch the product is stored whole.
// unpushed: the count is marked as not yet in the cloud.
// stockMoves: with stockOnly, the moves that brought the count to the
// product's stock, added to the patch's moves (see stock_moves.h).
struct ProductPatchUpsert {
    Product product;
    bool stockAdjustment = false;
    bool vatConfigured = false;
    bool stockOnly = false;
    bool unpushed = false;
    QList<PatchStockMove> stockMoves = {};
};

// Rows of the shop's stock-move collection committed with the patches.
struct StockMoveRows {
    QList<std::pair<QString, QString>> put;
    QStringList drop;
    bool isEmpty() const { return put.isEmpty() && drop.isEmpty(); }
};

class ShopProductPatchStore {
public:
    static constexpr const char* kKeyPrefix = "korvanta_product_patches_v1_";
    static constexpr const char* kDeletedInfix = "_deleted_";
    static constexpr const char* kCollection = "shopProductPatches";
    static constexpr const char* kSchema = "product_patches_v1";
    static constexpr const char* kLabel = "productPatches";
    // Device-only rows beside the patches: "p:<product id>" for a count the
    // cloud has not had yet (the pull keeps it on a tie), "s:" / "w:" for
    // sales and withdrawals whose stock the patches hold or must still get,
    // "v:" / "e:" for voids and bill edits under way, "m:" for withdrawals
    // whose move of the cloud's shared stock is still owed.
    static constexpr const char* kStockMovesPrefix = "korvanta_stock_moves_v1_";

    // The row collection (and the older text key) of a normalised shop id.
    static QString keyFor(const QString& storeId);
    static QString stockMovesKeyFor(const QString& storeId);
    static QString unpushedRow(const QString& productId) {
        return QStringLiteral("p:") + productId;
    }

    static QCoro::Task<ProductPatchMap> loadAll(platform::EngineContext& ctx, QString storeId);
    // Stores the product as its patch, then pushes (push failures dropped).
    // StateError "สินค้านี้ถูกลบแล้ว กรุณาโหลดรายการใหม่" for a deleted product.
    static QCoro::Task<void> upsert(platform::EngineContext& ctx, QString storeId, Product product,
                                    bool stockAdjustment = false, bool vatConfigured = false);
    // upsert's device write alone, no push; its failures reach the caller.
    static QCoro::Task<void> upsertLocal(platform::EngineContext& ctx, QString storeId,
                                         Product product, bool stockAdjustment = false,
                                         bool vatConfigured = false);
    // The upsert rules for each product, one local save and one push; the
    // ids of products skipped because their stored patch is a tombstone.
    static QCoro::Task<QStringList> upsertMany(platform::EngineContext& ctx, QString storeId,
                                               QList<Product> products);
    // upsertMany's device write alone, in one commit, with each product's
    // own flags; no push, and its failures reach the caller. The patches are
    // made on a worker, so thousands of products never stall the event loop.
    // moves are committed in the same transaction.
    static QCoro::Task<QStringList> upsertManyLocal(platform::EngineContext& ctx, QString storeId,
                                                    QList<ProductPatchUpsert> items,
                                                    StockMoveRows moves = {});
    // The shop's stock-move rows (a small collection).
    static QCoro::Task<QList<std::pair<QString, QString>>> stockMoves(platform::EngineContext& ctx,
                                                                      QString storeId);
    // The products whose stored count this device moved and the cloud has
    // not had yet.
    static QCoro::Task<QSet<QString>> unpushedStock(platform::EngineContext& ctx, QString storeId);
    // Writes or drops stock-move rows alone, in one transaction.
    static QCoro::Task<void> writeStockMoves(platform::EngineContext& ctx, QString storeId,
                                             StockMoveRows moves);
    // Marks the product deleted and keeps an archive copy; no push.
    static QCoro::Task<void> archive(platform::EngineContext& ctx, QString storeId,
                                     Product product);
    // Makes the product live again; no push.
    static QCoro::Task<void> restoreArchived(platform::EngineContext& ctx, QString storeId,
                                             Product product);
    // Stores patches a cloud transaction has already committed; no push.
    static QCoro::Task<void> cacheCommittedStock(platform::EngineContext& ctx, QString storeId,
                                                 ProductPatchMap patches);
    static QCoro::Task<void> pushToCloud(platform::EngineContext& ctx, QString storeId,
                                         bool throwOnFailure = false);
    static QCoro::Task<ShopCloudSyncResult> pullFromCloud(platform::EngineContext& ctx,
                                                          QString storeId);

    static Product merge(const Product& product, const platform::Json& patch);
    static std::optional<Product> productFromPatch(const platform::Json& patch);

private:
    friend class ProductPatchPullCoordinator;
    static QCoro::Task<void> _saveAll(platform::EngineContext& ctx, QString storeId,
                                      ProductPatchMap changed, bool push = true);
    static QCoro::Task<void> _pushToCloud(platform::EngineContext& ctx, QString storeId);
    static QCoro::Task<ShopCloudSyncResult> _pullFromCloud(platform::EngineContext& ctx,
                                                           QString storeId);
    static platform::Json _upserted(const platform::Json* stored, const Product& product,
                                    bool stockAdjustment, bool vatConfigured,
                                    const QString& nowUtc);
};

// What the patch store keeps per engine.
class ProductPatchEngine {
public:
    explicit ProductPatchEngine(platform::EngineContext& ctx) : local(ctx) {}
    ProductPatchLocalStorage local;
    ProductPatchPullCoordinator pulls;
    std::map<QString, platform::SharedTask<void>> pushes;  // the last push per shop
    platform::SerialChain& localJobs(const QString& storeId) { return localJobs_[storeId]; }

private:
    std::map<QString, platform::SerialChain> localJobs_;
};

}  // namespace korvanta
