/*
 * Checks the sales overview page from seeded bills to the figures on its cards and the files it
 * exports. The fixture's loader returns the `sales` list, the page computes its figures on a
 * worker, and the cards are built afterwards on the engine's timers. Tests therefore fill `sales`
 * before opening the page, and `settle()` takes turns between virtual time and the workers. A test
 * can pass its own compute function to add shifts or to fail. The export tests answer the choice
 * dialog and read the written file back.
 */
#include "app/features/admin/reports/admin_sales_overview_page.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <future>

#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/ui/file_dialogs.h"
#include "app/core/ui/report_kit.h"
#include "app/features/admin/reports/admin_sales_overview_rows.h"
#include "app/features/admin/reports/charts/horizontal_bars.h"
#include "app/features/admin/reports/charts/sales_bar_chart.h"
#include "app/services/csv/sales_csv.h"
#include "app/services/members/member_cells.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/report_sales_lists.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/router/route.h"
#include "support/fake_file_dialogs.h"
#include "support/screen_test.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShop = QStringLiteral("0812345678");

// A `unitCost` of 0 stands for no recorded cost; the month test shows such a line costed by the
// shop's approximate percentage instead.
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

// `hour` is local time at UTC+7: 9 becomes 02:00 UTC. Keep it at 7 or later, or the UTC hour turns
// negative. `total` is taken as given and not summed from the lines, so the caller has to keep the
// two in step.
Sale bill(const QString& no, int day, int hour, QList<CartLine> lines, double total,
          PaymentMethod method = PaymentMethod::cash) {
    Sale s;
    s.id = s.receiptNo = no;
    s.storeId = kShop;
    s.createdAt = DateTime::utcOf(2026, 6, day, hour - 7);
    s.cloudSynced = true;
    s.lines = std::move(lines);
    s.total = s.subtotal = total;
    // One payment covers the whole total; a test that needs a split appends to it afterwards.
    s.payments = {{method, total}};
    return s;
}

// Runs from 09:00 to 19:00 local time on the given day. An empty `counted` is a shift closed
// without a cash count.
CashShift closedShift(const QString& name, int day, std::optional<double> counted) {
    CashShift s;
    s.id = name;
    s.openedByName = name;
    s.openedAt = DateTime::utcOf(2026, 6, day, 2);
    s.closedAt = DateTime::utcOf(2026, 6, day, 12);
    s.openingCash = 500;
    s.salesCount = 3;
    s.salesTotal = 1200;
    s.closingCashCounted = counted;
    return s;
}

class SalesOverviewPageTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        StoreSession s;
        s.storeId = kShop;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        cells().set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 6, 1)));
        cells().set(
            reportSalesLoaderProvider,
            ReportSalesRangeLoader([this](QString, std::optional<QDate>,
                                          std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                // The store and the dates are ignored, so every load gets the full list and any
                // narrowing to a shorter period has to happen after loading. The copy is taken
                // when the load runs, so later changes to `sales` need a new load.
                QList<Sale> copy = sales;
                co_return copy;
            }));
        dialogs = std::make_shared<FakeFileDialogs>();
        installFileDialogs(*engine.ctx, dialogs);
    }
    ProviderContainer& cells() { return engine.ctx->providers(); }
    // The default compute is the real one. The page belongs to the navigator once pushed, and
    // `page` is only a pointer to it.
    void open(AdminSalesOverviewPage::Compute compute = salesOverviewFigures, int height = 900) {
        notices = openNavigatorWithNotices(1280, height);
        page = new AdminSalesOverviewPage(*engine.ctx, std::move(compute));
        nav->pushPage(page);
        settle();
    }
    // The first run lets the load start, the middle one waits for the worker's figures, and the
    // last gives the timers time to build the cards. Without that last run the lookups by name
    // could find nothing.
    void settle() {
        runFor(50);
        runUntil([&] {
            platform::waitForWorkers();
            return page->view() != nullptr;
        });
        runFor(50);
    }
    // Cards by position. The month test pins down 0 as sales, 1 as bills, 3 as cost, 4 as profit
    // and 5 as margin.
    QString stat(int i) { return page->statCards()[i]->valueLabel()->text(); }
    QString subtitle(const char* card) {
        return child<ReportPanel>(page, card)->subtitleLabel()->text();
    }
    QList<OverviewRow> rows(const char* name) { return child<OverviewRowList>(page, name)->rows(); }
    // Reads the widget's own hidden flag, so a card scrolled out of view still counts as shown.
    bool shown(const char* name) { return !child<QWidget>(page, name)->isHidden(); }
    QString notice() { return notices->current() ? notices->current()->text : QString(); }
    // A picture for a person to look at, only when asked for.
    void save(const QString& name) {
        if (const QString dir = qEnvironmentVariable("KORVANTA_SHOT_DIR"); !dir.isEmpty())
            window->grab().save(QDir(dir).filePath(name));
    }
    // Three valid bills and a voided one. R1 totals 480, of which 180 is goods and 300 is a
    // service that must stay out of the sales figures. R2 adds 90 and R3 140, so goods come to
    // 410.
    void seedMonth() {
        Sale voided = bill("V1", 4, 12, {line("v", "p1", "น้ำดื่ม", 900, 1)}, 900);
        voided.status = SaleStatus::voided;
        Sale split =
            bill("R3", 9, 15, {line("c", "p3", "ขนมปัง", 35, 4, 20)}, 140, PaymentMethod::promptPay);
        // A cash payment of 0 must not make R3 a cash bill: the payments card still counts two
        // bills for cash.
        split.payments.append({PaymentMethod::cash, 0});
        sales = {bill("R1", 2, 9,
                      {line("a", "p1", "น้ำดื่มตราช้าง ขวดใหญ่ 1.5 ลิตร แพ็ค 6", 60, 3, 40),
                       line("b", "svc_topup_ais", "เติมเงิน AIS", 300, 1)},
                      480),
                 bill("R2", 2, 18, {line("d", "p2", "กาแฟเย็น", 45, 2)}, 90), split, voided};
        for (int i = 0; i < 21; ++i) {
            Member m;
            m.phone = QStringLiteral("0810000%1").arg(i, 3, 10, QLatin1Char('0'));
            if (i % 2) m.name = QStringLiteral("สมาชิก %1").arg(i);
            // Credits run from 10 to 210, which sum to 2,310. Members with an even index get no
            // name, so the richest one, index 20, is listed by phone number.
            m.creditBalance = 10 * (i + 1);
            members.append(m);
        }
        cells().set(membersProvider, members);
    }

    std::shared_ptr<FakeFileDialogs> dialogs;
    PosNoticeHost* notices = nullptr;
    AdminSalesOverviewPage* page = nullptr;
    QList<Sale> sales;
    QList<Member> members;
};

TEST_F(SalesOverviewPageTest, EmptyPeriodShowsEveryEmptyText) {
    open();
    EXPECT_EQ(stat(0), "0");
    EXPECT_EQ(stat(5), "-");
    EXPECT_EQ(page->statCards()[1]->labelLabel()->text(), QStringLiteral("จำนวนบิล"));
    EXPECT_EQ(child<QLabel>(page, "overview_service_note")->text(),
              QStringLiteral("บริการหน้าร้านไม่รวมในยอดขาย กำไร และภาษี"));
    EXPECT_TRUE(subtitle("overview_dates").startsWith(QStringLiteral("ยังไม่มีบิลในเครื่อง")));
    // An empty month still gives the chart one zero for each of June's 30 days, not an empty list.
    EXPECT_EQ(page->chart()->canvas()->data().values, QList<double>(30, 0));
    EXPECT_EQ(rows("overview_dates_rows").size(), 30);
    EXPECT_EQ(subtitle("overview_payments"), QStringLiteral("ยังไม่มีข้อมูล"));
    EXPECT_TRUE(page->paymentBars()->entries().isEmpty());
    EXPECT_EQ(subtitle("overview_top"), QStringLiteral("ยังไม่มีรายการขาย"));
    EXPECT_TRUE(shown("overview_top_empty"));
    EXPECT_EQ(subtitle("overview_credit"), QStringLiteral("ยังไม่มียอดเงินเซนต์"));
    EXPECT_TRUE(shown("overview_credit_empty"));
    EXPECT_EQ(subtitle("overview_shift"), QStringLiteral("ยังไม่เปิดกะ — กดปุ่มธนบัตรที่หน้าขายเพื่อเปิดกะ"));
    EXPECT_TRUE(shown("overview_shift_empty"));
}

TEST_F(SalesOverviewPageTest, SeededMonthFillsEveryCard) {
    seedMonth();
    CashShift open;
    open.openedByName = QStringLiteral("แอน");
    open.openedAt = DateTime::utcOf(2026, 6, 2, 0);  // before R1 and R2
    open.openingCash = 1000;
    // The shifts come as the store would give them.
    ShopSettings settings = cells().read(shopSettingsProvider);
    // Applies to lines without a recorded cost. Among the goods that is R2 alone: 90 * 50 % = 45.
    settings.approxCostPercent = 50;
    cells().set(shopSettingsProvider, settings);
    // `this->` is needed because the local shift `open` hides the method.
    this->open(
        [&](const SalesOverviewInputs& in) {
            // Changes a copy of the inputs and hands it to the real computation. The lambda refers
            // to the local `open` and runs again at the period change below, so that shift has to
            // live until the end of the test.
            SalesOverviewInputs with = in;
            with.now = DateTime::utcOf(2026, 7, 1);
            with.openShift = open;
            with.shiftHistory = {closedShift("บี", 1, 500), closedShift("ซี", 1, std::nullopt)};
            return salesOverviewFigures(with);
        },
        2600);                  // tall enough for the whole page in the saved picture
    EXPECT_EQ(stat(0), "410");  // 180 + 90 + 140
    EXPECT_EQ(page->statCards()[1]->labelLabel()->text(), QStringLiteral("จำนวนบิล (ยกเลิก 1)"));
    EXPECT_EQ(stat(1), "3");
    EXPECT_EQ(stat(3), "245");  // 120 recorded + 90 at 50 % + 80 recorded
    EXPECT_EQ(stat(4), "165");
    // 165 / 410 = 0.4024, shown with one decimal.
    EXPECT_EQ(stat(5), "40.2%");
    EXPECT_EQ(child<QLabel>(page, "overview_service_note")->text(),
              QStringLiteral("ไม่รวมบริการหน้าร้าน 300 บาท (เติมเงิน / โอน / ชำระบิล) — ไม่นำไปยื่นภาษี"));
    EXPECT_EQ(subtitle("overview_dates"), QStringLiteral("รวม 410"));

    EXPECT_EQ(subtitle("overview_payments"), QStringLiteral("2 ช่องทาง"));
    const QList<OverviewRow> pays = rows("overview_payments_rows");
    ASSERT_EQ(pays.size(), 2);
    EXPECT_EQ(pays[0].label, QStringLiteral("เงินสด"));
    EXPECT_EQ(pays[0].detail, QStringLiteral("2 บิล"));
    // 180 from R1 and 90 from R2: the service part of R1 is taken out of its payment too.
    EXPECT_EQ(pays[0].value, "270");

    EXPECT_EQ(subtitle("overview_top"), QStringLiteral("Top 3 จากยอดในเครื่อง"));
    EXPECT_EQ(rows("overview_top_rows")[0].label,
              QStringLiteral("1. น้ำดื่มตราช้าง ขวดใหญ่ 1.5 ลิตร แพ็ค 6"));
    EXPECT_EQ(rows("overview_top_rows")[0].detail, QStringLiteral("3 ชิ้น"));

    EXPECT_EQ(subtitle("overview_credit"), QStringLiteral("รวมคงเหลือ 2,310 · 21 คน"));
    // The list stops at 20 rows while the total above covers all 21 members; the line below the
    // list accounts for the last one.
    EXPECT_EQ(rows("overview_credit_rows").size(), 20);
    EXPECT_EQ(rows("overview_credit_rows")[0].value, "210");
    EXPECT_EQ(rows("overview_credit_rows")[0].label, QStringLiteral("0810000020"));  // no name
    EXPECT_EQ(rows("overview_credit_rows")[1].label, QStringLiteral("สมาชิก 19"));
    EXPECT_EQ(child<QLabel>(page, "overview_credit_more")->text(), QStringLiteral("… และอีก 1 คน"));

    EXPECT_TRUE(
        subtitle("overview_shift").startsWith(QStringLiteral("กะเปิดอยู่ · 2 Jun 07:00 · แอน")));
    const QList<OverviewRow> shift = rows("overview_shift_rows");
    ASSERT_EQ(shift.size(), 6);
    // The whole bills since the opening, services included.
    EXPECT_EQ(shift[1].detail, QStringLiteral("3 บิล"));
    // 480 + 90 + 140. The drawer takes service money as well, so here R1 counts in full, unlike on
    // the sales card.
    EXPECT_EQ(shift[1].value, "710");
    EXPECT_EQ(shift[2].detail, "570");
    EXPECT_EQ(shift[2].value, "140");
    EXPECT_EQ(shift[3].label, QStringLiteral("เงินสดที่ควรมี"));
    // The opening 1,000 plus the 570 taken in cash; the 140 paid by PromptPay never reaches the
    // drawer.
    EXPECT_EQ(shift[3].value, "1,570");
    EXPECT_TRUE(shift[4].dividerAbove);
    // The count of 500 matches the opening 500. The shift's `salesTotal` of 1,200 is not taken for
    // cash in the drawer. The next row has no count, so it shows a dash.
    EXPECT_EQ(shift[4].value, QStringLiteral("ตรงยอด"));
    EXPECT_EQ(shift[5].value, "-");
    save(QStringLiteral("korvanta_sales_overview_month.png"));

    cells().set(reportPeriodProvider, ReportPeriod(QDate(2026, 6, 2), QDate(2026, 6, 2)));
    settle();
    // The view from the month is still there, so `settle()` can return before the new figures
    // land. Waiting for 24 values makes sure the hourly ones are in.
    runUntil([&] { return page->chart()->canvas()->data().values.size() == 24; });
    const QList<OverviewRow> hours = rows("overview_dates_rows");
    ASSERT_EQ(hours.size(), 24);
    EXPECT_EQ(hours[9].label, QStringLiteral("09:00 – 10:00"));
    // R1 was made at 9 local time, and only its goods count.
    EXPECT_EQ(hours[9].value, "180");
    EXPECT_EQ(hours[18].detail, QStringLiteral("1 บิล"));
    EXPECT_EQ(page->chart()->canvas()->data().subLabels[0], QString());
    save(QStringLiteral("korvanta_sales_overview_day.png"));
}

}  // namespace

namespace {

TEST_F(SalesOverviewPageTest, FiguresThatLandBeforeTheCardsShowOnceTheyAreBuilt) {
    seedMonth();
    notices = openNavigatorWithNotices(1280, 900);
    page = new AdminSalesOverviewPage(*engine.ctx);
    nav->pushPage(page);
    // The loop runs while virtual time stands still: the figures land, and
    // the cards, built in turns of the engine's timers, are not there yet.
    QElapsedTimer wall;
    wall.start();
    // The limit is wall time, because virtual time does not move in this loop. `settle()` of the
    // fixture would not do here, as it runs the timers too.
    while (!page->view() && wall.elapsed() < 10000) {
        platform::waitForWorkers();
        engine.settle();
    }
    ASSERT_TRUE(page->view());
    // This proves the order the test is about: the figures are in, but no card exists yet.
    EXPECT_TRUE(page->statCards().isEmpty());
    runFor(50);
    ASSERT_EQ(page->statCards().size(), 6);
    EXPECT_EQ(stat(0), "410");
    EXPECT_EQ(rows("overview_credit_rows").size(), kOverviewCreditRows);
}

TEST_F(SalesOverviewPageTest, FailedComputationShowsTheFallbackWithoutExport) {
    sales = {bill("R1", 2, 9, {line("a", "p1", "น้ำ", 10, 1)}, 10)};
    // The throw happens inside the computation, and its message has to reach the text the user
    // sees.
    open([](const SalesOverviewInputs&) -> SalesOverviewFigures {
        throw StateError(QStringLiteral("ข้อมูลบิลเสีย"));
    });
    ASSERT_TRUE(page->showsFallback());
    EXPECT_NE(
        child<QLabel>(page, "overview_fallback_text")->text().indexOf(QStringLiteral("ข้อมูลบิลเสีย")),
        -1);
    // Gives any card building still waiting on the timers a chance to run, so that it cannot add
    // the export button or the scroll area after the fallback is up.
    runFor(50);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("overview_export")), nullptr);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("overview_scroll")), nullptr);
}

TEST_F(SalesOverviewPageTest, ExportWithoutGoodsBillsOnlyTellsSo) {
    // A bill with only a service line counts as no goods bill, so there is nothing to export.
    sales = {bill("S1", 2, 9, {line("a", "svc_topup_ais", "เติมเงิน", 100, 1)}, 100)};
    open();
    Route* top = nav->topPage();
    // Can be run to its end directly, since no choice dialog opens to wait for.
    engine.run(page->exportSales());
    EXPECT_EQ(notice(), QStringLiteral("ยังไม่มีใบเสร็จให้ Export"));
    EXPECT_EQ(nav->topPage(), top);
    EXPECT_TRUE(dialogs->suggested.isEmpty());
}

TEST_F(SalesOverviewPageTest, ExportLinesThroughTheChoiceAndADismissedChoice) {
    seedMonth();
    open();
    QTemporaryDir dir;
    dialogs->answer = dir.filePath(QStringLiteral("lines.csv"));

    // Dismissed: nothing is asked or written.
    Route* top = nav->topPage();
    // Detached because the export waits for the choice, which the test itself has to make while it
    // is pending.
    platform::detach(page->exportSales(), QStringLiteral("t"));
    runUntil([&] { return nav->topPage() != top; });
    EXPECT_EQ(child<QAbstractButton>(nav->topPage()->widget(), "overview_export_receipts")->text(),
              QStringLiteral("สรุปตามใบเสร็จ"));
    // An empty result stands for leaving the dialog without a choice.
    nav->topPage()->close(RouteResult());
    runUntil([&] { return nav->topPage() == top; });
    runFor(100);
    EXPECT_TRUE(dialogs->suggested.isEmpty());

    platform::detach(page->exportSales(), QStringLiteral("t"));
    runUntil([&] { return nav->topPage() != top; });
    child<QAbstractButton>(nav->topPage()->widget(), "overview_export_lines")->click();
    runUntil([&] { return !notice().isEmpty(); });
    EXPECT_EQ(notice(), QStringLiteral("Export รายละเอียดสินค้าแล้ว"));
    // One name in total, so the dismissed attempt before it never reached the file dialog.
    ASSERT_EQ(dialogs->suggested.size(), 1);
    // The name carries the first and last day of the period, both inclusive. What follows the last
    // dash is left unchecked.
    EXPECT_TRUE(QFileInfo(dialogs->suggested[0])
                    .fileName()
                    .startsWith(QStringLiteral("sales-lines-20260601-20260630-")));
    QFile file(*dialogs->answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    // The byte order mark would otherwise stay attached to the first header field.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    // Splitting on line ends works because no seeded name contains a line break; quoted fields
    // with one would need a real CSV reader.
    QStringList records = text.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(records.isEmpty());
    records.removeFirst();  // the header
    // R1's goods line, R2 and R3: the service line and the voided bill stay out.
    ASSERT_EQ(records.size(), 3);
    EXPECT_TRUE(records[0].contains(QStringLiteral("R3")));  // newest first
}

// The receipts go to the file as the whole text's bytes, and a page that
// goes while its export is out leaves no file.
TEST_F(SalesOverviewPageTest, ExportReceiptsWholeOrNotAtAll) {
    seedMonth();
    // Enough bills for a text of some size, spread over days 1 to 28 with quantities 1 to 3. The
    // quotes and the comma in the name make the writer escape a field. With the three valid seeded
    // bills this gives the 303 in the notice.
    for (int i = 0; i < 300; ++i)
        sales.append(bill(QStringLiteral("M%1").arg(i), 1 + i % 28, 10,
                          {line("m", "p2", QStringLiteral("กาแฟ \"เย็น\", หวาน"), 45, 1 + i % 3)},
                          45.0 * (1 + i % 3)));
    open();
    QTemporaryDir dir;
    const Route* top = nav->topPage();
    // Starts an export, waits for the choice dialog and clicks. It expects `top` to be the current
    // page, so the previous dialog has to be gone first.
    const auto choose = [&](const char* choice) {
        platform::detach(page->exportSales(), QStringLiteral("t"));
        runUntil([&] { return nav->topPage() != top; });
        child<QAbstractButton>(nav->topPage()->widget(), choice)->click();
    };
    dialogs->answer = dir.filePath(QStringLiteral("receipts.csv"));
    choose("overview_export_receipts");
    runUntil([&] { return !notice().isEmpty(); });
    EXPECT_EQ(notice(), QStringLiteral("Export สรุปใบเสร็จแล้ว 303 ใบ"));
    QFile file(*dialogs->answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<Sale> goods = overviewGoodsBills(*cells().read(periodReportSalesProvider).value(),
                                                 cells().read(reportPeriodProvider));
    // The expected text comes from the same exporter, so this checks that the bytes arrive whole,
    // not how the format looks.
    EXPECT_EQ(file.readAll(), SalesCsv::exportReceipts(goods).toUtf8());
    runUntil([&] { return nav->topPage() == top; });

    // The workers held busy once the choice is made, so that the page goes
    // before its export writes. Events only: the fixture's steps wait for
    // the workers.
    std::promise<void> opened;
    // Shared, so that several blocked jobs can wait on the one promise.
    const std::shared_future<void> gate = opened.get_future().share();
    // Turns the event loop without the fixture, for up to 5 seconds of wall time. Deferred deletes
    // are sent by hand because `processEvents` alone may not deliver them, and the page would then
    // seem to stay alive.
    const auto events = [](const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };
    const QString gone = dir.filePath(QStringLiteral("gone.csv"));
    dialogs->answer = gone;
    platform::detach(page->exportSales(), QStringLiteral("t"));
    runUntil([&] { return nav->topPage() != top; });
    // One blocking job for each ideal thread, to fill a pool of that size. The export's own job
    // then has to queue behind them.
    for (int i = 0; i < QThread::idealThreadCount(); ++i)
        platform::runOnWorker([gate] { gate.wait(); }, [] {});
    child<QAbstractButton>(nav->topPage()->widget(), "overview_export_lines")->click();
    // The second name shows that the export has got past the file dialog, so only the writing is
    // left when the page is popped.
    events([&] { return nav->topPage() == top && dialogs->suggested.size() == 2; });
    ASSERT_EQ(dialogs->suggested.size(), 2);
    // Turns null when the page is destroyed, which is the moment the test waits for.
    const QPointer<AdminSalesOverviewPage> closing = page;
    nav->pop();
    events([&] { return closing.isNull(); });
    // Stored first and asserted later, so the workers are released before this check can end the
    // test.
    const bool closed = closing.isNull();
    // The page may be deleted by now, so the fixture's pointer must not be used again.
    page = nullptr;
    opened.set_value();
    ASSERT_TRUE(closed);
    // With the gate open, the queued export job gets its turn. Only after that does a missing file
    // prove that the write was dropped and not merely late.
    platform::waitForWorkers();
    runFor(50);
    EXPECT_FALSE(QFile::exists(gone));
}

}  // namespace
