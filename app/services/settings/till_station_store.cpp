/*
 * Gives the tills of a shop numbers from 1 to 99, kept in local preferences and in one cloud
 * document per shop that maps device ids to numbers. ensureForStore answers a number already
 * claimed for the shop at once and refreshes its cloud entry in the background. Otherwise it
 * claims the lowest free number in a transaction, or derives one from the device id when the cloud
 * gives none. Publishing a number drops other devices holding it; a dropped device notices at a
 * later refresh and forgets its claim. Demo shops stay out of the cloud.
 */
#include "app/services/settings/till_station_store.h"

#include <algorithm>
#include <memory>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/build_settings.h"
#include "app/domain/store_id.h"
#include "app/services/sync/cloud_retry.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

using platform::CloudDatabase;
using platform::CloudDocumentSnapshot;
using platform::CloudTransaction;
using platform::EngineContext;
using platform::Json;
namespace json = platform::json;

namespace {

// current: the entry holds this number alone and was refreshed lately, so
// publishing it again would only rewrite the shop's one till document.
enum class HasDevice { yes, no, unknown, current };

// For example, 0 becomes 1 and 150 becomes 99. The clamp works on 64 bits, so a large stored value
// is cut down before it is narrowed to int.
int clampCode(qint64 code) { return int(std::clamp<qint64>(code, 1, 99)); }
// Rejects where clampCode would correct: a cloud entry with 0, 100 or no code is treated as
// holding no number.
bool isValidCode(const std::optional<qint64>& code) { return code && *code >= 1 && *code <= 99; }

platform::PreferenceStore& prefsOf(EngineContext& ctx) {
    return installedService<platform::PreferenceStore>(ctx);
}

// Only the type: cloud and store errors may carry paths and ids.
void logCaught(const char* what) {
    // Reads the exception being handled, so it has to be called from inside a catch block.
    platform::debugLog(
        QStringLiteral("till %1 failed (%2)")
            .arg(QLatin1String(what), platform::errorTypeName(std::current_exception())));
}

QString documentPath(const QString& storeId) {
    return QLatin1String(TillStationStore::kCollection) + QLatin1Char('/') + storeId;
}

// The map entries of "devices"; anything else reads as no devices.
Json parseDevices(const Json& value) {
    // Entries that are not objects are dropped, so later code can look up keys in an entry without
    // testing its type.
    Json out = Json::object();
    if (!value.is_object()) return out;
    for (auto it = value.begin(); it != value.end(); ++it)
        if (it.value().is_object()) out[it.key()] = it.value();
    return out;
}

Json devicesOf(const CloudDocumentSnapshot& snap) {
    if (!snap.exists) return Json::object();
    const Json data = snap.data.toJson();
    const auto it = data.find("devices");
    // A document without "devices" passes null on and ends as an empty map, just like a missing
    // document.
    return parseDevices(it == data.end() ? Json() : *it);
}

// An absent code is no code; a code that is not a number fails the read.
std::optional<qint64> codeOf(const Json& entry) { return json::optIntFromNumber(entry, "code"); }

Json freshEntry(int code, const QString& now) {
    Json e = Json::object();
    e["code"] = code;
    e["updatedAt"] = platform::jsonText(now);
    e["platform"] = settings::kPlatformName;
    return e;
}

// The document is built from these three keys alone, so `devices` must be the full map to keep and
// not just the changed entry.
Json tillDocument(const QString& storeId, const QString& now, Json devices) {
    Json d = Json::object();
    d["storeId"] = platform::jsonText(storeId);
    d["updatedAt"] = platform::jsonText(now);
    d["devices"] = std::move(devices);
    return d;
}

CloudRetryOptions retryOptions(EngineContext& ctx, const char* label, qint64 timeoutMs,
                               const QString& storeId) {
    CloudRetryOptions o;
    o.label = QLatin1String(label);
    o.timeoutMs = timeoutMs;
    o.storeId = storeId;
    o.refreshAccess = cloudAccessRefresh(ctx);
    return o;
}

// The taken numbers are read and the new one is written in the same transaction, so that two tills
// claiming at once do not settle on the same free number.
QCoro::Task<int> claimBody(CloudTransaction& tx, std::shared_ptr<CloudDatabase> db, QString path,
                           QString deviceId, const platform::Clock* clock) {
    const CloudDocumentSnapshot snap = co_await tx.get(db->doc(path));
    Json devices = devicesOf(snap);
    const QString now = clock->now().toIso();
    const std::string key = deviceId.toStdString();
    int code = 0;
    Json entry;
    const auto own = devices.find(key);
    // A till that comes back to a shop keeps the number its entry still holds. The entry is copied
    // and then updated, so other keys in it survive, which a fresh entry would lose.
    if (own != devices.end() && isValidCode(codeOf(*own))) {
        code = int(*codeOf(*own));
        entry = *own;
        entry["code"] = code;
        entry["updatedAt"] = platform::jsonText(now);
        entry["platform"] = settings::kPlatformName;
    } else {
        // Indexed by the number itself, so slot 0 stays unused. The isValidCode test also keeps
        // the index within the array.
        bool taken[100] = {};
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            const auto c = codeOf(it.value());
            if (isValidCode(c)) taken[*c] = true;
        }
        // Takes the lowest free number: with 1, 2 and 4 taken, the loop sets 3 and stops because
        // code is no longer 0.
        for (int n = 1; n <= 99 && code == 0; ++n)
            if (!taken[n]) code = n;
        // Reached when all 99 numbers are taken. The till then shares a number with another one,
        // but gets the same one each time since it depends only on the device id.
        if (code == 0) code = TillStationStore::offlineStableCode(deviceId);
        entry = freshEntry(code, now);
    }
    devices[key] = std::move(entry);
    // documentPath puts the store id last, so it can be read back from the path.
    const QString storeId = platform::cloud_path::lastSegment(path);
    tx.set(db->doc(path), tillDocument(storeId, now, std::move(devices)));
    co_return code;
}

QCoro::Task<void> publishBody(CloudTransaction& tx, std::shared_ptr<CloudDatabase> db, QString path,
                              QString deviceId, int code, const platform::Clock* clock) {
    const CloudDocumentSnapshot snap = co_await tx.get(db->doc(path));
    const Json devices = devicesOf(snap);
    const std::string key = deviceId.toStdString();
    Json kept = Json::object();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        // Another device with the same number loses its entry: if A holds 3 and B publishes 3,
        // only B remains. A finds its entry gone at its next refresh and claims a new number at
        // the ensureForStore after that.
        if (it.key() != key && codeOf(it.value()) == qint64(code)) continue;
        kept[it.key()] = it.value();
    }
    const QString now = clock->now().toIso();
    kept[key] = freshEntry(code, now);
    tx.set(db->doc(path),
           tillDocument(platform::cloud_path::lastSegment(path), now, std::move(kept)));
}

QCoro::Task<void> removeBody(CloudTransaction& tx, std::shared_ptr<CloudDatabase> db, QString path,
                             QString deviceId, const platform::Clock* clock) {
    const CloudDocumentSnapshot snap = co_await tx.get(db->doc(path));
    Json devices = devicesOf(snap);
    const std::string key = deviceId.toStdString();
    // A device that is already gone counts as removed, and the document is not written.
    if (!devices.contains(key)) co_return;
    devices.erase(key);
    const QString now = clock->now().toIso();
    tx.set(db->doc(path),
           tillDocument(platform::cloud_path::lastSegment(path), now, std::move(devices)));
}

QCoro::Task<int> claimOnce(EngineContext& ctx, QString storeId) {
    const QString deviceId = co_await TillStationStore::deviceId(ctx);
    // Needs a cloud client; claimCloud tests for one before it calls this.
    auto db = cloudClient(ctx)->database;
    const QString path = documentPath(storeId);
    const platform::Clock* clock = &ctx.clock();
    // A function and not a running task, so that cloudRetry can start a new transaction for
    // another attempt. Values are captured by copy; the clock is a plain pointer into the engine,
    // which has to outlive the claim.
    std::function<QCoro::Task<int>()> task = [db, path, deviceId, clock]() {
        return db->runTransaction([db, path, deviceId, clock](CloudTransaction& tx) {
            return claimBody(tx, db, path, deviceId, clock);
        });
    };
    const int code = co_await cloudRetry<int>(
        ctx, std::move(task),
        retryOptions(ctx, "till.claim", TillStationStore::kClaimTimeoutMs, storeId));
    co_return code;
}

// None for the demo shop, without a client or on any failure (logged).
QCoro::Task<std::optional<int>> claimCloud(EngineContext& ctx, QString storeId) {
    if (DemoShop::isDemo(storeId) || !cloudClient(ctx)) co_return std::nullopt;
    co_return co_await platform::awaitLogged(claimOnce(ctx, storeId),
                                             QStringLiteral("till claimCloud"), cloudLogError);
}

QCoro::Task<void> publishOnce(EngineContext& ctx, int code, QString storeId) {
    const QString deviceId = co_await TillStationStore::deviceId(ctx);
    auto db = cloudClient(ctx)->database;
    const QString path = documentPath(storeId);
    const platform::Clock* clock = &ctx.clock();
    const int published = clampCode(code);
    std::function<QCoro::Task<void>()> task = [db, path, deviceId, published, clock]() {
        return db->runTransaction([db, path, deviceId, published, clock](CloudTransaction& tx) {
            return publishBody(tx, db, path, deviceId, published, clock);
        });
    };
    co_await cloudRetry<void>(
        ctx, std::move(task),
        retryOptions(ctx, "till.publish", TillStationStore::kPublishTimeoutMs, storeId));
}

QCoro::Task<void> publishClaim(EngineContext& ctx, int code, QString storeId) {
    // Returns quietly in these cases, so callers can publish without testing for a demo shop or a
    // client first.
    if (DemoShop::isDemo(storeId) || !cloudClient(ctx) || storeId.isEmpty()) co_return;
    co_await platform::awaitLogged(publishOnce(ctx, code, storeId),
                                   QStringLiteral("till publishClaim"), cloudLogError);
}

// The device's entry has the code, no other device has it, and its time is
// within the refresh period of now.
bool claimIsCurrent(const Json& devices, const std::string& key, int code,
                    const platform::DateTime& now) {
    // One pass checks both rules. With code 3, an own entry of 3 and a second device also at 3,
    // the answer is false, and the publish that follows removes the second entry.
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const std::optional<qint64> c = codeOf(it.value());
        if (it.key() == key ? c != qint64(code) : c == qint64(code)) return false;
    }
    // `at` throws for a missing key, so the caller must have found the device's entry beforehand.
    const Json& own = devices.at(key);
    const auto at = own.find("updatedAt");
    if (at == own.end() || !at->is_string()) return false;
    const auto when = platform::DateTime::tryParse(platform::qstr(at->get<std::string>()));
    if (!when) return false;
    const qint64 age = when->millisTo(now);
    // An entry dated ahead of this device's clock has a negative age and is not current, so it is
    // published again with the time of this clock.
    return age >= 0 && age < TillStationStore::kClaimRefreshMs;
}

QCoro::Task<HasDevice> cloudHasDevice(EngineContext& ctx, QString storeId, int code) {
    // Anything but `no` keeps the claim, and publishClaim then returns for a demo shop without
    // touching the cloud.
    if (DemoShop::isDemo(storeId)) co_return HasDevice::yes;
    if (!cloudClient(ctx)) co_return HasDevice::unknown;
    try {
        const QString deviceId = co_await TillStationStore::deviceId(ctx);
        auto db = cloudClient(ctx)->database;
        const QString path = documentPath(storeId);
        std::function<QCoro::Task<CloudDocumentSnapshot>()> task = [db, path]() {
            return db->doc(path).get();
        };
        const CloudDocumentSnapshot snap = co_await cloudRetry<CloudDocumentSnapshot>(
            ctx, std::move(task),
            retryOptions(ctx, "till.hasDevice", TillStationStore::kHasDeviceTimeoutMs, storeId));
        // A missing document and a missing entry mean the same to the caller: the shop no longer
        // lists this device.
        if (!snap.exists) co_return HasDevice::no;
        const Json devices = devicesOf(snap);
        const auto own = devices.find(deviceId.toStdString());
        if (own == devices.end()) co_return HasDevice::no;
        co_return claimIsCurrent(devices, own.key(), code, ctx.clock().now()) ? HasDevice::current
                                                                              : HasDevice::yes;
    } catch (...) {
        logCaught("hasDevice");
        // An error says nothing about the entry. Answering `no` here would make the caller drop a
        // claim that may still stand.
        co_return HasDevice::unknown;
    }
}

// An evicted device forgets its claim, so the next ensureForStore claims
// afresh; otherwise the claim is published again, unless the cloud holds
// it as it is and lately (a sale asks on every bill).
QCoro::Task<void> refreshClaimInBackground(EngineContext& ctx, int code, QString storeId) {
    std::exception_ptr failure;
    try {
        const HasDevice has = co_await cloudHasDevice(ctx, storeId, code);
        if (has == HasDevice::current) co_return;
        if (has == HasDevice::no) {
            // Only the shop marker goes. The number under kCodeKey stays, so load can still answer
            // it if the next claim fails.
            co_await prefsOf(ctx).remove(QLatin1String(TillStationStore::kClaimedStoreKey));
            co_return;
        }
        // Reached for `yes` and `unknown`: the entry is out of date, holds another number, shares
        // its number, or could not be read.
        co_await publishClaim(ctx, code, storeId);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    platform::debugLog(QStringLiteral("till claim refresh: ") + cloudLogError(failure));
}

}  // namespace

QString TillDeviceInfo::codeLabel() const { return TillStationStore::twoDigits(code); }

// Code 7 on platform "android" gives "เครื่องขาย 07 · android"; a blank platform shows the text
// for an unknown one.
QString TillDeviceInfo::title() const {
    const QString p = platform.trimmed();
    return QStringLiteral("เครื่องขาย ") + codeLabel() + QStringLiteral(" · ") +
           (p.isEmpty() ? QStringLiteral("ไม่ทราบแพลตฟอร์ม") : p);
}

// Tells the user that the device could not be removed and to check the internet connection.
// removeDevice throws it as the error text when it cannot start.
QString TillStationStore::removeFailedMessage() {
    return QStringLiteral("ลบเครื่องไม่ได้ — ตรวจการเชื่อมต่ออินเทอร์เน็ต");
}

QString TillStationStore::twoDigits(int code) {
    // Pads to two digits after clamping: 7 gives "07" and 120 gives "99".
    return QStringLiteral("%1").arg(clampCode(code), 2, 10, QLatin1Char('0'));
}

// A hash of the text brought into 1 to 99, the same on every run. For "AB": 65, then 65 * 31 + 66
// = 2081, and 2081 % 99 = 2, so the code is 3.
int TillStationStore::offlineStableCode(const QString& text) {
    constexpr qint64 kModulus = qint64(1) << 31;
    qint64 h = 0;
    // Reducing at each step keeps h below 2^31, so the multiplication stays far inside 64 bits
    // however long the text is.
    for (QChar c : text) h = (h * 31 + c.unicode()) % kModulus;
    return int(h % 99) + 1;
}

bool TillStationStore::cloudAvailable(EngineContext& ctx) { return cloudClient(ctx) != nullptr; }

QCoro::Task<QString> TillStationStore::deviceId(EngineContext& ctx) {
    try {
        auto& prefs = prefsOf(ctx);
        const QString stored =
            prefs.getString(QLatin1String(kDeviceIdKey)).value_or(QString()).trimmed();
        // Cloud entries are keyed by this id, so the stored one has to be reused; under a new id
        // the till would count as another device and claim another number.
        if (!stored.isEmpty()) co_return stored;
        const QString fresh = QStringLiteral("dev_") + platform::uuidV4Hex32();
        co_await deletionGuardedSetString(ctx, prefs, QLatin1String(kDeviceIdKey), fresh);
        co_return fresh;
    } catch (...) {
        logCaught("deviceId");
        // Answered when reading or storing fails. It is not stored, so a later call tries the
        // preferences again.
        co_return QStringLiteral("dev_fallback");
    }
}

QCoro::Task<int> TillStationStore::load(EngineContext& ctx) {
    try {
        const auto stored = prefsOf(ctx).getInt(QLatin1String(kCodeKey));
        // Till 1 when no number is stored; a stored one out of range is clamped.
        co_return stored ? clampCode(*stored) : 1;
    } catch (...) {
        logCaught("load");
        co_return 1;
    }
}

namespace {

// The stored claim when it is this shop's (refreshed in the background),
// else a fresh claim, or the offline code when the cloud gives none.
QCoro::Task<int> claimFor(EngineContext& ctx, QString id) {
    auto& prefs = prefsOf(ctx);
    const auto stored = prefs.getInt(QLatin1String(TillStationStore::kCodeKey));
    const auto claimedFor = prefs.getString(QLatin1String(TillStationStore::kClaimedStoreKey));
    // The number and the shop it was claimed for are stored separately, and both must fit. After a
    // change of shop the old number is not reused but claimed anew, and claimBody returns the
    // number the new shop's document may still hold for this device.
    if (stored && claimedFor == id) {
        const int code = clampCode(*stored);
        // The stored number is answered without waiting for the cloud. If the refresh finds the
        // device dropped, this call has already answered the old number and a later one gets the
        // new.
        platform::detach(refreshClaimInBackground(ctx, code, id),
                         QStringLiteral("till claim refresh"));
        co_return code;
    }
    const std::optional<int> claimed = co_await claimCloud(ctx, id);
    int code = 0;
    if (claimed) {
        code = *claimed;
    } else {
        const QString device = co_await TillStationStore::deviceId(ctx);
        code = TillStationStore::offlineStableCode(device);
    }
    // The number is stored before the shop marker, so a failed write of the number does not leave
    // this shop newly marked as claimed.
    co_await prefs.setInt(QLatin1String(TillStationStore::kCodeKey), code);
    co_await deletionGuardedSetString(ctx, prefs, QLatin1String(TillStationStore::kClaimedStoreKey),
                                      id);
    // An offline number is unknown to the cloud, so it is published afterwards. A number from
    // claimCloud was already written by its transaction.
    if (!claimed)
        platform::detach(publishClaim(ctx, code, id), QStringLiteral("till publishClaim"));
    co_return code;
}

}  // namespace

QCoro::Task<int> TillStationStore::ensureForStore(EngineContext& ctx, QString storeId) {
    if (DemoShop::isDemo(storeId)) {
        // Each demo shop has its own key, so trying out a demo does not touch the number of the
        // real shop. Without a stored number it is till 1.
        const auto stored = prefsOf(ctx).getInt(QLatin1String(kDemoCodePrefix) + storeId);
        co_return clampCode(stored.value_or(1));
    }
    const QString id = StoreId::normalized(storeId);
    // Without a shop there is nothing to claim for, so the last stored number is used.
    if (id.isEmpty()) {
        const int code = co_await load(ctx);
        co_return code;
    }
    // awaitLogged turns a failure into none, and the stored number or 1 is used instead, so a sale
    // still gets a till number.
    if (const std::optional<int> claimed = co_await platform::awaitLogged(
            claimFor(ctx, id), QStringLiteral("till ensureForStore"), cloudLogError))
        co_return *claimed;
    const int code = co_await load(ctx);
    co_return code;
}

QCoro::Task<void> TillStationStore::save(EngineContext& ctx, int code,
                                         std::optional<QString> storeId) {
    const QString given = storeId.value_or(QString());
    const int clamped = clampCode(code);
    // Failures are logged and not reported, so the caller cannot tell from the return whether the
    // number was kept.
    try {
        auto& prefs = prefsOf(ctx);
        if (DemoShop::isDemo(given)) {
            co_await prefs.setInt(QLatin1String(kDemoCodePrefix) + given, clamped);
            co_return;
        }
        co_await prefs.setInt(QLatin1String(kCodeKey), clamped);
        const QString id = StoreId::normalized(given);
        // Without a shop id the number is stored but neither marked as claimed nor published.
        if (id.isEmpty()) co_return;
        co_await deletionGuardedSetString(ctx, prefs, QLatin1String(kClaimedStoreKey), id);
        // A number picked by hand is published without asking whether it is free, so another till
        // holding it loses its entry.
        co_await publishClaim(ctx, clamped, id);
    } catch (...) {
        logCaught("save");
    }
}

namespace {

// The shop's devices, most recently seen first.
QCoro::Task<QList<TillDeviceInfo>> readDevices(EngineContext& ctx, QString id) {
    // Fetched before the cloud read so the rows can be marked as this device or another.
    const QString own = co_await TillStationStore::deviceId(ctx);
    auto db = cloudClient(ctx)->database;
    const QString path = documentPath(id);
    std::function<QCoro::Task<CloudDocumentSnapshot>()> task = [db, path]() {
        return db->doc(path).get();
    };
    const CloudDocumentSnapshot snap = co_await cloudRetry<CloudDocumentSnapshot>(
        ctx, std::move(task), retryOptions(ctx, "till.list", TillStationStore::kListTimeoutMs, id));
    const Json devices = devicesOf(snap);
    QList<TillDeviceInfo> rows;
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const qint64 code = codeOf(it.value()).value_or(0);
        // An entry without a code counts as 0 and is left out, like one outside 1 to 99.
        if (!isValidCode(code)) continue;
        TillDeviceInfo row;
        row.deviceId = platform::qstr(it.key());
        row.code = int(code);
        row.platform = json::textOr(it.value(), "platform");
        const auto at = it.value().find("updatedAt");
        // A time that is not a string is parsed from its JSON text form, and null stays empty
        // text. A time that cannot be parsed leaves updatedAt unset, but the row is still listed.
        QString atText;
        if (at != it.value().end() && !at->is_null())
            atText = at->is_string() ? platform::qstr(at->get<std::string>())
                                     : platform::jsonTextForm(*at);
        row.updatedAt = platform::DateTime::tryParse(atText);
        row.isThisDevice = row.deviceId == own;
        rows.append(row);
    }
    const qint64 epoch = platform::DateTime::local(1970).micros();
    // Rows without a time sort as if last seen in 1970, so they come after those with a later
    // time. The stable sort keeps rows of equal time in the order read.
    std::stable_sort(rows.begin(), rows.end(),
                     [epoch](const TillDeviceInfo& a, const TillDeviceInfo& b) {
                         const qint64 ta = a.updatedAt ? a.updatedAt->micros() : epoch;
                         const qint64 tb = b.updatedAt ? b.updatedAt->micros() : epoch;
                         return ta > tb;
                     });
    co_return rows;
}

}  // namespace

QCoro::Task<QList<TillDeviceInfo>> TillStationStore::listDevices(EngineContext& ctx,
                                                                 QString storeId) {
    // A demo shop has no cloud document, so the list is made up of this device alone with its
    // locally stored number.
    if (DemoShop::isDemo(storeId)) {
        TillDeviceInfo demo;
        demo.deviceId = QStringLiteral("demo-local");
        demo.code = co_await ensureForStore(ctx, storeId);
        demo.platform = QLatin1String(settings::kPlatformName);
        demo.isThisDevice = true;
        co_return QList<TillDeviceInfo>{demo};
    }
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty() || !cloudClient(ctx)) co_return QList<TillDeviceInfo>{};
    std::optional<QList<TillDeviceInfo>> rows = co_await platform::awaitLogged(
        readDevices(ctx, id), QStringLiteral("till listDevices"), cloudLogError);
    // An empty list can mean no devices, no client or a failed read; the failure shows only in the
    // log.
    co_return rows.value_or(QList<TillDeviceInfo>{});
}

QCoro::Task<void> TillStationStore::removeDevice(EngineContext& ctx, QString deviceId,
                                                 QString storeId) {
    if (DemoShop::isDemo(storeId)) co_return;
    const QString device = deviceId.trimmed();
    const QString id = StoreId::normalized(storeId);
    // Unlike the listing, a removal must not fail unnoticed, so missing ids or a missing client
    // throw.
    if (device.isEmpty() || id.isEmpty() || !cloudClient(ctx))
        throw platform::StateError(removeFailedMessage());
    auto db = cloudClient(ctx)->database;
    const QString path = documentPath(id);
    const platform::Clock* clock = &ctx.clock();
    std::function<QCoro::Task<void>()> task = [db, path, device, clock]() {
        return db->runTransaction([db, path, device, clock](CloudTransaction& tx) {
            return removeBody(tx, db, path, device, clock);
        });
    };
    // Errors pass on to the caller from here, so the local claim below is forgotten only once the
    // cloud removal has succeeded.
    co_await cloudRetry<void>(ctx, std::move(task),
                              retryOptions(ctx, "till.remove", kRemoveTimeoutMs, id));
    const QString own = co_await TillStationStore::deviceId(ctx);
    // When a till removes itself, its claim is forgotten at once, so the next ensureForStore
    // claims anew. If that fails it is only logged, because the next refresh finds the entry
    // missing and forgets the claim then.
    if (device == own) {
        try {
            co_await prefsOf(ctx).remove(QLatin1String(kClaimedStoreKey));
        } catch (...) {
            logCaught("claim forget");
        }
    }
}

}  // namespace korvanta
