/*
 * Checks how a location turns into pages, first through the plain matching and parsing functions
 * and then through a Router driven by go, push, pop, redirects and refresh sources. Most tests
 * share one route table with fixed paths, an admin shell holding a nested navigator, and a
 * catch-all with its own redirect. Built pages carry object names, so a test reads the outcome by
 * listing the names on a navigator's stack. The shell writes to a log that the table refers to by
 * pointer, and the log therefore has to outlive the router.
 */
#include "platform/router/router.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace korvanta::platform;

namespace {

// Starts at 0. The refresh test redirects only on 1, so it can also change the value to 2 without
// causing a move.
inline const StateProvider<int> signalProvider{"routerTestSignal", [](Ref&) { return 0; }};

// A page named after the matched location it was built for.
PageBuilder named(const char* name) {
    // Captures the pointer, not a copy of the text, so the name must outlive the route; the string
    // literals used here do.
    return [name](const RouterState&) {
        auto* w = new QLabel(QString::fromLatin1(name));
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
}

// Lists the stack from the bottom up. A route without a widget adds an empty string, which keeps
// the length equal to the number of routes. A shell counts as one entry, its frame, and its inner
// pages need a call on the nested navigator.
QStringList stackOf(Navigator* nav) {
    QStringList out;
    for (Route* r : nav->routes()) out << (r->widget() ? r->widget()->objectName() : QString());
    return out;
}

// The frame of the shell: its navigator in a stack with a "hub" page that
// shows when told so.
struct ShellLog {
    // Locations passed to the shell's callback, in order of arrival.
    QStringList told;
    // Counts builder runs, which tells a frame that was kept from one that was built again.
    int built = 0;
};

// The builder is handed the nested navigator and must place it in the frame. Adding it to the
// layout makes it a child of the frame, which is how the tests find it with findChild. The three
// inner pages are children of /admin, so the admin page lies beneath each of them.
RouteDef adminShell(ShellLog* log) {
    return RouteDef::shellRoute(
        [log](const RouterState&, Navigator* nested) {
            ++log->built;
            auto* frame = new QWidget;
            frame->setObjectName(QStringLiteral("frame"));
            auto* layout = new QVBoxLayout(frame);
            layout->addWidget(nested);
            return frame;
        },
        {RouteDef::workspace(
            QStringLiteral("/admin"), named("admin"),
            {RouteDef::workspace(QStringLiteral("members"), named("members")),
             RouteDef::workspace(QStringLiteral("staff"), named("staff")),
             RouteDef::workspace(QStringLiteral("reports/:kind"), named("report"))})},
        [log](QWidget*, const RouterState& s) { log->told << s.location; });
}

// Order matters: "/:phone" fits any path of one segment and would take "/login" if it came first.
std::vector<RouteDef> table(ShellLog* log) {
    return {
        RouteDef::plain(QStringLiteral("/login"), named("login")),
        RouteDef::workspace(QStringLiteral("/till"), named("till"),
                            {RouteDef::workspace(QStringLiteral("history"), named("history"))}),
        RouteDef::plain(QStringLiteral("/p/:code"), named("price")),
        adminShell(log),
        RouteDef::plain(QStringLiteral("/:phone"), named("phone"),
                        [](const RouterState& s) -> std::optional<QString> {
                            // Only the length is tested, so "/0812345678" stays and "/12345" goes
                            // to "/login".
                            if (s.pathParameter(QStringLiteral("phone")).size() == 10)
                                return std::nullopt;
                            return QStringLiteral("/login");
                        }),
    };
}

class RouterTest : public ::testing::Test {
protected:
    // An empty route list is filled with the shared table, so a test sets only the options it
    // cares about. The navigator has no window around it here and is sized and shown on its own.
    std::unique_ptr<Router> make(RouterConfig config) {
        if (config.routes.empty()) config.routes = table(&shell);
        auto r = std::make_unique<Router>(std::move(config));
        r->navigator()->resize(400, 300);
        r->navigator()->show();
        return r;
    }
    // Runs the work queued for the next turn, such as a refresh after a provider change.
    static void drain() { QCoreApplication::processEvents(); }
    // A fixture member, so it is still alive when a router local to the test body is destroyed.
    ShellLog shell;
};

}  // namespace

TEST(RouteMatchTest, MatchesInOrderWithParametersChildrenAndShells) {
    ShellLog log;
    const auto routes = table(&log);
    struct Case {
        const char* path;
        const char* pattern;  // "" = no match
        // Counts each matched step including the shell, which takes no part of the path:
        // "/admin/members" gives the shell, /admin and members, so 3.
        int levels;
        QMap<QString, QString> params;
    };
    // Matching alone runs no redirects, which is why "/p" is expected to match "/:phone" although
    // that route's own rule would send it away. A path matched only in part, such as
    // "/till/other", counts as no match. Parameters come out percent-decoded.
    const Case cases[] = {
        {"/login", "/login", 1, {}},
        {"/till/history", "/till/history", 2, {}},
        {"/till/other", "", 0, {}},
        {"/admin", "/admin", 2, {}},
        {"/admin/members", "/admin/members", 3, {}},
        {"/admin/reports/sales%20tax", "/admin/reports/:kind", 3, {{"kind", "sales tax"}}},
        {"/p/abc", "/p/:code", 1, {{"code", "abc"}}},
        {"/p", "/:phone", 1, {{"phone", "p"}}},  // fixed routes first, the catch-all last
        {"/0812345678", "/:phone", 1, {{"phone", "0812345678"}}},
        {"/", "", 0, {}},
        {"/a/b/c", "", 0, {}},
    };
    for (const Case& c : cases) {
        const RouteMatch m = matchRoutes(routes, QString::fromLatin1(c.path));
        EXPECT_EQ(int(m.levels.size()), c.levels) << c.path;
        // A row without a match has no leaf to inspect; its level count of 0 is already checked.
        if (!m.found()) continue;
        EXPECT_EQ(m.leaf().pattern, QString::fromLatin1(c.pattern)) << c.path;
        EXPECT_EQ(m.leaf().pathParameters, c.params) << c.path;
    }
    EXPECT_EQ(matchRoutes(routes, "/admin/members").levels[0].route->kind, RoutePageKind::shell);
    EXPECT_EQ(matchRoutes(routes, "/till/history").levels[0].matchedLocation, "/till");
}

// The canonical location drops the slash at the end of the path but keeps the query text encoded.
// Decoding happens in the parameter map: "a%2Bb+c" becomes "a+b c", since %2B is a plus sign and a
// bare plus is a space. A key without a value is still present.
TEST(RouteMatchTest, ParsesLocationsIntoCanonicalParts) {
    const ParsedLocation a = parseLocation(QStringLiteral("/price-check/081/?key=a%2Bb+c&x#top"));
    EXPECT_EQ(a.path, "/price-check/081");
    EXPECT_EQ(a.location, "/price-check/081?key=a%2Bb+c&x#top");
    EXPECT_EQ(a.queryParameters.value("key"), "a+b c");
    EXPECT_TRUE(a.queryParameters.contains("x"));
    EXPECT_EQ(a.fragment, "top");
    // An empty location means the root, and a missing leading slash is added. The root itself
    // keeps its only slash.
    EXPECT_EQ(parseLocation(QString()).path, "/");
    EXPECT_EQ(parseLocation(QStringLiteral("login")).path, "/login");
    EXPECT_EQ(parseLocation(QStringLiteral("/")).location, "/");
}

// Opening a nested location builds its parent page as well, so there is something to pop back to.
// The signal is connected after the first navigation, so only the pop is heard at that point.
TEST_F(RouterTest, GoShowsTheMatchedChainAndPopMovesTheLocationBack) {
    auto router = make({.initialLocation = QStringLiteral("/till/history")});
    EXPECT_EQ(stackOf(router->navigator()), QStringList({"till", "history"}));
    EXPECT_EQ(router->location(), "/till/history");
    QStringList heard;
    QObject::connect(router.get(), &Router::locationChanged,
                     [&heard](const QString& l) { heard << l; });
    EXPECT_TRUE(router->pop());
    EXPECT_EQ(router->location(), "/till");
    EXPECT_EQ(heard, QStringList({"/till"}));

    router->go(QStringLiteral("/login"));
    // go() replaces the whole chain; neither the till nor the history page remains beneath.
    EXPECT_EQ(stackOf(router->navigator()), QStringList({"login"}));
    EXPECT_EQ(router->state().pattern, "/login");
}

TEST_F(RouterTest, PagesUnderTheSameKeyAreKeptAndTheShellHearsEveryLocation) {
    auto router = make({.initialLocation = QStringLiteral("/admin/members")});
    Navigator* root = router->navigator();
    // The root stack holds only the shell frame, while the admin pages live in the navigator
    // nested inside it.
    QWidget* frame = root->firstRoute()->widget();
    auto* nested = frame->findChild<Navigator*>();
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(stackOf(nested), QStringList({"admin", "members"}));
    QWidget* adminPage = nested->firstRoute()->widget();

    router->go(QStringLiteral("/admin/staff"));
    // Comparing widget pointers proves that the frame and the admin page were kept, which matching
    // names alone would not show.
    EXPECT_EQ(root->firstRoute()->widget(), frame);
    EXPECT_EQ(nested->firstRoute()->widget(), adminPage);
    EXPECT_EQ(stackOf(nested), QStringList({"admin", "staff"}));
    router->go(QStringLiteral("/admin/reports/daily?x=1"));
    EXPECT_EQ(router->state().pathParameter("kind"), "daily");
    EXPECT_EQ(router->state().queryParameter("x"), "1");
    // Back inside the shell is a location change too.
    router->pop();
    EXPECT_EQ(router->location(), "/admin");
    // Four locations were reported to the shell, yet its builder ran once.
    EXPECT_EQ(shell.built, 1);
    EXPECT_EQ(shell.told, QStringList({"/admin/members", "/admin/staff", "/admin/reports/daily?x=1",
                                       "/admin"}));

    // Leaving and coming back builds a new frame.
    router->go(QStringLiteral("/login"));
    router->go(QStringLiteral("/admin"));
    EXPECT_EQ(shell.built, 2);
}

// The global rule sends /a to /b and then to /12345. That path matches "/:phone" with five
// characters, so the route's own rule answers /login, and the global rule is asked once more about
// it. The query and fragment of the start are gone because "/b" replaces the whole location.
TEST_F(RouterTest, RedirectsRunInOrderOnEveryLocationTheyAnswer) {
    QStringList asked;
    RouterConfig config;
    config.initialLocation = QStringLiteral("/a?q=1#f");
    config.redirect = [&asked](const RouterState& s) -> std::optional<QString> {
        asked << s.path;
        if (s.path == "/a") return QStringLiteral("/b");
        if (s.path == "/b") return QStringLiteral("/12345");  // then the route's own rule
        return std::nullopt;
    };
    auto router = make(std::move(config));
    EXPECT_EQ(asked, QStringList({"/a", "/b", "/12345", "/login"}));
    EXPECT_EQ(router->location(), "/login");
    EXPECT_EQ(stackOf(router->navigator()), QStringList({"login"}));

    // A rule answering the location it was given stays.
    EXPECT_EQ(router->resolve(QStringLiteral("/0812345678/")).location, "/0812345678");
}

TEST_F(RouterTest, TooManyRedirectsOrALoopShowTheNotFoundPage) {
    RouterConfig config;
    config.initialLocation = QStringLiteral("/login");
    config.redirect = [](const RouterState& s) -> std::optional<QString> {
        // /r5 -> /r4 -> ... -> /r0 -> /login: five redirects are allowed.
        if (s.path.startsWith("/r")) {
            // Skips the two characters "/r", so "/r4" yields 4 and redirects to "/r3".
            const int n = s.path.mid(2).toInt();
            return n == 0 ? QStringLiteral("/login") : QStringLiteral("/r%1").arg(n - 1);
        }
        if (s.path == "/x") return QStringLiteral("/y");
        if (s.path == "/y") return QStringLiteral("/x");
        return std::nullopt;
    };
    config.notFound = [](const RouterState& s) {
        auto* w = new QLabel(s.error.value_or(QString()));
        w->setObjectName(QStringLiteral("notFound"));
        return w;
    };
    auto router = make(std::move(config));
    // From /r4 the steps are /r3, /r2, /r1, /r0 and /login, exactly five. Starting at /r5 adds a
    // sixth and ends in an error.
    EXPECT_EQ(router->resolve(QStringLiteral("/r4")).location, "/login");
    EXPECT_FALSE(router->resolve(QStringLiteral("/r4")).error);
    const RouterState six = router->resolve(QStringLiteral("/r5"));
    ASSERT_TRUE(six.error);
    EXPECT_TRUE(six.error->startsWith("too many redirects")) << six.error->toStdString();

    // A loop is reported as soon as a location repeats, here after two redirects, well before the
    // limit on their number.
    router->go(QStringLiteral("/x"));
    ASSERT_EQ(stackOf(router->navigator()), QStringList({"notFound"}));
    auto* label = qobject_cast<QLabel*>(router->navigator()->firstRoute()->widget());
    EXPECT_TRUE(label->text().startsWith("redirect loop detected: /x => /y => /x"));

    // The /till route exists but has no such child, and the parent is not shown in its place.
    router->go(QStringLiteral("/till/nothing"));
    EXPECT_EQ(router->state().error, "no route for /till/nothing");
}

TEST_F(RouterTest, AChangeOfARefreshSourceReRunsTheRulesWithoutANavigationCall) {
    // Declared before the router, so it outlives both the rule that reads it and the source that
    // watches it.
    ProviderContainer container;
    RouterConfig config;
    config.initialLocation = QStringLiteral("/admin/members");
    config.redirect = [&container](const RouterState& s) -> std::optional<QString> {
        if (container.read(signalProvider) == 1 && s.path.startsWith("/admin"))
            return QStringLiteral("/login");
        return std::nullopt;
    };
    // Watches the same provider that the rule reads; this is what lets a change of value reach the
    // router.
    config.refreshSources = {refreshOnCell(container, signalProvider)};
    auto router = make(std::move(config));
    auto* dialog = new QDialog;
    auto dialogDone = router->navigator()->showDialog(dialog);

    // The rule runs again with 2 and still has no objection, so the location and the open dialog
    // are left alone.
    container.set(signalProvider, 2);  // the rules still stay
    drain();
    EXPECT_EQ(router->location(), "/admin/members");
    EXPECT_FALSE(dialogDone.isDone());

    container.set(signalProvider, 1);
    container.set(signalProvider, 1);                 // two changes, one evaluation
    EXPECT_EQ(router->location(), "/admin/members");  // on the next turn
    drain();
    EXPECT_EQ(router->location(), "/login");
    EXPECT_EQ(stackOf(router->navigator()), QStringList({"login"}));
    // Moving to /login also closes the dialog above the old page, so whoever awaits it is not left
    // hanging.
    EXPECT_TRUE(dialogDone.isDone());
}

TEST_F(RouterTest, PushAnswersThePageResultAndStacksInsideTheShownShell) {
    auto router = make({.initialLocation = QStringLiteral("/till")});
    // Unlike go(), push() keeps the current page and stacks only the target's page on it. The
    // returned task completes when that page is popped.
    auto result = router->push(QStringLiteral("/p/abc"), QStringLiteral("extra"));
    EXPECT_EQ(stackOf(router->navigator()), QStringList({"till", "price"}));
    EXPECT_EQ(router->location(), "/p/abc");
    // The cast must name the exact stored type; std::any_cast throws on a different one.
    EXPECT_EQ(std::any_cast<QString>(router->state().extra), "extra");
    router->pop(QStringLiteral("done"));
    ASSERT_TRUE(result.isDone());
    EXPECT_EQ(router->location(), "/till");

    // A page pushed straight on the navigator does not move the location.
    router->navigator()->pushPage(new QWidget);
    EXPECT_EQ(router->location(), "/till");

    router->go(QStringLiteral("/admin/members"));
    // The target lies in the shell already on show, so only its page is added to the nested
    // navigator. The root stack stays at one route, and the shell is told the new location.
    router->push(QStringLiteral("/admin/staff"));
    auto* nested = router->navigator()->firstRoute()->widget()->findChild<Navigator*>();
    EXPECT_EQ(stackOf(router->navigator()).size(), 1);
    EXPECT_EQ(stackOf(nested), QStringList({"admin", "members", "staff"}));
    EXPECT_EQ(router->location(), "/admin/staff");
    EXPECT_EQ(shell.told.last(), "/admin/staff");

    // From outside the shell, the shell comes with the pushed page.
    router->go(QStringLiteral("/login"));
    router->push(QStringLiteral("/admin/members"));
    // The frame is stacked above the login page, which stays beneath it.
    EXPECT_EQ(stackOf(router->navigator()), QStringList({"login", "frame"}));
    EXPECT_EQ(router->location(), "/admin/members");
}
