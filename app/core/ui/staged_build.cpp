#include "app/core/ui/staged_build.h"

#include <utility>

namespace korvanta {

void StagedBuild::start(std::vector<std::function<void()>> steps, std::function<void()> done) {
    steps_ = std::move(steps);
    done_ = std::move(done);
    at_ = 0;
    finished_ = false;
    timer_.start(0, [this] { next(); });
}

void StagedBuild::stop() {
    timer_.cancel();
    steps_.clear();
    done_ = {};
    at_ = 0;
}

void StagedBuild::next() {
    if (at_ < steps_.size()) {
        // Moved out first: a step may be the last thing holding what it captured.
        const std::function<void()> step = std::move(steps_[at_++]);
        step();
    }
    if (at_ < steps_.size()) {
        timer_.start(0, [this] { next(); });
        return;
    }
    finished_ = true;
    steps_.clear();
    if (std::function<void()> done = std::exchange(done_, {})) done();
}

}  // namespace korvanta
