#pragma once
// The shop's public branding for the member self-registration page: the
// projection of its profile document that goes into `shopMemberBranding`,
// and the small logo thumbnail the profile carries for it.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/domain/build_settings.h"
#include "platform/json/json_fwd.h"

namespace korvanta::platform {
class EngineContext;
class HttpClient;
}  // namespace korvanta::platform

namespace korvanta {

using platform::Json;

// Where MemberJoinBranding::load reads from.
struct MemberJoinBrandingLoadOptions {
    // The engine's client when null.
    platform::HttpClient* client = nullptr;
    QString restHost = QString::fromLatin1(settings::kCloudRestHost);
    QString projectId = QString::fromLatin1(settings::kCloudProjectId);
};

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

    // Limit of each public read.
    static constexpr qint64 kReadTimeoutMs = 4000;

    using LoadOptions = MemberJoinBrandingLoadOptions;

    // The shop's branding for its public sign-up page, read without
    // credentials: the branding document, or the shop profile when there is
    // none. None when neither gives a name. Never fails; a failed profile
    // read is logged.
    static QCoro::Task<std::optional<MemberJoinBranding>> load(platform::EngineContext& ctx,
                                                               QString storeId,
                                                               LoadOptions options = {});

    // The "stringValue" text of fields[name] in the public read's typed
    // form, else empty text.
    static QString stringField(const Json& fields, const QString& name);
    // None for empty text or text that is not Base64.
    static std::optional<QByteArray> logoBytes(const QString& base64);
};

}  // namespace korvanta
