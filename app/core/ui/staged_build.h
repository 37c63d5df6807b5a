#pragma once
// A page built over several turns of the event loop: its frame at once, then
// one section a turn, so that no single turn holds the loop for the whole
// page's widgets, styles and first layout. Destroying it stops what is left.

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/time/time_source.h"

namespace korvanta {

class StagedBuild {
public:
    explicit StagedBuild(platform::Timers& timers) : timer_(timers) {}
    StagedBuild(const StagedBuild&) = delete;
    StagedBuild& operator=(const StagedBuild&) = delete;

    // Runs each step in a turn of its own, in order, then done.
    void start(std::vector<std::function<void()>> steps, std::function<void()> done);
    // Drops the steps not run yet (and done): what they would build into is going.
    void stop();
    bool finished() const { return finished_; }

private:
    void next();

    platform::ScopedTimer timer_;
    std::vector<std::function<void()>> steps_;
    std::function<void()> done_;
    std::size_t at_ = 0;
    bool finished_ = false;
};

}  // namespace korvanta
