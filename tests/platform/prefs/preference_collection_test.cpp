/*
 * Checks the keyed rows that live in named collections beside the plain preferences of one SQLite
 * file. Writes go through a PreferenceStore on a shared backing and are answered by tasks, so a
 * test can queue several before awaiting the first. Reads come back as whole collections, pages,
 * prefix lookups or change lists, and the revisions stamped on rows tie these together: they order
 * the writes and serve as the starting point of a catch-up. Faults are set on one store or forced
 * in SQLite itself, to show what a refused or failed write leaves behind.
 */
#include "platform/prefs/preference_collection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/collection_rows.h"
#include "platform/prefs/preference_reader.h"
#include "platform/prefs/sqlite_connection.h"
#include "support/await_helper.h"

using namespace korvanta::platform;

namespace {

// Gives each test a fresh directory and an open backing on a file in it, so rows and revisions
// from one test never reach another.
class PreferenceCollectionTest : public ::testing::Test {
protected:
    QString file() const { return dir_.filePath(QStringLiteral("preferences.sqlite")); }

    // Drops texts and revisions so that a test can compare the order of rows in one expression.
    static QStringList keysOf(const QList<PreferenceRow>& rows) {
        QStringList out;
        for (const auto& r : rows) out.append(r.key);
        return out;
    }
    // SQLite refuses texts longer than chars from now on (a real failure).
    static void limitTexts(PreferenceBacking& backing, int chars) {
        // sqlite3_limit acts on the one connection it is given, so the call has to run on the
        // backing's own connection. The limit stays until it is set again, so a test that still
        // wants to work with longer texts must raise it.
        backing.runBlocking([chars](SqliteConnection& c) {
            return sqlite3_limit(c.handle(), SQLITE_LIMIT_LENGTH, chars);
        });
    }

    // Must stay declared before backing_: members are initialised in declaration order and file()
    // reads dir_. Destruction runs the other way, so the fixture drops its backing before the
    // directory is deleted.
    QTemporaryDir dir_;
    std::shared_ptr<PreferenceBacking> backing_ = openPreferenceBacking(file());
};

}  // namespace

// Queues five writes and a read without awaiting between them, then reopens the file and checks
// contents, both row orders and revisions. Key b is written, removed and written again, while a is
// only updated, and that difference is what separates insertion order from key order.
TEST_F(PreferenceCollectionTest, RowsKeepKeyAndInsertionOrderAndSurviveARestart) {
    {
        PreferenceStore store(backing_);
        PreferenceCollection sales(store, QStringLiteral("sales"));
        PreferenceCollection other(store, QStringLiteral("members"));
        // A key that was never written reads as nullopt, not as a row with an empty text.
        EXPECT_EQ(await(sales.read(QStringLiteral("b"))), std::nullopt);
        // Asked without waiting: each one sees the ones before it.
        auto w1 = sales.upsert({{QStringLiteral("b"), QStringLiteral("บิล b")},
                                {QStringLiteral("a"), QString()},
                                {QStringLiteral("c"), QStringLiteral("c1")}});
        // The same key as in sales, to show that a key is unique only within its collection.
        auto w2 = other.upsert({{QStringLiteral("a"), QStringLiteral("member")}});
        auto w3 = sales.upsert({{QStringLiteral("a"), QStringLiteral("a2")}});
        // Removing a key that is not there does not make the write fail: w4 still answers true
        // below.
        auto w4 = sales.remove({QStringLiteral("b"), QStringLiteral("never-there")});
        auto w5 = sales.upsert({{QStringLiteral("b"), QStringLiteral("b again")}});
        // Asked after w3 and before any answer, so it must see a2 and not the empty text from w1.
        auto r = sales.read(QStringLiteral("a"));
        // Awaiting consumes a task, hence the pointers and the move: tasks cannot be copied into
        // the list.
        for (auto* t : {&w1, &w2, &w3, &w4, &w5}) EXPECT_TRUE(await(std::move(*t)));
        const auto a = await(std::move(r));
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->text, QStringLiteral("a2"));
    }
    // The inner stores are already gone, so this drops the test's last hold on the backing and the
    // next line opens the file anew. While the old backing was alive, the same path would give it
    // back and nothing would be tested about a restart.
    backing_.reset();
    backing_ = openPreferenceBacking(file());
    PreferenceStore store(backing_);
    PreferenceCollection sales(store, QStringLiteral("sales"));
    const auto byKey = await(sales.readAll(RowOrder::Key));
    EXPECT_EQ(keysOf(byKey.rows), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(byKey.rows[1].text, QStringLiteral("b again"));
    EXPECT_EQ(byKey.rows[2].text, QStringLiteral("c1"));
    // An update keeps the row's place; written again after its removal, b goes last.
    const auto inserted = await(sales.readAll(RowOrder::Insertion));
    // The first write placed b, a, c. Updating a leaves it where it was, and removing and
    // rewriting b moves it behind c, which gives a, c, b.
    EXPECT_EQ(keysOf(inserted.rows), (QStringList{"a", "c", "b"}));
    // Row revisions tell the order of the writes; the collection's is the latest.
    EXPECT_LT(byKey.rows[2].revision, byKey.rows[0].revision);
    // In key order the indexes are 0 for a, 1 for b and 2 for c. Their last writes were w3, w5 and
    // w1, so the revisions must rise from c to a to b.
    EXPECT_LT(byKey.rows[0].revision, byKey.rows[1].revision);
    EXPECT_EQ(byKey.revision, byKey.rows[1].revision);
    EXPECT_EQ(await(sales.read(QStringLiteral("a")))->revision, byKey.rows[0].revision);
    // Collections are apart, and none of it is a preference key.
    EXPECT_EQ(keysOf(await(PreferenceCollection(store, QStringLiteral("members")).readAll()).rows),
              QStringList{QStringLiteral("a")});
    // A collection needs no creation step: a name nobody has written to reads as no rows.
    EXPECT_TRUE(
        await(PreferenceCollection(store, QStringLiteral("empty")).readAll()).rows.isEmpty());
    // The rows share the file with the preferences but must not show up in keys(), or code that
    // walks the preferences would meet them.
    EXPECT_TRUE(store.keys().isEmpty());
    // A new revision after the restart is above every stored one.
    ASSERT_TRUE(await(sales.upsert({{QStringLiteral("d"), QStringLiteral("d")}})));
    // If the counter began again after a reopen, new rows would look older than stored ones and a
    // catch-up from an old revision would miss them.
    EXPECT_GT(await(sales.read(QStringLiteral("d")))->revision, byKey.revision);
}

// Leaves a gap (d removed) and an updated row (a) in the collection, then walks it two rows at a
// time. The cursor from one page is handed to the next read until a page comes back without one.
TEST_F(PreferenceCollectionTest, PagesWalkTheRowsInInsertionOrderAsTheirStoredBytes) {
    PreferenceStore store(backing_);
    PreferenceCollection sales(store, QStringLiteral("sales"));
    PreferenceCollection other(store, QStringLiteral("members"));
    ASSERT_TRUE(await(sales.upsert({{QStringLiteral("b"), QStringLiteral("บิล b")},
                                    {QStringLiteral("a"), QStringLiteral("a1")},
                                    {QStringLiteral("d"), QStringLiteral("d1")},
                                    {QStringLiteral("c"), QStringLiteral("c1")},
                                    {QStringLiteral("e"), QStringLiteral("e1")}})));
    ASSERT_TRUE(await(other.upsert({{QStringLiteral("x"), QStringLiteral("member")}})));
    ASSERT_TRUE(await(sales.remove({QStringLiteral("d")})));
    ASSERT_TRUE(await(sales.upsert({{QStringLiteral("a"), QStringLiteral("a2")}})));
    // Taken after the last write, so it is the revision that each page has to report while nothing
    // else is writing.
    const quint64 latest = await(sales.readAll()).revision;

    QStringList keys;
    QList<QByteArray> texts;
    int pages = 0;
    // A walk starts from 0. After that only the value a page returned in next is passed on, and an
    // empty optional ends the loop.
    std::optional<qint64> after = 0;
    while (after) {
        const PreferenceRowPage page = await(sales.readPage(*after, 2));
        EXPECT_EQ(page.revision, latest);
        for (const auto& r : page.rows) {
            keys.append(r.key);
            // The page is gone at the end of each turn, so its bytes are copied out for the checks
            // after the loop.
            texts.append(page.utf8Of(r).toByteArray());
        }
        after = page.next;
        ++pages;
    }
    // A removed row is skipped, an updated one keeps its place; a full last
    // page is followed by an empty one.
    EXPECT_EQ(keys, (QStringList{"b", "a", "c", "e"}));
    // Thai text shows that a page hands out UTF-8: the expected bytes come from toUtf8() and not
    // from the QString's own UTF-16.
    EXPECT_EQ(texts.first(), QStringLiteral("บิล b").toUtf8());
    EXPECT_EQ(texts[1], QByteArray("a2"));
    // Four rows at two a page: b and a, then c and e, then a page with no rows and no next. A
    // caller must therefore accept an empty page at the end.
    EXPECT_EQ(pages, 3);
    EXPECT_TRUE(
        await(PreferenceCollection(store, QStringLiteral("empty")).readPage(0, 10)).rows.isEmpty());
    // The read fault is set by collection name and reaches paged reads too, where it arrives as an
    // exception and not as an empty page.
    store.faults().failRowReads(QStringLiteral("sales"));
    EXPECT_THROW(await(sales.readPage(0, 2)), PlatformError);
}

// A reader beside the writer thread reads what is durable, page by page as
// readPage walks the rows, while the writer is held on a write; it fails
// once the file is closed.
TEST_F(PreferenceCollectionTest, AReaderBesideTheWriterReadsWhatIsDurableWhileTheWriterIsHeld) {
    PreferenceStore store(backing_);
    PreferenceCollection sales(store, QStringLiteral("sales"));
    ASSERT_TRUE(await(sales.upsert({{QStringLiteral("b"), QStringLiteral("บิล b")},
                                    {QStringLiteral("a"), QStringLiteral("a1")},
                                    {QStringLiteral("d"), QStringLiteral("d1")},
                                    {QStringLiteral("c"), QStringLiteral("c1")},
                                    {QStringLiteral("e"), QStringLiteral("e1")}})));
    ASSERT_TRUE(await(sales.remove({QStringLiteral("d")})));
    ASSERT_TRUE(await(sales.upsert({{QStringLiteral("a"), QStringLiteral("a2")}})));
    // Taken before the writer is held, as the measure for the reader's revisions further down.
    const PreferenceRowPage stored = await(sales.readPage(0, 10));

    // The hold has to be in place before the upsert is asked, so that this write is the one that
    // parks.
    store.faults().holdWrites(QString());
    auto held = sales.upsert({{QStringLiteral("f"), QStringLiteral("f1")}});
    backing_->settle();  // the writer is parked on the held write

    // Works on the same backing but does not queue behind the held write. If it did, the loop
    // below would never finish, since the hold is released only after it.
    PreferenceReader reader(backing_);
    QStringList keys;
    QList<QByteArray> texts;
    QList<quint64> revisions;
    int pages = 0;
    // visitPage returns the cursor itself and hands the rows to the callback. The count goes up
    // after the call that returns nothing too, so the empty last page is included in the three.
    for (std::optional<qint64> after = 0; after; ++pages)
        after = reader.visitPage(QStringLiteral("sales"), *after, 2,
                                 [&](const QString& key, quint64 revision, QByteArrayView utf8) {
                                     keys.append(key);
                                     // The callback gets a view of the text, so the bytes are
                                     // copied to outlive the call.
                                     texts.append(utf8.toByteArray());
                                     revisions.append(revision);
                                 });
    EXPECT_EQ(keys, (QStringList{"b", "a", "c", "e"}));
    EXPECT_EQ(texts[0], QStringLiteral("บิล b").toUtf8());
    EXPECT_EQ(texts[1], QByteArray("a2"));
    EXPECT_EQ(pages, 3);
    // Both ways of reading must stamp a row with the same revision, or a revision taken from one
    // could not be compared with one from the other.
    for (qsizetype i = 0; i < stored.rows.size(); ++i)
        EXPECT_EQ(revisions[i], stored.rows[i].revision) << i;
    EXPECT_EQ(reader.read(QStringLiteral("sales"), QStringLiteral("c"))->text,
              QStringLiteral("c1"));
    // d was removed and f is still waiting for the writer. Both read as absent, which here is an
    // empty result and not an exception.
    EXPECT_FALSE(reader.read(QStringLiteral("sales"), QStringLiteral("d")));
    EXPECT_FALSE(reader.read(QStringLiteral("sales"), QStringLiteral("f")));  // not durable yet

    store.faults().releaseWrites();
    // Await the held write before reading f: its answer is what tells that the row is now durable
    // and visible to the reader.
    EXPECT_TRUE(await(std::move(held)));
    EXPECT_EQ(reader.read(QStringLiteral("sales"), QStringLiteral("f"))->text,
              QStringLiteral("f1"));

    // A second file, so that closing it leaves the fixture's backing and the first reader alone.
    auto other = openPreferenceBacking(dir_.filePath(QStringLiteral("other.sqlite")));
    PreferenceReader closing(other);
    EXPECT_FALSE(closing.read(QStringLiteral("sales"), QStringLiteral("a")));
    // The reader does not keep the file open. Once the last owner of the backing lets go, a read
    // throws where it returned an empty result a moment ago.
    other.reset();
    EXPECT_THROW(closing.read(QStringLiteral("sales"), QStringLiteral("a")), PlatformError);
}

// Pages share larger mappings for their texts: a page's texts stay as they
// were read while later pages fill the same or the next mapping and earlier
// ones go, and a text too large to share gets a block of its own.
TEST_F(PreferenceCollectionTest, PagesKeepTheirTextsWhileOthersAreReadAndFreed) {
    PreferenceStore store(backing_);
    PreferenceCollection sales(store, QStringLiteral("sales"));
    // Builds a text that can be worked out again from the row number alone. Sizes grow by 977
    // characters a row from 1 MiB, so texts do not start at even offsets, and row 40 gets 17 MiB.
    // The letter and the trailing number make a text that slid into another row's place show up as
    // a mismatch.
    auto textOf = [](int i) {
        const qsizetype size = i == 40 ? (qsizetype(17) << 20) : (qsizetype(1) << 20) + i * 977;
        return QString(size, QChar(u'a' + i % 26)) + QString::number(i);
    };
    constexpr int kRows = 75;  // more than one mapping's worth
    // Written five rows at a time, which keeps the texts of a single commit to a few megabytes in
    // all but the batch with row 40.
    for (int i = 0; i < kRows; i += 5) {
        QList<PreferenceRow> rows;
        // The number is padded to three digits, k000 to k074, and the rows go in by rising number,
        // so insertion order follows the numbers. The 0 fills the revision field.
        for (int j = i; j < i + 5; ++j)
            rows.append({QStringLiteral("k%1").arg(j, 3, 10, QChar(u'0')), textOf(j), 0});
        ASSERT_TRUE(await(sales.upsert(rows)));
    }
    std::vector<PreferenceRowPage> kept;
    std::optional<qint64> after = 0;
    for (int n = 0; after; ++n) {
        // Not const, because a kept page is moved into the list. Its next is read before that
        // move.
        PreferenceRowPage page = await(sales.readPage(*after, 4));
        after = page.next;
        // Dropping the odd pages while the even ones stay makes mappings lose some of their pages
        // and keep others. The 17 MiB row is the first of page 10 (40 / 4), so it is among those
        // kept.
        if (n % 2 == 0) kept.push_back(std::move(page));  // the others go at once
    }
    int checked = 0;
    for (const PreferenceRowPage& page : kept)
        for (const PreferenceRawRow& row : page.rows) {
            // Skips the leading k, so k040 gives 40. The expected text is built again from that
            // number, and no second copy of the texts has to be held.
            const int i = row.key.mid(1).toInt();
            ASSERT_EQ(page.utf8Of(row), textOf(i).toUtf8()) << i;
            // Counted because the loops would also pass with no pages at all.
            ++checked;
        }
    EXPECT_EQ(checked, 39);  // pages 0, 2, .. 16 of four rows, and the last of three
}

// Looks up keys by how they begin. The keys are JSON arrays whose first element names a store, and
// the prefix runs up to and including the comma behind that element.
TEST_F(PreferenceCollectionTest, KeyPrefixLookupSkipsRemovedRowsAndOtherCollections) {
    PreferenceStore store(backing_);
    PreferenceCollection sales(store, QStringLiteral("sales"));
    PreferenceCollection other(store, QStringLiteral("members"));
    ASSERT_TRUE(await(sales.upsert({{QStringLiteral("[\"store:0811111111\",\"s1\"]"), "x"},
                                    {QStringLiteral("[\"store:0833333333\",\"s9\"]"), "y"}})));
    // This number exists in members and, in sales, only as a row that is removed again. A lookup
    // in sales must find neither.
    ASSERT_TRUE(await(other.upsert({{QStringLiteral("[\"store:0822222222\",\"m\"]"), "z"}})));
    ASSERT_TRUE(await(sales.upsert({{QStringLiteral("[\"store:0822222222\",\"gone\"]"), "w"}})));
    ASSERT_TRUE(await(sales.remove({QStringLiteral("[\"store:0822222222\",\"gone\"]")})));
    struct Case {
        const char* prefix;
        bool found;
    };
    // The closing quote and comma in the prefix make it match a whole number: the nine-digit one
    // is the start of a stored ten-digit one, yet is not found, because the key has another digit
    // where the prefix has the quote.
    for (const Case& c :
         {Case{"[\"store:0811111111\",", true}, Case{"[\"store:0833333333\",", true},
          Case{"[\"store:0822222222\",", false}, Case{"[\"store:081111111\",", false},
          Case{"[\"store:0899999999\",", false}, Case{"", true}})
        EXPECT_EQ(await(sales.hasKeyWithPrefix(QString::fromUtf8(c.prefix))), c.found) << c.prefix;
}

// Two stores on one backing stand for two engines. One writes after the other has read, and the
// reader then asks for what changed since the revision it holds. Each key in the first write meets
// a different fate, so the change list can be checked case by case.
TEST_F(PreferenceCollectionTest, AnotherEngineCatchesUpOnRowsWrittenAndRemoved) {
    PreferenceStore hostStore(backing_);
    PreferenceStore displayStore(backing_);
    PreferenceCollection host(hostStore, QStringLiteral("sales"));
    PreferenceCollection display(displayStore, QStringLiteral("sales"));
    ASSERT_TRUE(await(host.upsert({{QStringLiteral("kept"), QStringLiteral("1")},
                                   {QStringLiteral("changed"), QStringLiteral("1")},
                                   {QStringLiteral("removed"), QStringLiteral("1")},
                                   {QStringLiteral("back"), QStringLiteral("1")}})));
    // The revision in this result is the starting point for the catch-up below.
    const auto seen = await(display.readAll());
    ASSERT_EQ(seen.rows.size(), 4);

    ASSERT_TRUE(await(host.upsert({{QStringLiteral("changed"), QStringLiteral("2")},
                                   {QStringLiteral("added"), QStringLiteral("2")},
                                   {QStringLiteral("brief"), QStringLiteral("2")}})));
    // brief was added after the display's read and is gone before its next one, while back is
    // removed here and written again right after.
    ASSERT_TRUE(await(
        host.remove({QStringLiteral("removed"), QStringLiteral("brief"), QStringLiteral("back")})));
    ASSERT_TRUE(await(host.upsert({{QStringLiteral("back"), QStringLiteral("3")}})));
    // A write to another collection in between, which must not turn up in the change list for
    // sales.
    ASSERT_TRUE(await(PreferenceCollection(hostStore, QStringLiteral("members"))
                          .upsert({{QStringLiteral("m"), QStringLiteral("elsewhere")}})));

    // Each changed row once, in its latest state, in the order of its last write.
    const auto changes = await(display.changesSince(seen.revision));
    EXPECT_TRUE(changes.complete);
    // back is listed as written and not as removed, since its latest state is a row. kept is
    // missing because nothing touched it.
    EXPECT_EQ(keysOf(changes.upserted), (QStringList{"changed", "added", "back"}));
    EXPECT_EQ(changes.upserted[0].text, QStringLiteral("2"));
    EXPECT_EQ(changes.upserted[2].text, QStringLiteral("3"));
    // brief is reported as removed although the display never held it, so a reader must be ready
    // for a removal of a key it does not know.
    EXPECT_EQ(changes.removed, (QStringList{"removed", "brief"}));
    EXPECT_EQ(changes.revision, await(display.readAll()).revision);

    // Starting from the revision that a catch-up returned gives nothing new, so that value can be
    // carried from one call to the next without repeats or gaps.
    const auto none = await(display.changesSince(changes.revision));
    EXPECT_TRUE(none.complete);
    EXPECT_TRUE(none.upserted.isEmpty());
    EXPECT_TRUE(none.removed.isEmpty());
    EXPECT_EQ(none.revision, changes.revision);

    // And the other way round.
    ASSERT_TRUE(await(display.remove({QStringLiteral("kept")})));
    // The host uses a revision that the display obtained: revisions belong to the file and mean
    // the same to both stores.
    const auto back = await(host.changesSince(changes.revision));
    EXPECT_EQ(back.removed, QStringList{QStringLiteral("kept")});
    EXPECT_EQ(await(host.read(QStringLiteral("kept"))), std::nullopt);
}

// Removed keys are remembered only up to rows::kKeptRemovals. The test removes one more than that
// and checks on which side of the limit a catch-up stops being complete.
TEST_F(PreferenceCollectionTest, ACatchUpTooFarBackOrFromElsewhereAsksForAFullRead) {
    PreferenceStore store(backing_);
    PreferenceCollection sales(store, QStringLiteral("sales"));
    PreferenceBatch fill;
    // The <= writes kKeptRemovals + 1 rows, and one commit puts them all in. The removal loop
    // below uses the same bound so that it covers the same keys.
    for (int i = 0; i <= rows::kKeptRemovals; ++i)
        fill.upsertRow(sales.name(), QStringLiteral("r%1").arg(i), QStringLiteral("x"));
    ASSERT_TRUE(await(store.commit(std::move(fill))));
    const quint64 before = await(sales.readAll()).revision;

    QStringList all;
    for (int i = 0; i <= rows::kKeptRemovals; ++i) all.append(QStringLiteral("r%1").arg(i));
    ASSERT_TRUE(await(sales.remove(all)));
    // One counter stamps the removals one after another: the first one, at
    // before + 1, is the one forgotten.
    const auto tooOld = await(sales.changesSince(before));
    EXPECT_FALSE(tooOld.complete);
    // An incomplete answer still lists the removals that are remembered. The complete flag, and
    // not the size of the lists, is what tells a caller to read everything again.
    EXPECT_EQ(tooOld.removed.size(), rows::kKeptRemovals);
    // From before + 1 the removals needed are those at before + 2 up to before + kKeptRemovals +
    // 1. That is exactly kKeptRemovals of them, and all are still remembered.
    const auto justKept = await(sales.changesSince(before + 1));
    EXPECT_TRUE(justKept.complete);
    EXPECT_EQ(justKept.removed.size(), rows::kKeptRemovals);
    EXPECT_TRUE(await(sales.readAll()).rows.isEmpty());

    ASSERT_TRUE(await(sales.upsert({{QStringLiteral("new"), QStringLiteral("y")}})));
    // The revision that came with the incomplete answer is itself a good place to go on from, once
    // the rows have been read in full.
    const auto after = await(sales.changesSince(tooOld.revision));
    EXPECT_TRUE(after.complete);
    EXPECT_EQ(keysOf(after.upserted), QStringList{QStringLiteral("new")});
    // A revision this collection never gave out (another collection's, or a
    // file put back from a copy) is no place to start from.
    EXPECT_FALSE(await(sales.changesSince(after.revision + 1000)).complete);
}

// Row faults are chosen by collection name and belong to one store. A refused write answers false,
// while a failed read throws a PlatformError with a code.
TEST_F(PreferenceCollectionTest, RowFaultsApplyByCollectionName) {
    PreferenceStore store(backing_);
    PreferenceCollection sales(store, QStringLiteral("sales"));
    PreferenceCollection members(store, QStringLiteral("members"));
    ASSERT_TRUE(await(sales.upsert({{QStringLiteral("a"), QStringLiteral("stored")}})));

    store.faults().refuseRowWrites(QStringLiteral("sales"));
    EXPECT_FALSE(await(sales.upsert({{QStringLiteral("a"), QStringLiteral("refused")}})));
    EXPECT_FALSE(await(sales.remove({QStringLiteral("a")})));
    EXPECT_TRUE(await(members.upsert({{QStringLiteral("m"), QStringLiteral("ok")}})));
    // Neither the refused update nor the refused removal has touched the stored row.
    EXPECT_EQ(await(sales.read(QStringLiteral("a")))->text, QStringLiteral("stored"));

    store.faults().failRowReads(QStringLiteral("sales"));
    // Awaits any kind of read task and turns its outcome into a string, so that tasks with
    // different result types can be checked the same way.
    const auto code = [](auto task) {
        try {
            await(std::move(task));
        } catch (const PlatformError& e) {
            return e.code();
        }
        return QStringLiteral("no error");
    };
    EXPECT_EQ(code(sales.read(QStringLiteral("a"))), QStringLiteral("read-failed"));
    EXPECT_EQ(code(sales.readAll()), QStringLiteral("read-failed"));
    EXPECT_EQ(code(sales.changesSince(0)), QStringLiteral("read-failed"));
    EXPECT_EQ(await(members.readAll()).rows.size(), 1);
    // Another view of the same file has faults of its own.
    PreferenceStore other(backing_);
    // Same file and same collection name, but read through a store without the fault, so the rows
    // are there.
    EXPECT_EQ(await(PreferenceCollection(other, QStringLiteral("sales")).readAll()).rows.size(), 1);

    // Lifts the write and the read fault together: the upsert and the read that follow both go
    // through.
    store.faults().clear();
    EXPECT_TRUE(await(sales.upsert({{QStringLiteral("a"), QStringLiteral("now")}})));
    EXPECT_EQ(await(sales.read(QStringLiteral("a")))->text, QStringLiteral("now"));
}

// ---- moving a preference text into rows --------------------------------------

namespace {

// The old history text and what the migration makes of it.
struct Migration {
    PreferenceStore& store;
    QString oldKey = QStringLiteral("korvanta_sale_history_v2");

    // Puts rows, the format marker and the removal of the old text into one batch, so that no
    // state can be stored in which the old text is gone and the rows are not there.
    PreferenceBatch batch() const {
        PreferenceBatch b;
        b.upsertRow(QStringLiteral("sales"), QStringLiteral("s1"), QStringLiteral("{\"id\":1}"));
        // The 200 letters push this text over the 100-character limit of the SQLite case, while
        // the first row, with 8 characters, stays under it. That is how the failure comes at the
        // second row.
        b.upsertRow(QStringLiteral("sales"), QStringLiteral("s2"),
                    QStringLiteral("{\"id\":2,\"note\":\"%1\"}").arg(QString(200, QChar(u'n'))));
        // The qint64 makes the value an integer, the type getInt() asks for later.
        b.setValue(QStringLiteral("korvanta_sale_history_format"), PreferenceValue(qint64(3)));
        b.removeValue(oldKey);
        return b;
    }
};

}  // namespace

// Commits the migration under four conditions and looks at it through two views: the host that
// wrote it and a display that reloads from the file. Wherever a part is refused or fails, keys and
// rows alike must be as before.
TEST_F(PreferenceCollectionTest, AMigrationLandsWholeOrNotAtAll) {
    struct Case {
        const char* name;
        // Gets both objects because some faults are set on the writing store and one is set on the
        // SQLite connection below it.
        std::function<void(PreferenceStore&, PreferenceBacking&)> fault;
        bool written;
    };
    const Case cases[] = {
        {"written", [](PreferenceStore&, PreferenceBacking&) {}, true},
        {"rows refused",
         [](PreferenceStore& s, PreferenceBacking&) {
             s.faults().refuseRowWrites(QStringLiteral("sales"));
         },
         false},
        {"key removal refused",
         [](PreferenceStore& s, PreferenceBacking&) {
             s.faults().refuseRemoves(QStringLiteral("korvanta_sale_history_v2"));
         },
         false},
        // The long second row fails inside the transaction, after the keys
        // and the first row: nothing of it may stay.
        {"a row fails in SQLite",
         [](PreferenceStore&, PreferenceBacking& b) { limitTexts(b, 100); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own for each case, so no rows, faults or lowered limits are carried over
        // to the next one.
        QTemporaryDir dir;
        auto backing = openPreferenceBacking(dir.filePath(QStringLiteral("p.sqlite")));
        PreferenceStore host(backing);
        PreferenceStore display(backing);
        Migration m{host};
        ASSERT_TRUE(await(host.setString(m.oldKey, QStringLiteral("[{\"id\":1},{\"id\":2}]"))));
        // The revision before the commit, compared at the end to show that a failed commit brings
        // back the earlier state and not merely an equal text.
        const auto oldRev = host.revision(m.oldKey);
        // Set only after the old text is stored, so that the preparation itself cannot be refused.
        c.fault(host, *backing);

        // Started but not awaited yet: the checks right below look at the host's view while the
        // answer is still open.
        auto commit = host.commit(m.batch());
        // Shown at once, as any write of this view.
        EXPECT_FALSE(host.containsKey(m.oldKey));
        EXPECT_EQ(host.getInt(QStringLiteral("korvanta_sale_history_format")), 3);
        EXPECT_EQ(await(std::move(commit)), c.written);
        // Lifts the limit before anything is read back, so that the checks do not run into the
        // fault themselves. In the cases that never lowered it this changes nothing that matters
        // here.
        limitTexts(*backing, 1000000000);

        // The display was opened before the commit and keeps its old view of the preferences until
        // it reloads.
        await(display.reload());
        const auto rows = await(PreferenceCollection(display, QStringLiteral("sales")).readAll());
        if (c.written) {
            EXPECT_FALSE(display.containsKey(m.oldKey));
            EXPECT_EQ(display.getInt(QStringLiteral("korvanta_sale_history_format")), 3);
            EXPECT_EQ(rows.rows.size(), 2);
        } else {
            // Refusing one part, rows or key removal, has to hold back the other parts as well, so
            // the same checks serve each failing case.
            EXPECT_TRUE(display.containsKey(m.oldKey));
            EXPECT_FALSE(display.containsKey(QStringLiteral("korvanta_sale_history_format")));
            EXPECT_TRUE(rows.rows.isEmpty());
            // The writing view is back to what is stored.
            EXPECT_TRUE(host.containsKey(m.oldKey));
            EXPECT_EQ(host.revision(m.oldKey), oldRev);
            EXPECT_FALSE(host.containsKey(QStringLiteral("korvanta_sale_history_format")));
        }
    }
}
