/*
 * Shows a splash while the saved sessions are read, then swaps in the screen this launch asked
 * for. The constructor queues restore() on a timer; that detaches a coroutine which fills the
 * session cells and then calls becomeReady(), where the screen is built and ready() is emitted.
 * The cells are filled before the screen exists, so the app frame is built with the sessions in
 * place. A guarded pointer to the root goes along the whole chain, because the window may be
 * destroyed while a read is pending.
 */
#include "app/shell/session_bootstrap.h"

#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/brand_logo.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/notifications/system_notification_service.h"
#include "app/services/price_check/price_check_catalog_sync.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/settings/shop_settings_hydration_cell.h"
#include "app/shell/korvanta_app.h"
#include "app/shell/startup/app_main.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {
namespace {

// The parameters are copied into the coroutine frame, so the pointers themselves stay usable
// across waits. After a wait the root is checked before the engine's cells are touched again.
QCoro::Task<void> restoreStored(platform::EngineContext* ctx, QPointer<SessionBootstrap> root,
                                bool customerDisplayOnly) {
    auto& persistence = ctx->get<SessionPersistence>();
    const std::optional<StoreSession> session = co_await persistence.loadShop();
    if (!root) co_return;
    if (session) {
        ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(*session));
        // Detached, so the restore does not wait for notifications to warm up.
        platform::detach(SystemNotificationService::instance(*ctx).warmup(),
                         QStringLiteral("system notifications warmup"));
        if (customerDisplayOnly) {
            // The customer display waits for the shop's settings before it is shown; the callback
            // tells the hydration whether the root still exists.
            co_await ctx->providers()
                .read(shopSettingsHydrationProvider)
                .hydrateShopSettings(
                    *session, [root] { return !root.isNull(); }, false);
            if (!root) co_return;
        }
        // Without a loaded catalog the rules send the router through "/boot".
        ctx->providers().set(catalogReadyProvider, customerDisplayOnly);
    }
    // Runs whether or not a shop session was found, so both sessions can be restored in one
    // launch.
    if (!customerDisplayOnly) {
        const std::optional<SuperAdminSession> admin = co_await persistence.loadSuperAdmin();
        if (admin && root)
            ctx->providers().set(superAdminSessionProvider,
                                 std::make_shared<const SuperAdminSession>(*admin));
    }
}

QCoro::Task<void> restoreSessions(platform::EngineContext* ctx, QPointer<SessionBootstrap> root,
                                  bool customerDisplayOnly, std::function<void()> done) {
    // A failed restore is logged here and does not end this coroutine, so done() still runs and
    // the splash gives way to the app.
    co_await platform::awaitLogged(restoreStored(ctx, root, customerDisplayOnly),
                                   QStringLiteral("session restore"));
    if (root) done();
}

}  // namespace

SessionBootstrap::SessionBootstrap(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("session_bootstrap"));
    // Must be set before splash() is called below, which picks its name, colour and content by
    // this flag.
    customerDisplayOnly_ = isCustomerDisplayLaunch(ctx_);
    setWindowTitle(customerDisplayOnly_ ? kCustomerDisplayTitle : KorvantaApp::kTitle);
    PosTheme::applyTo(this);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(splash());
    // Started on the next turn, so whoever made the root can listen to ready().
    QPointer<SessionBootstrap> self(this);
    ctx_.timers().singleShot(0, [self] {
        if (self) self->restore();
    });
}

SessionBootstrap::~SessionBootstrap() = default;

QWidget* SessionBootstrap::splash() {
    auto* page = new QWidget;
    page->setObjectName(customerDisplayOnly_ ? QStringLiteral("customer_display_splash")
                                             : QStringLiteral("session_splash"));
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window,
                 customerDisplayOnly_ ? QColor::fromRgba(kCustomerDisplayRed) : QColor(Qt::white));
    page->setPalette(pal);
    auto* column = new QVBoxLayout(page);
    column->addStretch();
    if (customerDisplayOnly_) {
        column->addWidget(new PosSpinner(Qt::white, 28), 0, Qt::AlignCenter);
    } else {
        column->addWidget(new BrandLogo(96, BrandLogo::kLogoAsset), 0, Qt::AlignCenter);
        column->addSpacing(20);
        column->addWidget(new PosSpinner(PosTheme::color(PosColors::crimson), 24), 0,
                          Qt::AlignCenter);
    }
    column->addStretch();
    return page;
}

void SessionBootstrap::restore() {
    QPointer<SessionBootstrap> self(this);
    // The guarded pointer is passed twice: the coroutine tests it between steps, and the callback
    // tests it again before calling into the root.
    platform::detach(restoreSessions(&ctx_, self, customerDisplayOnly_,
                                     [self] {
                                         if (self) self->becomeReady();
                                     }),
                     QStringLiteral("session restore"));
}

void SessionBootstrap::becomeReady() {
    // A second call would build another app frame over the first, so only the first one gets past
    // here. The flag is set before the build, and isReady() is already true for whoever handles
    // ready().
    if (ready_) return;
    ready_ = true;
    QWidget* shown = nullptr;
    if (customerDisplayOnly_) {
        shown = customerDisplayRoot(ctx_);
    } else {
        // Built without a parent; adding it to the stack below gives it one. The catalog sync is a
        // child of the frame and is destroyed with it.
        shown = new KorvantaApp(ctx_);
        // Keeps the public price-check catalog in step while the app is shown.
        new PriceCheckCatalogSync(ctx_, shown);
    }
    stack_->addWidget(shown);
    stack_->setCurrentWidget(shown);
    // The splash was added first and so holds index 0. It is taken out only after the new screen
    // is current, so the stack is never left without a page; deleteLater() puts its destruction
    // off until control is back in the event loop.
    if (QWidget* old = stack_->widget(0); old != shown) {
        stack_->removeWidget(old);
        old->deleteLater();
    }
    Q_EMIT ready();
}

}  // namespace korvanta
