#include "app/core/seams/customer_display_bridge.h"

#include "platform/log/log.h"

namespace korvanta {

CustomerDisplaySnapshot CustomerDisplaySnapshot::copyWith(std::optional<QString> name,
                                                          std::optional<QString> logoB64) const {
    CustomerDisplaySnapshot copy = *this;
    if (name) copy.shopName = std::move(name);
    if (logoB64) copy.shopLogoB64 = std::move(logoB64);
    return copy;
}

CustomerDisplaySnapshot CustomerDisplaySnapshot::withShopBranding(
    const ShopSettings& settings) const {
    const QString logo = settings.logoBytes && !settings.logoBytes->isEmpty()
                             ? QString::fromLatin1(settings.logoBytes->toBase64())
                             : QString();
    return copyWith(settings.shopName, logo);
}

void UnavailableCustomerDisplayBridge::pushLean(CustomerDisplaySnapshot) {
    platform::debugLog(QStringLiteral("CustomerDisplayBridge not available yet"));
}

}  // namespace korvanta
