#pragma once
// One browser sign-in that ends at a URL of our own scheme: started over an
// anchor window, it completes once with that URL or with an error code.

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

namespace korvanta::host {

// The code a session ends with when the user, or cancel(), closed it.
inline constexpr int kWebAuthCanceledCode = 1;

struct WebAuthOutcome {
    std::optional<QString> callbackUrl;  // full text, fragment kept
    std::optional<int> errorCode;
};
using WebAuthCompletion = std::function<void(WebAuthOutcome)>;

class WebAuthSession {
public:
    virtual ~WebAuthSession() = default;
    // Whether the session started; once started it calls completion once.
    virtual bool start(const QUrl& url, const QString& callbackScheme, QWidget* anchor,
                       WebAuthCompletion completion) = 0;
    // Ends a started session; its completion then carries kWebAuthCanceledCode.
    virtual void cancel() = 0;
};

}  // namespace korvanta::host
