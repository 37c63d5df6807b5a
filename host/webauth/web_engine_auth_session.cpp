/*
 * Runs one sign-in page in a window-modal sheet and reports either the callback URL or a
 * cancellation. prepareWebAuthBrowser must come before the application object, because start()
 * refuses a scheme that is not registered. start() then builds sheet, view and page on the shared
 * profile and returns while the page loads. A main-frame navigation to the callback scheme, a
 * closed sheet and a destroyed anchor all lead to end(), which lets only the first of them through
 * and drops the sheet before it calls the completion.
 */
#include "host/webauth/web_engine_auth_session.h"

#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include "app/domain/build_settings.h"
#include "host/webauth/web_auth_session.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_backing.h"

namespace korvanta::host {

namespace {

constexpr QSize kSheetSize(560, 680);

// Without a handler the browser would not even navigate to the callback.
// A request that gets past the page (a frame, a redirect) is answered with
// nothing, so nothing is fetched for it.
class CallbackSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        // The job owns the buffer, so the empty body lives as long as the request that reads it.
        auto* empty = new QBuffer(job);
        empty->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html"), empty);
    }
};

class AuthPage : public QWebEnginePage {
public:
    AuthPage(QWebEngineProfile* profile, QString scheme,
             std::function<void(const QUrl&)> onCallback, QObject* parent)
        : QWebEnginePage(profile, parent),
          scheme_(std::move(scheme)),
          onCallback_(std::move(onCallback)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // QUrl gives its scheme in lower case, so scheme_ matches only if it was passed in lower
        // case. A frame's navigation is let through and does not end the sign-in.
        if (!isMainFrame || url.scheme() != scheme_) return true;
        onCallback_(url);
        return false;
    }

private:
    QString scheme_;
    std::function<void(const QUrl&)> onCallback_;
};

class WebEngineAuthSession final : public WebAuthSession {
public:
    ~WebEngineAuthSession() override { dropSheet(); }

    bool start(const QUrl& url, const QString& callbackScheme, QWidget* anchor,
               WebAuthCompletion completion) override {
        // Each refusal comes before started_ is set and the completion is stored, so a start that
        // returns false never calls the completion it was given.
        if (started_ || !url.isValid() ||
            !qobject_cast<QApplication*>(QCoreApplication::instance()))
            return false;
        // An unregistered scheme would never reach the page as a navigation.
        if (QWebEngineUrlScheme::schemeByName(callbackScheme.toLatin1()).name().isEmpty())
            return false;
        QWebEngineProfile* profile = webAuthProfile();
        if (!profile) return false;
        const QByteArray scheme = callbackScheme.toLatin1();
        // The profile outlives the session, so a later session finds the handler already
        // installed.
        if (!profile->urlSchemeHandler(scheme))
            profile->installUrlSchemeHandler(scheme, new CallbackSchemeHandler(profile));

        started_ = true;
        completion_ = std::move(completion);
        sheet_ = new QDialog(anchor, Qt::Sheet);
        sheet_->setObjectName(QStringLiteral("apple_web_auth_sheet"));
        sheet_->setWindowTitle(QStringLiteral("เข้าสู่ระบบด้วย Apple"));
        sheet_->setWindowModality(Qt::WindowModal);
        sheet_->resize(kSheetSize);
        auto* layout = new QVBoxLayout(sheet_);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new QWebEngineView(sheet_);
        view->setPage(new AuthPage(
            profile, callbackScheme,
            [this](const QUrl& callback) {
                // FullyEncoded keeps percent escapes as they came: a %26 inside a value stays %26
                // and does not turn into a separator.
                end(WebAuthOutcome{callback.toString(QUrl::FullyEncoded), std::nullopt});
            },
            view));
        layout->addWidget(view);
        // Closed by the user, by cancel() or with its anchor: cancelled.
        QObject::connect(sheet_, &QDialog::finished, sheet_, [this] { endCanceled(); });
        // sheet_ is cleared first so that end() does not hide or delete a dialog already being
        // destroyed.
        QObject::connect(sheet_, &QObject::destroyed, [this] {
            sheet_ = nullptr;
            endCanceled();
        });
        view->load(url);
        sheet_->open();
        return true;
    }

    void cancel() override {
        // reject() emits finished, so the completion runs before cancel() returns. With no sheet,
        // before the start or after the end, nothing happens.
        if (sheet_) sheet_->reject();
    }

private:
    void endCanceled() { end(WebAuthOutcome{std::nullopt, kWebAuthCanceledCode}); }
    void end(WebAuthOutcome outcome) {
        if (ended_) return;
        ended_ = true;
        dropSheet();
        if (completion_) completion_(std::move(outcome));
    }

    // The page may be in the middle of a navigation callback: the sheet goes
    // once the call returns.
    void dropSheet() {
        if (!sheet_) return;
        QDialog* sheet = sheet_;
        sheet_ = nullptr;
        // The connections capture this, so they go first: the deferred deletion would otherwise
        // report a cancellation to a session that may be gone. A session destroyed while its sheet
        // is open therefore ends without calling its completion.
        QObject::disconnect(sheet, nullptr, nullptr, nullptr);
        sheet->hide();
        sheet->deleteLater();
    }

    bool started_ = false;
    bool ended_ = false;
    WebAuthCompletion completion_;
    QPointer<QDialog> sheet_;
};

}  // namespace

void prepareWebAuthBrowser() {
    // Path syntax: with host syntax the browser would add a "/" path to
    // "korvanta-apple-auth://callback#...", which the library refuses.
    QWebEngineUrlScheme scheme{QByteArray(settings::kAppleCallbackScheme)};
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        // Compared as a whole word, so the flag is not added twice; "--a" becomes "--a
        // --no-sandbox".
        if (!flags.split(' ').contains(QByteArrayLiteral("--no-sandbox"))) {
            if (!flags.isEmpty()) flags += ' ';
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + QByteArrayLiteral("--no-sandbox"));
        }
        platform::debugLog(
            QStringLiteral("web sign-in: running as root, the browser starts without its sandbox"));
    }
}

std::unique_ptr<WebAuthSession> makeWebEngineAuthSession() {
    return std::make_unique<WebEngineAuthSession>();
}

QWebEngineProfile* webAuthProfile() {
    // One per process, like the stored sign-in it keeps; gone with the
    // application.
    static QPointer<QWebEngineProfile> profile;
    // The QPointer turns null when the application deletes the profile. With no application this
    // returns null, and start() then refuses.
    if (profile || !QCoreApplication::instance()) return profile;
    profile =
        new QWebEngineProfile(QStringLiteral("korvanta-web-auth"), QCoreApplication::instance());
    const QString root = platform::dataDirectory() + QStringLiteral("/web-auth");
    profile->setPersistentStoragePath(root + QStringLiteral("/storage"));
    profile->setCachePath(root + QStringLiteral("/cache"));
    // Session cookies are written to disk too, so a sign-in can outlast a restart.
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    return profile;
}

}  // namespace korvanta::host
