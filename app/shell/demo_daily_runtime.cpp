/*
 * Puts a banner above the routed page and shows it only while the session cell holds a demo store.
 * The constructor lays out banner and page, listens to the session cell and creates the
 * controller, which receives the reset callback. Each session change runs refresh(), which reads
 * the cell again instead of keeping a copy. The registration function must run before KorvantaApp
 * is built, since the wrappers are applied there.
 */
#include "app/shell/demo_daily_runtime.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/pos_theme.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/system/demo_daily_runtime_controller.h"
#include "app/shell/korvanta_app.h"
#include "platform/state/engine_context.h"

namespace korvanta {

QString DemoDailyRuntime::bannerText() {
    return QStringLiteral("เดโม่ส่วนตัว · เก็บข้อมูลในเครื่อง · เข้าใหม่เริ่มต้นใหม่ · คืนค่า 00:00 น.");
}

DemoDailyRuntime::DemoDailyRuntime(platform::EngineContext& ctx, QWidget* child,
                                   std::function<void()> onReset, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("demo_daily_runtime"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    banner_ = new QLabel(bannerText(), this);
    banner_->setObjectName(QStringLiteral("demo_banner"));
    banner_->setAlignment(Qt::AlignCenter);
    banner_->setWordWrap(true);
    banner_->setContentsMargins(12, 6, 12, 6);
    banner_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    PosTheme::thai(PosTheme::color(PosColors::ink), 12, 600).applyTo(banner_);
    // A label paints its palette's Window colour only with auto fill on; without it the banner
    // colour would not show.
    banner_->setAutoFillBackground(true);
    QPalette pal = banner_->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kBannerColor));
    banner_->setPalette(pal);
    layout->addWidget(banner_);
    if (child) layout->addWidget(child, 1);

    ctx_.providers().listen(sessionProvider, this, [this] { refresh(); });
    controller_ = new DemoDailyRuntimeController(ctx, std::move(onReset), this);
    // Sets the first state, so a session restored before this frame was built has its banner at
    // once.
    refresh();
}

// Asks for the hidden flag, not isVisible(), so the answer is right even while the window around
// it is not on screen yet.
bool DemoDailyRuntime::isBannerShown() const { return !banner_->isHidden(); }

void DemoDailyRuntime::refresh() {
    const SessionPtr session = ctx_.providers().read(sessionProvider);
    banner_->setVisible(session && DemoShop::isDemo(session->storeId));
}

void registerDemoDailyRuntime(platform::EngineContext& ctx) {
    registerAppWrapper(ctx, [](platform::EngineContext& engine, QWidget* content) -> QWidget* {
        // The reset callback runs after this wrapper has returned, so it carries the engine's
        // address and looks the router up only when a reset happens.
        platform::EngineContext* e = &engine;
        return new DemoDailyRuntime(engine, content, [e] {
            e->providers().read(appRouterProvider).go(QStringLiteral("/boot"));
        });
    });
}

}  // namespace korvanta
