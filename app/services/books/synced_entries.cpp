/*
 * Keeps one shop's ledger in memory, on the device and in the cloud, taking a write locally first
 * and sending it later. put and remove stamp an entry with a new revision, place it in both
 * entries and pending, save the record and start a push. Pushed, pulled and watched cloud maps all
 * come in through merge with pending on top, so a local change not yet confirmed survives them. A
 * load must succeed before any of this starts. The state sits in an Impl that coroutines may keep
 * beyond the engine's life; its disposed flag ends pushes and notices.
 */
#include "app/services/books/synced_entries.h"

#include <QPointer>
#include <algorithm>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/durable_text.h"
#include "app/services/books/ledger_entries.h"
#include "app/services/books/synced_entries_cloud.h"
#include "app/services/sync/cloud_retry.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/change_notifier.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;

// Coroutines hold the Impl by shared_ptr, never the engine; the owner is
// let go when the engine is destroyed.
struct SyncedEntries::Impl {
    EngineContext* ctx = nullptr;
    // Read by coroutines that can outlive the engine, so the shape must outlive them as well.
    const SyncedEntriesShape* kind = nullptr;
    // Turns null by itself when the owner is destroyed, which notify() checks for.
    QPointer<platform::ChangeNotifier> owner;
    QString storeId;
    bool demo = false;
    std::unique_ptr<SyncedEntriesCloud> cloud;
    // Holds deleted entries too, as tombstones, so readers must tell them from live ones.
    Json entries = Json::object();
    // The entries still owed to the cloud, each a copy with the revision it was given when
    // changed.
    Json pending = Json::object();
    // Rises whenever entries is changed or replaced, even by an equal map, so a reader can tell
    // that something it worked out earlier may be stale.
    quint64 version = 0;
    std::shared_ptr<SyncedEntriesCloud::Watch> watch;
    // Kept apart from lastError, because a successful push clears that text while the watch still
    // has to be opened again.
    bool watchFailed = false;
    platform::ScopedTimer timer;
    bool disposed = false;
    bool syncing = false;
    bool loaded = false;
    std::optional<platform::SharedTask<void>> loadTask;
    // Runs device writes one after another, so an older record cannot land on top of a newer one.
    platform::SerialChain writes;
    std::optional<QString> lastError;
    qint64 lastRevisionUs = 0;

    Impl(EngineContext& c, const SyncedEntriesShape& k) : ctx(&c), kind(&k), timer(c.timers()) {}

    void setEntries(Json next) {
        entries = std::move(next);
        ++version;
    }
    void putEntry(const std::string& id, const Json& entry) {
        entries[id] = entry;
        pending[id] = entry;
        ++version;
    }
    void notify() const {
        if (owner && !disposed) owner->notifyListeners();
    }
    QString key() const { return QLatin1String(kind->keyPrefix) + storeId; }
    // Strictly increasing per ledger, so a change made within the same
    // microsecond as the one being pushed is never taken for it.
    QString nextRevision() {
        // With the last revision at 500 and the clock also at 500 the result is 501; if the clock
        // then steps back to 300, it is 502.
        lastRevisionUs = std::max(ctx->clock().nowUtc().micros(), lastRevisionUs + 1);
        return QString::number(lastRevisionUs);
    }
    void requireReady() const {
        // After a failed load lastError holds that failure's text, which is thrown; with no error
        // noted the general notReady text is used.
        if (!loaded || disposed) throw platform::StateError(lastError.value_or(kind->notReady()));
    }
    // Type and redacted text of the error; never the entries.
    void log(const char* step, std::exception_ptr error) const {
        platform::debugLog(QLatin1String(kind->logLabel) + QLatin1Char('.') + QLatin1String(step) +
                           QStringLiteral(": ") + platform::errorTypeName(error) +
                           QStringLiteral(": ") + cloudLogError(error));
    }
    // A cloud map (base) under the pending changes (overlay); what equals the
    // entries merged before is not read again.
    Json merge(Json base, Json overlay) const {
        // Compares against entries as it stands, so the result is built whole and only then given
        // to setEntries. It can throw, and entries is then unchanged.
        return mergeLedgerEntries(*kind->record, storeId, std::move(base), std::move(overlay),
                                  &entries);
    }

    static QCoro::Task<void> load(std::shared_ptr<Impl> d);
    static QCoro::Task<void> hydrate(std::shared_ptr<Impl> d);
    static QCoro::Task<void> persist(std::shared_ptr<Impl> d);
    static QCoro::Task<void> syncLoop(std::shared_ptr<Impl> d);
    static void startSync(const std::shared_ptr<Impl>& d);
    static void startWatch(const std::shared_ptr<Impl>& d);
    static void onCloudEntries(const std::shared_ptr<Impl>& d, const Json& received);
};

namespace {

// A refused write reads as the ledger's own text, so the sync texts can
// tell it from a cloud failure.
QCoro::Task<void> writeRecord(EngineContext* ctx, const SyncedEntriesShape* kind, QString key,
                              QString text) {
    std::exception_ptr failure;
    try {
        co_await writeDurableText(*ctx, key, text);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // The real cause is logged here, as the error thrown below carries only the ledger's text.
    platform::debugLog(QLatin1String(kind->logLabel) + QStringLiteral(".write: ") +
                       platform::errorTypeName(failure) + QStringLiteral(": ") +
                       cloudLogError(failure));
    throw platform::StateError(kind->localWriteFailed());
}

// The map under key of the stored record, taken out of it; an empty map
// only when missing. A member that is not a map (null included) makes the
// record unreadable: the device never wrote one.
Json takeStoredMap(Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end()) return Json::object();
    if (!it->is_object())
        throw platform::FormatError(
            QStringLiteral("ledger record %1: expected map, got %2")
                .arg(QLatin1String(key), QLatin1String(platform::jsonTypeName(*it))));
    // Moved, not copied, since the record is dropped afterwards; a key can therefore be taken only
    // once.
    return std::move(*it);
}

// A text of 65,535 characters is decoded on the event loop, one of 65,536 on a worker.
constexpr qsizetype kInlineDecodeChars = 64 * 1024;

struct StoredMaps {
    Json entries;
    Json pending;
};

// The stored record's maps, each merged onto nothing so that only this
// shop's valid entries remain; throws when the text cannot be read.
StoredMaps decodeRecord(const LedgerRecordKind& kind, const QString& storeId, const QString& text) {
    // Uses only its arguments and no Impl, so it can run on a worker. It answers both maps or
    // throws, so a half-read record never reaches the ledger.
    Json record = platform::jsonParse(text);
    if (!record.is_object())
        throw platform::FormatError(QStringLiteral("ledger record is not a map"));
    StoredMaps maps;
    maps.entries =
        mergeLedgerEntries(kind, storeId, Json::object(), takeStoredMap(record, "entries"));
    maps.pending =
        mergeLedgerEntries(kind, storeId, Json::object(), takeStoredMap(record, "pending"));
    return maps;
}

}  // namespace

// ---- lifecycle -------------------------------------------------------------------

SyncedEntries::SyncedEntries(EngineContext& ctx, QString storeId, const SyncedEntriesShape& kind,
                             platform::ChangeNotifier* owner,
                             std::unique_ptr<SyncedEntriesCloud> cloud)
    : d_(std::make_shared<Impl>(ctx, kind)) {
    d_->owner = owner;
    d_->storeId = std::move(storeId);
    d_->demo = DemoShop::isDemo(d_->storeId);
    // Without a cloud given, kind.document is dereferenced and must be set.
    d_->cloud = cloud ? std::move(cloud)
                      : std::make_unique<SyncedEntriesCloudDocument>(ctx, *kind.document);
}

SyncedEntries::~SyncedEntries() {
    // Coroutines may still hold the Impl after this, so it is marked disposed first and then loses
    // its owner.
    dispose();
    d_->owner = nullptr;
}

void SyncedEntries::dispose() {
    if (d_->disposed) return;
    // Set before the watch is cancelled, so a callback that arrives during the cancelling is
    // already ignored. A persist under way still finishes, as it does not look at this flag.
    d_->disposed = true;
    if (d_->watch) d_->watch->cancel();
    d_->watch.reset();
    d_->timer.cancel();
}

QCoro::Task<void> SyncedEntries::hydrate() { return Impl::hydrate(d_); }

QCoro::Task<void> SyncedEntries::Impl::hydrate(std::shared_ptr<Impl> d) {
    // The task is kept after it ends, so later calls share its outcome and a failed load is not
    // run again. load keeps its errors to itself; callers learn of them from requireReady.
    if (!d->loadTask) d->loadTask = platform::SharedTask<void>(load(d));
    co_await *d->loadTask;
}

QCoro::Task<void> SyncedEntries::Impl::load(std::shared_ptr<Impl> d) {
    std::exception_ptr failure;
    try {
        const std::optional<QString> text = co_await readDurableText(*d->ctx, d->key());
        if (text) {
            const LedgerRecordKind* record = d->kind->record;
            // The worker gets copies and a shared text, never the Impl, which belongs to the event
            // loop.
            const QString storeId = d->storeId;
            const auto stored = std::make_shared<const QString>(*text);
            std::function<StoredMaps()> decode = [record, storeId, stored] {
                return decodeRecord(*record, storeId, *stored);
            };
            // A year's ledger is a megabyte of JSON: read off the event loop.
            StoredMaps maps = stored->size() < kInlineDecodeChars
                                  ? decode()
                                  : co_await platform::onWorker<StoredMaps>(std::move(decode));
            // Nothing is overwritten here: put, remove and refresh wait for this load, and
            // syncLoop returns at once until loaded is set.
            d->setEntries(std::move(maps.entries));
            d->pending = std::move(maps.pending);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // loaded stays false, so a put that was waiting fails in requireReady.
    if (d->disposed) co_return;
    if (failure) {
        // Never ready, so nothing is ever written over the stored text.
        d->log("load", failure);
        d->lastError = d->kind->loadFailed();
        d->notify();
        co_return;
    }
    // A device with no stored text gets here too and starts with empty maps.
    d->loaded = true;
    d->notify();
    if (d->demo) co_return;
    startWatch(d);
    // The timer belongs to the Impl, so a strong pointer in its callback would keep the Impl alive
    // for good.
    std::weak_ptr<Impl> weak = d;
    d->timer.startPeriodic(d->kind->tickMs, [weak] {
        auto s = weak.lock();
        if (!s || s->disposed) return;
        // Any noted error, a failed push included, reopens the watch on each tick; startSync then
        // tries again whatever is pending.
        if (s->lastError || s->watchFailed) startWatch(s);
        startSync(s);
    });
    // Sends what an earlier run left pending without waiting for the first tick.
    startSync(d);
}

// ---- reads -----------------------------------------------------------------------

const QString& SyncedEntries::storeId() const { return d_->storeId; }
bool SyncedEntries::loaded() const { return d_->loaded; }
bool SyncedEntries::isDisposed() const { return d_->disposed; }
std::optional<QString> SyncedEntries::lastError() const { return d_->lastError; }
// Demo entries gather in pending but are never pushed, so they are not shown as owed.
int SyncedEntries::pendingCount() const { return d_->demo ? 0 : int(d_->pending.size()); }
// A reference to the live map: the next change alters it, so copy what is needed across a wait.
const Json& SyncedEntries::entries() const { return d_->entries; }
const Json& SyncedEntries::pending() const { return d_->pending; }
quint64 SyncedEntries::version() const { return d_->version; }

// ---- writes ----------------------------------------------------------------------

QCoro::Task<void> SyncedEntries::Impl::persist(std::shared_ptr<Impl> d) {
    // The text is made before the first wait and so holds the state at the call. Both maps go into
    // one record, so an entry and its mark as pending are saved together.
    Json record = Json::object();
    record["entries"] = d->entries;
    record["pending"] = d->pending;
    const QString text = platform::jsonDump(record);
    EngineContext* ctx = d->ctx;
    const SyncedEntriesShape* kind = d->kind;
    const QString key = d->key();
    co_await d->writes.run([ctx, kind, key, text] { return writeRecord(ctx, kind, key, text); });
}

QCoro::Task<void> SyncedEntries::put(QString id, Json record) {
    // Keeps the state alive if the engine is destroyed during one of the waits below.
    std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    d->requireReady();
    const std::string key = id.toStdString();
    d->putEntry(key, liveLedgerEntry(*d->kind->record, id, d->storeId, d->nextRevision(),
                                     std::move(record)));
    // Listeners see the change before it is on the device. If the write then throws, the caller
    // gets the error, but the entry stays in memory and pending.
    d->notify();
    co_await Impl::persist(d);
    Impl::startSync(d);
}

QCoro::Task<void> SyncedEntries::remove(QString id) {
    std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    d->requireReady();
    const std::string key = id.toStdString();
    // An unknown id is no error. One already deleted is still found here and gets a new tombstone
    // with a later revision.
    if (!d->entries.contains(key)) co_return;
    // Marked, not erased: an erased entry would come back with the next cloud map that still has
    // it.
    d->putEntry(key, ledgerTombstone(id, d->storeId, d->nextRevision()));
    d->notify();
    co_await Impl::persist(d);
    Impl::startSync(d);
}

// ---- cloud -----------------------------------------------------------------------

QCoro::Task<void> SyncedEntries::sync() { return Impl::syncLoop(d_); }

void SyncedEntries::Impl::startSync(const std::shared_ptr<Impl>& d) {
    platform::detach(syncLoop(d), QLatin1String(d->kind->logLabel) + QStringLiteral(".sync"));
}

QCoro::Task<void> SyncedEntries::Impl::syncLoop(std::shared_ptr<Impl> d) {
    // A put made while a push runs ends here on syncing, but the running loop finds its entry in
    // pending on the next pass.
    if (d->demo || d->disposed || d->syncing || d->storeId.isEmpty() || !d->loaded ||
        d->pending.empty())
        co_return;
    d->syncing = true;
    std::exception_ptr failure;
    try {
        while (!d->pending.empty() && !d->disposed) {
            // A copy, since put and remove can change pending while the push is awaited.
            const Json batch = d->pending;
            Json pushed = co_await d->cloud->push(d->storeId, batch);
            if (d->disposed) {
                d->syncing = false;
                co_return;
            }
            // An entry changed while the push ran keeps its new revision
            // and goes in the next pass.
            for (auto it = batch.begin(); it != batch.end(); ++it) {
                // If A went out with revision 100 and was changed to 150 meanwhile, the two differ
                // and A stays for the next pass; had it still been 100, it would be erased as
                // confirmed.
                const auto now = d->pending.find(it.key());
                if (now != d->pending.end() && ledgerRevision(*now) == ledgerRevision(it.value()))
                    d->pending.erase(now);
            }
            // Confirmed entries have left pending by now, so the cloud's answer stands for them
            // and only newer local changes lie on top.
            d->setEntries(d->merge(std::move(pushed), d->pending));
            // Saved after each pass, so that a restart does not push confirmed entries again. A
            // failed write ends the loop through the same catch as a failed push.
            co_await persist(d);
        }
        if (d->pending.empty()) d->lastError.reset();
    } catch (...) {
        failure = std::current_exception();
    }
    d->syncing = false;
    if (d->disposed) co_return;
    if (failure) {
        d->log("push", failure);
        d->lastError = d->kind->notSynced(failure);
    }
    d->notify();
}

QCoro::Task<void> SyncedEntries::refresh() {
    std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    if (d->demo) co_return;
    d->requireReady();
    Impl::startWatch(d);
    // A failed push does not throw here but stays in lastError, so the pull below still runs.
    co_await Impl::syncLoop(d);
    if (d->disposed) co_return;
    std::exception_ptr failure;
    try {
        Json pulled = co_await d->cloud->pull(d->storeId);
        if (d->disposed) co_return;
        d->setEntries(d->merge(std::move(pulled), d->pending));
        if (d->pending.empty()) d->lastError.reset();
        co_await Impl::persist(d);
        d->notify();
    } catch (...) {
        failure = std::current_exception();
    }
    if (d->disposed) co_return;
    if (failure) {
        d->log("refresh", failure);
        d->lastError = d->kind->pullFailed(failure);
        d->notify();
    }
    // Also reached after a good pull: with entries still pending, the push's error was not cleared
    // and is thrown now.
    if (d->lastError) throw platform::StateError(*d->lastError);
}

void SyncedEntries::Impl::startWatch(const std::shared_ptr<Impl>& d) {
    if (d->demo || d->disposed || d->storeId.isEmpty()) return;
    if (d->watch) d->watch->cancel();
    d->watch.reset();
    d->watchFailed = false;
    std::weak_ptr<Impl> weak = d;
    // The callbacks are made before the Watch exists, so they share this box, filled once watch()
    // has returned. It is weak so that they do not keep their own subscription alive.
    auto watch = std::make_shared<std::weak_ptr<SyncedEntriesCloud::Watch>>();
    // Only the current subscription may change the ledger.
    auto current = [weak, watch]() -> std::shared_ptr<Impl> {
        auto s = weak.lock();
        // Callbacks of a replaced watch fail this comparison, and so does one that runs inside the
        // watch() call, while d->watch is still null.
        if (!s || s->disposed || !s->watch || s->watch != watch->lock()) return nullptr;
        return s;
    };
    d->watch = d->cloud->watch(
        d->storeId,
        [current](const Json& received) {
            if (auto s = current()) onCloudEntries(s, received);
        },
        [current](std::exception_ptr error) {
            auto s = current();
            if (!s) return;
            s->log("watch", error);
            s->watchFailed = true;
            s->lastError = s->kind->watchFailed();
            s->notify();
        });
    *watch = d->watch;
}

void SyncedEntries::Impl::onCloudEntries(const std::shared_ptr<Impl>& d, const Json& received) {
    Json merged;
    try {
        // Merged into a separate value, so an unreadable cloud map leaves the entries as they
        // were.
        merged = d->merge(received, d->pending);
    } catch (...) {
        d->log("watch", std::current_exception());
        d->lastError = d->kind->cloudUnreadable();
        d->notify();
        return;
    }
    d->setEntries(std::move(merged));
    // Entries still pending have not reached the cloud: a failure shown for
    // them stays (and refresh still fails with it) until a push confirms them.
    if (d->pending.empty()) d->lastError.reset();
    d->notify();
    // The Impl is passed as an argument because the lambda is a temporary: its captures would be
    // gone at the first wait, while arguments live in the coroutine's frame.
    platform::detach(
        [](std::shared_ptr<Impl> s) -> QCoro::Task<void> {
            try {
                co_await persist(s);
            } catch (...) {
                if (s->disposed) co_return;
                s->lastError = s->kind->localWriteFailed();
                s->notify();
            }
        }(d),
        QLatin1String(d->kind->logLabel) + QStringLiteral(".watch write"));
}

// ---- store face --------------------------------------------------------------------

SyncedEntriesStore::SyncedEntriesStore(EngineContext& ctx, QString storeId,
                                       const SyncedEntriesShape& shape,
                                       std::unique_ptr<SyncedEntriesCloud> cloud)
    : engine_(ctx, std::move(storeId), shape, this, std::move(cloud)) {}

SyncedEntriesStore::~SyncedEntriesStore() = default;

void SyncedEntriesStore::dispose() {
    if (engine_.isDisposed()) return;
    engine_.dispose();
    // Cuts whatever is connected to this object's signals, so listeners hear nothing more.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

QCoro::Task<void> SyncedEntriesStore::hydrate() { return engine_.hydrate(); }
int SyncedEntriesStore::pendingCount() const { return engine_.pendingCount(); }
const QString& SyncedEntriesStore::storeId() const { return engine_.storeId(); }
std::optional<QString> SyncedEntriesStore::lastError() const { return engine_.lastError(); }
bool SyncedEntriesStore::loaded() const { return engine_.loaded(); }
bool SyncedEntriesStore::isDisposed() const { return engine_.isDisposed(); }
const Json& SyncedEntriesStore::entries() const { return engine_.entries(); }
const Json& SyncedEntriesStore::pending() const { return engine_.pending(); }
quint64 SyncedEntriesStore::version() const { return engine_.version(); }

void SyncedEntriesStore::requireOwnShop(const QString& recordStoreId,
                                        const QString& notThisShop) const {
    // The ids are compared as they stand, without normalising, and a store with an empty id
    // accepts no record.
    if (engine_.storeId().isEmpty() || recordStoreId != engine_.storeId())
        throw platform::ArgumentError(notThisShop);
}

QCoro::Task<void> SyncedEntriesStore::put(QString id, Json record) {
    co_await engine_.put(std::move(id), std::move(record));
}

QCoro::Task<void> SyncedEntriesStore::remove(QString id) { co_await engine_.remove(std::move(id)); }

// sync ends without throwing and leaves a failure in lastError(), while refresh throws it to the
// caller.
QCoro::Task<void> SyncedEntriesStore::sync() { return engine_.sync(); }
QCoro::Task<void> SyncedEntriesStore::refresh() { return engine_.refresh(); }

}  // namespace korvanta
