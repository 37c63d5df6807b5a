#pragma once
// The store of the in-process cloud server: the documents every client of
// one in-process cloud sees. Kept in memory, optionally written through to a
// SQLite file so that it survives a restart. Each commit is atomic and gets
// the next version number; clients learn about commits through observers.
// It keeps the (client, sequence) of every commit sent with one, so a
// re-sent commit is applied once, and the recent changes by version.
// Share one backend between clients explicitly (std::shared_ptr); it holds
// no global state. Calls from other threads hold mutex().

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/cloud/cloud_database.h"
#include "platform/cloud/cloud_server.h"
#include "platform/time/time_source.h"

struct sqlite3;

namespace korvanta::platform {

class LocalCloudBackend {
public:
    // In memory only.
    explicit LocalCloudBackend(const Clock& clock);
    // Written through to a SQLite file, created when missing. Throws
    // CloudError when the file cannot be opened or read.
    LocalCloudBackend(const Clock& clock, const QString& sqliteFile);
    ~LocalCloudBackend();
    LocalCloudBackend(const LocalCloudBackend&) = delete;
    LocalCloudBackend& operator=(const LocalCloudBackend&) = delete;

    struct Document {
        bool exists = false;
        CloudMap data;
        quint64 version = 0;  // 0 for a missing document
        DateTime updateTime;
    };
    Document document(const QString& path) const;
    // The matching documents in query order, as (path, document).
    std::vector<std::pair<QString, Document>> query(const CloudQueryShape& query) const;

    struct ReadVersion {
        QString path;
        quint64 version = 0;
    };
    enum class CommitResult { Committed, Conflict };
    // Applies the writes together, or none of them. Answers Conflict (and
    // writes nothing) when a read document no longer has the version that
    // was read. Throws CloudError: "not-found" for an update of a missing
    // document, "invalid-argument" for a bad write or a document that
    // exceeds the size limit, "unavailable" when the file cannot be written.
    // written receives the resulting state of every written path.
    CommitResult commit(const std::vector<CloudWrite>& writes,
                        const std::vector<ReadVersion>& reads = {},
                        std::vector<std::pair<QString, Document>>* written = nullptr);

    // A commit of the server interface: "aborted" when a read version no
    // longer holds; a (clientId, sequence) applied before answers its first
    // version with alreadyApplied.
    CloudCommitResult commit(const CloudCommitRequest& request);
    // The same, taking the request's data without a copy.
    CloudCommitResult commit(CloudCommitRequest&& request);
    CloudChanges changesSince(quint64 version) const;
    // The collection's documents written after query.afterVersion, in
    // (version, id) order, as (path, document), with the head version.
    std::vector<std::pair<QString, Document>> changedIn(const CloudChangedQuery& query,
                                                        quint64* headVersion) const;
    quint64 headVersion() const { return version_; }
    // Changes kept for changesSince; older ones are pruned.
    static constexpr size_t kKeptChanges = 20000;
    // The (client, sequence) of an applied commit is kept this long, and a
    // client's latest one until a newer one of it is applied, so a commit
    // sent again is applied once.
    static constexpr qint64 kAppliedKeptUs = 24LL * 3600 * 1000 * 1000;
    // Applied commits kept for that.
    qsizetype appliedCount() const;

    qsizetype documentCount() const;
    std::recursive_mutex& mutex() { return mutex_; }

    // Called after every commit with the written paths.
    using Observer = std::function<void(const QStringList& paths)>;
    quint64 addObserver(Observer observer);
    void removeObserver(quint64 id);

    // Write rules shared with the clients' local views.
    // Throws CloudError invalid-argument for a write that can never succeed.
    static void validateWrite(const CloudWrite& write);
    // Applies one write to a document state (nullopt = missing); server
    // timestamps become serverTime. Answers false for an update of a
    // missing document, which leaves it missing.
    static bool applyWrite(std::optional<CloudMap>& doc, const CloudWrite& write,
                           const CloudValue& serverTime);

private:
    struct Stored {
        CloudMap data;
        quint64 version = 0;
        qint64 updatedUs = 0;
    };
    using Collection = std::unordered_map<QString, Stored>;
    struct AppliedCommit {
        quint64 version = 0;
        qint64 atUs = 0;  // when it was applied (server clock)
    };
    struct AppliedKey {
        qint64 atUs = 0;
        QString client;
        quint64 sequence = 0;
    };
    const Stored* find(const QString& path) const;
    void openFile(const QString& file);
    void persist(const std::vector<std::pair<QString, std::optional<Stored>>>& changes,
                 const CloudCommitRequest* request, const std::vector<AppliedKey>& forgotten);
    CloudCommitResult commitRequest(const CloudCommitRequest& request,
                                    std::vector<CloudWrite>* consumable);
    // consumable: the same writes when their data may be moved from.
    CommitResult commitAs(const std::vector<CloudWrite>& writes,
                          std::vector<CloudWrite>* consumable,
                          const std::vector<ReadVersion>& reads,
                          std::vector<CloudServerDocument>* written,
                          const CloudCommitRequest* request);

    const Clock& clock_;
    std::unordered_map<QString, Collection> collections_;
    quint64 version_ = 0;
    sqlite3* db_ = nullptr;
    // Which kept commits to forget before applying (client, sequence).
    std::vector<AppliedKey> appliedToForget(const QString& client, quint64 sequence, qint64 nowUs);
    // client -> sequence -> commit
    std::unordered_map<QString, std::map<quint64, AppliedCommit>> applied_;
    std::deque<AppliedKey> appliedOrder_;  // in the order applied, until forgotten
    // Clients' latest commits kept past their time.
    std::unordered_map<QString, AppliedKey> keptLatest_;
    std::deque<CloudChange> changes_;
    quint64 prunedBelow_ = 1;  // changesSince(v) knows every change after v >= this - 1
    std::recursive_mutex mutex_;
    std::map<quint64, Observer> observers_;
    quint64 nextObserver_ = 1;
};

}  // namespace korvanta::platform
