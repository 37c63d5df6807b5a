#include "app/services/members/member_join_branding.h"

#include <QBuffer>
#include <QImage>

#include "app/domain/store_id.h"
#include "platform/json/json.h"

namespace korvanta {

namespace {

// A "storeId" that is present must be text naming the same shop.
bool sameShopIfPresent(const Json& map, const QString& id) {
    const auto it = map.find("storeId");
    if (it == map.end()) return true;
    if (!it->is_string()) return false;
    return StoreId::normalized(platform::qstr(it->get<std::string>())) == id;
}

}  // namespace

std::optional<QByteArray> MemberJoinBranding::thumbnail(const std::optional<QByteArray>& bytes) {
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    QImage image;
    if (!image.loadFromData(*bytes) || image.isNull()) return std::nullopt;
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
    if (const auto it = document.find("profile"); it != document.end()) {
        if (!it->is_object()) return std::nullopt;
        source = &*it;
    }
    if (!sameShopIfPresent(*source, id)) return std::nullopt;

    const auto nameIt = source->find("shopName");
    if (nameIt == source->end() || !nameIt->is_string()) return std::nullopt;
    const QString name = platform::qstr(nameIt->get<std::string>());
    if (name.trimmed().isEmpty() || name.size() > kMaxShopNameLength) return std::nullopt;

    QString logo;
    if (const auto it = source->find("memberLogoBase64"); it != source->end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        logo = platform::qstr(it->get<std::string>());
    }
    if (logo.size() > kMaxLogoTextLength) return std::nullopt;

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
