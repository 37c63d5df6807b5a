/*
 * Drives the host's side of the Apple browser login through its platform channel, with a fake
 * browser session whose end the test decides. A call goes through the channel registry to
 * AppleDesktopWebAuth, which checks the request, asks the session factory for a FakeSession and
 * starts it. The fake leaves each run in a shared SessionLog, and the test completes the run from
 * there. Completions are handled on the event loop, so results are read after settle() has pumped
 * it. Later tests put the library's own sign-in in front of the same host, and the last one uses a
 * real MainWindow.
 */
#include "host/webauth/apple_desktop_web_auth.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUrlQuery>
#include <QWidget>

#include "app/domain/build_settings.h"
#include "app/services/auth/social_sign_in.h"
#include "app/shell/startup/app_engine.h"
#include "host/main_window.h"
#include "platform/time/time_source.h"
#include "support/engine_fixture.h"
#include "support/loopback_http_server.h"

namespace korvanta::host {
namespace {

using platform::ChannelList;
using platform::ChannelMap;
using platform::ChannelValue;
using testing::Started;
using testing::startTask;

const QString kChannel = QLatin1String(kAppleWebAuthChannel);

// What the host asked of its browser sessions; each can be completed by hand.
struct SessionLog {
    // One start() of a session with the arguments it got. The log and the FakeSession share it, so
    // a test can still complete a run after the host has dropped its session.
    struct Run {
        QUrl url;
        QString scheme;
        QWidget* anchor = nullptr;
        WebAuthCompletion completion;
        int cancels = 0;
        // Does not clear the completion, so a test can end the same run twice and see what the
        // host does with the second end.
        void complete(WebAuthOutcome o) const { completion(std::move(o)); }
    };
    std::vector<std::shared_ptr<Run>> runs;
    // Makes start() answer false, like a browser that could not open.
    bool refuse = false;
    // Called from start(), like a browser that answers at once.
    std::function<void(Run&)> onStart;
};

// Stands in for the browser: start() records the run and returns, and nothing ends until the test,
// onStart or cancel() completes it.
class FakeSession final : public WebAuthSession {
public:
    explicit FakeSession(std::shared_ptr<SessionLog> log) : log_(std::move(log)) {}
    bool start(const QUrl& url, const QString& scheme, QWidget* anchor,
               WebAuthCompletion completion) override {
        run_ = std::make_shared<SessionLog::Run>(
            SessionLog::Run{url, scheme, anchor, std::move(completion)});
        // Recorded before the refusal below, so a refused start counts in runs too and its
        // completion can still be called late.
        log_->runs.push_back(run_);
        if (log_->refuse) return false;
        // Runs the completion while the host is still inside start(), the earliest moment an end
        // can arrive.
        if (log_->onStart) log_->onStart(*run_);
        return true;
    }
    void cancel() override {
        ++run_->cancels;
        // Reports the end from inside cancel(), so the host gets its completion while its own
        // cancel call is still on the stack.
        run_->complete({std::nullopt, kWebAuthCanceledCode});
    }

private:
    std::shared_ptr<SessionLog> log_;
    std::shared_ptr<SessionLog::Run> run_;
};

// Handling one posted event can post another, such as a completion that then resumes a waiting
// call, so a single pass might stop halfway. Three rounds of sending and processing carry such a
// chain to its end.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// "code / message" of a failed call, "" for a value, "pending" while waiting.
template <typename T>
std::string outcome(const std::shared_ptr<Started<T>>& call) {
    // Must come before the error check: an unfinished call has no error yet and would otherwise
    // read as a success.
    if (!call->done) return "pending";
    if (!call->error) return "";
    try {
        std::rethrow_exception(call->error);
    } catch (const platform::PlatformError& e) {
        return (e.code() + QStringLiteral(" / ") + e.message()).toStdString();
    } catch (const platform::MissingPluginError&) {
        return "not implemented";
    } catch (...) {
        return "other error";
    }
}

const std::string kInvalid = "invalid-request / Invalid Apple login request";

// Gives each test a host attached to a plain widget and to its own registry. Nothing here opens a
// real browser, because the factory passed to the host makes FakeSessions that write to log.
class AppleWebAuthHostTest : public ::testing::Test {
protected:
    AppleWebAuthHostTest()
        : log(std::make_shared<SessionLog>()),
          window(std::make_unique<QWidget>()),
          auth(std::make_unique<AppleDesktopWebAuth>(
              [l = log] { return std::make_unique<FakeSession>(l); })) {
        auth->attach(window.get(), channels);
    }

    // Invokes the channel as the library would and pumps the loop, so a refusal has already
    // arrived on return while an accepted sign-in is still pending.
    std::shared_ptr<Started<ChannelValue>> call(const QString& method, ChannelValue args) {
        auto started = startTask(channels.invoke(kChannel, method, std::move(args)));
        settle();
        return started;
    }
    static ChannelValue request(const QString& url, const QString& state) {
        return ChannelMap{{QStringLiteral("url"), url}, {QStringLiteral("state"), state}};
    }
    // Sends a well-formed request: the state argument is the same as the state item inside the
    // URL, which the host compares.
    std::shared_ptr<Started<ChannelValue>> signIn(const AppleDesktopAuthRequest& r) {
        return call(QStringLiteral("signIn"), request(authorizeText(r), r.state()));
    }
    std::shared_ptr<Started<ChannelValue>> cancel(ChannelValue args) {
        return call(QStringLiteral("cancel"), std::move(args));
    }
    // Fully encoded text, because the host is sent the URL as a string and the cases below edit
    // that string.
    static QString authorizeText(const AppleDesktopAuthRequest& r) {
        return r.authorizeUri().toString(QUrl::FullyEncoded);
    }
    static ChannelValue stateArg(const QString& s) {
        return ChannelMap{{QStringLiteral("state"), s}};
    }

    std::shared_ptr<SessionLog> log;
    std::unique_ptr<QWidget> window;
    platform::ChannelRegistry channels;
    // Declared last and so destroyed first, while the registry and the window it was attached to
    // still exist.
    std::unique_ptr<AppleDesktopWebAuth> auth;
};

// Sends the library's own request and many small variations of it. Differences that leave the
// decoded query items the same still open the browser; each other change must be refused before a
// session is made.
TEST_F(AppleWebAuthHostTest, OpensOnlyTheLibrarysExactRequest) {
    const AppleDesktopAuthRequest r = AppleDesktopAuthRequest::random();
    const QString s = r.state();
    const QString url = authorizeText(r);
    const QString host = QLatin1String(settings::kAppleAuthHost);
    const QString nonce = AppleDesktopAuthRequest::random().rawNonce();
    // Builds a whole request around the given state, so URL and argument agree and a refusal can
    // come only from the form of the state itself.
    const auto withState = [&](const QString& state) {
        return authorizeText(AppleDesktopAuthRequest(state, nonce));
    };
    const auto replaced = [&](const QString& from, const QString& to) {
        QString u = url;
        // Without this check, a pattern missing from the URL would leave it unchanged, and the
        // case would test the valid request instead of the variation it names.
        EXPECT_TRUE(u.contains(from)) << from.toStdString();
        return u.replace(from, to);
    };
    const QString stateItem = QStringLiteral("state=") + s;
    // Percent-encoded as in the URL text, where a ':' of the address reads %3A; the plain form
    // would not be found by replaced().
    const QString redirectItem =
        QStringLiteral("redirect_uri=") +
        QString::fromLatin1(QUrl::toPercentEncoding(AppleDesktopAuthRequest::redirectUri()));
    struct Case {
        const char* name;
        ChannelValue args;
        bool opens;
    };
    // A state has 43 characters, so left(42) is one short, adding 'A' makes 44, and left(42) plus
    // '+', '/' or '=' keeps the length but brings in a character the host refuses. QUrl
    // lower-cases scheme and host when it parses, so the capitals cases are refused only if the
    // host looks at the text as it was sent. The reordered case cuts "state=...&" out of the
    // middle and appends it at the end, which leaves the same items.
    const Case cases[] = {
        {"the library's request", request(url, s), true},
        {"redirect_uri left unencoded",
         request(replaced(redirectItem,
                          QStringLiteral("redirect_uri=") + AppleDesktopAuthRequest::redirectUri()),
                 s),
         true},
        {"items in another order",
         request(replaced(stateItem + QLatin1Char('&'), {}) + QLatin1Char('&') + stateItem, s),
         true},
        {"state of 42", request(withState(s.left(42)), s.left(42)), false},
        {"state of 44", request(withState(s + QLatin1Char('A')), s + QLatin1Char('A')), false},
        {"state with +",
         request(withState(s.left(42) + QLatin1Char('+')), s.left(42) + QLatin1Char('+')), false},
        {"state with /",
         request(withState(s.left(42) + QLatin1Char('/')), s.left(42) + QLatin1Char('/')), false},
        {"state with =",
         request(withState(s.left(42) + QLatin1Char('=')), s.left(42) + QLatin1Char('=')), false},
        {"no state", ChannelMap{{QStringLiteral("url"), url}}, false},
        {"no url", stateArg(s), false},
        {"not a URL", request(url + QStringLiteral("&x=%zz"), s), false},
        {"http", request(replaced(QStringLiteral("https://"), QStringLiteral("http://")), s),
         false},
        {"HTTPS", request(replaced(QStringLiteral("https://"), QStringLiteral("HTTPS://")), s),
         false},
        {"host in capitals", request(replaced(host, host.toUpper()), s), false},
        {"another host", request(replaced(host, host + QStringLiteral(".example")), s), false},
        {"port 443", request(replaced(host, host + QStringLiteral(":443")), s), false},
        {"empty port", request(replaced(host, host + QStringLiteral(":")), s), false},
        {"user", request(replaced(host, QStringLiteral("shop@") + host), s), false},
        {"user and password", request(replaced(host, QStringLiteral("a:b@") + host), s), false},
        {"other path",
         request(replaced(QStringLiteral("/auth/authorize"), QStringLiteral("/auth/authorize/")),
                 s),
         false},
        {"fragment", request(url + QStringLiteral("#x"), s), false},
        {"empty fragment", request(url + QLatin1Char('#'), s), false},
        {"no query", request(url.left(url.indexOf(QLatin1Char('?'))), s), false},
        {"second client_id",
         request(url + QStringLiteral("&client_id=") + QLatin1String(settings::kAppleServicesId),
                 s),
         false},
        {"no redirect_uri", request(replaced(redirectItem + QLatin1Char('&'), {}), s), false},
        {"Client_Id",
         request(replaced(QStringLiteral("client_id="), QStringLiteral("Client_Id=")), s), false},
        {"state item unlike the argument", request(url, AppleDesktopAuthRequest::random().state()),
         false},
        {"state item without a value", request(replaced(stateItem, QStringLiteral("state")), s),
         false},
        {"second state item", request(url + QLatin1Char('&') + stateItem, s), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty log, so runs[0] and the counts below belong to this case
        // alone.
        log->runs.clear();
        const auto answer = call(QStringLiteral("signIn"), c.args);
        if (!c.opens) {
            EXPECT_EQ(outcome(answer), kInvalid);
            EXPECT_TRUE(log->runs.empty());
            // A refused request must leave no trace, or the next sign-in would be told that one is
            // already open.
            EXPECT_FALSE(auth->session);
            EXPECT_FALSE(auth->activeState);
            continue;
        }
        // An assertion rather than an expectation, because the lines below index runs[0].
        ASSERT_EQ(log->runs.size(), 1u);
        EXPECT_EQ(outcome(answer), "pending");
        EXPECT_EQ(log->runs[0]->url, QUrl(c.args[QStringLiteral("url")].toText()));
        EXPECT_EQ(log->runs[0]->scheme, QStringLiteral("korvanta-apple-auth"));
        EXPECT_EQ(log->runs[0]->anchor, window.get());
        EXPECT_EQ(auth->activeState, s);
        // Ends the accepted session so that the host is idle for the next case; a second sign-in
        // is refused while one runs.
        log->runs[0]->complete({std::nullopt, kWebAuthCanceledCode});
        settle();
        EXPECT_FALSE(auth->session);
    }

    // The main window gone: nothing to open the browser over.
    log->runs.clear();
    // Nothing tells the host that its window is deleted; it has to notice by itself. The request
    // is the one that opened the browser above, so the missing window is the sole reason for the
    // refusal.
    window.reset();
    EXPECT_EQ(outcome(signIn(r)), kInvalid);
    EXPECT_TRUE(log->runs.empty());
}

// Covers the four kinds of end: a callback URL is the answer, code 1 means cancelled, another code
// such as 2 is a failure, and an end with neither URL nor code is reported as a missing response.
TEST_F(AppleWebAuthHostTest, AnswersHowTheSessionEnded) {
    const QString callback = QStringLiteral("korvanta-apple-auth://callback#id_token=t&code=c");
    struct Case {
        const char* name;
        WebAuthOutcome end;
        std::string want;
    };
    const Case cases[] = {
        {"callback", {callback, std::nullopt}, ""},
        {"cancelled", {std::nullopt, 1}, "canceled / Apple browser login did not complete"},
        {"failed", {std::nullopt, 2}, "web-auth-failed / Apple browser login did not complete"},
        {"nothing", {std::nullopt, std::nullopt}, "web-auth-failed / Apple response missing"},
    };
    // One after the other: each finished sign-in frees the host for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->runs.clear();
        const auto answer = signIn(AppleDesktopAuthRequest::random());
        ASSERT_EQ(log->runs.size(), 1u);
        log->runs[0]->complete(c.end);
        // Handled on the event loop, not inside the session's call.
        EXPECT_EQ(outcome(answer), "pending");
        settle();
        EXPECT_EQ(outcome(answer), c.want);
        // The callback comes back unchanged, fragment included, since the tokens are in the part
        // after '#'.
        if (c.want.empty()) EXPECT_EQ(answer->value->toText(), callback);
        // Session and state are both cleared after an error as well as after a callback.
        EXPECT_FALSE(auth->session);
        EXPECT_FALSE(auth->activeState);
    }
}

// A second sign-in is turned away without touching the first: no new run, no cancel, and the first
// still receives its own callback afterwards.
TEST_F(AppleWebAuthHostTest, RunsOneSessionAtATime) {
    const auto first = signIn(AppleDesktopAuthRequest::random());
    const auto second = signIn(AppleDesktopAuthRequest::random());
    EXPECT_EQ(outcome(second), "auth-in-progress / Apple login already open");
    ASSERT_EQ(log->runs.size(), 1u);
    EXPECT_EQ(outcome(first), "pending");
    EXPECT_EQ(log->runs[0]->cancels, 0);
    log->runs[0]->complete({QStringLiteral("korvanta-apple-auth://callback#a=1"), std::nullopt});
    settle();
    EXPECT_EQ(first->value->toText(), QStringLiteral("korvanta-apple-auth://callback#a=1"));
}

// A completion belongs to the sign-in it was made for. The host must not take a late end of an
// earlier session as the answer to the one now running.
TEST_F(AppleWebAuthHostTest, ASessionThatDoesNotStartFreesTheHostAndItsLateEndIsDropped) {
    log->refuse = true;
    const auto refused = signIn(AppleDesktopAuthRequest::random());
    EXPECT_EQ(outcome(refused), "web-auth-failed / Apple browser could not start");
    EXPECT_FALSE(auth->session);
    EXPECT_FALSE(auth->activeState);

    log->refuse = false;
    const AppleDesktopAuthRequest next = AppleDesktopAuthRequest::random();
    const auto running = signIn(next);
    // Two runs, because the fake also logs the refused one: runs[0] is the refused session and
    // runs[1] the running one.
    ASSERT_EQ(log->runs.size(), 2u);
    // The refused session ends after all, for a state no longer running.
    log->runs[0]->complete({QStringLiteral("korvanta-apple-auth://callback#old"), std::nullopt});
    settle();
    EXPECT_EQ(outcome(running), "pending");
    EXPECT_EQ(auth->activeState, next.state());

    // A session that ends twice answers once.
    log->runs[1]->complete({QStringLiteral("korvanta-apple-auth://callback#new"), std::nullopt});
    log->runs[1]->complete({std::nullopt, 2});
    // Both ends were reported before the loop ran, so the host has to drop the second by itself;
    // the call keeps the callback and not error 2.
    settle();
    EXPECT_EQ(running->value->toText(), QStringLiteral("korvanta-apple-auth://callback#new"));
}

// A cancel names the state it means. One that names another state, or none, succeeds with a null
// value and leaves the browser open, so a late cancel from an earlier sign-in cannot close a newer
// one.
TEST_F(AppleWebAuthHostTest, CancelEndsOnlyTheRunningState) {
    const AppleDesktopAuthRequest r = AppleDesktopAuthRequest::random();
    const auto answer = signIn(r);
    // The fourth entry holds the right state, but the number beside it makes the whole map count
    // as no arguments. The list holds the right state too, but not under a name.
    const ChannelValue others[] = {
        stateArg(AppleDesktopAuthRequest::random().state()),
        ChannelMap{},
        ChannelValue(),
        // Not a map of texts: no arguments at all.
        ChannelMap{{QStringLiteral("state"), r.state()}, {QStringLiteral("n"), 1}},
        ChannelList{r.state()},
    };
    for (const ChannelValue& args : others) {
        SCOPED_TRACE(args.debugText().toStdString());
        const auto c = cancel(args);
        EXPECT_EQ(outcome(c), "");
        EXPECT_TRUE(c->value->isNull());
        EXPECT_EQ(log->runs[0]->cancels, 0);
        EXPECT_EQ(outcome(answer), "pending");
    }
    const auto c = cancel(stateArg(r.state()));
    EXPECT_TRUE(c->done && c->value->isNull());
    // The fake completes from inside cancel(), and the settle() in call() then delivers the end,
    // so the pending sign-in is already answered here.
    EXPECT_EQ(log->runs[0]->cancels, 1);
    EXPECT_EQ(outcome(answer), "canceled / Apple browser login did not complete");
    // Idle again: a cancel for the finished state does nothing.
    cancel(stateArg(r.state()));
    EXPECT_EQ(log->runs[0]->cancels, 1);
}

// Each value carries the correct URL and state in a shape other than a map of texts. The host does
// not pick out the usable parts but refuses the request as it would one without arguments.
TEST_F(AppleWebAuthHostTest, ArgumentsThatAreNotTextsCountAsNone) {
    const AppleDesktopAuthRequest r = AppleDesktopAuthRequest::random();
    const ChannelValue cases[] = {
        ChannelMap{{QStringLiteral("url"), authorizeText(r)},
                   {QStringLiteral("state"), r.state()},
                   {QStringLiteral("extra"), true}},
        ChannelList{authorizeText(r), r.state()},
        ChannelValue(authorizeText(r)),
    };
    for (const ChannelValue& args : cases)
        EXPECT_EQ(outcome(call(QStringLiteral("signIn"), args)), kInvalid)
            << args.debugText().toStdString();
    EXPECT_TRUE(log->runs.empty());
}

// The channel goes on answering after the sign-in object is gone. From then on "open" gets
// "unavailable" instead of "not implemented", so the object is looked for before the method name.
TEST_F(AppleWebAuthHostTest, UnknownMethodsAndAGoneSignInObject) {
    EXPECT_EQ(outcome(call(QStringLiteral("open"), {})), "not implemented");

    const auto pending = signIn(AppleDesktopAuthRequest::random());
    // Copied so that it can be called after the host and its session are destroyed. at() throws if
    // no run was logged, where [] would read past the end.
    const WebAuthCompletion completion = log->runs.at(0)->completion;
    auth.reset();
    const std::string gone = "unavailable / Apple login unavailable";
    EXPECT_EQ(outcome(signIn(AppleDesktopAuthRequest::random())), gone);
    EXPECT_EQ(outcome(cancel(stateArg(QStringLiteral("x")))), gone);
    EXPECT_EQ(outcome(call(QStringLiteral("open"), {})), gone);
    // A session ending after its object is gone answers nothing.
    completion({QStringLiteral("korvanta-apple-auth://callback#a"), std::nullopt});
    settle();
    // The sign-in caught by the destruction is never answered, neither with the late callback nor
    // with an error.
    EXPECT_EQ(outcome(pending), "pending");
}

// The browser needs some window to appear over. Once the main window is deleted the host hands out
// another top-level widget instead of null or a dangling pointer.
TEST_F(AppleWebAuthHostTest, PresentationAnchorOutlivesTheMainWindow) {
    EXPECT_EQ(auth->presentationAnchor(), window.get());
    window.reset();
    QWidget* plain = auth->presentationAnchor();
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->isWindow());
}

// ---- with the library's side -----------------------------------------------

class AppleWebAuthLibraryTest : public AppleWebAuthHostTest {
protected:
    AppleWebAuthLibraryTest() {
        // Records what the library sends before the host sees it.
        channels.setHandler(kChannel, [this](const platform::MethodCall& call) {
            sent.push_back(call);
            return AppleDesktopWebAuth::handleCall(QPointer(auth.get()), call);
        });
    }
    // Runs one library sign-in to its end. Set log->onStart first: nothing else completes the
    // session here, and the call would still be waiting when settle() returns.
    std::optional<AppleDesktopCredential> signInFromLibrary() {
        // Qualified because the plain name means the host's class in this namespace.
        korvanta::AppleDesktopWebAuth library(channels, time);
        auto started = startTask(library.signIn());
        settle();
        EXPECT_TRUE(started->done);
        if (started->error) std::rethrow_exception(started->error);
        // The value is an optional within an optional: the outer one says that the task returned,
        // the inner one whether there is a credential. Both empty forms become nullopt, which is
        // why done is checked above.
        return started->value ? *started->value : std::nullopt;
    }

    platform::VirtualTimeSource time;
    std::vector<platform::MethodCall> sent;
};

TEST_F(AppleWebAuthLibraryTest, CallbackOfTheRequestsStateGivesTheCredential) {
    log->onStart = [](SessionLog::Run& run) {
        // The library makes up a random state for each sign-in, so the fake reads it from the
        // opened URL and sends it back as a real callback would.
        const QString state = QUrlQuery(run.url).queryItemValue(QStringLiteral("state"));
        run.complete(
            {QStringLiteral("korvanta-apple-auth://callback#id_token=tok&code=cod&state=") + state,
             std::nullopt});
    };
    const std::optional<AppleDesktopCredential> credential = signInFromLibrary();
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->idToken, QStringLiteral("tok"));
    EXPECT_EQ(credential->authorizationCode, QStringLiteral("cod"));
    // The library sends signIn and then a cancel for the same state, even after a success. The
    // host is idle by then, so that cancel does nothing.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, QStringLiteral("cancel"));
    EXPECT_EQ(sent[1].arguments[QStringLiteral("state")],
              sent[0].arguments[QStringLiteral("state")]);
    EXPECT_FALSE(auth->session);
}

TEST_F(AppleWebAuthLibraryTest, CancelledBrowserGivesNoCredential) {
    log->onStart = [](SessionLog::Run& run) { run.complete({std::nullopt, kWebAuthCanceledCode}); };
    // Cancelling is an ordinary result for the library: no credential and no exception, although
    // the channel call itself failed with "canceled".
    EXPECT_EQ(signInFromLibrary(), std::nullopt);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, QStringLiteral("cancel"));
}

}  // namespace
}  // namespace korvanta::host

// ---- in the main window ----------------------------------------------------

namespace korvanta {
namespace {

// Follows the channel through the life of a real window: not attached after construction, attached
// by start(), and answered with "unavailable" once the window is deleted. The engine is declared
// before the window because its registry has to outlive it.
TEST(MainWindowAppleWebAuth, StartUpServesTheChannelWhichEndsWithTheWindow) {
    testing::EngineFixture fx;
    AppEngine engine(fx.backing, QStringLiteral("main"));
    auto window = std::make_unique<MainWindow>(QSize(640, 480));
    ASSERT_TRUE(window->appleWebAuth);
    EXPECT_FALSE(window->appleWebAuth->channel);
    testing::awaitReal(window->start(engine), 30000);
    EXPECT_EQ(window->appleWebAuth->window, window.get());
    ASSERT_TRUE(window->appleWebAuth->channel);
    EXPECT_EQ(window->appleWebAuth->channel->name(), QLatin1String(kAppleWebAuthChannel));

    // Asks for a sign-in without arguments. An attached host refuses that before it makes a
    // session, so the test learns who answers without opening a browser.
    const auto ask = [&] {
        return host::outcome(testing::startTask(engine.ctx().channels().invoke(
            QLatin1String(kAppleWebAuthChannel), QStringLiteral("signIn"), {})));
    };
    EXPECT_EQ(ask(), host::kInvalid);
    window.reset();
    EXPECT_EQ(ask(), "unavailable / Apple login unavailable");
}

}  // namespace
}  // namespace korvanta
