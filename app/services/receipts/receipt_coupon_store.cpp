/*
 * Keeps a shop's coupon rule and its issued coupons, answering from the device and using the cloud
 * when it is usable. Public calls normalise the store id first, since it forms the preference keys
 * and cloud paths. Settings pass through an in-memory cache, then preferences, then the shop
 * profile document; coupons go through CouponDocs, steered by the shape and merge rules defined
 * here. Writes reach the device before an upload begins. A coupon's path is issue, then
 * validateForRedeem, then markRedeemed; validation reserves nothing, so the redemption must be
 * recorded separately.
 */
#include "app/services/receipts/receipt_coupon_store.h"

#include <algorithm>
#include <cmath>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/domain/store_id.h"
#include "app/services/books/synced_record_docs.h"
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

using CouponDocs = books::SyncedRecordDocs<IssuedCoupon>;

bool cloudUsable(EngineContext& ctx, const QString& store) {
    return CouponDocs::cloudUsable(ctx, store);
}

platform::PreferenceStore& prefsOf(EngineContext& ctx) {
    return installedService<platform::PreferenceStore>(ctx);
}

QString settingsKey(const QString& store) {
    return QLatin1String(ReceiptCouponStore::kSettingsPrefix) + store;
}
QString profilePath(const QString& store) { return QStringLiteral("shopProfiles/") + store; }
CloudRetryOptions retryOptions(EngineContext& ctx, const char* label, const QString& store) {
    CloudRetryOptions o;
    o.label = QLatin1String(label);
    o.storeId = store;
    o.refreshAccess = cloudAccessRefresh(ctx);
    return o;
}

// The last resort of the settings reads: the rule remembered for this store, or a
// default-constructed one when none is cached.
ReceiptCouponSettings cachedOrDefault(EngineContext& ctx, const QString& store) {
    return ctx.get<ReceiptCouponSettingsCache>().byStore.value(store, ReceiptCouponSettings{});
}

// Reads preferences even when the cache holds a rule, and refreshes the cache from a good read.
// Missing, empty, non-object or unreadable text falls back to the cached rule, so a damaged
// setting does not stop a sale. An empty store id gives defaults and leaves the cache untouched.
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
    // The cache changes before the write is awaited, so readers see the new rule at once. If the
    // write throws, the caller gets the error but the cache keeps the new rule.
    ctx.get<ReceiptCouponSettingsCache>().byStore.insert(store, settings);
    co_await CouponDocs::writeDevice(ctx, "coupon", settingsKey(store),
                                     platform::jsonDump(settings.toJson()));
}

// Failures end here as a log line, so callers can await this without guarding against the cloud.
// It also means that normal completion does not prove the upload succeeded.
QCoro::Task<void> pushSettings(EngineContext& ctx, QString store, ReceiptCouponSettings settings) {
    std::exception_ptr failure;
    try {
        auto db = cloudClient(ctx)->database;
        Json body = Json::object();
        body["storeId"] = platform::jsonText(store);
        // The time is taken once, before the retry task is made, so repeated attempts send the
        // same body with the same updatedAt.
        body["updatedAt"] = platform::jsonText(ctx.clock().now().toIso());
        body["receiptCoupon"] = settings.toJson();
        const QString path = profilePath(store);
        std::function<QCoro::Task<void>()> task = [db, path, body]() {
            return CouponDocs::setMerged(db, path, body);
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

// The cloud copy replaces the device's unless the device copy is the
// redeemed one, or is newer.
bool cloudCopyWins(const std::optional<IssuedCoupon>& device, const IssuedCoupon& cloud) {
    // The tests run in order: no device copy, a redeemed cloud copy, then a strictly later cloud
    // issue time. Redeeming does not change issuedAt, so for a coupon redeemed here but still open
    // in the cloud the times are equal, the last test is false and the device's redemption stays.
    return !device || cloud.redeemed || device->issuedAt < cloud.issuedAt;
}

// A redemption whose upload failed: the device copy stands and goes up
// again, so the coupon cannot be used twice.
bool redemptionGoesBack(const IssuedCoupon& device, const IssuedCoupon& cloud) {
    return device.redeemed && !cloud.redeemed;
}

// Gathers what CouponDocs needs to handle coupons as generic records: where they are kept, which
// members hold the key and the time, how many to store, and the two rules above for settling
// differing copies.
const books::RecordDocsShape<IssuedCoupon>& couponShape() {
    static const books::RecordDocsShape<IssuedCoupon> shape{ReceiptCouponStore::kCouponsPrefix,
                                                            "shopCoupons",
                                                            "issued",
                                                            &IssuedCoupon::code,
                                                            &IssuedCoupon::issuedAt,
                                                            "issuedAt",
                                                            ReceiptCouponStore::kMaxStored,
                                                            "coupon",
                                                            &cloudCopyWins,
                                                            &redemptionGoesBack};
    return shape;
}

Coupons loadIssuedLocal(EngineContext& ctx, const QString& store) {
    return CouponDocs::localRows(ctx, couponShape(), store);
}

std::optional<IssuedCoupon> firstWithCode(const Coupons& list, const QString& code) {
    return CouponDocs::first(list, couponShape(), code);
}

QString minimumText(double minimum) {
    // Whole amounts print without decimals: 150.0 gives "150", while 99.5 gives "99.50". Infinity
    // equals its own floor, so the isfinite test keeps it away from the integer cast, which would
    // be undefined.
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
    // A missing document and a document without the field both leave a null pointer, and a field
    // that is not a map is treated the same way below.
    const platform::CloudValue* field =
        snap.exists ? snap.data.find(QStringLiteral("receiptCoupon")) : nullptr;
    if (field && field->isMap()) {
        const ReceiptCouponSettings cloud = ReceiptCouponSettings::fromJson(field->toJson());
        co_await storeSettingsOnDevice(ctx, store, cloud);
        co_return cloud;
    }
    // Only an enabled rule is uploaded to fill the gap; a disabled one stays on the device. A
    // failed push is swallowed by pushSettings, so the device rule is still returned.
    if (device.enabled) co_await pushSettings(ctx, store, device);
    co_return device;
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
    // A cached rule is returned without touching preferences, unlike loadSettings, which reads
    // them again. The cloud is not asked here.
    if (cache.contains(store)) co_return cache.value(store);
    co_return readStoredSettings(ctx, store);
}

QCoro::Task<ReceiptCouponSettings> ReceiptCouponStore::loadSettings(EngineContext& ctx,
                                                                    QString storeId) {
    const QString store = normalizeStore(storeId);
    // Read before the cloud is tried because it has two uses: the answer when the cloud is
    // unusable or the pull fails, and the rule to upload when the cloud has none.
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
    // Without a store id there is no key to write under, so the call completes without saving
    // anything.
    if (store.isEmpty()) co_return;
    // Awaited before the cloud step: a failed device write leaves through this line and nothing is
    // uploaded.
    co_await storeSettingsOnDevice(ctx, store, settings);
    if (!cloudUsable(ctx, store)) co_return;
    co_await pushSettings(ctx, store, settings);
}

// ---- coupons ------------------------------------------------------------------

QString ReceiptCouponStore::generateCode() {
    // Two fixed digits and ten random ones make twelve, the exact length looksLikeCode demands and
    // normalizeCode preserves.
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
    // A code already on this device is drawn again, at most kCodeRetries times after the first
    // draw. Only the device list is compared, so issuing does not wait for the cloud.
    for (int i = 0; i < kCodeRetries && firstWithCode(existing, code); ++i) code = generateCode();

    IssuedCoupon coupon;
    coupon.code = code;
    coupon.storeId = store;
    // The terms are copied into the coupon, and validateForRedeem reads them from there. Changing
    // the shop's rule later therefore does not alter coupons already printed.
    coupon.discountAmount = settings.discountAmount;
    coupon.redeemMinSpend = settings.redeemMinSpend;
    coupon.audience = settings.audience;
    coupon.issuedAt = issuedAt;
    coupon.expiresAt = ReceiptCouponSettings::expiryFor(issuedAt, settings.validDays);
    coupon.issuedSaleId = saleId;
    coupon.issuedReceiptNo = receiptNo;
    // A missing member id and one of only spaces both leave memberId unset, so blank text is not
    // stored as a member.
    const QString member = memberId.value_or(QString()).trimmed();
    if (!member.isEmpty()) coupon.memberId = member;
    coupon.redeemed = false;

    // The device write is awaited, so the coupon is returned only after that step has finished.
    // The upload is merely started; its outcome is not part of the result.
    co_await CouponDocs::putLocal(ctx, couponShape(), coupon);
    CouponDocs::startPush(ctx, couponShape(), store, coupon);
    co_return coupon;
}

QCoro::Task<std::optional<IssuedCoupon>> ReceiptCouponStore::lookup(EngineContext& ctx,
                                                                    QString storeId, QString code) {
    const QString store = normalizeStore(storeId);
    const QString wanted = normalizeCode(code);
    if (store.isEmpty() || wanted.isEmpty()) co_return std::nullopt;
    if (cloudUsable(ctx, store)) {
        const auto settled =
            co_await platform::awaitLogged(CouponDocs::pullOne(ctx, couponShape(), store, wanted),
                                           QStringLiteral("coupon lookup cloud"), cloudLogError);
        // Two levels of optional: the outer is empty when the pull failed, the inner when it
        // produced no coupon. Either way the device list answers, so a coupon whose upload has not
        // arrived can still be found here.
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

// Returns no text when the coupon is usable. The order of the checks decides which reason is
// shown: a coupon both used and expired is reported as used. Nothing is changed or held for the
// bill.
QCoro::Task<std::optional<QString>> ReceiptCouponStore::validateForRedeem(
    EngineContext& ctx, QString code, bool isMember, QString storeId, double billTotal) {
    const std::optional<IssuedCoupon> coupon = co_await lookup(ctx, storeId, code);
    if (!coupon) co_return notFoundMessage();
    if (coupon->redeemed) co_return alreadyUsedMessage();
    if (coupon->isExpired(ctx.clock().now())) co_return expiredMessage();
    if (coupon->audience == CouponAudience::membersOnly && !isMember)
        co_return membersOnlyMessage();
    // The small allowance absorbs floating-point error in summed prices. With a minimum of 100, a
    // total of 99.9999999999 passes, while 99.99 is still refused; exactly 100 is enough.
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
    // The cloud is asked only when the device list lacks the code, for instance a coupon issued on
    // another device. A coupon found locally is redeemed without waiting for the network.
    if (!found) found = co_await lookup(ctx, store, wanted);
    // An unknown or already redeemed coupon ends the call quietly, so the caller cannot tell from
    // completion that a redemption was recorded.
    if (!found || found->redeemed) co_return;
    IssuedCoupon redeemed = *found;
    redeemed.redeemed = true;
    redeemed.redeemedAt = redeemedAt;
    redeemed.redeemedSaleId = saleId;
    // Stored on the device before the upload starts, so a later local lookup sees the coupon as
    // used even while the cloud copy is behind.
    co_await CouponDocs::putLocal(ctx, couponShape(), redeemed);
    CouponDocs::startPush(ctx, couponShape(), store, redeemed);
}

QCoro::Task<QList<IssuedCoupon>> ReceiptCouponStore::listIssued(EngineContext& ctx,
                                                                QString storeId) {
    const QString store = normalizeStore(storeId);
    if (store.isEmpty()) co_return Coupons{};
    Coupons stored = loadIssuedLocal(ctx, store);
    if (!cloudUsable(ctx, store)) {
        // Both device-only exits sort explicitly, so the caller gets the same newest-first order
        // with or without the cloud.
        CouponDocs::sortNewestFirst(stored, couponShape());
        co_return stored;
    }
    // stored is passed without being moved because the fallback below still needs it when the pull
    // fails.
    std::optional<Coupons> merged =
        co_await platform::awaitLogged(CouponDocs::pullNewest(ctx, couponShape(), store, stored),
                                       QStringLiteral("coupon list cloud"), cloudLogError);
    if (merged) co_return std::move(*merged);
    CouponDocs::sortNewestFirst(stored, couponShape());
    co_return stored;
}

// ---- codes --------------------------------------------------------------------

QString ReceiptCouponStore::normalizeCode(const QString& text) {
    // Upper-casing first lets lower-case input match. Only ASCII letters, digits and hyphens can
    // survive, so text with none of them becomes empty, which the lookups treat as no coupon.
    const QString upper = text.trimmed().toUpper();
    QString digits;
    for (QChar c : upper)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    // Digits are judged apart from spaces and separators: "98-1234 567890" becomes "981234567890",
    // and digits beyond twelve are cut off. Ten or eleven digits are returned as they are, too
    // short for looksLikeCode.
    if (digits.size() >= 10 && digits.startsWith(QLatin1String("98"))) return digits.left(12);
    QString cleaned;
    for (QChar c : upper)
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-'))
            cleaned.append(c);
    // Other text keeps its hyphens, so " cpn-ab 12 " becomes "CPN-AB12".
    return cleaned;
}

// Judges the form only; whether such a coupon exists is left to lookup.
bool ReceiptCouponStore::looksLikeCode(const QString& text) {
    const QString code = normalizeCode(text);
    // The prefix takes four characters, so at least four must follow: "CPN-AB12" passes and
    // "CPN-AB1" does not.
    if (code.startsWith(QLatin1String("CPN-")) && code.size() >= 8) return true;
    if (code.size() != 12 || !code.startsWith(QLatin1String("98"))) return false;
    // Length and prefix are not enough, because normalizeCode can return letters too:
    // "98ABCDEFGHIJ" has twelve characters and starts with 98, and is turned down here.
    return std::all_of(code.begin(), code.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

}  // namespace korvanta
