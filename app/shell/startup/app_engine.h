#pragma once
// One engine of the program as the host runs it: the real clock and timers,
// the engine context and the stores its set-up installs (the preference
// store and the asynchronous store over the process-wide backing).

#include <QString>
#include <memory>

#include "platform/prefs/preference_backing.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

namespace korvanta {

class AppEngine {
public:
    AppEngine(std::shared_ptr<platform::PreferenceBacking> backing, QString name);
    ~AppEngine();
    AppEngine(const AppEngine&) = delete;
    AppEngine& operator=(const AppEngine&) = delete;

    platform::EngineContext& ctx() { return *ctx_; }
    const std::shared_ptr<platform::PreferenceBacking>& backing() const { return backing_; }

private:
    std::shared_ptr<platform::PreferenceBacking> backing_;
    std::unique_ptr<platform::SystemTimeSource> time_;
    std::unique_ptr<platform::EngineContext> ctx_;
};

}  // namespace korvanta
