// The cloud side of StaffStore: its form of the engine's pending records
// (texts, retry figures and hooks), the demo shop's pull, the full reload
// and the import from the owner account.

#include <QHash>
#include <algorithm>

#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/store_id.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/books/pending_list_doc.h"
#include "app/services/staff/staff_store.h"
#include "app/services/staff/staff_store_impl.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::FormatError;
using platform::Json;

namespace {

constexpr int kPullAttempts = 2;
constexpr qint64 kPullTimeoutMs = 8000;
constexpr int kPushAttempts = 3;
constexpr qint64 kPushTimeoutMs = 12000;

QString badCloudRosterMessage() { return QStringLiteral("รูปแบบรายชื่อพนักงานบนคลาวด์ไม่ถูกต้อง"); }

// kShape keeps this object's address and mergeCloudRoster uses it too, so both work from the same
// document description.
const books::PendingListDoc kRosterDoc{StaffStore::kCloudCollection, "staff", "deletedStaffIds",
                                       StaffStore::kCloudSchema, badCloudRosterMessage};

// The Thai text of a failed pull.
QString cloudErrorMessage(std::exception_ptr error) {
    // The text is lower-cased here, so the words searched for below must be lower case as well.
    const QString text = platform::errorText(error).toLower();
    auto any = [&text](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (text.contains(QLatin1String(w))) return true;
        return false;
    };
    // Tested before the network words, so a text holding both "permission-denied" and "network"
    // gets the permission message.
    if (any({"permission-denied", "permission_denied", "unauthenticated"}))
        return QStringLiteral(
            "คลาวด์ยังไม่อนุญาตให้อ่านรายชื่อพนักงาน\n"
            "กดดึงรายชื่ออีกครั้ง หรือตรวจการยืนยันบัญชีและสิทธิ์ร้าน");
    if (any({"unavailable", "network", "socket", "timeout"}))
        return QStringLiteral("เน็ตมีปัญหา — ดึงรายชื่อพนักงานจากคลาวด์ไม่ได้ชั่วคราว");
    return QStringLiteral("ดึงรายชื่อพนักงานจากคลาวด์ไม่สำเร็จ กรุณาลองใหม่");
}

// Sorts by the numeric value of the role, then by name ignoring case; reordering the StaffRole
// enumerators would reorder the list. Rows equal in both keep their previous order.
void sortRoster(QList<ShopStaff>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const ShopStaff& a, const ShopStaff& b) {
        if (a.role != b.role) return int(a.role) < int(b.role);
        return a.name.toLower() < b.name.toLower();
    });
}

QString noCloudRosterMessage() { return QStringLiteral("คลาวด์ยังไม่มีรายชื่อ — เพิ่มพนักงานที่เครื่องหลักก่อน"); }
QString badStaffListMessage() { return QStringLiteral("รูปแบบข้อมูลพนักงานบนคลาวด์ไม่ถูกต้อง"); }

// The hook receives the base type; the cast is valid only while the records using kShape are
// StaffStore::Impl objects.
void layDemoRoster(books::PendingRecords<ShopStaff>& memory) {
    static_cast<StaffStore::Impl&>(memory).restoreDemoRoster();
}
QCoro::Task<void> mirrorHook(std::shared_ptr<books::PendingRecords<ShopStaff>> d, QString store) {
    return StaffStore::Impl::mirrorAuthRosters(StaffStore::Impl::of(d), std::move(store));
}
QCoro::Task<bool> collapseHook(std::shared_ptr<books::PendingRecords<ShopStaff>> d, QString store) {
    return StaffStore::Impl::collapseDuplicateOwners(StaffStore::Impl::of(d), std::move(store), {});
}

// Filled by position, so the entries must follow the field order of PendingRecordsShape. Swapping
// two neighbours of the same type, such as the two fixed messages, would still compile and show
// the wrong text.
const books::PendingRecordsShape<ShopStaff> kShape{
    {StaffStore::kRowsKey, StaffStore::kPendingKey},
    &kRosterDoc,
    "staff",
    kPullAttempts,
    kPullTimeoutMs,
    kPushAttempts,
    kPushTimeoutMs,
    cloudErrorMessage,
    noCloudRosterMessage,
    badStaffListMessage,
    sortRoster,
    layDemoRoster,
    mirrorHook,
    collapseHook,
};

}  // namespace

const books::PendingRecordsShape<ShopStaff>& staffRecordsShape() { return kShape; }

// Local rows are turned into JSON first, so the merge compares them with the cloud rows in one
// form.
std::vector<Json> StaffStore::mergeCloudRoster(const std::optional<QSet<QString>>& dirtyIds,
                                               const std::vector<Json>& cloudRows,
                                               const QSet<QString>& deletedIds,
                                               const QList<ShopStaff>& localRows,
                                               const QString& storeId) {
    return books::mergePendingList(kRosterDoc, dirtyIds, cloudRows, deletedIds,
                                   StaffStore::Impl::rowsJson(localRows), storeId);
}

// The shared pointer and the id are taken by value, so the coroutine holds its own copies across
// every suspension.
QCoro::Task<StaffCloudSyncResult> StaffStore::Impl::pullFromCloud(std::shared_ptr<Impl> d,
                                                                  QString storeId) {
    const QString store = StoreId::normalized(storeId);
    if (DemoShop::isDemo(store)) {
        // Hydration comes first so that its rows cannot land on top of the restored demo roster.
        // If the store went away meanwhile, the answer is still a success, but no state is touched
        // and nobody is notified.
        co_await hydrate(d);
        if (!d->alive()) co_return StaffCloudSyncResult{true, {}, 3};
        d->restoreDemoRoster(store);
        d->lastPull = {true, {}, 3};
        d->notify();
        co_return StaffCloudSyncResult{true, {}, 3};
    }
    const ShopCloudSyncResult r = co_await pull(d, store);
    co_return StaffCloudSyncResult{r.ok, r.message, r.count};
}

namespace {

// The owner account's roster rows this store does not hold yet.
QCoro::Task<void> importRoster(std::shared_ptr<StaffStore::Impl> d, QString store,
                               ShopAuthStore* auth) {
    co_await auth->hydrate();
    d->requireAlive();
    // The accessor is asked again because the pointer from before the suspension may no longer be
    // valid.
    auth = d->authStoreAccessor ? d->authStoreAccessor() : nullptr;
    if (!auth) co_return;
    const ShopAuthAccountPtr account = auth->byStoreId(store);
    if (!account) co_return;
    // All rows are checked before the first is stored, so one row naming another shop rejects the
    // whole import instead of leaving half of it. A blank shop id passes and is filled in with
    // this store's id below.
    for (const ShopStaff& r : account->staffRoster)
        if (!r.storeId.trimmed().isEmpty() && StoreId::normalized(r.storeId) != store)
            throw FormatError(QStringLiteral("รายชื่อพนักงานไม่ตรงกับร้าน"));
    for (const ShopStaff& r : account->staffRoster) {
        if (r.id.isEmpty()) continue;
        const StaffRowKey key{store, r.id};
        // A staff member deleted here is not brought back by the account's copy, and a row already
        // held wins over it.
        if (d->deletedKeys.contains(key) || d->rows.contains(key)) continue;
        d->rows.put(key, r.copyWithStoreId(store));
    }
}

}  // namespace

// For a real shop the order is disk rows, the owner account's missing rows, the cloud pull, then
// collapsing duplicate owners. A pull that answers with ok false does not stop the later steps;
// its result is returned after listeners are told.
QCoro::Task<StaffCloudSyncResult> StaffStore::Impl::reloadForSync(std::shared_ptr<Impl> d,
                                                                  QString storeId) {
    co_await hydrate(d);
    d->requireAlive();
    const QString store = StoreId::normalized(storeId);
    if (DemoShop::isDemo(store)) {
        d->restoreDemoRoster(store);
        try {
            co_await storeShop(d, store);
        } catch (...) {
            // The demo roster is already in memory, so a failed write is only logged, by error
            // type, and the reload still answers with success.
            platform::debugLog(QStringLiteral("demo staff cache unavailable (%1)")
                                   .arg(platform::errorTypeName(std::current_exception())));
        }
        ++d->revision;
        d->notify();
        co_return StaffCloudSyncResult{true, ShopCloudSync::demoMessage(), 3};
    }
    co_await platform::awaitLogged(takeDiskRows(d), QStringLiteral("staff reload disk"));
    // Follows the disk step because the import fills only keys that are not yet held; run earlier,
    // it could put account rows where disk rows belong.
    co_await importRosterFromAuth(d, store);
    const StaffCloudSyncResult result = co_await pullFromCloud(d, store);
    d->requireAlive();
    // Runs after the import, which may have added another owner row.
    co_await collapseDuplicateOwners(d, store, {});
    d->requireAlive();
    d->loaded = true;
    // Raised before notify, so a listener that reads the revision sees the new value.
    ++d->revision;
    d->notify();
    co_return result;
}

QCoro::Task<void> StaffStore::Impl::importRosterFromAuth(std::shared_ptr<Impl> d, QString storeId) {
    const QString store = StoreId::normalized(storeId);
    // Without a shop id or an accessor there is no account to look up, and the import ends
    // quietly.
    if (store.isEmpty() || !d->authStoreAccessor) co_return;
    ShopAuthStore* auth = d->authStoreAccessor();
    if (!auth) co_return;
    co_await platform::awaitLogged(importRoster(d, store, auth),
                                   QStringLiteral("staff import auth roster"));
}

}  // namespace korvanta
