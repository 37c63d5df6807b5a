#pragma once
// The shop's record families that a freshly opened session pulls from the
// cloud in the background. The cell that answers the pulls lives with the
// stores (app/services/sync/background_shop_pulls.h).

#include <QCoro/QCoroTask>
#include <QString>
#include <utility>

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

}  // namespace korvanta
