#pragma once
// The page at "/superadmin" (and, through the router, every path below it):
// the platform operator's dashboard lives on the web now, and this page
// points there. It holds no state.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/core/ui/platform_io.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

class SuperAdminMovedPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardMaxWidth = 440;
    static constexpr int kNoticeMs = 4000;

    // launcher opens the web console; none: the system's.
    explicit SuperAdminMovedPage(platform::EngineContext& ctx, UrlLauncher launcher = {},
                                 QWidget* parent = nullptr);

    // The web console: the web host and "/platform/".
    static QString consoleLink();
    // The web host without its scheme, as the notices name it.
    static QString consoleHost();

    // The three buttons.
    QCoro::Task<void> openConsole();
    void copyLink();
    void backToLogin();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> openFor(QPointer<SuperAdminMovedPage> self, UrlLauncher launcher);
    void notify(const QString& text);

    platform::EngineContext& ctx_;
    UrlLauncher launcher_;
};

// Hands the page to the route table ("/superadmin").
void registerSuperAdminMovedPage(platform::EngineContext& ctx);

}  // namespace korvanta
