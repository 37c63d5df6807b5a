#pragma once
// The shop's public branding for the member self-registration page: the
// projection of its profile document that goes into `shopMemberBranding`,
// and the small logo thumbnail the profile carries for it.

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/json/json_fwd.h"

namespace korvanta {

using platform::Json;

struct MemberJoinBranding {
    QString shopName;  // trimmed, not empty
    std::optional<QByteArray> logo;

    // Longer side of the thumbnail, in pixels.
    static constexpr int kThumbnailMaxSide = 160;
    static constexpr int kMaxShopNameLength = 200;
    static constexpr int kMaxLogoTextLength = 200000;
    static constexpr int kMaxUpdatedAtLength = 40;

    // PNG bytes whose longer side is at most 160 pixels; none for no bytes,
    // empty bytes or bytes that are not an image. Never fails.
    static std::optional<QByteArray> thumbnail(const std::optional<QByteArray>& bytes);

    // {"storeId", "shopName", "memberLogoBase64", "updatedAt"} of a profile
    // document (nested under "profile" or flat), or none when the document
    // belongs to another shop or a value is missing or out of bounds.
    static std::optional<Json> projectionFromCanonical(const QString& storeId,
                                                       const Json& document);
};

}  // namespace korvanta
