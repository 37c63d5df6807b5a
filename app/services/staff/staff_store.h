#pragma once
// The staff of every shop ever opened on this device, one roster per shop in
// one stored list, with the rows still owed to the cloud, the roster's cloud
// document ("shopStaff/<storeId>") and the copy kept in each shop's owner
// account. One per engine (staffStoreProvider).
//
// Lookups are synchronous on memory and answer an empty roster until the
// first hydrate has finished. Writes wait for hydrate, change memory and
// notify at once, then store the shop (serialised per engine, re-reading
// what the other engine stored), mirror it into the owner account and hand
// it to the cloud push without waiting for it.

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/domain/models/staff.h"
#include "platform/json/json_fwd.h"
#include "platform/state/change_notifier.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class ShopAuthStore;

// Outcome of a roster pull; pulls answer it instead of throwing.
struct StaffCloudSyncResult {
    bool ok = true;
    QString message;  // Thai text for the user; empty when there is nothing to say
    int count = 0;
    bool operator==(const StaffCloudSyncResult&) const = default;
};

class StaffStore : public platform::ChangeNotifier {
public:
    // The owner-account store, or null when there is none.
    using AuthStoreAccessor = std::function<ShopAuthStore*()>;

    static constexpr const char* kRowsKey = "korvanta_staff_v1";
    static constexpr const char* kPendingKey = "korvanta_staff_pending_v1";
    static constexpr const char* kCloudCollection = "shopStaff";
    static constexpr const char* kCloudSchema = "staff_v2_hashed_pins";

    explicit StaffStore(platform::EngineContext& ctx, AuthStoreAccessor authStoreAccessor = {});
    ~StaffStore() override;

    void setAuthStoreAccessor(AuthStoreAccessor accessor);

    // ---- lookups ----------------------------------------------------------
    // Owners, then managers, then cashiers, each by lower-cased name.
    QList<ShopStaff> all() const;
    QList<ShopStaff> forStore(const QString& storeId) const;
    QList<ShopStaff> activeForStore(const QString& storeId) const;
    // With a store id: that shop's row. Without: the one row of any shop
    // with the id, none when no row or several rows have it.
    std::optional<ShopStaff> byId(const QString& staffId,
                                  const std::optional<QString>& storeId = std::nullopt) const;
    bool containsId(const QString& staffId) const;
    bool hasKnownRoster(const QString& storeId) const;
    // The active row of that shop whose hash accepts the trimmed PIN,
    // checked on a worker. A row still holding an older hash form is stored
    // again in the current form shortly after (and pushed like any changed
    // row).
    QCoro::Task<std::optional<ShopStaff>> verifyPin(QString pin, QString staffId,
                                                    QString storeId) const;
    bool cloudAvailable() const;

    bool loaded() const;
    int revision() const;
    StaffCloudSyncResult lastCloudResult() const;

    // ---- writes -------------------------------------------------------------
    // Runs once per store; never fails (errors are logged).
    QCoro::Task<void> hydrate();
    // Refuses the demo shop and an empty store id.
    QCoro::Task<ShopStaff> upsert(ShopStaff row);

    struct NewStaff {
        QString code;
        QString name;
        std::optional<StaffPermissionSet> permissions;
        QString pin;
        StaffRole role = StaffRole::cashier;  // owner is stored as admin
        QString storeId;
    };
    QCoro::Task<ShopStaff> create(NewStaff fields);
    // Nothing happens when the shop has no such row.
    QCoro::Task<void> updatePin(QString staffId, QString pin, QString storeId);
    // Refuses demo staff and the shop's last active owner.
    QCoro::Task<void> deleteStaff(QString staffId, QString storeId);
    // The shop's owner row, made (with the default owner PIN when pin is
    // empty) when the shop has none.
    QCoro::Task<ShopStaff> ensureOwner(QString preferredName, QString pin, QString storeId);
    // Keeps one owner: a name equal to preferName first, then active, then
    // older, then the smaller id. True when owners were dropped.
    QCoro::Task<bool> collapseDuplicateOwners(QString storeId, QString preferName = {});

    // ---- cloud --------------------------------------------------------------
    // Merges the shop's cloud roster into this one; never throws.
    QCoro::Task<StaffCloudSyncResult> pullFromCloud(QString storeId);
    // One transaction merging this device's changes into the cloud roster.
    // Fails only with throwOnFailure; marks stay for the next push on failure.
    QCoro::Task<void> pushStoreToCloud(QString storeId, QSet<QString> deletedIds = {},
                                       bool throwOnFailure = false);
    // Re-reads storage, imports the owner account's roster, pulls and
    // collapses duplicate owners.
    QCoro::Task<StaffCloudSyncResult> reloadForSync(QString storeId);
    QCoro::Task<void> reloadForLogin(QString storeId);
    // Adds the owner account's roster rows this store lacks; never throws.
    QCoro::Task<void> importRosterFromAuth(QString storeId);

    // The roster to write to the cloud: the cloud rows except deleted ids,
    // with the rows changed here (all local rows when there is no cloud
    // document, dirtyIds none) replacing or following them.
    static std::vector<platform::Json> mergeCloudRoster(
        const std::optional<QSet<QString>>& dirtyIds, const std::vector<platform::Json>& cloudRows,
        const QSet<QString>& deletedIds, const QList<ShopStaff>& localRows, const QString& storeId);

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

}  // namespace korvanta
