#pragma once
// The two loaders the shop settings hydration calls, held in cells so a
// different loader (a test's, a slower cloud's) can take their place.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/session_records.h"
#include "app/domain/models/shop_settings.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// The session's shop profile (cloud first), or none. With
// requireCloudSuccess a cloud profile that cannot be read or written fails.
using ShopProfileLoader = std::function<QCoro::Task<std::optional<ShopSettings>>(
    StoreSession session, bool requireCloudSuccess)>;
// Brings the shop's receipt-coupon settings into the engine.
using ShopReceiptCouponLoader = std::function<QCoro::Task<void>(QString storeId)>;

std::shared_ptr<ShopProfileLoader> createShopProfileLoader(platform::Ref& ref);
std::shared_ptr<ShopReceiptCouponLoader> createShopReceiptCouponLoader(platform::Ref& ref);

inline const platform::Provider<ShopProfileLoader> shopProfileLoaderProvider{
    "shopProfileLoader", [](platform::Ref& ref) { return createShopProfileLoader(ref); }};

inline const platform::Provider<ShopReceiptCouponLoader> shopReceiptCouponLoaderProvider{
    "shopReceiptCouponLoader",
    [](platform::Ref& ref) { return createShopReceiptCouponLoader(ref); }};

}  // namespace korvanta
