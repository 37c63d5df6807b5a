#pragma once
// "/admin/reports/dashboard": the sales dashboard in a page frame whose
// back button goes to the reports hub. Object name of the scrolling body:
// "sales_dashboard_scroll".

#include <QWidget>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class ShopSalesDashboard;

class AdminSalesDashboardPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminSalesDashboardPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ShopSalesDashboard* dashboard() const { return dashboard_; }

private:
    ShopSalesDashboard* dashboard_;
};

void registerAdminSalesDashboardPage(platform::EngineContext& ctx);

}  // namespace korvanta
