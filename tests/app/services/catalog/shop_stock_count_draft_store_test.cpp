/*
 * Checks the draft of a stock count: how its lines are read from JSON, kept on the device and
 * merged with the shop's cloud document. A line is worth keeping when it carries a value such as a
 * quantity or a price; a line that loses its values becomes a removal mark, so other devices learn
 * of the removal instead of sending the line back. Merging goes line by line on the time in at,
 * the later one winning and a tie going to the cloud. A change is saved locally first and pushed
 * only if that worked, and storage errors are logged, not thrown.
 */
#include "app/services/catalog/shop_stock_count_draft_store.h"

#include "catalog_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// Two fixed times an hour apart; the merges below depend on kT1 being the earlier one.
const DateTime kT1 = DateTime::local(2026, 12, 14, 10, 0, 0);
const DateTime kT2 = DateTime::local(2026, 12, 14, 11, 0, 0);

// Leaves cost and price unset, so passing std::nullopt as qty makes a line that carries nothing,
// which upsertLine treats as a removal.
StockCountDraftLine line(const char* id, std::optional<double> qty, DateTime at = kT1) {
    StockCountDraftLine l;
    l.productId = QString::fromUtf8(id);
    l.qty = qty;
    l.at = at;
    return l;
}

// Missing fields and a bad time are tolerated, wrong types for values are not. The now argument
// stands in for at when it is missing, unreadable or not text.
TEST(StockCountDraftLineJson, ReadsLeniently) {
    const DateTime now = DateTime::local(2026, 12, 20, 9, 0, 0);
    auto read = [&](const char* text) {
        return StockCountDraftLine::fromJson(parseJson(text), now);
    };

    // productId wins over id when both are there; id is used in the next case, where productId is
    // null.
    StockCountDraftLine a = read(
        R"({"productId":" p1 ","id":"x","qty":3,"by":" Ann ","at":"2026-12-14T10:00:00.000"})");
    EXPECT_EQ(a.productId, "p1");
    EXPECT_EQ(a.qty, 3.0);
    EXPECT_FALSE(a.cost);
    EXPECT_EQ(a.by, "Ann");
    EXPECT_EQ(a.at, kT1);

    StockCountDraftLine b = read(R"({"productId":null,"id":"p2","cost":1.5,"at":"yesterday"})");
    EXPECT_EQ(b.productId, "p2");
    EXPECT_EQ(b.cost, 1.5);
    EXPECT_EQ(b.at, now);
    EXPECT_EQ(read(R"({"price":2,"at":5})").at, now);

    StockCountDraftLine empty = read("{}");
    EXPECT_TRUE(empty.productId.isEmpty());
    EXPECT_FALSE(empty.carriesSomething());

    // A quantity given as text, a price given as a boolean or a name given as a number throws.
    // Guessing a count would be worse than rejecting the line.
    for (const char* bad : {R"({"id":"p","qty":"3"})", R"({"id":"p","price":true})",
                            R"({"id":"p","qty":1,"by":5})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(read(bad), FormatError);
    }

    // Both id and productId are written, and the unset cost and price are left out instead of
    // being stored as null.
    EXPECT_EQ(a.toJson(), parseJson(R"({"id":"p1","productId":"p1","qty":3.0,"by":"Ann",
                            "at":"2026-12-14T10:00:00.000"})"));

    // A removal mark carries nothing, whatever else it holds.
    StockCountDraftLine mark =
        read(R"({"productId":"p3","removed":true,"qty":2,"at":"2026-12-14T10:00:00.000"})");
    EXPECT_TRUE(mark.removed);
    EXPECT_FALSE(mark.qty);
    EXPECT_FALSE(mark.carriesSomething());
    EXPECT_EQ(mark.toJson(), parseJson(R"({"id":"p3","productId":"p3","removed":true,"by":"",
                               "at":"2026-12-14T10:00:00.000"})"));
    // The flag has to be a JSON true; the text "yes" does not make a removal mark.
    EXPECT_FALSE(read(R"({"productId":"p3","removed":"yes","qty":2})").removed);
}

class StockCountDraftTest : public CatalogStoreTest {
protected:
    const QString key = QStringLiteral("korvanta_stock_count_draft_v1_") + shop;

    StockCountDraft draft() { return ShopStockCountDraftStore::load(cloud.ctx(), shop); }
    void upsert(const StockCountDraftLine& l) {
        cloud.run(ShopStockCountDraftStore::upsertLine(cloud.ctx(), shop, l));
    }
    ShopCloudSyncResult pull() {
        return cloud.run(ShopStockCountDraftStore::pullFromCloud(cloud.ctx(), shop));
    }
    Json cloudLines() {
        const auto d = doc("shopStockCountDraft");
        return d ? (*d)["lines"] : Json();
    }
    QStringList cloudIds() {
        QStringList ids;
        // The Json is kept in a variable because items() only refers to it; looping over the items
        // of a temporary would read freed memory.
        const Json lines = cloudLines();
        for (const auto& [k, v] : lines.items()) ids.append(qstr(k));
        return ids;
    }
};

TEST_F(StockCountDraftTest, LinesThatCarryNothingLeaveOnlyARemovalMark) {
    upsert(line("p1", 3));
    // A price without a quantity is enough for a line to count, so p2 stays in the draft.
    StockCountDraftLine priced = line("p2", std::nullopt);
    priced.price = 5;
    upsert(priced);
    // Removes p1 by giving it no values. The record still has two entries, p2 and the mark for p1.
    // The mark carries the time of the removal, kT2, which is what other devices compare with
    // their own line.
    upsert(line("p1", std::nullopt, kT2));
    EXPECT_EQ(draft().keys(), QStringList{"p2"});
    EXPECT_EQ(ShopStockCountDraftStore::removedProductIds(cloud.ctx(), shop), QSet<QString>{"p1"});
    EXPECT_EQ(stored(key)->size(), 2u);
    EXPECT_EQ((*stored(key))["p1"]["removed"], true);
    EXPECT_EQ(cloudIds(), (QStringList{"p1", "p2"}));
    EXPECT_EQ(cloudLines()["p1"]["at"], "2026-12-14T11:00:00.000");
    // Nothing to remove: no mark.
    upsert(line("p7", std::nullopt));
    EXPECT_EQ(stored(key)->size(), 2u);
    EXPECT_EQ((*doc("shopStockCountDraft"))["schema"], "stock_count_draft_v1");

    // Of these four entries only p2 is loaded. p3 has a name but no value, the blank key is
    // dropped although its line names p4, and p5 is not an object.
    store(key, R"({"p2":{"productId":"p2","price":5},"p3":{"productId":"p3","by":"x"},
                   " ":{"productId":"p4","qty":1},"p5":[1]})");
    EXPECT_EQ(draft().keys(), QStringList{"p2"});

    // A saved draft holding such a line writes only the others.
    StockCountDraft all = draft();
    all.insert("p6", line("p6", std::nullopt));
    cloud.run(ShopStockCountDraftStore::saveAll(cloud.ctx(), shop, all));
    // saveAll replaces the whole record, and p6 gets neither a line nor a mark because it was
    // never stored.
    EXPECT_EQ(stored(key)->size(), 1u);
}

// Each id takes another route. The device's a is an hour later and wins, b has equal times and
// goes to the cloud, and c is only on the device and is pushed. The key " p1 " is trimmed and
// overrules the productId p2 inside its line, p4 carries nothing, and p5 is not a line.
TEST_F(StockCountDraftTest, PullMergesLineByLineAndPushesBackWhatTheCloudLacks) {
    StockCountDraft device;
    device.insert("a", line("a", 1, kT2));
    device.insert("b", line("b", 1, kT1));
    device.insert("c", line("c", 1, kT1));
    cloud.run(ShopStockCountDraftStore::saveAll(cloud.ctx(), shop, device));
    putDoc("shopStockCountDraft", R"({"lines":{
        "a":{"productId":"a","qty":9,"at":"2026-12-14T10:00:00.000"},
        "b":{"productId":"b","qty":9,"at":"2026-12-14T10:00:00.000"},
        " p1 ":{"productId":"p2","qty":4,"at":"2026-12-14T10:00:00.000"},
        "p4":{"productId":"p4","by":"x"},
        "p5":"not a line"}})");

    EXPECT_EQ(pull(), ShopCloudSyncResult::success(1));
    const StockCountDraft merged = draft();
    EXPECT_EQ(merged.keys(), (QStringList{"a", "b", "c", "p1"}));
    EXPECT_EQ(merged["a"].qty, 1.0);  // the device's later line
    EXPECT_EQ(merged["b"].qty, 9.0);  // a tie: the cloud's line
    EXPECT_EQ(merged["p1"].productId, "p1");
    // The push also cleans the cloud's map: p4 and p5 are gone and p1 has its trimmed key.
    EXPECT_EQ(cloudIds(), (QStringList{"a", "b", "c", "p1"}));
    EXPECT_EQ(cloudLines()["b"]["qty"], 9.0);

    // Nothing newer here: no push.
    const Json before = *doc("shopStockCountDraft");
    // Time has to move, or a needless push could write the same updatedAt and go unnoticed.
    cloud.advance(5000);
    EXPECT_EQ(pull(), ShopCloudSyncResult::success(1));
    EXPECT_EQ((*doc("shopStockCountDraft"))["updatedAt"], before["updatedAt"]);
}

TEST_F(StockCountDraftTest, MissingCloudDocumentIsSeededEvenWithAnEmptyDraft) {
    // The pull creates the document with an empty set of lines, although there is nothing to count
    // as pulled.
    EXPECT_EQ(pull(), ShopCloudSyncResult::success(0));
    ASSERT_TRUE(doc("shopStockCountDraft"));
    EXPECT_EQ(cloudLines(), Json::object());

    // Removing a product from the empty draft of a shop with nothing stored.
    StockCountDraft d = draft();
    d.remove("p1");
    cloud.run(ShopStockCountDraftStore::saveAll(cloud.ctx(), shop, d));
    // An empty draft with no marks is not stored at all, not even as an empty object.
    EXPECT_FALSE(stored(key));
}

// Without marks, a cleared draft would look like missing lines, and a device that still holds them
// would push them back. The clear leaves a mark for each line, later than the lines themselves,
// and the other device's pull takes those marks over.
TEST_F(StockCountDraftTest, ClearedDraftStaysClearedOnADeviceThatStillHoldsLines) {
    CloudEngine other(cloud.backend);
    auto otherDraft = [&] { return ShopStockCountDraftStore::load(other.ctx(), shop); };
    other.run(ShopStockCountDraftStore::upsertLine(other.ctx(), shop, line("p1", 2)));
    other.run(ShopStockCountDraftStore::upsertLine(other.ctx(), shop, line("p2", 3)));
    EXPECT_EQ(pull(), ShopCloudSyncResult::success(1));
    EXPECT_EQ(draft().keys(), (QStringList{"p1", "p2"}));

    cloud.advance(1000);
    cloud.run(ShopStockCountDraftStore::clear(cloud.ctx(), shop));
    EXPECT_TRUE(draft().isEmpty());
    EXPECT_EQ(cloudLines()["p1"]["removed"], true);

    // The other device takes the removals instead of pushing its lines back.
    other.run(ShopStockCountDraftStore::pullFromCloud(other.ctx(), shop));
    EXPECT_TRUE(otherDraft().isEmpty());
    EXPECT_EQ(cloudLines()["p2"]["removed"], true);
    EXPECT_EQ(pull(), ShopCloudSyncResult::success(1));
    EXPECT_TRUE(draft().isEmpty());

    // A line entered after the removal wins over it.
    other.advance(5000);
    StockCountDraftLine later = line("p1", 7, other.ctx().clock().now());
    other.run(ShopStockCountDraftStore::upsertLine(other.ctx(), shop, later));
    EXPECT_EQ(pull(), ShopCloudSyncResult::success(1));
    EXPECT_EQ(draft().value("p1").qty, 7.0);

    // Marks older than 30 days are dropped when the draft is next saved.
    store(key, R"({"p9":{"productId":"p9","removed":true,"at":"2020-01-01T00:00:00.000"},
                   "p8":{"productId":"p8","removed":true,"at":"2026-12-14T10:00:00.000"}})");
    // Saving an empty draft still carries the recent marks over: p8 stays and p9, from 2020, goes.
    cloud.run(ShopStockCountDraftStore::saveAll(cloud.ctx(), shop, {}));
    EXPECT_EQ(ShopStockCountDraftStore::removedProductIds(cloud.ctx(), shop), QSet<QString>{"p8"});
}

// Two tills typing without pulling in between: a push merges with the
// cloud's draft, so neither erases the other's lines nor an older line
// overwrites a later one.
TEST_F(StockCountDraftTest, APushKeepsTheLinesAnotherTillPushedMeanwhile) {
    CloudEngine other(cloud.backend);
    other.run(ShopStockCountDraftStore::upsertLine(other.ctx(), shop, line("p1", 2, kT1)));
    upsert(line("p1", 5, kT2));
    upsert(line("p3", 1, kT2));
    // The other till has not pulled, so its own copy still says 2 for p1 at kT1. Its push of p2
    // must not bring that back over the 5 from kT2.
    other.run(ShopStockCountDraftStore::upsertLine(other.ctx(), shop, line("p2", 3, kT1)));
    EXPECT_EQ(cloudIds(), (QStringList{"p1", "p2", "p3"}));
    EXPECT_EQ(cloudLines()["p1"]["qty"], 5.0);
}

// One unreadable line empties the whole draft, although p1 is fine by itself. The stored text is
// left as it was, so loading destroys nothing.
TEST_F(StockCountDraftTest, UnreadableStoredDraftReadsAsEmpty) {
    const char* text = R"({"p1":{"productId":"p1","qty":1},"p2":{"productId":"p2","qty":"2"}})";
    store(key, text);
    EXPECT_TRUE(draft().isEmpty());
    // The line names what could not be read, not only the error's type.
    const QStringList failures =
        log.lines().filter(QStringLiteral("stock count draft load failed: "));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QStringLiteral("qty: expected"))) << failures[0].toStdString();
    EXPECT_EQ(*stored(key), parseJson(text));
}

TEST_F(StockCountDraftTest, LineSavedWhileThePullWaitsIsKept) {
    putDoc("shopStockCountDraft",
           R"({"lines":{"p1":{"productId":"p1","qty":4,"at":"2026-12-14T10:00:00.000"}}})");
    // The slow read leaves a gap of 3000 in which a line can be saved. The pull has to merge into
    // the draft as it is after the read; merging into a copy taken before it would lose p9.
    cloud.db->injectLatency(QStringLiteral("shopStockCountDraft"), CloudOp::Get, 3000);
    // Pushes fail, so the cloud keeps p1 and only the device's merge counts.
    cloud.db->denyPermission(QStringLiteral("shopStockCountDraft"),
                             CloudOps::writes() | CloudOp::Transaction);
    auto pulling = start(ShopStockCountDraftStore::pullFromCloud(cloud.ctx(), shop));
    cloud.advance(100);
    ASSERT_FALSE(pulling->done);
    upsert(line("p9", 1, kT2));
    // Up to 1000 steps of 10, well beyond the delay of the read.
    for (int i = 0; i < 1000 && !pulling->done; ++i) cloud.advance(10);
    ASSERT_TRUE(pulling->done);
    EXPECT_EQ(draft().keys(), (QStringList{"p1", "p9"}));
    EXPECT_TRUE(log.contains(QStringLiteral("stockCountDraft push failed: ")));
}

TEST_F(StockCountDraftTest, RefusedLocalSaveIsLoggedAndNotPushed) {
    upsert(line("p1", 1));
    const Json before = *doc("shopStockCountDraft");
    // Moves time so that a push would leave a different updatedAt, and the comparison with before
    // would show it.
    cloud.advance(5000);

    prefs().faults().refuseWrites(QStringLiteral("korvanta_stock_count_draft_v1_"));
    // The refused save does not throw, it is only logged. The cloud must not get p2 either, or it
    // would hold a line that the device itself does not have.
    upsert(line("p2", 1));
    EXPECT_TRUE(log.contains(QStringLiteral("stock count draft save failed: not written")));
    EXPECT_EQ(draft().keys(), QStringList{"p1"});
    EXPECT_EQ(*doc("shopStockCountDraft"), before);

    cloud.run(ShopStockCountDraftStore::clear(cloud.ctx(), shop));
    EXPECT_EQ(draft().keys(), QStringList{"p1"});
    EXPECT_EQ(*doc("shopStockCountDraft"), before);

    // Only long-dropped marks left: the key is removed, and that is refused.
    prefs().faults().clear();
    // With nothing worth keeping, the store removes the key instead of writing an empty record.
    // That step can be refused too, has its own log text and stops the push in the same way.
    store(key, R"({"p9":{"productId":"p9","removed":true,"at":"2020-01-01T00:00:00.000"}})");
    prefs().faults().refuseRemoves(QStringLiteral("korvanta_stock_count_draft_v1_"));
    cloud.run(ShopStockCountDraftStore::clear(cloud.ctx(), shop));
    EXPECT_TRUE(log.contains(QStringLiteral("stock count draft save failed: not removed")));
    EXPECT_EQ(*doc("shopStockCountDraft"), before);
}

// A load treats damaged text as an empty draft, so the next save would overwrite it. It is
// therefore copied to a side key first, and the new draft is written only if that copy succeeded.
// The three texts are broken JSON, a list instead of an object, and a line with a quantity of the
// wrong type.
TEST_F(StockCountDraftTest, ADamagedStoredDraftIsKeptAsideBeforeANewOneIsWritten) {
    const char* damaged[] = {"{not json", "[1,2]", R"({"p1":{"productId":"p1","qty":"3"}})"};
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        store(key, text);
        // Side copies from earlier rounds stay in the preferences, so each round compares the keys
        // before and after instead of expecting exactly one.
        const auto sideKeys = [&] {
            QStringList out;
            for (const QString& k : prefs().keys())
                if (k.startsWith(key + QStringLiteral("_damaged_"))) out.append(k);
            return out;
        };
        const QStringList before = sideKeys();

        // Keeping it refused: nothing is written over it.
        prefs().faults().refuseWrites(QStringLiteral("korvanta_stock_count_draft_v1_"));
        upsert(line("p2", 1));
        EXPECT_EQ(prefs().getString(key), QString::fromUtf8(text));
        EXPECT_EQ(sideKeys(), before);
        prefs().faults().clear();

        upsert(line("p2", 1));
        const QStringList after = sideKeys();
        ASSERT_EQ(after.size(), before.size() + 1);
        QString side;
        for (const QString& k : after)
            if (!before.contains(k)) side = k;
        EXPECT_EQ(prefs().getString(side), QString::fromUtf8(text));
        EXPECT_EQ(draft().keys(), QStringList{"p2"});
        cloud.advance(5);
    }
}

// A shop id of "-" counts as missing, and the pull says so in its result. upsertLine returns
// silently for a missing shop or a blank product, leaving neither a local key nor a cloud
// document.
TEST_F(StockCountDraftTest, EmptyStoreIdOrProduct) {
    EXPECT_EQ(cloud.run(ShopStockCountDraftStore::pullFromCloud(cloud.ctx(), QStringLiteral("-"))),
              ShopCloudSyncResult::failure(QStringLiteral("ไม่พบรหัสร้าน")));
    cloud.run(ShopStockCountDraftStore::upsertLine(cloud.ctx(), QString(), line("p1", 1)));
    upsert(line("  ", 1));
    EXPECT_TRUE(prefs().keys().filter(QStringLiteral("stock_count_draft")).isEmpty());
    EXPECT_EQ(serverDocumentCount(cloud.backend), 0);
}

}  // namespace
