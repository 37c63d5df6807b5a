#include "app/services/catalog/catalog_bootstrap_flow.h"

#include <QScopeGuard>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/data/seed/demo_catalog.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_provider.h"
#include "app/services/catalog/stock_moves.h"
#include "app/services/catalog/stock_patch_writer.h"
#include "app/services/catalog/vesko_layout_aliases.h"
#include "app/services/catalog/vesko_shop_seed.h"
#include "app/services/members/member_cells.h"
#include "app/services/platform/platform_store.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "app/services/sync/stock_ledger.h"
#include "app/services/sync/till_runtime_providers.h"
#include "platform/async/workers.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;

namespace {

constexpr qsizetype kOwnCopyOnWorker = 5000;

QString signedInStoreId(EngineContext& ctx) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    return session ? session->storeId : QString();
}

QCoro::Task<void> unavailableOrderLoad(EngineContext&, QString, CatalogAuthorize, QString name) {
    platform::debugLog(name + QStringLiteral(" not available yet"));
    co_return;
}

QCoro::Task<void> pullPatches(EngineContext& ctx, QString storeId) {
    const ShopCloudSyncResult result = co_await ShopProductPatchStore::pullFromCloud(ctx, storeId);
    if (!result.ok)
        throw platform::StateError(QStringLiteral("Product patch cloud sync unavailable"));
}

bool flagIs(const Json& patch, const char* key, bool value) {
    const auto it = patch.find(key);
    return it != patch.end() && it->is_boolean() && it->get<bool>() == value;
}

void report(const CatalogStepCallback& onStep, const QString& text) {
    if (onStep) onStep(text);
}

// A copy that shares nothing with shared, made on a worker: detaching on the
// loop would copy every element there.
template <typename C>
QCoro::Task<C> ownCopyOnWorker(C shared) {
    std::function<C()> copy = [shared = std::move(shared)] {
        C own = shared;
        own.detach();
        return own;
    };
    co_return co_await platform::onWorker<C>(std::move(copy));
}

// A copy of the ledger's counts that shares nothing with it: a copy that
// did would make the ledger's next write copy every count on the event
// loop. A large one is copied on a worker.
QCoro::Task<QHash<QString, double>> ownCopy(QHash<QString, double> counts) {
    if (counts.size() < kOwnCopyOnWorker) {
        counts.detach();
        co_return counts;
    }
    co_return co_await ownCopyOnWorker(std::move(counts));
}

QCoro::Task<void> awaitPreload(platform::SharedTask<void> preload) {
    if (preload.isValid()) co_await preload;
}

QCoro::Task<void> afterPreload(CentralSyncCaller caller, QString storeId, CatalogAuthorize active,
                               platform::SharedTask<void> preload) {
    try {
        co_await awaitPreload(preload);
        if (!active()) co_return;
        co_await applyShopProductPatches(caller, storeId, active);
    } catch (...) {
        platform::debugLog(QStringLiteral("background catalog preload unavailable (") +
                           platform::errorTypeName(std::current_exception()) + u')');
    }
}

// Answers the waiting bootstrap even when the scheduler drops the job unrun
// (cancelled, disposed, the engine ending).
class ImageSyncDone {
public:
    explicit ImageSyncDone(platform::Completer<void> done) : done_(std::move(done)) {}
    ImageSyncDone(const ImageSyncDone&) = delete;
    ImageSyncDone& operator=(const ImageSyncDone&) = delete;
    ~ImageSyncDone() { done_.complete(); }

private:
    platform::Completer<void> done_;
};

QCoro::Task<void> imageSyncJob(CentralSyncCaller caller, CatalogAuthorize authorize,
                               QString storeId, platform::Completer<void> done) {
    if (!caller.isShown() || (authorize && !authorize()) ||
        signedInStoreId(caller.engine()) != storeId) {
        done.complete();
        co_return;
    }
    try {
        const AutoImageSyncResult result =
            co_await autoSyncCentralImages(caller, kBootstrapImageSyncIntervalMs, true);
        if (result.pulled > 0 || result.contributed > 0)
            platform::debugLog(QStringLiteral("boot image sync: pulled=%1 pushed=%2")
                                   .arg(result.pulled)
                                   .arg(result.contributed));
    } catch (...) {
        // Signalled first: the bootstrap goes on while the scheduler retries.
        done.complete();
        throw;
    }
    done.complete();
}

void startCentralCatalog(EngineContext& ctx) {
    platform::detach(ctx.providers().read(platformStoreProvider).ensureReady(),
                     QStringLiteral("central catalog ready"));
}

class ShopCatalogBootstrap : public CatalogBootstrap {
public:
    explicit ShopCatalogBootstrap(EngineContext& ctx) : ctx_(ctx) {}

    // The pull in flight, for the bootstrap to await later.
    struct Preload : CatalogPatchPreload {
        explicit Preload(platform::SharedTask<void> t) : task(std::move(t)) {}
        platform::SharedTask<void> task;
    };

    CatalogPatchPreloadPtr startCatalogPatchPreload(const StoreSession& session) override {
        return std::make_shared<Preload>(
            platform::SharedTask<void>(korvanta::startCatalogPatchPreload(ctx_, session)));
    }
    QCoro::Task<void> bootstrapCatalog(StoreSession session, CatalogBootstrapRun run,
                                       CatalogStepCallback onStep, CatalogPatchPreloadPtr preload,
                                       CatalogScreenShown shown) override {
        const auto* pending = dynamic_cast<const Preload*>(preload.get());
        return korvanta::bootstrapCatalog(CentralSyncCaller(ctx_, std::move(shown)),
                                          std::move(session), std::move(run), std::move(onStep),
                                          pending ? pending->task : platform::SharedTask<void>());
    }

private:
    EngineContext& ctx_;
};

}  // namespace

QCoro::Task<bool> unshareCatalogProducts(EngineContext& ctx, qsizetype products, qsizetype keys) {
    const CatalogIndex& index = ctx.providers().read(catalogIndexProvider);
    if (index.length() < kOwnCopyOnWorker) co_return false;
    if (!index.productsShared() && !index.wouldGrow(products, keys)) co_return false;
    std::function<std::shared_ptr<CatalogIndex::Room>()> make = index.roomFor(products, keys);
    const quint64 version = index.version();
    std::shared_ptr<CatalogIndex::Room> room =
        co_await platform::onWorker<std::shared_ptr<CatalogIndex::Room>>(std::move(make));
    if (ctx.isEnding()) {
        platform::freeOnWorker(std::move(room));
        co_return true;
    }
    ctx.providers().read(catalogIndexProvider).adoptRoom(std::move(room), version);
    co_return true;
}

CatalogBootstrapLoads CatalogBootstrapLoads::unavailable() {
    CatalogBootstrapLoads loads;
    loads.loadCategoryOrder = [](EngineContext& ctx, QString storeId, CatalogAuthorize a) {
        return unavailableOrderLoad(ctx, std::move(storeId), std::move(a),
                                    QStringLiteral("loadCategoryOrder"));
    };
    loads.loadShelfOrder = [](EngineContext& ctx, QString storeId, CatalogAuthorize a) {
        return unavailableOrderLoad(ctx, std::move(storeId), std::move(a),
                                    QStringLiteral("loadShelfOrder"));
    };
    loads.loadMembers = [](EngineContext& ctx, StoreSession session, CatalogAuthorize a) {
        return unavailableOrderLoad(ctx, std::move(session.storeId), std::move(a),
                                    QStringLiteral("memberStoreProvider"));
    };
    return loads;
}

CatalogBootstrapLoads defaultCatalogBootstrapLoads() {
    CatalogBootstrapLoads loads = CatalogBootstrapLoads::unavailable();
    loads.loadMembers = &loadSessionShopMembers;
    return loads;
}

CatalogPatchPreloadFn pullCatalogPatches(EngineContext& ctx) {
    EngineContext* c = &ctx;
    return [c](QString storeId) { return pullPatches(*c, std::move(storeId)); };
}

QCoro::Task<void> startCatalogPatchPreload(EngineContext& ctx, StoreSession session) {
    if (DemoShop::isDemo(session.storeId)) co_return;
    try {
        const CatalogPatchPreloadFn fn = ctx.providers().read(catalogPatchPreloadProvider);
        co_await platform::runOwned([fn, id = session.storeId] { return fn(id); });
    } catch (...) {
        platform::debugLog(QStringLiteral("catalog patch preload unavailable (") +
                           platform::errorTypeName(std::current_exception()) + u')');
    }
}

QCoro::Task<void> bootstrapCatalog(CentralSyncCaller caller, StoreSession session,
                                   CatalogBootstrapRun run, CatalogStepCallback onStep,
                                   platform::SharedTask<void> preload) {
    const CatalogAuthorize active = [caller, run] { return caller.isShown() && run.isCurrent(); };
    if (!active()) co_return;
    EngineContext& ctx = caller.engine();
    platform::ProviderContainer& cells = ctx.providers();
    cells.set(catalogReadyProvider, false);
    cells.set(catalogBootstrapErrorProvider, std::optional<QString>());

    const QString storeId = session.storeId;
    CatalogIndex& index = cells.read(catalogIndexProvider);
    StockLedger& ledger = cells.read(stockLedgerProvider);
    index.bindStore(storeId);
    const bool demo = DemoShop::isDemo(storeId);
    const bool partner = cells.read(veskoSessionPolicyProvider)(storeId, session.storeName);
    report(onStep, QStringLiteral("กำลังเตรียมแคตตาล็อก…"));

    QList<Category> categories;
    if (demo && !partner) {
        categories = seedCategories(storeId);
        const QList<Product> products = seedProducts(storeId, ctx.clock());
        index.replaceAll(products);
        ledger.hydrateFrom(products);
    } else {
        // Quantities of earlier products stay in the ledger until set again.
        index.replaceAll({});
    }
    cells.set(categoriesProvider, categories);

    const CatalogBootstrapLoads loads = cells.read(catalogBootstrapLoadsProvider);
    co_await loads.loadCategoryOrder(ctx, storeId, active);
    if (!active()) co_return;
    co_await loads.loadShelfOrder(ctx, storeId, active);
    if (!active()) co_return;
    cells.set(catalogMergeQueueProvider,
              std::make_shared<const CatalogMergeQueue>(CatalogMergeQueue{storeId}));

    if (partner) {
        report(onStep, QStringLiteral("กำลังโหลดสินค้าจากไฟล์ร้าน…"));
        startCentralCatalog(ctx);
        platform::detach(applyVeskoShopSeed(caller, session, run, preload),
                         QStringLiteral("vesko shop seed"));
        co_return;
    }

    report(onStep, QStringLiteral("กำลังดึงรูปสินค้า…"));
    co_await applyShopProductPatches(caller, storeId, active);
    if (!active()) co_return;
    cells.set(catalogReadyProvider, true);
    if (demo) co_return;
    platform::detach(afterPreload(caller, storeId, active, preload),
                     QStringLiteral("background catalog preload"));
    startCentralCatalog(ctx);
    platform::detach(_autoPullCentralImages(caller, active),
                     QStringLiteral("auto-pull central images"));
}

QCoro::Task<int> applyShopProductPatches(CentralSyncCaller caller, QString storeId,
                                         CatalogAuthorize authorize) {
    try {
        if (authorize && !authorize()) co_return 0;
        EngineContext& ctx = caller.engine();
        // A stored count this device moved and has not pushed, or moved
        // while the patches were read, is the device's own: it stays.
        auto countsBefore = std::make_shared<QHash<QString, double>>(
            co_await ownCopy(ctx.providers().read(stockLedgerProvider).counts()));
        // A whole ledger's copy costs the loop milliseconds to free as well.
        const auto releaseCounts =
            qScopeGuard([&countsBefore] { platform::freeOnWorker(std::move(countsBefore)); });
        const QSet<QString> ownCounts = co_await ShopProductPatchStore::unpushedStock(ctx, storeId);
        auto stored = std::make_shared<ProductPatchMap>(
            co_await ShopProductPatchStore::loadAll(ctx, storeId));
        const QSet<QString> writing = ctx.get<StockPatchWriter>().busy(storeId);
        const bool countsStored = StockPatchWriter::storesFor(storeId);
        // Freeing a whole catalog of patches costs the event loop a tenth of
        // a second per 20,000. The guard takes the one reference: a copy of
        // it left here could be the last, dropped on the loop.
        const auto release = qScopeGuard([&stored] { platform::freeOnWorker(std::move(stored)); });
        const ProductPatchMap& patches = *stored;
        const auto mayWrite = [&] {
            return caller.isShown() && (!authorize || authorize()) &&
                   signedInStoreId(ctx) == storeId;
        };
        if (!mayWrite()) co_return 0;
        if (patches.isEmpty()) co_return 0;

        platform::ProviderContainer& cells = ctx.providers();
        CatalogIndex& index = cells.read(catalogIndexProvider);
        StockLedger& ledger = cells.read(stockLedgerProvider);
        const VeskoLayoutAliases aliases = cells.read(veskoLayoutAliasesProvider);
        const std::string storeIdText = storeId.toStdString();

        // The loop ran meanwhile only when the list was copied.
        if (co_await unshareCatalogProducts(ctx) && !mayWrite()) co_return 0;
        // Room is made for a boot into an empty index only: growing a full
        // one's tables at once rehashes every product on the loop.
        if (index.length() == 0) index.reserve(patches.size());
        if (ledger.counts().isEmpty()) ledger.reserve(patches.size());
        int applied = 0;
        qsizetype seen = 0;
        // A thousand patches can hold the loop for tens of milliseconds on a
        // busy till, so the clock decides as well as the count.
        platform::LoopSlice slice;
        for (const auto& [productId, entry] : patches) {
            if (seen > 0 && (seen % kPatchApplyBatch == 0 || slice.due())) {
                co_await platform::delay(ctx.timers(), 0);
                // What was applied so far stays, and views must see it; the
                // next run replaces it.
                if (!mayWrite()) {
                    if (applied > 0) touchCatalog(cells);
                    co_return applied;
                }
                slice.restart();
            }
            ++seen;

            // Copied only where something in it changes.
            const Json* patch = &entry;
            Json copy;
            if (const auto cat = entry.find("categoryId"); cat != entry.end() && cat->is_string()) {
                const QString held = aliases.categoryId(platform::qstr(cat->get<std::string>()));
                if (held.toStdString() != cat->get<std::string>()) {
                    copy = entry;
                    copy["categoryId"] = held.toStdString();
                    patch = &copy;
                }
            }
            const QString target = aliases.productId(productId);

            if (flagIs(*patch, "deleted", true)) {
                index.archive(target);
                ++applied;
                continue;
            }
            if (flagIs(*patch, "deleted", false)) index.restore(target);

            const std::optional<Product> held = index.byId(target);
            if (!held) {
                const auto own = patch->find("storeId");
                if (own == patch->end() || !own->is_string() ||
                    own->get<std::string>() != storeIdText) {
                    if (patch != &copy) copy = *patch;
                    copy["storeId"] = storeIdText;
                    patch = &copy;
                }
                const std::optional<Product> made = ShopProductPatchStore::productFromPatch(*patch);
                if (!made || !index.upsert(*made)) continue;
                ledger.set(made->id, made->stock);
                ++applied;
                continue;
            }
            Product merged = ShopProductPatchStore::merge(*held, *patch);
            // The stored patches hold the counts sales and other tills moved
            // (pulled), so a count that changed there reaches the shelf.
            const bool shared = flagIs(*patch, "stockManaged", true);
            const auto count = patch->find("stock");
            // A count kept as moves holds this till's own moves already.
            const bool storedCount =
                countsStored && !shared && count != patch->end() && count->is_number() &&
                (!ownCounts.contains(target) || hasStockMoves(*patch)) &&
                !writing.contains(target) && ledger.of(target) == countsBefore->value(target, 0.0);
            if (storedCount) merged.stock = count->get<double>();
            if (!index.upsert(merged)) continue;
            if (shared || storedCount) ledger.set(merged.id, merged.stock);
            ++applied;
        }
        if (applied > 0) touchCatalog(cells);
        platform::debugLog(QStringLiteral("shop product patches applied: %1 / %2")
                               .arg(applied)
                               .arg(patches.size()));
        co_return applied;
    } catch (...) {
        platform::debugLog(QStringLiteral("applyShopProductPatches failed: ") +
                           platform::errorText(std::current_exception()));
    }
    co_return 0;
}

QCoro::Task<void> _autoPullCentralImages(CentralSyncCaller caller, CatalogAuthorize authorize) {
    try {
        if (!caller.isShown() || (authorize && !authorize())) co_return;
        EngineContext& ctx = caller.engine();
        const QString storeId = signedInStoreId(ctx);
        platform::Completer<void> done;
        ctx.providers()
            .read(tillSchedulerProvider)
            .scheduleBackground(
                [caller, authorize, storeId, done,
                 dropped = std::make_shared<ImageSyncDone>(done)] {
                    return imageSyncJob(caller, authorize, storeId, done);
                },
                0, QStringLiteral("catalog.image_sync"), false, kBootImageSyncRetryMs);
        co_await done;
    } catch (...) {
        platform::debugLog(QStringLiteral("auto-pull central images failed: ") +
                           platform::errorText(std::current_exception()));
    }
}

void installCatalogBootstrap(EngineContext& ctx) {
    auto install = std::make_shared<CatalogBootstrapInstall>();
    install->make = [](EngineContext& engine) -> std::unique_ptr<CatalogBootstrap> {
        return std::make_unique<ShopCatalogBootstrap>(engine);
    };
    ctx.set<CatalogBootstrapInstall>(std::move(install));
}

}  // namespace korvanta
