/*
 * Drives the sale queue against its stored rows and checks that memory and file agree at each
 * stage. An enqueue writes its row before its task completes, while flag changes, edits and
 * removals are held in memory first and reach the file at a flush or once the debounce has passed.
 * Hydration has to run before the first queue call, because that is when earlier rows or the older
 * one-text history are read. An engine built from another one shares its file, which lets a test
 * play a restart or a second engine whose memory has gone stale. Time, held writes and refused
 * writes are all controlled by the tests.
 */
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "sale_history_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

// The older form of the history: one JSON array under a single key. Tests write it to check that
// hydration takes it over, and check that enqueues no longer produce it.
const QString kHistory = QString::fromLatin1(kSaleHistoryKey);
const QString kRows = QString::fromLatin1(kSaleHistoryCollection);

// Spelled out by hand so that it does not depend on the function it checks. The JSON text is 24
// bytes, a multiple of three, so it encodes to 32 characters and no padding sign shows up for this
// key.
QString expectedJournalKey() {
    // base64url with padding of ["store:0812345678","X"]
    return QStringLiteral("korvanta_sale_journal_v2_") +
           QString::fromLatin1(
               QByteArray(R"(["store:0812345678","X"])").toBase64(QByteArray::Base64UrlEncoding));
}

// The engine is left unhydrated on purpose: some tests must put old history text into the store
// before the queue first reads it.
struct SaleHistory : ::testing::Test {
    QueueEngine a;
};

}  // namespace

TEST_F(SaleHistory, EnqueueIsDurableOnceItsRowIsWrittenAndNoHistoryTextFollows) {
    a.hydrate();
    const Sale x = makeSale(QStringLiteral("X"), QStringLiteral("+66 81 234 5678"));
    ASSERT_EQ(saleJournalKey(saleKeyOf(x)), expectedJournalKey());  // still read when moving
    const QString key = saleRowKeyText(saleKeyOf(x));
    ASSERT_EQ(key, QStringLiteral(R"(["store:0812345678","X"])"));

    // Held before the enqueue starts, otherwise the row could be written before the test has seen
    // the enqueue waiting.
    a.e.prefs->faults().holdWrites(kRows);
    bool done = false;
    // The queue, sale and flag are passed as parameters, not captured. A coroutine keeps its
    // parameters in its frame, but captures would live in this temporary lambda, which is gone
    // after the statement while the coroutine is still suspended.
    auto task = [](MemorySaleQueue& q, Sale s, bool& d) -> QCoro::Task<void> {
        QCoro::Task<void> storing = q.enqueue(s);
        co_await std::move(storing);
        d = true;
    }(a.q(), x, done);
    a.pump();
    EXPECT_FALSE(done) << "enqueue must wait for the row write";
    a.e.prefs->faults().releaseWrites();
    a.pump();
    ASSERT_TRUE(done);

    // Durable: a fresh view of the same file sees the row.
    platform::PreferenceStore disk(a.e.backing);
    const auto row = a.run(platform::PreferenceCollection(disk, kRows).read(key));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text, jsonOf(x));
    EXPECT_EQ(a.notified, 2);  // hydration, then the new sale

    // Nothing follows the debounce: no history text, no journal, no rewrite.
    const quint64 rev = a.storedRevision();
    // Goes a full second past the debounce, so a persist scheduled by the enqueue would have run
    // by now and moved the revision compared below.
    a.advance(MemorySaleQueue::kPersistDebounceMs + 1000);
    EXPECT_EQ(a.storedRevision(), rev);
    EXPECT_FALSE(a.e.prefs->containsKey(kHistory));
    EXPECT_TRUE(a.journalKeys().isEmpty());
    EXPECT_EQ(a.snapshot(), QStringLiteral("[") + jsonOf(x) + QStringLiteral("]"));

    // The same sale again: nothing written, nobody notified.
    a.run(a.q().enqueue(x));
    a.advance(1000);
    EXPECT_EQ(a.notified, 2);
    EXPECT_EQ(a.storedRevision(), rev);
}

// The second enqueue arrives while the first one's write is still held, so the sale is neither new
// nor yet stored. It must wait for that same write: finishing early would report a sale as durable
// before it is.
TEST_F(SaleHistory, ConcurrentEnqueuesOfOneSaleShareOneWrite) {
    a.hydrate();
    const Sale y = makeSale(QStringLiteral("Y"));
    a.e.prefs->faults().holdWrites(kRows);
    int done = 0;
    auto enqueue = [](MemorySaleQueue& q, Sale s, int& d) -> QCoro::Task<void> {
        QCoro::Task<void> storing = q.enqueue(s);
        co_await std::move(storing);
        ++d;
    };
    auto t1 = enqueue(a.q(), y, done);
    auto t2 = enqueue(a.q(), y, done);
    a.pump();
    EXPECT_EQ(done, 0);
    a.e.prefs->faults().releaseWrites();
    a.pump();
    EXPECT_EQ(done, 2);
    // Hydration accounts for one and the sale for the other, so the second enqueue notified
    // nobody.
    EXPECT_EQ(a.notified, 2);
    EXPECT_EQ(a.q().receipts().size(), 1);
}

TEST_F(SaleHistory, EmptyIdAndRefusedRowWriteFailTheEnqueue) {
    a.hydrate();
    EXPECT_EQ(stateMessage([&] { a.run(a.q().enqueue(makeSale(QString()))); }),
              QStringLiteral("ไม่พบรหัสบิล"));

    platform::LogCapture log;
    a.e.prefs->faults().refuseRowWrites(kRows);
    EXPECT_EQ(stateMessage([&] { a.run(a.q().enqueue(makeSale(QStringLiteral("Z")))); }),
              QStringLiteral("บันทึกบิลในเครื่องไม่สำเร็จ กรุณาตรวจพื้นที่ว่างแล้วลองอีกครั้ง"));
    EXPECT_TRUE(log.contains(QStringLiteral("sale receipt commit failed: พื้นที่เก็บข้อมูลไม่พร้อม")));
    // A refused sale must leave no trace in memory. If it stayed, the retry below could be taken
    // for a repeat of a known sale and finish without writing anything.
    EXPECT_TRUE(a.q().receipts().isEmpty());
    EXPECT_TRUE(a.storedRows().rows.isEmpty());

    // A later call tries again.
    a.e.prefs->faults().clear();
    a.run(a.q().enqueue(makeSale(QStringLiteral("Z"))));
    EXPECT_EQ(a.q().receipts().size(), 1);
}

// Unlike an enqueue, a failed persist has no caller to tell, so the failure goes to the log.
// Memory and file then disagree until a later persist succeeds.
TEST_F(SaleHistory, RefusedRowWriteIsLoggedAndKeepsTheChangePending) {
    a.hydrate();
    a.run(a.q().enqueue(makeSale(QStringLiteral("A1"))));
    a.run(a.q().markStockApplied(QStringLiteral("A1"), kShop));
    platform::LogCapture log;
    a.e.prefs->faults().refuseRowWrites(kRows);
    a.flush();
    EXPECT_TRUE(
        log.contains(QStringLiteral("sale history persist failed: บันทึกประวัติขายในเครื่องไม่สำเร็จ")));
    EXPECT_EQ(storedField(a, QStringLiteral("A1"), "stockApplied"), false);
    EXPECT_TRUE(a.row(QStringLiteral("A1")).stockApplied);

    a.e.prefs->faults().clear();
    // No new mark is made before this flush, so the stored flag can only turn true if the refused
    // change was still pending.
    a.flush();
    EXPECT_EQ(storedList(a).size(), 1u);
    EXPECT_EQ(storedField(a, QStringLiteral("A1"), "stockApplied"), true);
}

// Nothing is flushed here: both sales must be on file from their enqueues alone. The queue is
// destroyed before time moves on, so its debounce cannot help.
TEST_F(SaleHistory, SalesStoredWithinTheDebounceSurviveAStop) {
    a.hydrate();
    a.run(a.q().enqueue(makeSale(QStringLiteral("C1"))));
    a.run(a.q().enqueue(makeSale(QStringLiteral("C2"))));
    a.queue.reset();  // the app stops within the debounce
    a.advance(1000);

    QueueEngine fresh(a);  // a new engine on the same file
    fresh.hydrate();
    const QList<Sale> pending = fresh.run(fresh.q().pending());
    ASSERT_EQ(pending.size(), 2);
    EXPECT_EQ(pending[0].id, QStringLiteral("C1"));
    EXPECT_EQ(storedList(fresh).size(), 2u);
    EXPECT_TRUE(fresh.journalKeys().isEmpty());
}

// A shop id that reads as a phone number is brought to one spelling, so +66 81 234 5678 and
// 0812345678 give the same key. An id such as store_live gets an unscoped key instead: the sale is
// stored and listed, but look-ups by shop and the upload reads pass over it.
TEST_F(SaleHistory, ScopesDecideWhatLookUpsSee) {
    a.hydrate();
    const Sale loose = makeSale(QStringLiteral("U1"), QStringLiteral("store_live"));
    EXPECT_EQ(saleKeyOf(loose).scope, QStringLiteral("unscoped:store_live"));
    EXPECT_EQ(saleKeyFor(QStringLiteral("+66 81 234 5678"), QStringLiteral("a")),
              saleKeyFor(QStringLiteral("0812345678"), QStringLiteral("a")));
    a.run(a.q().enqueue(loose));
    a.run(a.q().enqueue(makeSale(QStringLiteral("S1"))));
    a.flush();
    EXPECT_EQ(a.q().receipts().size(), 2);
    EXPECT_EQ(a.q().all().size(), 2);
    EXPECT_FALSE(a.q().get(QStringLiteral("U1"), QStringLiteral("store_live")));
    EXPECT_EQ(a.q().forStore(QStringLiteral("store_live")).size(), 0);
    EXPECT_EQ(a.q().forStore(QStringLiteral("+66812345678")).size(), 1);
    // Two sales are held, but only S1 counts as waiting, since U1 has no shop to be uploaded to.
    EXPECT_EQ(a.q().pendingCount(), 1);
    EXPECT_EQ(a.run(a.q().pending()).size(), 1);
    EXPECT_EQ(storedList(a).size(), 2u);
}

TEST_F(SaleHistory, ReadsOrderAndFilterRows) {
    a.hydrate();
    Sale older = makeSale(QStringLiteral("O"));
    older.createdAt = platform::DateTime::local(2026, 12, 13, 9, 0, 0);
    Sale newer = makeSale(QStringLiteral("N"));
    Sale done = makeSale(QStringLiteral("D"));
    done.stockApplied = true;
    Sale voided = makeSale(QStringLiteral("V"));
    voided.status = SaleStatus::voided;
    Sale demo = makeSale(QStringLiteral("M"), DemoShop::dailyStoreId(a.e.time.nowUtc()));
    Sale oldDemo =
        makeSale(QStringLiteral("M0"), DemoShop::dailyStoreId(a.e.time.nowUtc().addDays(-2)));
    Sale other = makeSale(QStringLiteral("F"), kOtherShop);
    for (const Sale& s : {older, newer, done, voided, demo, oldDemo, other})
        a.run(a.q().enqueue(s));

    const QList<Sale> all = a.q().all();
    // The full list runs from newest to oldest, so O comes last although it was enqueued first.
    EXPECT_EQ(all.first().id, QStringLiteral("N"));
    EXPECT_EQ(all.last().id, QStringLiteral("O"));
    QStringList stock;
    for (const Sale& s : a.q().needingStockApplied()) stock.append(s.id);
    // This list keeps the enqueue order instead. D is left out as already applied, V as voided and
    // M0 as a demo sale of a past day, while today's demo sale M stays.
    EXPECT_EQ(stock, (QStringList{"O", "N", "M", "F"}));
    // Seven sales less the demo rows M and M0. D and V still count, because applied stock or a
    // voided status does not mean the sale was uploaded.
    EXPECT_EQ(a.q().pendingCount(), 5);  // demo rows never count

    // Fenced shops vanish from reads but still count.
    a.run(a.e.kv->write(QLatin1String(AccountDeletionLocalFence::kMarkerPrefix) + kOtherShop,
                        QLatin1String(AccountDeletionLocalFence::kMarkerValue)));
    // O, N, D and V remain once F is fenced. This call has to come before the reads below, which
    // go by the fence it loads.
    EXPECT_EQ(a.run(a.q().pending()).size(), 4);  // loads the fence
    EXPECT_FALSE(a.q().get(QStringLiteral("F"), kOtherShop));
    // Only F is hidden here, so six of the seven remain: receipts include both demo sales.
    EXPECT_EQ(a.q().receipts().size(), 6);
    EXPECT_EQ(a.q().forStore(kOtherShop).size(), 0);
    EXPECT_EQ(a.q().pendingCount(), 5);
}

// The upload stage's read: the oldest rows of one shop still waiting, at
// most a group, kept up as rows are marked, read again and fenced.
TEST_F(SaleHistory, OldestPendingTakesTheFirstWaitingRowsOfOneShop) {
    a.hydrate();
    for (int i = 0; i < 8; ++i) {
        a.run(a.q().enqueue(makeSale(QStringLiteral("A%1").arg(i))));
        // Puts B0, B3 and B6 between the A rows, so a read that took the oldest rows first and
        // filtered by shop afterwards would come up short.
        if (i % 3 == 0) a.run(a.q().enqueue(makeSale(QStringLiteral("B%1").arg(i), kOtherShop)));
    }
    a.run(a.q().enqueue(makeSale(QStringLiteral("M"), DemoShop::dailyStoreId(a.e.time.nowUtc()))));
    auto ids = [](QueueEngine& e, const QString& shop, int limit) {
        QStringList out;
        for (const Sale& s : e.run(e.q().oldestPending(shop, limit))) out.append(s.id);
        return out;
    };
    EXPECT_EQ(ids(a, kShop, 3), (QStringList{"A0", "A1", "A2"}));
    for (const char* id : {"A0", "A2"})
        a.run(a.q().markSynced(QString::fromLatin1(id), kShop, a.row(QString::fromLatin1(id))));
    // With A0 and A2 uploaded, the group of three is filled up from further back. The shop is
    // given in another spelling and must still match.
    EXPECT_EQ(ids(a, QStringLiteral("+66 81 234 5678"), 3), (QStringList{"A1", "A3", "A4"}));
    EXPECT_EQ(ids(a, kOtherShop, 50), (QStringList{"B0", "B3", "B6"}));
    EXPECT_TRUE(ids(a, DemoShop::dailyStoreId(a.e.time.nowUtc()), 50).isEmpty());

    a.flush();
    QueueEngine fresh(a);  // rows read from the file
    fresh.hydrate();
    EXPECT_EQ(ids(fresh, kShop, 50), (QStringList{"A1", "A3", "A4", "A5", "A6", "A7"}));

    // Marks forgotten: those rows wait again, behind the others.
    a.run(a.q().forgetUploadMarks(kShop));
    EXPECT_EQ(ids(a, kShop, 50), (QStringList{"A1", "A3", "A4", "A5", "A6", "A7", "A0", "A2"}));

    a.run(a.e.kv->write(QLatin1String(AccountDeletionLocalFence::kMarkerPrefix) + kOtherShop,
                        QLatin1String(AccountDeletionLocalFence::kMarkerValue)));
    EXPECT_TRUE(ids(a, kOtherShop, 50).isEmpty());
}

// A sale can be edited while its upload is under way. The mark therefore carries the copy that was
// sent, and counts only if that copy matches the current row apart from its flags; otherwise the
// edit would pass as uploaded.
TEST_F(SaleHistory, MarksChangeFlagsOnlyForTheSameUpload) {
    a.hydrate();
    const Sale s = makeSale(QStringLiteral("K"));
    a.run(a.q().enqueue(s));
    a.run(a.q().markStockApplied(QStringLiteral("K"), QStringLiteral("+66 81 234 5678")));
    EXPECT_TRUE(a.row(QStringLiteral("K")).stockApplied);

    Sale changed = a.row(QStringLiteral("K"));
    changed.setBuyerName(QStringLiteral("บริษัท ก"));
    a.run(a.q().markSynced(QStringLiteral("K"), kShop, changed));
    EXPECT_FALSE(a.row(QStringLiteral("K")).cloudSynced);
    // This copy still has stockApplied false while the row has it true, yet the mark is accepted
    // because flags are not part of the comparison.
    a.run(a.q().markSynced(QStringLiteral("K"), kShop, s));  // flags differ only
    EXPECT_TRUE(a.row(QStringLiteral("K")).cloudSynced);
    a.flush();
    const auto list = storedList(a);
    EXPECT_TRUE(storedRow(list, QStringLiteral("K"))["cloudSynced"].get<bool>());
    EXPECT_TRUE(storedRow(list, QStringLiteral("K"))["stockApplied"].get<bool>());
}

TEST_F(SaleHistory, OldElementsThatAreNotSalesAreKeptAsRowsOfTheirOwn) {
    const Sale s1 = makeSale(QStringLiteral("R1"));
    a.store(kHistory, QStringLiteral("[ %1 , {\"id\":5}, 7 ]").arg(jsonOf(s1)));
    a.hydrate();
    EXPECT_EQ(a.q().receipts().size(), 1);
    a.run(a.q().enqueue(makeSale(QStringLiteral("R2"))));
    a.flush();
    // Sales come first and the kept elements after them, so R2 lands ahead of the object and the 7
    // although it was added later.
    EXPECT_EQ(a.snapshot(),
              QStringLiteral("[%1,%2,{\"id\":5},7]").arg(jsonOf(s1), jsonOf(makeSale("R2"))));

    QueueEngine b(a);  // restarted: the rows that are not sales are not read as sales
    b.hydrate();
    EXPECT_EQ(b.q().receipts().size(), 2);
    // Two sales and two kept elements, each in a row of its own.
    EXPECT_EQ(b.storedRows().rows.size(), 4);
}

TEST_F(SaleHistory, DemoSeedIsPurgedAtHydrationAndExpiredDemoDaysAreDiscarded) {
    Sale seed = makeSale(QStringLiteral("seed1"), DemoShop::storeId());
    seed.soldBy = QStringLiteral("demo");
    const Sale real = makeSale(QStringLiteral("real"));
    a.store(kHistory, QStringLiteral("[%1,%2]").arg(jsonOf(seed), jsonOf(real)));
    a.hydrate();
    EXPECT_EQ(a.snapshot(), QStringLiteral("[%1]").arg(jsonOf(real)));

    const platform::DateTime now = a.e.time.nowUtc();
    const QString today = DemoShop::dailyStoreId(now) + QStringLiteral("11111111111111111111");
    // Another demo shop of the same day. Its sale d2 must survive a discard made for the first
    // shop, since expiry goes by the day and not by the shop.
    const QString todayOther = DemoShop::dailyStoreId(now) + QStringLiteral("22222222222222222222");
    const QString yesterday =
        DemoShop::dailyStoreId(now.addDays(-1)) + QStringLiteral("11111111111111111111");
    for (const auto& [id, store] : {std::pair{"d1", today}, {"d2", todayOther}, {"d3", yesterday}})
        a.run(a.q().enqueue(makeSale(QString::fromLatin1(id), store)));
    a.flush();
    const int before = a.notified;
    a.q().discardExpiredDemo(kShop);
    // A real shop's id discards nothing, so nobody is notified, even though d3 is already expired.
    EXPECT_EQ(a.notified, before);
    a.q().discardExpiredDemo(today);
    QStringList left;
    for (const Sale& s : a.q().receipts()) left.append(s.id);
    EXPECT_EQ(left, (QStringList{"real", "d1", "d2"}));
    // The discard shows in memory at once, but the stored row of d3 goes only when the debounce
    // has run.
    a.advance(MemorySaleQueue::kPersistDebounceMs);
    EXPECT_EQ(storedList(a).size(), 3u);
}

// ---- two engines of one process ------------------------------------------------

struct TwoEngines : ::testing::Test {
    QueueEngine a;
    // Must stay declared after the engine it is built from: members are initialized in declaration
    // order.
    QueueEngine b{a};
    // Both engines hydrate while the file is still empty, so neither has read what the other
    // stores later. Tests that need an engine which knows a stored sale create a third one after a
    // flush.
    void SetUp() override {
        a.hydrate();
        b.hydrate();
    }
};

TEST_F(TwoEngines, StockFlagSetByTheOtherEngineIsNeverCleared) {
    a.run(a.q().enqueue(makeSale(QStringLiteral("X"))));
    a.flush();
    QueueEngine c(a);  // sees the persisted sale, takes the stock and persists
    c.hydrate();
    c.run(c.q().markStockApplied(QStringLiteral("X"), kShop));
    c.flush();
    ASSERT_EQ(storedField(c, QStringLiteral("X"), "stockApplied"), true);

    // A still holds its copy without the flag and changes its content.
    Sale edited = a.row(QStringLiteral("X"));
    ASSERT_FALSE(edited.stockApplied);
    edited.setBuyerName(QStringLiteral("ลูกค้าประจำ"));
    a.run(a.q().update(edited));
    // The persist has to merge: the buyer name comes from A's edit and the stock flag from the
    // stored row. Writing A's copy as it stands would put the sale back among those needing stock
    // applied.
    a.flush();
    EXPECT_EQ(storedList(a).size(), 1u);
    EXPECT_EQ(storedField(a, QStringLiteral("X"), "stockApplied"), true);
    EXPECT_EQ(storedField(a, QStringLiteral("X"), "buyerName"), "ลูกค้าประจำ");
    EXPECT_TRUE(a.row(QStringLiteral("X")).stockApplied) << "merged flags reach memory";
}

TEST_F(TwoEngines, ASaleTheOtherEngineStoredIsTakenAsStoredNotWrittenAgain) {
    a.run(a.q().enqueue(makeSale(QStringLiteral("J"))));
    a.run(a.q().markStockApplied(QStringLiteral("J"), kShop));
    a.flush();
    const quint64 rev = b.storedRevision();
    Sale again = makeSale(QStringLiteral("J"));
    again.setBuyerName(QStringLiteral("ไม่ควรถูกบันทึก"));
    b.run(b.q().enqueue(again));  // found in A's row
    // B had never seen J, so the enqueue finds the row in the file. The unchanged revision shows
    // it wrote nothing, and B takes over A's version, without the buyer name passed in.
    EXPECT_EQ(b.storedRevision(), rev);
    EXPECT_TRUE(b.row(QStringLiteral("J")).stockApplied);
    EXPECT_FALSE(b.row(QStringLiteral("J")).buyerName());
    b.run(b.q().markSynced(QStringLiteral("J"), kShop, b.row(QStringLiteral("J"))));
    b.flush();
    a.flush();
    const auto list = storedList(a);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(storedField(a, QStringLiteral("J"), "cloudSynced"), true);
    EXPECT_EQ(storedField(a, QStringLiteral("J"), "stockApplied"), true);
}

TEST_F(TwoEngines, FlagOnlyChangeOnAnOlderCopyKeepsTheOtherEnginesContent) {
    const Sale x = makeSale(QStringLiteral("X"));
    a.run(a.q().enqueue(x));
    a.flush();
    QueueEngine c(a);  // sees the persisted sale
    c.hydrate();
    Sale edited = c.row(QStringLiteral("X"));
    edited.setBuyerName(QStringLiteral("ร้านค้าปลีก ข"));
    c.run(c.q().update(edited));
    c.flush();

    // The mark fits A's own copy, which still equals x, but the file already holds C's new buyer
    // name. That content was never uploaded, so the persist must keep the name and leave
    // cloudSynced false.
    a.run(a.q().markSynced(QStringLiteral("X"), kShop, x));
    a.flush();
    EXPECT_EQ(storedField(a, QStringLiteral("X"), "buyerName"), "ร้านค้าปลีก ข");
    EXPECT_EQ(storedField(a, QStringLiteral("X"), "cloudSynced"), false);
}

TEST_F(TwoEngines, RemovalsAndFlagChangesRespectTheOtherEnginesWrites) {
    const platform::DateTime now = a.e.time.nowUtc();
    const QString today = DemoShop::dailyStoreId(now) + QStringLiteral("11111111111111111111");
    const QString old =
        DemoShop::dailyStoreId(now.addDays(-1)) + QStringLiteral("11111111111111111111");
    a.run(a.q().enqueue(makeSale(QStringLiteral("gone"), old)));
    a.run(a.q().enqueue(makeSale(QStringLiteral("kept"), old)));
    a.flush();
    QueueEngine c(a);
    c.hydrate();

    // C removes "gone"; A's later flag change to it must not bring it back.
    c.q().discardExpiredDemo(today);
    a.run(a.q().markStockApplied(QStringLiteral("kept"), old));
    // A has to flush before C. C has already dropped both sales from memory, and only a row that
    // changed before its removal is written shows that the removal must spare it.
    a.flush();  // A changed "kept" meanwhile
    c.flush();
    EXPECT_TRUE(storedRow(storedList(c), QStringLiteral("gone")).is_null());
    ASSERT_FALSE(storedRow(storedList(c), QStringLiteral("kept")).is_null())
        << "a changed row is not removed";

    // A still holds "gone" in memory, so marking it succeeds there. The persist must notice that
    // the row was removed and not insert it again.
    a.run(a.q().markStockApplied(QStringLiteral("gone"), old));
    a.flush();
    const auto list = storedList(a);
    EXPECT_TRUE(storedRow(list, QStringLiteral("gone")).is_null());
    EXPECT_TRUE(storedRow(list, QStringLiteral("kept"))["stockApplied"].get<bool>());
}
