/*
 * Checks how a shop's category order is kept on the device and brought in line with its cloud
 * document. A save writes a local record with a revision and a pending mark, then uploads it and
 * clears the mark; a pull merges the cloud's order with the local one and uploads the result when
 * it differs. The tests read the raw local record and the document after each step, and use
 * injected faults and held tasks to stop the work midway. The last part covers applyOrder, which
 * puts a list of items into such an order and renumbers them.
 */
#include "app/services/catalog/shop_category_order_store.h"

#include <QRegularExpression>

#include "app/core/shop_scope/demo_shop.h"
#include "catalog_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// The failure text of a synchronisation that ends while a newer local order still waits to be
// sent.
const QString kPending = QStringLiteral("มีลำดับใหม่รอส่ง กรุณาซิงค์อีกครั้ง");

class CategoryOrderTest : public CatalogStoreTest {
protected:
    const QString key = QStringLiteral("korvanta_category_order_v1_") + shop;

    ShopCloudSyncResult pull(const QString& storeId) {
        return cloud.run(ShopCategoryOrderStore::pullFromCloud(cloud.ctx(), storeId));
    }
    QStringList order() { return ShopCategoryOrderStore::loadOrderedIds(cloud.ctx(), shop); }
    // No document gives nullopt, so a test can tell it from a document with an empty order.
    std::optional<QStringList> cloudOrder() {
        const auto d = doc("shopCategoryOrder");
        if (!d) return std::nullopt;
        return jsonToTextList((*d)["order"]);
    }
};

TEST_F(CategoryOrderTest, CloudOrderLeadsAndIdsOnlyOnThisDeviceFollow) {
    store(key, R"({"order":["a","c"],"revision":"r1","pending":false})");
    putDoc("shopCategoryOrder", R"({"order":["b","a"]})");
    // The id is written as a formatted phone number and must lead to the same shop, since the
    // checks below read the record and document of shop.
    EXPECT_EQ(pull(QStringLiteral("+66 81 234 5678")), ShopCloudSyncResult::success(0));
    // The cloud's b and a come first in its own order, then c, which only the device has.
    EXPECT_EQ(order(), (QStringList{"b", "a", "c"}));
    EXPECT_EQ(*stored(key),
              parseJson(R"({"order":["b","a","c"],"revision":"r1","pending":false})"));
    EXPECT_EQ(cloudOrder(), (QStringList{"b", "a", "c"}));
    const Json d = *doc("shopCategoryOrder");
    EXPECT_EQ(d["schema"], "category_order_v1");
    EXPECT_EQ(d["storeId"], kShop);

    // The same order again: nothing to upload.
    const Json before = *doc("shopCategoryOrder");
    // Time moves on so that another upload would leave a different updatedAt.
    cloud.advance(5000);
    EXPECT_EQ(pull(shop), ShopCloudSyncResult::success(0));
    EXPECT_EQ((*doc("shopCategoryOrder"))["updatedAt"], before["updatedAt"]);
}

TEST_F(CategoryOrderTest, EmptyOrMissingCloudOrders) {
    // No document and nothing on the device: nothing uploaded.
    EXPECT_EQ(pull(shop), ShopCloudSyncResult::success(0));
    EXPECT_FALSE(doc("shopCategoryOrder"));

    // An empty cloud order keeps the device's and uploads it.
    store(key, R"({"order":["a","c"],"revision":"r1","pending":false})");
    putDoc("shopCategoryOrder", R"({"order":[]})");
    EXPECT_EQ(pull(shop), ShopCloudSyncResult::success(0));
    // An empty cloud order is not taken as a wish to clear the list.
    EXPECT_EQ(order(), (QStringList{"a", "c"}));
    EXPECT_EQ(cloudOrder(), (QStringList{"a", "c"}));
}

TEST_F(CategoryOrderTest, OlderBareListIsCleanedAndReadAsNotPending) {
    // Trimming turns " x " into "x", which makes the later "x" a repeat; the blank and the null
    // are dropped, leaving x and y.
    store(key, R"([" x ", "y", "x", "", null])");
    EXPECT_EQ(order(), (QStringList{"x", "y"}));
    EXPECT_EQ(pull(shop), ShopCloudSyncResult::success(0));
    // The pull replaces the bare list with a full record. The list had no revision, so the text
    // stays empty.
    EXPECT_EQ(*stored(key), parseJson(R"({"order":["x","y"],"revision":"","pending":false})"));
    EXPECT_EQ(cloudOrder(), (QStringList{"x", "y"}));
}

TEST_F(CategoryOrderTest, MalformedOrdersFailWithoutWriting) {
    store(key, R"({"order":["a"],"revision":"r1","pending":false})");
    putDoc("shopCategoryOrder", R"({"order":"b,a"})");
    // The text "b,a" is not split into ids. The pull fails before touching the record or the
    // document.
    EXPECT_EQ(pull(shop), ShopCloudSyncResult::failure(
                              QStringLiteral("รูปแบบข้อมูลไม่ถูกต้อง: ลำดับหมวดหมู่บนคลาวด์ไม่ถูกต้อง")));
    EXPECT_EQ(*stored(key), parseJson(R"({"order":["a"],"revision":"r1","pending":false})"));
    EXPECT_EQ((*doc("shopCategoryOrder"))["order"], "b,a");

    store(key, R"({"order":"a"})");
    // A direct read throws on a damaged local record, while the pull turns the same error into a
    // failed result.
    EXPECT_THROW(order(), FormatError);
    EXPECT_EQ(pull(shop), ShopCloudSyncResult::failure(
                              QStringLiteral("รูปแบบข้อมูลไม่ถูกต้อง: ลำดับหมวดหมู่ในเครื่องไม่ถูกต้อง")));
}

TEST_F(CategoryOrderTest, SaveUploadsAndClearsThePendingMark) {
    // " b" is trimmed to "b", the second "b" is a repeat and the empty id is dropped, which leaves
    // b and a.
    cloud.run(ShopCategoryOrderStore::saveOrderedIds(cloud.ctx(), shop, {" b", "a", "b", ""}));
    EXPECT_EQ(order(), (QStringList{"b", "a"}));
    EXPECT_EQ(cloudOrder(), (QStringList{"b", "a"}));
    const Json record = *stored(key);
    EXPECT_EQ(record["pending"], false);
    const QString revision = qstr(record["revision"].get<std::string>());
    // A revision is a number, a dash and the save counter, here 1 for the first save.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+-1")))
                    .match(revision)
                    .hasMatch())
        << revision.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("category order pending: ")));
}

TEST_F(CategoryOrderTest, FailedUploadStaysPendingUntilTheNextSynchronisation) {
    const quint64 denied = cloud.db->denyPermission(QStringLiteral("shopCategoryOrder"));
    // A refused upload does not make the save throw. The order is already on the device, so the
    // failure is logged and the mark stays set.
    cloud.run(ShopCategoryOrderStore::saveOrderedIds(cloud.ctx(), shop, {"a"}));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "category order pending: คลาวด์ปฏิเสธการเข้าถึงข้อมูล · ตรวจสิทธิ์ร้านและการยืนยันแอป")));
    EXPECT_EQ((*stored(key))["pending"], true);
    EXPECT_FALSE(doc("shopCategoryOrder"));

    cloud.db->removeFault(denied);
    // The pull finds no document in the cloud and sends the pending order, which clears the mark.
    EXPECT_EQ(pull(shop), ShopCloudSyncResult::success(0));
    EXPECT_EQ((*stored(key))["pending"], false);
    EXPECT_EQ(cloudOrder(), (QStringList{"a"}));
}

TEST_F(CategoryOrderTest, ReadFailureKeepsThePullsOwnMessage) {
    cloud.db->injectError(QStringLiteral("shopCategoryOrder"), CloudOp::Get,
                          CloudErrorCode::Unavailable, 2);
    EXPECT_EQ(pull(shop),
              ShopCloudSyncResult::failure(QStringLiteral(
                  "อ่านข้อมูลร้าน: ติดต่อคลาวด์ไม่ได้ชั่วคราว (unavailable) · ตรวจการเชื่อมต่อแล้วลองใหม่")));
    EXPECT_TRUE(log.contains(QStringLiteral("categoryOrder pull failed: ")));
}

TEST_F(CategoryOrderTest, RefusedLocalWriteIsRaisedAndNothingIsSent) {
    // The local write comes before the upload, so when it is refused the save stops with an error
    // and nothing reaches the cloud. This differs from a failed upload, which is only logged.
    prefs().faults().refuseWrites(QStringLiteral("korvanta_category_order_v1_"));
    try {
        cloud.run(ShopCategoryOrderStore::saveOrderedIds(cloud.ctx(), shop, {"a"}));
        ADD_FAILURE() << "no error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("บันทึกลำดับหมวดหมู่ในเครื่องไม่สำเร็จ"));
    }
    EXPECT_FALSE(stored(key));
    EXPECT_FALSE(doc("shopCategoryOrder"));
}

TEST_F(CategoryOrderTest, SaveDuringASynchronisationIsNotOverwrittenNorMarkedSent) {
    // A synchronisation whose download waits; the save's own upload hangs.
    store(key, R"({"order":["a"],"revision":"r1","pending":false})");
    // Holds the synchronisation at its download until the test completes it, leaving room for a
    // save in between.
    Completer<std::optional<QStringList>> download;
    auto uploaded = std::make_shared<QList<QStringList>>();
    // The synchronisation gets its own download and upload, so what it sends lands in the uploaded
    // list and not in the cloud document, where the save's order is checked.
    auto first = start(ShopCategoryOrderStore::synchronize(
        cloud.ctx(), shop, [download] { return download.future().get(); },
        [uploaded](QStringList ids) -> QCoro::Task<void> {
            uploaded->append(ids);
            co_return;
        }));
    cloud.fixture->settle();
    // The hang must be in place before the save starts. The save then writes its local record as
    // pending and stops at the upload.
    const quint64 hang = cloud.db->injectHang(QStringLiteral("shopCategoryOrder"), CloudOp::Set);
    auto save = start(ShopCategoryOrderStore::saveOrderedIds(cloud.ctx(), shop, {"z"}));
    cloud.fixture->settle();
    EXPECT_EQ((*stored(key))["pending"], true);

    // The synchronisation started from "a" and now receives "q", so it uploads q, a. Meanwhile the
    // record has become "z" under another revision, so it must neither replace that order nor
    // clear its mark, and it reports kPending.
    download.complete(QStringList{"q"});
    cloud.fixture->settle();
    ASSERT_TRUE(first->done);
    EXPECT_EQ(*first->value, ShopCloudSyncResult::failure(kPending));
    EXPECT_EQ(*uploaded, (QList<QStringList>{{"q", "a"}}));
    EXPECT_EQ(order(), (QStringList{"z"}));
    EXPECT_EQ((*stored(key))["pending"], true);

    cloud.db->removeFault(hang);
    // Steps the virtual clock until the save ends. The bound of 1000 steps makes a stuck save fail
    // the test instead of looping on.
    for (int i = 0; i < 1000 && !save->done; ++i) cloud.advance(10);
    ASSERT_TRUE(save->done);
    EXPECT_FALSE(save->error);
    EXPECT_EQ((*stored(key))["pending"], false);
    EXPECT_EQ(cloudOrder(), (QStringList{"z"}));
    EXPECT_FALSE(log.contains(QStringLiteral("category order pending: ")));
}

TEST_F(CategoryOrderTest, ShopsThatDoNotSyncClearThePendingMark) {
    // The clock stands still: the save counter alone tells the revisions apart.
    const QString demo = DemoShop::storeId();
    const QString demoKey = QStringLiteral("korvanta_category_order_v1_") + demo;
    QStringList revisions;
    for (const char* id : {"a", "b"}) {
        auto save = start(ShopCategoryOrderStore::saveOrderedIds(cloud.ctx(), demo, {id}));
        // Settling runs the save without a call to advance, so both saves read the same time.
        cloud.fixture->settle();
        ASSERT_TRUE(save->done);
        const Json record = *stored(demoKey);
        EXPECT_EQ(record["pending"], false);
        revisions.append(qstr(record["revision"].get<std::string>()));
    }
    const QString micros = QString::number(cloud.fixture->time.nowUtc().micros());
    // With the same microseconds in both, the counters 1 and 2 are what keeps the revisions
    // different.
    EXPECT_EQ(revisions, (QStringList{micros + "-1", micros + "-2"}));

    const QString deviceOnly = QStringLiteral("0899999999");
    cloud.makeDeviceOnly(deviceOnly);
    cloud.run(ShopCategoryOrderStore::saveOrderedIds(cloud.ctx(), deviceOnly, {"a"}));
    EXPECT_EQ((*stored(QStringLiteral("korvanta_category_order_v1_") + deviceOnly))["pending"],
              false);
    // Neither the demo shop nor the device-only shop may leave a document behind, though both
    // cleared the mark.
    EXPECT_EQ(cloud.backend->documentCount(), 0);
}

TEST_F(CategoryOrderTest, EmptyStoreId) {
    // An id of dashes alone counts as no store id, and the pull says so in its result.
    EXPECT_EQ(pull(QStringLiteral("--")),
              ShopCloudSyncResult::failure(QStringLiteral("ไม่พบรหัสร้าน")));
    // A save without a store id is dropped silently: no error is raised and no key appears in the
    // preferences.
    cloud.run(ShopCategoryOrderStore::saveOrderedIds(cloud.ctx(), QString(), {"a"}));
    EXPECT_TRUE(ShopCategoryOrderStore::loadOrderedIds(cloud.ctx(), QString()).isEmpty());
    EXPECT_TRUE(prefs().keys().filter(QStringLiteral("category_order")).isEmpty());
}

// The tag tells apart two items that share an id, and the defaulted comparison includes it along
// with the sort order.
struct Tile {
    QString id;
    int sortOrder = 0;
    QString tag;
    bool operator==(const Tile&) const = default;
};

QList<Tile> ordered(QList<Tile> items, const QStringList& ids) {
    // The order is applied through two functions, one reading an item's id and one returning a
    // copy with a new sort order, so it needs no knowledge of the item type.
    return ShopCategoryOrderStore::applyOrder(
        items, ids, [](const Tile& t) { return t.id; },
        [](Tile t, int sortOrder) {
            t.sortOrder = sortOrder;
            return t;
        });
}

TEST(CategoryApplyOrder, ListedFirstThenTheRestById) {
    const QList<Tile> items{{"b", 1}, {"a", 2}, {"c", 3}, {"d", 4}};
    // Places are numbered afresh in steps of ten: c and a take 10 and 20 as listed, then b and d
    // follow with 30 and 40.
    EXPECT_EQ(ordered(items, {"c", "a"}),
              (QList<Tile>{{"c", 10}, {"a", 20}, {"b", 30}, {"d", 40}}));
    // With no ids the items come back untouched, old sort orders included, and are not renumbered.
    EXPECT_EQ(ordered(items, {}), items);
    EXPECT_EQ(ordered({}, {"a"}), QList<Tile>{});
    // Unknown ids are skipped; a repeated id places its item once; the rest
    // sort by code unit ("B" before "a", "a" before "ก").
    EXPECT_EQ(ordered({{"ก", 0}, {"a", 0}, {"B", 0}, {"x", 0}}, {"x", "zz", "x"}),
              (QList<Tile>{{"x", 10}, {"B", 20}, {"a", 30}, {"ก", 40}}));
    // Of two items with one id the later stays.
    EXPECT_EQ(ordered({{"a", 1, "first"}, {"a", 2, "second"}}, {"a"}),
              (QList<Tile>{{"a", 10, "second"}}));
}

}  // namespace
