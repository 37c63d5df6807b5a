#include "app/services/members/member_store.h"

#include <QPointer>
#include <QScopeGuard>
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/store_id.h"
#include "app/services/books/overtaken_merge.h"
#include "app/services/books/record_rows.h"
#include "app/services/books/shop_cloud_runs.h"
#include "app/services/members/member_cloud_payload.h"
#include "app/services/members/member_cloud_sync.h"
#include "app/services/members/member_join_cloud.h"
#include "app/services/sync/cloud_retry.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;

namespace {

using Key = books::ShopRowKey;  // (normalised shop, id)

QString norm(const QString& id) { return StoreId::normalized(id); }

// The in-memory identity of an event: its shop and id.
QString eventIdentity(const QString& shop, const QString& id) { return shop + QChar(0x1f) + id; }

template <typename E>
void sortNewestFirst(QList<E>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const E& a, const E& b) { return b.createdAt < a.createdAt; });
}

QString sortName(const Member& m) {
    const QString name = m.name.value_or(QString());
    return (name.isEmpty() ? m.phone : name).toLower();
}

// Sort keys are made once per member, not once per comparison.
QList<Member> sortedByName(const QList<Member>& list) {
    std::vector<std::pair<QString, qsizetype>> order;
    order.reserve(size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) order.push_back({sortName(list[i]), i});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<Member> out;
    out.reserve(list.size());
    for (const auto& entry : order) out.append(list[entry.second]);
    return out;
}

platform::PreferenceStore& prefsOf(EngineContext& ctx) {
    return installedService<platform::PreferenceStore>(ctx);
}

QString collectionOf(int kind) {
    switch (kind) {
        case 0:
            return QLatin1String(MemberStore::kMembersKey);
        case 1:
            return QLatin1String(MemberStore::kPointsKey);
        default:
            return QLatin1String(MemberStore::kCreditKey);
    }
}

bool isDeletedIn(const std::map<QString, Json>& deletions, const QString& shop, const QString& id) {
    const auto it = deletions.find(shop);
    if (it == deletions.end()) return false;
    const auto ids = it->second.find("deletedMemberIds");
    if (ids == it->second.end() || !ids->is_array()) return false;
    const Json wanted = platform::jsonText(id);
    return std::find(ids->begin(), ids->end(), wanted) != ids->end();
}

}  // namespace

// What changed, numbered, for patching lists made before: the last
// kChangeLog entries; entries numbered at or below floor may be missing.
constexpr size_t kChangeLog = 256;

template <typename T>
struct ChangeLog {
    std::deque<std::pair<quint64, T>> entries;
    quint64 count = 0;
    quint64 floor = 0;
    void note(const T& what) {
        entries.emplace_back(++count, what);
        if (entries.size() <= kChangeLog) return;
        floor = entries.front().first;
        entries.pop_front();
    }
    // Everything before now is unknown (a load replaced it all).
    void forget() {
        entries.clear();
        floor = ++count;
    }
    // What came after mark, or nothing when some of it is not kept.
    std::optional<std::vector<T>> since(quint64 mark) const {
        if (mark < floor) return std::nullopt;
        std::vector<T> out;
        for (auto it = entries.rbegin(); it != entries.rend() && it->first > mark; ++it)
            out.push_back(it->second);
        std::reverse(out.begin(), out.end());
        return out;
    }
};

struct MemberStore::State {
    EngineContext* ctx = nullptr;
    QPointer<MemberStore> owner;
    // The store's waits for a turn of the loop, ended with the store.
    std::shared_ptr<platform::WaitScope> waits =
        std::make_shared<platform::WaitScope>(QStringLiteral("member store closed"));

    std::map<Key, Member> members;
    QList<MemberPointsEvent> points;
    QList<MemberCreditEvent> credit;
    QSet<QString> pointIds;   // eventIdentity of every event in points
    QSet<QString> creditIds;  // the same for credit
    std::map<QString, Json> deletions;
    quint64 revision = 0;
    quint64 memberEdits = 0;  // counts every change to members, of any shop
    // The members changed and the events added, for the published lists.
    ChangeLog<Key> memberLog;
    ChangeLog<MemberPointsEvent> pointsLog;
    ChangeLog<MemberCreditEvent> creditLog;
    books::ShopSingleFlight<ShopCloudSyncResult> pulls;
    books::ShopChangeSeqs changeSeqs;
    // By shop, the pulls whose document was merged (a failed push after it
    // does not undo that).
    std::map<QString, quint64> mergedPulls;
    books::ShopRunChain pushes;
    bool hydrated = false;
    platform::SharedTask<void> hydrating;
    std::optional<ShopCloudSyncResult> lastSync;
    platform::SerialChain localWrites;

    // Rows changed in memory and not yet handed to a write, by shop.
    std::set<Key> dirtyMembers;
    std::map<Key, QString> dirtyPoints;  // texts: events never change once kept
    std::map<Key, QString> dirtyCredit;
    // Writes queued whose rows are taken only when their turn comes: until
    // then every later write takes its rows in its turn too, so that rows
    // reach the disk in the order they were taken.
    int snapshotsInTurn = 0;

    PullFn pull;
    PushFn push;
    PullPendingFn pullPending;
    MarkConsumedFn markConsumed;

    void notify() {
        if (owner) owner->notifyListeners();
    }
    bool isDeleted(const QString& shop, const QString& id) const {
        return isDeletedIn(deletions, shop, id);
    }
    void putMember(const Key& key, Member m) {
        const auto it = members.find(key);
        if (it != members.end() && it->second == m) return;
        members[key] = std::move(m);
        dirtyMembers.insert(key);
        ++memberEdits;
        memberLog.note(key);
    }
    void dropMember(const Key& key) {
        if (!members.erase(key)) return;
        dirtyMembers.insert(key);
        ++memberEdits;
        memberLog.note(key);
    }
    // text: the event's stored text when already made (off the event loop).
    template <typename E>
    static bool addEvent(QList<E>& list, QSet<QString>& ids, std::map<Key, QString>& dirtyRows,
                         const E& e, bool front, bool dirty, const QString* text = nullptr) {
        const Key key{norm(e.storeId), e.id};
        const QString k = eventIdentity(key.first, key.second);
        if (ids.contains(k)) return false;
        ids.insert(k);
        if (front)
            list.prepend(e);
        else
            list.append(e);
        if (dirty) dirtyRows[key] = text ? *text : platform::jsonDump(e.toJson());
        return true;
    }
    bool addPoints(const MemberPointsEvent& e, bool front, bool dirty = true) {
        if (!addEvent(points, pointIds, dirtyPoints, e, front, dirty)) return false;
        pointsLog.note(e);
        return true;
    }
    bool addCredit(const MemberCreditEvent& e, bool front, bool dirty = true) {
        if (!addEvent(credit, creditIds, dirtyCredit, e, front, dirty)) return false;
        creditLog.note(e);
        return true;
    }
    QList<Member> sortedMembers() const {
        QList<Member> out;
        out.reserve(qsizetype(members.size()));
        for (const auto& [key, m] : members) out.append(m);
        return sortedByName(out);
    }
};

namespace {

using State = MemberStore::State;
using StatePtr = std::shared_ptr<State>;

// ---- the local write -------------------------------------------------------------------

using RowWrite = books::RecordRowWrite<Member>;
using books::kLoopRows;

// What one write stores: the rows changed in memory when it was asked for.
struct Snapshot {
    QSet<QString> shops;
    std::map<QString, Json> deletions;  // of the given shops
    QList<RowWrite> rows;
    std::set<Key> members;  // handed over, put back when the write fails
    std::map<Key, QString> points;
    std::map<Key, QString> credit;
};

// The next turn of the event loop after its due timers (a zero timer of the
// engine's): a posted event would run before them. Goes on at once once the
// store went; a wait cut short by the store's end fails with its error.
QCoro::Task<void> nextTurn(StatePtr s) {
    if (!s->owner) co_return;
    co_await platform::yieldToLoop(s->ctx->timers(), s->waits);
}

// A loop slice checks its clock every this many rows.
constexpr int kSliceCheckRows = 64;

// Moves the shops' rows changed in memory into snap, in memory's order.
// With a slice it stops when the slice is spent and answers false: called
// again, it goes on with the rows still changed then.
bool takeRows(State& s, Snapshot& snap, const platform::LoopSlice* slice) {
    const QSet<QString>& shops = snap.shops;
    int rows = 0;
    auto spent = [&rows, slice] { return slice && ++rows % kSliceCheckRows == 0 && slice->due(); };
    const QString memberRows = collectionOf(0);
    // Dirty keys come in memory's order: a short walk finds the next one.
    auto m = s.members.end();
    for (auto it = s.dirtyMembers.begin(); it != s.dirtyMembers.end();) {
        if (!shops.contains(it->first)) {
            ++it;
            continue;
        }
        if (spent()) return false;
        int steps = 0;
        while (m != s.members.end() && m->first < *it && ++steps < 16) ++m;
        if (m == s.members.end() || m->first < *it || *it < m->first)
            m = s.members.lower_bound(*it);
        std::optional<Member> member;
        if (m != s.members.end() && m->first == *it) member = m->second;
        snap.rows.append({memberRows, QString(), *it, it->first, std::nullopt, std::move(member)});
        snap.members.insert(snap.members.end(), *it);
        it = s.dirtyMembers.erase(it);
    }
    auto take = [&](std::map<Key, QString>& dirty, std::map<Key, QString>& out, int kind) {
        const QString collection = collectionOf(kind);
        for (auto it = dirty.begin(); it != dirty.end();) {
            if (!shops.contains(it->first.first)) {
                ++it;
                continue;
            }
            if (spent()) return false;
            snap.rows.append(
                {collection, QString(), it->first, it->first.first, it->second, std::nullopt});
            out.insert(out.end(), *it);
            it = dirty.erase(it);
        }
        return true;
    };
    return take(s.dirtyPoints, snap.points, 1) && take(s.dirtyCredit, snap.credit, 2);
}

void takeDeletions(const State& s, Snapshot& snap) {
    for (const QString& shop : snap.shops)
        if (const auto it = s.deletions.find(shop); it != s.deletions.end())
            snap.deletions[shop] = it->second;
}

qsizetype dirtyRowCount(const State& s) {
    return qsizetype(s.dirtyMembers.size() + s.dirtyPoints.size() + s.dirtyCredit.size());
}

Snapshot takeSnapshot(State& s, const QSet<QString>& shops) {
    Snapshot snap;
    snap.shops = shops;
    takeDeletions(s, snap);
    // Runs on the event loop for every row a pull changed: texts are made
    // by the write.
    snap.rows.reserve(dirtyRowCount(s));
    takeRows(s, snap, nullptr);
    return snap;
}

// The same, a slice of the loop at a time. Taken in the write's own turn of
// the write chain, so that no other write's rows are taken between its
// slices and the rows reach the disk in the order they were taken.
QCoro::Task<void> takeSnapshotInSlices(StatePtr s, Snapshot* snap) {
    snap->rows.reserve(dirtyRowCount(*s));
    platform::LoopSlice slice;
    while (!takeRows(*s, *snap, &slice)) {
        co_await nextTurn(s);
        slice.restart();
    }
    takeDeletions(*s, *snap);
}

// A failed write leaves its rows for the next one.
void giveBack(State& s, const Snapshot& snap) {
    for (const Key& k : snap.members) s.dirtyMembers.insert(k);
    for (const auto& [k, t] : snap.points) s.dirtyPoints.emplace(k, t);
    for (const auto& [k, t] : snap.credit) s.dirtyCredit.emplace(k, t);
}

QCoro::Task<void> writeSnapshot(EngineContext* ctx, std::shared_ptr<const Snapshot> snap) {
    platform::PreferenceStore& prefs = prefsOf(*ctx);
    const QString deletionsKey = QLatin1String(MemberStore::kDeletionsKey);
    Json stored = Json::object();
    if (const auto text = prefs.getString(deletionsKey)) {
        if (auto parsed = platform::jsonTryParse(*text); parsed && parsed->is_object())
            stored = std::move(*parsed);
    }
    Json next = Json::object();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (!snap->shops.contains(norm(platform::qstr(it.key())))) next[it.key()] = it.value();
    for (const auto& [shop, record] : snap->deletions) next[shop.toStdString()] = record;
    const bool present = prefs.containsKey(deletionsKey);
    if (next != stored || (!present && !snap->deletions.empty())) {
        const bool ok =
            co_await deletionGuardedSetString(*ctx, prefs, deletionsKey, platform::jsonDump(next));
        if (!ok) throw platform::StateError(MemberStore::deletionsWriteMessage());
    }
    // The rows stay the snapshot's: the write holds it while it runs.
    co_await books::writeRecordRows<Member>(
        ctx, snap->shops, std::shared_ptr<const QList<RowWrite>>(snap, &snap->rows),
        MemberStore::localWriteMessage());
}

// One step of the engine's member write chain, on a reloaded store.
template <typename F>
QCoro::Task<void> queueLocalWrite(StatePtr s, F step) {
    EngineContext* ctx = s->ctx;
    co_await s->localWrites.run([ctx, step = std::move(step)]() -> QCoro::Task<void> {
        return platform::runOwned([ctx, step]() -> QCoro::Task<void> {
            co_await prefsOf(*ctx).reload();
            co_await step();
        });
    });
}

// The member rows' writes, for the engine's write of changed rows.
struct MemberRowWrites {
    using Snapshot = korvanta::Snapshot;
    StatePtr s;
    QSet<QString> shops;

    qsizetype dirtyRows() const { return dirtyRowCount(*s); }
    int& waitingTakes() { return s->snapshotsInTurn; }
    Snapshot empty() const {
        Snapshot snap;
        snap.shops = shops;
        return snap;
    }
    Snapshot take() { return takeSnapshot(*s, shops); }
    QCoro::Task<void> takeInSlices(Snapshot* snap) { return takeSnapshotInSlices(s, snap); }
    QCoro::Task<void> write(std::shared_ptr<const Snapshot> snap) {
        return writeSnapshot(s->ctx, std::move(snap));
    }
    void giveBack(const Snapshot& snap) { korvanta::giveBack(*s, snap); }
    qsizetype rowsOf(const Snapshot& snap) const { return snap.rows.size(); }
    template <typename F>
    QCoro::Task<void> queue(F step) {
        return queueLocalWrite(s, std::move(step));
    }
};

QCoro::Task<void> persistLocalOnly(StatePtr s, QSet<QString> storeIds) {
    QSet<QString> shops;
    for (const QString& id : storeIds) {
        const QString shop = norm(id);
        if (shop.isEmpty()) throw platform::StateError(MemberStore::noShopMessage());
        shops.insert(shop);
    }
    co_await books::writeChangedRows(std::make_shared<MemberRowWrites>(MemberRowWrites{s, shops}),
                                     QStringLiteral("member"));
}

// ---- payload and merge -----------------------------------------------------------------

// What a shop's payload is built from, copied on the event loop (the
// histories are shared, not copied) and read on a worker.
struct ShopView {
    QString shop;
    QList<Member> members;  // of the shop, unsorted
    QList<MemberPointsEvent> points;
    QList<MemberCreditEvent> credit;
    std::optional<Json> deletion;
    // The change logs' counts when the histories were taken.
    quint64 pointsAt = 0;
    quint64 creditAt = 0;
    // Built on the event loop: a worker's round trip costs more.
    bool isSmall() const { return members.size() + points.size() + credit.size() < 1000; }
};

// Takes the store's histories into the view, shared, not copied.
void takeHistories(const State& s, ShopView& v) {
    v.points = s.points;
    v.credit = s.credit;
    v.pointsAt = s.pointsLog.count;
    v.creditAt = s.creditLog.count;
}

ShopView viewOf(const State& s, const QString& shop) {
    ShopView v;
    v.shop = shop;
    // Members are ordered by shop first: only the shop's run is visited.
    const auto from = s.members.lower_bound(Key{shop, QString()});
    auto to = from;
    qsizetype count = 0;
    for (; to != s.members.end() && to->first.first == shop; ++to) ++count;
    v.members.reserve(count);
    for (auto it = from; it != to; ++it) v.members.append(it->second);
    takeHistories(s, v);
    if (const auto it = s.deletions.find(shop); it != s.deletions.end()) v.deletion = it->second;
    return v;
}

// The same, copied a slice of the loop at a time; the histories as they
// stand after the last slice. A change between slices may be half in it:
// for the published lists only, whose change notice publishes them again.
QCoro::Task<void> fillViewInSlices(StatePtr s, std::shared_ptr<ShopView> v) {
    const QString shop = v->shop;
    platform::LoopSlice slice;
    // Room for every member at once: growing the list would move all of it
    // in one step of the loop.
    v->members.reserve(qsizetype(s->members.size()));
    auto it = s->members.lower_bound(Key{shop, QString()});
    int rows = 0;
    while (it != s->members.end() && it->first.first == shop) {
        v->members.append(it->second);
        if (++rows % kSliceCheckRows != 0 || !slice.due()) {
            ++it;
            continue;
        }
        // Members may go meanwhile: the walk goes on after the last key.
        const Key last = it->first;
        co_await nextTurn(s);
        slice.restart();
        it = s->members.upper_bound(last);
    }
    takeHistories(*s, *v);
    if (const auto d = s->deletions.find(shop); d != s->deletions.end()) v->deletion = d->second;
}

// The shop's view: of a small store before the call returns, of a large one
// in slices.
QCoro::Task<std::shared_ptr<const ShopView>> viewInTurns(StatePtr s, QString shop) {
    if (s->members.size() + size_t(s->points.size() + s->credit.size()) < size_t(kLoopRows))
        co_return std::make_shared<const ShopView>(viewOf(*s, shop));
    auto v = std::make_shared<ShopView>();
    v->shop = shop;
    co_await fillViewInSlices(s, v);
    co_return v;
}

// Drops a view whose worker is done with it. Histories it still shares with
// the store lose their reference here, at once: were it dropped later on a
// worker, the store's next new event would copy the whole history on the
// event loop. The rest is freed on a worker.
void releaseView(const State& s, std::shared_ptr<const ShopView> view) {
    auto v = std::const_pointer_cast<ShopView>(std::move(view));
    if (v.use_count() == 1) {
        if (v->points.isSharedWith(s.points)) v->points = {};
        if (v->credit.isSharedWith(s.credit)) v->credit = {};
    }
    platform::freeOnWorker(std::move(v));
}

// The device payload of the shop. Every row names the shop in its
// normalised form: the merge keeps only such rows, and a row stored with
// the country-code form would otherwise never reach the cloud.
Json payloadOf(const ShopView& v) {
    const QString& shop = v.shop;
    const Json storeId = platform::jsonText(shop);
    Json members = Json::array();
    Json ids = Json::array();
    for (const Member& m : sortedByName(v.members)) {
        Json row = m.toJson();
        row["storeId"] = storeId;
        members.push_back(std::move(row));
        ids.push_back(platform::jsonText(m.id));
    }
    Json points = Json::array();
    for (const auto& e : v.points)
        if (norm(e.storeId) == shop) {
            Json row = e.toJson();
            row["storeId"] = storeId;
            points.push_back(std::move(row));
        }
    Json credit = Json::array();
    for (const auto& e : v.credit)
        if (norm(e.storeId) == shop) {
            Json row = e.toJson();
            row["storeId"] = storeId;
            credit.push_back(std::move(row));
        }
    if (members.empty() && points.empty() && credit.empty()) return Json::object();
    Json out = Json::object();
    out["members"] = std::move(members);
    out["memberIds"] = std::move(ids);
    if (v.deletion) {
        out["deletedMemberIds"] = v.deletion->value("deletedMemberIds", Json::array());
        out["memberAliases"] = v.deletion->value("memberAliases", Json::object());
    }
    out["pointsHistory"] = std::move(points);
    out["creditHistory"] = std::move(credit);
    return out;
}

// Beyond this many new events the history is made again whole, on a
// worker, instead of each being put in its place.
constexpr qsizetype kPlacedEvents = 64;

// A history with many new events added, sorted newest first, made on a
// worker from the one of a view: the event loop only swaps it in.
template <typename E>
struct BulkEvents {
    quint64 at = 0;  // the change log's count of the history it was made from
    bool added = false;
    QList<E> list;
    QSet<QString> ids;
    std::map<Key, QString> rows;  // the new events' texts
};

// The identities are made again from the held list (the store's are those
// of its list): sharing the store's set would copy it on the event loop at
// the next new event.
template <typename E>
std::optional<BulkEvents<E>> bulkOf(const QList<E>& held, quint64 at, const QList<E>& given,
                                    const QStringList& texts) {
    if (given.size() <= kPlacedEvents) return std::nullopt;
    BulkEvents<E> out;
    out.at = at;
    out.list.reserve(held.size() + given.size());
    out.list.append(held);
    out.ids.reserve(held.size() + given.size());
    for (const E& e : held) out.ids.insert(eventIdentity(norm(e.storeId), e.id));
    for (qsizetype i = 0; i < given.size(); ++i) {
        const E& e = given[i];
        Key key{norm(e.storeId), e.id};
        const QString k = eventIdentity(key.first, key.second);
        if (out.ids.contains(k)) continue;
        out.ids.insert(k);
        out.list.append(e);
        out.rows.emplace(std::move(key), texts[i]);
        out.added = true;
    }
    // As the sort on the event loop would: held events first among equals.
    if (out.added) sortNewestFirst(out.list);
    // Room for the events the loop prepends, as a load makes it.
    if (!out.list.isEmpty()) {
        out.list.prepend(out.list.first());
        out.list.removeFirst();
    }
    return out;
}

// The merge of a cloud payload with the device's, read into records; pure.
struct PreparedMerge {
    Json deletion;
    bool differs = false;
    bool needsWrite = false;
    QList<Member> members;
    // Of the merged events, those the view did not hold, with their texts.
    QList<MemberPointsEvent> points;
    QList<MemberCreditEvent> credit;
    QStringList pointTexts;
    QStringList creditTexts;
    // When narrowed: what applying it changes in the view's members, sorted
    // by id, with the synced flag already set.
    bool narrowed = false;
    QStringList gone;
    QList<Member> changed;
    // Many new events: the histories with them, made on a worker.
    std::optional<BulkEvents<MemberPointsEvent>> bulkPoints;
    std::optional<BulkEvents<MemberCreditEvent>> bulkCredit;
};

// Drops the events the view already holds (the store keeps every event it
// once held) and makes the texts of the others.
template <typename E>
void keepNew(QList<E>& given, QStringList& texts, const QList<E>& held, const QString& shop) {
    QSet<QString> known;
    for (const E& e : held)
        if (norm(e.storeId) == shop) known.insert(e.id);
    QList<E> fresh;
    for (E& e : given) {
        if (known.contains(e.id)) continue;
        texts.append(platform::jsonDump(e.toJson()));
        fresh.append(std::move(e));
    }
    given = std::move(fresh);
}

template <typename E>
QList<E> readEvents(const Json& rows, const QString& shop, const platform::DateTime& now) {
    QList<E> out;
    if (!rows.is_array()) return out;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        Json copy = row;
        copy["storeId"] = platform::jsonText(shop);
        try {
            E e = E::fromJson(copy, now);
            if (!e.id.isEmpty()) out.append(std::move(e));
        } catch (...) {
            platform::debugLog(QStringLiteral("member event row skipped: ") +
                               platform::errorTypeName(std::current_exception()));
        }
    }
    return out;
}

PreparedMerge prepareMerge(const ShopView& view, const Json& cloud, const platform::DateTime& now) {
    const QString& shop = view.shop;
    const Json merged = mergeMemberCloudPayload(shop, cloud, payloadOf(view));
    PreparedMerge out;
    out.deletion = Json::object();
    out.deletion["deletedMemberIds"] = merged.value("deletedMemberIds", Json::array());
    out.deletion["memberAliases"] = merged.value("memberAliases", Json::object());
    out.differs = memberPayloadFingerprint(merged) != memberPayloadFingerprint(cloud);
    QSet<QString> notedMembers;
    for (const Json& row : merged.value("members", Json::array())) {
        if (!row.is_object()) continue;
        Json copy = row;
        copy["storeId"] = platform::jsonText(shop);
        try {
            Member m = Member::fromJson(copy);
            if (m.id.isEmpty() || norm(m.storeId) != shop) continue;
            notedMembers.insert(m.id);
            out.members.append(std::move(m));
        } catch (...) {
            platform::debugLog(QStringLiteral("member row skipped: ") +
                               platform::errorTypeName(std::current_exception()));
        }
    }
    out.points = readEvents<MemberPointsEvent>(merged.value("pointsHistory", Json()), shop, now);
    out.credit = readEvents<MemberCreditEvent>(merged.value("creditHistory", Json()), shop, now);
    // The device's own rows the merge did not give back: the cloud needs them.
    out.needsWrite = out.differs;
    for (const Member& m : view.members)
        if (!notedMembers.contains(m.id)) out.needsWrite = true;
    auto lacks = [&shop](const auto& mine, const auto& given) {
        QSet<QString> ids;
        for (const auto& e : given) ids.insert(e.id);
        for (const auto& e : mine)
            if (norm(e.storeId) == shop && !ids.contains(e.id)) return true;
        return false;
    };
    if (!out.needsWrite) out.needsWrite = lacks(view.points, out.points);
    if (!out.needsWrite) out.needsWrite = lacks(view.credit, out.credit);
    keepNew(out.points, out.pointTexts, view.points, shop);
    keepNew(out.credit, out.creditTexts, view.credit, shop);
    return out;
}

QSet<QString> deletedIdsOf(const Json& deletion) {
    QSet<QString> deleted;
    if (const auto ids = deletion.find("deletedMemberIds");
        ids != deletion.end() && ids->is_array())
        for (const Json& id : *ids)
            if (id.is_string()) deleted.insert(platform::qstr(id.get<std::string>()));
    return deleted;
}

// Finds, off the event loop, the members the merge changes in the view: a
// pull of a large shop changes few of them.
void narrowToChanges(PreparedMerge& p, const ShopView& view, bool confirmed) {
    const QSet<QString> deleted = deletedIdsOf(p.deletion);
    QHash<QString, Member> held;
    held.reserve(view.members.size());
    for (const Member& m : view.members) {
        if (deleted.contains(m.id))
            p.gone.append(m.id);
        else
            held.insert(m.id, m);
    }
    for (const Member& given : std::as_const(p.members)) {
        Member m = given;
        const auto it = held.find(m.id);
        bool synced = true;
        if (!confirmed && it != held.end() && !it->cloudSynced) synced = !p.differs;
        m.cloudSynced = synced;
        if (it != held.end() && *it == m) continue;
        held.insert(m.id, m);
        p.changed.append(std::move(m));
    }
    // In the order of memory's keys, so that applying them walks the shop's
    // run once instead of searching it per member.
    std::stable_sort(p.changed.begin(), p.changed.end(),
                     [](const Member& a, const Member& b) { return a.id < b.id; });
    p.narrowed = true;
}

struct MergeOutcome {
    int count = 0;
    bool needsWrite = false;
};

// Puts members of one shop, sorted by id (those from first to last), into
// memory in one walk.
void putSorted(State& s, const QString& shop, const QList<Member>& sorted, qsizetype first = 0,
               qsizetype last = -1) {
    if (last < 0) last = sorted.size();
    if (first >= last) return;
    auto at = s.members.lower_bound(Key{shop, sorted[first].id});
    auto dirtyAt = s.dirtyMembers.lower_bound(Key{shop, sorted[first].id});
    for (qsizetype i = first; i < last; ++i) {
        const Member& m = sorted[i];
        while (at != s.members.end() && at->first.first == shop && at->first.second < m.id) ++at;
        Key key{shop, m.id};
        if (at != s.members.end() && at->first == key) {
            if (at->second == m) continue;
            at->second = m;
        } else {
            at = s.members.emplace_hint(at, key, m);
        }
        s.memberLog.note(key);
        dirtyAt = std::next(s.dirtyMembers.insert(dirtyAt, std::move(key)));
        ++s.memberEdits;
    }
}

void dropDeleted(State& s, const QString& shop, const PreparedMerge& p) {
    const QSet<QString> deleted = deletedIdsOf(p.deletion);
    std::vector<Key> gone;
    if (!deleted.isEmpty())
        for (auto it = s.members.lower_bound(Key{shop, QString()});
             it != s.members.end() && it->first.first == shop; ++it)
            if (deleted.contains(it->first.second)) gone.push_back(it->first);
    for (const Key& k : gone) s.dropMember(k);
}

// Merges the given members (those from first to last) into memory as they
// stand now.
void putGiven(State& s, const QString& shop, const PreparedMerge& p, bool confirmed,
              qsizetype first, qsizetype last) {
    for (qsizetype i = first; i < last; ++i) {
        Member m = p.members[i];
        const Key key{shop, m.id};
        bool synced = true;
        if (!confirmed) {
            const auto it = s.members.find(key);
            if (it != s.members.end() && !it->second.cloudSynced) synced = !p.differs;
        }
        m.cloudSynced = synced;
        s.putMember(key, std::move(m));
    }
}

// Merges the given members into memory as they stand now.
void applyMembers(State& s, const QString& shop, const PreparedMerge& p, bool confirmed) {
    dropDeleted(s, shop, p);
    putGiven(s, shop, p, confirmed, 0, p.members.size());
}

// Takes over a history made on a worker when the store's has not changed
// since its view; the one it replaces goes with bulk, freed on a worker.
template <typename E>
bool swapInBulk(QList<E>& list, QSet<QString>& ids, std::map<Key, QString>& dirtyRows,
                ChangeLog<E>& log, std::optional<BulkEvents<E>>& bulk) {
    if (!bulk || bulk->at != log.count) return false;
    if (!bulk->added) return true;
    std::swap(list, bulk->list);
    std::swap(ids, bulk->ids);
    if (dirtyRows.empty())
        dirtyRows.swap(bulk->rows);
    else
        for (auto& [key, text] : bulk->rows) dirtyRows[key] = std::move(text);
    log.forget();
    return true;
}

// Adds the merged events not yet held, keeping the list newest first: a few
// are put in their places (a cloud change of another till), many appended
// and the whole list sorted (a pull whose history changed meanwhile).
template <typename E>
void addEvents(QList<E>& list, QSet<QString>& ids, std::map<Key, QString>& dirtyRows,
               ChangeLog<E>& log, const QList<E>& given, const QStringList& texts) {
    if (given.size() > kPlacedEvents) {
        bool added = false;
        for (qsizetype i = 0; i < given.size(); ++i)
            added =
                State::addEvent(list, ids, dirtyRows, given[i], false, true, &texts[i]) || added;
        if (added) {
            sortNewestFirst(list);
            log.forget();
        }
        return;
    }
    for (qsizetype i = 0; i < given.size(); ++i) {
        const E& e = given[i];
        if (ids.contains(eventIdentity(norm(e.storeId), e.id))) continue;
        // After every event as new or newer, as a stable sort would put it.
        const auto at = std::upper_bound(
            list.cbegin(), list.cend(), e,
            [](const E& value, const E& held) { return held.createdAt < value.createdAt; });
        const qsizetype index = at - list.cbegin();
        State::addEvent(list, ids, dirtyRows, e, false, true, &texts[i]);
        list.move(list.size() - 1, index);
        log.note(e);
    }
}

// The merge's deletion record, gone members and events.
void applyHead(State& s, const QString& shop, PreparedMerge& p) {
    s.deletions[shop] = p.deletion;
    if (p.narrowed)
        for (const QString& id : p.gone) s.dropMember({shop, id});
    else
        dropDeleted(s, shop, p);
    if (!swapInBulk(s.points, s.pointIds, s.dirtyPoints, s.pointsLog, p.bulkPoints))
        addEvents(s.points, s.pointIds, s.dirtyPoints, s.pointsLog, p.points, p.pointTexts);
    if (!swapInBulk(s.credit, s.creditIds, s.dirtyCredit, s.creditLog, p.bulkCredit))
        addEvents(s.credit, s.creditIds, s.dirtyCredit, s.creditLog, p.credit, p.creditTexts);
}

MergeOutcome applyMerge(State& s, const QString& shop, PreparedMerge& p, bool confirmed) {
    applyHead(s, shop, p);
    if (p.narrowed)
        putSorted(s, shop, p.changed);
    else
        putGiven(s, shop, p, confirmed, 0, p.members.size());
    return {int(p.members.size()), p.needsWrite};
}

// The merge's members put a slice of the loop at a time; false when members
// changed on the loop between slices: the rest must be merged again.
QCoro::Task<bool> putInSlices(StatePtr s, QString shop, std::shared_ptr<PreparedMerge> p,
                              bool confirmed) {
    const qsizetype count = p->narrowed ? p->changed.size() : p->members.size();
    platform::LoopSlice slice;
    for (qsizetype first = 0; first < count;) {
        const qsizetype last = std::min(count, first + kSliceCheckRows);
        if (p->narrowed)
            putSorted(*s, shop, p->changed, first, last);
        else
            putGiven(*s, shop, *p, confirmed, first, last);
        first = last;
        if (first >= count || !slice.due()) continue;
        const quint64 revision = s->revision;
        const quint64 edits = s->memberEdits;
        co_await nextTurn(s);
        slice.restart();
        if (s->revision != revision || s->memberEdits != edits) co_return false;
    }
    co_return true;
}

// The histories with the merge's many new events, on a worker.
void prepareBulk(PreparedMerge& p, const ShopView& view) {
    p.bulkPoints = bulkOf(view.points, view.pointsAt, p.points, p.pointTexts);
    p.bulkCredit = bulkOf(view.credit, view.creditAt, p.credit, p.creditTexts);
}

using books::kMergeRetries;

// The merge of one shop's cloud document into memory, for the engine's
// loop that makes it again when memory moved meanwhile.
struct MemberMerge {
    using Outcome = MergeOutcome;
    StatePtr s;
    QString shop;
    std::shared_ptr<const Json> given;
    bool confirmed = false;
    platform::DateTime now;
    bool isSmall = false;
    // Set once the first merge is made: the document goes to a worker then.
    bool freeGiven = false;
    std::shared_ptr<PreparedMerge> prepared;

    quint64 revision() const { return s->revision; }
    quint64 edits() const { return s->memberEdits; }
    bool small() const { return isSmall; }

    QCoro::Task<void> prepare() {
        std::shared_ptr<const ShopView> view = co_await viewInTurns(s, shop);
        now = s->ctx->clock().now();
        const bool small = view->isSmall();
        isSmall = small;
        std::function<PreparedMerge()> make = [view, given = given, now = now, small,
                                               confirmed = confirmed]() {
            PreparedMerge p = prepareMerge(*view, *given, now);
            if (!small) {
                narrowToChanges(p, *view, confirmed);
                prepareBulk(p, *view);
            }
            return p;
        };
        prepared = std::make_shared<PreparedMerge>(
            small ? make() : co_await platform::onWorker<PreparedMerge>(std::move(make)));
        make = nullptr;
        freeGiven = !small;
        if (!small) releaseView(*s, std::move(view));
    }
    QCoro::Task<void> prepareAgain() {
        std::shared_ptr<const ShopView> fresh = co_await viewInTurns(s, shop);
        std::function<PreparedMerge()> redo = [fresh, given = given, now = now,
                                               confirmed = confirmed]() {
            PreparedMerge p = prepareMerge(*fresh, *given, now);
            narrowToChanges(p, *fresh, confirmed);
            prepareBulk(p, *fresh);
            return p;
        };
        // The merge made before holds the shop's members: freed on a worker.
        platform::freeOnWorker(std::move(prepared));
        prepared = std::make_shared<PreparedMerge>(
            co_await platform::onWorker<PreparedMerge>(std::move(redo)));
        redo = nullptr;
        releaseView(*s, std::move(fresh));
    }
    void prepareOnLoop() { *prepared = prepareMerge(viewOf(*s, shop), *given, now); }
    void forgetNarrowing() { prepared->narrowed = false; }
    Outcome applyOnLoop() { return applyMerge(*s, shop, *prepared, confirmed); }
    void applyAhead() { applyHead(*s, shop, *prepared); }
    QCoro::Task<bool> putRest() { return putInSlices(s, shop, prepared, confirmed); }
    Outcome outcome() const { return {int(prepared->members.size()), prepared->needsWrite}; }
    void dropPrepared() { platform::freeOnWorker(std::move(prepared)); }
    QCoro::Task<void> yieldTurn() { return nextTurn(s); }
};

// Prepares the merge on a worker and applies it; when memory changed
// meanwhile, the merge is made again from the memory of now.
// A confirmed merge overtaken by a local change is dropped instead: the
// change's own push carries it.
QCoro::Task<std::optional<MergeOutcome>> mergeCloudPayload(StatePtr s, QString shop, Json cloud,
                                                           bool confirmed) {
    MemberMerge merge{s, shop, std::make_shared<const Json>(std::move(cloud)), confirmed};
    // Freeing a shop's document and its view would stall the event loop.
    // The document goes to a worker once this is done with it: handed over
    // earlier, the copy kept here could be the last, dropped on the loop.
    const auto dropGiven = qScopeGuard([&merge] {
        if (merge.freeGiven)
            platform::freeOnWorker(std::const_pointer_cast<Json>(std::move(merge.given)));
    });
    co_return co_await books::mergeUntilStill(merge, confirmed);
}

// ---- push ------------------------------------------------------------------------------

QCoro::Task<void> runPush(StatePtr s, QString shop, platform::SharedTask<void> previous) {
    if (previous.isValid()) {
        try {
            co_await previous;
        } catch (...) {
        }
    }
    const quint64 before = s->revision;
    // A change between the view's slices moves the revision: its own push
    // follows, and this one's answer is not merged.
    std::shared_ptr<const ShopView> view = co_await viewInTurns(s, shop);
    std::function<Json()> build = [view]() { return payloadOf(*view); };
    Json payload = view->isSmall() ? build() : co_await platform::onWorker<Json>(std::move(build));
    build = nullptr;
    if (!view->isSmall()) releaseView(*s, std::move(view));
    if (payload.empty()) co_return;
    co_await s->ctx->get<AccountDeletionLocalFence>().assertCloudWritable(shop);
    Json merged = co_await s->push(shop, std::move(payload));
    if (s->revision != before) co_return;
    if (!co_await mergeCloudPayload(s, shop, std::move(merged), true)) co_return;
    co_await persistLocalOnly(s, {shop});
    s->notify();
}

QCoro::Task<void> pushStoreToCloud(StatePtr s, QString storeId, bool throwOnFailure = false) {
    const QString shop = norm(storeId);
    if (shop.isEmpty() || DemoShop::isDemo(shop)) co_return;
    platform::SharedTask<void> mine = s->pushes.append(
        shop, [&](platform::SharedTask<void> previous) { return runPush(s, shop, previous); });
    std::exception_ptr failure;
    try {
        co_await mine;
    } catch (...) {
        failure = std::current_exception();
    }
    s->pushes.release(shop, mine);
    if (!failure) co_return;
    platform::debugLog(QStringLiteral("members push failed: ") + cloudLogError(failure));
    s->lastSync = ShopCloudSyncResult::failure(ShopCloudSync::cloudErrorMessage(failure));
    if (throwOnFailure) std::rethrow_exception(failure);
}

QCoro::Task<void> persistAndPush(StatePtr s, QString storeId) {
    const QString shop = norm(storeId);
    if (shop.isEmpty()) throw platform::StateError(MemberStore::noShopMessage());
    ++s->revision;
    co_await persistLocalOnly(s, {shop});
    co_await pushStoreToCloud(s, shop);
}

// ---- hydrate ---------------------------------------------------------------------------

// Events of stored rows, newest first, with their identities.
template <typename E>
struct ParsedEvents {
    QList<E> list;
    QSet<QString> ids;
};

template <typename E>
ParsedEvents<E> parseEvents(const platform::PreferenceRows& rows, platform::DateTime now) {
    ParsedEvents<E> out;
    out.list.reserve(rows.rows.size());
    for (const auto& row : rows.rows) {
        const std::optional<Json> parsed = platform::jsonTryParse(row.text);
        if (!parsed || !parsed->is_object()) continue;
        try {
            E e = E::fromJson(*parsed, now);
            const QString id = eventIdentity(norm(e.storeId), e.id);
            if (out.ids.contains(id)) continue;
            out.ids.insert(id);
            out.list.append(std::move(e));
        } catch (...) {
            // An unreadable event stays stored and is left out.
        }
    }
    sortNewestFirst(out.list);
    // New events are prepended on the event loop: the room for them is made
    // here, or the first one would move the whole history there.
    if (!out.list.isEmpty()) {
        out.list.prepend(out.list.first());
        out.list.removeFirst();
    }
    return out;
}

template <typename E>
void loadEvents(ParsedEvents<E> parsed, QList<E>& list, QSet<QString>& ids,
                bool (State::*add)(const E&, bool, bool), State& s) {
    if (list.isEmpty() && ids.isEmpty()) {
        list = std::move(parsed.list);
        ids = std::move(parsed.ids);
        return;
    }
    for (const E& e : std::as_const(parsed.list)) (s.*add)(e, false, false);
    sortNewestFirst(list);
}

struct ParsedMember {
    Member member;
    QString shop;
};

struct ParsedMembers {
    QList<ParsedMember> members;
    QList<platform::PreferenceRow> fixes;  // rows whose stored code was not the phone's
    // The members as memory keeps them, and the deleted ones' keys: made on
    // the worker, so that the event loop only takes them over.
    std::map<Key, Member> byKey;
    std::set<Key> deleted;
};

// Moves the parsed members into their keyed forms.
void keyMembers(ParsedMembers& parsed, const std::map<QString, Json>& deletions) {
    for (ParsedMember& p : parsed.members) {
        Key key{p.shop, p.member.id};
        if (isDeletedIn(deletions, p.shop, p.member.id))
            parsed.deleted.insert(std::move(key));
        else
            parsed.byKey[std::move(key)] = std::move(p.member);
    }
    parsed.members.clear();
}

ParsedMembers parseMembers(const platform::PreferenceRows& rows) {
    ParsedMembers out;
    out.members.reserve(rows.rows.size());
    for (const auto& row : rows.rows) {
        std::optional<Json> parsed = platform::jsonTryParse(row.text);
        if (!parsed || !parsed->is_object()) continue;
        try {
            Member m = Member::fromJson(*parsed).withBarcode();
            const Json code = platform::jsonText(m.barcode);
            if (parsed->value("barcode", Json()) != code) {
                (*parsed)["barcode"] = code;
                out.fixes.append({row.key, platform::jsonDump(*parsed)});
            }
            QString shop = norm(m.storeId);
            out.members.append({std::move(m), std::move(shop)});
        } catch (...) {
            // An unreadable member stays stored and is left out.
        }
    }
    return out;
}

QCoro::Task<void> doHydrate(StatePtr s) {
    EngineContext* ctx = s->ctx;
    platform::PreferenceStore& prefs = prefsOf(*ctx);
    try {
        if (const auto text = prefs.getString(QLatin1String(MemberStore::kDeletionsKey))) {
            const std::optional<Json> parsed = platform::jsonTryParse(*text);
            if (!parsed || !parsed->is_object())
                throw platform::FormatError(QStringLiteral("member deletions"));
            for (auto it = parsed->begin(); it != parsed->end(); ++it)
                if (it.value().is_object()) s->deletions[platform::qstr(it.key())] = it.value();
        }
        bool readable = true;
        co_await queueLocalWrite(s, [ctx, &readable]() -> QCoro::Task<void> {
            for (int kind = 0; kind < 3 && readable; ++kind)
                readable = co_await books::migrateRecordText(ctx, collectionOf(kind),
                                                             MemberStore::localWriteMessage());
        });
        for (int kind = 0; kind < 3; ++kind) {
            // An older text that is not a list stops the load at its key.
            if (prefs.containsKey(collectionOf(kind))) break;
            platform::PreferenceCollection collection(prefs, collectionOf(kind));
            auto rows = std::make_shared<const platform::PreferenceRows>(
                co_await collection.readAll(platform::RowOrder::Insertion));
            const qsizetype count = rows->rows.size();
            const platform::DateTime now = s->ctx->clock().now();
            if (kind == 1) {
                auto parsed = co_await books::parseRecordRows<ParsedEvents<MemberPointsEvent>>(
                    count, [rows, now] { return parseEvents<MemberPointsEvent>(*rows, now); });
                loadEvents(std::move(parsed), s->points, s->pointIds, &State::addPoints, *s);
                platform::freeOnWorker(
                    std::const_pointer_cast<platform::PreferenceRows>(std::move(rows)));
                continue;
            }
            if (kind == 2) {
                auto parsed = co_await books::parseRecordRows<ParsedEvents<MemberCreditEvent>>(
                    count, [rows, now] { return parseEvents<MemberCreditEvent>(*rows, now); });
                loadEvents(std::move(parsed), s->credit, s->creditIds, &State::addCredit, *s);
                platform::freeOnWorker(
                    std::const_pointer_cast<platform::PreferenceRows>(std::move(rows)));
                continue;
            }
            const std::map<QString, Json> deletions = s->deletions;
            ParsedMembers parsed =
                co_await books::parseRecordRows<ParsedMembers>(count, [rows, deletions] {
                    ParsedMembers out = parseMembers(*rows);
                    keyMembers(out, deletions);
                    return out;
                });
            platform::freeOnWorker(
                std::const_pointer_cast<platform::PreferenceRows>(std::move(rows)));
            // A deleted member's row goes with the next write of its shop.
            s->dirtyMembers.insert(parsed.deleted.begin(), parsed.deleted.end());
            if (s->members.empty()) {
                s->members.swap(parsed.byKey);
            } else {
                for (auto& [key, m] : parsed.byKey) s->members[key] = std::move(m);
            }
            if (!parsed.byKey.empty())
                platform::freeOnWorker(
                    std::make_shared<std::map<Key, Member>>(std::move(parsed.byKey)));
            auto fixes = std::make_shared<QList<platform::PreferenceRow>>(std::move(parsed.fixes));
            if (!fixes->isEmpty()) {
                // Stored rows carry the phone's code from now on.
                co_await queueLocalWrite(s, [ctx, fixes]() -> QCoro::Task<void> {
                    platform::PreferenceCollection target(prefsOf(*ctx),
                                                          QLatin1String(MemberStore::kMembersKey));
                    const bool ok = co_await target.upsert(*fixes);
                    if (!ok) throw platform::StateError(MemberStore::barcodeWriteMessage());
                });
            }
        }
    } catch (...) {
        platform::debugLog(QStringLiteral("member hydrate stopped: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    s->hydrated = true;
    s->memberLog.forget();
    s->pointsLog.forget();
    s->creditLog.forget();
    s->notify();
}

QCoro::Task<void> ensureHydrated(StatePtr s) {
    if (s->hydrated) co_return;
    if (!s->hydrating.isValid()) s->hydrating = platform::SharedTask<void>(doHydrate(s));
    co_await s->hydrating;
}

// ---- pull ------------------------------------------------------------------------------

QCoro::Task<int> importPendingJoins(StatePtr s, QString storeId);

QCoro::Task<ShopCloudSyncResult> pullOnce(StatePtr s, QString shop) {
    co_await ensureHydrated(s);
    if (DemoShop::isDemo(shop)) co_return ShopCloudSyncResult{true, MemberStore::demoMessage(), 0};
    if (shop.isEmpty()) co_return ShopCloudSyncResult::failure(MemberStore::noShopMessage());
    ShopCloudSyncResult result;
    std::exception_ptr failure;
    try {
        Json cloud = co_await s->pull(shop);
        const MergeOutcome outcome = *co_await mergeCloudPayload(s, shop, std::move(cloud), false);
        ++s->mergedPulls[shop];
        s->notify();
        co_await persistLocalOnly(s, {shop});
        if (outcome.needsWrite) co_await pushStoreToCloud(s, shop, true);
        result = ShopCloudSyncResult::success(outcome.count);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            const int created = co_await importPendingJoins(s, shop);
            result.count += created;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        platform::debugLog(QStringLiteral("members pull failed: ") + cloudLogError(failure));
        result = ShopCloudSyncResult::failure(ShopCloudSync::cloudErrorMessage(failure));
    }
    s->lastSync = result;
    s->notify();
    co_return result;
}

QCoro::Task<MemberStore::ShopLists> shopListsOf(StatePtr s, QString shop) {
    if (shop.isEmpty()) co_return MemberStore::ShopLists();
    std::shared_ptr<const ShopView> view = co_await viewInTurns(s, shop);
    std::function<MemberStore::ShopLists()> make = [view]() {
        MemberStore::ShopLists lists;
        lists.members = sortedByName(view->members);
        for (const MemberPointsEvent& e : view->points)
            if (norm(e.storeId) == view->shop) lists.points.append(e);
        for (const MemberCreditEvent& e : view->credit)
            if (norm(e.storeId) == view->shop) lists.credit.append(e);
        return lists;
    };
    if (view->isSmall()) co_return make();
    MemberStore::ShopLists lists =
        co_await platform::onWorker<MemberStore::ShopLists>(std::move(make));
    make = nullptr;
    releaseView(*s, std::move(view));
    co_return lists;
}

// Changes beyond this many are not patched into published lists.
constexpr qsizetype kPatchedChanges = 64;

// New events in front of those shown, when none is older than the newest
// of those.
template <typename E>
std::optional<QList<E>> withNewFirst(const QList<E>& shown, QList<E> added) {
    if (added.isEmpty()) return shown;
    sortNewestFirst(added);
    if (!shown.isEmpty() && added.last().createdAt < shown.first().createdAt) return std::nullopt;
    added.reserve(added.size() + shown.size());
    added.append(shown);
    return added;
}

QCoro::Task<std::optional<MemberStore::ShopLists>> patchedListsOf(
    StatePtr s, QString shop, std::shared_ptr<const MemberStore::ShopLists> shown,
    MemberStore::ListsMark mark) {
    using Lists = MemberStore::ShopLists;
    if (shop.isEmpty() || !shown) co_return std::nullopt;
    const auto keys = s->memberLog.since(mark.members);
    const auto points = s->pointsLog.since(mark.points);
    const auto credit = s->creditLog.since(mark.credit);
    if (!keys || !points || !credit) co_return std::nullopt;
    // The shop's changed members as they stand now (none: gone).
    auto changed = std::make_shared<QHash<QString, std::optional<Member>>>();
    for (const Key& k : *keys) {
        if (k.first != shop) continue;
        const auto it = s->members.find(k);
        changed->insert(k.second,
                        it == s->members.end() ? std::nullopt : std::optional<Member>(it->second));
    }
    QList<MemberPointsEvent> newPoints;
    for (const MemberPointsEvent& e : *points)
        if (norm(e.storeId) == shop) newPoints.append(e);
    QList<MemberCreditEvent> newCredit;
    for (const MemberCreditEvent& e : *credit)
        if (norm(e.storeId) == shop) newCredit.append(e);
    if (changed->size() > kPatchedChanges || newPoints.size() > kPatchedChanges ||
        newCredit.size() > kPatchedChanges)
        co_return std::nullopt;
    if (changed->isEmpty() && newPoints.isEmpty() && newCredit.isEmpty()) co_return *shown;
    std::function<std::optional<Lists>()> patch = [shown, changed, newPoints,
                                                   newCredit]() -> std::optional<Lists> {
        Lists out;
        auto p = withNewFirst(shown->points, newPoints);
        auto c = withNewFirst(shown->credit, newCredit);
        if (!p || !c) return std::nullopt;
        out.points = std::move(*p);
        out.credit = std::move(*c);
        out.members = shown->members;
        qsizetype found = 0;
        for (qsizetype i = 0; i < out.members.size() && found < changed->size(); ++i) {
            const Member& was = std::as_const(out.members)[i];
            const auto it = changed->constFind(was.id);
            if (it == changed->cend()) continue;
            // A member gone or moved by a new name is a list made whole.
            if (!*it || sortName(**it) != sortName(was)) return std::nullopt;
            out.members[i] = **it;
            ++found;
        }
        // A member new to the list, likewise.
        if (found != changed->size()) return std::nullopt;
        return out;
    };
    std::optional<Lists> lists =
        co_await platform::onWorker<std::optional<Lists>>(std::move(patch));
    co_return lists;
}

QCoro::Task<int> importPendingJoins(StatePtr s, QString storeId) {
    if (DemoShop::isDemo(norm(storeId))) co_return 0;
    co_await ensureHydrated(s);
    const QString shop = norm(storeId);
    const QList<QPair<QString, Member>> requests = co_await s->pullPending(shop);
    if (requests.isEmpty()) co_return 0;
    QStringList collected;
    int created = 0;
    for (const auto& [docId, given] : requests) {
        if (norm(given.storeId) != shop) continue;
        bool samePhone = false;
        for (const auto& [key, m] : s->members)
            if (key.first == shop && m.phone == given.phone) samePhone = true;
        const Key key{shop, given.id};
        if (!samePhone && !s->members.count(key)) {
            s->putMember(key, given.withBarcode());
            ++created;
        }
        collected.append(docId);
    }
    if (collected.isEmpty()) co_return 0;
    ++s->revision;
    co_await persistLocalOnly(s, {shop});
    if (created > 0) s->notify();
    co_await pushStoreToCloud(s, shop, true);
    co_await s->markConsumed(collected);
    co_return created;
}

QCoro::Task<ShopCloudSyncResult> pullShop(StatePtr s, QString shop);
QCoro::Task<void> mergeChange(StatePtr s, QString shop, Json change);

}  // namespace

// ---- the store ---------------------------------------------------------------------------

MemberStore::MemberStore(EngineContext& ctx) : s_(std::make_shared<State>()) {
    s_->ctx = &ctx;
    s_->owner = this;
    EngineContext* c = &ctx;
    s_->pull = [c](QString id) { return MemberCloudSync::pull(*c, std::move(id)); };
    s_->push = [c](QString id, Json payload) {
        return MemberCloudSync::push(*c, std::move(id), std::move(payload));
    };
    s_->pullPending = [c](QString id) { return MemberJoinCloud::pullPending(*c, std::move(id)); };
    s_->markConsumed = [c](QStringList ids) {
        return MemberJoinCloud::markConsumed(*c, std::move(ids));
    };
}

MemberStore::~MemberStore() {
    s_->owner = nullptr;
    s_->waits->end();
}

QCoro::Task<void> MemberStore::hydrate() { return ensureHydrated(s_); }

bool MemberStore::isHydrated() const { return s_->hydrated; }

QList<Member> MemberStore::members() const { return s_->sortedMembers(); }

QList<Member> MemberStore::forStore(const QString& storeId) const {
    const QString shop = norm(storeId);
    if (shop.isEmpty()) return {};
    QList<Member> out;
    for (const Member& m : s_->sortedMembers())
        if (norm(m.storeId) == shop) out.append(m);
    return out;
}

QList<MemberPointsEvent> MemberStore::history() const { return s_->points; }

QList<MemberCreditEvent> MemberStore::creditHistory() const { return s_->credit; }

QCoro::Task<MemberStore::ShopLists> MemberStore::shopLists(QString storeId) const {
    return shopListsOf(s_, norm(storeId));
}

MemberStore::ListsMark MemberStore::listsMark() const {
    return {s_->memberLog.count, s_->pointsLog.count, s_->creditLog.count};
}

QCoro::Task<std::optional<MemberStore::ShopLists>> MemberStore::patchedShopLists(
    QString storeId, std::shared_ptr<const ShopLists> shown, ListsMark mark) const {
    return patchedListsOf(s_, norm(storeId), std::move(shown), mark);
}

std::optional<ShopCloudSyncResult> MemberStore::lastSyncResult() const { return s_->lastSync; }

QCoro::Task<void> MemberStore::upsertMember(Member member,
                                            std::optional<MemberPointsEvent> pointsEvent,
                                            std::optional<MemberCreditEvent> creditEvent) {
    StatePtr s = s_;
    const QString shop = norm(member.storeId);
    if (shop.isEmpty()) throw platform::StateError(noShopMessage());
    if ((pointsEvent &&
         (norm(pointsEvent->storeId) != shop || pointsEvent->memberId != member.id)) ||
        (creditEvent && (norm(creditEvent->storeId) != shop || creditEvent->memberId != member.id)))
        throw platform::StateError(eventMismatchMessage());
    co_await ensureHydrated(s);
    if (s->isDeleted(shop, member.id)) throw platform::StateError(mergedMemberMessage());
    Member::Changes changes;
    changes.updatedAt = s->ctx->clock().now();
    changes.cloudSynced = false;
    s->putMember({shop, member.id}, member.withBarcode().copyWith(changes));
    if (pointsEvent) s->addPoints(*pointsEvent, true);
    if (creditEvent) s->addCredit(*creditEvent, true);
    ++s->revision;
    s->notify();
    co_await persistAndPush(s, shop);
}

QCoro::Task<void> MemberStore::upsertMembers(QList<Member> list) {
    StatePtr s = s_;
    for (const Member& m : list)
        if (norm(m.storeId).isEmpty()) throw platform::StateError(noShopMessage());
    co_await ensureHydrated(s);
    const platform::DateTime now = s->ctx->clock().now();
    QSet<QString> shops;
    QStringList order;
    for (const Member& m : list) {
        const QString shop = norm(m.storeId);
        if (s->isDeleted(shop, m.id)) continue;
        Member::Changes changes;
        changes.updatedAt = now;
        changes.cloudSynced = false;
        s->putMember({shop, m.id}, m.withBarcode().copyWith(changes));
        if (!shops.contains(shop)) order.append(shop);
        shops.insert(shop);
    }
    ++s->revision;
    s->notify();
    if (shops.isEmpty()) co_return;
    co_await persistLocalOnly(s, shops);
    for (const QString& shop : order) co_await pushStoreToCloud(s, shop);
}

QCoro::Task<ShopCloudSyncResult> MemberStore::pullFromCloud(QString storeId) {
    return pullShop(s_, norm(storeId));
}

QCoro::Task<void> MemberStore::mergeCloudChange(QString storeId, Json change) {
    return mergeChange(s_, norm(storeId), std::move(change));
}

namespace {

QCoro::Task<ShopCloudSyncResult> pullShop(StatePtr s, QString shop) {
    platform::SharedTask<ShopCloudSyncResult> pull =
        s->pulls.join(shop, [&] { return pullOnce(s, shop); });
    co_return co_await pull;
}

// A pull that starts after the one under way, if any: that one may have
// read the document before the change that asks for this.
QCoro::Task<void> pullAfresh(StatePtr s, QString shop) {
    if (const auto running = s->pulls.running(shop)) {
        platform::SharedTask<ShopCloudSyncResult> run = *running;
        co_await run;
    }
    const quint64 merged = s->mergedPulls[shop];
    co_await pullShop(s, shop);
    // The document was not read: the changes up to now are not all here, and
    // the next one pulls again.
    if (s->mergedPulls[shop] == merged) s->changeSeqs.forget(shop);
}

// The shop's members a change names and their events, shared histories
// filtered on a worker.
struct ChangeView {
    std::shared_ptr<ShopView> view = std::make_shared<ShopView>();
    QSet<QString> ids;
};

QSet<QString> idsOfChange(const Json& change) {
    QSet<QString> ids;
    for (const char* field : {"members", "deletedMemberIds"}) {
        const auto list = change.find(field);
        if (list == change.end() || !list->is_array()) continue;
        for (const Json& row : *list) {
            if (row.is_string()) ids.insert(platform::qstr(row.get<std::string>()));
            if (row.is_object()) ids.insert(books::rowFieldText(row, "id"));
        }
    }
    ids.remove(QString());
    return ids;
}

// Merges a change of a few members into memory; false when memory kept
// changing under it, so that the caller pulls instead.
QCoro::Task<bool> mergeChangeRows(StatePtr s, QString shop, std::shared_ptr<const Json> change) {
    const QSet<QString> ids = idsOfChange(*change);
    const platform::DateTime now = s->ctx->clock().now();
    for (int attempt = 0; attempt < kMergeRetries; ++attempt) {
        const quint64 before = s->revision;
        const quint64 edits = s->memberEdits;
        auto view = std::make_shared<ShopView>();
        view->shop = shop;
        for (const QString& id : ids)
            if (const auto it = s->members.find(Key{shop, id}); it != s->members.end())
                view->members.append(it->second);
        takeHistories(*s, *view);
        if (const auto d = s->deletions.find(shop); d != s->deletions.end())
            view->deletion = d->second;
        std::function<PreparedMerge()> prepare = [view, change, now, ids]() {
            // Only the named members' events: a balance is reconciled from
            // them, and the others are not part of the change.
            ShopView named;
            named.shop = view->shop;
            named.members = view->members;
            named.deletion = view->deletion;
            for (const MemberPointsEvent& e : view->points)
                if (ids.contains(e.memberId) && norm(e.storeId) == named.shop)
                    named.points.append(e);
            for (const MemberCreditEvent& e : view->credit)
                if (ids.contains(e.memberId) && norm(e.storeId) == named.shop)
                    named.credit.append(e);
            PreparedMerge p = prepareMerge(named, *change, now);
            narrowToChanges(p, named, false);
            prepareBulk(p, *view);
            return p;
        };
        auto prepared = std::make_shared<PreparedMerge>(
            co_await platform::onWorker<PreparedMerge>(std::move(prepare)));
        prepare = nullptr;
        releaseView(*s, std::move(view));
        if (s->revision != before || s->memberEdits != edits) continue;
        // The histories changed under a bulk merge: made again, not sorted here.
        if ((prepared->bulkPoints && prepared->bulkPoints->at != s->pointsLog.count) ||
            (prepared->bulkCredit && prepared->bulkCredit->at != s->creditLog.count)) {
            platform::freeOnWorker(std::move(prepared));
            continue;
        }
        s->deletions[shop] = prepared->deletion;
        for (const QString& id : prepared->gone) s->dropMember({shop, id});
        putSorted(*s, shop, prepared->changed);
        if (!swapInBulk(s->points, s->pointIds, s->dirtyPoints, s->pointsLog, prepared->bulkPoints))
            addEvents(s->points, s->pointIds, s->dirtyPoints, s->pointsLog, prepared->points,
                      prepared->pointTexts);
        if (!swapInBulk(s->credit, s->creditIds, s->dirtyCredit, s->creditLog,
                        prepared->bulkCredit))
            addEvents(s->credit, s->creditIds, s->dirtyCredit, s->creditLog, prepared->credit,
                      prepared->creditTexts);
        platform::freeOnWorker(std::move(prepared));
        co_return true;
    }
    co_return false;
}

QCoro::Task<void> mergeChange(StatePtr s, QString shop, Json change) {
    if (shop.isEmpty() || DemoShop::isDemo(shop)) co_return;
    co_await ensureHydrated(s);
    const qint64 seq = platform::json::intFromNumberOr(change, "seq", 0);
    using Step = books::ShopChangeSeqs::Step;
    const Step step = s->changeSeqs.next(shop, seq);
    if (step == Step::Skip) co_return;
    if (step == Step::Pull || change.value("full", false) || !change.contains("members")) {
        co_await pullAfresh(s, shop);
        co_return;
    }
    bool merged = false;
    try {
        merged = co_await mergeChangeRows(s, shop, std::make_shared<const Json>(std::move(change)));
    } catch (...) {
        platform::debugLog(QStringLiteral("member change not merged: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    if (!merged) {
        co_await pullAfresh(s, shop);
        co_return;
    }
    s->notify();
    co_await persistLocalOnly(s, {shop});
}

}  // namespace

QCoro::Task<int> MemberStore::importPendingJoins(QString storeId) {
    return korvanta::importPendingJoins(s_, std::move(storeId));
}

void MemberStore::setPull(PullFn fn) { s_->pull = std::move(fn); }
void MemberStore::setPush(PushFn fn) { s_->push = std::move(fn); }
void MemberStore::setPullPending(PullPendingFn fn) { s_->pullPending = std::move(fn); }
void MemberStore::setMarkConsumed(MarkConsumedFn fn) { s_->markConsumed = std::move(fn); }

QString MemberStore::noShopMessage() { return QStringLiteral("ไม่พบรหัสร้าน"); }
QString MemberStore::eventMismatchMessage() {
    return QStringLiteral("รายการสมาชิกไม่ตรงกับร้านหรือสมาชิกที่กำลังแก้ไข");
}
QString MemberStore::mergedMemberMessage() {
    return QStringLiteral("สมาชิกนี้ถูกรวมรายการแล้ว กรุณาสแกนเบอร์สมาชิกอีกครั้ง");
}
QString MemberStore::demoMessage() {
    return QStringLiteral("โหมดเดโม่ · บันทึกข้อมูลในเครื่องนี้ ไม่ส่งข้อมูลทดลองขึ้นคลาวด์");
}
QString MemberStore::deletionsWriteMessage() {
    return QStringLiteral("บันทึกข้อมูลการรวมสมาชิกไม่สำเร็จ");
}
QString MemberStore::localWriteMessage() { return QStringLiteral("บันทึกข้อมูลสมาชิกในเครื่องไม่สำเร็จ"); }
QString MemberStore::barcodeWriteMessage() { return QStringLiteral("บันทึกสมาชิกในเครื่องไม่สำเร็จ"); }

}  // namespace korvanta
