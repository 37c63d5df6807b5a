/*
 * Checks how sales move the stock counts kept per product id. The fixture fills a catalog with
 * plain products, packs and packs whose base is unusable, and hydrates the ledger from it; the
 * tests then apply, reverse or diff sales and read the counts back. The ledger asks the catalog
 * through a callback whether a sold product is a pack, and an id the catalog doesn't know is
 * counted as a plain product.
 */
#include "app/services/sync/stock_ledger.h"

#include <gtest/gtest.h>

#include "till_runtime_fakes.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

class StockLedgerTest : public ::testing::Test {
protected:
    StockLedgerTest() {
        catalog.upsert(product("P12", 10, QStringLiteral("B"), 12));
        catalog.upsert(product("B", 100));
        // SELF is its own base, ZERO holds no units and EMPTY has an empty base id, so a sale of
        // any of them moves only its own count.
        catalog.upsert(product("SELF", 5, QStringLiteral("SELF"), 6));
        catalog.upsert(product("ZERO", 5, QStringLiteral("B"), 0));
        catalog.upsert(product("EMPTY", 5, QString(), 6));
        // A pack of a pack: only its own base moves.
        catalog.upsert(product("CRATE", 1, QStringLiteral("P12"), 4));
        ledger.hydrateFrom(catalog.products());
    }
    CatalogIndex catalog;
    // The lambda reads the catalog at call time, so the catalog is declared first and outlives the
    // ledger.
    StockLedger ledger{[this](const QString& id) { return catalog.byId(id); }};
};

TEST_F(StockLedgerTest, ASaleMovesEachLineAndItsPackBaseOneLevel) {
    const auto changed = ledger.applySale(
        sale("s", "0812345678",
             {line("P12", 2), line("_delivery", 1), line("NEW", 1.5), line("SELF", 1),
              line("ZERO", 1), line("EMPTY", 1), line("CRATE", 1), line("P12", 1)}));
    // Ids come once each, in the order they were first touched: B follows P12 as its base, and the
    // later CRATE and P12 lines add no second P12.
    EXPECT_EQ(changed.toList(), (QStringList{"P12", "B", "NEW", "SELF", "ZERO", "EMPTY", "CRATE"}));
    // Two packs of 12 and then one more line of the same pack.
    EXPECT_DOUBLE_EQ(ledger.of("P12"), 10 - 2 - 1 + 4 * -1);
    // Leaves 64. The CRATE line took 4 from P12 but nothing from B.
    EXPECT_DOUBLE_EQ(ledger.of("B"), 100 - 24 - 12);
    EXPECT_DOUBLE_EQ(ledger.of("NEW"), -1.5);
    EXPECT_DOUBLE_EQ(ledger.of("SELF"), 4);
    EXPECT_DOUBLE_EQ(ledger.of("ZERO"), 4);
    EXPECT_DOUBLE_EQ(ledger.of("EMPTY"), 4);
    EXPECT_DOUBLE_EQ(ledger.of("CRATE"), 0);
    EXPECT_FALSE(changed.contains("_delivery"));
    EXPECT_DOUBLE_EQ(ledger.of("_delivery"), 0);
}

TEST_F(StockLedgerTest, ReversingASaleRestoresEveryCount) {
    const auto before = ledger.counts();
    const Sale s = sale("s", "0812345678",
                        {line("P12", 2), line("CRATE", 3), line("svc_topup", 1), line("B", 0.25)});
    const auto out = ledger.applySale(s);
    const auto back = ledger.reverseSale(s);
    EXPECT_EQ(out, back);
    // Counts may go below zero on the way: P12 fell to 10 - 2 - 3 * 4 = -4 before it came back.
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_DOUBLE_EQ(ledger.of(it.key()), it.value()) << it.key().toStdString();
    EXPECT_DOUBLE_EQ(ledger.of("svc_topup"), 0);  // counter-service ids are counted too
    EXPECT_TRUE(out.contains("svc_topup"));
}

TEST_F(StockLedgerTest, LineDeltaMovesOnlyTheDifference) {
    const Sale before =
        sale("s", "x", {line("P12", 3), line("B", 1), line("NEW", 2), line("B", 1)});
    EXPECT_TRUE(ledger.applyLineDelta(before, before).isEmpty());

    // P12 3 -> 1 puts 2 packs (and 24 of B) back; B 2 -> 2 in one line stays;
    // NEW removed goes back; ADDED comes out; "_delivery" never moves.
    const Sale after =
        sale("s", "x", {line("_delivery", 1), line("ADDED", 4), line("B", 2), line("P12", 1)});
    const auto changed = ledger.applyLineDelta(before, after);
    EXPECT_EQ(changed.toList(), (QStringList{"P12", "B", "NEW", "ADDED"}));
    // The sale `before` was never taken from this ledger, so the differences land on the hydrated
    // counts: 10 + 2 = 12 here and 100 + 24 = 124 for B.
    EXPECT_DOUBLE_EQ(ledger.of("P12"), 12);
    EXPECT_DOUBLE_EQ(ledger.of("B"), 124);
    EXPECT_DOUBLE_EQ(ledger.of("NEW"), 2);
    EXPECT_DOUBLE_EQ(ledger.of("ADDED"), -4);
}

TEST(StockLedger, HydrateAndSetWithoutALookup) {
    StockLedger ledger;
    EXPECT_DOUBLE_EQ(ledger.of("A"), 0);
    EXPECT_DOUBLE_EQ(ledger.set("A", 7), 7);
    // Hydrating touches only the listed products, so A keeps its 7, and a negative stock is taken
    // as it is.
    ledger.hydrateFrom({product("B", 3), product("C", -1)});
    EXPECT_DOUBLE_EQ(ledger.of("A"), 7);
    EXPECT_DOUBLE_EQ(ledger.of("C"), -1);
    // Without a catalog nothing is a pack.
    EXPECT_EQ(ledger.applySale(sale("s", "x", {line("B", 1)})).toList(), QStringList{"B"});
    EXPECT_DOUBLE_EQ(ledger.of("B"), 2);
}

}  // namespace
