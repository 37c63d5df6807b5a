/*
 * Runs the start-up steps of the main engine and of the customer display engine, and builds the
 * customer display's screen. Both start-ups finish the preference migration before they set up
 * fonts and locale. customerDisplayRoot() needs no router: it takes its page straight from the
 * engine's page registry, so the page has to be registered beforehand.
 */
#include "app/shell/startup/app_main.h"

#include <QLocale>
#include <QVBoxLayout>
#include <QWidget>

#include "app/core/cloud_bootstrap.h"
#include "app/core/routing/route_table.h"
#include "app/core/shop_server_session.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/customer_display/customer_display_page.h"
#include "app/features/customer_display/device_shop_settings.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/payments/edc/edc_charge_service.h"
#include "app/shell/startup/prefs_migration.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {
namespace {

constexpr const char* kCustomerDisplayPath = "/customer-display";

// The default locale belongs to the process, not to an engine; it applies to QLocale objects
// default-constructed after this call.
void useThaiFormatting() { QLocale::setDefault(QLocale(QLocale::Thai, QLocale::Thailand)); }

}  // namespace

QCoro::Task<void> startMainEngine(platform::EngineContext& ctx) {
    // Awaited first, so the later steps find migrated values under the current prefix.
    co_await PrefsBrandMigration::migrateIfNeeded(ctx);
    bootstrapEdcTerminals(ctx);
    registerBundledFonts();
    useThaiFormatting();
    // A failure here is logged and start-up goes on to the watch below.
    co_await platform::awaitLogged(initializeCloud(ctx), QStringLiteral("cloud start"));
    // A revoked till learns it on its first call and runs local-only.
    ShopServer::watch(ctx);
}

QCoro::Task<void> startCustomerDisplayEngine(platform::EngineContext& ctx) {
    // Before any cell is read: this engine's bridge shows, never pushes.
    markCustomerDisplayEngine(ctx);
    co_await PrefsBrandMigration::migrateIfNeeded(ctx);
    registerBundledFonts();
    useThaiFormatting();
    registerCustomerDisplayPage(ctx);
    // The shop profile this device holds, without a session of its own.
    followDeviceShopSettings(ctx);
}

QWidget* customerDisplayRoot(platform::EngineContext& ctx, QWidget* parent) {
    auto* root = new QWidget(parent);
    root->setObjectName(QStringLiteral("customer_display_root"));
    PosTheme::applyTo(root);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    // No router fills in the state here, so location, path, matched location and pattern are all
    // set to the one fixed path, which has no parameters.
    platform::RouterState state;
    state.location = QString::fromLatin1(kCustomerDisplayPath);
    state.path = state.matchedLocation = state.pattern = state.location;
    // Null when nothing is registered under this path; the not-found page is then shown in place
    // of an empty window.
    const RoutePageBuilder* page = ctx.get<RoutePageRegistry>().page(state.pattern);
    layout->addWidget(page ? (*page)(ctx, state)
                           : notFoundPage(state, QStringLiteral("CustomerDisplayPage")));
    return root;
}

}  // namespace korvanta
