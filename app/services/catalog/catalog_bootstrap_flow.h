#pragma once
// The catalog a session opens with: the index bound to the shop and filled
// with the demo seed, the partner shop's seed (vesko_shop_seed.h) or
// nothing, the categories and saved orders, the shop's stored product
// patches, then the ready flag. Afterwards, in the background: the patches
// again once the cloud copy is pulled, the central catalog and the central
// image sync.
//
// A run stops writing at its first check after a wait that finds it no
// longer current (another session, a newer run, the asking screen gone);
// what it wrote before stays.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "app/core/seams/catalog_bootstrap.h"
#include "app/domain/models/session_records.h"
#include "app/services/catalog/central_image_sync.h"
#include "platform/async/async.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// Answers whether the asking run may go on writing.
using CatalogAuthorize = std::function<bool()>;

// The till's saved category and shelf orders and the shop's members, which
// other modules load; each takes the run's authorize test.
struct CatalogBootstrapLoads {
    using OrderLoad = std::function<QCoro::Task<void>(platform::EngineContext& ctx, QString storeId,
                                                      CatalogAuthorize authorize)>;
    using MembersLoad = std::function<QCoro::Task<void>(
        platform::EngineContext& ctx, StoreSession session, CatalogAuthorize authorize)>;
    OrderLoad loadCategoryOrder;
    OrderLoad loadShelfOrder;
    MembersLoad loadMembers;
    // Loads that do nothing and log "<name> not available yet".
    static CatalogBootstrapLoads unavailable();
};

// The members load is the member cells'; the till module installs its
// two order loads.
CatalogBootstrapLoads defaultCatalogBootstrapLoads();

inline const platform::Provider<CatalogBootstrapLoads> catalogBootstrapLoadsProvider{
    "catalogBootstrapLoads", [](platform::Ref&) { return defaultCatalogBootstrapLoads(); }};

// Pulls the shop's patches from the cloud ahead of the bootstrap.
using CatalogPatchPreloadFn = std::function<QCoro::Task<void>(QString storeId)>;
// ShopProductPatchStore::pullFromCloud; a result that is not ok fails with
// StateError "Product patch cloud sync unavailable".
CatalogPatchPreloadFn pullCatalogPatches(platform::EngineContext& ctx);

inline const platform::Provider<CatalogPatchPreloadFn> catalogPatchPreloadProvider{
    "catalogPatchPreload", [](platform::Ref& ref) { return pullCatalogPatches(ref.engine()); }};

// The shop of the last bootstrap; nothing reads it yet.
struct CatalogMergeQueue {
    QString storeId;
};
using CatalogMergeQueuePtr = std::shared_ptr<const CatalogMergeQueue>;

inline const platform::StateProvider<CatalogMergeQueuePtr> catalogMergeQueueProvider{
    "catalogMergeQueue", [](platform::Ref&) { return CatalogMergeQueuePtr(); }};

// Nothing for the demo shop; otherwise the preload cell's function. Never
// fails: a failure is logged by its type only.
QCoro::Task<void> startCatalogPatchPreload(platform::EngineContext& ctx, StoreSession session);

// Returns before the catalog is ready on the partner shop's path, whose
// seed sets the ready flag or the bootstrap error later. An error of the
// order loads reaches the caller.
QCoro::Task<void> bootstrapCatalog(CentralSyncCaller caller, StoreSession session,
                                   CatalogBootstrapRun run, CatalogStepCallback onStep,
                                   platform::SharedTask<void> preload);

// Before many changes to the index: a products list that views share, or
// tables that products new ones (with keys new barcode keys) would grow,
// are copied on a worker and taken by the index, so that no change copies
// or rehashes them on the event loop. Does nothing for a catalog that stays
// small, or one nobody shares that has the room; answers whether it waited
// for the copy.
QCoro::Task<bool> unshareCatalogProducts(platform::EngineContext& ctx, qsizetype products = 0,
                                         qsizetype keys = 0);

// Patches yield to the event loop after this many at most (sooner once a
// loop slice is used up), then ask authorize again.
inline constexpr int kPatchApplyBatch = 1000;

// The stored patches laid over the index and the stock ledger; answers how
// many took effect. Never fails: an error is logged and answers 0.
QCoro::Task<int> applyShopProductPatches(CentralSyncCaller caller, QString storeId,
                                         CatalogAuthorize authorize = {});

inline constexpr qint64 kBootImageSyncRetryMs = 2000;

// Queues the central image sync on the till scheduler and waits until it
// has run (or was dropped unrun).
QCoro::Task<void> _autoPullCentralImages(CentralSyncCaller caller, CatalogAuthorize authorize);

// The catalog bootstrap every engine of the program uses from now on.
void installCatalogBootstrap(platform::EngineContext& ctx);

}  // namespace korvanta
