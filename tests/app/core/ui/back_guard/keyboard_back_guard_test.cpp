/*
 * Drives a navigator with a fake on-screen keyboard and checks when going back is refused. While
 * the keyboard is up, a back attempt hides it instead of popping, and popping stays refused until
 * 250 ms after it closed. SetUp joins keyboard, observer and navigator; the tests then alternate
 * keyboard->set with engine.time.advance, so time moves only when a test says so. Guard entries
 * are looked up by route through static calls, not through the observer at hand.
 */
#include "app/core/ui/keyboard_back_guard.h"

#include <QDialog>
#include <QVBoxLayout>

#include "../ui_test_support.h"
#include "platform/router/navigator.h"

namespace korvanta {
namespace {

using platform::Navigator;
using platform::PopOutcome;
using platform::Route;

// A keyboard the test raises and lowers; hiding it drops the inset as the
// real one does.
class FakeKeyboard : public KeyboardInsetSource {
public:
    qreal bottomInset() const override { return inset; }
    void hideKeyboard() override {
        ++hides;
        set(0);
    }
    // The value is stored before the signal goes out, so a listener that reads bottomInset() in
    // its slot sees the new inset.
    void set(qreal value) {
        inset = value;
        Q_EMIT metricsChanged();
    }
    qreal inset = 0;
    int hides = 0;
};

class KeyboardBackGuardTest : public testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        auto* layout = new QVBoxLayout(window.get());
        nav = new Navigator(window.get());
        layout->addWidget(nav);
        nav->pushPage(page(QStringLiteral("home")));
        keyboard = std::make_shared<FakeKeyboard>();
        guard = std::make_unique<PosKeyboardNavigatorObserver>(keyboard);
        // The home page is already on the navigator at this point, and the guard takes it in as
        // well: a later test counts it among the tracked routes.
        guard->observe(*nav);
        showWindow(600, 400);
    }
    void TearDown() override {
        // The guard goes first, while the navigator it observes still exists.
        guard.reset();
        UiTest::TearDown();
    }
    static QWidget* page(const QString& name) {
        auto* w = new QWidget;
        w->setObjectName(name);
        return w;
    }
    Route* pushNamed(const QString& name) {
        platform::RouteSettings s;
        s.name = name;
        return nav->pushPage(page(name), s);
    }
    QString top() const { return nav->currentRoute()->name(); }

    Navigator* nav = nullptr;
    std::shared_ptr<FakeKeyboard> keyboard;
    std::unique_ptr<PosKeyboardNavigatorObserver> guard;
};

TEST_F(KeyboardBackGuardTest, BackWhileTypingHidesTheKeyboardAndPopsOnlyAfterTheGrace) {
    pushNamed(QStringLiteral("form"));
    keyboard->set(320);
    // The refused pop hides the keyboard, and the fake signals that at once, so the grace is
    // already running when maybePop returns.
    EXPECT_EQ(nav->maybePop(), PopOutcome::refused);
    EXPECT_EQ(top(), QStringLiteral("form"));
    EXPECT_EQ(keyboard->hides, 1);
    EXPECT_TRUE(guard->graceRunning());

    engine.time.advance(100);
    EXPECT_EQ(nav->maybePop(), PopOutcome::refused);
    EXPECT_EQ(top(), QStringLiteral("form"));

    // 100 + 200 = 300 ms since the keyboard closed, past the 250 ms grace. The refused attempt at
    // 100 ms did not restart it, or only 200 ms would count here.
    engine.time.advance(200);
    EXPECT_TRUE(guard->canPop());
    EXPECT_EQ(nav->maybePop(), PopOutcome::popped);
    EXPECT_EQ(nav->routes().size(), 1);
}

TEST_F(KeyboardBackGuardTest, KeyboardReopeningInTheGraceKeepsTheGuardWithoutAGap) {
    pushNamed(QStringLiteral("form"));
    keyboard->set(300);
    keyboard->set(0);
    engine.time.advance(200);
    keyboard->set(300);
    // The first grace would have ended here; it was cancelled.
    engine.time.advance(100);
    EXPECT_FALSE(guard->canPop());
    // Closing again starts a full new grace: still blocked at 249 ms, free at 250.
    keyboard->set(0);
    engine.time.advance(249);
    EXPECT_FALSE(nav->currentRoute()->allowsBackPop());
    engine.time.advance(1);
    EXPECT_TRUE(nav->currentRoute()->allowsBackPop());
}

TEST_F(KeyboardBackGuardTest, DialogPushedWhileTypingStartsGuardedAndEscapeIsRefused) {
    // The keyboard is up before the dialog exists and sends no further signal, so the new entry
    // has to take the current state when it is made.
    keyboard->set(250);
    auto* dialog = new QDialog;
    Route* route = nav->openDialog(dialog);
    ASSERT_TRUE(PosKeyboardNavigatorObserver::entryOf(route));
    EXPECT_FALSE(PosKeyboardNavigatorObserver::entryOf(route)->canPop());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // QDialog closes on Escape by itself; here the key has to count as a back attempt, which keeps
    // the route and hides the keyboard.
    QApplication::sendEvent(dialog, &esc);
    EXPECT_EQ(nav->currentRoute(), route);
    EXPECT_EQ(keyboard->hides, 1);
}

TEST_F(KeyboardBackGuardTest, ReplacedPageLeavesTheSharedMapAndTheNewOneFollowsTheState) {
    Route* old = pushNamed(QStringLiteral("old"));
    keyboard->set(300);
    Route* fresh = nav->pushReplacement(page(QStringLiteral("new")));
    EXPECT_FALSE(PosKeyboardNavigatorObserver::entryOf(old));
    ASSERT_TRUE(PosKeyboardNavigatorObserver::entryOf(fresh));
    EXPECT_FALSE(fresh->allowsBackPop());
    EXPECT_EQ(guard->trackedRouteCount(), 2);  // home and new
}

TEST_F(KeyboardBackGuardTest, DismissIfNeededAnswersForGuardedRoutesOnly) {
    Route* form = pushNamed(QStringLiteral("form"));
    // The field is a child of the page, so the call has to find the route from a widget inside it.
    auto* field = new QWidget(form->widget());
    EXPECT_FALSE(PosKeyboardNavigatorObserver::dismissIfNeeded(field));
    keyboard->set(300);
    EXPECT_TRUE(PosKeyboardNavigatorObserver::dismissIfNeeded(field));
    EXPECT_EQ(keyboard->hides, 1);
    engine.time.advance(PosKeyboardNavigatorObserver::kGraceMs);
    EXPECT_FALSE(PosKeyboardNavigatorObserver::dismissIfNeeded(field));

    // A navigator nobody guards.
    Navigator other;
    Route* plain = other.pushPage(page(QStringLiteral("plain")));
    // The keyboard is up again, but this page's navigator was never observed, so there is nothing
    // to dismiss for it.
    keyboard->set(300);
    EXPECT_FALSE(PosKeyboardNavigatorObserver::dismissIfNeeded(plain->widget()));
}

TEST_F(KeyboardBackGuardTest, PoppedRouteAndDisposeReleaseTheirEntriesOnTheNextTurn) {
    Route* form = pushNamed(QStringLiteral("form"));
    QPointer<Route> home = nav->firstRoute();
    auto entry = PosKeyboardNavigatorObserver::entryOf(form);
    ASSERT_TRUE(entry);
    nav->pop();
    EXPECT_FALSE(PosKeyboardNavigatorObserver::entryOf(form));
    // The lookup already fails right after the pop; the entry itself is disposed in a later turn
    // of the event loop, which this call runs.
    QApplication::processEvents();
    EXPECT_TRUE(entry->isDisposed());

    keyboard->set(300);
    ASSERT_FALSE(home->allowsBackPop());
    // The guard is disposed while it still blocks the home page. It has to lift that block, or the
    // page would refuse to go back with nobody left to free it.
    guard->dispose();
    EXPECT_EQ(guard->trackedRouteCount(), 0);
    EXPECT_FALSE(PosKeyboardNavigatorObserver::entryOf(home));
    QApplication::processEvents();
    EXPECT_TRUE(home->allowsBackPop());
    // No longer watching: a page pushed now is not guarded.
    Route* later = pushNamed(QStringLiteral("later"));
    EXPECT_FALSE(PosKeyboardNavigatorObserver::entryOf(later));
    EXPECT_EQ(nav->maybePop(), PopOutcome::popped);
}

}  // namespace
}  // namespace korvanta
