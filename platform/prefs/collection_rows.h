#pragma once
// SQL of the collection rows, for jobs on the preference writer thread.

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "platform/prefs/preference_collection.h"

namespace korvanta::platform {

class SqliteConnection;

namespace rows {

// Only the latest removals of a collection are kept for changesSince().
inline constexpr int kKeptRemovals = 1000;

// Inside the caller's transaction.
void write(SqliteConnection& c, const QList<PreferenceBatch::RowChange>& changes);
std::optional<PreferenceRow> read(SqliteConnection& c, const QString& collection,
                                  const QString& key);
bool hasKeyWithPrefix(SqliteConnection& c, const QString& collection, const QString& prefix);
// How many rows the collection holds, without reading texts.
qsizetype count(SqliteConnection& c, const QString& collection);
PreferenceRows readAll(SqliteConnection& c, const QString& collection, RowOrder order);
PreferenceRowPage readPage(SqliteConnection& c, const QString& collection, qint64 after, int limit);
// The rows readPage would answer, handed to visit(key, revision, stored
// UTF-8) one by one, the bytes valid only during the call: nothing gathered
// or copied. Where the next page starts; none on the last page.
using RowVisit = std::function<void(const QString& key, quint64 revision, QByteArrayView utf8)>;
std::optional<qint64> visitPage(SqliteConnection& c, const QString& collection, qint64 after,
                                int limit, const RowVisit& visit);
// Names of the collections holding at least one row, starting with prefix.
QStringList names(SqliteConnection& c, const QString& prefix);
PreferenceRowChanges changesSince(SqliteConnection& c, const QString& collection, quint64 revision);

}  // namespace rows
}  // namespace korvanta::platform
