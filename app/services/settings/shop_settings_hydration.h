#pragma once
// Turning a shop session into the engine's ShopSettings, and saving settings
// edited on a settings screen. The published values live in the state cells
// (shopSettingsProvider, sessionProvider); nothing is kept here between runs.

#include <QCoro/QCoroTask>
#include <functional>

#include "app/domain/models/session_records.h"
#include "app/domain/models/shop_settings.h"
#include "app/services/auth/shop_auth_account.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// Loads the session's shop profile (cloud first), merges the local owner
// account's identity, settles the shop name, lays this device's printers and
// card reader over it, starts the till-number claim and the delivery-rate
// load, waits for the coupon settings, and publishes the result in
// shopSettingsProvider (and a renamed session in sessionProvider).
//
// After every wait it stops, publishing and writing nothing more, once the
// engine is ending, `authorize` answers false (or throws), or the session in
// sessionProvider is no longer the same shop and staff member; it then
// answers the settings built so far. A screen that may close passes its own
// liveness in `authorize`. Errors of the profile loader, the owner accounts,
// the staff reload and the session save end it with that error.
QCoro::Task<ShopSettings> hydrateShopSettings(platform::EngineContext& ctx, StoreSession session,
                                              std::function<bool()> authorize = {},
                                              bool requireCloudSuccess = false);

// Saves and publishes settings of the signed-in shop. False when there is
// no session, the settings belong to another shop, a staff member who is
// not the owner changed an owner field (or the logo), the shop's cloud
// profile document would be too large (nothing is written then), or the
// local save failed. An empty store id is saved under the session's shop.
// Throws the secure store's StateError when the token cannot be kept.
QCoro::Task<bool> persistShopSettings(platform::EngineContext& ctx, ShopSettings settings,
                                      bool logoChanged = false);

// The settings with the owner account's shop name, PromptPay fields and,
// when the settings carry no identity of their own, its address, phones,
// tax data and VAT and slip switches.
ShopSettings mergeShopIdentity(const ShopSettings& settings, const ShopAuthAccount& account);

// Whether next differs from current in a field only the owner may change;
// stops at the first difference.
bool ownerFieldsChanged(const ShopSettings& current, const ShopSettings& next);

}  // namespace korvanta
