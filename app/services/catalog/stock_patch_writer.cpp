/*
 * Stores a shop's changed stock counts in its product patches and keeps rows beside them that let
 * a restart finish what was cut short. store() gathers counts, moves and rows per shop; one drain
 * loop writes them in batches and then asks for a cloud push. For a sale, the row records the
 * quantities the stored counts hold, and settling moves the difference between that record and the
 * bill. A void or an edit must hold the record before it changes the bill. Withdrawals leave an
 * intent row first, which recovery matches against the stored withdrawals. Detached loops share
 * State with the writer.
 */
#include "app/services/catalog/stock_patch_writer.h"

#include <QHash>
#include <cmath>
#include <map>
#include <utility>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "app/services/books/stock_withdraw_store.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/sync/managed_stock.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/stock_ledger.h"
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

// The prefix tells a recovery which rows are its own: s: rows hold a sale's quantities, w: rows a
// withdrawal intent, v: and e: rows the bill as it was before a void or an edit, and m: rows a
// withdrawal whose shared-stock move is still owed.
constexpr const char* kSalePrefix = "s:";
constexpr const char* kWithdrawPrefix = "w:";
constexpr const char* kVoidPrefix = "v:";
constexpr const char* kEditPrefix = "e:";
constexpr const char* kSharePrefix = "m:";

// What the shop's next write carries: the latest count per product, the
// move rows, and who waits for it.
struct Pending {
    QList<Product> products;
    // Maps a product id to its index in products, so that list may be appended to or overwritten
    // in place, but not reordered.
    QHash<QString, qsizetype> at;
    StockMoveRows moves;
    QHash<QString, QList<PatchStockMove>> stockMoves;  // by product id
    QList<platform::Completer<void>> waiters;

    // stockMoves needs no look here: store() adds moves just for products it adds in the same
    // call.
    bool isEmpty() const { return products.isEmpty() && moves.isEmpty(); }
    // Moves pile up while the count is replaced. Two stores of one product before a write, with
    // counts 8 then 5 and deltas -2 then -3, leave one product at 5 and two moves.
    void add(const QList<PatchStockMove>& more, const QString& productId) {
        if (!more.isEmpty()) stockMoves[productId].append(more);
    }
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
    // The last request for a row wins: a drop takes back a waiting put, and a put takes back a
    // waiting drop. Drops are handled first, so a row named in both parts of one call ends up put.
    void add(const StockMoveRows& more) {
        for (const QString& row : more.drop) {
            moves.put.removeIf([&row](const auto& put) { return put.first == row; });
            if (!moves.drop.contains(row)) moves.drop.append(row);
        }
        for (const auto& put : more.put) {
            moves.drop.removeAll(put.first);
            moves.put.removeIf([&put](const auto& held) { return held.first == put.first; });
            moves.put.append(put);
        }
    }
};

// writing, pushing and settling are true while the shop's one loop of that kind runs, and keep a
// second from starting. inFlight names the products of the batch being written, and marked the
// sale rows waiting for the queue to be stored before they may be dropped.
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

namespace {

// What the stored counts hold for one sale, while it has a record.
struct SaleStock {
    // Meaningless while legacy is set: settleJob then takes the bill's lines instead.
    SaleStockQuantities applied;
    bool legacy = false;  // an older record: the bill's lines as they stand
    int holds = 0;        // a void or an edit, or a settle, under way
};

// primed turns true once the stored rows have been read into sales; before that a missing entry
// proves nothing. The chain runs the jobs of a shop one after another, so two settlings of one
// sale cannot both move the same difference.
struct SaleShop {
    bool primed = false;
    QHash<QString, SaleStock> sales;  // by sale id
    platform::SerialChain chain;
};

}  // namespace

// Owned jointly by the writer and its running coroutines, so it outlives the writer when a loop is
// still suspended. The shops sit in std::map because a reference to one stays valid while others
// are inserted.
struct StockPatchWriter::State {
    EngineContext* ctx = nullptr;
    // Set by the writer's destructor. Coroutines test it before they use ctx, because the engine
    // context may be gone once the writer is.
    bool ended = false;
    std::map<QString, Shop> shops;
    std::map<QString, SaleShop> saleShops;
    int writes = 0;
    int pushes = 0;
};

namespace {

using StatePtr = std::shared_ptr<StockPatchWriter::State>;

QCoro::Task<void> pushLoop(StatePtr d, QString id) {
    do {
        // Cleared before the push, not after it: a request that arrives while the push is under
        // way sets it again and gets another round. However many requests arrive during one push,
        // they cost a single further one.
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

// Writes batch after batch until nothing is pending. A failed batch is not put back; its waiters
// get the error and decide what to undo or retry.
QCoro::Task<void> drain(StatePtr d, QString id) {
    while (!d->ended && !d->ctx->isEnding()) {
        // Taking the whole batch leaves pending empty, so stores made during the awaits below
        // gather into the next batch instead of changing this one.
        Pending batch = std::move(d->shops[id].pending);
        d->shops[id].pending = Pending();
        if (batch.isEmpty()) break;
        // Set before the first await, so busy() goes on naming these products after they have left
        // pending.
        d->shops[id].inFlight = QSet<QString>(batch.at.keyBegin(), batch.at.keyEnd());
        // A device-only shop never pulls: its counts need no mark.
        bool cloud = !batch.products.isEmpty();
        try {
            // If the look-up throws, the assignment does not happen and cloud keeps its true.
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
            item.stockMoves = batch.stockMoves.value(item.product.id);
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
        // Emptied before the waiters are completed, so code they resume does not find its own
        // products busy.
        d->shops[id].inFlight.clear();
        for (auto& waiter : batch.waiters) {
            if (failure)
                waiter.completeError(failure);
            else
                waiter.complete();
        }
        // A batch of rows alone asks for no push; only changed product patches do.
        if (!failure && !batch.products.isEmpty() && !d->ended) requestPush(d, id);
    }
    if (!d->ended) d->shops[id].writing = false;
}

// Call it after filling pending. A running drain picks the addition up in its next round, and none
// is missed at the end: between drain's check for an empty batch and its clearing of writing there
// is no await.
void startDrain(const StatePtr& d, const QString& id) {
    Shop& shop = d->shops[id];
    if (shop.writing) return;
    shop.writing = true;
    platform::detach(drain(d, id), QStringLiteral("stock patches write"));
}

// Adds up the quantities per product, so lines of 2 and 3 of the same product give 5. Lines that
// movesStock() turns down do not appear at all.
SaleStockQuantities linesOf(const Sale& bill) {
    SaleStockQuantities out;
    for (const CartLine& line : bill.lines)
        if (StockLedger::movesStock(line.productId)) out[line.productId] += line.qty;
    return out;
}

// The rows whose records may go now: their sales are marked and stored
// (the caller flushed the queue after the rows were marked), and hold what
// the bill owes, so without the record the bill says the same; the
// records leave memory with them.
QStringList settledRows(StockPatchWriter::State& d, const QString& id, const QStringList& rows) {
    QStringList out;
    const auto shop = d.saleShops.find(id);
    // Until the stored rows are read, a sale absent from the map could still have a record, so
    // nothing may be dropped.
    if (shop == d.saleShops.end() || !shop->second.primed) return out;
    const MemorySaleQueue& queue = d.ctx->providers().read(saleQueueProvider);
    for (const QString& row : rows) {
        const QString saleId = StockPatchWriter::saleIdOfRow(row, id);
        if (saleId.isEmpty()) continue;
        const auto it = shop->second.sales.constFind(saleId);
        if (it == shop->second.sales.cend()) {
            // Left by an earlier run and already settled.
            out.append(row);
            continue;
        }
        // A job still relies on the record. The row is passed over, and releaseRecord marks it
        // again when that job is done.
        if (it->holds > 0) continue;
        // A bill still in the queue must be marked, and the record must match it: a record of 3
        // against a bill that owes 2 stays, as the difference has yet to be moved. A bill no
        // longer in the queue does not keep its record.
        const std::optional<Sale> bill = queue.get(saleId, id);
        if (bill && (!bill->stockApplied || it->legacy || it->applied != stockOwedBy(*bill)))
            continue;
        shop->second.sales.erase(it);
        out.append(row);
    }
    return out;
}

// A sale row dropped while the sale's mark is only in memory would, after
// a kill, leave an unmarked sale whose stock the patches hold without a
// record of it: the recovery would count it again.
QCoro::Task<void> settleLoop(StatePtr d, QString id) {
    while (!d->ended && !d->ctx->isEnding() && !d->shops[id].marked.isEmpty()) {
        // The wait also gathers rows marked meanwhile, so several sales share one flush.
        co_await platform::delay(d->ctx->timers(), kSettleDelayMs);
        if (d->ended || d->ctx->isEnding()) co_return;
        // Taken before the flush. A row marked while the flush runs stays in marked for the next
        // round, since this flush may not have covered its sale's mark.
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
        moves.drop = settledRows(*d, id, rows);
        if (moves.isEmpty()) continue;
        // Queued without a waiter: nobody depends on when the rows go.
        d->shops[id].pending.add(moves);
        startDrain(d, id);
    }
    if (!d->ended) d->shops[id].settling = false;
}

}  // namespace

StockPatchWriter::StockPatchWriter(EngineContext& ctx) : d_(std::make_shared<State>()) {
    d_->ctx = &ctx;
}

// Loops still suspended hold State themselves; the flag makes them stop when they resume.
StockPatchWriter::~StockPatchWriter() { d_->ended = true; }

// False for an empty shop id and for the demo shop, whose stock changes live in memory alone. The
// store functions here return early on it.
bool StockPatchWriter::storesFor(const QString& storeId) {
    const QString id = StoreId::normalized(storeId);
    return !id.isEmpty() && !DemoShop::isDemo(id);
}

// Shop id and sale id both go into the row: shop a1 and sale b7 give s:a1|b7.
QString StockPatchWriter::saleRow(const QString& saleId, const QString& storeId) {
    return QLatin1String(kSalePrefix) + StoreId::normalized(storeId) + QLatin1Char('|') + saleId;
}

// An empty sale id yields just the prefix, such as s:a1|, which is then cut off the row. Rows of
// another shop or another kind give an empty string, which callers take as not theirs.
QString StockPatchWriter::saleIdOfRow(const QString& row, const QString& storeId) {
    const QString prefix = saleRow(QString(), storeId);
    return row.startsWith(prefix) ? row.mid(prefix.size()) : QString();
}

QString StockPatchWriter::withdrawRow(const QString& token) {
    return QLatin1String(kWithdrawPrefix) + token;
}

// Joins the batch being written with the products still waiting, so a product is named from
// store() until its write has ended.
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

// Resumes once the batch holding this call's changes is written, and throws if that write failed.
// Calls that arrive while a write is running share the next batch. With neither products nor rows
// it returns at once, whatever deltas hold.
QCoro::Task<void> StockPatchWriter::store(QString storeId, QList<Product> products,
                                          StockMoveRows moves, QList<StockDelta> deltas,
                                          QString source) {
    if (!storesFor(storeId)) co_return;
    if (products.isEmpty() && moves.isEmpty()) co_return;
    const QString id = StoreId::normalized(storeId);
    StatePtr d = d_;
    Shop& shop = d->shops[id];
    if (!deltas.isEmpty()) {
        // One id per change, unique across tills and kept once in the merge.
        const QString tag = (source.isEmpty() ? QStringLiteral("x") : source) + u'.' +
                            platform::uuidV4Hex32().left(8);
        const qint64 nowMs = d->ctx->clock().nowUtc().millis();
        // One move per product and call: deltas of -1 and -2 become a single -3, and a sum of 0
        // adds no move. A delta whose product is not among products is left out. All products of
        // the call share the tag, which is enough because moves are kept per product.
        QHash<QString, double> summed;
        for (const StockDelta& delta : deltas) summed[delta.productId] += delta.delta;
        for (const Product& p : products)
            if (const auto it = summed.constFind(p.id); it != summed.cend() && *it != 0)
                shop.pending.add({{tag, *it, nowMs}}, p.id);
    }
    shop.pending.add(std::move(products));
    shop.pending.add(moves);
    platform::Completer<void> done;
    // Queued before the drain is started, so the batch that takes the changes also takes the
    // waiter.
    shop.pending.waiters.append(done);
    startDrain(d, id);
    co_await done;
}

// Starts no write of its own; the rows leave with the shop's next batch.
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
    // The running loop looks at marked again after its current round and finds the new rows there.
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

// Pairs the catalog's products with the ledger's current counts, skipping ids the catalog does not
// know. With intoIndex the count goes into the index too, and a product that upsert() answers
// false for is left out of the result, so it is not stored.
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

// ---- the stock a sale owes ------------------------------------------------------------

SaleStockQuantities stockOwedBy(const Sale& bill) {
    if (bill.status == SaleStatus::voided) return {};
    return linesOf(bill);
}

namespace {

// Wraps quantities as a bare sale, since the ledger's applyLineDelta compares two sales. Nothing
// but the lines is filled in, and their order is that of the hash.
Sale saleOf(const SaleStockQuantities& quantities) {
    QList<CartLine> lines;
    lines.reserve(quantities.size());
    for (auto it = quantities.cbegin(); it != quantities.cend(); ++it) {
        CartLine line;
        line.productId = it.key();
        line.qty = it.value();
        lines.append(std::move(line));
    }
    Sale out;
    out.lines = lines;
    return out;
}

// Gives text such as {"p1":3}, read back by quantitiesFrom. No quantities give an empty object,
// which still reads as a record: the stock holds nothing for this sale.
QString quantitiesText(const SaleStockQuantities& quantities) {
    Json out = Json::object();
    for (auto it = quantities.cbegin(); it != quantities.cend(); ++it)
        out[it.key().toStdString()] = it.value();
    return platform::jsonDump(out);
}

// A stored record; nothing for one that is not a map of finite numbers,
// which reads as an older record.
std::optional<SaleStockQuantities> quantitiesFrom(const QString& text) {
    const std::optional<Json> parsed = platform::jsonTryParse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    SaleStockQuantities out;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        // One bad value rejects the whole record; keeping the rest would understate what the stock
        // holds.
        if (!it->is_number() || !std::isfinite(it->get<double>())) return std::nullopt;
        out.insert(platform::qstr(it.key()), it->get<double>());
    }
    return out;
}

// Reads the shop's stored sale records into memory once. It is run from within the shop's chain,
// so two readings do not overlap. If the read throws, primed stays false and the next job tries
// again.
QCoro::Task<void> primeSales(StatePtr d, QString id) {
    if (d->saleShops[id].primed) co_return;
    QList<std::pair<QString, QString>> rows;
    if (StockPatchWriter::storesFor(id))
        rows = co_await ShopProductPatchStore::stockMoves(*d->ctx, id);
    if (d->ended) co_return;
    SaleShop& shop = d->saleShops[id];
    for (const auto& [row, text] : rows) {
        const QString saleId = StockPatchWriter::saleIdOfRow(row, id);
        // An entry already in memory is kept over the stored row, which may lag behind it.
        if (saleId.isEmpty() || shop.sales.contains(saleId)) continue;
        SaleStock entry;
        if (const auto quantities = quantitiesFrom(text))
            entry.applied = *quantities;
        else
            entry.legacy = true;
        shop.sales.insert(saleId, std::move(entry));
    }
    shop.primed = true;
}

bool gone(const StatePtr& d) { return d->ended || d->ctx->isEnding(); }

// Lets the record go once nothing holds it: a device-only write needs no
// wait, a stored one waits for the queue to store the mark.
void releaseRecord(const StatePtr& d, const QString& id, const QString& saleId) {
    SaleShop& shop = d->saleShops[id];
    const auto it = shop.sales.find(saleId);
    // Another job still holds the record and will come here itself when it lets go.
    if (it == shop.sales.end() || it->holds > 0) return;
    // No row was stored for such a shop, so there is no mark to wait for and the entry can go at
    // once.
    if (!StockPatchWriter::storesFor(id)) {
        shop.sales.erase(it);
        return;
    }
    d->ctx->get<StockPatchWriter>().settleSales(id, {StockPatchWriter::saleRow(saleId, id)});
}

// The ledger's counts of the products a move between the two can touch,
// the products their packs are of included.
QHash<QString, double> countsOf(EngineContext& ctx, const SaleStockQuantities& a,
                                const SaleStockQuantities& b) {
    // Must be called before the ledger is moved: the deltas are the counts after the move less
    // these. A pack and the product it is made of are both read, as moving one can change the
    // other.
    const StockLedger& ledger = ctx.providers().read(stockLedgerProvider);
    const CatalogIndex& catalog = ctx.providers().read(catalogIndexProvider);
    QHash<QString, double> out;
    for (const SaleStockQuantities* side : {&a, &b})
        for (auto it = side->cbegin(); it != side->cend(); ++it) {
            out.insert(it.key(), ledger.of(it.key()));
            if (const std::optional<Product> p = catalog.byId(it.key()); p && p->packOfId)
                out.insert(*p->packOfId, ledger.of(*p->packOfId));
        }
    return out;
}

// Brings the stored stock in line with one bill: works out what the counts hold for the sale,
// compares it with what the bill owes, moves the difference and marks the sale. Run again with
// nothing changed, it moves nothing. held says that the caller took a hold in holdJob, which this
// job gives back.
QCoro::Task<ChangedProductIds> settleJob(StatePtr d, QString id, QString saleId, bool held) {
    struct Unhold {
        StatePtr d;
        QString id, saleId;
        bool on;
        // Gives the caller's hold back on every way out, a thrown error included. The entry is
        // looked up anew because the job may have erased it or the hash may have moved it.
        ~Unhold() {
            if (!on || d->ended) return;
            const auto it = d->saleShops[id].sales.find(saleId);
            if (it != d->saleShops[id].sales.end()) --it->holds;
        }
    } unhold{d, id, saleId, held};
    co_await primeSales(d, id);
    if (gone(d)) co_return ChangedProductIds();
    EngineContext& ctx = *d->ctx;
    MemorySaleQueue& queue = ctx.providers().read(saleQueueProvider);
    StockLedger& ledger = ctx.providers().read(stockLedgerProvider);
    StockPatchWriter& writer = ctx.get<StockPatchWriter>();
    const QString row = StockPatchWriter::saleRow(saleId, id);
    const std::optional<Sale> bill = queue.get(saleId, id);
    SaleShop& shop = d->saleShops[id];
    auto it = shop.sales.find(saleId);
    const bool recorded = it != shop.sales.end();
    if (!bill) {
        // A sale removed from the queue owes nothing more.
        if (!recorded) co_return ChangedProductIds();
        // The caller's own hold does not count; a hold beyond it means another change still needs
        // the record.
        if (it->holds > (held ? 1 : 0)) co_return ChangedProductIds();
        shop.sales.erase(it);
        StockMoveRows moves;
        moves.drop.append(row);
        co_await writer.store(id, {}, std::move(moves));
        co_return ChangedProductIds();
    }
    // Copied because the entry is overwritten below and a failed write has to restore it.
    const SaleStock before = recorded ? *it : SaleStock();
    // What the counts hold now. Without a record, a marked bill holds what it owes and an unmarked
    // one holds nothing; a legacy record stands for the bill's lines, even if it has been voided
    // since; otherwise the record says it. With a record of 2 and a bill of 5, the difference to
    // move is 3.
    const SaleStockQuantities applied =
        !recorded       ? (bill->stockApplied ? stockOwedBy(*bill) : SaleStockQuantities())
        : before.legacy ? linesOf(*bill)
                        : before.applied;
    const SaleStockQuantities owed = stockOwedBy(*bill);
    ChangedProductIds changed;
    // A legacy record goes through even when the quantities agree, so that its row is rewritten
    // with real quantities.
    if (applied != owed || before.legacy) {
        const QHash<QString, double> was = countsOf(ctx, applied, owed);
        changed = ledger.applyLineDelta(saleOf(applied), saleOf(owed));
        QList<StockDelta> deltas;
        // A count that went from 10 to 7 gives a delta of -3. Taking it from the ledger covers
        // products changed through a pack as well.
        for (const QString& pid : changed) deltas.append({pid, ledger.of(pid) - was.value(pid)});
        SaleStock& entry = shop.sales[saleId];
        entry.applied = owed;
        entry.legacy = false;
        // An extra hold for the length of the write, so that the settle loop cannot drop the
        // record while its new row is still on the way.
        ++entry.holds;
        StockMoveRows moves;
        // Row and counts go through one store() call and so into the same batch. Stored apart, a
        // stop between the two would leave a record that disagrees with the counts.
        moves.put.append({row, quantitiesText(owed)});
        std::exception_ptr failure;
        try {
            co_await writer.store(id, carryLedgerCounts(ctx.providers(), changed.toList()),
                                  std::move(moves), std::move(deltas), saleId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (d->ended) co_return ChangedProductIds();
        // Looked up again: other sales may have been added or removed during the await, which
        // invalidates a QHash iterator.
        it = d->saleShops[id].sales.find(saleId);
        if (it != d->saleShops[id].sales.end()) --it->holds;
        if (failure) {
            // Back as it was, so a retry moves the same difference again.
            ledger.applyLineDelta(saleOf(owed), saleOf(applied));
            // Called for its effect on the index, which has to show the restored counts; the
            // returned list is not needed.
            carryLedgerCounts(ctx.providers(), changed.toList());
            if (it != d->saleShops[id].sales.end()) {
                // A record that existed before gets its old content back. One made by this job is
                // erased, so the sale again counts as having none.
                if (recorded) {
                    it->applied = before.applied;
                    it->legacy = before.legacy;
                } else if (it->holds == 0) {
                    d->saleShops[id].sales.erase(it);
                }
            }
            std::rethrow_exception(failure);
        }
    }
    if (gone(d)) co_return changed;
    // Marked after the counts are stored. The other way round, a stop in between would leave a
    // marked sale whose stock was not moved, and recovery would take it as done. The bill is read
    // again because the write was awaited.
    if (const auto now = queue.get(saleId, id); now && !now->stockApplied)
        co_await queue.markStockApplied(saleId, id);
    co_return changed;
}

// Runs the job in the shop's chain and then lets the record go. By then the job's own holds are
// back, so what is left in holds belongs to others.
QCoro::Task<ChangedProductIds> settleAndRelease(StatePtr d, QString id, QString saleId, bool held) {
    const ChangedProductIds changed = co_await d->saleShops[id].chain.run(
        [d, id, saleId, held] { return settleJob(d, id, saleId, held); });
    if (!gone(d)) releaseRecord(d, id, saleId);
    co_return changed;
}

// The record a void or an edit needs before it changes the bill: what the
// stock holds now, stored where the bill alone would no longer say it.
QCoro::Task<bool> holdJob(StatePtr d, QString id, QString saleId) {
    co_await primeSales(d, id);
    if (gone(d)) co_return false;
    // Without a bill in the queue nothing is held, and false tells changeBillStock that there is
    // no stock to settle.
    const std::optional<Sale> bill = d->ctx->providers().read(saleQueueProvider).get(saleId, id);
    if (!bill) co_return false;
    SaleShop& shop = d->saleShops[id];
    // The record already says what the stock holds, so one more hold is enough and no row is
    // written.
    if (auto it = shop.sales.find(saleId); it != shop.sales.end()) {
        ++it->holds;
        co_return true;
    }
    SaleStock entry;
    // An unmarked bill has moved no stock yet, so its record starts empty.
    if (bill->stockApplied) entry.applied = stockOwedBy(*bill);
    entry.holds = 1;
    const SaleStockQuantities applied = entry.applied;
    shop.sales.insert(saleId, std::move(entry));
    // No row is needed for an empty record: after a restart, an unmarked bill without a row reads
    // the same way.
    if (applied.isEmpty()) co_return true;
    StockMoveRows moves;
    moves.put.append({StockPatchWriter::saleRow(saleId, id), quantitiesText(applied)});
    try {
        co_await d->ctx->get<StockPatchWriter>().store(id, {}, std::move(moves));
    } catch (...) {
        // Undoes the hold. The error then leaves changeBillStock before it has called change(), so
        // the bill stays as it was.
        if (!d->ended) {
            const auto it = d->saleShops[id].sales.find(saleId);
            if (it != d->saleShops[id].sales.end() && --it->holds == 0)
                d->saleShops[id].sales.erase(it);
        }
        throw;
    }
    co_return true;
}

}  // namespace

QCoro::Task<ChangedProductIds> settleSaleStock(EngineContext& ctx, QString saleId,
                                               QString storeId) {
    // No hold was taken here, hence the false: any hold found on the record is another job's.
    const QString id = StoreId::normalized(storeId);
    co_return co_await settleAndRelease(ctx.get<StockPatchWriter>().d_, id, std::move(saleId),
                                        false);
}

// Changes a bill and moves its stock to match, in a fixed order: hold the record, run change(),
// store the queue, then settle. The record has to come first, because after the change the bill no
// longer says what the stock holds. change() answers false when it left the bill alone.
QCoro::Task<ChangedProductIds> changeBillStock(EngineContext& ctx, Sale bill,
                                               std::function<QCoro::Task<bool>()> change) {
    StatePtr d = ctx.get<StockPatchWriter>().d_;
    const QString id = StoreId::normalized(bill.storeId);
    const QString saleId = bill.id;
    const bool holding =
        co_await d->saleShops[id].chain.run([d, id, saleId] { return holdJob(d, id, saleId); });
    bool changed = false;
    std::exception_ptr failure;
    try {
        // Kept rather than thrown at once, so that the hold below is given back first.
        changed = co_await change();
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone(d)) {
        if (failure) std::rethrow_exception(failure);
        co_return ChangedProductIds();
    }
    // There was no bill to hold, so no hold needs giving back and no stock moves, even if change()
    // did something.
    if (!holding) {
        if (failure) std::rethrow_exception(failure);
        co_return ChangedProductIds();
    }
    // The bill stands as before, so its stock does too: the hold goes back here. On the success
    // path settleJob returns it instead, so it is given back once either way.
    if (failure || !changed) {
        const auto it = d->saleShops[id].sales.find(saleId);
        if (it != d->saleShops[id].sales.end()) --it->holds;
        releaseRecord(d, id, saleId);
        if (failure) std::rethrow_exception(failure);
        co_return ChangedProductIds();
    }
    try {
        // The bill stored first: its stock then follows what a restart reads.
        co_await ctx.providers().read(saleQueueProvider).flushPersist();
    } catch (...) {
        // The queue retries its own store; the record covers either outcome.
        platform::debugLog(QStringLiteral("bill change store: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    if (gone(d)) co_return ChangedProductIds();
    co_return co_await settleAndRelease(d, id, saleId, true);
}

QCoro::Task<int> recoverSaleStock(EngineContext& ctx, QString storeId) {
    StatePtr d = ctx.get<StockPatchWriter>().d_;
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return 0;
    // Goes through the chain like the other jobs, so it waits for a settling already under way.
    co_await d->saleShops[id].chain.run([d, id] { return primeSales(d, id); });
    if (gone(d)) co_return 0;
    QStringList saleIds;
    for (auto it = d->saleShops[id].sales.cbegin(); it != d->saleShops[id].sales.cend(); ++it)
        saleIds.append(it.key());
    // Sales with a record come first, then unmarked sales that have none; an id in both lists is
    // settled once. A sale whose record already matches its bill moves nothing, but is marked if
    // need be and its row released.
    for (const Sale& sale : ctx.providers().read(saleQueueProvider).needingStockApplied(true))
        if (StoreId::normalized(sale.storeId) == id && !saleIds.contains(sale.id))
            saleIds.append(sale.id);
    int moved = 0;
    for (const QString& saleId : saleIds) {
        const ChangedProductIds changed = co_await settleAndRelease(d, id, saleId, false);
        if (gone(d)) co_return moved;
        // Counts the sales whose stock changed, not the ones looked at.
        if (!changed.isEmpty()) ++moved;
    }
    co_return moved;
}

// Finishes voids and edits from rows that hold the bill as it was before the change. Whether the
// change took place is read off the bill in the queue; if it did, the difference is moved, and
// either way the row goes.
QCoro::Task<int> recoverBillMoves(EngineContext& ctx, QString storeId) {
    if (!StockPatchWriter::storesFor(storeId)) co_return 0;
    const StockPatchWriter& writer = ctx.get<StockPatchWriter>();
    QList<std::pair<QString, Sale>> intents;
    StockMoveRows moves;
    for (const auto& [row, text] : co_await ShopProductPatchStore::stockMoves(ctx, storeId)) {
        const bool bill = row.startsWith(QLatin1String(kVoidPrefix)) ||
                          row.startsWith(QLatin1String(kEditPrefix));
        // A claimed row belongs to a change still under way and must be left to it.
        if (!bill || writer.claimed(row)) continue;
        // Dropped before the text is parsed, so an unreadable row goes as well and is not met
        // again at the next start.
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
    QHash<QString, double> was;
    // The counts of all bills are taken before the first one is moved. Read inside the loop below,
    // a product shared by two bills would start from a count that already includes the first move.
    for (const auto& [row, before] : intents)
        if (const std::optional<Sale> now = queue.get(before.id, before.storeId))
            was.insert(countsOf(ctx, linesOf(before), linesOf(*now)));
    for (const auto& [row, before] : intents) {
        const std::optional<Sale> now = queue.get(before.id, before.storeId);
        if (!now) continue;
        ChangedProductIds changed;
        if (row.startsWith(QLatin1String(kVoidPrefix))) {
            // The void did not reach the stored bill, so there is nothing to reverse.
            if (now->status != SaleStatus::voided) continue;
            changed = ledger.reverseSale(before);
        } else {
            // Equal lines mean that the edit was not kept, and the stock already fits the bill.
            if (now->lines == before.lines) continue;
            changed = ledger.applyLineDelta(before, *now);
        }
        ++moved;
        for (const QString& id : changed)
            if (!ids.contains(id)) ids.append(id);
    }
    QList<StockDelta> deltas;
    for (const QString& id : ids) deltas.append({id, ledger.of(id) - was.value(id)});
    QList<Product> products = carryLedgerCounts(cells, ids);
    if (!ids.isEmpty()) touchCatalog(cells);
    // The row drops travel with the new counts, so a failed write leaves the rows for another try.
    co_await ctx.get<StockPatchWriter>().store(storeId, std::move(products), std::move(moves),
                                               std::move(deltas), QStringLiteral("b"));
    co_return moved;
}

// ---- withdrawals ---------------------------------------------------------------------

namespace {

// madeFrom reads these keys back and compares them with a stored withdrawal, so the two must
// change together. The shop id is normalized here because madeFrom compares it in that form.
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

// A missing key and a value that is not a string both read as empty.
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
    // A record made before the intent cannot have come from it, however alike the two are.
    if (!at || record.createdAt < *at) return false;
    const auto lines = intent.find("lines");
    if (lines == intent.end() || !lines->is_array()) return false;
    if (qsizetype(lines->size()) != record.lines.size()) return false;
    // Compared line by line in order, with the quantities exactly equal; the same lines in another
    // order do not match.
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
    // The held withdrawals must be loaded before the newest is picked, or the bound written below
    // would be missing.
    co_await withdrawals.hydrate();
    const QString row = StockPatchWriter::withdrawRow(platform::uuidV4Hex32());
    Json intent = intentOf(storeId, ctx.clock().now(), lines, reason, note, actor);
    const QList<StockWithdraw> held = withdrawals.forStore(storeId);
    // The id of the newest record held now. Recovery stops its search there, so an identical
    // earlier withdrawal is not taken for this one.
    intent["after"] = platform::jsonText(held.isEmpty() ? QString() : held.first().id);
    StockMoveRows moves;
    moves.put.append({row, platform::jsonDump(intent)});
    // Claimed before the row is written, so a recovery running at the same time passes over it. A
    // failed write gives the claim back; after a success it stays with the row that is returned.
    ctx.get<StockPatchWriter>().claim(row);
    try {
        co_await ShopProductPatchStore::writeStockMoves(ctx, storeId, std::move(moves));
    } catch (...) {
        ctx.get<StockPatchWriter>().release(row);
        throw;
    }
    co_return row;
}

// Goes through two kinds of rows. An intent whose withdrawal was stored has its stock taken off
// now, and one without a matching record is just dropped. A share row repeats the shared-stock
// move that is still owed.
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
            // An unreadable intent becomes a null value, which matches no record, so its row is
            // dropped without moving stock.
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
    // With no intents the store further down is not reached, so the drops of unreadable share rows
    // need one here.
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
            // The bound from the intent: with records r5, r4, r3 and after set to r3, only r5 and
            // r4 are compared. An empty bound lets the search run through all records.
            if (!after.isEmpty() && r.id == after) break;
            if (madeFrom(r, entry.second)) {
                made = &r;
                break;
            }
        }
        if (!made) continue;
        ++applied;
        madeRecords.append(*made);
        // The share row is put in the same write that drops the intent, so the debt to the shared
        // stock is still on record if the engine stops before the transaction is through.
        moves.put.append(withdrawShareRow(*made));
        for (const StockWithdrawLine& line : made->lines) {
            // Set at once for each line, so a second line of the same product starts from the
            // lowered count: 10 less 2 and then 3 is 5.
            ledger.set(line.productId, ledger.of(line.productId) - line.qty);
            if (!ids.contains(line.productId)) ids.append(line.productId);
        }
    }
    QList<StockDelta> deltas;
    for (const StockWithdraw& record : madeRecords) deltas.append(withdrawDeltas(record.lines));
    QList<Product> products = carryLedgerCounts(cells, ids);
    if (!ids.isEmpty()) touchCatalog(cells);
    co_await ctx.get<StockPatchWriter>().store(storeId, std::move(products), std::move(moves),
                                               std::move(deltas), QStringLiteral("w"));
    // Started after the store has succeeded. Earlier, a failed write could leave the shared stock
    // moved with the intent still waiting.
    for (StockWithdraw& record : madeRecords) shareWithdrawStock(ctx, std::move(record));
    co_return applied;
}

QList<StockDelta> withdrawDeltas(const QList<StockWithdrawLine>& lines) {
    QList<StockDelta> out;
    for (const StockWithdrawLine& line : lines) out.append({line.productId, -line.qty});
    return out;
}

// The row is named after the record, so the same withdrawal gives the same row each time and can
// be claimed and dropped by it.
std::pair<QString, QString> withdrawShareRow(const StockWithdraw& record) {
    return {QLatin1String(kSharePrefix) + record.id, platform::jsonDump(record.toJson())};
}

namespace {

QCoro::Task<void> shareOnce(EngineContext* ctx, StockWithdraw record, QString row) {
    // Copied first, as the record is moved into the transaction below.
    const QString storeId = record.storeId;
    // The transaction may answer after the engine ended.
    const platform::EngineAliveFlag alive = platform::engineAlive(*ctx);
    std::exception_ptr failure;
    try {
        co_await syncManagedWithdrawStock(*ctx, std::move(record));
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is tested before ctx, which may no longer exist when the answer comes.
    if (!alive->load() || ctx->isEnding()) co_return;
    StockPatchWriter& writer = ctx->get<StockPatchWriter>();
    // Given back on failure too; a row left claimed would be passed over by the next recovery.
    writer.release(row);
    if (failure) {
        // The row stays: the next wake tries again.
        platform::debugLog(QStringLiteral("shared withdraw stock: ") +
                           platform::errorTypeName(failure));
        co_return;
    }
    StockMoveRows done;
    done.drop.append(row);
    // The row goes after the transaction has succeeded. If this drop is not stored, the row is
    // found again and the move is sent once more.
    co_await writer.store(storeId, {}, std::move(done));
}

}  // namespace

void shareWithdrawStock(EngineContext& ctx, StockWithdraw record) {
    if (!StockPatchWriter::storesFor(record.storeId) || ctx.isEnding()) return;
    const QString row = withdrawShareRow(record).first;
    StockPatchWriter& writer = ctx.get<StockPatchWriter>();
    // A claimed row means that a transaction for this withdrawal is already running, and a second
    // would run beside it. Claiming before the detach closes the gap between test and start.
    if (writer.claimed(row)) return;
    writer.claim(row);
    platform::detach(shareOnce(&ctx, std::move(record), row),
                     QStringLiteral("shared withdraw stock"));
}

}  // namespace korvanta
