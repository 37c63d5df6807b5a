/*
 * Checks that a staged build spreads its steps over timer turns, one step a turn, and runs its
 * completion callback after the last. A hand-driven timer replaces the real one, so each turn
 * happens exactly when the test asks for it. The same log of strings shows both the order of the
 * steps and that nothing runs after a stop or after destruction.
 */
#include "app/core/ui/staged_build.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <map>
#include <memory>

using namespace korvanta;

namespace {

// Timers the test fires by hand, one turn at a time.
class HandTimers : public platform::Timers {
public:
    // The delay is ignored. Ids only grow and the map is sorted by id, so its first entry is
    // always the oldest timer.
    platform::TimerId singleShot(qint64, std::function<void()> fn) override {
        pending_[++next_] = std::move(fn);
        return next_;
    }
    // Fires once only, like a single shot; a repeating timer would have to be registered again.
    platform::TimerId periodic(qint64 ms, std::function<void()> fn) override {
        return singleShot(ms, std::move(fn));
    }
    void cancel(platform::TimerId id) override { pending_.erase(id); }
    bool isActive(platform::TimerId id) const override { return pending_.count(id) > 0; }
    // Fires the oldest timer; false when none is due.
    bool turn() {
        if (pending_.empty()) return false;
        // The callback is moved out and its entry erased before it runs, so it can add the next
        // timer or cancel one without upsetting the map.
        auto fn = std::move(pending_.begin()->second);
        pending_.erase(pending_.begin());
        fn();
        return true;
    }
    std::size_t pending() const { return pending_.size(); }

private:
    std::map<platform::TimerId, std::function<void()>> pending_;
    platform::TimerId next_ = 0;
};

TEST(StagedBuildTest, OneStepATurnInOrderThenDone) {
    HandTimers timers;
    StagedBuild build(timers);
    QStringList seen;
    build.start({[&] { seen << "a"; }, [&] { seen << "b"; }, [&] { seen << "c"; }},
                [&] { seen << "done"; });
    EXPECT_TRUE(seen.isEmpty());  // nothing in the turn that started it
    ASSERT_TRUE(timers.turn());
    EXPECT_EQ(seen, QStringList({"a"}));
    EXPECT_FALSE(build.finished());
    ASSERT_TRUE(timers.turn());
    EXPECT_EQ(seen, QStringList({"a", "b"}));
    ASSERT_TRUE(timers.turn());
    // The last step and the completion callback share one turn; there is no extra turn for "done".
    EXPECT_EQ(seen, QStringList({"a", "b", "c", "done"}));
    EXPECT_TRUE(build.finished());
    // No timer is left over once the build has finished.
    EXPECT_FALSE(timers.turn());
}

TEST(StagedBuildTest, StoppedOrDestroyedRunsNothingMore) {
    HandTimers timers;
    QStringList seen;
    {
        StagedBuild build(timers);
        build.start({[&] { seen << "a"; }, [&] { seen << "b"; }}, [&] { seen << "done"; });
        timers.turn();
        build.stop();
        // Stopping cancels the timer for step b at once, rather than letting it fire and do
        // nothing. A stopped build does not count as finished.
        EXPECT_EQ(timers.pending(), 0u);
        EXPECT_FALSE(build.finished());
    }
    {
        auto build = std::make_unique<StagedBuild>(timers);
        build->start({[&] { seen << "x"; }}, [&] { seen << "gone"; });
        // Destroyed before its first turn. The timers outlive the build, so an entry left behind
        // would call into a dead object.
        build.reset();
        EXPECT_FALSE(timers.turn());
    }
    EXPECT_EQ(seen, QStringList({"a"}));
}

}  // namespace
