// Both engines of the process on one preference file: catching up on each
// other's rows, and the deletion fence and purge on rows.

#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/account_deletion_purge.h"
#include "sale_history_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

const QString kRows = QString::fromLatin1(kSaleHistoryCollection);

// Order and repeats are kept, so comparing the result with a list also checks the order of the
// sales and that none is held twice.
QStringList idsOf(const QList<Sale>& sales) {
    QStringList out;
    for (const Sale& s : sales) out.append(s.id);
    return out;
}

// Two engines over one preference file, each with its own queue and clock. The second is built
// from the first, so a has to stay declared before b. Both are hydrated while the file has no
// rows, so a test sees one engine's later work in the other's list after a reload().
struct OneFile : ::testing::Test {
    QueueEngine a;
    QueueEngine b{a};
    void SetUp() override {
        a.hydrate();
        b.hydrate();
    }
    // Writes rows as another writer of the file would, in one transaction.
    void writeRows(const QList<Sale>& sales, bool remove = false) {
        // The batch goes straight to the preferences and past both queues, so neither list knows
        // of these rows or removals until its next reload. An upsert replaces the row's whole
        // text: a flag the given sale lacks is gone from the file.
        platform::PreferenceBatch batch;
        for (const Sale& s : sales) {
            const QString key = saleRowKeyText(saleKeyOf(s));
            if (remove)
                batch.removeRow(kRows, key);
            else
                batch.upsertRow(kRows, key, jsonOf(s));
        }
        ASSERT_TRUE(a.run(a.e.prefs->commit(std::move(batch))));
    }
};

}  // namespace

TEST_F(OneFile, ChangesMadeAtOnceByBothEnginesMeetInEveryRowAndView) {
    a.run(a.q().enqueue(makeSale(QStringLiteral("S0"))));
    b.run(b.q().reload());
    // B's copy of S0 as it stands now is handed to markSynced below as the content that was
    // uploaded. A's later edit of the buyer differs from it.
    const Sale s0 = b.row(QStringLiteral("S0"));

    // A completes a sale while B marks S0 synced and takes its stock.
    bool sold = false;
    // The task is started but not waited for, so A's sale is still under way while B works on S0.
    // The lambda captures nothing and takes the queue and the flag as parameters, which live in
    // the coroutine's frame across its suspensions.
    auto selling = [](MemorySaleQueue& q, bool& done) -> QCoro::Task<void> {
        QCoro::Task<void> storing = q.enqueue(makeSale(QStringLiteral("S1")));
        co_await std::move(storing);
        done = true;
    }(a.q(), sold);
    b.run(b.q().markSynced(QStringLiteral("S0"), kShop, s0));
    b.run(b.q().markStockApplied(QStringLiteral("S0"), kShop));
    // B's two flags have to be in the file before A edits S0, as A's write must then meet a row
    // newer than the copy A holds.
    b.flush();
    a.pump();
    ASSERT_TRUE(sold);

    // A still holds S0 without the flags and edits its buyer.
    Sale edited = a.row(QStringLiteral("S0"));
    ASSERT_FALSE(edited.stockApplied);
    edited.setBuyerName(QStringLiteral("ร้านป้าแดง"));
    a.run(a.q().update(edited));
    a.flush();

    // Both lists are read again before comparing, since each engine still lacks something the
    // other wrote: A the stock flag, B the new buyer.
    a.run(a.q().reload());
    b.run(b.q().reload());
    for (QueueEngine* en : {&a, &b}) {
        SCOPED_TRACE(en == &a ? "A" : "B");
        EXPECT_EQ(idsOf(en->q().receipts()), (QStringList{"S0", "S1"}));
        const Sale row = en->row(QStringLiteral("S0"));
        EXPECT_TRUE(row.stockApplied) << "a flag the other engine set is never cleared";
        EXPECT_EQ(row.buyerName(), QStringLiteral("ร้านป้าแดง"));
        // A changed the content after the upload, so it is pending again.
        EXPECT_FALSE(row.cloudSynced);
        EXPECT_EQ(storedField(*en, QStringLiteral("S0"), "stockApplied"), true);
    }
}

// Each engine sets a different flag on the same sale without having seen the other's. A row holds
// the whole sale as one text, so a write made from one engine's own copy alone would drop the
// other's flag.
TEST_F(OneFile, BothEnginesWritingOneRowAtOnceLoseNeitherChange) {
    const Sale x = makeSale(QStringLiteral("X"));
    a.run(a.q().enqueue(x));
    b.run(b.q().reload());
    a.run(a.q().markStockApplied(QStringLiteral("X"), kShop));
    b.run(b.q().markSynced(QStringLiteral("X"), kShop, x));
    int done = 0;
    auto flush = [](MemorySaleQueue& q, int& d) -> QCoro::Task<void> {
        QCoro::Task<void> flushing = q.flushPersist();
        co_await std::move(flushing);
        ++d;
    };
    // Both flushes are started before either engine is pumped, and the single rounds below take
    // turns, so the two writes overlap instead of following each other. The limit of 40 rounds
    // turns a flush that hangs into a failed assertion.
    auto fa = flush(a.q(), done);
    auto fb = flush(b.q(), done);
    // Each engine has its own virtual clock, for the yields of its own work.
    for (int i = 0; i < 40 && done < 2; ++i) {
        a.pump(1);
        b.pump(1);
    }
    ASSERT_EQ(done, 2);
    EXPECT_EQ(storedField(a, QStringLiteral("X"), "stockApplied"), true);
    EXPECT_EQ(storedField(a, QStringLiteral("X"), "cloudSynced"), true);
}

TEST_F(OneFile, ReloadTakesTheOtherEnginesRowsAndRemovalsButKeepsChangesNotWrittenYet) {
    a.run(a.q().enqueue(makeSale(QStringLiteral("K1"))));
    a.run(a.q().enqueue(makeSale(QStringLiteral("K2"))));
    b.run(b.q().reload());
    // The count is taken after B already knows K1 and K2, so the next reload finds nothing new and
    // has to leave it as it is.
    const int before = b.notified;
    b.run(b.q().reload());
    EXPECT_EQ(b.notified, before) << "nothing changed, nobody notified";

    b.run(b.q().markStockApplied(QStringLiteral("K1"), kShop));  // pending in B
    // Built afresh, this K1 has the new buyer but not the stock flag. The reload therefore has to
    // join two sources: the buyer from the file and the flag from B's pending change.
    Sale changed = makeSale(QStringLiteral("K1"));
    changed.setBuyerName(QStringLiteral("บริษัท ง"));
    writeRows({changed});
    writeRows({makeSale(QStringLiteral("K2"))}, true);
    b.run(b.q().reload());
    EXPECT_EQ(idsOf(b.q().receipts()), QStringList{"K1"});
    EXPECT_TRUE(b.row(QStringLiteral("K1")).stockApplied);
    EXPECT_GT(b.notified, before);
    // The flush must write the joined sale. Had B kept its older copy for writing, the stored row
    // would get the flag but lose the buyer.
    b.flush();
    EXPECT_EQ(storedField(b, QStringLiteral("K1"), "buyerName"), "บริษัท ง");
    EXPECT_EQ(storedField(b, QStringLiteral("K1"), "stockApplied"), true);
}

TEST_F(OneFile, AReloadThatNoLongerKnowsEveryRemovalReadsEveryRowAgain) {
    QList<Sale> many;
    // One cart line each keeps the 1100 rows small.
    for (int i = 0; i < 1100; ++i) many.append(makeSale(QStringLiteral("r%1").arg(i), kShop, 1));
    writeRows(many);
    b.run(b.q().reload());
    EXPECT_EQ(b.q().receipts().size(), 1100);

    // This sale is stored and then flagged, with the flag still pending when the other rows
    // vanish. Reading every row again must drop 1100 of the 1101 sales, yet may not simply replace
    // the list, or the flag of the last one would be lost.
    b.run(b.q().enqueue(makeSale(QStringLiteral("mine"))));
    b.run(b.q().markStockApplied(QStringLiteral("mine"), kShop));  // not written yet
    writeRows(many, true);  // more removals than the file keeps
    b.run(b.q().reload());
    EXPECT_EQ(idsOf(b.q().receipts()), QStringList{"mine"});
    EXPECT_TRUE(b.row(QStringLiteral("mine")).stockApplied);
}

TEST_F(OneFile, TheFenceRefusesRowsOfAFencedShopAndThePurgeRemovesThem) {
    a.run(a.q().enqueue(makeSale(QStringLiteral("mine"))));
    a.run(a.q().enqueue(makeSale(QStringLiteral("theirs"), kOtherShop)));
    // An old element of that shop that was never a sale, and a damaged copy naming it.
    platform::PreferenceBatch old;
    // The element has no id, so it gets the key of an unreadable row, which still names the shop.
    // The first damaged copy is this element followed by a cut-off one. The second, "[{", names no
    // shop, so the purge has no ground to remove it.
    const QString element = QStringLiteral(R"({"storeId":"%1","note":1})").arg(kOtherShop);
    old.upsertRow(kRows, unreadableRowKeyText(kOtherShop, element), element);
    old.setValue(QStringLiteral("korvanta_sale_queue_v1_damaged_1"),
                 QStringLiteral("[%1,{").arg(element));
    old.setValue(QStringLiteral("korvanta_sale_queue_v1_damaged_2"), QStringLiteral("[{"));
    ASSERT_TRUE(a.run(a.e.prefs->commit(std::move(old))));
    // The change is made before the fence but not flushed. The flush after the fence must leave it
    // out, which is why the stored flag is still false below.
    a.run(a.q().markStockApplied(QStringLiteral("theirs"), kOtherShop));  // pending

    a.run(a.e.ctx->get<AccountDeletionLocalFence>().install({kOtherShop}));
    // The shop is written here as the international form of kOtherShop's number, with +66 for the
    // leading 0 and with spaces. The refusal shows that the fence compares shops and not their
    // spelling.
    EXPECT_EQ(stateMessage([&] {
                  a.run(a.q().enqueue(
                      makeSale(QStringLiteral("late"), QStringLiteral("+66 89 876 5432"))));
              }),
              QStringLiteral("บันทึกบิลในเครื่องไม่สำเร็จ กรุณาตรวจพื้นที่ว่างแล้วลองอีกครั้ง"));
    a.flush();
    EXPECT_EQ(storedField(a, QStringLiteral("theirs"), "stockApplied"), false);
    // The other engine learns of the fence from the file.
    EXPECT_EQ(
        stateMessage([&] { b.run(b.q().enqueue(makeSale(QStringLiteral("late2"), kOtherShop))); }),
        QStringLiteral("บันทึกบิลในเครื่องไม่สำเร็จ กรุณาตรวจพื้นที่ว่างแล้วลองอีกครั้ง"));

    a.run(purgeDeletedShops(*a.e.ctx, QStringLiteral("test"), {kOtherShop}));
    // One key is left of three: the sale of the fenced shop and its unreadable element are both
    // gone.
    QStringList keys;
    for (const auto& r : a.storedRows().rows) keys.append(r.key);
    EXPECT_EQ(keys, QStringList{saleRowKeyText(saleKeyOf(makeSale(QStringLiteral("mine"))))});
    EXPECT_FALSE(a.e.prefs->containsKey(QStringLiteral("korvanta_sale_queue_v1_damaged_1")));
    EXPECT_TRUE(a.e.prefs->containsKey(QStringLiteral("korvanta_sale_queue_v1_damaged_2")));
}

TEST_F(OneFile, AQueueGoneDuringHydrationStopsAndFreesWhatItRead) {
    QList<Sale> many;
    for (int i = 0; i < 200; ++i) many.append(makeSale(QStringLiteral("h%1").arg(i)));
    writeRows(many);
    QueueEngine c(a);
    // The queue is destroyed while its hydration is still waiting, and the pump then delivers the
    // results to a coroutine whose queue is gone. A further engine reading all 200 sales shows
    // that the broken-off start took nothing from the file.
    auto hydrating = c.q().hydrate(kShop);
    c.queue.reset();
    c.pump();
    QueueEngine d(a);
    d.hydrate();
    EXPECT_EQ(d.q().receipts().size(), 200);
}
