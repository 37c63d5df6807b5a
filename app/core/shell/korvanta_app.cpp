/*
 * Builds the app's root widget: the router's navigator goes through the registered wrappers, then
 * into a notice host laid out without margins.
 */
#include "app/core/shell/korvanta_app.h"

#include "app/core/routing/app_router.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_theme.h"
#include "platform/state/engine_context.h"

#include <QVBoxLayout>

namespace korvanta {

void registerAppWrapper(platform::EngineContext& ctx, AppWrapper wrapper) {
    ctx.get<AppWrappers>().wrappers.push_back(std::move(wrapper));
}

KorvantaApp::KorvantaApp(platform::EngineContext& ctx, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("korvanta_app"));
    setWindowTitle(kTitle);
    PosTheme::applyTo(this);
    platform::Router& router = ctx.providers().read(appRouterProvider);
    QWidget* content = router.navigator();
    // Wrappers nest in order of registration: A then B gives B(A(navigator)). The list is read
    // once, so a wrapper registered after construction does not reach this widget.
    for (const AppWrapper& wrap : ctx.get<AppWrappers>().wrappers) content = wrap(ctx, content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosNoticeHost(content));
}

}  // namespace korvanta
