#include "platform/prefs/preference_store.h"

#include <sqlite3.h>

#include <QHash>
#include <atomic>
#include <cmath>

#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/sqlite_connection.h"

namespace korvanta::platform {

namespace {

// Revisions are unique in the process, so two views never hand out the same
// number for different values.
std::atomic<quint64> gRevision{0};
quint64 nextViewRevision() { return ++gRevision; }

// What the writer thread knows of one view: for each key the view's cache
// holds, the stored revision it was read or written at, or 0 when the cache
// may differ from the disk (a refused or failed write). Touched only by
// jobs, which all run on the writer thread.
struct WriterView {
    QHash<QString, quint64> known;
};

struct Diff {
    QList<std::pair<QString, PreferenceValue>> changed;
    QStringList removed;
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

// The changes on disk since this view last read or wrote each key. Only the
// values whose revision moved are read.
Diff loadDiff(SqliteConnection& c, WriterView& w) {
    SqliteTransaction tx(c);
    QHash<QString, quint64> disk;
    {
        auto q = c.statement("SELECT key, rev FROM prefs");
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
            debugLog(QStringLiteral("preference unreadable, skipped: ") + it.key());
            it = disk.erase(it);
        }
    }
    for (auto it = w.known.cbegin(); it != w.known.cend(); ++it)
        if (!disk.contains(it.key())) diff.removed.append(it.key());
    tx.commit();
    w.known = std::move(disk);
    return diff;
}

bool writeRow(SqliteConnection& c, WriterView& w, const QString& key,
              const std::optional<PreferenceValue>& value, bool refused) {
    if (refused) {
        w.known.insert(key, 0);
        return false;
    }
    try {
        if (value) {
            const quint64 rev = c.nextRevision();
            auto q = c.statement(
                "INSERT INTO prefs (key, type, value, rev) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value, rev "
                "= excluded.rev");
            q->bindText(1, key);
            q->bindInt(2, typeCode(*value));
            bindValue(*q, 3, *value);
            q->bindInt(4, qint64(rev));
            q->run();
            w.known.insert(key, rev);
        } else {
            auto q = c.statement("DELETE FROM prefs WHERE key = ?1");
            q->bindText(1, key);
            q->run();
            w.known.remove(key);
        }
        return true;
    } catch (const std::exception& e) {
        w.known.insert(key, 0);
        debugLog(QStringLiteral("preference write failed (%1): %2").arg(key, errorText(e)));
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
    };

    void apply(Diff&& diff) {
        auto replaced = std::make_shared<QList<PreferenceValue>>();
        // A key with a write of ours still in flight keeps that write's value.
        for (auto& [key, value] : diff.changed) {
            if (pending.contains(key)) continue;
            if (auto old = take(key)) replaced->append(std::move(*old));
            cache.insert(key, Entry{std::move(value), nextViewRevision()});
        }
        for (const auto& key : diff.removed)
            if (!pending.contains(key))
                if (auto old = take(key)) replaced->append(std::move(*old));
        if (!replaced->isEmpty()) backing->dispose(std::move(replaced));
    }

    // Removes the key's entry and hands back its value, so that the caller
    // decides where a large value is freed.
    std::optional<PreferenceValue> take(const QString& key) {
        auto it = cache.find(key);
        if (it == cache.end()) return std::nullopt;
        std::optional<PreferenceValue> old(std::move(it->value));
        cache.erase(it);
        return old;
    }

    template <typename T>
    std::optional<T> get(const QString& key) const {
        const auto it = cache.constFind(key);
        if (it == cache.cend()) return std::nullopt;
        if (const T* v = std::get_if<T>(&it->value)) return *v;
        return std::nullopt;
    }

    std::shared_ptr<PreferenceBacking> backing;
    std::shared_ptr<WriterView> writer = std::make_shared<WriterView>();
    QMap<QString, Entry> cache;
    QHash<QString, quint64> pending;  // key -> sequence of its latest change in flight
    quint64 sequence = 0;
    PreferenceFaults faults;
};

// ---- faults ------------------------------------------------------------------

bool PreferenceFaults::matches(const QStringList& prefixes, const QString& key) {
    for (const auto& p : prefixes)
        if (key.startsWith(p)) return true;
    return false;
}

PreferenceBacking::JobOptions PreferenceFaults::optionsFor(const QString& key) const {
    PreferenceBacking::JobOptions options{nullptr, 0};
    for (const auto& [prefix, ms] : delays_)
        if (key.startsWith(prefix)) options.delayMs = qMax(options.delayMs, ms);
    if (gate_ && matches(holds_, key)) options.gate = gate_;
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
    delays_.clear();
}

// ---- store -------------------------------------------------------------------

PreferenceStore::PreferenceStore(std::shared_ptr<PreferenceBacking> backing)
    : d_(std::make_shared<Impl>(std::move(backing))) {
    d_->apply(d_->backing->runBlocking(
        [writer = d_->writer](SqliteConnection& c) { return loadDiff(c, *writer); }));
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
    const auto it = d_->cache.constFind(key);
    if (it == d_->cache.cend()) return std::nullopt;
    return it->value;
}

QCoro::Task<bool> PreferenceStore::setString(const QString& key, const QString& value) {
    return change(key, PreferenceValue(value));
}
QCoro::Task<bool> PreferenceStore::setInt(const QString& key, qint64 value) {
    return change(key, PreferenceValue(value));
}
QCoro::Task<bool> PreferenceStore::setBool(const QString& key, bool value) {
    return change(key, PreferenceValue(value));
}
QCoro::Task<bool> PreferenceStore::setDouble(const QString& key, double value) {
    return change(key, PreferenceValue(value));
}
QCoro::Task<bool> PreferenceStore::setStringList(const QString& key, const QStringList& value) {
    return change(key, PreferenceValue(value));
}
QCoro::Task<bool> PreferenceStore::setValue(const QString& key, const PreferenceValue& value) {
    return change(key, value);
}
QCoro::Task<bool> PreferenceStore::remove(const QString& key) { return change(key, std::nullopt); }

// Not a coroutine: the cache changes before the caller's next statement, and
// the arguments are copied before anything waits.
QCoro::Task<bool> PreferenceStore::change(const QString& key,
                                          std::optional<PreferenceValue> value) {
    Impl& d = *d_;
    const bool refused =
        PreferenceFaults::matches(value ? d.faults.refuseWrites_ : d.faults.refuseRemoves_, key);
    auto options = d.faults.optionsFor(key);
    // The value replaced is freed on the writer thread with the job.
    std::optional<PreferenceValue> old = d.take(key);
    if (value) d.cache.insert(key, Impl::Entry{*value, nextViewRevision()});
    const quint64 seq = ++d.sequence;
    d.pending.insert(key, seq);
    Completer<bool> answer;
    d.backing->submit(
        [writer = d.writer, key, value = std::move(value), refused, old = std::move(old)](
            SqliteConnection& c) { return writeRow(c, *writer, key, value, refused); },
        [weak = std::weak_ptr<Impl>(d_), key, seq, answer](JobResult<bool> r) mutable {
            if (auto d = weak.lock(); d && d->pending.value(key) == seq) d->pending.remove(key);
            answer.complete(r.value.value_or(false));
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
            return loadDiff(c, *writer);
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
    QMap<QString, PreferenceValue> out;
    for (auto it = d_->cache.cbegin(); it != d_->cache.cend(); ++it)
        out.insert(it.key(), it->value);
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
