/*
 * Keeps the notifications of all shops in one list in memory and carries each change to a text on
 * the device and to the shop's cloud list. A change waits for hydrate, edits the rows, calls
 * changed() to raise the version and tell listeners, and then asks the write lanes to cover that
 * version. A lane runs one write at a time, and one run can answer many requests. A pull replaces
 * a shop's rows with the merged ones and stores them through the same local lane. A failed local
 * write reaches the caller as an error, a failed push only the log.
 */
#include "app/services/notifications/notification_store.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <vector>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/durable_text.h"
#include "app/domain/store_id.h"
#include "app/services/notifications/system_notification_service.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::Json;

namespace {

// One kind of write (the local list, or one shop's push): a run takes the
// state as it is when it starts and answers every waiter that asked for a
// version it covers.
struct WriteLane {
    bool running = false;
    // The version at which the last successful run started. A request for this version or an older
    // one needs no new run.
    quint64 done = 0;
    // Each waiter with the version it needs to have written.
    std::vector<std::pair<quint64, platform::Completer<void>>> waiters;
};

QString localSaveMessage() { return QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"); }

// Stable, so rows created at the same instant keep the order they had.
void sortNewestFirst(QList<ShopNotification>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ShopNotification& a, const ShopNotification& b) {
                         return a.createdAt > b.createdAt;
                     });
}

}  // namespace

// Coroutines hold the Impl by shared_ptr; `owner` turns null when the store
// is destroyed.
struct NotificationStore::Impl {
    platform::EngineContext* ctx = nullptr;
    NotificationStore* owner = nullptr;

    QList<ShopNotification> rows;
    // The single load, shared by every caller; once set it is never started again.
    std::optional<platform::SharedTask<void>> hydrateTask;
    bool hydrated = false;
    // An unreadable stored list that could not be copied aside is never
    // written over.
    bool localBlocked = false;
    // Raised by every change of any shop. A change in one shop can therefore cost another shop a
    // push it did not need, but never makes it miss one.
    quint64 version = 0;
    // Each row's JSON text as last written, so a write encodes only what changed.
    QHash<QString, std::pair<ShopNotification, QString>> texts;
    std::shared_ptr<WriteLane> local = std::make_shared<WriteLane>();
    // Held by pointer, so a lane stays where it is for its running drain when the hash grows.
    QHash<QString, std::shared_ptr<WriteLane>> pushes;

    // Has to come after the rows are edited and before a write is requested: with the old version,
    // request() could find its lane already done and skip the write.
    void changed() {
        ++version;
        if (owner) owner->notifyListeners();
    }
    platform::PreferenceStore& prefs() const {
        return installedService<platform::PreferenceStore>(*ctx);
    }
    std::vector<Json> shopRows(const QString& id) const {
        std::vector<Json> out;
        for (const ShopNotification& n : rows)
            if (StoreId::normalized(n.storeId) == id) out.push_back(n.toJson());
        return out;
    }
    std::shared_ptr<WriteLane> pushLane(const QString& id) {
        auto& lane = pushes[id];
        if (!lane) lane = std::make_shared<WriteLane>();
        return lane;
    }
    // Not waited for, so a slow or failing system notification does not hold up the change itself.
    void offer(const ShopNotification& n) const {
        platform::detach(SystemNotificationService::instance(*ctx).show(n),
                         QStringLiteral("system notification"));
    }

    static QCoro::Task<void> hydrate(const std::shared_ptr<Impl>& d) {
        if (!d->hydrateTask) d->hydrateTask.emplace(runHydrate(d));
        return d->hydrateTask->get();
    }
    static QCoro::Task<void> runHydrate(std::shared_ptr<Impl> d);

    using Run = QCoro::Task<void> (*)(std::shared_ptr<Impl>, QString);
    static QCoro::Task<void> request(std::shared_ptr<Impl> d, std::shared_ptr<WriteLane> lane,
                                     Run run, QString id);
    static QCoro::Task<void> drain(std::shared_ptr<Impl> d, std::shared_ptr<WriteLane> lane,
                                   Run run, QString id);
    static QCoro::Task<void> writeLocal(std::shared_ptr<Impl> d, QString);
    static QCoro::Task<void> push(std::shared_ptr<Impl> d, QString id);

    static QCoro::Task<void> persistLocal(std::shared_ptr<Impl> d) {
        return request(d, d->local, &writeLocal, {});
    }
    static QCoro::Task<void> persistPush(std::shared_ptr<Impl> d, QString id) {
        return request(d, d->pushLane(id), &push, id);
    }
    // The device comes first: when the local write fails, the exception leaves here and no push is
    // requested. A blank shop id has no cloud list, so it is stored on the device alone.
    static QCoro::Task<void> persistFor(std::shared_ptr<Impl> d, QString id) {
        co_await persistLocal(d);
        if (!id.isEmpty()) co_await persistPush(d, id);
    }
    static QCoro::Task<void> applyPulled(std::shared_ptr<Impl> d, QString id, QSet<QString> known,
                                         ShopCloudSync::Rows merged);
};

// Ends as hydrated whatever happens, with the rows that could be read, so that callers waiting on
// it can go on.
QCoro::Task<void> NotificationStore::Impl::runHydrate(std::shared_ptr<Impl> d) {
    try {
        const std::optional<QString> text = d->prefs().getString(QLatin1String(kKey));
        if (text && !text->isEmpty()) {
            std::optional<Json> list;
            try {
                list.emplace(platform::jsonParse(*text));
            } catch (const std::exception&) {
            }
            // Text that does not parse and valid JSON that is not an array, such as {}, are
            // treated alike: the text is copied aside before a later write may replace it.
            if (!list || !list->is_array()) {
                const std::optional<QString> side = co_await keepDamagedText(
                    *d->ctx, QLatin1String(kKey), *text, QLatin1String(kLabel));
                if (!side) d->localBlocked = true;
            } else {
                const platform::DateTime now = d->ctx->clock().now();
                for (const Json& element : *list) {
                    if (!element.is_object()) continue;
                    try {
                        d->rows.append(ShopNotification::fromJson(element, now));
                    } catch (const std::exception&) {
                        // A row that does not read is left out, as an unknown one.
                    }
                }
            }
        }
    } catch (...) {
        platform::debugLog(QStringLiteral("notifications hydrate failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    sortNewestFirst(d->rows);
    // Set before changed(), so a listener that asks during the notification already sees the store
    // as hydrated. The version then stands at 1 while the lanes stand at 0, so the first request
    // does write.
    d->hydrated = true;
    d->changed();
}

// Finishes once a run that started at the present version or later has ended, and passes on that
// run's error.
QCoro::Task<void> NotificationStore::Impl::request(std::shared_ptr<Impl> d,
                                                   std::shared_ptr<WriteLane> lane, Run run,
                                                   QString id) {
    const quint64 want = d->version;
    if (lane->done >= want) co_return;
    platform::Completer<void> done;
    lane->waiters.emplace_back(want, done);
    // The waiter must be queued first: drain starts running at once and stops as soon as it finds
    // the queue empty.
    if (!lane->running) platform::detach(drain(d, lane, run, id), QStringLiteral("notifications"));
    co_await done;
}

QCoro::Task<void> NotificationStore::Impl::drain(std::shared_ptr<Impl> d,
                                                 std::shared_ptr<WriteLane> lane, Run run,
                                                 QString id) {
    lane->running = true;
    while (!lane->waiters.empty()) {
        // Read before the run, since rows changed while it is writing may not be in its text. If a
        // run starts at version 4 and a change makes it 5, the waiters for 4 are answered and the
        // one for 5 stays for the next round.
        const quint64 at = d->version;
        std::exception_ptr failure;
        try {
            co_await run(d, id);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failed run covers nobody: a later request runs again.
        if (!failure) lane->done = at;
        // The answered waiters are taken out of the lane first. Completing one may resume a
        // coroutine that queues a new request, which would upset an iterator still walking the
        // list.
        std::vector<platform::Completer<void>> ready;
        auto& waiters = lane->waiters;
        for (auto it = waiters.begin(); it != waiters.end();) {
            if (it->first <= at) {
                ready.push_back(it->second);
                it = waiters.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& c : ready) {
            if (failure)
                c.completeError(failure);
            else
                c.complete();
        }
    }
    // Nothing suspends between the empty check and this line, so a request cannot slip in and find
    // a drain that is about to stop.
    lane->running = false;
}

// A refused write fails every change it covers; memory keeps them, so the
// next write that lands stores them.
QCoro::Task<void> NotificationStore::Impl::writeLocal(std::shared_ptr<Impl> d, QString) {
    if (d->localBlocked) {
        platform::debugLog(
            QStringLiteral("notifications persist failed: unreadable stored list not kept"));
        throw platform::StateError(localSaveMessage());
    }
    bool written = false;
    try {
        QString text = QStringLiteral("[");
        QSet<QString> shops;
        // Built afresh, so the cached texts of rows that have left the list go with the old map.
        QHash<QString, std::pair<ShopNotification, QString>> texts;
        texts.reserve(d->rows.size());
        for (const ShopNotification& n : d->rows) {
            // The id finds the cached text, and the whole row must still be equal for it to be
            // reused. Marking one row as read thus encodes one row again and copies the others.
            const auto it = d->texts.constFind(n.id);
            const QString piece = it != d->texts.constEnd() && it->first == n
                                      ? it->second
                                      : platform::jsonDump(n.toJson());
            // The opening bracket alone has size 1, so the first row gets no comma and each later
            // one does.
            if (text.size() > 1) text += u',';
            text += piece;
            texts.insert(n.id, {n, piece});
            shops.insert(n.storeId);
        }
        text += u']';
        // Replaced before the write is known to land. That holds even if it is refused, because
        // each entry only pairs a row with its own encoding.
        d->texts = std::move(texts);
        written = co_await deletionGuardedSetString(*d->ctx, d->prefs(), QLatin1String(kKey), text,
                                                    shops);
        if (!written) platform::debugLog(QStringLiteral("notifications persist failed: refused"));
    } catch (...) {
        platform::debugLog(QStringLiteral("notifications persist failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    // Refusals and exceptions meet here, so the caller gets one message for both and the cause
    // stays in the log.
    if (!written) throw platform::StateError(localSaveMessage());
}

// Sends all rows the shop has when the run starts, not just the changed ones. As a failure is
// caught here, the lane counts the version as done and the waiters finish normally; a later push
// carries the same rows again.
QCoro::Task<void> NotificationStore::Impl::push(std::shared_ptr<Impl> d, QString id) {
    try {
        co_await ShopCloudSync::pushListDoc(*d->ctx, cloudDoc(id), d->shopRows(id));
    } catch (...) {
        platform::debugLog(QStringLiteral("notifications push failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
}

// Takes the merged rows as the shop's whole list. The ids in known are those held before the pull,
// which is how rows new to this device are told apart.
QCoro::Task<void> NotificationStore::Impl::applyPulled(std::shared_ptr<Impl> d, QString id,
                                                       QSet<QString> known,
                                                       ShopCloudSync::Rows merged) {
    const platform::DateTime now = d->ctx->clock().now();
    QList<ShopNotification> kept;
    QList<ShopNotification> raise;
    for (const Json& row : merged) {
        ShopNotification n;
        try {
            n = ShopNotification::fromJson(row, now);
        } catch (const std::exception&) {
            continue;
        }
        // Another shop's row must not get in: the removal below clears only this shop's rows, so a
        // stray one could end up in the list twice.
        if (n.id.isEmpty() || StoreId::normalized(n.storeId) != id) continue;
        // Only unread rows that are new here and recent enough are raised on the system, so a
        // first pull does not announce a long history. The window is in seconds and is scaled to
        // microseconds to match.
        if (!known.contains(n.id) && !n.read &&
            n.createdAt.microsTo(now) <= kRaiseWindowSec * 1000000)
            raise.append(n);
        kept.append(std::move(n));
    }
    // The old rows go and the new ones come without a suspension or a notification in between, so
    // listeners never see the shop half replaced.
    d->rows.removeIf(
        [&](const ShopNotification& n) { return StoreId::normalized(n.storeId) == id; });
    d->rows.append(kept);
    sortNewestFirst(d->rows);
    d->changed();
    // Saved before anything is shown: if the write fails, the exception leaves here and no row is
    // raised.
    co_await persistLocal(d);
    for (const ShopNotification& n : raise) d->offer(n);
}

NotificationStore::NotificationStore(platform::EngineContext& ctx) : d_(std::make_shared<Impl>()) {
    d_->ctx = &ctx;
    d_->owner = this;
}

NotificationStore::~NotificationStore() { d_->owner = nullptr; }

ShopListDoc NotificationStore::cloudDoc(const QString& storeId) {
    return {QLatin1String(kCollection), QLatin1String(kListField), QLatin1String(kLabel),
            QLatin1String(kSchema), storeId};
}

QString NotificationStore::newId() { return QStringLiteral("n_") + platform::uuidV4().left(10); }

QCoro::Task<void> NotificationStore::hydrate() { return Impl::hydrate(d_); }

bool NotificationStore::isHydrated() const { return d_->hydrated; }

QList<ShopNotification> NotificationStore::items() const { return d_->rows; }

QList<ShopNotification> NotificationStore::forStore(const QString& storeId) const {
    const QString id = StoreId::normalized(storeId);
    QList<ShopNotification> out;
    // Without this, a blank id would match rows whose own shop id is blank.
    if (id.isEmpty()) return out;
    for (const ShopNotification& n : d_->rows)
        if (StoreId::normalized(n.storeId) == id) out.append(n);
    return out;
}

int NotificationStore::unreadCount(const QString& storeId) const {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) return 0;
    int count = 0;
    for (const ShopNotification& n : d_->rows)
        if (!n.read && StoreId::normalized(n.storeId) == id) ++count;
    return count;
}

QCoro::Task<ShopNotification> NotificationStore::add(QString storeId, ShopNotificationType type,
                                                     QString title, QString body,
                                                     std::optional<double> amount, QString actor,
                                                     QString receiptNo) {
    // Keeps the state alive if the store is destroyed while this waits. After the first co_await
    // the code must go through d and not touch members of the store.
    const std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    ShopNotification n;
    n.id = newId();
    n.storeId = StoreId::normalized(storeId);
    n.type = type;
    n.title = std::move(title);
    n.createdAt = d->ctx->clock().now();
    n.body = std::move(body);
    n.amount = amount;
    n.actor = std::move(actor);
    n.receiptNo = std::move(receiptNo);
    n.read = false;
    d->rows.prepend(n);
    // The limit is for all shops together. With the list full, a new row pushes out the last one,
    // which may belong to another shop.
    if (d->rows.size() > kNotificationLimit) d->rows.resize(kNotificationLimit);
    d->changed();
    // Shown before the write, unlike rows that come from a pull, so the user sees it even if
    // saving fails.
    d->offer(n);
    co_await Impl::persistFor(d, n.storeId);
    co_return n;
}

QCoro::Task<void> NotificationStore::markRead(QString id) {
    const std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    for (ShopNotification& n : d->rows) {
        if (n.id != id) continue;
        // Already read, so there is no new version and nothing to write. An unknown id ends just
        // as quietly.
        if (n.read) co_return;
        n = n.readCopy();
        // Copied before changed(), because a listener may alter the rows and leave the reference n
        // invalid. For the same reason the loop returns after the wait and does not go on.
        const QString shop = StoreId::normalized(n.storeId);
        d->changed();
        co_await Impl::persistFor(d, shop);
        co_return;
    }
}

QCoro::Task<void> NotificationStore::markAllRead(QString storeId) {
    const std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return;
    bool any = false;
    for (ShopNotification& n : d->rows) {
        if (n.read || StoreId::normalized(n.storeId) != id) continue;
        n = n.readCopy();
        any = true;
    }
    // However many rows were marked, listeners are told once and one version is written; with none
    // marked, neither happens.
    if (!any) co_return;
    d->changed();
    co_await Impl::persistFor(d, id);
}

QCoro::Task<void> NotificationStore::clear(std::optional<QString> storeId) {
    const std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    // A blank id means the same as no id: every shop is cleared.
    if (storeId && !storeId->trimmed().isEmpty()) {
        const QString id = StoreId::normalized(*storeId);
        d->rows.removeIf(
            [&](const ShopNotification& n) { return StoreId::normalized(n.storeId) == id; });
        d->changed();
        co_await Impl::persistFor(d, id);
        co_return;
    }
    // Collected before the rows are cleared, since afterwards nothing tells which cloud lists have
    // to be emptied.
    QStringList shops;
    for (const ShopNotification& n : d->rows) {
        const QString id = StoreId::normalized(n.storeId);
        if (!id.isEmpty() && !shops.contains(id)) shops.append(id);
    }
    d->rows.clear();
    d->changed();
    co_await Impl::persistLocal(d);
    // One shop after another, each sending the rows it has by then. A failed local write has
    // already left this method, so the cloud lists are not touched in that case.
    for (const QString& id : shops) co_await Impl::persistPush(d, id);
}

QCoro::Task<ShopCloudSyncResult> NotificationStore::pullFromCloud(QString storeId) {
    const std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    const QString id = StoreId::normalized(storeId);
    // Taken before the pull starts, so that rows it brings are not mistaken for ones already here.
    QSet<QString> known;
    for (const ShopNotification& n : d->rows)
        if (StoreId::normalized(n.storeId) == id) known.insert(n.id);
    // The rows are handed over as a function and not a list, so the pull reads them as they stand
    // when it calls it, with changes made while it was waiting.
    const ShopCloudSyncResult result = co_await ShopCloudSync::pullListDoc(
        *d->ctx, cloudDoc(id), [d, id] { return d->shopRows(id); },
        [d, id, known](ShopCloudSync::Rows merged) {
            return Impl::applyPulled(d, id, known, std::move(merged));
        });
    co_return result;
}

}  // namespace korvanta
