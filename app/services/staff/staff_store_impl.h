#pragma once
// Inside StaffStore: the memory its coroutines share. Coroutines hold the
// Impl by shared_ptr, never the store itself; `owner` turns null when the
// store is destroyed, and work that resumes afterwards stops.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "app/services/staff/staff_store.h"
#include "platform/async/async.h"

namespace korvanta {

// (normalised store id, staff id): one staff id may exist in two shops.
using StaffRowKey = std::pair<QString, QString>;

// An insertion-ordered set of row keys.
class StaffKeySet {
public:
    bool contains(const StaffRowKey& k) const { return set_.contains(k); }
    void insert(const StaffRowKey& k) {
        if (set_.contains(k)) return;
        set_.insert(k);
        order_.append(k);
    }
    void remove(const StaffRowKey& k) {
        if (set_.remove(k)) order_.removeOne(k);
    }
    const QList<StaffRowKey>& keys() const { return order_; }
    QList<StaffRowKey> keysOf(const QString& store) const {
        QList<StaffRowKey> out;
        for (const auto& k : order_)
            if (k.first == store) out.append(k);
        return out;
    }
    void removeStore(const QString& store) {
        for (const auto& k : keysOf(store)) remove(k);
    }

private:
    QSet<StaffRowKey> set_;
    QList<StaffRowKey> order_;
};

// Rows by key in insertion order; putting an existing key replaces in place.
class StaffRowMap {
public:
    const ShopStaff* find(const StaffRowKey& k) const {
        auto it = rows_.constFind(k);
        return it == rows_.constEnd() ? nullptr : &*it;
    }
    bool contains(const StaffRowKey& k) const { return rows_.contains(k); }
    void put(const StaffRowKey& k, ShopStaff row) {
        if (!rows_.contains(k)) order_.append(k);
        rows_.insert(k, std::move(row));
    }
    bool remove(const StaffRowKey& k) {
        if (!rows_.remove(k)) return false;
        order_.removeOne(k);
        return true;
    }
    const QList<StaffRowKey>& keys() const { return order_; }
    QList<ShopStaff> values() const {
        QList<ShopStaff> out;
        out.reserve(order_.size());
        for (const auto& k : order_) out.append(rows_.value(k));
        return out;
    }
    int size() const { return int(order_.size()); }

private:
    QHash<StaffRowKey, ShopStaff> rows_;
    QList<StaffRowKey> order_;
};

// The pending sync state as stored.
struct StaffPendingScopes {
    StaffKeySet dirty;
    StaffKeySet deleted;
    QStringList knownStores;
};

struct StaffStore::Impl {
    platform::EngineContext* ctx = nullptr;
    StaffStore* owner = nullptr;
    StaffRowMap rows;
    StaffKeySet dirtyKeys;
    StaffKeySet deletedKeys;
    QStringList knownStores;
    bool loaded = false;
    std::optional<platform::SharedTask<void>> hydrateTask;
    int revision = 0;
    StaffCloudSyncResult lastCloudResult;
    AuthStoreAccessor authStoreAccessor;

    bool alive() const { return owner != nullptr; }
    // Throws once the store is gone, so resumed work touches nothing.
    void requireAlive() const;
    void notify() const;
    void addKnown(const QString& store);
    // The row (of the normalised store) as changed here: in memory, owed to
    // the cloud, listeners told.
    void putChanged(const QString& store, const ShopStaff& row);
    bool isKnown(const QString& store) const { return knownStores.contains(store); }
    QList<ShopStaff> forStore(const QString& normalizedStore) const;
    platform::DateTime now() const;
    // Clears the demo shops' rows and lays the demo roster under scope.
    void restoreDemoRoster(const std::optional<QString>& scope = std::nullopt);
    // The stored rows, those of the other engine included (re-read first).
    QCoro::Task<StaffRowMap> reloadDiskRows() const;

    static QCoro::Task<void> hydrate(std::shared_ptr<Impl> d);
    static QCoro::Task<void> doHydrate(std::shared_ptr<Impl> d);
    static QCoro::Task<void> persistLocalOnly(std::shared_ptr<Impl> d, QString storeId);
    static QCoro::Task<void> persist(std::shared_ptr<Impl> d, QString storeId,
                                     QSet<QString> deletedIds = {});
    static QCoro::Task<void> mirrorAuthRosters(std::shared_ptr<Impl> d, QString storeId);
    static QCoro::Task<ShopStaff> upsert(std::shared_ptr<Impl> d, ShopStaff row);
    static QCoro::Task<bool> collapseDuplicateOwners(std::shared_ptr<Impl> d, QString storeId,
                                                     QString preferName);
    static QCoro::Task<std::optional<ShopStaff>> verifyPin(std::shared_ptr<Impl> d, QString pin,
                                                           QString staffId, QString storeId);
    static QCoro::Task<void> upgradeLegacyPin(std::shared_ptr<Impl> d, ShopStaff verified,
                                              QString pin);

    static QCoro::Task<StaffCloudSyncResult> pullFromCloud(std::shared_ptr<Impl> d,
                                                           QString storeId);
    static QCoro::Task<void> pushStoreToCloud(std::shared_ptr<Impl> d, QString storeId,
                                              QSet<QString> deletedIds, bool throwOnFailure);
    static QCoro::Task<StaffCloudSyncResult> reloadForSync(std::shared_ptr<Impl> d,
                                                           QString storeId);
    static QCoro::Task<void> importRosterFromAuth(std::shared_ptr<Impl> d, QString storeId);
    // Hands the shop to the push without waiting; the push logs its failures.
    static void handToCloud(const std::shared_ptr<Impl>& d, const QString& storeId,
                            QSet<QString> deletedIds);
};

namespace staff_storage {
// The stored rows under their keys; a later element with the same key wins.
// Absent, empty or non-array text gives none; text that is not JSON throws.
StaffRowMap decodeRows(const std::optional<QString>& text, const platform::DateTime& now);
// Throws when the text is present but not a JSON object.
std::optional<platform::Json> decodePending(const std::optional<QString>& text);
StaffPendingScopes readPendingScopes(const platform::Json& pending, const StaffRowMap& storedRows);
platform::Json pendingScopes(const StaffKeySet& dirty, const StaffKeySet& deleted,
                             const QStringList& known);
QString encodeRows(const StaffRowMap& rows);
}  // namespace staff_storage

}  // namespace korvanta
