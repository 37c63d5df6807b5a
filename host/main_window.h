#pragma once
// The program's main window: the main engine's SessionBootstrap as its
// content. Closing it asks first while bills are held, then hides it and
// tells the delegate, which ends the program.

#include <QCoro/QCoroFwd>
#include <QSize>
#include <QWidget>
#include <memory>
#include <optional>

#include "host/webauth/apple_desktop_web_auth.h"
#include "platform/channels/method_channel.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class AppEngine;
class SessionBootstrap;
struct ScreenshotRequest;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QSize size, QWidget* parent = nullptr);
    ~MainWindow() override;

    std::optional<platform::MethodChannel> customerDisplayChannel;
    // The window's own Apple sign-in, for its whole life.
    std::unique_ptr<host::AppleDesktopWebAuth> appleWebAuth;

    // The main engine's start, its root as content, and what the host serves.
    QCoro::Task<void> start(AppEngine& engine);
    SessionBootstrap* root() const { return root_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    platform::EngineContext* engineOf() const;

    SessionBootstrap* root_ = nullptr;
    bool asking_ = false;
    bool quitConfirmed_ = false;
};

}  // namespace korvanta
