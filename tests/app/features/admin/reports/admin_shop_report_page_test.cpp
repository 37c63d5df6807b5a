/*
 * Drives the shop report page in a navigator window and compares its labels, rows, dialogs,
 * notices and exported files with known data. The fixture feeds the page through provider cells, a
 * sales loader that counts its calls, fake file dialogs and, where a test asks for it, an
 * in-process cloud. A test puts its rows in place, opens a page of one kind, lets workers and
 * events settle, and then reads page, model and status. The tests that need no page check cell
 * text, numeric columns, the search index and the cell delegate on their own, the index against a
 * plain scan of the same rows.
 */
#include "app/features/admin/reports/admin_shop_report_page.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <future>

#include "app/core/cloud_bootstrap.h"
#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/file_dialogs.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/reports/report_data_status.h"
#include "app/features/admin/reports/report_table_model.h"
#include "app/services/members/member_cells.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/shop_report_data.h"
#include "platform/async/workers.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/json/json.h"
#include "support/fake_file_dialogs.h"
#include "support/screen_test.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShopA = QStringLiteral("0812345678");
// Lies inside the June 2026 period that SetUp selects. Tests space receipts one minute apart from
// here, so even 12,000 of them stay in June: the last, 11,999 minutes on, falls on 10 June at
// 10:59 UTC.
const DateTime kJune2 = DateTime::utcOf(2026, 6, 2, 3, 0);

// Pads the number so that ids and phones keep one length: 7 gives m007 and 0810000007. Points
// equal the number too, so members made with different numbers differ in id, phone and points.
Member member(int i, const QString& name) {
    Member m;
    m.id = QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'));
    m.storeId = kShopA;
    m.phone = QStringLiteral("08100%1").arg(i, 5, 10, QLatin1Char('0'));
    m.name = name;
    m.points = i;
    return m;
}

// Makes a synced two-line receipt whose figures agree: each line is 2 × 1250.25 = 2500.5, and the
// two add up to the 5001 set as subtotal and total. Change a price or quantity here and the total
// below must change with it, as must the tests that expect 5,001 and × 2.
Sale receipt(const QString& id, DateTime at) {
    Sale s;
    s.id = id;
    s.receiptNo = QStringLiteral("R-") + id;
    s.storeId = kShopA;
    s.soldBy = QStringLiteral("นิด");
    s.createdAt = at;
    s.cloudSynced = true;
    for (const char* name : {"น้ำดื่ม", "ขนมปัง"}) {
        CartLine l;
        // The receipt id is part of the line id, so the same product on two receipts still gives
        // two different line ids.
        l.lineId = id + QString::fromUtf8(name);
        l.productId = QStringLiteral("p_") + QString::fromUtf8(name);
        l.name = QString::fromUtf8(name);
        l.unitPrice = 1250.25;
        l.qty = 2;
        s.lines.append(l);
    }
    s.total = s.subtotal = 5001;
    return s;
}

class ReportPageTest : public NavigatorScreenTest {
public:
    // Everything a page reads is set here, before any test opens one: the shop, the June 2026
    // period, the sales loader and the file dialogs. A test that wants other data overrides a cell
    // or fills the sales lists before it calls open().
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        StoreSession s;
        s.storeId = kShopA;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        cells().set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 6, 1)));
        cells().set(
            reportSalesLoaderProvider,
            ReportSalesRangeLoader([this](QString, std::optional<QDate> start,
                                          std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                // Whether a start date is given decides both the counter and the list: with one
                // the call counts as a period load, without one as an all-time load. The dates
                // themselves filter nothing, so a test must put only fitting receipts in
                // periodSales.
                ++(start ? periodLoads : allTimeLoads);
                QList<Sale> copy = start ? periodSales : allTimeSales;
                co_return copy;
            }));
        dialogs = std::make_shared<FakeFileDialogs>();
        installFileDialogs(*engine.ctx, dialogs);
    }
    ProviderContainer& cells() { return engine.ctx->providers(); }

    // A cloud client on a backend of the test's own.
    void withCloud() {
        // The backend is kept as well as the client made on it, so that put() can write to it
        // directly. Call this before open(), so that the page's first load already finds the
        // client.
        backend = std::make_shared<LocalCloudBackend>(engine.time);
        auto auth = std::make_shared<LocalAuthBackend>(engine.time, QByteArray("k"));
        auto client = CloudClient::inProcess(*engine.ctx, backend, auth);
        engine.ctx->set<CloudClient>(client);
        // The concrete type is needed for injectHang and removeFault. The cast gives null if the
        // client's database is of another type.
        db = std::dynamic_pointer_cast<LocalCloudDatabase>(client->database);
    }
    // Needs withCloud() first, since backend is null until then. The write goes to the backend and
    // not through db, the object on which tests inject read faults.
    void put(const QString& path, const Json& data) {
        CloudWrite w;
        w.kind = CloudWrite::Kind::Set;
        w.path = path;
        w.data = CloudMap::fromJson(data);
        backend->commit({w});
    }

    // The page is handed to the navigator, and the fixture keeps a plain pointer to it. That
    // pointer dangles once the page is popped and destroyed, so a test that pops must clear it,
    // and must not call label(), shown() or search() afterwards.
    AdminShopReportPage* open(ShopReportKind kind) {
        notices = openNavigatorWithNotices(1280, 900);
        page = new AdminShopReportPage(*engine.ctx, kind);
        nav->pushPage(page);
        settleTable();
        return page;
    }
    // A table counts as settled only when three things hold together: the page has one, no search
    // is running, and the provider for this page's kind is not busy. Looking at the table alone
    // could accept the old one while a new one is being made. The workers are drained on each
    // check so that their results can arrive.
    void settleTable() {
        runUntil([&] {
            platform::waitForWorkers();
            return page->table() && !page->searching() &&
                   !cells().read(shopReportTableProvider(page->kind())).busy();
        });
        runFor(50);
    }
    QString label(const char* name) { return child<QLabel>(page, name)->text(); }
    // isHidden() tells whether the widget itself was hidden, not whether it can be seen now: a
    // child that was not hidden itself counts as shown even when its parent is hidden.
    bool shown(const char* name) { return !child<QWidget>(page, name)->isHidden(); }
    void search(const QString& text) {
        page->searchField()->setText(text);
        settleTable();
    }
    // Gives an empty string when no notice is up, so waiting for a non-empty text waits for a
    // notice to appear.
    QString notice() { return notices->current() ? notices->current()->text : QString(); }

    std::shared_ptr<FakeFileDialogs> dialogs;
    std::shared_ptr<LocalCloudBackend> backend;
    std::shared_ptr<LocalCloudDatabase> db;
    PosNoticeHost* notices = nullptr;
    AdminShopReportPage* page = nullptr;
    QList<Sale> periodSales, allTimeSales;
    int periodLoads = 0, allTimeLoads = 0;
};

TEST_F(ReportPageTest, TheRouteOpensTheNamedKindAndDailyForAnUnknownName) {
    registerAdminShopReportPage(*engine.ctx);
    const RoutePageBuilder* build =
        engine.ctx->get<RoutePageRegistry>().page(QStringLiteral("/admin/reports/detail/:kind"));
    ASSERT_NE(build, nullptr);
    // The first pair is a name that matches no kind and must fall back to daily; the other two
    // must map to their own kinds. Pages are built straight from the registered builder without a
    // navigator, so the unique_ptr below owns and deletes them.
    for (const auto& [name, kind] : {std::pair{"nonsense", ShopReportKind::daily},
                                     {"afterSales", ShopReportKind::afterSales},
                                     {"receipts", ShopReportKind::receipts}}) {
        RouterState state;
        state.pathParameters.insert(QStringLiteral("kind"), QString::fromLatin1(name));
        std::unique_ptr<QWidget> built((*build)(*engine.ctx, state));
        auto* report = qobject_cast<AdminShopReportPage*>(built.get());
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->kind(), kind) << name;
    }
}

TEST_F(ReportPageTest, SearchPagesAndExportFollowTheSearchWhileThePeriodLabelStays) {
    QList<Member> members;
    // Every twelfth member, 0, 12 and so on to 108, gets a name with ABC: 10 of the 120. The other
    // names do not contain it, so a search for it must find exactly 10.
    for (int i = 0; i < 120; ++i)
        members.append(member(i, i % 12 == 0 ? QStringLiteral("ABC ร้าน %1").arg(i)
                                             : QStringLiteral("ลูกค้า %1").arg(i)));
    cells().set(membersProvider, members);
    open(ShopReportKind::memberBalances);
    const QString period = ReportPeriod::month(QDate(2026, 6, 1)).label();
    EXPECT_EQ(label("report_count"), QStringLiteral("พบ 120 รายการ · ") + period);
    EXPECT_EQ(label("report_page_label"), QStringLiteral("หน้า 1 / 3"));
    EXPECT_EQ(page->model()->rowCount(), 50);
    EXPECT_TRUE(page->exportButton()->isEnabled());
    // Page indexes start at 0 while the label counts from 1, so this is page 3 of 3. At 50 rows a
    // page, 120 rows leave 20 for it.
    page->goToPage(2);
    EXPECT_EQ(page->model()->rowCount(), 20);

    // Blanks around the text and its letter case must not matter: this finds the same rows as ABC
    // below. Starting from page index 2 also shows that a search goes back to the first page, as
    // 10 rows fill only one.
    search(QStringLiteral("  abc "));
    EXPECT_EQ(page->pageIndex(), 0);
    EXPECT_EQ(label("report_count"), QStringLiteral("พบ 10 รายการ · ") + period);
    EXPECT_EQ(label("report_page_label"), QStringLiteral("หน้า 1 / 1"));
    const ShopReportTable lower = page->shownTable();
    search(QStringLiteral("ABC"));
    EXPECT_EQ(page->shownTable().rows, lower.rows);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    dialogs->answer = path;
    engine.run(page->exportShown());
    runUntil([&] { return !notice().isEmpty(); });
    EXPECT_EQ(notice(), QStringLiteral("Export 10 รายการแล้ว"));
    EXPECT_TRUE(dialogs->suggested.last().endsWith(
        QStringLiteral("report-memberBalances-20260601-20260630.csv")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file must start with the UTF-8 byte order mark exactly once. The three bytes are cut off
    // before the split, or they would stick to the first header.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    // The count also shows that no line break follows the last row, since a trailing one would
    // make split() return a twelfth, empty string.
    ASSERT_EQ(lines.size(), 11);  // header and the ten searched rows of every page
    for (const QString& l : lines.mid(1))
        EXPECT_TRUE(l.startsWith(QStringLiteral("ABC"))) << l.toStdString();

    // A closed dialog shows nothing; a refused write its Thai text.
    notices->hideCurrentSnackBar();
    // The serial tells a new notice from an old one even when the texts are equal. It is read
    // after the export notice is hidden: with no answer from the dialog it must stay as it is, and
    // the failed write into a folder that does not exist must move it.
    const int serial = notices->serial();
    dialogs->answer.reset();
    engine.run(page->exportShown());
    runFor(100);
    EXPECT_EQ(notices->serial(), serial);
    dialogs->answer = dir.filePath(QStringLiteral("missing/folder/out.csv"));
    engine.run(page->exportShown());
    runUntil([&] { return notices->serial() != serial; });
    EXPECT_EQ(notice(), QStringLiteral("บันทึกไฟล์ไม่สำเร็จ — ตรวจสิทธิ์โฟลเดอร์หรือพื้นที่ว่างแล้วลองใหม่"));
}

TEST_F(ReportPageTest, AnEmptyTableShowsTheEmptyTextNoPagerAndNoExport) {
    // No members are set and there is no cloud client, so the table arrives with no rows.
    // settleTable() still ends, because it waits for a table and not for rows.
    open(ShopReportKind::memberBalances);
    EXPECT_TRUE(shown("report_empty"));
    EXPECT_FALSE(shown("report_pager"));
    EXPECT_FALSE(shown("report_table_card"));
    EXPECT_FALSE(page->exportButton()->isEnabled());
}

TEST_F(ReportPageTest, TheReceiptsItemsCellOpensTheWholeBillAndSavesScreens) {
    for (int i = 0; i < 3; ++i)
        periodSales.append(receipt(QStringLiteral("s%1").arg(i), kJune2.addSecs(i * 60)));
    open(ShopReportKind::receipts);
    ASSERT_EQ(page->model()->rowCount(), 3);
    const int items = page->model()->itemsColumn();
    ASSERT_GE(items, 0);
    EXPECT_EQ(page->model()->data(page->model()->index(0, items), Qt::ToolTipRole).toString(),
              QStringLiteral("ดูรายการครบทั้งบิล"));
    // Numbers in the screen's format; the first column never right-aligned.
    const int total = int(page->table()->header.indexOf(QStringLiteral("ยอดตามบิล")));
    EXPECT_EQ(page->model()->data(page->model()->index(0, total), Qt::DisplayRole).toString(),
              QStringLiteral("5,001"));
    EXPECT_TRUE(page->model()->numeric(total));
    EXPECT_FALSE(page->model()->numeric(0));
    window->grab().save(QDir::temp().filePath(QStringLiteral("korvanta_report_receipts.png")));

    page->openItems(0);
    QDialog* dialog = waitDialog(200);
    ASSERT_NE(dialog, nullptr);
    // The number is read from the model's first row, the same row openItems(0) was given, so the
    // check on the title holds whichever receipt is sorted first.
    const QString receiptNo =
        page->model()->data(page->model()->index(0, 1), Qt::DisplayRole).toString();
    EXPECT_EQ(child<QLabel>(dialog, "report_items_title")->text(),
              QStringLiteral("รายการในใบเสร็จ ") + receiptNo);
    EXPECT_EQ(child<QLabel>(dialog, "report_items_text")->text(),
              QStringLiteral("น้ำดื่ม × 2 ชิ้น\nขนมปัง × 2 ชิ้น"));
    dialog->grab().save(QDir::temp().filePath(QStringLiteral("korvanta_report_items.png")));
    press(dialog, "report_items_close");
    runUntil([&] { return !dialogOpen(); }, 200);
    EXPECT_FALSE(dialogOpen());
}

// The receipts' rows are made for the shown page, the search and the
// export only; an export written in pieces over the workers holds every
// shown row once, in the table's order.
TEST_F(ReportPageTest, ReceiptsExportEveryShownRowInOrder) {
    for (int i = 0; i < 700; ++i) {
        Sale s =
            receipt(QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0')), kJune2.addSecs(i * 60));
        // Marks 0, 3, 6 and so on to 699, which is 234 of the 700 receipts. As 699 is one of them,
        // the newest receipt also leads the search result below.
        if (i % 3 == 0) s.memberName = QStringLiteral("คุณเอ");
        periodSales.append(s);
    }
    open(ShopReportKind::receipts);
    ASSERT_TRUE(page->table()->source);
    EXPECT_EQ(page->shownCount(), 700);
    EXPECT_EQ(page->model()->rowCount(), 50);
    // Newest first, page by page.
    page->goToPage(1);
    // Newest first puts s0699 to s0650 on the first page, so the second begins at 699 − 50 = 649.
    EXPECT_EQ(page->model()->data(page->model()->index(0, 1), Qt::DisplayRole).toString(),
              QStringLiteral("R-s0649"));

    QTemporaryDir dir;
    // Exports to the named file and returns its bytes. A notice with a new serial marks the end of
    // the export, so the file is read only after that. The open check is an EXPECT because a gtest
    // ASSERT returns without a value, which a lambda returning bytes cannot do.
    const auto exported = [&](const QString& name) {
        dialogs->answer = dir.filePath(name);
        notices->hideCurrentSnackBar();
        const int serial = notices->serial();
        engine.run(page->exportShown());
        runUntil([&] { return notices->serial() != serial; });
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    EXPECT_EQ(exported(QStringLiteral("all.csv")), page->shownTable().exportCsv().toUtf8());
    EXPECT_EQ(notice(), QStringLiteral("Export 700 รายการแล้ว"));
    EXPECT_TRUE(child<QWidget>(page, "report_table_progress")->isHidden());

    search(QStringLiteral("คุณเอ"));
    EXPECT_EQ(page->shownCount(), 234);
    const ShopReportTable shown = page->shownTable();
    ASSERT_EQ(shown.rows.size(), 234);
    EXPECT_EQ(reportScreenCellText(shown.rows[0][1]), QStringLiteral("R-s0699"));
    EXPECT_EQ(exported(QStringLiteral("found.csv")), shown.exportCsv().toUtf8());
}

// A table big enough to come with its search index is searched at once;
// its export goes to the file in rounds and is still the CSV text's bytes,
// and a page that goes while its export is out leaves no file.
TEST_F(ReportPageTest, ABigTableSearchesAtOnceAndExportsInRoundsOrNotAtAll) {
    for (int i = 0; i < 12'000; ++i) {
        Sale s =
            receipt(QStringLiteral("s%1").arg(i, 5, 10, QLatin1Char('0')), kJune2.addSecs(i * 60));
        // Twelve receipts, 0 to 11,000 in steps of 1,000, get this name, which is the count the
        // search must find. Its quotes and comma are characters that CSV has to escape, so the
        // comparison of bytes covers escaping in the large export too.
        if (i % 1000 == 0) s.memberName = QStringLiteral("คุณ \"บี\", สมาชิก");
        periodSales.append(s);
    }
    open(ShopReportKind::receipts);
    ASSERT_EQ(page->shownCount(), 12'000);
    ASSERT_TRUE(page->table()->searchIndex);
    // Equal sizes show that the page counts the index that came with the table, and not one more
    // beside it.
    EXPECT_EQ(page->searchIndexBytes(), page->table()->searchIndex->bytes());

    QTemporaryDir dir;
    const QString all = dir.filePath(QStringLiteral("all.csv"));
    dialogs->answer = all;
    int serial = notices->serial();
    engine.run(page->exportShown());
    runUntil([&] { return notices->serial() != serial; });
    EXPECT_EQ(notice(), QStringLiteral("Export 12000 รายการแล้ว"));
    QFile file(all);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), page->shownTable().exportCsv().toUtf8());

    search(QStringLiteral("บี"));
    EXPECT_EQ(page->shownCount(), 12);

    // The workers held busy, so that the page goes before its export runs.
    std::promise<void> open;
    // Each blocking task holds its own copy of the shared future, so one set_value() releases them
    // all. This occupies every worker only if the pool runs no more than idealThreadCount() tasks
    // at once. The local promise named open hides the fixture's open() in the rest of this test.
    const std::shared_future<void> gate = open.get_future().share();
    for (int i = 0; i < QThread::idealThreadCount(); ++i)
        platform::runOnWorker([gate] { gate.wait(); }, [] {});
    const QString gone = dir.filePath(QStringLiteral("gone.csv"));
    dialogs->answer = gone;
    auto task = page->exportShown();
    // QPointer turns null when the page is destroyed, which the plain page pointer cannot show.
    const QPointer<AdminShopReportPage> closing = page;
    nav->pop();
    // Events only: the fixture's steps wait for the workers, held here.
    QElapsedTimer waited;
    waited.start();
    while (!closing.isNull() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() does not deliver deferred deletes that were posted outside a running
        // event loop, so they are sent explicitly. Without this the page could outlive its pop
        // until the five seconds run out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The order matters: the result is noted, the fixture's pointer dropped, and only then are the
    // workers let go, so the export's work can run only once the page is gone. The assertion comes
    // after the release because it leaves the test when it fails.
    const bool closed = closing.isNull();
    page = nullptr;
    open.set_value();
    ASSERT_TRUE(closed);
    platform::waitForWorkers();
    runFor(50);
    EXPECT_FALSE(QFile::exists(gone));
}

TEST_F(ReportPageTest, OtherKindsOpenNoItemsDialog) {
    periodSales.append(receipt(QStringLiteral("s1"), kJune2));
    open(ShopReportKind::daily);
    ASSERT_GT(page->model()->rowCount(), 0);
    // A kind without an items column reports -1, and openItems() must then do nothing, even for a
    // row that exists.
    EXPECT_EQ(page->model()->itemsColumn(), -1);
    page->openItems(0);
    runFor(100);
    EXPECT_FALSE(dialogOpen());
}

TEST_F(ReportPageTest, CancellationsFollowTheAllTimeSourceAndOthersThePeriods) {
    // Two all-time bills against one in the period: the number in the status line tells which
    // source was used.
    allTimeSales = {receipt(QStringLiteral("a1"), kJune2), receipt(QStringLiteral("a2"), kJune2)};
    periodSales = {receipt(QStringLiteral("p1"), kJune2)};
    open(ShopReportKind::cancellations);
    runUntil([&] { return allTimeLoads > 0 && !page->status()->shownLines().isEmpty(); });
    EXPECT_EQ(page->status()->shownLines(),
              QStringList{QStringLiteral("โหลดประวัติคลาวด์ครบแล้ว 2 บิล · รวมรายการในเครื่องที่ยังรอซิงค์")});
    // Counts are compared with those before the click, because opening may already have loaded
    // more than once. A refresh of this kind must add exactly one all-time load and no period
    // load.
    const int all = allTimeLoads, period = periodLoads;
    click(page, "report_refresh");
    runFor(100);
    EXPECT_EQ(allTimeLoads, all + 1);
    EXPECT_EQ(periodLoads, period);

    auto* daily = new ReportDataStatus(*engine.ctx, false, ShopReportKind::daily);
    placeInWindow(daily);
    // No page of a period kind is open in this test, so the period source is read here before its
    // single bill is expected in the status.
    cells().read(periodReportSalesSourceProvider);
    runUntil([&] { return !daily->shownLines().isEmpty(); });
    EXPECT_EQ(daily->shownLines(),
              QStringList{QStringLiteral("โหลดประวัติคลาวด์ครบแล้ว 1 บิล · รวมรายการในเครื่องที่ยังรอซิงค์")});
}

TEST_F(ReportPageTest, KindsWithoutASupplementOrSalesShowNoSuchLines) {
    // No cloud client: any supplement load would fail with its orange line.
    const QString failed = QStringLiteral("ข้อมูลประกอบจากคลาวด์ยังไม่ครบ แสดงรายการที่มีในเครื่อง");
    for (ShopReportKind kind : {ShopReportKind::purchaseTax, ShopReportKind::stock}) {
        ReportDataStatus status(*engine.ctx, false, kind);
        runFor(100);
        EXPECT_FALSE(status.shownLines().contains(failed))
            << shopReportKindName(kind).toStdString();
    }
    // The counterpart to the loop above: member balances do use a supplement, so without a cloud
    // client the orange line must appear. The sales source is read as well, to show that its bar
    // stays away for a kind not built on sales.
    ReportDataStatus balances(*engine.ctx, false, ShopReportKind::memberBalances);
    cells().read(periodReportSalesSourceProvider);
    runFor(200);
    EXPECT_EQ(balances.shownLines(), QStringList{failed});
    EXPECT_FALSE(balances.salesBarShown());
}

TEST_F(ReportPageTest, AHangingSupplementShowsTheDevicesRowsUntilARefreshLoadsTheCloud) {
    withCloud();
    Json doc = Json::object();
    doc["members"] = Json::array({member(900, QStringLiteral("จากคลาวด์")).toJson()});
    put(QStringLiteral("shopMembers/") + kShopA, doc);
    // Set before the page opens, so that its first read of the members hangs. Until that read
    // ends, the status must say it is loading and the one member known to the device must already
    // be listed.
    const quint64 hang = db->injectHang(QStringLiteral("shopMembers"), CloudOps::reads());
    cells().set(membersProvider, QList<Member>{member(1, QStringLiteral("ในเครื่อง"))});
    open(ShopReportKind::memberBalances);
    EXPECT_EQ(page->status()->shownLines(),
              QStringList{QStringLiteral("กำลังโหลดสมาชิก ค่าใช้จ่าย กะ และการเบิกสินค้าจากคลาวด์")});
    EXPECT_EQ(page->shownCount(), 1);

    // Runs just past the read's time limit. The hang is still in place, so only the limit can end
    // the load; the status changes to the incomplete line and the device's row stays.
    runFor(kReportSupplementReadTimeoutMs + 100);
    settleTable();
    EXPECT_EQ(page->status()->shownLines(),
              QStringList{QStringLiteral("ข้อมูลประกอบจากคลาวด์ยังไม่ครบ แสดงรายการที่มีในเครื่อง")});
    EXPECT_EQ(page->shownCount(), 1);

    db->removeFault(hang);
    click(page, "report_refresh");
    // Two rows, because the device's m001 and the cloud's m900 have different ids and both are
    // kept after the merge.
    runUntil([&] { return page->shownCount() == 2; });
    EXPECT_EQ(page->shownCount(), 2);
    EXPECT_TRUE(page->status()->shownLines().isEmpty());
}

TEST_F(ReportPageTest, APeriodChangeKeepsThePageIndexClampedToTheNewCount) {
    withCloud();
    Json list = Json::array();
    for (int i = 0; i < 130; ++i) {
        ShopExpense e;
        e.id = QStringLiteral("e%1").arg(i);
        e.storeId = kShopA;
        e.title = QStringLiteral("ค่าของ %1").arg(i);
        e.amount = 10;
        // The first 120 expenses fall in June and the last 10 in May, all within one cloud
        // document, so changing the period alone takes the count from 120 to 10.
        e.spentAt = e.createdAt = i < 120 ? kJune2 : DateTime::utcOf(2026, 5, 3, 3, 0);
        list.push_back(e.toJson());
    }
    Json doc = Json::object();
    doc["expenses"] = list;
    put(QStringLiteral("shopExpenses/") + kShopA, doc);
    open(ShopReportKind::expenses);
    // Waits for the count itself, since the expenses come from the cloud and a table without them
    // may already have settled.
    runUntil([&] { return page->shownCount() == 120; });
    page->goToPage(2);
    EXPECT_EQ(label("report_page_label"), QStringLiteral("หน้า 3 / 3"));

    cells().set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 5, 1)));
    // Page index 2 would start at row 100, far beyond the 10 rows left. It has to drop to 0, which
    // also leaves nothing for the previous button to go back to.
    runUntil([&] { return page->shownCount() == 10; });
    EXPECT_EQ(label("report_page_label"), QStringLiteral("หน้า 1 / 1"));
    EXPECT_EQ(page->model()->rowCount(), 10);
    EXPECT_FALSE(child<QWidget>(page, "report_prev")->isEnabled());
}

TEST(ReportCells, NumbersAndColumnsFollowTheScreensRules) {
    EXPECT_EQ(reportScreenCellText(2500.5), QStringLiteral("2,500.5"));
    EXPECT_EQ(reportScreenCellText(qint64(1000)), QStringLiteral("1,000"));
    EXPECT_EQ(reportScreenCellText(-1234.5), QStringLiteral("-1,234.5"));
    EXPECT_EQ(reportScreenCellText(ReportCell()), QString());
    // Every amount as the admin screens' rule writes it.
    const double amounts[] = {0.0,
                              -0.0,
                              0.004,
                              -0.004,
                              0.005,
                              0.01,
                              0.1,
                              0.105,
                              1.5,
                              12.345,
                              999.999,
                              1000.0,
                              -1000.05,
                              123456.78,
                              999999.995,
                              1234567890.12,
                              99999999999999.9,
                              1e15,
                              -3e17,
                              INFINITY,
                              std::nan("")};
    for (const double v : amounts) {
        EXPECT_EQ(reportScreenCellText(v), formatAdminMoney(v)) << v;
        // Converting a non-finite or too large double to qint64 is undefined in C++. With this
        // bound v × 7 stays within 7e17, below the type's limit of about 9.2e18. The whole number
        // was cut from a double, so turning it back into one is exact: 12.345 gives 86.415, then
        // 86.
        if (!std::isfinite(v) || std::fabs(v) > 1e17) continue;
        const auto whole = qint64(v * 7);
        EXPECT_EQ(reportScreenCellText(whole), formatAdminMoney(double(whole))) << v;
    }

    // The last column repeats the first header, so it is never numeric either.
    const QStringList header{"วันที่", "จำนวน", "ยอด", "หมายเหตุ", "วันที่"};
    // Only the third column comes out numeric. The first never is, the second mixes a number with
    // text, the fourth holds text and an empty cell, and the fifth has numbers only but repeats
    // the first header.
    const ReportRow a{qint64(1), qint64(2), 3.5, QStringLiteral("x"), 1.0};
    const ReportRow b{qint64(4), QStringLiteral("ไม่มี"), 2.0, ReportCell(), 2.0};
    EXPECT_EQ(reportNumericColumns(header, {&a, &b}),
              (QList<bool>{false, false, true, false, false}));
    EXPECT_EQ(reportNumericColumns(header, {}), (QList<bool>(5, false)));
}

// The index finds what a search of each row's whole lower-cased text finds,
// with lines kept once, Thai and ASCII narrow and other letters wide.
TEST(ReportSearchIndex, FindsWhatTheRowsTextsHold) {
    ShopReportTable table;
    table.header = {"a", "b", "c", "d"};
    const QStringList items{QStringLiteral("น้ำดื่ม × 2 แพ็ค"), QStringLiteral("Café Latte × 1 แก้ว"),
                            QStringLiteral("ขนมปัง × 3 ชิ้น"), QStringLiteral("😀 Smile × 1 ชิ้น")};
    // Row i has i % 4 + 1 item lines, taken in turn from items[i % 4]: row 3 holds items 3, 0, 1
    // and 2. Every seventh row, from row 0 on, has an empty last cell, and every fiftieth an empty
    // last line in its items.
    for (int i = 0; i < 700; ++i) {
        // Lines repeat across rows; the first and last lines carry the row's own cells.
        QStringList lines;
        for (int k = 0; k <= i % 4; ++k) lines.append(items[(i + k) % items.size()]);
        if (i % 50 == 0) lines.append(QString());  // an empty line inside the cell
        table.rows.append(ReportRow{
            QStringLiteral("R-%1").arg(i, 4, 10, QLatin1Char('0')), lines.join(QLatin1Char('\n')),
            qint64(1000 + i), i % 7 ? ReportCell(QStringLiteral("ÜBER ÉCOLE")) : ReportCell()});
    }
    // The reference answer: it joins the cells as the screen shows them with blanks, lower-cases
    // the whole and looks for the query. Only the row's text is lower-cased, so queries have to be
    // given in lower case.
    auto naive = [&](const QString& query) {
        QList<qsizetype> out;
        for (qsizetype i = 0; i < table.rows.size(); ++i) {
            QStringList cells;
            for (const ReportCell& c : table.rows[i]) cells.append(reportScreenCellText(c));
            if (cells.join(QLatin1Char(' ')).toLower().contains(query)) out.append(i);
        }
        return out;
    };
    // The index is built and searched with the flag off and on, and both must give the same texts
    // and the same rows in the same order.
    for (const bool spread : {false, true}) {
        const auto index = ReportSearchIndex::of(table, spread);
        ASSERT_EQ(index->size(), 700);
        EXPECT_EQ(index->text(3),
                  QStringLiteral("r-0003 😀 smile × 1 ชิ้น\nน้ำดื่ม × 2 แพ็ค\n"
                                 "café latte × 1 แก้ว\nขนมปัง × 3 ชิ้น 1,003 über école"));
        EXPECT_EQ(index->text(0),
                  QStringLiteral("r-0000 น้ำดื่ม × 2 แพ็ค\n 1,000 "));  // the empty line and cell
        // The queries also test the borders between cells and lines: "ชิ้น 1,0" matches the odd
        // rows below 100, whose last line ends in that word, and "1,650 über" only row 650.
        // "ecole" and "x" must find nothing, because é is not reduced to e and × is not the letter
        // x.
        for (const QString& query :
             {QStringLiteral("r-01"), QStringLiteral("แพ็ค"), QStringLiteral("café"),
              QStringLiteral("é"), QStringLiteral("😀"), QStringLiteral("smile × 1"),
              QStringLiteral("ชิ้น 1,0"),                              // across cells
              QStringLiteral("แพ็ค\ncafé"), QStringLiteral("\n 1,"),  // across lines
              QStringLiteral("1,650 über"), QStringLiteral("ecole"), QStringLiteral("x"),
              QStringLiteral("e")}) {
            SCOPED_TRACE(query.toStdString() + (spread ? " spread" : ""));
            EXPECT_EQ(*index->matching(query, spread), naive(query));
        }
    }
}

}  // namespace

namespace {

// Counts the pixels whose red, green and blue each differ from the colour by no more than the
// tolerance. QRect's right() and bottom() are the last pixels inside it, hence the <= in both
// loops. The area must lie within the image.
int pixelsNear(const QImage& image, const QRect& area, QRgb colour, int tolerance) {
    const QColor want(colour);
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - want.red()) <= tolerance &&
                std::abs(c.green() - want.green()) <= tolerance &&
                std::abs(c.blue() - want.blue()) <= tolerance)
                ++n;
        }
    return n;
}

}  // namespace

// A column sized to its cells shows each text on one line, as measured; a
// text button's cell paints in its own colour behind its icon.
TEST(ReportCells, TheDelegateFitsItsTextsAndPaintsTheCellsColourAndIcon) {
    // Fonts and theme come before anything is measured, so that the column widths and the painting
    // use the same font.
    registerBundledFonts();
    QWidget window;
    PosTheme::applyTo(&window);
    auto* view = new QTableView(&window);
    QStandardItemModel model(1, 6);
    const QStringList texts = {QStringLiteral("18/12/2026"), QStringLiteral("01/01/2027 23:59"),
                               QStringLiteral("1,234,567.89"), QStringLiteral("น้ำดื่มตราช้าง 600 มล."),
                               QStringLiteral("พบ 15 รายการ")};
    for (int c = 0; c < texts.size(); ++c) model.setItem(0, c, new QStandardItem(texts[c]));
    const QColor crimson = PosTheme::color(PosColors::crimson);
    auto* button = new QStandardItem(QStringLiteral("รายละเอียด"));
    button->setData(crimson, Qt::ForegroundRole);
    button->setData(materialIconImage(MaterialIcon::receiptLong, crimson, 18), Qt::DecorationRole);
    model.setItem(0, 5, button);
    view->setModel(&model);
    view->setIconSize(QSize(18, 18));
    auto* delegate = new ReportCellDelegate(view);
    view->setItemDelegate(delegate);
    view->setShowGrid(false);
    // Rows are tall enough for two lines of text, so a text that did not fit its column would have
    // room to wrap.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() * 2 + 12);
    // Runs after the delegate is set, because the view takes each cell's width from its delegate's
    // size hint.
    view->resizeColumnsToContents();
    window.resize(1280, 200);
    view->resize(1280, 200);
    window.show();
    QApplication::processEvents();

    for (int c = 0; c < texts.size(); ++c) {
        SCOPED_TRACE(texts[c].toStdString());
        const int textWidth = view->columnWidth(c) - 2 * ReportCellDelegate::kPadding;
        EXPECT_EQ(ReportCellDelegate::twoLines(texts[c], view->font(), textWidth),
                  QStringList{texts[c]});
    }

    // Grabs the viewport and not the whole view, since visualRect() gives viewport coordinates.
    // They match the image's pixels as long as the device pixel ratio is 1.
    const QImage shot = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect cell = view->visualRect(model.index(0, 5));
    const QRect icon(cell.left() + ReportCellDelegate::kPadding, cell.top(), 18, cell.height());
    const QRect text =
        cell.adjusted(ReportCellDelegate::kPadding + 18 + ReportCellDelegate::kIconGap, 0, 0, 0);
    // Icon and text are counted in separate areas, so one painted in crimson cannot stand in for
    // the other. Finding no ink in the whole cell then rules out text drawn in that colour.
    EXPECT_GT(pixelsNear(shot, icon, crimson.rgb(), 30), 20);
    EXPECT_GT(pixelsNear(shot, text, crimson.rgb(), 30), 20);
    EXPECT_EQ(pixelsNear(shot, cell, PosColors::ink, 40), 0);
    // Measured with the icon: the whole word still fits beside it.
    const int beside =
        view->columnWidth(5) - 2 * ReportCellDelegate::kPadding - 18 - ReportCellDelegate::kIconGap;
    EXPECT_EQ(ReportCellDelegate::twoLines(button->text(), view->font(), beside),
              QStringList{button->text()});
}
