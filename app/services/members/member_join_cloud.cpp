/*
 * Handles member sign-up requests from sending to completion. submitJoin writes one request
 * document per new member, watchPending tells whether unconsumed requests exist, and pullPending
 * reads them as members. pullPending also records which store each document was read for, and
 * markConsumed relies on that record, so within one engine a request must be pulled before it can
 * be marked. Cloud reads and writes go through cloudRetry, while the live listener is opened
 * through the shop's cloud scope.
 */
#include "app/services/members/member_join_cloud.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <memory>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/build_settings.h"
#include "app/domain/store_id.h"
#include "app/services/catalog/cloud_product_image.h"
#include "app/services/members/member_point_card_access.h"
#include "app/services/sync/cloud_retry.h"
#include "platform/cloud/cloud_database.h"
#include "platform/cloud/pg/pg_public_door.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::CloudDocumentSnapshot;
using platform::CloudQuerySnapshot;
using platform::EngineContext;
using platform::Json;

namespace {

// Per engine: request document id -> the normalised store id it was read for.
struct ObservedJoinStores {
    // pullPending adds entries and markConsumed looks them up; nothing here removes them, so
    // marking the same request again still finds its store.
    QHash<QString, QString> stores;
};

// The shared pointer keeps the database alive for callers that hold it while they are suspended.
std::shared_ptr<platform::CloudDatabase> databaseOrNull(EngineContext& ctx) {
    CloudClient* client = cloudClient(ctx);
    return client ? client->database : nullptr;
}

// Filters by store alone, so consumed requests come back as well and callers drop them with
// isConsumed.
platform::CloudQuery pendingQuery(platform::CloudDatabase& db, const QString& storeId) {
    return db.collection(QLatin1String(MemberJoinCloud::kCollection))
        .where(QStringLiteral("storeId"), platform::CloudFilterOp::Equal,
               platform::CloudValue(storeId));
}

// A missing or non-boolean value counts as not consumed, so a request with an odd field stays
// visible instead of vanishing.
bool isConsumed(const CloudDocumentSnapshot& doc) {
    const platform::CloudValue* v = doc.field(QStringLiteral("consumed"));
    if (!v) return false;
    const Json j = v->toJson();
    return j.is_boolean() && j.get<bool>();
}

QString textAt(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return {};
    return platform::qstr(it->get<std::string>());
}

// Keeps ASCII digits and nothing else: "+66 81-234-5678" becomes "66812345678", and digits of
// other scripts are dropped.
QString digitsOf(const QString& phone) {
    QString out;
    for (QChar c : phone)
        if (c >= u'0' && c <= u'9') out.append(c);
    return out;
}

// createdAt must be set, because it is dereferenced without a test. A missing name is written as
// null, not left out.
Json jsonOf(const Member& m) {
    Json doc = Json::object();
    doc["id"] = platform::jsonText(m.id);
    doc["storeId"] = platform::jsonText(m.storeId);
    doc["phone"] = platform::jsonText(m.phone);
    doc["name"] = m.name ? platform::jsonText(*m.name) : Json(nullptr);
    doc["barcode"] = platform::jsonText(m.barcode);
    doc["pointCardHashes"] = platform::jsonTextList(m.pointCardHashes);
    doc["createdAt"] = platform::jsonText(m.createdAt->toIso());
    doc["consumed"] = false;
    return doc;
}

}  // namespace

QString MemberJoinCloud::noShopMessage() { return QStringLiteral("ไม่พบร้านค้า"); }
QString MemberJoinCloud::cloudNotReadyMessage() { return QStringLiteral("ระบบคลาวด์ยังไม่พร้อม"); }
QString MemberJoinCloud::badPhoneMessage() { return QStringLiteral("เบอร์โทรไม่ถูกต้อง"); }
QString MemberJoinCloud::unknownRequestMessage() {
    return QStringLiteral("ยังยืนยันร้านของรายการสมัครสมาชิกไม่ได้");
}

bool MemberJoinCloud::cloudAvailable(EngineContext& ctx) { return cloudClient(ctx) != nullptr; }

QString MemberJoinCloud::joinUrl(EngineContext& ctx, const QString& storeId) {
    ctx.get<LocalShopCloudScope>().requireKnownCloud(storeId);
    return QLatin1String(settings::kWebHost) + QStringLiteral("/m/") + StoreId::normalized(storeId);
}

QCoro::Task<Member> MemberJoinCloud::submitJoin(EngineContext& ctx, MemberJoinRequest request) {
    // The scope and demo checks come before anything is created, so a refusal there leaves no
    // request behind.
    co_await ctx.get<LocalShopCloudScope>().requireCloud(request.storeId);
    DemoShop::requireCloudFeature(request.storeId);
    const QString storeId = StoreId::normalized(request.storeId);
    if (storeId.isEmpty()) throw platform::StateError(noShopMessage());
    std::shared_ptr<platform::CloudDatabase> db = databaseOrNull(ctx);
    if (!db) throw platform::StateError(cloudNotReadyMessage());
    const QString phone = digitsOf(request.phone);
    // The length is checked after cleaning: "081-234-5678" passes with 10 digits, while a number
    // with 8 digits is refused.
    if (phone.size() < 9 || phone.size() > 15) throw platform::StateError(badPhoneMessage());

    Member member;
    member.id = platform::ids::member();
    member.storeId = storeId;
    member.phone = phone;
    if (request.name) {
        // A name of nothing but spaces is treated as not given.
        const QString name = request.name->trimmed();
        if (!name.isEmpty()) member.name = name;
    }
    member.barcode = MemberBarcode::phoneCode(phone);
    member.createdAt = ctx.clock().now();
    member.updatedAt = member.createdAt;
    // The token is requested for this member's id, so the id has to be assigned first. The request
    // carries the token's hash and not the token.
    const QString token = co_await MemberPointCardAccess::localToken(ctx, storeId, member.id);
    member.pointCardHashes = QStringList{CloudProductImage::hash(token)};

    const QString path = QLatin1String(kCollection) + QLatin1Char('/') + member.id;
    // The write is a function so that each attempt can start it anew. Id and body are fixed
    // beforehand, so a repeated attempt addresses the same request and does not create a second
    // one.
    std::function<QCoro::Task<void>()> write;
    if (std::shared_ptr<platform::PgPublicDoor> door = cloudClient(ctx)->publicDoor) {
        // A shop server takes a request only through its public door, its
        // time in UTC.
        Json body = jsonOf(member);
        // Just the copy being sent is changed; the member returned to the caller keeps its time as
        // the clock gave it.
        body["createdAt"] = platform::jsonText(member.createdAt->toUtc().toIso());
        auto doc = std::make_shared<const Json>(std::move(body));
        write = [door, id = member.id, doc]() { return door->join(id, *doc); };
    } else {
        auto doc = std::make_shared<const Json>(jsonOf(member));
        write = [db, path, doc]() { return db->doc(path).set(*doc); };
    }
    CloudRetryOptions options;
    options.label = QStringLiteral("memberJoin.submit");
    options.storeId = storeId;
    co_await cloudRetry<void>(ctx, std::move(write), std::move(options));
    co_return member;
}

QCoro::Task<QList<QPair<QString, Member>>> MemberJoinCloud::pullPending(EngineContext& ctx,
                                                                        QString storeId) {
    QList<QPair<QString, Member>> out;
    // Demo and device-only shops have no requests to fetch, so they get an empty list and not an
    // error.
    if (DemoShop::isDemo(storeId)) co_return out;
    if (co_await ctx.get<LocalShopCloudScope>().isDeviceOnly(storeId)) co_return out;
    const QString id = StoreId::normalized(storeId);
    std::shared_ptr<platform::CloudDatabase> db = databaseOrNull(ctx);
    if (id.isEmpty() || !db) co_return out;
    try {
        std::function<QCoro::Task<CloudQuerySnapshot>()> read = [db, id]() {
            // Asks for the server's answer, so requests made elsewhere are not missed because of
            // an older local copy.
            return pendingQuery(*db, id).get(platform::CloudGetSource::Server);
        };
        CloudRetryOptions options;
        options.label = QStringLiteral("memberJoin.pull");
        options.maxAttempts = kPullAttempts;
        options.timeoutMs = kPullTimeoutMs;
        options.storeId = id;
        const CloudQuerySnapshot snap =
            co_await cloudRetry<CloudQuerySnapshot>(ctx, std::move(read), std::move(options));
        QHash<QString, QString>& observed = ctx.get<ObservedJoinStores>().stores;
        const platform::DateTime now = ctx.clock().now();
        for (const CloudDocumentSnapshot& doc : snap.docs) {
            if (isConsumed(doc)) continue;
            const Json data = doc.data.toJson();
            // The store is checked again on the data itself, as an exact match with the normalised
            // id.
            if (textAt(data, "storeId") != id) continue;
            // Recorded before the id and phone are checked, so a request too incomplete to become
            // a member is still known to markConsumed.
            observed.insert(doc.id, id);
            const QString memberId = textAt(data, "id").trimmed();
            const QString phone = textAt(data, "phone").trimmed();
            if (memberId.isEmpty() || phone.isEmpty()) continue;
            Member m;
            m.id = memberId;
            m.storeId = id;
            m.phone = phone;
            if (const auto it = data.find("name"); it != data.end() && it->is_string()) {
                const QString name = platform::qstr(it->get<std::string>()).trimmed();
                if (!name.isEmpty()) m.name = name;
            }
            // Derived from the phone again, as in submitJoin; a barcode in the document is not
            // used.
            m.barcode = MemberBarcode::phoneCode(phone);
            if (const auto it = data.find("pointCardHashes"); it != data.end() && it->is_array()) {
                for (const Json& h : *it)
                    if (h.is_string())
                        m.pointCardHashes.append(platform::qstr(h.get<std::string>()));
            }
            // An unreadable time falls back to the moment of this pull, which is the same for all
            // requests in the list.
            m.createdAt = platform::DateTime::tryParse(textAt(data, "createdAt")).value_or(now);
            m.updatedAt = now;
            // The document id travels beside the member because markConsumed expects that id,
            // which need not equal the member's own.
            out.append({doc.id, m});
        }
    } catch (...) {
        // Logged and thrown on, so the caller can tell a failed read from an empty list.
        platform::debugLog(QStringLiteral("memberJoin.pull failed: ") +
                           cloudLogError(std::current_exception()));
        throw;
    }
    co_return out;
}

platform::ListenerRegistration MemberJoinCloud::watchPending(
    EngineContext& ctx, const QString& storeId, std::function<void(bool)> onValue,
    std::function<void(std::exception_ptr)> onError) {
    if (DemoShop::isDemo(storeId)) {
        // The timer delivers a single false from the event loop, after this call has returned. The
        // shared flag silences it if the registration is removed before then.
        auto live = std::make_shared<bool>(true);
        ctx.timers().singleShot(0, [live, onValue] {
            if (*live && onValue) onValue(false);
            *live = false;
        });
        return platform::ListenerRegistration([live] { *live = false; });
    }
    const QString id = StoreId::normalized(storeId);
    std::shared_ptr<platform::CloudDatabase> db = databaseOrNull(ctx);
    // An empty registration comes back and neither callback is called, so no value arrives to say
    // that nothing is being watched.
    if (id.isEmpty() || !db) return {};
    LocalShopCloudScope::Opener<CloudQuerySnapshot> open =
        [db, id](std::function<void(const CloudQuerySnapshot&)> onSnapshot,
                 platform::CloudErrorListener onCloudError) {
            return pendingQuery(*db, id).listen(std::move(onSnapshot), std::move(onCloudError));
        };
    auto deliver = [onValue](const CloudQuerySnapshot& snap) {
        // One open request among several consumed ones is enough for true, and an empty snapshot
        // gives false. The requests themselves have to be read with pullPending.
        const bool any = std::any_of(snap.docs.begin(), snap.docs.end(),
                                     [](const CloudDocumentSnapshot& d) { return !isConsumed(d); });
        if (onValue) onValue(any);
    };
    std::shared_ptr<LocalShopCloudScope::Watch> watch =
        ctx.get<LocalShopCloudScope>().watchCloud<CloudQuerySnapshot>(
            id, std::move(open), std::move(deliver), std::move(onError));
    // The flag is set before the listener is removed, so the watch already counts as cancelled
    // during removal. The lambda is mutable so that it can let go of its own hold on the watch.
    return platform::ListenerRegistration([watch]() mutable {
        watch->cancelled = true;
        watch->registration.remove();
        watch.reset();
    });
}

QCoro::Task<void> MemberJoinCloud::markConsumed(EngineContext& ctx, QStringList documentIds) {
    std::shared_ptr<platform::CloudDatabase> db = databaseOrNull(ctx);
    if (!db) co_return;
    try {
        QStringList ids;
        QStringList stores;
        const QHash<QString, QString>& observed = ctx.get<ObservedJoinStores>().stores;
        // Every id is resolved before the first write: one that was never pulled throws, and then
        // none of the requests is marked. Empty ids are skipped.
        for (const QString& docId : std::as_const(documentIds)) {
            if (docId.isEmpty()) continue;
            const auto it = observed.constFind(docId);
            if (it == observed.cend()) throw platform::StateError(unknownRequestMessage());
            ids.append(docId);
            // Each store is listed once, so many requests of one shop cost a single scope check
            // per round.
            if (!stores.contains(*it)) stores.append(*it);
        }
        LocalShopCloudScope& scope = ctx.get<LocalShopCloudScope>();
        for (const QString& store : std::as_const(stores)) co_await scope.requireCloud(store);
        EngineContext* context = &ctx;
        // Chunks are committed one after another. If a later one fails, the earlier ones stay
        // consumed even though the call throws.
        for (qsizetype from = 0; from < ids.size(); from += kConsumeChunk) {
            const QStringList chunk = ids.mid(from, kConsumeChunk);
            // The captures live in the function object and not in the coroutine's frame, so commit
            // has to exist until the attempt it started has finished.
            std::function<QCoro::Task<void>()> commit = [context, db, chunk,
                                                         stores]() -> QCoro::Task<void> {
                // Checked again on every attempt, since a shop's cloud setting may change while
                // retries are waiting. The check covers all stores of the call, not just those in
                // this chunk.
                for (const QString& store : stores)
                    co_await context->get<LocalShopCloudScope>().requireCloud(store);
                const QString at = context->clock().now().toIso();
                platform::CloudWriteBatch batch = db->batch();
                for (const QString& docId : chunk) {
                    // Merging writes these two fields and leaves the rest of the request in place.
                    // A repeated attempt sets the same flag again, with a newer time.
                    batch.set(db->doc(QLatin1String(kCollection) + QLatin1Char('/') + docId),
                              platform::CloudMap{{QStringLiteral("consumed"), true},
                                                 {QStringLiteral("consumedAt"), at}},
                              platform::kCloudMerge);
                }
                co_await batch.commit();
            };
            CloudRetryOptions options;
            options.label = QStringLiteral("memberJoin.consume");
            co_await cloudRetry<void>(ctx, std::move(commit), std::move(options));
        }
    } catch (...) {
        platform::debugLog(QStringLiteral("memberJoin.consume failed: ") +
                           cloudLogError(std::current_exception()));
        throw;
    }
}

}  // namespace korvanta
