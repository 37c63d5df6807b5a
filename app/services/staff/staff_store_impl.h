#pragma once
// Inside StaffStore: the memory its coroutines share, the engine's pending
// form with the owner account beside it. Coroutines hold the Impl by
// shared_ptr, never the store itself; `owner` turns null when the store is
// destroyed, and work that resumes afterwards stops.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

#include "app/services/books/pending_records.h"
#include "app/services/books/shop_row_keys.h"
#include "app/services/staff/staff_store.h"

namespace korvanta {

// (normalised store id, staff id): one staff id may exist in two shops.
using StaffRowKey = books::ShopRowKey;
using StaffKeySet = books::ShopKeySet;
using StaffRowMap = books::ShopRowMap<ShopStaff>;

// The staff's form of the engine: its shape (staff_roster_cloud.cpp).
const books::PendingRecordsShape<ShopStaff>& staffRecordsShape();

struct StaffStore::Impl : books::PendingRecords<ShopStaff> {
    using Records = books::PendingRecords<ShopStaff>;

    explicit Impl(platform::EngineContext& ctx) : Records(ctx, staffRecordsShape()) {}

    AuthStoreAccessor authStoreAccessor;

    // Clears the demo shops' rows and lays the demo roster under scope.
    void restoreDemoRoster(const std::optional<QString>& scope = std::nullopt);

    static std::shared_ptr<Impl> of(const std::shared_ptr<Records>& e) {
        return std::static_pointer_cast<Impl>(e);
    }
    // The engine's hooks: the owner account's copy, the duplicate owners.
    static QCoro::Task<void> mirrorAuthRosters(std::shared_ptr<Impl> d, QString storeId);
    static QCoro::Task<bool> collapseDuplicateOwners(std::shared_ptr<Impl> d, QString storeId,
                                                     QString preferName);

    static QCoro::Task<ShopStaff> upsert(std::shared_ptr<Impl> d, ShopStaff row);
    static QCoro::Task<std::optional<ShopStaff>> verifyPin(std::shared_ptr<Impl> d, QString pin,
                                                           QString staffId, QString storeId);
    static QCoro::Task<void> upgradeLegacyPin(std::shared_ptr<Impl> d, ShopStaff verified,
                                              QString pin);

    static QCoro::Task<StaffCloudSyncResult> pullFromCloud(std::shared_ptr<Impl> d,
                                                           QString storeId);
    static QCoro::Task<StaffCloudSyncResult> reloadForSync(std::shared_ptr<Impl> d,
                                                           QString storeId);
    static QCoro::Task<void> importRosterFromAuth(std::shared_ptr<Impl> d, QString storeId);
};

}  // namespace korvanta
