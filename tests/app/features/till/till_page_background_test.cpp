/*
 * Checks two pieces of till background work against fakes that the test drives by hand: the
 * preparation chain for a shop, and the stock recovery started when the till wakes. The chain gets
 * hooks over a World that logs each step, so a test can swap the shop or hide the page in between.
 * The wake tests join a fake sale queue, a StockLedger and a scheduler on virtual time, so the
 * stock job moves only when the clock is advanced past its delay and on by a tick. The last test
 * lets the post-pay pipeline and the wake job meet over the same sale.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "app/features/till/page/till_background.h"
#include "app/services/flows/post_pay_pipeline.h"
#include "app/services/sync/stock_ledger.h"
#include "app/services/sync/till_runtime/till_runtime_fakes.h"
#include "app/services/sync/till_scheduler.h"
#include "platform/async/async.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using namespace korvanta::platform;
using korvanta::testing::FakePrinter;
using korvanta::testing::FakeSaleQueue;
using korvanta::testing::line;

namespace {

const QString kStore = QStringLiteral("0812345678");
const QString kOther = QStringLiteral("0899999999");

// The world the background steps see, driven by the test.
struct World {
    bool shown = true;
    QString storeId = kStore;
    QStringList calls;
    bool failCategory = false;
    bool failImages = false;
    // Runs inside a step: lets a test change the world between steps.
    std::function<void(const QString& step)> during;

    // The name is logged before the failure is thrown, so a failing step still shows up in calls.
    // As this is a coroutine, the error surfaces where the task is awaited, not at the call.
    QCoro::Task<void> step(QString name, bool fail) {
        calls << name;
        if (during) during(name);
        if (fail) throw StateError(QStringLiteral("offline"));
        co_return;
    }
};

// Each closure shares ownership of the world and reads it at call time, so a change made inside
// one step is what the next check of pageShown or currentStoreId sees.
TillBackgroundHooks hooksOf(std::shared_ptr<World> w) {
    TillBackgroundHooks h;
    h.pageShown = [w] { return w->shown; };
    h.currentStoreId = [w] { return w->storeId; };
    h.isDemo = [](QString id) { return id == QStringLiteral("demo"); };
    h.syncCategoryOrder = [w](QString id) { return w->step("categories:" + id, w->failCategory); };
    h.syncShelfOrder = [w](QString id) { return w->step("shelf:" + id, false); };
    h.syncCentralImages = [w] { return w->step(QStringLiteral("images"), w->failImages); };
    h.scanInventoryAlerts = [w](QString id) { return w->step("alerts:" + id, false); };
    return h;
}

QStringList runPreparation(std::shared_ptr<World> w, const QString& storeId) {
    bool done = false;
    // The lambda captures nothing and takes all it needs as parameters, because those are kept in
    // the coroutine frame while captures would stay in the closure. The flag is a pointer to a
    // local, so the task has to finish before this function returns; no step here suspends, and
    // the check on done confirms it.
    auto run = [](TillBackgroundHooks h, QString id, bool* d) -> QCoro::Task<void> {
        co_await prepareShopBackground(std::move(h), std::move(id));
        *d = true;
    }(hooksOf(w), storeId, &done);
    EXPECT_TRUE(done);
    return w->calls;
}

// The first and third steps throw, yet all four are expected in order: a failure ends its own step
// and not the chain.
TEST(TillPageBackground, RunsEveryStepAndGoesOnPastFailures) {
    auto w = std::make_shared<World>();
    w->failCategory = true;
    w->failImages = true;
    EXPECT_EQ(runPreparation(w, kStore), QStringList({"categories:" + kStore, "shelf:" + kStore,
                                                      "images", "alerts:" + kStore}));
}

TEST(TillPageBackground, DemoShopDoesNothing) {
    auto w = std::make_shared<World>();
    // The current shop is the demo shop too, so the empty list comes from the demo check and not
    // from a shop mismatch.
    w->storeId = QStringLiteral("demo");
    EXPECT_TRUE(runPreparation(w, QStringLiteral("demo")).isEmpty());
}

TEST(TillPageBackground, StopsWhenTheShopOrPageGoesBetweenSteps) {
    struct Case {
        // A prefix of the step name: "shelf:" matches "shelf:0812345678", while "images" carries
        // no shop id.
        const char* changeAfter;
        bool leavePage;
        QStringList expected;
    };
    const QStringList both{"categories:" + kStore, "shelf:" + kStore};
    const Case cases[] = {
        {"shelf:", false, both},
        {"images", false, both + QStringList{"images"}},
        {"images", true, both + QStringList{"images"}},
    };
    for (const Case& c : cases) {
        auto w = std::make_shared<World>();
        const QString trigger = QString::fromLatin1(c.changeAfter);
        const bool leave = c.leavePage;
        // A raw pointer: the world holding a closure that owns it would never be freed.
        w->during = [world = w.get(), trigger, leave](const QString& step) {
            if (!step.startsWith(trigger)) return;
            if (leave)
                world->shown = false;
            else
                world->storeId = kOther;
        };
        EXPECT_EQ(runPreparation(w, kStore), c.expected) << c.changeAfter << leave;
    }
}

// ---- wake recovery ------------------------------------------------------------

class TillWakeTest : public ::testing::Test {
protected:
    // Each test starts with 10 of A, B and C in the ledger, so an expected count is 10 less what
    // was sold: 1 of A leaves 9.
    TillWakeTest() {
        catalog.upsert(korvanta::testing::product("A", 10.0, std::nullopt));
        catalog.upsert(korvanta::testing::product("B", 10.0, std::nullopt));
        catalog.upsert(korvanta::testing::product("C", 10.0, std::nullopt));
        ledger.hydrateFrom(catalog.products());
    }

    Sale paid(const QString& id, const QString& productId, double qty,
              const QString& storeId = kStore) {
        return korvanta::testing::sale(id, storeId, {line(productId, qty)});
    }
    void enqueue(const Sale& s) { queue.rows.append(s); }

    TillWakeHooks hooks() {
        TillWakeHooks h;
        h.pageShown = [this] { return shown; };
        h.currentStoreId = [this] { return storeId; };
        // Returns a snapshot of the unapplied rows of all shops. Leaving out other shops, and rows
        // that changed since, is up to the job, which has currentStoreId, currentRow and isFenced
        // for that.
        h.needingStockApplied = [this] {
            QList<Sale> out;
            for (const Sale& s : queue.rows)
                if (!s.stockApplied) out.append(s);
            return out;
        };
        h.currentRow = [this](QString id, QString store) { return queue.get(id, store); };
        h.isFenced = [this](QString store) { return fenced.contains(store); };
        h.applyStock = [this](const Sale& s) { return ledger.takeSale(s).toList(); };
        // With heldMark set the mark waits, which lets a test act between taking the goods and
        // writing the mark.
        h.markStockApplied = [this](QString id, QString store) {
            return heldMark ? holdMark(this, id, store) : queue.markStockApplied(id, store);
        };
        h.stockMarked = [this](const Sale& s) { ledger.stockMarked(s.id, s.storeId); };
        h.storeCounts = [this](const Sale&, const QStringList& ids) -> QCoro::Task<void> {
            stored << ids;
            co_return;
        };
        h.bumpCatalogRevision = [this] { ++revisions; };
        h.runWakeFlush = [this] { ++flushes; };
        h.scheduler = [this]() -> TillScheduler& { return scheduler; };
        return h;
    }
    // A static coroutine with its arguments by value keeps them in its own frame while it is
    // suspended, independent of the hook's closure. The completer must stay alive until the wait
    // is over, so heldMark is reset only after complete().
    static QCoro::Task<void> holdMark(TillWakeTest* t, QString id, QString store) {
        co_await *t->heldMark;
        co_await t->queue.markStockApplied(id, store);
    }
    // The first advance makes the delayed stock job due, and the further tick gives the scheduler
    // a turn to run it.
    void wakeAndRun() {
        runTillWake(hooks());
        time.advance(kTillWakeStockDelayMs);
        time.advance(TillSchedulerImpl::kTickMs);
    }

    // Members are built in this order: the priority controller is constructed from time, and the
    // scheduler from both, so time has to stay first.
    VirtualTimeSource time;
    TillPriorityController priority{time};
    QStringList failures;
    TillSchedulerImpl scheduler{
        priority, time, [this](const QString& label, std::exception_ptr) { failures << label; }};
    FakeSaleQueue queue;
    CatalogIndex catalog;
    StockLedger ledger{[this](const QString& id) { return catalog.byId(id); }};
    bool shown = true;
    QString storeId = kStore;
    QSet<QString> fenced;
    // Null means that marks go straight to the queue.
    std::shared_ptr<Completer<void>> heldMark;
    QList<QStringList> stored;
    int revisions = 0;
    int flushes = 0;
};

// Three sales leave 10 - 1, 10 - 2 and 10 - 3 in stock, and the counts are stored sale by sale,
// but the revision rises once for the whole run. If x1 were taken as well, A would stand at 4.
TEST_F(TillWakeTest, AppliesEachCandidateOnceAndRaisesTheRevisionOnce) {
    enqueue(paid("s1", "A", 1));
    enqueue(paid("s2", "B", 2));
    enqueue(paid("s3", "C", 3));
    enqueue(paid("x1", "A", 5, kOther));  // another shop's sale is not this till's to move
    wakeAndRun();
    EXPECT_EQ(ledger.of("A"), 9);
    EXPECT_EQ(ledger.of("B"), 8);
    EXPECT_EQ(ledger.of("C"), 7);
    EXPECT_EQ(stored, QList<QStringList>({{"A"}, {"B"}, {"C"}}));
    EXPECT_EQ(revisions, 1);
    EXPECT_EQ(flushes, 1);
    EXPECT_FALSE(queue.get("x1", kOther)->stockApplied);

    // Nothing left: the next return only flushes.
    wakeAndRun();
    EXPECT_EQ(ledger.of("A"), 9);
    EXPECT_EQ(revisions, 1);
    EXPECT_EQ(flushes, 2);
}

TEST_F(TillWakeTest, WithoutCandidatesOnlyTheFlushRuns) {
    wakeAndRun();
    EXPECT_EQ(scheduler.backgroundQueued(), 0);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(revisions, 0);
}

// The job must look at each row again when it runs, since its list was taken at the wake. s1 is
// marked without touching the ledger, so A staying at 10 shows that the row was skipped; s3 alone
// accounts for the one revision.
TEST_F(TillWakeTest, SkipsRowsMarkedGoneOrFencedAfterTheListWasTaken) {
    enqueue(paid("s1", "A", 1));
    enqueue(paid("s2", "B", 2));
    enqueue(paid("s3", "C", 3));
    runTillWake(hooks());
    // Before the job is due: another path marks s1, s2 is removed, the shop of s3 is fenced.
    queue.rows[0].stockApplied = true;
    queue.rows.removeAt(1);
    time.advance(kTillWakeStockDelayMs + TillSchedulerImpl::kTickMs);
    EXPECT_EQ(ledger.of("A"), 10);
    EXPECT_EQ(ledger.of("B"), 10);
    EXPECT_EQ(ledger.of("C"), 7);
    EXPECT_EQ(revisions, 1);

    // The fence goes up only now, after s3 has been applied. s4 is unmarked and belongs to the
    // current shop, so the fence alone keeps A at 10 and the revision at 1.
    Sale s4 = paid("s4", "A", 1);
    enqueue(s4);
    fenced.insert(kStore);
    wakeAndRun();
    EXPECT_EQ(ledger.of("A"), 10);
    EXPECT_EQ(revisions, 1);
}

TEST_F(TillWakeTest, AShopChangeStopsTheJobAndTheRestWaitForTheNextReturn) {
    enqueue(paid("s1", "A", 1));
    enqueue(paid("s2", "B", 2));
    heldMark = std::make_shared<Completer<void>>();
    runTillWake(hooks());
    time.advance(kTillWakeStockDelayMs + TillSchedulerImpl::kTickMs);
    EXPECT_EQ(ledger.of("A"), 9);  // taken, its mark on its way
    // The shop changes while the mark of s1 is held. Completing it lets that mark be written, and
    // the job then stops before s2.
    storeId = kOther;
    heldMark->complete();
    time.advance(TillSchedulerImpl::kTickMs);
    EXPECT_EQ(ledger.of("B"), 10);
    EXPECT_FALSE(queue.get("s2", kStore)->stockApplied);
    EXPECT_EQ(revisions, 0);  // stopped before the end

    // Without the reset the next marks would go through the old completer. On this wake s1 is
    // already marked and keeps A at 9, while s2 takes B from 10 to 8.
    heldMark.reset();
    storeId = kStore;
    wakeAndRun();
    EXPECT_EQ(ledger.of("A"), 9);
    EXPECT_EQ(ledger.of("B"), 8);
    EXPECT_EQ(revisions, 1);
}

// The pipeline and the wake job share one queue, ledger and scheduler. The stage takes 2 of A,
// leaving 8, but its mark fails; the wake finds the row unmarked and makes the second mark call,
// which succeeds. Goods must not move again there or at the stage's retry, so A stays at 8
// throughout.
TEST_F(TillWakeTest, AFailedStockMarkThenAWakeThenTheStageRetryMovesTheGoodsOnce) {
    FakePrinter printer{time};
    printer.clock = &time;
    PostPayPipeline pipeline(
        scheduler, queue, ledger, printer, [](const ChangedProductIds&) {},
        [](Sale) -> QCoro::Task<void> { co_return; }, [](const Sale&, std::exception_ptr) {},
        [](QString) -> QCoro::Task<bool> { co_return true; });
    const Sale s = paid("s1", "A", 2);
    enqueue(s);
    queue.failMarkStock = 1;
    pipeline.runStaged(s);
    time.advance(PostPayPipeline::kStockDelayMs + TillSchedulerImpl::kTickMs);
    ASSERT_EQ(queue.markStockCalls, 1);
    EXPECT_EQ(ledger.of("A"), 8);

    // The till comes back before the stage's retry (due 800 ms after its failure).
    runTillWake(hooks());
    for (int i = 0; i < 5; ++i) time.advance(TillSchedulerImpl::kTickMs);
    ASSERT_EQ(queue.markStockCalls, 2);
    EXPECT_TRUE(queue.get("s1", kStore)->stockApplied);
    // Another 200 ticks in steps of five, for the stage's retry to come due. By then the ledger no
    // longer holds the sale as taken, because its mark has been written.
    for (int i = 0; i < 40; ++i) time.advance(TillSchedulerImpl::kTickMs * 5);
    EXPECT_EQ(ledger.of("A"), 8);
    EXPECT_FALSE(ledger.hasTaken("s1", kStore));
    EXPECT_TRUE(failures.isEmpty());
}

}  // namespace
