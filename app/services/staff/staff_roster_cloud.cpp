// The cloud side of StaffStore: when and how the roster document of each
// shop is pulled and pushed (its merge, transaction and pull rule are the
// pending-list form of the synced collections), the full reload and the
// import from the owner account.

#include <QHash>
#include <cstdlib>
#include <typeinfo>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/books/pending_list_doc.h"
#include "app/services/staff/staff_store.h"
#include "app/services/staff/staff_store_impl.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::CloudDocumentSnapshot;
using platform::FormatError;
using platform::Json;
using platform::StateError;

namespace {

constexpr int kPullAttempts = 2;
constexpr qint64 kPullTimeoutMs = 8000;
constexpr int kPushAttempts = 3;
constexpr qint64 kPushTimeoutMs = 12000;

QString badCloudRosterMessage() { return QStringLiteral("รูปแบบรายชื่อพนักงานบนคลาวด์ไม่ถูกต้อง"); }

const books::PendingListDoc kRosterDoc{StaffStore::kCloudCollection, "staff", "deletedStaffIds",
                                       StaffStore::kCloudSchema, badCloudRosterMessage};

QString documentPath(const QString& store) { return books::pendingListPath(kRosterDoc, store); }

// The Thai text of a failed pull.
QString cloudErrorMessage(std::exception_ptr error) {
    const QString text = platform::errorText(error).toLower();
    auto any = [&text](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (text.contains(QLatin1String(w))) return true;
        return false;
    };
    if (any({"permission-denied", "permission_denied", "unauthenticated"}))
        return QStringLiteral(
            "คลาวด์ยังไม่อนุญาตให้อ่านรายชื่อพนักงาน\n"
            "กดดึงรายชื่ออีกครั้ง หรือตรวจการยืนยันบัญชีและสิทธิ์ร้าน");
    if (any({"unavailable", "network", "socket", "timeout"}))
        return QStringLiteral("เน็ตมีปัญหา — ดึงรายชื่อพนักงานจากคลาวด์ไม่ได้ชั่วคราว");
    return QStringLiteral("ดึงรายชื่อพนักงานจากคลาวด์ไม่สำเร็จ กรุณาลองใหม่");
}

Json rosterJson(const QList<ShopStaff>& rows) {
    Json list = Json::array();
    for (const ShopStaff& r : rows) list.push_back(r.toJson());
    return list;
}

}  // namespace

std::vector<Json> StaffStore::mergeCloudRoster(const std::optional<QSet<QString>>& dirtyIds,
                                               const std::vector<Json>& cloudRows,
                                               const QSet<QString>& deletedIds,
                                               const QList<ShopStaff>& localRows,
                                               const QString& storeId) {
    return books::mergePendingList(kRosterDoc, dirtyIds, cloudRows, deletedIds,
                                   rosterJson(localRows), storeId);
}

QCoro::Task<void> StaffStore::Impl::pushStoreToCloud(std::shared_ptr<Impl> d, QString storeId,
                                                     QSet<QString> deletedIds,
                                                     bool throwOnFailure) {
    const QString store = StoreId::normalized(storeId);
    if (DemoShop::isDemo(store)) co_return;
    if (!d->alive()) co_return;
    platform::EngineContext* ctx = d->ctx;
    CloudClient* client = cloudClient(*ctx);
    if (store.isEmpty() || !client) {
        if (throwOnFailure) throw StateError(ShopCloudSync::cloudNotReadyMessage());
        co_return;
    }
    std::exception_ptr failure;
    try {
        const QList<ShopStaff> local = d->forStore(store);
        QSet<QString> dirtyIds;
        for (const ShopStaff& r : local)
            if (d->dirtyKeys.contains({store, r.id})) dirtyIds.insert(r.id);
        QStringList deleted;
        for (const QString& id : deletedIds)
            if (!id.isEmpty() && !deleted.contains(id)) deleted.append(id);
        for (const StaffRowKey& k : d->deletedKeys.keysOf(store))
            if (!deleted.contains(k.second)) deleted.append(k.second);
        if (local.isEmpty() && deleted.isEmpty()) {
            platform::debugLog(QStringLiteral("staff push skipped: empty roster (%1)").arg(store));
            co_return;
        }
        const bool deviceOnly = co_await ctx->get<LocalShopCloudScope>().isDeviceOnly(store);
        if (deviceOnly) co_return;
        d->requireAlive();
        co_await ensureAttestationReady(*ctx);
        d->requireAlive();

        std::shared_ptr<platform::CloudDatabase> db = client->database;
        const Json localRows = rosterJson(local);
        std::function<QCoro::Task<books::PendingListPush>()> attempt = [ctx, db, store, localRows,
                                                                        dirtyIds, deleted]() {
            return db->runTransaction(
                [ctx, db, store, localRows, dirtyIds, deleted](platform::CloudTransaction& tx) {
                    return books::pushPendingListTransaction(tx, ctx, db, &kRosterDoc, store,
                                                             localRows, dirtyIds, deleted);
                });
        };
        CloudRetryOptions options;
        options.label = QStringLiteral("staff.push");
        options.maxAttempts = kPushAttempts;
        options.timeoutMs = kPushTimeoutMs;
        const books::PendingListPush outcome =
            co_await cloudRetry<books::PendingListPush>(*ctx, attempt, options);
        d->requireAlive();

        d->addKnown(store);
        // A row edited again while the push ran stays dirty for its own push.
        books::applyPendingPush<ShopStaff>({d->rows, d->dirtyKeys, d->deletedKeys}, store, local,
                                           outcome, d->now());
        ++d->revision;
        d->notify();
        co_await persistLocalOnly(d, store);
        co_await mirrorAuthRosters(d, store);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    platform::debugLog(
        QStringLiteral("staff pushToCloud failed (%1): %2").arg(store, cloudLogError(failure)));
    if (throwOnFailure) std::rethrow_exception(failure);
}

QCoro::Task<StaffCloudSyncResult> StaffStore::Impl::pullFromCloud(std::shared_ptr<Impl> d,
                                                                  QString storeId) {
    const QString store = StoreId::normalized(storeId);
    auto keep = [d](StaffCloudSyncResult r, bool notify) {
        d->lastCloudResult = r;
        if (notify) d->notify();
        return r;
    };
    if (DemoShop::isDemo(store)) {
        co_await hydrate(d);
        if (!d->alive()) co_return StaffCloudSyncResult{true, {}, 3};
        d->restoreDemoRoster(store);
        co_return keep({true, {}, 3}, true);
    }
    platform::EngineContext* ctx = d->ctx;
    bool deviceOnly = false;
    if (!store.isEmpty()) deviceOnly = co_await ctx->get<LocalShopCloudScope>().isDeviceOnly(store);
    if (!d->alive()) co_return StaffCloudSyncResult{false, {}, 0};
    if (deviceOnly) {
        co_await hydrate(d);
        const int count = int(d->forStore(store).size());
        co_return keep({true, ShopCloudSync::deviceOnlyMessage(), count}, false);
    }
    if (store.isEmpty()) co_return keep({false, ShopCloudSync::missingStoreMessage(), 0}, true);
    CloudClient* client = cloudClient(*ctx);
    if (!client) co_return keep({false, ShopCloudSync::noClientMessage(), 0}, true);

    std::exception_ptr failure;
    StaffCloudSyncResult result;
    try {
        const bool ready = co_await ensureAttestationReady(*ctx);
        if (!ready)
            platform::debugLog(QStringLiteral("staff pull: app check not ready, reading anyway"));
        d->requireAlive();
        std::shared_ptr<platform::CloudDatabase> db = client->database;
        const QString path = documentPath(store);
        // A row still waiting for its push when the read starts may be
        // pushed (and marked clean) before the read answers: the answer is
        // older than that row, so it must neither replace nor drop it.
        const QList<StaffRowKey> dirtyAtRead = d->dirtyKeys.keysOf(store);
        PendingCloudRead<CloudDocumentSnapshot> read(
            [db, path]() { return db->doc(path).get(platform::CloudGetSource::Server); });
        CloudRetryOptions options;
        options.label = QStringLiteral("staff.pull");
        options.maxAttempts = kPullAttempts;
        options.timeoutMs = kPullTimeoutMs;
        options.storeId = store;
        options.refreshAccess = cloudAccessRefresh(*ctx);
        const CloudDocumentSnapshot snap =
            co_await cloudRetry<CloudDocumentSnapshot>(*ctx, read.task(), options);
        d->requireAlive();

        const std::optional<Json> doc =
            snap.exists && !snap.data.isEmpty() ? snap.json() : std::nullopt;
        if (!doc) {
            if (!d->forStore(store).isEmpty()) {
                co_await pushStoreToCloud(d, store, {}, true);
                result = {true, {}, 0};
            } else {
                result = {true, QStringLiteral("คลาวด์ยังไม่มีรายชื่อ — เพิ่มพนักงานที่เครื่องหลักก่อน"), 0};
            }
            co_return keep(result, true);
        }
        const ShopPayloadScope scope(store, &StoreId::normalized);
        scope.validate(*doc);
        auto staff = doc->find("staff");
        if (staff == doc->end() || !staff->is_array())
            co_return keep({false, QStringLiteral("รูปแบบข้อมูลพนักงานบนคลาวด์ไม่ถูกต้อง"), 0}, true);
        const std::vector<Json> cloudRows =
            scope.rows(std::vector<Json>(staff->begin(), staff->end()));
        const QStringList deletedList = books::tombstonesOf(kRosterDoc, *doc);
        const QSet<QString> deleted(deletedList.begin(), deletedList.end());

        bool changed = !d->isKnown(store);
        d->addKnown(store);
        const books::PulledRows pulled =
            books::applyPendingPull<ShopStaff>({d->rows, d->dirtyKeys, d->deletedKeys}, store,
                                               cloudRows, deleted, dirtyAtRead, d->now());
        if (pulled.changed) changed = true;
        const bool waiting = pulled.waiting;
        if (changed) {
            ++d->revision;
            d->notify();
            co_await persistLocalOnly(d, store);
            co_await mirrorAuthRosters(d, store);
        }
        const bool collapsed = co_await collapseDuplicateOwners(d, store, {});
        if (waiting || collapsed) co_await pushStoreToCloud(d, store, {}, true);
        result = {true, {}, pulled.count};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        platform::debugLog(QStringLiteral("staff pullFromCloud failed (%1)")
                               .arg(platform::errorTypeName(failure)));
        result = {false, cloudErrorMessage(failure), 0};
    }
    co_return keep(result, true);
}

namespace {

// The stored list is the truth here: rows of the other engine appear.
QCoro::Task<void> takeDiskRows(std::shared_ptr<StaffStore::Impl> d) {
    const StaffRowMap stored = co_await d->reloadDiskRows();
    for (const StaffRowKey& k : stored.keys())
        if (!d->deletedKeys.contains(k)) d->rows.put(k, *stored.find(k));
}

// The owner account's roster rows this store does not hold yet.
QCoro::Task<void> importRoster(std::shared_ptr<StaffStore::Impl> d, QString store,
                               ShopAuthStore* auth) {
    co_await auth->hydrate();
    d->requireAlive();
    auth = d->authStoreAccessor ? d->authStoreAccessor() : nullptr;
    if (!auth) co_return;
    const ShopAuthAccountPtr account = auth->byStoreId(store);
    if (!account) co_return;
    for (const ShopStaff& r : account->staffRoster)
        if (!r.storeId.trimmed().isEmpty() && StoreId::normalized(r.storeId) != store)
            throw FormatError(QStringLiteral("รายชื่อพนักงานไม่ตรงกับร้าน"));
    for (const ShopStaff& r : account->staffRoster) {
        if (r.id.isEmpty()) continue;
        const StaffRowKey key{store, r.id};
        if (d->deletedKeys.contains(key) || d->rows.contains(key)) continue;
        d->rows.put(key, r.copyWithStoreId(store));
    }
}

}  // namespace

QCoro::Task<StaffCloudSyncResult> StaffStore::Impl::reloadForSync(std::shared_ptr<Impl> d,
                                                                  QString storeId) {
    co_await hydrate(d);
    d->requireAlive();
    const QString store = StoreId::normalized(storeId);
    if (DemoShop::isDemo(store)) {
        d->restoreDemoRoster(store);
        try {
            co_await persistLocalOnly(d, store);
        } catch (...) {
            platform::debugLog(QStringLiteral("demo staff cache unavailable (%1)")
                                   .arg(platform::errorTypeName(std::current_exception())));
        }
        ++d->revision;
        d->notify();
        co_return StaffCloudSyncResult{true, ShopCloudSync::demoMessage(), 3};
    }
    co_await platform::awaitLogged(takeDiskRows(d), QStringLiteral("staff reload disk"));
    co_await importRosterFromAuth(d, store);
    const StaffCloudSyncResult result = co_await pullFromCloud(d, store);
    d->requireAlive();
    co_await collapseDuplicateOwners(d, store, {});
    d->requireAlive();
    d->loaded = true;
    ++d->revision;
    d->notify();
    co_return result;
}

QCoro::Task<void> StaffStore::Impl::importRosterFromAuth(std::shared_ptr<Impl> d, QString storeId) {
    const QString store = StoreId::normalized(storeId);
    if (store.isEmpty() || !d->authStoreAccessor) co_return;
    ShopAuthStore* auth = d->authStoreAccessor();
    if (!auth) co_return;
    co_await platform::awaitLogged(importRoster(d, store, auth),
                                   QStringLiteral("staff import auth roster"));
}

}  // namespace korvanta
