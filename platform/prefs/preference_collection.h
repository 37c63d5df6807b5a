#pragma once
// Collections of text rows by key, stored in the preference file beside the
// preferences and written by the same writer thread: one row per record
// instead of one ever-growing preference text. Nothing is cached: every read
// runs on the writer thread after every job queued before it, so a view sees
// its own writes and, once they are durable, the other engine's too. Each
// write stamps the rows with a revision; changesSince() lets an engine catch
// up on what another one wrote.

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/memory/mapped_bytes.h"
#include "platform/prefs/preference_store.h"

namespace korvanta::platform {

struct PreferenceRow {
    QString key;
    QString text;
    quint64 revision = 0;  // of the write that stored it; ignored when writing
};

// Key order is the order of the keys' UTF-8 bytes; insertion order puts a
// row where it was first written (a row removed and written again goes last).
enum class RowOrder { Key, Insertion };

struct PreferenceRows {
    QList<PreferenceRow> rows;
    // The collection's latest revision when the rows were read: the start of
    // the next changesSince().
    quint64 revision = 0;
};

// A row as its stored UTF-8 bytes, for readers that parse them anyway: no
// text conversion on the writer thread. A page's rows keep theirs in the
// page's block (utf8 stays empty).
struct PreferenceRawRow {
    QString key;
    QByteArray utf8;
    quint64 revision = 0;
    qsizetype textAt = 0;
    qsizetype textSize = 0;
};

// One page of the rows in insertion order.
struct PreferenceRowPage {
    QList<PreferenceRawRow> rows;
    // The rows' texts one after the other, in one block of its own pages
    // filled on the writer thread: a reader that keeps them keeps the block,
    // not a text a row in the heap of whichever thread read them.
    std::shared_ptr<MappedBytes> texts;
    QByteArrayView utf8Of(const PreferenceRawRow& row) const {
        return {texts->data() + row.textAt, row.textSize};
    }
    // The collection's latest revision when the page was read.
    quint64 revision = 0;
    // Where the next page starts (pass it as after); none on the last page.
    std::optional<qint64> next;
};

struct PreferenceRowChanges {
    QList<PreferenceRow> upserted;  // in the order they were written
    QStringList removed;
    quint64 revision = 0;  // the start of the next changesSince()
    // False when removals after the revision asked for are no longer known
    // (only the latest removals are kept) or the revision is not one of this
    // collection: read every row again.
    bool complete = true;
};

// Changes written by PreferenceStore::commit() in one transaction: rows of
// any collection and plain preference keys (the rows in the order given,
// the keys in the order given). Moving a preference text into rows and
// removing the text in one batch, nobody ever sees half of it.
class PreferenceBatch {
public:
    void upsertRow(const QString& collection, const QString& key, const QString& text);
    void removeRow(const QString& collection, const QString& key);
    void setValue(const QString& key, const PreferenceValue& value);
    void removeValue(const QString& key);
    bool isEmpty() const { return rows_.isEmpty() && keys_.isEmpty(); }

    struct KeyChange {
        QString key;
        std::optional<PreferenceValue> value;  // none: removed
    };
    struct RowChange {
        QString collection;
        QString key;
        std::optional<QString> text;  // none: removed
    };
    const QList<KeyChange>& keyChanges() const { return keys_; }
    const QList<RowChange>& rowChanges() const { return rows_; }

private:
    QList<KeyChange> keys_;
    QList<RowChange> rows_;
};

// One collection seen through a view: the view's faults apply to it. The
// store must outlive it.
class PreferenceCollection {
public:
    PreferenceCollection(PreferenceStore& store, QString name);

    const QString& name() const { return name_; }
    // Names of the store's collections that hold rows and start with prefix.
    static QCoro::Task<QStringList> names(PreferenceStore& store, QString prefix);

    // One transaction each: true once durable, false when nothing was
    // written. Removing a row that is not there is no change.
    QCoro::Task<bool> upsert(const QList<PreferenceRow>& rows);
    QCoro::Task<bool> remove(const QStringList& keys);

    // Reads fail with PlatformError when the file cannot be read. The list
    // is built on the writer thread and handed over whole.
    QCoro::Task<std::optional<PreferenceRow>> read(const QString& key);
    QCoro::Task<PreferenceRows> readAll(RowOrder order = RowOrder::Key);
    // Up to limit rows in insertion order after the place after (0: from
    // the first), as UTF-8. Each page is a job of its own, so that other
    // reads and writes run between the pages of a long collection.
    QCoro::Task<PreferenceRowPage> readPage(qint64 after, int limit);
    // Whether a stored row's key starts with prefix, without reading texts.
    QCoro::Task<bool> hasKeyWithPrefix(const QString& prefix);
    // The rows written and removed after revision, each in its latest state.
    QCoro::Task<PreferenceRowChanges> changesSince(quint64 revision);

private:
    PreferenceStore* store_;
    QString name_;
};

}  // namespace korvanta::platform
