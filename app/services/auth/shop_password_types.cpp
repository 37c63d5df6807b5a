/*
 * Converts the shop-password records to and from their JSON form and builds the exceptions that
 * carry a failure reason. Sessions and enrolments go both ways, so the keys in each toJson and
 * fromJson pair must stay in step, while the TOTP map is only written.
 */
#include "app/services/auth/shop_password_types.h"

#include "platform/json/json.h"

namespace korvanta {

using platform::Json;
namespace json = platform::json;

QString shopPasswordLoginModeWire(ShopPasswordLoginMode mode) {
    // The name table also serves ShopPasswordSession::fromJson, so a new mode needs a row there to
    // work in both directions.
    return QLatin1String(json::enumName(mode, kShopPasswordLoginModeNames));
}

Json ShopPasswordSession::toJson() const {
    // The flat shop and owner members move into nested maps here; fromJson flattens them again.
    return Json{{"storeId", platform::jsonText(storeId)},
                {"principalUid", platform::jsonText(principalUid)},
                {"credentialVersion", platform::jsonText(credentialVersion)},
                {"totpEnabled", totpEnabled},
                {"profile", Json{{"shopName", platform::jsonText(shopName)},
                                 {"ownerName", platform::jsonText(ownerName)}}},
                {"ownerStaff", Json{{"id", platform::jsonText(ownerStaffId)},
                                    {"name", platform::jsonText(ownerStaffName)}}},
                {"loginMode", platform::jsonText(shopPasswordLoginModeWire(loginMode))}};
}

ShopPasswordSession ShopPasswordSession::fromJson(const Json& j) {
    ShopPasswordSession s;
    s.storeId = json::requireText(j, "storeId");
    s.principalUid = json::requireText(j, "principalUid");
    s.credentialVersion = json::requireText(j, "credentialVersion");
    // From here on each read names a fallback or uses the lenient helpers, unlike the three
    // identifiers above. For loginMode the fallback is passwordPin, matching the member's default.
    s.totpEnabled = json::flagOr(j, "totpEnabled", false);
    const Json profile = json::mapOr(j, "profile");
    s.shopName = json::textOr(profile, "shopName");
    s.ownerName = json::textOr(profile, "ownerName");
    const Json staff = json::mapOr(j, "ownerStaff");
    s.ownerStaffId = json::textOr(staff, "id");
    s.ownerStaffName = json::textOr(staff, "name");
    s.loginMode = json::enumOr(j, "loginMode", kShopPasswordLoginModeNames,
                               ShopPasswordLoginMode::passwordPin);
    return s;
}

Json ShopPasswordEnrollment::toJson() const {
    return Json{{"storeId", platform::jsonText(storeId)},
                {"principalUid", platform::jsonText(principalUid)},
                {"credentialVersion", platform::jsonText(credentialVersion)},
                {"totpEnabled", totpEnabled}};
}

ShopPasswordEnrollment ShopPasswordEnrollment::fromJson(const Json& j) {
    ShopPasswordEnrollment e;
    e.storeId = json::requireText(j, "storeId");
    e.principalUid = json::requireText(j, "principalUid");
    e.credentialVersion = json::requireText(j, "credentialVersion");
    e.totpEnabled = json::flagOr(j, "totpEnabled", false);
    return e;
}

ShopPasswordTotp ShopPasswordTotp::enable(QString secret, QString code) {
    // Aggregate order matters: secret and code are both QString, so swapping them would still
    // compile.
    return ShopPasswordTotp{true, std::move(secret), std::move(code)};
}

ShopPasswordTotp ShopPasswordTotp::disabled() { return ShopPasswordTotp{}; }

Json ShopPasswordTotp::toJson() const {
    if (enabled)
        return Json{{"enabled", true},
                    {"secret", platform::jsonText(secret)},
                    {"code", platform::jsonText(code)}};
    // Any secret or code held in the record is left out when it is not enabled.
    return Json{{"enabled", false}, {"disabledConfirmed", true}};
}

ShopPasswordAuthException::ShopPasswordAuthException(QString reason)
    : platform::Error(std::move(reason)) {}

QString ShopPasswordAuthException::toString() const {
    // Subclasses without their own override print this class name too, so
    // ShopPasswordFactorsRequired gives "ShopPasswordAuthException(additional_factors_required)".
    return QStringLiteral("ShopPasswordAuthException(") + message_ + QLatin1Char(')');
}

// The reason is fixed, so a handler that needs the two flags must catch this type before its base
// class.
ShopPasswordFactorsRequired::ShopPasswordFactorsRequired(QString store, bool pin, bool totp)
    : ShopPasswordAuthException(QLatin1String(kAdditionalFactorsRequired)),
      storeId(std::move(store)),
      ownerPinRequired(pin),
      totpRequired(totp) {}

}  // namespace korvanta
