/*
 * Turns calls on one named collection into work for the preference writer thread. Writes gather in
 * a batch that the store commits as one transaction, while reads go through readJob, which queues
 * a closure running the matching rows:: query and completes the returned task with its result or
 * exception. Closures own copies of their arguments, because they run later on another thread.
 */
#include "platform/prefs/preference_collection.h"

#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/prefs/backing_jobs.h"
#include "platform/prefs/collection_rows.h"
#include "platform/prefs/sqlite_connection.h"

namespace korvanta::platform {

void PreferenceBatch::upsertRow(const QString& collection, const QString& key,
                                const QString& text) {
    // Changes are appended without merging, so when a key occurs twice the later change wins.
    rows_.append(RowChange{collection, key, text});
}

void PreferenceBatch::removeRow(const QString& collection, const QString& key) {
    // The missing text marks a removal; an empty text does not.
    rows_.append(RowChange{collection, key, std::nullopt});
}

void PreferenceBatch::setValue(const QString& key, const PreferenceValue& value) {
    keys_.append(KeyChange{key, value});
}

void PreferenceBatch::removeValue(const QString& key) {
    keys_.append(KeyChange{key, std::nullopt});
}

PreferenceCollection::PreferenceCollection(PreferenceStore& store, QString name)
    : store_(&store), name_(std::move(name)) {}

QCoro::Task<bool> PreferenceCollection::upsert(const QList<PreferenceRow>& rows) {
    PreferenceBatch batch;
    for (const auto& row : rows) batch.upsertRow(name_, row.key, row.text);
    return store_->commit(std::move(batch));
}

QCoro::Task<bool> PreferenceCollection::remove(const QStringList& keys) {
    PreferenceBatch batch;
    for (const auto& key : keys) batch.removeRow(name_, key);
    return store_->commit(std::move(batch));
}

namespace {

// Runs read(connection) on the writer thread, failing it first when the
// view's faults say so.
template <typename T, typename Read>
QCoro::Task<T> readJob(PreferenceBacking& backing, bool fail, Read read) {
    // Copies of this completer tie the job's completion to the task handed back. As readJob is no
    // coroutine itself, the job takes its place in the queue during the call.
    Completer<T> done;
    backing.submit(
        [fail, read = std::move(read)](SqliteConnection& c) -> T {
            // Thrown inside the job, so that a simulated failure reaches the caller by the same
            // path and in the same queue order as a real one.
            if (fail)
                throw PlatformError(QStringLiteral("read-failed"),
                                    QStringLiteral("collection read failed"));
            return read(c);
        },
        completeWith(done));
    return awaitResult(done);
}

}  // namespace

QCoro::Task<std::optional<PreferenceRow>> PreferenceCollection::read(const QString& key) {
    return readJob<std::optional<PreferenceRow>>(
        *store_->backing(), store_->faults().failRowReads_.contains(name_),
        [name = name_, key](SqliteConnection& c) { return rows::read(c, name, key); });
}

QCoro::Task<PreferenceRows> PreferenceCollection::readAll(RowOrder order) {
    return readJob<PreferenceRows>(
        *store_->backing(), store_->faults().failRowReads_.contains(name_),
        [name = name_, order](SqliteConnection& c) { return rows::readAll(c, name, order); });
}

QCoro::Task<PreferenceRowPage> PreferenceCollection::readPage(qint64 after, int limit) {
    // With 200 rows and a limit of 100, the second page is full and still names a next place; the
    // third comes back empty and ends the read.
    return readJob<PreferenceRowPage>(*store_->backing(),
                                      store_->faults().failRowReads_.contains(name_),
                                      [name = name_, after, limit](SqliteConnection& c) {
                                          return rows::readPage(c, name, after, limit);
                                      });
}

QCoro::Task<bool> PreferenceCollection::hasKeyWithPrefix(const QString& prefix) {
    return readJob<bool>(*store_->backing(), store_->faults().failRowReads_.contains(name_),
                         [name = name_, prefix](SqliteConnection& c) {
                             return rows::hasKeyWithPrefix(c, name, prefix);
                         });
}

QCoro::Task<QStringList> PreferenceCollection::names(PreferenceStore& store, QString prefix) {
    // No fault applies, since those are looked up by the name of a single collection.
    return readJob<QStringList>(*store.backing(), false,
                                [prefix](SqliteConnection& c) { return rows::names(c, prefix); });
}

QCoro::Task<PreferenceRowChanges> PreferenceCollection::changesSince(quint64 revision) {
    // If removals are forgotten up to revision 40 and the latest is 90, asking from 30 or from 95
    // gives complete = false, and from 40 gives true.
    return readJob<PreferenceRowChanges>(*store_->backing(),
                                         store_->faults().failRowReads_.contains(name_),
                                         [name = name_, revision](SqliteConnection& c) {
                                             return rows::changesSince(c, name, revision);
                                         });
}

}  // namespace korvanta::platform
