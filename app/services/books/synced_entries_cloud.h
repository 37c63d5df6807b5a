#pragma once
// Where the entries form of the synced-collection engine meets the cloud: a
// transactional push that merges this device's pending entries into the
// shop's document, a server read and a live watch, each under the shop's
// cloud scope, app attestation and cloudRetry, and the push under the size
// guard. Entry maps are JSON objects of record id -> entry (see
// ledger_entries.h).

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct LedgerRecordKind;

class SyncedEntriesCloud {
public:
    virtual ~SyncedEntriesCloud() = default;

    // A live subscription; cancelled when cancel() is called or the last
    // handle is dropped.
    class Watch {
    public:
        Watch() = default;
        explicit Watch(std::shared_ptr<void> inner) : inner_(std::move(inner)) {}
        ~Watch() { cancel(); }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        void cancel();
        bool cancelled() const { return cancelled_; }
        void hold(std::shared_ptr<void> inner) { inner_ = std::move(inner); }

    private:
        bool cancelled_ = false;
        std::shared_ptr<void> inner_;
    };
    using EntriesHandler = std::function<void(const platform::Json& entries)>;
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    // Merges batch into the document (batch wins for its ids, whatever the
    // revisions) and writes the whole document; answers the merged entry map
    // that was written.
    virtual QCoro::Task<platform::Json> push(QString storeId, platform::Json batch) = 0;
    // The document's entry map from the server; empty when the document or
    // its entries are missing.
    virtual QCoro::Task<platform::Json> pull(QString storeId) = 0;
    // The document's entry maps, one per confirmed server state. The entries
    // may be a non-map when the document holds one; merging them then fails.
    // Callbacks run on the event loop, never inside this call.
    virtual std::shared_ptr<Watch> watch(QString storeId, EntriesHandler onEntries,
                                         ErrorHandler onError) = 0;
};

// The shop's document "<collection>/<storeId>":
// {"storeId", "schema", "entries", "updatedAt"}, always written whole inside
// a transaction.
struct EntriesDocShape {
    const char* collection;
    const char* schema;
    const char* pushLabel;   // the retry label of a push
    const char* watchLabel;  // the task label of a watch's opening
    const LedgerRecordKind* record;
    int pushAttempts = 2;
    qint64 pushTimeoutMs = 12000;
    int pullAttempts = 2;
    qint64 pullTimeoutMs = 8000;
};

class SyncedEntriesCloudDocument : public SyncedEntriesCloud {
public:
    SyncedEntriesCloudDocument(platform::EngineContext& ctx, const EntriesDocShape& kind)
        : ctx_(&ctx), kind_(&kind) {}

    QCoro::Task<platform::Json> push(QString storeId, platform::Json batch) override;
    QCoro::Task<platform::Json> pull(QString storeId) override;
    std::shared_ptr<Watch> watch(QString storeId, EntriesHandler onEntries,
                                 ErrorHandler onError) override;

    // The shop's document; throws without a cloud client.
    platform::CloudDocumentRef _doc(const QString& storeId) const;

private:
    platform::EngineContext* ctx_;
    const EntriesDocShape* kind_;
};

}  // namespace korvanta
