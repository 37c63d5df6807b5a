#pragma once
// The synced-collection engine in its entries form (beside the list form of
// synced_records.h): one shop's records as a map of id -> entry with
// tombstones, offline first. Every change is written on the device at once
// and kept as a pending entry until a push has merged it into the shop's
// cloud document (synced_entries_cloud.h); a live watch of that document
// brings the other devices' changes, and a periodic timer retries what
// failed. Listeners of the owner are told of every change, as in the list
// form. The promotion and purchase-tax stores are typed faces of it.
//
// The local record, <keyPrefix><storeId>, is the JSON text
// {"entries": entry map, "pending": pending map} (entries as in
// ledger_entries.h), written whole on every change. The demo shop keeps its
// entries on the device only.

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/json/json.h"
#include "platform/state/change_notifier.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class SyncedEntriesCloud;
struct EntriesDocShape;
struct LedgerRecordKind;

// Everything that tells one entries collection from another; kept in static
// storage.
struct SyncedEntriesShape {
    const char* keyPrefix;
    const char* logLabel;  // log lines read "<logLabel>.<step>: <error type>: <error>"
    const LedgerRecordKind* record;
    const EntriesDocShape* document;
    qint64 tickMs;
    // The Thai texts of lastError and of the failures.
    QString (*notReady)();
    QString (*loadFailed)();
    QString (*cloudUnreadable)();  // a watched document that cannot be merged
    QString (*watchFailed)();
    QString (*localWriteFailed)();
    QString (*notSynced)(std::exception_ptr pushFailure);
    QString (*pullFailed)(std::exception_ptr pullFailure);
};

class SyncedEntries {
public:
    // The owner's listeners are told of every change until dispose (or the
    // owner's end); cloud defaults to the shape's cloud document.
    SyncedEntries(platform::EngineContext& ctx, QString storeId, const SyncedEntriesShape& kind,
                  platform::ChangeNotifier* owner,
                  std::unique_ptr<SyncedEntriesCloud> cloud = nullptr);
    ~SyncedEntries();
    SyncedEntries(const SyncedEntries&) = delete;
    SyncedEntries& operator=(const SyncedEntries&) = delete;

    // The local load; every call answers the first call's run.
    QCoro::Task<void> hydrate();
    // Complete after the local write and start a push without waiting. Both
    // refuse before a successful load or after dispose (the load's error,
    // else notReady). A refused local write fails the call and leaves the
    // change in memory and pending for the timer.
    // put files record (already checked to be this shop's) as a live entry.
    QCoro::Task<void> put(QString id, platform::Json record);
    // An unknown id changes and writes nothing.
    QCoro::Task<void> remove(QString id);
    // Pushes the pending entries, one loop at a time; never fails.
    QCoro::Task<void> sync();
    // Restarts the watch, pushes, pulls and merges; fails with the Thai text
    // of what went wrong (also when entries are still pending after a
    // failed push).
    QCoro::Task<void> refresh();
    void dispose();

    const QString& storeId() const;
    bool loaded() const;
    bool isDisposed() const;
    std::optional<QString> lastError() const;
    // 0 for the demo shop.
    int pendingCount() const;
    const platform::Json& entries() const;
    const platform::Json& pending() const;
    // Moves on whenever the entries change.
    quint64 version() const;

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

// A store over synced entries: the engine's calls and reads, its changes
// told to the store's listeners. A store adds its record type, the check
// that a record is its shop's, and its list of live records.
class SyncedEntriesStore : public platform::ChangeNotifier {
public:
    ~SyncedEntriesStore() override;

    // The local load; every call answers the first call's run.
    QCoro::Task<void> hydrate();
    // 0 for the demo shop.
    int pendingCount() const;
    const QString& storeId() const;
    // Thai text of the last failure.
    std::optional<QString> lastError() const;
    bool loaded() const;
    bool isDisposed() const;

    // An unknown id changes and writes nothing.
    QCoro::Task<void> remove(QString id);
    // Pushes the pending entries, one loop at a time; never fails.
    QCoro::Task<void> sync();
    // Restarts the watch, pushes, pulls and merges; fails with the Thai text
    // of what went wrong (also when entries are still pending after a
    // failed push).
    QCoro::Task<void> refresh();
    // Stops the engine and drops every listener.
    void dispose();

    // The maps as they stand, for diagnostics and tests.
    const platform::Json& entries() const;
    const platform::Json& pending() const;

protected:
    SyncedEntriesStore(platform::EngineContext& ctx, QString storeId,
                       const SyncedEntriesShape& shape,
                       std::unique_ptr<SyncedEntriesCloud> cloud = nullptr);
    // Refuses (ArgumentError notThisShop) a record of another shop, or any
    // record when the store has no shop.
    void requireOwnShop(const QString& recordStoreId, const QString& notThisShop) const;
    // The record as the live entry of id.
    QCoro::Task<void> put(QString id, platform::Json record);
    // Moves on whenever the entries change.
    quint64 version() const;

private:
    SyncedEntries engine_;
};

}  // namespace korvanta
