#pragma once
// The key-value preference store: texts, integers, booleans, doubles and
// text lists by key. Each engine holds its own view with its own cache:
// reads are synchronous from that cache, writes update it at once and
// complete when the value is durable in the shared backing. The other
// engine's writes are seen only after reload().
//
// Opening a view reads every key but leaves values longer than 64 Ki
// characters on disk; such a value is read, blocking, when first asked for
// (and so may already show the other engine's later write of that key).
// Collections of rows (preference_collection.h) live in the same file.

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "platform/prefs/preference_backing.h"

namespace korvanta::platform {

class PreferenceBatch;

enum class PreferenceType { Text, Integer, Boolean, Double, TextList };
inline constexpr std::pair<PreferenceType, const char*> kPreferenceTypeNames[] = {
    {PreferenceType::Text, "text"},         {PreferenceType::Integer, "integer"},
    {PreferenceType::Boolean, "boolean"},   {PreferenceType::Double, "double"},
    {PreferenceType::TextList, "textList"},
};

// Alternatives in the order of PreferenceType.
using PreferenceValue = std::variant<QString, qint64, bool, double, QStringList>;
inline PreferenceType preferenceTypeOf(const PreferenceValue& v) {
    return PreferenceType(v.index());
}

// Faults a test can inject into one view and the collections opened on it.
// Each applies to the calls made while it is in place and matches keys by
// prefix ("" matches every key); the row faults match collection names exactly.
class PreferenceFaults {
public:
    // setX answers false and writes nothing; the cache is back to the stored
    // value when the answer arrives.
    void refuseWrites(const QString& prefix) { refuseWrites_.append(prefix); }
    // remove answers false and removes nothing; the key is back in the cache.
    void refuseRemoves(const QString& prefix) { refuseRemoves_.append(prefix); }
    // reload() fails with PlatformError("reload-failed") and leaves the cache as it is.
    void failReloads(bool fail = true) { failReloads_ = fail; }
    // A write touching a row of the collection answers false, and nothing of
    // its batch is written.
    void refuseRowWrites(const QString& collection) { refuseRowWrites_.append(collection); }
    // Reads of the collection (one row, all rows, the changes) fail with
    // PlatformError("read-failed").
    void failRowReads(const QString& collection) { failRowReads_.append(collection); }
    // The writer thread waits ms before a matching write or removal (and so
    // does everything queued behind it). Row writes match by collection name.
    void delayWrites(const QString& prefix, int ms) { delays_.append({prefix, ms}); }
    // Matching writes and removals stay in flight until releaseWrites();
    // settle() returns while they are held. Everything queued behind them
    // waits too, so opening a new view, or reading a large value not read
    // yet, blocks until the release.
    void holdWrites(const QString& prefix);
    void releaseWrites();
    void clear();

private:
    friend class PreferenceStore;
    friend class PreferenceCollection;
    explicit PreferenceFaults(PreferenceBacking* backing) : backing_(backing) {}
    static bool matches(const QStringList& prefixes, const QString& key);
    PreferenceBacking::JobOptions optionsFor(const QStringList& names) const;

    PreferenceBacking* backing_;
    QStringList refuseWrites_;
    QStringList refuseRemoves_;
    bool failReloads_ = false;
    QStringList refuseRowWrites_;
    QStringList failRowReads_;
    QList<std::pair<QString, int>> delays_;
    QStringList holds_;
    std::shared_ptr<PreferenceBacking::HoldGate> gate_;
};

class PreferenceStore {
public:
    // Loads this view's cache from the backing (after every write queued so far).
    explicit PreferenceStore(std::shared_ptr<PreferenceBacking> backing);
    ~PreferenceStore();
    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    // Typed reads: none when the key is absent or holds another type.
    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    std::optional<PreferenceValue> value(const QString& key) const;

    // Each write is visible to this view at once and answers true once it is
    // durable, false when it was not written: then, before the answer
    // arrives, the cache is back to the value last stored (or none), unless
    // a later write of the key is still in flight.
    QCoro::Task<bool> setString(const QString& key, const QString& value);
    QCoro::Task<bool> setInt(const QString& key, qint64 value);
    QCoro::Task<bool> setBool(const QString& key, bool value);
    QCoro::Task<bool> setDouble(const QString& key, double value);
    QCoro::Task<bool> setStringList(const QString& key, const QStringList& value);
    QCoro::Task<bool> setValue(const QString& key, const PreferenceValue& value);
    // True once the key is durably absent (also when it was not there).
    QCoro::Task<bool> remove(const QString& key);
    // Writes every change of the batch (keys and collection rows) in one
    // transaction: true once all are durable, false when none was written.
    // Key changes show in the cache at once, as with setValue and remove.
    QCoro::Task<bool> commit(PreferenceBatch batch);

    // Re-reads the backing, after this view's own pending writes. Keys with a
    // write of this view still in flight keep their cached value. Only
    // values whose stored revision changed are read back from disk.
    QCoro::Task<void> reload();

    QStringList keys() const;                        // sorted
    QMap<QString, PreferenceValue> entries() const;  // reads every large value
    bool containsKey(const QString& key) const;
    // Changes whenever this view's value of key changes (0 = absent), so a
    // caller can skip re-reading or comparing a large value.
    quint64 revision(const QString& key) const;

    PreferenceFaults& faults();
    const std::shared_ptr<PreferenceBacking>& backing() const;
    // Tests: waits until the writer thread is idle and completions are delivered.
    void settle();

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

}  // namespace korvanta::platform
