// The synced-collection engine's per-shop pieces: change numbers, single
// flight pulls and the merge that is made again while memory moves.

#include <gtest/gtest.h>

#include <vector>

#include "app/services/books/overtaken_merge.h"
#include "app/services/books/shop_cloud_runs.h"
#include "platform/async/async.h"
#include "support/await_helper.h"

namespace korvanta::books {
namespace {

using Step = ShopChangeSeqs::Step;

// The number last given for a shop becomes its base even when it called for a pull, so 4, 2, 3
// gives Pull, Pull, Follows: 2 does not come next after 4, but 3 does after 2. A repeated number
// is skipped, as in 5, 6, 6. A first 0 is skipped as well, yet it sets the base that lets 1
// follow.
TEST(ShopChangeSeqs, MergesOnlyTheNextNumberAndPullsAfterAGap) {
    struct Case {
        const char* name;
        std::vector<qint64> seqs;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"none written yet", {0, 1}, {Step::Skip, Step::Follows}},
        {"first seen is pulled", {5, 6, 6}, {Step::Pull, Step::Follows, Step::Skip}},
        {"gap", {0, 1, 3, 4}, {Step::Skip, Step::Follows, Step::Pull, Step::Follows}},
        {"older number", {4, 2, 3}, {Step::Pull, Step::Pull, Step::Follows}},
    };
    for (const Case& c : cases) {
        ShopChangeSeqs seqs;
        for (size_t i = 0; i < c.seqs.size(); ++i)
            EXPECT_EQ(seqs.next(QStringLiteral("a"), c.seqs[i]), c.steps[i]) << c.name << " " << i;
    }
    // Shops keep their own numbers; a forgotten shop pulls at its next.
    ShopChangeSeqs seqs;
    EXPECT_EQ(seqs.next(QStringLiteral("a"), 0), Step::Skip);
    EXPECT_EQ(seqs.next(QStringLiteral("b"), 7), Step::Pull);
    EXPECT_EQ(seqs.next(QStringLiteral("a"), 1), Step::Follows);
    // Without this call 2 would follow the 1 given above. With the base gone it counts as a first
    // number and pulls, while shop b still goes on from 7.
    seqs.forget(QStringLiteral("a"));
    EXPECT_EQ(seqs.next(QStringLiteral("a"), 2), Step::Pull);
    EXPECT_EQ(seqs.next(QStringLiteral("b"), 8), Step::Follows);
}

// The completer holds the first run open across both joins, so the second join has a run to share.
// Once that run has ended the key is free again, and the same key starts a new task with its own
// result.
TEST(ShopSingleFlight, CallsWhileARunIsUnderWayShareItAndALaterCallStartsAnother) {
    ShopSingleFlight<int> flights;
    platform::Completer<int> first;
    int started = 0;
    auto start = [&] {
        ++started;
        return first.future().get();
    };
    platform::SharedTask<int> a = flights.join(QStringLiteral("s"), start);
    platform::SharedTask<int> b = flights.join(QStringLiteral("s"), start);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(a.sameAs(b));
    EXPECT_TRUE(flights.running(QStringLiteral("s")));
    EXPECT_FALSE(flights.running(QStringLiteral("other")));
    first.complete(3);
    EXPECT_EQ(await(b.get()), 3);
    EXPECT_FALSE(flights.running(QStringLiteral("s")));
    platform::SharedTask<int> c =
        flights.join(QStringLiteral("s"), []() -> QCoro::Task<int> { co_return 4; });
    EXPECT_FALSE(c.sameAs(a));
    EXPECT_EQ(await(c.get()), 4);
}

// The start function notes whether it was handed a valid earlier run, and does so at append,
// before the gate opens. Releasing a run that is no longer the last leaves the chain in place, so
// the third run still gets a predecessor; releasing the third, which is the last, empties it and
// the fourth gets none.
TEST(ShopRunChain, EachRunIsGivenTheOneBeforeUntilTheShopIsIdle) {
    ShopRunChain chain;
    platform::Completer<void> gate;
    std::vector<bool> hadPrevious;
    auto start = [&](platform::SharedTask<void> previous) -> QCoro::Task<void> {
        hadPrevious.push_back(previous.isValid());
        return gate.future().get();
    };
    platform::SharedTask<void> one = chain.append(QStringLiteral("s"), start);
    platform::SharedTask<void> two = chain.append(QStringLiteral("s"), start);
    chain.release(QStringLiteral("s"), one);  // a later run followed: not idle
    platform::SharedTask<void> three = chain.append(QStringLiteral("s"), start);
    chain.release(QStringLiteral("s"), three);
    platform::SharedTask<void> four = chain.append(QStringLiteral("s"), start);
    EXPECT_EQ(hadPrevious, (std::vector<bool>{false, true, true, false}));
    gate.complete();
    await(four.get());
}

// A merge whose memory moves a given number of times while it is prepared.
struct ScriptedMerge {
    using Outcome = int;
    bool isSmall = false;
    int overtakes = 0;       // revisions moved by the preparations, one each
    int sliceOvertakes = 0;  // slices overtaken
    quint64 rev = 0;
    quint64 edit = 0;
    int again = 0;
    int onLoop = 0;
    int dropped = 0;
    bool forgot = false;
    std::vector<const char*> applied;

    quint64 revision() const { return rev; }
    quint64 edits() const { return edit; }
    bool small() const { return isSmall; }
    // Revision and edits move together here. With overtakes at 2 the first preparation and the
    // first repeat each move memory and the second repeat finds it still, which is why that case
    // expects again to be 2.
    void moveMemory() {
        if (overtakes-- > 0) ++rev, ++edit;
    }
    QCoro::Task<void> prepare() {
        moveMemory();
        co_return;
    }
    QCoro::Task<void> prepareAgain() {
        ++again;
        moveMemory();
        co_return;
    }
    void prepareOnLoop() { ++onLoop; }
    void forgetNarrowing() { forgot = true; }
    // Returns 1 where outcome() returns 2, so the result alone tells whether the merge ended on
    // the loop or by way of the slices.
    int applyOnLoop() {
        applied.push_back("loop");
        return 1;
    }
    void applyAhead() { applied.push_back("ahead"); }
    // Answers false while slices are still to be overtaken. With sliceOvertakes at 1 the first
    // call fails and the second succeeds, giving the applied order ahead, slices, ahead, slices.
    QCoro::Task<bool> putRest() {
        applied.push_back("slices");
        co_return sliceOvertakes-- <= 0;
    }
    int outcome() const { return 2; }
    void dropPrepared() { ++dropped; }
    QCoro::Task<void> yieldTurn() { co_return; }
};

TEST(MergeUntilStill, RedoesOnAWorkerUntilMemoryHoldsStillThenOnTheLoop) {
    struct Case {
        const char* name;
        bool small;
        bool confirmed;
        int overtakes;
        int sliceOvertakes;
        // 1 stands for a merge applied on the loop and 2 for one applied in slices; nullopt means
        // that a confirmed merge was overtaken and nothing was applied.
        std::optional<int> outcome;
        int again;
        int onLoop;
        std::vector<const char*> applied;
    };
    const std::vector<Case> cases = {
        {"small, still", true, false, 0, 0, 1, 0, 0, {"loop"}},
        {"small, overtaken: made again on the loop", true, false, 1, 0, 1, 0, 1, {"loop"}},
        {"large, still", false, false, 0, 0, 2, 0, 0, {"ahead", "slices"}},
        {"large, overtaken twice", false, false, 2, 0, 2, 2, 0, {"ahead", "slices"}},
        {"large, overtaken always: ends on the loop",
         false,
         false,
         99,
         0,
         1,
         kMergeRetries,
         1,
         {"loop"}},
        {"large, slices overtaken",
         false,
         false,
         0,
         1,
         2,
         1,
         0,
         {"ahead", "slices", "ahead", "slices"}},
        {"confirmed, overtaken: dropped", false, true, 1, 0, std::nullopt, 0, 0, {}},
        {"confirmed, still", true, true, 0, 0, 1, 0, 0, {"loop"}},
    };
    for (const Case& c : cases) {
        ScriptedMerge m;
        m.isSmall = c.small;
        m.overtakes = c.overtakes;
        m.sliceOvertakes = c.sliceOvertakes;
        EXPECT_EQ(await(mergeUntilStill(m, c.confirmed)), c.outcome) << c.name;
        EXPECT_EQ(m.again, c.again) << c.name;
        EXPECT_EQ(m.onLoop, c.onLoop) << c.name;
        EXPECT_EQ(m.applied, c.applied) << c.name;
        // A large merge's prepared state always goes to a worker.
        EXPECT_EQ(m.dropped, c.small ? 0 : 1) << c.name;
    }
}

// Memory's edits move while its revision holds still (a push's merge): the
// narrowed changes are found again before they are applied.
struct EditedMerge : ScriptedMerge {
    // Hides the base method, which is not virtual, so it takes effect only where the merge is used
    // as an EditedMerge. It moves the edits and leaves the revision alone, so the merge need not
    // be made again but its narrowing is out of date.
    QCoro::Task<void> prepare() {
        ++edit;
        co_return;
    }
};

TEST(MergeUntilStill, EditsDuringThePreparationAreFoundAgain) {
    EditedMerge edited;
    EXPECT_EQ(await(mergeUntilStill(edited, false)), 2);
    EXPECT_TRUE(edited.forgot);
    // The counterpart with no edits at all: the narrowing found during the preparation is still
    // good and must not be thrown away.
    ScriptedMerge still;
    EXPECT_EQ(await(mergeUntilStill(still, false)), 2);
    EXPECT_FALSE(still.forgot);
}

}  // namespace
}  // namespace korvanta::books
