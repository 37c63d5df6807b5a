/*
 * Loads the shop name and logo for the public sign-up page, and builds the document that publishes
 * them. load asks for the branding document first and turns to the profile when that is missing,
 * has no fields or could not be read. Both reads return typed values, which stringField and
 * mapFields unwrap. projectionFromCanonical works on plain JSON instead and gives either a
 * complete document or none.
 */
#include "app/services/members/member_join_branding.h"

#include <QBuffer>
#include <QImage>
#include <QUrl>
#include <QUrlQuery>

#include "app/domain/store_id.h"
#include "platform/crypto/crypto.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// A "storeId" that is present must be text naming the same shop.
bool sameShopIfPresent(const Json& map, const QString& id) {
    const auto it = map.find("storeId");
    if (it == map.end()) return true;
    // A null "storeId" is present but not text, so it counts as a mismatch and not as absent.
    if (!it->is_string()) return false;
    // Just the document's side is normalised here; callers pass an id that already is.
    return StoreId::normalized(platform::qstr(it->get<std::string>())) == id;
}

// One public GET of collection/<storeId> with a field mask: the document's
// "fields", or none for a missing document or one without fields.
QCoro::Task<std::optional<Json>> readFields(platform::HttpClient* client,
                                            MemberJoinBranding::LoadOptions options,
                                            QString collection, QString storeId,
                                            QStringList fieldPaths) {
    // Options, names and paths are held by value and stay valid while the request is suspended.
    // The client is a plain pointer and must live until the read ends.
    QUrl url(options.restHost + QStringLiteral("/v1/projects/") + options.projectId +
             QStringLiteral("/databases/(default)/documents/") + collection + QLatin1Char('/') +
             storeId);
    QUrlQuery query;
    // The parameter is repeated once per path, so two paths give two mask.fieldPaths items, not
    // one joined value.
    for (const QString& path : fieldPaths)
        query.addQueryItem(QStringLiteral("mask.fieldPaths"), path);
    url.setQuery(query);
    platform::HttpRequest request;
    request.url = url;
    request.timeoutMs = MemberJoinBranding::kReadTimeoutMs;
    const platform::HttpResponse response = co_await client->send(std::move(request));
    // A missing document is an ordinary answer here. Any other status except 200 throws, which
    // lets load tell "none" from "could not read".
    if (response.status == 404) co_return std::nullopt;
    if (response.status != 200)
        throw platform::StateError(
            QStringLiteral("Shop branding unavailable (%1)").arg(response.status));
    const Json body = platform::jsonParseUtf8(response.body);
    if (!body.is_object())
        throw platform::FormatError(QStringLiteral("branding read: not an object"));
    const auto it = body.find("fields");
    if (it == body.end() || it->is_null()) co_return std::nullopt;
    if (!it->is_object())
        throw platform::FormatError(QStringLiteral("branding read: fields not a map"));
    co_return *it;
}

// The fields of a map field in the typed form (mapValue.fields).
Json mapFields(const Json& fields, const char* name) {
    // Unwraps {"profile": {"mapValue": {"fields": {...}}}}. A gap at any level gives an empty
    // object, so later stringField calls simply find no text.
    const auto it = fields.find(name);
    if (it == fields.end() || !it->is_object()) return Json::object();
    const auto value = it->find("mapValue");
    if (value == it->end() || !value->is_object()) return Json::object();
    const auto inner = value->find("fields");
    if (inner == value->end() || !inner->is_object()) return Json::object();
    return *inner;
}

}  // namespace

// A value of another type, such as an integerValue, reads as empty text just like a missing one.
QString MemberJoinBranding::stringField(const Json& fields, const QString& name) {
    if (!fields.is_object()) return {};
    const auto it = fields.find(name.toStdString());
    if (it == fields.end() || !it->is_object()) return {};
    const auto value = it->find("stringValue");
    if (value == it->end() || !value->is_string()) return {};
    return platform::qstr(value->get<std::string>());
}

std::optional<QByteArray> MemberJoinBranding::logoBytes(const QString& base64) {
    if (base64.isEmpty()) return std::nullopt;
    return platform::crypto::base64Decode(base64);
}

QCoro::Task<std::optional<MemberJoinBranding>> MemberJoinBranding::load(
    platform::EngineContext& ctx, QString storeId, LoadOptions options) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return std::nullopt;
    platform::HttpClient* client =
        options.client ? options.client : &platform::engineHttpClient(ctx);

    std::optional<Json> branding;
    try {
        branding =
            co_await readFields(client, options, QStringLiteral("shopMemberBranding"), id,
                                {QStringLiteral("storeId"), QStringLiteral("shopName"),
                                 QStringLiteral("memberLogoBase64"), QStringLiteral("updatedAt")});
    } catch (...) {
        // An unreadable branding document counts as none: the profile answers.
        branding.reset();
        platform::debugLog(QStringLiteral("member branding read fell back to the profile: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    // Once a branding document is there, it decides alone: one that fails these checks gives none,
    // and the profile is not asked.
    if (branding) {
        const QString name = stringField(*branding, QStringLiteral("shopName")).trimmed();
        // The store id is required here and must equal the normalised id exactly, so a document
        // without it is turned down.
        if (stringField(*branding, QStringLiteral("storeId")) != id || name.isEmpty() ||
            name.size() > kMaxShopNameLength)
            co_return std::nullopt;
        // A logo that does not decode is dropped, and the name is still returned.
        co_return MemberJoinBranding{
            name, logoBytes(stringField(*branding, QStringLiteral("memberLogoBase64")))};
    }

    try {
        const std::optional<Json> profileDoc = co_await readFields(
            client, options, QStringLiteral("shopProfiles"), id,
            {QStringLiteral("profile.shopName"), QStringLiteral("profile.memberLogoBase64"),
             QStringLiteral("shopName")});
        if (!profileDoc) co_return std::nullopt;
        const Json profile = mapFields(*profileDoc, "profile");
        QString name = stringField(profile, QStringLiteral("shopName")).trimmed();
        // The name inside "profile" comes first, then the one at the top level. The logo is read
        // from inside "profile" alone.
        if (name.isEmpty()) name = stringField(*profileDoc, QStringLiteral("shopName")).trimmed();
        if (name.isEmpty()) co_return std::nullopt;
        co_return MemberJoinBranding{
            name, logoBytes(stringField(profile, QStringLiteral("memberLogoBase64")))};
    } catch (...) {
        // The error ends here as a log entry with its details redacted, and the caller receives
        // none.
        platform::debugLog(QStringLiteral("member branding load failed: ") +
                           platform::redactDetails(platform::errorText(std::current_exception())));
    }
    co_return std::nullopt;
}

std::optional<QByteArray> MemberJoinBranding::thumbnail(const std::optional<QByteArray>& bytes) {
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    QImage image;
    if (!image.loadFromData(*bytes) || image.isNull()) return std::nullopt;
    // The longer side decides: 800 x 400 becomes 160 x 80, and 300 x 600 becomes 80 x 160. Smaller
    // images keep their size but are still written anew as PNG.
    if (image.width() > kThumbnailMaxSide || image.height() > kThumbnailMaxSide) {
        image = image.width() >= image.height() ? image.scaledToWidth(kThumbnailMaxSide)
                                                : image.scaledToHeight(kThumbnailMaxSide);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return png;
}

std::optional<Json> MemberJoinBranding::projectionFromCanonical(const QString& storeId,
                                                                const Json& document) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty() || !document.is_object()) return std::nullopt;
    if (!sameShopIfPresent(document, id)) return std::nullopt;

    const Json* source = &document;
    // Without a "profile" key the document itself is the source. A "profile" that is not an object
    // ends the attempt instead of falling back to the flat form.
    if (const auto it = document.find("profile"); it != document.end()) {
        if (!it->is_object()) return std::nullopt;
        source = &*it;
    }
    // The nested map may carry a store id of its own, which has to name the same shop too.
    if (!sameShopIfPresent(*source, id)) return std::nullopt;

    const auto nameIt = source->find("shopName");
    if (nameIt == source->end() || !nameIt->is_string()) return std::nullopt;
    const QString name = platform::qstr(nameIt->get<std::string>());
    // Trimming serves only the emptiness test. The name is published as it stands and measured
    // with its spaces, so 200 characters plus a trailing space are refused.
    if (name.trimmed().isEmpty() || name.size() > kMaxShopNameLength) return std::nullopt;

    // A missing or null logo becomes empty text and does not stop the projection, while a value of
    // another type does.
    QString logo;
    if (const auto it = source->find("memberLogoBase64"); it != source->end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        logo = platform::qstr(it->get<std::string>());
    }
    // The limit counts Base64 characters, four for every three bytes: 200000 characters hold at
    // most 150000 bytes of image.
    if (logo.size() > kMaxLogoTextLength) return std::nullopt;

    // The time is read from the outer document even when name and logo came from "profile".
    const auto atIt = document.find("updatedAt");
    if (atIt == document.end() || !atIt->is_string()) return std::nullopt;
    const QString updatedAt = platform::qstr(atIt->get<std::string>());
    if (updatedAt.isEmpty() || updatedAt.size() > kMaxUpdatedAtLength) return std::nullopt;

    Json out = Json::object();
    out["storeId"] = platform::jsonText(id);
    out["shopName"] = platform::jsonText(name);
    out["memberLogoBase64"] = platform::jsonText(logo);
    out["updatedAt"] = platform::jsonText(updatedAt);
    return out;
}

}  // namespace korvanta
