#pragma once
// The host's "korvanta/apple_web_auth": the library's Apple sign-in request,
// checked strictly, opened in one browser session at a time, and the
// callback URL handed back as text. The host never reads the tokens in it;
// the library checks the state and reads the credential. Main thread only.

#include <QCoro/QCoroFwd>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "host/webauth/web_auth_session.h"
#include "platform/async/async.h"
#include "platform/channels/method_channel.h"

class QWidget;

namespace korvanta::host {

using WebAuthSessionFactory = std::function<std::unique_ptr<WebAuthSession>()>;

class AppleDesktopWebAuth : public QObject {
    Q_OBJECT
public:
    // Sessions come from makeSession (the in-app browser by default).
    explicit AppleDesktopWebAuth(WebAuthSessionFactory makeSession = {});
    ~AppleDesktopWebAuth() override;

    std::optional<platform::MethodChannel> channel;
    QPointer<QWidget> window;
    std::unique_ptr<WebAuthSession> session;
    std::optional<QString> activeState;  // set and cleared with session

    // The main window, or a plain window of our own once it is gone.
    QWidget* presentationAnchor();

    // Start-up: anchors on mainWindow and serves the channel on channels.
    // The handler holds this object weakly.
    void attach(QWidget* mainWindow, platform::ChannelRegistry& channels);

    static QCoro::Task<platform::ChannelValue> handleCall(QPointer<AppleDesktopWebAuth> self,
                                                          platform::MethodCall call);

private:
    void signIn(const platform::ChannelMap& args,
                platform::Completer<platform::ChannelValue> reply);
    void finish(const QString& state, const WebAuthOutcome& outcome,
                platform::Completer<platform::ChannelValue> reply);
    void cancel(const platform::ChannelMap& args);

    WebAuthSessionFactory makeSession_;
    std::unique_ptr<QWidget> fallbackWindow_;
};

}  // namespace korvanta::host
