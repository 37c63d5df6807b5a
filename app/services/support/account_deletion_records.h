#pragma once
// What the cloud says about an owner account deletion (the manifest of what
// would be deleted and the receipt of a request) and the device's own copy of
// a request. The cloud's replies are read strictly: any deviation refuses the
// whole reply, because the device acts on them (purges, signs out).

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "platform/json/json.h"
#include "platform/time/date_time.h"

namespace korvanta {

inline constexpr const char* kAccountDeletionScope = "firebase_identity_and_all_owned_shops";
inline constexpr const char* kCustomTokenQuiescence = "custom_token_quiescence";

// Exactly 64 lower-case hex digits: ids, digests and secrets of a deletion.
bool isDeletionHex(const QString& text);

// A list of at most 100 owner store ids (not the demo shop), strictly
// ascending. Anything else throws "invalid_server_manifest".
QStringList parseDeletionStoreIds(const platform::Json& list);

// Display lines of a retention summary (at most 50 entries); a malformed
// list throws "invalid_server_manifest".
QStringList parseRetentionSummary(const platform::Json& list);

// Lower-case hex SHA-256 of the compact JSON text of the store id list.
QString accountDeletionStoreScopeDigest(const QStringList& storeIds);
QString accountDeletionStoreScopeDigest(const platform::Json& value);

struct AccountDeletionManifest {
    QString manifestId;
    QString manifestDigest;
    platform::DateTime expiresAt;  // local
    QStringList confirmedStoreIds;
    QMap<QString, QString> storeNames;  // empty text when the cloud gave none
    bool requiresAppleRevocation = false;
    QStringList blockers;
    QStringList retention;
    bool canDelete = false;

    // Throws AccountDeletionException("invalid_server_manifest").
    static AccountDeletionManifest parse(const platform::Json& reply);
    bool operator==(const AccountDeletionManifest&) const = default;

    static constexpr int kMaxNameLength = 160;
    static constexpr int kMaxListTexts = 50;
    static constexpr int kMaxListTextLength = 500;
};

enum class AccountDeletionStatus {
    pending,
    processing,
    blockedRetryable,
    blockedPolicy,
    awaitingIdentityDeletion,
    completed,
    cancelled,
};
inline constexpr std::pair<AccountDeletionStatus, const char*> kAccountDeletionStatusNames[] = {
    {AccountDeletionStatus::pending, "pending"},
    {AccountDeletionStatus::processing, "processing"},
    {AccountDeletionStatus::blockedRetryable, "blocked_retryable"},
    {AccountDeletionStatus::blockedPolicy, "blocked_policy"},
    {AccountDeletionStatus::awaitingIdentityDeletion, "awaiting_identity_deletion"},
    {AccountDeletionStatus::completed, "completed"},
    {AccountDeletionStatus::cancelled, "cancelled"},
};
QString accountDeletionStatusName(AccountDeletionStatus status);

struct AccountDeletionReceipt {
    QString requestId;
    AccountDeletionStatus status = AccountDeletionStatus::pending;
    QStringList retention;
    QString waitingReason;                        // kCustomTokenQuiescence or empty
    std::optional<platform::DateTime> waitUntil;  // local
    bool canCancel = false;
    bool accountDeleted = false;
    QString storeScopeDigest;

    bool isTerminal() const {
        return status == AccountDeletionStatus::completed ||
               status == AccountDeletionStatus::cancelled;
    }
    bool awaitsIdentityDeletion() const {
        return status == AccountDeletionStatus::awaitingIdentityDeletion;
    }

    // Throws AccountDeletionException("invalid_server_receipt"); a malformed
    // retention list inside it throws "invalid_server_manifest".
    static AccountDeletionReceipt parse(
        const platform::Json& reply, const QString& expectedOperationId,
        const std::optional<QString>& expectedRequestId = std::nullopt);
    bool operator==(const AccountDeletionReceipt&) const = default;
};

enum class ProviderRevocation { notConfirmed, notRequired, cloudClientSdk };
inline constexpr std::pair<ProviderRevocation, const char*> kProviderRevocationNames[] = {
    {ProviderRevocation::notConfirmed, "not_confirmed"},
    {ProviderRevocation::notRequired, "not_required"},
    {ProviderRevocation::cloudClientSdk, "firebase_client_sdk"},
};

// The device's copy of a request, one per device.
struct AccountDeletionLocalReceipt {
    static constexpr const char* kKey = "korvanta_account_deletion_receipt_v2";
    static constexpr int kVersion = 2;

    QString operationId;
    QString receiptSecret;
    QString uid;
    QStringList storeIds;
    std::optional<QString> requestId;
    bool requiresAppleRevocation = false;
    bool localCleaned = false;
    ProviderRevocation providerRevocation = ProviderRevocation::notRequired;

    // The only changes a receipt goes through.
    AccountDeletionLocalReceipt copyWith(
        std::optional<QString> newRequestId, std::optional<bool> newLocalCleaned = std::nullopt,
        std::optional<ProviderRevocation> newRevocation = std::nullopt) const;

    platform::Json toJson() const;
    QString toText() const { return platform::jsonDump(toJson()); }
    // Throws AccountDeletionException("invalid_local_receipt"), or
    // "invalid_server_manifest" for a bad store id list.
    static AccountDeletionLocalReceipt fromJson(const platform::Json& j);
    static AccountDeletionLocalReceipt parse(const QString& text);
    bool operator==(const AccountDeletionLocalReceipt&) const = default;
};

}  // namespace korvanta
