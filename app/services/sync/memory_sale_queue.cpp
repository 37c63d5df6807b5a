#include "app/services/sync/memory_sale_queue.h"

#include <algorithm>

#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/account_deletion_scope.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/store_id.h"
#include "app/services/sync/sale_history_queue_state.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::SharedTask;
using platform::StateError;

namespace {

using Impl = MemorySaleQueue::Impl;

QString historyKey() { return QString::fromLatin1(kSaleHistoryKey); }

// What a persist step works from: the queue's pending state when it began.
struct PersistInput {
    OrderedRows<SaleRef> writes;
    QHash<SaleRowKey, SaleRef> bases;
    QSet<SaleRowKey> permits;
    QHash<SaleRowKey, SaleRef> removals;
    QHash<SaleRowKey, SaleRef> journalled;
};

// The fence's shops of one sale, given with a write so that it need not
// decode the value again.
QSet<QString> fenceShopsOf(const Sale& sale) {
    if (AccountDeletionLocalCleanup::isValidStoreId(sale.storeId)) return {sale.storeId};
    return {};
}

// The sale stored under a journal key, when it decodes and belongs there.
SaleRef journalEntry(platform::PreferenceStore& prefs, const QString& key,
                     const SaleRowKey& expected) {
    const auto value = prefs.getString(key);
    if (!value) return {};
    try {
        const platform::Json map = platform::jsonParse(*value);
        if (!map.is_object()) return {};
        SaleRef entry = makeSaleRef(Sale::fromJson(map));
        if (entry->key() == expected) return entry;
    } catch (const std::exception&) {
    }
    return {};
}

// The fence's guarded text write (what deletionGuardedSetString does), built
// without a coroutine frame: GCC 12 destroys by-value temporaries of a
// co_await expression twice, which the wrapper's write closure runs into.
QCoro::Task<bool> guardedSetString(platform::EngineContext& ctx, platform::PreferenceStore& prefs,
                                   const QString& key, const QString& value, QSet<QString> shops) {
    platform::PreferenceStore* store = &prefs;
    auto write = [store, key](QString text) -> QCoro::Task<bool> {
        QCoro::Task<bool> writing = store->setString(key, text);
        co_return co_await std::move(writing);
    };
    return ctx.get<AccountDeletionLocalFence>().guardedText(
        key, value, std::move(write), std::optional<QSet<QString>>(std::move(shops)));
}

std::function<bool()> stopWhenGone(const std::shared_ptr<Impl>& d) {
    std::weak_ptr<Impl> weak = d;
    return [weak] {
        auto x = weak.lock();
        return !x || x->gone();
    };
}

QCoro::Task<void> reloadQuietly(platform::PreferenceStore* prefs) {
    try {
        QCoro::Task<void> reloading = prefs->reload();
        co_await std::move(reloading);
    } catch (const std::exception&) {
    }
}

// ---- persist ---------------------------------------------------------------------

QCoro::Task<void> cleanJournal(std::shared_ptr<Impl> d, SaleRowKey k, SaleRef result,
                               SaleRef journalledRow, bool removal) {
    const QString keys[2] = {saleJournalKey(k), legacySaleJournalKey(result->sale().id)};
    for (int i = 0; i < 2; ++i) {
        const QString jk = keys[i];
        const SaleRef entry = journalEntry(*d->prefs, jk, k);
        if (!entry) continue;
        const bool drop = removal ? entry->json() == result->json()
                                  : sameUpload(entry, result) ||
                                        (journalledRow && sameUpload(entry, journalledRow));
        if (!drop) continue;
        QCoro::Task<bool> removing = d->prefs->remove(jk);
        const bool ok = co_await std::move(removing);
        if (d->gone()) co_return;
        if (!ok) throw StateError(QStringLiteral("ล้างบิลสำรองที่บันทึกแล้วไม่สำเร็จ"));
    }
    d->journalled.remove(k);
}

QCoro::Task<void> persistLocked(std::shared_ptr<Impl> d, PersistInput in) {
    std::exception_ptr failure;
    try {
        QCoro::Task<void> reloading = d->prefs->reload();
        co_await std::move(reloading);
        if (d->gone()) co_return;
        const QString key = historyKey();
        const quint64 revision = d->prefs->revision(key);

        // Stored rows: what this engine last read or wrote when the value has
        // not moved since, otherwise the stored text split and decoded.
        StoredSnapshot stored;
        if (d->engine->knows(revision)) {
            stored = *d->engine->known();
        } else {
            const QString text = d->prefs->getString(key).value_or(QString());
            if (!text.isEmpty()) {
                QCoro::Task<DecodedSnapshot> decoding =
                    decodeSaleSnapshot(text, d->engine->known(), d->timers, stopWhenGone(d));
                DecodedSnapshot decoded = co_await std::move(decoding);
                if (d->gone()) co_return;
                if (!decoded.complete) throw platform::FormatError(decoded.error);
                stored = std::move(decoded.snapshot);
            }
        }

        // Removals only of rows nobody changed meanwhile.
        QList<QPair<SaleRowKey, SaleRef>> removed;
        for (auto it = in.removals.cbegin(); it != in.removals.cend(); ++it) {
            const StoredElement* s = stored.rows.find(it.key());
            if (s && s->row->json() != it.value()->json()) continue;
            stored.rows.erase(it.key());
            removed.append({it.key(), it.value()});
        }

        // Writes merged into what is stored: stock and print flags are never
        // cleared, and a flag-only change lands on the stored row.
        QList<QPair<SaleRowKey, SaleRef>> written;
        QHash<SaleRowKey, SaleRef> results;
        in.writes.forEach([&](const SaleRowKey& k, const SaleRef& p) {
            const StoredElement* se = stored.rows.find(k);
            const SaleRef s = se ? se->row : SaleRef();
            const SaleRef b = in.bases.value(k);
            if (!s && !in.permits.contains(k)) return;
            SaleRef result;
            if (!s) {
                result = p;
            } else {
                const Sale& ps = p->sale();
                const Sale& ss = s->sale();
                const bool stock = ss.stockApplied || ps.stockApplied;
                const bool printed = ss.receiptPrinted || ps.receiptPrinted;
                if (b && sameUpload(p, b)) {
                    const bool synced = sameUpload(s, b) && ps.cloudSynced != b->sale().cloudSynced
                                            ? ps.cloudSynced
                                            : ss.cloudSynced;
                    result = withFlags(s, synced, stock, printed);
                } else {
                    result = withFlags(p, ps.cloudSynced, stock, printed);
                }
            }
            stored.rows.set(k, StoredElement{result, TextSpan::whole(result->json())});
            written.append({k, result});
            results.insert(k, result);
        });

        QSet<QString> shops;
        QCoro::Task<QString> encoding = encodeSaleSnapshot(stored, shops, d->timers);
        const QString text = co_await std::move(encoding);
        if (d->gone()) co_return;
        QCoro::Task<bool> writing = guardedSetString(*d->ctx, *d->prefs, key, text, shops);
        const bool ok = co_await std::move(writing);
        if (d->gone()) co_return;
        if (!ok) throw StateError(QStringLiteral("บันทึกประวัติขายในเครื่องไม่สำเร็จ"));

        // Known rows only when the store holds exactly this text (the fence
        // may have written a cleaned one).
        const auto held = d->prefs->getString(key);
        if (held && held->constData() == text.constData())
            d->engine->remember(d->prefs->revision(key),
                                std::make_shared<const StoredSnapshot>(std::move(stored)));
        else
            d->engine->forget();

        // Settle what was written unless it changed during the step; flags
        // merged from storage reach memory silently.
        in.writes.forEach([&](const SaleRowKey& k, const SaleRef& p) {
            const SaleRef* current = d->pendingWrites.find(k);
            if (!current || *current != p) return;
            d->pendingWrites.erase(k);
            d->baseCopies.remove(k);
            d->insertPermits.remove(k);
            const auto r = results.constFind(k);
            if (r == results.cend()) return;
            const SaleRef* row = d->rows.find(k);
            if (row && *row == p) d->rows.set(k, *r);
        });

        // A journal entry goes only once a snapshot holding its sale is stored.
        for (qsizetype i = 0; i < written.size() + removed.size(); ++i) {
            const bool removal = i >= written.size();
            const QPair<SaleRowKey, SaleRef> entry =
                removal ? removed[i - written.size()] : written[i];
            QCoro::Task<void> cleaning = cleanJournal(d, entry.first, entry.second,
                                                      in.journalled.value(entry.first), removal);
            co_await std::move(cleaning);
            if (d->gone()) co_return;
        }
        for (auto it = in.removals.cbegin(); it != in.removals.cend(); ++it)
            if (d->pendingRemovals.value(it.key()) == it.value())
                d->pendingRemovals.remove(it.key());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        platform::debugLog(QStringLiteral("sale history persist failed: ") +
                           platform::errorText(failure));
        if (!d->gone()) {
            QCoro::Task<void> reloading = reloadQuietly(d->prefs);
            co_await std::move(reloading);
        }
    }
}

QCoro::Task<void> persistStep(std::shared_ptr<Impl> d) {
    PersistInput in{d->pendingWrites, d->baseCopies, d->insertPermits, d->pendingRemovals,
                    d->journalled};
    auto action = [d, in = std::move(in)]() -> QCoro::Task<void> { return persistLocked(d, in); };
    QCoro::Task<void> locked = d->engine->lock.run(std::move(action));
    co_await std::move(locked);
}

// ---- enqueue ---------------------------------------------------------------------

QCoro::Task<void> enqueueLocked(std::shared_ptr<Impl> d, SaleRef sale) {
    QCoro::Task<void> reloading = d->prefs->reload();
    co_await std::move(reloading);
    if (d->gone()) throw StateError(QStringLiteral("sale queue closed"));
    const SaleRowKey k = sale->key();
    // A stored copy wins over the sale given: it may carry flags set since.
    SaleRef found;
    if (d->engine->knows(d->prefs->revision(historyKey())))
        if (const StoredElement* e = d->engine->known()->rows.find(k)) found = e->row;
    if (!found) found = journalEntry(*d->prefs, saleJournalKey(k), k);
    if (!found) found = journalEntry(*d->prefs, legacySaleJournalKey(k.id), k);
    if (found) {
        d->rows.set(k, found);
        co_return;
    }
    const QString journalKey = saleJournalKey(k);
    QCoro::Task<bool> writing =
        guardedSetString(*d->ctx, *d->prefs, journalKey, sale->json(), fenceShopsOf(sale->sale()));
    const bool ok = co_await std::move(writing);
    if (d->gone()) throw StateError(QStringLiteral("sale queue closed"));
    if (!ok) throw StateError(QStringLiteral("พื้นที่เก็บข้อมูลไม่พร้อม"));
    d->journalled.insert(k, sale);
    d->put(sale, sale, true);
}

QCoro::Task<void> enqueueDurably(std::shared_ptr<Impl> d, SaleRef sale) {
    std::exception_ptr failure;
    try {
        auto action = [d, sale]() -> QCoro::Task<void> { return enqueueLocked(d, sale); };
        QCoro::Task<void> locked = d->engine->lock.run(std::move(action));
        co_await std::move(locked);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        platform::debugLog(QStringLiteral("sale receipt commit failed: ") +
                           platform::errorText(failure));
        if (!d->gone()) {
            QCoro::Task<void> reloading = reloadQuietly(d->prefs);
            co_await std::move(reloading);
        }
        throw StateError(QStringLiteral("บันทึกบิลในเครื่องไม่สำเร็จ กรุณาตรวจพื้นที่ว่างแล้วลองอีกครั้ง"));
    }
    d->notify();
    d->schedulePersist();
}

// ---- hydrate ---------------------------------------------------------------------

QCoro::Task<void> doHydrate(std::shared_ptr<Impl> d) {
    QCoro::Task<QSet<QString>> fence = d->ctx->get<AccountDeletionLocalFence>().fencedStores();
    co_await std::move(fence);
    if (d->gone()) co_return;

    const QString key = historyKey();
    // Decoding yields to the event loop; when the value moved meanwhile
    // (a persist of this engine), it is read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint64 revision = d->prefs->revision(key);
        const QString text = d->prefs->getString(key).value_or(QString());
        if (text.isEmpty()) {
            if (!d->engine->knows(revision))
                d->engine->remember(revision, std::make_shared<const StoredSnapshot>());
            break;
        }
        std::shared_ptr<const StoredSnapshot> read;
        if (d->engine->knows(revision)) {
            read = d->engine->known();
        } else {
            QCoro::Task<DecodedSnapshot> decoding =
                decodeSaleSnapshot(text, d->engine->known(), d->timers, stopWhenGone(d));
            DecodedSnapshot decoded = co_await std::move(decoding);
            if (d->gone()) co_return;
            if (d->prefs->revision(key) != revision && attempt < 2) continue;
            auto snapshot = std::make_shared<const StoredSnapshot>(std::move(decoded.snapshot));
            if (decoded.complete)
                d->engine->remember(revision, snapshot);
            else
                platform::debugLog(QStringLiteral("sale history unreadable: ") + decoded.error);
            read = snapshot;
        }
        read->rows.forEach(
            [&](const SaleRowKey& k, const StoredElement& e) { d->rows.set(k, e.row); });
        break;
    }

    // Journal recovery: sales whose snapshot write never happened.
    QStringList journal;
    try {
        for (const QString& k : d->prefs->keys())
            if (isSaleJournalKey(k)) journal.append(k);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("sale journal unavailable: ") + platform::errorText(e));
    }
    std::stable_partition(journal.begin(), journal.end(), [](const QString& k) {
        return k.startsWith(QLatin1String(kSaleJournalPrefix));
    });
    for (const QString& jk : journal) {
        try {
            const auto value = d->prefs->getString(jk);
            if (!value) continue;
            const platform::Json map = platform::jsonParse(*value);
            if (!map.is_object())
                throw platform::FormatError(QStringLiteral("journal entry is not a map"));
            const SaleRef sale = makeSaleRef(Sale::fromJson(map));
            if (jk != saleJournalKey(sale->key()) && jk != legacySaleJournalKey(sale->sale().id))
                continue;
            if (d->rows.contains(sale->key())) continue;
            d->journalled.insert(sale->key(), sale);
            d->put(sale, sale, true);
        } catch (const std::exception& e) {
            platform::debugLog(QStringLiteral("sale journal recovery failed: ") +
                               platform::errorText(e));
        }
    }

    // The demo seed never outlives a start.
    QList<SaleRowKey> seed;
    d->rows.forEach([&](const SaleRowKey& k, const SaleRef& r) {
        if (r->sale().soldBy == QLatin1String("demo")) seed.append(k);
    });
    for (const auto& k : seed) d->remove(k);
    if (!seed.isEmpty()) {
        d->dirty = true;
        QCoro::Task<void> flushing = flushSaleHistory(d);
        co_await std::move(flushing);
        if (d->gone()) co_return;
    }

    d->hydrated = true;
    d->notify();
}

}  // namespace

// ---- state -------------------------------------------------------------------------

std::optional<SaleRowKey> Impl::resolveKey(const QString& saleId, const QString& storeId) const {
    if (StoreId::normalized(storeId).isEmpty()) return std::nullopt;
    SaleRowKey k = saleKeyFor(storeId, saleId);
    if (!rows.contains(k)) return std::nullopt;
    return k;
}

bool Impl::isFenced(const SaleRecord& row) const {
    return !row.shopId().isEmpty() &&
           ctx->get<AccountDeletionLocalFence>().isKnownFenced(row.shopId());
}

void Impl::put(const SaleRef& sale, const SaleRef& accepted, bool allowInsert) {
    const SaleRowKey k = sale->key();
    if (!pendingWrites.contains(k)) {
        const SaleRef* current = rows.find(k);
        baseCopies.insert(k, current ? *current : accepted);
    }
    rows.set(k, sale);
    pendingWrites.set(k, sale);
    if (allowInsert) insertPermits.insert(k);
    pendingRemovals.remove(k);
}

void Impl::remove(const SaleRowKey& k) {
    const SaleRef* current = rows.find(k);
    if (!current) return;
    const SaleRef removed = *current;
    rows.erase(k);
    pendingWrites.erase(k);
    baseCopies.remove(k);
    insertPermits.remove(k);
    pendingRemovals.insert(k, removed);
    memberEdited.remove(k);
}

void Impl::cancelDebounce() {
    if (debounce) timers->cancel(debounce);
    debounce = 0;
}

void Impl::schedulePersist() {
    dirty = true;
    cancelDebounce();
    std::weak_ptr<Impl> weak = weak_from_this();
    debounce = timers->singleShot(kPersistDebounceMs, [weak] {
        auto d = weak.lock();
        if (!d || d->gone()) return;
        d->debounce = 0;
        platform::detach(flushSaleHistory(d), QStringLiteral("sale history persist"));
    });
}

QCoro::Task<void> flushSaleHistory(std::shared_ptr<Impl> d) {
    d->cancelDebounce();
    if (!d->pendingWrites.isEmpty() || !d->pendingRemovals.isEmpty()) d->dirty = true;
    while (!d->gone()) {
        if (!d->persisting.isValid() && !d->dirty) co_return;
        if (d->persisting.isValid()) {
            const SharedTask<void> running = d->persisting;
            try {
                co_await running;
            } catch (...) {
            }
            if (d->persisting.sameAs(running)) d->persisting = SharedTask<void>();
            continue;
        }
        d->dirty = false;
        const SharedTask<void> step(persistStep(d));
        if (!step.isDone()) d->persisting = step;
        std::exception_ptr failure;
        try {
            co_await step;
        } catch (...) {
            failure = std::current_exception();
        }
        if (d->persisting.sameAs(step)) d->persisting = SharedTask<void>();
        if (failure) std::rethrow_exception(failure);
    }
}

// ---- queue -------------------------------------------------------------------------

MemorySaleQueue::MemorySaleQueue(platform::EngineContext& ctx, CloudPull pull)
    : d_(std::make_shared<Impl>()) {
    d_->ctx = &ctx;
    d_->prefs = ctx.find<platform::PreferenceStore>();
    if (!d_->prefs) throw StateError(QStringLiteral("preference store not installed"));
    d_->engine = &ctx.get<SaleHistoryEngineState>();
    d_->timers = &ctx.timers();
    d_->clock = &ctx.clock();
    d_->owner = this;
    d_->pull = std::move(pull);
}

MemorySaleQueue::~MemorySaleQueue() {
    d_->cancelDebounce();
    d_->owner = nullptr;
}

void MemorySaleQueue::setCloudPull(CloudPull pull) { d_->pull = std::move(pull); }

QCoro::Task<void> MemorySaleQueue::hydrate(QString) {
    auto d = d_;
    if (!d->hydration.isValid()) d->hydration = SharedTask<void>(doHydrate(d));
    const SharedTask<void> hydration = d->hydration;
    co_await hydration;
}

bool MemorySaleQueue::isHydrated() const { return d_->hydrated; }

QCoro::Task<void> MemorySaleQueue::enqueue(Sale sale) {
    auto d = d_;
    if (sale.id.isEmpty()) throw StateError(QStringLiteral("ไม่พบรหัสบิล"));
    const SaleRef row = makeSaleRef(std::move(sale));
    const SaleRowKey k = row->key();
    if (d->rows.contains(k)) co_return;
    SharedTask<void> write = d->enqueues.value(k);
    if (!write.isValid() || write.isDone()) {
        write = SharedTask<void>(enqueueDurably(d, row));
        if (!write.isDone()) {
            d->enqueues.insert(k, write);
            std::weak_ptr<Impl> weak = d;
            write.onDone([weak, k, write] {
                if (auto x = weak.lock(); x && x->enqueues.value(k).sameAs(write))
                    x->enqueues.remove(k);
            });
        }
    }
    co_await write;
}

QCoro::Task<void> MemorySaleQueue::flushPersist() { return flushSaleHistory(d_); }

QList<Sale> MemorySaleQueue::receipts() const {
    QList<Sale> out;
    out.reserve(d_->rows.size());
    d_->rows.forEach([&](const SaleRowKey&, const SaleRef& r) {
        if (!d_->isFenced(*r)) out.append(r->sale());
    });
    return out;
}

namespace {
QList<Sale> newestFirst(std::vector<const SaleRecord*> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const SaleRecord* a, const SaleRecord* b) {
        return a->sale().createdAt > b->sale().createdAt;
    });
    QList<Sale> out;
    out.reserve(qsizetype(rows.size()));
    for (const SaleRecord* r : rows) out.append(r->sale());
    return out;
}
}  // namespace

QList<Sale> MemorySaleQueue::all() const {
    std::vector<const SaleRecord*> rows;
    rows.reserve(size_t(d_->rows.size()));
    d_->rows.forEach([&](const SaleRowKey&, const SaleRef& r) {
        if (!d_->isFenced(*r)) rows.push_back(r.get());
    });
    return newestFirst(std::move(rows));
}

QList<Sale> MemorySaleQueue::forStore(const QString& storeId) const {
    const QString shop = StoreId::normalized(storeId);
    if (shop.isEmpty()) return {};
    std::vector<const SaleRecord*> rows;
    d_->rows.forEach([&](const SaleRowKey&, const SaleRef& r) {
        if (r->shopId() == shop && !d_->isFenced(*r)) rows.push_back(r.get());
    });
    return newestFirst(std::move(rows));
}

std::optional<Sale> MemorySaleQueue::get(const QString& saleId, const QString& storeId) const {
    const auto k = d_->resolveKey(saleId, storeId);
    if (!k) return std::nullopt;
    const SaleRef& row = *d_->rows.find(*k);
    if (d_->isFenced(*row)) return std::nullopt;
    return row->sale();
}

QCoro::Task<QList<Sale>> MemorySaleQueue::pending() {
    auto d = d_;
    QCoro::Task<QSet<QString>> loading = d->ctx->get<AccountDeletionLocalFence>().fencedStores();
    const QSet<QString> fenced = co_await std::move(loading);
    QList<Sale> out;
    if (d->gone()) co_return out;
    d->rows.forEach([&](const SaleRowKey&, const SaleRef& r) {
        const Sale& s = r->sale();
        if (s.cloudSynced || r->shopId().isEmpty() || fenced.contains(r->shopId()) ||
            DemoShop::isDemo(s.storeId))
            return;
        out.append(s);
    });
    co_return out;
}

int MemorySaleQueue::pendingCount() const {
    int n = 0;
    d_->rows.forEach([&](const SaleRowKey&, const SaleRef& r) {
        const Sale& s = r->sale();
        if (!s.cloudSynced && !r->shopId().isEmpty() && !DemoShop::isDemo(s.storeId)) ++n;
    });
    return n;
}

QList<Sale> MemorySaleQueue::needingStockApplied() const {
    const platform::DateTime now = d_->clock->nowUtc();
    QList<Sale> out;
    d_->rows.forEach([&](const SaleRowKey&, const SaleRef& r) {
        const Sale& s = r->sale();
        if (s.stockApplied || s.status == SaleStatus::voided || s.soldBy == QLatin1String("demo") ||
            r->shopId().isEmpty())
            return;
        if (DemoShop::isDemo(s.storeId) && !DemoShop::isCurrentDay(s.storeId, now)) return;
        out.append(s);
    });
    return out;
}

QCoro::Task<void> MemorySaleQueue::markStockApplied(QString saleId, QString storeId) {
    auto d = d_;
    const auto k = d->resolveKey(saleId, storeId);
    if (!k) co_return;
    const SaleRef row = *d->rows.find(*k);
    Sale next = row->sale();
    next.stockApplied = true;
    d->put(makeSaleRef(std::move(next)));
    d->notify();
    d->schedulePersist();
}

QCoro::Task<void> MemorySaleQueue::markSynced(QString saleId, QString storeId, Sale uploaded) {
    auto d = d_;
    const auto k = d->resolveKey(saleId, storeId);
    if (!k) co_return;
    const SaleRef row = *d->rows.find(*k);
    if (!sameUpload(row, makeSaleRef(std::move(uploaded)))) co_return;
    Sale next = row->sale();
    next.cloudSynced = true;
    d->put(makeSaleRef(std::move(next)));
    d->notify();
    d->schedulePersist();
}

void MemorySaleQueue::discardExpiredDemo(const QString& storeId) {
    if (!DemoShop::isDemo(storeId)) return;
    QList<SaleRowKey> expired;
    d_->rows.forEach([&](const SaleRowKey& k, const SaleRef& r) {
        const QString& id = r->sale().storeId;
        if (DemoShop::isDemo(id) && id != storeId && !DemoShop::sameDay(id, storeId))
            expired.append(k);
    });
    for (const auto& k : expired) d_->remove(k);
    if (expired.isEmpty()) return;
    d_->notify();
    d_->schedulePersist();
}

}  // namespace korvanta
