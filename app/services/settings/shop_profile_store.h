#pragma once
// The stored form of a shop's ShopSettings: one profile per shop in the
// preference store, a copy of the last profile saved on this device (to
// restore a lost one), one cloud document per shop and the public branding
// of the member sign-up page. No state of its own: static operations.
//
// The messaging-channel access token never sits in the preference store or
// the log: on the device it lives in the secure credential store (one entry
// per shop) and it travels only inside the cloud form of the profile.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <utility>

#include "app/domain/models/session_records.h"
#include "app/domain/models/shop_settings.h"
#include "platform/json/json_fwd.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

using platform::Json;

// What a read of the cloud copy found. Only a confirmed `missing` lets the
// device push its own profile over the cloud; after `failed` the cloud is
// left alone.
enum class ShopProfilePullOutcome {
    found,    // a cloud document (or the demo shop's fixed profile)
    missing,  // the server answered: no document
    failed,   // the read failed
    skipped,  // no cloud call: a device-only shop, or no cloud client
};
inline constexpr std::pair<ShopProfilePullOutcome, const char*> kShopProfilePullOutcomeNames[] = {
    {ShopProfilePullOutcome::found, "found"},
    {ShopProfilePullOutcome::missing, "missing"},
    {ShopProfilePullOutcome::failed, "failed"},
    {ShopProfilePullOutcome::skipped, "skipped"},
};

struct ShopProfilePull {
    ShopProfilePullOutcome outcome = ShopProfilePullOutcome::skipped;
    std::optional<ShopSettings> settings;  // with `found` only
};

class ShopProfileStore {
public:
    static constexpr const char* kProfileKeyPrefix = "korvanta_shop_profile_v1_";
    static constexpr const char* kDeviceLastKey = "korvanta_shop_profile_device_last_v1";
    static constexpr const char* kCollection = "shopProfiles";
    static constexpr const char* kBrandingCollection = "shopMemberBranding";
    // Secure-store entry of a shop's token: this prefix + the normalised id.
    static constexpr const char* kTokenEntryPrefix = "shop_line_channel_access_token_";
    static constexpr int kPullAttempts = 2;
    static constexpr qint64 kPullTimeoutMs = 8000;
    static constexpr qint64 kBrandingTimeoutMs = 4000;

    // The shop key of a store id (prefix + normalised id).
    static QString profileKey(const QString& storeId);
    static QString tokenEntry(const QString& normalizedId);
    static QString cloudNotReadyMessage();  // "คลาวด์ยังไม่พร้อม"

    static bool cloudAvailable(platform::EngineContext& ctx);

    // The local form: every key but "lineChannelAccessToken".
    static Json encodeProfile(const ShopSettings& settings);
    // The local form plus the token; without logoChanged, neither logo key.
    static Json encodeCloudProfile(const ShopSettings& settings, bool logoChanged);
    // Reads a profile map over base (a fresh value of storeId when none).
    // A value of the wrong kind anywhere throws FormatError.
    static ShopSettings decodeProfile(const Json& map, const QString& storeId,
                                      const std::optional<ShopSettings>& base = std::nullopt);
    // The cloud profile over the local one; the local real shop name beats a
    // placeholder from the cloud.
    static ShopSettings mergeCloudProfile(const Json& profile,
                                          const std::optional<ShopSettings>& local,
                                          const QString& storeId);
    static bool shouldSyncToCloud(const ShopSettings& settings);
    // Whether the document pushToCloud builds for settings, both logos
    // included, stays within the cloud's payload limit; false (logged) when
    // it is larger or cannot be built.
    static bool cloudDocumentFits(const ShopSettings& settings);

    // True when the local write succeeded; then pushes (failures logged).
    // Throws the secure store's StateError when the token cannot be stored
    // there (nothing is written then).
    static QCoro::Task<bool> save(platform::EngineContext& ctx, ShopSettings settings,
                                  bool logoChanged = false);
    // The local profile with its token, or none (logged).
    static QCoro::Task<std::optional<ShopSettings>> load(platform::EngineContext& ctx,
                                                         QString storeId);
    // The profile for a session that starts: the cloud copy when there is
    // one, else the local one (pushed only when the cloud confirmed it has
    // none), else a recovered device-last or orphaned profile.
    static QCoro::Task<std::optional<ShopSettings>> loadOrRecover(platform::EngineContext& ctx,
                                                                  QString storeId, QString shopName,
                                                                  bool throwOnFailure = false);
    // The cloud copy merged over local.
    static QCoro::Task<ShopProfilePull> pullFromCloud(platform::EngineContext& ctx, QString storeId,
                                                      std::optional<ShopSettings> local,
                                                      bool throwOnFailure = false);
    static QCoro::Task<void> pushToCloud(platform::EngineContext& ctx, ShopSettings settings,
                                         bool logoChanged, bool throwOnFailure = false);

private:
    static QCoro::Task<bool> saveLocally(platform::EngineContext& ctx, ShopSettings settings,
                                         bool push, bool logoChanged);
    static QCoro::Task<std::optional<ShopSettings>> recover(platform::EngineContext& ctx,
                                                            QString id, QString shopName,
                                                            bool push);
    // recover's steps; their failure is recover's to log.
    static QCoro::Task<std::optional<ShopSettings>> recoverStored(platform::EngineContext& ctx,
                                                                  QString id, QString shopName,
                                                                  bool push);
};

// The settings to show for a session before anything is loaded: the
// current ones when they belong to the session's shop, else fresh ones that
// keep this device's printers and card reader (not to or from the demo shop).
ShopSettings settingsForSession(const ShopSettings& current, const StoreSession& session);

// The shop name of page headers.
QString activeShopHeaderName(const ShopSettings& settings, const StoreSession& session);

}  // namespace korvanta
