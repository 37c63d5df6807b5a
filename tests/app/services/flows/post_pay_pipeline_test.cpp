/*
 * Runs the stages that follow a payment (stock, cloud upload, speech, receipt) and the flush of
 * waiting sales on wake, all on virtual time. A test puts a sale in the fake queue, starts the
 * stages and advances the clock; only then do the delayed jobs, retries and print waits play out.
 * The queue's rows carry the shared state: a stage looks up its sale there and marks it when done,
 * which keeps repeated runs from doing the work twice.
 */
#include "app/services/flows/post_pay_pipeline.h"

#include <gtest/gtest.h>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/sync/till_runtime/till_runtime_fakes.h"
#include "app/services/sync/till_runtime_cells.h"
#include "platform/state/provider_container.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kShop = QStringLiteral("0812345678");
const QString kDeviceOnlyShop = QStringLiteral("0898765432");

// Members are built in the order they are declared and refer to one another, so time and priority
// must stay above real, and real above scheduler.
class PipelineTest : public ::testing::Test {
protected:
    // P12 is a pack that takes 12 of B with it, as the stock checks below show. The ledger is
    // filled last, because it starts from the products already in the catalog.
    PipelineTest() {
        printer.clock = &time;
        catalog.upsert(product("P12", 10, QStringLiteral("B"), 12));
        catalog.upsert(product("B", 100));
        ledger.hydrateFrom(catalog.products());
    }

    VirtualTimeSource time;
    TillPriorityController priority{time};
    QStringList reported;
    TillSchedulerImpl real{priority, time,
                           [this](const QString& label, std::exception_ptr) { reported << label; }};
    // Notes each job and hands it on to the real scheduler, so a test can check both what was
    // queued and what it did.
    RecordingScheduler scheduler{real};
    FakeSaleQueue queue;
    CatalogIndex catalog;
    StockLedger ledger{[this](const QString& id) { return catalog.byId(id); }};
    FakePrinter printer{time};
    ProviderContainer providers;

    // One entry per notice from the stock stage, so its size tells how often stock was really
    // taken out.
    QList<QStringList> stockChanges;
    QList<Sale> uploads;  // what each upload attempt was given
    bool uploadFails = false;
    QString alwaysFailingSale;
    std::function<void(const Sale&)> duringUpload;
    bool uploadAnswer = true;

    // The coroutine is static and gets the sale by value: its frame keeps its own copy across the
    // wait, whereas the captures of a lambda coroutine would die with the lambda. The attempt is
    // recorded before the wait and the throw, so failed uploads count in uploads too.
    static QCoro::Task<void> upload(PipelineTest* t, Sale s) {
        t->uploads.append(s);
        if (t->duringUpload) t->duringUpload(s);
        co_await delay(t->time, 100);
        if (t->uploadFails || s.id == t->alwaysFailingSale)
            throw StateError(QStringLiteral("sale cloud push failed"));
    }
    // A failed upload leaves as an exception through the co_await, so uploadAnswer matters only
    // after an upload that worked.
    static QCoro::Task<bool> push(PipelineTest* t, Sale s) {
        co_await upload(t, std::move(s));
        co_return t->uploadAnswer;
    }
    static QCoro::Task<bool> deviceOnly(QString storeId) { co_return storeId == kDeviceOnlyShop; }

    // Each call builds a new pipeline. Tests often call runStaged on the temporary, which is gone
    // by the time the clock advances, so queued stages must not rely on the pipeline object still
    // being there.
    PostPayPipeline pipeline() {
        return PostPayPipeline(
            scheduler, queue, ledger, printer,
            [this](const ChangedProductIds& ids) { stockChanges.append(ids.toList()); },
            [this](Sale s) { return upload(this, std::move(s)); },
            // What the till controller does with a receipt that would not print.
            [this](const Sale& s, std::exception_ptr) {
                providers.set(tillFlashMessageProvider,
                              std::optional<QString>(tillReceiptPrintFailedMessage(s.receiptNo)));
            },
            deviceOnly);
    }
    WakeFlushCoordinator coordinator() {
        return WakeFlushCoordinator(
            scheduler, queue, [this](Sale s) { return push(this, std::move(s)); }, deviceOnly);
    }
    // Puts the sale in the queue as well as returning it, for a stage finds nothing to do without
    // its row. The "_delivery" line has no product in the catalog and moves no stock.
    Sale paid(const QString& id, const QString& storeId = kShop,
              const QString& receiptNo = QStringLiteral("261214030012")) {
        Sale s = sale(id, storeId, {line("P12", 2), line("_delivery", 1)}, receiptNo);
        queue.rows.append(s);
        return s;
    }
    // The row has to exist, since the lookup result is dereferenced unchecked. The copy is a
    // snapshot, so call this again after advancing time.
    Sale row(const QString& id, const QString& storeId = kShop) { return *queue.get(id, storeId); }
};

TEST_F(PipelineTest, QueuesItsStagesAndSkipsTheCloudForTheDemoShop) {
    pipeline().runStaged(paid("s1"));
    using E = RecordingScheduler::Entry;
    EXPECT_EQ(scheduler.entries, (QList<E>{{"postpay.stock", 50, 400, false},
                                           {"postpay.cloud", 200, 1000, false},
                                           {"postpay.tts", 300, 400, false},
                                           {"postpay.print", -1, 1000, false}}));
    // For these ids the cloud stage is not even queued. A device-only shop differs: its stage is
    // queued and finds out when it runs that there is nothing to upload.
    for (const QString& store : {DemoShop::storeId(), QStringLiteral("store_demo"), QString(),
                                 QStringLiteral("no digits")}) {
        scheduler.entries.clear();
        pipeline().runStaged(paid("d", store));
        EXPECT_EQ(scheduler.labels(),
                  (QStringList{"postpay.stock", "postpay.tts", "postpay.print"}))
            << store.toStdString();
    }
}

TEST_F(PipelineTest, ASaleIsStockedThenUploadedAndPrintedOnce) {
    const Sale s = paid("s1");
    pipeline().runStaged(s);
    // A second run of the same stages (a wake beside a pending upload) is harmless.
    pipeline().runStaged(s);
    time.advance(10000);

    // Two packs are sold: P12 goes from 10 to 8, and B from 100 to 76 because each pack holds 12.
    // A second deduction by the repeated run would leave 6 and 52.
    EXPECT_DOUBLE_EQ(ledger.of("P12"), 8);
    EXPECT_DOUBLE_EQ(ledger.of("B"), 76);
    EXPECT_EQ(stockChanges, QList<QStringList>{(QStringList{"P12", "B"})});
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_TRUE(uploads[0].stockApplied);  // the stock stage ran first
    EXPECT_EQ(printer.printed, QStringList{"261214030012"});
    const Sale stored = row("s1");
    EXPECT_TRUE(stored.stockApplied);
    EXPECT_TRUE(stored.cloudSynced);
    EXPECT_TRUE(stored.receiptPrinted);
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(PipelineTest, ABusyTillsCloudStageTakesTheShopsWaitingSalesAlong) {
    QList<QStringList> together;
    QString refused;
    // Answers with the ids that were written. The full batch is recorded before the refused id is
    // taken out, so together shows what was asked for and not what succeeded.
    const auto uploadMany = [&](QList<Sale> sales) -> QCoro::Task<QStringList> {
        QStringList ids;
        for (const Sale& s : sales) ids.append(s.id);
        together.append(ids);
        ids.removeAll(refused);
        co_return ids;
    };
    const Sale first = paid("s1");
    paid("s2");
    paid("other", QStringLiteral("0811111111"));
    // Held in a variable because setUploadMany has to be called before the stages are queued.
    PostPayPipeline p = pipeline();
    p.setUploadMany(uploadMany);
    p.runStaged(first);
    time.advance(10000);
    // The sale of the other shop is not taken along, and with a batch upload set the single upload
    // stays unused.
    EXPECT_EQ(together, QList<QStringList>{(QStringList{"s1", "s2"})});
    EXPECT_TRUE(row("s1").cloudSynced);
    EXPECT_TRUE(row("s2").cloudSynced);
    EXPECT_FALSE(row("other", QStringLiteral("0811111111")).cloudSynced);
    EXPECT_TRUE(uploads.isEmpty());

    // The stage's own sale left out fails it, for the retry; the others
    // written are marked all the same.
    together.clear();
    const Sale late = paid("s3");
    paid("s4");
    refused = QStringLiteral("s3");
    PostPayPipeline again = pipeline();
    again.setUploadMany(uploadMany);
    again.runStaged(late);
    time.advance(60000);
    // One first try and four retries. The first batch holds s3 and s4; s4 is marked synced from
    // that answer, so later batches carry s3 alone.
    EXPECT_EQ(together.size(), 5);
    EXPECT_EQ(together.front(), (QStringList{"s3", "s4"}));
    EXPECT_EQ(together.back(), QStringList{"s3"});
    EXPECT_FALSE(row("s3").cloudSynced);
    EXPECT_TRUE(row("s4").cloudSynced);
    EXPECT_EQ(reported, QStringList{"postpay.cloud"});
}

TEST_F(PipelineTest, APrinterThatIsOffIsTriedFourTimesThenTheTillIsTold) {
    printer.failNext = 3;
    pipeline().runStaged(paid("s1"));
    // The first attempt has failed by now and its retry is not due until 2010 ms, so the next
    // receipt arrives in the middle of the wait.
    time.advance(1000);
    // Queued meanwhile: waits behind the failing receipt.
    pipeline().runStaged(paid("s2", kShop, QStringLiteral("261214030013")));
    time.advance(15000);

    EXPECT_EQ(printer.attempts.mid(0, 4), QStringList(4, QStringLiteral("261214030012")));
    // Waits of 2, 3 and 4 s after each failed attempt (each takes 10 ms).
    EXPECT_EQ(printer.attemptTimes.mid(0, 5), (QList<qint64>{0, 2010, 5020, 9030, 9040}));
    EXPECT_EQ(printer.printed, (QStringList{"261214030012", "261214030013"}));
    EXPECT_TRUE(row("s1").receiptPrinted);
    // Success on the last allowed try counts as success, so the till shows no message.
    EXPECT_FALSE(providers.read(tillFlashMessageProvider).has_value());

    // One that never prints: four tries, then the flash; the next one after it.
    printer.neverPrints << QStringLiteral("261214030014");
    printer.attempts.clear();
    pipeline().runStaged(paid("s3", kShop, QStringLiteral("261214030014")));
    pipeline().runStaged(paid("s4", kShop, QStringLiteral("261214030015")));
    // Enough for the four tries of the first receipt, about 9 s with their waits, and for the one
    // behind it.
    time.advance(20000);
    EXPECT_EQ(printer.attempts, (QStringList{"261214030014", "261214030014", "261214030014",
                                             "261214030014", "261214030015"}));
    EXPECT_EQ(providers.read(tillFlashMessageProvider),
              QStringLiteral("พิมพ์ใบเสร็จ 261214030014 ไม่สำเร็จ — กดพิมพ์ซ้ำในประวัติขาย"));
    EXPECT_FALSE(row("s3").receiptPrinted);
    EXPECT_TRUE(row("s4").receiptPrinted);
    EXPECT_TRUE(reported.isEmpty());  // the receipt job never ends in a failure
}

TEST_F(PipelineTest, ASaleChangedDuringItsUploadStaysPending) {
    // Runs while the upload is under way and changes the stored row, not the copy being sent. The
    // early return keeps the second upload, which already has a member, from changing it again.
    duringUpload = [this](const Sale& s) {
        if (s.memberId) return;
        Sale changed = row(s.id);
        changed.memberId = QStringLiteral("m1");
        queue.rows[0] = changed;
    };
    pipeline().runStaged(paid("s1"));
    time.advance(5000);
    EXPECT_EQ(uploads.size(), 1);
    // The upload itself worked, so there is no retry, but the stored row no longer matches what
    // was sent. Marking it synced would lose the member on the cloud side.
    EXPECT_FALSE(row("s1").cloudSynced);
    EXPECT_EQ(QCoro::waitFor(queue.pending()).size(), 1);

    // The wake flush sends the changed version.
    coordinator().onOnlineOrWake();
    time.advance(5000);
    EXPECT_TRUE(row("s1").cloudSynced);
    EXPECT_EQ(uploads.last().memberId, QStringLiteral("m1"));
}

TEST_F(PipelineTest, CloudStageFailuresAreRetriedAndReportedAndDeviceOnlyShopsNeverUpload) {
    uploadFails = true;
    pipeline().runStaged(paid("s1"));
    pipeline().runStaged(paid("s2", kDeviceOnlyShop));
    time.advance(30000);
    EXPECT_EQ(scheduler.labels().count(QStringLiteral("postpay.cloud")), 2);
    // One try and four retries, all for s1. The device-only sale had its cloud stage queued as
    // well but never reached the upload.
    EXPECT_EQ(uploads.size(), 5);
    for (const Sale& s : uploads) EXPECT_EQ(s.id, QStringLiteral("s1"));
    EXPECT_EQ(reported, QStringList{"postpay.cloud"});
    EXPECT_FALSE(row("s1").cloudSynced);
    EXPECT_TRUE(row("s2", kDeviceOnlyShop).stockApplied);
}

TEST_F(PipelineTest, ARetriedStockStageTakesTheGoodsOutOnce) {
    // The first attempt to mark the sale as stocked fails, which makes the stage run again. The
    // retry must finish the marking without a second deduction or a second stock notice.
    queue.failMarkStock = 1;
    pipeline().runStaged(paid("s1"));
    time.advance(5000);
    EXPECT_EQ(queue.markStockCalls, 2);
    EXPECT_TRUE(row("s1").stockApplied);
    EXPECT_DOUBLE_EQ(ledger.of("P12"), 8);
    EXPECT_DOUBLE_EQ(ledger.of("B"), 76);
    EXPECT_EQ(stockChanges.size(), 1);
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(PipelineTest, StagesOfARemovedSaleDoNothing) {
    // Built with sale() and not paid(), so it never enters the queue and each stage finds no row
    // when it runs.
    const Sale s = sale("gone", kShop, {line("P12", 1)});
    pipeline().runStaged(s);
    time.advance(5000);
    EXPECT_DOUBLE_EQ(ledger.of("P12"), 10);
    EXPECT_TRUE(uploads.isEmpty());
    EXPECT_TRUE(printer.attempts.isEmpty());
    EXPECT_TRUE(stockChanges.isEmpty());
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(PipelineTest, WakeFlushGoesOnPastASaleThatAlwaysFails) {
    // The failing sale is queued first, so s2 and s3 are reached only if the flush carries on
    // after an error.
    for (const char* id : {"s1", "s2", "s3"}) paid(QString::fromLatin1(id));
    paid("other", kDeviceOnlyShop);
    alwaysFailingSale = QStringLiteral("s1");
    coordinator().onOnlineOrWake();
    using E = RecordingScheduler::Entry;
    EXPECT_EQ(scheduler.entries, (QList<E>{{"wake.flush_sales", 0, 500, false},
                                           {"wake.heavy_catalog", 2000, 2000, true}}));
    time.advance(30000);

    EXPECT_FALSE(row("s1").cloudSynced);
    EXPECT_TRUE(row("s2").cloudSynced);
    EXPECT_TRUE(row("s3").cloudSynced);
    EXPECT_FALSE(row("other", kDeviceOnlyShop).cloudSynced);
    // The job still fails, so it is retried from the start and reported once.
    int s1Tries = 0;
    for (const Sale& s : uploads) s1Tries += s.id == QStringLiteral("s1");
    EXPECT_EQ(s1Tries, 5);
    // Five tries of s1 plus one each for s2 and s3, which were marked in the first run and are not
    // sent again.
    EXPECT_EQ(uploads.size(), 7);
    EXPECT_EQ(reported, QStringList{"wake.flush_sales"});
}

TEST_F(PipelineTest, UploadsAnsweringFalseLeaveSalesPendingWithoutAReport) {
    paid("s1");
    paid("s2");
    // An answer of false is not a failure: the sale stays unmarked and waits for a later flush,
    // with no retry and no report. Hence one upload per sale, even after ten seconds.
    uploadAnswer = false;
    coordinator().onOnlineOrWake();
    time.advance(10000);
    EXPECT_EQ(uploads.size(), 2);
    EXPECT_EQ(queue.markSyncedCalls, 0);
    EXPECT_EQ(QCoro::waitFor(queue.pending()).size(), 2);
    EXPECT_TRUE(reported.isEmpty());
}

}  // namespace
