// The contract of the synced-collection engine in each of its forms, over
// tiny record types: the merge by id with the store's rule, the push of
// what the cloud lacks, the size guard, a retry after a failed push, one
// notification per change.

#include "app/services/books/synced_records.h"

#include <memory>

#include "app/services/books/ledger_entries.h"
#include "app/services/books/pending_list_doc.h"
#include "app/services/books/pending_records.h"
#include "app/services/books/pending_rows.h"
#include "app/services/books/synced_entries.h"
#include "app/services/books/synced_entries_cloud.h"
#include "app/services/books/synced_record_docs.h"
#include "app/services/sync/shop_payload_scope.h"
#include "books_test_support.h"
#include "platform/cloud/cloud_error.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace synced_records_contract {

const DateTime kDay = DateTime::local(2026, 12, 1, 9, 0, 0);
// Widened to 64 bits before the multiplication, so a large minute count cannot overflow an int.
DateTime minute(int n) { return DateTime::fromMillis(kDay.millis() + qint64(n) * 60000); }

struct Note {
    QString id;
    QString storeId;
    QString text;
    DateTime createdAt;
    DateTime updatedAt;

    Json toJson() const {
        Json m = Json::object();
        m["id"] = jsonText(id);
        m["storeId"] = jsonText(storeId);
        m["text"] = jsonText(text);
        m["createdAt"] = jsonText(createdAt.toIso());
        m["updatedAt"] = jsonText(updatedAt.toIso());
        return m;
    }
    // A missing or unreadable time becomes the given now instead of failing the row, so one bad
    // date does not lose the note. The tests that decode stored rows pass a fixed time to keep the
    // result repeatable.
    static Note fromJson(const Json& m, DateTime now) {
        Note n;
        n.id = json::textOr(m, "id");
        n.storeId = json::textOr(m, "storeId");
        n.text = json::textOr(m, "text");
        n.createdAt = DateTime::tryParse(json::textOr(m, "createdAt")).value_or(now);
        n.updatedAt = DateTime::tryParse(json::textOr(m, "updatedAt")).value_or(now);
        return n;
    }
};

using Engine = books::SyncedRecords<Note>;
// One device key holds the rows of all shops together, while the cloud has one document per shop
// in the collection below. A change to one shop must therefore write the other shops' rows back as
// well.
constexpr const char* kKey = "test_notes_v1";
const QString kCollection = QStringLiteral("testNotes");

Note note(const QString& id, const QString& storeId, const QString& text, int updated) {
    return Note{id, storeId, text, minute(0), minute(updated)};
}

class SyncedRecordsTest : public BooksTest {
public:
    ChangeNotifier owner;
    Changes changes{owner};

    // The time field names the JSON member by which the later copy of a row is found. Null means
    // there is no such rule, and the cloud's copy then wins whatever its time.
    std::shared_ptr<Engine> engine(const char* timeField = "updatedAt") {
        books::SyncedRecordsShape<Note> shape{kKey,
                                              "notes",
                                              ShopListDoc{kCollection,
                                                          QStringLiteral("notes"),
                                                          QStringLiteral("notes"),
                                                          QStringLiteral("notes_v1"),
                                                          {}},
                                              &Note::createdAt,
                                              timeField,
                                              false};
        return std::make_shared<Engine>(ctx(), shape, &owner);
    }
    // Writes the stored text directly, without telling an engine. The tests seed before they build
    // the engine, which then reads these rows itself.
    void seedDevice(const QList<Note>& rows) {
        Json list = Json::array();
        for (const Note& n : rows) list.push_back(n.toJson());
        store(QString::fromLatin1(kKey), jsonDump(list));
    }
    void seedCloud(const QList<Note>& rows) {
        Json list = Json::array();
        for (const Note& n : rows) list.push_back(n.toJson());
        Json doc = Json::object();
        doc["notes"] = list;
        doc["schema"] = "notes_v1";
        putDoc(kCollection, shop, doc);
    }
    QString path() const { return kCollection + u'/' + shop; }
    // A missing document and an empty list both give an empty map. A test that must tell them
    // apart checks doc() itself.
    QHash<QString, QString> cloudTexts() {
        QHash<QString, QString> out;
        const auto d = doc(kCollection, shop);
        if (!d) return out;
        for (const Json& r : (*d)["notes"])
            out.insert(json::textOr(r, "id"), json::textOr(r, "text"));
        return out;
    }
    QHash<QString, QString> deviceTexts(const Engine& e) {
        QHash<QString, QString> out;
        for (const Note& n : e.forStore(shop)) out.insert(n.id, n.text);
        return out;
    }
};

// Row a exists on both sides and shows who wins, b only in the cloud, c only on the device, and x
// belongs to another shop. The cloud's copy replaces the device's only when it is strictly later,
// so equal times keep the device row. Whichever copy wins, both sides must end with the same three
// rows.
TEST_F(SyncedRecordsTest, APullMergesByIdWithTheStoresRuleAndPushesBackWhatTheCloudLacks) {
    struct Case {
        const char* name;
        const char* timeField;
        int deviceUpdated;
        int cloudUpdated;
        const char* winner;
    };
    const Case cases[] = {
        {"later cloud change wins", "updatedAt", 1, 2, "cloud"},
        {"earlier cloud change loses", "updatedAt", 2, 1, "device"},
        {"equal times keep the device row", "updatedAt", 2, 2, "device"},
        {"without a rule the cloud row wins", nullptr, 2, 1, "cloud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seedDevice({note("a", shop, "device", c.deviceUpdated), note("c", shop, "only here", 0),
                    note("x", kOtherShop, "other shop", 0)});
        seedCloud({note("a", shop, "cloud", c.cloudUpdated), note("b", shop, "only there", 0)});
        auto e = engine(c.timeField);

        // No hydrate comes first: the pull has to load the stored rows itself, or c would be
        // missing from the merge.
        const ShopCloudSyncResult result = cloud.run(Engine::pull(e, shop));

        EXPECT_TRUE(result.ok) << result.message.toStdString();
        // The count is that of the cloud's two rows, a and b, not of the three rows the shop holds
        // after the merge.
        EXPECT_EQ(result.count, 2);
        const QHash<QString, QString> expected{
            {"a", QString::fromLatin1(c.winner)}, {"b", "only there"}, {"c", "only here"}};
        EXPECT_EQ(deviceTexts(*e), expected);
        EXPECT_EQ(cloudTexts(), expected);
        EXPECT_EQ(e->forStore(kOtherShop).size(), 1);
        // The merged rows are on the device, the other shop's row with them.
        ASSERT_TRUE(stored(QString::fromLatin1(kKey)));
        // Three merged rows of this shop plus x of the other one.
        EXPECT_EQ(stored(QString::fromLatin1(kKey))->size(), 4u);
    }
}

// The failed push must neither undo the change on the device nor lose it. The next pull finds that
// the cloud lacks the row and sends it, with no further edit needed.
TEST_F(SyncedRecordsTest, AFailedPushKeepsTheRowAndTheNextPullPushesIt) {
    auto e = engine();
    // Fifty refusals leave no write that gets through during the add, so the document is not even
    // created.
    cloud.db->injectError(path(), CloudOps::writes(), CloudErrorCode::PermissionDenied, 50);
    cloud.run(Engine::addAtHead(e, note("a", shop, "first", 0), 10, true));

    EXPECT_EQ(deviceTexts(*e), (QHash<QString, QString>{{"a", "first"}}));
    EXPECT_FALSE(doc(kCollection, shop));
    EXPECT_TRUE(log.contains(QStringLiteral("notes push failed")));

    cloud.db->clearFaults();
    EXPECT_TRUE(cloud.run(Engine::pull(e, shop)).ok);
    EXPECT_EQ(cloudTexts(), (QHash<QString, QString>{{"a", "first"}}));
}

TEST_F(SyncedRecordsTest, AFailingCloudIsRetriedWithinOnePush) {
    auto e = engine();
    // With a single failing answer the second attempt can succeed. The cloud is read right after
    // the add and without a pull, so the retry has to belong to the same push.
    cloud.db->injectError(path(), CloudOps::writes(), CloudErrorCode::Unavailable, 1);
    cloud.run(Engine::addAtHead(e, note("a", shop, "first", 0), 10, true));
    EXPECT_EQ(cloudTexts(), (QHash<QString, QString>{{"a", "first"}}));
}

TEST_F(SyncedRecordsTest, ARowTooLargeForTheCloudStaysOnTheDeviceAndFailsThePull) {
    auto e = engine();
    seedCloud({note("b", shop, "small", 0)});
    // The text alone takes up the whole limit at one byte per character, so the other fields and
    // the JSON around it put the record over.
    const QString huge(int(kCloudPayloadMaxBytes), u'x');
    cloud.run(Engine::addAtHead(e, note("a", shop, huge, 0), 10, true));

    // Only the oversized row is here yet; the cloud's b arrives with the pull below.
    EXPECT_EQ(e->forStore(shop).size(), 1);
    EXPECT_EQ(cloudTexts(), (QHash<QString, QString>{{"b", "small"}}));

    const ShopCloudSyncResult result = cloud.run(Engine::pull(e, shop));
    // The pull reports failure because a cannot go up, yet what it read is kept: the device then
    // holds both a and b, and the cloud's list stays as it was.
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.message.isEmpty());
    EXPECT_EQ(cloudTexts(), (QHash<QString, QString>{{"b", "small"}}));
    EXPECT_EQ(e->forStore(shop).size(), 2);
}

// Counts notifications step by step, so a push that told the listeners a second time would show up
// as an extra one. Hydrating counts as a change even with nothing stored, while replacing an
// unknown id changes no row and must stay silent.
TEST_F(SyncedRecordsTest, ListenersHearOncePerChange) {
    auto e = engine();
    cloud.run(Engine::hydrate(e));
    EXPECT_EQ(changes.count, 1);
    cloud.run(Engine::addAtHead(e, note("a", shop, "first", 0), 10, true));
    EXPECT_EQ(changes.count, 2);
    cloud.run(Engine::replace(e, note("a", shop, "second", 1)));
    EXPECT_EQ(changes.count, 3);
    cloud.run(Engine::replace(e, note("unknown", shop, "none", 1)));
    EXPECT_EQ(changes.count, 3);
    tick();
    // Row a has the same text and time as the device's copy, so b is the one thing new in this
    // pull, and it brings one notification.
    seedCloud({note("a", shop, "second", 1), note("b", shop, "pulled", 0)});
    cloud.run(Engine::pull(e, shop));
    EXPECT_EQ(changes.count, 4);
    cloud.run(Engine::remove(e, QStringLiteral("a")));
    EXPECT_EQ(changes.count, 5);
    EXPECT_EQ(deviceTexts(*e), (QHash<QString, QString>{{"b", "pulled"}}));
    EXPECT_EQ(cloudTexts(), (QHash<QString, QString>{{"b", "pulled"}}));
}

// ---- the entries form: a map of id -> entry with tombstones --------------------

const LedgerRecordKind kNoteRecord{"note", [](const Json& record) {
                                       // Runs on a record's JSON and throws when the text is
                                       // missing, so a malformed note is refused and not read as
                                       // one with an empty text.
                                       if (!record.contains("text"))
                                           throw FormatError(QStringLiteral("note without text"));
                                   }};
const EntriesDocShape kNoteDoc{"testNoteEntries", "noteEntries_v1", "notes.push",
                               "notes watch open", &kNoteRecord};
// The interval after which owed changes are sent again. It has to stay well above the time that
// settle() lets pass, or the timer would run before a test has looked at the pending state.
constexpr qint64 kTickMs = 30000;
QString notReady() { return QStringLiteral("not ready"); }
QString loadFailed() { return QStringLiteral("load failed"); }
QString unreadable() { return QStringLiteral("unreadable"); }
QString watchFailed() { return QStringLiteral("watch failed"); }
QString writeFailed() { return QStringLiteral("write failed"); }
// The key prefix is completed with the shop, so unlike the list form above each shop has its own
// device record. The last two functions turn an exception into the text that is shown, whatever
// its type.
const SyncedEntriesShape kNoteEntries{
    "test_note_entries_v1_",
    "notes",
    &kNoteRecord,
    &kNoteDoc,
    kTickMs,
    &notReady,
    &loadFailed,
    &unreadable,
    &watchFailed,
    &writeFailed,
    [](std::exception_ptr) { return QStringLiteral("not synced"); },
    [](std::exception_ptr) { return QStringLiteral("pull failed"); }};

class SyncedEntriesTest : public BooksTest {
public:
    ChangeNotifier owner;
    Changes changes{owner};
    std::unique_ptr<SyncedEntries> entries;

    // Gives back an engine that has loaded its record and finished its first work. Assigning to
    // entries builds the new engine before the old one is destroyed, so a test that opens again
    // resets entries first to keep two engines from running on the same shop.
    SyncedEntries& open() {
        entries = std::make_unique<SyncedEntries>(ctx(), shop, kNoteEntries, &owner);
        cloud.run(entries->hydrate());
        settle();
        return *entries;
    }
    // Ends the engine and lets its remaining work run out while the notifier, which the engine
    // only points to, is still alive.
    ~SyncedEntriesTest() override {
        entries.reset();
        settle();
    }
    // Moves time on in small steps, so that work started by one step can finish in a later one.
    // Altogether 20 * 50 = 1000 pass, far less than kTickMs, so the retry timer is not reached by
    // settling alone.
    void settle() {
        for (int i = 0; i < 20; ++i) cloud.advance(50);
    }
    Json record(const QString& id, const QString& text) {
        Json r = Json::object();
        r["id"] = jsonText(id);
        r["storeId"] = jsonText(shop);
        r["text"] = jsonText(text);
        return r;
    }
    QString path() const { return QStringLiteral("testNoteEntries/") + shop; }
    // The live texts of an entry map by id; a tombstone reads "-".
    static QHash<QString, QString> texts(const Json& map) {
        QHash<QString, QString> out;
        for (auto it = map.begin(); it != map.end(); ++it)
            out.insert(qstr(it.key()), isLedgerTombstone(it.value())
                                           ? QStringLiteral("-")
                                           : json::textOr(it.value()["note"], "text"));
        return out;
    }
    QHash<QString, QString> cloudTexts() {
        const auto d = cloud.read(path());
        return d ? texts((*d)["entries"]) : QHash<QString, QString>{};
    }
};

// Each case is looked at twice: after the push has had its chance and again after the timer. Until
// an entry is sent it counts as pending and lastError is set; sending it clears both. The
// oversized record is the last case because it is still owed when it ends.
TEST_F(SyncedEntriesTest, AFailedPushStaysPendingUntilARetryOrTheTimerSendsIt) {
    struct Case {
        const char* name;
        CloudErrorCode code;
        int times;  // failing answers of the cloud, cleared before the timer runs
        bool huge;
        bool sentAtOnce;
        bool sentByTimer;
    };
    const Case cases[] = {
        {"one unavailable answer is retried within the push", CloudErrorCode::Unavailable, 1, false,
         true, true},
        {"a refused push waits for the timer", CloudErrorCode::PermissionDenied, 1000, false, false,
         true},
        {"a record too large for the cloud stays on the device", CloudErrorCode::Unavailable, 0,
         true, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reopens the engine on what the last one left, under a new id.
        const QString id = QStringLiteral("n%1").arg(n++);
        SyncedEntries& e = open();
        // Zero failing answers means no fault is set at all; in that case the size of the record
        // alone stops the push.
        if (c.times > 0) cloud.db->injectError(path(), CloudOp::Transaction, c.code, c.times);
        const QString text = c.huge ? QString(int(kCloudPayloadMaxBytes), u'x') : id;
        cloud.run(e.put(id, record(id, text)));
        settle();

        EXPECT_EQ(cloudTexts().contains(id), c.sentAtOnce);
        EXPECT_EQ(e.pendingCount(), c.sentAtOnce ? 0 : 1);
        EXPECT_EQ(e.lastError().has_value(), !c.sentAtOnce);
        EXPECT_TRUE(texts(e.entries()).contains(id));

        // The fault goes before time moves on, so the timer's push meets a working cloud. An entry
        // that then still stays behind is held back by its size.
        cloud.db->clearFaults();
        cloud.advance(kTickMs);
        settle();
        EXPECT_EQ(cloudTexts().contains(id), c.sentByTimer);
        EXPECT_EQ(e.pendingCount(), c.sentByTimer ? 0 : 1);
        EXPECT_EQ(e.lastError().has_value(), !c.sentByTimer);
        entries.reset();
        settle();
    }
}

// The device owes an edit of mine while the cloud's document is replaced from elsewhere. The
// refresh must take the cloud's entries, lay the owed edit over them and send the result, so that
// both sides agree.
TEST_F(SyncedEntriesTest, ARefreshMergesTheCloudUnderThePendingChangesAndRemovalsAreTombstones) {
    SyncedEntries& e = open();
    cloud.run(e.put(QStringLiteral("mine"), record(QStringLiteral("mine"), "device")));
    settle();
    const int heard = changes.count;

    // Another device's entries: one new, one over an entry this device
    // still owes the cloud, one of another shop.
    Json other = Json::object();
    other["theirs"] = liveLedgerEntry(kNoteRecord, "theirs", shop, "5", record("theirs", "cloud"));
    other["mine"] = liveLedgerEntry(kNoteRecord, "mine", shop, "6", record("mine", "elsewhere"));
    Json foreign = record("far", "other shop");
    foreign["storeId"] = jsonText(kOtherShop);
    other["far"] = liveLedgerEntry(kNoteRecord, "far", kOtherShop, "7", foreign);
    // Refuses the transactions that carry the engine's pushes, so the edit below stays owed. The
    // plain write of the document further down still gets through.
    cloud.db->injectError(path(), CloudOp::Transaction, CloudErrorCode::PermissionDenied, 1000);
    cloud.run(e.put(QStringLiteral("mine"), record(QStringLiteral("mine"), "edited")));
    settle();
    Json docBody = Json::object();
    docBody["storeId"] = jsonText(shop);
    docBody["entries"] = other;
    cloud.put(path(), docBody);
    settle();
    // Cleared only after the other device's document is in place. Sooner, the edit could reach the
    // cloud first and be overwritten there, and nothing would be owed when the refresh runs.
    cloud.db->clearFaults();

    cloud.run(e.refresh());
    // The owed edit beats the cloud's mine, theirs is taken over, and far is left out on both
    // sides because it belongs to another shop.
    const QHash<QString, QString> merged{{"mine", "edited"}, {"theirs", "cloud"}};
    EXPECT_EQ(texts(e.entries()), merged);
    EXPECT_EQ(cloudTexts(), merged);
    EXPECT_EQ(e.pendingCount(), 0);
    // Asks for more notifications than before, not for an exact number, since the puts and the
    // merge may each tell the listeners.
    EXPECT_GT(changes.count, heard);

    cloud.run(e.remove(QStringLiteral("mine")));
    settle();
    // The removed entry stays in the map as a tombstone on both sides. If it simply vanished,
    // another device's copy could not be told from a new entry.
    const QHash<QString, QString> removed{{"mine", "-"}, {"theirs", "cloud"}};
    EXPECT_EQ(texts(e.entries()), removed);
    EXPECT_EQ(cloudTexts(), removed);
    // The device record holds the same map for the next start.
    const auto kept = stored(QLatin1String(kNoteEntries.keyPrefix) + shop);
    ASSERT_TRUE(kept);
    EXPECT_EQ(texts((*kept)["entries"]), removed);
}

// ---- the document-per-record form ----------------------------------------------

struct Stamp {
    QString id;
    QString storeId;
    QString text;
    DateTime at;
    bool final = false;

    Json toJson() const {
        Json m = Json::object();
        m["id"] = jsonText(id);
        m["storeId"] = jsonText(storeId);
        m["text"] = jsonText(text);
        m["at"] = jsonText(at.toIso());
        m["final"] = final;
        return m;
    }
    static Stamp fromJson(const Json& m) {
        Stamp s;
        s.id = json::textOr(m, "id");
        s.storeId = json::textOr(m, "storeId");
        s.text = json::textOr(m, "text");
        // Falls back to kDay, which equals minute(0), so a stamp with an unreadable time counts as
        // the oldest in these tests.
        s.at = DateTime::tryParse(json::textOr(m, "at")).value_or(kDay);
        s.final = m.value("final", false);
        return s;
    }
};

using Docs = books::SyncedRecordDocs<Stamp>;
// The 3 is the number of rows kept on the device. Two rules decide a conflict: the first says
// whether the cloud's copy replaces the device's, the second whether a device copy that stands is
// sent up again, which happens when it is final and the cloud's is not.
const books::RecordDocsShape<Stamp> kStamps{
    "test_stamps_v1_",
    "testStamps",
    "items",
    &Stamp::id,
    &Stamp::at,
    "at",
    3,
    "stamps",
    [](const std::optional<Stamp>& device, const Stamp& cloud) {
        // The order of the tests matters: without a device copy there is no time to compare, and a
        // final cloud copy wins even over a later device copy. Otherwise the cloud must be
        // strictly later, so equal times keep the device's.
        return !device || cloud.final || device->at < cloud.at;
    },
    [](const Stamp& device, const Stamp& cloud) { return device.final && !cloud.final; }};

class SyncedRecordDocsTest : public BooksTest {
public:
    Stamp stamp(const QString& id, const QString& text, int at, bool final = false) {
        return Stamp{id, shop, text, minute(at), final};
    }
    QString path(const QString& id) const { return "testStamps/" + shop + "/items/" + id; }
    QString cloudText(const QString& id) {
        const auto d = cloud.read(path(id));
        return d ? json::textOr(*d, "text") : QString();
    }
    QStringList deviceIds() {
        QStringList out;
        for (const Stamp& s : Docs::localRows(ctx(), kStamps, shop)) out.append(s.id);
        return out;
    }
};

// The answer, the device and the cloud are checked apart, because a device copy that stands is not
// always sent. A device copy at minute 2 against a cloud copy at minute 1 is kept but leaves the
// cloud alone; made final, the same copy also replaces the cloud's.
TEST_F(SyncedRecordDocsTest, AReadOfOneRowSettlesItByTheStoresRule) {
    struct Case {
        const char* name;
        int deviceAt;  // below 0: no device copy
        bool deviceFinal;
        int cloudAt;
        bool cloudFinal;
        const char* answer;
        const char* cloudAfter;
    };
    const Case cases[] = {
        {"no device copy takes the cloud's", -1, false, 1, false, "cloud", "cloud"},
        {"a newer cloud copy wins", 1, false, 2, false, "cloud", "cloud"},
        {"a newer device copy stands", 2, false, 1, false, "device", "cloud"},
        {"a final cloud copy wins over a newer device copy", 2, false, 1, true, "cloud", "cloud"},
        {"a final device copy stands and goes up again", 2, true, 1, false, "device", "device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the shop's device list, so the first case really has no copy and the later ones
        // do not meet the row of the case before.
        store(QStringLiteral("test_stamps_v1_") + shop, QStringLiteral("[]"));
        if (c.deviceAt >= 0)
            cloud.run(
                Docs::putLocal(ctx(), kStamps, stamp("s", "device", c.deviceAt, c.deviceFinal)));
        cloud.put(path("s"), stamp("s", "cloud", c.cloudAt, c.cloudFinal).toJson());

        const std::optional<Stamp> got = cloud.run(Docs::pullOne(ctx(), kStamps, shop, "s"));
        // Lets time pass before the cloud is read, so that a copy sent up after the answer was
        // given is seen as well.
        cloud.advance(100);

        ASSERT_TRUE(got);
        EXPECT_EQ(got->text, QString::fromLatin1(c.answer));
        EXPECT_EQ(Docs::first(Docs::localRows(ctx(), kStamps, shop), kStamps, "s")->text,
                  QString::fromLatin1(c.answer));
        EXPECT_EQ(cloudText("s"), QString::fromLatin1(c.cloudAfter));
    }
}

// Together the two sides hold 0 at minute 0, 2 at minute 2, 1 at minute 5 from the cloud's newer
// copy, and 9 at minute 9. Newest first and cut to three, that leaves 9, 1, 2, and row 0 falls off
// the device.
TEST_F(SyncedRecordDocsTest, AListReadMergesTheCloudsNewestAndKeepsTheLimitOnTheDevice) {
    for (int i = 0; i < 3; ++i)
        cloud.run(Docs::putLocal(ctx(), kStamps, stamp(QString::number(i), "device", i)));
    cloud.put(path("9"), stamp("9", "cloud only", 9).toJson());
    cloud.put(path("1"), stamp("1", "cloud newer", 5).toJson());

    const QList<Stamp> rows =
        cloud.run(Docs::pullNewest(ctx(), kStamps, shop, Docs::localRows(ctx(), kStamps, shop)));

    QStringList got;
    for (const Stamp& s : rows) got.append(s.id + ':' + s.text);
    EXPECT_EQ(got, (QStringList{"9:cloud only", "1:cloud newer", "2:device"}));
    EXPECT_EQ(deviceIds(), (QStringList{"9", "1", "2"}));

    // A failing cloud reaches the caller; the device keeps its rows.
    cloud.db->denyPermission("testStamps");
    EXPECT_THROW(
        cloud.run(Docs::pullNewest(ctx(), kStamps, shop, Docs::localRows(ctx(), kStamps, shop))),
        std::exception);
    // The failed read must not cut or empty the list it could not refresh.
    EXPECT_EQ(deviceIds(), (QStringList{"9", "1", "2"}));
}

// ---- the device rows with a pending state ------------------------------------

class PendingRowsTest : public BooksTest {
public:
    const books::PendingRowsKeys keys{"test_pending_rows_v1", "test_pending_rows_pending_v1"};
    QString rowsKey() const { return QLatin1String(keys.rowsKey); }
    QString pendingKey() const { return QLatin1String(keys.pendingKey); }
    books::ShopRowMap<Note> storedRows() {
        return books::decodeShopRows<Note>(prefs().getString(rowsKey()), minute(0));
    }
    // The stored row keys are passed in because the oldest form names a changed row by its id
    // alone, and only the rows can tell which shops that id belongs to. With nothing stored the
    // scopes are empty.
    books::PendingScopes storedPending() {
        const auto pending = books::decodePending(prefs().getString(pendingKey()));
        return pending ? books::readPendingScopes(*pending, storedRows().keys())
                       : books::PendingScopes{};
    }
};

// Rows and pending state of all shops share two stored texts, so writing one shop means reading
// the rest and putting it back. The shop's old row a disappears, c takes its place, and the other
// shop's row, owed change and known mark stay, in front of the new ones.
TEST_F(PendingRowsTest, AShopWriteReplacesOnlyThatShopInBothStoredTexts) {
    Json rows = Json::array();
    rows.push_back(note("a", shop, "old", 1).toJson());
    rows.push_back(note("b", kOtherShop, "theirs", 1).toJson());
    store(rowsKey(), jsonDump(rows));
    Json pending = Json::object();
    pending["dirtyByStore"][kOtherShop.toStdString()] = Json::array({"b"});
    pending["knownStores"] = Json::array({kOtherShop.toStdString()});
    store(pendingKey(), jsonDump(pending));

    cloud.run(books::writePendingShop<Note>(ctx(), keys, shop, {note("c", shop, "new", 2)},
                                            {{shop, "c"}}, {{shop, "a"}}, true));

    EXPECT_EQ(storedRows().keys(), (QList<books::ShopRowKey>{{kOtherShop, "b"}, {shop, "c"}}));
    const books::PendingScopes scopes = storedPending();
    EXPECT_EQ(scopes.dirty.keys(), (QList<books::ShopRowKey>{{kOtherShop, "b"}, {shop, "c"}}));
    EXPECT_EQ(scopes.deleted.keys(), (QList<books::ShopRowKey>{{shop, "a"}}));
    EXPECT_EQ(scopes.knownStores, (QStringList{kOtherShop, shop}));
    // Still readable by a device that knows only the older forms.
    const Json written = *stored(pendingKey());
    // The flat list carries bare ids of both shops, and the deleted map goes from an id to its
    // shop. The forms by shop are written next to these, not instead of them.
    EXPECT_EQ(written["dirty"], Json::array({"b", "c"}));
    EXPECT_EQ(written["deleted"]["a"], shop.toStdString());
}

// In the first case a stands for two stored rows, one in each shop, and x for none, so it is
// dropped. A deletion names its shop itself and needs no stored row. In the second case the empty
// map of deletions by shop still wins, so the older z is not taken up.
TEST_F(PendingRowsTest, EveryStoredFormOfThePendingStateReads) {
    const QList<books::ShopRowKey> storedKeys{{shop, "a"}, {kOtherShop, "a"}, {shop, "b"}};
    struct Case {
        const char* name;
        const char* pending;
        QList<books::ShopRowKey> dirty;
        QList<books::ShopRowKey> deleted;
    };
    const QList<Case> cases = {
        {"ids of the oldest form name every stored row of that id",
         R"({"dirty":["a","x"],"deleted":{"z":"0812345678"}})",
         {{shop, "a"}, {kOtherShop, "a"}},
         {{shop, "z"}}},
        {"per-shop forms win over the oldest",
         R"({"dirty":["b"],"dirtyByStore":{"0898765432":["a"]},
          "deleted":{"z":"0812345678"},"deletedByStore":{}})",
         {{kOtherShop, "a"}},
         {}},
        {"empty ids and shops are skipped",
         R"({"dirtyByStore":{"":["a"],"0812345678":["","b"]}})",
         {{shop, "b"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const books::PendingScopes scopes =
            books::readPendingScopes(jsonParse(QString::fromUtf8(c.pending)), storedKeys);
        EXPECT_EQ(scopes.dirty.keys(), c.dirty);
        EXPECT_EQ(scopes.deleted.keys(), c.deleted);
    }
    // Blank text means that nothing was stored and gives nullopt, while valid JSON of the wrong
    // kind throws, so a caller can tell a fresh device from a damaged state.
    EXPECT_THROW(books::decodePending(QStringLiteral("[]")), FormatError);
    EXPECT_FALSE(books::decodePending(QStringLiteral("  ")));
}

TEST_F(PendingRowsTest, StoredRowsKeepTheLastOfEachKeyInItsFirstPlace) {
    Json rows = Json::array();
    rows.push_back(note("a", shop, "first", 1).toJson());
    rows.push_back(note("", shop, "no id", 1).toJson());
    rows.push_back(note("a", kOtherShop, "other shop", 1).toJson());
    // The shop id is written with spaces and dashes but names the same shop once it is normalised.
    // This row therefore replaces the first one, and does so in the first one's place, ahead of
    // the other shop's a.
    rows.push_back(note("a", QStringLiteral(" 081-234-5678 "), "last", 2).toJson());
    const auto decoded = books::decodeShopRows<Note>(jsonDump(rows), minute(0));
    EXPECT_EQ(decoded.keys(), (QList<books::ShopRowKey>{{shop, "a"}, {kOtherShop, "a"}}));
    EXPECT_EQ(decoded.find({shop, "a"})->text, "last");
    EXPECT_THROW(books::decodeShopRows<Note>(QStringLiteral("{not json"), minute(0)),
                 std::exception);
    // Unlike text that cannot be parsed, a well-formed value that is not a list simply yields no
    // rows.
    EXPECT_EQ(books::decodeShopRows<Note>(QStringLiteral("{}"), minute(0)).size(), 0);
}

QString badNotes() { return QStringLiteral("รายการบนคลาวด์ไม่ถูกต้อง"); }
// Names the collection, the field of the rows, the field of the tombstones and the schema mark
// that a push writes; the function supplies the message for a list that cannot be used.
const books::PendingListDoc kNotesDoc{"testNotes", "notes", "deletedNoteIds", "notes_v2", badNotes};

Json noteList(const QList<Note>& notes) {
    Json list = Json::array();
    for (const Note& n : notes) list.push_back(n.toJson());
    return list;
}

QStringList idsOf(const std::vector<Json>& rows) {
    QStringList out;
    for (const Json& r : rows) out.append(books::rowIdOf(r));
    return out;
}

// Rows changed here are laid over the cloud's list, which keeps its order, and new ones are added
// at the end. A clean local row is left out even when the cloud lacks it, as b in the first case:
// another device may have removed it. When there is no cloud document, clean rows go up too.
TEST_F(PendingRowsTest, APushMergesOnlyTheRowsChangedHereIntoTheCloudsList) {
    struct Case {
        const char* name;
        std::optional<QSet<QString>> dirty;  // none: the cloud has no document
        QSet<QString> deleted;
        QStringList ids;
        // Compared only when a is in the result; the tombstone case drops a, so its empty text is
        // not looked at.
        const char* textOfA;
    };
    const std::vector<Json> cloudRows = {note("x", shop, "another till", 1).toJson(),
                                         note("a", shop, "cloud", 1).toJson()};
    const Json local = noteList({note("a", shop, "here", 2), note("b", shop, "clean", 1)});
    const QList<Case> cases = {
        {"a clean row never overwrites the cloud", QSet<QString>{}, {}, {"x", "a"}, "cloud"},
        {"a changed row replaces its cloud row, a new one follows",
         QSet<QString>{"a", "b"},
         {},
         {"x", "a", "b"},
         "here"},
        {"a tombstone drops the row on both sides", QSet<QString>{"a", "b"}, {"a", "x"}, {"b"}, ""},
        {"without a document every local row goes up", std::nullopt, {}, {"x", "a", "b"}, "here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Json> merged =
            books::mergePendingList(kNotesDoc, c.dirty, cloudRows, c.deleted, local, shop);
        EXPECT_EQ(idsOf(merged), c.ids);
        for (const Json& r : merged)
            if (books::rowIdOf(r) == "a") EXPECT_EQ(json::textOr(r, "text"), c.textOfA);
    }
    Json stray = note("y", shop, "", 1).toJson();
    stray.erase("id");
    // A row without an id could be neither matched nor replaced, so the whole merge is refused and
    // the row is not quietly dropped.
    EXPECT_THROW(books::mergePendingList(kNotesDoc, QSet<QString>{}, {stray}, {}, local, shop),
                 FormatError);
    // A local row of another shop stops the merge, so it cannot end up in this shop's document.
    EXPECT_ANY_THROW(books::mergePendingList(kNotesDoc, QSet<QString>{}, {}, {},
                                             noteList({note("z", kOtherShop, "", 1)}), shop));

    // Through the transaction: the cloud's tombstones keep their place.
    Json doc = Json::object();
    doc["notes"] = Json::array({cloudRows[0]});
    doc["deletedNoteIds"] = Json::array({"t"});
    putDoc(QStringLiteral("testNotes"), shop, doc);
    auto db = cloud.client->database;
    const books::PendingListPush pushed =
        cloud.run(db->runTransaction([this, db, local](CloudTransaction& tx) {
            // Row a is changed, b is deleted here, and t is deleted both here and in the cloud.
            // The result keeps t once and in its old place with b after it, and b does not go up
            // although it is in the local list.
            return books::pushPendingListTransaction(tx, &ctx(), db, &kNotesDoc, shop, local, {"a"},
                                                     {"b", "t"});
        }));
    EXPECT_EQ(idsOf(pushed.merged), (QStringList{"x", "a"}));
    EXPECT_EQ(pushed.deletedIds, (QStringList{"t", "b"}));
    // Needs this-> because the local variable doc hides the method of the same name.
    const Json written = *this->doc(QStringLiteral("testNotes"), shop);
    EXPECT_EQ(written["deletedNoteIds"], Json::array({"t", "b"}));
    EXPECT_EQ(written["schema"], "notes_v2");
    EXPECT_EQ(written["notes"].size(), 2u);
}

// Compares the serialised form, so a difference in one field is enough to make two notes unequal,
// but times count only as far as their text shows them. It stays in the namespace of Note, where
// templates find it by argument-dependent lookup.
bool operator==(const Note& a, const Note& b) { return a.toJson() == b.toJson(); }

struct Memory {
    books::ShopRowMap<Note> rows;
    books::ShopKeySet dirty;
    books::ShopKeySet deleted;
    // Hands out the containers themselves and not copies, as the tests look for the changes in
    // this object afterwards. A view must not outlive the Memory it came from.
    books::PendingMemory<Note> view() { return {rows, dirty, deleted}; }
    QString textOf(const QString& shopId, const QString& id) const {
        const Note* n = rows.find({shopId, id});
        return n ? n->text : QStringLiteral("<none>");
    }
};

// Each id names its own situation. Changed and deleted rows keep the device's state, clean rows
// follow the cloud even when it has dropped them, and a tombstone in the cloud overrules a local
// edit. The other shop has a row with the id goneThere to show that removal goes by shop and id
// together.
TEST_F(PendingRowsTest, APullLetsThePendingRowsStandAndTheCleanOnesFollowTheCloud) {
    Memory m;
    for (const char* id : {"clean", "edited", "deletedHere", "goneThere", "pushedSince", "dead"})
        m.rows.put({shop, id}, note(id, shop, "device", 1));
    m.rows.put({kOtherShop, "goneThere"}, note("goneThere", kOtherShop, "theirs", 1));
    m.dirty.insert({shop, "edited"});
    m.dirty.insert({shop, "dead"});
    m.rows.remove({shop, "deletedHere"});
    m.deleted.insert({shop, "deletedHere"});
    std::vector<Json> cloudRows;
    for (const char* id : {"clean", "edited", "deletedHere", "pushedSince", "new", "dead"})
        cloudRows.push_back(note(id, shop, "cloud", 2).toJson());

    // The rows given as pushed are clean by now, but this read was made before their push, so the
    // older cloud copy must not replace them.
    const books::PulledRows pulled = books::applyPendingPull(m.view(), shop, cloudRows, {"dead"},
                                                             {{shop, "pushedSince"}}, minute(3));

    EXPECT_EQ(m.textOf(shop, "clean"), "cloud");
    EXPECT_EQ(m.textOf(shop, "edited"), "device");
    EXPECT_EQ(m.textOf(shop, "pushedSince"), "device");  // the read is older than its push
    EXPECT_EQ(m.textOf(shop, "new"), "cloud");
    EXPECT_EQ(m.textOf(shop, "deletedHere"), "<none>");
    EXPECT_EQ(m.textOf(shop, "goneThere"), "<none>");
    EXPECT_EQ(m.textOf(shop, "dead"), "<none>");  // a tombstone beats an edit
    // The owed mark has to go with the row, or the next push would still count a change that has
    // no row behind it.
    EXPECT_FALSE(m.dirty.contains({shop, "dead"}));
    EXPECT_EQ(m.textOf(kOtherShop, "goneThere"), "theirs");
    EXPECT_TRUE(pulled.changed);
    // Still waiting, because edited and deletedHere have not been sent.
    EXPECT_TRUE(pulled.waiting);
    // Six cloud rows less the dead one make 5. That is not the number of rows on the device, where
    // 4 remain, since deletedHere stays away.
    EXPECT_EQ(pulled.count, 5);
}

// The rows that were sent are compared with memory as it is now. Row a is unchanged and no longer
// owed; b was edited while the push ran, so it stays owed with its new text. The deletion of gone
// was confirmed, that of x was not, so x stays deleted although the pushed list still has it.
TEST_F(PendingRowsTest, AfterAPushOnlyWhatWasSentAndIsUnchangedIsNoLongerOwed) {
    Memory m;
    const Note sentA = note("a", shop, "sent", 1);
    const Note sentB = note("b", shop, "sent", 1);
    m.rows.put({shop, "a"}, sentA);
    m.rows.put({shop, "b"}, note("b", shop, "edited meanwhile", 2));
    m.rows.put({shop, "stale"}, note("stale", shop, "device", 1));
    m.dirty.insert({shop, "a"});
    m.dirty.insert({shop, "b"});
    m.deleted.insert({shop, "gone"});
    m.deleted.insert({shop, "x"});  // deleted here while the push ran
    books::PendingListPush pushed;
    for (const Note& n : {sentA, sentB, note("x", shop, "cloud", 1), note("y", shop, "cloud", 1)})
        pushed.merged.push_back(n.toJson());
    pushed.deletedIds = {"gone"};

    books::applyPendingPush(m.view(), shop, {sentA, sentB}, pushed, minute(3));

    EXPECT_EQ(m.dirty.keys(), (QList<books::ShopRowKey>{{shop, "b"}}));
    EXPECT_EQ(m.deleted.keys(), (QList<books::ShopRowKey>{{shop, "x"}}));
    EXPECT_EQ(m.textOf(shop, "b"), "edited meanwhile");
    EXPECT_EQ(m.textOf(shop, "y"), "cloud");
    EXPECT_EQ(m.textOf(shop, "x"), "<none>");
    // A clean row that the pushed list lacks is gone from the cloud and so leaves the device too.
    EXPECT_EQ(m.textOf(shop, "stale"), "<none>");
}

// ---- the pending form, running ------------------------------------------------

using Pending = books::PendingRecords<Note>;
// The hooks are plain functions in a shared constant shape and have no fixture to write to, so
// they count in globals. The fixture's constructor sets both back to zero for each test.
int storedHooks = 0;
int pulledHooks = 0;

void sortById(QList<Note>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Note& a, const Note& b) { return a.id < b.id; });
}
void noFixedRows(Pending&) {}
QCoro::Task<void> countStored(std::shared_ptr<Pending>, QString) {
    ++storedHooks;
    co_return;
}
// Answers false so that the hook itself reports nothing, and the tests see what the pull does by
// its own means.
QCoro::Task<bool> countPulled(std::shared_ptr<Pending>, QString) {
    ++pulledHooks;
    co_return false;
}
QString failedPull(std::exception_ptr) { return QStringLiteral("ดึงรายการไม่สำเร็จ"); }
QString noCloudNotes() { return QStringLiteral("คลาวด์ยังไม่มีรายการ"); }

// Uses the same two device keys as the fixture below it inherits, so storedRows() and
// storedPending() read exactly what the running engine wrote.
const books::PendingRecordsShape<Note> kPendingShape{
    {"test_pending_rows_v1", "test_pending_rows_pending_v1"},
    &kNotesDoc,
    "notes",
    2,
    8000,
    3,
    12000,
    failedPull,
    noCloudNotes,
    badNotes,
    sortById,
    noFixedRows,
    countStored,
    countPulled};

class PendingRecordsTest : public PendingRowsTest {
public:
    ChangeNotifier owner;
    Changes changes{owner};
    // Held by a shared pointer because the engine's operations are static functions that take one,
    // which keeps the engine alive while they run.
    std::shared_ptr<Pending> d = std::make_shared<Pending>(ctx(), kPendingShape);

    PendingRecordsTest() {
        d->owner = &owner;
        storedHooks = pulledHooks = 0;
    }
    // The notifier is a member of this fixture and dies with it, while a run that is still going
    // may hold the engine longer. Clearing the pointer keeps such a run from telling a listener
    // that no longer exists.
    ~PendingRecordsTest() override { d->owner = nullptr; }

    QHash<QString, QString> cloudTexts() {
        QHash<QString, QString> out;
        if (const auto c = doc(QStringLiteral("testNotes"), shop))
            for (const Json& r : (*c)["notes"])
                out.insert(json::textOr(r, "id"), json::textOr(r, "text"));
        return out;
    }
    QHash<QString, QString> deviceTexts() {
        QHash<QString, QString> out;
        for (const Note& n : d->forStore(shop)) out.insert(n.id, n.text);
        return out;
    }
};

TEST_F(PendingRecordsTest, AChangeIsStoredThenPushedInTheBackgroundAndNoLongerOwed) {
    cloud.run(Pending::hydrate(d));
    // Changes memory and marks the row as owed. Nothing is stored until persist, whose push then
    // runs in the background, so time has to move on before the cloud is read.
    d->putChanged(shop, note("a", shop, "here", 1));
    cloud.run(Pending::persist(d, shop));
    tick();

    EXPECT_EQ(cloudTexts(), (QHash<QString, QString>{{"a", "here"}}));
    EXPECT_EQ(storedRows().keys(), (QList<books::ShopRowKey>{{shop, "a"}}));
    EXPECT_TRUE(storedPending().dirty.keys().isEmpty());
    // The shop stays known after its changes are paid off; only the owed mark of the row is
    // cleared.
    EXPECT_EQ(storedPending().knownStores, QStringList{shop});
    EXPECT_EQ(storedHooks, 2);  // after the write and after the push
}

// The device's a is owed and stands against the cloud's, while b is taken over. The cloud is read
// without moving time on, so the push that carries a has to be part of the pull and not a
// background run.
TEST_F(PendingRecordsTest, APullTakesTheCloudsRowsAndEndsInAPushWhileTheShopOwesAChange) {
    Json cloudDoc = Json::object();
    cloudDoc["notes"] = noteList({note("a", shop, "cloud", 1), note("b", shop, "another till", 1)});
    cloudDoc["schema"] = "notes_v2";
    putDoc(QStringLiteral("testNotes"), shop, cloudDoc);
    cloud.run(Pending::hydrate(d));
    d->putChanged(shop, note("a", shop, "here", 2));  // owed, not pushed yet

    const ShopCloudSyncResult result = cloud.run(Pending::pull(d, shop));
    EXPECT_EQ(result, ShopCloudSyncResult::success(2));
    const QHash<QString, QString> both{{"a", "here"}, {"b", "another till"}};
    EXPECT_EQ(deviceTexts(), both);
    EXPECT_EQ(cloudTexts(), both);
    EXPECT_TRUE(storedPending().dirty.keys().isEmpty());
    EXPECT_EQ(pulledHooks, 1);
    // The result is also kept on the engine, so a later reader can see how the last pull went.
    EXPECT_EQ(d->lastPull, result);
}

// Two checks end a pull early. A shop kept on the device alone is a success that counts its one
// local row and tells no listener; a missing shop id is a failure and does tell them. Neither
// reaches the hook that runs after a pull.
TEST_F(PendingRecordsTest, APullTheShopsChecksStopAnswersWithoutTheCloud) {
    cloud.makeDeviceOnly(kOtherShop);
    cloud.run(Pending::hydrate(d));
    struct Case {
        QString store;
        ShopCloudSyncResult answer;
        int notices;  // listeners told
    };
    // Done before the loop takes its first count, so the notice of this change is not taken for
    // one of the pull's.
    d->putChanged(kOtherShop, note("x", kOtherShop, "on the device", 1));
    const QList<Case> cases = {
        {kOtherShop, {true, ShopCloudSync::deviceOnlyMessage(), 1}, 0},
        {QString(), ShopCloudSyncResult::failure(ShopCloudSync::missingStoreMessage()), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store.toStdString());
        const int before = changes.count;
        EXPECT_EQ(cloud.run(Pending::pull(d, c.store)), c.answer);
        EXPECT_EQ(changes.count - before, c.notices);
    }
    EXPECT_EQ(pulledHooks, 0);
    // The row on the device must not have been sent up along the way either.
    EXPECT_FALSE(doc(QStringLiteral("testNotes"), kOtherShop));
}

}  // namespace synced_records_contract
