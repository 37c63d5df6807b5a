#pragma once
// The boot page's background pulls: each record family goes to its store's
// pullFromCloud; a family whose store is not built yet only logs
// "BackgroundShopPulls not available yet: <family>".

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

#include "app/core/seams/background_pulls.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class ShopBackgroundPulls : public BackgroundShopPulls {
public:
    explicit ShopBackgroundPulls(platform::EngineContext& ctx) : ctx_(ctx) {}
    // The store's result is not looked at: its own pull logs a failure, and
    // the next pull or save of that store tries again.
    QCoro::Task<void> pullFromCloud(BackgroundShopPull which, QString storeId) override;

private:
    platform::EngineContext& ctx_;
};

inline const platform::Provider<BackgroundShopPulls> backgroundShopPullsProvider{
    "backgroundShopPulls", [](platform::Ref& ref) -> std::unique_ptr<BackgroundShopPulls> {
        return std::make_unique<ShopBackgroundPulls>(ref.engine());
    }};

}  // namespace korvanta
