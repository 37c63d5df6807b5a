#pragma once
// The client's pending writes kept on the device, so writes the server has
// not acknowledged survive a restart and go out in order. One SQLite file
// (0600) per client; it also keeps the client's id and the next commit
// sequence, which never goes back (a server drops a re-used sequence as a
// re-send), and, when asked, the documents the client last read, so that
// reads from the cache answer after a restart. Its calls may come from two
// threads (the cache is written off the event loop); each holds the file
// alone for its transaction.

#include <QString>
#include <mutex>
#include <vector>

#include "platform/cloud/cloud_database.h"

struct sqlite3;

namespace korvanta::platform {

class CloudPendingStore {
public:
    // Creates the file when missing. Throws CloudError "unavailable" when it
    // cannot be opened, "data-loss" when it cannot be read.
    explicit CloudPendingStore(const QString& file);
    ~CloudPendingStore();
    CloudPendingStore(const CloudPendingStore&) = delete;
    CloudPendingStore& operator=(const CloudPendingStore&) = delete;

    const QString& clientId() const { return clientId_; }

    struct Entry {
        quint64 sequence = 0;
        int op = 0;  // the client's operation kind, kept as it is
        std::vector<CloudWrite> writes;
    };
    // In sequence order.
    std::vector<Entry> load() const;
    // Takes the next sequence; with writes, keeps them as pending under it.
    // Throws CloudError "unavailable" when the file cannot be written.
    quint64 add(int op, const std::vector<CloudWrite>& writes);
    quint64 takeSequence();
    void remove(quint64 sequence);

    struct CachedDocument {
        QString path;
        bool exists = false;
        quint64 version = 0;
        CloudMap data;
    };
    // The kept documents, the latest stored last.
    std::vector<CachedDocument> loadCache() const;
    // Keeps the documents (replacing older copies) in one transaction, then
    // forgets the least recently stored ones beyond maxBytes (-1: no bound).
    // Throws CloudError "unavailable" when the file cannot be written. The
    // documents are encoded before the file is taken, so a pending write
    // waits for the rows' insertion only.
    void storeCache(const std::vector<CachedDocument>& docs, qint64 maxBytes);
    void clearCache();

private:
    quint64 store(int op, const std::vector<CloudWrite>* writes);
    mutable std::mutex mutex_;  // held for each use of db_
    sqlite3* db_ = nullptr;
    QString clientId_;
    quint64 nextSequence_ = 1;
    qint64 nextTouch_ = 1;  // the order documents were stored in the cache
};

}  // namespace korvanta::platform
