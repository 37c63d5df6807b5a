/*
 * Checks a link against a fixed list of schemes before a launcher, by default the desktop's, is
 * asked to open it.
 */
#include "app/core/ui/platform_io.h"

#include <QDesktopServices>

#include "platform/errors/errors.h"

namespace korvanta {

using platform::ArgumentError;
using platform::StateError;

UrlLauncher systemUrlLauncher() {
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QCoro::Task<void> openUrl(QString text, UrlLauncher launcher) {
    // StrictMode leaves a malformed link invalid instead of repairing it. A bare "shop/menu"
    // parses but has no scheme, so the list turns it away.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    static const QStringList kSchemes{QStringLiteral("https"), QStringLiteral("http"),
                                      QStringLiteral("mailto"), QStringLiteral("tel")};
    if (text.trimmed().isEmpty() || !url.isValid() || !kSchemes.contains(url.scheme().toLower()))
        throw ArgumentError(QStringLiteral("Unsupported external URL"));
    if (!launcher || !launcher(url))
        throw StateError(QStringLiteral("Unable to open external browser"));
    // The only coroutine keyword here; being a coroutine, the function delivers both throws when
    // the task is awaited.
    co_return;
}

// pickTextFile and downloadTextFile live in text_files.cpp.

}  // namespace korvanta
