#pragma once
// Removing one shop from this device alone (a shop that lives only here, or
// any shop whose owner account is stored here). The shop password is checked
// against the stored account, a status record says the deletion started, the
// shop's local data is purged (which fences the store id for good) and the
// record says it finished. Cloud data, if any, is left as it is.
//
// The status record is written before the purge, so a deletion cut short
// resumes with the purge on the next try without asking for the password.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "platform/state/change_notifier.h"

namespace korvanta::platform {
class EngineContext;
class PreferenceStore;
}  // namespace korvanta::platform

namespace korvanta {

// What the device holds of the shop's owner account.
struct LocalDeletionCredentials {
    QString storeId;
    QString passwordHash;
    // The shop password belongs to the cloud: a local check proves nothing.
    bool requiresCloudConfirmation = false;
};

enum class LocalDeletionStatus { pending, completed };
inline constexpr std::pair<LocalDeletionStatus, const char*> kLocalDeletionStatusNames[] = {
    {LocalDeletionStatus::pending, "pending"},
    {LocalDeletionStatus::completed, "completed"},
};

struct LocalAccountDeletionDeps {
    // Whether the current session may delete this shop; a check that
    // throws counts as false.
    std::function<bool()> ownerCheck;
    std::function<QCoro::Task<std::optional<LocalDeletionCredentials>>()> readCredentials;
    std::function<QCoro::Task<void>(QString scope, QStringList storeIds)> purge;
    platform::PreferenceStore* prefs = nullptr;

    // The engine's owner accounts, purge and preference store. The owner
    // check passes while the session that is current now (its shop and staff
    // member) is still signed in, is the shop owner and is of storeId.
    static LocalAccountDeletionDeps forEngine(platform::EngineContext& ctx, const QString& storeId);
};

class LocalAccountDeletionService : public platform::ChangeNotifier {
public:
    static constexpr const char* kRecordPrefix = "korvanta_local_account_deletion_v2_";
    static constexpr const char* kScope = "local_device_account_and_data";
    static constexpr const char* kPurgeScopePrefix = "local-device:";

    LocalAccountDeletionService(QString storeId, LocalAccountDeletionDeps deps,
                                QObject* parent = nullptr);
    ~LocalAccountDeletionService() override;

    // Neither throws; the outcome is in isStarted/isCompleted/error.
    QCoro::Task<void> restore();
    // The password as typed; an empty text when resuming a started deletion.
    // Ignored while busy, once completed and after dispose.
    QCoro::Task<void> remove(QString password);
    void dispose();

    const QString& storeId() const;
    bool isStarted() const;
    bool isBusy() const;
    bool isCompleted() const;
    bool isDisposed() const;
    const std::optional<QString>& error() const;

    static QString recordKey(const QString& storeId);
    // The record's JSON text for storeId.
    static QString recordText(const QString& storeId, LocalDeletionStatus status);
    // The stored record's status; none when absent. Anything but a record of
    // exactly this shop throws AccountDeletionException("invalid_local_receipt").
    static std::optional<LocalDeletionStatus> readRecord(const platform::PreferenceStore& prefs,
                                                         const QString& storeId);

    struct State;

private:
    std::shared_ptr<State> state_;
};

using DeviceOnlyShopDeletion = LocalAccountDeletionService;

// Owns the device-only deletion shown on the privacy page.
class LocalAccountDeletionCoordinator {
public:
    explicit LocalAccountDeletionCoordinator(std::unique_ptr<LocalAccountDeletionService> service);
    ~LocalAccountDeletionCoordinator();

    // For the engine's current shop session.
    static std::unique_ptr<LocalAccountDeletionCoordinator> forEngine(platform::EngineContext& ctx,
                                                                      const QString& storeId);

    LocalAccountDeletionService& service() { return *service_; }
    void dispose();

private:
    std::unique_ptr<LocalAccountDeletionService> service_;
};

}  // namespace korvanta
