#pragma once
// The till's manual sync: saves the sale history, uploads the shop's
// waiting bills, pulls the shop's records from the cloud through the ten
// labelled steps, and tells the cashier in one notice whether everything
// is in the cloud. An incomplete run opens the detail dialog.
//
// Everything the run touches outside the phase cell comes through
// TillSyncHooks, so the run can be driven on virtual time with fakes;
// defaultTillSyncHooks wires the real stores.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "app/domain/models/sale.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "platform/state/engine_context.h"

class QWidget;

namespace korvanta {

struct PosSnackBar;
struct AttestationStatus;
struct StoreSession;

inline constexpr qint64 kTillSyncImageRestoreTimeoutMs = 3000;
inline constexpr int kTillSyncStartNoticeMs = 2000;
inline constexpr int kTillSyncNoticeMs = 3000;

// The state of one run that its steps share.
struct TillSyncRun {
    QString storeId;
    QList<Sale> bills;  // collected at the start; the "บิล" step sends these
    int sentCount = 0;  // bills the "บิล" step wrote
};

struct TillSyncHooks {
    std::function<QCoro::Task<bool>(QString storeId)> isDeviceOnly;
    std::function<bool(QString storeId)> isDemo;
    std::function<QCoro::Task<void>()> flushPersist;
    // The shop's sales on this device (forStore).
    std::function<QList<Sale>(QString storeId)> shopSales;
    // The waiting bills of every shop on this device.
    std::function<QCoro::Task<int>()> pendingAllShops;
    std::function<QCoro::Task<bool>()> ensureAttestation;
    std::function<AttestationStatus()> attestationStatus;
    // The ten labelled steps of one run.
    std::function<QList<ManualSyncStep>(std::shared_ptr<TillSyncRun>)> steps;
    std::function<void()> touchCatalog;
    std::function<QCoro::Task<void>()> applyCachedImages;
    // Started, not awaited, after a complete run.
    std::function<void()> startCentralImageSync;
    std::function<void(const PosSnackBar&)> showNotice;
    std::function<void()> hideNotice;
    std::function<bool()> pageShown;
    // The session's store id now, or "" when signed out.
    std::function<QString()> currentStoreId;
    // Shows the detail dialog and ends when it is closed.
    std::function<QCoro::Task<void>(QString detail)> showDetail;
};

// Bills of the shop not yet in the cloud, demo sales left out.
QList<Sale> tillPendingBills(const QList<Sale>& shopSales);

// The five lines of the detail dialog.
QString tillSyncDetailText(bool attestationPassed, const AttestationStatus& status,
                           const ManualSyncReport& report, int billsLeft);

// The run. Never fails.
QCoro::Task<void> runTillManualSync(platform::EngineContext& ctx, TillSyncHooks hooks);

// ---- the steps -------------------------------------------------------------

// What the "บิล" step calls.
struct TillBillStepHooks {
    std::function<QCoro::Task<QStringList>(QList<Sale>)> pushManyIds;
    std::function<QCoro::Task<void>(QStringList ids, QString storeId, QList<Sale> sent)>
        markSyncedMany;
    std::function<QCoro::Task<void>(QString storeId)> pullFromCloud;
};

// Sends the run's bills; fewer written than sent fails with "บิลยังส่งไม่ครบ"
// and skips the pull.
QCoro::Task<void> runTillBillStep(TillBillStepHooks hooks, std::shared_ptr<TillSyncRun> run);

// The ten steps over the engine's stores, in their fixed order. pageShown
// guards applying the product patches.
QList<ManualSyncStep> defaultTillSyncSteps(platform::EngineContext& ctx,
                                           std::shared_ptr<TillSyncRun> run,
                                           std::function<bool()> pageShown);

// The hooks over the engine's stores, notices and dialogs of page.
TillSyncHooks defaultTillSyncHooks(platform::EngineContext& ctx, QWidget* page);
// The till page's sync action: one run for page, not awaited.
void startTillManualSync(platform::EngineContext& ctx, QWidget* page);

}  // namespace korvanta
