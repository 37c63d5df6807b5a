/*
 * Takes a shop's sale queue through a fixed order of steps: load it, clear its upload marks, leave
 * device-only, then raise the credit-note counters, push the sales and run the pull of each record
 * family. The steps up to leaving device-only are awaited bare, so a failure there ends the
 * hand-over before anything is sent. The later ones are awaited one at a time through a logging
 * wrapper. The sales step fills the report that the hand-over answers, and the installed hook
 * drops that report.
 */
#include "app/services/flows/shop_server_join.h"

#include <QRegularExpression>
#include <map>

#include "app/core/cloud_bootstrap.h"
#include "app/core/seams/background_pulls.h"
#include "app/core/seams/shop_server_join.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/flows/background_shop_pulls.h"
#include "app/services/settings/shop_profile_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr int kSalesPerRound = 100;

// The highest credit-note number per shop year among the device's notes.
std::map<std::string, qint64> deviceNoteCounters(MemorySaleQueue& queue, const QString& shop) {
    // Anchored, so the whole receipt number must match and ordinary receipts are passed over.
    // "CN2025-0042" gives the year "2025" and the number 42; twelve digits at most always fit a
    // qint64.
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral("CN([0-9]{4})-([0-9]{1,12})")));
    std::map<std::string, qint64> out;
    queue.forEachReceipt([&](const SaleRef& row) {
        if (row->shopId() != shop) return;
        const QRegularExpressionMatch m = number.match(row->head().receiptNo);
        if (!m.hasMatch()) return;
        // A year seen for the first time starts at 0, and the maximum makes the order of the
        // receipts irrelevant.
        qint64& last = out[m.captured(1).toStdString()];
        last = std::max(last, m.captured(2).toLongLong());
    });
    return out;
}

// Raises counters and never lowers one. With 42 on the device for 2025, a cloud value of 40
// becomes 42, while one of 50 stays as it is.
QCoro::Task<void> raiseNoteCountersIn(platform::CloudTransaction& tx,
                                      platform::CloudDocumentRef root, QString shop,
                                      std::map<std::string, qint64> device) {
    // Read through the transaction, so the comparison below and the write belong to the same
    // transaction.
    const platform::CloudDocumentSnapshot snap = co_await tx.get(root);
    const Json body = snap.json().value_or(Json::object());
    Json counters = platform::json::mapOr(body, "creditNoteCounters");
    bool raised = false;
    for (const auto& [year, last] : device) {
        if (platform::json::intFromNumberOr(counters, year.c_str(), 0) >= last) continue;
        counters[year] = last;
        raised = true;
    }
    // With every year already covered the transaction writes nothing.
    if (!raised) co_return;
    Json write = Json::object();
    write["storeId"] = platform::jsonText(shop);
    // The map began as the cloud's own counters, so years the device knows nothing of go back with
    // their values unchanged.
    write["creditNoteCounters"] = std::move(counters);
    tx.set(root, write, platform::kCloudMerge);
}

// The cloud numbers the shop's next notes after those the device issued.
QCoro::Task<void> raiseNoteCounters(EngineContext& ctx, QString shop,
                                    std::map<std::string, qint64> device) {
    CloudClient* client = cloudClient(ctx);
    // A device without credit notes, or an engine without a cloud client, has nothing to raise.
    if (device.empty() || !client) co_return;
    auto db = client->database;
    const platform::CloudDocumentRef root = db->doc(QStringLiteral("shopSales/") + shop);
    // The lambda is no coroutine itself; it passes copies to one that takes them by value, so they
    // live in that coroutine's frame and each call starts from the same device numbers.
    co_await db->runTransaction([root, shop, device](platform::CloudTransaction& tx) {
        return raiseNoteCountersIn(tx, root, shop, device);
    });
}

// Only the sale's store id is normalized here, so the shop passed in must be normalized already.
QList<Sale> pendingOf(const QList<Sale>& pending, const QString& shop) {
    QList<Sale> out;
    for (const Sale& s : pending)
        if (StoreId::normalized(s.storeId) == shop) out.append(s);
    return out;
}

// Sends the pending sales in rounds and asks the queue anew before each one, so sales that arrive
// meanwhile go along. If all are written, 250 sales go as 100, 100 and 50, and the next, empty
// round ends the loop. The report must outlive the task.
QCoro::Task<void> pushSales(EngineContext& ctx, QString shop, ShopServerHandOverReport* report) {
    MemorySaleQueue& queue = ctx.providers().read(saleQueueProvider);
    QSet<QString> tried;
    for (;;) {
        QList<Sale> round;
        for (const Sale& s : pendingOf(co_await queue.pending(), shop)) {
            if (tried.contains(s.id)) continue;
            round.append(s);
            if (round.size() >= kSalesPerRound) break;
        }
        if (round.isEmpty()) break;
        // Noted before the push and whatever its outcome. A sale that is not written stays
        // pending, and without this set it would be picked again and the loop would not end.
        for (const Sale& s : round) tried.insert(s.id);
        const SaleCloudPushResult result = co_await SaleCloudSync::pushManyIds(ctx, round);
        // Only the ids the push answers as written are marked; the rest of the round stays
        // pending.
        co_await queue.markSyncedMany(result.writtenIds, shop, round);
        report->salesWritten += int(result.writtenIds.size());
    }
    co_await queue.flushPersist();
    // Counted from the queue again and not from the rounds, so it covers refused sales as well as
    // late arrivals.
    report->salesLeft = int(pendingOf(co_await queue.pending(), shop).size());
}

QCoro::Task<void> pushProfile(EngineContext& ctx, QString shop) {
    const std::optional<ShopSettings> local = co_await ShopProfileStore::load(ctx, shop);
    // Without a stored profile there is no shop name to pass on, so the step ends quietly.
    if (!local) co_return;
    // The cloud copy wins where there is one; else the device's goes up.
    co_await ShopProfileStore::loadOrRecover(ctx, shop, local->shopName, true);
}

QCoro::Task<void> pushStaff(EngineContext& ctx, QString shop) {
    const StaffCloudSyncResult r =
        co_await ctx.providers().read(staffStoreProvider).reloadForSync(shop);
    // A result that is not ok is turned into an exception, so the wrapper around this step logs it
    // like any other failure.
    if (!r.ok) throw platform::StateError(r.message);
}

QCoro::Task<void> pushPatches(EngineContext& ctx, QString shop) {
    const ShopCloudSyncResult r = co_await ShopProductPatchStore::pullFromCloud(ctx, shop);
    if (!r.ok) throw platform::StateError(r.message);
}

}  // namespace

QCoro::Task<ShopServerHandOverReport> handOverToShopServer(EngineContext& ctx, QString shopIn) {
    const QString shop = StoreId::normalized(shopIn);
    ShopServerHandOverReport report;
    MemorySaleQueue& queue = ctx.providers().read(saleQueueProvider);
    // Comes first because clearing the marks, scanning for notes and pushing all work on what the
    // queue holds.
    co_await queue.hydrate(shop);
    // Before leaving device-only: a kill in between finds the marks cleared
    // and the shop still on the device, and the next join clears them again.
    const int cleared = co_await queue.forgetUploadMarks(shop);
    co_await ctx.get<LocalShopCloudScope>().leaveDeviceOnly(shop);
    platform::debugLog(
        QStringLiteral("shop server join: shop left device-only; %1 device marks cleared")
            .arg(cleared));

    // Goes before the sales, so the cloud's numbering is raised even when the longer upload after
    // it stops halfway.
    co_await platform::awaitLogged(raiseNoteCounters(ctx, shop, deviceNoteCounters(queue, shop)),
                                   QStringLiteral("shop server join: credit-note counters"));
    co_await platform::awaitLogged(pushSales(ctx, shop, &report),
                                   QStringLiteral("shop server join: sales"));
    co_await platform::awaitLogged(pushProfile(ctx, shop),
                                   QStringLiteral("shop server join: shop profile"));
    co_await platform::awaitLogged(pushStaff(ctx, shop), QStringLiteral("shop server join: staff"));
    co_await platform::awaitLogged(pushPatches(ctx, shop),
                                   QStringLiteral("shop server join: product patches"));
    BackgroundShopPulls& pulls = ctx.providers().read(backgroundShopPullsProvider);
    // Each pull has its own wrapper and its own name in the log, so one that fails does not keep
    // the next from running.
    for (const auto& [which, name] : kBackgroundShopPullNames)
        co_await platform::awaitLogged(
            pulls.pullFromCloud(which, shop),
            QStringLiteral("shop server join: ") + QString::fromLatin1(name));
    platform::debugLog(QStringLiteral("shop server join: %1 sales written, %2 left")
                           .arg(report.salesWritten)
                           .arg(report.salesLeft));
    co_return report;
}

void installShopServerHandOver(EngineContext& ctx) {
    auto handOver = std::make_shared<ShopServerHandOver>();
    // Captures nothing on purpose of lifetime: a coroutine lambda's captures live in the lambda
    // object and not in the coroutine's frame, while the parameters are kept in the frame.
    handOver->run = [](EngineContext& c, QString shop) -> QCoro::Task<void> {
        co_await handOverToShopServer(c, std::move(shop));
    };
    ctx.set<ShopServerHandOver>(std::move(handOver));
}

}  // namespace korvanta
