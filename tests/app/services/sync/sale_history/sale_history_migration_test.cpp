// The old one-text history and its journal keys moved into rows at the
// first start.

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/log/log.h"
#include "sale_history_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

const QString kHistory = QString::fromLatin1(kSaleHistoryKey);
const QString kRows = QString::fromLatin1(kSaleHistoryCollection);
const QString kDamagedPrefix = kHistory + QLatin1String(kDamagedHistoryInfix);

// Builds the old format, one JSON array in the given order. Its elements are exactly what jsonOf
// gives, so a test can work out from their lengths where to cut the text.
QString listOf(const QList<Sale>& sales) {
    QStringList parts;
    for (const Sale& s : sales) parts.append(jsonOf(s));
    return u'[' + parts.join(u',') + u']';
}

QStringList idsOf(const QList<Sale>& sales) {
    QStringList out;
    for (const Sale& s : sales) out.append(s.id);
    return out;
}

QStringList keysStartingWith(QueueEngine& en, const QString& prefix) {
    QStringList out;
    for (const QString& k : en.e.prefs->keys())
        if (k.startsWith(prefix)) out.append(k);
    return out;
}

// Shared by the tests and never changed. Only s3 belongs to the other shop, which matters where
// that shop is fenced. Each has two cart lines.
const Sale s1 = makeSale(QStringLiteral("s1"));
const Sale s2 = makeSale(QStringLiteral("s2"));
const Sale s3 = makeSale(QStringLiteral("s3"), kOtherShop);
const Sale s4 = makeSale(QStringLiteral("s4"));

}  // namespace

TEST(SaleHistoryMigration, OldTextsAndJournalEntriesBecomeRowsInOneStep) {
    const QString whole = listOf({s1, s2, s3});
    // Cut short inside the third element.
    const QString cut = whole.left(whole.size() - jsonOf(s3).size() / 2);
    // The ids are the sales expected after the move, in order. A text counts as damaged when part
    // of it can't be read, even if some sales were saved from it.
    struct Case {
        const char* name;
        QString text;
        QList<std::pair<QString, QString>> journal;
        QStringList ids;
        bool damaged;
    };
    const Case cases[] = {
        {"whole text", whole, {}, {"s1", "s2", "s3"}, false},
        {"text and journal entries",
         whole,
         {{saleJournalKey(saleKeyOf(s4)), jsonOf(s4)},
          // An entry of a sale the text holds: the text wins.
          {legacySaleJournalKey(QStringLiteral("s2")),
           jsonOf(makeSale(QStringLiteral("s2"), kShop, 5))}},
         {"s1", "s2", "s3", "s4"},
         false},
        {"journal entries only", {}, {{legacySaleJournalKey("s4"), jsonOf(s4)}}, {"s4"}, false},
        {"cut-short text", cut, {}, {"s1", "s2"}, true},
        {"not a list", QStringLiteral(R"({"not":"a list"})"), {}, {}, true},
        {"empty text", QString(), {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueEngine a;
        // A null text with journal entries means that the old key is not written at all. A null
        // text without any means that the key exists but is empty, which must not count as damage.
        if (!c.text.isNull() || c.journal.isEmpty()) a.store(kHistory, c.text);
        for (const auto& [k, v] : c.journal) a.store(k, v);
        platform::LogCapture log;
        a.hydrate();

        EXPECT_EQ(idsOf(a.q().receipts()), c.ids);
        // As many rows as sales: the unreadable rest of a damaged text does not become a row but
        // stays in the copy set aside.
        EXPECT_EQ(a.storedRows().rows.size(), c.ids.size());
        // The journal's s2 has five lines and the text's has two, so a size of 2 proves that the
        // text won. Where s2 is not expected, the lookup gives null and the size is 0.
        EXPECT_EQ(storedRow(storedList(a), QStringLiteral("s2"))["lines"].size(),
                  c.ids.contains("s2") ? 2u : 0u);
        EXPECT_FALSE(a.e.prefs->containsKey(kHistory));
        EXPECT_TRUE(a.journalKeys().isEmpty());
        EXPECT_EQ(a.q().foundDamagedHistory(), c.damaged);
        const QStringList aside = keysStartingWith(a, kDamagedPrefix);
        EXPECT_EQ(log.count(QStringLiteral("sale history damaged")), c.damaged ? 1 : 0);
        ASSERT_EQ(aside.size(), c.damaged ? 1 : 0);
        if (c.damaged) EXPECT_EQ(a.text(aside[0]), c.text) << "moved aside byte for byte";

        // Once moved, a restart reads rows only.
        log.clear();
        // A second engine on the same file stands for the restart. It must not report the damage
        // again or set aside a second copy, because the old text left its key during the first
        // start.
        QueueEngine b(a);
        b.hydrate();
        EXPECT_EQ(idsOf(b.q().receipts()), c.ids);
        EXPECT_FALSE(b.q().foundDamagedHistory());
        EXPECT_EQ(keysStartingWith(b, kDamagedPrefix), aside);
        EXPECT_TRUE(log.lines().isEmpty()) << qPrintable(log.lines().join(u'\n'));
    }
}

TEST(SaleHistoryMigration, FlagsSetAfterMovingADamagedTextStaySet) {
    const QString whole = listOf({s1, s2});
    QueueEngine a;
    // Cutting ten characters breaks s2, the last element, and leaves s1 whole.
    a.store(kHistory, whole.left(whole.size() - 10));
    bool signalled = false;
    // Connected before hydrating, since the signal is sent while the old text is being read.
    QObject::connect(a.queue.get(), &MemorySaleQueue::damagedHistoryFound,
                     [&] { signalled = true; });
    a.hydrate();
    EXPECT_TRUE(signalled);
    // The flag goes to the middle one of three new sales. The order checked after the restart
    // shows that writing n2 again kept its place instead of moving it to the end.
    for (const char* id : {"n1", "n2", "n3"})
        a.run(a.q().enqueue(makeSale(QString::fromLatin1(id))));
    a.run(a.q().markStockApplied(QStringLiteral("n2"), kShop));
    a.flush();

    QueueEngine b(a);
    b.hydrate();
    EXPECT_EQ(idsOf(b.q().receipts()), (QStringList{"s1", "n1", "n2", "n3"}));
    EXPECT_TRUE(b.row(QStringLiteral("n2")).stockApplied);
    EXPECT_EQ(keysStartingWith(b, kDamagedPrefix).size(), 1);
}

TEST(SaleHistoryMigration, TheEnginesQueueTellsTheTillOfADamagedText) {
    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged);
        const QString whole = listOf({s1, s2});
        QueueEngine a;
        a.store(kHistory, damaged ? whole.left(whole.size() - 10) : whole);
        auto& cells = a.e.ctx->providers();
        // Reading the provider is all the test does to get this queue hydrated. It is not the
        // fixture's own queue, which stays unhydrated here, so the message can come only from the
        // engine's.
        cells.read(saleQueueProvider);
        a.pump();
        ASSERT_TRUE(cells.read(saleQueueProvider).isHydrated());
        EXPECT_EQ(cells.read(tillFlashMessageProvider),
                  damaged ? std::optional<QString>(QStringLiteral("ประวัติการขายบางส่วนอ่านไม่ได้"))
                          : std::nullopt);
    }
}

TEST(SaleHistoryMigration, ARefusedRowWriteKeepsTheOldTextAndIsTriedAgainAtTheNextStart) {
    QueueEngine a;
    a.store(kHistory, listOf({s1, s2, s3}));
    a.store(saleJournalKey(saleKeyOf(s4)), jsonOf(s4));
    // With row writes refused, the move can't take effect. The till must still show all four sales
    // from the old text and the journal, and both sources have to stay, as they are the only
    // stored copies.
    a.e.prefs->faults().refuseRowWrites(kRows);
    platform::LogCapture log;
    a.hydrate();
    EXPECT_TRUE(log.contains(QStringLiteral("sale history not moved into rows")));
    EXPECT_EQ(idsOf(a.q().receipts()), (QStringList{"s1", "s2", "s3", "s4"}));
    EXPECT_EQ(a.text(kHistory), listOf({s1, s2, s3}));
    EXPECT_EQ(a.journalKeys().size(), 1);
    EXPECT_TRUE(a.storedRows().rows.isEmpty());

    // A change to one of them is written as its row once rows can be written.
    a.e.prefs->faults().clear();
    // Only the changed sale gets a row. The other three are still held by the old text and the
    // journal entry alone.
    a.run(a.q().markStockApplied(QStringLiteral("s2"), kShop));
    a.flush();
    EXPECT_EQ(a.storedRows().rows.size(), 1);

    QueueEngine b(a);
    b.hydrate();
    // Rows come back in the order they were inserted: s2 was written before the restart, and the
    // move then added s1, s3 and s4 behind it. The text still has s2 without its flag, so the flag
    // proves that the move did not overwrite the row.
    EXPECT_EQ(idsOf(b.q().receipts()), (QStringList{"s2", "s1", "s3", "s4"}));
    EXPECT_TRUE(b.row(QStringLiteral("s2")).stockApplied) << "the stored row wins";
    EXPECT_FALSE(b.e.prefs->containsKey(kHistory));
    EXPECT_TRUE(b.journalKeys().isEmpty());
}

TEST(SaleHistoryMigration, StoredRowsWinAndRowsOfFencedShopsAreNotMoved) {
    QueueEngine a;
    a.hydrate();
    a.run(a.q().enqueue(s1));
    a.run(a.q().markStockApplied(QStringLiteral("s1"), kShop));
    a.flush();
    // The marker is written directly into the store, so the second engine has to find the fence
    // there when it starts.
    a.run(a.e.kv->write(QLatin1String(AccountDeletionLocalFence::kMarkerPrefix) + kOtherShop,
                        QLatin1String(AccountDeletionLocalFence::kMarkerValue)));
    // An older build wrote the old text again.
    a.store(kHistory, listOf({s1, s2, s3}));

    QueueEngine b(a);
    b.hydrate();
    // Each sale takes a different way: s1 keeps its row and flag although the text has an older
    // copy, s2 is moved, and s3 is left out because its shop is fenced. The old text is removed
    // all the same, so s3 does not return at a later start.
    EXPECT_EQ(idsOf(b.q().receipts()), (QStringList{"s1", "s2"}));
    EXPECT_TRUE(b.row(QStringLiteral("s1")).stockApplied);
    EXPECT_EQ(b.storedRows().rows.size(), 2);
    EXPECT_FALSE(b.e.prefs->containsKey(kHistory));
}

TEST(SaleHistoryMigration, BothEnginesStartingTogetherMoveTheTextOnce) {
    QueueEngine a;
    a.store(kHistory, listOf({s1, s2, s4}));
    QueueEngine b(a);
    bool doneA = false, doneB = false;
    auto hydrate = [](MemorySaleQueue& q, bool& d) -> QCoro::Task<void> {
        QCoro::Task<void> loading = q.hydrate(kShop);
        co_await std::move(loading);
        d = true;
    };
    // Both hydrations begin while the old text is still there, and single rounds let them take
    // turns. If both moved it, or one read between removal and rows, the count would not be 3 or a
    // list would lack sales.
    auto ta = hydrate(a.q(), doneA);
    auto tb = hydrate(b.q(), doneB);
    for (int i = 0; i < 100 && !(doneA && doneB); ++i) {
        a.pump(1);
        b.pump(1);
    }
    ASSERT_TRUE(doneA && doneB);
    EXPECT_EQ(idsOf(a.q().receipts()), (QStringList{"s1", "s2", "s4"}));
    EXPECT_EQ(idsOf(b.q().receipts()), (QStringList{"s1", "s2", "s4"}));
    EXPECT_EQ(a.storedRows().rows.size(), 3);
    EXPECT_FALSE(b.e.prefs->containsKey(kHistory));
}

TEST(SaleHistoryMigration, ALargeHistoryIsReadOnWorkersInItsOrder) {
    QueueEngine a;
    QList<Sale> many;
    for (int i = 0; i < 600; ++i) many.append(makeSale(QStringLiteral("m%1").arg(i)));
    Sale demo = makeSale(QStringLiteral("seed"));
    demo.soldBy = QStringLiteral("demo");
    // The demo sale sits in the middle, so dropping it must not disturb the order on either side:
    // 601 elements go in and 600 sales come out.
    many.insert(300, demo);
    a.store(kHistory, listOf(many));
    a.hydrate();
    many.removeAt(300);  // the demo seed never outlives a start
    EXPECT_EQ(idsOf(a.q().receipts()), idsOf(many));

    // The first start read the old text and this one reads rows, so both ways of loading are
    // checked for order. The last sale's two lines show that its content came through as well.
    QueueEngine b(a);
    b.hydrate();
    EXPECT_EQ(idsOf(b.q().receipts()), idsOf(many));
    EXPECT_EQ(b.row(QStringLiteral("m599")).lines.size(), 2);
}
