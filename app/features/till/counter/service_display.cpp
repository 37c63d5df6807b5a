/*
 * Builds the customer display's content for a service being entered and for the till's cart, and
 * closes the services screen. Both snapshot functions only compute from their arguments; the push
 * and restore functions read the current cells and send the result over the display bridge.
 * leaveServicesToTill restores the display and clears the overlay flag before it navigates, so a
 * failed navigation undoes neither. Work that must wait a turn goes through runAfterFrame, whose
 * timers belong to the engine and not to a page.
 */
#include "app/features/till/counter/service_display.h"

#include <QApplication>
#include <QWidget>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/till_cart.h"
#include "app/domain/models/cart_line.h"
#include "app/domain/models/cart_state.h"
#include "app/domain/models/money.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_money.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/navigator.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// One waiting call per slot; the engine service ends with the engine, so a
// call never outlives the cells it touches.
struct ServicesLaterTimers {
    explicit ServicesLaterTimers(platform::EngineContext& ctx)
        : overlayReset(ctx.timers()), notice(ctx.timers()) {}
    // Two timers and not one: addToCart leaves the services and then schedules its notice in the
    // same turn, so with a shared timer the notice would compete with the overlay reset.
    platform::ScopedTimer overlayReset;
    platform::ScopedTimer notice;
};

CustomerDisplayLine displayLine(const QString& name, double price) {
    CustomerDisplayLine line;
    line.name = name;
    line.qty = 1;
    line.listPrice = price;
    return line;
}

}  // namespace

void runAfterFrame(platform::EngineContext& ctx, ServicesLater slot, std::function<void()> fn) {
    auto& timers = ctx.get<ServicesLaterTimers>();
    platform::ScopedTimer& timer =
        slot == ServicesLater::overlayReset ? timers.overlayReset : timers.notice;
    timer.start(0, std::move(fn));
}

// With an amount of 500 and a charge of 20 before VAT, 1.40 VAT and 21.40 in total, the display
// gets three lines and a total of 521.40. The total uses the charge's total, so it agrees with the
// lines only while that equals the fee plus its VAT.
CustomerDisplaySnapshot serviceSnapshot(const ShopSettings& settings, const QString& detail,
                                        const QString& title, const ServiceDisplayArgs& args) {
    const ServiceFeeCharge charge =
        settings.serviceFees.charge(args.kind, args.fee, settings.vatRate);
    CustomerDisplaySnapshot s;
    s.mode = CustomerDisplayMode::service;
    if (args.amount > 0 || args.showBreakdown)
        s.lines.append(displayLine(args.amountLabel, args.amount));
    // An amount alone is enough to show the fee line, so a service with a fee of 0 says so to the
    // customer. The amount line has no such link to the fee: a fee without an amount shows alone
    // unless showBreakdown is set.
    if (args.fee > 0 || args.amount > 0 || args.showBreakdown)
        s.lines.append(displayLine(QStringLiteral("ค่าบริการ"), charge.beforeVat));
    if (charge.vat > 0) s.lines.append(displayLine(QStringLiteral("VAT ค่าบริการ"), charge.vat));
    const double total = money::roundSatang(args.amount + charge.total);
    s.totalHint = total;
    s.promoTotal = total;
    const QString d = detail.trimmed();
    // A detail of nothing but spaces gives the title alone, without an empty second line.
    s.message = d.isEmpty() ? title : title + u'\n' + d;
    s.shopName = settings.shopName;
    return s.withShopMoney(settings, total, charge.vat);
}

void pushServiceCustomerDisplay(platform::ProviderContainer& cells, const QString& detail,
                                const QString& title, const ServiceDisplayArgs& args) {
    cells.read(customerDisplayBridgeProvider)
        .pushLean(serviceSnapshot(cells.read(shopSettingsProvider), detail, title, args));
}

CustomerDisplaySnapshot tillSnapshotAfterServices(const CartState& cart,
                                                  const ShopSettings& settings,
                                                  double deliveryFee) {
    CustomerDisplaySnapshot s;
    s.shopName = settings.shopName;
    // An empty cart returns early with the welcome and zero money, so the delivery fee plays no
    // part in it.
    if (cart.lines.isEmpty()) {
        s.mode = CustomerDisplayMode::idle;
        s.totalHint = 0;
        s.message = QStringLiteral("ยินดีต้อนรับ");
        return s.withShopMoney(settings, 0);
    }
    s.mode = CustomerDisplayMode::cart;
    for (const CartLine& line : cart.lines) s.lines.append(CustomerDisplayLine::fromCart(line));
    const double total = cart.displayTotal();
    s.totalHint = total;
    s.promoTotal = total;
    // The hint and promo totals come from the cart's own display total, while the money rows are
    // worked out from the amount due, which also takes the delivery fee.
    return withTillMoney(s, cart, settings, tillAmountDue(cart, settings, deliveryFee));
}

void restoreCustomerDisplayAfterServices(platform::ProviderContainer& cells) {
    cells.read(customerDisplayBridgeProvider)
        .pushLean(tillSnapshotAfterServices(cells.read(tillCartProvider),
                                            cells.read(shopSettingsProvider),
                                            cells.read(deliveryFeeProvider)));
}

// The order matters. Navigator and router are found while context is still in place, and focus is
// dropped before the screen goes. The pointers are QPointers because clearing the flag can destroy
// what they point to; each is tested again just before use.
void leaveServicesToTill(QWidget* context, platform::EngineContext& ctx) {
    // Looked up first: clearing the overlay flag may take context away.
    QPointer<platform::Navigator> root = context ? platform::Navigator::rootOf(context) : nullptr;
    QPointer<platform::Router> router = context ? platform::Router::of(context) : nullptr;
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    platform::ProviderContainer& cells = ctx.providers();
    restoreCustomerDisplayAfterServices(cells);
    cells.set(shopServicesOverlayOpenProvider, false);
    runAfterFrame(ctx, ServicesLater::overlayReset, [&cells] {
        // Read before writing, so the cell is set again only if something turned the flag back on
        // in the meantime.
        if (cells.read(shopServicesOverlayOpenProvider))
            cells.set(shopServicesOverlayOpenProvider, false);
    });
    try {
        if (root && root->canPop()) root->pop();
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("services leave pop failed: ") +
                           platform::errorTypeName(e));
    }
    // A try block of its own, so a failed pop still lets the router go to the till.
    try {
        if (router) router->go(QStringLiteral("/till"));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("services leave go failed: ") +
                           platform::errorTypeName(e));
    }
}

}  // namespace korvanta
