/*
 * Drives the sales profit page with made-up June 2026 bills and checks its tiles, receipt cards,
 * service section, search and scrolling. The fixture puts a session, a month period and a loader
 * into the provider cells. The loader hands back the fixture's own sales list, so a test fills
 * that list, and the settings or catalog it needs, before it calls open(). open() pushes the page
 * and settles; after a later search or catalog change the test calls settle() again before it
 * reads figures. Tiles are read by position: 0 is goods sales, 2 cost and 3 profit.
 */
#include "app/features/admin/reports/sales_profit_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>

#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/features/admin/reports/report_section_list.h"
#include "app/features/admin/reports/report_stat_tile.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/reports/report_sales_cells.h"
#include "platform/async/workers.h"
#include "support/screen_test.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShop = QStringLiteral("0812345678");

// A unitCost of 0 stands for no recorded cost. The page then uses the catalog's cost for the
// product, or an estimate when the catalog has none.
CartLine line(const QString& id, const QString& productId, const QString& name, double price,
              double qty, double unitCost = 0) {
    CartLine l;
    l.lineId = id;
    l.productId = productId;
    l.name = name;
    l.unitPrice = price;
    l.qty = qty;
    l.unitCost = unitCost;
    return l;
}

// total is passed in, not summed from the lines, so keep the two in step by hand: 50 x 2 + 300 =
// 400 for a bill with two waters and a top-up.
Sale bill(const QString& no, int day, QList<CartLine> lines, double total) {
    Sale s;
    s.id = no;
    s.receiptNo = no;
    s.storeId = kShop;
    s.createdAt = DateTime::utcOf(2026, 6, day, 3, 0);
    s.cloudSynced = true;
    s.lines = std::move(lines);
    s.total = s.subtotal = total;
    return s;
}

class SalesProfitPageTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        StoreSession s;
        s.storeId = kShop;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        cells().set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 6, 1)));
        // The arguments are ignored, so nothing here drops a bill dated outside the period. sales
        // is read when the loader runs, which lets a test fill it after SetUp().
        cells().set(
            reportSalesLoaderProvider,
            ReportSalesRangeLoader([this](QString, std::optional<QDate>,
                                          std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                QList<Sale> copy = sales;
                co_return copy;
            }));
    }
    ProviderContainer& cells() { return engine.ctx->providers(); }
    void open(int w = 1280, int h = 1000) {
        openNavigatorWithNotices(w, h);
        page = new AdminSalesProfitPage(*engine.ctx);
        nav->pushPage(page);
        settle();
    }
    // Once the page has a view the condition holds straight away. After a search it is the timed
    // runs and the wait for the workers that bring the new figures in.
    void settle() {
        runFor(50);
        runUntil([&] {
            platform::waitForWorkers();
            return page->view() != nullptr;
        });
        runFor(50);
    }
    QString tile(int i) { return page->tiles()[i]->valueText(); }
    int receipts() { return page->receiptList()->rowCount(page->receiptSection()); }
    QString sub(int i) { return page->tiles()[i]->subText(); }

    AdminSalesProfitPage* page = nullptr;
    QList<Sale> sales;
};

TEST_F(SalesProfitPageTest, GoodsTilesServiceSectionAndTheEstimateHeader) {
    ShopSettings settings = cells().read(shopSettingsProvider);
    settings.approxCostPercent = 150;
    cells().set(shopSettingsProvider, settings);
    // Counting this bill would be plain to see: goods would read 9,120 instead of 120.
    Sale voided = bill("R-V", 6, {line("v", "p9", "ทอง", 9000, 1)}, 9000);
    voided.status = SaleStatus::voided;
    sales = {
        bill("R-1", 3,
             {line("a", "p1", "น้ำดื่ม", 50, 2, 30), line("b", "svc_topup_ais", "เติมเงิน AIS", 300, 1)},
             400),
        bill("R-2", 4, {line("c", "svc_bill_pea", "ชำระค่าไฟ", 120, 1)}, 120),
        bill("R-3", 5, {line("d", "nocost", "ขนม", 20, 1)}, 20), voided};
    open();
    // The note quotes the setting as stored, but the estimate for R-3 stops at the selling price.
    // A full 150% of 20 would be 30 and the cost tile would read 90.
    EXPECT_TRUE(
        child<QLabel>(page, "profit_note")->text().endsWith(QStringLiteral("ประมาณการ 150%")));
    EXPECT_EQ(tile(0), "120");  // goods of
    EXPECT_EQ(sub(0), QStringLiteral("2 ใบเสร็จ"));
    EXPECT_EQ(tile(2), "80");  // 60 recorded + 20 at 100 %
    // 120 - 80 = 40, and 40 / 120 gives the 33.3% margin.
    EXPECT_EQ(tile(3), "40");
    EXPECT_EQ(sub(3), QStringLiteral("มาร์จิ้น 33.3%"));
    // R-1 and R-3. R-2 has nothing but a service line, so it gets no card here.
    EXPECT_EQ(receipts(), 2);
    EXPECT_FALSE(child<QWidget>(page, "profit_services")->isHidden());
    // 300 from R-1 plus 120 from R-2. A mixed bill such as R-1 counts both as a goods receipt and
    // as a service bill.
    EXPECT_EQ(child<QLabel>(page, "profit_services_line")->text(),
              QStringLiteral("รวม 420 · 2 บิล · ต้นทุน 0 (ไม่นำเข้ากำไรสินค้าและภาษี)"));

    ReportSectionList* body = page->receiptList();
    // Newest comes first, so row 1 is R-1. Both rectangles must be taken before the card opens, as
    // they are the baseline for the shift.
    const QRect closed = body->rowRect(page->receiptSection(), 1);
    const QRect services = body->rowRect(page->serviceSection(), 0);
    page->toggleExpanded(1);
    runFor(50);
    // The card opens and what is below it moves down as much.
    const int grown = body->rowRect(page->receiptSection(), 1).height() - closed.height();
    EXPECT_GT(grown, 0);
    EXPECT_EQ(body->rowRect(page->serviceSection(), 0).top(), services.top() + grown);

    // Matches only R-3, which has no service line, so the service section has to go too.
    page->searchField()->setText(QStringLiteral("ขนม"));
    settle();
    EXPECT_EQ(receipts(), 1);
    EXPECT_TRUE(child<QWidget>(page, "profit_services")->isHidden());
}

// A keystroke filters the costs worked out for the period; a catalog change
// works them out again.
TEST_F(SalesProfitPageTest, ASearchReusesTheCostsUntilTheCatalogChanges) {
    Product p;
    p.id = QStringLiteral("p1");
    p.storeId = kShop;
    // The bill lines carry no cost of their own, so this one applies: 3 pieces x 10 = 30.
    p.cost = 10;
    // The index is edited in place through this reference; touchCatalog() after each replaceAll()
    // is what announces the change.
    CatalogIndex& index = cells().read(catalogIndexProvider);
    index.bindStore(kShop);
    index.replaceAll({p});
    touchCatalog(cells());
    sales = {bill("R-1", 3, {line("a", "p1", "น้ำดื่ม", 50, 2)}, 100),
             bill("R-2", 4, {line("b", "p1", "ขนม", 20, 1)}, 20)};
    open();
    EXPECT_EQ(tile(2), "30");
    // Kept to compare with later views: a search must leave the same base in place, a new cost
    // must replace it.
    const auto base = page->view()->figures.base;
    ASSERT_TRUE(base);

    // An open card stays open through a search that keeps it.
    ReportSectionList* body = page->receiptList();
    const int closed = body->rowRect(page->receiptSection(), 0).height();
    page->toggleExpanded(0);  // R-2, the newest
    runFor(20);
    const int open = body->rowRect(page->receiptSection(), 0).height();
    EXPECT_GT(open, closed);

    // Leaves R-2, one piece at 10. It is still row 0, so its height can be compared directly.
    page->searchField()->setText(QStringLiteral("ขนม"));
    settle();
    EXPECT_EQ(page->view()->figures.base, base);
    EXPECT_EQ(tile(2), "10");
    EXPECT_EQ(body->rowRect(page->receiptSection(), 0).height(), open);

    // The search is still active, so the new cost shows first for one piece, 12, and after
    // clearing for all three, 36.
    p.cost = 12;
    index.replaceAll({p});
    touchCatalog(cells());
    settle();
    EXPECT_NE(page->view()->figures.base, base);
    EXPECT_EQ(tile(2), "12");
    page->searchField()->clear();
    settle();
    EXPECT_EQ(tile(2), "36");
}

// sales stays empty. settle() still finishes, because it waits for a view and not for receipts.
TEST_F(SalesProfitPageTest, NoSales) {
    open();
    EXPECT_EQ(tile(0), "0");
    EXPECT_EQ(sub(3), QStringLiteral("ยังไม่มียอดขาย"));
    EXPECT_EQ(child<QLabel>(page, "profit_heading")->text(), QStringLiteral("ยังไม่มีใบเสร็จในช่วงนี้"));
    EXPECT_FALSE(child<QWidget>(page, "profit_empty")->isHidden());
    EXPECT_TRUE(child<QWidget>(page, "profit_services")->isHidden());
}

// One scrolling body: the window keeps its size and the last service tile
// can be reached on a desktop and on a phone.
TEST_F(SalesProfitPageTest, TheBodyScrollsToTheLastRowAtEveryWidth) {
    // The days run from 2 to 13, inside the month, and each bill has a service line, which makes
    // the 12 service rows.
    for (int i = 0; i < 12; ++i)
        sales.append(bill(
            QStringLiteral("R-%1").arg(i), 2 + i % 20,
            {line("a", "p1", "น้ำดื่ม", 50, 2, 30), line("b", "svc_topup_ais", "เติมเงิน AIS", 300, 1)},
            400));
    open(1280, 800);
    for (const int width : {1280, 390}) {
        window->resize(width, 800);
        runFor(20);
        ReportSectionList* body = page->receiptList();
        EXPECT_EQ(window->size(), QSize(width, 800));
        ASSERT_EQ(body->rowCount(page->serviceSection()), 12);
        // Taken while the body is at the top, so subtracting the scroll value later gives the
        // row's place in the viewport.
        const QRect last = body->rowRect(page->serviceSection(), 11);
        ASSERT_TRUE(last.isValid());
        // Without an overflow the maximum would be 0 and the scroll checks would prove nothing.
        EXPECT_GT(body->contentHeight(), body->viewport()->height());
        body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
        runFor(20);
        const int offset = body->verticalScrollBar()->value();
        EXPECT_LE(last.bottom() - offset, body->viewport()->height()) << width;
        EXPECT_GE(last.top() - offset, 0) << width;
        // The header scrolled away with the rows.
        EXPECT_LT(child<QWidget>(page, "profit_header")->geometry().bottom(), 0);
        EXPECT_LE(page->width(), width);
        // Back to the top, so the next width measures its rows from the same start.
        body->verticalScrollBar()->setValue(0);
    }
}

}  // namespace
