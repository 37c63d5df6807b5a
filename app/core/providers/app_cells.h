#pragma once
// App-wide cells not tied to a store of their own. Their values live per
// engine, in the engine's provider container.

#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/session_records.h"
#include "app/domain/models/shop_settings.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using SessionPtr = std::shared_ptr<const StoreSession>;
using SuperAdminSessionPtr = std::shared_ptr<const SuperAdminSession>;

// The signed-in shop session; null when signed out. Identity tells two
// sessions apart, so every set notifies.
inline const platform::StateProvider<SessionPtr> sessionProvider{
    "session", [](platform::Ref&) { return SessionPtr(); }};

// The current shop's settings; the built-in defaults until hydrated.
inline const platform::StateProvider<ShopSettings> shopSettingsProvider{
    "shopSettings", [](platform::Ref&) { return ShopSettings{}; }};

// A one-shot Thai message for the till page; none when empty.
inline const platform::StateProvider<std::optional<QString>> tillFlashMessageProvider{
    "tillFlashMessage", [](platform::Ref&) { return std::optional<QString>(); }};

// A till function chosen elsewhere (the management hub) for the till to run.
inline const platform::StateProvider<std::optional<QString>> pendingTillMenuProvider{
    "pendingTillMenu", [](platform::Ref&) { return std::optional<QString>(); }};

inline const platform::StateProvider<bool> shopServicesOverlayOpenProvider{
    "shopServicesOverlayOpen", [](platform::Ref&) { return false; }};

// True once the signed-in shop's catalog is loaded.
inline const platform::StateProvider<bool> catalogReadyProvider{
    "catalogReady", [](platform::Ref&) { return false; }};

inline const platform::StateProvider<std::optional<QString>> catalogBootstrapErrorProvider{
    "catalogBootstrapError", [](platform::Ref&) { return std::optional<QString>(); }};

inline const platform::StateProvider<SuperAdminSessionPtr> superAdminSessionProvider{
    "superAdminSession", [](platform::Ref&) { return SuperAdminSessionPtr(); }};

}  // namespace korvanta
