// The customer-display bridge between two engines of one process: snapshots
// from the till to the display, the customer's replies back, and the till
// engine's reactions to the shop.

#include "app/services/bridge/local_customer_display_bridge.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "platform/async/async.h"
#include "platform/channels/method_channel.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {
namespace {

// Each direction has one slot: a new text replaces the last one under its key, and separate keys
// keep replies from overwriting snapshots.
const QString kSnapshot = QString::fromLatin1(kCustomerDisplayKey);
const QString kReply = QString::fromLatin1(kCustomerDisplayReplyKey);

// One line of quantity 1 whose amount equals the total hint, so a different total or name is
// enough to tell two snapshots apart.
CustomerDisplaySnapshot cartOf(double total, const QString& name = QStringLiteral("น้ำ")) {
    CustomerDisplaySnapshot s;
    s.mode = CustomerDisplayMode::cart;
    s.lines = {{name, 1, total, std::nullopt}};
    s.totalHint = total;
    return s;
}

// Carries nothing but the mode. The reply tests push it to stand for the till asking the customer
// for something.
CustomerDisplaySnapshot modeOf(CustomerDisplayMode mode) {
    CustomerDisplaySnapshot s;
    s.mode = mode;
    return s;
}

// A till engine and a display engine on one preference file, their clocks
// moved together.
class BridgeTest : public ::testing::Test {
protected:
    EngineFixture till;
    // Built from the till's fixture, so it has to be declared after it: members are constructed in
    // order of declaration and destroyed in reverse.
    EngineFixture display{till, "display"};
    QList<CustomerDisplaySnapshot> tillShown, displayShown;

    // The display is marked before its bridge is read for the first time, because the two roles
    // differ: only the till's bridge follows the shop. The last settle() lets the start-up work
    // end, so that a test begins with both engines quiet.
    void SetUp() override {
        markCustomerDisplayEngine(*display.ctx);
        QObject::connect(&tillBridge(), &LocalCustomerDisplayBridge::snapshotReceived,
                         [this](const CustomerDisplaySnapshot& s) { tillShown.append(s); });
        QObject::connect(&displayBridge(), &LocalCustomerDisplayBridge::snapshotReceived,
                         [this](const CustomerDisplaySnapshot& s) { displayShown.append(s); });
        settle();
    }
    // Lets work still under way finish while both engines and the test's lists exist.
    void TearDown() override { settle(); }

    LocalCustomerDisplayBridge& tillBridge() {
        return till.ctx->providers().read(customerDisplayBridgeProvider);
    }
    LocalCustomerDisplayBridge& displayBridge() {
        return display.ctx->providers().read(customerDisplayBridgeProvider);
    }
    // Work in one engine can queue work in the other, as a host that makes the display pull does,
    // so one pass over both is not enough. The three rounds are a fixed bound; a longer chain
    // between the engines would need more.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            till.settle();
            display.settle();
        }
    }
    // Moves both clocks in steps of 10 ms and settles after each, so neither engine runs ahead of
    // the other by more than a step. Time is rounded up to whole steps: 25 would move the clocks
    // by 30 ms.
    void advance(qint64 ms) {
        for (qint64 done = 0; done < ms; done += 10) {
            till.time.advance(10);
            display.time.advance(10);
            settle();
        }
    }
    template <typename T>
    T onTill(QCoro::Task<T> task) {
        return till.run(std::move(task), 0);
    }
    template <typename T>
    T onDisplay(QCoro::Task<T> task) {
        return display.run(std::move(task), 0);
    }
    // Writes raw text past the checks of the submit methods, so a test can show what the till does
    // with a reply the display would not have written. A failing ASSERT here leaves only this
    // helper, not the calling test.
    void storeReply(const QString& text) {
        ASSERT_TRUE(onDisplay(display.prefs->setString(kReply, text)));
    }
    // The till removes replies through its own view of the preferences, so the display's view is
    // reloaded first; without that it could still show a reply already taken.
    std::optional<QString> storedReply() {
        onDisplay(display.prefs->reload());
        return display.prefs->getString(kReply);
    }
    // Milliseconds, the unit of the ts field in the replies that the tests write by hand.
    qint64 nowMs() const { return till.time.nowUtc().micros() / 1000; }
};

// ---- snapshots ----------------------------------------------------------------

TEST_F(BridgeTest, APushReachesTheOtherEngineByPollingAlone) {
    // No host handler is set in this test, so the display can learn of the push only by reading
    // the shared preferences at its next poll.
    const CustomerDisplaySnapshot cart = cartOf(30);
    tillBridge().pushLean(cart);
    // Shown at once in the pushing engine, before anything is stored.
    ASSERT_EQ(tillShown.size(), 1);
    EXPECT_EQ(tillBridge().current(), cart);
    EXPECT_TRUE(displayShown.isEmpty());

    advance(kCustomerDisplayPollMs);
    ASSERT_EQ(displayShown.size(), 1);
    EXPECT_EQ(displayBridge().current(), cart);
    // The till reads its own text back and leaves it alone.
    EXPECT_EQ(tillShown.size(), 1);
    EXPECT_EQ(tillBridge().decodes(), 0);

    // Equal text is not decoded again, however often it is polled.
    const int decodes = displayBridge().decodes();
    advance(3 * kCustomerDisplayPollMs);
    EXPECT_EQ(displayBridge().decodes(), decodes);
    EXPECT_EQ(displayShown.size(), 1);

    // The same snapshot pushed again is a new text: the display shows it again.
    tillBridge().pushLean(cart);
    advance(kCustomerDisplayPollMs);
    // The count rises although the snapshot equals the one already showing: what is skipped is an
    // equal stored text, not an equal snapshot.
    EXPECT_EQ(displayShown.size(), 2);

    // A bridge of the next run starts with what was stored.
    EngineFixture next(till, "next");
    LocalCustomerDisplayBridge& later = next.ctx->providers().read(customerDisplayBridgeProvider);
    // No advance() follows, so the snapshot comes from the read a bridge makes when it starts, not
    // from a later poll.
    next.settle();
    EXPECT_EQ(later.current(), cart);
}

// The push takes two ways: the notify call, through which the host stores the text and makes the
// display pull, and the till's own write. The test holds the second back to show that the first is
// enough.
TEST_F(BridgeTest, TheHostsPullShowsItBeforeTheTillsOwnWriteEnds) {
    // The host stores what it is told on its own view and asks the display
    // to pull, as the desktop host does.
    auto host = std::make_shared<platform::PreferenceStore>(till.backing);
    platform::EngineContext* displayCtx = display.ctx.get();
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine's frame.
    // The handler must therefore stay registered until its last co_await has ended.
    till.ctx->channels().setMethodHandler(
        QString::fromLatin1(kCustomerDisplayChannel), QStringLiteral("notifyUpdate"),
        [host,
         displayCtx](const platform::MethodCall& call) -> QCoro::Task<platform::ChannelValue> {
            co_await host->setString(call.arguments[QStringLiteral("key")].toText(),
                                     call.arguments[QStringLiteral("value")].toText());
            // The pull has to come after the write; the other way round the display would read the
            // slot before the new text is in it.
            co_await displayCtx->channels().invoke(QString::fromLatin1(kCustomerDisplaySyncChannel),
                                                   QStringLiteral("pull"));
            co_return platform::ChannelValue();
        });
    int replySignals = 0;
    QObject::connect(&displayBridge().replySignals(), &platform::ChangeNotifier::changed,
                     [&] { ++replySignals; });
    // The till's own write waits behind other work on its write chain.
    platform::Completer<void> gate;
    // The fence runs its tasks one after another, so a task that waits for the gate holds back
    // whatever is queued behind it. It must be queued before the push, or the till's write would
    // go first.
    platform::detach(till.ctx->get<AccountDeletionLocalFence>().serialized(
                         [gate]() -> QCoro::Task<void> { co_await gate; }),
                     QStringLiteral("test gate"));

    const CustomerDisplaySnapshot cart = cartOf(45);
    tillBridge().pushLean(cart);
    settle();
    ASSERT_EQ(displayShown.size(), 1);
    EXPECT_EQ(displayShown[0], cart);
    // A pull makes the display signal its reply listeners as well as read the snapshot.
    EXPECT_EQ(replySignals, 1);
    EXPECT_FALSE(till.prefs->containsKey(kSnapshot)) << "the till's own write has not run yet";
    gate.complete();
    settle();
    // Once the gate opens, the till stores the same text the host stored. The display therefore
    // has nothing new to show and its count stays at 1.
    EXPECT_EQ(till.prefs->getString(kSnapshot), host->getString(kSnapshot));
    EXPECT_EQ(displayShown.size(), 1);
}

TEST_F(BridgeTest, ReadsRunOneAtATimeAndNeverShowTheTillsOwnOlderText) {
    // Three asks during one read give exactly one more read.
    const int before = tillBridge().readsStarted();
    tillBridge().pull();
    tillBridge().pull();
    tillBridge().pull();
    tillBridge().pull();
    // The first pull starts a read, and the other three fall together into a single follow-up that
    // starts only when that read is done: before + 1 here, before + 2 after settling.
    EXPECT_EQ(tillBridge().readsStarted(), before + 1);
    settle();
    EXPECT_EQ(tillBridge().readsStarted(), before + 2);

    // The display engine writes X (its member-join card closing); the till
    // applies it at its next read.
    const CustomerDisplaySnapshot x = cartOf(10, QStringLiteral("x"));
    displayBridge().pushLean(x);
    settle();
    // A read starts, then the till pushes Y while it is on its way: the
    // read must not put X back over Y, neither now nor after Y is stored.
    tillBridge().pull();
    const CustomerDisplaySnapshot y = cartOf(20, QStringLiteral("y"));
    // The read under way may come back with the text of X, which is older than this push, so its
    // result must be dropped. X was stored without a poll in between, so the till has not shown it
    // yet, and Y must be the only entry in tillShown.
    tillBridge().pushLean(y);
    settle();
    advance(2 * kCustomerDisplayPollMs);
    EXPECT_EQ(tillBridge().current(), y);
    ASSERT_EQ(tillShown.size(), 1);
    EXPECT_EQ(tillShown[0], y);
    EXPECT_EQ(displayBridge().current(), y);
}

TEST_F(BridgeTest, AnUnreadableTextIsLoggedEachPollAndTheLastGoodOneStays) {
    const CustomerDisplaySnapshot cart = cartOf(12);
    tillBridge().pushLean(cart);
    advance(kCustomerDisplayPollMs);
    ASSERT_EQ(displayBridge().current(), cart);

    // Starts after the good push, so the counts below cover only the bad texts and the refused
    // write.
    platform::LogCapture log;
    // An object whose lines value is not a list, so decoding fails. The text [1] further down is
    // valid JSON but no object, and that case is passed over before any decoding error can arise.
    ASSERT_TRUE(onTill(till.prefs->setString(kSnapshot, QStringLiteral(R"({"lines":"x"})"))));
    advance(2 * kCustomerDisplayPollMs);
    // Two polls in each engine, each logged.
    EXPECT_EQ(log.count(QStringLiteral("customer display pull failed: ")), 4);
    EXPECT_EQ(displayBridge().current(), cart);

    // Text that is not an object is skipped without a word.
    log.clear();
    ASSERT_TRUE(onTill(till.prefs->setString(kSnapshot, QStringLiteral("[1]"))));
    advance(kCustomerDisplayPollMs);
    EXPECT_EQ(log.count(QStringLiteral("customer display")), 0);
    EXPECT_EQ(displayBridge().current(), cart);

    // A refused write is logged and the push still shows.
    till.prefs->faults().refuseWrites(kSnapshot);
    // The push sets the current snapshot before it writes, and a failed write does not take it
    // back. The till shows 99 while the preferences still hold the earlier text.
    tillBridge().pushLean(cartOf(99));
    settle();
    EXPECT_EQ(log.count(QStringLiteral("customer display persist failed: ")), 1);
    EXPECT_EQ(tillBridge().current(), cartOf(99));
}

// Disposing ends the till's polling, seen in the unchanged read counter, and turns a later push
// into nothing. The display still polls, so its empty list shows that the push was not stored
// either.
TEST_F(BridgeTest, AfterDisposeAPushNeitherShowsNorFails) {
    tillBridge().dispose();
    const int reads = tillBridge().readsStarted();
    tillBridge().pushLean(cartOf(5));
    advance(2 * kCustomerDisplayPollMs);
    EXPECT_TRUE(tillShown.isEmpty());
    EXPECT_EQ(tillBridge().readsStarted(), reads);
    EXPECT_TRUE(displayShown.isEmpty());
}

TEST_F(BridgeTest, TheTillFollowsTheShopAndTheDisplayDoesNot) {
    // Makes a new object on each call, so signing in to the same shop again gives a different
    // pointer with the same store id. The bridge has to go by the id, or the cart would be
    // cleared.
    const auto session = [](const QString& id) {
        StoreSession s;
        s.storeId = id;
        return std::make_shared<const StoreSession>(s);
    };
    const auto shop = [](const QString& id, const QString& name) {
        ShopSettings s;
        s.storeId = id;
        s.shopName = name;
        return s;
    };
    platform::ProviderContainer& cells = till.ctx->providers();
    cells.set(sessionProvider, session(QStringLiteral("shop_a")));
    cells.set(shopSettingsProvider, shop(QStringLiteral("shop_a"), QStringLiteral("ร้านเอ")));
    tillBridge().pushLean(cartOf(20));

    // A rename while the cart shows keeps the cart.
    ShopSettings renamed = shop(QStringLiteral("shop_a"), QStringLiteral("ร้านเอใหม่"));
    renamed.setLogo(QByteArray("png"));
    cells.set(shopSettingsProvider, renamed);
    // No settle() comes between setting the cell and these checks: the bridge reacts while the
    // cell is being set.
    EXPECT_EQ(tillBridge().current().mode, CustomerDisplayMode::cart);
    EXPECT_EQ(tillBridge().current().totalHint, 20);
    EXPECT_EQ(tillBridge().current().shopName, QStringLiteral("ร้านเอใหม่"));
    // Base64 of the three bytes of png, which fill exactly four characters and need no padding.
    EXPECT_EQ(tillBridge().current().shopLogoB64, QStringLiteral("cG5n"));
    // The same shop signing in again leaves the display alone.
    cells.set(sessionProvider, session(QStringLiteral("shop_a")));
    EXPECT_EQ(tillBridge().current().mode, CustomerDisplayMode::cart);
    cells.set(sessionProvider, SessionPtr());
    // Signing out clears the shop name and logo along with the cart, as the whole snapshot equals
    // the idle one.
    EXPECT_EQ(tillBridge().current(), CustomerDisplaySnapshot::idle());
    tillBridge().pushLean(cartOf(20));
    cells.set(shopSettingsProvider, shop(QStringLiteral("shop_b"), QStringLiteral("ร้านบี")));
    // Settings with another store id drop the cart and show the new shop's name, whereas the
    // rename above, with the same id, kept the cart.
    EXPECT_EQ(tillBridge().current().mode, CustomerDisplayMode::idle);
    EXPECT_EQ(tillBridge().current().shopName, QStringLiteral("ร้านบี"));

    // The display engine pushes nothing of its own accord.
    platform::ProviderContainer& shown = display.ctx->providers();
    shown.set(sessionProvider, session(QStringLiteral("shop_c")));
    shown.set(shopSettingsProvider, shop(QStringLiteral("shop_c"), QStringLiteral("ร้านซี")));
    settle();
    // The clocks do not move in this test, so the display has not polled the till's pushes. An
    // entry here could only be the display's own.
    EXPECT_TRUE(displayShown.isEmpty());
}

// A missing handler is normal in an engine without a host and stays out of the log; a handler that
// throws is a real failure and is logged. In neither case does the error reach the caller of
// pushLean.
TEST_F(BridgeTest, HostChannelsFailQuietlyOnlyWhereNoHostServes) {
    platform::LogCapture log;
    // The display engine has no host handler: its notify is dropped unlogged.
    displayBridge().pushLean(cartOf(1));
    settle();
    EXPECT_EQ(log.count(QStringLiteral("notifyCustomerDisplayWrite failed: ")), 0);
    // A host that fails is logged; the write still happens.
    till.ctx->channels().setMethodHandler(
        QString::fromLatin1(kCustomerDisplayChannel), QStringLiteral("notifyUpdate"),
        [](const platform::MethodCall&) -> platform::ChannelValue {
            throw platform::PlatformError(QStringLiteral("unavailable"), QStringLiteral("gone"));
        });
    tillBridge().pushLean(cartOf(2));
    settle();
    EXPECT_EQ(log.count(QStringLiteral("notifyCustomerDisplayWrite failed: ")), 1);
    // The notify and the write do not depend on each other: the text is stored although the host
    // failed.
    EXPECT_TRUE(till.prefs->containsKey(kSnapshot));

    // The sync channel: "pull" and "notify" read and signal on a later
    // turn, other methods do nothing.
    int signals = 0;
    QObject::connect(&displayBridge().replySignals(), &platform::ChangeNotifier::changed,
                     [&] { ++signals; });
    const auto call = [&](const char* method) {
        onDisplay(display.ctx->channels().invoke(QString::fromLatin1(kCustomerDisplaySyncChannel),
                                                 QString::fromLatin1(method)));
    };
    // settle() does not move the clock, so no poll can raise this counter and a change comes from
    // the channel call alone.
    const int reads = displayBridge().readsStarted();
    call("resize");
    settle();
    EXPECT_EQ(displayBridge().readsStarted(), reads);
    EXPECT_EQ(signals, 0);
    call("notify");
    EXPECT_EQ(displayBridge().readsStarted(), reads + 1);
    settle();
    EXPECT_EQ(signals, 1);
    // A later listener replaces the bridge's.
    int other = 0;
    listenExternalCustomerDisplayWrites(*display.ctx, [&] { ++other; });
    call("pull");
    settle();
    EXPECT_EQ(other, 1);
    // The replaced listener no longer runs, so a pull on this channel reaches the new callback but
    // makes the bridge read nothing.
    EXPECT_EQ(displayBridge().readsStarted(), reads + 1);
}

// ---- replies --------------------------------------------------------------------

TEST(TransferAmountSatang, DigitsAndUpToTwoDecimals) {
    // The result is in hundredths. A single decimal counts as tens of them, so 12.5 gives 1200 +
    // 50 = 1250 and 12.05 gives 1205. Nine digits before the point pass and ten do not. Zero,
    // separators, spaces, a bare trailing point and Thai digits are refused rather than corrected.
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {"12.5", 1250},
        {"12.05", 1205},
        {"1", 100},
        {"999999999.99", 99999999999},
        {"0.00", std::nullopt},
        {"0", std::nullopt},
        {"1,000", std::nullopt},
        {"1.234", std::nullopt},
        {" 12", std::nullopt},
        {"1234567890", std::nullopt},
        {"๑๒", std::nullopt},
        {"", std::nullopt},
        {"12.", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(transferAmountSatang(QString::fromUtf8(text)), want) << text;
}

TEST_F(BridgeTest, RepliesAreCheckedWhenWrittenAndWhenTaken) {
    // The till has asked for each kind of reply.
    tillBridge().pushLean(modeOf(CustomerDisplayMode::memberPhone));
    tillBridge().pushLean(modeOf(CustomerDisplayMode::serviceConsent));
    tillBridge().pushLean(modeOf(CustomerDisplayMode::serviceTopup));
    settle();
    // No advance() runs between the asks and this stamp, so the replies below also show that one
    // stamped at the time of its ask counts as fresh.
    const QString ts = QString::number(nowMs());
    // act puts a reply in the slot, the loop settles both engines, and check then takes or
    // inspects it. Several cases also check inside act, where the answer of the submit call is the
    // point.
    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"8 phone digits are not written",
         [&] { onDisplay(displayBridge().submitMemberPhone(QStringLiteral("081-234-5"))); },
         [&] { EXPECT_FALSE(storedReply()); }},
        {"6 digits and a dash are not taken and stay",
         [&] { storeReply(R"({"type":"memberPhone","phone":"123-456","ts":)" + ts + "}"); },
         [&] {
             // A phone reply that fails the check is left in the slot, so an empty answer from
             // this consumer does not mean the slot is empty.
             EXPECT_FALSE(onTill(tillBridge().consumeMemberPhoneReply()));
             EXPECT_TRUE(storedReply());
         }},
        {"a consent waits for its own consumer",
         [&] { onDisplay(displayBridge().submitConsentReply(true)); },
         [&] {
             // Each consumer leaves a reply of another type where it is, so the till may ask them
             // in turn without losing one. Only the matching consumer removes it.
             EXPECT_FALSE(onTill(tillBridge().consumeMemberPhoneReply()));
             EXPECT_FALSE(onTill(tillBridge().consumeTopupReply()));
             EXPECT_EQ(onTill(tillBridge().consumeConsentReply()), true);
             EXPECT_FALSE(storedReply());
         }},
        {"accepted as text is taken as a no",
         [&] { storeReply(R"({"type":"consent","accepted":"yes","ts":)" + ts + "}"); },
         [&] {
             // The answer holds false, which differs from no answer at all: the customer has
             // replied and the reply is used up. Only a JSON true counts as consent.
             EXPECT_EQ(onTill(tillBridge().consumeConsentReply()), false);
             EXPECT_FALSE(storedReply());
         }},
        {"a top-up amount as padded text",
         [&] {
             storeReply(
                 R"({"type":"topup","network":" AIS ","phone":"081-234-5678","amount":" 50 ","ts":)" +
                 ts + "}");
         },
         [&] {
             // The till cleans the values again when it reads: the network is trimmed, the phone
             // reduced to digits and the text amount turned into a number.
             EXPECT_EQ(onTill(tillBridge().consumeTopupReply()),
                       (CustomerDisplayTopupReply{QStringLiteral("AIS"),
                                                  QStringLiteral("0812345678"), 50}));
         }},
        {"a top-up of 0 stays",
         [&] {
             storeReply(R"({"type":"topup","network":"AIS","phone":"0812345678","amount":0,"ts":)" +
                        ts + "}");
         },
         [&] {
             EXPECT_FALSE(onTill(tillBridge().consumeTopupReply()));
             EXPECT_TRUE(storedReply());
         }},
        {"a top-up with a phone that is not text stays",
         [&] {
             // A JSON number cannot carry the leading zero of a phone number, so a phone that is
             // not text is refused instead of being converted.
             storeReply(R"({"type":"topup","network":"AIS","phone":812345678,"amount":5,"ts":)" +
                        ts + "}");
         },
         [&] {
             EXPECT_FALSE(onTill(tillBridge().consumeTopupReply()));
             EXPECT_TRUE(storedReply());
         }},
        {"a top-up written and taken",
         [&] {
             onDisplay(displayBridge().submitTopupReply(QStringLiteral(" TRUE "),
                                                        QStringLiteral("08 1234 5678"), 100));
         },
         [&] {
             EXPECT_EQ(onTill(tillBridge().consumeTopupReply()),
                       (CustomerDisplayTopupReply{QStringLiteral("TRUE"),
                                                  QStringLiteral("0812345678"), 100}));
         }},
        {"another request's transfer reply is thrown away",
         [&] {
             EXPECT_TRUE(onDisplay(displayBridge().submitTransferReply(
                 QStringLiteral("amount"), QStringLiteral("A"), QStringLiteral("12.5"))));
         },
         [&] {
             // Transfer replies are matched by request id. One for another request is removed as
             // well as refused, unlike a phone or top-up reply that fails its check and stays.
             EXPECT_FALSE(onTill(
                 tillBridge().consumeTransferReply(QStringLiteral("amount"), QStringLiteral("B"))));
             EXPECT_FALSE(storedReply());
         }},
        {"an account number is written as its digits",
         [&] {
             EXPECT_TRUE(onDisplay(displayBridge().submitTransferReply(
                 QStringLiteral("accountNo"), QStringLiteral("A"), QStringLiteral("123-456-789"))));
         },
         [&] {
             EXPECT_EQ(onTill(tillBridge().consumeTransferReply(QStringLiteral("accountNo"),
                                                                QStringLiteral("A"))),
                       QStringLiteral("123456789"));
         }},
        {"account names of 1 and 121 characters are refused",
         [&] {
             // Trimming comes before measuring, so this name has a length of 1. The longer one is
             // 121, so accepted lengths lie within 2 to 120.
             EXPECT_FALSE(onDisplay(displayBridge().submitTransferReply(
                 QStringLiteral("accountName"), QStringLiteral("A"), QStringLiteral(" ก "))));
             EXPECT_FALSE(onDisplay(displayBridge().submitTransferReply(
                 QStringLiteral("accountName"), QStringLiteral("A"), QString(121, u'ก'))));
             EXPECT_FALSE(storedReply());
             // Stored past the submit checks to show that the till applies the same limits itself.
             // The text has no ts: transfer replies are tied to their request id, not to the time
             // of the ask.
             storeReply(R"({"type":"transfer","requestId":"A","field":"accountName","value":"ก"})");
         },
         [&] {
             EXPECT_FALSE(onTill(tillBridge().consumeTransferReply(QStringLiteral("accountName"),
                                                                   QStringLiteral("A"))));
             EXPECT_FALSE(storedReply());
             storeReply(R"({"type":"transfer","requestId":"A","field":"accountName","value":")" +
                        QString(121, u'ก') + "\"}");
             EXPECT_FALSE(onTill(tillBridge().consumeTransferReply(QStringLiteral("accountName"),
                                                                   QStringLiteral("A"))));
         }},
        {"an empty request id or an unknown field writes nothing",
         [&] {
             // Refused input gives false from the submit call and no exception; the next test
             // shows that a failed write does raise one.
             EXPECT_FALSE(onDisplay(displayBridge().submitTransferReply(
                 QStringLiteral("bank"), QString(), QStringLiteral("KBANK"))));
             EXPECT_FALSE(onDisplay(displayBridge().submitTransferReply(
                 QStringLiteral("pin"), QStringLiteral("A"), QStringLiteral("1234"))));
             EXPECT_FALSE(onDisplay(displayBridge().submitTransferReply(
                 QStringLiteral("bank"), QStringLiteral("A"), QStringLiteral("  "))));
         },
         [&] { EXPECT_FALSE(storedReply()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        settle();
        c.check();
        // Some cases leave their reply in the slot on purpose, so it is emptied here; otherwise
        // the next case would start with it.
        onDisplay(display.prefs->remove(kReply));
    }
}

// Three of the submit methods log a failed write and return as usual, so their caller does not
// learn of it. submitTransferReply raises a StateError, and its caller has to handle that.
TEST_F(BridgeTest, ARefusedReplyWriteRaisesOnlyFromTheTransferEntry) {
    display.prefs->faults().refuseWrites(kReply);
    platform::LogCapture log;
    onDisplay(displayBridge().submitMemberPhone(QStringLiteral("0812345678")));
    onDisplay(displayBridge().submitConsentReply(false));
    onDisplay(
        displayBridge().submitTopupReply(QStringLiteral("AIS"), QStringLiteral("0812345678"), 50));
    EXPECT_EQ(log.count(QStringLiteral("submitMemberPhone failed: korvanta::platform::StateError")),
              1);
    EXPECT_EQ(
        log.count(QStringLiteral("submitConsentReply failed: korvanta::platform::StateError")), 1);
    EXPECT_EQ(log.count(QStringLiteral("submitTopupReply failed: korvanta::platform::StateError")),
              1);
    try {
        onDisplay(displayBridge().submitTransferReply(QStringLiteral("bank"), QStringLiteral("A"),
                                                      QStringLiteral("KBANK")));
        ADD_FAILURE() << "no error";
    } catch (const platform::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("บันทึกข้อมูลจากจอลูกค้าไม่สำเร็จ"));
    }

    // On the till a store failure reaches only the transfer consumer.
    till.prefs->faults().failReloads();
    // Consumers reload the preferences before they read. When the reload fails, the phone consumer
    // answers as if there were no reply, while the transfer consumer lets the error through.
    EXPECT_FALSE(onTill(tillBridge().consumeMemberPhoneReply()));
    EXPECT_THROW(
        onTill(tillBridge().consumeTransferReply(QStringLiteral("bank"), QStringLiteral("A"))),
        platform::PlatformError);
}

TEST_F(BridgeTest, AReplyTypedBeforeTheTillAskedIsStale) {
    // Stored by an earlier customer (or an earlier run), before any ask.
    onDisplay(displayBridge().submitMemberPhone(QStringLiteral("0811111111")));
    advance(50);
    EXPECT_FALSE(onTill(tillBridge().consumeMemberPhoneReply()));
    EXPECT_FALSE(storedReply()) << "removed as stale";

    // The reply is stamped 50 ms before the ask, so it is refused although it is of the right
    // type, and it is removed so that a later ask cannot find it.
    onDisplay(displayBridge().submitMemberPhone(QStringLiteral("0811111111")));
    advance(50);
    tillBridge().pushLean(modeOf(CustomerDisplayMode::memberPhone));
    EXPECT_FALSE(onTill(tillBridge().consumeMemberPhoneReply()));
    EXPECT_FALSE(storedReply());

    // Typed on the pad the till shows: taken.
    advance(50);
    // Now the stamp is 50 ms later than the ask, which is all that separates this reply from the
    // two refused ones.
    onDisplay(displayBridge().submitMemberPhone(QStringLiteral("0822222222")));
    EXPECT_EQ(onTill(tillBridge().consumeMemberPhoneReply()), QStringLiteral("0822222222"));

    // Top-ups the same way; re-pushing the showing mode (the page pushes on
    // every keystroke) keeps a reply typed meanwhile.
    onDisplay(
        displayBridge().submitTopupReply(QStringLiteral("AIS"), QStringLiteral("0811111111"), 20));
    advance(50);
    tillBridge().pushLean(modeOf(CustomerDisplayMode::serviceTopup));
    EXPECT_FALSE(onTill(tillBridge().consumeTopupReply()));
    advance(50);
    onDisplay(
        displayBridge().submitTopupReply(QStringLiteral("AIS"), QStringLiteral("0811111111"), 30));
    advance(50);
    // The ask is 100 ms old and the reply 50 ms. If this second push of the same mode restarted
    // the ask, the reply would be older than it and be lost; only a change of mode sets a new ask
    // time.
    tillBridge().pushLean(modeOf(CustomerDisplayMode::serviceTopup));
    const std::optional<CustomerDisplayTopupReply> topup = onTill(tillBridge().consumeTopupReply());
    ASSERT_TRUE(topup);
    EXPECT_EQ(topup->amount, 30);

    // A consent given while another pad showed is not taken for a later ask.
    tillBridge().pushLean(modeOf(CustomerDisplayMode::serviceConsent));
    advance(50);
    onDisplay(displayBridge().submitConsentReply(true));
    // Showing the cart ends the first ask, so the next consent push counts as a new one. It comes
    // 50 ms after the reply, which makes that consent stale, unlike the top-up above, where the
    // mode did not change.
    tillBridge().pushLean(cartOf(1));
    advance(50);
    tillBridge().pushLean(modeOf(CustomerDisplayMode::serviceConsent));
    EXPECT_FALSE(onTill(tillBridge().consumeConsentReply()));
    EXPECT_FALSE(storedReply());
}

}  // namespace
}  // namespace korvanta::testing
