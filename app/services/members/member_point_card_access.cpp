/*
 * Makes the link behind a member's card QR and sees to it that the hash of the link's token is
 * listed in the cloud. Callers asking for the same store and member share one run, which races
 * against a time limit. Inside it the token is taken from the device's preferences or created
 * there, the link is built, and a transaction adds the hash to the member's row. The token itself
 * goes only into the preferences and the link. Permission to use the cloud is asked again after
 * waits, because it may have changed meanwhile.
 */
#include "app/services/members/member_point_card_access.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <memory>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/build_settings.h"
#include "app/domain/store_id.h"
#include "app/services/catalog/cloud_product_image.h"
#include "app/services/members/member_cloud_sync.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"
#include "platform/crypto/crypto.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;

namespace {

// Per engine: the preparation in progress for each "<storeId>:<memberId>".
struct PointCardRuns {
    // Held by shared pointer so that a finishing run can keep a weak reference and notice when the
    // map is gone.
    std::shared_ptr<QHash<QString, platform::SharedTask<QString>>> pending =
        std::make_shared<QHash<QString, platform::SharedTask<QString>>>();
};

// The pattern must match the whole text, not a part of it. Compiled patterns are kept per thread,
// so the cache needs no lock.
bool matches(const QString& text, const char* pattern) {
    static thread_local QHash<QString, QRegularExpression> cache;
    const QString key = QLatin1String(pattern);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, QRegularExpression(QRegularExpression::anchoredPattern(key)));
    return it->match(text).hasMatch();
}

// A missing key and a value of another type both give an empty text, so malformed cloud rows
// simply fail to match.
QString textAt(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return {};
    return platform::qstr(it->get<std::string>());
}

// Entries that are not text are skipped; they do not count towards the limit and disappear when
// the list is written back.
QStringList hashesAt(const Json& map) {
    QStringList out;
    const auto it = map.find("pointCardHashes");
    if (it == map.end() || !it->is_array()) return out;
    for (const Json& h : *it)
        if (h.is_string()) out.append(platform::qstr(h.get<std::string>()));
    return out;
}

// A given registerStep replaces _prepare entirely, but the cloud checks on both sides still apply.
QCoro::Task<QString> runOnce(EngineContext* ctx, Member member,
                             MemberPointCardAccess::Register registerStep) {
    co_await ctx->get<LocalShopCloudScope>().requireCloud(member.storeId);
    const QString link = registerStep ? co_await registerStep(member)
                                      : co_await MemberPointCardAccess::_prepare(*ctx, member);
    // The step may have waited a long time, so the link is handed out only if the shop may still
    // use the cloud.
    co_await ctx->get<LocalShopCloudScope>().requireCloud(member.storeId);
    co_return link;
}

QCoro::Task<QString> runLimited(EngineContext* ctx, Member member,
                                MemberPointCardAccess::Register registerStep) {
    // The run's own limit, told apart from a time-out inside it.
    platform::Completer<QString> result;
    platform::SharedTask<QString> inner(runOnce(ctx, std::move(member), std::move(registerStep)));
    // A run that finished without waiting needs no timer.
    if (inner.isDone()) co_return co_await inner;
    // The time-out only answers the callers. Nothing here stops the inner run, which may still
    // register the hash later; a retry that finds the hash in the row writes nothing.
    auto timer = ctx->timers().singleShot(MemberPointCardAccess::kRunLimitMs, [result]() mutable {
        result.completeError(platform::StateError(MemberPointCardAccess::timeLimitMessage()));
    });
    platform::Timers* timers = &ctx->timers();
    inner.onDone([result, inner, timers, timer]() mutable {
        // A result still open here means the timer has not fired, so it is cancelled before the
        // outcome is passed on.
        if (!result.isCompleted()) timers->cancel(timer);
        platform::forward(result, inner);
    });
    co_return co_await result;
}

// One transaction attempt: the member's entry gets the hash.
QCoro::Task<void> registerHash(platform::CloudTransaction& tx, EngineContext* ctx,
                               std::shared_ptr<platform::CloudDatabase> db, Member member,
                               QString storeId, QString hash) {
    const platform::CloudDocumentRef ref =
        db->doc(QLatin1String(MemberCloudSync::kCollection) + QLatin1Char('/') + storeId);
    const platform::CloudDocumentSnapshot snap = co_await tx.get(ref);
    Json data = snap.exists ? snap.data.toJson() : Json::object();
    // The update replaces the whole "members" array, so entries that are not objects are dropped
    // from the document at the next write.
    Json members = Json::array();
    if (const auto it = data.find("members"); it != data.end() && it->is_array()) {
        for (const Json& entry : *it)
            if (entry.is_object()) members.push_back(entry);
    }
    std::vector<size_t> found;
    for (size_t i = 0; i < members.size(); ++i) {
        if (textAt(members[i], "id") == member.id && textAt(members[i], "storeId") == storeId)
            found.push_back(i);
    }
    // Exactly one row must match. With two rows for the same id there is no telling which should
    // get the hash, so the call refuses.
    if (found.size() != 1) {
        const platform::CloudDocumentSnapshot join =
            co_await tx.get(db->doc(QStringLiteral("shopMemberJoins/") + member.id));
        // A member without a row may still have a sign-up request. If that names the same shop and
        // member and already lists the hash, there is nothing to write.
        if (found.empty() && join.exists) {
            const Json request = join.data.toJson();
            if (textAt(request, "storeId") == storeId && textAt(request, "id") == member.id &&
                hashesAt(request).contains(hash))
                co_return;
        }
        throw platform::StateError(MemberPointCardAccess::syncFirstMessage());
    }
    Json& entry = members[found.front()];
    QStringList hashes = hashesAt(entry);
    // Checked before the limit, so a card whose hash is already listed keeps working when the list
    // is full.
    if (hashes.contains(hash)) co_return;
    if (hashes.size() >= MemberPointCardAccess::kMaxHashes)
        throw platform::StateError(MemberPointCardAccess::fullMessage());
    hashes.append(hash);
    entry["pointCardHashes"] = platform::jsonTextList(hashes);
    // Put into the full document only so that the size check measures it as it will be; the update
    // sends just the "members" field and leaves the others alone.
    data["members"] = members;
    ensureCloudPayloadFits(data);
    co_await ctx->get<LocalShopCloudScope>().requireCloud(member.storeId);
    platform::CloudMap fields;
    fields.set(QStringLiteral("members"), platform::CloudValue::fromJson(members));
    tx.update(ref, std::move(fields));
}

}  // namespace

QString MemberPointCardAccess::timeLimitMessage() {
    // The 15 seconds are spelled out in the text, not taken from kRunLimitMs, so changing one
    // means changing the other.
    return QStringLiteral("สร้าง QR ไม่สำเร็จภายใน 15 วินาที กรุณาตรวจอินเทอร์เน็ตแล้วลองใหม่");
}
QString MemberPointCardAccess::offlineMessage() {
    return QStringLiteral("เชื่อมต่ออินเทอร์เน็ตเพื่อสร้าง QR บัตรสมาชิก");
}
QString MemberPointCardAccess::tokenNotSavedMessage() { return QStringLiteral("บันทึก QR ไม่สำเร็จ"); }
QString MemberPointCardAccess::syncFirstMessage() {
    return QStringLiteral("กรุณาซิงค์สมาชิกให้สำเร็จก่อนพิมพ์บัตร");
}
QString MemberPointCardAccess::fullMessage() {
    return QStringLiteral("QR สมาชิกครบจำนวนแล้ว กรุณาติดต่อผู้ดูแล");
}
QString memberPortalLinkInvalidMessage() { return QStringLiteral("ข้อมูล QR บัตรสมาชิกไม่ถูกต้อง"); }

QString MemberPointCardAccess::tokenKey(const QString& storeId, const QString& memberId) {
    return QLatin1String(kTokenKeyPrefix) + storeId + QLatin1Char(':') + memberId;
}

// 32 base64url characters of 6 bits each hold 24 bytes. If kTokenBytes gave another length,
// localToken would reject its own stored token and make a new one at each call.
bool MemberPointCardAccess::isWellFormedToken(const QString& token) {
    return matches(token, "[A-Za-z0-9_-]{32}");
}

// Runs that finish at once never enter the map and are not counted.
int MemberPointCardAccess::pendingCount(EngineContext& ctx) {
    return int(ctx.get<PointCardRuns>().pending->size());
}

QCoro::Task<QString> MemberPointCardAccess::prepare(EngineContext& ctx, Member member,
                                                    Register registerStep) {
    const QString key = member.storeId + QLatin1Char(':') + member.id;
    auto pending = ctx.get<PointCardRuns>().pending;
    if (const auto it = pending->constFind(key); it != pending->cend()) {
        // Copied out of the map first, because the entry may be removed while this waits. The
        // later caller's own member data and registerStep go unused.
        platform::SharedTask<QString> running = *it;
        co_return co_await running;
    }
    platform::SharedTask<QString> run(runLimited(&ctx, std::move(member), std::move(registerStep)));
    if (!run.isDone()) {
        pending->insert(key, run);
        std::weak_ptr<QHash<QString, platform::SharedTask<QString>>> weak = pending;
        run.onDone([weak, key, run] {
            // Removes the entry only if it is still this run, never a newer one under the same
            // key.
            if (auto map = weak.lock(); map && map->value(key).sameAs(run)) map->remove(key);
        });
    }
    co_return co_await run;
}

QCoro::Task<QString> MemberPointCardAccess::localToken(EngineContext& ctx, QString storeId,
                                                       QString memberId) {
    platform::PreferenceStore& prefs = installedService<platform::PreferenceStore>(ctx);
    const QString key = tokenKey(storeId, memberId);
    // A stored value of the wrong shape is treated as absent and replaced.
    if (const auto stored = prefs.getString(key); stored && isWellFormedToken(*stored))
        co_return *stored;
    const QString token =
        platform::crypto::base64UrlEncode(platform::secureRandomBytes(kTokenBytes), false);
    // The token is answered only once saved; otherwise a card could be printed with a token this
    // device no longer knows.
    if (!co_await prefs.setString(key, token)) throw platform::StateError(tokenNotSavedMessage());
    co_return token;
}

QCoro::Task<QString> MemberPointCardAccess::_prepare(EngineContext& ctx, Member member) {
    LocalShopCloudScope& scope = ctx.get<LocalShopCloudScope>();
    co_await scope.requireCloud(member.storeId);
    DemoShop::requireCloudFeature(member.storeId);
    CloudClient* client = cloudClient(ctx);
    if (!client || !client->database) throw platform::StateError(offlineMessage());
    std::shared_ptr<platform::CloudDatabase> db = client->database;

    const QString token = co_await localToken(ctx, member.storeId, member.id);
    // Built before the transaction, so ids or a token of the wrong shape throw before anything is
    // written to the cloud.
    const QString link = memberPortalLink(ctx, member.storeId, member.id, token);
    const QString hash = CloudProductImage::hash(token);
    co_await scope.requireCloud(member.storeId);
    // The member already carries this token's hash, so the link is ready without a transaction.
    if (member.pointCardHashes.contains(hash)) co_return link;

    // Rows of the document always carry the normalised id, whichever form
    // the member holds.
    const QString storeId = StoreId::normalized(member.storeId);
    EngineContext* context = &ctx;
    platform::CloudTransactionOptions options;
    options.maxAttempts = kTransactionAttempts;
    options.timeoutMs = kTransactionTimeoutMs;
    // The callback captures copies and can be run again for a further attempt, each one reading
    // the document afresh.
    co_await db->runTransaction(
        [context, db, member, storeId, hash](platform::CloudTransaction& tx) {
            return registerHash(tx, context, db, member, storeId, hash);
        },
        options);
    co_return link;
}

QString memberPortalLink(EngineContext& ctx, const QString& storeId, const QString& memberId,
                         const QString& token) {
    // Accepts store ids of 8 to 40 characters and member ids of 1 to 160, all from the URL-safe
    // set, so the encoding below leaves them unchanged.
    if (!matches(storeId, "[A-Za-z0-9_-]{8,40}") || !matches(memberId, "[A-Za-z0-9_-]{1,160}") ||
        !MemberPointCardAccess::isWellFormedToken(token))
        throw platform::StateError(memberPortalLinkInvalidMessage());
    ctx.get<LocalShopCloudScope>().requireKnownCloud(storeId);
    const auto encode = [](const QString& v) {
        return QString::fromLatin1(QUrl::toPercentEncoding(v));
    };
    // The values follow the "#", and browsers do not send that part of an address to the server
    // when they load the page.
    return QStringLiteral("https://") + QLatin1String(settings::kMemberPortalDomain) +
           QStringLiteral("/member/#s=") + encode(storeId) + QStringLiteral("&m=") +
           encode(memberId) + QStringLiteral("&k=") + encode(token);
}

}  // namespace korvanta
