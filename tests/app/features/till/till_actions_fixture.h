/*
 * Builds an engine context whose providers and action services are partly replaced by fakes, then
 * shows the real till page on top of it. A test prepares answers in ActionsWorld and
 * ActionsLauncher, drives the page with ring(), key() or its hooks, calls settle() so that queued
 * tasks run, and then reads the cart, the notice, the recorded sounds or the display pushes. The
 * fakes share their state with the fixture through shared pointers. SetUp has to finish before
 * open() is called, and TearDown releases held fakes before the base class tears down.
 */
#pragma once
// The till page with its actions: the router and a notice host, the real
// controller and held bills, the customer display and the sounds recorded,
// and every outside step of the actions (pay sheet, menu editor, drawer,
// calculators, display window) in the test's hands.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/held_bills.h"
#include "app/core/ui/pos_openers.h"
#include "app/features/till/actions/till_actions.h"
#include "app/features/till/held_bills_notifier.h"
#include "app/features/till/search/till_search.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_page.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/system/app_lifecycle.h"
#include "platform/channels/method_channel.h"
#include "platform/router/navigator.h"
#include "platform/router/route.h"
#include "platform/router/router.h"
#include "support/customer_display_probe.h"
#include "support/screen_test.h"
#include "till_page_fixture.h"

namespace korvanta::testing {

using ActionsBridge = DisplayRecorder;

// The host's display channel, answering what the test gives; a held call
// waits for release().
class ActionsLauncher {
public:
    // The handler captures this, so the launcher has to live as long as calls can reach the
    // channel. Calls are counted before the wait, which lets a test see that an open has started
    // while it is still held.
    void install(platform::EngineContext& ctx) {
        ctx.channels().setHandler(
            QString::fromLatin1(kCustomerDisplayChannel),
            [this](const platform::MethodCall& call) -> QCoro::Task<platform::ChannelValue> {
                if (call.method == QLatin1String("openSecond")) ++opens;
                if (call.method == QLatin1String("closeSecond")) ++closes;
                if (gate) {
                    // Waits on a local copy, because release() resets the optional right after
                    // completing it and the coroutine must not go on through an emptied gate.
                    platform::Completer<void> wait = *gate;
                    co_await wait;
                }
                // Read after the wait, so a held call returns what the answer is at release, not
                // what it was when the call came in.
                co_return answer;
            });
    }
    // Does nothing without a gate, so TearDown can call it whatever the test did. Later calls pass
    // straight through until a test emplaces a new gate.
    void release() {
        if (gate) gate->complete();
        gate.reset();
    }
    platform::ChannelValue answer;
    std::optional<platform::Completer<void>> gate;
    int opens = 0;
    int closes = 0;
};

// What the fakes of the outside steps answer and saw.
struct ActionsWorld {
    int payPushes = 0;
    // nullopt is what a cancelled editor returns; a list is the order the cashier saved.
    std::optional<QList<TillMenu>> menuAnswer;
    int menuOpens = 0;
    // Runs once, inside the next menu editor call, for changes that must happen while the editor
    // is open.
    std::function<void()> duringMenu;
    CashDrawerResult drawerResult{true, QStringLiteral("เปิดลิ้นชักแล้ว")};
    // Filled from two places, the till controller and the actions' own sound service, in the order
    // they play.
    QList<PosSoundEvent> sounds;
    int calculatorOpens = 0;
    // Set by the test alone: opens and closes counted by the launcher do not change it.
    bool displayOpen = false;
    // The Thai-help dialog's two actions while it is open, and its close.
    std::function<void(qint64)> thaiAmount;
    std::function<void()> thaiNoAmount;
    // Made anew each time the dialog opens; completing it closes the dialog.
    std::optional<platform::Completer<void>> thaiClose;
    // Makes the dialog's task throw once it is closed, instead of ending normally.
    bool thaiFails = false;
};

class TillActionsTest : public ScreenTest {
public:
    static constexpr const char* kStore = "0812345678";

    // Overrides are given when the context is built, and the stores are set on it before anything
    // is registered. Held bills, actions and the page then come in that order, followed by the
    // sign-in and the display recorder. Tests that need other services register them again before
    // open().
    void SetUp() override {
        engine.settle();
        // A copy for the lambdas below, so they hold the shared state itself and not the fixture.
        auto world = world_;
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time, std::vector<platform::Override>{
                             staffPermissionsProvider.overrideWith(
                                 [](platform::Ref&) { return allStaffPermissions(); }),
                             shiftStoreProvider.overrideWith(
                                 [](platform::Ref& ref) -> std::unique_ptr<ShiftStore> {
                                     return std::make_unique<TillPageShiftStore>(ref.engine());
                                 }),
                             tillCartProvider.overrideWith(
                                 [world](platform::Ref& ref) -> std::unique_ptr<TillCart> {
                                     return std::make_unique<TillController>(
                                         ref, TillController::CouponDesk{},
                                         [world](PosSoundEvent e) { world->sounds.append(e); });
                                 }),
                         });
        // The context built above is a new one, so the preferences, the key-value store and the
        // lifecycle have to be put into it again.
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        engine.ctx->set(std::make_shared<AppLifecycle>(AppLifecycle::Manual{}));
        launcher_->install(*engine.ctx);
        ScreenTest::SetUp();
        registerHeldBills(*engine.ctx);
        registerTillActions(*engine.ctx, services());
        registerTillPage(*engine.ctx);
        signIn();
        bridge_->attach(*engine.ctx);
    }

    void TearDown() override {
        // Hung fakes end before the engine does.
        launcher_->release();
        // Still set only if a test left the dialog open or did not reset it, so a test that
        // completes it itself also resets it to avoid a second completion.
        if (world_->thaiClose) world_->thaiClose->complete();
        ScreenTest::TearDown();
    }

    // Each call gives a fresh set of fakes over the same world. A test can change one member and
    // pass the set to registerTillActions.
    TillActionServices services() {
        auto world = world_;
        TillActionServices s;
        // Pushes a real route with an empty page, so covering the till and closing the sheet go
        // through the navigator. The returned task ends only when that route closes, which is when
        // the action's after-pay steps may run.
        s.paySheet = [world](QWidget* context, platform::EngineContext&) {
            ++world->payPushes;
            return awaitRoute(pushPosPage(context, [] {
                auto* page = new QWidget;
                page->setObjectName(QStringLiteral("fake_pay_sheet"));
                return page;
            }));
        };
        s.menuEditor = [world](QWidget*, QList<TillMenu>) {
            ++world->menuOpens;
            return platform::runOwned([world]() -> QCoro::Task<std::optional<QList<TillMenu>>> {
                // The exchange empties the hook before calling it, so a later opening of the
                // editor does not run it again.
                if (world->duringMenu) std::exchange(world->duringMenu, nullptr)();
                co_return world->menuAnswer;
            });
        };
        s.drawer = [world](PrinterDeviceConfig) {
            return platform::runOwned(
                [world]() -> QCoro::Task<CashDrawerResult> { co_return world->drawerResult; });
        };
        s.sound = [world](PosSoundEvent e) { world->sounds.append(e); };
        // Counts the call and ends at once, as if the calculator had been closed immediately.
        s.calculator = [world](QWidget*) {
            ++world->calculatorOpens;
            return done();
        };
        s.thaiHelp = [world](QWidget*, std::function<void(qint64)> onAmount,
                             std::function<void()> onNoAmount) {
            // Kept so that a test can report amounts as if they were typed in the dialog. The
            // completer is made before the task is returned, so it is ready as soon as the action
            // has opened the dialog.
            world->thaiAmount = std::move(onAmount);
            world->thaiNoAmount = std::move(onNoAmount);
            world->thaiClose.emplace();
            // A coroutine lambda's captures live in the lambda object, not in the coroutine frame.
            // Called here as a temporary, it would be gone while the task waits, and reading
            // thaiFails afterwards would go through a dead pointer.
            return platform::runOwned([world]() -> QCoro::Task<void> {
                platform::Completer<void> close = *world->thaiClose;
                co_await close;
                if (world->thaiFails) throw platform::StateError(QStringLiteral("dialog"));
            });
        };
        s.displayIsOpen = [world] {
            return platform::runOwned(
                [world]() -> QCoro::Task<bool> { co_return world->displayOpen; });
        };
        return s;
    }

    // Drops the route's result, since the pay action only needs to know that the sheet has closed.
    // The task is taken by value so that the coroutine keeps it while waiting.
    static QCoro::Task<void> awaitRoute(platform::SharedTask<platform::RouteResult> route) {
        co_await route;
    }
    static QCoro::Task<void> done() { co_return; }

    void signIn(const QString& storeId = QString::fromLatin1(kStore)) {
        signInTillOwner(cells(), storeId);
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    TillController& till() { return tillController(cells()); }
    HeldBills& held() { return cells().notifier(heldBillsProvider); }
    platform::Router& router() { return cells().read(appRouterProvider); }
    platform::Navigator* rootNav() { return router().navigator(); }

    // The till at w x h, active, the search box in scanner mode.
    TillPage* open(int w = 1280, int h = 800) {
        // Made once per test: open() may be called again to bring the till back, and the existing
        // host is kept then.
        if (!notices) {
            notices = new PosNoticeHost(router().navigator());
            placeInWindow(notices);
        }
        showWindow(w, h);
        // Qt gives keyboard focus only within the active window, and key() depends on
        // focusWidget().
        QApplication::setActiveWindow(window.get());
        router().go(QStringLiteral("/till"));
        settle();
        return page();
    }
    // Null when no till page is visible, so use it only after open(). searchText() answers with an
    // empty string in that case.
    TillPage* page() {
        for (TillPage* p : window->findChildren<TillPage*>())
            if (p->isVisible()) return p;
        return nullptr;
    }
    // Each turn is a step of zero milliseconds, so queued work runs while the engine clock stands
    // still. An action that passes through several tasks may need more turns than the default.
    void settle(int turns = 3) {
        for (int i = 0; i < turns; ++i) step(0);
        // As the window system does when a dialog window closes.
        if (window->isVisible() && !QApplication::activeWindow())
            QApplication::setActiveWindow(window.get());
    }

    // A product of the shop's catalog.
    Product product(const QString& id, double price, const QString& barcode = {}) {
        Product p;
        p.id = id;
        p.storeId = QString::fromLatin1(kStore);
        p.name = QStringLiteral("สินค้า ") + id;
        p.price = price;
        if (!barcode.isEmpty()) p.barcodes = {barcode};
        p.stock = 100;
        // The index is bound to the shop before the product goes in. Changing the returned copy
        // does not change the catalog; a test that edits it has to upsert it again.
        CatalogIndex& index = cells().read(catalogIndexProvider);
        index.bindStore(QString::fromLatin1(kStore));
        index.upsert(p);
        return p;
    }
    // Adds the product straight through the controller, without the search box or a barcode, so
    // the scanner's timing is not involved.
    void ring(const QString& id, double price) { till().addProduct(product(id, price)); }

    // One key press to the focused widget, as the keyboard sends it.
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {},
             bool autoRepeat = false) {
        // The window itself gets the key when nothing has focus. Only the press is sent, no
        // release.
        QWidget* target = QApplication::focusWidget();
        if (!target) target = window.get();
        QKeyEvent press(QEvent::KeyPress, k, mods, text, autoRepeat);
        QApplication::sendEvent(target, &press);
        QApplication::processEvents();
    }
    // Digits only: Key_0 to Key_9 are consecutive, so '8' becomes Key_0 + 8, but a letter would
    // land on an unrelated key.
    void typeCode(const QString& code) {
        for (const QChar c : code) key(Qt::Key_0 + (c.unicode() - '0'), Qt::NoModifier, QString(c));
    }

    // Finding the widget is not enough, because a closed page may still be in the tree; its route
    // must also be active.
    bool payOpen() {
        for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("fake_pay_sheet")))
            if (platform::Route* r = platform::Route::of(w); r && r->isActive()) return true;
        return false;
    }
    // Closes whatever route is current, so call it only when a sheet or dialog is known to lie on
    // top of the till.
    void closeTop() {
        if (platform::Route* r = rootNav()->currentRoute()) r->close();
        settle();
    }
    // Empty both before the first open() and when no notice is showing; noticeMs() gives 0 in the
    // same cases.
    QString noticeText() {
        return notices && notices->current() ? notices->current()->text : QString();
    }
    int noticeMs() { return notices && notices->current() ? notices->current()->durationMs : 0; }
    QString searchText() { return page() ? page()->search()->text() : QString(); }

    std::shared_ptr<ActionsBridge> bridge_ = std::make_shared<ActionsBridge>();
    std::shared_ptr<ActionsWorld> world_ = std::make_shared<ActionsWorld>();
    std::shared_ptr<ActionsLauncher> launcher_ = std::make_shared<ActionsLauncher>();
    PosNoticeHost* notices = nullptr;
};

}  // namespace korvanta::testing
