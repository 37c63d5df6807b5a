/*
 * Exercises the life of cash shifts in ShiftStore: opening, cash moves, closing, reading back from
 * device preferences and merging with the shop's cloud document. Tests seed the preferences or the
 * cloud first, then call fresh(), which builds a store and hydrates it, and only then act on it.
 * Calling fresh() again on the same preferences stands for a restart. Results are checked in three
 * places, the store's memory, the stored JSON and the cloud document, since a failed step must
 * leave them in agreement or in a known state.
 */
#include "app/services/shift/shift_store.h"

#include <gtest/gtest.h>

#include "app/services/sync/cloud/cloud_test_support.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kKey = QString::fromLatin1(ShiftStore::kStorageKey);
// The document is named by the shop id in plain digits, the form the store brings other spellings
// to.
const QString kDoc = QStringLiteral("shopShifts/0812345678");

Json parse(const QString& text) { return jsonParse(text); }

class ShiftStoreTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    LogCapture log;
    std::unique_ptr<ShiftStore> store;

    // The clock is set before any store exists. SetUp builds none, because many tests have to seed
    // the preferences before hydration reads them.
    void SetUp() override { cloud.fixture->time.setNow(DateTime::utcOf(2026, 6, 1, 3, 0)); }

    PreferenceStore& prefs() { return *cloud.fixture->prefs; }
    // Replaces the store and hydrates the new one from the same preferences. The former store is
    // destroyed here, so references to it or signal connections made on it end with this call.
    ShiftStore& fresh() {
        store = std::make_unique<ShiftStore>(cloud.ctx());
        cloud.run(store->hydrate());
        return *store;
    }
    // Needs a store from fresh(). The id comes from the store, so tests take it from the returned
    // shift.
    CashShift open(const QString& storeId = QString::fromLatin1(kShop), double cash = 100,
                   DateTime at = DateTime::local(2026, 6, 1, 9, 0)) {
        return cloud.run(
            store->openShift(at, QStringLiteral("s1"), QStringLiteral("สมศรี"), storeId, cash));
    }
    // Takes effect on a store only through hydration, so it belongs before fresh().
    void putStored(const QString& text) { cloud.run(prefs().setString(kKey, text)); }
    // A missing key reads as JSON null, which keeps the comparison usable when nothing was stored.
    Json stored() { return parse(prefs().getString(kKey).value_or(QStringLiteral("null"))); }
    QStringList ids(const QList<CashShift>& list) {
        QStringList out;
        for (const CashShift& s : list) out.append(s.id);
        return out;
    }
    // A stored or cloud row of a shift.
    static Json row(const char* id, const char* openedAt, const char* store = kShop) {
        // The row has no closedAt, so it reads as a shift that is still open. Its opening cash of
        // 10 is the value the merge tests look for to see that a local row was kept.
        Json r = Json::object();
        r["id"] = id;
        r["storeId"] = store;
        r["openedAt"] = openedAt;
        r["openingCash"] = 10.0;
        r["cashMoves"] = Json::array();
        return r;
    }
    // Works on its own copy of the row, so the row passed in stays without the move.
    static Json withMove(Json r, const char* at) {
        Json m = Json::object();
        m["id"] = "m";
        m["at"] = at;
        m["amount"] = 5.0;
        m["kind"] = "in";
        r["cashMoves"].push_back(m);
        return r;
    }
    // The document's storeId comes from the argument while each row brings its own, so a test can
    // put a row of another shop into a document.
    void putCloud(std::vector<Json> rows, const char* store = kShop) {
        Json doc = Json::object();
        doc["storeId"] = store;
        doc["schema"] = "shifts_v1";
        doc["shifts"] = Json(rows);
        cloud.put(QStringLiteral("shopShifts/") + QString::fromLatin1(store), doc);
    }
};

// Each refused call must throw StateError with its own message and leave the list, the cash moves
// and the stored JSON as they were.
TEST_F(ShiftStoreTest, RefusalsChangeNothing) {
    fresh();
    const CashShift first = open();
    const Json before = stored();
    struct Case {
        const char* name;
        std::function<QCoro::Task<CashShift>()> call;
        const char* message;
    };
    const QString id = first.id;
    ShiftStore& s = *store;
    // The calls are wrapped in lambdas so that each starts inside the try block below, after the
    // state to compare with was taken.
    const Case cases[] = {
        {"a second open, also for another shop",
         [&] {
             // The shop differs from the first shift's, which shows that one open shift blocks
             // another for the whole store and not just for its own shop.
             return s.openShift(DateTime::local(2026, 6, 1, 10, 0), QStringLiteral("s2"),
                                QStringLiteral("x"), QStringLiteral("0899999999"), 0);
         },
         "มีกะที่เปิดอยู่แล้ว"},
        {"a move of 0", [&] { return s.addCashMove(true, {}, id, {}, {}, 0); },
         "จำนวนเงินต้องมากกว่า 0"},
        {"a move of an unknown shift", [&] { return s.addCashMove(true, {}, "nope", {}, {}, 5); },
         "ไม่พบกะที่เปิดอยู่"},
        {"a close of an unknown shift",
         [&] { return s.closeShift({}, "nope", {}, {}, ShiftSalesSummary{}, 0); }, "ไม่พบกะที่เปิดอยู่"},
    };
    for (const Case& c : cases) {
        try {
            cloud.run(c.call());
            // Reached only when the call returned normally, which would otherwise pass unnoticed.
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message)) << c.name;
        }
        EXPECT_EQ(ids(store->all()), QStringList{id}) << c.name;
        EXPECT_EQ(store->byId(id)->cashMoves.size(), 0) << c.name;
        EXPECT_EQ(stored(), before) << c.name;
    }

    // A closed shift takes no move and no second close.
    cloud.run(store->closeShift(QStringLiteral("จบ"), id, {}, {}, ShiftSalesSummary{}, 90));
    EXPECT_THROW(cloud.run(store->addCashMove(false, {}, id, {}, {}, 5)), StateError);
    EXPECT_THROW(cloud.run(store->closeShift({}, id, {}, {}, ShiftSalesSummary{}, 1)), StateError);
    // The second close tried to count 1; the 90 of the first close has to stand.
    EXPECT_EQ(store->byId(id)->closingCashCounted, 90);
}

TEST_F(ShiftStoreTest, ALifeStoresEveryStepLocallyAndInTheCloud) {
    fresh();
    int notified = 0;
    QObject::connect(store.get(), &ChangeNotifier::changed, [&] { ++notified; });
    // The id is given with dashes and comes back in digits only. Without that the shift would not
    // land in the document that kDoc names.
    const CashShift opened = open(QStringLiteral("081-234-5678"), 500);
    EXPECT_EQ(opened.storeId, QString::fromLatin1(kShop));
    EXPECT_EQ(store->active()->id, opened.id);
    cloud.fixture->time.advance(60000);
    cloud.run(store->addCashMove(true, QStringLiteral("  ทอนเหรียญ "), opened.id,
                                 QStringLiteral("s1"), QStringLiteral("สมศรี"), 120));
    cloud.run(store->addCashMove(false, {}, opened.id, {}, {}, 20.5));
    ShiftSalesSummary summary{1000, 4, 700, 200, 100, 1, 50};
    const CashShift closed =
        cloud.run(store->closeShift(QStringLiteral("ครบ"), opened.id, QStringLiteral("s2"),
                                    QStringLiteral("มานี"), summary, -5));
    // Four steps change the store here: the opening, two cash moves and the close. The check is a
    // lower bound, so a step may notify more than once.
    EXPECT_GE(notified, 4);
    EXPECT_FALSE(store->active());
    EXPECT_EQ(ids(store->history()), QStringList{opened.id});
    ASSERT_EQ(closed.cashMoves.size(), 2);
    // Moves keep the order they were added in, and the note is stored without its surrounding
    // spaces. The first argument of addCashMove decides the kind: true is cash out, false is cash
    // in.
    EXPECT_EQ(closed.cashMoves[0].note, QStringLiteral("ทอนเหรียญ"));
    EXPECT_EQ(closed.cashMoves[0].kind, CashMoveKind::cashOut);
    EXPECT_EQ(closed.cashMoves[1].kind, CashMoveKind::cashIn);
    // A negative count is kept as given and is not refused or raised to 0.
    EXPECT_EQ(closed.closingCashCounted, -5);
    EXPECT_EQ(closed.cashSales, 700);
    EXPECT_EQ(closed.voidedTotal, 50);
    EXPECT_EQ(closed.closedByName, QStringLiteral("มานี"));
    // Opening cash plus cash sales plus cash in minus cash out: 500 + 700 + 20.5 - 120 = 1100.5.
    // The PromptPay and other takings of the summary stay out of the drawer.
    EXPECT_EQ(closed.expectedCash(), 500 + 700 + 20.5 - 120);

    // The device and the cloud hold the same closed shift.
    const Json local = stored();
    ASSERT_TRUE(local.is_array());
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0], closed.toJson());
    const auto doc = cloud.read(kDoc);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["schema"], "shifts_v1");
    // The cloud keeps no key order.
    EXPECT_TRUE(platform::sameIgnoringKeyOrder((*doc)["shifts"], Json::array({closed.toJson()})));

    // A new engine's store reads it back.
    ShiftStore& again = fresh();
    ASSERT_TRUE(again.byId(opened.id));
    EXPECT_EQ(again.byId(opened.id)->toJson(), closed.toJson());
}

TEST_F(ShiftStoreTest, ReadsNewestFirstAndFiltersByShop) {
    // Stored in the order old, new, mid, which is neither ascending nor descending by opening
    // time, so a newest-first result must come from sorting.
    putStored(QString::fromStdString(
        Json::array({row("old", "2026-05-01T09:00:00"), row("new", "2026-05-03T09:00:00"),
                     row("mid", "2026-05-02T09:00:00", "0899999999")})
            .dump()));
    ShiftStore& s = fresh();
    EXPECT_EQ(ids(s.all()), (QStringList{"new", "mid", "old"}));
    // The international form matches rows stored as 0812345678: +66 stands for the leading 0 and
    // spaces are dropped. "mid" belongs to another shop and is left out.
    EXPECT_EQ(ids(s.forStore(QStringLiteral("+66 81 234 5678"))), (QStringList{"new", "old"}));
    // A blank shop id selects no shifts; it does not mean every shop.
    EXPECT_TRUE(s.forStore(QStringLiteral("  ")).isEmpty());
    // Insertion order decides the active shift.
    EXPECT_EQ(s.active()->id, QStringLiteral("old"));
}

TEST_F(ShiftStoreTest, UnreadableStoredTextIsKeptBeforeItIsWrittenOver) {
    putStored(QStringLiteral("not json"));
    ShiftStore& s = fresh();
    EXPECT_TRUE(s.all().isEmpty());
    // Only the prefix of the side key is known here, so the key is searched for.
    QString side;
    for (const QString& k : prefs().keys())
        if (k.startsWith(kKey + QStringLiteral("_damaged_"))) side = k;
    ASSERT_FALSE(side.isEmpty());
    EXPECT_EQ(prefs().getString(side), QStringLiteral("not json"));
    EXPECT_EQ(log.count(QStringLiteral("shifts hydrate failed: ")), 1);

    open();
    // The new shift is stored under the normal key as a list of one, while the side copy keeps the
    // old text.
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(prefs().getString(side), QStringLiteral("not json"));
}

TEST_F(ShiftStoreTest, OneBadElementLosesOnlyItself) {
    // Two of the four elements cannot be read: the number 3 is no object, and "b" has an opening
    // time that does not parse. The rows on either side of them must survive.
    putStored(QString::fromStdString(
        Json::array({row("a", "2026-05-01T09:00:00"), Json(3), row("b", "not a date"),
                     row("c", "2026-05-02T09:00:00")})
            .dump()));
    EXPECT_EQ(ids(fresh().all()), (QStringList{"c", "a"}));
    // The text as a whole was valid JSON, so no side copy is made for single bad elements.
    for (const QString& k : prefs().keys()) EXPECT_FALSE(k.contains(QStringLiteral("_damaged_")));
}

TEST_F(ShiftStoreTest, ALocalWriteFailureIsLoggedFailsTheOperationAndTheChangeIsKept) {
    fresh();
    prefs().faults().refuseWrites(kKey);
    EXPECT_THROW(open(), StateError);
    // The opening fails for the caller, yet the shift stays active in memory. This differs from a
    // refused close or cash move, which the next test expects to be undone.
    EXPECT_TRUE(store->active());
    EXPECT_TRUE(log.contains(QStringLiteral("shifts persist failed: ")));
    EXPECT_FALSE(cloud.read(kDoc));  // nothing pushed that the device does not hold
}

// A close or a cash move the device refused (a full disk) stays undone, so
// trying again goes through once, and a restart finds what the device holds.
TEST_F(ShiftStoreTest, ARefusedCloseOrCashMoveCanBeTriedAgain) {
    fresh();
    const QString id = open().id;
    // Writes are refused only after the opening was stored, so the device holds the open shift
    // without any move.
    prefs().faults().refuseWrites(kKey);
    EXPECT_THROW(cloud.run(store->addCashMove(true, {}, id, {}, {}, 30)), StateError);
    EXPECT_THROW(
        cloud.run(store->closeShift(QStringLiteral("จบ"), id, {}, {}, ShiftSalesSummary{}, 70)),
        StateError);
    ASSERT_TRUE(store->active());
    EXPECT_EQ(store->active()->id, id);
    // Had the refused move stayed in memory, the retry below would record the 30 twice.
    EXPECT_TRUE(store->active()->cashMoves.isEmpty());
    // Still refused: the same again, nothing piles up.
    EXPECT_THROW(cloud.run(store->addCashMove(true, {}, id, {}, {}, 30)), StateError);
    EXPECT_TRUE(store->active()->cashMoves.isEmpty());

    prefs().faults().clear();
    cloud.run(store->addCashMove(true, {}, id, {}, {}, 30));
    const CashShift closed =
        cloud.run(store->closeShift(QStringLiteral("จบ"), id, {}, {}, ShiftSalesSummary{}, 70));
    EXPECT_TRUE(closed.closedAt);
    EXPECT_FALSE(store->active());

    ShiftStore& again = fresh();
    EXPECT_FALSE(again.active());
    ASSERT_TRUE(again.byId(id));
    EXPECT_EQ(again.byId(id)->toJson(), closed.toJson());
    // Three attempts at the same move, one of them accepted, leave one move after a restart.
    EXPECT_EQ(again.byId(id)->cashMoves.size(), 1);
}

TEST_F(ShiftStoreTest, ActivityTimeIsTheLatestParseableTime) {
    struct Case {
        const char* name;
        const char* row;
        std::optional<DateTime> expected;
    };
    // The result is the latest of openedAt, closedAt and the moves' times. Values that do not
    // parse are skipped one by one: with openedAt "x" and moves at 2026-05-02 08:00, "bad" and 3,
    // the answer is 2026-05-02 08:00. A cashMoves that is not a list is passed over, even though
    // the date inside it is later.
    const Case cases[] = {
        {"opening only", R"({"openedAt":"2026-05-01T09:00:00"})", DateTime::local(2026, 5, 1, 9)},
        {"a later close", R"({"openedAt":"2026-05-01T09:00:00","closedAt":"2026-05-01T18:00:00"})",
         DateTime::local(2026, 5, 1, 18)},
        {"a later move, bad values ignored",
         R"({"openedAt":"x","closedAt":null,"cashMoves":[{"at":"2026-05-02T08:00:00"},{"at":"bad"},3]})",
         DateTime::local(2026, 5, 2, 8)},
        {"moves not a list",
         R"({"openedAt":"2026-05-01T09:00:00","cashMoves":{"at":"2027-01-01"}})",
         DateTime::local(2026, 5, 1, 9)},
        {"nothing parses", R"({"openedAt":"x","cashMoves":[{"at":"y"}]})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShiftStore::shiftActivityAt(parse(QString::fromUtf8(c.row))), c.expected)
            << c.name;
}

// For a shift known on both sides, the cloud row wins only if its latest activity is later than
// the local one. Rows known on one side are kept.
TEST_F(ShiftStoreTest, PullMergesByLatestActivity) {
    putStored(QString::fromStdString(
        Json::array({row("later", "2026-05-01T09:00:00"), row("equal", "2026-05-01T09:00:00"),
                     row("unknown", "2026-05-01T09:00:00"),
                     row("other", "2026-05-01T09:00:00", "0899999999"),
                     row("localonly", "2026-05-01T10:00:00")})
            .dump()));
    fresh();
    Json equal = row("equal", "2026-05-01T09:00:00");
    // The cloud copies carry 99 where the local ones have 10, so the opening cash tells which side
    // was kept.
    equal["openingCash"] = 99.0;
    Json unknown = row("unknown", "never");
    unknown["openingCash"] = 99.0;
    Json cloudOnly = row("cloudonly", "2026-05-04T09:00:00");
    // Without a shop id of its own, the row has to take the id of the shop being pulled.
    cloudOnly.erase("storeId");
    putCloud({withMove(row("later", "2026-05-01T09:00:00"), "2026-05-01T12:00:00"), equal, unknown,
              cloudOnly});

    const ShopCloudSyncResult result =
        cloud.run(store->pullFromCloud(QStringLiteral("0812345678")));
    EXPECT_TRUE(result.ok);
    // Counts the four rows of the cloud document, including the two whose local version was kept.
    EXPECT_EQ(result.count, 4);
    EXPECT_EQ(store->lastCloudResult(), result);
    // The local row was last active at 09:00 and the cloud row at 12:00 through its move, so the
    // cloud row replaces it.
    EXPECT_EQ(store->byId("later")->cashMoves.size(), 1);
    // A tie keeps the local row, and so does a cloud row with no readable time, as the next check
    // shows.
    EXPECT_EQ(store->byId("equal")->openingCash, 10);
    EXPECT_EQ(store->byId("unknown")->openingCash, 10);
    EXPECT_EQ(store->byId("cloudonly")->storeId, QString::fromLatin1(kShop));
    EXPECT_TRUE(store->byId("localonly"));
    // Other shops stay first; the pulled rows are stored too.
    EXPECT_EQ(store->active()->id, QStringLiteral("other"));
    // Five local rows plus "cloudonly".
    EXPECT_EQ(stored().size(), 6u);
    // The cloud lacked a local row: the merged rows went back up.
    EXPECT_EQ((*cloud.read(kDoc))["shifts"].size(), 5u);
}

TEST_F(ShiftStoreTest, PullFailuresChangeNothing) {
    putStored(QString::fromStdString(Json::array({row("a", "2026-05-01T09:00:00")}).dump()));
    fresh();
    const Json before = stored();
    // The document lies under this shop, but its row names another one. The pull has to fail as a
    // whole and must not take the row over.
    putCloud({row("b", "2026-05-02T09:00:00", "0899999999")});
    const ShopCloudSyncResult foreign = cloud.run(store->pullFromCloud(QString::fromLatin1(kShop)));
    EXPECT_FALSE(foreign.ok);
    EXPECT_EQ(ids(store->all()), QStringList{"a"});
    EXPECT_EQ(stored(), before);

    // The text holds no digit, so no shop id is left after normalizing. The refusal is still
    // recorded as the last cloud result.
    const ShopCloudSyncResult empty = cloud.run(store->pullFromCloud(QStringLiteral(" - ")));
    EXPECT_EQ(empty, (ShopCloudSyncResult{false, QStringLiteral("ไม่พบรหัสร้าน"), 0}));
    EXPECT_EQ(store->lastCloudResult(), empty);
}

TEST_F(ShiftStoreTest, AShopMissingInTheCloudIsPushed) {
    putStored(QString::fromStdString(Json::array({row("a", "2026-05-01T09:00:00")}).dump()));
    fresh();
    const ShopCloudSyncResult result = cloud.run(store->pullFromCloud(QString::fromLatin1(kShop)));
    EXPECT_TRUE(result.ok);
    // Nothing was read from the cloud, so the count is 0 although the local row was pushed and the
    // pull succeeded.
    EXPECT_EQ(result.count, 0);
    const auto doc = cloud.read(kDoc);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["shifts"][0]["id"], "a");
}

}  // namespace
