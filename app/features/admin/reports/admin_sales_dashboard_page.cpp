/*
 * Puts the sales dashboard widget into a scrolling page with a title bar and a back button. The
 * dashboard goes into a padded column, the column into the scroll area, and that into the
 * workspace laid out on the page. Ownership passes down this chain of parents, so the stored
 * dashboard pointer is just a way to reach the widget.
 */
#include "app/features/admin/reports/admin_sales_dashboard_page.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/routing/route_table.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/reports/shop_sales_dashboard.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// The body's padding follows the window, so it is set on every resize.
class PaddedColumn : public QWidget {
public:
    // The child arrives without a parent; adding it to the layout makes this column its parent and
    // owner.
    explicit PaddedColumn(QWidget* child) {
        layout_ = new QVBoxLayout(this);
        layout_->addWidget(child);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        layout_->setContentsMargins(PosResponsive::pagePadding(this));
        QWidget::resizeEvent(event);
    }

private:
    QVBoxLayout* layout_;
};

}  // namespace

AdminSalesDashboardPage::AdminSalesDashboardPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), dashboard_(new ShopSalesDashboard(ctx)) {
    setObjectName(QStringLiteral("admin_sales_dashboard_page"));
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("sales_dashboard_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(new PaddedColumn(dashboard_));
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns this flag on. Otherwise the column would cover the
    // page colour set in the workspace options.
    scroll->widget()->setAutoFillBackground(false);

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    // Holds the engine and not the page, and asks for the router when pressed.
    bar.onBack = [&ctx] {
        ctx.providers().read(appRouterProvider).go(QStringLiteral("/admin/reports"));
    };
    auto* appBar = new PosChromeAppBar(QStringLiteral("รายงานการขาย"), bar);
    appBar->backButton()->button()->setToolTip(QStringLiteral("กลับไปรายงาน"));
    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::page);
    auto* workspace = new PosWorkspace(appBar, scroll, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);
}

void registerAdminSalesDashboardPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/reports/dashboard"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminSalesDashboardPage(engine);
                      });
}

}  // namespace korvanta
