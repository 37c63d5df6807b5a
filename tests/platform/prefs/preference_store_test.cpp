/*
 * Checks the typed preference store: a cached view over a SQLite backing that several views can
 * share. A write shows in its own view at once and is answered later by a task. Another view sees
 * it after a reload, except for large values, which are fetched when first asked for. Much of the
 * file is about what happens between asking and answering: refusals, failures, reloads and
 * competing writes must leave the view in step with the disk. The last test kills a child process
 * in the middle of its writes and compares the file with what the child had confirmed.
 */
#include "platform/prefs/preference_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/sqlite_connection.h"
#include "platform/time/time_source.h"
#include "support/await_helper.h"
#include "support/test_main.h"

using namespace korvanta::platform;

namespace {

// Holds only the directory. Tests open backings themselves, since many of them close and reopen
// the file or compare backings with each other.
class PreferenceStoreTest : public ::testing::Test {
protected:
    QString file() const { return dir_.filePath(QStringLiteral("preferences.sqlite")); }
    // Returns the backing that is already open on this file, if there is one. A test that wants a
    // restart must first let go of the earlier one.
    std::shared_ptr<PreferenceBacking> open() { return openPreferenceBacking(file()); }

    QTemporaryDir dir_;
};

}  // namespace

// Writes one value of each type, reads them before and after a reopen, then changes a type and
// removes keys. The values are picked to expose lossy storage.
TEST_F(PreferenceStoreTest, TypedValuesAreReadAtOnceAndSurviveARestart) {
    {
        PreferenceStore store(open());
        auto a = store.setString(QStringLiteral("t"), QStringLiteral("ร้านค้า"));
        // This is 2^53 + 1, which a double cannot hold: stored as floating point it would come
        // back as 9007199254740992.
        auto b = store.setInt(QStringLiteral("i"), 9007199254740993LL);
        auto c = store.setBool(QStringLiteral("b"), true);
        auto d = store.setDouble(QStringLiteral("d"), 0.1);
        // The middle item is a null string. It must keep its place in the list and comes back as
        // an empty one.
        auto e = store.setStringList(QStringLiteral("l"),
                                     {QStringLiteral("x"), QString(), QStringLiteral("ไทย")});
        auto f = store.setString(QStringLiteral("empty"), QString());
        // Read-your-writes before anything is durable.
        EXPECT_EQ(store.getString(QStringLiteral("t")), QStringLiteral("ร้านค้า"));
        EXPECT_EQ(store.getInt(QStringLiteral("i")), 9007199254740993LL);
        // Pointers are used because each task is moved into await() and cannot be copied.
        for (auto* t : {&a, &b, &c, &d, &e, &f}) EXPECT_TRUE(await(std::move(*t)));
    }
    PreferenceStore store(open());  // the first backing is gone: a restart
    // keys() is sorted and not in the order of writing. It also lists the key whose value is
    // empty, so an empty text is not the same as no value.
    EXPECT_EQ(store.keys(), (QStringList{"b", "d", "empty", "i", "l", "t"}));
    EXPECT_EQ(store.getString(QStringLiteral("t")), QStringLiteral("ร้านค้า"));
    EXPECT_EQ(store.getInt(QStringLiteral("i")), 9007199254740993LL);
    EXPECT_EQ(store.getBool(QStringLiteral("b")), true);
    // Compared exactly and not within a tolerance: the stored double has to come back bit for bit.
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
    // Removing a key that is not there counts as done, not as refused.
    EXPECT_TRUE(await(store.remove(QStringLiteral("never-there"))));
    EXPECT_FALSE(store.containsKey(QStringLiteral("t")));
    // A second view on the same backing has no cache from the first, so this shows what was stored
    // and not what the first view remembers.
    PreferenceStore after(store.backing());
    EXPECT_EQ(after.getString(QStringLiteral("i")), QStringLiteral("7"));
    EXPECT_FALSE(after.containsKey(QStringLiteral("t")));
}

// Views can share one queue of writes only if they share a backing, so asking twice for one file
// has to give the same object.
TEST_F(PreferenceStoreTest, OneBackingPerFile) {
    auto a = open();
    // Spelled differently, but the same file: backings are matched by the file and not by the path
    // text.
    EXPECT_EQ(a, openPreferenceBacking(dir_.path() + QStringLiteral("/./preferences.sqlite")));
    QTemporaryDir other;
    EXPECT_NE(a, openPreferenceBacking(other.filePath(QStringLiteral("preferences.sqlite"))));
}

// Each view keeps its own picture of the small values. Writes and removals by another view enter
// it through reload(), so code does not see values change between two reads without asking for it.
TEST_F(PreferenceStoreTest, TheOtherEnginesWritesAreSeenOnlyAfterReload) {
    auto backing = open();
    PreferenceStore a(backing);
    PreferenceStore b(backing);
    ASSERT_TRUE(await(a.setString(QStringLiteral("gone"), QStringLiteral("1"))));

    ASSERT_TRUE(await(b.setString(QStringLiteral("k"), QStringLiteral("from b"))));
    ASSERT_TRUE(await(b.remove(QStringLiteral("gone"))));
    // The write is durable by now, yet view a still shows the state it had before, for the new key
    // and for the removed one.
    EXPECT_FALSE(a.containsKey(QStringLiteral("k")));
    EXPECT_TRUE(a.containsKey(QStringLiteral("gone")));

    await(a.reload());
    EXPECT_EQ(a.getString(QStringLiteral("k")), QStringLiteral("from b"));
    EXPECT_FALSE(a.containsKey(QStringLiteral("gone")));
    EXPECT_EQ(a.keys(), QStringList{QStringLiteral("k")});
}

// A revision lets a caller tell whether a value may have changed without comparing texts. Zero
// stands for a key that is not there.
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
    // Like the value, the revision follows the view at once and does not wait for the answer.
    EXPECT_EQ(a.revision(QStringLiteral("k")), 0u);
    EXPECT_TRUE(await(std::move(removal)));
}

// A refused write shows in the view until its answer comes. By then the stored value must be back,
// because the code that awaits the answer will read the view straight away.
TEST_F(PreferenceStoreTest, ARefusedWriteGivesBackTheStoredValueBeforeItsAnswer) {
    auto backing = open();
    PreferenceStore store(backing);
    ASSERT_TRUE(await(store.setString(QStringLiteral("sale_a"), QStringLiteral("disk"))));
    ASSERT_TRUE(await(store.setString(QStringLiteral("sale_b"), QStringLiteral("disk b"))));
    const auto revA = store.revision(QStringLiteral("sale_a"));

    // The text is a prefix: it covers sale_a and sale_new but not the key other. Removals have a
    // rule of their own, set on the next line.
    store.faults().refuseWrites(QStringLiteral("sale_"));
    store.faults().refuseRemoves(QStringLiteral("sale_b"));
    // What the view shows the moment each answer arrives.
    auto answerThenRead = [](QCoro::Task<bool> write, PreferenceStore* s,
                             QString key) -> QCoro::Task<std::pair<bool, std::optional<QString>>> {
        // Reading directly after the co_await catches a rollback that comes later than the answer.
        // A check made from the test body could run too late to notice.
        const bool written = co_await std::move(write);
        co_return std::pair{written, s->getString(key)};
    };
    auto a = answerThenRead(store.setString(QStringLiteral("sale_a"), QStringLiteral("refused")),
                            &store, QStringLiteral("sale_a"));
    auto n = answerThenRead(store.setString(QStringLiteral("sale_new"), QStringLiteral("refused")),
                            &store, QStringLiteral("sale_new"));
    auto b =
        answerThenRead(store.remove(QStringLiteral("sale_b")), &store, QStringLiteral("sale_b"));
    // Both refused operations are still unanswered here, so the view shows the attempted text and
    // the attempted removal.
    EXPECT_EQ(store.getString(QStringLiteral("sale_a")), QStringLiteral("refused"));
    EXPECT_FALSE(store.containsKey(QStringLiteral("sale_b")));
    EXPECT_EQ(await(std::move(a)), std::pair(false, std::optional(QStringLiteral("disk"))));
    // There was no stored value to go back to, so the key disappears again instead of keeping the
    // refused text.
    EXPECT_EQ(await(std::move(n)), std::pair(false, std::optional<QString>()));
    EXPECT_EQ(await(std::move(b)), std::pair(false, std::optional(QStringLiteral("disk b"))));
    EXPECT_FALSE(store.containsKey(QStringLiteral("sale_new")));
    // The rollback restores the old revision too. Callers that remembered it do not take the
    // refused attempt for a change.
    EXPECT_EQ(store.revision(QStringLiteral("sale_a")), revA);
    EXPECT_TRUE(await(store.setString(QStringLiteral("other"), QStringLiteral("ok"))));

    // Nothing changed on disk, so a reload changes nothing either.
    await(store.reload());
    EXPECT_EQ(store.getString(QStringLiteral("sale_a")), QStringLiteral("disk"));
    EXPECT_EQ(store.revision(QStringLiteral("sale_a")), revA);
    EXPECT_FALSE(store.containsKey(QStringLiteral("sale_new")));

    store.faults().clear();
    EXPECT_TRUE(await(store.setString(QStringLiteral("sale_a"), QStringLiteral("now"))));
    // Read through a fresh view, to see the file and not the cache of the store that wrote.
    EXPECT_EQ(PreferenceStore(backing).getString(QStringLiteral("sale_a")), QStringLiteral("now"));
}

// Two writes of one key are under way and either can be refused. The view must end at the newest
// value that was really written, or at the stored one if neither was.
TEST_F(PreferenceStoreTest, WithTwoWritesInFlightTheLatestDecidesWhatARefusalLeaves) {
    struct Case {
        const char* name;
        bool refuseFirst;
        bool refuseSecond;
        std::optional<QString> expected;
    };
    // With both refused the result has to be disk and not first: the second rollback must not
    // return to a value that was itself refused.
    const Case cases[] = {
        {"first written, second refused", false, true, QStringLiteral("first")},
        {"first refused, second written", true, false, QStringLiteral("second")},
        {"both refused", true, true, QStringLiteral("disk")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        auto backing = openPreferenceBacking(dir.filePath(QStringLiteral("p.sqlite")));
        PreferenceStore store(backing);
        const QString key = QStringLiteral("couriers");
        ASSERT_TRUE(await(store.setString(key, QStringLiteral("disk"))));
        // Clears the fault as soon as the write is asked, so it applies to this write alone. This
        // works because refusal is decided when setString() is called and not when the write is
        // carried out.
        auto write = [&](bool refuse, const char* value) {
            if (refuse) store.faults().refuseWrites(key);
            auto t = store.setString(key, QString::fromLatin1(value));
            store.faults().clear();
            return t;
        };
        auto first = write(c.refuseFirst, "first");
        auto second = write(c.refuseSecond, "second");
        // The first answer never rolls back the second write still in flight.
        auto seenAfterFirst = [](QCoro::Task<bool> t,
                                 PreferenceStore* s) -> QCoro::Task<std::optional<QString>> {
            co_await std::move(t);
            co_return s->getString(QStringLiteral("couriers"));
        }(std::move(first), &store);
        // Expected in each of the cases, even where the second write will be refused: until its
        // own answer arrives it is the latest thing asked for.
        EXPECT_EQ(await(std::move(seenAfterFirst)), QStringLiteral("second"));
        EXPECT_EQ(await(std::move(second)), !c.refuseSecond);
        EXPECT_EQ(store.getString(key), c.expected);
        // The view and the file must agree in the end, so the same value is expected from a fresh
        // store.
        EXPECT_EQ(PreferenceStore(backing).getString(key), c.expected);
    }
}

// Here SQLite fails the write, where the faults used elsewhere refuse it up front. The view goes
// back to the stored text, but the store can no longer be sure of the disk and reads the key again
// at the next reload.
TEST_F(PreferenceStoreTest, AFailedWriteIsLoggedByTypeAndReadAgainOnReload) {
    auto backing = open();
    PreferenceStore store(backing);
    ASSERT_TRUE(await(store.setString(QStringLiteral("k"), QStringLiteral("stored"))));
    // SQLite itself refuses the next text: longer than the connection allows.
    backing->runBlocking(
        [](SqliteConnection& c) { return sqlite3_limit(c.handle(), SQLITE_LIMIT_LENGTH, 100); });
    LogCapture log;
    // 200 characters against a limit of 100, while the earlier text and the key stay well under
    // it.
    const QString tooLong(200, QChar(u'x'));
    EXPECT_FALSE(await(store.setString(QStringLiteral("k"), tooLong)));
    EXPECT_EQ(store.getString(QStringLiteral("k")), QStringLiteral("stored"));
    EXPECT_TRUE(
        log.contains(QStringLiteral("preference write failed: korvanta::platform::PlatformError")));
    // Preferences can hold private data, so no log line may contain the value. The message names
    // the exception type instead.
    for (const auto& line : log.lines()) EXPECT_FALSE(line.contains(tooLong)) << line.toStdString();

    // Raises the limit again so that the reload below runs on a connection without the fault.
    backing->runBlocking([](SqliteConnection& c) {
        return sqlite3_limit(c.handle(), SQLITE_LIMIT_LENGTH, 1000000000);
    });
    const auto rev = store.revision(QStringLiteral("k"));
    await(store.reload());
    EXPECT_EQ(store.getString(QStringLiteral("k")), QStringLiteral("stored"));
    // The text is the same but the revision is new. After a plain refusal the revision stays,
    // because there nothing had reached SQLite.
    EXPECT_NE(store.revision(QStringLiteral("k")), rev);  // read again: the disk was unsure
}

// A reload that fails must throw and change nothing, so that callers go on with the old picture
// and not with half of a new one.
TEST_F(PreferenceStoreTest, AFailedReloadLeavesTheCache) {
    auto backing = open();
    PreferenceStore a(backing);
    PreferenceStore b(backing);
    ASSERT_TRUE(await(b.setString(QStringLiteral("k"), QStringLiteral("b"))));
    a.faults().failReloads();
    try {
        await(a.reload());
        // Needed because a reload that wrongly succeeds would otherwise skip the catch block and
        // let the test pass.
        ADD_FAILURE() << "reload did not fail";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("reload-failed"));
    }
    // The value from b is on disk by now, so finding it here would mean the failed reload had
    // touched the cache.
    EXPECT_FALSE(a.containsKey(QStringLiteral("k")));
    a.faults().failReloads(false);
    await(a.reload());
    EXPECT_TRUE(a.containsKey(QStringLiteral("k")));
}

// Mixes a reload with one write asked before it and one after it. Views a and b write the same
// keys, so a snapshot that wrongly wins would show as the text b.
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
    // The write shows at once although a reload is under way.
    EXPECT_EQ(a.getString(QStringLiteral("j")), QStringLiteral("a2"));
    await(std::move(r));
    EXPECT_EQ(a.getString(QStringLiteral("k")), QStringLiteral("a1"));
    // The snapshot was taken when j was still b on disk. The reload has to leave out keys with a
    // write still open, or the user's newer value would be undone.
    EXPECT_EQ(a.getString(QStringLiteral("j")), QStringLiteral("a2"));
    EXPECT_TRUE(await(std::move(w1)));
    EXPECT_TRUE(await(std::move(w2)));
    // With nothing pending any more, this reload takes j from the disk. It confirms that a2 was
    // stored and not merely kept in the cache.
    await(a.reload());
    EXPECT_EQ(a.getString(QStringLiteral("j")), QStringLiteral("a2"));
    await(b.reload());
    EXPECT_EQ(b.getString(QStringLiteral("k")), QStringLiteral("a1"));
    EXPECT_EQ(b.getString(QStringLiteral("j")), QStringLiteral("a2"));
}

// A write belongs to the backing once it is asked for. Neither the view nor the task has to live
// until it is done.
TEST_F(PreferenceStoreTest, AWriteAskedForIsWrittenEvenWhenItsViewIsGone) {
    auto backing = open();
    {
        PreferenceStore store(backing);
        // The delay makes sure that the write is still waiting when the block ends.
        store.faults().delayWrites(QString(), 30);
        // The task is never awaited and is destroyed at the closing brace, just before the store.
        auto ignored = store.setString(QStringLiteral("k"), QStringLiteral("late"));
    }
    // Waits for the queued work, without which the fresh view below could read the file too early.
    backing->settle();
    EXPECT_EQ(PreferenceStore(backing).getString(QStringLiteral("k")), QStringLiteral("late"));
}

// Steps a coroutine through real writes and a virtual delay. settle() delivers finished writes but
// moves no virtual time, so the test decides at which point the flow goes on.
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
    // Delivers the first answer. The flow logs it, starts its delay of 100 and stays there, since
    // the virtual clock has not moved.
    store.settle();
    EXPECT_EQ(log, QStringList{QStringLiteral("a written")});

    // A held write stays in flight; settle() does not wait for it.
    store.faults().holdWrites(QStringLiteral("held"));
    // Ends the delay and lets the flow ask for its second write, which then parks.
    time.advance(100);
    store.settle();
    EXPECT_EQ(log.size(), 1);
    EXPECT_EQ(store.getString(QStringLiteral("held")), QStringLiteral("2"));
    EXPECT_FALSE(flow.isReady());
    // Releasing only lets the writer go on. The answer reaches the flow in the settle() that
    // follows.
    store.faults().releaseWrites();
    store.settle();
    EXPECT_EQ(log, (QStringList{"a written", "held written"}));
    EXPECT_TRUE(flow.isReady());
}

// One backing takes the writes of all its views in a single line. A slow write by a therefore
// holds up a later one by b, and the answers come in the order of asking across views.
TEST_F(PreferenceStoreTest, CompletionsArriveInTheOrderTheWritesWereAsked) {
    auto backing = open();
    PreferenceStore a(backing);
    PreferenceStore b(backing);
    a.faults().delayWrites(QStringLiteral("slow"), 40);
    QStringList order;
    // Notes a name when its write is answered, so the list records the order of the answers.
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
    // The removal by a was asked after the write by b, so the key must be absent at the end. The
    // other order would leave it stored.
    EXPECT_FALSE(PreferenceStore(backing).containsKey(QStringLiteral("fast")));
}

// A very large text has to survive storage whole and must not be copied on its way into the cache,
// where a second copy would cost another 100 MiB of UTF-16.
TEST_F(PreferenceStoreTest, AFiftyMegabyteTextRoundTrips) {
    // Mostly ASCII, like the JSON it stands for, with Thai in it.
    QString big(50 * 1024 * 1024, QChar(u'a'));
    // Replaces three letters by three, so the length stays the same while the text is no longer
    // pure ASCII.
    big.replace(12345, 3, QStringLiteral("ไทย"));
    auto backing = open();
    {
        PreferenceStore store(backing);
        ASSERT_TRUE(await(store.setString(QStringLiteral("korvanta_sale_queue_v1"), big)));
        // The cache shares the caller's text: nothing was copied.
        EXPECT_TRUE(store.getString(QStringLiteral("korvanta_sale_queue_v1"))->isSharedWith(big));
        const auto rev = store.revision(QStringLiteral("korvanta_sale_queue_v1"));
        await(store.reload());
        // The reload finds nothing new, so it keeps the revision and, as the next check shows, the
        // very same buffer instead of reading 50 million characters again.
        EXPECT_EQ(store.revision(QStringLiteral("korvanta_sale_queue_v1")), rev);
        EXPECT_TRUE(store.getString(QStringLiteral("korvanta_sale_queue_v1"))->isSharedWith(big));
    }
    // Drops the last reference, so that open() reads from the file and not through a backing that
    // was never closed.
    backing.reset();
    PreferenceStore restarted(open());
    EXPECT_EQ(restarted.getString(QStringLiteral("korvanta_sale_queue_v1")), big);
}

// Opening a view reads small values but leaves large ones, here 71,680 characters each, until they
// are asked for. The price is that such a value can be newer than the rest of the view, which the
// middle part pins down.
TEST_F(PreferenceStoreTest, LargeValuesAreReadWhenFirstAskedFor) {
    const QString big(70 * 1024, QChar(u'a'));
    const QString big2(70 * 1024, QChar(u'b'));
    auto backing = open();
    PreferenceStore a(backing);
    ASSERT_TRUE(await(a.setString(QStringLiteral("big"), big)));
    ASSERT_TRUE(await(a.setString(QStringLiteral("gone"), big)));
    ASSERT_TRUE(await(a.setStringList(QStringLiteral("list"), {big, QStringLiteral("ไทย")})));
    ASSERT_TRUE(await(a.setString(QStringLiteral("small"), QStringLiteral("s"))));

    PreferenceStore b(backing);
    EXPECT_EQ(b.keys(), (QStringList{"big", "gone", "list", "small"}));
    // Keys and revisions are known from the start, even where the text has not been read.
    const auto rev = b.revision(QStringLiteral("big"));
    EXPECT_NE(rev, 0u);
    // The other engine writes before b asks: b never held the old large
    // texts, so it reads what is stored now; the small value it did read.
    ASSERT_TRUE(await(a.setString(QStringLiteral("big"), big2)));
    ASSERT_TRUE(await(a.remove(QStringLiteral("gone"))));
    ASSERT_TRUE(await(a.setString(QStringLiteral("small"), QStringLiteral("s2"))));
    EXPECT_EQ(b.getString(QStringLiteral("big")), big2);
    // Loading the newer text also updates the revision, so value and revision still belong
    // together.
    EXPECT_NE(b.revision(QStringLiteral("big")), rev);
    // It was listed when b was opened but removed before b asked. The late read finds nothing, and
    // from then on the key counts as absent without a reload.
    EXPECT_EQ(b.getString(QStringLiteral("gone")), std::nullopt);
    EXPECT_FALSE(b.containsKey(QStringLiteral("gone")));
    EXPECT_EQ(b.getString(QStringLiteral("small")), QStringLiteral("s"));
    // entries() has to hand out real values, so it fetches large ones that were not read before,
    // lists included.
    EXPECT_EQ(b.entries().value(QStringLiteral("list")),
              PreferenceValue(QStringList{big, QStringLiteral("ไทย")}));
    await(b.reload());
    EXPECT_EQ(b.getString(QStringLiteral("big")), big2);
    EXPECT_EQ(b.getString(QStringLiteral("small")), QStringLiteral("s2"));
    EXPECT_EQ(b.keys(), (QStringList{"big", "list", "small"}));

    // A refusal over a value still on disk brings that value back.
    PreferenceStore c(backing);
    c.faults().refuseWrites(QStringLiteral("big"));
    EXPECT_FALSE(await(c.setString(QStringLiteral("big"), QStringLiteral("x"))));
    EXPECT_EQ(c.getString(QStringLiteral("big")), big2);
}

// Builds a file by hand with just the tables prefs and kv, then opens it through the normal path.
// Old data must stay readable and the revision counter must go on from what the file holds.
TEST_F(PreferenceStoreTest, AFileWrittenBeforeTheKeyIndexKeepsItsData) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(file()).constData(), &db), SQLITE_OK);
        const QByteArray big(70 * 1024, 'z');
        // The highest revision in the file is 9, on the key l. The large text z gives the upgraded
        // file a value that is read late, as in the test before.
        const QByteArray sql =
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value, rev "
            "INTEGER NOT NULL);"
            "CREATE TABLE kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
            "INSERT INTO prefs VALUES ('t', 1, 'ร้าน', 7), ('i', 2, 42, 3), ('b', 3, 1, 4), "
            "('l', 5, '[\"a\",\"\"]', 9), ('big', 1, '" +
            big +
            "', 8);"
            "INSERT INTO kv VALUES ('fence', 'permanent');";
        ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Closed before the store opens the file, so that the store's connection meets no other
        // one.
        sqlite3_close(db);
    }
    auto backing = open();
    PreferenceStore a(backing);
    EXPECT_EQ(a.getString(QStringLiteral("t")), QStringLiteral("ร้าน"));
    EXPECT_EQ(a.getInt(QStringLiteral("i")), 42);
    EXPECT_EQ(a.getBool(QStringLiteral("b")), true);
    EXPECT_EQ(a.getStringList(QStringLiteral("l")), (QStringList{"a", ""}));
    EXPECT_EQ(a.getString(QStringLiteral("big")), QString(70 * 1024, QChar(u'z')));
    // The kv table is read by a different class over the same backing, and its content has to come
    // through as well.
    EXPECT_EQ(await(AsyncKeyValueStore(backing).read(QStringLiteral("fence"))),
              QStringLiteral("permanent"));
    // New revisions follow the file's: the other view's change is not
    // mistaken for the revision a already knows.
    PreferenceStore b(backing);
    // The key i is stored with revision 3. A counter that began again from the bottom could give
    // the new value a number a already knows, and the reload would then leave 42 in place.
    ASSERT_TRUE(await(b.setInt(QStringLiteral("i"), 43)));
    await(a.reload());
    EXPECT_EQ(a.getInt(QStringLiteral("i")), 43);
}

// The environment variable wins over the platform's folder for application data, and the default
// file is placed inside whichever applies.
TEST(DataDirectory, EnvironmentFirstThenTheApplicationDataFolder) {
    // The variable belongs to the whole process, so its value is remembered here and put back at
    // the end for the tests that follow.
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
// The parent passes the path of the database in this variable, and the child finds it there.
constexpr const char* kChildFileVar = "KORVANTA_PREFS_KILL_CHILD_FILE";
// Far more than the 40 confirmations the parent waits for, so that the kill normally arrives while
// the child is still writing.
constexpr int kChildWrites = 300;

// Depends on the index alone, so parent and child work out the same text without exchanging it.
// For example, 7 gives "value 7" and 10 gives 65,536 times the letter k.
QString childValue(int i) {
    // Every tenth value is large enough to span many pages.
    return i % 10 == 0 ? QString(64 * 1024, QChar(u'a' + i % 26))
                       : QStringLiteral("value %1").arg(i);
}

// The child of the test below: writes and reports each confirmed write.
int writeUntilKilled() {
    const QString file = qEnvironmentVariable(kChildFileVar);
    // Leaves with 2 if no path was given, and with 1 further down if a write is refused, so the
    // two causes can be told apart.
    if (file.isEmpty()) return 2;
    PreferenceStore store(openPreferenceBacking(file));
    PreferenceCollection rows(store, QStringLiteral("sales"));
    for (int i = 0; i < kChildWrites; ++i) {
        // Both writes are awaited before the line is printed, so "confirmed i" vouches for the
        // preference and the row together.
        if (!await(store.setString(QStringLiteral("k%1").arg(i), childValue(i)))) return 1;
        if (!await(rows.upsert({{QStringLiteral("r%1").arg(i), childValue(i)}}))) return 1;
        std::printf("confirmed %d\n", i);
        // Output to a pipe is buffered in blocks. Without the flush the parent would wait for
        // lines that are still in the child's memory, and the kill would lose them.
        std::fflush(stdout);
    }
    return 0;
}

// Registers the function under the name that the test below passes to startTestChild(). The two
// strings must stay the same.
const korvanta::testing::TestChild kKillWriter("prefs-kill-writer", writeUntilKilled);
}  // namespace

// SIGKILL gives the child no chance to clean up, so what it had confirmed must already be safe in
// the file. Writes after the last confirmation may or may not be there and are not checked.
TEST_F(PreferenceStoreTest, EveryConfirmedWriteSurvivesSigkill) {
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildFileVar), file());
    korvanta::testing::startTestChild(child, "prefs-kill-writer", env);
    ASSERT_TRUE(child.waitForStarted(10000));
    // Stands for no confirmation yet, since 0 is already the number of a real write.
    int confirmed = -1;
    QByteArray buffer;
    // Stops once write 40 is confirmed, when the child has ended, or after ten seconds without
    // output, so a stuck child cannot hang the test.
    while (confirmed < 40 && child.state() == QProcess::Running && child.waitForReadyRead(10000)) {
        buffer += child.readAllStandardOutput();
        qsizetype nl;
        // Only lines that are complete are taken out. A piece without its line end stays in the
        // buffer until more output arrives, so half a number is not read as a whole one.
        while ((nl = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(nl);
            buffer.remove(0, nl + 1);
            // "confirmed " is 10 characters long, so mid(10) leaves the number.
            if (line.startsWith("confirmed ")) confirmed = line.mid(10).toInt();
        }
    }
    child.kill();  // SIGKILL
    child.waitForFinished(10000);
    // The child may have confirmed more writes between the last read and the kill. These count as
    // promises too and raise the number that is checked below.
    buffer += child.readAllStandardOutput();
    for (const QByteArray& line : buffer.split('\n'))
        if (line.startsWith("confirmed ")) confirmed = line.mid(10).toInt();
    // Makes sure that the child got far enough for the comparison to mean something, including
    // several of the large values.
    ASSERT_GE(confirmed, 40);

    // Opened only after the child has ended, so this is the first time that the parent touches the
    // file, just as after a crash.
    PreferenceStore store(open());
    PreferenceCollection rows(store, QStringLiteral("sales"));
    // Runs up to and including the last confirmed index, since its line was printed after both of
    // its writes were answered.
    for (int i = 0; i <= confirmed; ++i) {
        ASSERT_EQ(store.getString(QStringLiteral("k%1").arg(i)), childValue(i)) << "write " << i;
        const auto row = await(rows.read(QStringLiteral("r%1").arg(i)));
        ASSERT_TRUE(row.has_value()) << "row " << i;
        ASSERT_EQ(row->text, childValue(i)) << "row " << i;
    }
}
