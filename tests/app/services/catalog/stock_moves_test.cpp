// A product's stock as a dated base and moves: two tills' versions merge to
// the later base plus every move after it, each move once, and an older
// patch without moves reads as its count.

#include "app/services/catalog/stock_moves.h"

#include <gtest/gtest.h>

#include "platform/time/date_time.h"

namespace korvanta {
namespace {

using platform::Json;

const qint64 kT0 = platform::DateTime::utcOf(2026, 12, 14, 3).millis();
constexpr qint64 kMinute = 60000;

Json counted(double count, qint64 atMs) {
    Json p = Json::object();
    p["id"] = "water";
    setStockBase(p, count, platform::DateTime::fromMillis(atMs, true).toIso());
    return p;
}

Json moved(Json p, const QString& id, double delta, qint64 atMs) {
    addStockMoves(p, {{id, delta, atMs}}, 0, kT0);
    return p;
}

double merged(const Json& a, const Json& b) {
    Json into = b;
    mergeStockMoveFields(into, &a, &b);
    Json other = a;
    mergeStockMoveFields(other, &b, &a);
    EXPECT_EQ(into["stock"], other["stock"]) << "the merge depends on its order";
    return into["stock"].get<double>();
}

TEST(StockMoves, TwoVersionsMergeToTheLaterBaseAndTheMovesAfterIt) {
    const Json base = counted(10, kT0);
    const Json a = moved(moved(base, "a1", -3, kT0 + kMinute), "a2", -1, kT0 + 2 * kMinute);
    const Json b = moved(base, "b1", -2, kT0 + kMinute);
    struct Case {
        const char* name;
        Json a, b;
        double stock;
    } cases[] = {
        {"each till's own sales", a, b, 4},
        {"a move seen on both counts once", moved(a, "b1", -2, kT0 + kMinute), b, 4},
        {"a void undoes its sale on the other till", moved(b, "b1.v", 2, kT0 + 3 * kMinute), a, 6},
        // b counted 20 after a's first sale and before its second.
        {"a count keeps only the moves after it", a,
         moved(counted(20, kT0 + 90000), "b2", -1, kT0 + 4 * kMinute), 18},
        {"an older patch without moves is a base of its count", a,
         [] {
             Json old = Json::object();
             old["stock"] = 10;
             return old;
         }(),
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merged(c.a, c.b), c.stock);
    }
}

TEST(StockMoves, OldMovesFoldIntoTheBaseAndTheStockStaysTheSame) {
    Json p = counted(50, kT0);
    for (int i = 0; i < 5; ++i) p = moved(p, QStringLiteral("s%1").arg(i), -1, kT0 + i * kMinute);
    ASSERT_EQ(p["stock"], 45);
    // Three days on, the next move folds the earlier ones into the base.
    addStockMoves(p, {{QStringLiteral("late"), -2, kT0 + 3 * 86400000LL}}, 0, kT0 + 3 * 86400000LL);
    EXPECT_EQ(p["stock"], 43);
    EXPECT_EQ(p["stockMoves"].size(), 1u);
    EXPECT_EQ(p["stockBase"], 45);
    // A till that still holds the folded moves merges to the same count.
    Json stale = counted(50, kT0);
    stale = moved(stale, "s0", -1, kT0);
    EXPECT_EQ(merged(stale, p), 43);
}

// A till whose clock is days behind the one that counted still takes
// its sales off that count, here and in the merge with the counting till.
TEST(StockMoves, AMoveOnACountFromAClockAheadIsKept) {
    const qint64 ahead = kT0 + 4 * 86400000LL;
    const Json count = counted(30, ahead);
    Json behind = count;
    addStockMoves(behind, {{QStringLiteral("s1"), -2, kT0}}, 0, kT0);
    EXPECT_EQ(behind["stock"], 28);
    EXPECT_EQ(merged(behind, moved(count, "s2", -1, ahead + kMinute)), 27);
}

TEST(StockMoves, AnEditKeepsTheMovesAndSharedStockIsLeftToTheCloud) {
    const Json stored = moved(counted(10, kT0), "a1", -3, kT0 + kMinute);
    Json edit = Json::object();
    edit["stock"] = 99;  // the editor's copy; the stock is the moves'
    keepStockMoves(edit, stored);
    EXPECT_EQ(edit["stock"], 7);

    Json shared = stored;
    shared["stockManaged"] = true;
    shared["stock"] = 4;
    Json into = shared;
    mergeStockMoveFields(into, &stored, &shared);
    EXPECT_EQ(into["stock"], 4);
    EXPECT_FALSE(hasStockMoves(Json::object()));
}

}  // namespace
}  // namespace korvanta
