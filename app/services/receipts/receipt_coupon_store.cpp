#include "app/services/receipts/receipt_coupon_store.h"

#include <algorithm>
#include <cmath>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/store_id.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

using platform::CloudDocumentSnapshot;
using platform::CloudQuerySnapshot;
using platform::EngineContext;

namespace {

using Coupons = QList<IssuedCoupon>;

QString normalizeStore(const QString& storeId) { return StoreId::normalized(storeId); }

bool cloudUsable(EngineContext& ctx, const QString& store) {
    return !store.isEmpty() && !DemoShop::isDemo(store) && cloudClient(ctx) != nullptr;
}

platform::PreferenceStore& prefsOf(EngineContext& ctx) {
    return installedService<platform::PreferenceStore>(ctx);
}

QString settingsKey(const QString& store) {
    return QLatin1String(ReceiptCouponStore::kSettingsPrefix) + store;
}
QString couponsKey(const QString& store) {
    return QLatin1String(ReceiptCouponStore::kCouponsPrefix) + store;
}
QString profilePath(const QString& store) { return QStringLiteral("shopProfiles/") + store; }
QString issuedCollection(const QString& store) {
    return QStringLiteral("shopCoupons/") + store + QStringLiteral("/issued");
}

CloudRetryOptions retryOptions(EngineContext& ctx, const char* label, const QString& store) {
    CloudRetryOptions o;
    o.label = QLatin1String(label);
    o.storeId = store;
    o.refreshAccess = cloudAccessRefresh(ctx);
    return o;
}

// A device write the store refused is a failure of the operation.
QCoro::Task<void> writeDevice(EngineContext& ctx, QString key, QString text) {
    const bool written = co_await deletionGuardedSetString(ctx, prefsOf(ctx), key, text);
    if (!written) throw platform::StateError(QStringLiteral("coupon device write refused"));
}

void sortNewestFirst(Coupons& list) {
    std::stable_sort(list.begin(), list.end(), [](const IssuedCoupon& a, const IssuedCoupon& b) {
        return a.issuedAt.isAfter(b.issuedAt);
    });
}

ReceiptCouponSettings cachedOrDefault(EngineContext& ctx, const QString& store) {
    return ctx.get<ReceiptCouponSettingsCache>().byStore.value(store, ReceiptCouponSettings{});
}

ReceiptCouponSettings readStoredSettings(EngineContext& ctx, const QString& store) {
    if (store.isEmpty()) return ReceiptCouponSettings{};
    try {
        const QString text = prefsOf(ctx).getString(settingsKey(store)).value_or(QString());
        if (text.isEmpty()) return cachedOrDefault(ctx, store);
        const Json parsed = platform::jsonParse(text);
        if (!parsed.is_object()) return cachedOrDefault(ctx, store);
        const ReceiptCouponSettings settings = ReceiptCouponSettings::fromJson(parsed);
        ctx.get<ReceiptCouponSettingsCache>().byStore.insert(store, settings);
        return settings;
    } catch (...) {
        platform::debugLog(QStringLiteral("coupon settings read failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
        return cachedOrDefault(ctx, store);
    }
}

QCoro::Task<void> storeSettingsOnDevice(EngineContext& ctx, QString store,
                                        ReceiptCouponSettings settings) {
    ctx.get<ReceiptCouponSettingsCache>().byStore.insert(store, settings);
    co_await writeDevice(ctx, settingsKey(store), platform::jsonDump(settings.toJson()));
}

QCoro::Task<void> mergeDocument(std::shared_ptr<platform::CloudDatabase> db, QString path,
                                Json body) {
    co_await db->doc(path).set(body, platform::kCloudMerge);
}

QCoro::Task<void> pushSettings(EngineContext& ctx, QString store, ReceiptCouponSettings settings) {
    std::exception_ptr failure;
    try {
        auto db = cloudClient(ctx)->database;
        Json body = Json::object();
        body["storeId"] = platform::jsonText(store);
        body["updatedAt"] = platform::jsonText(ctx.clock().now().toIso());
        body["receiptCoupon"] = settings.toJson();
        const QString path = profilePath(store);
        std::function<QCoro::Task<void>()> task = [db, path, body]() {
            return mergeDocument(db, path, body);
        };
        co_await cloudRetry<void>(ctx, std::move(task),
                                  retryOptions(ctx, "coupon.settings.push", store));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    platform::debugLog(
        QStringLiteral("coupon settings push failed (%1): %2").arg(store, cloudLogError(failure)));
}

Coupons loadIssuedLocal(EngineContext& ctx, const QString& store) {
    Coupons out;
    if (store.isEmpty()) return out;
    try {
        const QString text = prefsOf(ctx).getString(couponsKey(store)).value_or(QString());
        if (text.isEmpty()) return out;
        const Json parsed = platform::jsonParse(text);
        if (!parsed.is_array()) return out;
        for (const Json& item : parsed)
            if (item.is_object()) out.append(IssuedCoupon::fromJson(item));
        return out;
    } catch (...) {
        platform::debugLog(QStringLiteral("issued coupons read failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
        return Coupons{};
    }
}

QCoro::Task<void> writeIssuedLocal(EngineContext& ctx, QString store, Coupons list) {
    Json rows = Json::array();
    for (const IssuedCoupon& c : list) rows.push_back(c.toJson());
    co_await writeDevice(ctx, couponsKey(store), platform::jsonDump(rows));
}

QCoro::Task<void> upsertIssuedLocal(EngineContext& ctx, IssuedCoupon coupon) {
    const QString store = coupon.storeId;
    Coupons list = loadIssuedLocal(ctx, store);
    list.removeIf([&](const IssuedCoupon& c) { return c.code == coupon.code; });
    list.append(coupon);
    sortNewestFirst(list);
    if (list.size() > ReceiptCouponStore::kMaxStored) list.resize(ReceiptCouponStore::kMaxStored);
    co_await writeIssuedLocal(ctx, store, std::move(list));
}

QCoro::Task<void> uploadCouponOnce(EngineContext& ctx, QString store, IssuedCoupon coupon) {
    auto db = cloudClient(ctx)->database;
    const QString path = issuedCollection(store) + QLatin1Char('/') + coupon.code;
    const Json body = coupon.toJson();
    std::function<QCoro::Task<void>()> task = [db, path, body]() {
        return mergeDocument(db, path, body);
    };
    co_await cloudRetry<void>(ctx, std::move(task), retryOptions(ctx, "coupon.upsert", store));
}

QCoro::Task<void> uploadCoupon(EngineContext& ctx, QString store, IssuedCoupon coupon) {
    co_await platform::awaitLogged(uploadCouponOnce(ctx, std::move(store), std::move(coupon)),
                                   QStringLiteral("coupon upsert cloud"), cloudLogError);
}

void startUpload(EngineContext& ctx, const QString& store, const IssuedCoupon& coupon) {
    if (!cloudUsable(ctx, store)) return;
    platform::detach(uploadCoupon(ctx, store, coupon), QStringLiteral("coupon upsert"));
}

std::optional<IssuedCoupon> firstWithCode(const Coupons& list, const QString& code) {
    for (const IssuedCoupon& c : list)
        if (c.code == code) return c;
    return std::nullopt;
}

// The cloud copy replaces the device's unless the device copy is the
// redeemed one, or is newer.
bool cloudCopyWins(const std::optional<IssuedCoupon>& device, const IssuedCoupon& cloud) {
    return !device || cloud.redeemed || device->issuedAt < cloud.issuedAt;
}

QString minimumText(double minimum) {
    if (std::floor(minimum) == minimum && std::isfinite(minimum))
        return QString::number(qint64(minimum));
    return QString::number(minimum, 'f', 2);
}

// The cloud's settings, stored on the device; without them the device's go up.
QCoro::Task<ReceiptCouponSettings> pullSettings(EngineContext& ctx, QString store,
                                                ReceiptCouponSettings device) {
    auto db = cloudClient(ctx)->database;
    const QString path = profilePath(store);
    std::function<QCoro::Task<CloudDocumentSnapshot>()> task = [db, path]() {
        return db->doc(path).get();
    };
    const CloudDocumentSnapshot snap = co_await cloudRetry<CloudDocumentSnapshot>(
        ctx, std::move(task), retryOptions(ctx, "coupon.settings.pull", store));
    const platform::CloudValue* field =
        snap.exists ? snap.data.find(QStringLiteral("receiptCoupon")) : nullptr;
    if (field && field->isMap()) {
        const ReceiptCouponSettings cloud = ReceiptCouponSettings::fromJson(field->toJson());
        co_await storeSettingsOnDevice(ctx, store, cloud);
        co_return cloud;
    }
    if (device.enabled) co_await pushSettings(ctx, store, device);
    co_return device;
}

// The coupon as the cloud and the device settle it; none when the cloud has
// no such coupon.
QCoro::Task<std::optional<IssuedCoupon>> lookupCloud(EngineContext& ctx, QString store,
                                                     QString wanted) {
    auto db = cloudClient(ctx)->database;
    const QString path = issuedCollection(store) + QLatin1Char('/') + wanted;
    std::function<QCoro::Task<CloudDocumentSnapshot>()> task = [db, path]() {
        return db->doc(path).get();
    };
    const CloudDocumentSnapshot snap = co_await cloudRetry<CloudDocumentSnapshot>(
        ctx, std::move(task), retryOptions(ctx, "coupon.lookup", store));
    if (!snap.exists || snap.data.isEmpty()) co_return std::nullopt;
    const IssuedCoupon cloud = IssuedCoupon::fromJson(snap.data.toJson());
    const std::optional<IssuedCoupon> device = firstWithCode(loadIssuedLocal(ctx, store), wanted);
    if (cloudCopyWins(device, cloud)) {
        co_await upsertIssuedLocal(ctx, cloud);
        co_return cloud;
    }
    // A redemption whose upload failed: the device copy stands and goes up
    // again, so the coupon cannot be used twice.
    if (device->redeemed && !cloud.redeemed) startUpload(ctx, store, *device);
    co_return device;
}

// The stored coupons merged with the cloud's newest, stored on the device.
QCoro::Task<Coupons> mergeIssued(EngineContext& ctx, QString store, Coupons stored) {
    auto db = cloudClient(ctx)->database;
    const QString collection = issuedCollection(store);
    std::function<QCoro::Task<CloudQuerySnapshot>()> task = [db, collection]() {
        return db->collection(collection)
            .orderBy(QStringLiteral("issuedAt"), platform::CloudDirection::Descending)
            .limit(ReceiptCouponStore::kMaxStored)
            .get();
    };
    const CloudQuerySnapshot snap = co_await cloudRetry<CloudQuerySnapshot>(
        ctx, std::move(task), retryOptions(ctx, "coupon.list", store));
    QHash<QString, IssuedCoupon> byCode;
    QStringList order;
    auto put = [&](const IssuedCoupon& c) {
        if (!byCode.contains(c.code)) order.append(c.code);
        byCode.insert(c.code, c);
    };
    for (const IssuedCoupon& c : stored) put(c);
    for (const CloudDocumentSnapshot& doc : snap.docs) {
        if (!doc.exists || doc.data.isEmpty())
            throw platform::FormatError(QStringLiteral("coupon document without data: ") + doc.id);
        const IssuedCoupon cloud = IssuedCoupon::fromJson(doc.data.toJson());
        const auto it = byCode.constFind(cloud.code);
        if (cloudCopyWins(it == byCode.cend() ? std::nullopt : std::optional<IssuedCoupon>(*it),
                          cloud))
            put(cloud);
    }
    Coupons merged;
    for (const QString& c : order) merged.append(byCode.value(c));
    sortNewestFirst(merged);
    if (merged.size() > ReceiptCouponStore::kMaxStored)
        merged.resize(ReceiptCouponStore::kMaxStored);
    co_await writeIssuedLocal(ctx, store, merged);
    co_return merged;
}

}  // namespace

QString ReceiptCouponStore::notFoundMessage() { return QStringLiteral("ไม่พบรหัสคูปอง"); }
QString ReceiptCouponStore::alreadyUsedMessage() { return QStringLiteral("คูปองนี้ถูกใช้ไปแล้ว"); }
QString ReceiptCouponStore::expiredMessage() { return QStringLiteral("คูปองหมดอายุแล้ว"); }
QString ReceiptCouponStore::membersOnlyMessage() {
    return QStringLiteral("คูปองนี้ใช้ได้เฉพาะสมาชิก — เลือกลูกค้าสมาชิกก่อน");
}
QString ReceiptCouponStore::minSpendMessage(double minimum) {
    return QStringLiteral("ซื้อสินค้าครบ ") + minimumText(minimum) + QStringLiteral(" บาท จึงใช้คูปองนี้ได้");
}

// ---- settings -----------------------------------------------------------------

QCoro::Task<ReceiptCouponSettings> ReceiptCouponStore::loadSettingsLocal(EngineContext& ctx,
                                                                         QString storeId) {
    const QString store = normalizeStore(storeId);
    auto& cache = ctx.get<ReceiptCouponSettingsCache>().byStore;
    if (cache.contains(store)) co_return cache.value(store);
    co_return readStoredSettings(ctx, store);
}

QCoro::Task<ReceiptCouponSettings> ReceiptCouponStore::loadSettings(EngineContext& ctx,
                                                                    QString storeId) {
    const QString store = normalizeStore(storeId);
    const ReceiptCouponSettings device = readStoredSettings(ctx, store);
    if (!cloudUsable(ctx, store)) co_return device;
    const std::optional<ReceiptCouponSettings> pulled = co_await platform::awaitLogged(
        pullSettings(ctx, store, device), QStringLiteral("coupon settings pull"), cloudLogError);
    co_return pulled.value_or(device);
}

QCoro::Task<void> ReceiptCouponStore::saveSettings(EngineContext& ctx,
                                                   ReceiptCouponSettings settings,
                                                   QString storeId) {
    const QString store = normalizeStore(storeId);
    if (store.isEmpty()) co_return;
    co_await storeSettingsOnDevice(ctx, store, settings);
    if (!cloudUsable(ctx, store)) co_return;
    co_await pushSettings(ctx, store, settings);
}

// ---- coupons ------------------------------------------------------------------

QString ReceiptCouponStore::generateCode() {
    return QStringLiteral("98") + platform::secureRandomDigits(10);
}

QCoro::Task<IssuedCoupon> ReceiptCouponStore::issue(EngineContext& ctx, platform::DateTime issuedAt,
                                                    std::optional<QString> memberId,
                                                    QString receiptNo, QString saleId,
                                                    ReceiptCouponSettings settings,
                                                    QString storeId) {
    const QString store = normalizeStore(storeId);
    QString code = generateCode();
    const Coupons existing = loadIssuedLocal(ctx, store);
    for (int i = 0; i < kCodeRetries && firstWithCode(existing, code); ++i) code = generateCode();

    IssuedCoupon coupon;
    coupon.code = code;
    coupon.storeId = store;
    coupon.discountAmount = settings.discountAmount;
    coupon.redeemMinSpend = settings.redeemMinSpend;
    coupon.audience = settings.audience;
    coupon.issuedAt = issuedAt;
    coupon.expiresAt = ReceiptCouponSettings::expiryFor(issuedAt, settings.validDays);
    coupon.issuedSaleId = saleId;
    coupon.issuedReceiptNo = receiptNo;
    const QString member = memberId.value_or(QString()).trimmed();
    if (!member.isEmpty()) coupon.memberId = member;
    coupon.redeemed = false;

    co_await upsertIssuedLocal(ctx, coupon);
    startUpload(ctx, store, coupon);
    co_return coupon;
}

QCoro::Task<std::optional<IssuedCoupon>> ReceiptCouponStore::lookup(EngineContext& ctx,
                                                                    QString storeId, QString code) {
    const QString store = normalizeStore(storeId);
    const QString wanted = normalizeCode(code);
    if (store.isEmpty() || wanted.isEmpty()) co_return std::nullopt;
    if (cloudUsable(ctx, store)) {
        const auto settled = co_await platform::awaitLogged(
            lookupCloud(ctx, store, wanted), QStringLiteral("coupon lookup cloud"), cloudLogError);
        if (settled && *settled) co_return *settled;
    }
    co_return firstWithCode(loadIssuedLocal(ctx, store), wanted);
}

std::optional<IssuedCoupon> ReceiptCouponStore::lookupLocal(EngineContext& ctx,
                                                            const QString& storeId,
                                                            const QString& code) {
    const QString store = normalizeStore(storeId);
    const QString wanted = normalizeCode(code);
    if (store.isEmpty() || wanted.isEmpty()) return std::nullopt;
    return firstWithCode(loadIssuedLocal(ctx, store), wanted);
}

QCoro::Task<std::optional<QString>> ReceiptCouponStore::validateForRedeem(
    EngineContext& ctx, QString code, bool isMember, QString storeId, double billTotal) {
    const std::optional<IssuedCoupon> coupon = co_await lookup(ctx, storeId, code);
    if (!coupon) co_return notFoundMessage();
    if (coupon->redeemed) co_return alreadyUsedMessage();
    if (coupon->isExpired(ctx.clock().now())) co_return expiredMessage();
    if (coupon->audience == CouponAudience::membersOnly && !isMember)
        co_return membersOnlyMessage();
    if (billTotal + 1e-9 < coupon->redeemMinSpend)
        co_return minSpendMessage(coupon->redeemMinSpend);
    co_return std::nullopt;
}

QCoro::Task<void> ReceiptCouponStore::markRedeemed(EngineContext& ctx,
                                                   platform::DateTime redeemedAt, QString code,
                                                   QString saleId, QString storeId) {
    const QString store = normalizeStore(storeId);
    const QString wanted = normalizeCode(code);
    std::optional<IssuedCoupon> found = firstWithCode(loadIssuedLocal(ctx, store), wanted);
    if (!found) found = co_await lookup(ctx, store, wanted);
    if (!found || found->redeemed) co_return;
    IssuedCoupon redeemed = *found;
    redeemed.redeemed = true;
    redeemed.redeemedAt = redeemedAt;
    redeemed.redeemedSaleId = saleId;
    co_await upsertIssuedLocal(ctx, redeemed);
    startUpload(ctx, store, redeemed);
}

QCoro::Task<QList<IssuedCoupon>> ReceiptCouponStore::listIssued(EngineContext& ctx,
                                                                QString storeId) {
    const QString store = normalizeStore(storeId);
    if (store.isEmpty()) co_return Coupons{};
    Coupons stored = loadIssuedLocal(ctx, store);
    if (!cloudUsable(ctx, store)) {
        sortNewestFirst(stored);
        co_return stored;
    }
    std::optional<Coupons> merged = co_await platform::awaitLogged(
        mergeIssued(ctx, store, stored), QStringLiteral("coupon list cloud"), cloudLogError);
    if (merged) co_return std::move(*merged);
    sortNewestFirst(stored);
    co_return stored;
}

// ---- codes --------------------------------------------------------------------

QString ReceiptCouponStore::normalizeCode(const QString& text) {
    const QString upper = text.trimmed().toUpper();
    QString digits;
    for (QChar c : upper)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    if (digits.size() >= 10 && digits.startsWith(QLatin1String("98"))) return digits.left(12);
    QString cleaned;
    for (QChar c : upper)
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-'))
            cleaned.append(c);
    return cleaned;
}

bool ReceiptCouponStore::looksLikeCode(const QString& text) {
    const QString code = normalizeCode(text);
    if (code.startsWith(QLatin1String("CPN-")) && code.size() >= 8) return true;
    if (code.size() != 12 || !code.startsWith(QLatin1String("98"))) return false;
    return std::all_of(code.begin(), code.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

}  // namespace korvanta
