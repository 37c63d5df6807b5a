/*
 * Checks the page that sums up voided bills and credit notes: who may open it, how kind, search
 * and paging narrow its rows, and which totals and exports stay untouched. Bills pass from the
 * fixture's list through a replaced range loader into the shared report source, and from there
 * into the page's view. A test fills the list, signs in and then opens the page, since the session
 * and the loader must be in place before the page reads them. A later change to the list shows
 * only after the source is refreshed.
 */
#include "app/features/admin/reports/sales_adjustment_summary_page.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/services/reports/report_sales_cells.h"
#include "platform/async/workers.h"
#include "support/screen_test.h"
#include "tests/support/sale_lines_edit.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShop = QStringLiteral("0812345678");
const ReportPeriod kJune(QDate(2026, 6, 1), QDate(2026, 6, 30));

// A bill with a single line of quantity 1 whose unit price is the whole total, so line and bill
// amounts agree. 3:00 UTC is 10:00 in the shop, well away from a change of date.
Sale bill(const QString& id, int day, double total,
          const QString& product = QStringLiteral("p_w")) {
    Sale s;
    s.id = id;
    s.receiptNo = QStringLiteral("R-") + id;
    s.storeId = kShop;
    s.createdAt = DateTime::utcOf(2026, 6, day, 3, 0);
    CartLine l;
    l.lineId = id + QStringLiteral("-1");
    l.productId = product;
    l.name = QStringLiteral("น้ำดื่ม ") + product;
    l.unitPrice = total;
    l.qty = 1;
    s.lines = {l};
    s.total = s.subtotal = total;
    return s;
}

// Takes the bill by value, so the caller's own copy stays a valid sale. The void has its own day,
// later than the day of sale in these tests.
Sale voidOf(Sale s, int day) {
    s.status = SaleStatus::voided;
    s.setCancelledAt(DateTime::utcOf(2026, 6, day, 4, 0));
    s.setCancelReason(QStringLiteral("ลูกค้าเปลี่ยนใจ"));
    return s;
}

// bill() is given the negative total, which leaves a line of quantity 1 at a negative price. The
// two edits turn that into quantity -1 at a positive price: for 40 the line is -1 × 40 and the
// bill total stays -40.
Sale creditOf(const QString& id, int day, double total) {
    Sale s = bill(id, day, -total);
    editLine(s.lines, 0, [&](CartLine& l) { l.qty = -1; });
    editLine(s.lines, 0, [&](CartLine& l) { l.unitPrice = total; });
    auto info = std::make_shared<SaleReturnInfo>();
    info->sourceReceiptNo = QStringLiteral("R-src");
    info->reason = QStringLiteral("ชำรุด");
    s.returnInfo = info;
    return s;
}

class AdjustmentPageTest : public NavigatorScreenTest {
public:
    // Without rights the user is the owner; with rights, a cashier holding just those. The loader
    // ignores the dates it is asked for and returns the whole list, so tests keep their bills
    // inside June.
    void signIn(std::optional<StaffPermissionSet> rights = std::nullopt) {
        StoreSession s;
        s.storeId = kShop;
        if (rights) {
            s.staffRole = StaffRole::cashier;
            s.permissions = rights;
        } else {
            s.staffRole = StaffRole::owner;
        }
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        cells().set(
            reportSalesLoaderProvider,
            ReportSalesRangeLoader([this](QString, std::optional<QDate>,
                                          std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                QList<Sale> copy = cloud;
                co_return copy;
            }));
    }
    ProviderContainer& cells() { return engine.ctx->providers(); }

    SalesAdjustmentSummaryPage* open(QString query = {}) {
        // The navigator is made once, so a test can open the page several times, as the rights
        // test does after each pop.
        if (!nav) openNavigatorWithNotices(1280, 900);
        page = new SalesAdjustmentSummaryPage(*engine.ctx, kJune, std::move(query));
        nav->pushPage(page);
        settle();
        return page;
    }
    void settle() {
        // A refused page has nothing to load and ends the wait at once. Otherwise a view alone is
        // not enough: the source must also have finished a load, or the rows could still belong to
        // the earlier list.
        runUntil([&] {
            platform::waitForWorkers();
            return !page->allowed() ||
                   (page->view() && !cells().read(reportSalesSourceProvider).state().loading &&
                    cells().read(reportSalesSourceProvider).state().loadedAt.has_value());
        });
        runFor(50);
    }
    // Lists the rows of the current document page only, top to bottom. The key comes from the
    // accessible text of the first column and ends in the bill's id.
    QStringList rowKeys() const {
        QStringList out;
        QAbstractItemModel* m = page->documentsView()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out.append(m->data(m->index(r, 0), Qt::AccessibleTextRole).toString());
        return out;
    }
    QString cell(QTableView* view, int row, int column) const {
        return view->model()->data(view->model()->index(row, column)).toString();
    }
    // isHidden() tells whether the widget itself was hidden, so the answer does not depend on its
    // parents being on screen.
    bool shown(const char* name) { return !child<QWidget>(page, name)->isHidden(); }

    QList<Sale> cloud;
    SalesAdjustmentSummaryPage* page = nullptr;
};

}  // namespace

TEST_F(AdjustmentPageTest, EitherRightOpensThePageAndNeitherShowsOnlyTheRefusal) {
    const struct {
        StaffPermissionSet rights;
        bool allowed;
    } cases[] = {
        {{StaffPermission::viewHistory}, true},
        {{StaffPermission::reports}, true},
        {{StaffPermission::sell}, false},
    };
    cloud = {voidOf(bill(QStringLiteral("a"), 2, 100), 3)};
    for (const auto& c : cases) {
        signIn(c.rights);
        open();
        EXPECT_EQ(page->allowed(), c.allowed);
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("adjustments_denied")) != nullptr,
                  !c.allowed);
        EXPECT_EQ(page->exportButton() != nullptr, c.allowed);
        EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("adjustments-scroll")) != nullptr,
                  c.allowed);
        if (c.allowed) EXPECT_EQ(rowKeys(), QStringList{QStringLiteral("adjustments-row-a")});
        // The page is popped before the next case, so that each set of rights is judged by a page
        // built under it.
        nav->pop();
        runFor(20);
    }
}

TEST_F(AdjustmentPageTest, KindFilterNarrowsDocumentsButNotTotalsOrExports) {
    // A voided credit note is a voided bill, listed under both filters.
    Sale voidedCredit = voidOf(creditOf(QStringLiteral("vc"), 4, 30), 5);
    // The plain sale s must never be listed. The voided credit comes before the voided bill
    // because the newer document is on top.
    cloud = {bill(QStringLiteral("s"), 1, 500), voidOf(bill(QStringLiteral("v"), 2, 100), 3),
             voidedCredit};
    signIn();
    open();
    const auto totals = page->view();
    EXPECT_EQ(rowKeys(), (QStringList{QStringLiteral("adjustments-row-vc"),
                                      QStringLiteral("adjustments-row-v")}));

    page->setKind(SalesAdjustmentSummaryPage::Kind::credits);
    EXPECT_EQ(rowKeys(), QStringList{QStringLiteral("adjustments-row-vc")});
    EXPECT_EQ(cell(page->documentsView(), 0, 3), QStringLiteral("ยกเลิกทั้งบิล"));

    cloud = {bill(QStringLiteral("s"), 1, 500), voidOf(bill(QStringLiteral("v"), 2, 100), 3)};
    platform::detach(cells().read(reportSalesSourceProvider).refresh(), QStringLiteral("t"));
    // The old view holds two documents, so a size of 1 can only be the refreshed one. settle()
    // then waits for the source to finish.
    runUntil([&] { return page->view() && page->view()->documents.size() == 1; });
    settle();
    // Voids only: the credits filter is empty, yet the tax export stays.
    EXPECT_TRUE(rowKeys().isEmpty());
    EXPECT_TRUE(shown("adjustments_empty"));
    EXPECT_EQ(child<QLabel>(page, "adjustments_empty")->text(),
              QStringLiteral("ไม่มีข้อมูลในช่วงวันที่เลือก"));
    EXPECT_TRUE(page->exportButton()->isEnabled());
    EXPECT_FALSE(page->documentsAction()->isEnabled());
    EXPECT_TRUE(page->taxAction()->isEnabled());
    EXPECT_EQ(page->documentsAction()->text(), QStringLiteral("เอกสารตามตัวกรอง 0 รายการ"));

    // Totals and products follow the period and search, never the kind.
    const qint64 cancelled = page->view()->cancelledCents;
    const qsizetype products = page->view()->products.size();
    page->setKind(SalesAdjustmentSummaryPage::Kind::voids);
    EXPECT_EQ(page->view()->cancelledCents, cancelled);
    EXPECT_EQ(page->view()->products.size(), products);
    // The one void left is 100 baht, which is 10000 in cents.
    EXPECT_EQ(cancelled, 10000);
    EXPECT_NE(totals, nullptr);
}

TEST_F(AdjustmentPageTest, OpenedWithASearchFiltersAtOnceAndTheDialogShowsTheRow) {
    cloud = {voidOf(bill(QStringLiteral("a"), 2, 100, QStringLiteral("p_a")), 3),
             creditOf(QStringLiteral("b"), 4, 40)};
    signIn();
    // The search ignores case and outer spaces, so this finds the bill with product p_a, while the
    // field keeps the text exactly as given.
    open(QStringLiteral("  P_A "));
    EXPECT_EQ(page->searchField()->text(), QStringLiteral("  P_A "));
    EXPECT_EQ(rowKeys(), QStringList{QStringLiteral("adjustments-row-a")});
    EXPECT_EQ(child<QLabel>(page, "adjustments_count")->text(),
              QStringLiteral("พบ 1 รายการ · ") + kJune.label());

    page->searchField()->setText(QString());
    settle();
    ASSERT_EQ(rowKeys().size(), 2);
    // Row 0 is the newer credit note.
    EXPECT_EQ(cell(page->documentsView(), 0, 5), QStringLiteral("40.00"));
    // The credit note's own reason is shown here. Its amount above appears as 40.00 although the
    // bill total is -40, and the dialog likewise shows quantity 1 for the line of -1.
    EXPECT_EQ(cell(page->documentsView(), 0, 7), QStringLiteral("ชำรุด"));
    page->showDocument(0);
    QDialog* dialog = waitDialog(200);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(child<QLabel>(dialog, "adjustments_dialog_title")->text(),
              QStringLiteral("ใบลดหนี้ · R-b"));
    EXPECT_EQ(child<QLabel>(dialog, "adjustments_dialog_source")->text(),
              QStringLiteral("บิลอ้างอิง R-src"));
    EXPECT_EQ(child<QLabel>(dialog, "adjustments_dialog_lines")->text(),
              QStringLiteral("น้ำดื่ม p_w × 1 ชิ้น"));
    EXPECT_EQ(child<QLabel>(dialog, "adjustments_dialog_total")->text(),
              QStringLiteral("ยอดรวม 40.00 บาท"));
    press(dialog, "adjustments_dialog_close");
    // Waits until the dialog is really gone, so it is not still open when the fixture is torn
    // down.
    runUntil([&] { return !dialogOpen(); }, 200);
}

TEST_F(AdjustmentPageTest, APageBeyondShrunkenDocumentsShowsTheLast) {
    // 120 voids at 50 a page make pages of 50, 50 and 20, counted from 0. Each bill has its own
    // product, so the product list is paged as well and shrinks with the bills.
    for (int i = 0; i < 120; ++i)
        cloud.append(voidOf(bill(QStringLiteral("v%1").arg(i, 3, 10, QLatin1Char('0')), 2, 10 + i,
                                 QStringLiteral("p_%1").arg(i)),
                            3));
    signIn();
    open();
    EXPECT_EQ(page->documentPageCount(), 3);
    page->goToDocumentPage(2);
    EXPECT_EQ(rowKeys().size(), 20);
    page->goToProductPage(2);
    EXPECT_EQ(page->productPage(), 2);

    cloud = cloud.mid(0, 60);
    platform::detach(cells().read(reportSalesSourceProvider).refresh(), QStringLiteral("t"));
    runUntil([&] { return page->view() && page->view()->documents.size() == 60; });
    settle();
    // 60 documents leave pages 0 and 1. The page had been at 2, so it falls back to the last one,
    // with 10 rows, and the product list does the same.
    EXPECT_EQ(page->documentPage(), 1);
    EXPECT_EQ(rowKeys().size(), 10);
    EXPECT_EQ(page->productPage(), 1);

    page->setSectionsOpen(true);
    runFor(50);
    // The picture is only for looking at; no check depends on it.
    window->grab().save(QDir::temp().filePath(QStringLiteral("korvanta_adjustments.png")));
}
