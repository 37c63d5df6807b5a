#pragma once
// Records and errors of the cloud shop-password factor: the login mode, the
// proof of a cloud sign-in or session check, the enrolment result, the TOTP
// map sent with enrolment and security updates, and the signed-in cloud
// identity as the legacy preparation reads it.

#include <QString>
#include <optional>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/json/json_fwd.h"

namespace korvanta {

enum class ShopPasswordLoginMode { password, passwordPin };
inline constexpr std::pair<ShopPasswordLoginMode, const char*> kShopPasswordLoginModeNames[] = {
    {ShopPasswordLoginMode::password, "password"},
    {ShopPasswordLoginMode::passwordPin, "password_pin"},
};
// The wire value ("password", "password_pin").
QString shopPasswordLoginModeWire(ShopPasswordLoginMode mode);

// Proof of a successful cloud password sign-in, recovery or session check.
struct ShopPasswordSession {
    QString storeId;
    QString principalUid;
    QString credentialVersion;
    bool totpEnabled = false;
    QString shopName;
    QString ownerName;
    QString ownerStaffId;
    QString ownerStaffName;
    ShopPasswordLoginMode loginMode = ShopPasswordLoginMode::passwordPin;

    // The reply form: storeId, principalUid, credentialVersion, totpEnabled,
    // profile {shopName, ownerName}, ownerStaff {id, name}, loginMode.
    platform::Json toJson() const;
    static ShopPasswordSession fromJson(const platform::Json& j);
    bool operator==(const ShopPasswordSession&) const = default;
};

struct ShopPasswordEnrollment {
    QString storeId;
    QString principalUid;
    QString credentialVersion;
    bool totpEnabled = false;

    platform::Json toJson() const;
    static ShopPasswordEnrollment fromJson(const platform::Json& j);
    bool operator==(const ShopPasswordEnrollment&) const = default;
};

// The TOTP map: {enabled: true, secret, code} turns 2FA on,
// {enabled: false, disabledConfirmed: true} enrols or switches without it.
struct ShopPasswordTotp {
    bool enabled = false;
    QString secret;  // Base32, only when enabled
    QString code;    // the current six-digit code, only when enabled

    static ShopPasswordTotp enable(QString secret, QString code);
    static ShopPasswordTotp disabled();
    platform::Json toJson() const;
};

// A failure of the cloud shop-password client; the screens map the reason
// to their text. Never carries a secret.
class ShopPasswordAuthException : public platform::Error {
public:
    explicit ShopPasswordAuthException(QString reason);
    const QString& reason() const noexcept { return message_; }
    // "ShopPasswordAuthException(<reason>)"
    QString toString() const override;

    static constexpr const char* kInvalidResponse = "invalid_response";
    static constexpr const char* kRejected = "rejected";
    static constexpr const char* kSecurityUpdateMayHaveCompleted =
        "security_update_may_have_completed";
    static constexpr const char* kActorChanged = "actor_changed";
    static constexpr const char* kSuperseded = "superseded";
    static constexpr const char* kProtectedRequired = "protected_required";
    static constexpr const char* kIdentityClearFailed = "identity_clear_failed";
    static constexpr const char* kAdditionalFactorsRequired = "additional_factors_required";
    static constexpr const char* kAccountMissing = "account_missing";
};

// The cloud wants the owner PIN and/or the one-time code.
class ShopPasswordFactorsRequired : public ShopPasswordAuthException {
public:
    ShopPasswordFactorsRequired(QString storeId, bool ownerPinRequired, bool totpRequired);
    QString storeId;
    bool ownerPinRequired = false;
    bool totpRequired = false;
};

// The cloud user signed in on the device. The claims and the sign-in
// provider are read only for a shop principal candidate: not anonymous,
// no Google or Apple provider, uid beginning with "shop_".
struct ShopPasswordIdentity {
    QString uid;
    bool anonymous = false;
    bool social = false;
    std::optional<QString> signInProvider;
    std::optional<QString> storeId;  // claim shopPasswordStoreId
    std::optional<QString> version;  // claim shopPasswordVersion
    bool operator==(const ShopPasswordIdentity&) const = default;
};

}  // namespace korvanta
