#pragma once
// "/admin/reports/shop-services": counter services of the report period,
// apart from goods sales and tax, with kind chips, a search, totals, one
// lazily painted card per bill and the CSV of what the filters leave.
//
// One scrolling body ("services_list"): the header ("services_header":
// "services_search", "services_chip_all", "services_chip_<kind>", the tiles,
// "services_heading"), the bill cards (model "services_rows") and
// "services_empty"; "services_export" in the app bar.

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/services/reports/report_computation.h"
#include "app/services/reports/shop_service_report.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosAppBarIconButton;
class PosChip;
class ServiceRowModel;
class ReportSectionList;
class ReportStatTile;

class AdminShopServicesReportPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminShopServicesReportPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~AdminShopServicesReportPage() override;

    // Null until the first figures land.
    const std::shared_ptr<const ShopServiceFigures>& figures() const { return figures_.value(); }
    void setKindFilter(std::optional<ShopServiceKind> kind);
    QLineEdit* searchField() const { return search_; }
    // The page's scrolling body; its section 1 holds the bill cards.
    ReportSectionList* listView() const { return list_; }
    static constexpr int kRowSection = 1;
    QCoro::Task<void> exportRows();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void inputsChanged();
    void show(const ShopServiceFigures& f);

    platform::EngineContext* ctx_;
    std::optional<ShopServiceKind> kind_;
    ReportComputation<ShopServiceFigures> figures_;

    QVBoxLayout* column_ = nullptr;
    QList<PosChip*> chips_;  // all, then kShopServiceKindOrder
    QLineEdit* search_ = nullptr;
    QList<ReportStatTile*> totals_;   // four
    QList<ReportStatTile*> perKind_;  // three
    QLabel* heading_ = nullptr;
    ReportSectionList* list_ = nullptr;
    ServiceRowModel* model_ = nullptr;
    QLabel* empty_ = nullptr;
};

void registerAdminShopServicesReportPage(platform::EngineContext& ctx);

}  // namespace korvanta
