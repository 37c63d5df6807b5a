// The load side of the card-terminal settings: the device copy, the cloud
// copy in the shop profile, and the fold of the older soft-POS entries.

#include <exception>
#include <functional>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/store_id.h"
#include "app/services/payments/edc/edc_settings_store.h"
#include "app/services/settings/shop_profile_store.h"
#include "app/services/sync/cloud_retry.h"
#include "platform/cloud/cloud_database.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// Text of spaces alone counts as blank, so it neither marks a record as configured nor wins over a
// real value in a merge.
bool blank(const QString& s) { return s.trimmed().isEmpty(); }

// An entry read as provider's record: the key decides the provider and,
// when the entry names no link, the default link.
EdcTerminalConfig entryFor(EdcProvider provider, const Json& value) {
    EdcTerminalConfig c = EdcTerminalConfig::fromJson(value);
    c.provider = provider;
    // fromJson chose its default link from the provider named inside the entry. An empty map under
    // the rivaVizu key comes back as scb with usb, so the link has to be chosen again for the
    // key's provider, giving cloudPairing.
    if (!platform::json::has(value, "linkType"))
        c.linkType = EdcProviderX::defaultLinkType(provider);
    return c;
}

// A legacy value read as a rivaVizu record, when it is a map.
std::optional<EdcTerminalConfig> legacyEntry(const Json* value) {
    // Null or a non-map counts as no entry, but a map holding a field of the wrong type still
    // throws from fromJson.
    if (!value || !value->is_object()) return std::nullopt;
    return entryFor(EdcProvider::rivaVizu, *value);
}

}  // namespace

EdcSettings EdcSettingsStore::defaults() {
    EdcSettings s;
    // Every provider gets a record, so fromRaw only has to overwrite those it finds.
    for (EdcProvider p : kEdcProviders) s.insert(p, EdcTerminalConfig::defaults(p));
    return s;
}

bool EdcSettingsStore::entryConfigured(const EdcTerminalConfig& c) {
    // Link type and timeout do not count, since a default record has them too. A record that
    // changes only the timeout to 60 is still unconfigured.
    return c.enabled || c.demoMode || !blank(c.merchantId) || !blank(c.terminalId) ||
           !blank(c.deviceAddress);
}

bool EdcSettingsStore::hasAnyConfigured(const EdcSettings& settings) {
    for (const EdcTerminalConfig& c : settings)
        if (entryConfigured(c)) return true;
    return false;
}

std::optional<EdcTerminalConfig> EdcSettingsStore::mergeLegacySoftpos(const Json* beamValue,
                                                                      const Json* boltValue) {
    const std::optional<EdcTerminalConfig> beam = legacyEntry(beamValue);
    const std::optional<EdcTerminalConfig> bolt = legacyEntry(boltValue);
    // With fewer than two entries there is nothing to merge: the one present is returned as it is,
    // or none when both are missing.
    if (!beam || !bolt) return beam ? beam : bolt;
    const bool beamHasIds =
        !blank(beam->merchantId) || !blank(beam->terminalId) || !blank(beam->deviceAddress);
    // The entry with identifiers leads, and beam leads when both have them. If beam is enabled but
    // has blank identifiers and bolt has terminal ID T1, bolt is primary and the result is enabled
    // with T1.
    const EdcTerminalConfig& primary = beamHasIds ? *beam : *bolt;
    const EdcTerminalConfig& secondary = beamHasIds ? *bolt : *beam;
    const auto pick = [](const QString& a, const QString& b) { return blank(a) ? b : a; };
    // The link type and timeout come from the primary alone; only the flags and the three texts
    // are combined below.
    EdcTerminalConfig merged = primary;
    // Either entry being switched on is enough, so folding two entries into one does not turn off
    // a terminal that was in use.
    merged.enabled = primary.enabled || secondary.enabled;
    merged.demoMode = primary.demoMode || secondary.demoMode;
    merged.merchantId = pick(primary.merchantId, secondary.merchantId);
    merged.terminalId = pick(primary.terminalId, secondary.terminalId);
    merged.deviceAddress = pick(primary.deviceAddress, secondary.deviceAddress);
    return merged;
}

EdcSettings EdcSettingsStore::fromRaw(const Json& raw) {
    EdcSettings out = defaults();
    if (!raw.is_object()) return out;
    for (EdcProvider p : kEdcProviders) {
        const auto it = raw.find(EdcProviderX::name(p).toStdString());
        // A missing or non-map entry leaves that provider's default in place and does not affect
        // the others.
        if (it == raw.end() || !it->is_object()) continue;
        out[p] = entryFor(p, *it);
    }
    // The current key wins as soon as anything in it is configured. Otherwise a merged legacy
    // record replaces the whole rivaVizu record, including its link and timeout.
    if (!entryConfigured(out[EdcProvider::rivaVizu])) {
        const auto beam = raw.find("beam");
        const auto bolt = raw.find("bolt");
        const std::optional<EdcTerminalConfig> merged = mergeLegacySoftpos(
            beam == raw.end() ? nullptr : &*beam, bolt == raw.end() ? nullptr : &*bolt);
        if (merged) out[EdcProvider::rivaVizu] = *merged;
    }
    return out;
}

EdcSettings EdcSettingsStore::loadLocal(EngineContext& ctx, const QString& id) {
    try {
        auto& prefs = installedService<platform::PreferenceStore>(ctx);
        std::optional<QString> text;
        if (!id.isEmpty()) text = prefs.getString(key(id));
        // Only the presence of the old key is checked, for the log. Its content is not adopted,
        // because it is not tied to a shop.
        if ((!text || text->isEmpty()) && prefs.containsKey(QLatin1String(kLegacyDeviceKey)))
            platform::debugLog(
                QStringLiteral("edc settings: unscoped legacy config needs explicit setup"));
        // Text that does not parse and fields of the wrong type both throw from here, which drops
        // the whole device copy and not just the bad entry.
        if (text && !text->isEmpty()) return fromRaw(platform::jsonParse(*text));
    } catch (const std::exception& e) {
        // Defaults are not enabled: a charge is refused rather than sent to a
        // terminal configured from half-read settings.
        platform::debugLog(QStringLiteral("edc settings load failed: ") + cloudLogError(e));
    }
    return defaults();
}

QCoro::Task<EdcSettings> EdcSettingsStore::loadAll(EngineContext& ctx, QString storeId) {
    const QString id = StoreId::normalized(storeId);
    if (DemoShop::isDemo(storeId)) co_return defaults();
    // Read before the cloud is tried, so there is an answer ready for each path where the cloud
    // gives none.
    const EdcSettings local = loadLocal(ctx, id);
    if (id.isEmpty() || !ShopProfileStore::cloudAvailable(ctx)) co_return local;

    std::exception_ptr failure;
    try {
        auto db = cloudClient(ctx)->database;
        const QString path = QLatin1String(kProfileCollection) + QLatin1Char('/') + id;
        // The read asks for the server's copy, so that a cached profile does not overrule the
        // device's settings.
        PendingCloudRead<platform::CloudDocumentSnapshot> read(
            [db, path]() { return db->doc(path).get(platform::CloudGetSource::Server); });
        CloudRetryOptions options;
        options.label = QStringLiteral("edc.pull");
        options.storeId = id;
        options.refreshAccess = cloudAccessRefresh(ctx);
        const platform::CloudDocumentSnapshot snap =
            co_await cloudRetry<platform::CloudDocumentSnapshot>(ctx, read.task(), options);
        const std::optional<Json> document = snap.exists ? snap.json() : std::nullopt;
        const Json* field = document ? platform::json::field(*document, kCloudField) : nullptr;
        // fromRaw runs before saveLocal, so a cloud field that cannot be read throws while the
        // device copy is still untouched, and that copy is then returned.
        if (field && field->is_object()) {
            // The cloud copy replaces the device copy as a whole.
            const EdcSettings cloudCopy = fromRaw(*field);
            // The owner's cloud settings hold even when the device cannot keep
            // them: a terminal switched off there must not charge here.
            // saveLocal has logged why.
            try {
                co_await saveLocal(ctx, id, cloudCopy);
            } catch (const platform::StateError&) {
            }
            co_return cloudCopy;
        }
        // Reached when the profile is missing or has no settings map. A device holding only
        // defaults pushes nothing, so a new till does not fill the profile with empty records.
        if (hasAnyConfigured(local)) co_await pushCloud(ctx, id, local);
        co_return local;
    } catch (...) {
        failure = std::current_exception();
    }
    platform::debugLog(QStringLiteral("edc settings pull failed: ") + cloudLogError(failure));
    co_return local;
}

QCoro::Task<EdcTerminalConfig> EdcSettingsStore::load(EngineContext& ctx, EdcProvider provider,
                                                      QString storeId) {
    const EdcSettings all = co_await loadAll(ctx, std::move(storeId));
    co_return all.value(provider, EdcTerminalConfig::defaults(provider));
}

}  // namespace korvanta
