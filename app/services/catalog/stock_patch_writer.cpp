#include "app/services/catalog/stock_patch_writer.h"

#include <QHash>
#include <map>
#include <utility>

#include "app/core/providers/app_providers.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "app/services/books/stock_withdraw_store.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/returns/managed_stock.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/stock_ledger.h"
#include "app/services/sync/till_runtime_providers.h"
#include "platform/async/async.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_alive.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;

namespace {

constexpr const char* kSalePrefix = "s:";
constexpr const char* kWithdrawPrefix = "w:";
constexpr const char* kVoidPrefix = "v:";
constexpr const char* kEditPrefix = "e:";
constexpr const char* kSharePrefix = "m:";

// What the shop's next write carries: the latest count per product, the
// move rows, and who waits for it.
struct Pending {
    QList<Product> products;
    QHash<QString, qsizetype> at;
    StockMoveRows moves;
    QList<platform::Completer<void>> waiters;

    bool isEmpty() const { return products.isEmpty() && moves.isEmpty(); }
    void add(QList<Product> more) {
        for (Product& p : more) {
            if (const auto it = at.constFind(p.id); it != at.cend()) {
                products[*it] = std::move(p);
                continue;
            }
            at.insert(p.id, products.size());
            products.append(std::move(p));
        }
    }
    void add(const StockMoveRows& more) {
        for (const QString& row : more.drop) {
            moves.put.removeIf([&row](const auto& put) { return put.first == row; });
            if (!moves.drop.contains(row)) moves.drop.append(row);
        }
        for (const auto& put : more.put) {
            moves.drop.removeAll(put.first);
            moves.put.append(put);
        }
    }
};

struct Shop {
    Pending pending;
    QSet<QString> inFlight;
    bool writing = false;
    bool pushing = false;
    bool pushAgain = false;
    QStringList marked;
    bool settling = false;
};

// Long enough that the sale queue's own delayed store has usually run, so
// the flush below rarely writes anything itself.
constexpr qint64 kSettleDelayMs = 400;

}  // namespace

struct StockPatchWriter::State {
    EngineContext* ctx = nullptr;
    bool ended = false;
    std::map<QString, Shop> shops;
    int writes = 0;
    int pushes = 0;
};

namespace {

using StatePtr = std::shared_ptr<StockPatchWriter::State>;

QCoro::Task<void> pushLoop(StatePtr d, QString id) {
    do {
        d->shops[id].pushAgain = false;
        ++d->pushes;
        // Failures are logged by the push; the device's patches stay the
        // record and the next push or pull sends them.
        co_await ShopProductPatchStore::pushToCloud(*d->ctx, id);
    } while (!d->ended && !d->ctx->isEnding() && d->shops[id].pushAgain);
    d->shops[id].pushing = false;
}

void requestPush(const StatePtr& d, const QString& id) {
    Shop& shop = d->shops[id];
    if (shop.pushing) {
        shop.pushAgain = true;
        return;
    }
    shop.pushing = true;
    platform::detach(pushLoop(d, id), QStringLiteral("stock patches push"));
}

QCoro::Task<void> drain(StatePtr d, QString id) {
    while (!d->ended && !d->ctx->isEnding()) {
        Pending batch = std::move(d->shops[id].pending);
        d->shops[id].pending = Pending();
        if (batch.isEmpty()) break;
        d->shops[id].inFlight = QSet<QString>(batch.at.keyBegin(), batch.at.keyEnd());
        // A device-only shop never pulls: its counts need no mark.
        bool cloud = !batch.products.isEmpty();
        try {
            if (cloud) cloud = !co_await d->ctx->get<LocalShopCloudScope>().isDeviceOnly(id);
        } catch (...) {
            // Marked anyway: a mark only keeps the count on a pull's tie.
            platform::debugLog(QStringLiteral("stock patches scope: ") +
                               platform::errorTypeName(std::current_exception()));
        }
        if (d->ended || d->ctx->isEnding()) break;
        QList<ProductPatchUpsert> items;
        items.reserve(batch.products.size());
        for (Product& p : batch.products) {
            ProductPatchUpsert item{std::move(p)};
            item.stockOnly = true;
            item.unpushed = cloud;
            items.append(std::move(item));
        }
        std::exception_ptr failure;
        ++d->writes;
        try {
            const QStringList refused = co_await ShopProductPatchStore::upsertManyLocal(
                *d->ctx, id, std::move(items), batch.moves);
            if (!refused.isEmpty())
                platform::debugLog(
                    QStringLiteral("stock patches: %1 deleted products left as they were")
                        .arg(refused.size()));
        } catch (...) {
            failure = std::current_exception();
        }
        if (d->ended) break;
        d->shops[id].inFlight.clear();
        for (auto& waiter : batch.waiters) {
            if (failure)
                waiter.completeError(failure);
            else
                waiter.complete();
        }
        if (!failure && !batch.products.isEmpty() && !d->ended) requestPush(d, id);
    }
    if (!d->ended) d->shops[id].writing = false;
}

void startDrain(const StatePtr& d, const QString& id) {
    Shop& shop = d->shops[id];
    if (shop.writing) return;
    shop.writing = true;
    platform::detach(drain(d, id), QStringLiteral("stock patches write"));
}

// A sale row dropped while the sale's mark is only in memory would, after
// a kill, leave an unmarked sale whose stock the patches hold without a
// record of it: the recovery would count it again.
QCoro::Task<void> settleLoop(StatePtr d, QString id) {
    while (!d->ended && !d->ctx->isEnding() && !d->shops[id].marked.isEmpty()) {
        co_await platform::delay(d->ctx->timers(), kSettleDelayMs);
        if (d->ended || d->ctx->isEnding()) co_return;
        QStringList rows = std::exchange(d->shops[id].marked, QStringList());
        std::exception_ptr failure;
        try {
            co_await d->ctx->providers().read(saleQueueProvider).flushPersist();
        } catch (...) {
            failure = std::current_exception();
        }
        if (d->ended || d->ctx->isEnding()) co_return;
        if (failure) {
            // Kept for the next round; the rows only cost a look at wake.
            platform::debugLog(QStringLiteral("stock move records settle: ") +
                               platform::errorTypeName(failure));
            d->shops[id].marked.append(rows);
            continue;
        }
        StockMoveRows moves;
        moves.drop = std::move(rows);
        d->shops[id].pending.add(moves);
        startDrain(d, id);
    }
    if (!d->ended) d->shops[id].settling = false;
}

}  // namespace

StockPatchWriter::StockPatchWriter(EngineContext& ctx) : d_(std::make_shared<State>()) {
    d_->ctx = &ctx;
}

StockPatchWriter::~StockPatchWriter() { d_->ended = true; }

bool StockPatchWriter::storesFor(const QString& storeId) {
    const QString id = StoreId::normalized(storeId);
    return !id.isEmpty() && !DemoShop::isDemo(id);
}

QString StockPatchWriter::saleRow(const QString& saleId, const QString& storeId) {
    return QLatin1String(kSalePrefix) + StoreId::normalized(storeId) + QLatin1Char('|') + saleId;
}

QString StockPatchWriter::saleIdOfRow(const QString& row, const QString& storeId) {
    const QString prefix = saleRow(QString(), storeId);
    return row.startsWith(prefix) ? row.mid(prefix.size()) : QString();
}

QString StockPatchWriter::withdrawRow(const QString& token) {
    return QLatin1String(kWithdrawPrefix) + token;
}

QSet<QString> StockPatchWriter::busy(const QString& storeId) const {
    const auto it = d_->shops.find(StoreId::normalized(storeId));
    if (it == d_->shops.end()) return {};
    QSet<QString> out = it->second.inFlight;
    for (auto at = it->second.pending.at.keyBegin(); at != it->second.pending.at.keyEnd(); ++at)
        out.insert(*at);
    return out;
}

int StockPatchWriter::writes() const { return d_->writes; }
int StockPatchWriter::pushes() const { return d_->pushes; }

QCoro::Task<void> StockPatchWriter::store(QString storeId, QList<Product> products,
                                          StockMoveRows moves) {
    if (!storesFor(storeId)) co_return;
    if (products.isEmpty() && moves.isEmpty()) co_return;
    const QString id = StoreId::normalized(storeId);
    StatePtr d = d_;
    Shop& shop = d->shops[id];
    shop.pending.add(std::move(products));
    shop.pending.add(moves);
    platform::Completer<void> done;
    shop.pending.waiters.append(done);
    startDrain(d, id);
    co_await done;
}

void StockPatchWriter::dropLater(const QString& storeId, const QStringList& rows) {
    if (!storesFor(storeId) || rows.isEmpty()) return;
    StockMoveRows moves;
    moves.drop = rows;
    d_->shops[StoreId::normalized(storeId)].pending.add(moves);
}

void StockPatchWriter::settleSales(const QString& storeId, const QStringList& rows) {
    if (!storesFor(storeId) || rows.isEmpty() || d_->ended) return;
    const QString id = StoreId::normalized(storeId);
    Shop& shop = d_->shops[id];
    for (const QString& row : rows)
        if (!shop.marked.contains(row)) shop.marked.append(row);
    if (shop.settling) return;
    shop.settling = true;
    platform::detach(settleLoop(d_, id), QStringLiteral("stock move records settle"));
}

QCoro::Task<QSet<QString>> StockPatchWriter::heldMoves(QString storeId) {
    QSet<QString> out;
    if (!storesFor(storeId)) co_return out;
    for (const auto& [row, text] : co_await ShopProductPatchStore::stockMoves(*d_->ctx, storeId))
        if (row.startsWith(QLatin1String(kSalePrefix)) ||
            row.startsWith(QLatin1String(kWithdrawPrefix)))
            out.insert(row);
    co_return out;
}

QList<Product> carryLedgerCounts(platform::ProviderContainer& cells, const QStringList& ids,
                                 bool intoIndex) {
    CatalogIndex& catalog = cells.read(catalogIndexProvider);
    const StockLedger& ledger = cells.read(stockLedgerProvider);
    QList<Product> out;
    out.reserve(ids.size());
    for (const QString& id : ids) {
        std::optional<Product> product = catalog.byId(id);
        if (!product) continue;
        product->stock = ledger.of(id);
        if (!intoIndex || catalog.upsert(*product)) out.append(std::move(*product));
    }
    return out;
}

QCoro::Task<void> storeSaleStock(EngineContext& ctx, Sale sale, QStringList productIds) {
    if (!StockPatchWriter::storesFor(sale.storeId)) co_return;
    StockMoveRows moves;
    moves.put.append({StockPatchWriter::saleRow(sale.id, sale.storeId), QStringLiteral("1")});
    co_await ctx.get<StockPatchWriter>().store(
        sale.storeId, carryLedgerCounts(ctx.providers(), productIds, false), std::move(moves));
}

void saleStockMarked(EngineContext& ctx, const Sale& sale) {
    ctx.get<StockPatchWriter>().settleSales(sale.storeId,
                                            {StockPatchWriter::saleRow(sale.id, sale.storeId)});
}

// ---- voids and bill edits ------------------------------------------------------------

QCoro::Task<QString> storeBillIntent(EngineContext& ctx, bool isVoid, Sale before) {
    if (!StockPatchWriter::storesFor(before.storeId) || !before.stockApplied) co_return QString();
    const QString row = QLatin1String(isVoid ? kVoidPrefix : kEditPrefix) +
                        StoreId::normalized(before.storeId) + QLatin1Char('|') + before.id;
    StockMoveRows moves;
    moves.put.append({row, platform::jsonDump(before.toJson())});
    ctx.get<StockPatchWriter>().claim(row);
    try {
        co_await ShopProductPatchStore::writeStockMoves(ctx, before.storeId, std::move(moves));
    } catch (...) {
        ctx.get<StockPatchWriter>().release(row);
        throw;
    }
    co_return row;
}

QCoro::Task<void> billChangeStored(EngineContext& ctx, QString intent) {
    if (intent.isEmpty()) co_return;
    try {
        co_await ctx.providers().read(saleQueueProvider).flushPersist();
    } catch (...) {
        // The queue retries its own store; the counts still follow.
        platform::debugLog(QStringLiteral("bill change store: ") +
                           platform::errorTypeName(std::current_exception()));
    }
}

QCoro::Task<int> recoverBillMoves(EngineContext& ctx, QString storeId) {
    if (!StockPatchWriter::storesFor(storeId)) co_return 0;
    const StockPatchWriter& writer = ctx.get<StockPatchWriter>();
    QList<std::pair<QString, Sale>> intents;
    StockMoveRows moves;
    for (const auto& [row, text] : co_await ShopProductPatchStore::stockMoves(ctx, storeId)) {
        const bool bill = row.startsWith(QLatin1String(kVoidPrefix)) ||
                          row.startsWith(QLatin1String(kEditPrefix));
        if (!bill || writer.claimed(row)) continue;
        moves.drop.append(row);
        const std::optional<Json> parsed = platform::jsonTryParse(text);
        if (!parsed || !parsed->is_object()) continue;
        try {
            intents.append({row, Sale::fromJson(*parsed)});
        } catch (...) {
            platform::debugLog(QStringLiteral("bill stock intent unreadable: ") +
                               platform::errorTypeName(std::current_exception()));
        }
    }
    if (moves.isEmpty()) co_return 0;
    platform::ProviderContainer& cells = ctx.providers();
    const MemorySaleQueue& queue = cells.read(saleQueueProvider);
    StockLedger& ledger = cells.read(stockLedgerProvider);
    QStringList ids;
    int moved = 0;
    for (const auto& [row, before] : intents) {
        const std::optional<Sale> now = queue.get(before.id, before.storeId);
        if (!now) continue;
        ChangedProductIds changed;
        if (row.startsWith(QLatin1String(kVoidPrefix))) {
            if (now->status != SaleStatus::voided) continue;
            changed = ledger.reverseSale(before);
        } else {
            if (now->lines == before.lines) continue;
            changed = ledger.applyLineDelta(before, *now);
        }
        ++moved;
        for (const QString& id : changed)
            if (!ids.contains(id)) ids.append(id);
    }
    QList<Product> products = carryLedgerCounts(cells, ids);
    if (!ids.isEmpty()) touchCatalog(cells);
    co_await ctx.get<StockPatchWriter>().store(storeId, std::move(products), std::move(moves));
    co_return moved;
}

// ---- withdrawals ---------------------------------------------------------------------

namespace {

Json intentOf(const QString& storeId, const platform::DateTime& at,
              const QList<StockWithdrawLine>& lines, StockWithdrawReason reason,
              const QString& note, const QString& actor) {
    Json out = Json::object();
    out["storeId"] = platform::jsonText(StoreId::normalized(storeId));
    out["at"] = platform::jsonText(at.toIso());
    out["reason"] = platform::jsonText(toString(reason));
    out["note"] = platform::jsonText(note);
    out["actor"] = platform::jsonText(actor);
    Json rows = Json::array();
    for (const StockWithdrawLine& line : lines) {
        Json row = Json::object();
        row["productId"] = platform::jsonText(line.productId);
        row["qty"] = line.qty;
        rows.push_back(std::move(row));
    }
    out["lines"] = std::move(rows);
    return out;
}

QString textOf(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? platform::qstr(it->get<std::string>()) : QString();
}

// The stored record the intent became: same shop, reason, note, actor and
// lines, stored at or after the intent (and newer than the shop's newest
// record then, which the caller checks).
bool madeFrom(const StockWithdraw& record, const Json& intent) {
    if (StoreId::normalized(record.storeId) != textOf(intent, "storeId")) return false;
    if (toString(record.reason) != textOf(intent, "reason")) return false;
    if (record.note != textOf(intent, "note") || record.actor != textOf(intent, "actor"))
        return false;
    const auto at = platform::DateTime::tryParse(textOf(intent, "at"));
    if (!at || record.createdAt < *at) return false;
    const auto lines = intent.find("lines");
    if (lines == intent.end() || !lines->is_array()) return false;
    if (qsizetype(lines->size()) != record.lines.size()) return false;
    for (qsizetype i = 0; i < record.lines.size(); ++i) {
        const Json& line = (*lines)[size_t(i)];
        const auto qty = line.find("qty");
        if (textOf(line, "productId") != record.lines[i].productId) return false;
        if (qty == line.end() || !qty->is_number() || qty->get<double>() != record.lines[i].qty)
            return false;
    }
    return true;
}

}  // namespace

QCoro::Task<QString> storeWithdrawIntent(EngineContext& ctx, QString storeId,
                                         QList<StockWithdrawLine> lines, StockWithdrawReason reason,
                                         QString note, QString actor) {
    if (!StockPatchWriter::storesFor(storeId)) co_return QString();
    StockWithdrawStore& withdrawals = ctx.providers().read(stockWithdrawStoreProvider);
    co_await withdrawals.hydrate();
    const QString row = StockPatchWriter::withdrawRow(platform::uuidV4Hex32());
    Json intent = intentOf(storeId, ctx.clock().now(), lines, reason, note, actor);
    const QList<StockWithdraw> held = withdrawals.forStore(storeId);
    intent["after"] = platform::jsonText(held.isEmpty() ? QString() : held.first().id);
    StockMoveRows moves;
    moves.put.append({row, platform::jsonDump(intent)});
    ctx.get<StockPatchWriter>().claim(row);
    try {
        co_await ShopProductPatchStore::writeStockMoves(ctx, storeId, std::move(moves));
    } catch (...) {
        ctx.get<StockPatchWriter>().release(row);
        throw;
    }
    co_return row;
}

QCoro::Task<int> recoverStockWithdrawals(EngineContext& ctx, QString storeId) {
    if (!StockPatchWriter::storesFor(storeId)) co_return 0;
    QList<std::pair<QString, Json>> intents;
    QList<StockWithdraw> owed;
    StockMoveRows moves;
    const StockPatchWriter& writer = ctx.get<StockPatchWriter>();
    for (const auto& [row, text] : co_await ShopProductPatchStore::stockMoves(ctx, storeId)) {
        const bool intent = row.startsWith(QLatin1String(kWithdrawPrefix));
        const bool share = row.startsWith(QLatin1String(kSharePrefix));
        if ((!intent && !share) || writer.claimed(row)) continue;
        std::optional<Json> parsed = platform::jsonTryParse(text);
        if (intent) {
            intents.append({row, parsed && parsed->is_object() ? std::move(*parsed) : Json()});
            continue;
        }
        // A shared-stock move still owed by a withdrawal stored earlier.
        try {
            if (!parsed || !parsed->is_object())
                throw platform::FormatError(QStringLiteral("shared withdraw: expected map"));
            owed.append(StockWithdraw::fromJson(*parsed, ctx.clock().now()));
        } catch (...) {
            platform::debugLog(QStringLiteral("shared withdraw unreadable: ") +
                               platform::errorTypeName(std::current_exception()));
            moves.drop.append(row);
        }
    }
    for (StockWithdraw& record : owed) shareWithdrawStock(ctx, std::move(record));
    if (intents.isEmpty() && !moves.isEmpty())
        co_await ctx.get<StockPatchWriter>().store(storeId, {}, std::move(moves));
    if (intents.isEmpty()) co_return 0;
    StockWithdrawStore& withdrawals = ctx.providers().read(stockWithdrawStoreProvider);
    co_await withdrawals.hydrate();
    if (ctx.isEnding()) co_return 0;
    platform::ProviderContainer& cells = ctx.providers();
    StockLedger& ledger = cells.read(stockLedgerProvider);
    const QList<StockWithdraw> records = withdrawals.forStore(storeId);
    QStringList ids;
    int applied = 0;
    QList<StockWithdraw> madeRecords;
    for (const auto& entry : intents) {
        moves.drop.append(entry.first);
        const StockWithdraw* made = nullptr;
        const QString after = textOf(entry.second, "after");
        // Newest first: only records stored after the intent's newest.
        for (const StockWithdraw& r : records) {
            if (!after.isEmpty() && r.id == after) break;
            if (madeFrom(r, entry.second)) {
                made = &r;
                break;
            }
        }
        if (!made) continue;
        ++applied;
        madeRecords.append(*made);
        moves.put.append(withdrawShareRow(*made));
        for (const StockWithdrawLine& line : made->lines) {
            ledger.set(line.productId, ledger.of(line.productId) - line.qty);
            if (!ids.contains(line.productId)) ids.append(line.productId);
        }
    }
    QList<Product> products = carryLedgerCounts(cells, ids);
    if (!ids.isEmpty()) touchCatalog(cells);
    co_await ctx.get<StockPatchWriter>().store(storeId, std::move(products), std::move(moves));
    for (StockWithdraw& record : madeRecords) shareWithdrawStock(ctx, std::move(record));
    co_return applied;
}

std::pair<QString, QString> withdrawShareRow(const StockWithdraw& record) {
    return {QLatin1String(kSharePrefix) + record.id, platform::jsonDump(record.toJson())};
}

namespace {

QCoro::Task<void> shareOnce(EngineContext* ctx, StockWithdraw record, QString row) {
    const QString storeId = record.storeId;
    // The transaction may answer after the engine ended.
    const platform::EngineAliveFlag alive = platform::engineAlive(*ctx);
    std::exception_ptr failure;
    try {
        co_await syncManagedWithdrawStock(*ctx, std::move(record));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive->load() || ctx->isEnding()) co_return;
    StockPatchWriter& writer = ctx->get<StockPatchWriter>();
    writer.release(row);
    if (failure) {
        // The row stays: the next wake tries again.
        platform::debugLog(QStringLiteral("shared withdraw stock: ") +
                           platform::errorTypeName(failure));
        co_return;
    }
    StockMoveRows done;
    done.drop.append(row);
    co_await writer.store(storeId, {}, std::move(done));
}

}  // namespace

void shareWithdrawStock(EngineContext& ctx, StockWithdraw record) {
    if (!StockPatchWriter::storesFor(record.storeId) || ctx.isEnding()) return;
    const QString row = withdrawShareRow(record).first;
    StockPatchWriter& writer = ctx.get<StockPatchWriter>();
    if (writer.claimed(row)) return;
    writer.claim(row);
    platform::detach(shareOnce(&ctx, std::move(record), row),
                     QStringLiteral("shared withdraw stock"));
}

}  // namespace korvanta
