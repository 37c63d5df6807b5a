#pragma once
// The card-terminal (EDC) providers, how a till reaches a terminal, and the
// settings record each provider has per shop.

#include <QString>
#include <limits>
#include <optional>
#include <utility>

#include "platform/json/json.h"

namespace korvanta {

using platform::Json;

enum class EdcProvider { scb, kbank, krungthai, rivaVizu };
inline constexpr std::pair<EdcProvider, const char*> kEdcProviderNames[] = {
    {EdcProvider::scb, "scb"},
    {EdcProvider::kbank, "kbank"},
    {EdcProvider::krungthai, "krungthai"},
    {EdcProvider::rivaVizu, "rivaVizu"},
};
inline constexpr EdcProvider kEdcProviders[] = {EdcProvider::scb, EdcProvider::kbank,
                                                EdcProvider::krungthai, EdcProvider::rivaVizu};
QString toString(EdcProvider p);  // "EdcProvider.rivaVizu"

enum class EdcLinkType { usb, bluetooth, network, appIntent, cloudPairing };
inline constexpr std::pair<EdcLinkType, const char*> kEdcLinkTypeNames[] = {
    {EdcLinkType::usb, "usb"},
    {EdcLinkType::bluetooth, "bluetooth"},
    {EdcLinkType::network, "network"},
    {EdcLinkType::appIntent, "appIntent"},
    {EdcLinkType::cloudPairing, "cloudPairing"},
};
QString toString(EdcLinkType t);  // "EdcLinkType.usb"

class EdcProviderX {
public:
    static QString name(EdcProvider p);   // "rivaVizu"
    static QString label(EdcProvider p);  // the Thai-message name: "Beam Bolt+"
    // The built-in payment channel paying through the provider:
    // "edc_beam_bolt" for rivaVizu, else "edc_" + the name.
    static QString channelId(EdcProvider p);
    static EdcLinkType defaultLinkType(EdcProvider p);
};

inline constexpr int kEdcDefaultTimeoutSeconds = 120;

// One provider's terminal settings for a shop.
struct EdcTerminalConfig {
    EdcProvider provider = EdcProvider::scb;
    EdcLinkType linkType = EdcLinkType::usb;
    QString merchantId;
    QString terminalId;
    QString deviceAddress;
    int timeoutSeconds = kEdcDefaultTimeoutSeconds;
    bool enabled = false;
    bool demoMode = false;

    // A new record: the provider's default link, empty texts, 120 s, off.
    static EdcTerminalConfig defaults(EdcProvider provider);

    struct Changes {
        std::optional<EdcProvider> provider{};
        std::optional<EdcLinkType> linkType{};
        std::optional<QString> merchantId{};
        std::optional<QString> terminalId{};
        std::optional<QString> deviceAddress{};
        std::optional<int> timeoutSeconds{};
        std::optional<bool> enabled{};
        std::optional<bool> demoMode{};
    };
    EdcTerminalConfig copyWith(const Changes& changes) const;

    Json toJson() const;
    // Lenient on names ("beam" and "bolt" are rivaVizu, an unknown provider
    // scb, an unknown link usb, a missing link the provider's default),
    // strict on types: a value of the wrong JSON type throws FormatError.
    static EdcTerminalConfig fromJson(const Json& map);

    bool operator==(const EdcTerminalConfig&) const = default;
};

}  // namespace korvanta
