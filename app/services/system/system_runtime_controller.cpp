/*
 * Links a signed-in till to the cloud: it follows a maintenance switch and sends a health report
 * at a fixed interval. start() takes effect once, when a cloud client is present, and sets up both
 * the subscription and the timer. Each tick goes through runReport, which filters out the cases
 * where nothing is to be sent, and sendReport, which reads the device command, carries it out and
 * then writes the counts. Both coroutines are static and hold a QPointer, so they look at self
 * again after a wait before using it.
 */
#include "app/services/system/system_runtime_controller.h"

#include <QPixmapCache>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/core/ui/product_thumb_bytes.h"
#include "app/domain/build_settings.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

using platform::CloudMap;
using platform::CloudValue;

struct PendingCounts {
    int sales = 0;
    int stock = 0;
};

// A voided sale still counts as unsynced but not as waiting for stock: with cloudSynced and
// stockApplied both false it adds 1 to sales and 0 to stock.
PendingCounts countPending(const QList<Sale>& sales) {
    PendingCounts c;
    for (const Sale& s : sales) {
        if (!s.cloudSynced) ++c.sales;
        if (!s.stockApplied && s.status != SaleStatus::voided) ++c.stock;
    }
    return c;
}

CloudMap healthDocument(const QString& storeId, const QString& deviceId, PendingCounts counts,
                        const QString& lastCommand) {
    CloudMap doc;
    doc.set(QStringLiteral("storeId"), storeId);
    doc.set(QStringLiteral("deviceId"), deviceId);
    doc.set(QStringLiteral("platform"), QString::fromLatin1(settings::kPlatformName));
    doc.set(QStringLiteral("version"),
            QStringLiteral("v") + QString::fromLatin1(settings::kVersion));
    doc.set(QStringLiteral("pendingSales"), counts.sales);
    doc.set(QStringLiteral("pendingStock"), counts.stock);
    doc.set(QStringLiteral("reportedAt"), CloudValue::serverTimestamp());
    // Echoes the nonce of the last command carried out, so the document shows whether a command
    // has arrived; empty when there has been none.
    doc.set(QStringLiteral("lastImageCacheCommand"), lastCommand);
    return doc;
}

QString sessionStoreId(platform::EngineContext& ctx) {
    const SessionPtr s = ctx.providers().read(sessionProvider);
    return s ? s->storeId : QString();
}

// Clears the reporting flag however the report ends.
struct ReportingMark {
    // The flag is a member of the owner, so the destructor may touch it only while the owner is
    // alive; hence the QPointer beside the reference.
    explicit ReportingMark(bool& flag, QPointer<QObject> owner)
        : flag_(flag), owner_(std::move(owner)) {
        flag_ = true;
    }
    ~ReportingMark() {
        if (owner_) flag_ = false;
    }
    ReportingMark(const ReportingMark&) = delete;
    ReportingMark& operator=(const ReportingMark&) = delete;

private:
    bool& flag_;
    QPointer<QObject> owner_;
};

}  // namespace

SystemRuntimeController::SystemRuntimeController(platform::EngineContext& ctx, QObject* parent)
    : QObject(parent), ctx_(ctx), timer_(ctx.timers()) {
    ctx_.providers().listen(sessionProvider, this, [this](const SessionPtr& session) {
        // A start that found no cloud client leaves started_ false, so a later session change
        // tries again.
        if (session && !started_) start();
        Q_EMIT changed();
    });
}

SystemRuntimeController::~SystemRuntimeController() {
    timer_.cancel();
    subscription_.remove();
}

bool SystemRuntimeController::signedIn() const {
    return ctx_.providers().read(sessionProvider) != nullptr;
}

QString SystemRuntimeController::deviceDocumentId(const QString& storeId, const QString& deviceId) {
    return storeId + QLatin1Char('_') + deviceId;
}

void SystemRuntimeController::start() {
    if (started_) return;
    CloudClient* client = cloudClient(ctx_);
    if (!client || !client->database) return;
    // Set only once a client is there, and before the calls below, so a session change meanwhile
    // does not subscribe twice.
    started_ = true;

    QPointer<SystemRuntimeController> self(this);
    // A failed subscription is logged and does not hold back the health reports started below.
    try {
        subscription_ =
            client->database->doc(QString::fromLatin1(kSwitchPath))
                .listen(
                    [self](const platform::CloudDocumentSnapshot& snap) {
                        if (!self) return;
                        const CloudValue* flag = snap.data.find(QStringLiteral("maintenance"));
                        const CloudValue* text = snap.data.find(QStringLiteral("message"));
                        // A missing flag or one that is not a boolean means no maintenance, and a
                        // message that is not text becomes empty.
                        self->applySwitch(flag && flag->isBool() && flag->toBool(),
                                          text && text->isText() ? text->toText() : QString());
                    },
                    [](const platform::CloudError&) {});
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("maintenance switch listen failed: ") +
                           platform::errorText(e));
    }

    timer_.startPeriodic(kReportIntervalMs, [self] {
        if (self) platform::detach(self->report(), QStringLiteral("device health report"));
    });
    // The first report goes out at once; the timer's first tick comes a whole interval later.
    platform::detach(report(), QStringLiteral("device health report"));
}

void SystemRuntimeController::applySwitch(bool maintenance, QString message) {
    // A snapshot that repeats the known values emits nothing.
    if (maintenance == maintenance_ && message == message_) return;
    maintenance_ = maintenance;
    message_ = std::move(message);
    Q_EMIT changed();
}

void SystemRuntimeController::clearImageCaches() {
    QPixmapCache::clear();
    ProductThumbBytes::cacheOf(ctx_) = ProductThumbCache{};
}

QCoro::Task<void> SystemRuntimeController::report() { return runReport(QPointer(this)); }

QCoro::Task<void> SystemRuntimeController::runReport(QPointer<SystemRuntimeController> self) {
    if (!self || self->reporting_) co_return;
    platform::EngineContext& ctx = self->ctx_;
    const QString storeId = sessionStoreId(ctx);
    if (storeId.isEmpty() || DemoShop::isDemo(storeId)) co_return;
    CloudClient* client = cloudClient(ctx);
    if (!client || !client->database) co_return;
    const std::shared_ptr<platform::CloudDatabase> db = client->database;
    // Counting before the sales are loaded would report too few pending ones.
    if (!ctx.providers().read(saleQueueProvider).isHydrated()) co_return;

    // Marked before the first wait, so a tick meanwhile cannot start a second one.
    ReportingMark mark(self->reporting_, QPointer<QObject>(self.data()));
    co_await platform::awaitLogged(sendReport(self, storeId, db),
                                   QStringLiteral("device health report"));
}

QCoro::Task<void> SystemRuntimeController::sendReport(QPointer<SystemRuntimeController> self,
                                                      QString storeId,
                                                      std::shared_ptr<platform::CloudDatabase> db) {
    platform::EngineContext& ctx = self->ctx_;
    auto& scope = ctx.get<LocalShopCloudScope>();
    const bool deviceOnly = co_await scope.isDeviceOnly(storeId);
    if (!self || deviceOnly) co_return;

    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    const QString deviceIdKey = QString::fromLatin1(kDeviceIdKey);
    QString deviceId = prefs.getString(deviceIdKey).value_or(QString());
    if (deviceId.isEmpty()) {
        // No id stored yet: the new one is used even when storing it fails, in which case the next
        // report finds none and makes another.
        deviceId = platform::uuidV4();
        const bool stored = co_await deletionGuardedSetString(ctx, prefs, deviceIdKey, deviceId);
        if (!stored) platform::debugLog(QStringLiteral("diagnostics device id store failed"));
    }
    // The shop may have changed during the waits; the report must not be written under the shop
    // that was left.
    if (!self || sessionStoreId(ctx) != storeId) co_return;

    const QString docId = deviceDocumentId(storeId, deviceId);
    co_await scope.requireCloud(storeId);
    if (!self) co_return;
    // Named, so the path outlives every suspension of the read.
    const platform::CloudDocumentRef commandDoc =
        db->collection(QString::fromLatin1(kCommandsCollection)).doc(docId);
    const platform::CloudDocumentSnapshot command = co_await platform::withTimeout(
        ctx.timers(), commandDoc.get(platform::CloudGetSource::Server), kCommandReadTimeoutMs);
    if (!self) co_return;

    const QString commandKey = QString::fromLatin1(kImageCacheCommandPrefix) + docId;
    QString lastCommand = prefs.getString(commandKey).value_or(QString());
    // Checked again after the server read: if the session has moved on, the command is left unrun
    // and lastCommand unchanged.
    if (sessionStoreId(ctx) == storeId) {
        const CloudValue* op = command.data.find(QStringLiteral("operation"));
        const CloudValue* nonce = command.data.find(QStringLiteral("nonce"));
        // The stored nonce marks the command as done: with "a" stored, a document still holding
        // "a" is skipped, while "b" clears the caches once and is stored in turn.
        if (op && op->isText() && op->toText() == QLatin1String(kClearImageCacheOperation) &&
            nonce && nonce->isText() && nonce->toText() != lastCommand) {
            self->clearImageCaches();
            lastCommand = nonce->toText();
            const bool stored =
                co_await deletionGuardedSetString(ctx, prefs, commandKey, lastCommand);
            if (!self) co_return;
            if (!stored) platform::debugLog(QStringLiteral("image cache command store failed"));
        }
    }

    const PendingCounts counts =
        countPending(ctx.providers().read(saleQueueProvider).forStore(storeId));
    // Asked a second time because the shop's cloud permission may have changed during the waits
    // since the first call.
    co_await scope.requireCloud(storeId);
    if (!self) co_return;
    const platform::CloudDocumentRef healthDoc =
        db->collection(QString::fromLatin1(kHealthCollection)).doc(docId);
    co_await platform::withTimeout(
        ctx.timers(), healthDoc.set(healthDocument(storeId, deviceId, counts, lastCommand)),
        kHealthWriteTimeoutMs);
}

}  // namespace korvanta
