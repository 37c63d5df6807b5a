#pragma once
// Opening a shop by its Google owner on a device that never held it: the
// shop's access document and the store's test-enrolment document, read in
// one cloud transaction, are checked against the signed-in Google identity.
// The device only reads; nothing is written here. The identity is read
// again after every wait, so an account switch meanwhile is refused.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/cloud/cloud_value.h"
#include "platform/errors/errors.h"
#include "platform/json/json_fwd.h"
#include "platform/state/provider_container.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

enum class VerifiedShopRecoveryCode {
    invalidStoreId,
    identityNotReady,
    identityChanged,
    accessUnavailable,
    ownerNotFound,
    ownerMismatch,
    accessDisabled,
    policyNotReady,
};
inline constexpr std::pair<VerifiedShopRecoveryCode, const char*> kVerifiedShopRecoveryCodeNames[] =
    {
        {VerifiedShopRecoveryCode::invalidStoreId, "invalidStoreId"},
        {VerifiedShopRecoveryCode::identityNotReady, "identityNotReady"},
        {VerifiedShopRecoveryCode::identityChanged, "identityChanged"},
        {VerifiedShopRecoveryCode::accessUnavailable, "accessUnavailable"},
        {VerifiedShopRecoveryCode::ownerNotFound, "ownerNotFound"},
        {VerifiedShopRecoveryCode::ownerMismatch, "ownerMismatch"},
        {VerifiedShopRecoveryCode::accessDisabled, "accessDisabled"},
        {VerifiedShopRecoveryCode::policyNotReady, "policyNotReady"},
};

// The text the login page shows for a refusal.
QString verifiedShopRecoveryMessage(VerifiedShopRecoveryCode code);

class VerifiedShopRecoveryException : public platform::Error {
public:
    explicit VerifiedShopRecoveryException(VerifiedShopRecoveryCode code);
    VerifiedShopRecoveryCode code() const noexcept { return code_; }
    QString codeName() const;
    // "VerifiedShopRecoveryException(<code name>)"
    QString toString() const override;

private:
    VerifiedShopRecoveryCode code_;
};

// The cloud user signed in now.
struct VerifiedShopRecoveryIdentity {
    QString uid;
    QString email;  // empty when none
    bool googleLinked = false;
    bool emailVerified = false;

    QString normalizedGoogleEmail() const { return email.trimmed().toLower(); }
    bool isVerifiedGoogle() const {
        return !uid.isEmpty() && googleLinked && emailVerified &&
               !normalizedGoogleEmail().isEmpty();
    }
    bool operator==(const VerifiedShopRecoveryIdentity&) const = default;
};

// Valid only for the moment it was made; revalidate before opening a session.
struct VerifiedShopRecoveryProof {
    QString storeId;
    QString ownerUid;
    QString googleEmail;
    std::optional<QString> shopName;  // none: users name the shop "ร้าน " + store id

    platform::Json toJson() const;
    static VerifiedShopRecoveryProof fromJson(const platform::Json& j);
    bool operator==(const VerifiedShopRecoveryProof&) const = default;
};

// Both documents of a store, as one transaction read them.
struct VerifiedShopRecoveryDocuments {
    std::optional<platform::CloudMap> access;          // storeAccess/<storeId>
    std::optional<platform::CloudMap> testEnrollment;  // storeBillingTestAccounts/<storeId>
};

class VerifiedShopRecovery {
public:
    static constexpr qint64 kReadTimeoutMs = 8000;
    static constexpr int kReadAttempts = 3;
    // The older policy form's window may end at most this far ahead.
    static constexpr qint64 kMaxRecoveryWindowSec = 1800;
    static constexpr const char* kAccessCollection = "storeAccess";
    static constexpr const char* kTestEnrollmentCollection = "storeBillingTestAccounts";

    struct Operations {
        std::function<std::optional<VerifiedShopRecoveryIdentity>()> readIdentity;
        std::function<QCoro::Task<VerifiedShopRecoveryDocuments>(QString storeId)> readDocuments;
        // The cloud-scope gate of device-only shops.
        std::function<QCoro::Task<void>(QString storeId)> requireCloud;
    };

    VerifiedShopRecovery(const platform::Clock& clock, platform::Timers& timers,
                         Operations operations);
    // Bound to the engine's cloud client (looked up at each use) and its
    // device-only gate.
    static std::shared_ptr<VerifiedShopRecovery> cloud(platform::EngineContext& ctx);

    // The ten-digit owner id of a store text; invalidStoreId otherwise.
    static QString normalizeStoreId(const QString& text);

    QCoro::Task<VerifiedShopRecoveryProof> recover(QString ownerUid, QString storeIdText);
    QCoro::Task<VerifiedShopRecoveryProof> revalidate(VerifiedShopRecoveryProof proof);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

inline const platform::Provider<VerifiedShopRecovery> verifiedShopRecoveryProvider{
    "verifiedShopRecovery",
    [](platform::Ref& ref) { return VerifiedShopRecovery::cloud(ref.engine()); }};

}  // namespace korvanta
