/*
 * Checks that one sale can't leave the stock twice. takeSale moves the counts and remembers the
 * sale by id and store; stockMarked drops that record.
 */
#include <gtest/gtest.h>

#include "app/services/sync/stock_ledger.h"
#include "till_runtime_fakes.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

TEST(StockTakenRecord, ASaleLeavesTheStockOnceUntilItsMarkIsConfirmed) {
    CatalogIndex catalog;
    catalog.upsert(product("A", 10));
    catalog.upsert(product("P6", 0, QStringLiteral("A"), 6));
    StockLedger ledger([&](const QString& id) { return catalog.byId(id); });
    ledger.hydrateFrom(catalog.products());
    const Sale s = sale("s1", QStringLiteral("0812345678"), {line("P6", 1), line("A", 1)});

    const ChangedProductIds first = ledger.takeSale(s);
    // The pack takes 6 from A and the plain line takes 1: 10 - 7 = 3.
    EXPECT_EQ(ledger.of("A"), 3);
    // Any path meeting the sale again gets the same ids and moves nothing.
    EXPECT_EQ(ledger.takeSale(s), first);
    EXPECT_EQ(ledger.of("A"), 3);
    EXPECT_TRUE(ledger.hasTaken("s1", QStringLiteral("0812345678")));
    // The same sale id in another store is a different sale.
    EXPECT_FALSE(ledger.hasTaken("s1", QStringLiteral("0899999999")));

    ledger.stockMarked("s1", QStringLiteral("0812345678"));
    EXPECT_FALSE(ledger.hasTaken("s1", QStringLiteral("0812345678")));
}

}  // namespace
