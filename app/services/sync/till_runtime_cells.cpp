/*
 * Builds the till's priority, scheduler and receipt-number issuer from the engine's services, and
 * words two flash messages. The scheduler polls the watched priority and hands its final failures
 * to a callback, which logs each one and shows a flash only for certain labels.
 */
#include "app/services/sync/till_runtime_cells.h"

#include <optional>

#include "app/core/providers/app_cells.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

QString tillCloudSyncFailedMessage() {
    return QStringLiteral("ซิงค์คลาวด์ยังไม่สำเร็จ — จะลองใหม่เมื่อออนไลน์");
}

QString tillReceiptPrintFailedMessage(const QString& receiptNo) {
    return QStringLiteral("พิมพ์ใบเสร็จ ") + receiptNo +
           QStringLiteral(" ไม่สำเร็จ — กดพิมพ์ซ้ำในประวัติขาย");
}

std::unique_ptr<TillPriorityController> createTillPriority(platform::Ref& ref) {
    return std::make_unique<TillPriorityController>(ref.engine().clock());
}

std::unique_ptr<TillSchedulerImpl> createTillScheduler(platform::Ref& ref) {
    const TillPriority& priority = ref.watch(tillPriorityProvider);
    // The callback outlives this call, so it captures its own copy of the ref.
    platform::Ref r = ref;
    auto onFailure = [r](const QString& label, std::exception_ptr error) {
        platform::debugLog(label + QStringLiteral(" failed: ") +
                           platform::redactDetails(platform::errorText(error)));
        // Logging comes before this filter, so a failure with another label still leaves a trace
        // without disturbing the cashier.
        if (!label.startsWith(QLatin1String("postpay.cloud")) &&
            !label.startsWith(QLatin1String("wake.")))
            return;
        // A job can fail after the cell is gone, when there is no state left to set.
        if (r.mounted())
            r.set(tillFlashMessageProvider, std::optional<QString>(tillCloudSyncFailedMessage()));
    };
    auto scheduler = std::make_unique<TillSchedulerImpl>(priority, ref.engine().time(), onFailure);
    // Ownership goes to the caller, so the hook keeps a plain pointer and must run while the
    // scheduler still exists. The destructor's second dispose finds nothing left to cancel.
    TillSchedulerImpl* raw = scheduler.get();
    ref.onDispose([raw] { raw->dispose(); });
    return scheduler;
}

std::unique_ptr<ReceiptNumberIssuer> createReceiptNumberIssuer(platform::Ref& ref) {
    auto* prefs = ref.engine().find<platform::PreferenceStore>();
    // The issuer is built on a reference, so a missing store has to fail here.
    if (!prefs) throw platform::StateError(QStringLiteral("preference store is not installed"));
    return std::make_unique<ReceiptNumberIssuer>(*prefs);
}

}  // namespace korvanta
