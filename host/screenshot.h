#pragma once
// `korvanta --screenshot ROUTE FILE.png`: once the window is ready, show
// ROUTE (the access rules apply as to any navigation), let it settle, save
// the window as a PNG and end the program (0 saved, 1 not). With demo, the
// demo shop is signed in and its boot has finished before ROUTE is shown.

#include <QCoro/QCoroTask>
#include <QString>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class SessionBootstrap;

struct ScreenshotRequest {
    QString route;
    QString file;
    // Time for pages that fill themselves after their first frame.
    int settleMs = 500;
    // Sign into the demo shop as its first staff member first.
    bool demo = false;
};

QCoro::Task<void> takeScreenshot(platform::EngineContext& ctx, SessionBootstrap* root,
                                 ScreenshotRequest request);

}  // namespace korvanta
