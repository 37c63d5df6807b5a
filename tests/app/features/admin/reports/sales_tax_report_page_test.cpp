/*
 * Checks the sales tax report page as reached through the router: its figures, receipt cards,
 * search, CSV exports and the button that opens the adjustment summary. The fixture fills the
 * provider cells, swaps in fake file dialogs, registers the pages and hosts the notices; its
 * loader returns the fixture's sales list. A test sets sales, settings and expectEmpty first, then
 * calls open(), which navigates, finds the page and settles. Exports run as coroutines:
 * exportPicking() starts one, taps a row on the choice page and waits for the end, after which the
 * file, the suggested name and the notice can be checked.
 */
#include "app/features/admin/reports/sales_tax_report_page.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/pos_notice.h"
#include "app/features/admin/hub/admin_page.h"
#include "app/features/admin/reports/report_stat_tile.h"
#include "app/features/admin/reports/sales_adjustment_summary_page.h"
#include "app/features/admin/reports/sales_tax_receipt_list.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/async/workers.h"
#include "platform/router/navigator.h"
#include "platform/router/router.h"
#include "support/fake_file_dialogs.h"
#include "support/screen_test.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShop = QStringLiteral("0812345678");

// The id joins product and quantity, so two lines of one product in a bill need different
// quantities to stay distinct: p1 with 2 gives "p12".
CartLine line(const QString& productId, const QString& name, double price, double qty,
              bool exempt = false) {
    CartLine l;
    l.lineId = productId + QString::number(qty);
    l.productId = productId;
    l.name = name;
    l.unitPrice = price;
    l.qty = qty;
    l.vatExempt = exempt;
    return l;
}

// Totals follow from the lines, but vat is given by hand and must suit them. At 7% included, 107
// holds 7, so 2 x 107 plus an exempt 40 makes 254 with 14 of VAT. A quantity of -1 gives -107 and
// needs -7.
Sale bill(const QString& no, int day, QList<CartLine> lines, double vat) {
    Sale s;
    s.id = no;
    s.receiptNo = no;
    s.storeId = kShop;
    s.createdAt = DateTime::utcOf(2026, 6, day, 3, 0);
    s.cloudSynced = true;
    s.lines = std::move(lines);
    for (const CartLine& l : s.lines) s.subtotal += l.unitPrice * l.qty;
    s.total = s.subtotal;
    s.vatAmount = vat;
    return s;
}

// Works on a copy and leaves the amounts alone. The cancel day is separate from the sale day, so a
// bill can be sold in one month and cancelled in another; 05:00 keeps a same-day cancel after the
// 03:00 sale.
Sale voided(Sale s, int day) {
    s.status = SaleStatus::voided;
    s.setCancelledAt(DateTime::utcOf(2026, 6, day, 5, 0));
    s.setCancelReason(QStringLiteral("ลูกค้าเปลี่ยนใจ"));
    return s;
}

// Through the real router, inside the management hub, with notices.
class SalesTaxPageTest : public ScreenTest {
public:
    void SetUp() override {
        ScreenTest::SetUp();
        StoreSession s;
        s.storeId = kShop;
        s.isAdmin = true;
        s.staffRole = StaffRole::owner;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        cells().set(catalogReadyProvider, true);
        cells().set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 6, 1)));
        // Reads sales when it runs and ignores the store and dates, so choosing which bills belong
        // to the period is left to the code under test.
        cells().set(
            reportSalesLoaderProvider,
            ReportSalesRangeLoader([this](QString, std::optional<QDate>,
                                          std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                QList<Sale> copy = sales;
                co_return copy;
            }));
        // Shared with the engine, so the test can set the next answer and read the suggested names
        // while the page uses the same object.
        dialogs = std::make_shared<FakeFileDialogs>();
        installFileDialogs(*engine.ctx, dialogs);
        registerManagementHub(*engine.ctx);
        registerAdminSalesTaxReportPage(*engine.ctx);
        registerSalesAdjustmentSummaryPage(*engine.ctx);
        Router& r = router();
        engine.ctx->attachTo(r.navigator());
        notices = new PosNoticeHost(r.navigator());
        placeInWindow(notices);
        showWindow(1280, 900);
    }
    ProviderContainer& cells() { return engine.ctx->providers(); }
    Router& router() { return cells().read(appRouterProvider); }
    // Returns void because the fatal assertion inside requires it. The page is built by the route,
    // so it has to be looked up among the navigator's children, and only a visible one counts.
    void open() {
        router().go(QStringLiteral("/admin/reports/sales-tax"));
        runFor(100);
        for (auto* p : router().navigator()->findChildren<AdminSalesTaxReportPage*>())
            if (p->isVisible()) page = p;
        ASSERT_NE(page, nullptr);
        settle();
    }
    // Waits until the receipts are empty or filled as expectEmpty says, not just until a view
    // exists. Set expectEmpty before open() when no receipt should be listed, even if the period
    // holds a cancelled bill; otherwise the condition is never met.
    void settle() {
        runFor(50);
        runUntil([&] {
            platform::waitForWorkers();
            return page->view() != nullptr &&
                   !page->view()->figures.receipts.isEmpty() == !expectEmpty;
        });
        runFor(50);
    }
    // Looks tiles up by accessible name, so their order does not matter. An unknown name fails the
    // test here, since an empty text alone would not say which tile was missing.
    QString tile(const char* name) {
        for (ReportStatTile* t : page->tiles())
            if (t->accessibleName() == QLatin1String(name)) return t->valueText();
        ADD_FAILURE() << name;
        return {};
    }
    // An unknown name gives an empty text without a failure of its own; the tests read tile() with
    // the same name first.
    QString sub(const char* name) {
        for (ReportStatTile* t : page->tiles())
            if (t->accessibleName() == QLatin1String(name)) return t->subText();
        return {};
    }
    // Empty while no notice is showing, which lets a test wait for one to appear.
    QString notice() { return notices->current() ? notices->current()->text : QString(); }
    // The export choice page, once it is on top.
    QWidget* choice(const char* name) {
        QWidget* found = nullptr;
        runUntil([&] {
            Route* r = router().navigator()->currentRoute();
            found =
                r && r->widget() ? r->widget()->findChild<QWidget*>(QLatin1String(name)) : nullptr;
            return found != nullptr;
        });
        return found;
    }
    // Sends press and release straight to the widget, at its centre. The release carries NoButton
    // as its held buttons, since by then the left one is up.
    static void tap(QWidget* w) {
        const QPoint at = w->rect().center();
        QMouseEvent down(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &down);
        QApplication::sendEvent(w, &up);
    }
    // Runs the export, picks name (none: goes back) and answers the save dialog with path.
    void exportPicking(const char* name, const QString& path = {}) {
        // Set before the export starts, so the answer is ready whenever the dialog is asked for.
        // An empty path becomes no answer at all.
        dialogs->answer = path.isEmpty() ? std::nullopt : std::optional<QString>(path);
        bool done = false;
        // Wraps the export so that its end can be seen from outside. Task and flag are parameters,
        // not captures: a coroutine keeps its parameters in its own frame, while captures stay in
        // the lambda object.
        auto run = [](QCoro::Task<void> t, bool* flag) -> QCoro::Task<void> {
            co_await std::move(t);
            *flag = true;
        };
        // Held in a variable while the loop below runs; done has to outlive the coroutine too, as
        // it writes through the pointer.
        auto task = run(page->exportTax(), &done);
        if (name) {
            QWidget* row = choice(name);
            ASSERT_NE(row, nullptr) << name;
            tap(row);
        } else {
            // The summary row serves only as a sign that the choice page is up. Closing its route
            // with an empty result is the way of going back without a choice.
            QWidget* row = choice("tax_export_summary");
            ASSERT_NE(row, nullptr);
            Route::of(row)->close(RouteResult());
        }
        ASSERT_TRUE(runUntil([&] { return done; }));
        runFor(50);
    }
    // A file that cannot be opened reads as empty text, so the content checks then fail.
    static QString readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    std::shared_ptr<FakeFileDialogs> dialogs;
    PosNoticeHost* notices = nullptr;
    AdminSalesTaxReportPage* page = nullptr;
    QList<Sale> sales;
    bool expectEmpty = false;
};

}  // namespace

TEST_F(SalesTaxPageTest, FiguresCardsAndTheSearch) {
    ShopSettings settings = cells().read(shopSettingsProvider);
    settings.vatEnabled = true;
    // The rate is a fraction; the page shows it as 7%.
    settings.vatRate = 0.07;
    settings.pricesIncludeVat = true;
    cells().set(shopSettingsProvider, settings);
    Sale sold = bill(QStringLiteral("R-1"), 2,
                     {line("p1", "น้ำดื่ม", 107, 2), line("p2", "ผักสด", 40, 1, true)}, 14);
    sold.setBuyerName(QStringLiteral("บริษัท เอ"));
    sold.setBuyerTaxId(QStringLiteral("0105551234567"));
    Sale back = bill(QStringLiteral("CN-1"), 5, {line("p1", "น้ำดื่ม", 107, -1)}, -7);
    // The source receipt number is what the credit note's card later shows as its reference.
    auto info = std::make_shared<SaleReturnInfo>();
    info->sourceReceiptNo = QStringLiteral("R-1");
    back.returnInfo = info;
    // 1500 + 20 = 1520, the amount the mode line reports as left out. None of it may reach the
    // sales or exempt tiles.
    const Sale transfer = bill(QStringLiteral("R-T"), 3,
                               {line("svc_transfer_kbank", "โอน KBank", 1500, 1),
                                line("svc_fee_transfer", "ค่าโอน", 20, 1, true)},
                               0);
    sales = {sold, back, transfer,
             voided(bill(QStringLiteral("R-V"), 4, {line("p3", "นม", 107, 1)}, 7), 4)};
    open();

    EXPECT_EQ(child<QLabel>(page, "tax_mode_line")->text(),
              QStringLiteral("ราคารวม VAT 7% · ไม่รวมยอดโอน/เติม/บิลและค่าบริการที่ไม่คิด VAT 1,520 บาท"));
    EXPECT_EQ(tile("tax_net_total"), "147");  // 254 - 107
    // The transfer-only bill is one of the summary's sales, at 0.
    EXPECT_EQ(sub("tax_net_total"), QStringLiteral("2 บิลขาย · 1 ใบลดหนี้"));
    // 14 on the sale less 7 on the credit note.
    EXPECT_EQ(tile("tax_net_vat"), "7");
    EXPECT_EQ(tile("tax_tile_0"), "254");
    // The credit note without its VAT: 107 - 7.
    EXPECT_EQ(tile("tax_tile_2"), "100");
    EXPECT_EQ(sub("tax_tile_2"), QStringLiteral("1 ใบลดหนี้"));
    // The cancelled bill is shown for reference only. Taking it off as well would turn the net
    // total of 147 into 40.
    EXPECT_EQ(tile("tax_tile_6"), "107");
    EXPECT_EQ(sub("tax_tile_6"), QStringLiteral("1 บิล · ไม่หักซ้ำ"));
    // 2 x 107 sold less 107 returned, over two lines; the exempt 40 has its own tile.
    EXPECT_EQ(tile("tax_vat_lines"), "107");
    EXPECT_EQ(sub("tax_vat_lines"), QStringLiteral("2 รายการ · ก่อนส่วนลดท้ายบิล"));
    EXPECT_EQ(tile("tax_exempt_lines"), "40");
    EXPECT_EQ(child<QLabel>(page, "tax_heading")->text(), QStringLiteral("รายละเอียดตามใบเสร็จ"));
    EXPECT_TRUE(child<QWidget>(page, "tax_empty")->isHidden());

    TaxReceiptListView* list = page->receiptList();
    // Newest first: CN-1, then R-1. The transfer and the cancelled bill get no card.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(ReceiptCard::title(*(*list->receipts())[0]), QStringLiteral("ใบลดหนี้ · CN-1"));
    // Bills are stored at 03:00 UTC and shown in local time, seven hours ahead.
    EXPECT_EQ(ReceiptCard::details(*(*list->receipts())[0]),
              QStringLiteral("5/6/2026 10:00 · 1 รายการ · อ้างอิง R-1"));
    EXPECT_EQ(ReceiptCard::details(*(*list->receipts())[1]),
              QStringLiteral("2/6/2026 10:00 · 2 รายการ · มีใบกำกับ"));

    // A click on the second card opens it; the first keeps its place and size.
    const int firstHeight = list->rowHeight(0);
    const int secondTop = list->rowTop(1);
    const int closed = list->rowHeight(1);
    const QPoint at(list->viewport()->width() / 2, secondTop + 20);
    QMouseEvent down(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &down);
    QApplication::sendEvent(list->viewport(), &up);
    EXPECT_TRUE(list->isExpanded(1));
    EXPECT_GT(list->rowHeight(1), closed);
    EXPECT_EQ(list->rowHeight(0), firstHeight);
    EXPECT_EQ(list->rowTop(1), secondTop);
    // The last pixel of the grown card must still hit row 1, so hit testing has to use the open
    // height.
    EXPECT_EQ(list->rowAt(secondTop + list->rowHeight(1) - 1), 1);
    list->scrollToRow(0);
    runFor(50);
    // A picture for a person to look at, only when asked for.
    if (const QString dir = qEnvironmentVariable("KORVANTA_SHOT_DIR"); !dir.isEmpty())
        window->grab().save(QDir(dir).filePath(QStringLiteral("sales_tax_open_card.png")));

    // The tax id as stored; the open card stays open.
    page->searchField()->setText(QStringLiteral("1234567"));
    settle();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ((*list->receipts())[0]->receiptNo, QStringLiteral("R-1"));
    EXPECT_TRUE(list->isExpanded(0));
    EXPECT_EQ(tile("tax_exempt_lines"), "40");
}

TEST_F(SalesTaxPageTest, NothingToShowNorToExport) {
    // Without this settle() would wait for receipts that never come.
    expectEmpty = true;
    open();
    EXPECT_EQ(child<QLabel>(page, "tax_mode_line")->text(),
              QStringLiteral("ปิด VAT ในตั้งค่าร้าน · ไม่รวมยอดโอน/เติม/บิลและค่าบริการที่ไม่คิด VAT"));
    EXPECT_EQ(child<QLabel>(page, "tax_heading")->text(), QStringLiteral("ยังไม่มีใบเสร็จในช่วงนี้"));
    EXPECT_FALSE(child<QWidget>(page, "tax_empty")->isHidden());
    EXPECT_EQ(page->receiptList()->count(), 0);
    // With nothing to export the page answers with a notice; the empty list of suggested names
    // shows that no save dialog was reached.
    engine.run(page->exportTax());
    runUntil([&] { return !notice().isEmpty(); });
    EXPECT_EQ(notice(), QStringLiteral("ยังไม่มีใบเสร็จในช่วงนี้ให้ Export"));
    EXPECT_TRUE(dialogs->suggested.isEmpty());
}

TEST_F(SalesTaxPageTest, ACancelledBillAloneStillExports) {
    // Sold in May, cancelled in June: no tax receipt, one summary document.
    Sale may = bill(QStringLiteral("R-M"), 1, {line("p1", "น้ำดื่ม", 107, 1)}, 7);
    // Replaces the June date from bill(), so only the cancellation falls inside the period.
    may.createdAt = DateTime::utcOf(2026, 5, 28, 3, 0);
    sales = {voided(may, 3)};
    expectEmpty = true;
    open();
    // settle() is content with an empty receipt list, which says nothing about the cancelled bill,
    // so the documents get a wait of their own.
    runUntil([&] { return page->view() && page->view()->figures.hasDocuments; });
    ASSERT_TRUE(page->view()->figures.hasDocuments);
    EXPECT_EQ(tile("tax_tile_6"), "107");

    QTemporaryDir dir;
    // A path is supplied although nothing is picked: if the export went on regardless, the file
    // would appear.
    exportPicking(nullptr, dir.filePath(QStringLiteral("none.csv")));
    EXPECT_TRUE(dialogs->suggested.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("none.csv"))));

    // rows counts the lines of the file with its header. The receipt and detail files hold a
    // header alone, as the cancelled bill is no tax receipt, while the summary has 11. The notices
    // all differ, so one left from the case before cannot pass.
    const struct {
        const char* choice;
        const char* prefix;
        int rows;
        const char* notice;
    } cases[] = {
        {"tax_export_receipts", "sales-tax-receipts-20260601-20260630-", 1,
         "Export สรุปใบเสร็จแล้ว 0 ใบ"},
        {"tax_export_lines", "sales-tax-lines-20260601-20260630-", 1, "Export รายละเอียดสินค้าแล้ว"},
        {"tax_export_summary", "sales-tax-summary-20260601-20260630-", 11,
         "Export สรุปภาษีและใบลดหนี้แล้ว"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        const QString path = dir.filePath(QString::fromLatin1(c.choice) + QStringLiteral(".csv"));
        exportPicking(c.choice, path);
        ASSERT_FALSE(dialogs->suggested.isEmpty());
        const QString name = QFileInfo(dialogs->suggested.last()).fileName();
        EXPECT_TRUE(name.startsWith(QLatin1String(c.prefix))) << name.toStdString();
        EXPECT_TRUE(name.endsWith(QLatin1String(".csv")));
        // The time in the name changes from run to run, so only its length is checked: 8 + 1 + 4 =
        // 13, then 4 for ".csv".
        EXPECT_EQ(name.size(), qsizetype(strlen(c.prefix)) + 13 + 4);  // yyyyMMdd-HHmm
        const QString text = readAll(path);
        // Trimming drops the final line break, which would otherwise count as one more row.
        EXPECT_EQ(text.trimmed().split(QLatin1Char('\n')).size(), c.rows) << text.toStdString();
        EXPECT_EQ(notice(), QString::fromUtf8(c.notice));
        // Cleared so that the next case has to bring its own suggestion.
        dialogs->suggested.clear();
        if (c.rows == 11)
            EXPECT_TRUE(
                text.contains(QStringLiteral("\"บิลยกเลิก (อ้างอิง ไม่หักซ้ำ)\",\"107.00\",\"บาท\"")));
    }
}

TEST_F(SalesTaxPageTest, TheAdjustmentButtonTakesThePeriodAndTheSearch) {
    sales = {bill(QStringLiteral("R-1"), 2, {line("p1", "น้ำดื่ม", 107, 1)}, 7)};
    open();
    // Matches the only bill, so settle() still finds a receipt to wait for.
    page->searchField()->setText(QStringLiteral("น้ำ"));
    settle();
    press(page, "tax-adjustment-summary");
    runFor(100);
    SalesAdjustmentSummaryPage* pushed = nullptr;
    for (auto* p : router().navigator()->findChildren<SalesAdjustmentSummaryPage*>())
        if (p->isVisible()) pushed = p;
    ASSERT_NE(pushed, nullptr);
    // The label shows that the period was handed over, the file label that it spans the whole of
    // June.
    EXPECT_EQ(pushed->period().label(), cells().read(reportPeriodProvider).label());
    EXPECT_EQ(pushed->period().fileLabel(), QStringLiteral("20260601-20260630"));
    EXPECT_EQ(pushed->searchField()->text(), QStringLiteral("น้ำ"));
}
