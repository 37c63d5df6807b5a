/*
 * Holds shop profiles as JSON in the preference store, their access token in the secure store, and
 * a copy of both in the shop's cloud document. A save writes the token, then the profile text,
 * then a spare device-last copy, and finally pushes. loadOrRecover reads locally, merges the
 * cloud's profile over that and writes the result back; when nothing is found it searches other
 * stored profiles for one that belongs to the shop. State kept per engine holds session-only
 * tokens and the alive token that detached cloud work tests after its waits.
 */
#include "app/services/settings/shop_profile_store.h"

#include <QSet>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/build_settings.h"
#include "app/domain/models/member.h"
#include "app/domain/store_id.h"
#include "app/services/members/member_join_branding.h"
#include "app/services/settings/demo_shop_profile.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure/secure_credential_store.h"

namespace korvanta {

using platform::EngineContext;
using platform::errorText;
using platform::jsonDouble;
using platform::jsonText;
using platform::qstr;
namespace json = platform::json;

namespace {

// The mere presence of this key in a stored profile, even with an empty value, marks it as a
// legacy one to be scrubbed.
constexpr const char* kTokenKey = "lineChannelAccessToken";

// Ends with the engine, so unawaited work that resumes later does nothing.
struct ShopProfileStoreState {
    // publishBranding holds a weak handle to this and tests it after its waits, before it uses the
    // engine again.
    platform::AliveToken alive;
    // Tokens the secure store could not take (no keychain on this device),
    // held for this session only, by shop; never written to a file.
    QHash<QString, QString> sessionTokens;
};

// Gives the engine's own map, so inserts and removals through the reference last for the session.
QHash<QString, QString>& sessionTokensOf(EngineContext& ctx) {
    return ctx.get<ShopProfileStoreState>().sessionTokens;
}

platform::PreferenceStore& prefsOf(EngineContext& ctx) {
    return installedService<platform::PreferenceStore>(ctx);
}

// Only the type: these errors may carry stored text or the token.
void logCaught(const char* what) {
    // Reads std::current_exception(), so it has to be called from inside a catch block.
    platform::debugLog(
        QStringLiteral("shop profile %1 failed (%2)")
            .arg(QLatin1String(what), platform::errorTypeName(std::current_exception())));
}

// The engine's secure store; the system keychain unless set-up (or a test)
// installed another.
platform::SecureCredentialStore& secureStoreOf(EngineContext& ctx) {
    if (auto* store = ctx.find<platform::SecureCredentialStore>()) return *store;
    auto made = std::make_shared<platform::KeychainCredentialStore>(
        QString::fromLatin1(settings::kAppName));
    // Registered with the engine, which keeps the store behind the returned reference alive and
    // lets later calls find the same one.
    ctx.set<platform::SecureCredentialStore>(made);
    return *made;
}

// ---- encoding ---------------------------------------------------------------

QString base64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

// Standard alphabet with padding; none for text that is not Base64.
std::optional<QByteArray> fromBase64(const QString& text) {
    auto result =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Qt's decoder accepts missing padding, so the length is tested as well: "QUI=" gives the two
    // bytes of "AB", while "QUI" is refused.
    if (!result || text.size() % 4 != 0) return std::nullopt;
    // Tests the original text, because toLatin1 has already replaced characters it cannot hold.
    for (QChar c : text)
        if (c.unicode() > 0x7f) return std::nullopt;
    return *result;
}

// Shared by the local and the cloud encoding. Without logos both logo keys are left out rather
// than written empty, since a decoder takes a present but empty key as a removed logo.
Json encode(const ShopSettings& s, bool withToken, bool withLogos) {
    Json m = Json::object();
    m["storeId"] = jsonText(s.storeId);
    m["shopName"] = jsonText(s.shopName);
    m["address"] = jsonText(s.address);
    m["phone"] = jsonText(s.phone);
    m["taxId"] = jsonText(s.taxId);
    m["branchName"] = jsonText(s.branchName);
    m["taxCompanyName"] = jsonText(s.taxCompanyName);
    m["vatEnabled"] = s.vatEnabled;
    m["vatRate"] = jsonDouble(s.vatRate);
    m["pricesIncludeVat"] = s.pricesIncludeVat;
    m["printTaxOnSlip"] = s.printTaxOnSlip;
    m["printLogoOnSlip"] = s.printLogoOnSlip;
    m["printPromptPayOnSlip"] = s.printPromptPayOnSlip;
    m["promptPayId"] = jsonText(s.promptPayId);
    m["promptPayName"] = jsonText(s.promptPayName);
    m["receiptHeader"] = jsonText(s.receiptHeader);
    m["receiptFooter"] = jsonText(s.receiptFooter);
    m["approxCostPercent"] = jsonDouble(s.approxCostPercent);
    m["pointsPerBaht"] = jsonDouble(s.pointsPerBaht);
    Json channels = Json::array();
    for (const PaymentChannel& c : s.paymentChannels) channels.push_back(c.toJson());
    m["paymentChannels"] = std::move(channels);
    m["onlineOrdersEnabled"] = s.onlineOrdersEnabled;
    m["lineId"] = jsonText(s.lineId);
    m["liffId"] = jsonText(s.liffId);
    // The device's own text is encoded without the key, which is what lets the load treat its
    // presence as the sign of a legacy profile.
    if (withToken) m[kTokenKey] = jsonText(s.lineChannelAccessToken);
    m["tillShiftIconId"] = jsonText(s.tillShiftIconId);
    m["tillServicesIconId"] = jsonText(s.tillServicesIconId);
    m["sessionLockMinutes"] = s.sessionLockMinutes;
    // A coordinate that is not a finite number is left out like an unset one.
    if (s.shopLat && std::isfinite(*s.shopLat)) m["shopLat"] = jsonDouble(*s.shopLat);
    if (s.shopLng && std::isfinite(*s.shopLng)) m["shopLng"] = jsonDouble(*s.shopLng);
    m["serviceFees"] = s.serviceFees.toJson();
    if (withLogos) {
        const auto thumb = MemberJoinBranding::thumbnail(s.logoBytes);
        m["memberLogoBase64"] = jsonText(thumb ? base64(*thumb) : QString());
        // A shop without a logo gets empty text here, so whoever decodes it drops an older logo
        // instead of keeping it.
        m["logoBase64"] =
            jsonText(s.logoBytes && !s.logoBytes->isEmpty() ? base64(*s.logoBytes) : QString());
    }
    Json images = Json::array();
    for (const QByteArray& image : s.customerDisplayImages)
        images.push_back(jsonText(base64(image)));
    m["customerDisplayImagesBase64"] = std::move(images);
    // Repeats the first picture under the older single-image key. decodeProfile looks at it only
    // when the list is not an array.
    m["customerDisplayImageBase64"] = jsonText(
        s.customerDisplayImages.isEmpty() ? QString() : base64(s.customerDisplayImages.first()));
    return m;
}

// ---- decoding helpers -------------------------------------------------------

// A non-empty Base64 text that decodes; other values give none.
std::optional<QByteArray> imageOf(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    const QString text = qstr(v.get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    auto bytes = fromBase64(text);
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    return bytes;
}

// Tests for text only, not for valid Base64; pullFromCloud uses it to see whether the cloud
// profile carries a logo at all.
bool hasNonEmptyText(const Json& map, const char* key) {
    const Json* v = json::field(map, key);
    return v && v->is_string() && !v->get_ref<const std::string&>().empty();
}

bool hasLogo(const std::optional<QByteArray>& logo) { return logo && !logo->isEmpty(); }

// "storeId" of a stored profile as trimmed text ("" for none).
QString storedIdOf(const Json& map) {
    // An id stored as something other than text is turned into its text form instead of being
    // treated as absent.
    const Json* v = json::field(map, "storeId");
    if (!v) return {};
    return (v->is_string() ? qstr(v->get<std::string>()) : platform::jsonTextForm(*v)).trimmed();
}

QString storedNameOf(const Json& map) {
    const Json* v = json::field(map, "shopName");
    if (!v) return {};
    return (v->is_string() ? qstr(v->get<std::string>()) : platform::jsonTextForm(*v)).trimmed();
}

bool hasIdentity(const ShopSettings& s) {
    // One filled field is enough, and blanks do not count. recoverStored gives 3 points for it.
    for (const QString* f : {&s.address, &s.phone, &s.taxId, &s.taxCompanyName, &s.promptPayId})
        if (!f->trimmed().isEmpty()) return true;
    return false;
}

// Whether a stored profile text may be restored for id under name.
bool passesRecoveryTest(const QString& text, const QString& id, const QString& name,
                        const std::optional<QString>& sourceKey) {
    try {
        const Json map = platform::jsonParse(text);
        if (!map.is_object()) return false;
        const QString stored = storedIdOf(map);
        // A matching id is enough by itself; the shop name is not compared.
        if (StoreId::normalized(stored) == id) return true;
        const auto nameMatches = [&] {
            // An empty or bootstrap name could match unrelated profiles, so it proves nothing. The
            // caller has already trimmed name, as storedNameOf does for the stored one.
            return !name.isEmpty() && !isBootstrapShopName(name) && storedNameOf(map) == name;
        };
        if (stored == QLatin1String("store_demo")) return nameMatches();
        // Text without an id is accepted only from the demo shop's key and with a matching name.
        // The device-last copy is tested with no source key, so without an id it is refused here.
        if (stored.isEmpty())
            return sourceKey == QLatin1String(ShopProfileStore::kProfileKeyPrefix) +
                                    QStringLiteral("store_demo") &&
                   nameMatches();
        return false;
    } catch (...) {
        // Text that does not parse is simply no match, so the search can go on to other profiles.
        return false;
    }
}

// ---- the token ---------------------------------------------------------------

// Sets the shop's secure entry to token (empty removes it). Answers the
// previous value, for undoing, when it could be read.
QCoro::Task<std::optional<std::optional<QString>>> storeToken(EngineContext& ctx, QString id,
                                                              QString token) {
    auto& secure = secureStoreOf(ctx);
    const QString entry = ShopProfileStore::tokenEntry(id);
    // Two levels of none: the outer one means the old value could not be read, the inner one that
    // there was no entry.
    std::optional<std::optional<QString>> previous;
    try {
        previous = co_await secure.read(entry);
    } catch (...) {
        // Unknown: write regardless, nothing to undo to.
        logCaught("token undo read");
    }
    // A missing entry equals an empty token, so saving a shop without a token touches nothing.
    // After a failed read this test is false and the write goes ahead.
    if (previous && previous->value_or(QString()) == token) co_return previous;
    // An exception from either call is passed on, and writeLocal decides whether it fails the
    // save.
    if (token.isEmpty())
        co_await secure.remove(entry);
    else
        co_await secure.write(entry, token);
    co_return previous;
}

QCoro::Task<void> undoToken(EngineContext& ctx, QString id,
                            std::optional<std::optional<QString>> previous) {
    // An unknown earlier value cannot be put back, so the entry is left as storeToken set it.
    if (!previous) co_return;
    auto& secure = secureStoreOf(ctx);
    const QString entry = ShopProfileStore::tokenEntry(id);
    try {
        // A missing or empty earlier value is restored by removing the entry, the same form
        // storeToken uses for an empty token.
        if (previous->has_value() && !(*previous)->isEmpty())
            co_await secure.write(entry, **previous);
        else
            co_await secure.remove(entry);
    } catch (...) {
        // The save has already failed at this point, so a failed undo is logged and not raised.
        logCaught("token undo");
    }
}

// The shop whose token a stored profile holds.
QString tokenOwnerOf(const QString& key, const Json& map) {
    // The id in the key goes before the id in the text. The device-last key carries no id, so for
    // that copy the text's own storeId decides.
    if (key.startsWith(QLatin1String(ShopProfileStore::kProfileKeyPrefix))) {
        const QString fromKey =
            StoreId::normalized(key.mid(QLatin1String(ShopProfileStore::kProfileKeyPrefix).size()));
        if (!fromKey.isEmpty()) return fromKey;
    }
    return StoreId::normalized(storedIdOf(map));
}

// Moves the token of the profile stored under key; see scrubLegacyTokens.
QCoro::Task<void> scrubLegacyToken(EngineContext& ctx, platform::SecureCredentialStore* secure,
                                   QString key, QString loadedKey) {
    auto& prefs = prefsOf(ctx);
    const std::optional<QString> text = prefs.getString(key);
    if (!text || text->isEmpty()) co_return;
    Json map = platform::jsonParse(*text);
    // Without the key there is nothing to move, and the profile is not rewritten.
    if (!map.is_object() || !map.contains(kTokenKey)) co_return;
    const Json& raw = map[kTokenKey];
    // A value that is neither text nor null is not a token this code can move, so the whole
    // profile stays untouched.
    if (!raw.is_null() && !raw.is_string()) co_return;
    const QString token = raw.is_string() ? qstr(raw.get<std::string>()) : QString();
    const QString owner = tokenOwnerOf(key, map);
    if (!token.isEmpty() && !owner.isEmpty()) {
        const QString entry = ShopProfileStore::tokenEntry(owner);
        // The loaded shop's own profile overwrites the secure entry. Any other copy fills it only
        // when it is missing or empty, so an old profile cannot replace a current token.
        if (key == loadedKey) {
            co_await secure->write(entry, token);
        } else {
            const std::optional<QString> existing = co_await secure->read(entry);
            if (!existing || existing->isEmpty()) co_await secure->write(entry, token);
        }
    }
    // Reached only after the secure store calls above have returned; an exception there leaves the
    // stored text with its token. raw refers into map and must not be used after this erase.
    map.erase(kTokenKey);
    co_await deletionGuardedSetString(ctx, prefs, key, platform::jsonDump(map));
}

// Moves every token still kept in a stored profile into the secure store
// and writes the profile back without it. A token whose move fails stays
// where it is, so no secret is lost. The shop just loaded keeps the token of
// its own profile; every other shop keeps a token it already has.
QCoro::Task<void> scrubLegacyTokens(EngineContext& ctx, QString loadedId) {
    auto& prefs = prefsOf(ctx);
    auto& secure = secureStoreOf(ctx);
    const QString loadedKey = ShopProfileStore::profileKey(loadedId);
    // The loaded key goes first, so its token is in the secure store before the device-last copy
    // of the same shop is looked at, which then finds an entry and leaves it.
    QStringList keys{loadedKey};
    // The keys are collected before any profile is rewritten, so the writes below do not change
    // the list being walked.
    for (const QString& key : prefs.keys())
        if (key != loadedKey &&
            (key.startsWith(QLatin1String(ShopProfileStore::kProfileKeyPrefix)) ||
             key == QLatin1String(ShopProfileStore::kDeviceLastKey)))
            keys.append(key);
    // One key at a time, each wrapped by itself: a profile that fails is logged and the remaining
    // ones are still handled.
    for (const QString& key : keys)
        co_await platform::awaitLogged(scrubLegacyToken(ctx, &secure, key, loadedKey),
                                       QStringLiteral("shop profile token migration"));
}

// A recovered profile without a token of its own keeps the one the secure
// store holds for the shop.
QCoro::Task<ShopSettings> withKeptToken(EngineContext& ctx, QString id, ShopSettings value) {
    // A token found in the recovered text has priority and the secure store is not asked.
    if (value.lineChannelAccessToken.isEmpty()) {
        try {
            const std::optional<QString> kept =
                co_await secureStoreOf(ctx).read(ShopProfileStore::tokenEntry(id));
            // A token held only for this session is used when the secure store has no entry or an
            // empty one. A read that throws leaves the profile without a token.
            value.lineChannelAccessToken =
                kept && !kept->isEmpty() ? *kept : sessionTokensOf(ctx).value(id);
        } catch (...) {
            logCaught("kept token read");
        }
    }
    co_return value;
}

// ---- the local write ---------------------------------------------------------

// The profile's text under its key, then the device-last copy.
QCoro::Task<bool> writeProfileText(EngineContext& ctx, QString id, QString text) {
    auto& prefs = prefsOf(ctx);
    const bool written =
        co_await deletionGuardedSetString(ctx, prefs, ShopProfileStore::profileKey(id), text);
    // The spare is written only after the shop's own key took the text, so it does not get ahead
    // of a save that was refused. Its outcome does not change the answer.
    if (written) {
        try {
            co_await deletionGuardedSetString(
                ctx, prefs, QLatin1String(ShopProfileStore::kDeviceLastKey), text);
        } catch (...) {
            // The device-last copy is a spare; its result is not checked.
            logCaught("device-last copy");
        }
    }
    co_return written;
}

// The token a stored profile text still carries (a legacy profile).
QString legacyTokenOf(EngineContext& ctx, const QString& id) {
    // Reads the text still on disk, so writeLocal has to call it before it stores the new profile.
    // Anything unreadable counts as no token.
    try {
        const std::optional<QString> text =
            prefsOf(ctx).getString(ShopProfileStore::profileKey(id));
        if (!text || text->isEmpty()) return {};
        const Json map = platform::jsonParse(*text);
        if (!map.is_object()) return {};
        return json::textOr(map, kTokenKey, QString());
    } catch (...) {
        return {};
    }
}

// Throws when a token typed on this device cannot be kept in the secure
// store; answers false for every other failure. A token the device already
// held (from the shop's cloud, another till, or this session) never blocks
// the other settings: without a keychain it stays in memory for the session.
QCoro::Task<bool> writeLocal(EngineContext& ctx, ShopSettings value, bool typedHere) {
    const QString id = StoreId::normalized(value.storeId);
    if (id.isEmpty()) co_return false;
    QString text;
    try {
        // Encoded before the token is touched, so a profile that cannot be encoded leaves both
        // stores as they were.
        text = platform::jsonDump(ShopProfileStore::encodeProfile(value));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("shop profile local save failed: ") + errorText(e));
        co_return false;
    }
    // The token goes first: it is never kept in a file, and a new one the
    // secure store cannot take fails the save before anything is written.
    const QString token = value.lineChannelAccessToken;
    // Stays none when storeToken throws; it is used only to undo the token if the profile text is
    // refused.
    std::optional<std::optional<QString>> previousToken;
    bool tokenInSecureStore = true;
    try {
        previousToken = co_await storeToken(ctx, id, token);
    } catch (const std::exception& e) {
        // A token counts as held when the session map or the stored legacy text has the same
        // value. With "abc" held for the session, saving "abc" again goes on, while a newly typed
        // "xyz" fails the save. An empty token matches when the session map has none, so the lack
        // of a keychain does not block shops without a token.
        const bool held =
            token == sessionTokensOf(ctx).value(id) || token == legacyTokenOf(ctx, id);
        if (typedHere && !held) {
            platform::debugLog(QStringLiteral("shop profile local save failed: ") + errorText(e));
            // Leaves before the profile text is written, so the stored settings stay as they were.
            throw;
        }
        platform::debugLog(QStringLiteral("shop profile token held for this session only (%1)")
                               .arg(platform::errorTypeName(e)));
        tokenInSecureStore = false;
    }
    const bool written = (co_await platform::awaitLogged(writeProfileText(ctx, id, text),
                                                         QStringLiteral("shop profile local save")))
                             .value_or(false);
    if (!written) {
        // Puts the earlier token back so that the secure store still fits the old profile. When
        // the secure store took nothing there is nothing to undo.
        if (tokenInSecureStore) co_await undoToken(ctx, id, previousToken);
        co_return false;
    }
    // Once the secure store has the token, the session copy would be a second and possibly stale
    // source, so it goes. An empty token clears it too, even when the secure store failed.
    if (tokenInSecureStore || token.isEmpty())
        sessionTokensOf(ctx).remove(id);
    else
        sessionTokensOf(ctx).insert(id, token);
    co_return true;
}

// ---- cloud -------------------------------------------------------------------

QString documentPath(const char* collection, const QString& id) {
    return QLatin1String(collection) + QLatin1Char('/') + id;
}

// Runs detached, so ctx may end during any wait: alive has to be tested after each one before ctx
// is used again. db is a shared pointer, which keeps the database while the coroutine runs. Errors
// end in the log, as no caller is waiting for them.
QCoro::Task<void> publishBranding(EngineContext* ctx, platform::AliveToken::Weak alive,
                                  std::shared_ptr<platform::CloudDatabase> db, QString id,
                                  std::optional<Json> canonical) {
    try {
        co_await ctx->get<LocalShopCloudScope>().requireCloud(id);
        if (!alive) co_return;
        // A pull hands over the document it just read and saves this request. A push passes none,
        // so the stored document is read back from the server.
        if (!canonical) {
            const platform::CloudDocumentSnapshot snap = co_await platform::withTimeout(
                ctx->timers(),
                db->doc(documentPath(ShopProfileStore::kCollection, id))
                    .get(platform::CloudGetSource::Server),
                ShopProfileStore::kBrandingTimeoutMs);
            if (!alive) co_return;
            if (snap.exists) canonical = snap.json();
        }
        if (!canonical) co_return;
        const std::optional<Json> projection =
            MemberJoinBranding::projectionFromCanonical(id, *canonical);
        if (!projection) co_return;
        // Asked a second time right before the write, because the answer may have changed while
        // the document was being read.
        co_await ctx->get<LocalShopCloudScope>().requireCloud(id);
        if (!alive) co_return;
        co_await platform::withTimeout(
            ctx->timers(),
            db->doc(documentPath(ShopProfileStore::kBrandingCollection, id)).set(*projection),
            ShopProfileStore::kBrandingTimeoutMs);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("member branding publish unavailable (") +
                           platform::errorTypeName(e) + QLatin1Char(')'));
    } catch (...) {
        platform::debugLog(QStringLiteral("member branding publish unavailable (unknown)"));
    }
}

void startBrandingPublication(EngineContext& ctx, const QString& id,
                              std::optional<Json> canonical) {
    CloudClient* client = cloudClient(ctx);
    if (!client) return;
    // Not awaited: saving or pulling a profile neither waits for the branding nor fails with it.
    platform::detach(publishBranding(&ctx, ctx.get<ShopProfileStoreState>().alive.weak(),
                                     client->database, id, std::move(canonical)),
                     QStringLiteral("member branding publish"));
}

// The fields of the shop's cloud profile document.
Json cloudFields(const ShopSettings& settings, bool logoChanged) {
    // The payment id, payment name and shop name stand beside "profile" as well as inside it.
    // pullFromCloud reads the inner map when there is one.
    Json fields = Json::object();
    fields["profile"] = ShopProfileStore::encodeCloudProfile(settings, logoChanged);
    fields["promptPayId"] = jsonText(settings.promptPayId);
    fields["promptPayName"] = jsonText(settings.promptPayName);
    fields["shopName"] = jsonText(settings.shopName);
    return fields;
}

QCoro::Task<void> writeProfileDocument(EngineContext* ctx,
                                       std::shared_ptr<platform::CloudDatabase> db, QString id,
                                       std::shared_ptr<const Json> fields) {
    // Runs inside every attempt, so a retry asks the deletion fence again and also stamps a new
    // updatedAt.
    co_await ctx->get<AccountDeletionLocalFence>().assertCloudWritable(id);
    Json body = Json::object();
    body["storeId"] = jsonText(id);
    body["updatedAt"] = jsonText(ctx->clock().now().toIso());
    for (auto it = fields->begin(); it != fields->end(); ++it) body[it.key()] = it.value();
    // Written with the merge option, since body does not hold the whole profile: the logo texts
    // are missing when logoChanged was false.
    co_await db->doc(documentPath(ShopProfileStore::kCollection, id))
        .set(body, platform::kCloudMerge);
}

}  // namespace

// ---- names -----------------------------------------------------------------

QString ShopProfileStore::profileKey(const QString& storeId) {
    // Normalises the id itself, so different spellings of one shop id lead to the same key.
    return QLatin1String(kProfileKeyPrefix) + StoreId::normalized(storeId);
}

// Unlike profileKey this takes the id as it comes; callers pass one that is already normalised, or
// the entry would not be found again.
QString ShopProfileStore::tokenEntry(const QString& normalizedId) {
    return QLatin1String(kTokenEntryPrefix) + normalizedId;
}

QString ShopProfileStore::cloudNotReadyMessage() { return QStringLiteral("คลาวด์ยังไม่พร้อม"); }

bool ShopProfileStore::cloudAvailable(EngineContext& ctx) { return cloudClient(ctx) != nullptr; }

// ---- codecs ------------------------------------------------------------------

Json ShopProfileStore::encodeProfile(const ShopSettings& settings) {
    // For the device: no token, because the text goes into a plain preference, and the logos in
    // every case.
    return encode(settings, false, true);
}

Json ShopProfileStore::encodeCloudProfile(const ShopSettings& settings, bool logoChanged) {
    // For the cloud: includes the token, and the logos only when they changed, which keeps an
    // ordinary push small.
    return encode(settings, true, logoChanged);
}

ShopSettings ShopProfileStore::decodeProfile(const Json& map, const QString& storeId,
                                             const std::optional<ShopSettings>& base) {
    const QString normalized = StoreId::normalized(storeId);
    // A demo id that is neither 18 characters long nor isolated gets the fixed demo profile. The
    // map is ignored here, and its type is not even tested.
    if (DemoShop::isDemo(storeId) && normalized.size() != 18 && !DemoShop::isIsolated(normalized)) {
        ShopSettings demo = ShopSettings::freshFor(storeId);
        demo.shopName = settings::demoShopName();
        return protectDemoProfile(demo);
    }
    if (!map.is_object())
        throw platform::FormatError(QStringLiteral("shop profile: expected a map, got ") +
                                    QLatin1String(platform::jsonTypeName(map)));
    // The base supplies whatever the map leaves out: with a local profile as base, a cloud map
    // without "phone" keeps the local phone number.
    ShopSettings s = base ? *base : ShopSettings::freshFor(storeId);

    // A blank stored name does not replace the base's name, and a usable one is taken without its
    // outer spaces.
    if (const auto name = json::optText(map, "shopName"); name && !name->trimmed().isEmpty())
        s.shopName = name->trimmed();
    s.address = json::textOr(map, "address", s.address);
    s.phone = json::textOr(map, "phone", s.phone);
    s.taxId = json::textOr(map, "taxId", s.taxId);
    s.branchName = json::textOr(map, "branchName", s.branchName);
    s.taxCompanyName = json::textOr(map, "taxCompanyName", s.taxCompanyName);
    s.vatEnabled = json::flagOr(map, "vatEnabled", s.vatEnabled);
    s.vatRate = json::numberOr(map, "vatRate", s.vatRate);
    s.pricesIncludeVat = json::flagOr(map, "pricesIncludeVat", s.pricesIncludeVat);
    s.printTaxOnSlip = json::flagOr(map, "printTaxOnSlip", s.printTaxOnSlip);
    s.printLogoOnSlip = json::flagOr(map, "printLogoOnSlip", s.printLogoOnSlip);
    s.printPromptPayOnSlip = json::flagOr(map, "printPromptPayOnSlip", s.printPromptPayOnSlip);
    s.promptPayId = json::textOr(map, "promptPayId", s.promptPayId);
    s.promptPayName = json::textOr(map, "promptPayName", s.promptPayName);
    s.receiptHeader = json::textOr(map, "receiptHeader", s.receiptHeader);
    s.receiptFooter = json::textOr(map, "receiptFooter", s.receiptFooter);
    s.approxCostPercent = json::numberOr(map, "approxCostPercent", s.approxCostPercent);
    s.pointsPerBaht = json::numberOr(map, "pointsPerBaht", s.pointsPerBaht);
    s.onlineOrdersEnabled = json::flagOr(map, "onlineOrdersEnabled", s.onlineOrdersEnabled);
    s.lineId = json::textOr(map, "lineId", s.lineId);
    s.liffId = json::textOr(map, "liffId", s.liffId);
    s.lineChannelAccessToken = json::textOr(map, kTokenKey, s.lineChannelAccessToken);
    s.tillShiftIconId = json::textOr(map, "tillShiftIconId", s.tillShiftIconId);
    s.tillServicesIconId = json::textOr(map, "tillServicesIconId", s.tillServicesIconId);
    // An absent coordinate leaves the base's in place. encode leaves out an unset one, so merging
    // cannot remove a coordinate.
    if (const auto lat = json::optNumber(map, "shopLat")) s.shopLat = *lat;
    if (const auto lng = json::optNumber(map, "shopLng")) s.shopLng = *lng;
    if (const auto it = map.find("serviceFees"); it != map.end() && it->is_object())
        s.serviceFees = ShopServiceFees::fromJson(*it);

    // Logo: a present key decides, an absent one keeps the base's.
    if (const auto it = map.find("logoBase64"); it != map.end()) {
        // Null passes and counts as no logo; a number, list or map fails the whole decode.
        if (!it->is_null() && !it->is_string())
            throw platform::FormatError(QStringLiteral("logoBase64: expected text, got ") +
                                        QLatin1String(platform::jsonTypeName(*it)));
        // Null, empty text and text that is not Base64 all give none here, and that replaces the
        // base's logo.
        s.setLogo(imageOf(*it));
    }

    // Customer-display images: the list, else the older single image.
    const auto listIt = map.find("customerDisplayImagesBase64");
    const auto singleIt = map.find("customerDisplayImageBase64");
    QList<QByteArray> images;
    // A list decides even when it is empty: with [] in the list and a picture under the older key,
    // the result is no pictures. Elements that do not decode are skipped.
    if (listIt != map.end() && listIt->is_array()) {
        for (const Json& element : *listIt)
            if (auto bytes = imageOf(element)) images.append(*bytes);
    } else if (singleIt != map.end()) {
        if (auto bytes = imageOf(*singleIt)) images.append(*bytes);
    }
    // When both keys are absent neither branch runs and the base's pictures stay.
    if (!images.isEmpty())
        s.customerDisplayImages = images;
    else if (listIt != map.end() || singleIt != map.end())
        s.customerDisplayImages.clear();

    // Without an array the base's channels are kept as they are.
    if (const auto it = map.find("paymentChannels"); it != map.end() && it->is_array()) {
        QList<PaymentChannel> channels;
        QSet<QString> seen;
        for (const Json& element : *it) {
            if (!element.is_object()) continue;
            const PaymentChannel c = PaymentChannel::fromJson(element);
            // The first channel with an id wins, so ids "a", "b", "a" give two channels, and one
            // without an id is dropped.
            if (c.id.isEmpty() || seen.contains(c.id)) continue;
            seen.insert(c.id);
            channels.append(c);
        }
        s.paymentChannels = PaymentChannel::ensureBuiltins(channels);
    }

    // The caller's id replaces any id in the map, which is how a profile recovered from another
    // key becomes this shop's own.
    s.storeId = storeId;
    // Set to 0 whatever the map or the base holds, although encode writes the value out.
    s.sessionLockMinutes = 0;
    return protectDemoProfile(s);
}

// The local profile serves as the base, so fields present in the cloud win and absent ones stay
// local. The name is the exception: preferRealShopName chooses between the two.
ShopSettings ShopProfileStore::mergeCloudProfile(const Json& profile,
                                                 const std::optional<ShopSettings>& local,
                                                 const QString& storeId) {
    ShopSettings decoded = decodeProfile(profile, storeId, local);
    if (!local) return decoded;
    decoded.shopName = preferRealShopName(decoded.shopName, local->shopName);
    return decoded;
}

// Keeps a profile that still has nothing but starting values from being pushed. One listed sign is
// enough; others, such as receiptHeader or the customer display pictures, do not count by
// themselves.
bool ShopProfileStore::shouldSyncToCloud(const ShopSettings& s) {
    if (StoreId::normalized(s.storeId).isEmpty()) return false;
    if (!isBootstrapShopName(s.shopName) || s.vatEnabled) return true;
    for (const QString* f :
         {&s.promptPayId, &s.promptPayName, &s.address, &s.phone, &s.taxId, &s.taxCompanyName})
        if (!f->trimmed().isEmpty()) return true;
    // A single coordinate is no position, so both are needed.
    if (s.shopLat && s.shopLng) return true;
    if (s.pointsPerBaht > 0 || s.onlineOrdersEnabled || !s.lineId.trimmed().isEmpty()) return true;
    return hasLogo(s.logoBytes);
}

bool ShopProfileStore::cloudDocumentFits(const ShopSettings& settings) {
    qint64 bytes = 0;
    try {
        // Measured with the logos included and in UTF-8 bytes, not characters: a Thai letter takes
        // three bytes. A profile that cannot be encoded counts as not fitting.
        bytes = qint64(platform::jsonDumpUtf8(cloudFields(settings, true)).size());
    } catch (...) {
        logCaught("cloud size check");
        return false;
    }
    if (bytes <= kCloudPayloadMaxBytes) return true;
    platform::debugLog(
        QStringLiteral("shop profile refused: cloud document of %1 bytes is above %2")
            .arg(bytes)
            .arg(kCloudPayloadMaxBytes));
    return false;
}

// ---- local -------------------------------------------------------------------

QCoro::Task<bool> ShopProfileStore::save(EngineContext& ctx, ShopSettings settings,
                                         bool logoChanged) {
    // The true for push also marks the token as typed on this device, so the save throws when the
    // secure store refuses a new one.
    const bool saved = co_await saveLocally(ctx, std::move(settings), true, logoChanged);
    co_return saved;
}

QCoro::Task<bool> ShopProfileStore::saveLocally(EngineContext& ctx, ShopSettings settings,
                                                bool push, bool logoChanged) {
    const QString id = StoreId::normalized(settings.storeId);
    if (id.isEmpty()) {
        platform::debugLog(QStringLiteral("shop profile save skipped: empty storeId"));
        co_return false;
    }
    // Stored under the normalised id, the same form that names the profile key and the token
    // entry.
    settings.storeId = id;
    const ShopSettings value = protectDemoProfile(settings);
    // Only a save that pushes is the owner's own edit on this device.
    const bool written = co_await writeLocal(ctx, value, push);
    if (!written) {
        platform::debugLog(QStringLiteral("shop profile save failed: prefs rejected write"));
        co_return false;
    }
    // Awaited but with failures only logged, so the true below speaks for the local write alone.
    if (push) co_await pushToCloud(ctx, value, logoChanged, false);
    co_return true;
}

namespace {

QCoro::Task<std::optional<QString>> readToken(EngineContext& ctx, QString id) {
    const std::optional<QString> kept =
        co_await secureStoreOf(ctx).read(ShopProfileStore::tokenEntry(id));
    // The secure store goes first, then the session map. The map is searched after the wait, so no
    // iterator into it is held while the coroutine is suspended.
    if (kept && !kept->isEmpty()) co_return kept;
    const auto held = sessionTokensOf(ctx).constFind(id);
    if (held != sessionTokensOf(ctx).cend()) co_return *held;
    co_return kept;
}

QCoro::Task<std::optional<ShopSettings>> loadStored(EngineContext& ctx, QString storeId) {
    const QString id = StoreId::normalized(storeId);
    if (DemoShop::isDemo(storeId)) {
        // A demo id that normalises to nothing falls back to the standard demo shop's id, so a
        // demo load has a profile to return.
        ShopSettings value = demoDefaultSettings(id.isEmpty() ? DemoShop::storeId() : id);
        // Only these demo ids have their stored text read; any other demo shop starts from the
        // defaults on each load.
        if (id.size() == 18 || DemoShop::isIsolated(id)) {
            try {
                const std::optional<QString> text =
                    prefsOf(ctx).getString(ShopProfileStore::profileKey(id));
                if (text && !text->isEmpty())
                    value = ShopProfileStore::decodeProfile(platform::jsonParse(*text), id);
            } catch (...) {
                // A broken demo profile gives the demo defaults.
                logCaught("demo copy read");
            }
        }
        // The demo profile is written back on every load. With typedHere false, a token the secure
        // store refuses is held for the session instead of failing the load.
        co_await writeLocal(ctx, value, false);
        co_return value;
    }
    if (id.isEmpty()) co_return std::nullopt;
    const std::optional<QString> text = prefsOf(ctx).getString(ShopProfileStore::profileKey(id));
    if (!text || text->isEmpty()) co_return std::nullopt;
    // An exception from here or from decodeProfile passes through to load, which logs it and
    // answers none.
    const Json map = platform::jsonParse(*text);
    if (!map.is_object()) co_return std::nullopt;
    ShopSettings value = ShopProfileStore::decodeProfile(map, id);
    // Taken from the map, because the decoded profile cannot tell an empty token from an absent
    // one.
    const bool legacy = map.contains(kTokenKey);
    if (value.lineChannelAccessToken.isEmpty()) {
        // An empty legacy token never wipes one the secure store holds.
        const std::optional<std::optional<QString>> kept = co_await platform::awaitLogged(
            readToken(ctx, id), QStringLiteral("shop profile token read"));
        // Folds three cases into an empty token: the read threw, there was no entry, or the entry
        // was empty.
        value.lineChannelAccessToken = kept.value_or(std::nullopt).value_or(QString());
    }
    // Comes after the token has been taken into value, and also cleans the other shops' profiles
    // and the device-last copy.
    if (legacy) co_await scrubLegacyTokens(ctx, id);
    co_return value;
}

}  // namespace

QCoro::Task<std::optional<ShopSettings>> ShopProfileStore::load(EngineContext& ctx,
                                                                QString storeId) {
    // The outer none means the load threw, the inner none that the shop has no usable profile;
    // both come out as none.
    const std::optional<std::optional<ShopSettings>> loaded = co_await platform::awaitLogged(
        loadStored(ctx, std::move(storeId)), QStringLiteral("shop profile load"));
    co_return loaded.value_or(std::nullopt);
}

QCoro::Task<std::optional<ShopSettings>> ShopProfileStore::loadOrRecover(EngineContext& ctx,
                                                                         QString storeId,
                                                                         QString shopName,
                                                                         bool throwOnFailure) {
    const QString id = StoreId::normalized(storeId);
    // Demo shops end here, without a pull or a recovery.
    if (DemoShop::isDemo(storeId)) {
        std::optional<ShopSettings> demo = co_await load(ctx, storeId);
        co_return demo;
    }
    if (id.isEmpty()) co_return std::nullopt;
    const std::optional<ShopSettings> local = co_await load(ctx, id);
    const bool deviceOnly = co_await ctx.get<LocalShopCloudScope>().isDeviceOnly(id);
    // A device-only shop gets its local profile or none; neither the cloud nor the recovery search
    // is tried.
    if (deviceOnly) co_return local;

    // With throwOnFailure a failed pull leaves this method by exception, even when a local profile
    // was loaded. Without it the local profile is used further down.
    const ShopProfilePull pulled = co_await pullFromCloud(ctx, id, local, throwOnFailure);
    if (pulled.outcome == ShopProfilePullOutcome::found && pulled.settings) {
        // Keeps the merged profile for the next start without a connection. A failed write is
        // logged and the profile is still returned.
        co_await platform::awaitLogged(writeLocal(ctx, *pulled.settings, false),
                                       QStringLiteral("shop profile local save"));
        co_return pulled.settings;
    }
    // Only a cloud that confirmed it has no profile receives this device's.
    const bool cloudMissing = pulled.outcome == ShopProfilePullOutcome::missing;
    if (local) {
        if (cloudMissing) co_await pushToCloud(ctx, *local, true, throwOnFailure);
        co_return local;
    }
    // After a failed pull push is false, so a recovered guess stays on the device and cannot
    // overwrite a cloud profile that was merely out of reach.
    std::optional<ShopSettings> recovered = co_await recover(ctx, id, shopName, cloudMissing);
    co_return recovered;
}

QCoro::Task<std::optional<ShopSettings>> ShopProfileStore::recover(EngineContext& ctx, QString id,
                                                                   QString shopName, bool push) {
    const std::optional<std::optional<ShopSettings>> recovered =
        co_await platform::awaitLogged(recoverStored(ctx, std::move(id), std::move(shopName), push),
                                       QStringLiteral("shop profile recover"));
    co_return recovered.value_or(std::nullopt);
}

QCoro::Task<std::optional<ShopSettings>> ShopProfileStore::recoverStored(EngineContext& ctx,
                                                                         QString id,
                                                                         QString shopName,
                                                                         bool push) {
    const QString name = shopName.trimmed();
    auto& prefs = prefsOf(ctx);
    // Used as the base for every candidate, so fields a candidate lacks get this shop's starting
    // values.
    const ShopSettings fresh = ShopSettings::freshFor(id);

    // Tried before the other keys and without a score: passing the recovery test is enough.
    const std::optional<QString> last = prefs.getString(QLatin1String(kDeviceLastKey));
    if (last && !last->isEmpty()) {
        std::optional<ShopSettings> decoded;
        bool legacy = false;
        try {
            const Json map = platform::jsonParse(*last);
            decoded = decodeProfile(map, id, fresh);
            // Noted before saveLocally replaces the device-last text with one that has no token.
            legacy = map.is_object() && map.contains(kTokenKey);
        } catch (...) {
            logCaught("device-last read");
        }
        // Tests the raw text, because decodeProfile has already put this shop's id into decoded
        // and comparing that would prove nothing.
        if (decoded && passesRecoveryTest(*last, id, name, std::nullopt)) {
            const ShopSettings value = co_await withKeptToken(ctx, id, *decoded);
            // The logo is sent along, as a push from here follows a cloud that reported no
            // profile.
            co_await saveLocally(ctx, value, push, true);
            if (legacy) co_await scrubLegacyTokens(ctx, id);
            platform::debugLog(QStringLiteral("shop profile: recovered device-last → ") + id);
            co_return value;
        }
    }

    const QString ownKey = profileKey(id);
    std::optional<QString> bestKey;
    int bestScore = -1;
    for (const QString& key : prefs.keys()) {
        // The shop's own key is no source for its own recovery, so just the other profiles are
        // compared.
        if (!key.startsWith(QLatin1String(kProfileKeyPrefix)) || key == ownKey) continue;
        const std::optional<QString> text = prefs.getString(key);
        if (!text || text->isEmpty()) continue;
        std::optional<ShopSettings> decoded;
        try {
            decoded = decodeProfile(platform::jsonParse(*text), id, fresh);
        } catch (...) {
            // One broken profile is passed over and the search goes on.
            continue;
        }
        if (!passesRecoveryTest(*text, id, name, key)) continue;
        // A matching name gives 5 points, contact or payment details 3, and the demo key 1 more if
        // it already has points. A demo profile with the right name and a phone number scores 9,
        // an ordinary one with the same data 8.
        int score = !name.isEmpty() && decoded->shopName.trimmed() == name ? 5 : 0;
        if (hasIdentity(*decoded)) score += 3;
        if (key.endsWith(QLatin1String("store_demo")) && score > 0) score += 1;
        // Strictly greater, so of two equal scores the first in the order of keys() stays.
        if (score > bestScore) {
            bestScore = score;
            bestKey = key;
        }
    }
    // Takes a profile with a matching name or some identity. One that passed by its id alone but
    // holds neither scores 0 and is not restored.
    if (bestKey && bestScore >= 3) {
        const QString text = prefs.getString(*bestKey).value_or(QString());
        const Json map = platform::jsonParse(text);
        const ShopSettings decoded = decodeProfile(map, id, fresh);
        const ShopSettings value = co_await withKeptToken(ctx, id, decoded);
        co_await saveLocally(ctx, value, push, true);
        // map still holds the text as read before the save, so it shows whether a token was stored
        // in it.
        if (map.contains(kTokenKey)) co_await scrubLegacyTokens(ctx, id);
        platform::debugLog(QStringLiteral("shop profile: migrated orphaned blob → ") + id);
        co_return value;
    }
    co_return std::nullopt;
}

// ---- cloud -------------------------------------------------------------------

QCoro::Task<ShopProfilePull> ShopProfileStore::pullFromCloud(EngineContext& ctx, QString storeId,
                                                             std::optional<ShopSettings> local,
                                                             bool throwOnFailure) {
    if (DemoShop::isDemo(storeId)) {
        const QString demoId = StoreId::normalized(storeId);
        // A demo pull is answered from the device as found, so callers go on as with a real
        // profile and no request is made.
        ShopProfilePull demo{
            ShopProfilePullOutcome::found,
            local ? protectDemoProfile(*local)
                  : demoDefaultSettings(demoId.isEmpty() ? DemoShop::storeId() : demoId)};
        co_return demo;
    }
    const QString id = StoreId::normalized(storeId);
    const bool deviceOnly = co_await ctx.get<LocalShopCloudScope>().isDeviceOnly(id);
    if (deviceOnly) co_return ShopProfilePull{};
    if (id.isEmpty() || !cloudAvailable(ctx)) {
        if (throwOnFailure) throw platform::StateError(cloudNotReadyMessage());
        co_return ShopProfilePull{};
    }

    std::exception_ptr failure;
    try {
        // The read is tried even when attestation is not ready; the outcome is only logged.
        const bool ready = co_await ensureAttestationReady(ctx);
        if (!ready)
            platform::debugLog(
                QStringLiteral("shop profile pull: app check not ready, reading anyway"));
        auto db = cloudClient(ctx)->database;
        const QString path = documentPath(kCollection, id);
        // Holds a function that starts the read, so it can be issued again for a retry. Reading
        // from the server matters, because "missing" later allows this device's profile to be
        // pushed.
        PendingCloudRead<platform::CloudDocumentSnapshot> read(
            [db, path]() { return db->doc(path).get(platform::CloudGetSource::Server); });
        CloudRetryOptions options;
        options.label = QStringLiteral("shopProfile.pull");
        options.maxAttempts = kPullAttempts;
        options.timeoutMs = kPullTimeoutMs;
        options.storeId = id;
        options.refreshAccess = cloudAccessRefresh(ctx);
        const platform::CloudDocumentSnapshot snap =
            co_await cloudRetry<platform::CloudDocumentSnapshot>(ctx, read.task(), options);
        // An existing document without fields counts as missing too, so it can be filled from this
        // device.
        if (!snap.exists || snap.data.isEmpty())
            co_return ShopProfilePull{ShopProfilePullOutcome::missing, {}};

        const Json document = *snap.json();
        const auto profileIt = document.find("profile");
        // A document without a "profile" map is read as the profile itself, with its fields at the
        // top level.
        const Json profile =
            profileIt != document.end() && profileIt->is_object() ? *profileIt : document;
        const ShopSettings merged = mergeCloudProfile(profile, local, id);
        startBrandingPublication(ctx, id, document);
        // Fills in a logo the cloud lacks. With the logo key absent, merged keeps the local logo
        // and is pushed; with the key present but empty, the decode has removed the logo, merged
        // has none, and the removal stands.
        if (!hasNonEmptyText(profile, "logoBase64") && local && hasLogo(local->logoBytes) &&
            hasLogo(merged.logoBytes))
            co_await pushToCloud(ctx, merged, true, throwOnFailure);
        co_return ShopProfilePull{ShopProfilePullOutcome::found, merged};
    } catch (...) {
        // Also catches a failed logo push from above, so with throwOnFailure that fails the pull
        // as well.
        failure = std::current_exception();
    }
    platform::debugLog(QStringLiteral("shop profile pullFromCloud failed: ") +
                       cloudLogError(failure));
    if (throwOnFailure) std::rethrow_exception(failure);
    co_return ShopProfilePull{ShopProfilePullOutcome::failed, {}};
}

QCoro::Task<void> ShopProfileStore::pushToCloud(EngineContext& ctx, ShopSettings settings,
                                                bool logoChanged, bool throwOnFailure) {
    if (DemoShop::isDemo(settings.storeId)) co_return;
    const bool deviceOnly = co_await ctx.get<LocalShopCloudScope>().isDeviceOnly(settings.storeId);
    if (deviceOnly) co_return;
    const QString id = StoreId::normalized(settings.storeId);
    if (id.isEmpty() || !cloudAvailable(ctx)) {
        if (throwOnFailure) throw platform::StateError(cloudNotReadyMessage());
        co_return;
    }
    // Nothing worth sending is not a failure: this returns quietly even with throwOnFailure.
    if (!shouldSyncToCloud(settings)) {
        platform::debugLog(QStringLiteral("shop profile pushToCloud skipped (") + id +
                           QStringLiteral("): nothing cloud-worthy yet"));
        co_return;
    }

    std::exception_ptr failure;
    try {
        Json fields = cloudFields(settings, logoChanged);
        const ShopPayloadScope scope(id, &StoreId::normalized);
        // The scope and size checks run before any request, and what they throw is handled like a
        // failed write.
        scope.validate(fields);
        ensureCloudPayloadFits(fields);
        co_await ensureAttestationReady(ctx);

        auto db = cloudClient(ctx)->database;
        // Shared and constant, because each attempt reads the same fields; moving them into the
        // first would leave a retry with nothing to send.
        auto shared = std::make_shared<const Json>(std::move(fields));
        EngineContext* c = &ctx;
        // Each attempt needs a new coroutine, so cloudRetry receives a function that makes one and
        // not a running task.
        std::function<QCoro::Task<void>()> attempt = [c, db, id, shared]() {
            return writeProfileDocument(c, db, id, shared);
        };
        CloudRetryOptions options;
        options.label = QStringLiteral("shopProfile.push");
        options.storeId = id;
        options.refreshAccess = cloudAccessRefresh(ctx);
        co_await cloudRetry<void>(ctx, attempt, options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        platform::debugLog(QStringLiteral("shop profile pushToCloud failed (") + id +
                           QStringLiteral("): ") + cloudLogError(failure));
        if (throwOnFailure) std::rethrow_exception(failure);
        co_return;
    }
    // Reached only after a successful write. It passes no document, as the pushed fields may lack
    // the logo, and the publication reads the stored one.
    startBrandingPublication(ctx, id, std::nullopt);
}

// ---- session helpers -----------------------------------------------------------

ShopSettings settingsForSession(const ShopSettings& current, const StoreSession& session) {
    const ShopSettings s = protectDemoProfile(current);
    // Same shop: all settings stay, while id and name are taken from the session.
    if (StoreId::normalized(s.storeId) == StoreId::normalized(session.storeId)) {
        ShopSettings same = s;
        same.storeId = session.storeId;
        same.shopName = session.storeName;
        return protectDemoProfile(same);
    }
    ShopSettings fresh = ShopSettings::freshFor(session.storeId);
    fresh.shopName = session.storeName;
    // The printers and the card reader belong to the device, so they follow to the next shop. When
    // either shop is a demo nothing is carried over, which keeps demo and real hardware settings
    // apart.
    if (!DemoShop::isDemo(s.storeId) && !DemoShop::isDemo(session.storeId)) {
        fresh.slipPrinter = s.slipPrinter;
        fresh.stickerPrinter = s.stickerPrinter;
        fresh.idCardReader = s.idCardReader;
    }
    return protectDemoProfile(fresh);
}

QString activeShopHeaderName(const ShopSettings& settings, const StoreSession& session) {
    if (DemoShop::isDemo(session.storeId)) return settings::demoShopName();
    const QString own = StoreId::normalized(settings.storeId);
    // Settings may still belong to the previous shop; their name is then left out and the
    // session's is used. Two blank ids do not count as the same shop.
    const QString primary = !own.isEmpty() && own == StoreId::normalized(session.storeId)
                                ? settings.shopName
                                : QString();
    return preferRealShopName(primary, session.storeName);
}

}  // namespace korvanta
