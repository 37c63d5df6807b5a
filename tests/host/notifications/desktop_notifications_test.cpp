/*
 * Runs the desktop notification channel over real private buses. Each test gets its own
 * dbus-daemon, a fake notification service on one connection and DesktopNotifications on another,
 * so every call crosses the bus. Tests call through the ChannelRegistry and then look at what the
 * fake recorded. The fake lives on the test's thread and answers only while that thread's event
 * loop turns, inside await or runUntil. A bus address must be there before serveFake or channelOn
 * can connect.
 */
#include "host/notifications/desktop_notifications.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/services/notifications/system_notification_service.h"
#include "platform/channels/method_channel.h"
#include "platform/errors/errors.h"
#include "support/await_helper.h"

using namespace korvanta;
using platform::ChannelMap;
using platform::ChannelValue;

namespace {

const QString kChannel = QLatin1String(SystemNotificationBridge::kChannel);

// A stand-in for the desktop's notification service.
class FakeNotifications : public QDBusVirtualObject {
public:
    QStringList capabilities{QStringLiteral("body")};
    // Milliseconds to hold back the reply to Notify; zero replies inside handleMessage.
    // GetCapabilities is answered at once whatever this says.
    int replyDelayMs = 0;
    QList<QVariantList> notifies;
    // Counts replies sent, while notifies counts calls received: one entry in notifies with
    // replied at 0 means a call still waiting for its answer.
    int replied = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        // The service name doubles as the interface name. Returning false tells QtDBus that the
        // message was not handled here.
        if (m.interface() != QLatin1String(DesktopNotifications::kService)) return false;
        if (m.member() == QLatin1String("GetCapabilities")) {
            c.send(m.createReply(QVariant(capabilities)));
            return true;
        }
        if (m.member() != QLatin1String("Notify")) return false;
        notifies.append(m.arguments());
        // The id is the call count after the append, so the first Notify is answered with 1;
        // clearing notifies starts the ids again from 1.
        const QDBusMessage reply = m.createReply(QVariant::fromValue(uint(notifies.size())));
        if (replyDelayMs == 0) {
            c.send(reply);
            ++replied;
        } else {
            // The reference is only good for this call, so the timer keeps its own copy of the
            // connection. With this as context, a fake destroyed early takes the pending reply
            // with it.
            QDBusConnection conn = c;
            QTimer::singleShot(replyDelayMs, this, [this, conn, reply]() mutable {
                conn.send(reply);
                ++replied;
            });
        }
        return true;
    }
};

// Gives no sign of whether done came true or the time ran out, so callers must check the condition
// again afterwards.
void runUntil(const std::function<bool()>& done, int ms = 3000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class DesktopNotificationsTest : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, so the bodies can rely on
    // address_.
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
        address_ = startBus(daemon);
        ASSERT_FALSE(address_.isEmpty()) << "the private session bus did not start";
    }
    void TearDown() override {
        // Connection names are shared by the whole process. The next fixture counts again from
        // korvanta_test_0 and would get this test's connection back if the name were not released.
        for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
        for (auto& bus : buses_) {
            bus->kill();
            bus->waitForFinished(2000);
        }
    }

    QString startBus(const QString& daemon) {
        auto bus = std::make_unique<QProcess>();
        // With --nofork the daemon stays the direct child of this QProcess, so the kill in
        // TearDown reaches it.
        bus->start(daemon, {QStringLiteral("--session"), QStringLiteral("--print-address"),
                            QStringLiteral("--nofork")});
        if (!bus->waitForStarted(5000)) return {};
        QDeadlineTimer deadline(5000);
        QByteArray line;
        // The address may arrive in pieces; it is complete only once its newline has been read.
        while (!line.contains('\n') && !deadline.hasExpired()) {
            bus->waitForReadyRead(100);
            line += bus->readAllStandardOutput();
        }
        buses_.push_back(std::move(bus));
        return QString::fromUtf8(line.left(line.indexOf('\n')).trimmed());
    }
    QDBusConnection connect(const QString& address) {
        const QString name = QStringLiteral("korvanta_test_%1").arg(connections_.size());
        // Noted before connecting, so TearDown releases the name even when the connection fails.
        connections_ << name;
        return QDBusConnection::connectToBus(address, name);
    }
    // The fake, served on its own connection to the bus.
    FakeNotifications* serveFake() {
        QDBusConnection conn = connect(address_);
        fake_ = std::make_unique<FakeNotifications>();
        // The object goes up before the name is claimed, so a client that sees the service also
        // finds its path.
        EXPECT_TRUE(
            conn.registerVirtualObject(QLatin1String(DesktopNotifications::kPath), fake_.get()));
        EXPECT_TRUE(conn.registerService(QLatin1String(DesktopNotifications::kService)));
        return fake_.get();
    }
    // Each call makes a new service on a new connection but registers it in the one registry_. A
    // test that calls this twice relies on the later registration answering from then on.
    platform::ChannelRegistry& channelOn(const QString& address) {
        registerDesktopNotificationsChannel(
            registry_, std::make_shared<DesktopNotifications>(connect(address)));
        return registry_;
    }
    QCoro::Task<ChannelValue> show(platform::ChannelRegistry& r, const QString& body) {
        return r.invoke(kChannel, QStringLiteral("show"),
                        ChannelMap{{QStringLiteral("id"), QStringLiteral("n_1")},
                                   {QStringLiteral("title"), QStringLiteral("สินค้าใกล้หมดสต็อก")},
                                   {QStringLiteral("body"), body}});
    }

    QString address_;
    std::vector<std::unique_ptr<QProcess>> buses_;
    QStringList connections_;
    std::unique_ptr<FakeNotifications> fake_;
    platform::ChannelRegistry registry_;
};

// The same typed text goes out twice. A service without body-markup must get it unchanged, or the
// user would read the entities; one with it gets <, > and & escaped, so <b> shows as typed.
TEST_F(DesktopNotificationsTest, ShowArrivesAsNotifyWithTheBodyEscapedOnlyForMarkup) {
    FakeNotifications* fake = serveFake();
    struct Case {
        QStringList capabilities;
        QString body;
    };
    const QString typed = QStringLiteral("<b>ข้าว & น้ำ");
    const Case cases[] = {
        {{QStringLiteral("body")}, typed},
        {{QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("&lt;b&gt;ข้าว &amp; น้ำ")},
    };
    for (const Case& c : cases) {
        // Capabilities are read once per service: a new one per case.
        fake->capabilities = c.capabilities;
        fake->notifies.clear();
        platform::ChannelRegistry& channel = channelOn(address_);
        EXPECT_TRUE(await(show(channel, typed)).isNull());
        // The answer to show may come before the fake has seen the call, so the test waits for the
        // call itself.
        runUntil([&] { return !fake->notifies.isEmpty(); });
        ASSERT_EQ(fake->notifies.size(), 1);
        const QVariantList args = fake->notifies[0];
        ASSERT_EQ(args.size(), 8);
        EXPECT_EQ(args[0].toString(), QStringLiteral("KORVANTA"));
        // Zero asks for a new notification instead of replacing one, and the -1 checked last
        // leaves the expiry to the service.
        EXPECT_EQ(args[1].toUInt(), 0u);
        EXPECT_EQ(args[2].toString(), QString());
        EXPECT_EQ(args[3].toString(), QStringLiteral("สินค้าใกล้หมดสต็อก"));
        EXPECT_EQ(args[4].toString(), c.body);
        EXPECT_TRUE(args[5].toStringList().isEmpty());
        // The hints map arrives still packed as a QDBusArgument and has to be unpacked before its
        // keys can be read.
        const QVariantMap hints = qdbus_cast<QVariantMap>(args[6].value<QDBusArgument>());
        EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString(),
                  QStringLiteral("korvanta"));
        EXPECT_EQ(args[7].toInt(), -1);
    }
}

TEST_F(DesktopNotificationsTest, PermissionFollowsTheServiceOnTheBus) {
    serveFake();
    EXPECT_TRUE(
        await(channelOn(address_).invoke(kChannel, QStringLiteral("requestPermission"))).toBool());

    // A bus without the service, and no tray under the offscreen platform.
    const QString bare = startBus(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")));
    ASSERT_FALSE(bare.isEmpty());
    platform::ChannelRegistry& none = channelOn(bare);
    const ChannelValue answer = await(none.invoke(kChannel, QStringLiteral("requestPermission")));
    // The type is checked apart from the value, so that a null answer cannot pass for a refusal.
    EXPECT_TRUE(answer.isBool());
    EXPECT_FALSE(answer.toBool());
    EXPECT_TRUE(await(show(none, QStringLiteral("x"))).isNull());
    // The channel is registered, so this shows that an unknown method on it is reported as missing
    // too.
    EXPECT_THROW(await(none.invoke(kChannel, QStringLiteral("cancelAll"))),
                 platform::MissingPluginError);
}

TEST_F(DesktopNotificationsTest, ASlowServiceDoesNotHoldTheEventLoop) {
    FakeNotifications* fake = serveFake();
    fake->replyDelayMs = 2000;
    platform::ChannelRegistry& channel = channelOn(address_);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    await(show(channel, QStringLiteral("x")));
    runUntil([&] { return !fake->notifies.isEmpty(); });
    ASSERT_EQ(fake->notifies.size(), 1);
    // The handler answered before the service did, and the loop kept turning.
    EXPECT_EQ(fake->replied, 0);
    const int before = ticks;
    runUntil([&] { return fake->replied > 0; }, 4000);
    EXPECT_EQ(fake->replied, 1);
    // Ticks are due every 10 ms, so a wait of nearly 2000 ms allows close to 200. Asking for more
    // than 20 leaves room for a slow machine, yet a blocked loop would miss it.
    EXPECT_GT(ticks - before, 20);
}

}  // namespace
