/*
 * Tests the customer display: a second engine with its own window on another screen, opened and
 * closed through a method channel of the main engine. The fixture puts a main engine and an
 * AppDelegate on one shared backing; a channel call on the main engine ends in the delegate, which
 * makes and drops the display's engine and window. Carts travel from the till's bridge to the
 * display's, and a typed phone number travels back. Closing clears the delegate's pointers at once
 * but frees the objects later, so the tests run the event loop before they check lifetimes.
 */
#include "host/customer_display/customer_display_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "app/core/ui/pos_button.h"
#include "app/services/bridge/customer_display_launcher.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/shell/startup/app_engine.h"
#include "host/app_delegate.h"
#include "host/customer_display/customer_display_screen.h"
#include "host/host_plugins.h"
#include "host/main_window.h"
#include "platform/channels/method_channel.h"
#include "platform/prefs/preference_store.h"
#include "support/await_helper.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using platform::ChannelMap;
using platform::ChannelValue;

TEST(CustomerDisplayScreenTest, ChoosesAnotherScreenAndCentresTheWindow) {
    // The screens are compared by address alone, so the addresses of three locals can stand for
    // them without a display.
    int a = 0, b = 0, c = 0;
    const void* A = &a;
    const void* B = &b;
    const void* C = &c;
    struct Case {
        const char* name;
        QList<const void*> screens;
        const void* main;
        std::optional<qsizetype> want;
    };
    // The first screen that differs from the main one is wanted: {A, B, C} with main B gives 0,
    // and {A, B} with main A gives 1. If all entries are the main one, the last is taken, so {A,
    // A, A} gives 2. Fewer than two screens, or a null main, gives no choice.
    const Case cases[] = {
        {"main listed second", {A, B, C}, B, 0},
        {"main listed first", {A, B}, A, 1},
        {"all the main one", {A, A, A}, A, 2},
        {"one screen", {A}, A, std::nullopt},
        {"no main screen", {A, B}, nullptr, std::nullopt},
        {"no screens", {}, A, std::nullopt},
    };
    for (const Case& k : cases)
        EXPECT_EQ(chooseCustomerDisplayScreen(k.screens, k.main), k.want) << k.name;

    // The window is 1280x800 where that fits, centred: x = 1920 + (2560 - 1280) / 2 = 2560 and y =
    // (1440 - 800) / 2 = 320. On the two smaller screens it takes 90% of each side: 900x600 gives
    // 810x540 with margins of 45 and 30, and 1280x800 gives 1152x720 with margins of 64 and 40.
    EXPECT_EQ(customerDisplayWindowRect(QRect(1920, 0, 2560, 1440)), QRect(2560, 320, 1280, 800));
    EXPECT_EQ(customerDisplayWindowRect(QRect(0, 0, 900, 600)), QRect(45, 30, 810, 540));
    EXPECT_EQ(customerDisplayWindowRect(QRect(1920, 0, 1280, 800)), QRect(1984, 40, 1152, 720));
}

// Runs the event loop for ms, or until done answers true.
bool spin(int ms, const std::function<bool()>& done = {}) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before events are handled, so one that already holds returns without
    // running the loop.
    while (t.elapsed() < ms) {
        if (done && done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // One last test after the time is up catches a condition met by the final batch of events.
    // Without a condition the answer is false, so a plain wait ignores it.
    return done && done();
}

// An empty marker whose lifetime follows an engine's: the engine's context holds the lasting
// strong reference, so a weak pointer to it expires when the engine is freed.
struct Probe {};

class CustomerDisplayHostTest : public ::testing::Test {
public:
    void SetUp() override {
        delegate = std::make_unique<AppDelegate>(fx.backing);
        // The delegate's own factory is copied out first, because the wrapper replaces it and
        // would otherwise call itself.
        const auto real = delegate->engineFactory;
        delegate->engineFactory = [this, real] {
            ++enginesMade;
            std::unique_ptr<AppEngine> engine = real();
            auto probe = std::make_shared<Probe>();
            engine->ctx().set(probe);
            // Kept weak, so that watching the engine doesn't keep the marker alive. Each new
            // engine overwrites it; a test that opens twice must copy it first.
            lastEngineProbe = probe;
            return engine;
        };
        // The offscreen platform here lists the two screens of the
        // configuration; the first holds the till.
        delegate->screenLister = [] {
            ScreenList l;
            l.screens = QGuiApplication::screens();
            // value(0) answers null on an empty list, which counts as having no main screen, where
            // indexing would assert.
            l.main = l.screens.value(0);
            return l;
        };
        registerHostPlugins(main);
        registerCustomerDisplayChannel(main);
    }
    void TearDown() override {
        // The close has to come before the reset, since the channel answers with an error once the
        // delegate is gone. A test may have dropped the delegate itself, hence the check.
        if (delegate) call("closeSecond");
        spin(20);
        delegate.reset();
        spin(20);
    }

    // Waits for the channel's answer; a failed call comes out as an exception, which the failure
    // test relies on.
    ChannelValue call(const char* method, ChannelValue args = {}) {
        return await(main.ctx().channels().invoke(QString::fromLatin1(kCustomerDisplayChannel),
                                                  QString::fromLatin1(method), std::move(args)));
    }
    AppEngine* display() { return delegate->customerEngine.get(); }

    // Declared first so that it is destroyed last: the main engine and the delegate are both built
    // on its backing.
    testing::EngineFixture fx;
    AppEngine main{fx.backing, QStringLiteral("main")};
    std::unique_ptr<AppDelegate> delegate;
    int enginesMade = 0;
    std::weak_ptr<Probe> lastEngineProbe;
};

TEST_F(CustomerDisplayHostTest, OpensOnTheSecondScreenOnceAndClosesFreeingTheEngine) {
    // The expected screen name and window position below depend on this two-screen setup.
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the test's screen configuration";
    const ChannelValue opened = call("openSecond");
    EXPECT_TRUE(opened[QStringLiteral("ok")].toBool()) << opened.debugText().toStdString();
    EXPECT_EQ(opened[QStringLiteral("message")].toText(), "เปิดจอลูกค้าแล้วบน HDMI-2");
    EXPECT_EQ(opened[QStringLiteral("mode")].toText(), "desktop_window");
    ASSERT_TRUE(display());
    EXPECT_EQ(display()->ctx().name(), "korvanta.customer_display");
    ASSERT_TRUE(delegate->customerWindow);
    EXPECT_EQ(delegate->customerWindow->windowTitle(), "จอลูกค้า · KORVANTA");
    EXPECT_EQ(delegate->customerWindow->geometry(), QRect(1984, 40, 1152, 720));
    EXPECT_TRUE(call("isSecondOpen").toBool());

    // Plug-ins on both engines: the display reads what the main one wrote,
    // and answers the notifications channel; the ID card is the main's only.
    ASSERT_TRUE(await((*main.ctx().find<platform::PreferenceStore>())
                          .setString(QStringLiteral("probe_key"), QStringLiteral("from main"))));
    auto& displayPrefs = (*display()->ctx().find<platform::PreferenceStore>());
    // The value was written through the other engine's store, so this one reloads before reading
    // it.
    await(displayPrefs.reload());
    EXPECT_EQ(displayPrefs.getString(QStringLiteral("probe_key")).value_or(QString()), "from main");
    EXPECT_TRUE(
        display()->ctx().channels().hasHandler(QStringLiteral("korvanta/system_notifications")));
    EXPECT_FALSE(display()->ctx().channels().hasHandler(QStringLiteral("korvanta/thai_id_card")));

    const ChannelValue again = call("openSecond");
    EXPECT_EQ(again[QStringLiteral("reason")].toText(), "already_open");
    EXPECT_EQ(enginesMade, 1);

    // The user closes the window.
    QPointer<QWidget> window = delegate->customerWindow;
    // Copied now, because the second opening below points lastEngineProbe at a new engine.
    std::weak_ptr<Probe> probe = lastEngineProbe;
    ASSERT_FALSE(probe.expired());
    QPointer<QObject> root = static_cast<CustomerDisplayWindow*>(window.data())->content();
    window->close();
    // The display counts as closed as soon as close() returns, while the window, its content and
    // the engine may go a little later, which is why the next wait allows 200 ms.
    EXPECT_FALSE(call("isSecondOpen").toBool());
    EXPECT_FALSE(display());
    EXPECT_TRUE(spin(200, [&] { return root.isNull() && window.isNull() && probe.expired(); }));

    EXPECT_TRUE(call("openSecond")[QStringLiteral("ok")].toBool());
    EXPECT_EQ(enginesMade, 2);
    const ChannelValue closed = call("closeSecond");
    // The whole map is compared, so an extra key in the answer would fail too.
    EXPECT_EQ(closed, ChannelValue(ChannelMap{
                          {"ok", true}, {"message", "ปิดจอลูกค้าแล้ว"}, {"reason", "closed"}}));
    EXPECT_FALSE(delegate->customerWindow);
    // Closing with nothing open gives the same reason as a real close.
    EXPECT_EQ(call("closeSecond")[QStringLiteral("reason")].toText(), "closed");
}

TEST_F(CustomerDisplayHostTest, TwoOpeningsInFlightStartOneEngine) {
    std::optional<ChannelValue> first, second;
    // The lambda captures nothing and takes its pointers as parameters: parameters are copied into
    // the coroutine's frame, while captures would die with the temporary lambda at its first
    // suspension.
    platform::detach(
        [](CustomerDisplayHostTest* t, std::optional<ChannelValue>* out) -> QCoro::Task<void> {
            *out = co_await t->main.ctx().channels().invoke(
                QString::fromLatin1(kCustomerDisplayChannel), QStringLiteral("openSecond"));
        }(this, &first),
        QStringLiteral("test"));
    // Sent before the first answer is awaited; it must be refused as already open and not start a
    // second engine.
    second = call("openSecond");
    spin(2000, [&] { return first.has_value(); });
    ASSERT_TRUE(first);
    EXPECT_EQ(enginesMade, 1);
    EXPECT_EQ((*second)[QStringLiteral("reason")].toText(), "already_open");
}

TEST_F(CustomerDisplayHostTest, ACartPushedInTheTillReachesTheDisplayBeforeItsPoll) {
    ASSERT_TRUE(call("openSecond")[QStringLiteral("ok")].toBool());
    auto& shown = display()->ctx().providers().read(customerDisplayBridgeProvider);
    spin(600);  // past the first pull
    // Taken after the first pull has settled, so a higher count later means a read made since the
    // push.
    const int readsBefore = shown.readsStarted();
    CustomerDisplaySnapshot cart;
    cart.mode = CustomerDisplayMode::cart;
    CustomerDisplayLine line;
    line.name = QStringLiteral("น้ำดื่ม");
    line.qty = 2;
    line.listPrice = 10;
    cart.lines = {line};
    main.ctx().providers().read(customerDisplayBridgeProvider).pushLean(cart);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(spin(700, [&] { return shown.current().lines.size() == 1; }));
    EXPECT_LT(t.elapsed(), 700);
    EXPECT_GT(shown.readsStarted(), readsBefore);
    EXPECT_EQ(shown.current().lines.value(0).name, "น้ำดื่ม");

    // For review: the window as the customer sees it (kept where
    // KORVANTA_SHOT_DIR names a folder).
    spin(100);
    // Removed with the picture at the end of the test, so it must live until the save below.
    QTemporaryDir scratch;
    const QString dir = qEnvironmentVariable("KORVANTA_SHOT_DIR", scratch.path());
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(QStringLiteral("customer_display_window.png"));
    EXPECT_TRUE(delegate->customerWindow->grab().save(file));
}

TEST_F(CustomerDisplayHostTest, ThePhonePadsNumberReachesTheTill) {
    ASSERT_TRUE(call("openSecond")[QStringLiteral("ok")].toBool());
    LocalCustomerDisplayBridge& till = main.ctx().providers().read(customerDisplayBridgeProvider);
    CustomerDisplaySnapshot ask;
    ask.mode = CustomerDisplayMode::memberPhone;
    till.pushLean(ask);
    QWidget* window = delegate->customerWindow;
    // Looks the button up afresh on each use and answers null until the pad is on screen, which
    // the wait below uses as its signal.
    const auto key = [&](const QString& k) {
        return window->findChild<PosButton*>(QStringLiteral("phone-key-") + k);
    };
    ASSERT_TRUE(spin(2000, [&] { return key(QStringLiteral("ตกลง")) != nullptr; }));
    for (const QChar c : QStringLiteral("0812345678")) {
        ASSERT_TRUE(key(QString(c))) << QString(c).toStdString();
        key(QString(c))->click();
        spin(5);
    }
    key(QStringLiteral("ตกลง"))->click();
    std::optional<QString> phone;
    // The wait stops at the first reply; asking again would overwrite phone with the next answer.
    spin(2000, [&] {
        phone = await(till.consumeMemberPhoneReply());
        return phone.has_value();
    });
    EXPECT_EQ(phone.value_or(QString()), "0812345678");
}

TEST_F(CustomerDisplayHostTest, OtherMethodsAndTheFailures) {
    // No window: the value is stored, nothing is sent.
    EXPECT_TRUE(call("notifyUpdate", ChannelMap{{"key", "k1"}, {"value", "v1"}}).isNull());
    auto& prefs = (*main.ctx().find<platform::PreferenceStore>());
    EXPECT_EQ(prefs.getString(QStringLiteral("k1")).value_or(QString()), "v1");
    // An empty key, or a value that is not text, is ignored without an error, so k1 still holds v1
    // afterwards.
    EXPECT_TRUE(call("notifyUpdate", ChannelMap{{"key", ""}, {"value", "v2"}}).isNull());
    EXPECT_TRUE(call("notifyUpdate", ChannelMap{{"key", "k1"}, {"value", 3}}).isNull());
    EXPECT_EQ(prefs.getString(QStringLiteral("k1")).value_or(QString()), "v1");
    EXPECT_EQ(call("canOverlay"), ChannelValue(true));
    EXPECT_TRUE(call("requestOverlay").isNull());
    // With the delegate present an unknown method counts as missing; without it, the same name
    // below fails with no_delegate, so the delegate is checked before the method.
    EXPECT_THROW(call("nothing"), platform::MissingPluginError);

    // One screen: no window, no engine left.
    delegate->screenLister = [] {
        ScreenList l;
        l.screens = {QGuiApplication::primaryScreen()};
        l.main = l.screens.value(0);
        return l;
    };
    const ChannelValue one = call("openSecond");
    EXPECT_EQ(one[QStringLiteral("reason")].toText(), "no_secondary");
    EXPECT_EQ(one[QStringLiteral("displayCount")].toInt(), 1);
    EXPECT_FALSE(display());
    EXPECT_FALSE(delegate->customerSyncChannel);

    // An engine that does not start.
    delegate->engineFactory = []() -> std::unique_ptr<AppEngine> {
        throw std::runtime_error("no engine");
    };
    // The screen list still has one screen, yet the reason is engine_failed and not no_secondary:
    // the engine is started before a screen is chosen.
    const ChannelValue failed = call("openSecond");
    EXPECT_EQ(failed[QStringLiteral("reason")].toText(), "engine_failed");
    EXPECT_EQ(failed[QStringLiteral("message")].toText(), "เปิดจอลูกค้าบนเครื่องนี้ไม่สำเร็จ");

    // Without the delegate every method fails the same way.
    delegate.reset();
    for (const char* m : {"openSecond", "isSecondOpen", "canOverlay", "nothing"}) {
        try {
            call(m);
            ADD_FAILURE() << m;
        } catch (const platform::PlatformError& e) {
            EXPECT_EQ(e.code(), "no_delegate") << m;
            EXPECT_EQ(e.message(), "AppDelegate missing") << m;
        }
    }
}

}  // namespace
}  // namespace korvanta

namespace korvanta {
namespace {

TEST_F(CustomerDisplayHostTest, ClosingTheMainWindowEndsTheProgramAndItsDisplay) {
    int quits = 0;
    // Replaces the real quit, so the test program keeps running and the requests can be counted.
    delegate->quit = [&] { ++quits; };
    MainWindow window(QSize(640, 480));
    delegate->mainWindow = &window;
    window.show();
    ASSERT_TRUE(call("openSecond")[QStringLiteral("ok")].toBool());

    // The customer window alone closing leaves the till running.
    delegate->customerWindow->close();
    // Gives a delayed quit time to show up before the count is checked.
    spin(50);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(quits, 0);

    ASSERT_TRUE(call("openSecond")[QStringLiteral("ok")].toBool());
    QPointer<QWidget> customer = delegate->customerWindow;
    std::weak_ptr<Probe> probe = lastEngineProbe;
    // The display's window and engine pointers must be clear when close() returns; freeing them
    // and asking to quit may take a few more turns of the event loop.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(delegate->customerWindow);
    EXPECT_FALSE(display());
    EXPECT_TRUE(spin(200, [&] { return customer.isNull() && probe.expired() && quits == 1; }));
    EXPECT_EQ(quits, 1);
}

// A scanner types into the active window: the display never asks to be it.
TEST_F(CustomerDisplayHostTest, TheDisplayIsShownWithoutTakingTheKeyboard) {
    ASSERT_TRUE(call("openSecond")[QStringLiteral("ok")].toBool());
    ASSERT_TRUE(delegate->customerWindow);
    EXPECT_TRUE(delegate->customerWindow->isVisible());
    EXPECT_TRUE(delegate->customerWindow->testAttribute(Qt::WA_ShowWithoutActivating));
    // Opening again while minimised still answers already_open, but brings the window back, and it
    // must keep the attribute that stops it from taking focus.
    delegate->customerWindow->showMinimized();
    EXPECT_EQ(call("openSecond")[QStringLiteral("reason")].toText(), "already_open");
    EXPECT_FALSE(delegate->customerWindow->isMinimized());
    EXPECT_TRUE(delegate->customerWindow->testAttribute(Qt::WA_ShowWithoutActivating));
}

}  // namespace
}  // namespace korvanta
