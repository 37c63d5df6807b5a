/*
 * Builds the reports hub: a banner, a heading and a grid of tiles that lead to the report routes.
 * The tile list is made once, from fixed entries around a run generated out of
 * kShopReportKindNames, and the constructor turns it into tiles in the same order. Show and resize
 * events just renew the padding. The app bar's refresh button drops the loaded supplement and
 * starts a reload of the sales, without waiting for it.
 */
#include "app/features/admin/reports/admin_reports_page.h"

#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/core/routing/route_table.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/report_kit.h"
#include "app/features/admin/hub/admin_hub_tile.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/report_supplement.h"
#include "app/services/reports/shop_reports.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/async/async.h"
#include "platform/router/route.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr auto kReturnIcon = MaterialIcon(0xE860);    // assignment_return
constexpr auto kInsightsIcon = MaterialIcon(0xF092);  // insights
constexpr auto kPhoneIcon = MaterialIcon(0xE324);     // phone_android
constexpr auto kTicketIcon = MaterialIcon(0xE638);    // confirmation_number
constexpr auto kContactsIcon = MaterialIcon(0xE0BA);  // contacts
constexpr auto kBankIcon = MaterialIcon(0xE84F);      // account_balance
constexpr auto kReceiptIcon = MaterialIcon(0xE8B0);   // receipt
constexpr auto kLinkIcon = MaterialIcon(0xE157);      // link
constexpr auto kStockIcon = MaterialIcon(0xE1A1);     // inventory_2
constexpr auto kPeopleIcon = MaterialIcon(0xE7FB);    // people
constexpr auto kSheetIcon = MaterialIcon(0xF071);     // summarize

// Kinds that have no case of their own get the sheet icon. Because of the default, the compiler
// gives no word about a newly added kind.
MaterialIcon kindIcon(ShopReportKind kind) {
    switch (kind) {
        case ShopReportKind::products:
        case ShopReportKind::categories:
        case ShopReportKind::stock:
        case ShopReportKind::withdrawals:
            return kStockIcon;
        case ShopReportKind::staff:
        case ShopReportKind::members:
        case ShopReportKind::points:
        case ShopReportKind::credit:
            return kPeopleIcon;
        case ShopReportKind::shifts:
        case ShopReportKind::cashMoves:
            return MaterialIcon::schedule;
        case ShopReportKind::payments:
        case ShopReportKind::expenses:
        case ShopReportKind::purchaseTax:
            return MaterialIcon::payments;
        default:
            return kSheetIcon;
    }
}

// The order here is the order on screen and also decides the tiles' object names. The dashboard
// must stay first, since the constructor names tile 0 after it. An entry put in the middle
// renumbers those behind it: the first generated tile is reports_tile_2 because two fixed ones
// precede it.
QList<ReportsHubEntry> buildEntries() {
    QList<ReportsHubEntry> out{
        {MaterialIcon::dashboard, QStringLiteral("แดชบอร์ดการขาย"),
         QStringLiteral("ยอดขาย · กำไร · สินค้าขายดี · ช่องทางชำระเงิน"),
         QStringLiteral("/admin/reports/dashboard")},
        {kReturnIcon, QStringLiteral("สรุปยกเลิกสินค้า / ใบลดหนี้"),
         QStringLiteral("ยกเลิกทั้งบิล · คืนรายสินค้า · ยอดลดหนี้ · VAT ที่ลด"),
         QStringLiteral("/admin/reports/adjustment-summary")},
    };
    // The after-sales table keeps its route but never gets a tile.
    for (const auto& [kind, name] : kShopReportKindNames) {
        if (kind == ShopReportKind::afterSales) continue;
        // The route ends in the table's Latin-1 name and not in the Thai title, so a title can be
        // reworded without moving its page. Stock has a subtitle of its own because it shows
        // current levels as well as sales by date.
        out.append({kindIcon(kind), shopReportKindTitle(kind),
                    kind == ShopReportKind::stock
                        ? QStringLiteral("คงเหลือปัจจุบัน · จำนวนขายตามวันที่")
                        : QStringLiteral("เลือกวัน/ช่วงวันที่ · ค้นหา · Export CSV"),
                    QStringLiteral("/admin/reports/detail/") + QString::fromLatin1(name)});
    }
    out.append({
        {MaterialIcon::barChart, QStringLiteral("รายงานยอดขาย"),
         QStringLiteral("ยอดขายสินค้า · ไม่รวมบริการหน้าร้าน"), QStringLiteral("/admin/reports/sales")},
        {kInsightsIcon, QStringLiteral("สรุปยอดขาย · ต้นทุน · กำไร"),
         QStringLiteral("สินค้าเท่านั้น · ไม่รวมเติมเงิน/โอน/ชำระบิล"),
         QStringLiteral("/admin/reports/profit")},
        {kPhoneIcon, QStringLiteral("รายงานบริการหน้าร้าน"),
         QStringLiteral("เติมเงิน · โอนเงิน · ชำระบิล · ค่าบริการ · Export CSV"),
         QStringLiteral("/admin/reports/shop-services")},
        {kTicketIcon, QStringLiteral("รายงานคูปอง"),
         QStringLiteral("ทั้งหมด · ใช้ได้ · ใช้แล้ว · หมดอายุ · Export CSV"),
         QStringLiteral("/admin/reports/coupons")},
        {kContactsIcon, QStringLiteral("สมุดผู้ติดต่อบริการ"),
         QStringLiteral("ลูกค้าโอนเงิน · เติมเงิน · ชำระบิล"), QStringLiteral("/admin/service-contacts")},
        {kBankIcon, QStringLiteral("สรุปรายงานภาษีขาย"),
         QStringLiteral("สำหรับยื่นภาษี · ไม่รวมบริการหน้าร้าน"),
         QStringLiteral("/admin/reports/sales-tax")},
        {kReceiptIcon, QStringLiteral("บันทึกภาษีซื้อ"), QStringLiteral("ใบกำกับภาษีซื้อ / Export CSV"),
         QStringLiteral("/admin/purchase-tax")},
        {kLinkIcon, QStringLiteral("แชร์ข้อมูลภาษีให้บัญชี"),
         QStringLiteral("ลิงก์ + รหัสผ่าน · กำหนดวันส่ง/หมดอายุ · ลบลิงก์ได้"),
         QStringLiteral("/admin/reports/share-tax")},
        {MaterialIcon::badge, QStringLiteral("ผู้ขอใบกำกับภาษี"),
         QStringLiteral("สมุดรายชื่อ · พิมพ์เลขผู้เสียภาษีแล้วดึงข้อมูลอัตโนมัติ"),
         QStringLiteral("/admin/tax-buyers")},
    });
    return out;
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The titles are fixed from that call on.
const QList<ReportsHubEntry>& reportsHubEntries() {
    static const QList<ReportsHubEntry> entries = buildEntries();
    return entries;
}

void registerAdminReportsPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/reports"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminReportsPage(engine);
                      });
}

AdminReportsPage::AdminReportsPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("admin_reports_page"));
    // Has no parent until the scroll area takes it over in setWidget(); the children made before
    // that already belong to it.
    body_ = new QWidget;
    auto* column = new QVBoxLayout(body_);
    column->setSpacing(16);
    column->addWidget(new ReportIntro(QStringLiteral("รายงานของร้าน"),
                                      QStringLiteral("ติดตามยอดขาย สินค้า สมาชิก และภาษีในที่เดียว"),
                                      kInsightsIcon, body_));
    auto* heading = new QLabel(QStringLiteral("เลือกประเภทรายงาน"), body_);
    heading->setObjectName(QStringLiteral("reports_heading"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 17, 800).applyTo(heading);
    column->addWidget(heading);

    const QList<ReportsHubEntry>& entries = reportsHubEntries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ReportsHubEntry& e = entries[i];
        // The route is copied into the tile's callback, while the engine is held by reference and
        // so has to outlive the page. The router is looked up at the tap, not when the tile is
        // built.
        auto* tile = new AdminHubTile(
            e.icon, e.title, e.subtitle,
            [&ctx, route = e.route] { (void)ctx.providers().read(appRouterProvider).push(route); },
            e.route);
        // The number is the position in the whole list, so the names run from reports_tile_1 and
        // there is no reports_tile_0.
        tile->setObjectName(i == 0 ? QStringLiteral("reports_sales_dashboard")
                                   : QStringLiteral("reports_tile_%1").arg(i));
        tiles_.append(tile);
    }
    grid_ = new AdminHubTileGrid(tiles_, 3, std::nullopt, body_);
    column->addWidget(grid_);
    // Takes the spare height of a tall window, which would otherwise be shared out among the
    // banner, the heading and the grid.
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("reports_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body_);
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget() switches autoFillBackground on for its widget, so this has to come
    // after it. Set earlier, it would be undone and the body would paint over the background
    // behind it.
    body_->setAutoFillBackground(false);

    auto* refreshButton = new PosAppBarIconButton(
        MaterialIcon::refresh, [this] { refresh(); }, QStringLiteral("รีเฟรชประวัติขาย"));
    refreshButton->setObjectName(QStringLiteral("reports_refresh"));
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    // Looks the router up at the moment of the press, as the tiles do.
    bar.onBack = [&ctx] { ctx.providers().read(appRouterProvider).go(QStringLiteral("/admin")); };
    bar.actions = {refreshButton};
    auto* workspace = new PosWorkspace(new PosChromeAppBar(QStringLiteral("รายงาน"), bar), scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);
}

void AdminReportsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Set on show as well as on resize, because a page that becomes visible without a change of
    // size gets no resize event.
    body_->layout()->setContentsMargins(PosResponsive::pagePadding(this));
}

// Relies on body_ having its layout, which the constructor installs before the page itself is laid
// out.
void AdminReportsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    body_->layout()->setContentsMargins(PosResponsive::pagePadding(this));
}

// Returns before the new figures are there. The detached reload is given no pointer to this page,
// so leaving the hub in the meantime does no harm to it.
void AdminReportsPage::refresh() {
    // The two steps differ: the supplement is merely marked invalid, while the sales source is
    // told to load at once.
    platform::ProviderContainer& providers = ctx_->providers();
    // A supplement nobody has read yet loads fresh on its first read anyway.
    if (providers.exists(reportSupplementProvider))
        providers.notifier(reportSupplementProvider).invalidate();
    // The source ignores this while a load of its own is running.
    platform::detach(providers.read(periodReportSalesSourceProvider).refresh(),
                     QStringLiteral("report sales refresh"));
}

}  // namespace korvanta
