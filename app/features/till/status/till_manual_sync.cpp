/*
 * Runs one manual sync of the current shop and reports its outcome through the phase cell and
 * notices. runTillManualSync sorts out signed-out, device-only and demo shops, collects the
 * waiting bills and marks the phase as syncing, then lets syncBody run the steps and judge the
 * report. A TillSyncRun is shared between the two and the steps: the bill step writes the sent
 * count that the final notice reads. The phase cell also serves as the lock against a second run,
 * so a run must not end with it still at syncing.
 */
#include "app/features/till/status/till_manual_sync.h"

#include "app/core/cloud_bootstrap.h"
#include "app/core/ui/pos_notice.h"
#include "app/domain/build_settings.h"
#include "app/features/till/status/till_sync_cells.h"
#include "app/services/sync/cloud_retry.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

void setPhase(platform::EngineContext& ctx, TillSyncPhase phase) {
    auto& cells = ctx.providers();
    cells.set(tillSyncUiProvider, cells.read(tillSyncUiProvider).withPhase(phase));
}

QString describeRedacted(std::exception_ptr error) { return cloudLogError(error); }

// A shop kept on this device only: save the history and say why nothing
// goes up.
QCoro::Task<void> localOnlyEnd(TillSyncHooks& hooks, QString text) {
    // A failed save is only logged, so the cashier still gets the notice.
    co_await platform::awaitLogged(hooks.flushPersist(), QStringLiteral("sale history flush"));
    hooks.showNotice(frostedSnackBar(text, kTillSyncNoticeMs));
}

// Steps 7 to 13 of the run; a throw here is a failure of the run itself.
QCoro::Task<void> syncBody(platform::EngineContext& ctx, TillSyncHooks& hooks,
                           std::shared_ptr<TillSyncRun> run, int startCount) {
    ManualSyncReport report;
    // Without attestation no step runs; the report gets a single failure entry instead and takes
    // the same path as a run with failed steps.
    if (co_await hooks.ensureAttestation()) {
        report = co_await runManualSync(ctx, hooks.steps(run));
    } else {
        report.failures.append(
            {QStringLiteral("ยืนยันแอป"), QStringLiteral("ยังไม่ผ่านการยืนยันแอป จึงยังไม่เริ่มส่งข้อมูล")});
    }

    hooks.touchCatalog();
    // Restoring images is an extra: it may take 3 s at most, and a time-out or failure is logged
    // without touching the report.
    co_await platform::awaitLogged(platform::withTimeout(ctx.timers(), hooks.applyCachedImages(),
                                                         kTillSyncImageRestoreTimeoutMs),
                                   QStringLiteral("sync image cache restore"), describeRedacted);

    // Leaves the phase at syncing; the last check in runTillManualSync then turns it into error.
    if (!hooks.pageShown()) co_return;
    // Counted afresh from the shop's sales, so bills sold during the run or not marked as synced
    // count as left.
    const int left = tillPendingBills(hooks.shopSales(run->storeId)).size();
    const bool complete = report.complete(left);
    auto& cells = ctx.providers();
    const TillSyncUi before = cells.read(tillSyncUiProvider);
    if (complete)
        cells.set(tillSyncUiProvider, TillSyncUi{TillSyncPhase::ok, ctx.clock().now()});
    else
        cells.set(tillSyncUiProvider, before.withPhase(TillSyncPhase::error));

    hooks.hideNotice();
    QString text;
    // The number is what the bill step wrote, and it is named only if bills were waiting at the
    // start. Three waiting and three written reads 3; none waiting gives the plain text.
    if (complete && startCount >= 1)
        text = QStringLiteral("ซิงค์ข้อมูลร้านสำเร็จ · ส่ง %1 บิล").arg(run->sentCount);
    else if (complete)
        text = QStringLiteral("ซิงค์ข้อมูลร้านสำเร็จ");
    else
        text = report.failureMessage(left);
    hooks.showNotice(frostedSnackBar(text, kTillSyncNoticeMs));

    if (complete) {
        hooks.startCentralImageSync();
        co_return;
    }
    // Asked again so the detail shows how attestation stands now, not how it stood before the
    // steps.
    const bool passed = co_await hooks.ensureAttestation();
    // The page may have closed or the session moved to another shop during the wait; this run's
    // detail would then be out of place.
    if (!hooks.pageShown() || hooks.currentStoreId() != run->storeId) co_return;
    co_await hooks.showDetail(tillSyncDetailText(passed, hooks.attestationStatus(), report, left));
}

}  // namespace

QList<Sale> tillPendingBills(const QList<Sale>& shopSales) {
    QList<Sale> out;
    for (const Sale& s : shopSales)
        if (!s.cloudSynced && s.soldBy != QLatin1String("demo")) out.append(s);
    return out;
}

// The status message and the failure text pass through safeCloudDiagnostic before they are shown.
// The empty entry leaves a blank line between the app's state and the failures.
QString tillSyncDetailText(bool attestationPassed, const AttestationStatus& status,
                           const ManualSyncReport& report, int billsLeft) {
    const QStringList lines{
        QStringLiteral("รุ่น %1+%2")
            .arg(QLatin1String(settings::kVersion))
            .arg(settings::kBuildNumber),
        QStringLiteral("ยืนยันแอป: ") +
            (attestationPassed ? QStringLiteral("ผ่าน") : QStringLiteral("ไม่ผ่าน")) +
            QStringLiteral(" (") + status.mode + QStringLiteral(")"),
        safeCloudDiagnostic(status.message),
        QString(),
        safeCloudDiagnostic(report.failureMessage(billsLeft)),
    };
    return lines.join(QLatin1Char('\n'));
}

// The hooks are taken by value because syncBody and localOnlyEnd hold references to them across
// their waits; this frame keeps them alive.
QCoro::Task<void> runTillManualSync(platform::EngineContext& ctx, TillSyncHooks hooks) {
    const QString storeId = hooks.currentStoreId();
    if (storeId.isEmpty()) co_return;

    // A check that fails leaves this false, and the run goes on as for a cloud shop.
    bool deviceOnly = false;
    if (auto answer = co_await platform::awaitLogged(hooks.isDeviceOnly(storeId),
                                                     QStringLiteral("device-only check")))
        deviceOnly = *answer;
    if (deviceOnly) {
        co_await localOnlyEnd(hooks, QStringLiteral("ร้านนี้ใช้บนเครื่องนี้ ข้อมูลยังไม่เชื่อมคลาวด์หรือเครื่องอื่น"));
        co_return;
    }
    if (hooks.isDemo(storeId)) {
        co_await localOnlyEnd(hooks,
                              QStringLiteral("โหมดเดโม่ · บันทึกข้อมูลในเครื่องนี้ ไม่ส่งข้อมูลทดลองขึ้นคลาวด์"));
        co_return;
    }

    auto run = std::make_shared<TillSyncRun>();
    run->storeId = storeId;
    // Fixed here for the whole run: a bill sold later is not sent by this run.
    run->bills = tillPendingBills(hooks.shopSales(storeId));
    const int startCount = run->bills.size();

    auto& cells = ctx.providers();
    // There is no wait between this test and setting the phase, so two runs on the same thread
    // cannot both pass.
    if (cells.read(tillSyncUiProvider).phase == TillSyncPhase::syncing) co_return;
    setPhase(ctx, TillSyncPhase::syncing);
    hooks.hideNotice();
    hooks.showNotice(frostedSnackBar(startCount >= 1
                                         ? QStringLiteral("กำลังซิงค์ %1 บิลที่รอส่ง…").arg(startCount)
                                         : QStringLiteral("กำลังซิงค์… บิล / ชั้นวาง / ข้อมูลร้าน"),
                                     kTillSyncStartNoticeMs));

    // False means syncBody threw. A run with failed steps returns normally, having already set the
    // phase and shown its own notice.
    const bool ok = co_await platform::awaitLogged(syncBody(ctx, hooks, run, startCount),
                                                   QStringLiteral("sync"), describeRedacted);
    if (!ok && hooks.pageShown()) {
        int pending = 0;
        // This counts every shop's bills, unlike the run's own list. A failed count stays 0 and
        // gives the plain retry text.
        if (auto n = co_await platform::awaitLogged(hooks.pendingAllShops(),
                                                    QStringLiteral("pending bill count")))
            pending = *n;
        // Asked again because the page may have gone while the bills were counted.
        if (hooks.pageShown()) {
            setPhase(ctx, TillSyncPhase::error);
            hooks.hideNotice();
            hooks.showNotice(frostedSnackBar(
                pending == 0
                    ? QStringLiteral("ซิงค์ไม่สำเร็จ — ลองใหม่")
                    : QStringLiteral("อินเทอร์เน็ตยังใช้ไม่ได้ — เก็บ %1 บิลไว้ในเครื่อง").arg(pending),
                kTillSyncNoticeMs));
        }
    }
    // Catches the ways out that left the phase at syncing, such as a hidden page; otherwise the
    // test at the start would turn away each later run.
    if (cells.read(tillSyncUiProvider).phase == TillSyncPhase::syncing)
        setPhase(ctx, TillSyncPhase::error);
}

QCoro::Task<void> runTillBillStep(TillBillStepHooks hooks, std::shared_ptr<TillSyncRun> run) {
    if (!run->bills.isEmpty()) {
        const QStringList written = co_await hooks.pushManyIds(run->bills);
        // Marked before the count is compared, so a partial upload keeps its progress. With 5
        // bills and 3 written, 3 are marked, sentCount becomes 3 and the step then fails.
        co_await hooks.markSyncedMany(written, run->storeId, run->bills);
        run->sentCount = written.size();
        if (written.size() < run->bills.size())
            throw platform::StateError(QStringLiteral("บิลยังส่งไม่ครบ"));
    }
    // Also reached with no bills waiting; the step is then a pull only and sentCount stays 0.
    co_await hooks.pullFromCloud(run->storeId);
}

}  // namespace korvanta
