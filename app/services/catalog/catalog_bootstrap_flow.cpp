#include "app/services/catalog/catalog_bootstrap_flow.h"

#include <QScopeGuard>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/data/seed/demo_catalog.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/ready_patches.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/catalog/stock_moves.h"
#include "app/services/catalog/stock_patch_writer.h"
#include "app/services/catalog/vesko_layout_aliases.h"
#include "app/services/catalog/vesko_shop_seed.h"
#include "app/services/members/member_cells.h"
#include "app/services/platform/platform_store.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "app/services/sync/stock_ledger.h"
#include "app/services/sync/till_runtime_cells.h"
#include "platform/async/workers.h"
#include "platform/log/log.h"
#include "platform/memory/heap_trim.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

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

// Gives the heap's free pages back to the system once the patches are
// gone: they were made on the workers, whose arenas would keep them.
void freeAndTrim(std::shared_ptr<ReadyPatchPages> pages) {
    if (!pages) return;
    platform::runOnWorker(
        [pages = std::move(pages)]() mutable {
            pages.reset();
            platform::trimHeap();
        },
        {});
}

void report(const CatalogStepCallback& onStep, const QString& text) {
    if (onStep) onStep(text);
}

// A copy that shares nothing with shared, made on a worker: detaching on the
// loop would copy every element there.
template <typename C>
QCoro::Task<C> ownCopyOnWorker(C shared) {
    // The shared copy goes as soon as the own one is made: while it lives, a
    // write to the original (the ledger's next count) copies it all on the
    // loop.
    std::function<C()> copy = [shared = std::move(shared)]() mutable {
        C own = shared;
        own.detach();
        shared = C();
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
    if (index.length() + std::max<qsizetype>(products, 0) < kOwnCopyOnWorker) co_return false;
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
        // Made ready on the workers as they are read: the loop neither parses
        // nor holds a patch's JSON, nor every row's text at once.
        auto stored = std::make_shared<ReadyPatchPages>(co_await readReadyPatches(
            ctx, storeId, ctx.providers().read(veskoLayoutAliasesProvider)));
        const QSet<QString> writing = ctx.get<StockPatchWriter>().busy(storeId);
        const bool countsStored = StockPatchWriter::storesFor(storeId);
        // Freeing a whole catalog of patches costs the event loop a tenth of
        // a second per 20,000, and the heap they leave is given back. The
        // guard takes the one reference: a copy of it left here could be the
        // last, dropped on the loop.
        const auto release = qScopeGuard([&stored] { freeAndTrim(std::move(stored)); });
        ReadyPatchPages& pages = *stored;
        const auto mayWrite = [&] {
            return caller.isShown() && (!authorize || authorize()) &&
                   signedInStoreId(ctx) == storeId;
        };
        if (!mayWrite()) co_return 0;
        qsizetype total = 0;
        for (const auto& page : pages) total += qsizetype(page.size());
        if (total == 0) co_return 0;

        platform::ProviderContainer& cells = ctx.providers();
        CatalogIndex& index = cells.read(catalogIndexProvider);
        StockLedger& ledger = cells.read(stockLedgerProvider);

        // Room is made for a boot into an empty index only: growing a full
        // one's tables at once rehashes every product on the loop. Its
        // tables are made on a worker; the loop ran meanwhile only when they
        // or the list were.
        const qsizetype more = index.length() == 0 ? total : 0;
        if (co_await unshareCatalogProducts(ctx, more, 2 * more) && !mayWrite()) co_return 0;
        // What is left of making room counts in the first slice.
        platform::LoopSlice slice;
        if (index.length() == 0) index.reserve(total);
        if (ledger.counts().isEmpty()) ledger.reserve(total);
        int applied = 0;
        qsizetype seen = 0;
        qsizetype unreadable = 0;
        // A thousand patches can hold the loop for tens of milliseconds on a
        // busy till, so the clock decides as well as the count; each pause
        // is a turn of the loop of its own.
        const auto waits = std::make_shared<platform::WaitScope>(QStringLiteral("catalog patches"));
        for (auto& page : pages) {
            for (ReadyPatch& patch : page) {
                if (slice.due() || (seen > 0 && seen % kPatchApplyBatch == 0)) {
                    co_await platform::yieldToLoop(ctx.timers(), waits);
                    // What was applied so far stays, and views must see it;
                    // the next run replaces it.
                    if (!mayWrite()) {
                        if (applied > 0) touchCatalog(cells);
                        co_return applied;
                    }
                    slice.restart();
                }
                ++seen;
                const QString& target = patch.target;

                if (patch.deleted) {
                    index.archive(target);
                    ++applied;
                    continue;
                }
                if (patch.restored) index.restore(target);

                const std::optional<Product> held = index.byId(target);
                if (!held) {
                    const std::optional<Product> made = productOfReady(patch);
                    if (!made) {
                        ++unreadable;
                        continue;
                    }
                    if (!index.upsert(*made)) continue;
                    ledger.set(made->id, made->stock);
                    ++applied;
                    continue;
                }
                Product merged = mergeReady(*held, patch);
                // The stored patches hold the counts sales and other tills
                // moved (pulled), so a count that changed there reaches the
                // shelf. A count kept as moves holds this till's own moves
                // already.
                const bool storedCount = countsStored && !patch.shared && patch.count &&
                                         (!ownCounts.contains(target) || patch.moves) &&
                                         !writing.contains(target) &&
                                         ledger.of(target) == countsBefore->value(target, 0.0);
                if (storedCount) merged.stock = *patch.count;
                if (!index.upsert(merged)) continue;
                if (patch.shared || storedCount) ledger.set(merged.id, merged.stock);
                ++applied;
            }
            // The page's products are the index's now; what is left of them
            // goes off the loop.
            platform::freeOnWorker(std::make_shared<std::vector<ReadyPatch>>(std::move(page)));
        }
        if (applied > 0) touchCatalog(cells);
        if (unreadable > 0)
            platform::debugLog(
                QStringLiteral("shop product patches unreadable: %1").arg(unreadable));
        platform::debugLog(
            QStringLiteral("shop product patches applied: %1 / %2").arg(applied).arg(total));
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
