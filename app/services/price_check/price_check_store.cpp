/*
 * Reads and writes a shop's price-check document in the cloud database. load() fetches it,
 * setEnabled() sets its switch, and publish() builds a snapshot and passes it to
 * publishSnapshot(), which compares and writes in one transaction. Loading and publishing both end
 * in resolveShortCode(), which adds the short code from a cache or from PriceCheckApi. The alive
 * token tells a resumed coroutine whether the store still exists before it touches the cache.
 */
#include "app/services/price_check/price_check_store.h"

#include <QRegularExpression>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/services/price_check/price_check_api.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/cloud/cloud_database.h"
#include "platform/crypto/crypto.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::CloudDocumentRef;
using platform::CloudDocumentSnapshot;
using platform::CloudMap;
using platform::CloudValue;

namespace {

// The document and the database that serves it (held while it is used).
struct PriceCheckDoc {
    std::shared_ptr<platform::CloudDatabase> db;
    CloudDocumentRef ref;
};

// Throws StateError when no cloud database is connected and for an id of the wrong shape, so a "/"
// in the id can never change the document path.
PriceCheckDoc documentOf(platform::EngineContext& ctx, const QString& storeId) {
    static const QRegularExpression shape(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{8,40}")));
    if (!shape.match(storeId).hasMatch())
        throw platform::StateError(PriceCheckStore::invalidStoreMessage());
    CloudClient* client = cloudClient(ctx);
    if (!client || !client->database) throw platform::StateError(PriceCheckStore::noCloudMessage());
    PriceCheckDoc out{client->database, {}};
    out.ref = out.db->doc(QLatin1String(PriceCheckStore::kCollection) + QLatin1Char('/') + storeId);
    return out;
}

bool sameText(const CloudMap& data, const char* key, const QString& expected) {
    const CloudValue* v = data.find(QLatin1String(key));
    return v && v->isText() && v->toText() == expected;
}

}  // namespace

QCoro::Task<PriceCheckSnapshot> priceCheckSnapshotOf(QString storeId, QList<Product> products) {
    if (products.size() < kPriceCheckWorkerProducts) co_return priceCheckCatalog(storeId, products);
    // The list shares the index's: while the job holds it, a change of the
    // index copies the whole catalog on the loop. So the job first copies
    // the products the snapshot can take and lets the shared list go.
    auto held = std::make_shared<QList<Product>>(std::move(products));
    co_return co_await platform::onWorker<PriceCheckSnapshot>([storeId, held]() mutable {
        QList<Product> candidates;
        for (const Product& p : std::as_const(*held))
            if (p.storeId == storeId && !p.barcodes.isEmpty()) candidates.append(p);
        held.reset();
        return priceCheckCatalog(storeId, candidates);
    });
}

PriceCheckStore::PriceCheckStore(platform::EngineContext& ctx, PriceCheckApi& api)
    : ctx_(&ctx), api_(&api) {}

QString PriceCheckStore::newToken() {
    return platform::crypto::base64UrlEncode(platform::secureRandomBytes(kTokenBytes), false);
}

QString PriceCheckStore::invalidStoreMessage() { return QStringLiteral("รหัสร้านไม่ถูกต้อง"); }

QString PriceCheckStore::noCloudMessage() { return QStringLiteral("กรุณาเชื่อมต่อคลาวด์แล้วลองใหม่"); }

QCoro::Task<std::optional<PriceCheckLink>> PriceCheckStore::load(QString storeId) {
    platform::EngineContext* ctx = ctx_;
    // A demo or device-only shop has no link, which is a normal empty result and not an error.
    // Both tests come before documentOf(), which would throw for a shop without a cloud database.
    if (DemoShop::isDemo(storeId)) co_return std::nullopt;
    const bool deviceOnly = co_await ctx->get<LocalShopCloudScope>().isDeviceOnly(storeId);
    if (deviceOnly) co_return std::nullopt;
    const PriceCheckDoc doc = documentOf(*ctx, storeId);
    // Without the time-out, a read that gets no reply would leave the link cell in its Loading
    // phase.
    const CloudDocumentSnapshot snapshot = co_await platform::withTimeout(
        ctx->timers(), doc.ref.get(platform::CloudGetSource::Server), kReadTimeoutMs);
    if (!snapshot.exists) co_return std::nullopt;
    co_return co_await resolveShortCode(PriceCheckLink::fromJson(*snapshot.json()));
}

QCoro::Task<PriceCheckLink> PriceCheckStore::resolveShortCode(PriceCheckLink link) {
    platform::EngineContext* ctx = ctx_;
    const auto alive = alive_.weak();
    co_await ctx->get<LocalShopCloudScope>().requireCloud(link.storeId);
    // alive is tested before the cache, a member, is touched. A phone-number shop returns here
    // because its address needs no code.
    if (isPriceCheckShopPhone(link.storeId) || !alive) co_return link;
    // The token is part of the key, so a changed token asks for a code again.
    const QString key = link.storeId + QLatin1Char(':') + link.token;
    if (const auto it = shortCodeCache_.constFind(key); it != shortCodeCache_.constEnd())
        co_return link.withShortCode(*it);
    // Comes after the cache lookup: a link that is switched off still gets a code already known,
    // but does not ask for a new one.
    if (!link.enabled) co_return link;
    QString code;
    try {
        const Json answer = co_await api_->fetch(link.storeId, link.token);
        const auto it = answer.find("shortCode");
        // A missing or non-text value leaves code empty, which fails the shape test below. Like a
        // failed request, that yields the link without a short code and caches nothing, so the
        // next load asks again.
        if (it != answer.end() && it->is_string()) code = platform::qstr(it->get<std::string>());
    } catch (...) {
        platform::debugLog(QStringLiteral("price check short code failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    if (!isPriceCheckShortCode(code) || !alive) co_return link;
    shortCodeCache_.insert(key, code);
    co_return link.withShortCode(code);
}

// Sends the switch and the time, not the catalog. The link cell is not told from here; it shows
// the change after its invalidate().
QCoro::Task<void> PriceCheckStore::setEnabled(QString storeId, bool enabled) {
    platform::EngineContext* ctx = ctx_;
    co_await ctx->get<LocalShopCloudScope>().requireCloud(storeId);
    DemoShop::requireCloudFeature(storeId);
    const PriceCheckDoc doc = documentOf(*ctx, storeId);
    CloudMap fields;
    fields.set(QStringLiteral("enabled"), enabled);
    fields.set(QStringLiteral("updatedAt"), CloudValue::serverTimestamp());
    co_await platform::withTimeout(ctx->timers(), doc.ref.update(std::move(fields)),
                                   kUpdateTimeoutMs);
}

QCoro::Task<PriceCheckLink> PriceCheckStore::publish(QList<Product> products, QString shopName,
                                                     QString storeId) {
    platform::EngineContext* ctx = ctx_;
    LocalShopCloudScope* scope = &ctx->get<LocalShopCloudScope>();
    co_await scope->requireCloud(storeId);
    DemoShop::requireCloudFeature(storeId);
    // Called for its checks alone: a bad id or a missing database fails before the costly snapshot
    // build.
    documentOf(*ctx, storeId);
    const auto alive = alive_.weak();
    PriceCheckSnapshot snapshot = co_await priceCheckSnapshotOf(storeId, std::move(products));
    // publishSnapshot() reads members, so it must not be entered once the store is gone.
    if (!alive) throw platform::StateError(noCloudMessage());
    co_return co_await publishSnapshot(std::move(snapshot), std::move(shopName),
                                       std::move(storeId));
}

QCoro::Task<PriceCheckLink> PriceCheckStore::publishSnapshot(PriceCheckSnapshot snapshot,
                                                             QString shopName, QString storeId) {
    platform::EngineContext* ctx = ctx_;
    LocalShopCloudScope* scope = &ctx->get<LocalShopCloudScope>();
    co_await scope->requireCloud(storeId);
    DemoShop::requireCloudFeature(storeId);
    const PriceCheckDoc doc = documentOf(*ctx, storeId);
    // Made outside the transaction, so a repeated run of its body offers the same candidate. It is
    // used only when the document holds no text token.
    const QString candidate = newToken();
    const QString name = shopName.trimmed();

    platform::CloudTransactionOptions options;
    options.timeoutMs = kPublishTimeoutMs;
    const CloudDocumentRef ref = doc.ref;
    const Json stored = co_await doc.db->runTransaction(
        [ref, snapshot, candidate, name, storeId,
         scope](platform::CloudTransaction& tx) -> QCoro::Task<Json> {
            const CloudDocumentSnapshot current = co_await tx.get(ref);
            // With the same digest and name nothing is written, not even updatedAt, and the stored
            // document is the result.
            if (current.exists && sameText(current.data, "catalogSha256", snapshot.catalogSha256) &&
                sameText(current.data, "shopName", name))
                co_return *current.json();
            const CloudValue* token = current.exists ? current.data.find("token") : nullptr;
            const CloudValue* enabled = current.exists ? current.data.find("enabled") : nullptr;
            CloudMap next;
            next.set(QStringLiteral("catalogGzipBase64"), snapshot.catalogGzipBase64);
            next.set(QStringLiteral("catalogSha256"), snapshot.catalogSha256);
            next.set(QStringLiteral("productCount"), snapshot.productCount);
            next.set(QStringLiteral("storeId"), storeId);
            next.set(QStringLiteral("shopName"), name);
            next.set(QStringLiteral("schema"), kSchema);
            // Keeping the stored token leaves legacyUrl() and the short-code cache key unchanged
            // across publishes.
            next.set(QStringLiteral("token"),
                     token && token->isText() ? *token : CloudValue(candidate));
            // A stored false survives, so publishing does not switch a link back on; a missing or
            // null value becomes true.
            next.set(QStringLiteral("enabled"),
                     enabled && !enabled->isNull() ? *enabled : CloudValue(true));
            // Taken before updatedAt is set: the server timestamp is a placeholder that has no
            // value on the device yet, and fromJson() does not read that field.
            Json written = next.toJson();
            next.set(QStringLiteral("updatedAt"), CloudValue::serverTimestamp());
            // The shop may have become device-only while the read ran.
            co_await scope->requireCloud(storeId);
            tx.set(ref, std::move(next));
            co_return written;
        },
        options);
    // Runs after the transaction has finished, so a failed short-code request does not undo the
    // publish; the link then comes back without a code.
    co_return co_await resolveShortCode(PriceCheckLink::fromJson(stored));
}

}  // namespace korvanta
