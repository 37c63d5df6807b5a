/*
 * Keeps the staff rows of the shops in memory and carries edits along one path: wait for hydrate,
 * change the rows, notify, then persist the shop. The public StaffStore methods mostly forward to
 * coroutines that hold the shared Impl, so these can outlive the store and check after an await
 * that it is still alive. Rows are keyed by normalised store id and staff id, so a caller's store
 * id is normalised before a lookup. PINs are hashed and checked on a worker, and rows are looked
 * up again afterwards because they may have changed meanwhile. Demo rows come from a fixed roster,
 * which upsert and deletion refuse to touch.
 */
#include "app/services/staff/staff_store.h"

#include <algorithm>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/build_settings.h"
#include "app/domain/store_id.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/staff/staff_store_impl.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::Json;
using platform::StateError;

namespace {

QString demoRefusal() {
    return QStringLiteral("บัญชีพนักงานร้านเดโม่ใช้ PIN ") + QLatin1String(settings::kDemoCode) +
           QStringLiteral(" คงที่ ไม่สามารถแก้ไขได้");
}
QString missingStoreForEdit() { return QStringLiteral("ไม่พบรหัสร้าน — ออกแล้วเข้าสู่ระบบใหม่"); }
// ensureOwnerOf also compares stored names with this text to tell an unnamed owner from a named
// one. If the text changes, rows stored under the old text count as real names and are no longer
// renamed.
QString placeholderOwnerName() { return QStringLiteral("เจ้าของร้าน"); }

}  // namespace

// ---- Impl --------------------------------------------------------------------

void StaffStore::Impl::restoreDemoRoster(const std::optional<QString>& scope) {
    // Walks its own list of keys, so that removing rows inside the loop cannot disturb the
    // iteration. Rows of any demo shop go, not only those under scope.
    for (const StaffRowKey& k : QList<StaffRowKey>(rows.keys()))
        if (DemoShop::isDemo(k.first)) rows.remove(k);
    const QString store = scope.value_or(DemoShop::storeId());
    // The rows carry the hash of the fixed demo code, so each restore also puts the demo PIN back.
    for (const ShopStaff& r : DemoShop::staffRoster(
             ShopAuthStore::sha256Hash(QLatin1String(settings::kDemoCode)), store)) {
        const StaffRowKey k{r.storeId, r.id};
        rows.put(k, r);
        // Marks left from an earlier change or deletion are cleared, so that the restored rows do
        // not count as owed to the cloud.
        dirtyKeys.remove(k);
        deletedKeys.remove(k);
    }
    addKnown(store);
}

// Replaces the staff copy in the owner account, shop by shop. An empty storeId means the known
// shops plus any other shop that has rows; otherwise only the given shop is written. Rows without
// a store id are left out.
QCoro::Task<void> StaffStore::Impl::mirrorAuthRosters(std::shared_ptr<Impl> d, QString storeId) {
    if (!d->authStoreAccessor || !d->authStoreAccessor()) co_return;
    const QString store = StoreId::normalized(storeId);
    QList<std::pair<QString, QList<ShopStaff>>> byShop;
    // Finds the shop's entry or appends an empty one. The reference holds only until the next
    // append to byShop, so it is used at once and not kept.
    auto listOf = [&byShop](const QString& s) -> QList<ShopStaff>& {
        for (auto& e : byShop)
            if (e.first == s) return e.second;
        byShop.append({s, {}});
        return byShop.last().second;
    };
    if (!store.isEmpty()) {
        // The entry is made even when the shop has no rows, so that an emptied roster is mirrored
        // as an empty list instead of leaving the old copy in place.
        listOf(store);
    } else {
        for (const QString& s : d->knownStores) listOf(s);
    }
    QList<ShopStaff> all = d->rows.values();
    // Sorting once before the grouping gives each shop's list the roster order, since rows are
    // appended in the order they are met.
    staffRecordsShape().sort(all);
    for (const ShopStaff& r : all) {
        if (r.storeId.isEmpty() || (!store.isEmpty() && r.storeId != store)) continue;
        listOf(r.storeId).append(r);
    }
    for (const auto& [shop, roster] : byShop) {
        // Checked again for each shop: while the previous one was being written, the store may
        // have been destroyed or the accessor replaced.
        if (!d->alive() || !d->authStoreAccessor) co_return;
        ShopAuthStore* auth = d->authStoreAccessor();
        if (!auth) co_return;
        // A failure is logged and the loop goes on, so one shop's error does not keep the later
        // shops from being mirrored.
        try {
            co_await auth->replaceStaffRoster(roster, shop);
        } catch (const std::exception& e) {
            platform::debugLog(QStringLiteral("staff mirror auth failed (%1): %2")
                                   .arg(shop, platform::errorTypeName(e)));
        }
    }
}

// The common way in for create, updatePin and the PIN upgrade. The refusals come before
// putChanged, so a refused row leaves memory untouched. The returned row carries the normalised
// store id, which may differ from the one passed in.
QCoro::Task<ShopStaff> StaffStore::Impl::upsert(std::shared_ptr<Impl> d, ShopStaff row) {
    co_await hydrate(d);
    d->requireAlive();
    const QString store = StoreId::normalized(row.storeId);
    // Both forms are tested, so the demo shop is caught whether or not normalising alters its id.
    if (DemoShop::isDemo(store) || DemoShop::isDemo(row.storeId)) throw StateError(demoRefusal());
    if (store.isEmpty()) throw StateError(missingStoreForEdit());
    row = row.copyWithStoreId(store);
    d->putChanged(store, row);
    co_await persist(d, store);
    co_return row;
}

// Ranks the shop's owners and removes those after the first. It does not hydrate, so it judges
// only the rows already in memory. With fewer than two owners it changes nothing and does not
// notify.
QCoro::Task<bool> StaffStore::Impl::collapseDuplicateOwners(std::shared_ptr<Impl> d,
                                                            QString storeId, QString preferName) {
    const QString store = StoreId::normalized(storeId);
    if (store.isEmpty()) co_return false;
    d->requireAlive();
    QList<ShopStaff> owners;
    for (const ShopStaff& r : d->forStore(store))
        if (r.role == StaffRole::owner) owners.append(r);
    if (owners.size() < 2) co_return false;
    const QString prefer = preferName.trimmed();
    std::stable_sort(
        owners.begin(), owners.end(), [&prefer](const ShopStaff& a, const ShopStaff& b) {
            // The preferred name outranks the other criteria: with preferName "Anna", an inactive
            // Anna is kept over an active Bob. If that does not decide, an active owner wins, then
            // the older one. The id settles full ties, so the same rows lead to the same choice
            // whatever order they arrive in.
            if (!prefer.isEmpty()) {
                const bool pa = a.name.trimmed() == prefer, pb = b.name.trimmed() == prefer;
                if (pa != pb) return pa;
            }
            if (a.active != b.active) return a.active;
            if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
            return a.id < b.id;
        });
    // The ids are collected for persist, because the rows themselves are gone from memory by the
    // time it runs.
    QSet<QString> dropped;
    QStringList droppedList;
    for (int i = 1; i < owners.size(); ++i) {
        d->rows.remove({store, owners[i].id});
        dropped.insert(owners[i].id);
        droppedList.append(owners[i].id);
    }
    platform::debugLog(QStringLiteral("staff collapseDuplicateOwners(%1): keep %2, drop %3")
                           .arg(store, owners.first().id, droppedList.join(QLatin1Char(','))));
    ++d->revision;
    d->notify();
    co_await persist(d, store, dropped);
    co_return true;
}

QCoro::Task<void> StaffStore::Impl::upgradeLegacyPin(std::shared_ptr<Impl> d, ShopStaff verified,
                                                     QString pin) {
    // Off the caller's stack (verifyPin is a lookup and never notifies
    // itself) and off the event loop: the hash takes tens of milliseconds.
    const QString hash = co_await ShopAuthStore::hashPasswordOnWorker(pin);
    if (!d->alive()) co_return;
    const ShopStaff* current = d->rows.find({verified.storeId, verified.id});
    // Any difference from the verified row, even a new name, cancels the upgrade. Writing it
    // anyway would undo that edit, and after a PIN change it would bring the old PIN back. A later
    // successful check can start the upgrade again.
    if (!current || !(*current == verified)) co_return;
    ShopStaff upgraded = verified;
    upgraded.pinHash = hash;
    co_await upsert(d, upgraded);
}

// ---- StaffStore --------------------------------------------------------------

StaffStore::StaffStore(platform::EngineContext& ctx, AuthStoreAccessor authStoreAccessor)
    : d_(std::make_shared<Impl>(ctx)) {
    d_->owner = this;
    d_->authStoreAccessor = std::move(authStoreAccessor);
}

StaffStore::~StaffStore() { d_->owner = nullptr; }

void StaffStore::setAuthStoreAccessor(AuthStoreAccessor accessor) {
    d_->authStoreAccessor = std::move(accessor);
}

QList<ShopStaff> StaffStore::all() const {
    QList<ShopStaff> out = d_->rows.values();
    staffRecordsShape().sort(out);
    return out;
}

QList<ShopStaff> StaffStore::forStore(const QString& storeId) const {
    return d_->forStore(StoreId::normalized(storeId));
}

QList<ShopStaff> StaffStore::activeForStore(const QString& storeId) const {
    QList<ShopStaff> out;
    for (const ShopStaff& r : forStore(storeId))
        if (r.active) out.append(r);
    return out;
}

std::optional<ShopStaff> StaffStore::byId(const QString& staffId,
                                          const std::optional<QString>& storeId) const {
    if (storeId) {
        if (const ShopStaff* r = d_->rows.find({StoreId::normalized(*storeId), staffId})) return *r;
        return std::nullopt;
    }
    std::optional<ShopStaff> found;
    // Without a shop the scan goes on after the first hit. An id found in two shops is ambiguous,
    // and answering either row could act on the wrong person.
    for (const StaffRowKey& k : d_->rows.keys()) {
        if (k.second != staffId) continue;
        if (found) return std::nullopt;
        found = *d_->rows.find(k);
    }
    return found;
}

bool StaffStore::containsId(const QString& staffId) const {
    for (const StaffRowKey& k : d_->rows.keys())
        if (k.second == staffId) return true;
    return false;
}

bool StaffStore::hasKnownRoster(const QString& storeId) const {
    const QString store = StoreId::normalized(storeId);
    if (store.isEmpty()) return false;
    // A shop can be known with no rows left, which separates an empty roster from one this device
    // has not seen. The scan below covers a shop that has rows but is not entered as known.
    if (d_->isKnown(store)) return true;
    for (const StaffRowKey& k : d_->rows.keys())
        if (k.first == store) return true;
    return false;
}

// Looks the row up, checks the PIN on a worker, then looks the row up again before answering. A
// missing or inactive row, a wrong PIN and a destroyed store all give the same empty answer, so
// the caller cannot tell them apart.
QCoro::Task<std::optional<ShopStaff>> StaffStore::Impl::verifyPin(std::shared_ptr<Impl> d,
                                                                  QString pin, QString staffId,
                                                                  QString storeId) {
    const QString store = StoreId::normalized(storeId);
    // Answers a copy, since a pointer into rows may not survive the wait for the worker.
    const auto activeRow = [&d, &store, &staffId]() -> std::optional<ShopStaff> {
        const ShopStaff* r = d->rows.find({store, staffId});
        if (!r || !r->active) return std::nullopt;
        return *r;
    };
    const std::optional<ShopStaff> row = activeRow();
    if (!row) co_return std::nullopt;
    const QString trimmed = pin.trimmed();
    if (!co_await ShopAuthStore::verifySecretOnWorker(trimmed, row->pinHash) || !d->alive())
        co_return std::nullopt;
    // Changed during the check: a new PIN was not checked, anything else
    // answers the row as it is now.
    const std::optional<ShopStaff> now = activeRow();
    // For example, a rename during the check answers the row with its new name, while a
    // deactivation or a new hash answers nothing.
    if (!now || now->pinHash != row->pinHash) co_return std::nullopt;
    // Demo rows are left out because upsert would refuse them. The upgrade is detached, so the
    // caller gets its answer without waiting for a second hash.
    if (ShopAuthStore::hashNeedsUpgrade(now->pinHash) && !DemoShop::isDemo(store))
        platform::detach(upgradeLegacyPin(d, *now, trimmed), QStringLiteral("staff pin rehash"));
    co_return now;
}

// An ordinary function that hands the shared Impl on, not a coroutine on this, so the returned
// task does not depend on the StaffStore object staying alive.
QCoro::Task<std::optional<ShopStaff>> StaffStore::verifyPin(QString pin, QString staffId,
                                                            QString storeId) const {
    return Impl::verifyPin(d_, std::move(pin), std::move(staffId), std::move(storeId));
}

bool StaffStore::cloudAvailable() const { return cloudClient(*d_->ctx) != nullptr; }
bool StaffStore::loaded() const { return d_->loaded; }
int StaffStore::revision() const { return d_->revision; }
StaffCloudSyncResult StaffStore::lastCloudResult() const {
    const ShopCloudSyncResult& r = d_->lastPull;
    return {r.ok, r.message, r.count};
}

QCoro::Task<void> StaffStore::hydrate() { return Impl::hydrate(d_); }

QCoro::Task<ShopStaff> StaffStore::upsert(ShopStaff row) {
    return Impl::upsert(d_, std::move(row));
}

namespace {
// Builds the row from trimmed texts and leaves the checks on the shop to upsert, so an empty or
// demo store id is refused only after the hash has been made.
QCoro::Task<ShopStaff> createIn(std::shared_ptr<StaffStore::Impl> d, StaffStore::NewStaff fields) {
    ShopStaff row;
    row.id = platform::ids::staff();
    row.storeId = StoreId::normalized(fields.storeId);
    row.name = fields.name.trimmed();
    row.code = fields.code.trimmed();
    row.pinHash = co_await ShopAuthStore::hashPasswordOnWorker(fields.pin.trimmed());
    d->requireAlive();
    // New owners are never made here.
    row.role = fields.role == StaffRole::owner ? StaffRole::admin : fields.role;
    row.permissions = fields.permissions;
    row.active = true;
    row.createdAt = d->now();
    co_return co_await StaffStore::Impl::upsert(d, std::move(row));
}
}  // namespace

QCoro::Task<ShopStaff> StaffStore::create(NewStaff fields) {
    return createIn(d_, std::move(fields));
}

namespace {
QCoro::Task<void> updatePinOf(std::shared_ptr<StaffStore::Impl> d, QString staffId, QString pin,
                              QString storeId) {
    co_await StaffStore::Impl::hydrate(d);
    d->requireAlive();
    // This first lookup only spares the hashing when there is no such row. Its pointer must not be
    // used after the await below.
    const ShopStaff* row = d->rows.find({StoreId::normalized(storeId), staffId});
    if (!row) co_return;
    const QString hash = co_await ShopAuthStore::hashPasswordOnWorker(pin.trimmed());
    d->requireAlive();
    // The row as it is after the hash: an edit made meanwhile keeps its change.
    row = d->rows.find({StoreId::normalized(storeId), staffId});
    if (!row) co_return;
    ShopStaff changed = *row;
    changed.pinHash = hash;
    co_await StaffStore::Impl::upsert(d, changed);
}

QCoro::Task<void> deleteStaffOf(std::shared_ptr<StaffStore::Impl> d, QString staffId,
                                QString storeId) {
    co_await StaffStore::Impl::hydrate(d);
    d->requireAlive();
    const QString store = StoreId::normalized(storeId);
    const ShopStaff* found = d->rows.find({store, staffId});
    // A missing row is answered before the demo check, so an unknown id in the demo shop ends
    // quietly instead of in an error.
    if (!found) co_return;
    const ShopStaff row = *found;
    if (DemoShop::isDemo(store)) throw StateError(QStringLiteral("ไม่สามารถลบบัญชีพนักงานร้านเดโม่ได้"));
    if (row.role == StaffRole::owner) {
        // Only another active owner counts. With owner A active and owner B inactive, deleting A
        // is refused, while deleting B passes because A remains.
        bool anotherOwner = false;
        for (const ShopStaff& r : d->forStore(store))
            if (r.id != row.id && r.role == StaffRole::owner && r.active) anotherOwner = true;
        if (!anotherOwner)
            throw StateError(QStringLiteral("ลบเจ้าของร้านคนสุดท้ายไม่ได้ — ปิดการใช้งานแทน"));
    }
    // Entered as known before the removal, so that the shop still has a known, empty roster if
    // this was its last row.
    d->addKnown(store);
    d->rows.remove({store, staffId});
    ++d->revision;
    d->notify();
    co_await StaffStore::Impl::persist(d, store, QSet<QString>{staffId});
}

// Answers the shop's owner, making or renaming the row if needed. An existing owner keeps its PIN:
// pin is used only when a new row is made.
QCoro::Task<ShopStaff> ensureOwnerOf(std::shared_ptr<StaffStore::Impl> d, QString preferredName,
                                     QString pin, QString storeId) {
    co_await StaffStore::Impl::hydrate(d);
    d->requireAlive();
    const QString store = StoreId::normalized(storeId);
    if (DemoShop::isDemo(store)) {
        // The demo shop is reset to its fixed roster in memory, whatever name and PIN were passed,
        // and this branch persists nothing.
        d->restoreDemoRoster(store);
        ++d->revision;
        d->notify();
        // The demo roster must hold a row with this id under the given store, as the result of
        // find is dereferenced directly.
        const ShopStaff demoOwner = *d->rows.find({store, QStringLiteral("st_demo_owner")});
        co_return demoOwner;
    }
    // An owner row without a shop would only fail to store later.
    if (store.isEmpty()) throw StateError(missingStoreForEdit());
    // Runs before the search for an owner and with the same preferred name, so that a duplicate
    // bearing that name is the one that stays.
    co_await StaffStore::Impl::collapseDuplicateOwners(d, store, preferredName);
    d->requireAlive();
    const QString prefer = preferredName.trimmed();
    std::optional<ShopStaff> owner;
    for (const ShopStaff& r : d->forStore(store))
        if (r.role == StaffRole::owner) {
            owner = r;
            break;
        }
    ShopStaff row;
    if (owner) {
        const QString name = owner->name.trimmed();
        // Only a blank or placeholder name gives way to the preferred one. With "Anna" preferred,
        // an owner still called by the placeholder becomes Anna, while one called Bob is returned
        // unchanged and nothing is stored.
        if (prefer.isEmpty() || (!name.isEmpty() && name != placeholderOwnerName()) ||
            name == prefer) {
            const ShopStaff unchanged = *owner;
            co_return unchanged;
        }
        row = *owner;
        row.name = prefer;
    } else {
        row.id = platform::ids::staff();
        row.storeId = store;
        row.name = prefer.isEmpty() ? placeholderOwnerName() : prefer;
        row.role = StaffRole::owner;
        const QString secret =
            pin.trimmed().isEmpty() ? QLatin1String(settings::kDefaultOwnerPin) : pin.trimmed();
        row.pinHash = co_await ShopAuthStore::hashPasswordOnWorker(secret);
        // If an owner has appeared, the new hash is dropped and the call starts over. It then
        // takes the branch for an existing owner, so no second one is added and a placeholder name
        // can still be replaced.
        d->requireAlive();
        // Another call may have added the owner while the hash was made.
        for (const ShopStaff& r : d->forStore(store))
            if (r.role == StaffRole::owner)
                co_return co_await ensureOwnerOf(d, preferredName, pin, storeId);
        row.code = QStringLiteral("1");
        row.active = true;
        row.createdAt = d->now();
    }
    // Nothing is awaited between the last look at the owners and this line, so no other call can
    // add one in between. Going through upsert would await hydrate first and could reopen that
    // gap.
    d->putChanged(store, row);
    co_await StaffStore::Impl::persist(d, store);
    co_return row;
}
}  // namespace

QCoro::Task<void> StaffStore::updatePin(QString staffId, QString pin, QString storeId) {
    return updatePinOf(d_, std::move(staffId), std::move(pin), std::move(storeId));
}

QCoro::Task<void> StaffStore::deleteStaff(QString staffId, QString storeId) {
    return deleteStaffOf(d_, std::move(staffId), std::move(storeId));
}

QCoro::Task<ShopStaff> StaffStore::ensureOwner(QString preferredName, QString pin,
                                               QString storeId) {
    return ensureOwnerOf(d_, std::move(preferredName), std::move(pin), std::move(storeId));
}

QCoro::Task<bool> StaffStore::collapseDuplicateOwners(QString storeId, QString preferName) {
    return Impl::collapseDuplicateOwners(d_, std::move(storeId), std::move(preferName));
}

QCoro::Task<StaffCloudSyncResult> StaffStore::pullFromCloud(QString storeId) {
    return Impl::pullFromCloud(d_, std::move(storeId));
}

QCoro::Task<void> StaffStore::pushStoreToCloud(QString storeId, QSet<QString> deletedIds,
                                               bool throwOnFailure) {
    return Impl::push(d_, std::move(storeId), std::move(deletedIds), throwOnFailure);
}

QCoro::Task<StaffCloudSyncResult> StaffStore::reloadForSync(QString storeId) {
    return Impl::reloadForSync(d_, std::move(storeId));
}

// Waits for the same reload as a sync but drops its result, so this call does not tell the caller
// whether the pull succeeded.
QCoro::Task<void> StaffStore::reloadForLogin(QString storeId) {
    co_await Impl::reloadForSync(d_, std::move(storeId));
}

QCoro::Task<void> StaffStore::importRosterFromAuth(QString storeId) {
    return Impl::importRosterFromAuth(d_, std::move(storeId));
}

}  // namespace korvanta
