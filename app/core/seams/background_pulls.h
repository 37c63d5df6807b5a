#pragma once
// The shop's record families that a freshly opened session pulls from the
// cloud in the background. Their stores come with later modules; until then
// the cell answers one that has nothing to pull.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <utility>

#include "platform/state/provider_container.h"

namespace korvanta {

enum class BackgroundShopPull {
    members,
    taxBuyers,
    serviceContacts,
    shifts,
    expenses,
    afterSales,
    stockWithdraw,
    notifications,
    couriers,
    shelfOrder,
    categoryOrder,
};
// In the order the pulls start; the names are the pulls' log labels.
inline constexpr std::pair<BackgroundShopPull, const char*> kBackgroundShopPullNames[] = {
    {BackgroundShopPull::members, "members"},
    {BackgroundShopPull::taxBuyers, "taxBuyers"},
    {BackgroundShopPull::serviceContacts, "serviceContacts"},
    {BackgroundShopPull::shifts, "shifts"},
    {BackgroundShopPull::expenses, "expenses"},
    {BackgroundShopPull::afterSales, "afterSales"},
    {BackgroundShopPull::stockWithdraw, "stockWithdraw"},
    {BackgroundShopPull::notifications, "notifications"},
    {BackgroundShopPull::couriers, "couriers"},
    {BackgroundShopPull::shelfOrder, "shelfOrder"},
    {BackgroundShopPull::categoryOrder, "categoryOrder"},
};

class BackgroundShopPulls {
public:
    virtual ~BackgroundShopPulls() = default;
    // Merges one record family of the shop from the cloud into its local
    // store (the family's pullFromCloud). Fails only for that family.
    virtual QCoro::Task<void> pullFromCloud(BackgroundShopPull which, QString storeId) = 0;
};

class UnavailableBackgroundShopPulls : public BackgroundShopPulls {
public:
    QCoro::Task<void> pullFromCloud(BackgroundShopPull which, QString storeId) override;
};

inline const platform::Provider<BackgroundShopPulls> backgroundShopPullsProvider{
    "backgroundShopPulls", [](platform::Ref&) -> std::unique_ptr<BackgroundShopPulls> {
        return std::make_unique<UnavailableBackgroundShopPulls>();
    }};

}  // namespace korvanta
