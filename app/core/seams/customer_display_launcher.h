#pragma once
// The host's separate customer-display window, opened and closed from the
// till's display toggle. The host window subsystem provides the launcher
// (an engine service); until then both calls answer a not-ok result with
// an empty message, so the toggle opens nothing and shows nothing.

#include <QCoro/QCoroTask>
#include <QString>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct CustomerDisplayLaunchResult {
    bool ok = false;
    QString message;  // Thai; empty lets the caller word it
};

class CustomerDisplayLauncher {
public:
    virtual ~CustomerDisplayLauncher() = default;
    virtual QCoro::Task<CustomerDisplayLaunchResult> openSeparate() = 0;
    virtual QCoro::Task<CustomerDisplayLaunchResult> closeSeparate() = 0;

    // The engine's launcher, else one that opens nothing.
    static CustomerDisplayLauncher& of(platform::EngineContext& ctx);
};

}  // namespace korvanta
