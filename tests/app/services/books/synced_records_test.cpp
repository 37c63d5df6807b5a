// The contract of the synced-collection engine, over a tiny record type:
// the merge by id with the store's rule, the push of what the cloud lacks,
// the size guard, a retry after a failed push, one notification per change.

#include "app/services/books/synced_records.h"

#include <memory>

#include "app/services/sync/shop_payload_scope.h"
#include "books_test_support.h"
#include "platform/cloud/cloud_error.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace synced_records_contract {

const DateTime kDay = DateTime::local(2026, 12, 1, 9, 0, 0);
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
constexpr const char* kKey = "test_notes_v1";
const QString kCollection = QStringLiteral("testNotes");

Note note(const QString& id, const QString& storeId, const QString& text, int updated) {
    return Note{id, storeId, text, minute(0), minute(updated)};
}

class SyncedRecordsTest : public BooksTest {
public:
    ChangeNotifier owner;
    Changes changes{owner};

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

        const ShopCloudSyncResult result = cloud.run(Engine::pull(e, shop));

        EXPECT_TRUE(result.ok) << result.message.toStdString();
        EXPECT_EQ(result.count, 2);
        const QHash<QString, QString> expected{
            {"a", QString::fromLatin1(c.winner)}, {"b", "only there"}, {"c", "only here"}};
        EXPECT_EQ(deviceTexts(*e), expected);
        EXPECT_EQ(cloudTexts(), expected);
        EXPECT_EQ(e->forStore(kOtherShop).size(), 1);
        // The merged rows are on the device, the other shop's row with them.
        ASSERT_TRUE(stored(QString::fromLatin1(kKey)));
        EXPECT_EQ(stored(QString::fromLatin1(kKey))->size(), 4u);
    }
}

TEST_F(SyncedRecordsTest, AFailedPushKeepsTheRowAndTheNextPullPushesIt) {
    auto e = engine();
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
    cloud.db->injectError(path(), CloudOps::writes(), CloudErrorCode::Unavailable, 1);
    cloud.run(Engine::addAtHead(e, note("a", shop, "first", 0), 10, true));
    EXPECT_EQ(cloudTexts(), (QHash<QString, QString>{{"a", "first"}}));
}

TEST_F(SyncedRecordsTest, ARowTooLargeForTheCloudStaysOnTheDeviceAndFailsThePull) {
    auto e = engine();
    seedCloud({note("b", shop, "small", 0)});
    const QString huge(int(kCloudPayloadMaxBytes), u'x');
    cloud.run(Engine::addAtHead(e, note("a", shop, huge, 0), 10, true));

    EXPECT_EQ(e->forStore(shop).size(), 1);
    EXPECT_EQ(cloudTexts(), (QHash<QString, QString>{{"b", "small"}}));

    const ShopCloudSyncResult result = cloud.run(Engine::pull(e, shop));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.message.isEmpty());
    EXPECT_EQ(cloudTexts(), (QHash<QString, QString>{{"b", "small"}}));
    EXPECT_EQ(e->forStore(shop).size(), 2);
}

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
    seedCloud({note("a", shop, "second", 1), note("b", shop, "pulled", 0)});
    cloud.run(Engine::pull(e, shop));
    EXPECT_EQ(changes.count, 4);
    cloud.run(Engine::remove(e, QStringLiteral("a")));
    EXPECT_EQ(changes.count, 5);
    EXPECT_EQ(deviceTexts(*e), (QHash<QString, QString>{{"b", "pulled"}}));
    EXPECT_EQ(cloudTexts(), (QHash<QString, QString>{{"b", "pulled"}}));
}

}  // namespace synced_records_contract
