#pragma once
// Inside StaffStore: the memory its coroutines share. Coroutines hold the
// Impl by shared_ptr, never the store itself; `owner` turns null when the
// store is destroyed, and work that resumes afterwards stops.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

#include "app/services/books/shop_row_keys.h"
#include "app/services/staff/staff_store.h"
#include "platform/async/async.h"

namespace korvanta {

// (normalised store id, staff id): one staff id may exist in two shops.
using StaffRowKey = books::ShopRowKey;
using StaffKeySet = books::ShopKeySet;
using StaffRowMap = books::ShopRowMap<ShopStaff>;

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
    // The device write chain of the staff rows (one per preference file).
    std::shared_ptr<platform::SerialChain> writes;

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

}  // namespace korvanta
