#pragma once
// The customer display as the settings code sees it: the snapshot now
// showing and a way to push a new one. The customer display module provides
// the real bridge between the two engines; until then the cell answers one
// that shows nothing and keeps the idle snapshot.

#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/shop_settings.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// The part of the display's snapshot that shop branding touches.
struct CustomerDisplaySnapshot {
    std::optional<QString> shopName;
    // Base64 of the shop logo; "" when the shop has none.
    std::optional<QString> shopLogoB64;

    // A given value replaces the field; an absent one keeps it.
    CustomerDisplaySnapshot copyWith(std::optional<QString> shopName = std::nullopt,
                                     std::optional<QString> shopLogoB64 = std::nullopt) const;
    // The settings' shop name and logo.
    CustomerDisplaySnapshot withShopBranding(const ShopSettings& settings) const;
};

class CustomerDisplayBridge {
public:
    virtual ~CustomerDisplayBridge() = default;
    // The last snapshot pushed (the idle snapshot at first).
    virtual CustomerDisplaySnapshot current() const = 0;
    // Makes it the current snapshot and sends it to the display.
    virtual void pushLean(CustomerDisplaySnapshot snapshot) = 0;
};

class UnavailableCustomerDisplayBridge : public CustomerDisplayBridge {
public:
    CustomerDisplaySnapshot current() const override { return {}; }
    void pushLean(CustomerDisplaySnapshot snapshot) override;
};

inline const platform::Provider<CustomerDisplayBridge> customerDisplayBridgeProvider{
    "customerDisplayBridge", [](platform::Ref&) -> std::unique_ptr<CustomerDisplayBridge> {
        return std::make_unique<UnavailableCustomerDisplayBridge>();
    }};

}  // namespace korvanta
