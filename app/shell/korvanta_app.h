#pragma once
// The routed application of the main window: the engine's router inside the
// notice host, in the light theme. Modules that frame every page (the demo
// day runtime, the system runtime) hand in their wrapper through
// registerAppWrapper before the app is built.

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/ui/keyboard_back_guard.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// Takes the content and answers the widget that frames it.
using AppWrapper = std::function<QWidget*(platform::EngineContext&, QWidget* content)>;

// One per engine (ctx.get<AppWrappers>()); applied innermost first.
struct AppWrappers {
    std::vector<AppWrapper> wrappers;
};
void registerAppWrapper(platform::EngineContext& ctx, AppWrapper wrapper);

class KorvantaApp : public QWidget {
    Q_OBJECT
public:
    inline static const QString kTitle = QStringLiteral("KORVANTA");

    explicit KorvantaApp(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~KorvantaApp() override;

private:
    // A back action while the on-screen keyboard is up only hides it.
    std::unique_ptr<PosKeyboardNavigatorObserver> backGuard_;
};

}  // namespace korvanta
