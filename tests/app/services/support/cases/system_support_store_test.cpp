/*
 * Runs the support case store against an in-process cloud with a controlled clock, and checks both
 * the device copy and the server document. A submitted case is written to the device as pending,
 * uploaded, and then read back, which clears the pending mark. Tests slow down or break one of
 * these steps and look at what remains on each side. SupportTill owns the engine and the store;
 * tests seed storage or the server, call load() to choose the shop, and then submit, track or
 * retry. Time moves only when a test advances it or runs a task.
 */
#include "app/services/support/system_support_store.h"

#include <QRegularExpression>

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/support/cases/support_case_record.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/ids/ids.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kStore = QString::fromLatin1(kShop);
const QString kOther = QStringLiteral("0898765432");
const QString kStorageKey = QStringLiteral("korvanta_support_v1_") + kStore;
const QString kCollection = QStringLiteral("systemSupportTickets/");

// Repeats one character 64 times, which gives a valid key for a lower hex digit and an invalid one
// for a letter such as 'A'.
QString keyOf(char c) { return QString(64, QLatin1Char(c)); }

Json caseRecord(const QString& storeId, bool pending, const QString& createdAt) {
    return supportCase(storeId, QStringLiteral("open"), pending, createdAt,
                       QStringLiteral("พิมพ์ไม่ออก"));
}

// Contact and detail carry outer spaces on purpose, so that tests can see them trimmed in the
// stored record.
SupportCaseInput input(const QString& title = QStringLiteral("ลิ้นชักไม่เปิด")) {
    SupportCaseInput in;
    in.category = QStringLiteral("payment");
    in.contact = QStringLiteral("  081-000-0000  ");
    in.detail = QStringLiteral("  ขายเงินสดแล้วลิ้นชักไม่เด้ง  ");
    in.platform = QStringLiteral("Linux");
    in.storeName = QStringLiteral("ร้านทดสอบ");
    in.title = title;
    return in;
}

// Lists the keys in the map's own order. Several tests compare that order, so it must not be
// sorted here.
QStringList keysOf(const Json& map) {
    QStringList out;
    for (auto it = map.begin(); it != map.end(); ++it) out.append(qstr(it.key()));
    return out;
}

// A field that is absent or not a string gives an empty text, so a failed comparison shows up as
// an ordinary test failure and not as an exception.
QString text(const Json& record, const char* field) {
    const auto it = record.find(field);
    return it != record.end() && it->is_string() ? qstr(it->get<std::string>()) : QString();
}

// One till with its support store; the store is made on first use.
class SupportTill {
public:
    // The fixed start time reappears in expected values: 03:00 UTC in a submitted case, and 10:00
    // in the local times of a read-back.
    SupportTill() { cloud.fixture->time.setNow(DateTime::utcOf(2026, 12, 14, 3, 0, 0)); }
    ~SupportTill() {
        // The store goes first and the clock then runs on, so work still in flight ends while the
        // cloud engine exists and after the store is gone.
        store_.reset();
        settle();
    }

    SystemSupportStore& store() {
        if (!store_) {
            store_ = std::make_unique<SystemSupportStore>(cloud.ctx());
            // Connected before the store is handed out, so the count includes the changes made by
            // the first load.
            QObject::connect(store_.get(), &ChangeNotifier::changed, [this] { ++notifications; });
        }
        return *store_;
    }
    void settle(int steps = 20) {
        // Small steps let work started by one step continue in the next. The default covers 20
        // times 50, which is 1000 in all.
        for (int i = 0; i < steps; ++i) cloud.advance(50);
    }
    void load(const QString& storeId = kStore) { cloud.run(store().load(storeId)); }
    void writeStored(const QString& text, const QString& storeId = kStore) {
        cloud.run(cloud.fixture->prefs->setString(QStringLiteral("korvanta_support_v1_") + storeId,
                                                  text));
    }
    // Reads the list of kStore, whichever shop was loaded. With nothing stored it gives an empty
    // object, so contains() and indexing still work.
    Json stored() { return jsonParse(cloud.fixture->prefs->getString(kStorageKey).value_or("{}")); }
    template <typename T>
    QString failure(QCoro::Task<T> task) {
        // Success gives a marker text, not an empty one, so it cannot pass for an error without a
        // message. Exceptions of other types go through and fail the test.
        try {
            cloud.run(std::move(task));
        } catch (const Error& e) {
            return e.message();
        }
        return QStringLiteral("(succeeded)");
    }
    std::optional<Json> document(const QString& key) { return cloud.read(kCollection + key); }
    // A case document as the operator keeps it.
    Json putCase(const QString& key, const QString& storeId) {
        Json doc = caseRecord(storeId, false, QStringLiteral("2026-12-10T03:00:00.000Z"));
        // The pending mark belongs to the device copy, so the server document is made without it.
        doc.erase("pending");
        cloud.put(kCollection + key, doc);
        return doc;
    }
    Json item(const QString& key) {
        // Listed records carry their key as a field, while the device map has it as the member
        // name. An unknown key gives a null value.
        for (const Json& r : store().items())
            if (text(r, "key") == key) return r;
        return Json();
    }
    int documentCount() {
        // Asks the backend directly, so the count holds for documents of every shop and works
        // while the client is offline.
        CloudQueryShape all;
        all.collectionPath = QStringLiteral("systemSupportTickets");
        return int(cloud.backend->query(all).size());
    }

    // Declared before store_, so the engine is destroyed after the store that uses its context.
    CloudEngine cloud;
    int notifications = 0;

private:
    std::unique_ptr<SystemSupportStore> store_;
};

}  // namespace

// ---- keys --------------------------------------------------------------------------

TEST(SupportKeyTest, NewKeysAreSixtyFourLowerHexDigitsWithLeadingZerosKept) {
    // The source yields the bytes 0a, f1, f2 and so on. The first one shows that a small byte
    // prints as two digits: without padding the key would start with "af1" and be one digit short.
    setRandomSource([](int count) {
        QByteArray bytes;
        for (int i = 0; i < count; ++i) bytes.append(char(i == 0 ? 0x0a : 0xf0 + (i % 16)));
        return bytes;
    });
    const QString key = newSupportKey();
    // Restores the default source before the last check; with the fixed bytes both new keys would
    // be equal.
    setRandomSource({});
    EXPECT_EQ(key.size(), 64);
    EXPECT_TRUE(key.startsWith(QStringLiteral("0af1f2")));
    EXPECT_TRUE(validSupportKey(key));
    EXPECT_NE(newSupportKey(), newSupportKey());
}

TEST(SupportKeyTest, OnlyExactlySixtyFourLowerHexDigitsAreValid) {
    // The cases cover the digits, the letter case, a length one below and one above 64, and a
    // letter past f. The trailing newline has its own entry because a pattern that ends in $ also
    // matches before a final newline.
    const struct {
        QString key;
        bool valid;
    } cases[] = {
        {keyOf('a'), true},
        {QString(32, QLatin1Char('0')) + QString(32, QLatin1Char('9')), true},
        {keyOf('A'), false},
        {QString(63, QLatin1Char('a')), false},
        {QString(65, QLatin1Char('a')), false},
        {keyOf('a') + u'\n', false},
        {QString(63, QLatin1Char('a')) + u'g', false},
        {QString(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(validSupportKey(c.key), c.valid) << c.key.toStdString();
}

// ---- load ----------------------------------------------------------------------------

TEST(SupportStoreLoadTest, KeepsOnlyValidEntriesOfThisShopAndSavesWithoutTheRest) {
    SupportTill till;
    // Six entries, of which two may stay. The others fail by an upper-case key, a key of 63
    // digits, a value that is no object, and a storeId of another shop.
    Json stored = Json::object();
    stored[keyOf('1').toStdString()] = caseRecord(kStore, false, "2026-12-01T10:00:00.000");
    stored[keyOf('B').toStdString()] = caseRecord(kStore, false, "2026-12-02T10:00:00.000");
    stored[QString(63, QLatin1Char('2')).toStdString()] =
        caseRecord(kStore, false, "2026-12-03T10:00:00.000");
    stored[keyOf('3').toStdString()] = "not a case";
    stored[keyOf('4').toStdString()] = caseRecord(kOther, false, "2026-12-04T10:00:00.000");
    stored[keyOf('5').toStdString()] = caseRecord(kStore, false, "2026-12-05T10:00:00.000");
    till.writeStored(jsonDump(stored));

    till.load();
    QStringList listed;
    for (const Json& r : till.store().items()) listed.append(text(r, "key"));
    // Greatest createdAt first.
    EXPECT_EQ(listed, (QStringList{keyOf('5'), keyOf('1')}));
    EXPECT_FALSE(till.store().loading());
    EXPECT_FALSE(till.store().message().has_value());

    // The next save writes only what was kept.
    till.cloud.db->setOffline(true);
    till.cloud.run(till.store().submit(input()));
    const QStringList onDevice = keysOf(till.stored());
    // Two kept entries and the new one make three. The kept ones come first in their stored order,
    // 1 then 5, although the list shows 5 before 1.
    ASSERT_EQ(onDevice.size(), 3);
    EXPECT_EQ(onDevice.mid(0, 2), (QStringList{keyOf('1'), keyOf('5')}));
}

TEST(SupportStoreLoadTest, UnreadableListIsReportedAndKeptAsideBeforeAnyWrite) {
    SupportTill till;
    // The text ends inside a string, so it cannot be parsed at all, unlike a map that has some bad
    // entries.
    till.writeStored(QStringLiteral("{\"broken"));
    till.load();
    EXPECT_EQ(till.store().message(), SystemSupportStore::readFailedMessage());
    EXPECT_TRUE(till.store().items().isEmpty());

    QString side;
    // The key of the copy has a suffix after this prefix that the test does not fix, so it is
    // searched for by its beginning.
    for (const QString& k : till.cloud.fixture->prefs->keys())
        if (k.startsWith(kStorageKey + QStringLiteral("_damaged_"))) side = k;
    ASSERT_FALSE(side.isEmpty());
    EXPECT_EQ(till.cloud.fixture->prefs->getString(side), QStringLiteral("{\"broken"));
}

TEST(SupportStoreLoadTest, EveryLoadSendsThePendingCasesOneAfterTheOther) {
    SupportTill till;
    Json stored = Json::object();
    stored[keyOf('1').toStdString()] = caseRecord(kStore, true, "2026-12-01T03:00:00.000Z");
    stored[keyOf('2').toStdString()] = caseRecord(kStore, true, "2026-12-02T03:00:00.000Z");
    till.writeStored(jsonDump(stored));
    // Each upload waits a second at the server.
    till.cloud.db->injectLatency(QStringLiteral("systemSupportTickets"), CloudOp::Transaction,
                                 1000);

    // Started but not awaited, so the test can look at the server while the load is under way.
    auto loading = start(till.store().load(kStore));
    // Stops at the first step that shows document 1. The limit of 20 steps of 100 is twice the
    // upload delay of 1000.
    for (int i = 0; i < 20 && !till.document(keyOf('1')); ++i) till.cloud.advance(100);
    ASSERT_TRUE(till.document(keyOf('1')).has_value());
    EXPECT_FALSE(till.document(keyOf('2')).has_value()) << "the second waits for the first";
    // The bounded loop turns a load that does not end into a failed assertion and not a hanging
    // test.
    for (int i = 0; i < 100 && !loading->done; ++i) till.cloud.advance(100);
    ASSERT_TRUE(loading->done);
    ASSERT_FALSE(loading->error) << errorOf(loading->error).toStdString();
    for (const Json& r : till.store().items())
        EXPECT_EQ(r["pending"], false) << text(r, "key").toStdString();
    EXPECT_EQ(till.documentCount(), 2);
}

// ---- submit --------------------------------------------------------------------------

TEST(SupportStoreSubmitTest, RefusesCasesOutsideTheBoundsAndStoresNothing) {
    // Each entry breaks one rule and leaves the rest valid. The lengths sit one past the limits:
    // 121 for the title, 4001 for the detail, 201 for the shop name. The contact has 159 digits
    // and two spaces, so 161 characters exceed 160 although the trimmed text would fit.
    const struct {
        const char* name;
        QString storeId;
        std::function<void(SupportCaseInput&)> change;
    } cases[] = {
        {"store id of 7", QStringLiteral("0812345"), [](SupportCaseInput&) {}},
        {"store id of 41", QString(41, QLatin1Char('1')), [](SupportCaseInput&) {}},
        {"blank title", kStore, [](SupportCaseInput& in) { in.title = QStringLiteral("   "); }},
        {"long title", kStore, [](SupportCaseInput& in) { in.title = QString(121, u'ก'); }},
        {"long detail", kStore, [](SupportCaseInput& in) { in.detail = QString(4001, u'ก'); }},
        {"unknown category", kStore,
         [](SupportCaseInput& in) { in.category = QStringLiteral("Usage"); }},
        {"contact over 160 before trimming", kStore,
         [](SupportCaseInput& in) { in.contact = QString(159, u'1') + QStringLiteral("  "); }},
        {"long shop name", kStore, [](SupportCaseInput& in) { in.storeName = QString(201, u'ร'); }},
    };
    for (const auto& c : cases) {
        SupportTill till;
        // Loading takes even a shop id of a bad length; the refusal is expected from submit(),
        // with the same message as for the other cases.
        till.load(c.storeId);
        SupportCaseInput in = input();
        c.change(in);
        EXPECT_EQ(till.failure(till.store().submit(in)), SystemSupportStore::invalidCaseMessage())
            << c.name;
        EXPECT_TRUE(till.store().items().isEmpty()) << c.name;
        EXPECT_EQ(till.documentCount(), 0) << c.name;
    }
}

TEST(SupportStoreSubmitTest, OfflineSubmissionAnswersItsKeyAndListsThePendingDeviceCopy) {
    SupportTill till;
    till.load();
    // Goes offline after the load, so the failure belongs to the upload alone. submit() still
    // returns the key and reports the failed sending through message().
    till.cloud.db->setOffline(true);
    const QString key = till.cloud.run(till.store().submit(input(QStringLiteral("  จอค้าง  "))));
    EXPECT_TRUE(validSupportKey(key));
    EXPECT_EQ(till.store().message(), SystemSupportStore::sendFailedMessage());

    const Json record = till.item(key);
    // The comparison includes the order of the fields. The key comes last, after the fields of the
    // case itself.
    EXPECT_EQ(keysOf(record), (QStringList{"storeId", "storeName", "title", "detail", "category",
                                           "contact", "platform", "version", "status", "adminReply",
                                           "history", "createdAt", "updatedAt", "pending", "key"}));
    EXPECT_EQ(text(record, "title"), QStringLiteral("จอค้าง"));
    EXPECT_EQ(text(record, "detail"), QStringLiteral("ขายเงินสดแล้วลิ้นชักไม่เด้ง"));
    EXPECT_EQ(text(record, "contact"), QStringLiteral("081-000-0000"));
    EXPECT_EQ(text(record, "status"), QStringLiteral("open"));
    EXPECT_EQ(text(record, "createdAt"), QStringLiteral("2026-12-14T03:00:00.000Z"));
    EXPECT_EQ(record["pending"], true);
    // The device holds it too, pending.
    EXPECT_EQ(till.stored()[key.toStdString()]["pending"], true);
}

TEST(SupportStoreSubmitTest, ReadBackFailureLeavesItPendingAndTheRetryCreatesNothingNew) {
    SupportTill till;
    till.load();
    // The upload lands after 9 s, longer than the read-back waits; the watch
    // cannot start, so only a read-back can clear pending.
    const quint64 slow =
        till.cloud.db->injectLatency(QStringLiteral("systemSupportTickets"), CloudOp::Get, 9000);
    till.cloud.db->injectError(QStringLiteral("systemSupportTickets"), CloudOp::Listen,
                               CloudErrorCode::Unavailable, -1);
    auto submitted = start(till.store().submit(input()));
    // Up to 400 steps of 100 give 40000, well beyond the delay of 9000, so the submission has time
    // to upload and to give up on the read-back.
    for (int i = 0; i < 400 && !submitted->done; ++i) till.cloud.advance(100);
    ASSERT_TRUE(submitted->done);
    ASSERT_FALSE(submitted->error) << errorOf(submitted->error).toStdString();
    const QString key = *submitted->value;
    const std::optional<Json> first = till.document(key);
    ASSERT_TRUE(first.has_value()) << "the upload itself went through";
    EXPECT_EQ(till.item(key)["pending"], true);
    EXPECT_EQ(till.store().message(), SystemSupportStore::sendFailedMessage());
    // The server document has no pending field, and its createdAt is a real timestamp, whereas the
    // device keeps text.
    EXPECT_FALSE(first->contains("pending"));
    EXPECT_TRUE(till.cloud.backend->document(kCollection + key)
                    .data.value(QStringLiteral("createdAt"))
                    .isTimestamp());

    till.cloud.db->removeFault(slow);
    // Longer than the 9000 delay, so a read begun under it ends before the retry starts.
    till.cloud.advance(10000);
    till.cloud.run(till.store().retryPending());
    // One document, equal to the first, shows that the retry found the earlier upload under the
    // same key and neither added nor rewrote anything.
    EXPECT_EQ(till.documentCount(), 1);
    EXPECT_EQ(till.document(key), first);
    const Json record = till.item(key);
    EXPECT_EQ(record["pending"], false);
    EXPECT_FALSE(till.store().message().has_value());
    // The read-back's times are local text without a zone.
    const QString created = text(record, "createdAt");
    // The clock started at 03:00 UTC, so 10:00 here is local time seven hours ahead. Seconds are
    // left open because the test has advanced the clock. The anchored pattern also rejects a
    // trailing Z.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                       "2026-12-14T10:00:\\d\\d\\.\\d{3}(\\d{3})?"))
                    .match(created)
                    .hasMatch())
        << created.toStdString();
    EXPECT_EQ(till.stored()[key.toStdString()]["pending"], false);
}

TEST(SupportStoreSubmitTest, FailedDeviceWriteTakesTheCaseOutAgain) {
    SupportTill till;
    till.load();
    // The refusal covers keys with this prefix and starts after the load, so the write made by
    // submit() is the first to meet it.
    till.cloud.fixture->prefs->faults().refuseWrites(QStringLiteral("korvanta_support_v1_"));
    const int before = till.notifications;
    EXPECT_EQ(till.failure(till.store().submit(input())), SystemSupportStore::saveFailedMessage());
    EXPECT_TRUE(till.store().items().isEmpty());
    // An unchanged count shows that listeners were not told of a case that was taken out again.
    // The empty server below shows that the device write comes before the upload.
    EXPECT_EQ(till.notifications, before);
    EXPECT_EQ(till.documentCount(), 0);
}

TEST(SupportStoreSubmitTest, DisposedStoreDropsALateUploadQuietly) {
    SupportTill till;
    till.load();
    till.cloud.db->injectLatency(QStringLiteral("systemSupportTickets"), CloudOp::Transaction,
                                 2000);
    auto submitted = start(till.store().submit(input()));
    // After 100 the upload still has most of its 2000 to wait, so dispose() falls between the
    // device write and the server's answer.
    till.cloud.advance(100);
    till.store().dispose();
    // Counted after dispose(), so a notification made by dispose() itself would not fail the test.
    const int after = till.notifications;
    // 50 steps of 100 go past the 2000 delay, so the late answer does arrive. The submission must
    // then end without an error.
    for (int i = 0; i < 50; ++i) till.cloud.advance(100);
    ASSERT_TRUE(submitted->done);
    EXPECT_FALSE(submitted->error);
    EXPECT_EQ(till.notifications, after);
    // Nothing of the read-back reached the device.
    EXPECT_EQ(till.stored()[submitted->value->toStdString()]["pending"], true);
}

// ---- track and watch -----------------------------------------------------------------

TEST(SupportStoreTrackTest, TracksACaseOfThisShopAndFollowsTheOperatorsChanges) {
    SupportTill till;
    const QString key = keyOf('c');
    const Json doc = till.putCase(key, kStore);
    till.load();

    // Spaces and a newline around the key, as pasted text may have, are trimmed before the key is
    // checked.
    till.cloud.run(till.store().track(QStringLiteral("  ") + key + QStringLiteral("\n")));
    EXPECT_EQ(till.item(key)["pending"], false);
    EXPECT_TRUE(till.stored().contains(key.toStdString()));

    Json changed = doc;
    changed["status"] = "working";
    changed["adminReply"] = "กำลังตรวจสอบเครื่องพิมพ์";
    // Json::array makes the history a list of one entry, so that the entry can be read at index 0
    // below.
    changed["history"] = Json::array(
        {Json{{"status", "working"}, {"at", "2026-12-11T02:00:00.000Z"}, {"reply", "รับเรื่องแล้ว"}}});
    till.cloud.put(kCollection + key, changed);
    // Gives the watch time to deliver the change; no call to the store fetches it.
    till.settle();
    const Json record = till.item(key);
    EXPECT_EQ(text(record, "status"), QStringLiteral("working"));
    EXPECT_EQ(text(record, "adminReply"), QStringLiteral("กำลังตรวจสอบเครื่องพิมพ์"));
    EXPECT_EQ(record["history"][0]["at"], "2026-12-11T02:00:00.000Z");
    EXPECT_EQ(till.stored()[key.toStdString()]["status"], "working");

    // Never uploaded from here: a retry leaves the operator's document alone.
    till.cloud.run(till.store().retryPending());
    EXPECT_EQ(till.document(key), changed);
}

TEST(SupportStoreTrackTest, RefusesBadKeysAndCasesOfOtherShops) {
    SupportTill till;
    // This key is well formed but has no document, while the other one belongs to another shop.
    // Both get the same message, so the answer does not tell whether a key exists elsewhere.
    const QString mine = keyOf('d');
    const QString theirs = keyOf('e');
    till.putCase(theirs, kOther);
    till.load();
    EXPECT_EQ(till.failure(till.store().track(mine.toUpper())),
              SystemSupportStore::invalidKeyMessage());
    EXPECT_EQ(till.failure(till.store().track(QString())), SystemSupportStore::invalidKeyMessage());
    EXPECT_EQ(till.failure(till.store().track(theirs)), SystemSupportStore::notFoundMessage());
    EXPECT_EQ(till.failure(till.store().track(mine)), SystemSupportStore::notFoundMessage());
    EXPECT_TRUE(till.store().items().isEmpty());
}

TEST(SupportStoreTrackTest, AWatchErrorIsShownAsAMessage) {
    SupportTill till;
    const QString key = keyOf('f');
    till.putCase(key, kStore);
    till.load();
    // The error is on Listen alone, so track() still reads the case and succeeds, and the message
    // comes later from the watch.
    till.cloud.db->injectError(QStringLiteral("systemSupportTickets"), CloudOp::Listen,
                               CloudErrorCode::Unavailable, -1);
    till.cloud.run(till.store().track(key));
    till.settle();
    EXPECT_EQ(till.store().message(), SystemSupportStore::watchFailedMessage());
}

// ---- demo and device-only shops ---------------------------------------------------------

TEST(SupportStoreScopeTest, DemoAndDeviceOnlyShopsAreRefusedAndNeverSend) {
    const QString deviceOnly = QStringLiteral("0855555555");
    // Each kind of shop has its own refusal message, which submit() and track() must both give.
    const struct {
        QString storeId;
        QString message;
    } cases[] = {
        {DemoShop::storeId(), DemoShop::externalConnectionMessage()},
        {deviceOnly, LocalShopCloudScope::deviceOnlyMessage()},
    };
    for (const auto& c : cases) {
        SupportTill till;
        // The shop must be marked before the load, as loading already tries to send the pending
        // cases.
        if (c.storeId == deviceOnly) till.cloud.makeDeviceOnly(deviceOnly);
        Json stored = Json::object();
        stored[keyOf('7').toStdString()] = caseRecord(c.storeId, true, "2026-12-01T03:00:00.000Z");
        // The seeded case is pending and stored under the shop's own key, so load() has something
        // that it would send for an ordinary shop.
        till.writeStored(jsonDump(stored), c.storeId);
        till.load(c.storeId);
        till.settle();
        EXPECT_EQ(till.failure(till.store().submit(input())), c.message);
        EXPECT_EQ(till.failure(till.store().track(keyOf('8'))), c.message);
        EXPECT_EQ(till.documentCount(), 0);
        // Still pending after load and settle: a skipped sending must not mark the case as sent or
        // drop it.
        EXPECT_EQ(till.item(keyOf('7'))["pending"], true);
        // Sends are skipped quietly.
        EXPECT_NE(till.store().message(), SystemSupportStore::sendFailedMessage());
    }
}
