/*
 * Exchanges photos and product data between the signed-in shop's catalog index and the central
 * catalog. An automatic run applies cached photos, then central photos, then queues contributions,
 * while a record kept per engine stops runs from overlapping or repeating too soon. Both photo
 * operations scan a snapshot of the products into a list of changes, then write those whose
 * product has not changed since. Barcodes are compared through several key forms, so differing
 * zero padding still matches. After waits, operations check that the caller and shop are unchanged
 * before going on.
 */
#include "app/services/catalog/central_image_sync.h"

#include <QRegularExpression>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/engine_services.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/durable_text.h"
#include "app/services/catalog/catalog_contribution_store.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/platform/platform_store.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;

namespace {

// The automatic sync's run state, one per engine.
struct CentralImageSyncRuns {
    // Kept after the run is done until its starter clears it, so readers must also ask isDone.
    std::optional<platform::SharedTask<AutoImageSyncResult>> inFlight;
    // Monotonic end of the last successful run.
    std::optional<qint64> lastSuccessMs;
};

// Null when nobody is signed in; callers must test it before use.
SessionPtr sessionOf(EngineContext& ctx) { return ctx.providers().read(sessionProvider); }

// Empty when nobody is signed in, which the photo operations treat as having no shop to work for.
QString signedInStoreId(EngineContext& ctx) {
    const SessionPtr s = sessionOf(ctx);
    return s ? s->storeId : QString();
}

// The caller is still there and the same shop is signed in.
bool stillFor(const CentralSyncCaller& caller, const QString& storeId) {
    // isShown comes first because it is false on an ending engine, and the short circuit then
    // keeps the session cell from being read. Repeat this check after a wait, before touching the
    // index or the device records for the shop.
    return caller.isShown() && signedInStoreId(caller.engine()) == storeId;
}

// A URL of blanks counts as no photo, so such a product can still be given one.
bool hasImage(const std::optional<QString>& url) { return url && !url->trimmed().isEmpty(); }

CatalogIndex& indexOf(EngineContext& ctx) { return ctx.providers().read(catalogIndexProvider); }
PlatformStore& platformOf(EngineContext& ctx) {
    return ctx.providers().read(platformStoreProvider);
}
CatalogContributionStore& contributionsOf(EngineContext& ctx) {
    return ctx.providers().read(catalogContributionStoreProvider);
}

// Builds the whole index anew on the calling thread at each call. That suits a single lookup; the
// scans build theirs once, inside the scan.
CentralBarcodeIndex centralIndexOf(EngineContext& ctx) {
    return buildCentralBarcodeIndex(platformOf(ctx).centralProductsUnsorted());
}

QString failureText(std::exception_ptr e) {
    return platform::errorTypeName(e) + QStringLiteral(": ") + platform::errorText(e);
}

QString cacheKey(const QString& storeId) {
    return QLatin1String(kProductImageCachePrefix) + storeId;
}
QString originKey(const QString& storeId) {
    return QLatin1String(kCentralImageOriginPrefix) + storeId;
}

Json textMapJson(const QMap<QString, QString>& map) {
    Json out = Json::object();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        out[it.key().toStdString()] = platform::jsonText(it.value());
    return out;
}

// The first cached photo of the product's barcode keys.
std::optional<QString> cachedImageOf(const QMap<QString, QString>& cache,
                                     const QStringList& barcodes) {
    // Barcode order decides: all key forms of the first barcode are tried before the second
    // barcode is looked at.
    for (const QString& barcode : barcodes)
        for (const QString& key : centralBarcodeKeys(barcode)) {
            const auto it = cache.constFind(key);
            if (it != cache.constEnd() && !it->isEmpty()) return *it;
        }
    return std::nullopt;
}

// What a product contributes: its first barcode and its name, trimmed.
struct ContributionKey {
    QString barcode;
    QString name;
};
// A product without barcodes gets an empty barcode here; whether it may still be contributed is
// left to the callers, who let it through when it has a photo.
ContributionKey keyOf(const Product& p) {
    return {p.barcodes.isEmpty() ? QString() : p.barcodes.first().trimmed(), p.name.trimmed()};
}

CatalogContribution contributionOf(const Product& p, const ContributionKey& key,
                                   const StoreSession& session, const platform::DateTime& at,
                                   const QString& source) {
    CatalogContribution c;
    // The id is made from barcode, name and shop. Category, unit and photo have no part in it, so
    // changing those alone leaves the id's inputs the same.
    c.id = CatalogContributionStore::contributionId(key.barcode, key.name, session.storeId);
    c.barcode = key.barcode;
    c.name = key.name;
    c.category = p.categoryName ? p.categoryName->trimmed() : QString();
    // A blank unit becomes the Thai word for "piece", so a contribution does not go out with an
    // empty unit.
    c.unit = p.unit.trimmed().isEmpty() ? QStringLiteral("ชิ้น") : p.unit.trimmed();
    c.imageUrl = p.imageUrl;
    c.shopId = session.storeId;
    c.shopName = session.storeName;
    c.submittedAt = at;
    c.source = source;
    return c;
}

// Catalogs from this size are scanned on a worker.
constexpr qsizetype kScanOnWorker = 2000;

// A product a scan changes, with the product it was made from.
struct ProductChange {
    // The full product, not just its id, because writeChanges compares it with the index's current
    // one to detect edits made during the scan.
    Product before;
    Product next;
};
using ProductChanges = std::vector<ProductChange>;

// scan over the index's products as they stand, on a worker for a large
// catalog. The worker lets go of its copy of the list before the answer is
// back, so the index's next write copies nothing on the event loop.
template <typename R>
QCoro::Task<R> scanProducts(const CatalogIndex& index,
                            std::function<R(const QList<Product>&)> scan) {
    // index is a reference, so it is used only before the wait below. The scan itself gets the
    // list by value and may run on another thread, so its lambda must capture copies and stay away
    // from the engine and its cells.
    if (index.length() < kScanOnWorker) co_return scan(index.products());
    std::function<R()> work = [products = index.products(), scan] { return scan(products); };
    co_return co_await platform::onWorker<R>(std::move(work));
}

// Writes each change whose product is still as the scan saw it, giving the
// loop a turn every few milliseconds; stops once the shop or the caller is
// gone. Answers how many were written.
QCoro::Task<int> writeChanges(CentralSyncCaller caller, QString storeId,
                              std::shared_ptr<const ProductChanges> changes) {
    // The parameters are taken by value or shared ownership because this coroutine can outlive the
    // expression that started it.
    EngineContext& ctx = caller.engine();
    int count = 0;
    platform::LoopSlice slice;
    for (const ProductChange& change : *changes) {
        if (slice.due()) {
            // Anything may happen during this turn, including sign-out or the screen closing,
            // hence the check straight after it.
            co_await platform::delay(ctx.timers(), 0);
            if (!stillFor(caller, storeId)) break;
            slice.restart();
        }
        // Looked up again for each change, as a wait may have come since the last one.
        CatalogIndex& index = indexOf(ctx);
        const std::optional<Product> now = index.byId(change.next.id);
        // Changed meanwhile: the next run looks at it again.
        if (!now || !(*now == change.before)) continue;
        if (index.upsert(change.next)) ++count;
    }
    // Writes made before an early stop stay in the index, so the revision is raised for them too,
    // once for the whole batch rather than per product. An ending engine is left alone.
    if (count > 0 && !ctx.isEnding()) touchCatalog(ctx.providers());
    co_return count;
}

// Cached photos go first because they need no central catalog. Contributions go last: a photo just
// pulled then equals the central item's photo and is not queued back, unless the catalog refresh
// in between brought a different one.
QCoro::Task<AutoImageSyncResult> runAutoSync(CentralSyncCaller caller, bool contribute) {
    const QString storeId = signedInStoreId(caller.engine());
    try {
        const int cached = co_await applyCachedProductImages(caller);
        if (cached > 0)
            platform::debugLog(
                QStringLiteral("auto image sync: applied %1 cached thumbs").arg(cached));
        // The number of cached photos is only logged; the result counts central photos and
        // contributions.
        if (!stillFor(caller, storeId)) co_return AutoImageSyncResult{};
        const int pulled = co_await pullCentralImagesForMissing(caller);
        if (!stillFor(caller, storeId)) co_return AutoImageSyncResult{};
        int contributed = 0;
        if (contribute) {
            // With contribute false the run just takes photos, and contributed stays 0.
            contributed = (co_await contributeShopCatalogToCentral(caller)).contributed;
            if (!stillFor(caller, storeId)) co_return AutoImageSyncResult{};
        }
        if (pulled > 0 || contributed > 0)
            platform::debugLog(QStringLiteral("auto image sync: pulled=%1 contributed=%2")
                                   .arg(pulled)
                                   .arg(contributed));
        co_return AutoImageSyncResult{pulled, contributed, false};
    } catch (...) {
        // No stack trace here: the error's type and text stand in.
        platform::debugLog(QStringLiteral("auto image sync failed: ") +
                           failureText(std::current_exception()));
        throw;
    }
}

}  // namespace

// Without a shown function the caller is tied to no screen and counts as shown until the engine
// ends. The engine is held by plain pointer, so it must outlive every copy of the caller.
bool CentralSyncCaller::isShown() const { return !ctx_->isEnding() && (!shown_ || shown_()); }

// ---- barcode keys -------------------------------------------------------------

QStringList centralBarcodeKeys(const QString& barcode) {
    // For "012345678905" the keys are that text, "12345678905", then the forms of 12, 13 and 14
    // characters: "012345678905", "0012345678905" and "00012345678905". The 12-character form
    // repeats the first key; repeats do no harm, since building the index skips held keys and a
    // lookup just tries the key twice.
    const QString trimmed = barcode.trimmed();
    if (trimmed.isEmpty()) return {};
    QStringList keys{trimmed};
    qsizetype zeros = 0;
    while (zeros < trimmed.size() && trimmed[zeros] == u'0') ++zeros;
    // For "000" zeros equals the size, and stripping would leave an empty text, which would then
    // match any other all-zero barcode; the text is kept whole instead.
    const QString normalized = zeros == trimmed.size() ? trimmed : trimmed.mid(zeros);
    if (normalized != trimmed) keys.append(normalized);
    // Works from the stripped form, so "0123" and "123" get the same filled forms. A form already
    // as long as a width is not cut, it just gets no key for that width.
    for (const int width : {8, 12, 13, 14})
        if (normalized.size() < width) keys.append(normalized.rightJustified(width, u'0'));
    return keys;
}

CentralBarcodeIndex buildCentralBarcodeIndex(const QList<CentralProduct>& items) {
    CentralBarcodeIndex index;
    // An 8-character barcode without leading zeros gives four keys: itself and the forms of 12, 13
    // and 14. This is a size hint; an item with a separate id may need more, and the hash grows as
    // required.
    index.reserve(items.size() * 4);
    for (const CentralProduct& item : items) {
        const QString barcode = item.barcode.trimmed();
        const QString id = item.id.trimmed();
        QStringList sources;
        if (!barcode.isEmpty()) sources.append(barcode);
        // An id equal to the barcode would give the same keys again.
        if (!id.isEmpty() && id != barcode) sources.append(id);
        // With items "0123" and then "123", the first claims "0123", "123" and the filled forms,
        // so nothing is left for the second item's barcode. Changing the order of the items
        // therefore changes which one a barcode finds.
        for (const QString& source : sources)
            for (const QString& key : centralBarcodeKeys(source))
                if (!index.contains(key)) index.insert(key, item);
    }
    return index;
}

std::optional<CentralProduct> findCentralItem(const CentralBarcodeIndex& index,
                                              const QStringList& barcodes) {
    // The barcode as written is tried before its stripped and filled forms, so an exact match wins
    // over a padded one.
    for (const QString& barcode : barcodes)
        for (const QString& key : centralBarcodeKeys(barcode)) {
            const auto it = index.constFind(key);
            if (it != index.constEnd()) return *it;
        }
    return std::nullopt;
}

// ---- device records ----------------------------------------------------------------

QCoro::Task<QMap<QString, QString>> loadProductImageCache(EngineContext& ctx, QString storeId) {
    QMap<QString, QString> cache;
    try {
        const std::optional<QString> text = co_await readDurableText(ctx, cacheKey(storeId));
        if (!text || text->isEmpty()) co_return cache;
        const std::optional<Json> map = platform::jsonTryParse(*text);
        if (!map || !map->is_object()) co_return cache;
        for (auto it = map->begin(); it != map->end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            const QString url = platform::jsonTextForm(it.value());
            if (key.isEmpty() || url.isEmpty()) continue;
            cache.insert(key, url);
        }
    } catch (...) {
        platform::debugLog(QStringLiteral("product image cache unreadable: ") +
                           platform::errorTypeName(std::current_exception()));
        // Drops entries read before the failure, so the answer is the whole cache or an empty one,
        // not a part.
        cache.clear();
    }
    co_return cache;
}

QCoro::Task<void> saveProductImageCache(EngineContext& ctx, QString storeId,
                                        QMap<QString, QString> cache) {
    try {
        co_await writeDurableText(ctx, cacheKey(storeId), platform::jsonDump(textMapJson(cache)));
    } catch (...) {
        platform::debugLog(QStringLiteral("product image cache save failed: ") +
                           failureText(std::current_exception()));
    }
}

QMap<QString, QString> loadCentralImageOrigin(EngineContext& ctx, const QString& storeId) {
    QMap<QString, QString> origin;
    const std::optional<QString> text =
        installedService<platform::PreferenceStore>(ctx).getString(originKey(storeId));
    if (!text) return origin;
    // A damaged record is not read as empty: central photos would then pass for the owner's own
    // and stop following the central catalog, and the next save would overwrite the record.
    const Json map = platform::jsonParse(*text);
    if (!map.is_object())
        throw platform::FormatError(QStringLiteral("central image origin: not a map"));
    // Entries whose value is not text are passed over; they do not fail the load.
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().is_string())
            origin.insert(QString::fromStdString(it.key()), platform::jsonToText(it.value()));
    return origin;
}

QCoro::Task<void> saveCentralImageOrigin(EngineContext& ctx, QString storeId,
                                         QMap<QString, QString> origin) {
    if (!co_await deletionGuardedSetString(ctx, installedService<platform::PreferenceStore>(ctx),
                                           originKey(storeId),
                                           platform::jsonDump(textMapJson(origin))))
        throw platform::StateError(QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"));
}

// ---- operations ----------------------------------------------------------------------

QCoro::Task<int> applyCachedProductImages(CentralSyncCaller caller) {
    EngineContext& ctx = caller.engine();
    const QString storeId = signedInStoreId(ctx);
    // The demo shop is not turned away here, since this step uses the device's cache and not the
    // central catalog.
    if (storeId.isEmpty() || !caller.isShown()) co_return 0;
    const QMap<QString, QString> cache = co_await loadProductImageCache(ctx, storeId);
    if (!stillFor(caller, storeId) || cache.isEmpty()) co_return 0;

    CatalogIndex& index = indexOf(ctx);
    index.bindStore(storeId);
    // Taken once before the scan, so all products changed by this run carry the same time and the
    // worker does not need the engine's clock.
    const platform::DateTime now = ctx.clock().now();
    auto changes = std::make_shared<const ProductChanges>(
        co_await scanProducts<ProductChanges>(index, [cache, now](const QList<Product>& products) {
            ProductChanges out;
            for (const Product& p : products) {
                if (hasImage(p.imageUrl)) continue;
                const std::optional<QString> url = cachedImageOf(cache, p.barcodes);
                if (!url) continue;
                Product next = p;
                next.imageUrl = *url;
                next.updatedAt = now;
                out.push_back({p, std::move(next)});
            }
            return out;
        }));
    // The scan may have waited on a worker, so the caller and shop are checked again before
    // anything is written.
    if (!stillFor(caller, storeId) || changes->empty()) co_return 0;
    co_return co_await writeChanges(caller, storeId, std::move(changes));
}

QCoro::Task<int> pullCentralImagesForMissing(CentralSyncCaller caller) {
    EngineContext& ctx = caller.engine();
    const QString storeId = signedInStoreId(ctx);
    if (storeId.isEmpty() || DemoShop::isDemo(storeId) || !caller.isShown()) co_return 0;
    co_await platformOf(ctx).ensureReady();
    if (!stillFor(caller, storeId)) co_return 0;

    // Bound here as well, because applyCachedProductImages returns before binding when the cache
    // is empty.
    indexOf(ctx).bindStore(storeId);
    // Run before the central scan so that products with a cached photo already have it when the
    // scan decides which ones lack one.
    co_await applyCachedProductImages(caller);
    if (!stillFor(caller, storeId)) co_return 0;

    const QList<CentralProduct> centralItems = platformOf(ctx).centralProductsUnsorted();
    if (centralItems.isEmpty()) co_return 0;
    // Loaded before any central photo is written: if the record is damaged, this throws and no
    // product has been given a photo whose origin cannot be recorded.
    QMap<QString, QString> origin = loadCentralImageOrigin(ctx, storeId);

    // The scan's whole answer. It fills its own copy of the origin map, as it may run on a worker,
    // and the copy is saved once the photos are written.
    struct Matched {
        ProductChanges changes;
        QMap<QString, QString> origin;
        bool anyCentral = false;
    };
    const platform::DateTime now = ctx.clock().now();
    Matched matched = co_await scanProducts<Matched>(
        indexOf(ctx), [centralItems, origin, storeId, now](const QList<Product>& products) {
            Matched out;
            out.origin = origin;
            const CentralBarcodeIndex central = buildCentralBarcodeIndex(centralItems);
            // False when no item has a usable barcode or id, even though the list itself is not
            // empty; the pull then ends without writing or saving anything.
            out.anyCentral = !central.isEmpty();
            if (!out.anyCentral) return out;
            for (const Product& p : products) {
                if (p.storeId != storeId || p.barcodes.isEmpty()) continue;
                const std::optional<CentralProduct> item = findCentralItem(central, p.barcodes);
                if (!item || !hasImage(item->imageUrl)) continue;
                // The match may come through any of the product's barcodes, but the origin is
                // filed under the first, so reordering barcodes loses the link to the photo taken
                // earlier.
                const QString key = p.barcodes.first().trimmed();
                const QString& centralUrl = *item->imageUrl;
                // A photo of the product's own is never replaced; one taken
                // from the central catalog follows the central photo.
                const bool own = hasImage(p.imageUrl);
                const auto taken = out.origin.constFind(key);
                // Say the origin holds A and the central photo is now B. A product showing A
                // follows to B; one showing C was given its own photo and keeps it; one showing B
                // is already up to date.
                const bool followsCentral = own && taken != out.origin.constEnd() &&
                                            *taken == *p.imageUrl && *p.imageUrl != centralUrl;
                if (own && !followsCentral) continue;
                out.origin.insert(key, centralUrl);
                Product next = p;
                next.imageUrl = centralUrl;
                next.updatedAt = now;
                out.changes.push_back({p, std::move(next)});
            }
            return out;
        });
    if (!matched.anyCentral || !stillFor(caller, storeId)) co_return 0;
    const int count = co_await writeChanges(
        caller, storeId, std::make_shared<const ProductChanges>(std::move(matched.changes)));
    if (!stillFor(caller, storeId)) co_return 0;

    // Without this record the photos just written would look like the owner's own at the next
    // pull. A failed save throws, and this run then leaves the image cache unwritten.
    co_await saveCentralImageOrigin(ctx, storeId, std::move(matched.origin));
    if (!stillFor(caller, storeId)) co_return 0;

    // Read again rather than reused, as applyCachedProductImages loads its own copy and waits have
    // passed since.
    const QMap<QString, QString> cache = co_await loadProductImageCache(ctx, storeId);
    if (!stillFor(caller, storeId)) co_return 0;
    struct Cached {
        QMap<QString, QString> cache;
        bool changed = false;
    };
    Cached cached = co_await scanProducts<Cached>(
        indexOf(ctx), [cache, storeId](const QList<Product>& products) {
            Cached out{cache, false};
            for (const Product& p : products) {
                if (p.storeId != storeId || !hasImage(p.imageUrl)) continue;
                const QString url = p.imageUrl->trimmed();
                for (const QString& barcode : p.barcodes) {
                    const QString code = barcode.trimmed();
                    // A missing entry reads as an empty text, which cannot equal url because
                    // products without a photo were skipped above. Entries are filed under the
                    // trimmed barcode alone; cachedImageOf tries the other forms when reading.
                    if (code.isEmpty() || out.cache.value(code) == url) continue;
                    out.cache.insert(code, url);
                    out.changed = true;
                }
            }
            return out;
        });
    // The photos and their origin are recorded by now, so the count is still given when the caller
    // has gone; just the cache is left as it was.
    if (!stillFor(caller, storeId)) co_return count;
    if (cached.changed) co_await saveProductImageCache(ctx, storeId, std::move(cached.cache));
    co_return count;
}

QCoro::Task<AutoImageSyncResult> autoSyncCentralImages(CentralSyncCaller caller,
                                                       qint64 minIntervalMs, bool contribute) {
    EngineContext& ctx = caller.engine();
    const AutoImageSyncResult skipped{0, 0, true};
    if (!caller.isShown() || DemoShop::isDemo(signedInStoreId(ctx))) co_return skipped;

    CentralImageSyncRuns& runs = ctx.get<CentralImageSyncRuns>();
    if (runs.inFlight && !runs.inFlight->isDone()) {
        // A copy, because the run's starter may clear inFlight while this call is still waiting on
        // it.
        const platform::SharedTask<AutoImageSyncResult> other = *runs.inFlight;
        try {
            co_await other;
        } catch (...) {
            // Its own caller hears of the failure.
        }
        co_return skipped;
    }
    // With an interval of 600000 and a last success at 100000, a call at 400000 is skipped (300000
    // passed) and one at 700000 runs. Before the first success nothing is held back.
    if (runs.lastSuccessMs && ctx.clock().elapsedMs() - *runs.lastSuccessMs < minIntervalMs)
        co_return skipped;

    const platform::SharedTask<AutoImageSyncResult> run(runAutoSync(caller, contribute));
    // There is no wait between the inFlight check above and this line, so two calls cannot both
    // start a run. Keep it that way when adding steps.
    runs.inFlight = run;
    std::exception_ptr failure;
    AutoImageSyncResult result;
    try {
        result = co_await run;
    } catch (...) {
        // Held back until the run state is tidied, then rethrown below, so a failed run does not
        // stay registered.
        failure = std::current_exception();
    }
    // The engine may be ending; its services are still there until the
    // cells are gone, but nothing else is recorded then.
    if (CentralImageSyncRuns* state = ctx.find<CentralImageSyncRuns>()) {
        // A failed run leaves the time as it was, so the interval does not delay the next attempt.
        if (!failure) state->lastSuccessMs = ctx.clock().elapsedMs();
        // Once this run is done another call may start a new one before this code resumes; sameAs
        // keeps that newer run registered.
        if (state->inFlight && state->inFlight->sameAs(run)) state->inFlight.reset();
    }
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<CentralSyncResult> contributeShopCatalogToCentral(CentralSyncCaller caller) {
    EngineContext& ctx = caller.engine();
    const SessionPtr session = sessionOf(ctx);
    if (!session || session->storeId.isEmpty() || DemoShop::isDemo(session->storeId) ||
        !caller.isShown())
        co_return CentralSyncResult{};
    const QString storeId = session->storeId;
    // The contribution store is loaded and the approved catalog refreshed before comparing, so the
    // scan works against the central items as they stand after the refresh.
    co_await contributionsOf(ctx).hydrate();
    if (!stillFor(caller, storeId)) co_return CentralSyncResult{};
    co_await platformOf(ctx).refreshApprovedCatalog();
    if (!stillFor(caller, storeId)) co_return CentralSyncResult{};

    const QList<CentralProduct> centralItems = platformOf(ctx).centralProductsUnsorted();
    const platform::DateTime now = ctx.clock().now();
    // Copied by value for the scan, which may run on a worker.
    const StoreSession who = *session;
    QList<CatalogContribution> queued = co_await scanProducts<QList<CatalogContribution>>(
        indexOf(ctx), [centralItems, who, storeId, now](const QList<Product>& products) {
            const CentralBarcodeIndex central = buildCentralBarcodeIndex(centralItems);
            QList<CatalogContribution> out;
            for (const Product& p : products) {
                if (p.storeId != storeId) continue;
                const ContributionKey key = keyOf(p);
                if (key.name.isEmpty()) continue;
                const bool photo = hasImage(p.imageUrl);
                // Something must identify or show the product: a name with neither barcode nor
                // photo is not worth queueing.
                if (key.barcode.isEmpty() && !photo) continue;
                if (!key.barcode.isEmpty()) {
                    const std::optional<CentralProduct> item =
                        findCentralItem(central, {key.barcode});
                    // If the central item shows X, a product with X or with no photo is skipped
                    // and one with Y is queued. A central item without a photo differs from any
                    // photo, so that product is queued too.
                    if (item && !(photo && p.imageUrl != item->imageUrl)) continue;
                }
                out.append(contributionOf(p, key, who, now, QStringLiteral("auto_sync")));
            }
            return out;
        });
    if (!stillFor(caller, storeId)) co_return CentralSyncResult{};
    if (queued.isEmpty()) co_return CentralSyncResult{};
    // Taken before the list is moved away on the next line.
    const int count = int(queued.size());
    co_await contributionsOf(ctx).upsertAll(std::move(queued));
    co_return CentralSyncResult{count};
}

QCoro::Task<void> contributeProductEditToCentral(CentralSyncCaller caller, Product product) {
    EngineContext& ctx = caller.engine();
    const SessionPtr session = sessionOf(ctx);
    // The one check of caller and shop: nothing waits between here and the upsert, so it still
    // holds when the contribution is made.
    if (!session || !caller.isShown() || product.storeId != session->storeId ||
        DemoShop::isDemo(session->storeId))
        co_return;
    const ContributionKey key = keyOf(product);
    const bool photo = hasImage(product.imageUrl);
    if (key.name.isEmpty() || (!photo && key.barcode.isEmpty())) co_return;
    if (!key.barcode.isEmpty()) {
        // Compared with the central items as currently held; unlike the bulk contribution, nothing
        // is refreshed first.
        const std::optional<CentralProduct> item =
            findCentralItem(centralIndexOf(ctx), {key.barcode});
        // A central item without a photo still takes the name, category and unit.
        if (item && hasImage(item->imageUrl) && !(photo && product.imageUrl != item->imageUrl))
            co_return;
    }
    co_await contributionsOf(ctx).upsert(
        contributionOf(product, key, *session, ctx.clock().now(), QStringLiteral("shop_edit")));
}

std::optional<CentralProduct> lookupCentralProductByBarcode(const CentralSyncCaller& caller,
                                                            const QString& barcode) {
    const QString code = barcode.trimmed();
    if (code.isEmpty()) return std::nullopt;
    // Whether the caller is still shown is not looked at, as the answer comes back without a wait.
    // The engine must still be alive.
    return findCentralItem(centralIndexOf(caller.engine()), {code});
}

}  // namespace korvanta
