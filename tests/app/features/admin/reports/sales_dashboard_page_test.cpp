/*
 * Runs the sales dashboard page inside a navigator and checks its cards, lists, charts, reporting
 * window and error state. Bills go from the fixture's list through a replaced range loader into
 * the report source, and the dashboard builds its view from them on workers. The loader also
 * counts its calls and records the last range asked for. A test sets its bills, and its clock
 * where needed, before open(), then calls settle() after each change of period or refresh and
 * before reading the page.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QProgressBar>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_period_selector.h"
#include "app/core/ui/report_kit.h"
#include "app/features/admin/reports/admin_sales_dashboard_page.h"
#include "app/features/admin/reports/charts/chart_side_scroll.h"
#include "app/features/admin/reports/charts/sales_column_chart.h"
#include "app/features/admin/reports/charts/sales_line_chart.h"
#include "app/features/admin/reports/shop_sales_dashboard.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/report_sales_lists.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "support/screen_test.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShop = QStringLiteral("0812345678");

// A unit cost left at 0 stands for a line without a recorded cost, for which the dashboard
// estimates one.
CartLine line(const QString& id, const QString& productId, double price, double qty,
              double unitCost = 0) {
    CartLine l;
    l.lineId = id;
    l.productId = productId;
    l.name = QStringLiteral("สินค้า ") + productId;
    l.unitPrice = price;
    l.qty = qty;
    l.unitCost = unitCost;
    return l;
}

// A cash bill at a shop-clock time of June 2026.
Sale bill(const QString& no, int day, int hour, QList<CartLine> lines, double total) {
    Sale s;
    s.id = no;
    s.receiptNo = no;
    s.storeId = kShop;
    // Day and hour are given in shop time, seven hours ahead of UTC, so 8:00 on the 1st is stored
    // as 1:00 UTC. An hour below 7 would fall on the previous UTC day.
    s.createdAt = DateTime::utcOf(2026, 6, day, hour).addSecs(-7 * 3600);
    s.cloudSynced = true;
    s.lines = std::move(lines);
    s.total = s.subtotal = total;
    // Only the amount is set; a split with the default method is listed as cash.
    PaymentSplit cash;
    cash.amount = total;
    s.payments = {cash};
    return s;
}

class SalesDashboardPageTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        StoreSession s;
        s.storeId = kShop;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        cells().set(
            reportSalesLoaderProvider,
            ReportSalesRangeLoader([this](QString, std::optional<QDate> from,
                                          std::optional<QDate> to) -> QCoro::Task<QList<Sale>> {
                ++loads;
                // The range is recorded before the failure is thrown, so a failed load is counted
                // and its range kept too.
                lastRange = {from, to};
                if (fail) throw platform::StateError(QStringLiteral("offline"));
                QList<Sale> copy = sales;
                co_return copy;
            }));
    }
    ProviderContainer& cells() { return engine.ctx->providers(); }
    void open(int w = 1280, int h = 1400) {
        openNavigatorWithNotices(w, h);
        page = new AdminSalesDashboardPage(*engine.ctx);
        nav->pushPage(page);
        settle();
    }
    // A picture for a person to look at, only when asked for.
    void savePicture(const QString& name) {
        // Does nothing unless the variable names a folder, so ordinary runs write no files.
        if (const QString dir = qEnvironmentVariable("KORVANTA_SHOT_DIR"); !dir.isEmpty())
            window->grab().save(QDir(dir).filePath(name));
    }
    void settle() {
        runFor(50);
        // The wait asks only for a view, not for a finished load, and a view from before may
        // already satisfy it. The short runs before and after give a new load time to start and
        // its result time to reach the widgets.
        runUntil([&] {
            platform::waitForWorkers();
            return dash()->view() != nullptr;
        });
        runFor(50);
    }
    ShopSalesDashboard* dash() { return page->dashboard(); }
    // Cards are addressed by position, so reordering them on the dashboard changes what every
    // index in these tests means.
    QString value(int i) { return dash()->cards()[i]->valueLabel()->text(); }
    QString title(int i) { return dash()->cards()[i]->labelLabel()->text(); }
    bool shown(const char* name) { return !child<QWidget>(page, name)->isHidden(); }
    QStringList rows(const char* list) {
        QStringList out;
        auto* view = child<QListView>(page, list);
        for (int i = 0; i < view->model()->rowCount(); ++i)
            out.append(view->model()->index(i, 0).data().toString());
        return out;
    }

    AdminSalesDashboardPage* page = nullptr;
    QList<Sale> sales;
    bool fail = false;
    int loads = 0;
    std::pair<std::optional<QDate>, std::optional<QDate>> lastRange;
};

TEST_F(SalesDashboardPageTest, TodayWithoutSalesAndTheWindowGoesWithThePage) {
    open();
    const std::optional<ReportWindow> window = cells().read(dashboardWindowProvider);
    ASSERT_TRUE(window.has_value());
    // A shop day runs from 17:00 UTC to 17:00 UTC, so 1 June begins on 31 May in UTC.
    EXPECT_TRUE(window->start.isAtSameMomentAs(DateTime::utcOf(2026, 5, 31, 17)));
    EXPECT_TRUE(window->endExclusive.isAtSameMomentAs(DateTime::utcOf(2026, 6, 1, 17)));
    EXPECT_EQ(lastRange.first, QDate(2026, 6, 1));

    // Cards 1 and 7 are left out because they count bills and are checked below.
    for (int i : {0, 2, 3, 4, 5, 6}) EXPECT_EQ(value(i), QStringLiteral("฿0")) << i;
    EXPECT_EQ(value(1), QStringLiteral("0 บิล"));
    EXPECT_EQ(value(7), QStringLiteral("0 บิล"));
    EXPECT_EQ(title(2), QStringLiteral("กำไรขั้นต้น"));
    EXPECT_TRUE(shown("sales_chart_empty"));
    EXPECT_FALSE(shown("sales_chart_scroll"));
    for (const char* empty :
         {"dashboard_products_empty", "dashboard_categories_empty", "dashboard_takings_empty"})
        EXPECT_TRUE(shown(empty)) << empty;
    EXPECT_EQ(child<QLabel>(page, "dashboard_takings_empty")->text(),
              QStringLiteral("ยังไม่มีรายการชำระเงิน"));
    EXPECT_EQ(dash()->chartPanel()->titleLabel()->text(), QStringLiteral("ยอดขายสินค้า · วันนี้"));
    EXPECT_EQ(dash()->listPanels()[0]->titleLabel()->text(), QStringLiteral("สินค้าขายดี · วันนี้"));
    EXPECT_EQ(child<QLabel>(page, "sales_chart_grouping")->text(),
              QStringLiteral("ยอดขายรายชั่วโมง · เวลาไทย"));
    auto* bar = page->findChild<PosChromeAppBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("รายงานการขาย"));
    EXPECT_EQ(bar->backButton()->button()->toolTip(), QStringLiteral("กลับไปรายงาน"));
    EXPECT_NE(page->findChild<QScrollArea*>(QStringLiteral("sales_dashboard_scroll")), nullptr);

    // The selector refuses days after today.
    PosPeriodSelector* selector = dash()->periodSelector();
    EXPECT_EQ(selector->latestAllowedDate(), QDate(2026, 6, 1));
    EXPECT_EQ(selector->clamp(QDate(2026, 6, 2)), QDate(2026, 6, 1));

    // The pointer clears itself when the page is destroyed. The test waits for that because the
    // window is expected to be withdrawn once the page is gone, and a window left behind would
    // outlive its only user.
    const QPointer<AdminSalesDashboardPage> closing = page;
    nav->pop();
    runUntil([&] { return closing.isNull(); });
    page = nullptr;
    runFor(50);
    EXPECT_FALSE(cells().read(dashboardWindowProvider).has_value());
}

TEST_F(SalesDashboardPageTest, AMonthOnItsFirstDayAndSalesAheadOfTheClock) {
    Sale voided = bill("V1", 1, 8, {line("v", "p1", 500, 1)}, 500);
    voided.status = SaleStatus::voided;
    Sale services = bill("S1", 1, 9, {line("t", "svc_topup_ais", 300, 1)}, 300);
    Sale change = bill("R2", 1, 9, {line("b", "p2", 850, 1, 400)}, 850);
    // The customer hands over 1000 and gets 150 back, which leaves the bill's 850.
    change.payments[0].amount = 1000;
    change.change = 150;
    // The voided bill must not count, and LATER, at 14:00 shop time, lies ahead of the clock and
    // must not count yet.
    sales = {bill("R1", 1, 8, {line("a", "p1", 100, 3, 60)}, 300), change, services, voided,
             bill("LATER", 1, 14, {line("c", "p1", 50, 1, 30)}, 50)};
    open();
    dash()->periodSelector()->selectUnit(ReportPeriodUnit::month);
    settle();

    const std::optional<ReportWindow> window = cells().read(dashboardWindowProvider);
    ASSERT_TRUE(window.has_value());
    // The window covers the whole month even on its first day: midnight at the end of 30 June in
    // the shop is 17:00 UTC. Leaving out LATER is therefore the clock's doing, not the window's.
    EXPECT_TRUE(window->endExclusive.isAtSameMomentAs(DateTime::utcOf(2026, 6, 30, 17)));
    EXPECT_EQ(dash()->chartPanel()->titleLabel()->text(), QStringLiteral("ยอดขายสินค้า · มิ.ย. 2026"));

    // Goods are R1 with 300 and R2 with 850, together 1,150. Their cost is 3 × 60 + 400 = 580,
    // which leaves a profit of 570. The service bill adds nothing to the sales but is one of the 3
    // bills, so the average is 1,150 / 3 = 383.33.
    EXPECT_EQ(value(0), QStringLiteral("฿1,150"));
    EXPECT_EQ(value(1), QStringLiteral("3 บิล"));  // the service bill counts
    EXPECT_EQ(value(2), QStringLiteral("฿570"));
    EXPECT_EQ(value(3), QStringLiteral("฿383.33"));
    EXPECT_EQ(value(4), QStringLiteral("฿580"));
    EXPECT_EQ(value(6), QStringLiteral("฿300"));
    EXPECT_EQ(value(7), QStringLiteral("1 บิล"));
    // p1 leads with 3 pieces although p2 brought in more, 850 against 300, so the order does not
    // follow the amount.
    EXPECT_EQ(rows("dashboard_products"), (QStringList{"สินค้า p1", "สินค้า p2"}));
    EXPECT_EQ(rows("dashboard_takings"), QStringList{"เงินสด"});
    EXPECT_TRUE(shown("sales_chart_scroll"));
    auto* chart = qobject_cast<SalesColumnChart*>(dash()->chartScroll()->chart());
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->geometry().size(), 1);  // only 1 June has goods so far

    // The later bill counts once the clock has passed it.
    engine.time.setNow(DateTime::utcOf(2026, 6, 1, 8));
    // The clock now stands at 8:00 UTC, 15:00 in the shop and an hour past LATER. Its 50 raises
    // the sales to 1,200 and the bills to 4.
    dash()->refreshSales();
    settle();
    EXPECT_EQ(value(0), QStringLiteral("฿1,200"));
    EXPECT_EQ(value(1), QStringLiteral("4 บิล"));
}

TEST_F(SalesDashboardPageTest, EstimatedCostMarksTheTitles) {
    // The line has no unit cost, so 80 of its price of 100 is taken as the cost. The titles of
    // both cards that rest on that figure, profit and cost, must say so.
    sales = {bill("R1", 1, 8, {line("a", "gone", 100, 1)}, 100)};
    open();
    EXPECT_EQ(title(2), QStringLiteral("กำไรขั้นต้น (ประมาณ)"));
    EXPECT_EQ(title(4), QStringLiteral("ต้นทุนสินค้า (ประมาณ)"));
    EXPECT_EQ(value(4), QStringLiteral("฿80"));
    EXPECT_EQ(rows("dashboard_categories"), QStringList{"ไม่ระบุหมวดหมู่"});
}

TEST_F(SalesDashboardPageTest, AFailedLoadShowsItsTextAndRefreshTriesAgain) {
    // Set before open(), so the very first load fails and there is no earlier result to fall back
    // on.
    fail = true;
    open();
    EXPECT_TRUE(shown("sales_dashboard_error"));
    EXPECT_EQ(child<QLabel>(page, "sales_dashboard_error")->text(),
              ReportSalesSource::loadFailedMessage());
    EXPECT_TRUE(dash()->refreshButton()->isEnabled());
    EXPECT_FALSE(shown("sales_dashboard_progress"));
    fail = false;
    sales = {bill("R1", 1, 8, {line("a", "p1", 100, 1, 50)}, 100)};
    // Opening may already have loaded, so the click is measured against the count so far and must
    // cause exactly one more load.
    const int before = loads;
    dash()->refreshButton()->click();
    settle();
    EXPECT_EQ(loads, before + 1);
    EXPECT_FALSE(shown("sales_dashboard_error"));
    EXPECT_EQ(value(0), QStringLiteral("฿100"));
}

TEST_F(SalesDashboardPageTest, BothChartStylesOverASeededMonth) {
    for (int day = 1; day <= 28; ++day) {
        // Totals vary between 500 and 1399 without randomness. Day 9 is the exception: 500 + 333 -
        // 1800 = -967, the one negative day.
        const double total = 500 + (day * 137) % 900 - (day == 9 ? 1800 : 0);
        sales.append(
            bill(QStringLiteral("R%1").arg(day), day, 10, {line("a", "p1", total, 1, 100)}, total));
    }
    // 17:00 in the shop on the 28th, after that day's bill at 10:00, so all 28 bills count.
    engine.time.setNow(DateTime::utcOf(2026, 6, 28, 10));
    open(1280, 1500);
    dash()->setPeriod(ReportPeriod::month(QDate(2026, 6, 1)));
    settle();
    auto* bars = qobject_cast<SalesColumnChart*>(dash()->chartScroll()->chart());
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(bars->geometry().size(), 28);
    // 28 columns at 64 need 1792, more than a page of 1280 can show, so the chart is wider than
    // its view and scrolls.
    EXPECT_EQ(bars->width(), chartContentWidth(dash()->chartScroll()->viewport()->width(), 28));
    EXPECT_TRUE(child<PosChip>(page, "sales_chart_bars")->isSelected());
    savePicture(QStringLiteral("korvanta_dashboard_bars.png"));

    child<PosChip>(page, "sales_chart_line")->click();
    runFor(50);
    // Switching the style puts a chart of another class into the scroller, so it is fetched again
    // instead of using the pointer from before the click. The cast gives null if the columns were
    // still there.
    auto* line = qobject_cast<SalesLineChart*>(dash()->chartScroll()->chart());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->objectName(), "sales_line_chart");
    EXPECT_TRUE(child<PosChip>(page, "sales_chart_line")->isSelected());
    EXPECT_FALSE(child<PosChip>(page, "sales_chart_bars")->isSelected());
    // The day with a credit larger than its sales pulls the baseline down.
    EXPECT_LT(line->geometry().lo, 0);
    savePicture(QStringLiteral("korvanta_dashboard_line.png"));

    // Tapping the selected chip keeps the style.
    child<PosChip>(page, "sales_chart_line")->click();
    runFor(20);
    EXPECT_EQ(dash()->state().style(), SalesChartStyle::line);
}

}  // namespace
