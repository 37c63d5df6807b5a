/*
 * Opens the reports hub through the real router and checks its tiles, its column layout and its
 * refresh. The fixture registers the pages, sets an owner session and a month, and replaces the
 * sales loader with a slow one that counts its calls. `open()` then shows the navigator and goes
 * to the hub's route. Cells are filled before that, so the page finds them at once. The refresh
 * test relies on virtual time to catch a load while it is still running.
 */
#include "app/features/admin/reports/admin_reports_page.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/routing/route_table.h"
#include "app/features/admin/hub/admin_hub_tile.h"
#include "app/features/admin/hub/admin_page.h"
#include "app/features/admin/reports/admin_shop_report_page.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/report_supplement.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/async/async.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/json/json.h"
#include "platform/router/router.h"
#include "support/screen_test.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShop = QStringLiteral("0812345678");

class ReportsHubTest : public ScreenTest {
public:
    // The shop report page is registered as well, because one test taps a tile and lands there.
    void SetUp() override {
        ScreenTest::SetUp();
        registerManagementHub(*engine.ctx);
        registerAdminReportsPage(*engine.ctx);
        registerAdminShopReportPage(*engine.ctx);
        StoreSession s;
        s.storeId = kShop;
        s.staffId = QStringLiteral("s1");
        s.isAdmin = true;
        s.staffRole = StaffRole::owner;
        cells().set(catalogReadyProvider, true);
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        cells().set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 6, 1)));
        // Each period load takes 500 ms of virtual time.
        cells().set(
            reportSalesLoaderProvider,
            ReportSalesRangeLoader([this](QString, std::optional<QDate> start,
                                          std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                // Counted when a load starts, before the delay, so a load still running is already
                // included. Loads without a start date are left out of the count.
                if (start) ++periodLoads;
                co_await delay(engine.time, 500);
                co_return QList<Sale>{};
            }));
    }
    void TearDown() override {
        // `router` is null if a test never called `open()`. The navigator is hidden before the
        // base class takes the engine down.
        if (router) router->navigator()->hide();
        ScreenTest::TearDown();
    }
    ProviderContainer& cells() { return engine.ctx->providers(); }

    // Returns null if the hub is not on the current route, so callers assert on the result before
    // using it.
    AdminReportsPage* open(int w = 1280, int h = 800) {
        router = &cells().read(appRouterProvider);
        engine.ctx->attachTo(router->navigator());
        PosTheme::applyTo(router->navigator());
        router->navigator()->resize(w, h);
        router->navigator()->show();
        router->go(QStringLiteral("/admin/reports"));
        runFor(50);
        QWidget* top = router->currentPage();
        // The route's widget may be the page itself or a wrapper around it, so both are tried.
        auto* page = qobject_cast<AdminReportsPage*>(top);
        if (!page && top) page = top->findChild<AdminReportsPage*>();
        return page;
    }

    // Not owned here: it points at the router held by the provider container.
    Router* router = nullptr;
    int periodLoads = 0;
};

TEST_F(ReportsHubTest, ThirtyTilesInTheirOrderEachOpeningItsRoute) {
    AdminReportsPage* page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(router->location(), "/admin/reports");
    // Title and route in display order. The order is part of the check, and some tiles lead to
    // routes outside `/admin/reports`.
    const QList<QPair<QString, QString>> expected = {
        {"แดชบอร์ดการขาย", "/admin/reports/dashboard"},
        {"สรุปยกเลิกสินค้า / ใบลดหนี้", "/admin/reports/adjustment-summary"},
        {"ยอดขายรายวัน", "/admin/reports/detail/daily"},
        {"ใบเสร็จและรายการขาย", "/admin/reports/detail/receipts"},
        {"สินค้าขายดี", "/admin/reports/detail/products"},
        {"ยอดขายตามหมวดหมู่", "/admin/reports/detail/categories"},
        {"ช่องทางชำระเงิน", "/admin/reports/detail/payments"},
        {"ยอดขายตามพนักงาน", "/admin/reports/detail/staff"},
        {"การซื้อของสมาชิก", "/admin/reports/detail/members"},
        {"ยอดคงเหลือสมาชิกปัจจุบัน", "/admin/reports/detail/memberBalances"},
        {"สินค้าหมดอายุตามวันที่", "/admin/reports/detail/expiry"},
        {"ประวัติแต้มสมาชิก", "/admin/reports/detail/points"},
        {"ประวัติเงินเซนต์", "/admin/reports/detail/credit"},
        {"ค่าใช้จ่าย", "/admin/reports/detail/expenses"},
        {"ภาษีซื้อ", "/admin/reports/detail/purchaseTax"},
        {"เปิดและปิดกะ", "/admin/reports/detail/shifts"},
        {"เงินเข้าและเบิกออกจากลิ้นชัก", "/admin/reports/detail/cashMoves"},
        {"เบิกสินค้าและของเสีย", "/admin/reports/detail/withdrawals"},
        {"บิลยกเลิก", "/admin/reports/detail/cancellations"},
        {"การจัดส่งและค่าคอมมิชชั่น", "/admin/reports/detail/delivery"},
        {"สต็อกคงเหลือปัจจุบัน", "/admin/reports/detail/stock"},
        {"รายงานยอดขาย", "/admin/reports/sales"},
        {"สรุปยอดขาย · ต้นทุน · กำไร", "/admin/reports/profit"},
        {"รายงานบริการหน้าร้าน", "/admin/reports/shop-services"},
        {"รายงานคูปอง", "/admin/reports/coupons"},
        {"สมุดผู้ติดต่อบริการ", "/admin/service-contacts"},
        {"สรุปรายงานภาษีขาย", "/admin/reports/sales-tax"},
        {"บันทึกภาษีซื้อ", "/admin/purchase-tax"},
        {"แชร์ข้อมูลภาษีให้บัญชี", "/admin/reports/share-tax"},
        {"ผู้ขอใบกำกับภาษี", "/admin/tax-buyers"},
    };
    const QList<AdminHubTile*>& tiles = page->tiles();
    ASSERT_EQ(tiles.size(), 30);
    EXPECT_EQ(page->grid()->tiles().size(), 30);
    AdminHubTile* cancellations = nullptr;
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tiles[i]->title(), expected[i].first);
        EXPECT_EQ(tiles[i]->route(), expected[i].second);
        EXPECT_NE(tiles[i]->title(), "บริการหลังการขาย");
        // Tiles 2 to 20 are the ones under `/admin/reports/detail/`. They share one subtitle
        // except the last, stock, which shows the current balance and says so.
        if (i >= 2 && i <= 20)
            EXPECT_EQ(tiles[i]->subtitle(), i == 20 ? "คงเหลือปัจจุบัน · จำนวนขายตามวันที่"
                                                    : "เลือกวัน/ช่วงวันที่ · ค้นหา · Export CSV");
        // Remembered by title rather than by index, for the tap after the loop.
        if (tiles[i]->title() == "บิลยกเลิก") cancellations = tiles[i];
    }
    EXPECT_EQ(tiles[0]->objectName(), "reports_sales_dashboard");
    EXPECT_EQ(tiles[29]->subtitle(), "สมุดรายชื่อ · พิมพ์เลขผู้เสียภาษีแล้วดึงข้อมูลอัตโนมัติ");

    ASSERT_NE(cancellations, nullptr);
    cancellations->tap();
    runFor(50);
    EXPECT_EQ(router->location(), "/admin/reports/detail/cancellations");
    QWidget* top = router->currentPage();
    // The same lookup as in `open()`: the table may be wrapped by another widget.
    auto* table = qobject_cast<AdminShopReportPage*>(top);
    if (!table && top) table = top->findChild<AdminShopReportPage*>();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->kind(), ShopReportKind::cancellations);
    // Pushed: going back returns to the hub.
    router->pop();
    runFor(50);
    EXPECT_EQ(router->location(), "/admin/reports");
}

TEST_F(ReportsHubTest, TheGridHoldsOneTwoOrThreeColumnsByWidth) {
    AdminReportsPage* page = open();
    ASSERT_NE(page, nullptr);
    // One page is resized through the three widths, so the grid has to lay itself out again each
    // time and not only when it is built.
    for (auto [width, columns] : {std::pair{390, 1}, {800, 2}, {1280, 3}}) {
        router->navigator()->resize(width, 800);
        runFor(20);
        EXPECT_EQ(page->grid()->columns(), columns) << width;
        const QList<AdminHubTile*>& t = page->tiles();
        // `t[columns - 1]` ends the first row and `t[columns]` starts the second. With one column
        // the first check compares a tile with itself, and the second does the work.
        EXPECT_EQ(t[columns - 1]->y(), t[0]->y()) << width;
        EXPECT_GT(t[columns]->y(), t[0]->y()) << width;
    }
}

TEST_F(ReportsHubTest, RefreshReloadsTheSupplementAndLeavesARunningPeriodLoadAlone) {
    auto backend = std::make_shared<LocalCloudBackend>(engine.time);
    auto auth = std::make_shared<LocalAuthBackend>(engine.time, QByteArray("k"));
    // Set before the page opens, so that the first supplement load already reads from this
    // backend.
    engine.ctx->set<CloudClient>(CloudClient::inProcess(*engine.ctx, backend, auth));
    // Writes the shop's whole member document, so a second call replaces the list rather than
    // adding to it. Keep the count at 10 or below, or the phone numbers grow by a digit.
    auto putMembers = [&](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) {
            Member m;
            m.id = QStringLiteral("m%1").arg(i);
            m.storeId = kShop;
            m.phone = QStringLiteral("081000000%1").arg(i);
            m.name = QStringLiteral("สมาชิก %1").arg(i);
            list.push_back(m.toJson());
        }
        Json doc = Json::object();
        doc["members"] = list;
        CloudWrite w;
        w.kind = CloudWrite::Kind::Set;
        w.path = QStringLiteral("shopMembers/") + kShop;
        w.data = CloudMap::fromJson(doc);
        backend->commit({w});
    };
    putMembers(1);
    AdminReportsPage* page = open();
    ASSERT_NE(page, nullptr);
    auto members = [&] {
        return cells().read(reportSupplementProvider).supplement->members.size();
    };
    // `members()` dereferences the supplement, so the first load has to finish before it is
    // called.
    ASSERT_TRUE(runUntil([&] { return !cells().read(reportSupplementProvider).loading; }));
    EXPECT_EQ(members(), 1);

    // The first refresh makes the period source, whose load runs 500 ms.
    page->refresh();
    runFor(100);
    // One load after 100 ms, and it is still running. It also shows that opening the page started
    // none by itself.
    EXPECT_EQ(periodLoads, 1);
    putMembers(2);
    // Writing to the backend does not change the cell; the new member appears only after a
    // refresh.
    EXPECT_EQ(members(), 1);
    // About 100 ms into the 500 ms load. The period load must not start again, but the supplement
    // is still read anew, so the count of members reaches 2.
    page->refresh();
    runFor(100);
    EXPECT_EQ(periodLoads, 1);
    EXPECT_TRUE(runUntil([&] { return members() == 2; }));

    // More than enough for what is left of the period load, so the next refresh meets an idle
    // source.
    runFor(500);
    EXPECT_FALSE(cells().read(periodReportSalesSourceProvider).state().loading);
    // This time through the button. With nothing running, the refresh does start a second period
    // load.
    press(page, "reports_refresh");
    runFor(100);
    EXPECT_EQ(periodLoads, 2);
}

}  // namespace
