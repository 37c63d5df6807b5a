/*
 * Plays two tills of one shop against a shared cloud backend and checks how their staff rosters
 * converge. Local edits and deletions leave pending marks per shop, a push carries them into the
 * shop's single cloud document, and a pull merges that document with the local rows and the marks.
 * Tests either drain the engine to let background pushes run or leave that out to catch a state in
 * between. The rest covers refused and malformed reads, shops that do not sync, and the merge
 * function on its own.
 */
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "staff_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// Each shop has one document that holds its whole roster, so a test can replace the cloud state
// with a single write.
const QString kDocA = QStringLiteral("shopStaff/") + kShopA;

// Keeps the document's row order. A missing document and an empty roster both give an empty list,
// so tests that care about the difference check the document first.
QStringList cloudIds(const std::optional<Json>& doc) {
    QStringList out;
    if (!doc) return out;
    for (const Json& r : (*doc)["staff"]) out.append(qstr(r["id"].get<std::string>()));
    return out;
}

// The document must exist. An id that is not in it gives an empty name.
QString cloudName(const std::optional<Json>& doc, const char* id) {
    for (const Json& r : (*doc)["staff"])
        if (r["id"] == id) return qstr(r["name"].get<std::string>());
    return {};
}

// The shop is fixed to kShopA; tests that need a document or row of another shop overwrite the
// field afterwards.
Json cloudDocument(const QList<ShopStaff>& rows, const QStringList& deleted = {}) {
    Json staff = Json::array();
    for (const ShopStaff& r : rows) staff.push_back(r.toJson());
    Json doc = Json::object();
    doc["storeId"] = jsonText(kShopA);
    doc["staff"] = staff;
    doc["deletedStaffIds"] = jsonTextList(deleted);
    doc["schema"] = "staff_v2_hashed_pins";
    return doc;
}

// Two tills of one shop on one cloud.
class StaffCloudTest : public ::testing::Test {
protected:
    StaffEngine a{true};
    // Built on A's backend, so it must be declared after A. Local rows and pending marks stay
    // separate for each till.
    StaffEngine b{true, a.backend};

    StaffCloudSyncResult pull(StaffEngine& e, const QString& storeId = kShopA) {
        return e.run(e.store().pullFromCloud(storeId));
    }
    // A's next pushes fail until it is back online.
    void offline(StaffEngine& e, bool off) { e.db->setOffline(off); }
};

TEST_F(StaffCloudTest, TheFirstPullSendsTheLocalRosterAndTheOtherTillReadsIt) {
    a.seedRows({staffRow("o1", kShopA, "Boss", StaffRole::owner), staffRow("c1", kShopA, "Ann")});
    // The count is 0 although two rows exist here: they were sent, not received. B's pull below
    // reports 2 for the same roster.
    EXPECT_EQ(pull(a), (StaffCloudSyncResult{true, {}, 0}));
    const auto doc = a.cloudDoc(kShopA);
    ASSERT_TRUE(doc);
    EXPECT_EQ(cloudIds(doc), (QStringList{"o1", "c1"}));
    EXPECT_EQ((*doc)["schema"], "staff_v2_hashed_pins");
    EXPECT_EQ((*doc)["storeId"], kShopA.toStdString());
    EXPECT_EQ((*doc)["staff"][0]["pinHash"],
              a.store().byId(QStringLiteral("o1"), kShopA)->pinHash.toStdString());
    // The push made by the pull must also settle the marks, or the same rows would be sent again.
    EXPECT_TRUE(a.pendingIds("dirtyByStore", kShopA).isEmpty());

    EXPECT_EQ(pull(b), (StaffCloudSyncResult{true, {}, 2}));
    EXPECT_EQ(b.store().lastCloudResult(), (StaffCloudSyncResult{true, {}, 2}));
    EXPECT_EQ(b.store().byId(QStringLiteral("c1"), kShopA),
              a.store().byId(QStringLiteral("c1"), kShopA));
    EXPECT_EQ(idsOf(b.storedRows()), (QStringList{"o1", "c1"}));

    // A deletion on B reaches the cloud as a tombstone and A drops the row.
    b.run(b.store().deleteStaff(QStringLiteral("c1"), kShopA));
    b.drain();
    EXPECT_EQ(cloudIds(a.cloudDoc(kShopA)), QStringList{"o1"});
    EXPECT_EQ(jsonToTextList((*a.cloudDoc(kShopA))["deletedStaffIds"]), QStringList{"c1"});
    // Once the tombstone is in the cloud, B no longer needs its own note of the deletion.
    EXPECT_TRUE(b.pendingIds("deletedByStore", kShopA).isEmpty());
    pull(a);
    EXPECT_EQ(idsOf(a.store().forStore(kShopA)), QStringList{"o1"});
}

TEST_F(StaffCloudTest, ACloudTombstoneWinsOverAnEditNotYetPushed) {
    // Both tills must first agree on c1, so that the later conflict is between an edit and a
    // deletion of the same known row.
    a.run(a.store().upsert(staffRow("c1", kShopA, "Ann")));
    a.drain();
    pull(b);
    offline(a, true);
    a.run(a.store().upsert(staffRow("c1", kShopA, "Ann edited")));
    // The push cannot land while A is offline, however long the drain, so the mark on c1 has to
    // outlast it.
    a.drain(60000);
    EXPECT_EQ(a.pendingIds("dirtyByStore", kShopA), QStringList{"c1"});

    b.run(b.store().deleteStaff(QStringLiteral("c1"), kShopA));
    b.drain();
    offline(a, false);
    EXPECT_TRUE(pull(a).ok);
    EXPECT_FALSE(a.store().byId(QStringLiteral("c1"), kShopA));
    EXPECT_TRUE(a.pendingIds("dirtyByStore", kShopA).isEmpty());
    EXPECT_FALSE(idsOf(a.storedRows()).contains(QStringLiteral("c1")));
    // The dropped edit must not be pushed either, as that would bring the deleted row back for
    // every till.
    EXPECT_TRUE(cloudIds(a.cloudDoc(kShopA)).isEmpty());
}

TEST_F(StaffCloudTest, AnUnpushedEditSurvivesAnOlderCloudCopyAndIsPushedByThePull) {
    a.run(a.store().upsert(staffRow("c1", kShopA, "Ann")));
    a.drain();
    pull(b);
    offline(a, true);
    a.run(a.store().upsert(staffRow("c1", kShopA, "Ann edited")));
    a.drain(60000);
    // Meanwhile B adds someone; the cloud still holds the older c1.
    b.run(b.store().upsert(staffRow("c2", kShopA, "Bee")));
    b.drain();
    EXPECT_EQ(cloudName(a.cloudDoc(kShopA), "c1"), QStringLiteral("Ann"));

    offline(a, false);
    // The result counts the merged roster: A's edited c1 and B's new c2.
    EXPECT_EQ(pull(a), (StaffCloudSyncResult{true, {}, 2}));
    EXPECT_EQ(a.store().byId(QStringLiteral("c1"), kShopA)->name, QStringLiteral("Ann edited"));
    EXPECT_TRUE(a.store().byId(QStringLiteral("c2"), kShopA));
    // There is no drain between the pull and this check, so it is the pull itself that sent the
    // edit.
    EXPECT_EQ(cloudName(a.cloudDoc(kShopA), "c1"), QStringLiteral("Ann edited"));
    EXPECT_EQ(cloudIds(a.cloudDoc(kShopA)), (QStringList{"c1", "c2"}));
    EXPECT_TRUE(a.pendingIds("dirtyByStore", kShopA).isEmpty());
}

// The owner made at sign-in is pushed while a pull of the older, empty cloud
// roster is already under way: the pull must not take it for a row deleted
// elsewhere.
TEST_F(StaffCloudTest, ARowPushedWhileAPullReadsTheOlderCloudCopyIsKept) {
    a.putCloud(kDocA, cloudDocument({}));
    // No drain follows, so the owner's own push is still outstanding when the pull starts.
    const ShopStaff owner =
        a.run(a.store().ensureOwner(QStringLiteral("Boss"), QStringLiteral("1234"), kShopA));
    EXPECT_TRUE(pull(a).ok);
    a.drain();
    EXPECT_TRUE(a.store().byId(owner.id, kShopA));
    EXPECT_TRUE(idsOf(a.storedRows()).contains(owner.id));
    // Checked in memory, in local storage and in the cloud, since a wrong removal could show in
    // just one of them.
    EXPECT_TRUE(cloudIds(a.cloudDoc(kShopA)).contains(owner.id));
}

TEST_F(StaffCloudTest, ACleanRowTheCloudNoLongerHoldsIsRemoved) {
    // Neither row has an unpushed change, so the cloud decides: local c1, c2 against cloud c2, c3
    // leaves c2, c3. Had c1 been marked as changed, its absence from the cloud would not have
    // removed it.
    a.seedRows({staffRow("c1", kShopA, "Ann"), staffRow("c2", kShopA, "Bee")});
    a.putCloud(kDocA,
               cloudDocument({staffRow("c2", kShopA, "Bee"), staffRow("c3", kShopA, "Cee")}));
    EXPECT_EQ(pull(a), (StaffCloudSyncResult{true, {}, 2}));
    EXPECT_EQ(idsOf(a.store().forStore(kShopA)), (QStringList{"c2", "c3"}));
    EXPECT_EQ(idsOf(a.storedRows()), (QStringList{"c2", "c3"}));
    EXPECT_TRUE(a.store().hasKnownRoster(kShopA));
}

TEST_F(StaffCloudTest, APullCollapsesTwoCloudOwnersAndPushesTheDroppedOne) {
    ShopStaff older = staffRow("o1", kShopA, "First", StaffRole::owner);
    older.createdAt = DateTime::local(2025, 1, 1);
    // The owner dated 1 January 2025 is listed second, so its place in the document cannot be what
    // makes it win.
    a.putCloud(kDocA, cloudDocument({staffRow("o2", kShopA, "Second", StaffRole::owner), older}));
    EXPECT_TRUE(pull(a).ok);
    EXPECT_EQ(idsOf(a.store().forStore(kShopA)), QStringList{"o1"});
    a.drain();
    EXPECT_EQ(cloudIds(a.cloudDoc(kShopA)), QStringList{"o1"});
    // The dropped owner needs a tombstone: without one, another till that still holds o2 could not
    // tell that it was removed.
    EXPECT_EQ(jsonToTextList((*a.cloudDoc(kShopA))["deletedStaffIds"]), QStringList{"o2"});
}

TEST_F(StaffCloudTest, PullResultsOfShopsThatCannotSyncOrOfBadDocuments) {
    const QString permission =
        QStringLiteral("คลาวด์ยังไม่อนุญาตให้อ่านรายชื่อพนักงาน\nกดดึงรายชื่ออีกครั้ง หรือตรวจการยืนยันบัญชีและสิทธิ์ร้าน");
    // With no document and no local rows there is nothing to read or send. That still counts as
    // success, with a hint for the user.
    EXPECT_EQ(pull(a), (StaffCloudSyncResult{
                           true, QStringLiteral("คลาวด์ยังไม่มีรายชื่อ — เพิ่มพนักงานที่เครื่องหลักก่อน"), 0}));
    // The demo shop answers with its three rows though no document was put in the cloud for it.
    // The reload below gives the same count and adds a message.
    EXPECT_EQ(pull(a, DemoShop::storeId()), (StaffCloudSyncResult{true, {}, 3}));
    EXPECT_EQ(pull(a, QStringLiteral("abc")),
              (StaffCloudSyncResult{false, QStringLiteral("ไม่พบรหัสร้าน"), 0}));
    EXPECT_EQ(a.run(a.store().reloadForSync(DemoShop::storeId())),
              (StaffCloudSyncResult{
                  true, QStringLiteral("โหมดเดโม่ · บันทึกข้อมูลในเครื่องนี้ ไม่ส่งข้อมูลทดลองขึ้นคลาวด์"), 3}));

    Json notList = cloudDocument({});
    notList["staff"] = "x";
    a.putCloud(kDocA, notList);
    EXPECT_EQ(pull(a),
              (StaffCloudSyncResult{false, QStringLiteral("รูปแบบข้อมูลพนักงานบนคลาวด์ไม่ถูกต้อง"), 0}));

    // A row of another shop, and failing reads, leave the roster as it was.
    a.run(a.store().upsert(staffRow("c1", kShopA, "Ann")));
    a.drain();
    // The document belongs to the right shop and only its row names another one. The whole pull is
    // refused, not just that row skipped.
    Json foreign = cloudDocument({staffRow("c1", kShopA, "Ann")});
    foreign["staff"][0]["storeId"] = kShopB.toStdString();
    a.putCloud(kDocA, foreign);
    EXPECT_EQ(pull(a), (StaffCloudSyncResult{
                           false, QStringLiteral("ดึงรายชื่อพนักงานจากคลาวด์ไม่สำเร็จ กรุณาลองใหม่"), 0}));
    // A valid empty roster makes the failures below come from the injected faults alone. It also
    // gives the last roster check its weight: had either read been believed, the clean row c1
    // would have been removed.
    a.putCloud(kDocA, cloudDocument({}));
    const auto deny = a.db->denyPermission(kDocA);
    EXPECT_EQ(pull(a), (StaffCloudSyncResult{false, permission, 0}));
    EXPECT_EQ(a.store().lastCloudResult().message, permission);
    // The denial has to go first, or the next pull would report missing permission and not the
    // network trouble.
    a.db->removeFault(deny);
    a.db->injectError(kDocA, CloudOp::Get, CloudErrorCode::Unavailable, 2);
    EXPECT_EQ(pull(a),
              (StaffCloudSyncResult{
                  false, QStringLiteral("เน็ตมีปัญหา — ดึงรายชื่อพนักงานจากคลาวด์ไม่ได้ชั่วคราว"), 0}));
    EXPECT_EQ(idsOf(a.store().forStore(kShopA)), QStringList{"c1"});

    const QString local = QStringLiteral("0861234567");
    // This shop is set up for this device only: the pull reports its one local row, and even after
    // a drain the server holds no document for it.
    a.run(a.ctx().get<LocalShopCloudScope>().installForNewAccount(local));
    a.run(a.store().upsert(staffRow("d1", local, "Dee")));
    EXPECT_EQ(pull(a, local),
              (StaffCloudSyncResult{
                  true, QStringLiteral("ร้านนี้ใช้บนเครื่องนี้ ข้อมูลยังไม่เชื่อมคลาวด์หรือเครื่องอื่น"), 1}));
    a.drain();
    EXPECT_FALSE(serverDocument(a.backend, QStringLiteral("shopStaff/") + local).exists);

    // Built without the cloud flag that both tills of the fixture get.
    StaffEngine noCloud;
    EXPECT_EQ(noCloud.run(noCloud.store().pullFromCloud(kShopA)),
              (StaffCloudSyncResult{false, QStringLiteral("คลาวด์ยังไม่พร้อมบนเครื่องนี้"), 0}));
    EXPECT_FALSE(noCloud.store().cloudAvailable());
    // The last argument asks for failures to be thrown; a till without a cloud then raises
    // StateError.
    EXPECT_THROW(noCloud.run(noCloud.store().pushStoreToCloud(kShopA, {}, true)), StateError);
}

TEST_F(StaffCloudTest, AFailedPushKeepsItsMarksAndOnlyThrowsWhenAsked) {
    LogCapture log;
    a.run(a.store().upsert(staffRow("c1", kShopA, "Ann")));
    // The first push has to succeed so that c1 is clean, and c2 is the only row left marked after
    // the failure.
    a.drain();
    Json foreign = cloudDocument({});
    // The document at A's path now names another shop, so the push refuses to write over it.
    foreign["storeId"] = kShopB.toStdString();
    a.putCloud(kDocA, foreign);
    a.run(a.store().upsert(staffRow("c2", kShopA, "Bee")));
    a.drain();
    EXPECT_TRUE(log.contains(QStringLiteral("staff pushToCloud failed (0812345678)")));
    EXPECT_EQ(a.pendingIds("dirtyByStore", kShopA), QStringList{"c2"});
    // The same failure that the background push only logged reaches the caller here, as
    // FormatError.
    EXPECT_THROW(a.run(a.store().pushStoreToCloud(kShopA, {}, true)), FormatError);
}

TEST(StaffRosterMerge, CloudRowsStayTheTruthExceptForRowsChangedHere) {
    const ShopStaff c1 = staffRow("c1", kShopA, "Ann local"), c9 = staffRow("c9", kShopA, "New");
    Json cloud1 = staffRow("c1", kShopA, "Ann cloud").toJson();
    Json cloud2 = staffRow("c2", kShopA, "Bee").toJson();
    // A cloud row without a shop is accepted and takes the shop being merged, unlike one that
    // names a different shop.
    cloud2.erase("storeId");
    const Json cloud3 = staffRow("c3", kShopA, "Cee").toJson();
    auto ids = [](const std::vector<Json>& rows) {
        QStringList out;
        for (const Json& r : rows)
            out.append(qstr(r["id"].get<std::string>()) + u'=' +
                       qstr(r["name"].get<std::string>()));
        return out;
    };
    // The first set names the rows changed here. So c1 keeps its local text over the cloud's, c2
    // comes from the cloud, c3 falls to its tombstone, and c9, unknown to the cloud, is added at
    // the end.
    const std::vector<Json> merged = StaffStore::mergeCloudRoster(
        QSet<QString>{"c1", "c9"}, {cloud1, cloud2, cloud3}, {"c3"}, {c1, c9}, kShopA);
    EXPECT_EQ(ids(merged), (QStringList{"c1=Ann local", "c2=Bee", "c9=New"}));
    EXPECT_EQ(merged[1]["storeId"], kShopA.toStdString());

    // A clean local row the cloud lacks is dropped; without a document every local row goes.
    EXPECT_EQ(ids(StaffStore::mergeCloudRoster(QSet<QString>{}, {cloud2}, {}, {c1}, kShopA)),
              QStringList{"c2=Bee"});
    // nullopt stands for no cloud document, which differs from an empty set, where a document
    // exists and nothing changed here. The deleted list still applies, so c9 is left out and only
    // c1 remains.
    EXPECT_EQ(ids(StaffStore::mergeCloudRoster(std::nullopt, {}, {"c9"}, {c1, c9}, kShopA)),
              QStringList{"c1=Ann local"});

    Json numberId = cloud3;
    numberId["id"] = 7;
    Json emptyId = cloud3;
    emptyId["id"] = "";
    // A numeric id, an empty id and a row that is no object each spoil the whole merge, with the
    // same message.
    for (const Json& bad : {numberId, emptyId, Json("row")}) {
        try {
            StaffStore::mergeCloudRoster(QSet<QString>{}, {bad}, {}, {}, kShopA);
            // Reached only when nothing was thrown; the dump tells which of the three rows got
            // through. The catch is written out because the message is checked too.
            ADD_FAILURE() << bad.dump();
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("รูปแบบรายชื่อพนักงานบนคลาวด์ไม่ถูกต้อง"));
        }
    }
    Json foreign = cloud3;
    foreign["storeId"] = kShopB.toStdString();
    EXPECT_THROW(StaffStore::mergeCloudRoster(QSet<QString>{}, {foreign}, {}, {}, kShopA),
                 FormatError);
}

}  // namespace
