/*
 * Walks the running window through a chain of waits and writes what it finally shows to a PNG. The
 * coroutine waits for the root widget, signs into the demo shop if asked, polls until the catalog
 * is loaded, navigates, lets the page settle and then grabs the widget. The exit code starts as
 * failure and turns to 0 once the image has been saved. Exceptions from the steps meet in one
 * handler, after which the program still exits.
 */
#include "host/screenshot.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QImage>
#include <QPointer>
#include <cstdio>

#include "app/core/providers/app_cells.h"
#include "app/features/auth/login_flows.h"
#include "app/services/routing/app_router_cell.h"
#include "app/shell/session_bootstrap.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {
namespace {
constexpr qint64 kReadyLimitMs = 20000;
constexpr qint64 kPollMs = 50;

// Wraps the signal wait in a task, the form withTimeout is given.
QCoro::Task<void> readyOf(SessionBootstrap* root) {
    co_await qCoro(root, &SessionBootstrap::ready);
}
}  // namespace

QCoro::Task<void> takeScreenshot(platform::EngineContext& ctx, SessionBootstrap* root,
                                 ScreenshotRequest request) {
    // The widget can be destroyed during a wait, so it is checked again through this pointer after
    // each one.
    QPointer<SessionBootstrap> guard(root);
    int code = 1;
    try {
        // A signal sent before the wait began would be missed, so the state is asked first.
        if (!root->isReady())
            co_await platform::withTimeout(ctx.timers(), readyOf(root), kReadyLimitMs);
        if (guard && request.demo && !guard->isCustomerDisplayOnly()) {
            const bool signedIn = co_await signInDemoForTools(ctx);
            if (!signedIn) throw platform::StateError(QStringLiteral("demo sign-in failed"));
        }
        // The access rules send a signed-in shop (the demo one or a restored
        // session) through "/boot" until its catalog is loaded.
        if (guard && !guard->isCustomerDisplayOnly() && ctx.providers().read(sessionProvider))
            for (qint64 waited = 0; !ctx.providers().read(catalogReadyProvider);
                 waited += kPollMs) {
                // The count adds up the requested delays, not clock time: with 50 ms steps the
                // throw comes at 20050, after 401 waits.
                if (waited > kReadyLimitMs)
                    throw platform::StateError(QStringLiteral("boot did not finish"));
                co_await platform::delay(ctx.timers(), kPollMs);
            }
        if (guard && !guard->isCustomerDisplayOnly())
            ctx.providers().read(appRouterProvider).go(request.route);
        co_await platform::delay(ctx.timers(), request.settleMs);
        if (guard) {
            // Read after settling, so the printed route is the one really shown, which may differ
            // from the requested one.
            const QString shown = guard->isCustomerDisplayOnly()
                                      ? QStringLiteral("/customer-display")
                                      : ctx.providers().read(appRouterProvider).location();
            if (guard->grab().toImage().save(request.file, "PNG")) {
                std::printf("%s -> %s\n", shown.toUtf8().constData(),
                            request.file.toUtf8().constData());
                code = 0;
            } else {
                std::fprintf(stderr, "could not write %s\n", request.file.toUtf8().constData());
            }
        }
    } catch (const std::exception& e) {
        // The message may quote stored data (a damaged record): the type only.
        std::fprintf(stderr, "screenshot failed (%s)\n",
                     platform::errorTypeName(e).toUtf8().constData());
    }
    QCoreApplication::exit(code);
}

}  // namespace korvanta
