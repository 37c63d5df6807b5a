#pragma once
// Reads of a preference file beside its writer thread: a read-only
// connection of its own (WAL lets it read while the writer writes), used on
// whichever thread calls. It sees what is durable, not the jobs still
// queued, and no job waits for it: for long reads that a write must not
// queue behind.

#include <QString>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/prefs/collection_rows.h"

namespace korvanta::platform {

class PreferenceBacking;

class PreferenceReader {
public:
    explicit PreferenceReader(const std::shared_ptr<PreferenceBacking>& backing);
    ~PreferenceReader();
    PreferenceReader(const PreferenceReader&) = delete;
    PreferenceReader& operator=(const PreferenceReader&) = delete;

    // As rows::read and rows::visitPage, on the calling thread; one call at
    // a time (the others wait). Throw PlatformError when the file is closed
    // or cannot be read.
    std::optional<PreferenceRow> read(const QString& collection, const QString& key);
    std::optional<qint64> visitPage(const QString& collection, qint64 after, int limit,
                                    const rows::RowVisit& visit);

private:
    // The connection, opened at first use; under mutex_. Holds the backing
    // meanwhile, so that the file is still its while read.
    template <typename Work>
    auto withConnection(Work work);

    std::weak_ptr<PreferenceBacking> backing_;
    QString path_;
    std::mutex mutex_;
    std::unique_ptr<SqliteConnection> connection_;
};

}  // namespace korvanta::platform
