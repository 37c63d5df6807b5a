/*
 * Checks the sales lists behind the report pages, which merge cloud loads with the sales held in
 * the till's queue. A new sale or a landed load only marks a list stale; the merge runs when a
 * page requests it, and the value stays as it was until then. The fixture signs in a shop and
 * replaces the cloud loader, so the tests decide what the cloud holds and can see which dates were
 * asked for. Changes to providers and the queue need a turn of the event loop before the lists
 * show their effect.
 */
#include "app/services/reports/report_sales_lists.h"

#include <gtest/gtest.h>

#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/async/async.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

const QString kShop = QStringLiteral("0812345678");

Sale sale(const QString& id, platform::DateTime at, bool synced = false) {
    Sale s;
    s.id = id;
    s.receiptNo = QStringLiteral("R-") + id;
    s.storeId = kShop;
    s.soldBy = QStringLiteral("staff_1");
    s.createdAt = at;
    s.cloudSynced = synced;
    s.total = s.subtotal = 20;
    return s;
}

struct ReportSalesListsTest : ::testing::Test {
    testing::EngineFixture e;
    // Refers into the engine's context, so e must be declared before it.
    platform::ProviderContainer& cells = e.ctx->providers();
    // What the cloud holds and what each load asked for.
    QList<Sale> cloud;
    struct Asked {
        std::optional<QDate> start, endExclusive;
    };
    QList<Asked> asked;

    // The session and the loader are set before a test reads a list, so no list starts out signed
    // out or with the real loader.
    ReportSalesListsTest() {
        StoreSession session;
        session.storeId = kShop;
        cells.set(sessionProvider, std::make_shared<const StoreSession>(session));
        cells.set(
            reportSalesLoaderProvider,
            ReportSalesRangeLoader([this](QString, std::optional<QDate> start,
                                          std::optional<QDate> end) -> QCoro::Task<QList<Sale>> {
                asked.append({start, end});
                co_return QList<Sale>(cloud);  // a copy: every load sees it
            }));
    }
    // Loads still under way use cloud and asked through this, so they must finish before the
    // members are destroyed.
    ~ReportSalesListsTest() override { e.settle(); }
    // Moves the clock by nothing, which gives work that is due now its chance, then waits for what
    // that work started.
    void turn() {
        e.time.advance(0);
        e.settle();
    }
    MemorySaleQueue& queue() { return cells.read(saleQueueProvider); }
    // Reads the value as it stands and does not request a merge; a stale list gives its old ids.
    static QStringList ids(const ReportSalesList& list) {
        QStringList out;
        for (const Sale& s : *list.value()) out.append(s.id);
        return out;
    }
};

TEST_F(ReportSalesListsTest, SalesAtTheTillOnlyMarkTheListsStaleUntilAPageAsks) {
    const platform::DateTime dec14 = platform::DateTime::utcOf(2026, 12, 14, 3, 0);
    cloud = {sale(QStringLiteral("cloud"), dec14.addSecs(-3600), true)};
    cells.set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 12, 1)));
    // From 17:00 UTC to 17:00 UTC is the shop's 14 December, which holds the cloud sale and all
    // 100 till sales.
    cells.set(dashboardWindowProvider,
              ReportWindow{platform::DateTime::utcOf(2026, 12, 13, 17, 0),
                           platform::DateTime::utcOf(2026, 12, 14, 17, 0)});
    ReportSalesList& all = cells.read(reportSalesProvider);
    ReportSalesList& period = cells.read(periodReportSalesProvider);
    ReportSalesList& dashboard = cells.read(dashboardSalesProvider);
    e.run(queue().hydrate(kShop));
    turn();
    int told = 0;
    // Connected after the first turn, so changes from the first load are not counted.
    QObject::connect(&all, &platform::ChangeNotifier::changed, [&] { ++told; });

    // The ids are padded to three digits, s000 to s099, one second apart, so s099 is the newest.
    for (int i = 0; i < 100; ++i)
        e.run(queue().enqueue(
            sale(QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0')), dec14.addSecs(i))));
    turn();
    // After 100 sales no list has merged once: each is stale and still shows its empty starting
    // value.
    for (ReportSalesList* list : {&all, &period, &dashboard}) {
        EXPECT_EQ(list->runs(), 0u);
        EXPECT_TRUE(list->isStale());
        EXPECT_TRUE(list->value()->isEmpty());
    }
    EXPECT_GT(told, 0);
    // The lists are the same objects: nothing was made anew per sale.
    EXPECT_EQ(&cells.read(reportSalesProvider), &all);

    all.request();
    // The 100 till sales and the one from the cloud.
    ASSERT_EQ(all.value()->size(), 101);
    EXPECT_EQ(all.value()->first().id, QStringLiteral("s099"));  // newest first
    EXPECT_EQ(all.value()->last().id, QStringLiteral("cloud"));
    EXPECT_EQ(all.runs(), 1u);
    all.request();  // not stale: no second merge
    EXPECT_EQ(all.runs(), 1u);
    period.request();
    EXPECT_EQ(period.value()->size(), 101);
    dashboard.request();
    EXPECT_EQ(dashboard.value()->size(), 101);
    // One merge for each of the two lists, however many sales came in before.
    EXPECT_EQ(period.runs() + dashboard.runs(), 2u);
}

TEST_F(ReportSalesListsTest, TheDashboardWindowLoadsItsShopDaysAndKeepsWhatItHolds) {
    // Shop midnight of 15 December is 17:00 UTC on the 14th.
    const platform::DateTime from = platform::DateTime::utcOf(2026, 12, 14, 17, 0);
    const platform::DateTime to = platform::DateTime::utcOf(2026, 12, 15, 17, 0);
    // One sale lies on each side of both ends. The start belongs to the window and the end does
    // not, so "first" stays in and "after" falls out.
    cloud = {sale(QStringLiteral("before"), from.addSecs(-1), true),
             sale(QStringLiteral("first"), from, true),
             sale(QStringLiteral("last"), to.addSecs(-1), true),
             sale(QStringLiteral("after"), to, true)};
    ReportSalesList& none = cells.read(dashboardSalesProvider);
    turn();
    none.request();
    EXPECT_TRUE(none.value()->isEmpty());
    EXPECT_TRUE(asked.isEmpty());  // no window, no load

    e.run(queue().hydrate(kShop));
    e.run(queue().enqueue(sale(QStringLiteral("tillBefore"), from.addSecs(-1))));
    e.run(queue().enqueue(sale(QStringLiteral("tillInside"), from.addSecs(60))));
    cells.set(dashboardWindowProvider, ReportWindow{from, to});
    turn();
    ASSERT_EQ(asked.size(), 1);
    // The loader works in shop days: 17:00 UTC on the 14th is the start of the 15th, and the
    // window's end becomes the exclusive 16th.
    EXPECT_EQ(asked[0].start, QDate(2026, 12, 15));
    EXPECT_EQ(asked[0].endExclusive, QDate(2026, 12, 16));
    ReportSalesList& windowed = cells.read(dashboardSalesProvider);
    windowed.request();
    // Newest first, with till and cloud sales mixed by time. "before" and "after" did come back
    // from the loader and are cut here, as is "tillBefore" from the queue.
    EXPECT_EQ(ids(windowed), (QStringList{"last", "tillInside", "first"}));

    // Closing the dashboard drops the window's sales.
    cells.set(dashboardWindowProvider, std::optional<ReportWindow>());
    turn();
    ReportSalesList& closed = cells.read(dashboardSalesProvider);
    closed.request();
    EXPECT_TRUE(closed.value()->isEmpty());
    // The source must let go of its loaded sales too, not just the list built from them.
    EXPECT_TRUE(cells.read(dashboardSalesSourceProvider).state().sales->isEmpty());
}

TEST_F(ReportSalesListsTest, ACloudLoadAndAStaleMarkAskAgainAndALocalChangeWins) {
    const platform::DateTime at = platform::DateTime::utcOf(2026, 12, 14, 3, 0);
    Sale uploaded = sale(QStringLiteral("a"), at, true);
    cloud = {uploaded};
    ReportSalesList& all = cells.read(reportSalesProvider);
    all.request();  // before the first load: nothing yet
    EXPECT_TRUE(all.value()->isEmpty());
    // Taken after the empty merge, so the later check shows that the merge with the loaded sale
    // raised the revision.
    const quint64 before = all.revision();
    turn();  // the load lands and marks the list stale
    EXPECT_TRUE(all.isStale());
    all.request();
    EXPECT_EQ(ids(all), QStringList{"a"});
    EXPECT_GT(all.revision(), before);

    // Voided here after the upload while the cloud copy is still active.
    e.run(queue().hydrate(kShop));
    // The row enters the queue already marked as uploaded, so only the void that follows sets it
    // apart from the cloud copy.
    e.run(queue().enqueue(uploaded));
    e.run(queue().voidSale(QStringLiteral("ลูกค้ายกเลิก"), QStringLiteral("a"), kShop));
    turn();
    all.request();
    // Both copies share an id and must give one entry, not two; the voided one from the device is
    // taken.
    ASSERT_EQ(all.value()->size(), 1);
    EXPECT_EQ(all.value()->first().status, SaleStatus::voided);
}

// A reload that only says it is loading merges nothing again; its landed
// list does.
TEST_F(ReportSalesListsTest, AReloadMergesAgainOnceItsListLands) {
    // Loads the test answers.
    auto held = std::make_shared<std::optional<platform::Completer<QList<Sale>>>>();
    // Each load leaves its completer in held and waits, so it lands only when the test completes
    // it. A newer load replaces the older completer.
    cells.set(reportSalesLoaderProvider,
              ReportSalesRangeLoader([held](QString, std::optional<QDate>,
                                            std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                  platform::Completer<QList<Sale>> done;
                  *held = done;
                  QList<Sale> sales = co_await done;
                  co_return sales;
              }));
    const QList<Sale> cloudList = {
        sale(QStringLiteral("a"), platform::DateTime::utcOf(2026, 12, 14, 3, 0), true)};
    ReportSalesList& all = cells.read(reportSalesProvider);
    turn();
    // Shows that reading the list and one turn have started a load; without one there is nothing
    // to complete.
    ASSERT_TRUE(held->has_value());
    (*held)->complete(cloudList);
    turn();
    all.request();
    ASSERT_EQ(ids(all), QStringList{"a"});
    const quint64 runs = all.runs();

    ReportSalesSource& source = cells.read(reportSalesSourceProvider);
    // Detached, because refresh waits for the completer that is completed further down; awaiting
    // it here would never return.
    platform::detach(source.refresh(), QStringLiteral("test"));
    // Holds without a turn in between, since refresh runs up to its first wait at once.
    ASSERT_TRUE(source.state().loading);
    EXPECT_FALSE(all.isStale());
    all.request();
    EXPECT_EQ(all.runs(), runs);

    (*held)->complete(cloudList);
    turn();
    // The landed list has the same content as before, yet it still marks the merge stale and costs
    // one more run.
    EXPECT_TRUE(all.isStale());
    all.request();
    EXPECT_EQ(all.runs(), runs + 1);
}

}  // namespace
}  // namespace korvanta
