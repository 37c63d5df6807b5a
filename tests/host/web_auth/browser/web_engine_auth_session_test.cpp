/*
 * Runs the real WebEngine sign-in session against a small local HTTP server. start() opens a sheet
 * over the anchor widget and loads a page; the session ends when that page goes to the callback
 * scheme, when the sheet is closed or when cancel() is called. Each end lands in the fixture's
 * ends list, which the tests wait for by pumping the event loop. The browser has to be prepared
 * before the application object exists, so these tests need their own main.
 */
#include "host/webauth/web_engine_auth_session.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QWebEngineProfile>

#include "host/webauth/web_auth_session.h"
#include "support/loopback_http_server.h"

namespace korvanta::host {
namespace {

using testing::LoopbackHttpServer;
using testing::pumpUntil;

// The browser's first start is slow on a busy two-core machine.
constexpr int kBrowserWaitMs = 60000;

const QString kScheme = QStringLiteral("korvanta-apple-auth");
// What a sign-in returns is in the fragment, which browsers do not send to servers, so the session
// must take it from the navigation itself.
const QString kCallback =
    QStringLiteral("korvanta-apple-auth://callback#id_token=t&code=c&state=S");

LoopbackHttpServer::Reply page(const QByteArray& body) {
    LoopbackHttpServer::Reply r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = body;
    return r;
}

// Looks for the sheet among the visible top-level widgets, so one that is closed but not yet
// deleted counts as gone.
QDialog* openSheet() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("apple_web_auth_sheet") && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

class WebEngineAuthSessionTest : public ::testing::Test {
protected:
    WebEngineAuthSessionTest() {
        // One path sends the browser to the callback by script. The others give a still page that
        // never ends the session, for the tests that end it by hand.
        server.setHandler([](const LoopbackHttpServer::Request& r) {
            if (r.path == QLatin1String("/callback-page"))
                return page("<script>location.href = '" + kCallback.toUtf8() + "';</script>");
            return page("<p>Apple</p>");
        });
        anchor.resize(800, 600);
        anchor.show();
    }
    ~WebEngineAuthSessionTest() override {
        // No event loop runs after the test, so whatever the session left to deleteLater() would
        // stay alive until the application is torn down. Sending the deferred deletes here keeps
        // the order.
        session.reset();
        // The page goes before the application and its profile do.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    bool start(const QString& path) {
        // Replaces and so destroys the session of an earlier start. ends is not emptied here; a
        // test that starts twice has to clear it.
        session = makeWebEngineAuthSession();
        return session->start(server.url(path), kScheme, &anchor,
                              [this](WebAuthOutcome o) { ends.push_back(std::move(o)); });
    }
    bool ended() {
        return pumpUntil([this] { return !ends.empty(); }, kBrowserWaitMs);
    }

    LoopbackHttpServer server;
    QWidget anchor;
    std::unique_ptr<WebAuthSession> session;
    std::vector<WebAuthOutcome> ends;
};

TEST_F(WebEngineAuthSessionTest, CatchesTheCallbackWithItsFragmentAndFetchesNothingForIt) {
    ASSERT_TRUE(start(QStringLiteral("/callback-page")));
    QDialog* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), &anchor);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    ASSERT_TRUE(ended());
    // The sheet may close a little after the end is reported. This waits up to two seconds without
    // judging; the check for a closed sheet is below.
    pumpUntil([] { return !openSheet(); }, 2000);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].callbackUrl, kCallback);
    EXPECT_EQ(ends[0].errorCode, std::nullopt);
    EXPECT_EQ(openSheet(), nullptr);
    // Only the page (and its icon) was fetched: the callback went nowhere.
    for (const auto& r : server.requests())
        EXPECT_TRUE(r.path == QLatin1String("/callback-page") ||
                    r.path == QLatin1String("/favicon.ico"))
            << r.target.toStdString();
    EXPECT_FALSE(session->start(server.url(QStringLiteral("/")), kScheme, &anchor, {}))
        << "a session runs once";

    // The stored sign-in is kept in the shop's data folder.
    QWebEngineProfile* profile = webAuthProfile();
    ASSERT_NE(profile, nullptr);
    EXPECT_FALSE(profile->isOffTheRecord());
    EXPECT_EQ(profile->persistentCookiesPolicy(), QWebEngineProfile::ForcePersistentCookies);
    const QString data = QDir(qEnvironmentVariable("KORVANTA_DATA_DIR")).canonicalPath();
    // Canonical paths compare equal even if the temporary folder is reached through a link. The
    // added '/' keeps a sibling such as /tmp/ab from passing for /tmp/a.
    for (const QString& path : {profile->persistentStoragePath(), profile->cachePath()})
        EXPECT_TRUE(QDir(path).canonicalPath().startsWith(data + QLatin1Char('/')))
            << path.toStdString();
    // At least one file must exist, which shows that the profile really writes to that folder.
    EXPECT_TRUE(QDirIterator(profile->persistentStoragePath(), QDir::Files | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories)
                    .hasNext());
}

TEST_F(WebEngineAuthSessionTest, ClosingTheSheetOrCancelEndsAsCancelled) {
    // One way is the user's, the other the host's; both must give the same cancelled end, once.
    const std::function<void()> ways[] = {
        [] { openSheet()->close(); },
        [this] { session->cancel(); },
    };
    for (const auto& endIt : ways) {
        ends.clear();
        ASSERT_TRUE(start(QStringLiteral("/")));
        // The server keeps its requests over both rounds, so this waits for one more than it has
        // seen so far. The page is then being loaded when the session ends.
        ASSERT_TRUE(server.waitForRequests(int(server.requests().size()) + 1, kBrowserWaitMs));
        ASSERT_NE(openSheet(), nullptr);
        endIt();
        ASSERT_TRUE(ended());
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].errorCode, kWebAuthCanceledCode);
        EXPECT_EQ(ends[0].callbackUrl, std::nullopt);
        EXPECT_EQ(openSheet(), nullptr);
        // A second cancel of an ended session ends nothing again.
        session->cancel();
        // The condition is never true, so this simply pumps for 50 ms and gives a wrong second end
        // time to arrive.
        pumpUntil([] { return false; }, 50);
        EXPECT_EQ(ends.size(), 1u);
    }
}

}  // namespace
}  // namespace korvanta::host
