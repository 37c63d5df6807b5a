/*
 * Drives a Navigator directly, with no router above it: pages, dialogs and sheets are opened,
 * closed in different ways, and the task returned by the opening call is checked for its result.
 * The fixture starts with "/login" already on the stack, so the other routes sit above that one
 * and it is the route that cannot be popped. Input events are sent synchronously, which lets a
 * test check the outcome on the next line. The observer test turns callbacks into text, so one
 * list comparison covers order and neighbours alike.
 */
#include "platform/router/navigator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

using namespace korvanta::platform;

namespace {

// The result of a finished route task (the test fails when it is pending).
RouteResult resultOf(const SharedTask<RouteResult>& task) {
    // Awaiting a finished task does not suspend, so the optional is filled before the next
    // statement runs. A pending task leaves it empty; the test then records a failure and carries
    // on with an empty result.
    std::optional<RouteResult> out;
    // The lambda takes parameters instead of captures because parameters are copied into the
    // coroutine frame, while captures would die with the temporary lambda.
    [](SharedTask<RouteResult> t, std::optional<RouteResult>* o) -> QCoro::Task<void> {
        *o = co_await t;
    }(task, &out);
    EXPECT_TRUE(out.has_value()) << "route still open";
    return out.value_or(RouteResult());
}

// Events go through the navigator's filters as real input would.
void press(QWidget* w, QPoint pos) {
    // The position is in the coordinates of w, and the global one is derived from it, so both
    // describe the same point.
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(pos), w->mapToGlobal(QPointF(pos)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}
void escape(QWidget* w) {
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// The object name is what findChild looks up later, so it has to be unique within a test that
// searches for it.
QWidget* page(const char* name) {
    auto* w = new QWidget;
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Writes each callback as one line of text, the affected route first and its neighbour second. For
// a replacement the old route comes first in the text although it is the second argument, giving
// "replace a by a2".
class Recorder : public NavigatorObserver {
public:
    QStringList events;
    // A null route becomes "-", so a callback without a neighbour can still be recorded.
    static QString n(Route* r) { return r ? r->name() : QStringLiteral("-"); }
    void didPush(Route* r, Route* p) override { events << "push " + n(r) + " over " + n(p); }
    void didPop(Route* r, Route* p) override { events << "pop " + n(r) + " to " + n(p); }
    void didRemove(Route* r, Route* p) override { events << "remove " + n(r) + " above " + n(p); }
    void didReplace(Route* r, Route* o) override { events << "replace " + n(o) + " by " + n(r); }
};

class NavigatorTest : public ::testing::Test {
protected:
    // Puts the navigator in a shown window, since isVisible() is false for children of a hidden
    // one. The "/login" page is pushed with its second setting true, which is what makes
    // isRouterPage() hold for a route.
    void SetUp() override {
        window.resize(400, 600);
        nav = new Navigator(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(nav);
        nav->pushPage(page("login"), {QStringLiteral("/login"), true});
        window.show();
    }
    // Owns the navigator through the layout's parent link, so nav needs no delete of its own.
    QWidget window;
    Navigator* nav = nullptr;
};

}  // namespace

// The task completes inside pop() itself, without a turn of the event loop, and the page below
// becomes visible again.
TEST_F(NavigatorTest, PushCompletesWithThePoppedResult) {
    auto* pay = page("pay");
    auto task = nav->push(pay, {QStringLiteral("pay")});
    EXPECT_TRUE(pay->isVisible());
    EXPECT_FALSE(task.isDone());
    EXPECT_TRUE(nav->canPop());
    EXPECT_TRUE(nav->pop(QStringLiteral("x")));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(resultAs<QString>(resultOf(task)), QStringLiteral("x"));
    EXPECT_TRUE(nav->findChild<QWidget*>(QStringLiteral("login"))->isVisible());
    // The first route stays.
    EXPECT_FALSE(nav->canPop());
    // Popping the first route answers false and leaves the stack at one route.
    EXPECT_FALSE(nav->pop());
    EXPECT_EQ(nav->routes().size(), 1);
}

// A refusal leaves the route open but still calls the guard with false; the later successful pop
// calls it with true. That gives the list {false, true}.
TEST_F(NavigatorTest, MaybePopAsksThePopEntries) {
    auto* editor = page("editor");
    auto task = nav->push(editor);
    QList<bool> told;
    auto guard =
        std::make_shared<PopGuard>(false, [&](bool didPop, const RouteResult&) { told << didPop; });
    Route::of(editor)->addPopEntry(guard);
    EXPECT_EQ(nav->maybePop(), PopOutcome::refused);
    EXPECT_FALSE(task.isDone());
    guard->setCanPop(true);
    EXPECT_EQ(nav->maybePop(), PopOutcome::popped);
    EXPECT_TRUE(task.isDone());
    EXPECT_FALSE(resultOf(task).has_value());
    EXPECT_EQ(told, (QList<bool>{false, true}));
    // Nothing left but the first route: the back bubbles to the system.
    EXPECT_EQ(nav->maybePop(), PopOutcome::bubbled);
}

TEST_F(NavigatorTest, DialogClosedByItsButtonCompletesWithTheButtonsValue) {
    auto* dialog = new QDialog;
    auto* yes = new QPushButton(QStringLiteral("ตกลง"), dialog);
    // The route is looked up from the button, not from the dialog, so any code inside the dialog
    // can close it without holding a pointer to the route.
    QObject::connect(yes, &QPushButton::clicked, yes,
                     [yes] { Route::of(yes)->close(QStringLiteral("yes")); });
    auto task = nav->showDialog(dialog);
    EXPECT_TRUE(dialog->isVisible());  // open(), no nested loop: we are back here at once
    EXPECT_EQ(nav->currentRoute()->kind(), RouteKind::dialog);
    yes->click();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(resultAs<QString>(resultOf(task)), QStringLiteral("yes"));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(nav->routes().size(), 1);
}

// Accepting gives the dialog code as an int, here 1, whereas rejecting gives an empty result
// rather than 0. Escape respects pop entries first and then ends like a rejection.
TEST_F(NavigatorTest, DialogsEndedByThemselvesOrByEscape) {
    auto* accepting = new QDialog;
    auto accepted = nav->showDialog(accepting);
    accepting->accept();
    EXPECT_EQ(resultAs<int>(resultOf(accepted)), int(QDialog::Accepted));

    auto* rejecting = new QDialog;
    auto rejected = nav->showDialog(rejecting);
    rejecting->reject();
    EXPECT_FALSE(resultOf(rejected).has_value());

    auto* escaped = new QDialog;
    auto escapedTask = nav->showDialog(escaped);
    auto keep = std::make_shared<PopGuard>(false);
    nav->currentRoute()->addPopEntry(keep);
    escape(escaped);
    EXPECT_FALSE(escapedTask.isDone());  // the pop entry keeps it
    EXPECT_TRUE(escaped->isVisible());
    keep->setCanPop(true);
    escape(escaped);
    ASSERT_TRUE(escapedTask.isDone());
    EXPECT_FALSE(resultOf(escapedTask).has_value());
}

TEST_F(NavigatorTest, SheetBarrierTapClosesOnlyOutsideAndOnlyWhenDismissible) {
    auto* sheet = page("calculator");
    sheet->setFixedHeight(200);
    auto task = nav->showSheet(sheet);
    // The barrier is the parent of the sheet and covers the whole navigator.
    QWidget* barrier = sheet->parentWidget();
    ASSERT_NE(barrier, nullptr);
    EXPECT_EQ(barrier->geometry(), nav->rect());
    // The sheet's geometry is relative to the barrier, so its centre can be used as a barrier
    // position unchanged. The press goes to the barrier itself, which has to tell inside from
    // outside by position.
    press(barrier, sheet->geometry().center());
    EXPECT_FALSE(task.isDone());
    press(barrier, QPoint(10, 10));
    ASSERT_TRUE(task.isDone());
    EXPECT_FALSE(resultOf(task).has_value());

    auto* fixed = page("member_picker");
    RouteSettings settings;
    // This setting only stops the tap; an explicit pop with a value still closes the sheet.
    settings.barrierDismissible = false;
    auto kept = nav->showSheet(fixed, settings);
    press(fixed->parentWidget(), QPoint(10, 10));
    EXPECT_FALSE(kept.isDone());
    nav->pop(42);
    EXPECT_EQ(resultAs<int>(resultOf(kept)), 42);
}

TEST_F(NavigatorTest, PopUntilStopsAtTheFirstRouterPage) {
    nav->pushPage(page("till"), {QStringLiteral("/till"), true});
    auto pushed = nav->push(page("history"), {QStringLiteral("history")});
    auto dialog = nav->showDialog(new QDialog, {QStringLiteral("confirm")});
    auto sheet = nav->showSheet(page("sheet"), {QStringLiteral("sheet")});
    // The stack is /login, /till, history, confirm, sheet. The top three fail the test and are
    // popped, and /till stops the loop, leaving two routes.
    nav->popUntil([](const Route& r) { return r.isFirst() || r.isRouterPage(); });
    EXPECT_EQ(nav->routes().size(), 2);
    EXPECT_EQ(nav->currentRoute()->name(), QStringLiteral("/till"));
    for (const auto& t : {pushed, dialog, sheet}) {
        ASSERT_TRUE(t.isDone());
        EXPECT_FALSE(resultOf(t).has_value());
    }
    // Without router pages it stops at the first route.
    nav->popUntil([](const Route&) { return false; });
    EXPECT_EQ(nav->routes().size(), 1);
}

TEST_F(NavigatorTest, ObserversSeePushPopRemoveAndReplace) {
    Recorder rec;
    nav->addObserver(&rec);
    Route* a = nav->pushPage(page("a"), {QStringLiteral("a")});
    nav->pushPage(page("b"), {QStringLiteral("b")});
    // The task is fetched before the replacement, while the route is still on the stack.
    auto replaced = a->popped();
    nav->replaceRoute(a, page("a2"), {QStringLiteral("a2")});
    EXPECT_TRUE(replaced.isDone());
    Route* c = nav->pushPage(page("c"), {QStringLiteral("c")});
    // The stack is now /login, a2, b, c, so index 2 is b, a route in the middle.
    auto b = nav->routes()[2];
    nav->removeRoute(b);
    nav->pop();
    // With c popped, a2 is on top and gets replaced. Observers hear one replacement, not a pop
    // followed by a push.
    auto done = nav->pushReplacement(page("d"), {QStringLiteral("d")}, QStringLiteral("r"));
    (void)c;
    (void)done;
    EXPECT_EQ(rec.events, (QStringList{"push a over /login", "push b over a", "replace a by a2",
                                       "push c over b", "remove b above a2", "pop c to a2",
                                       "replace a2 by d"}));
    // An observer belongs to one navigator at a time, so adding it to a second one throws.
    Navigator other;
    EXPECT_THROW(other.addObserver(&rec), StateError);
    {
        Recorder gone;
        nav->addObserver(&gone);
    }
    nav->pushPage(page("e"));  // the destroyed observer left the navigator
}

// The lookup starts above the given widget: the hub page contains the shell but belongs to the
// outer navigator, while a button on a shell page belongs to the shell. A dialog shown by the
// shell resolves to the shell too.
TEST_F(NavigatorTest, NestedShellNavigatorsAreFoundFromTheirPages) {
    auto* hub = page("hub");
    auto* shell = new Navigator(hub);
    nav->pushPage(hub, {QStringLiteral("/admin"), true});
    auto* detail = page("members");
    shell->pushPage(detail, {QStringLiteral("/admin/members"), true});
    auto* button = new QPushButton(detail);
    EXPECT_EQ(Navigator::of(button), shell);
    EXPECT_EQ(shell->parentNavigator(), nav);
    EXPECT_EQ(Navigator::rootOf(button), nav);
    EXPECT_EQ(Navigator::of(hub), nav);
    EXPECT_EQ(Route::of(button)->name(), QStringLiteral("/admin/members"));
    auto* dialog = new QDialog;
    auto* inDialog = new QPushButton(dialog);
    shell->showDialog(dialog);
    EXPECT_EQ(Navigator::of(inDialog), shell);
}

TEST(Navigator, RoutesStillOpenWhenItEndsCompleteEmptyOnTheNextTurn) {
    // Declared outside the scope so that it outlives the navigator and can be checked after its
    // end.
    SharedTask<RouteResult> task;
    {
        Navigator nav;
        nav.pushPage(page("first"));
        task = nav.push(page("second"));
    }
    EXPECT_FALSE(task.isDone());
    QCoreApplication::processEvents();
    ASSERT_TRUE(task.isDone());
    EXPECT_FALSE(resultOf(task).has_value());
}
