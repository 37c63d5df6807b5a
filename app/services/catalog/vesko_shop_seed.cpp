/*
 * Loads the partner shop's product rows and builds the running catalog from them.
 * loadVeskoProductRows tries the cloud document, then the device copy, and both pass through
 * decodeVeskoCatalogSnapshot on a worker. applyVeskoShopSeed turns the rows into products and
 * categories with stable ids, fills the shared index, ledger and category cells, lays saved orders
 * and patches over them and only then marks the catalog ready. The run can go stale at a
 * suspension point, so it tests its active check again before it goes on writing shared state.
 */
#include "app/services/catalog/vesko_shop_seed.h"

#include <QHash>
#include <QStringDecoder>
#include <cmath>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/durable_text.h"
#include "app/domain/build_settings.h"
#include "app/services/catalog/catalog_bootstrap_flow.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/catalog/vesko_layout_aliases.h"
#include "app/services/platform/platform_store.h"
#include "app/services/sync/stock_ledger.h"
#include "platform/async/workers.h"
#include "platform/cloud/cloud_database.h"
#include "platform/compress/gzip.h"
#include "platform/crypto/crypto.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using platform::FormatError;
using platform::Json;

namespace {

QString partnerId() { return QString::fromLatin1(settings::kPartnerStoreId); }

// Absent and non-string fields both give nullopt, which compares unequal to any string, so the
// checks below refuse a missing field without a test of its own.
std::optional<QString> textField(const Json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return platform::qstr(it->get<std::string>());
}

// Negative stock is accepted, negative price or cost is not. The finite tests are needed because
// NaN < 0 is false and would pass the sign tests.
bool isBadRow(const ProductCsvRow& row) {
    return row.name.trimmed().isEmpty() || !std::isfinite(row.stock) || !std::isfinite(row.price) ||
           !std::isfinite(row.cost) || row.price < 0 || row.cost < 0;
}

// Call only from inside a catch block: it reads the exception being handled. Just its type name is
// logged, not its message.
void logDropped(const char* what) {
    platform::debugLog(QLatin1String(what) + QStringLiteral(" (") +
                       platform::errorTypeName(std::current_exception()) + u')');
}

QCoro::Task<std::optional<Json>> readSeedDocument(std::shared_ptr<platform::CloudDatabase> db) {
    // The shared pointer is a by-value parameter, so the coroutine keeps the database alive while
    // the read is suspended.
    const platform::CloudDocumentSnapshot snap =
        co_await db->doc(QLatin1String(kVeskoSeedCollection) + u'/' + partnerId())
            .get(platform::CloudGetSource::Server);
    if (!snap.exists) co_return std::nullopt;
    co_return snap.json();
}

// Inflating and parsing up to 8 MiB of file would stall the event loop.
QCoro::Task<QList<ProductCsvRow>> decodeOnWorker(Json document) {
    return platform::onWorker<QList<ProductCsvRow>>(
        [document = std::move(document)] { return decodeVeskoCatalogSnapshot(document); });
}

// A text of zeros alone comes back empty, so the caller has to test for that before using the
// result as a key.
QString withoutLeadingZeros(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == u'0') ++i;
    return text.mid(i);
}

// The photo a seeded product keeps or takes from the device's image cache.
std::optional<QString> seedImage(const std::optional<Product>& held, const QString& barcode,
                                 const QMap<QString, QString>& cache) {
    // A photo already on the held product wins over the cache. Otherwise the full barcode is tried
    // first, then the one without leading zeros: 0012345 falls back to 12345.
    if (held && held->imageUrl && !held->imageUrl->trimmed().isEmpty()) return held->imageUrl;
    if (barcode.isEmpty()) return std::nullopt;
    QString url = cache.value(barcode);
    if (url.isEmpty()) {
        const QString stripped = withoutLeadingZeros(barcode);
        if (!stripped.isEmpty()) url = cache.value(stripped);
    }
    if (url.isEmpty()) return std::nullopt;
    return url;
}

}  // namespace

QList<ProductCsvRow> decodeVeskoCatalogSnapshot(const Json& document) {
    const QString wrongShop = QStringLiteral("แคตตาล็อกไม่ตรงร้าน");
    const QString unchecked = QStringLiteral("ตรวจสอบไฟล์สินค้าไม่ผ่าน");
    if (!document.is_object() || textField(document, "storeId") != partnerId() ||
        textField(document, "schema") != QLatin1String(kVeskoSeedSchema))
        throw FormatError(wrongShop);

    const std::optional<QString> packedText = textField(document, "gzipBase64");
    // The text is measured before it is decoded: 716800 Base64 characters make at most 537600
    // packed bytes.
    if (!packedText || packedText->size() > kVeskoSeedMaxBase64)
        throw FormatError(QStringLiteral("ขนาดแคตตาล็อกไม่ถูกต้อง"));
    const std::optional<QByteArray> packed = platform::crypto::base64Decode(*packedText);
    if (!packed) throw FormatError(unchecked);
    // Bounded: a small document must not inflate to hundreds of megabytes
    // before its size is refused.
    const platform::GzipInflateResult inflated =
        platform::gzipInflateBounded(*packed, kVeskoSeedMaxBytes);
    if (inflated.status != platform::GzipInflateStatus::ok) throw FormatError(unchecked);
    // The digest covers the inflated CSV bytes, not the packed ones, so it can be tested only
    // after inflating. A missing digest field fails here too.
    if (platform::crypto::sha256Hex(inflated.bytes) != textField(document, "csvSha256"))
        throw FormatError(unchecked);

    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder converts lazily, when its result becomes a QString. The explicit type therefore
    // matters: hasError on the next line reports on a conversion that has already run.
    const QString csv = utf8(inflated.bytes);
    if (utf8.hasError()) throw FormatError(unchecked);
    const QList<ProductCsvRow> rows = ProductCsv::parse(csv);

    const auto count = document.find("rowCount");
    // The stated count must be a JSON integer and equal the number of parsed rows, so a file that
    // parses into fewer or more rows than it declares is refused as a whole.
    const bool counted = count != document.end() && count->is_number_integer() &&
                         count->get<qint64>() == qint64(rows.size());
    bool bad = !counted || rows.isEmpty() || rows.size() > kVeskoSeedMaxRows;
    for (qsizetype i = 0; !bad && i < rows.size(); ++i) bad = isBadRow(rows[i]);
    if (bad) throw FormatError(QStringLiteral("ข้อมูลสินค้าไม่ครบหรือไม่ถูกต้อง"));
    return rows;
}

QCoro::Task<QList<ProductCsvRow>> loadVeskoProductRows(EngineContext& ctx,
                                                       VeskoSeedCloudRead readCloud,
                                                       std::optional<QString> storeId) {
    const QString id = storeId.value_or(partnerId());
    // Thrown outside the try blocks below, so a wrong shop reaches the caller as this error
    // instead of falling through to the device copy.
    if (!isVeskoSession(id)) throw FormatError(QStringLiteral("แคตตาล็อกไม่ตรงร้าน"));

    try {
        std::optional<Json> document;
        if (readCloud) {
            // An injected reader takes precedence over the cloud client. With neither, or with no
            // document, control falls through to the device copy; a timeout gets there through the
            // catch.
            document = co_await platform::withTimeout(ctx.timers(), platform::runOwned(readCloud),
                                                      kVeskoSeedReadTimeoutMs);
        } else if (CloudClient* client = cloudClient(ctx)) {
            document = co_await platform::withTimeout(
                ctx.timers(), readSeedDocument(client->database), kVeskoSeedReadTimeoutMs);
        }
        if (document) {
            // A document that fails its checks throws to the outer catch before the save, so the
            // earlier device copy stays in place and is tried next.
            QList<ProductCsvRow> rows = co_await decodeOnWorker(*document);
            // Only a document that passed every check replaces the device copy.
            try {
                co_await writeDurableText(ctx, QString::fromLatin1(kVeskoSnapshotKey),
                                          platform::jsonDump(*document));
            } catch (...) {
                // A failed save costs only the offline copy. Without this inner catch the outer
                // one would throw away rows that are already good.
                logDropped("vesko catalog snapshot save failed");
            }
            co_return rows;
        }
    } catch (...) {
        logDropped("vesko catalog cloud copy unavailable");
    }

    // Stricter than the check at the top, which trims: an id with surrounding blanks may use the
    // cloud document but not the device copy.
    if (id == partnerId()) {
        try {
            const std::optional<QString> text =
                co_await readDurableText(ctx, QString::fromLatin1(kVeskoSnapshotKey));
            if (text) {
                const Json document = platform::jsonParse(*text);
                // The stored copy passes the same checks as a fresh one, so a damaged copy ends in
                // the StateError below.
                if (document.is_object()) co_return co_await decodeOnWorker(document);
            }
        } catch (...) {
            logDropped("vesko catalog device copy unavailable");
        }
    }
    throw platform::StateError(
        QStringLiteral("ยังไม่มีข้อมูลสินค้าในเครื่อง กรุณาเชื่อมต่ออินเทอร์เน็ตแล้วลองอีกครั้ง"));
}

QCoro::Task<void> applyVeskoShopSeed(CentralSyncCaller caller, StoreSession session,
                                     CatalogBootstrapRun run, platform::SharedTask<void> preload) {
    // True while the caller is shown and this run is the current one. It is also handed to the
    // loaders and the patch step, which suspend on their own.
    const CatalogAuthorize active = [caller, run] { return caller.isShown() && run.isCurrent(); };
    EngineContext& ctx = caller.engine();
    try {
        if (!active()) co_return;
        platform::ProviderContainer& cells = ctx.providers();
        const QString storeId = session.storeId;
        cells.read(catalogIndexProvider).bindStore(storeId);

        // Both tasks are created before the rows are awaited. The platform one is awaited only
        // after the catalog is ready, so a slow or failing platform store does not hold back the
        // products.
        const platform::SharedTask<void> platformReady(
            cells.read(platformStoreProvider).ensureReady());
        const platform::SharedTask<QMap<QString, QString>> imageCache(
            loadProductImageCache(ctx, storeId));

        const VeskoCatalogRowsLoader loader = cells.read(veskoCatalogRowsLoaderProvider);
        const QList<ProductCsvRow> rows =
            co_await platform::runOwned([loader, storeId] { return loader({}, storeId); });
        if (!active()) co_return;
        const QMap<QString, QString> images = co_await imageCache;
        if (!active()) co_return;

        const platform::DateTime now = ctx.clock().now();
        QList<Product> products;
        products.reserve(rows.size());
        QList<Category> categories;
        QHash<QString, qsizetype> categoryAt;  // lower-cased name -> position
        platform::LoopSlice rowSlice;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // With 400 rows per yield the first forced pause comes at i = 399; a used-up slice
            // pauses earlier.
            if ((i + 1) % kVeskoSeedYieldRows == 0 || rowSlice.due()) {
                co_await platform::delay(ctx.timers(), 0);
                if (!active()) co_return;
                rowSlice.restart();
            }
            const ProductCsvRow& row = rows[i];
            const QString name = row.name.trimmed();
            if (name.isEmpty()) continue;

            Product p;
            const QString categoryText = row.category.trimmed();
            if (!categoryText.isEmpty()) {
                // Categories are matched without regard to case, and the first spelling becomes
                // the shown name: Drinks followed by DRINKS gives one category called Drinks.
                const QString key = categoryText.toLower();
                auto at = categoryAt.constFind(key);
                if (at == categoryAt.cend()) {
                    Category c;
                    c.id = stableVeskoCategoryId(key, storeId);
                    c.storeId = storeId;
                    c.name = categoryText;
                    // Sort orders run 10, 20, 30 in order of first appearance.
                    c.sortOrder = 10 * (categories.size() + 1);
                    // The map stores a position rather than a pointer, because appending to
                    // categories may move its elements. The size is read before the append, so it
                    // is the new category's position.
                    at = categoryAt.insert(key, categories.size());
                    categories.append(std::move(c));
                }
                p.categoryId = categories[*at].id;
                p.categoryName = categories[*at].name;
            }
            const QString barcode = row.barcode.trimmed();
            // The id depends on the barcode, or on the name when the barcode is blank, so price
            // and stock changes keep it and two rows sharing a barcode get the same id.
            p.id = stableVeskoProductId(row.barcode, row.name, storeId);
            p.storeId = storeId;
            p.name = name;
            p.price = row.price;
            p.cost = row.cost;
            p.stock = row.stock;
            if (!barcode.isEmpty()) p.barcodes = {barcode};
            const QString unit = row.unit.trimmed();
            p.unit = unit.isEmpty() ? QStringLiteral("ชิ้น") : unit;
            // Reads the index while it still holds the earlier products; this is why it is emptied
            // only after the loop.
            p.imageUrl = seedImage(cells.read(catalogIndexProvider).byId(p.id), barcode, images);
            // Three cases: an unspecified VAT column sets neither flag, a specified yes sets
            // hasVat and a specified no sets vatExempt. Both are never true together.
            p.hasVat = row.vatSpecified && row.hasVat;
            p.vatExempt = row.vatSpecified && !row.hasVat;
            p.hasTaxInvoice = false;
            p.enableWholesale = false;
            p.enablePromo = false;
            p.promoPrice = 0;
            p.earnPoints = true;
            p.trackStock = true;
            p.lowStockAlert = false;
            p.customQty = false;
            p.openPrice = false;
            p.showOnCashier = false;
            p.consignment = false;
            p.online = false;
            p.featured = false;
            p.noPromo = false;
            p.byWeight = false;
            p.packQty = 0;
            p.sortOrder = 0;
            p.updatedAt = now;
            products.append(std::move(p));
        }
        if (!active()) co_return;
        // Filled in slices: one replaceAll of 12,000 products holds the event
        // loop for tens of milliseconds. What a stale run filled stays until
        // the next run replaces it.
        {
            CatalogIndex& index = cells.read(catalogIndexProvider);
            index.replaceAll({});
            index.reserve(products.size());
            platform::LoopSlice slice;
            for (const Product& product : std::as_const(products)) {
                if (slice.due()) {
                    co_await platform::delay(ctx.timers(), 0);
                    if (!active()) co_return;
                    slice.restart();
                }
                index.upsert(product);
            }
        }
        // The ledger and the categories follow the complete index with no suspension between them,
        // so a run that went stale during the fill changes neither.
        cells.read(stockLedgerProvider).hydrateFrom(products);
        cells.set(categoriesProvider, categories);

        const CatalogBootstrapLoads loads = cells.read(catalogBootstrapLoadsProvider);
        co_await loads.loadCategoryOrder(ctx, storeId, active);
        if (!active()) co_return;
        co_await loads.loadShelfOrder(ctx, storeId, active);
        if (!active()) co_return;
        if (preload.isValid()) co_await preload;
        if (!active()) co_return;
        // Patches come after the fill because they change products in place of the seeded values;
        // emptying the index later would lose them.
        const int applied = co_await applyShopProductPatches(caller, storeId, active);
        if (!active()) co_return;

        // From here on a failure is only logged: the catch below sets the bootstrap error only
        // while the catalog is not ready.
        cells.set(catalogReadyProvider, true);
        touchCatalog(cells);
        platform::debugLog(
            QStringLiteral("vesko products seeded: %1 skus, %2 cats · patches=%3 → %4")
                .arg(products.size())
                .arg(categories.size())
                .arg(applied)
                .arg(session.storeName));

        if (!active()) co_return;
        co_await applyCachedProductImages(caller);
        if (!active()) co_return;
        bool centralReady = true;
        try {
            co_await platformReady;
        } catch (...) {
            // A platform store failure is logged and swallowed, so the image pull and the members
            // still get their turn.
            centralReady = false;
            platform::debugLog(QStringLiteral("central catalog ready failed: ") +
                               platform::errorText(std::current_exception()));
        }
        if (centralReady && !active()) co_return;
        // Detached, so loading the members does not wait for the images.
        platform::detach(_autoPullCentralImages(caller, active),
                         QStringLiteral("auto-pull central images"));
        co_await loads.loadMembers(ctx, session, active);
    } catch (...) {
        platform::debugLog(QStringLiteral("applyVeskoShopSeed failed: ") +
                           platform::errorText(std::current_exception()));
        // A stale run stays silent, so its failure does not show up over the run or shop that
        // replaced it.
        if (run.isCurrent() && caller.isShown() && !ctx.providers().read(catalogReadyProvider))
            ctx.providers().set(catalogBootstrapErrorProvider,
                                std::optional<QString>(QStringLiteral(
                                    "โหลดข้อมูลสินค้าของร้านไม่สำเร็จ กรุณาตรวจการเชื่อมต่อแล้วลองอีกครั้ง")));
    }
}

}  // namespace korvanta
