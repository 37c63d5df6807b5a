/*
 * Runs each row query under one lock, on a connection kept from call to call, once the backing
 * proves to be still alive.
 */
#include "platform/prefs/preference_reader.h"

#include "platform/errors/errors.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/sqlite_connection.h"

namespace korvanta::platform {

// A null backing is accepted: the path stays empty and every later read throws.
PreferenceReader::PreferenceReader(const std::shared_ptr<PreferenceBacking>& backing)
    : backing_(backing), path_(backing ? backing->filePath() : QString()) {}

PreferenceReader::~PreferenceReader() = default;

// The return type is deduced, so this definition must stay above its callers.
template <typename Work>
auto PreferenceReader::withConnection(Work work) {
    std::lock_guard lock(mutex_);
    const std::shared_ptr<PreferenceBacking> backing = backing_.lock();
    if (!backing) {
        // An idle reader keeps its connection open after the backing is gone; the next call closes
        // it here.
        connection_.reset();
        throw PlatformError(QStringLiteral("unavailable"),
                            QStringLiteral("preference file closed"));
    }
    // If opening throws, connection_ stays null and the next call tries again.
    if (!connection_)
        connection_ = std::make_unique<SqliteConnection>(path_, SqliteConnection::ReadOnly{});
    return work(*connection_);
}

std::optional<PreferenceRow> PreferenceReader::read(const QString& collection, const QString& key) {
    return withConnection([&](SqliteConnection& c) { return rows::read(c, collection, key); });
}

std::optional<qint64> PreferenceReader::visitPage(const QString& collection, qint64 after,
                                                  int limit, const rows::RowVisit& visit) {
    return withConnection(
        [&](SqliteConnection& c) { return rows::visitPage(c, collection, after, limit, visit); });
}

}  // namespace korvanta::platform
