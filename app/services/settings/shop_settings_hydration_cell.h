#pragma once
// Loading a session's shop settings into the settings cell at sign-in and
// boot, as a cell so that screen tests can put a stand-in in its place.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

#include "app/domain/models/session_records.h"
#include "app/domain/models/shop_settings.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// Answers false once the caller no longer wants the load to write.
using ShopSettingsAuthorize = std::function<bool()>;

class ShopSettingsHydration {
public:
    virtual ~ShopSettingsHydration() = default;
    // The settings loaded for the session (what it has when stopped early).
    virtual QCoro::Task<ShopSettings> hydrateShopSettings(StoreSession session,
                                                          ShopSettingsAuthorize authorize,
                                                          bool requireCloudSuccess) = 0;
};

// The engine's settings load (hydrateShopSettings of the settings module).
class EngineShopSettingsHydration : public ShopSettingsHydration {
public:
    explicit EngineShopSettingsHydration(platform::EngineContext& ctx) : ctx_(ctx) {}
    QCoro::Task<ShopSettings> hydrateShopSettings(StoreSession session,
                                                  ShopSettingsAuthorize authorize,
                                                  bool requireCloudSuccess) override;

private:
    platform::EngineContext& ctx_;
};

inline const platform::Provider<ShopSettingsHydration> shopSettingsHydrationProvider{
    "shopSettingsHydration", [](platform::Ref& ref) -> std::unique_ptr<ShopSettingsHydration> {
        return std::make_unique<EngineShopSettingsHydration>(ref.engine());
    }};

}  // namespace korvanta
