/*
 * Keeps completed sales as rows in memory and carries their changes into a preference collection
 * that another engine may write too. A new sale is written under the history lock before it enters
 * memory, while later changes go into memory first through put or remove and wait in pending maps.
 * A debounced flush snapshots those maps, reads the stored rows back, merges, and commits through
 * the account deletion fence. Coroutines share the Impl by shared_ptr and may outlive the queue,
 * so they test for its end after waits before touching engine objects. Getters read memory and
 * filter out fenced shops where their callers need it.
 */
#include "app/services/sync/memory_sale_queue.h"

#include <algorithm>
#include <vector>

#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/account_deletion_scope.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/store_id.h"
#include "app/services/sync/sale_history_queue_state.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::PreferenceBatch;
using platform::PreferenceRow;
using platform::SharedTask;
using platform::StateError;

namespace {

using Impl = MemorySaleQueue::Impl;

QString collectionName() { return QString::fromLatin1(kSaleHistoryCollection); }

// The history lock of one preference file, shared by every engine that
// opens it.
std::shared_ptr<platform::SerialChain> historyLockFor(const QString& file) {
    // The map holds weak pointers, so a lock lives as long as some queue holds it. Two queues
    // opened on the same path get the same chain, and expired entries are swept on each call to
    // keep the map from growing.
    static QHash<QString, std::weak_ptr<platform::SerialChain>> locks;
    for (auto it = locks.begin(); it != locks.end();)
        it = it->expired() ? locks.erase(it) : std::next(it);
    auto lock = locks.value(file).lock();
    if (!lock) {
        lock = std::make_shared<platform::SerialChain>();
        locks.insert(file, lock);
    }
    return lock;
}

// A failure as the log shows it: the program's own state messages in full,
// anything else by its type only.
QString failureText(std::exception_ptr failure) {
    // Rethrowing is how an exception_ptr is sorted by type. Text of foreign exceptions stays out
    // of the log, as only their type name is returned.
    try {
        std::rethrow_exception(failure);
    } catch (const StateError& e) {
        return platform::errorText(e);
    } catch (...) {
        return platform::errorTypeName(std::current_exception());
    }
}

// An empty batch counts as a successful write, so that a step whose changes were all dropped still
// settles its pending entries instead of failing.
QCoro::Task<bool> nothingToWrite() { co_return true; }

// The stored sale of a row read back; an unreadable row counts as stored
// but gives nothing to merge.
SaleRef storedSale(const PreferenceRow& row) {
    // Null tells the callers that there is nothing to merge: mergedRow then returns the pending
    // sale unchanged, and enqueueLocked writes the new sale over the row.
    try {
        return parseSaleRow(row.text);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("sale row unreadable, written again: ") +
                           platform::errorTypeName(e));
        return {};
    }
}

// The stored sale of a row read back, or known, when the row still holds the
// very text of known (the usual case: the row this queue last wrote).
SaleRef storedOrKnown(const PreferenceRow& row, const SaleRef& known) {
    // Parsing is the last resort. If known already has its JSON text, comparing the two strings is
    // enough; otherwise readFrom decides whether known stands for this text. A null known goes
    // straight to parsing.
    if (const QString* text = known ? known->cachedJson() : nullptr; text && *text == row.text)
        return known;
    if (known && known->readFrom(row.text)) return known;
    return storedSale(row);
}

// ---- persist ---------------------------------------------------------------------

// What a persist step works from: the queue's pending state when it began.
struct PersistInput {
    // The maps share their keys. A base is the row as it stood before the first unsaved change, a
    // permit allows creating a row that is not stored, and a removal keeps the sale that was
    // removed so it can be compared with the stored one.
    OrderedRows<SaleRef> writes;
    QHash<SaleRowKey, SaleRef> bases;
    QSet<SaleRowKey> permits;
    QHash<SaleRowKey, SaleRef> removals;
};

// One pending write on its way through the step. The text and shop are filled in once the merge
// result is known; fenced is set later, inside the write callback.
struct PersistRow {
    SaleRowKey key;
    QString keyText;
    SaleRef pending;  // what memory held when the step began
    SaleRef result;   // null: nothing to write (the row is gone)
    QString text;
    QString shop;
    bool fenced = false;
};

// Stock and print flags are never cleared, and a flag-only change lands on
// the stored row.
SaleRef mergedRow(const SaleRef& p, const SaleRef& s, const SaleRef& b) {
    // With no readable stored row there is nothing to preserve, so the pending sale is taken
    // whole, flags included.
    if (!s) return p;
    const Sale& ps = p->head();
    const Sale& ss = s->head();
    // Either side having the flag is enough: if the other engine stored stockApplied = true while
    // this one holds false with printed = true, the merged row has both set.
    const bool stock = ss.stockApplied || ps.stockApplied;
    const bool printed = ss.receiptPrinted || ps.receiptPrinted;
    // Pending and base have the same upload content, so this queue changed flags at most. The
    // stored content is kept, since the other engine may have edited it meanwhile.
    if (b && sameUpload(p, b)) {
        // This queue's synced mark counts only for the content it was made on. Base false, pending
        // true: if the stored row still matches the base, the result is true; if its content has
        // changed, the stored row's own mark stays, so an edit that was not uploaded is not taken
        // as uploaded.
        const bool synced = sameUpload(s, b) && ps.cloudSynced != b->head().cloudSynced
                                ? ps.cloudSynced
                                : ss.cloudSynced;
        return withFlags(s, synced, stock, printed);
    }
    // The content was changed here, or no base is known: the pending content and its synced mark
    // win over the stored ones.
    return withFlags(p, ps.cloudSynced, stock, printed);
}

// Runs with the history lock held, so no other queue on the same file commits between the reads
// and the write. Failures are logged and not passed on; the entries stay pending and a later flush
// picks them up.
QCoro::Task<void> persistLocked(std::shared_ptr<Impl> d, PersistInput in) {
    // The lock may come free only once the queue went (its store with it).
    if (d->gone()) co_return;
    std::exception_ptr failure;
    try {
        // The catch-up's read goes to the writer first; the row reads queue
        // right behind it, so they still see everything it saw.
        QCoro::Task<void> catchingUp = catchUpSaleHistoryLocked(d);

        std::vector<PersistRow> writes;
        in.writes.forEach([&](const SaleRowKey& k, const SaleRef& p) {
            writes.push_back(PersistRow{k, saleRowKeyText(k), p, {}, {}, {}, false});
        });
        std::vector<std::pair<SaleRowKey, SaleRef>> removals;
        for (auto it = in.removals.cbegin(); it != in.removals.cend(); ++it)
            removals.emplace_back(it.key(), it.value());
        // Every stored row the step needs, asked for at once.
        std::vector<QCoro::Task<std::optional<PreferenceRow>>> reads;
        // Results are matched by position: the writes come first, then the removals. With 3 writes
        // and 2 removals, the second removal is reads[4]. Both loops below depend on this order.
        reads.reserve(writes.size() + removals.size());
        for (const PersistRow& w : writes) reads.push_back(d->collection->read(w.keyText));
        for (const auto& [k, row] : removals)
            reads.push_back(d->collection->read(saleRowKeyText(k)));
        // The catch-up has to finish before any merge, because it may change the queue's memory,
        // which is settled at the end of this step.
        co_await std::move(catchingUp);
        stopIfGone(*d);

        // Merging and serialising a long list could block the event loop. Once the slice is used
        // up the step yields, and it checks again for the queue's end because the destructor may
        // run during the pause.
        platform::LoopSlice slice;
        auto yieldWhenDue = [&]() -> bool { return slice.due(); };
        for (size_t i = 0; i < writes.size(); ++i) {
            PersistRow& w = writes[i];
            const std::optional<PreferenceRow> row = co_await std::move(reads[i]);
            stopIfGone(*d);
            const SaleRef base = in.bases.value(w.key);
            // s is null for a missing row as well as for an unreadable one. The two are told apart
            // by row: a missing row without a permit is skipped and leaves result null, while an
            // unreadable one is overwritten.
            const SaleRef s = row ? storedOrKnown(*row, base) : SaleRef();
            // A row that is gone comes back only when this queue inserted it.
            if (!row && !in.permits.contains(w.key)) continue;
            // The text is made here, inside the time slices, so the write callback merely has to
            // assemble strings.
            w.result = mergedRow(w.pending, s, base);
            w.text = w.result->json();
            w.shop = fenceShopOfStoreId(w.result->head().storeId);
            if (yieldWhenDue()) {
                co_await platform::yieldToLoop(*d->timers, d->waits);
                stopIfGone(*d);
                slice.restart();
            }
        }
        // Removals only of rows nobody changed meanwhile.
        QStringList removedKeys;
        std::vector<std::pair<SaleRowKey, SaleRef>> removed;
        // A row that is already absent counts as removed and needs no batch entry. A stored row
        // that cannot be read, or whose JSON differs from the removed copy, is left in place, so a
        // change by the other engine is not deleted unseen.
        for (size_t i = 0; i < removals.size(); ++i) {
            const auto& [k, gone] = removals[i];
            const std::optional<PreferenceRow> row = co_await std::move(reads[writes.size() + i]);
            stopIfGone(*d);
            if (row) {
                const SaleRef s = storedSale(*row);
                if (!s || s->json() != gone->json()) continue;
                removedKeys.append(saleRowKeyText(k));
            }
            removed.push_back(removals[i]);
        }

        // The shops the fence is asked about. Rows without a result write nothing, and rows
        // without a shop have nothing to ask for.
        QSet<QString> shops;
        for (const PersistRow& w : writes)
            if (w.result && !w.shop.isEmpty()) shops.insert(w.shop);
        // Shared because the callback may run after this coroutine has ended, and because it marks
        // fenced rows that the settling below reads. The writes vector is moved from here on and
        // must not be used again.
        auto plan = std::make_shared<std::vector<PersistRow>>(std::move(writes));
        // The fence may answer after the engine went (its store with it):
        // then the write is dropped.
        platform::PreferenceStore* prefs = d->prefs;
        platform::EngineAliveFlag alive = platform::engineAlive(*d->ctx);
        // Upserts and removals go into one batch and are committed together. The callback holds
        // the plan and the alive flag but not the queue state, and prefs is a bare pointer, so the
        // flag has to be tested before the commit call.
        auto write = [prefs, alive, plan, removedKeys](QSet<QString> fenced) -> QCoro::Task<bool> {
            PreferenceBatch batch;
            const QString collection = collectionName();
            for (PersistRow& w : *plan) {
                if (!w.result) continue;
                // A fenced shop's change is dropped: its rows go with the purge.
                if (fenced.contains(w.shop)) {
                    w.fenced = true;
                    continue;
                }
                batch.upsertRow(collection, w.keyText, w.text);
            }
            for (const QString& k : removedKeys) batch.removeRow(collection, k);
            if (batch.isEmpty()) return nothingToWrite();
            if (!alive->load(std::memory_order_acquire)) return droppedWrite();
            return prefs->commit(std::move(batch));
        };
        QCoro::Task<bool> writing =
            d->ctx->get<AccountDeletionLocalFence>().guardedRows(shops, std::move(write));
        const bool ok = co_await std::move(writing);
        stopIfGone(*d);
        // Thrown into the handler below, which skips the settling: a failed commit leaves the
        // pending maps as they were.
        if (!ok) throw StateError(QStringLiteral("บันทึกประวัติขายในเครื่องไม่สำเร็จ"));

        const auto dropped =
            std::count_if(plan->begin(), plan->end(), [](const PersistRow& w) { return w.fenced; });
        if (dropped > 0)
            platform::debugLog(
                QStringLiteral("sale history changes of deleted shops dropped: %1").arg(dropped));

        // Settle what was written unless it changed during the step; flags
        // merged from storage reach memory silently.
        for (const PersistRow& w : *plan) {
            // Recorded even when a newer change is already pending, since this is what the store
            // now holds under that key.
            if (w.result && !w.fenced) d->ownWrites.insert(w.keyText, w.result);
            // The comparison is by pointer, not by content. If put ran during the step, the map
            // holds another record, and that entry keeps its base and permit for the next step. An
            // untouched entry is done, including one that was fenced or had no result.
            const SaleRef* current = d->pendingWrites.find(w.key);
            if (!current || *current != w.pending) continue;
            d->pendingWrites.erase(w.key);
            d->baseCopies.remove(w.key);
            d->insertPermits.remove(w.key);
            if (!w.result) continue;
            // Memory takes the merged record only if it still shows the one that was written, so a
            // newer row is not replaced by an older merge.
            const SaleRef* row = d->rows.find(w.key);
            if (row && *row == w.pending) d->setRow(w.key, w.result);
        }
        // The same pointer test as for writes: a removal that was cancelled or renewed during the
        // step is not cleared by this one.
        for (const auto& [k, row] : removed)
            if (d->pendingRemovals.value(k) == row) d->pendingRemovals.remove(k);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        platform::debugLog(QStringLiteral("sale history persist failed: ") + failureText(failure));
}

QCoro::Task<void> persistStep(std::shared_ptr<Impl> d) {
    // Copied before waiting for the lock. Changes made while the step is queued are not in this
    // snapshot and stay pending through the pointer test at settling.
    PersistInput in{d->pendingWrites, d->baseCopies, d->insertPermits, d->pendingRemovals};
    // The lambda is not a coroutine itself: it passes copies to persistLocked, whose frame owns
    // them, so nothing refers to the lambda's captures after it is destroyed.
    auto action = [d, in = std::move(in)]() -> QCoro::Task<void> { return persistLocked(d, in); };
    QCoro::Task<void> locked = d->lock->run(std::move(action));
    co_await std::move(locked);
}

// ---- enqueue ---------------------------------------------------------------------

QCoro::Task<void> enqueueLocked(std::shared_ptr<Impl> d, SaleRef sale) {
    // The lock may have been waited for, and the queue may have ended by then.
    stopIfGone(*d);
    const SaleRowKey k = sale->key();
    const QString keyText = saleRowKeyText(k);
    QCoro::Task<std::optional<PreferenceRow>> reading = d->collection->read(keyText);
    const std::optional<PreferenceRow> stored = co_await std::move(reading);
    stopIfGone(*d);
    // A stored copy wins over the sale given: it may carry flags set since.
    if (stored) {
        const SaleRef found = storedSale(*stored);
        // The key inside the stored text must match the row's key. An unreadable row, or one that
        // holds another sale, is not adopted and gets overwritten below.
        if (found && found->key() == k) {
            // A pending change in memory is newer than the stored copy and must not be hidden by
            // it; the next persist step merges the two.
            if (!d->pendingWrites.contains(k)) d->setRow(k, found);
            co_return;
        }
    }
    QSet<QString> shops;
    if (const QString shop = fenceShopOfStoreId(sale->sale().storeId); !shop.isEmpty())
        shops.insert(shop);
    // The fence may answer after the engine went (its store with it): then
    // the write is dropped.
    platform::PreferenceStore* prefs = d->prefs;
    platform::EngineAliveFlag alive = platform::engineAlive(*d->ctx);
    auto write = [prefs, alive, keyText,
                  text = sale->json()](QSet<QString> fenced) -> QCoro::Task<bool> {
        // Unlike a persist step, which drops changes of a fenced shop quietly, a new sale fails
        // here, so the caller does not take it for stored.
        if (!fenced.isEmpty()) throw AccountDeletionException(QStringLiteral("store_deleted"));
        PreferenceBatch batch;
        batch.upsertRow(collectionName(), keyText, text);
        if (!alive->load(std::memory_order_acquire)) return droppedWrite();
        return prefs->commit(std::move(batch));
    };
    QCoro::Task<bool> writing =
        d->ctx->get<AccountDeletionLocalFence>().guardedRows(shops, std::move(write));
    const bool ok = co_await std::move(writing);
    stopIfGone(*d);
    if (!ok) throw StateError(QStringLiteral("พื้นที่เก็บข้อมูลไม่พร้อม"));
    // Memory follows the confirmed commit, so a failed write leaves no sale on screen that is not
    // on disk.
    d->ownWrites.insert(keyText, sale);
    // A removal still waiting for this key would delete the new row if its text were the same, so
    // it is cancelled.
    d->pendingRemovals.remove(k);
    if (!d->pendingWrites.contains(k)) d->setRow(k, sale);
}

// Callers get one message for any failure; the actual cause goes to the log. Listeners are told
// after success, also when an existing stored copy was adopted instead of the sale given.
QCoro::Task<void> enqueueDurably(std::shared_ptr<Impl> d, SaleRef sale) {
    std::exception_ptr failure;
    try {
        auto action = [d, sale]() -> QCoro::Task<void> { return enqueueLocked(d, sale); };
        QCoro::Task<void> locked = d->lock->run(std::move(action));
        co_await std::move(locked);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        platform::debugLog(QStringLiteral("sale receipt commit failed: ") + failureText(failure));
        throw StateError(QStringLiteral("บันทึกบิลในเครื่องไม่สำเร็จ กรุณาตรวจพื้นที่ว่างแล้วลองอีกครั้ง"));
    }
    d->notify();
}

}  // namespace

// ---- state -------------------------------------------------------------------------

std::optional<SaleRowKey> Impl::resolveKey(const QString& saleId, const QString& storeId) const {
    // A store id that normalizes to nothing matches no row. A key that is returned was present in
    // rows, so callers may dereference rows.find on it as long as they do not wait or remove in
    // between.
    if (StoreId::normalized(storeId).isEmpty()) return std::nullopt;
    SaleRowKey k = saleKeyFor(storeId, saleId);
    if (!rows.contains(k)) return std::nullopt;
    return k;
}

// A row without a shop cannot be fenced. This answers at once from what the fence knows, whereas
// pending and oldestPending wait for its list.
bool Impl::isFenced(const SaleRecord& row) const {
    return !row.shopId().isEmpty() &&
           ctx->get<AccountDeletionLocalFence>().isKnownFenced(row.shopId());
}

void Impl::put(const SaleRef& sale, const SaleRef& accepted, bool allowInsert) {
    const SaleRowKey k = sale->key();
    // The base is taken at the first unsaved change and then kept. With v1 in memory, put(v2) and
    // put(v3) leave v1 as base, so the merge sees the full difference. It must be read before
    // setRow replaces the row; accepted serves when memory has no row.
    if (!pendingWrites.contains(k)) {
        const SaleRef* current = rows.find(k);
        baseCopies.insert(k, current ? *current : accepted);
    }
    setRow(k, sale);
    pendingWrites.set(k, sale);
    if (allowInsert) insertPermits.insert(k);
    // Putting a sale back cancels its removal, otherwise one step could both write and remove the
    // same key.
    pendingRemovals.remove(k);
}

void Impl::remove(const SaleRowKey& k) {
    const SaleRef* current = rows.find(k);
    if (!current) return;
    // A copy of the pointer, because current points into rows and is no longer valid after the
    // erase. The copy is what a persist step later compares with the stored text.
    const SaleRef removed = *current;
    rows.erase(k);
    trackWaiting(k, nullptr);
    pendingWrites.erase(k);
    baseCopies.remove(k);
    insertPermits.remove(k);
    // Added after the key has left the pending writes: a key waits either to be written or to be
    // removed, not both.
    pendingRemovals.insert(k, removed);
    memberEdited.remove(k);
}

void Impl::setRow(const SaleRowKey& k, const SaleRef& row) {
    // The day index is append-only here: a new row or a changed receipt number adds the key under
    // its day, and the entry under the old day stays. receiptNumbersOfDay filters such leftovers.
    const SaleRef* old = rows.find(k);
    if (!old || (*old)->head().receiptNo != row->head().receiptNo)
        receiptDays[receiptDayOf(row->head().receiptNo)].append(k);
    trackWaiting(k, row.get());
    rows.set(k, row);
}

// Keeps two maps in step: waiting orders keys by a rising number, waitingAt finds a key's number.
// A row that was waiting and still is keeps its place; one that stops and later waits again goes
// to the end.
void Impl::trackWaiting(const SaleRowKey& k, const SaleRecord* row) {
    const bool waits = row && !row->head().cloudSynced && !row->shopId().isEmpty() &&
                       !DemoShop::isDemo(row->head().storeId);
    const auto at = waitingAt.constFind(k);
    if (waits == (at != waitingAt.cend())) return;
    if (waits) {
        waiting.emplace(nextWaiting, k);
        waitingAt.insert(k, nextWaiting++);
    } else {
        // The number comes from the iterator, so waiting has to be erased before waitingAt.
        waiting.erase(*at);
        waitingAt.erase(at);
    }
}

// Replaces memory with rows read from the store, without losing what is not yet written. Unsaved
// rows are laid over the stored ones, pending removals are taken out, and only then are the maps
// swapped.
void Impl::adoptStored(OrderedRows<SaleRef>&& stored, ReceiptDays&& storedDays,
                       bool keepEveryRowInMemory) {
    auto keep = [&](const SaleRowKey& k, const SaleRef& r) {
        stored.set(k, r);
        storedDays[receiptDayOf(r->head().receiptNo)].append(k);
    };
    if (keepEveryRowInMemory) {
        rows.forEach(keep);
    } else {
        pendingWrites.forEach([&](const SaleRowKey& k, const SaleRef&) {
            if (const SaleRef* r = rows.find(k)) keep(k, *r);
        });
        // Covers rows this queue may insert that the stored set lacks. They would disappear from
        // memory if just the stored rows were adopted.
        for (const SaleRowKey& k : std::as_const(insertPermits))
            if (!stored.contains(k))
                if (const SaleRef* r = rows.find(k)) keep(k, *r);
    }
    // Without this, a row removed in memory but not yet in the store would reappear. It comes
    // after the overlay so that removals have the last word.
    for (auto it = pendingRemovals.cbegin(); it != pendingRemovals.cend(); ++it)
        stored.erase(it.key());
    std::swap(rows, stored);
    std::swap(receiptDays, storedDays);
    // Rebuilt in the order of the adopted rows, so that order decides which sale counts as oldest.
    // Numbers go on from nextWaiting and are not reused.
    waiting.clear();
    waitingAt.clear();
    rows.forEach([&](const SaleRowKey& k, const SaleRef& r) { trackWaiting(k, r.get()); });
    struct Old {
        OrderedRows<SaleRef> rows;
        ReceiptDays days;
    };
    // After the swaps these two hold the old content, and freeing many sales here would hold up
    // the loop.
    platform::freeOnWorker(std::make_shared<Old>(Old{std::move(stored), std::move(storedDays)}));
}

void Impl::cancelDebounce() {
    // 0 means that no timer is set.
    if (debounce) timers->cancel(debounce);
    debounce = 0;
}

// Each call starts the 350 ms anew: changes at 0, 200 and 400 ms lead to one flush at 750 ms. The
// timer holds a weak pointer, so it does not keep the state alive after the queue.
void Impl::schedulePersist() {
    dirty = true;
    cancelDebounce();
    std::weak_ptr<Impl> weak = weak_from_this();
    debounce = timers->singleShot(kPersistDebounceMs, [weak] {
        auto d = weak.lock();
        if (!d || d->gone()) return;
        // This timer has fired; clearing its id keeps the flush from cancelling a spent one.
        d->debounce = 0;
        platform::detach(flushSaleHistory(d), QStringLiteral("sale history persist"));
    });
}

// At most one step runs at a time. A caller that finds one running waits for it and then looks
// again, because changes made after that step's snapshot need another one.
QCoro::Task<void> flushSaleHistory(std::shared_ptr<Impl> d) {
    d->cancelDebounce();
    // Entries left by a failed step are picked up here, since dirty was cleared before that step
    // ran.
    if (!d->pendingWrites.isEmpty() || !d->pendingRemovals.isEmpty()) d->dirty = true;
    while (!d->gone()) {
        if (!d->persisting.isValid() && !d->dirty) co_return;
        if (d->persisting.isValid()) {
            // The local copy keeps the task valid while waiting. Its failure is ignored here
            // because the flush that started it rethrows it.
            const SharedTask<void> running = d->persisting;
            try {
                co_await running;
            } catch (...) {
            }
            // Several callers may wake from the same step, and one of them may have started the
            // next already; the comparison keeps the others from clearing that one.
            if (d->persisting.sameAs(running)) d->persisting = SharedTask<void>();
            continue;
        }
        // Cleared before the step, so that a change scheduled while it runs sets it again and the
        // loop makes another pass. A write failure does not set it, so the loop ends instead of
        // retrying without pause.
        d->dirty = false;
        const SharedTask<void> step(persistStep(d));
        // A step that finished at once has nothing to wait for and is not published.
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
    // ctx, timers and clock are kept as plain pointers into the engine, which is why coroutines
    // must test for the queue's end before using them.
    d_->ctx = &ctx;
    d_->prefs = ctx.find<platform::PreferenceStore>();
    if (!d_->prefs) throw StateError(QStringLiteral("preference store not installed"));
    d_->collection = std::make_unique<platform::PreferenceCollection>(*d_->prefs, collectionName());
    // Keyed by the file path of the backing store, so two engines with their own store views still
    // take turns.
    d_->lock = historyLockFor(d_->prefs->backing()->filePath());
    d_->timers = &ctx.timers();
    d_->clock = &ctx.clock();
    d_->owner = this;
    d_->pull = std::move(pull);
}

MemorySaleQueue::~MemorySaleQueue() {
    d_->cancelDebounce();
    // Cleared before the waits are ended below, so that coroutines woken by it already find the
    // queue gone.
    d_->owner = nullptr;
    // Coroutines still holding the state stop at their next resume; the
    // rows they no longer need are freed on a worker.
    struct Held {
        OrderedRows<SaleRef> rows;
        OrderedRows<SaleRef> pendingWrites;
        QHash<SaleRowKey, SaleRef> baseCopies;
        QHash<SaleRowKey, SaleRef> pendingRemovals;
        QHash<QString, SaleRef> ownWrites;
        ReceiptDays receiptDays;
    };
    // Swapping leaves empty containers behind, so a coroutine that still holds the state finds
    // valid, empty maps.
    auto held = std::make_shared<Held>();
    std::swap(held->rows, d_->rows);
    std::swap(held->pendingWrites, d_->pendingWrites);
    std::swap(held->baseCopies, d_->baseCopies);
    std::swap(held->pendingRemovals, d_->pendingRemovals);
    std::swap(held->ownWrites, d_->ownWrites);
    std::swap(held->receiptDays, d_->receiptDays);
    platform::freeOnWorker(std::move(held));
    // Waits whose answer may never come (the loop or the workers stop after
    // the engine) fail now, so that their coroutines unwind.
    d_->waits->end();
}

void MemorySaleQueue::setCloudPull(CloudPull pull) { d_->pull = std::move(pull); }

QCoro::Task<void> MemorySaleQueue::hydrate(QString) {
    // The coroutine keeps the state through its own shared_ptr, since this may be destroyed while
    // it waits. The other coroutine methods do the same.
    auto d = d_;
    // A load that is running or has succeeded is shared; one that failed is replaced, which lets
    // the next call try again.
    if (!d->hydration.isValid() || d->hydration.hasError())
        d->hydration = SharedTask<void>(hydrateSaleHistory(d));
    const SharedTask<void> hydration = d->hydration;
    co_await hydration;
}

QCoro::Task<void> MemorySaleQueue::reload() {
    auto d = d_;
    // Takes the history lock, so the catch-up does not read in the middle of another queue's
    // write.
    auto action = [d]() -> QCoro::Task<void> { return catchUpSaleHistoryLocked(d); };
    QCoro::Task<void> locked = d->lock->run(std::move(action));
    co_await std::move(locked);
}

bool MemorySaleQueue::foundDamagedHistory() const { return d_->damagedHistory; }

bool MemorySaleQueue::isHydrated() const { return d_->hydrated; }

QCoro::Task<void> MemorySaleQueue::enqueue(Sale sale) {
    auto d = d_;
    if (sale.id.isEmpty()) throw StateError(QStringLiteral("ไม่พบรหัสบิล"));
    const SaleRef row = makeSaleRef(std::move(sale));
    const SaleRowKey k = row->key();
    // A sale already in memory is not written again, so repeating enqueue with the same id and
    // store does nothing and succeeds.
    if (d->rows.contains(k)) co_return;
    // Calls for the same key while a write is running share it: a double tap gives one write, and
    // both callers get its result or its failure.
    SharedTask<void> write = d->enqueues.value(k);
    if (!write.isValid() || write.isDone()) {
        write = SharedTask<void>(enqueueDurably(d, row));
        if (!write.isDone()) {
            d->enqueues.insert(k, write);
            std::weak_ptr<Impl> weak = d;
            // Forgets the write when it ends, so a retry after a failure starts anew. The
            // comparison spares a newer write under the same key, and the weak pointer avoids
            // keeping the state alive.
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
        // Reading a whole sale may fail where its head did not, so unreadable rows are left out of
        // lists of full sales.
        if (!d_->isFenced(*r) && !r->unreadable()) out.append(r->sale());
    });
    return out;
}

namespace {

// Calls fn with every row of a shop not fenced; rows of one shop follow
// each other, so its fence is looked up once.
template <typename F>
void forEachUnfencedRow(const MemorySaleQueue::Impl& d, F fn) {
    // The last answer is reused while the shop stays the same. If a shop's rows were split up, it
    // would be looked up again with the same result, so the order affects cost and not
    // correctness. lastShop points into a record, so fn must not change rows during the walk.
    const AccountDeletionLocalFence& fence = d.ctx->get<AccountDeletionLocalFence>();
    const QString* lastShop = nullptr;
    bool lastFenced = false;
    d.rows.forEach([&](const SaleRowKey&, const SaleRef& r) {
        const QString& shop = r->shopId();
        if (!lastShop || *lastShop != shop) {
            lastShop = &shop;
            lastFenced = !shop.isEmpty() && fence.isKnownFenced(shop);
        }
        if (!lastFenced) fn(r);
    });
}

}  // namespace

QList<SaleRef> MemorySaleQueue::receiptRefs() const {
    // Rows are not checked with unreadable() here, unlike in receipts(), so a caller that goes on
    // to read a whole sale has to check for itself.
    QList<SaleRef> out;
    out.reserve(d_->rows.size());
    forEachUnfencedRow(*d_, [&](const SaleRef& r) { out.append(r); });
    return out;
}

void MemorySaleQueue::forEachReceipt(const std::function<void(const SaleRef&)>& fn) const {
    forEachUnfencedRow(*d_, fn);
}

void MemorySaleQueue::forEachReceiptCreatedSince(
    const platform::DateTime& since, const std::function<void(const SaleRef&)>& fn) const {
    d_->rows.forEach([&](const SaleRowKey&, const SaleRef& r) {
        if (!r->head().createdAt.isBefore(since) && !d_->isFenced(*r)) fn(r);
    });
}

bool MemorySaleQueue::hasPendingMemberChange(const QString& saleId, const QString& storeId) const {
    const auto k = d_->resolveKey(saleId, storeId);
    return k && d_->memberEdited.contains(*k);
}

QSet<QString> MemorySaleQueue::pendingMemberChangeIds(const QString& storeId) const {
    QSet<QString> out;
    if (StoreId::normalized(storeId).isEmpty()) return out;
    const QString scope = saleScopeFor(storeId);
    // An edited key can outlast its row when stored rows are adopted, hence the test that the row
    // still exists.
    for (const SaleRowKey& k : d_->memberEdited)
        if (k.scope == scope && d_->rows.contains(k)) out.insert(k.id);
    return out;
}

quint64 MemorySaleQueue::changeCount() const { return d_->changes; }

QStringList MemorySaleQueue::receiptNumbers() const {
    QStringList out;
    out.reserve(d_->rows.size());
    forEachUnfencedRow(*d_, [&](const SaleRef& r) { out.append(r->head().receiptNo); });
    return out;
}

QStringList MemorySaleQueue::receiptNumbersOfDay(const QString& day) const {
    QStringList out;
    // The day index may list a key twice, or under a day its number has since left. seen drops
    // repeats, and the day is computed again from the current number before it is given out.
    QSet<SaleRowKey> seen;
    for (const SaleRowKey& k : d_->receiptDays.value(day)) {
        const SaleRef* row = d_->rows.find(k);
        if (!row || seen.contains(k) || d_->isFenced(**row)) continue;
        seen.insert(k);
        const QString& number = (*row)->head().receiptNo;
        if (receiptDayOf(number) == day) out.append(number);
    }
    return out;
}

namespace {
// Sorts pointers by the heads and copies full sales afterwards. The stable sort keeps rows with
// equal createdAt in stored order.
QList<Sale> newestFirst(std::vector<const SaleRecord*> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const SaleRecord* a, const SaleRecord* b) {
        return a->head().createdAt > b->head().createdAt;
    });
    QList<Sale> out;
    out.reserve(qsizetype(rows.size()));
    for (const SaleRecord* r : rows)
        if (!r->unreadable()) out.append(r->sale());
    return out;
}
}  // namespace

QList<Sale> MemorySaleQueue::all() const {
    // The raw pointers are valid because rows keeps the records alive and does not change before
    // newestFirst returns.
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
    // resolveKey has just found the key and nothing ran in between, so find cannot return null.
    const SaleRef& row = *d_->rows.find(*k);
    if (d_->isFenced(*row) || row->unreadable()) return std::nullopt;
    return row->sale();
}

QCoro::Task<QList<Sale>> MemorySaleQueue::pending() {
    auto d = d_;
    QCoro::Task<QSet<QString>> loading = d->ctx->get<AccountDeletionLocalFence>().fencedStores();
    const QSet<QString> fenced = co_await std::move(loading);
    QList<Sale> out;
    // If the queue ended while the fence was loading, the answer is an empty list and not an
    // error.
    if (d->gone()) co_return out;
    d->rows.forEach([&](const SaleRowKey&, const SaleRef& r) {
        const Sale& s = r->head();
        if (s.cloudSynced || r->shopId().isEmpty() || fenced.contains(r->shopId()) ||
            DemoShop::isDemo(s.storeId) || r->unreadable())
            return;
        out.append(r->sale());
    });
    co_return out;
}

QCoro::Task<QList<Sale>> MemorySaleQueue::oldestPending(QString storeId, int limit) {
    auto d = d_;
    QCoro::Task<QSet<QString>> loading = d->ctx->get<AccountDeletionLocalFence>().fencedStores();
    const QSet<QString> fenced = co_await std::move(loading);
    QList<Sale> out;
    const QString shop = StoreId::normalized(storeId);
    if (d->gone() || shop.isEmpty() || fenced.contains(shop)) co_return out;
    // Walks in the order the rows began to wait. Rows of other shops are passed over without
    // counting: with limit 2 and shops A, B, A, A waiting, a call for A returns the first and
    // third.
    for (const auto& [at, k] : d->waiting) {
        if (out.size() >= limit) break;
        const SaleRef* r = d->rows.find(k);
        if (!r || (*r)->shopId() != shop || (*r)->unreadable()) continue;
        out.append((*r)->sale());
    }
    co_return out;
}

// Counts from the heads alone, with neither a fence nor a readability check, so the number can be
// higher than the size of pending().
int MemorySaleQueue::pendingCount() const {
    int n = 0;
    d_->rows.forEach([&](const SaleRowKey&, const SaleRef& r) {
        const Sale& s = r->head();
        if (!s.cloudSynced && !r->shopId().isEmpty() && !DemoShop::isDemo(s.storeId)) ++n;
    });
    return n;
}

QList<Sale> MemorySaleQueue::needingStockApplied(bool withVoided) const {
    const platform::DateTime now = d_->clock->nowUtc();
    QList<Sale> out;
    d_->rows.forEach([&](const SaleRowKey&, const SaleRef& r) {
        const Sale& s = r->head();
        // Sales already marked, voided ones unless asked for, those sold by the demo user and
        // those without a shop owe nothing here. Demo shops count just for their current day.
        if (s.stockApplied || (!withVoided && s.status == SaleStatus::voided) ||
            s.soldBy == QLatin1String("demo") || r->shopId().isEmpty())
            return;
        if (DemoShop::isDemo(s.storeId) && !DemoShop::isCurrentDay(s.storeId, now)) return;
        if (r->unreadable()) return;
        out.append(r->sale());
    });
    return out;
}

QCoro::Task<void> MemorySaleQueue::markStockApplied(QString saleId, QString storeId) {
    auto d = d_;
    const auto k = d->resolveKey(saleId, storeId);
    if (!k) co_return;
    // A counted copy of the record: s refers into it, and put replaces the entry in rows.
    const SaleRef row = *d->rows.find(*k);
    const Sale& s = row->head();
    d->put(withFlags(row, s.cloudSynced, true, s.receiptPrinted));
    d->notify();
    d->schedulePersist();
}

QCoro::Task<void> MemorySaleQueue::markSynced(QString saleId, QString storeId, Sale uploaded) {
    auto d = d_;
    const auto k = d->resolveKey(saleId, storeId);
    if (!k) co_return;
    const SaleRef row = *d->rows.find(*k);
    // The mark applies to the content that was uploaded. If the sale was edited while its upload
    // ran, the two differ, the mark is not set, and the newer content stays waiting for upload.
    if (!sameUpload(row, makeSaleRef(std::move(uploaded)))) co_return;
    const Sale& s = row->head();
    d->put(withFlags(row, true, s.stockApplied, s.receiptPrinted));
    d->notify();
    d->schedulePersist();
}

void MemorySaleQueue::discardExpiredDemo(const QString& storeId) {
    if (!DemoShop::isDemo(storeId)) return;
    // Keys are gathered first because remove changes rows, which must not happen during the walk.
    // Rows of another demo shop of the same day are kept.
    QList<SaleRowKey> expired;
    d_->rows.forEach([&](const SaleRowKey& k, const SaleRef& r) {
        const QString& id = r->head().storeId;
        if (DemoShop::isDemo(id) && id != storeId && !DemoShop::sameDay(id, storeId))
            expired.append(k);
    });
    for (const auto& k : expired) d_->remove(k);
    if (expired.isEmpty()) return;
    d_->notify();
    d_->schedulePersist();
}

}  // namespace korvanta
