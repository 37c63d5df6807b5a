#include "platform/prefs/preference_store.h"

#include <sqlite3.h>

#include <QHash>
#include <atomic>
#include <cmath>

#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/collection_rows.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/sqlite_connection.h"

namespace korvanta::platform {

namespace {

// Revisions are unique in the process, so two views never hand out the same
// number for different values.
std::atomic<quint64> gRevision{0};
quint64 nextViewRevision() { return ++gRevision; }

// What the writer thread knows of one view: for each key the view's cache
// holds, the stored revision it was read or written at, or 0 when the cache
// may differ from the disk (a failed write). Touched only by jobs, which all
// run on the writer thread.
struct WriterView {
    QHash<QString, quint64> known;
};

struct Diff {
    QList<std::pair<QString, PreferenceValue>> changed;
    QStringList removed;
    QStringList deferred;  // large values left on disk (at open)
};

int typeCode(const PreferenceValue& v) { return int(v.index()) + 1; }

void bindValue(SqliteStatement& s, int index, const PreferenceValue& v) {
    switch (preferenceTypeOf(v)) {
        case PreferenceType::Text:
            s.bindText(index, std::get<QString>(v));
            break;
        case PreferenceType::Integer:
            s.bindInt(index, std::get<qint64>(v));
            break;
        case PreferenceType::Boolean:
            s.bindInt(index, std::get<bool>(v) ? 1 : 0);
            break;
        case PreferenceType::Double:
            s.bindDouble(index, std::get<double>(v));
            break;
        case PreferenceType::TextList:
            s.bindText(index, jsonDump(jsonTextList(std::get<QStringList>(v))));
            break;
    }
}

std::optional<PreferenceValue> readValue(const SqliteStatement& s, int typeIndex, int valueIndex) {
    switch (s.columnInt(typeIndex)) {
        case 1:
            return PreferenceValue(s.columnText(valueIndex));
        case 2:
            return PreferenceValue(s.columnInt(valueIndex));
        case 3:
            return PreferenceValue(s.columnInt(valueIndex) != 0);
        case 4:
            // SQLite keeps a NaN as NULL.
            if (s.columnType(valueIndex) == SQLITE_NULL) return PreferenceValue(std::nan(""));
            return PreferenceValue(s.columnDouble(valueIndex));
        case 5:
            try {
                return PreferenceValue(jsonToTextList(jsonParse(s.columnText(valueIndex))));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        default:
            return std::nullopt;
    }
}

// Values longer than this (in characters, as SQL length() counts them) stay
// on disk when a view opens, until they are asked for.
constexpr qint64 kLargeChars = 64 * 1024;

void skipUnreadable(const QString& key) {
    debugLog(QStringLiteral("preference unreadable, skipped: ") + key);
}

// Every preference, at open: one pass over the key index that fetches only
// the small values.
Diff loadAll(SqliteConnection& c, WriterView& w) {
    SqliteTransaction tx(c);
    QHash<QString, quint64> disk;
    Diff diff;
    auto q = c.statement(
        "SELECT key, rev, type, CASE WHEN length(value) <= ?1 THEN value END, length(value) > ?1 "
        "FROM prefs INDEXED BY prefs_key_rev");
    q->bindInt(1, kLargeChars);
    while (q->step()) {
        const QString key = q->columnText(0);
        const auto rev = quint64(q->columnInt(1));
        if (q->columnInt(4) != 0) {
            diff.deferred.append(key);
        } else if (auto v = readValue(*q, 2, 3)) {
            diff.changed.append({key, std::move(*v)});
        } else {
            skipUnreadable(key);
            continue;
        }
        disk.insert(key, rev);
    }
    tx.commit();
    w.known = std::move(disk);
    return diff;
}

// The changes on disk since this view last read or wrote each key. The
// revisions come from the key index, so only the values whose revision
// moved are read.
Diff loadChanges(SqliteConnection& c, WriterView& w) {
    SqliteTransaction tx(c);
    QHash<QString, quint64> disk;
    {
        auto q = c.statement("SELECT key, rev FROM prefs INDEXED BY prefs_key_rev");
        while (q->step()) disk.insert(q->columnText(0), quint64(q->columnInt(1)));
    }
    Diff diff;
    for (auto it = disk.begin(); it != disk.end();) {
        const auto known = w.known.constFind(it.key());
        if (known != w.known.cend() && *known == it.value()) {
            ++it;
            continue;
        }
        auto q = c.statement("SELECT type, value FROM prefs WHERE key = ?1");
        q->bindText(1, it.key());
        std::optional<PreferenceValue> v;
        if (q->step()) v = readValue(*q, 0, 1);
        if (v) {
            diff.changed.append({it.key(), std::move(*v)});
            ++it;
        } else {
            skipUnreadable(it.key());
            it = disk.erase(it);
        }
    }
    for (auto it = w.known.cbegin(); it != w.known.cend(); ++it)
        if (!disk.contains(it.key())) diff.removed.append(it.key());
    tx.commit();
    w.known = std::move(disk);
    return diff;
}

// A value left on disk at open, as it is stored now.
struct Deferred {
    QString key;
    std::optional<PreferenceValue> value;  // none: gone or unreadable
    bool moved = false;                    // stored again since the view opened
};

QList<Deferred> loadDeferred(SqliteConnection& c, WriterView& w, const QStringList& keys) {
    QList<Deferred> out;
    for (const auto& key : keys) {
        Deferred d{key, std::nullopt, false};
        auto q = c.statement("SELECT type, value, rev FROM prefs WHERE key = ?1");
        q->bindText(1, key);
        quint64 rev = 0;
        if (q->step()) {
            d.value = readValue(*q, 0, 1);
            rev = quint64(q->columnInt(2));
            if (!d.value) skipUnreadable(key);
        }
        d.moved = !d.value || rev != w.known.value(key);
        // The cache no longer matches what this view last saw of the key:
        // the next reload reads it again.
        if (d.moved) w.known.insert(key, 0);
        out.append(std::move(d));
    }
    return out;
}

using KeyChanges = QList<PreferenceBatch::KeyChange>;
using RowChanges = QList<PreferenceBatch::RowChange>;

bool writeBatch(SqliteConnection& c, WriterView& w, const KeyChanges& keys, const RowChanges& rows,
                bool refused) {
    if (refused) return false;
    try {
        SqliteTransaction tx(c);
        QList<std::pair<QString, quint64>> stamped;  // revision 0: removed
        for (const auto& change : keys) {
            if (change.value) {
                const quint64 rev = c.nextRevision();
                auto q = c.statement(
                    "INSERT INTO prefs (key, type, value, rev) VALUES (?1, ?2, ?3, ?4) "
                    "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = "
                    "excluded.value, rev = excluded.rev");
                q->bindText(1, change.key);
                q->bindInt(2, typeCode(*change.value));
                bindValue(*q, 3, *change.value);
                q->bindInt(4, qint64(rev));
                q->run();
                stamped.append({change.key, rev});
            } else {
                auto q = c.statement("DELETE FROM prefs WHERE key = ?1");
                q->bindText(1, change.key);
                q->run();
                stamped.append({change.key, 0});
            }
        }
        rows::write(c, rows);
        tx.commit();
        for (const auto& [key, rev] : stamped) {
            if (rev != 0)
                w.known.insert(key, rev);
            else
                w.known.remove(key);
        }
        return true;
    } catch (const std::exception& e) {
        // Whatever the disk holds now, the next reload reads it.
        for (const auto& change : keys) w.known.insert(change.key, 0);
        debugLog(QStringLiteral("preference write failed: ") + errorTypeName(e));
        return false;
    }
}

QCoro::Task<bool> awaitAnswer(Completer<bool> answer) { co_return co_await answer; }
QCoro::Task<void> awaitDone(Completer<void> done) { co_await done; }

}  // namespace

struct PreferenceStore::Impl {
    explicit Impl(std::shared_ptr<PreferenceBacking> b)
        : backing(std::move(b)), faults(backing.get()) {}

    struct Entry {
        PreferenceValue value;
        quint64 revision;
        bool deferred = false;  // the value is still on disk
    };
    // The latest change of a key in flight, and what the view last knew to
    // be stored under the key (none: absent), which a refusal brings back.
    struct Pending {
        quint64 seq = 0;
        std::optional<Entry> stored;
    };
    using Garbage = QList<PreferenceValue>;

    // Large values freed here would stall the event loop.
    void dispose(Garbage&& garbage) {
        if (!garbage.isEmpty()) backing->dispose(std::make_shared<Garbage>(std::move(garbage)));
    }

    void apply(Diff&& diff) {
        Garbage replaced;
        // A key with a write of ours still in flight keeps that write's
        // value; what the disk held before it is the value a refusal restores.
        for (auto& [key, value] : diff.changed) {
            Entry fresh{std::move(value), nextViewRevision()};
            if (auto p = pending.find(key); p != pending.end()) {
                if (p->stored) replaced.append(std::move(p->stored->value));
                p->stored = std::move(fresh);
                continue;
            }
            if (auto old = take(key)) replaced.append(std::move(old->value));
            cache.insert(key, std::move(fresh));
        }
        for (const auto& key : diff.removed) {
            if (auto p = pending.find(key); p != pending.end()) {
                if (p->stored) replaced.append(std::move(p->stored->value));
                p->stored.reset();
            } else if (auto old = take(key)) {
                replaced.append(std::move(old->value));
            }
        }
        for (const auto& key : diff.deferred)
            cache.insert(key, Entry{PreferenceValue(), nextViewRevision(), true});
        dispose(std::move(replaced));
    }

    // Removes the key's entry and hands it back, so that the caller decides
    // where a large value is freed.
    std::optional<Entry> take(const QString& key) {
        auto it = cache.find(key);
        if (it == cache.end()) return std::nullopt;
        std::optional<Entry> old(std::move(*it));
        cache.erase(it);
        return old;
    }

    // Reads the deferred values among keys from disk, blocking: one large
    // value costs less than reading every value at open did.
    void load(const QStringList& keys) {
        QStringList wanted;
        for (const auto& key : keys)
            if (auto it = cache.constFind(key); it != cache.cend() && it->deferred)
                wanted.append(key);
        if (wanted.isEmpty()) return;
        QList<Deferred> loaded;
        try {
            loaded = backing->runBlocking([writer = writer, wanted](SqliteConnection& c) {
                return loadDeferred(c, *writer, wanted);
            });
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("preference read failed: ") + errorTypeName(e));
            return;
        }
        for (auto& d : loaded) {
            auto it = cache.find(d.key);
            if (it == cache.end() || !it->deferred) continue;
            if (!d.value) {
                cache.erase(it);
                continue;
            }
            it->value = std::move(*d.value);
            it->deferred = false;
            if (d.moved) it->revision = nextViewRevision();
        }
    }

    const Entry* find(const QString& key) {
        auto it = cache.constFind(key);
        if (it == cache.cend()) return nullptr;
        if (it->deferred) {
            load({key});
            it = cache.constFind(key);
            if (it == cache.cend() || it->deferred) return nullptr;
        }
        return &*it;
    }

    template <typename T>
    std::optional<T> get(const QString& key) {
        const Entry* e = find(key);
        if (!e) return std::nullopt;
        if (const T* v = std::get_if<T>(&e->value)) return *v;
        return std::nullopt;
    }

    // Shows a change in the cache at once (none: absent) and remembers what
    // was stored before the first change of the key in flight. Hands back
    // the entry shown, and the superseded in-flight value as garbage.
    std::pair<quint64, std::optional<Entry>> stage(const QString& key,
                                                   const std::optional<PreferenceValue>& value,
                                                   Garbage& garbage) {
        std::optional<Entry> old = take(key);
        auto p = pending.find(key);
        if (p == pending.end())
            p = pending.insert(key, Pending{0, std::move(old)});
        else if (old)
            garbage.append(std::move(old->value));
        std::optional<Entry> shown;
        if (value) {
            shown = Entry{*value, nextViewRevision()};
            cache.insert(key, *shown);
        }
        p->seq = ++sequence;
        return {p->seq, std::move(shown)};
    }

    // A change's answer arrived. Answers arrive in the order the changes
    // were asked, so the latest change in flight decides what the cache
    // shows: refused, the stored value comes back.
    void finish(const QString& key, quint64 seq, bool written, std::optional<Entry> shown,
                Garbage& garbage) {
        auto p = pending.find(key);
        if (p == pending.end()) return;
        if (written) {
            if (p->stored) garbage.append(std::move(p->stored->value));
            p->stored = std::move(shown);
        } else if (shown) {
            garbage.append(std::move(shown->value));
        }
        if (p->seq != seq) return;
        if (!written) {
            if (auto refused = take(key)) garbage.append(std::move(refused->value));
            if (p->stored) cache.insert(key, std::move(*p->stored));
        }
        pending.erase(p);
    }

    std::shared_ptr<PreferenceBacking> backing;
    std::shared_ptr<WriterView> writer = std::make_shared<WriterView>();
    QMap<QString, Entry> cache;
    QHash<QString, Pending> pending;
    quint64 sequence = 0;
    PreferenceFaults faults;
};

// ---- faults ------------------------------------------------------------------

bool PreferenceFaults::matches(const QStringList& prefixes, const QString& key) {
    for (const auto& p : prefixes)
        if (key.startsWith(p)) return true;
    return false;
}

PreferenceBacking::JobOptions PreferenceFaults::optionsFor(const QStringList& names) const {
    PreferenceBacking::JobOptions options{nullptr, 0};
    for (const auto& name : names) {
        for (const auto& [prefix, ms] : delays_)
            if (name.startsWith(prefix)) options.delayMs = qMax(options.delayMs, ms);
        if (gate_ && matches(holds_, name)) options.gate = gate_;
    }
    return options;
}

void PreferenceFaults::holdWrites(const QString& prefix) {
    if (!gate_) gate_ = backing_->makeHoldGate();
    holds_.append(prefix);
}

void PreferenceFaults::releaseWrites() {
    if (gate_) backing_->openHoldGate(gate_);
    gate_.reset();
    holds_.clear();
}

void PreferenceFaults::clear() {
    releaseWrites();
    refuseWrites_.clear();
    refuseRemoves_.clear();
    failReloads_ = false;
    refuseRowWrites_.clear();
    failRowReads_.clear();
    delays_.clear();
}

// ---- store -------------------------------------------------------------------

PreferenceStore::PreferenceStore(std::shared_ptr<PreferenceBacking> backing)
    : d_(std::make_shared<Impl>(std::move(backing))) {
    d_->apply(d_->backing->runBlocking(
        [writer = d_->writer](SqliteConnection& c) { return loadAll(c, *writer); }));
}

PreferenceStore::~PreferenceStore() {
    // A held write must not park the shared writer thread for good.
    d_->faults.releaseWrites();
}

std::optional<QString> PreferenceStore::getString(const QString& key) const {
    return d_->get<QString>(key);
}
std::optional<qint64> PreferenceStore::getInt(const QString& key) const {
    return d_->get<qint64>(key);
}
std::optional<bool> PreferenceStore::getBool(const QString& key) const {
    return d_->get<bool>(key);
}
std::optional<double> PreferenceStore::getDouble(const QString& key) const {
    return d_->get<double>(key);
}
std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const {
    return d_->get<QStringList>(key);
}

std::optional<PreferenceValue> PreferenceStore::value(const QString& key) const {
    const Impl::Entry* e = d_->find(key);
    if (!e) return std::nullopt;
    return e->value;
}

namespace {
PreferenceBatch single(const QString& key, std::optional<PreferenceValue> value) {
    PreferenceBatch batch;
    if (value)
        batch.setValue(key, *value);
    else
        batch.removeValue(key);
    return batch;
}
}  // namespace

QCoro::Task<bool> PreferenceStore::setString(const QString& key, const QString& value) {
    return commit(single(key, PreferenceValue(value)));
}
QCoro::Task<bool> PreferenceStore::setInt(const QString& key, qint64 value) {
    return commit(single(key, PreferenceValue(value)));
}
QCoro::Task<bool> PreferenceStore::setBool(const QString& key, bool value) {
    return commit(single(key, PreferenceValue(value)));
}
QCoro::Task<bool> PreferenceStore::setDouble(const QString& key, double value) {
    return commit(single(key, PreferenceValue(value)));
}
QCoro::Task<bool> PreferenceStore::setStringList(const QString& key, const QStringList& value) {
    return commit(single(key, PreferenceValue(value)));
}
QCoro::Task<bool> PreferenceStore::setValue(const QString& key, const PreferenceValue& value) {
    return commit(single(key, value));
}
QCoro::Task<bool> PreferenceStore::remove(const QString& key) {
    return commit(single(key, std::nullopt));
}

// Not a coroutine: the cache changes before the caller's next statement, and
// the batch is moved into the job before anything waits.
QCoro::Task<bool> PreferenceStore::commit(PreferenceBatch batch) {
    Impl& d = *d_;
    const PreferenceFaults& faults = d.faults;
    bool refused = false;
    QStringList names;
    for (const auto& change : batch.keyChanges()) {
        refused =
            refused || PreferenceFaults::matches(
                           change.value ? faults.refuseWrites_ : faults.refuseRemoves_, change.key);
        names.append(change.key);
    }
    for (const auto& change : batch.rowChanges()) {
        refused = refused || faults.refuseRowWrites_.contains(change.collection);
        if (!names.contains(change.collection)) names.append(change.collection);
    }
    auto options = faults.optionsFor(names);

    struct Staged {
        QString key;
        quint64 seq;
        std::optional<Impl::Entry> shown;
    };
    QList<Staged> staged;
    // Superseded values are freed on the writer thread with the job.
    Impl::Garbage superseded;
    for (const auto& change : batch.keyChanges()) {
        auto [seq, shown] = d.stage(change.key, change.value, superseded);
        staged.append(Staged{change.key, seq, std::move(shown)});
    }
    Completer<bool> answer;
    d.backing->submit(
        [writer = d.writer, batch = std::move(batch), refused,
         superseded = std::move(superseded)](SqliteConnection& c) {
            return writeBatch(c, *writer, batch.keyChanges(), batch.rowChanges(), refused);
        },
        [weak = std::weak_ptr<Impl>(d_), staged = std::move(staged),
         answer](JobResult<bool> r) mutable {
            const bool written = r.value.value_or(false);
            if (r.error)
                debugLog(QStringLiteral("preference write failed: ") + errorTypeName(r.error));
            // The cache is settled before anyone hears the answer.
            if (auto d = weak.lock()) {
                Impl::Garbage garbage;
                for (auto& s : staged)
                    d->finish(s.key, s.seq, written, std::move(s.shown), garbage);
                d->dispose(std::move(garbage));
            }
            answer.complete(written);
        },
        std::move(options));
    return awaitAnswer(answer);
}

QCoro::Task<void> PreferenceStore::reload() {
    Impl& d = *d_;
    Completer<void> done;
    d.backing->submit(
        [writer = d.writer, fail = d.faults.failReloads_](SqliteConnection& c) -> Diff {
            if (fail)
                throw PlatformError(QStringLiteral("reload-failed"),
                                    QStringLiteral("preference reload failed"));
            return loadChanges(c, *writer);
        },
        [weak = std::weak_ptr<Impl>(d_), done](JobResult<Diff> r) mutable {
            if (r.error) {
                done.completeError(r.error);
                return;
            }
            if (auto d = weak.lock()) d->apply(std::move(*r.value));
            done.complete();
        });
    return awaitDone(done);
}

QStringList PreferenceStore::keys() const { return d_->cache.keys(); }

QMap<QString, PreferenceValue> PreferenceStore::entries() const {
    QStringList deferred;
    for (auto it = d_->cache.cbegin(); it != d_->cache.cend(); ++it)
        if (it->deferred) deferred.append(it.key());
    d_->load(deferred);
    QMap<QString, PreferenceValue> out;
    for (auto it = d_->cache.cbegin(); it != d_->cache.cend(); ++it)
        if (!it->deferred) out.insert(it.key(), it->value);
    return out;
}

bool PreferenceStore::containsKey(const QString& key) const { return d_->cache.contains(key); }

quint64 PreferenceStore::revision(const QString& key) const {
    const auto it = d_->cache.constFind(key);
    return it == d_->cache.cend() ? 0 : it->revision;
}

PreferenceFaults& PreferenceStore::faults() { return d_->faults; }

const std::shared_ptr<PreferenceBacking>& PreferenceStore::backing() const { return d_->backing; }

void PreferenceStore::settle() { d_->backing->settle(); }

}  // namespace korvanta::platform
