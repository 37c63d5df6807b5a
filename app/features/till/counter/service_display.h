#pragma once
// What the counter-services screen and its pages share: the service summary
// on the customer display, and the way out of the services back to the till
// with the till's cart (or the welcome) on the display again.

#include <QString>
#include <functional>

#include "app/domain/models/customer_display_snapshot.h"
#include "app/domain/models/service_fees.h"
#include "app/domain/models/shop_settings.h"

class QWidget;

namespace korvanta::platform {
class EngineContext;
class ProviderContainer;
}  // namespace korvanta::platform

namespace korvanta {

struct CartState;

// The named arguments of pushServiceCustomerDisplay.
struct ServiceDisplayArgs {
    double amount = 0;
    QString amountLabel = QStringLiteral("ยอด");
    double fee = 0;  // before the VAT split, baht
    ShopServiceKind kind = ShopServiceKind::transfer;
    // Shows the amount and fee lines even while both are 0.
    bool showBreakdown = false;
};

// The service summary: the amount, the fee and its VAT (each only where it
// counts), the title over the trimmed detail, the shop's money rows.
CustomerDisplaySnapshot serviceSnapshot(const ShopSettings& settings, const QString& detail,
                                        const QString& title, const ServiceDisplayArgs& args = {});
void pushServiceCustomerDisplay(platform::ProviderContainer& cells, const QString& detail,
                                const QString& title, const ServiceDisplayArgs& args = {});

// The welcome for an empty cart, else the cart with the till's own money
// (withTillMoney over tillAmountDue), as every other push of the cart.
CustomerDisplaySnapshot tillSnapshotAfterServices(const CartState& cart,
                                                  const ShopSettings& settings,
                                                  double deliveryFee = 0);
void restoreCustomerDisplayAfterServices(platform::ProviderContainer& cells);

// Closes the services: focus off, the till's display back, the overlay flag
// false (now and at the end of the frame, whatever set it meanwhile), the
// root navigator's top route popped, the router at "/till". The two
// navigation steps never fail towards the caller.
void leaveServicesToTill(QWidget* context, platform::EngineContext& ctx);

// Runs fn once on the next turn of the engine's timers; dropped when the
// engine ends first. Each slot keeps one waiting call.
enum class ServicesLater { overlayReset, notice };
void runAfterFrame(platform::EngineContext& ctx, ServicesLater slot, std::function<void()> fn);

}  // namespace korvanta
