#pragma once
// "/admin/reports": the entry of the reports, a banner and thirty tiles that
// push the report screens and the tax pages beside them, with a refresh
// that reloads the cloud data behind the reports.
// Object names: "admin_reports_page", "reports_refresh", the dashboard tile
// "reports_sales_dashboard", the others "reports_tile_<n>".

#include <QList>
#include <QString>
#include <QWidget>

#include "app/core/ui/material_icons.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class AdminHubTile;
class AdminHubTileGrid;

void registerAdminReportsPage(platform::EngineContext& ctx);

struct ReportsHubEntry {
    MaterialIcon icon;
    QString title;
    QString subtitle;
    QString route;
};
// The tiles in display order: the same for every session and every shop.
const QList<ReportsHubEntry>& reportsHubEntries();

class AdminReportsPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminReportsPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    const QList<AdminHubTile*>& tiles() const { return tiles_; }
    AdminHubTileGrid* grid() const { return grid_; }
    // Drops the loaded supplement and reloads the period's sales.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    platform::EngineContext* ctx_;
    QWidget* body_ = nullptr;
    AdminHubTileGrid* grid_ = nullptr;
    QList<AdminHubTile*> tiles_;
};

}  // namespace korvanta
