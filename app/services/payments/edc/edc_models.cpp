/*
 * Supplies the provider names, labels and defaults that the rest of the card-terminal code looks
 * up, and converts a settings record to and from JSON. Enum values are written as the names in the
 * header's tables, so those names are part of the stored format. Reading settles the provider
 * first, because the default link depends on it, and then fills the remaining fields with
 * fallbacks.
 */
#include "app/services/payments/edc/edc_models.h"

#include <algorithm>

namespace korvanta {

namespace json = platform::json;

QString toString(EdcProvider p) {
    return QStringLiteral("EdcProvider.") + QLatin1String(json::enumName(p, kEdcProviderNames));
}

QString toString(EdcLinkType t) {
    return QStringLiteral("EdcLinkType.") + QLatin1String(json::enumName(t, kEdcLinkTypeNames));
}

QString EdcProviderX::name(EdcProvider p) {
    return QLatin1String(json::enumName(p, kEdcProviderNames));
}

QString EdcProviderX::label(EdcProvider p) {
    // There is no default case, so a compiler can warn when a new provider lacks a label; a value
    // outside the enum gets an empty text.
    switch (p) {
        case EdcProvider::scb:
            return QStringLiteral("SCB EDC");
        case EdcProvider::kbank:
            return QStringLiteral("KBank EDC");
        case EdcProvider::krungthai:
            return QStringLiteral("กรุงไทย EDC");
        case EdcProvider::rivaVizu:
            return QStringLiteral("Beam Bolt+");
    }
    return {};
}

QString EdcProviderX::channelId(EdcProvider p) {
    // The general rule would give "edc_rivaVizu", which is not this provider's channel id.
    if (p == EdcProvider::rivaVizu) return QStringLiteral("edc_beam_bolt");
    return QStringLiteral("edc_") + name(p);
}

EdcLinkType EdcProviderX::defaultLinkType(EdcProvider p) {
    return p == EdcProvider::rivaVizu ? EdcLinkType::cloudPairing : EdcLinkType::usb;
}

EdcTerminalConfig EdcTerminalConfig::defaults(EdcProvider provider) {
    // Fields not set below keep the struct's initializers, which is where the 120 seconds and the
    // two false flags come from.
    EdcTerminalConfig c;
    c.provider = provider;
    c.linkType = EdcProviderX::defaultLinkType(provider);
    return c;
}

EdcTerminalConfig EdcTerminalConfig::copyWith(const Changes& ch) const {
    EdcTerminalConfig c = *this;
    // Only an unset optional keeps the old value. An optional holding an empty text or false is a
    // real change, which is how a field is cleared or a flag switched off.
    if (ch.provider) c.provider = *ch.provider;
    if (ch.linkType) c.linkType = *ch.linkType;
    if (ch.merchantId) c.merchantId = *ch.merchantId;
    if (ch.terminalId) c.terminalId = *ch.terminalId;
    if (ch.deviceAddress) c.deviceAddress = *ch.deviceAddress;
    if (ch.timeoutSeconds) c.timeoutSeconds = *ch.timeoutSeconds;
    if (ch.enabled) c.enabled = *ch.enabled;
    if (ch.demoMode) c.demoMode = *ch.demoMode;
    return c;
}

Json EdcTerminalConfig::toJson() const {
    Json m = Json::object();
    m["provider"] = json::enumName(provider, kEdcProviderNames);
    m["linkType"] = json::enumName(linkType, kEdcLinkTypeNames);
    m["merchantId"] = platform::jsonText(merchantId);
    m["terminalId"] = platform::jsonText(terminalId);
    m["deviceAddress"] = platform::jsonText(deviceAddress);
    m["timeoutSeconds"] = timeoutSeconds;
    m["enabled"] = enabled;
    m["demoMode"] = demoMode;
    return m;
}

EdcTerminalConfig EdcTerminalConfig::fromJson(const Json& map) {
    if (!map.is_object())
        throw platform::FormatError(QStringLiteral("edc terminal: expected a map, got ") +
                                    QLatin1String(platform::jsonTypeName(map)));
    EdcTerminalConfig c;
    const std::optional<QString> provider = json::optText(map, "provider");
    // An absent provider compares unequal to both old names and goes on to the table lookup, with
    // scb as its fallback.
    if (provider == QLatin1String("beam") || provider == QLatin1String("bolt"))
        c.provider = EdcProvider::rivaVizu;
    else
        c.provider = json::enumOr(map, "provider", kEdcProviderNames, EdcProvider::scb);
    // A missing link and an unknown one differ: a rivaVizu record without the key gets
    // cloudPairing, while one with an unknown link name gets usb.
    c.linkType = json::has(map, "linkType")
                     ? json::enumOr(map, "linkType", kEdcLinkTypeNames, EdcLinkType::usb)
                     : EdcProviderX::defaultLinkType(c.provider);
    c.merchantId = json::textOr(map, "merchantId");
    c.terminalId = json::textOr(map, "terminalId");
    c.deviceAddress = json::textOr(map, "deviceAddress");
    const qint64 timeout = json::intFromNumberOr(map, "timeoutSeconds", kEdcDefaultTimeoutSeconds);
    // The clamp runs in 64 bits before the narrowing, so 3000000000 becomes 2147483647 instead of
    // wrapping to a negative number. Zero and negative values that fit in an int are kept as they
    // are.
    c.timeoutSeconds = int(std::clamp<qint64>(timeout, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
    c.enabled = json::flagOr(map, "enabled", false);
    c.demoMode = json::flagOr(map, "demoMode", false);
    return c;
}

}  // namespace korvanta
