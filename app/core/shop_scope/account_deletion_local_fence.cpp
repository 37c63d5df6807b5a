/*
 * Keeps data of deleted shops from being stored again on this device. install writes one marker
 * per shop, isFenced reads it back, and known_ remembers the fenced ids; nothing here removes one.
 * resolve uses the markers to pass a value on, replace it by a cleaned one or refuse it with an
 * AccountDeletionException. deletionGuardedSetString sends a preference write through that guard.
 */
#include "app/core/shop_scope/account_deletion_local_fence.h"

#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_alive.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {
AccountDeletionException fenceError(const char* code) {
    return AccountDeletionException(QString::fromLatin1(code));
}
}  // namespace

AccountDeletionLocalFence::AccountDeletionLocalFence(platform::EngineContext& ctx) : ctx_(ctx) {}

AccountDeletionFenceStorage& AccountDeletionLocalFence::storage() {
    // Created on first use and then kept, so constructing the fence opens no storage.
    if (!storage_) storage_ = createLocalShopCloudScopeStorage(ctx_);
    return *storage_;
}

QCoro::Task<bool> AccountDeletionLocalFence::isFenced(QString id) {
    // Only fenced ids are cached. An unfenced shop is read again on each call, so a marker written
    // later is still seen.
    if (known_.contains(id)) co_return true;
    const auto v = co_await storage().read(QLatin1String(kMarkerPrefix) + id);
    if (!v) co_return false;
    // An unexpected marker value fails the call; answering false would let a fenced shop's data
    // through.
    if (*v != QLatin1String(kMarkerValue)) throw fenceError("local_fence_unreadable");
    known_.insert(id);
    co_return true;
}

// Looks at key names only, so a marker with an unreadable value counts as well.
QCoro::Task<bool> AccountDeletionLocalFence::anyMarkers() {
    if (!known_.isEmpty()) co_return true;
    const QStringList keys = co_await storage().keys();
    for (const QString& k : keys)
        if (k.startsWith(QLatin1String(kMarkerPrefix))) co_return true;
    co_return false;
}

QCoro::Task<QSet<QString>> AccountDeletionLocalFence::fencedAmong(QSet<QString> shops) {
    QStringList ordered = shops.values();
    ordered.sort();
    QSet<QString> fenced;
    for (const QString& id : ordered) {
        // install refuses such ids and so never writes a marker for them; they are skipped, not
        // reported.
        if (!AccountDeletionLocalCleanup::isValidStoreId(id)) continue;
        const bool isOn = co_await isFenced(id);
        if (isOn) fenced.insert(id);
    }
    co_return fenced;
}

QCoro::Task<QString> AccountDeletionLocalFence::resolve(QString key, QString value,
                                                        std::optional<QSet<QString>> given) {
    QSet<QString> scopes;
    if (given) {
        // The caller encoded the value; only the key itself is examined.
        scopes = AccountDeletionLocalCleanup::storeScopes(
            key, AccountDeletionLocalCleanup::isStructuredKey(key) ? QStringLiteral("[]") : value);
        // The caller's shops are added to those found from the key and do not replace them.
        scopes.unite(*given);
    } else {
        // The shortcut is for structured keys only; for other keys the scopes are always worked
        // out.
        bool quick = false;
        if (AccountDeletionLocalCleanup::isStructuredKey(key)) {
            const bool markers = co_await anyMarkers();
            quick = !markers;
        }
        if (quick) {
            // Nothing is fenced: the value only has to be readable.
            const QByteArray utf8 = value.toUtf8();
            if (!platform::Json::accept(utf8.constBegin(), utf8.constEnd()))
                throw fenceError("local_cleanup_data_unreadable");
            co_return value;
        }
        scopes = AccountDeletionLocalCleanup::storeScopes(key, value);
    }
    if (scopes.isEmpty()) co_return value;
    QSet<QString> fenced;
    QStringList ordered = scopes.values();
    ordered.sort();
    for (const QString& id : ordered) {
        const bool isOn = co_await isFenced(id);
        if (isOn) fenced.insert(id);
    }
    if (fenced.isEmpty()) co_return value;
    // Say the value concerns shops A and B and only A is fenced: the plan is asked about this one
    // pair with {A}. An entry for the key with a text replaces the value, an entry without one
    // refuses the write, and no entry leaves the value as it was.
    const CleanupPlan plan =
        AccountDeletionLocalCleanup::plan({{key, value}}, fenced, QStringLiteral("local-fence"));
    for (const auto& [k, v] : plan) {
        if (k != key) continue;
        if (!v) throw fenceError("store_deleted");
        co_return *v;
    }
    co_return value;
}

QCoro::Task<void> AccountDeletionLocalFence::install(const QSet<QString>& ids) {
    // All ids are checked before the first write, so one invalid id leaves no marker behind.
    for (const QString& id : ids)
        if (!AccountDeletionLocalCleanup::isValidStoreId(id))
            throw fenceError("invalid_local_cleanup_scope");
    QStringList ordered = ids.values();
    ordered.sort();
    co_await serialized([this, ordered]() -> QCoro::Task<void> {
        for (const QString& id : ordered) {
            const QString key = QLatin1String(kMarkerPrefix) + id;
            co_await storage().write(key, QLatin1String(kMarkerValue));
            // An id enters known_ only after its marker has been read back. If the second of three
            // fails, the first stays fenced; a repeated install just writes it again.
            const auto back = co_await storage().read(key);
            if (!back || *back != QLatin1String(kMarkerValue))
                throw fenceError("local_fence_not_saved");
            known_.insert(id);
        }
    });
}

QCoro::Task<void> AccountDeletionLocalFence::assertLocalWritable(const QString& id) {
    const bool fenced = co_await isFenced(id);
    if (fenced) throw fenceError("store_deleted");
}

QCoro::Task<void> AccountDeletionLocalFence::assertCloudWritable(const QString& id) {
    // The cloud scope is asked first, so its error is the one seen when both would refuse.
    co_await ctx_.get<LocalShopCloudScope>().requireCloud(id);
    co_await assertLocalWritable(id);
}

QCoro::Task<QSet<QString>> AccountDeletionLocalFence::fencedStores() {
    const QStringList keys = co_await storage().keys();
    const QString prefix = QLatin1String(kMarkerPrefix);
    for (const QString& k : keys) {
        if (!k.startsWith(prefix)) continue;
        const QString id = k.mid(prefix.size());
        // Unlike fencedAmong, a malformed id fails the whole call here, as the answer could
        // otherwise miss a fenced shop.
        if (!AccountDeletionLocalCleanup::isValidStoreId(id))
            throw fenceError("local_fence_unreadable");
        // Called for its effect: it checks the marker's value and adds the id to known_, which is
        // the answer.
        co_await isFenced(id);
    }
    // QCoro moves what co_return names: hand out a copy of the member.
    QSet<QString> copy = known_;
    co_return copy;
}

QCoro::Task<bool> deletionGuardedSetString(platform::EngineContext& ctx,
                                           platform::PreferenceStore& prefs, const QString& key,
                                           const QString& value,
                                           std::optional<QSet<QString>> scopes) {
    platform::PreferenceStore* store = &prefs;
    // The fence may answer after the engine went (its store with it): then
    // the write is dropped.
    co_return co_await ctx.get<AccountDeletionLocalFence>().guardedText(
        key, value,
        [store, alive = platform::engineAlive(ctx), key](QString text) -> QCoro::Task<bool> {
            // Tested before store is touched, since that pointer may no longer be valid once the
            // engine has ended.
            if (!alive->load(std::memory_order_acquire)) {
                platform::debugLog(
                    QStringLiteral("guarded preference write dropped: engine ended"));
                co_return false;
            }
            co_return co_await store->setString(key, text);
        },
        std::move(scopes));
}

}  // namespace korvanta
