/*
 * Checks the history filter and the index of search texts that speeds it up. The filter takes a
 * newest-first list, an optional index and the shop, period, query and kind, and gives back row
 * indexes, counts by kind and a net sum. The recurring pattern is to compute one answer from the
 * bills' own fields or from a freshly built index, and require the same from a reused, outdated or
 * worker-run search. An index is built from a list plus, optionally, the index of an earlier
 * revision; reused() and read() tell how many bills were taken over and how many were read.
 */
#include "app/features/till/history/sales_history_filter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sales_history_fixture.h"
#include "tests/support/sale_lines_edit.h"

namespace korvanta::testing {
namespace {

// Start and end are the same date because a period includes both of its days.
ReportPeriod day14() { return ReportPeriod(QDate(2026, 12, 14), QDate(2026, 12, 14), "day"); }

// Turns row indexes into ids so a failure names the bills. The rows must come from a search over
// this same list, otherwise the indexes point at other bills.
QStringList idsOf(const QList<Sale>& sales, const std::vector<int>& rows) {
    QStringList out;
    for (int i : rows) out.append(sales.at(i).id);
    return out;
}

// One search and its whole answer. The counts follow shop, period and search but not the chosen
// kind, while ids and net follow the kind too: choosing voided still counts {4, 2, 1, 1} but lists
// v30 alone with a net of 0.
struct Case {
    const char* name;
    HistoryKind kind;
    QString search;
    bool allTime;
    QStringList ids;
    std::array<int, kHistoryKindCount> counts;  // all, sales, voided, refunds
    // Hundredths of a baht. The whole day is 100 + 50 - 20 = 130 baht, so 13000; the voided 30
    // adds nothing.
    qint64 netSatang;
};

// The same answers with the revision's search texts and without them.
TEST(SalesHistoryFilter, ShopPeriodSearchAndKindGiveTheShownBillsCountsAndNet) {
    const QList<Sale> sales = historyDay();
    // Built over the full list, the other shop's o70 included. Its receipt number, member and line
    // name match many of the searches below, so a filter that skipped the shop check on the index
    // path would list it.
    const SalesHistorySearchIndex index = SalesHistorySearchIndex::build(sales);
    const QStringList day = {"cn20", "v30", "s50", "s100"};
    // For "  r-S100 " the spaces and case drop out, s100 matches by its own receipt and cn20 by
    // its source receipt, giving 100 - 20 = 80 baht. The Thai line name is on both s50 and cn20,
    // so the counts are {2, 1, 0, 1} although the sales kind lists s50 alone. The queries
    // "cn20r-s" and the one ending in NUL would match if fields were simply joined, or joined with
    // a NUL that a query could contain.
    const Case cases[] = {
        {"all of the day", HistoryKind::all, "", false, day, {4, 2, 1, 1}, 13000},
        {"voided counts nothing", HistoryKind::voided, "", false, {"v30"}, {4, 2, 1, 1}, 0},
        {"sales", HistoryKind::sales, "", false, {"s50", "s100"}, {4, 2, 1, 1}, 15000},
        {"credit notes are negative",
         HistoryKind::refunds,
         "",
         false,
         {"cn20"},
         {4, 2, 1, 1},
         -2000},
        {"source receipt finds the credit note",
         HistoryKind::all,
         "  r-S100 ",
         false,
         {"cn20", "s100"},
         {2, 1, 0, 1},
         8000},
        {"phone as stored", HistoryKind::all, "0899", false, {"s100"}, {1, 1, 0, 0}, 10000},
        {"line name in any case", HistoryKind::all, "COFFEE", false, {"s100"}, {1, 1, 0, 0}, 10000},
        {"member name", HistoryKind::all, "jaidee", false, {"s100"}, {1, 1, 0, 0}, 10000},
        {"Thai line name", HistoryKind::sales, "ชาเย็น", false, {"s50"}, {2, 1, 0, 1}, 5000},
        {"no match", HistoryKind::all, "zzz", false, {}, {0, 0, 0, 0}, 0},
        {"no match across a receipt and its source",
         HistoryKind::all,
         "cn20r-s",
         false,
         {},
         {0, 0, 0, 0},
         0},
        {"a NUL in the query matches no field",
         HistoryKind::all,
         QStringLiteral("r-s100") + QChar(u'\0'),
         false,
         {},
         {0, 0, 0, 0},
         0},
        {"all time holds the day before",
         HistoryKind::all,
         "",
         true,
         {"cn20", "v30", "s50", "s100", "y10"},
         {5, 3, 1, 1},
         14000},
    };
    for (const Case& c : cases) {
        SalesHistoryFilter f;
        f.storeId = QString::fromLatin1(kShop);
        f.period = c.allTime ? ReportPeriod::allTime() : day14();
        f.query = salesHistoryQuery(c.search);
        f.kind = c.kind;
        // Without an index the filter matches on the bills' fields, and both ways have to agree.
        // The cast gives the braced list one element type, which the loop needs.
        for (const SalesHistorySearchIndex* texts :
             {(const SalesHistorySearchIndex*)nullptr, &index}) {
            const SalesHistoryResult r = filterSalesHistory(sales, texts, f);
            const std::string label = std::string(c.name) + (texts ? " (index)" : " (direct)");
            EXPECT_EQ(idsOf(sales, r.rows), c.ids) << label;
            EXPECT_EQ(r.counts, c.counts) << label;
            EXPECT_EQ(r.netSatang, c.netSatang) << label;
        }
    }
}

TEST(SalesHistoryFilter, NoShopListsNothingAndADaySliceStopsAtShopMidnight) {
    const QList<Sale> sales = historyDay();
    SalesHistoryFilter f;
    // The shop id is left unset, so even a period without bounds has to give no rows and zero
    // counts.
    f.period = ReportPeriod::allTime();
    const SalesHistoryResult none = filterSalesHistory(sales, nullptr, f);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.counts, (std::array<int, kHistoryKindCount>{}));

    // 00:00 and 23:59:59 of the shop day are in it; a second either side is not.
    QList<Sale> edges = {historyBill("after", 1, 0, "x"), historyBill("last", 1, 0, "x"),
                         historyBill("first", 1, 0, "x"), historyBill("before", 1, 0, "x")};
    // The shop's clock is seven hours ahead of UTC, so 17:00 UTC on the 14th is already 00:00 on
    // the 15th and falls outside the day.
    edges[0].createdAt = platform::DateTime::utcOf(2026, 12, 14, 17, 0, 0);
    edges[1].createdAt = platform::DateTime::utcOf(2026, 12, 14, 16, 59, 59);
    // 17:00 UTC on the 13th is the first second of the shop's 14th, so this bill is inside.
    edges[2].createdAt = platform::DateTime::utcOf(2026, 12, 13, 17, 0, 0);
    edges[3].createdAt = platform::DateTime::utcOf(2026, 12, 13, 16, 59, 59);
    // The slice is half-open over a newest-first list: rows 1 and 2 are in the day, so it starts
    // at 1 and ends at 3, one past the last.
    const auto [first, end] = salesHistorySlice(edges, day14());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(end, 3);
}

// A later revision's texts built from the earlier ones: the bills whose
// searched fields kept their texts are taken over, the changed and new ones
// are read again, and every search answers as a fresh build does.
TEST(SalesHistorySearchIndex, ANewRevisionReadsOnlyItsChangedBills) {
    auto before = std::make_shared<const SaleList>(historyDay());
    // With no earlier index there is nothing to take over, so each bill is read.
    const SalesHistorySearchIndex first = SalesHistorySearchIndex::build(before, nullptr);
    EXPECT_EQ(first.reused(), 0);

    // The copy starts as o70, cn20, v30, s50, s100, y10. Prepending moves each bill up by one, so
    // the edits below use the shifted indexes: 2 is cn20, 4 is s50 and 5 is s100.
    QList<Sale> next = before->toList();
    Sale fresh = withMember(historyBill("n1", 25, 50, "Mocha Frappe"));
    fresh.memberName = QStringLiteral("มานี Mee");
    next.prepend(fresh);  // a new sale
    editLine(next[2].lines, 0,
             [&](CartLine& l) { l.name = QStringLiteral("ชาเขียว Matcha"); });  // cn20 renamed
    next[4].memberName = QStringLiteral("Manee");                              // s50 gains a member
    // Removed last, so the indexes used by the edits above still hold.
    next.removeAt(5);                                                          // s100 gone
    auto after = std::make_shared<const SaleList>(next);
    // The new list has six bills. Three keep their texts; n1 is new, and cn20 and s50 were edited,
    // so those are read.
    const SalesHistorySearchIndex second = SalesHistorySearchIndex::build(after, &first);
    EXPECT_EQ(second.reused(), 3);  // o70, v30, y10
    const SalesHistorySearchIndex plain = SalesHistorySearchIndex::build(next);

    // The words cover the new bill, the edited ones, the untouched ones and what the removed s100
    // carried. A leftover text of s100 would show as a difference for "coffee" or "jaidee".
    for (const char* text : {"mocha", "มานี", "matcha", "ชาเย็น", "manee", "jaidee", "coffee",
                             "r-s100", "0899", "น้ำ", "ขนมปัง"}) {
        SalesHistoryFilter f;
        f.storeId = QString::fromLatin1(kShop);
        f.query = salesHistoryQuery(QString::fromUtf8(text));
        // The index built from scratch over the same list is the reference answer.
        const SalesHistoryResult want = filterSalesHistory(next, &plain, f);
        const SalesHistoryResult got = filterSalesHistory(next, &second, f);
        EXPECT_EQ(idsOf(next, got.rows), idsOf(next, want.rows)) << text;
        EXPECT_EQ(got.counts, want.counts) << text;
        // The earlier revision's texts serve too: the bills they lack or
        // hold with other texts are matched on their own fields.
        for (const SalesHistoryResult& earlier :
             {filterSalesHistory(next, &first, f), filterSalesHistoryOnWorkers(next, &first, f)}) {
            // The first index has no texts for n1 and holds the old ones for cn20 and s50, so
            // trusting it blindly would miss "mocha", "matcha" and "manee".
            EXPECT_EQ(idsOf(next, earlier.rows), idsOf(next, want.rows)) << text << " (earlier)";
            EXPECT_EQ(earlier.counts, want.counts) << text << " (earlier)";
        }
    }
    // A list in another order only loses the reuse.
    QList<Sale> shuffled = next;
    // Reuse has to follow the order of the earlier list. Here only the answer is checked, since
    // how much is taken over from a reversed list is not part of the promise.
    std::reverse(shuffled.begin(), shuffled.end());
    auto reversed = std::make_shared<const SaleList>(shuffled);
    const SalesHistorySearchIndex third = SalesHistorySearchIndex::build(reversed, &second);
    SalesHistoryFilter f;
    f.storeId = QString::fromLatin1(kShop);
    f.query = QStringLiteral("matcha");
    EXPECT_EQ(idsOf(shuffled, filterSalesHistory(shuffled, &third, f).rows), QStringList{"cn20"});
}

// A revision whose bills carry the same texts in other data (decoded
// again) keeps every row, and a bill voided or repriced is read again; a
// revision sharing its bills' data keeps them without reading one.
TEST(SalesHistorySearchIndex, BillsOfOtherDataKeepTheirRowsAndAChangedKindOrTotalIsRead) {
    auto before = std::make_shared<const SaleList>(historyDay());
    const SalesHistorySearchIndex first = SalesHistorySearchIndex::build(before, nullptr);
    QList<Sale> next;
    // The round trip through JSON makes bills with equal content that share no data with the old
    // ones, so a comparison by shared data alone would reuse nothing.
    for (const Sale& s : *before) next.append(Sale::fromJson(s.toJson()));
    // Neither this edit nor the next touches a name, phone or receipt number. The status still
    // decides the kind counts and the total goes into the net, so an index that compared search
    // texts alone would keep stale values.
    next[3].status = SaleStatus::voided;  // s50
    next[4].total = 99;                   // s100
    auto after = std::make_shared<const SaleList>(next);
    const SalesHistorySearchIndex second = SalesHistorySearchIndex::build(after, &first);
    // Six bills less the voided s50 and the repriced s100 leave four taken over.
    EXPECT_EQ(second.reused(), 4);
    EXPECT_EQ(second.read(), 2);
    const SalesHistorySearchIndex third =
        SalesHistorySearchIndex::build(std::make_shared<const SaleList>(next), &second);
    // The same bills in a new list object: all six are taken over and none is read.
    EXPECT_EQ(third.reused(), 6);
    EXPECT_EQ(third.read(), 0);

    for (const char* text : {"", "r-s100", "jaidee", "0899", "ชาเย็น", "coffee"}) {
        for (const HistoryKind kind : {HistoryKind::all, HistoryKind::sales, HistoryKind::voided}) {
            SalesHistoryFilter f;
            f.storeId = QString::fromLatin1(kShop);
            f.query = salesHistoryQuery(QString::fromUtf8(text));
            f.kind = kind;
            // The reference comes from the bills' own fields, so stale kinds or totals in either
            // index would show in the counts or the net.
            const SalesHistoryResult want = filterSalesHistory(next, nullptr, f);
            for (const SalesHistorySearchIndex* texts : {&second, &third}) {
                const SalesHistoryResult got = filterSalesHistory(next, texts, f);
                EXPECT_EQ(idsOf(next, got.rows), idsOf(next, want.rows)) << text;
                EXPECT_EQ(got.counts, want.counts) << text;
                EXPECT_EQ(got.netSatang, want.netSatang) << text;
            }
        }
    }
}

// A sale at the top of each of many revisions, and now and then a bill
// changed in the middle: the runs of blocks stay few and every search
// answers as the bills' own fields do.
TEST(SalesHistorySearchIndex, ManyRevisionsKeepFewRuns) {
    QList<Sale> many;
    // Each bill is a second older than the one before it, which keeps the list newest first.
    for (int i = 0; i < 3000; ++i) {
        Sale s = historyBill(QStringLiteral("m%1").arg(i), 10 + i % 7, 0,
                             i % 3 ? QStringLiteral("ชาเย็น") : QStringLiteral("Coffee"));
        s.createdAt = s.createdAt.addSecs(-i);
        many.append(s);
    }
    auto sales = std::make_shared<const SaleList>(many);
    SalesHistorySearchIndex index = SalesHistorySearchIndex::build(sales, nullptr);
    size_t most = 0;
    for (int k = 0; k < 300; ++k) {
        QList<Sale> next = sales->toList();
        Sale s = historyBill(QStringLiteral("t%1").arg(k), 35, 59, QStringLiteral("Iced Mocha"));
        // Sales start at 09:59 and gain a second per round, so each is newer than all before it
        // and belongs at the top.
        s.createdAt = s.createdAt.addSecs(k);
        next.prepend(s);
        // Happens at k = 30, 90, 150, 210 and 270, at indexes 1060 to 1540, well inside the old
        // bills and away from the newly added top.
        if (k % 60 == 30) next[1000 + 2 * k].memberName = QStringLiteral("มานี %1").arg(k);
        sales = std::make_shared<const SaleList>(next);
        index = SalesHistorySearchIndex::build(sales, &index);
        // The cost of a revision has to follow its changes and not the list's length: one read for
        // the new sale, two when a bill in the middle changed as well. Stopping at the first
        // failure avoids 300 repeats.
        ASSERT_EQ(index.read(), k % 60 == 30 ? 2 : 1) << k;
        // Keeps the peak, since a final count could look small after a late merge.
        most = std::max(most, index.runs().size());
    }
    // If each of the 300 revisions left its own run there would be hundreds, so this bound holds
    // only while runs are merged along the way.
    EXPECT_LE(most, size_t(20));
    // The words reach the added sales, the five edited bills and the old ones. "r-t2" alone fits
    // t2, t20 to t29 and t200 to t299, which is 111 bills spread over many runs.
    for (const char* text : {"mocha", "มานี", "coffee", "r-t2", "r-m29"}) {
        SalesHistoryFilter f;
        f.storeId = QString::fromLatin1(kShop);
        f.query = salesHistoryQuery(QString::fromUtf8(text));
        const SalesHistoryResult want = filterSalesHistory(*sales, nullptr, f);
        const SalesHistoryResult got = filterSalesHistory(*sales, &index, f);
        EXPECT_EQ(got.rows, want.rows) << text;
        EXPECT_EQ(got.counts, want.counts) << text;
    }
}

// The split search on the workers gives the answer of the plain one over a
// list of many chunks.
TEST(SalesHistoryFilter, TheWorkersSearchAsThePlainFilterDoes) {
    QList<Sale> many;
    for (int i = 0; i < 3000; ++i) {
        // Every 11th bill belongs to another shop, every 13th is voided and every 17th has a
        // member, so shop, kind and search cut across the chunks at different places.
        Sale s =
            historyBill(QStringLiteral("m%1").arg(i), 10 + i % 7, 0,
                        i % 3 ? QStringLiteral("ชาเย็น") : QStringLiteral("Coffee %1").arg(i % 50),
                        i % 11 ? QString::fromLatin1(kShop) : QStringLiteral("0898765432"));
        s.createdAt = s.createdAt.addSecs(-i);
        if (i % 13 == 0) s.status = SaleStatus::voided;
        if (i % 17 == 0) s = withMember(s);
        many.append(s);
    }
    auto sales = std::make_shared<const SaleList>(many);
    const SalesHistorySearchIndex index = SalesHistorySearchIndex::build(sales, nullptr);
    // The texts of an earlier revision: without the newest sale and a bill
    // in each chunk, and with other names on a few.
    QList<Sale> fewer = many;
    // Drops m0, the newest sale, so the later indexes in this list are one lower than in the full
    // one.
    fewer.removeFirst();
    // Ten bills go, from index 2990 down to 290. Going downwards keeps the indexes still to come
    // unshifted.
    for (int i = 2990; i > 0; i -= 300) fewer.removeAt(i);
    // Indexes 5, 705, 1405, 2105 and 2805 get a name that no bill of the searched list has. A
    // search for it must find nothing, although this index holds it five times.
    for (int i = 5; i < 2900; i += 700)
        editLine(fewer[i].lines, 0, [&](CartLine& l) { l.name = QStringLiteral("เก่า"); });
    const SalesHistorySearchIndex earlier =
        SalesHistorySearchIndex::build(std::make_shared<const SaleList>(fewer), nullptr);
    for (const char* text : {"coffee 4", "jaidee", "ชา", "m29", "เก่า", "zzz", ""}) {
        for (const HistoryKind kind : {HistoryKind::all, HistoryKind::voided}) {
            SalesHistoryFilter f;
            f.storeId = QString::fromLatin1(kShop);
            f.period = ReportPeriod::allTime();
            f.query = salesHistoryQuery(QString::fromUtf8(text));
            f.kind = kind;
            const SalesHistoryResult want = filterSalesHistory(many, nullptr, f);
            for (const SalesHistorySearchIndex* texts :
                 {(const SalesHistorySearchIndex*)nullptr, &index, &earlier}) {
                const SalesHistoryResult got = filterSalesHistoryOnWorkers(many, texts, f);
                // Rows are compared in order, so the chunks' results have to be joined in list
                // order whichever worker finishes first.
                EXPECT_EQ(got.rows, want.rows) << text;
                EXPECT_EQ(got.counts, want.counts) << text;
                EXPECT_EQ(got.netSatang, want.netSatang) << text;
            }
        }
    }
}

}  // namespace
}  // namespace korvanta::testing
