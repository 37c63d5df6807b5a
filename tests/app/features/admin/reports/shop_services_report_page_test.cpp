/*
 * Drives the shop services report page in a navigator window with made-up bills and fake file
 * dialogs. The fixture puts a session, the month of June 2026 and a sales loader into the
 * providers before the page exists. The loader reads the fixture's sales list when it runs, so a
 * test fills that list before open(). open() pushes the page and settle() waits for its figures;
 * the tests then use the page's chips, search field, export and scroll bar and compare rows,
 * notices and the written file.
 */
#include "app/features/admin/reports/shop_services_report_page.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>

#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/ui/file_dialogs.h"
#include "app/core/ui/pos_chip.h"
#include "app/features/admin/reports/report_section_list.h"
#include "app/services/reports/report_sales_cells.h"
#include "platform/async/workers.h"
#include "support/fake_file_dialogs.h"
#include "support/screen_test.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShop = QStringLiteral("0812345678");

// Builds a bill with one service line, plus a second line when fee is above zero. A fee of 0
// leaves the fee line out, so 100 with no fee gives one line and a total of 100, while 1500 with
// 15 gives two lines and 1515.
Sale serviceBill(const QString& no, int day, const QString& productId, const QString& name,
                 double amount, double fee) {
    Sale s;
    s.id = no;
    s.receiptNo = no;
    s.storeId = kShop;
    s.soldBy = QStringLiteral("นิด");
    // 03:00 UTC is 10:00 at UTC+7, so the bill falls on the same June day in both.
    s.createdAt = DateTime::utcOf(2026, 6, day, 3, 0);
    s.cloudSynced = true;
    CartLine l;
    l.lineId = no + QStringLiteral("-1");
    l.productId = productId;
    l.name = name;
    l.unitPrice = amount;
    l.qty = 1;
    s.lines.append(l);
    if (fee > 0) {
        CartLine f = l;
        f.lineId = no + QStringLiteral("-2");
        // mid(4) cuts the leading "svc_", so svc_transfer_kbank gets the fee id
        // svc_fee_transfer_kbank. Ids passed in must start with those four characters.
        f.productId = QStringLiteral("svc_fee_") + productId.mid(4);
        f.name = QStringLiteral("ค่าธรรมเนียม");
        f.unitPrice = fee;
        s.lines.append(f);
    }
    s.total = s.subtotal = amount + fee;
    return s;
}

class ShopServicesPageTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        StoreSession s;
        s.storeId = kShop;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        cells().set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 6, 1)));
        // The loader ignores store and dates and hands out the whole list, so a bill dated outside
        // June would reach the page as well.
        cells().set(
            reportSalesLoaderProvider,
            ReportSalesRangeLoader([this](QString, std::optional<QDate>,
                                          std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                QList<Sale> copy = sales;
                co_return copy;
            }));
        dialogs = std::make_shared<FakeFileDialogs>();
        installFileDialogs(*engine.ctx, dialogs);
    }
    ProviderContainer& cells() { return engine.ctx->providers(); }
    void open(int w = 1280, int h = 900) {
        notices = openNavigatorWithNotices(w, h);
        page = new AdminShopServicesReportPage(*engine.ctx);
        nav->pushPage(page);
        settle();
    }
    // After a chip or a search the earlier figures may still stand, and the null check alone could
    // then pass at once. The first 50 ms let the change start, the workers are drained, and the
    // last 50 ms let the widgets take the result.
    void settle() {
        runFor(50);
        runUntil([&] {
            platform::waitForWorkers();
            return page->figures() != nullptr;
        });
        runFor(50);
    }
    qsizetype rows() const { return page->figures()->rows.size(); }
    // Empty while no notice is up, which lets a test poll for the next one.
    QString notice() { return notices->current() ? notices->current()->text : QString(); }

    std::shared_ptr<FakeFileDialogs> dialogs;
    PosNoticeHost* notices = nullptr;
    AdminShopServicesReportPage* page = nullptr;
    QList<Sale> sales;
};

TEST_F(ShopServicesPageTest, ChipsSearchAndExport) {
    sales = {serviceBill("R-1", 3, "svc_transfer_kbank", "โอน KBank", 1500, 15),
             serviceBill("R-2", 4, "svc_topup_ais", "เติมเงิน AIS", 100, 0),
             serviceBill("R-3", 5, "svc_bill_pea", "ชำระค่าไฟ", 800, 10)};
    open();
    // The three bills hold five cart lines; fee lines get no row of their own.
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(page->listView()->rowCount(AdminShopServicesReportPage::kRowSection), 3);
    EXPECT_EQ(child<QLabel>(page, "services_heading")->text(), QStringLiteral("รายละเอียดรายการ"));

    child<PosChip>(page, "services_chip_billPay")->click();
    settle();
    ASSERT_EQ(rows(), 1);
    // The totals follow the chip: a kind outside the filter counts 0 although its bill is in the
    // period.
    EXPECT_EQ(page->figures()->totals.perKind[0].count, 0);
    child<PosChip>(page, "services_chip_all")->click();
    // No bill carries this text, as R-1 is named "โอน KBank", so the hit cannot come from the
    // product name alone.
    page->searchField()->setText(QStringLiteral("โอนเงิน"));
    settle();
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(page->figures()->rows[0].sale.receiptNo, "R-1");

    QTemporaryDir dir;
    // The fake dialog answers with this path. The search is still set, so the export covers one
    // bill and not three.
    dialogs->answer = dir.filePath(QStringLiteral("out.csv"));
    engine.run(page->exportRows());
    runUntil([&] { return !notice().isEmpty(); });
    EXPECT_EQ(notice(), QStringLiteral("Export แล้ว 1 รายการ"));
    EXPECT_TRUE(QFileInfo(dialogs->suggested.last())
                    .fileName()
                    .startsWith(QStringLiteral("shop-services-20260601-20260630-")));
    QFile file(*dialogs->answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Two line feeds fit a heading line and the one exported bill.
    EXPECT_EQ(QString::fromUtf8(file.readAll()).count(u'\n'), 2);
}

TEST_F(ShopServicesPageTest, NothingToExport) {
    open();
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(child<QLabel>(page, "services_empty")->isHidden());
    // Remembered so that the check below shows the export stopped before it asked for a file name.
    const int suggested = int(dialogs->suggested.size());
    engine.run(page->exportRows());
    runUntil([&] { return !notice().isEmpty(); });
    EXPECT_EQ(notice(), QStringLiteral("ยังไม่มีรายการบริการในช่วงนี้"));
    EXPECT_EQ(dialogs->suggested.size(), suggested);
}

// One scrolling body: the window keeps its size and the last bill can be
// reached on a desktop and on a phone.
TEST_F(ShopServicesPageTest, TheBodyScrollsToTheLastRowAtEveryWidth) {
    // Gives days 2 to 16 and amounts 100 to 114, enough rows to overflow a window 800 high.
    for (int i = 0; i < 15; ++i)
        sales.append(serviceBill(QStringLiteral("R-%1").arg(i), 2 + i % 20, "svc_topup_ais",
                                 "เติมเงิน AIS", 100 + i, 5));
    open(1280, 800);
    constexpr int kRows = AdminShopServicesReportPage::kRowSection;
    for (const int width : {1280, 390}) {
        window->resize(width, 800);
        runFor(20);
        ReportSectionList* body = page->listView();
        EXPECT_EQ(window->size(), QSize(width, 800));
        ASSERT_EQ(body->rowCount(kRows), 15);
        // Read while the bar stands at 0; the scroll offset is subtracted below to get the place
        // in the viewport.
        const QRect last = body->rowRect(kRows, 14);
        body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
        runFor(20);
        const int offset = body->verticalScrollBar()->value();
        EXPECT_LE(last.bottom() - offset, body->viewport()->height()) << width;
        EXPECT_GE(last.top() - offset, 0) << width;
        // The header scrolls away with the rows, so its bottom edge ends above the viewport.
        EXPECT_LT(child<QWidget>(page, "services_header")->geometry().bottom(), 0);
        // Every chip stays inside the narrow header.
        for (PosChip* chip : child<QWidget>(page, "services_header")->findChildren<PosChip*>())
            EXPECT_LE(chip->geometry().right(), body->viewport()->width()) << width;
        // Back to the top, so the next width also measures its last row from offset 0.
        body->verticalScrollBar()->setValue(0);
    }
}

}  // namespace
