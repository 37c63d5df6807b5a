/*
 * Turns a shop's product contribution into JSON and back, reduces that JSON to the submission the
 * cloud receives, and writes the submission as one document. The path runs from toJson through
 * centralSubmission, which refuses, trims and cuts, to sendCentralSubmission, which names the
 * document with centralSubmissionId and creates it in a transaction. The digest covers the reduced
 * content alone, so the status and the creation time join the data only after the name is fixed.
 * No contribution is kept here between calls.
 */
#include "app/services/catalog/catalog_contribution.h"

#include <QRegularExpression>
#include <QUrl>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/services/support/account_deletion_records.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::Json;
using platform::jsonText;

Json CatalogContribution::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["barcode"] = jsonText(barcode);
    m["name"] = jsonText(name);
    m["category"] = jsonText(category);
    m["unit"] = jsonText(unit);
    m["imageUrl"] = imageUrl ? jsonText(*imageUrl) : Json(nullptr);
    m["shopId"] = jsonText(shopId);
    m["shopName"] = jsonText(shopName);
    m["submittedAt"] = jsonText(submittedAt.toIso());
    m["source"] = jsonText(source);
    return m;
}

CatalogContribution CatalogContribution::fromJson(const Json& map, const platform::DateTime& now) {
    namespace json = platform::json;
    // A non-map is refused here and a field of the wrong type throws from the readers below, so a
    // caller reading a list has to catch per entry if one bad entry is not to lose the rest.
    if (!map.is_object()) throw platform::FormatError(QStringLiteral("contribution: not a map"));
    CatalogContribution c;
    c.id = json::textOr(map, "id");
    c.barcode = json::textOr(map, "barcode");
    c.name = json::textOr(map, "name");
    c.category = json::textOr(map, "category");
    c.unit = json::textOr(map, "unit", QStringLiteral("ชิ้น"));
    c.imageUrl = json::optText(map, "imageUrl");
    c.shopId = json::textOr(map, "shopId");
    c.shopName = json::textOr(map, "shopName");
    const std::optional<QString> at = json::optText(map, "submittedAt");
    // A missing time and an unparsable one both fall back to the caller's now, without an error.
    c.submittedAt = (at ? platform::DateTime::tryParse(*at) : std::nullopt).value_or(now);
    c.source = json::textOr(map, "source", QStringLiteral("shop_edit"));
    return c;
}

// ---- submission ------------------------------------------------------------------

namespace {

bool isBase64Char(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
           u == u'+' || u == u'/' || u == u'=';
}

// The anchored data-URL form, scanned by hand: a photo is hundreds of
// kilobytes of one character class.
bool isPhotoDataUrl(const QString& url) {
    static const QLatin1String prefixes[] = {QLatin1String("data:image/jpeg;base64,"),
                                             QLatin1String("data:image/png;base64,"),
                                             QLatin1String("data:image/webp;base64,")};
    // A text starts with at most one of these prefixes, so the first match settles the answer
    // either way.
    for (const QLatin1String& prefix : prefixes) {
        if (!url.startsWith(prefix)) continue;
        // A bare prefix carries no image data; without this test the loop below would run zero
        // times and accept it.
        if (url.size() == prefix.size()) return false;
        for (qsizetype i = prefix.size(); i < url.size(); ++i)
            if (!isBase64Char(url[i])) return false;
        return true;
    }
    return false;
}

bool isSubmittableBarcode(const QString& barcode) {
    // Compiled once and anchored at both ends, so the whole code must fit: "AB" is too short and
    // "885 01" has a space, so both fail, while "885-01" passes.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Za-z._-]{3,64}")));
    return pattern.match(barcode).hasMatch();
}

}  // namespace

bool isAcceptableCentralPhoto(const QString& url) {
    // The length is tested first, so the character scan stays within kCentralPhotoDataUrlMax
    // characters.
    if (url.startsWith(QLatin1String("data:")))
        return url.size() <= kCentralPhotoDataUrlMax && isPhotoDataUrl(url);
    if (url.size() > kCentralPhotoUrlMax) return false;
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") &&
           !parsed.host().isEmpty();
}

std::optional<Json> centralSubmission(const Json& contribution) {
    namespace json = platform::json;
    // Shop, barcode and name are trimmed before they are judged, so a name of spaces counts as
    // empty and " 88501 " passes as "88501".
    const QString shopId = json::textOr(contribution, "shopId").trimmed();
    if (DemoShop::isDemo(shopId)) return std::nullopt;
    const QString barcode = json::textOr(contribution, "barcode").trimmed();
    const QString name = json::textOr(contribution, "name").trimmed();
    if (!isSubmittableBarcode(barcode) || name.isEmpty()) return std::nullopt;
    const std::optional<QString> photo = json::optText(contribution, "imageUrl");

    // What goes into this map decides the document's name. The contribution's id and submittedAt
    // are left out, so saving the same content later gives the same digest. Changing a key, a cut
    // length or a default can give stored contributions new digests, and they would be sent again.
    Json m = Json::object();
    m["barcode"] = jsonText(barcode);
    m["name"] = jsonText(name.left(200));
    m["category"] = jsonText(json::textOr(contribution, "category").trimmed().left(100));
    m["unit"] =
        jsonText(json::textOr(contribution, "unit", QStringLiteral("ชิ้น")).trimmed().left(40));
    // A refused or absent photo does not hold the product back; only the picture is dropped.
    m["imageUrl"] = jsonText(photo && isAcceptableCentralPhoto(*photo) ? *photo : QString());
    m["shopId"] = jsonText(shopId.left(40));
    m["shopName"] = jsonText(json::textOr(contribution, "shopName").trimmed().left(200));
    // Two sources are sent: "auto_sync", like any other text, goes out as "shop_edit".
    m["source"] = jsonText(json::textOr(contribution, "source") == QLatin1String("bulk_upload")
                               ? QStringLiteral("bulk_upload")
                               : QStringLiteral("shop_edit"));
    return m;
}

QString centralSubmissionId(const Json& submission) {
    return accountDeletionStoreScopeDigest(submission);
}

QCoro::Task<void> sendCentralSubmission(platform::EngineContext& ctx, Json submission) {
    const QString shopId = platform::json::textOr(submission, "shopId");
    LocalShopCloudScope& scope = ctx.get<LocalShopCloudScope>();
    // Asked before the cloud client is fetched and again inside the transaction, because the
    // answer may change during the waits.
    co_await scope.requireCloud(shopId);
    DemoShop::requireExternalConnection(shopId);

    CloudClient* client = cloudClient(ctx);
    if (!client || !client->database)
        throw platform::StateError(ShopCloudSync::cloudNotReadyMessage());
    // Shared ownership keeps the database alive through the waits below, even if the client lets
    // go of it.
    std::shared_ptr<platform::CloudDatabase> db = client->database;
    const platform::CloudDocumentRef doc =
        db->collection(QLatin1String(kCentralSubmissionsCollection))
            .doc(centralSubmissionId(submission));
    platform::CloudMap data = platform::CloudMap::fromJson(submission);
    data.set(QStringLiteral("status"), platform::CloudValue(QStringLiteral("pending")));
    data.set(QStringLiteral("createdAt"), platform::CloudValue::serverTimestamp());

    platform::CloudTransactionOptions options;
    options.timeoutMs = kCentralSubmissionTimeoutMs;
    // Create-only: a document another device wrote first is left as it is.
    auto body = [&scope, shopId, doc, data](platform::CloudTransaction& tx) -> QCoro::Task<void> {
        co_await scope.requireCloud(shopId);
        const platform::CloudDocumentSnapshot existing = co_await tx.get(doc);
        // Leaving without a write still ends the call as a success, so the caller can record the
        // digest as sent. A status changed since the first write is not put back to "pending".
        if (existing.exists) co_return;
        co_await scope.requireCloud(shopId);
        tx.set(doc, data);
    };
    // The limit is given to the transaction and also held around it, so the caller's wait does not
    // depend on the transaction keeping to its own.
    co_await platform::withTimeout(ctx.timers(), db->runTransaction(std::move(body), options),
                                   kCentralSubmissionTimeoutMs);
}

}  // namespace korvanta
