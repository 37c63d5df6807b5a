#include "platform/prefs/preference_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/time/time_source.h"
#include "support/await_helper.h"

using namespace korvanta::platform;

namespace {

class PreferenceStoreTest : public ::testing::Test {
protected:
    QString file() const { return dir_.filePath(QStringLiteral("preferences.sqlite")); }
    std::shared_ptr<PreferenceBacking> open() { return openPreferenceBacking(file()); }

    QTemporaryDir dir_;
};

}  // namespace

TEST_F(PreferenceStoreTest, TypedValuesAreReadAtOnceAndSurviveARestart) {
    {
        PreferenceStore store(open());
        auto a = store.setString(QStringLiteral("t"), QStringLiteral("ร้านค้า"));
        auto b = store.setInt(QStringLiteral("i"), 9007199254740993LL);
        auto c = store.setBool(QStringLiteral("b"), true);
        auto d = store.setDouble(QStringLiteral("d"), 0.1);
        auto e = store.setStringList(QStringLiteral("l"),
                                     {QStringLiteral("x"), QString(), QStringLiteral("ไทย")});
        auto f = store.setString(QStringLiteral("empty"), QString());
        // Read-your-writes before anything is durable.
        EXPECT_EQ(store.getString(QStringLiteral("t")), QStringLiteral("ร้านค้า"));
        EXPECT_EQ(store.getInt(QStringLiteral("i")), 9007199254740993LL);
        for (auto* t : {&a, &b, &c, &d, &e, &f}) EXPECT_TRUE(await(std::move(*t)));
    }
    PreferenceStore store(open());  // the first backing is gone: a restart
    EXPECT_EQ(store.keys(), (QStringList{"b", "d", "empty", "i", "l", "t"}));
    EXPECT_EQ(store.getString(QStringLiteral("t")), QStringLiteral("ร้านค้า"));
    EXPECT_EQ(store.getInt(QStringLiteral("i")), 9007199254740993LL);
    EXPECT_EQ(store.getBool(QStringLiteral("b")), true);
    EXPECT_EQ(store.getDouble(QStringLiteral("d")), 0.1);
    EXPECT_EQ(store.getStringList(QStringLiteral("l")), (QStringList{"x", "", "ไทย"}));
    EXPECT_EQ(store.getString(QStringLiteral("empty")), QString());
    // Another type reads as absent; entries() keeps the stored types.
    EXPECT_EQ(store.getString(QStringLiteral("i")), std::nullopt);
    EXPECT_EQ(store.getInt(QStringLiteral("b")), std::nullopt);
    const auto entries = store.entries();
    EXPECT_EQ(entries.size(), 6);
    EXPECT_EQ(preferenceTypeOf(entries.value(QStringLiteral("i"))), PreferenceType::Integer);
    EXPECT_EQ(preferenceTypeOf(entries.value(QStringLiteral("b"))), PreferenceType::Boolean);
    EXPECT_EQ(preferenceTypeOf(entries.value(QStringLiteral("l"))), PreferenceType::TextList);

    // A key changes type when written with another type.
    EXPECT_TRUE(await(store.setString(QStringLiteral("i"), QStringLiteral("7"))));
    EXPECT_TRUE(await(store.remove(QStringLiteral("t"))));
    EXPECT_TRUE(await(store.remove(QStringLiteral("never-there"))));
    EXPECT_FALSE(store.containsKey(QStringLiteral("t")));
    PreferenceStore after(store.backing());
    EXPECT_EQ(after.getString(QStringLiteral("i")), QStringLiteral("7"));
    EXPECT_FALSE(after.containsKey(QStringLiteral("t")));
}

TEST_F(PreferenceStoreTest, OneBackingPerFile) {
    auto a = open();
    EXPECT_EQ(a, openPreferenceBacking(dir_.path() + QStringLiteral("/./preferences.sqlite")));
    QTemporaryDir other;
    EXPECT_NE(a, openPreferenceBacking(other.filePath(QStringLiteral("preferences.sqlite"))));
}

TEST_F(PreferenceStoreTest, TheOtherEnginesWritesAreSeenOnlyAfterReload) {
    auto backing = open();
    PreferenceStore a(backing);
    PreferenceStore b(backing);
    ASSERT_TRUE(await(a.setString(QStringLiteral("gone"), QStringLiteral("1"))));

    ASSERT_TRUE(await(b.setString(QStringLiteral("k"), QStringLiteral("from b"))));
    ASSERT_TRUE(await(b.remove(QStringLiteral("gone"))));
    EXPECT_FALSE(a.containsKey(QStringLiteral("k")));
    EXPECT_TRUE(a.containsKey(QStringLiteral("gone")));

    await(a.reload());
    EXPECT_EQ(a.getString(QStringLiteral("k")), QStringLiteral("from b"));
    EXPECT_FALSE(a.containsKey(QStringLiteral("gone")));
    EXPECT_EQ(a.keys(), QStringList{QStringLiteral("k")});
}

TEST_F(PreferenceStoreTest, RevisionsTellWhenAValueChanged) {
    auto backing = open();
    PreferenceStore a(backing);
    PreferenceStore b(backing);
    EXPECT_EQ(a.revision(QStringLiteral("k")), 0u);
    ASSERT_TRUE(await(a.setString(QStringLiteral("k"), QStringLiteral("v"))));
    const auto r1 = a.revision(QStringLiteral("k"));
    EXPECT_NE(r1, 0u);

    // A reload that finds nothing new keeps the revision.
    await(a.reload());
    EXPECT_EQ(a.revision(QStringLiteral("k")), r1);

    // The other engine's write of the very same text still counts as a change.
    await(b.reload());
    ASSERT_TRUE(await(b.setString(QStringLiteral("k"), QStringLiteral("v"))));
    EXPECT_EQ(a.revision(QStringLiteral("k")), r1);
    await(a.reload());
    const auto r2 = a.revision(QStringLiteral("k"));
    EXPECT_NE(r2, r1);

    auto write = a.setString(QStringLiteral("k"), QStringLiteral("w"));
    EXPECT_NE(a.revision(QStringLiteral("k")), r2);  // at once, before it is durable
    EXPECT_TRUE(await(std::move(write)));
    auto removal = a.remove(QStringLiteral("k"));
    EXPECT_EQ(a.revision(QStringLiteral("k")), 0u);
    EXPECT_TRUE(await(std::move(removal)));
}

TEST_F(PreferenceStoreTest, ARefusedWriteStaysInTheCacheUntilReload) {
    auto backing = open();
    PreferenceStore store(backing);
    ASSERT_TRUE(await(store.setString(QStringLiteral("sale_a"), QStringLiteral("disk"))));
    ASSERT_TRUE(await(store.setString(QStringLiteral("sale_b"), QStringLiteral("disk b"))));

    store.faults().refuseWrites(QStringLiteral("sale_"));
    store.faults().refuseRemoves(QStringLiteral("sale_b"));
    EXPECT_FALSE(await(store.setString(QStringLiteral("sale_a"), QStringLiteral("refused"))));
    EXPECT_FALSE(await(store.setString(QStringLiteral("sale_new"), QStringLiteral("refused"))));
    EXPECT_FALSE(await(store.remove(QStringLiteral("sale_b"))));
    EXPECT_TRUE(await(store.setString(QStringLiteral("other"), QStringLiteral("ok"))));
    EXPECT_EQ(store.getString(QStringLiteral("sale_a")), QStringLiteral("refused"));
    EXPECT_EQ(store.getString(QStringLiteral("sale_new")), QStringLiteral("refused"));
    EXPECT_FALSE(store.containsKey(QStringLiteral("sale_b")));

    await(store.reload());
    EXPECT_EQ(store.getString(QStringLiteral("sale_a")), QStringLiteral("disk"));
    EXPECT_FALSE(store.containsKey(QStringLiteral("sale_new")));
    EXPECT_EQ(store.getString(QStringLiteral("sale_b")), QStringLiteral("disk b"));
    EXPECT_EQ(store.getString(QStringLiteral("other")), QStringLiteral("ok"));

    store.faults().clear();
    EXPECT_TRUE(await(store.setString(QStringLiteral("sale_a"), QStringLiteral("now"))));
    EXPECT_EQ(PreferenceStore(backing).getString(QStringLiteral("sale_a")), QStringLiteral("now"));
}

TEST_F(PreferenceStoreTest, AFailedReloadLeavesTheCache) {
    auto backing = open();
    PreferenceStore a(backing);
    PreferenceStore b(backing);
    ASSERT_TRUE(await(b.setString(QStringLiteral("k"), QStringLiteral("b"))));
    a.faults().failReloads();
    try {
        await(a.reload());
        ADD_FAILURE() << "reload did not fail";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("reload-failed"));
    }
    EXPECT_FALSE(a.containsKey(QStringLiteral("k")));
    a.faults().failReloads(false);
    await(a.reload());
    EXPECT_TRUE(a.containsKey(QStringLiteral("k")));
}

TEST_F(PreferenceStoreTest, ReloadNeverRollsBackThisViewsPendingWrites) {
    auto backing = open();
    PreferenceStore a(backing);
    PreferenceStore b(backing);
    ASSERT_TRUE(await(b.setString(QStringLiteral("k"), QStringLiteral("b"))));
    ASSERT_TRUE(await(b.setString(QStringLiteral("j"), QStringLiteral("b"))));

    // A write queued before the reload: the reload reads it back.
    auto w1 = a.setString(QStringLiteral("k"), QStringLiteral("a1"));
    // A write queued after the reload, while the disk still holds b's value:
    // the reload's older snapshot must not overwrite it.
    auto r = a.reload();
    auto w2 = a.setString(QStringLiteral("j"), QStringLiteral("a2"));
    EXPECT_EQ(a.getString(QStringLiteral("j")), QStringLiteral("a2"));
    await(std::move(r));
    EXPECT_EQ(a.getString(QStringLiteral("k")), QStringLiteral("a1"));
    EXPECT_EQ(a.getString(QStringLiteral("j")), QStringLiteral("a2"));
    EXPECT_TRUE(await(std::move(w1)));
    EXPECT_TRUE(await(std::move(w2)));
    await(a.reload());
    EXPECT_EQ(a.getString(QStringLiteral("j")), QStringLiteral("a2"));
    await(b.reload());
    EXPECT_EQ(b.getString(QStringLiteral("k")), QStringLiteral("a1"));
    EXPECT_EQ(b.getString(QStringLiteral("j")), QStringLiteral("a2"));
}

TEST_F(PreferenceStoreTest, AWriteAskedForIsWrittenEvenWhenItsViewIsGone) {
    auto backing = open();
    {
        PreferenceStore store(backing);
        store.faults().delayWrites(QString(), 30);
        auto ignored = store.setString(QStringLiteral("k"), QStringLiteral("late"));
    }
    backing->settle();
    EXPECT_EQ(PreferenceStore(backing).getString(QStringLiteral("k")), QStringLiteral("late"));
}

TEST_F(PreferenceStoreTest, SettleDeliversCompletionsUnderVirtualTime) {
    VirtualTimeSource time;
    PreferenceStore store(open());
    QStringList log;
    auto flow = runOwned([&]() -> QCoro::Task<void> {
        log << (co_await store.setString(QStringLiteral("a"), QStringLiteral("1")) ? "a written"
                                                                                   : "a refused");
        co_await delay(time, 100);
        log << (co_await store.setString(QStringLiteral("held"), QStringLiteral("2"))
                    ? "held written"
                    : "held refused");
    });
    store.settle();
    EXPECT_EQ(log, QStringList{QStringLiteral("a written")});

    // A held write stays in flight; settle() does not wait for it.
    store.faults().holdWrites(QStringLiteral("held"));
    time.advance(100);
    store.settle();
    EXPECT_EQ(log.size(), 1);
    EXPECT_EQ(store.getString(QStringLiteral("held")), QStringLiteral("2"));
    EXPECT_FALSE(flow.isReady());
    store.faults().releaseWrites();
    store.settle();
    EXPECT_EQ(log, (QStringList{"a written", "held written"}));
    EXPECT_TRUE(flow.isReady());
}

TEST_F(PreferenceStoreTest, CompletionsArriveInTheOrderTheWritesWereAsked) {
    auto backing = open();
    PreferenceStore a(backing);
    PreferenceStore b(backing);
    a.faults().delayWrites(QStringLiteral("slow"), 40);
    QStringList order;
    auto note = [](QCoro::Task<bool> t, QStringList* out, QString name) -> QCoro::Task<void> {
        co_await std::move(t);
        out->append(name);
    };
    auto t1 = note(a.setString(QStringLiteral("slow"), QStringLiteral("1")), &order,
                   QStringLiteral("a slow"));
    auto t2 = note(b.setString(QStringLiteral("fast"), QStringLiteral("2")), &order,
                   QStringLiteral("b fast"));
    auto t3 = note(a.remove(QStringLiteral("fast")), &order, QStringLiteral("a remove"));
    backing->settle();
    EXPECT_EQ(order, (QStringList{"a slow", "b fast", "a remove"}));
    EXPECT_FALSE(PreferenceStore(backing).containsKey(QStringLiteral("fast")));
}

TEST_F(PreferenceStoreTest, AFiftyMegabyteTextRoundTrips) {
    // Mostly ASCII, like the JSON it stands for, with Thai in it.
    QString big(50 * 1024 * 1024, QChar(u'a'));
    big.replace(12345, 3, QStringLiteral("ไทย"));
    auto backing = open();
    {
        PreferenceStore store(backing);
        ASSERT_TRUE(await(store.setString(QStringLiteral("korvanta_sale_queue_v1"), big)));
        // The cache shares the caller's text: nothing was copied.
        EXPECT_TRUE(store.getString(QStringLiteral("korvanta_sale_queue_v1"))->isSharedWith(big));
        const auto rev = store.revision(QStringLiteral("korvanta_sale_queue_v1"));
        await(store.reload());
        EXPECT_EQ(store.revision(QStringLiteral("korvanta_sale_queue_v1")), rev);
        EXPECT_TRUE(store.getString(QStringLiteral("korvanta_sale_queue_v1"))->isSharedWith(big));
    }
    backing.reset();
    PreferenceStore restarted(open());
    EXPECT_EQ(restarted.getString(QStringLiteral("korvanta_sale_queue_v1")), big);
}

TEST(DataDirectory, EnvironmentFirstThenTheApplicationDataFolder) {
    const QByteArray saved = qgetenv("KORVANTA_DATA_DIR");
    qputenv("KORVANTA_DATA_DIR", "/tmp/korvanta-data-dir-test");
    EXPECT_EQ(dataDirectory(), QStringLiteral("/tmp/korvanta-data-dir-test"));
    EXPECT_EQ(defaultPreferenceFilePath(),
              QStringLiteral("/tmp/korvanta-data-dir-test/preferences.sqlite"));
    qunsetenv("KORVANTA_DATA_DIR");
    EXPECT_EQ(dataDirectory(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    if (!saved.isEmpty()) qputenv("KORVANTA_DATA_DIR", saved);
}

// ---- a child killed mid-write ------------------------------------------------

namespace {
constexpr const char* kChildFileVar = "KORVANTA_PREFS_KILL_CHILD_FILE";
constexpr int kChildWrites = 300;

QString childValue(int i) {
    // Every tenth value is large enough to span many pages.
    return i % 10 == 0 ? QString(64 * 1024, QChar(u'a' + i % 26))
                       : QStringLiteral("value %1").arg(i);
}
}  // namespace

// Runs only as the child of the test below: writes and reports each confirmed write.
TEST(PreferenceKillChild, WritesUntilKilled) {
    const QString file = qEnvironmentVariable(kChildFileVar);
    if (file.isEmpty()) GTEST_SKIP() << "runs only as a child process";
    PreferenceStore store(openPreferenceBacking(file));
    for (int i = 0; i < kChildWrites; ++i) {
        if (!await(store.setString(QStringLiteral("k%1").arg(i), childValue(i)))) break;
        std::printf("confirmed %d\n", i);
        std::fflush(stdout);
    }
}

TEST_F(PreferenceStoreTest, EveryConfirmedWriteSurvivesSigkill) {
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildFileVar), file());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PreferenceKillChild.WritesUntilKilled")});
    ASSERT_TRUE(child.waitForStarted(10000));
    int confirmed = -1;
    QByteArray buffer;
    while (confirmed < 40 && child.state() == QProcess::Running && child.waitForReadyRead(10000)) {
        buffer += child.readAllStandardOutput();
        qsizetype nl;
        while ((nl = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(nl);
            buffer.remove(0, nl + 1);
            if (line.startsWith("confirmed ")) confirmed = line.mid(10).toInt();
        }
    }
    child.kill();  // SIGKILL
    child.waitForFinished(10000);
    buffer += child.readAllStandardOutput();
    for (const QByteArray& line : buffer.split('\n'))
        if (line.startsWith("confirmed ")) confirmed = line.mid(10).toInt();
    ASSERT_GE(confirmed, 40);

    PreferenceStore store(open());
    for (int i = 0; i <= confirmed; ++i)
        ASSERT_EQ(store.getString(QStringLiteral("k%1").arg(i)), childValue(i)) << "write " << i;
}
