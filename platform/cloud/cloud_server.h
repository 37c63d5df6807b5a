#pragma once
// The server behind the cloud client core, one connection of one client.
// The core (LocalCloudDatabase) keeps the cache, the pending writes, the
// listeners and the offline state; a server only answers. Implementations:
// the in-process server (memory, "local:<file>", tests) and a network server.
//
// Rules every implementation keeps:
// - Every call is asynchronous and answers on the thread and event loop the
//   server object lives on; observers are called there too (an in-process
//   server may call them within a commit, so a client only takes note).
// - Every call may fail with CloudError "unavailable" (no connection) or
//   "deadline-exceeded" (no answer in time). A commit that failed so may or
//   may not have been applied: the client sends it again with the same
//   (clientId, sequence), and the server applies it at most once.
// - Other failures carry the contract's codes: "not-found" (an update of a
//   missing document), "invalid-argument" (a bad write, a document over the
//   size limit, a bad query), "permission-denied", "unauthenticated",
//   "resource-exhausted", "aborted" (a read version changed; nothing
//   written).
// - Versions: the server numbers its commits 1, 2, 3, ...; a document's
//   version is the number of the commit that last wrote it, 0 when missing.
//   A map's key order is not kept.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "platform/cloud/cloud_database.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {

struct CloudServerDocument {
    QString path;
    bool exists = false;
    CloudMap data;        // empty when missing
    quint64 version = 0;  // 0 when missing
    DateTime updateTime;  // commit time; invalid when missing
};

struct CloudReadVersion {
    QString path;
    quint64 version = 0;  // 0: read as missing
};

struct CloudCommitRequest {
    // Who sends it and its number: unique per client, growing in the order
    // the client first sends its commits. A re-send keeps both.
    QString clientId;
    quint64 sequence = 0;
    std::vector<CloudWrite> writes;       // applied together or not at all
    std::vector<CloudReadVersion> reads;  // each must still hold, else "aborted"
};

struct CloudCommitResult {
    quint64 version = 0;  // the commit's number
    // True when (clientId, sequence) had been applied before: nothing was
    // written now, version is the first commit's and written is empty.
    bool alreadyApplied = false;
    // The state of every written path right after the commit.
    std::vector<CloudServerDocument> written;
};

struct CloudChange {
    quint64 version = 0;
    QString path;
};

struct CloudChanges {
    // The server no longer knows what changed since the asked version: the
    // client reads again whatever it listens to.
    bool pruned = false;
    quint64 headVersion = 0;           // the latest commit's number
    std::vector<CloudChange> changes;  // after the asked version, in version order
};

struct CloudChangedServerPage {
    std::vector<CloudServerDocument> docs;  // in (version, id) order
    quint64 headVersion = 0;
};

enum class CloudServerState { Online, Unavailable };

class CloudServer {
public:
    virtual ~CloudServer() = default;

    virtual QCoro::Task<CloudServerDocument> get(QString path) = 0;
    // The matching documents in query order (CloudQueryShape's rules).
    virtual QCoro::Task<std::vector<CloudServerDocument>> query(CloudQueryShape shape) = 0;
    virtual QCoro::Task<CloudCommitResult> commit(CloudCommitRequest request) = 0;
    virtual QCoro::Task<CloudChanges> changesSince(quint64 version) = 0;
    // The collection's documents written after query.afterVersion (see
    // CloudChangedQuery); a server without it fails "unimplemented".
    virtual QCoro::Task<CloudChangedServerPage> changedIn(CloudChangedQuery query) {
        (void)query;
        throw CloudError(CloudErrorCode::Unimplemented,
                         QStringLiteral("This server does not list changed documents"));
        co_return CloudChangedServerPage{};
    }

    // The connection as last seen; a server reconnects by itself and says so.
    virtual CloudServerState state() const = 0;

    struct Observer {
        // New commits exist up to headVersion (any client's, this one's too).
        std::function<void(quint64 headVersion)> changed;
        std::function<void(CloudServerState)> stateChanged;
    };
    // Observers may be added and removed inside an observer call.
    virtual quint64 addObserver(Observer observer) = 0;
    virtual void removeObserver(quint64 id) = 0;
};

}  // namespace korvanta::platform
