/*
 * Keeps a shop's product edits as one row per product on the device and exchanges them with the
 * shop's cloud document. A local change reads, merges and writes rows as one job on the shop's
 * local chain, and its commit goes through the account deletion fence. A push merges the device's
 * rows into the document inside a transaction; a pull merges the document's patches back into the
 * rows and may end in a push. Both directions merge in the same order: edits, shared stock, stock
 * moves. Counts changed here are marked in separate rows until a push has carried them or a pull
 * has replaced them.
 */
#include "app/services/catalog/shop_product_patch_store.h"

#include <QSet>
#include <exception>
#include <mutex>
#include <optional>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "app/services/catalog/cloud_product_image.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/async/workers.h"
#include "platform/cloud/cloud_database.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/prefs/backing_jobs.h"
#include "platform/prefs/collection_rows.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;

namespace {

// Rows are parsed on a worker from this many on, so a large catalog never
// stalls the event loop.
constexpr qsizetype kWorkerRows = 1000;
// Up to this many products a batch save is made on the store's own thread
// (short enough not to hold up the sale queue's writes behind it); more go
// to a worker.
constexpr qsizetype kStoreThreadRows = 100;
// Given to cloudRetry as the limit for one push. An attempt is a whole transaction, so a second
// one reads the document afresh and merges again.
constexpr int kPushAttempts = 2;

QString localFormatMessage() { return QStringLiteral("ข้อมูลสินค้าในเครื่องไม่ถูกต้อง"); }
QString localIncompleteMessage() { return QStringLiteral("ข้อมูลสินค้าในเครื่องไม่ครบ"); }
QString deletedProductMessage() { return QStringLiteral("สินค้านี้ถูกลบแล้ว กรุณาโหลดรายการใหม่"); }
QString otherShopMessage() { return QStringLiteral("ร้านสินค้าไม่ตรงกัน"); }
QString localSaveMessage() { return QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"); }
// The three step names go to cloudSyncStep together with the work they name; the five texts above
// are messages of thrown errors.
QString pushStep() { return QStringLiteral("บันทึกข้อมูลสินค้าและสต็อก"); }
QString restoreStep() { return QStringLiteral("คืนรูปสินค้าจากคลาวด์"); }
QString saveStep() { return QStringLiteral("บันทึกสินค้าในเครื่อง"); }

// A missing key, a null, the text "true" or the number 1 count as false, so a flag of the wrong
// type does not throw. On a value that is no object find answers end, which lets merge ask about
// such a patch.
bool flagTrue(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

// A key that holds null counts as missing here. Code that reads through the const operator[] asks
// this first, because that operator needs the key to exist.
bool hasValue(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && !it->is_null();
}

// Gives a copy. A missing key becomes null, so assigning the result writes the key with null
// instead of leaving it out.
Json valueOr(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() ? Json() : *it;
}

// The state shared by the operations below: the row storage, the local chains, and the running
// pushes and pulls by shop.
ProductPatchEngine& engine(EngineContext& ctx) { return ctx.get<ProductPatchEngine>(); }

platform::PreferenceStore& prefsOf(EngineContext& ctx) {
    return installedService<platform::PreferenceStore>(ctx);
}

// The reverse of keyFor. It cuts by length without comparing the prefix, so the key has to be one
// that keyFor made.
QString shopOfKey(const QString& key) {
    return key.mid(qsizetype(qstrlen(ShopProductPatchStore::kKeyPrefix)));
}

QString nowUtcText(EngineContext& ctx) { return ctx.clock().nowUtc().toIso(); }

// Runs a read-modify-write in turn on the shop's local chain, so no other local job of that shop
// writes between its read and its write. A job must not await a second localJob of the same shop:
// that one would wait for the job that waits for it. This is why pushes start after the job has
// ended.
template <typename F>
auto localJob(EngineContext& ctx, const QString& storeId, F job) {
    return engine(ctx).localJobs(storeId).run(std::move(job));
}

ShopMapDoc mapDoc(const QString& storeId) {
    return ShopMapDoc{QLatin1String(ShopProductPatchStore::kCollection),
                      QLatin1String(ShopProductPatchStore::kLabel),
                      QLatin1String(ShopProductPatchStore::kSchema), storeId};
}

// One stored row: an object under a non-empty key.
Json parseRow(const QString& key, const QString& text) {
    if (key.isEmpty()) throw platform::FormatError(localIncompleteMessage());
    std::optional<Json> parsed = platform::jsonTryParse(text);
    if (!parsed || !parsed->is_object()) throw platform::FormatError(localIncompleteMessage());
    return std::move(*parsed);
}

// One bad row fails the whole read, so a caller never takes a partly read catalog for the full
// one.
ProductPatchMap parseRows(const QList<platform::PreferenceRow>& rows) {
    ProductPatchMap out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.set(row.key, parseRow(row.key, row.text));
    return out;
}

// The same on every worker at once; called on a worker.
ProductPatchMap parseRowsInChunks(const QList<platform::PreferenceRow>& rows) {
    // Sized beforehand so that a chunk writes just its own indexes and needs no lock. The map is
    // filled afterwards by one thread, in row order.
    std::vector<Json> parsed(size_t(rows.size()));
    std::mutex failed;
    std::exception_ptr failure;
    platform::forEachChunk(rows.size(), [&](qsizetype from, qsizetype to) {
        try {
            for (qsizetype i = from; i < to; ++i)
                parsed[size_t(i)] = parseRow(rows[i].key, rows[i].text);
        } catch (...) {
            // Chunks can fail at the same time, hence the lock. The first failure to get here is
            // kept; the failing chunk stops at its bad row while the others run on.
            std::lock_guard lock(failed);
            if (!failure) failure = std::current_exception();
        }
    });
    // Thrown before the map is built, since the slots after a bad row were not filled.
    if (failure) std::rethrow_exception(failure);
    ProductPatchMap out;
    out.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) out.set(rows[i].key, std::move(parsed[size_t(i)]));
    return out;
}

// The older form: the whole map as one JSON text.
ProductPatchMap parseMapText(const QString& text) {
    // Two messages tell the cases apart: a text that is no JSON object is a format error, while an
    // object with an empty key or an entry that is no object is incomplete data.
    const std::optional<Json> parsed = platform::jsonTryParse(text);
    if (!parsed || !parsed->is_object()) throw platform::FormatError(localFormatMessage());
    ProductPatchMap out;
    out.reserve(qsizetype(parsed->size()));
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (it.key().empty() || !it.value().is_object())
            throw platform::FormatError(localIncompleteMessage());
        out.set(platform::qstr(it.key()), it.value());
    }
    return out;
}

// A free coroutine with parameters taken by value: they live in its own frame until the commit
// ends, whereas the captures of a lambda would go with the lambda. The batch is moved out, so it
// can be committed once. A non-empty set ends the write before the store sees the batch.
QCoro::Task<bool> commitUnlessFenced(platform::PreferenceStore* prefs,
                                     std::shared_ptr<platform::PreferenceBatch> batch,
                                     QSet<QString> fenced) {
    if (!fenced.isEmpty()) throw platform::StateError(QStringLiteral("store_deleted"));
    co_return co_await prefs->commit(std::move(*batch));
}

// The path by which the rows of a shop are written here. It has two ways to fail: a fenced shop
// throws, while a commit the store did not accept answers false, which the callers have to test
// and turn into localSaveMessage. The batch is shared so that copies of the write function do not
// copy its rows.
QCoro::Task<bool> guardedCommit(EngineContext& ctx, QString shop, platform::PreferenceBatch batch) {
    platform::PreferenceStore* prefs = &prefsOf(ctx);
    auto shared = std::make_shared<platform::PreferenceBatch>(std::move(batch));
    auto write = [prefs, shared](QSet<QString> fenced) {
        return commitUnlessFenced(prefs, shared, std::move(fenced));
    };
    QCoro::Task<bool> writing =
        ctx.get<AccountDeletionLocalFence>().guardedRows(QSet<QString>{shop}, std::move(write));
    co_return co_await std::move(writing);
}

// Fails with the scope error when a patch names another shop; on a worker
// for a large catalog.
QCoro::Task<void> checkShopScope(std::shared_ptr<const ProductPatchMap> patches, QString id) {
    // A wrong shop is reported by the exception from validate; the bool says nothing and is there
    // to give onWorker a result type. The captured pointer keeps the patches alive while a worker
    // reads them.
    std::function<bool()> check = [patches, id]() {
        const ShopPayloadScope scope(id, &StoreId::normalized);
        for (const auto& [pid, patch] : *patches) scope.validate(patch);
        return true;
    };
    // 999 patches are checked in place, 1000 go to a worker. The failure reaches the caller the
    // same way in both cases.
    if (patches->size() < kWorkerRows)
        check();
    else
        co_await platform::onWorker<bool>(std::move(check));
}

}  // namespace

// ---- local storage ----------------------------------------------------------------------

QCoro::Task<void> ProductPatchLocalStorage::migrate(QString key) {
    // Moves the older form, one text with the whole map, into rows under the same key. The reads
    // and writes of this class call it first, so that they need to know rows alone.
    platform::PreferenceStore& prefs = prefsOf(*ctx_);
    // Asked before the reload, so a shop that has been moved already costs one lookup and no
    // reload.
    if (!prefs.containsKey(key)) co_return;
    // The other engine may have moved it already.
    co_await prefs.reload();
    const std::optional<QString> text = prefs.getString(key);
    if (!text) co_return;
    // Parsed before anything is written: a damaged text throws here and stays where it is.
    const ProductPatchMap old = parseMapText(*text);
    platform::PreferenceCollection rows(prefs, key);
    const platform::PreferenceRows existing = co_await rows.readAll(platform::RowOrder::Insertion);
    QSet<QString> present;
    for (const auto& row : existing.rows) present.insert(row.key);
    platform::PreferenceBatch batch;
    // A row that exists wins over the entry of the old text. With a row for A and a text holding A
    // and B, just B is inserted and A keeps its row.
    for (const auto& [id, patch] : old)
        if (!present.contains(id)) batch.upsertRow(key, id, platform::jsonDump(patch));
    // Added even when no entry had to be moved: with the value gone, the next call returns at its
    // first test.
    batch.removeValue(key);
    const bool moved = co_await guardedCommit(*ctx_, shopOfKey(key), std::move(batch));
    if (!moved) throw platform::StateError(localSaveMessage());
}

// For upsertManyLocal, which reads rows in a job of its own on the store's thread and so does not
// pass through the reads here that migrate first.
QCoro::Task<void> ProductPatchLocalStorage::migrateOnce(QString key) {
    co_await migrate(std::move(key));
}

QCoro::Task<ProductPatchMap> ProductPatchLocalStorage::read(QString key) {
    co_await migrate(key);
    platform::PreferenceCollection collection(prefsOf(*ctx_), key);
    // Shared, because a worker may parse the rows while this coroutine waits, and because the same
    // pointer is later handed away to be freed.
    auto stored = std::make_shared<platform::PreferenceRows>(
        co_await collection.readAll(platform::RowOrder::Insertion));
    if (stored->rows.size() < kWorkerRows) co_return parseRows(stored->rows);
    ProductPatchMap parsed = co_await platform::onWorker<ProductPatchMap>(
        [stored]() { return parseRowsInChunks(stored->rows); });
    // Freeing the texts of a large catalog costs the event loop milliseconds.
    platform::freeOnWorker(std::move(stored));
    co_return parsed;
}

// Ids without a row are simply missing from the answer, so callers test the result of find. The
// total is not counted here.
QCoro::Task<ProductPatchMap> ProductPatchLocalStorage::readSome(QString key, QStringList ids) {
    ProductPatchSlice slice = co_await readRows(std::move(key), std::move(ids), false);
    co_return std::move(slice.patches);
}

QCoro::Task<ProductPatchSlice> ProductPatchLocalStorage::readSlice(QString key, QStringList ids) {
    co_return co_await readRows(std::move(key), std::move(ids), true);
}

// The common part of readSome and readSlice. Without withTotal the total stays 0 and must not be
// read as an empty shop; with an empty id list and withTotal the result is just the number of
// rows.
QCoro::Task<ProductPatchSlice> ProductPatchLocalStorage::readRows(QString key, QStringList ids,
                                                                  bool withTotal) {
    co_await migrate(key);
    platform::PreferenceStore& prefs = prefsOf(*ctx_);
    struct Found {
        QList<platform::PreferenceRow> rows;
        qsizetype total = 0;
    };
    // The job runs on the store's thread and hands its result back through this completer, which
    // the coroutine awaits below.
    platform::Completer<Found> done;
    prefs.backing()->submit(
        [key, ids, withTotal](platform::SqliteConnection& c) {
            // Rows and count are taken in one job, so no other job of the store's thread comes
            // between them and the two numbers can be compared.
            Found found;
            for (const QString& id : ids)
                if (auto row = platform::rows::read(c, key, id)) found.rows.append(std::move(*row));
            // Counting scans the shop's index: only the pull asks for it.
            if (withTotal) found.total = platform::rows::count(c, key);
            return found;
        },
        platform::completeWith(done));
    auto found = std::make_shared<Found>(co_await done);
    if (found->rows.size() < kWorkerRows)
        co_return ProductPatchSlice{parseRows(found->rows), found->total};
    ProductPatchMap parsed = co_await platform::onWorker<ProductPatchMap>(
        [found]() { return parseRowsInChunks(found->rows); });
    // Copied out first, because found is empty once it has been moved to the worker.
    const qsizetype total = found->total;
    platform::freeOnWorker(std::move(found));
    co_return ProductPatchSlice{std::move(parsed), total};
}

QCoro::Task<void> ProductPatchLocalStorage::write(QString key, ProductPatchMap patches) {
    // Nothing to write means no migration and no commit either. The write is an upsert: rows of
    // products not in the map stay as they are.
    if (patches.isEmpty()) co_return;
    co_await migrate(key);
    // A pull can change a whole catalog: its rows' texts are made on a worker.
    const bool large = patches.size() >= kWorkerRows;
    auto given = std::make_shared<ProductPatchMap>(std::move(patches));
    // Shares the map instead of copying it and touches no engine state, so it can run on either
    // thread.
    std::function<platform::PreferenceBatch()> make = [key, given]() {
        platform::PreferenceBatch rows;
        for (const auto& [id, patch] : *given) rows.upsertRow(key, id, platform::jsonDump(patch));
        return rows;
    };
    platform::PreferenceBatch batch =
        large ? co_await platform::onWorker<platform::PreferenceBatch>(std::move(make)) : make();
    // The closure holds a share of the map, and a moved-from std::function is not certain to be
    // empty. Clearing it lets the hand-over below give away the last share held here.
    make = nullptr;
    if (large) platform::freeOnWorker(std::move(given));
    const bool ok = co_await guardedCommit(*ctx_, shopOfKey(key), std::move(batch));
    if (!ok) throw platform::StateError(localSaveMessage());
}

// ---- merging ------------------------------------------------------------------------------

ProductPatchMap mergeSharedStockPatches(const ProductPatchMap& merged,
                                        const ProductPatchMap& cloud) {
    // Corrects a finished edit merge for products whose stock the cloud manages: the cloud's count
    // replaces the merged one unless the merged patch brings an adjustment the cloud does not
    // know. With cloud stock 7 under adjustment X, a merged stock of 5 under X becomes 7, while 5
    // under a new adjustment Y stays 5. Other fields keep what the edit merge chose.
    ProductPatchMap result;
    result.reserve(merged.size());
    for (const auto& [id, patch] : merged) {
        Json out = patch;
        const Json* theirs = cloud.find(id);
        if (theirs && flagTrue(*theirs, "stockManaged")) {
            const Json cloudAdjustment = valueOr(*theirs, "stockAdjustmentId");
            // A cloud patch without an adjustment id gives null here, so the first adjustment of a
            // product counts as new. A merged patch without an id, or with null, does not.
            const bool newAdjustment =
                hasValue(out, "stockAdjustmentId") && out["stockAdjustmentId"] != cloudAdjustment;
            if (!newAdjustment) {
                out["stock"] = valueOr(*theirs, "stock");
                // A device's own moves of a shared count are the sale
                // transaction's already: the cloud's bookkeeping stays, so
                // a till's push after a sale changes nothing.
                for (const char* key : {"stockBase", "stockBaseAt", "stockMoves"}) {
                    // A key the cloud lacks is erased, not set to null: count, base and moves have
                    // to come from the same side to fit together.
                    if (hasValue(*theirs, key))
                        out[key] = (*theirs)[key];
                    else
                        out.erase(key);
                }
            }
            // The mark is set again because the edit that won may come from a device that did not
            // know it; stock managed in the cloud stays managed.
            out["stockManaged"] = true;
            out["stockManagedSince"] = valueOr(*theirs, "stockManagedSince");
            // Matters when the winning edit has no adjustment id: without the cloud's id the next
            // comparison would work from a lost one.
            if (!newAdjustment && !cloudAdjustment.is_null())
                out["stockAdjustmentId"] = cloudAdjustment;
        }
        result.set(id, std::move(out));
    }
    // Products that the merge does not hold are taken from the cloud unchanged, so the result
    // covers both maps.
    for (const auto& [id, patch] : cloud)
        if (!result.contains(id)) result.set(id, patch);
    return result;
}

// ---- patches of products ------------------------------------------------------------------

QString ShopProductPatchStore::keyFor(const QString& storeId) {
    // Neither key function normalises the id. The callers in this file do so first; a different
    // spelling would lead to a different set of rows.
    return QLatin1String(kKeyPrefix) + storeId;
}

QString ShopProductPatchStore::stockMovesKeyFor(const QString& storeId) {
    return QLatin1String(kStockMovesPrefix) + storeId;
}

Product ShopProductPatchStore::merge(const Product& product, const Json& patch) {
    // Lays a patch over a product for display or sale without touching either. A patch that is no
    // object changes nothing; otherwise its keys win, except for those put right below.
    const Json own = product.toJson();
    Json laid = own;
    if (patch.is_object())
        for (auto it = patch.begin(); it != patch.end(); ++it) laid[it.key()] = it.value();
    // Identity comes from the product, whatever the patch says.
    laid["id"] = own["id"];
    laid["storeId"] = own["storeId"];
    // The patch's count applies just when it is marked as managed and present. For a product with
    // stock 10, a patch with stock 4 gives 10 without the mark and 4 with it.
    const bool shared = flagTrue(patch, "stockManaged") && hasValue(patch, "stock");
    laid["stock"] = shared ? patch["stock"] : own["stock"];
    // The two tax values need the vatConfigured mark, and each falls back alone: a marked patch
    // with hasVat but no vatExempt takes the first from the patch and the second from the product.
    const bool vat = flagTrue(patch, "vatConfigured");
    laid["hasVat"] = vat && hasValue(patch, "hasVat") ? patch["hasVat"] : own["hasVat"];
    laid["vatExempt"] = vat && hasValue(patch, "vatExempt") ? patch["vatExempt"] : own["vatExempt"];
    return Product::fromJson(laid);
}

// A patch that cannot be read and one with a blank id both give no product instead of an
// exception, so one of them does not end a loop over a catalog. The unreadable one is logged.
std::optional<Product> ShopProductPatchStore::productFromPatch(const Json& patch) {
    try {
        Product product = Product::fromJson(patch);
        if (product.id.trimmed().isEmpty()) return std::nullopt;
        return product;
    } catch (...) {
        platform::debugLog(QStringLiteral("productFromPatch failed: ") +
                           platform::errorText(std::current_exception()));
    }
    return std::nullopt;
}

// Builds a whole new row from the product. From the stored row it carries over the stock moves,
// the adjustment id, the managed marks and the tax mark; other extra keys are not kept. A null
// stored pointer means the product has no row yet.
Json ShopProductPatchStore::_upserted(const Json* stored, const Product& product,
                                      bool stockAdjustment, bool vatConfigured,
                                      const QString& nowUtc) {
    Json patch = product.toJson();
    // A count typed or counted is a new base; any other edit keeps the
    // moves the stock is made of.
    if (stockAdjustment)
        setStockBase(patch, product.stock, nowUtc);
    else if (stored)
        keepStockMoves(patch, *stored);
    // The fresh id is what mergeSharedStockPatches compares to see that a count is new. Other
    // edits carry the old id on; with a new one, an edit of a name would overwrite the cloud's
    // count.
    if (stockAdjustment)
        patch["stockAdjustmentId"] = platform::jsonText(platform::uuidV4());
    else if (stored && hasValue(*stored, "stockAdjustmentId"))
        patch["stockAdjustmentId"] = (*stored)["stockAdjustmentId"];
    // Taken from the stored row, as the product itself does not say that its stock is shared.
    if (stored && flagTrue(*stored, "stockManaged")) {
        patch["stockManaged"] = true;
        patch["stockManagedSince"] = valueOr(*stored, "stockManagedSince");
    }
    // Once set the mark stays, also when this edit was not about tax; without it merge would go
    // back to the product's own tax values.
    if (vatConfigured || (stored && flagTrue(*stored, "vatConfigured")))
        patch["vatConfigured"] = true;
    return patch;
}

// ---- local operations -----------------------------------------------------------------------

QCoro::Task<ProductPatchMap> ShopProductPatchStore::loadAll(EngineContext& ctx, QString storeId) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return ProductPatchMap();
    co_return co_await engine(ctx).local.read(keyFor(id));
}

QCoro::Task<void> ShopProductPatchStore::_saveAll(EngineContext& ctx, QString storeId,
                                                  ProductPatchMap changed, bool push) {
    // Takes no turn on the local chain: its callers here run inside localJob and already have it.
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return;
    std::exception_ptr failure;
    try {
        co_await engine(ctx).local.write(keyFor(id), std::move(changed));
    } catch (...) {
        // Kept and dealt with after the handler, because co_await is not allowed inside a catch
        // block.
        failure = std::current_exception();
    }
    if (failure) {
        try {
            // Brings the store's view back to what was really saved. If the reload fails too, that
            // failure is dropped, so the caller gets the reason of the save.
            co_await prefsOf(ctx).reload();
        } catch (...) {
        }
        platform::debugLog(QStringLiteral("product patches local save failed: ") +
                           platform::errorTypeName(failure));
        std::rethrow_exception(failure);
    }
    if (push) co_await pushToCloud(ctx, id);
}

QCoro::Task<void> ShopProductPatchStore::upsert(EngineContext& ctx, QString storeId,
                                                Product product, bool stockAdjustment,
                                                bool vatConfigured) {
    // A blank shop or product id ends the call quietly, with nothing saved and nothing pushed.
    // Otherwise the row is saved first, and a failed save throws before the push begins.
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty() || product.id.trimmed().isEmpty()) co_return;
    co_await upsertLocal(ctx, id, std::move(product), stockAdjustment, vatConfigured);
    co_await pushToCloud(ctx, id);
}

QCoro::Task<void> ShopProductPatchStore::upsertLocal(EngineContext& ctx, QString storeId,
                                                     Product product, bool stockAdjustment,
                                                     bool vatConfigured) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty() || product.id.trimmed().isEmpty()) co_return;
    // The job holds the context by pointer, so the context must outlive the jobs waiting on the
    // chain.
    EngineContext* c = &ctx;
    co_await localJob(
        ctx, id, [c, id, product, stockAdjustment, vatConfigured]() -> QCoro::Task<void> {
            const ProductPatchMap stored =
                co_await engine(*c).local.readSome(keyFor(id), {product.id});
            const Json* mine = stored.find(product.id);
            // Tested inside the job, on a row read in the same turn: a product archived while this
            // edit waited on the chain is refused here instead of coming back to life.
            if (mine && flagTrue(*mine, "deleted"))
                throw platform::StateError(deletedProductMessage());
            ProductPatchMap changed;
            changed.set(product.id,
                        _upserted(mine, product, stockAdjustment, vatConfigured, nowUtcText(*c)));
            co_await _saveAll(*c, id, std::move(changed), false);
        });
}

QCoro::Task<QStringList> ShopProductPatchStore::upsertMany(EngineContext& ctx, QString storeId,
                                                           QList<Product> products) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return QStringList();
    QList<ProductPatchUpsert> items;
    items.reserve(products.size());
    // Just the product is filled in, so the other settings of the item keep their defaults. The
    // whole list is saved and pushed once, not per product.
    for (Product& p : products) items.append(ProductPatchUpsert{std::move(p)});
    const QStringList skipped = co_await upsertManyLocal(ctx, id, std::move(items));
    co_await pushToCloud(ctx, id);
    co_return skipped;
}

QCoro::Task<QStringList> ShopProductPatchStore::upsertManyLocal(EngineContext& ctx, QString storeId,
                                                                QList<ProductPatchUpsert> given,
                                                                StockMoveRows moves) {
    // Saves product writes and the caller's stock move rows in one commit, and answers with the
    // ids refused because the product is deleted. Refused products do not stop the others. Nothing
    // is pushed here; that is left to the caller.
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return QStringList();
    EngineContext* c = &ctx;
    // An import's 100,000 products take the loop a tenth of a second to
    // free: whoever lets go of them last hands them to a worker.
    const std::shared_ptr<const QList<ProductPatchUpsert>> held(
        new QList<ProductPatchUpsert>(std::move(given)), [](QList<ProductPatchUpsert>* list) {
            if (list->size() >= kWorkerRows)
                platform::freeOnWorker(std::shared_ptr<void>(list));
            else
                delete list;
        });
    co_return co_await localJob(ctx, id, [c, id, held, moves]() -> QCoro::Task<QStringList> {
        const QList<ProductPatchUpsert>& items = *held;
        QStringList ids;
        for (const ProductPatchUpsert& item : items)
            if (!item.product.id.trimmed().isEmpty()) ids.append(item.product.id);
        // Move rows alone are enough to go on; products with a blank id do not count as work.
        if (ids.isEmpty() && moves.isEmpty()) co_return QStringList();
        const QString key = keyFor(id);
        const QString movesKey = stockMovesKeyFor(id);
        struct Made {
            platform::PreferenceBatch batch;
            QStringList refused;
        };
        // Read once for the whole batch, so its patches and moves carry the same time.
        const platform::DateTime now = c->clock().nowUtc();
        const QString nowText = now.toIso();
        const qint64 nowMs = now.millis();
        // Works on its captures and the stored rows alone, not on the engine context, because it
        // runs on the store's thread or on a worker.
        const auto make = [held, key, movesKey, moves, nowText,
                           nowMs](const ProductPatchMap& stored) {
            const QList<ProductPatchUpsert>& items = *held;
            Made made;
            ProductPatchMap changed;
            QSet<QString> counted;
            for (const ProductPatchUpsert& item : items) {
                const Product& p = item.product;
                if (p.id.trimmed().isEmpty()) continue;
                // What an earlier item of this batch made comes before the stored row, so two sale
                // lines of one product add up instead of the second undoing the first. The pointer
                // may lead into changed, so the branches finish the new patch as a value of its
                // own before they call set.
                const Json* mine = changed.find(p.id);
                if (!mine) mine = stored.find(p.id);
                if (mine && flagTrue(*mine, "deleted")) {
                    // Several items can name the same deleted product; its id is reported once.
                    if (!made.refused.contains(p.id)) made.refused.append(p.id);
                    continue;
                }
                // Shared stock is the cloud transactions': its count stays whole.
                const bool shared = mine && flagTrue(*mine, "stockManaged");
                // Three cases follow: known moves on stock that is not shared, a plain new count
                // for a product that has a row, and a whole patch. The last also takes a
                // stock-only item without moves whose product has no row yet.
                if (item.stockOnly && !item.stockMoves.isEmpty() && !shared) {
                    // The product's stock is the count after the moves, so the count before is
                    // found by taking them off: stock 7 with moves of -2 and -1 gives 7 + 2 + 1 =
                    // 10.
                    double before = p.stock;
                    for (const PatchStockMove& m : item.stockMoves) before -= m.delta;
                    Json patch = mine ? *mine : _upserted(nullptr, p, false, false, nowText);
                    const auto count = patch.find("stock");
                    // The row's own count goes before the calculated one, as it may hold changes
                    // the caller had not seen when it made the item.
                    if (mine && count != patch.end() && count->is_number())
                        before = count->get<double>();
                    addStockMoves(patch, item.stockMoves, before, nowMs);
                    changed.set(p.id, std::move(patch));
                } else if (item.stockOnly && mine) {
                    // Starts from the stored patch, so a stock-only item changes no name, price or
                    // other field, even if the product given with it is older.
                    Json patch = *mine;
                    if (hasStockMoves(patch) && !shared) {
                        // A count given whole: the difference as a move of its own.
                        const auto count = patch.find("stock");
                        // A missing count, or one that is not a number, is taken as 0.
                        const double was =
                            count != patch.end() && count->is_number() ? count->get<double>() : 0;
                        // With a stored count of 10 and a given count of 8 the move is 8 - 10 =
                        // -2, under a fresh id of 12 characters. Written as a plain number, the
                        // count would no longer agree with the moves beside it.
                        addStockMoves(patch,
                                      {{platform::uuidV4Hex32().left(12), p.stock - was, nowMs}},
                                      was, nowMs);
                    } else {
                        // Without recorded moves, or with shared stock, there is nothing to keep
                        // in step and the count is replaced.
                        patch["stock"] = p.stock;
                    }
                    changed.set(p.id, std::move(patch));
                } else {
                    changed.set(p.id, _upserted(mine, p, item.stockAdjustment, item.vatConfigured,
                                                nowText));
                }
                // Refused items have left the loop before this point, so they get no mark.
                if (item.unpushed) counted.insert(p.id);
            }
            for (const auto& [pid, patch] : changed) {
                // One row per product, however many items named it. The mark in the second row
                // holds the text of the final count; settleUnpushed later compares that text to
                // see whether the count has moved again.
                made.batch.upsertRow(key, pid, platform::jsonDump(patch));
                if (counted.contains(pid))
                    made.batch.upsertRow(movesKey, unpushedRow(pid),
                                         platform::jsonDump(valueOr(patch, "stock")));
            }
            // The caller's rows go into the same batch, also when products were refused.
            for (const QString& row : moves.drop) made.batch.removeRow(movesKey, row);
            for (const auto& [row, text] : moves.put) made.batch.upsertRow(movesKey, row, text);
            return made;
        };
        Made made;
        if (items.size() <= kStoreThreadRows) {
            // A few products (a sale's lines): read, merged and written out in
            // one job on the store's thread, so the loop only hands the
            // records over and gets the batch back.
            co_await engine(*c).local.migrateOnce(key);
            platform::Completer<Made> done;
            prefsOf(*c).backing()->submit(
                [key, ids, make](platform::SqliteConnection& conn) {
                    QList<platform::PreferenceRow> rows;
                    for (const QString& pid : ids)
                        if (auto row = platform::rows::read(conn, key, pid))
                            rows.append(std::move(*row));
                    return make(parseRows(rows));
                },
                platform::completeWith(done));
            made = co_await done;
        } else {
            // A larger batch reads first and merges on a worker afterwards. The job keeps its turn
            // on the local chain meanwhile, so other local jobs of the shop cannot change the rows
            // in between.
            auto stored =
                std::make_shared<ProductPatchMap>(co_await engine(*c).local.readSome(key, ids));
            made = co_await platform::onWorker<Made>([stored, make]() { return make(*stored); });
            platform::freeOnWorker(std::move(stored));
        }
        // Reached with an empty batch when the products were all refused and there are no move
        // rows; no commit is made then.
        if (made.batch.isEmpty()) co_return made.refused;
        bool ok = false;
        std::exception_ptr failure;
        try {
            ok = co_await guardedCommit(*c, id, std::move(made.batch));
            // Turned into an exception so that a refused commit and a thrown failure take the same
            // way through the reload below.
            if (!ok) throw platform::StateError(localSaveMessage());
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            try {
                co_await prefsOf(*c).reload();
            } catch (...) {
                platform::debugLog(QStringLiteral("product patches reload failed: ") +
                                   platform::errorTypeName(std::current_exception()));
            }
            platform::debugLog(QStringLiteral("product patches local save failed: ") +
                               platform::errorTypeName(failure));
            std::rethrow_exception(failure);
        }
        co_return made.refused;
    });
}

QCoro::Task<QList<std::pair<QString, QString>>> ShopProductPatchStore::stockMoves(
    EngineContext& ctx, QString storeId) {
    const QString id = StoreId::normalized(storeId);
    // Gives the rows as stored, the marks of unpushed counts included. It takes no turn on the
    // local chain, which is why unpushedCounts can use it from inside a local job.
    QList<std::pair<QString, QString>> out;
    if (id.isEmpty()) co_return out;
    platform::PreferenceCollection rows(prefsOf(ctx), stockMovesKeyFor(id));
    const platform::PreferenceRows stored = co_await rows.readAll(platform::RowOrder::Insertion);
    out.reserve(stored.rows.size());
    for (const auto& row : stored.rows) out.append({row.key, row.text});
    co_return out;
}

QCoro::Task<void> ShopProductPatchStore::writeStockMoves(EngineContext& ctx, QString storeId,
                                                         StockMoveRows moves) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty() || moves.isEmpty()) co_return;
    EngineContext* c = &ctx;
    // Runs on the same chain as the product writes, since both change rows under the moves key.
    co_await localJob(ctx, id, [c, id, moves]() -> QCoro::Task<void> {
        const QString key = stockMovesKeyFor(id);
        platform::PreferenceBatch batch;
        for (const QString& row : moves.drop) batch.removeRow(key, row);
        for (const auto& [row, text] : moves.put) batch.upsertRow(key, row, text);
        const bool ok = co_await guardedCommit(*c, id, std::move(batch));
        if (!ok) throw platform::StateError(localSaveMessage());
    });
}

QCoro::Task<void> ShopProductPatchStore::archive(EngineContext& ctx, QString storeId,
                                                 Product product) {
    const QString id = StoreId::normalized(storeId);
    // Fails loudly where the saves return quietly: a product of another shop would otherwise leave
    // its copy and its tombstone under this shop's keys.
    if (id.isEmpty() || id != StoreId::normalized(product.storeId))
        throw platform::StateError(otherShopMessage());
    EngineContext* c = &ctx;
    co_await localJob(ctx, id, [c, id, product]() -> QCoro::Task<void> {
        const ProductPatchMap stored = co_await engine(*c).local.readSome(keyFor(id), {product.id});
        const Json whole = product.toJson();
        // The full copy is saved before the tombstone, so a product is not marked deleted without
        // a copy to restore it from. If the second write fails, the copy exists and the product is
        // still live.
        co_await deletionGuardedSetString(*c, prefsOf(*c),
                                          keyFor(id) + QLatin1String(kDeletedInfix) + product.id,
                                          platform::jsonDump(whole));
        Json tombstone = whole;
        tombstone.erase("imageUrl");
        // The stored row wins over the product passed in, so its stock moves, adjustment id and
        // marks stay in the tombstone.
        if (const Json* mine = stored.find(product.id))
            for (auto it = mine->begin(); it != mine->end(); ++it) tombstone[it.key()] = it.value();
        const QString now = nowUtcText(*c);
        tombstone["deleted"] = true;
        tombstone["deletedAt"] = platform::jsonText(now);
        tombstone["updatedAt"] = platform::jsonText(now);
        // Erased again because the stored row just laid over may have brought the image address
        // back; the cloud image id goes with it.
        tombstone.erase("imageUrl");
        tombstone.erase("imageCloudId");
        ProductPatchMap changed;
        changed.set(product.id, std::move(tombstone));
        co_await _saveAll(*c, id, std::move(changed), false);
    });
}

QCoro::Task<void> ShopProductPatchStore::restoreArchived(EngineContext& ctx, QString storeId,
                                                         Product product) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return;
    if (id != StoreId::normalized(product.storeId)) throw platform::StateError(otherShopMessage());
    EngineContext* c = &ctx;
    co_await localJob(ctx, id, [c, id, product]() -> QCoro::Task<void> {
        Json patch = product.toJson();
        // Written as false rather than left out, because other steps ask whether the key is there:
        // cacheCommittedStock takes a patch with this key as it is, and keepOwnCountsOnTie leaves
        // it to the edit rule. The patch is built from the product alone, so nothing of the
        // tombstone remains in it.
        patch["deleted"] = false;
        patch["updatedAt"] = platform::jsonText(nowUtcText(*c));
        ProductPatchMap changed;
        changed.set(product.id, std::move(patch));
        co_await _saveAll(*c, id, std::move(changed), false);
    });
}

QCoro::Task<void> ShopProductPatchStore::cacheCommittedStock(EngineContext& ctx, QString storeId,
                                                             ProductPatchMap patches) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty() || patches.isEmpty()) co_return;
    EngineContext* c = &ctx;
    co_await localJob(ctx, id, [c, id, patches]() -> QCoro::Task<void> {
        QStringList ids;
        for (const auto& entry : patches) ids.append(entry.first);
        // Read in the same turn as the write below, so a deletion made while this job waited is
        // seen.
        const ProductPatchMap stored = co_await engine(*c).local.readSome(keyFor(id), ids);
        ProductPatchMap changed;
        for (const auto& [pid, given] : patches) {
            const Json* mine = stored.find(pid);
            // A stock update that says nothing about deletion must not revive a deleted product.
            // With a stored tombstone and a given patch of stock 3, the row gets stock 3 and stays
            // deleted; a patch that has the key itself is stored whole.
            if (mine && flagTrue(*mine, "deleted") && !given.contains("deleted")) {
                Json kept = *mine;
                for (auto it = given.begin(); it != given.end(); ++it) kept[it.key()] = it.value();
                kept["deleted"] = true;
                // Set again in case the given patch brought a time of its own.
                kept["deletedAt"] = valueOr(*mine, "deletedAt");
                changed.set(pid, std::move(kept));
            } else {
                changed.set(pid, given);
            }
        }
        co_await _saveAll(*c, id, std::move(changed), false);
    });
}

// ---- push ------------------------------------------------------------------------------------

namespace {

// The counts of the shop not yet in the cloud: product id -> the stored
// count's text.
QCoro::Task<QHash<QString, QString>> unpushedCounts(EngineContext& ctx, QString id) {
    QHash<QString, QString> out;
    // The row name of an empty product id is the bare prefix, so names are built and taken apart
    // by the same function. Other rows under the moves key are passed over.
    const QString prefix = ShopProductPatchStore::unpushedRow(QString());
    for (const auto& [row, text] : co_await ShopProductPatchStore::stockMoves(ctx, id))
        if (row.startsWith(prefix)) out.insert(row.mid(prefix.size()), text);
    co_return out;
}

// After a push: the counts it carried are in the cloud, unless a later
// write moved them again meanwhile.
QCoro::Task<void> settleUnpushed(EngineContext* c, QString id, QHash<QString, QString> pushed) {
    // Reads the marks and removes them in one turn on the local chain, so a sale cannot change a
    // mark between the comparison and the commit.
    co_await localJob(*c, id, [c, id, pushed]() -> QCoro::Task<void> {
        const QHash<QString, QString> now = co_await unpushedCounts(*c, id);
        platform::PreferenceBatch batch;
        const QString key = ShopProductPatchStore::stockMovesKeyFor(id);
        // Say the push carried the text "5". If the mark still reads "5" it is removed; if a sale
        // made it "4" during the push it stays, for the next push to carry.
        for (auto it = pushed.cbegin(); it != pushed.cend(); ++it)
            if (now.value(it.key()) == it.value())
                batch.removeRow(key, ShopProductPatchStore::unpushedRow(it.key()));
        if (batch.isEmpty()) co_return;
        if (!co_await guardedCommit(*c, id, std::move(batch)))
            throw platform::StateError(localSaveMessage());
    });
}

QCoro::Task<void> afterPrevious(EngineContext* ctx, QString id, platform::SharedTask<void> previous,
                                QCoro::Task<void> (*push)(EngineContext&, QString)) {
    // Waits for the push before it whatever its outcome. A failure there belongs to that push's
    // own caller and must not keep this one from running.
    if (previous.isValid()) {
        try {
            co_await previous;
        } catch (...) {
        }
    }
    co_await push(*ctx, id);
}

// Thrown out of the push's transaction body when the cloud already holds
// what it would write: the transaction ends without a commit.
struct NothingToPush : std::exception {};

// Equal sizes and a partner in b for each id of a are enough, as ids are unique in a map. The
// order of keys within a patch is ignored, so a mere reordering causes no write.
bool samePatches(const ProductPatchMap& a, const ProductPatchMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [pid, patch] : a) {
        const Json* other = b.find(pid);
        if (!other || !platform::sameIgnoringKeyOrder(patch, *other)) return false;
    }
    return true;
}

// The document the push writes: the cloud's patches with the device's laid
// over them, measured against the size limit; none when that is what the
// cloud holds (a sale of shared stock moves nothing the transaction of the
// sale has not). Pure, so a large catalog's is made on a worker, its
// conversions from and to the cloud's form included.
std::optional<platform::CloudMap> pushedDocument(const platform::CloudDocumentSnapshot& snap,
                                                 const ProductPatchMap& prepared, const QString& id,
                                                 const QString& updatedAt) {
    // A document that does not exist, or gives no JSON, is treated as one without patches, so the
    // device's patches become its content.
    const Json data = snap.exists ? snap.json().value_or(Json::object()) : Json::object();
    const auto field = data.find("patches");
    const ProductPatchMap cloud =
        field != data.end() ? ProductPatchMap::objectsOf(*field) : ProductPatchMap();
    // Read from the inside out: the edit rule picks a version, the shared stock rule puts the
    // cloud's count back where needed, and the moves are merged last because they need both
    // original sides.
    const ProductPatchMap merged = mergeStockMoves(
        mergeSharedStockPatches(mergeProductPatchEdits(cloud, prepared), cloud), cloud, prepared);
    const auto text = [&data](const char* key) {
        // A field that is missing or not a text reads as empty.
        const auto it = data.find(key);
        return it != data.end() && it->is_string() ? platform::qstr(it->get<std::string>())
                                                   : QString();
    };
    // Equal patches alone are not enough to skip the write: the shop id, the schema and the form
    // of the patches field must be right as well, otherwise the document is written with the
    // proper fields.
    if (snap.exists && field != data.end() && field->is_object() && text("storeId") == id &&
        text("schema") == QLatin1String(ShopProductPatchStore::kSchema) &&
        samePatches(merged, cloud))
        return std::nullopt;
    Json body = Json::object();
    body["patches"] = merged.toJson();
    ensureCloudPayloadFits(body);
    Json out = Json::object();
    out["storeId"] = platform::jsonText(id);
    out["schema"] = ShopProductPatchStore::kSchema;
    // Moved out of the body that was measured, so a large catalog is not copied again.
    out["patches"] = std::move(body["patches"]);
    out["updatedAt"] = platform::jsonText(updatedAt);
    return platform::CloudMap::fromJson(out);
}

QCoro::Task<void> writePatches(EngineContext* ctx, std::shared_ptr<platform::CloudDatabase> db,
                               QString id, std::shared_ptr<const ProductPatchMap> prepared,
                               platform::CloudTransaction& tx) {
    const platform::CloudDocumentRef ref =
        db->doc(QLatin1String(ShopProductPatchStore::kCollection) + QLatin1Char('/') + id);
    // Read through the transaction, so the merge is based on the version the transaction will
    // write over. It is shared so that a worker can read it while this coroutine waits.
    auto snap = std::make_shared<const platform::CloudDocumentSnapshot>(co_await tx.get(ref));
    const bool exists = snap->exists;
    const QString updatedAt = ctx->clock().nowUtc().toIso();
    const platform::CloudValue* held = snap->data.find(QStringLiteral("patches"));
    // Both sides count towards the limit, as both are converted and merged: 600 patches in the
    // cloud and 400 from the device make 1000 and go to a worker.
    const qsizetype inCloud = held && held->isMap() ? held->toMap().size() : 0;
    const bool small = inCloud + prepared->size() < kWorkerRows;
    std::function<std::optional<platform::CloudMap>()> make = [snap, prepared, id, updatedAt]() {
        return pushedDocument(*snap, *prepared, id, updatedAt);
    };
    std::optional<platform::CloudMap> body =
        small ? make()
              : co_await platform::onWorker<std::optional<platform::CloudMap>>(std::move(make));
    make = nullptr;
    // The snapshot of a large document goes with a worker, not the loop.
    if (!small)
        platform::freeOnWorker(
            std::const_pointer_cast<platform::CloudDocumentSnapshot>(std::move(snap)));
    // Thrown before any write is added to the transaction, and caught by pushPatchesOnce.
    if (!body) throw NothingToPush{};
    // Asked after the merge, which can take long, and right before the write, so a deletion fenced
    // off in the meantime is still noticed.
    co_await ctx->get<AccountDeletionLocalFence>().assertCloudWritable(id);
    // A merge write would keep keys a patch no longer has (an old
    // "imageCloudId" after the photo became a web address); each patch is
    // replaced whole, the cloud's entries being carried in the merge above.
    if (exists)
        tx.update(ref, std::move(*body));
    else
        tx.set(ref, std::move(*body));
}

QCoro::Task<void> pushPatchesOnce(EngineContext* c, std::shared_ptr<platform::CloudDatabase> db,
                                  QString id, std::shared_ptr<const ProductPatchMap> prepared) {
    // Turns the early end back into success here, inside the attempt, so that the retry around it
    // does not take an up-to-date document for a failure.
    try {
        co_await db->runTransaction([c, db, id, prepared](platform::CloudTransaction& tx) {
            return writePatches(c, db, id, prepared, tx);
        });
    } catch (const NothingToPush&) {
    }
}

}  // namespace

QCoro::Task<QSet<QString>> ShopProductPatchStore::unpushedStock(EngineContext& ctx,
                                                                QString storeId) {
    // Gives just the ids; the texts of the counts are needed for settling alone.
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return QSet<QString>();
    const QHash<QString, QString> counts = co_await unpushedCounts(ctx, id);
    co_return QSet<QString>(counts.keyBegin(), counts.keyEnd());
}

QCoro::Task<void> ShopProductPatchStore::pushToCloud(EngineContext& ctx, QString storeId,
                                                     bool throwOnFailure) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty() || DemoShop::isDemo(id)) co_return;
    const bool deviceOnly = co_await ctx.get<LocalShopCloudScope>().isDeviceOnly(id);
    if (deviceOnly) co_return;
    // Pushes of one shop run one behind another, and the map holds the last in line. There is no
    // co_await between looking up that entry and storing the new one, so two callers cannot line
    // up behind the same push.
    auto& pushes = engine(ctx).pushes;
    const auto found = pushes.find(id);
    platform::SharedTask<void> previous =
        found != pushes.end() ? found->second : platform::SharedTask<void>();
    platform::SharedTask<void> mine(afterPrevious(&ctx, id, previous, &_pushToCloud));
    pushes[id] = mine;
    std::exception_ptr failure;
    try {
        co_await mine;
    } catch (...) {
        failure = std::current_exception();
    }
    auto& after = engine(ctx).pushes;
    // Looked up again, since the map may have changed during the wait. If a later push has taken
    // the entry, it stays, because that push removes it when it ends.
    if (const auto it = after.find(id); it != after.end() && it->second.sameAs(mine))
        after.erase(it);
    // Without the flag a failed push is not an error for the caller: the rows are saved on the
    // device, and the next push sends them.
    if (failure && throwOnFailure) std::rethrow_exception(failure);
}

QCoro::Task<void> ShopProductPatchStore::_pushToCloud(EngineContext& ctx, QString storeId) {
    const QString id = StoreId::normalized(storeId);
    // The tests of pushToCloud are made again, because this push may have waited behind another
    // while the shop's state changed.
    if (id.isEmpty() || DemoShop::isDemo(id)) co_return;
    const bool deviceOnly = co_await ctx.get<LocalShopCloudScope>().isDeviceOnly(id);
    if (deviceOnly) co_return;
    // Read before the patches, so that every count named is in the push.
    const QHash<QString, QString> unpushed = co_await unpushedCounts(ctx, id);
    // Loaded after the wait, so this push also carries what was saved while it stood in line. A
    // count first marked after the read above is not in the list and keeps its mark, even if the
    // patch goes along.
    auto patches = std::make_shared<ProductPatchMap>(co_await loadAll(ctx, id));
    if (patches->isEmpty()) co_return;
    CloudClient* client = cloudClient(ctx);
    if (!client) throw platform::StateError(ShopCloudSync::cloudNotReadyMessage());
    std::exception_ptr failure;
    std::shared_ptr<const ProductPatchMap> prepared;
    try {
        // Another shop's patch in the document would fail every pull of it.
        co_await checkShopScope(patches, id);
        co_await ensureAttestationReady(ctx);
        EngineContext* c = &ctx;
        ProductImageUpload upload = [c, id](QString productId, Json patch) {
            return ProductImageCloudStore::upload(*c, id, std::move(productId), std::move(patch));
        };
        // Images are prepared before the retries begin, so a second attempt reuses the result and
        // uploads nothing again. The patches are moved out here, and the first map must not be
        // read afterwards.
        prepared = std::make_shared<const ProductPatchMap>(
            co_await prepareProductImagePatches(std::move(*patches), upload));
        auto db = client->database;
        std::function<QCoro::Task<void>()> attempt = [c, db, id, prepared]() {
            return pushPatchesOnce(c, db, id, prepared);
        };
        CloudRetryOptions options;
        options.label = QLatin1String(kLabel) + QStringLiteral(".push");
        options.maxAttempts = kPushAttempts;
        options.refreshAccess = cloudAccessRefresh(ctx);
        co_await cloudSyncStep(pushStep(), cloudRetry<void>(ctx, attempt, options));
    } catch (...) {
        failure = std::current_exception();
    }
    // Freeing a large catalog costs the event loop a tenth of a second per
    // 30,000. The push's closures may still share the map and drop it later,
    // here on the loop: its contents go to the worker instead, as the push
    // is done with them.
    if (prepared && prepared->size() >= kWorkerRows)
        platform::freeOnWorker(std::make_shared<ProductPatchMap>(
            std::move(*std::const_pointer_cast<ProductPatchMap>(prepared))));
    // Also reached when there was nothing to write, as the cloud then holds these counts already.
    // After a failure the marks stay.
    if (!failure && !unpushed.isEmpty()) {
        try {
            co_await settleUnpushed(&ctx, id, unpushed);
        } catch (...) {
            // The marks stay: the device then keeps its counts on a tie
            // until the next push settles them.
            platform::debugLog(QStringLiteral("stock marks settle failed: ") +
                               platform::errorTypeName(std::current_exception()));
        }
    }
    if (!failure) co_return;
    platform::debugLog(QStringLiteral("productPatches push failed: ") + cloudLogError(failure));
    std::rethrow_exception(failure);
}

// ---- pull ------------------------------------------------------------------------------------

platform::SharedTask<ShopCloudSyncResult> ProductPatchPullCoordinator::run(EngineContext& ctx,
                                                                           QString storeId) {
    const QString id = StoreId::normalized(storeId);
    // A blank shop is answered with a failed result, not an exception, in a future that is already
    // complete.
    if (id.isEmpty()) {
        platform::Completer<ShopCloudSyncResult> done;
        done.complete(ShopCloudSyncResult::failure(ShopCloudSync::missingStoreMessage()));
        return done.future();
    }
    // A second caller during a running pull gets the same task, so the document is fetched and
    // merged once for both.
    if (const auto it = pulls_.find(id); it != pulls_.end()) return it->second;
    platform::SharedTask<ShopCloudSyncResult> pull(ShopProductPatchStore::_pullFromCloud(ctx, id));
    // A pull can be over by the time the call returns. It is not stored then, as a finished entry
    // would answer later callers with an old result.
    if (!pull.isDone()) {
        pulls_[id] = pull;
        auto* pulls = &pulls_;
        pull.onDone([pulls, id, pull] {
            const auto it = pulls->find(id);
            // The entry goes when its own pull ends; the comparison keeps a newer pull of the shop
            // from being removed.
            if (it != pulls->end() && it->second.sameAs(pull)) pulls->erase(it);
        });
    }
    return pull;
}

QCoro::Task<ShopCloudSyncResult> ShopProductPatchStore::pullFromCloud(EngineContext& ctx,
                                                                      QString storeId) {
    co_return co_await engine(ctx).pulls.run(ctx, storeId);
}

namespace {

// No time is given for a missing, non-text or unreadable value; the tie rule then does not apply
// to that patch.
std::optional<platform::DateTime> timeOf(const Json& patch) {
    const auto it = patch.find("updatedAt");
    if (it == patch.end() || !it->is_string()) return std::nullopt;
    return platform::DateTime::tryParse(platform::qstr(it->get<std::string>()));
}

// The tie rule of the pull: a count this device moved (its own sale) and
// has not pushed yet stays against the cloud's patch of the same time,
// which has not seen that move; a newer cloud patch still wins.
ProductPatchMap keepOwnCountsOnTie(const ProductPatchMap& device, const ProductPatchMap& cloud,
                                   const QSet<QString>& ownCounts) {
    // The answer is the cloud's map without the patches held back. The edit merge does not see
    // those, so the device's version remains.
    if (ownCounts.isEmpty()) return cloud;
    ProductPatchMap edits;
    edits.reserve(cloud.size());
    for (const auto& [pid, theirs] : cloud) {
        const Json* mine = ownCounts.contains(pid) ? device.find(pid) : nullptr;
        // A patch that mentions deletion on either side is left to the edit rule, so a kept count
        // cannot hide a deletion or a restore.
        if (mine && !mine->contains("deleted") && !theirs.contains("deleted")) {
            const auto mineAt = timeOf(*mine);
            const auto theirsAt = timeOf(theirs);
            // Held back when the device's time is equal or later. With both at 10:00:00 the
            // device's count stays; with the cloud at 10:00:01 its patch is passed on.
            if (mineAt && theirsAt && !(*mineAt < *theirsAt)) continue;
        }
        edits.set(pid, theirs);
    }
    return edits;
}

// Saves the merge of the restored cloud patches into the device's rows of
// the same ids and answers whether the cloud needs the device's patches
// back. Rows the cloud does not name keep as they are, so only the cloud's
// ids are read; that the device holds others is told by the row count.
QCoro::Task<bool> mergeIntoDevice(EngineContext* c, QString id,
                                  std::shared_ptr<const ProductPatchMap> restored,
                                  QCoro::Task<void> (*save)(EngineContext&, QString,
                                                            ProductPatchMap)) {
    QStringList ids;
    ids.reserve(restored->size());
    for (const auto& entry : *restored) ids.append(entry.first);
    ProductPatchSlice slice =
        co_await engine(*c).local.readSlice(ShopProductPatchStore::keyFor(id), ids);
    // The slice holds just the rows found for the cloud's ids. With 5 rows in the shop and 3 of
    // them named by the cloud, 5 > 3 tells that the device has products the cloud lacks.
    const bool othersHere = slice.total > slice.patches.size();
    // Read inside the local job, so edits saved while the images were being restored take part in
    // the merge. The map read earlier by the pull may be out of date.
    auto fresh = std::make_shared<const ProductPatchMap>(std::move(slice.patches));
    const QHash<QString, QString> unpushed = co_await unpushedCounts(*c, id);
    const QSet<QString> ownCounts(unpushed.keyBegin(), unpushed.keyEnd());
    struct Outcome {
        ProductPatchMap changed;
        QStringList lostCounts;
        bool pushBack = false;
    };
    std::function<Outcome()> plan = [fresh, restored, ownCounts]() {
        // The moves of both sides whichever version the edit rule keeps.
        const ProductPatchMap merged = mergeStockMoves(
            mergeSharedStockPatches(
                mergeProductPatchEdits(*fresh, keepOwnCountsOnTie(*fresh, *restored, ownCounts)),
                *restored),
            *fresh, *restored);
        Outcome out;
        // A count that lost to a newer edit is the cloud's from now on.
        for (const QString& pid : ownCounts) {
            // A marked count whose patch came out of the merge unchanged keeps its mark, as it
            // still has to be pushed. A changed one is noted here and loses its mark after the
            // save.
            const Json* mine = fresh->find(pid);
            const Json* now = merged.find(pid);
            if (mine && now && !platform::sameIgnoringKeyOrder(*mine, *now))
                out.lostCounts.append(pid);
        }
        for (const auto& [pid, patch] : merged) {
            // Just new or changed rows are saved, so a pull that brings nothing new makes an empty
            // map, and write returns without a commit.
            const Json* before = fresh->find(pid);
            if (!before || !platform::sameIgnoringKeyOrder(*before, patch))
                out.changed.set(pid, patch);
        }
        for (const auto& [pid, patch] : *fresh) {
            const Json* theirs = restored->find(pid);
            const Json* now = merged.find(pid);
            // A merged patch that differs from the cloud's means the device had something to add,
            // such as a newer edit. One is enough, since the push sends the whole map.
            if (theirs && now && !platform::sameIgnoringKeyOrder(*theirs, *now)) {
                out.pushBack = true;
                break;
            }
        }
        return out;
    };
    Outcome outcome = fresh->size() + restored->size() < kWorkerRows
                          ? plan()
                          : co_await platform::onWorker<Outcome>(std::move(plan));
    // Saved before the marks are removed: if this fails, the device's counts are still known as
    // unpushed.
    co_await cloudSyncStep(saveStep(), save(*c, id, std::move(outcome.changed)));
    if (!outcome.lostCounts.isEmpty()) {
        platform::PreferenceBatch batch;
        for (const QString& pid : outcome.lostCounts)
            batch.removeRow(ShopProductPatchStore::stockMovesKeyFor(id),
                            ShopProductPatchStore::unpushedRow(pid));
        if (!co_await guardedCommit(*c, id, std::move(batch)))
            throw platform::StateError(localSaveMessage());
    }
    // Either reason is enough for a push: merged patches that differ from the cloud's, or products
    // it does not have.
    co_return outcome.pushBack || othersHere;
}

}  // namespace

QCoro::Task<ShopCloudSyncResult> ShopProductPatchStore::_pullFromCloud(EngineContext& ctx,
                                                                       QString storeId) {
    const QString id = StoreId::normalized(storeId);
    // Moves an older text into rows, so damaged device data stops the pull
    // before the cloud is asked.
    std::exception_ptr notReady;
    try {
        // The empty id list reads no patches, so beyond the migration this costs one count. A
        // failure here becomes a failed result, and nothing is fetched.
        co_await engine(ctx).local.readSlice(keyFor(id), {});
    } catch (...) {
        notReady = std::current_exception();
    }
    if (notReady) {
        platform::debugLog(QLatin1String(kLabel) + QStringLiteral(" pull failed: ") +
                           cloudLogError(notReady));
        co_return ShopCloudSyncResult::failure(ShopCloudSync::cloudErrorMessage(notReady));
    }
    EngineContext* c = &ctx;
    // Saves without pushing, as the pull decides on that after the merge. It captures nothing and
    // therefore converts to the plain function pointer that mergeIntoDevice takes.
    auto save = [](EngineContext& ctx, QString id, ProductPatchMap changed) {
        return _saveAll(ctx, std::move(id), std::move(changed), false);
    };
    ShopCloudSync::ApplyMap apply = [c, id, save](Json data) -> QCoro::Task<void> {
        // Handed on, never copied: a shop's document holds every patch.
        auto doc = std::make_shared<Json>(std::move(data));
        // The captures of a coroutine lambda live in the closure, not in the coroutine's frame, so
        // the closure must exist until the coroutine has ended.
        return platform::runOwned([c, id, save, doc]() -> QCoro::Task<void> {
            // A document without a patches object leaves the device's rows as they are, rather
            // than counting as an empty catalog.
            const auto field = doc->find("patches");
            if (field == doc->end() || !field->is_object()) co_return;
            struct Given {
                ProductPatchMap cloud;
                QStringList ids;
            };
            const bool large = qsizetype(field->size()) >= kWorkerRows;
            // The patches are moved out of the document, on a worker for a
            // large one.
            std::function<Given()> take = [doc]() {
                Given given;
                Json& patches = (*doc)["patches"];
                given.cloud.reserve(qsizetype(patches.size()));
                for (auto it = patches.begin(); it != patches.end(); ++it) {
                    // Trimming can bring two keys together: "p1" and " p1" become one id, listed
                    // once, with the later patch in place.
                    const QString key = platform::qstr(it.key()).trimmed();
                    // An unusable cloud entry is skipped and the rest goes on, unlike a bad row on
                    // the device, which stops the read.
                    if (key.isEmpty() || !it.value().is_object()) continue;
                    if (!given.cloud.contains(key)) given.ids.append(key);
                    // Moves the patch out and leaves an empty value behind, so the document's
                    // patches must not be read after this.
                    given.cloud.set(key, std::move(it.value()));
                }
                return given;
            };
            Given given = large ? co_await platform::onWorker<Given>(std::move(take)) : take();
            take = nullptr;
            ProductPatchMap cloud = std::move(given.cloud);
            const QStringList ids = std::move(given.ids);
            // The device's patches the pull touches are checked against the
            // shop; the others only leave the device through the push, which
            // checks them all.
            auto mine = std::make_shared<const ProductPatchMap>(
                co_await engine(*c).local.readSome(keyFor(id), ids));
            // Checked before images are restored and before anything is saved, so a patch of
            // another shop ends the pull with the rows unchanged.
            co_await checkShopScope(mine, id);
            // Runs outside the local chain, so sales and edits can be saved while images are being
            // restored; the chain is taken just for the merge that follows.
            auto restored = std::make_shared<const ProductPatchMap>(co_await cloudSyncStep(
                restoreStep(), ProductImageCloudStore::restore(*c, id, std::move(cloud), mine)));
            const bool pushBack = co_await localJob(*c, id, [c, id, restored, save]() {
                return mergeIntoDevice(c, id, restored, save);
            });
            // Starts after the local job has ended, because settling the marks after a push needs
            // a turn on the same chain. A failure is passed on, so the pull does not report
            // success while the cloud lacks the device's patches.
            if (pushBack) co_await pushToCloud(*c, id, true);
        });
    };
    ShopCloudSync::LocalMap local = []() {
        // Holds no device patches on purpose of the merge: mergeIntoDevice reads the rows itself,
        // in its turn on the local chain.
        Json payload = Json::object();
        payload["patches"] = Json::object();
        return payload;
    };
    // Seeding is an ordinary push: it queues behind a running one, merges in a transaction, and
    // passes its failure on.
    ShopCloudSync::SeedUp seedUp = [c, id]() { return pushToCloud(*c, id, true); };
    co_return co_await ShopCloudSync::pullMapDoc(ctx, mapDoc(id), local, apply, seedUp);
}

}  // namespace korvanta
