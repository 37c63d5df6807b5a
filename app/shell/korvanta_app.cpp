/*
 * Builds the main window's content by nesting the router's navigator in the registered wrappers
 * and then in the notice host. The wrappers are read once, in the constructor, so one registered
 * later does not reach an app already built.
 */
#include "app/shell/korvanta_app.h"

#include <QVBoxLayout>

#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_theme.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/state/engine_context.h"

namespace korvanta {

void registerAppWrapper(platform::EngineContext& ctx, AppWrapper wrapper) {
    ctx.get<AppWrappers>().wrappers.push_back(std::move(wrapper));
}

KorvantaApp::KorvantaApp(platform::EngineContext& ctx, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("korvanta_app"));
    setWindowTitle(kTitle);
    PosTheme::applyTo(this);
    platform::Router& router = ctx.providers().read(appRouterProvider);
    backGuard_ = std::make_unique<PosKeyboardNavigatorObserver>();
    backGuard_->observe(*router.navigator());
    QWidget* content = router.navigator();
    // Each wrapper gets the result of the one before it: the first registered sits right around
    // the navigator, the last lies outermost.
    for (const AppWrapper& wrap : ctx.get<AppWrappers>().wrappers) content = wrap(ctx, content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosNoticeHost(content));
}

// The router outlives the app frame: the guard leaves its navigator first.
KorvantaApp::~KorvantaApp() = default;

}  // namespace korvanta
