/*
 * Tests how sales travel to the cloud and back: uploading receipts, moving shared stock along with
 * them, pulling recent or report receipts, and the manual sync that ties the steps together. Most
 * tests seed server documents directly, run one operation through the client and then read the
 * server again, so they judge what was committed and not what the client believes. An upload
 * returns both the written ids and the blocked sales, and the manual sync turns the latter into
 * messages for the user. Stock rests on the quantities recorded in each receipt: only the
 * difference from them is applied, which makes repeated uploads harmless to the count.
 */
#include "app/services/sync/sale_cloud_sync.h"

#include "app/core/shop_scope/demo_shop.h"
#include "app/services/sync/managed_stock.h"
#include "app/services/sync/report_receipt_cache.h"
#include "app/services/sync/report_sales_pages.h"
#include "app/services/sync/sale_queue.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "cloud_test_support.h"
#include "platform/json/json.h"
#include "tests/support/sale_lines_edit.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

Json parse(const char* text) { return jsonParse(QString::fromUtf8(text)); }

// Held in one place because the same text must pass unchanged from the thrown error to the blocked
// entry, the log line and the sync report.
const QString kReturnedBill = QStringLiteral("บิลนี้มีการคืนสินค้าแล้ว กรุณาโหลดประวัติล่าสุด ห้ามแก้ไขหรือยกเลิก");

class SaleCloudSyncTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    LogCapture log;
    const QString shop = QString::fromLatin1(kShop);

    QString receiptPath(const QString& id) const {
        return QStringLiteral("shopSales/%1/receipts/%2").arg(shop, id);
    }
    // Asks the server directly, so writes still pending in the client are not counted.
    int receiptCount() {
        CloudQueryShape q;
        q.collectionPath = QStringLiteral("shopSales/") + shop + QStringLiteral("/receipts");
        return int(serverQuery(cloud.backend, q).size());
    }
    // p1 is shared since 1 December with 10 in stock.
    void shareStock(double stock = 10, const char* since = "2026-12-01T00:00:00.000Z") {
        // Sharing takes two documents: the shop's root says since when p1 is shared, and the patch
        // document holds the stock itself. The default start of 1 December lies before the default
        // sale date of 14 December, so sales from the builder do move stock.
        Json root = Json::object();
        root["stockManagedSince"] = Json::object({{"p1", since}});
        cloud.put(QStringLiteral("shopSales/") + shop, root);
        Json patches = Json::object();
        patches["storeId"] = kShop;
        patches["schema"] = "product_patches_v1";
        patches["patches"] = Json::object(
            {{"p1", Json::object({{"stockManaged", true}, {"storeId", kShop}, {"stock", stock}})}});
        cloud.put(QStringLiteral("shopProductPatches/") + shop, patches);
    }
    // Needs shareStock() first, as it reads the patch document without checking that it exists.
    double sharedStock() {
        return (*cloud.read(QStringLiteral("shopProductPatches/") + shop))["patches"]["p1"]["stock"]
            .get<double>();
    }
    SaleCloudPushResult pushMany(QList<Sale> sales) {
        return cloud.run(SaleCloudSync::pushManyIds(cloud.ctx(), sales));
    }
};

TEST_F(SaleCloudSyncTest, PushMergesTheReceiptWithoutTheReturnFields) {
    // The sale names its shop in country-code form, yet the receipt must land under kShop with
    // kShop as its storeId.
    Sale s = sale(QStringLiteral("s1"), {line(QStringLiteral("p1"), 2)},
                  QStringLiteral("+66 81-234-5678"));
    s.returnedQuantities.insert(QStringLiteral("l_p1"), 1);
    s.refundDocumentIds = {QStringLiteral("rf1")};
    // Seeds what another till may have written. The push must merge into it: "extra" survives, and
    // the cloud's list of refund documents wins over this till's own "rf1".
    cloud.put(receiptPath(QStringLiteral("s1")),
              parse(R"({"refundDocumentIds":["cloud-rf"],"extra":1})"));

    EXPECT_TRUE(cloud.run(SaleCloudSync::push(cloud.ctx(), s)));
    const Json doc = *cloud.read(receiptPath(QStringLiteral("s1")));
    EXPECT_EQ(doc["storeId"], kShop);
    EXPECT_EQ(doc["cloudSynced"], true);
    EXPECT_EQ(doc["refundDocumentIds"], parse(R"(["cloud-rf"])"));
    EXPECT_FALSE(doc.contains("returnedQuantities"));
    EXPECT_EQ(doc["extra"], 1);
    EXPECT_EQ(doc["receiptNo"], "R-s1");
    // The time of the update is written without the UTC mark.
    EXPECT_FALSE(qstr(doc["updatedAt"].get<std::string>()).endsWith(u'Z'));
}

TEST_F(SaleCloudSyncTest, ShopsThatDoNotSyncAndEmptyIdsAreLeftOutWithoutACloudCall) {
    cloud.db->setOffline(true);  // any cloud write would stay pending
    const SaleCloudPushResult demo = pushMany(
        {sale(QStringLiteral("d1"), {}, DemoShop::storeId()),
         sale(QStringLiteral("d2"), {}, DemoShop::dailyStoreId(cloud.fixture->time.nowUtc()))});
    EXPECT_TRUE(demo.writtenIds.isEmpty());
    EXPECT_TRUE(demo.blocked.isEmpty());
    EXPECT_EQ(cloud.db->pendingWriteCount(), 0);
    // No pending write and no token fetched together show that the cloud was not contacted, which
    // an empty result alone would not prove.
    EXPECT_EQ(cloud.attestation->tokenFetchCount(), 0);
    cloud.db->setOffline(false);

    // Three sales in one upload: one of a device-only shop, one with an empty id and one valid.
    // The first two are dropped without being reported as blocked, and the third still goes up.
    cloud.makeDeviceOnly(QStringLiteral("0899999999"));
    const SaleCloudPushResult r =
        pushMany({sale(QStringLiteral("x"), {}, QStringLiteral("0899999999")), sale(QString(), {}),
                  sale(QStringLiteral("s2"))});
    EXPECT_EQ(r.writtenIds, QStringList{QStringLiteral("s2")});
    EXPECT_EQ(receiptCount(), 1);
    EXPECT_FALSE(cloud.read(QStringLiteral("shopSales/0899999999/receipts/x")));

    // Without a cloud client an upload gives an empty result, whereas a pull in the same state
    // throws.
    EngineFixture bare;
    EXPECT_TRUE(bare.run(SaleCloudSync::pushManyIds(*bare.ctx, {sale(QStringLiteral("s3"))}))
                    .writtenIds.isEmpty());
}

TEST_F(SaleCloudSyncTest, TheCountryCodeFormOfADeviceOnlyShopStaysOnTheDevice) {
    cloud.makeDeviceOnly(QStringLiteral("0899999999"));
    // Three ways of writing 0899999999. The shop is marked device-only in one form, and the others
    // must be recognised as the same shop, or its sales would leave the device.
    for (const char* form : {"66899999999", "+66 89-999-9999", "089 999 9999"}) {
        const SaleCloudPushResult r =
            pushMany({sale(QStringLiteral("x"), {}, QString::fromLatin1(form))});
        EXPECT_TRUE(r.writtenIds.isEmpty()) << form;
    }
    EXPECT_EQ(receiptCount(), 0);
    EXPECT_FALSE(cloud.read(QStringLiteral("shopSales/0899999999/receipts/x")));
}

// Unlike a device-only shop, a fenced one is not skipped quietly: the whole call throws and
// nothing is written.
TEST_F(SaleCloudSyncTest, AFencedShopFailsTheWholeUpload) {
    cloud.run(cloud.ctx().get<AccountDeletionLocalFence>().install({shop}));
    EXPECT_THROW(pushMany({sale(QStringLiteral("s1"))}), std::exception);
    EXPECT_EQ(receiptCount(), 0);
}

TEST_F(SaleCloudSyncTest, InvalidArgumentBatchFallsBackToSingleWritesAndLeavesTheBadOneOut) {
    // The error covers both batch and single writes of this one receipt. The batch is refused
    // because of it, the sales are then written one by one, and only "bad" fails again.
    cloud.db->injectError(receiptPath(QStringLiteral("bad")), CloudOp::Set | CloudOp::Batch,
                          CloudErrorCode::InvalidArgument, -1);
    const SaleCloudPushResult r = pushMany(
        {sale(QStringLiteral("a")), sale(QStringLiteral("bad")), sale(QStringLiteral("c"))});
    EXPECT_EQ(r.writtenIds, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_EQ(receiptCount(), 2);
}

// Only an invalid argument leads to single writes. After a permission error the upload stops with
// an empty result, without trying the sales one by one and without throwing.
TEST_F(SaleCloudSyncTest, AnyOtherBatchErrorEndsTheRun) {
    cloud.db->injectError(QStringLiteral("shopSales"), CloudOp::Batch,
                          CloudErrorCode::PermissionDenied, -1);
    const SaleCloudPushResult r = pushMany({sale(QStringLiteral("a")), sale(QStringLiteral("b"))});
    EXPECT_TRUE(r.writtenIds.isEmpty());
    EXPECT_EQ(receiptCount(), 0);
}

TEST_F(SaleCloudSyncTest, TwoTillsUploadingTheSameSaleLeaveOneReceiptAndMoveStockOnce) {
    shareStock(10);
    // A second till on the same backend, with its fixture built from the first one's.
    CloudEngine second(cloud.backend, cloud.fixture.get());
    const Sale s = sale(QStringLiteral("s1"), {line(QStringLiteral("p1"), 2)});
    EXPECT_EQ(pushMany({s}).writtenIds.size(), 1);
    EXPECT_EQ(second.run(SaleCloudSync::pushManyIds(second.ctx(), {s})).writtenIds.size(), 1);
    // The third upload of the same sale. Each one reports the sale as written, but 10 - 2 = 8 is
    // taken from the stock only once.
    EXPECT_EQ(pushMany({s}).writtenIds.size(), 1);
    EXPECT_EQ(receiptCount(), 1);
    EXPECT_DOUBLE_EQ(sharedStock(), 8);
    const Json receipt = *cloud.read(receiptPath(QStringLiteral("s1")));
    // This record makes the repeats harmless: a later upload wants -2, finds -2 already recorded
    // and has nothing left to move.
    EXPECT_EQ(receipt["managedStockQuantities"], parse(R"({"p1":-2.0})"));
    EXPECT_EQ(receipt["cloudSynced"], true);
}

TEST_F(SaleCloudSyncTest, ASharedStockSaleGoesUpInTheOneCommitThatMovesItsStock) {
    shareStock(10);
    // The head version grows by one per commit, so the difference between two readings counts the
    // commits.
    const quint64 before = cloud.backend->headVersion();
    // Only p1 is shared. s1 therefore goes up together with its stock change, while s2, which
    // sells p2, takes the plain batch.
    const SaleCloudPushResult r =
        pushMany({sale(QStringLiteral("s1"), {line(QStringLiteral("p1"), 2)}),
                  sale(QStringLiteral("s2"), {line(QStringLiteral("p2"), 1)})});
    EXPECT_EQ(r.writtenIds, (QStringList{QStringLiteral("s1"), QStringLiteral("s2")}));
    // The stock transaction with s1's receipt, and the batch of s2 (the
    // commits are counted where the in-process server is the cloud).
    if (!testCloudIsPostgres()) EXPECT_EQ(cloud.backend->headVersion() - before, 2u);
    EXPECT_DOUBLE_EQ(sharedStock(), 8);
    const Json receipt = *cloud.read(receiptPath(QStringLiteral("s1")));
    EXPECT_EQ(receipt["managedStockQuantities"], parse(R"({"p1":-2.0})"));
    EXPECT_EQ(receipt["cloudSynced"], true);
    EXPECT_EQ(receipt["receiptNo"], "R-s1");
    EXPECT_TRUE(receipt.contains("updatedAt"));
    EXPECT_EQ((*cloud.read(receiptPath(QStringLiteral("s2"))))["cloudSynced"], true);

    // Waiting sales of one shop share the one transaction; s1 again moves
    // nothing more.
    const quint64 then = cloud.backend->headVersion();
    const SaleCloudPushResult three =
        pushMany({sale(QStringLiteral("s3"), {line(QStringLiteral("p1"), 1)}),
                  sale(QStringLiteral("s1"), {line(QStringLiteral("p1"), 2)}),
                  sale(QStringLiteral("s4"), {line(QStringLiteral("p1"), 3)})});
    // The ids come back in the order in which the sales were given.
    EXPECT_EQ(three.writtenIds,
              (QStringList{QStringLiteral("s3"), QStringLiteral("s1"), QStringLiteral("s4")}));
    if (!testCloudIsPostgres()) EXPECT_EQ(cloud.backend->headVersion() - then, 1u);
    // From 8, s3 takes 1 and s4 takes 3, while s1 adds nothing as its 2 are already recorded: 8 -
    // 1 - 3 = 4.
    EXPECT_DOUBLE_EQ(sharedStock(), 4);
    EXPECT_EQ((*cloud.read(receiptPath(QStringLiteral("s4"))))["managedStockQuantities"],
              parse(R"({"p1":-3.0})"));
}

// ---- shared stock ----------------------------------------------------------------

TEST(ManagedStockPlanTest, SharedQuantitiesOfASale) {
    // The start given for p2 is not a date, so p2 does not count as shared and its 5 pieces appear
    // in neither result.
    const Json since =
        parse(R"({"p1":"2026-12-01T00:00:00.000Z","box":"2026-12-01T00:00:00.000Z","p2":"soon"})");
    // A pack counts in pieces of the product it contains: 3 packs of 12 are 36 of p1, and with the
    // 2 sold singly that makes 38.
    CartLine pack = line(QStringLiteral("p12"), 3);
    pack.packOfId = QStringLiteral("p1");
    pack.packQty = 12;
    const Sale s = sale(QStringLiteral("s"),
                        {line(QStringLiteral("p1"), 2), line(QStringLiteral("p2"), 5),
                         line(QStringLiteral("svc_topup"), 1), line(QStringLiteral("_delivery"), 1),
                         pack, line(QStringLiteral("box"), 1)});
    // No receipt exists in the cloud yet, so nothing has been applied and the deltas equal the
    // full quantities.
    const ManagedStockPlan plan = managedStockPlan(s, since, std::nullopt);
    EXPECT_EQ(plan.quantities, (ManagedStockQuantities{{QStringLiteral("p1"), -38.0},
                                                       {QStringLiteral("box"), -1.0}}));
    EXPECT_EQ(plan.deltas, plan.quantities);

    // A voided sale should have moved nothing, so its target is 0. With -38 on record the delta is
    // 0 - (-38) = 38, which puts the pieces back. The products stay listed with 0, so the receipt
    // records that they were returned to stock.
    Sale voided = s;
    voided.status = SaleStatus::voided;
    const Json receipt = [&] {
        Json r = s.toJson();
        r["managedStockQuantities"] = parse(R"({"p1":-38.0,"box":-1.0})");
        return r;
    }();
    const ManagedStockPlan back = managedStockPlan(voided, since, receipt);
    EXPECT_EQ(back.quantities,
              (ManagedStockQuantities{{QStringLiteral("p1"), 0.0}, {QStringLiteral("box"), 0.0}}));
    EXPECT_EQ(back.deltas,
              (ManagedStockQuantities{{QStringLiteral("p1"), 38.0}, {QStringLiteral("box"), 1.0}}));
}

TEST(ManagedStockPlanTest, RecordedQuantitiesAndOldSalesCountAsApplied) {
    // Sharing begins on 10 December, and the sale below was made on the 5th.
    const Json since = parse(R"({"p1":"2026-12-10T00:00:00.000Z"})");
    const Sale s = sale(QStringLiteral("s"), {line(QStringLiteral("p1"), 2)},
                        QString::fromLatin1(kShop), DateTime::utcOf(2026, 12, 5));
    // Made before sharing began, no recorded quantities: already applied.
    EXPECT_TRUE(managedStockPlan(s, since, s.toJson()).deltas.empty());
    // A difference of 1e-9 is no delta, but stays listed.
    Json receipt = s.toJson();
    // The sale wants -2 and the receipt holds -2.000000001. Such a gap is rounding noise and must
    // not cause a stock change.
    receipt["managedStockQuantities"] = parse(R"({"p1":-2.000000001})");
    const ManagedStockPlan tiny = managedStockPlan(s, since, receipt);
    EXPECT_TRUE(tiny.deltas.empty());
    EXPECT_EQ(tiny.quantities.size(), 1u);
    // A recorded quantity that is not a number is an error. Reading it as 0 would apply the whole
    // sale a second time.
    receipt["managedStockQuantities"] = parse(R"({"p1":"x"})");
    EXPECT_THROW(managedStockPlan(s, since, receipt), FormatError);
}

TEST(ManagedStockPlanTest, ABillWithReturnsMustMatchItsCloudCopy) {
    const Json since = parse(R"({"p1":"2026-12-01T00:00:00.000Z"})");
    Sale s = sale(QStringLiteral("s"), {line(QStringLiteral("p1"), 2)});
    Json receipt = s.toJson();
    receipt["refundDocumentIds"] = parse(R"(["rf1"])");
    // A receipt with returns is accepted as long as the till's copy still agrees with it, so
    // uploading it again does no harm.
    EXPECT_NO_THROW(managedStockPlan(s, since, receipt));
    // The till now says voided while the cloud copy is active and has a return. Voiding would give
    // back the full quantity on top of that return, so the plan is refused.
    s.status = SaleStatus::voided;
    try {
        managedStockPlan(s, since, receipt);
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), kReturnedBill);
    }
}

TEST_F(SaleCloudSyncTest, SharedStockFollowsEditsAndVoidsByTheDifferenceOnly) {
    shareStock(10);
    Sale s = sale(QStringLiteral("s1"), {line(QStringLiteral("p1"), 2)});
    cloud.run(syncManagedSaleStock(cloud.ctx(), s));
    // The second run finds the quantity recorded by the first and leaves the stock at 8.
    cloud.run(syncManagedSaleStock(cloud.ctx(), s));
    EXPECT_DOUBLE_EQ(sharedStock(), 8);
    s.status = SaleStatus::voided;
    cloud.run(syncManagedSaleStock(cloud.ctx(), s));
    // Voiding puts back the recorded 2, from 8 to 10, and the receipt then records 0.
    EXPECT_DOUBLE_EQ(sharedStock(), 10);
    EXPECT_EQ((*cloud.read(receiptPath(QStringLiteral("s1"))))["managedStockQuantities"],
              parse(R"({"p1":0.0})"));

    // A return document is never touched.
    Sale credit = sale(QStringLiteral("cn1"), {line(QStringLiteral("p1"), -1)});
    // Setting returnInfo makes the sale a return document, which this step passes over without
    // writing a receipt.
    credit.returnInfo = std::make_shared<const SaleReturnInfo>();
    cloud.run(syncManagedSaleStock(cloud.ctx(), credit));
    EXPECT_FALSE(cloud.read(receiptPath(QStringLiteral("cn1"))));
}

// A slash in the id would add a segment to the receipt's path and point to another place. The
// check comes before the step that passes over return documents, so the credit note is refused
// too.
TEST_F(SaleCloudSyncTest, AnIdOfMoreThanOnePathSegmentIsLeftOutCreditNotesToo) {
    Sale credit = sale(QStringLiteral("cn/1"), {line(QStringLiteral("p1"), -1)});
    credit.returnInfo = std::make_shared<const SaleReturnInfo>();
    const Sale plain = sale(QStringLiteral("s/1"), {line(QStringLiteral("p1"), 1)});
    for (const Sale& s : {credit, plain})
        EXPECT_THROW(cloud.run(syncManagedSaleStock(cloud.ctx(), s)), StateError)
            << s.id.toStdString();

    const SaleCloudPushResult r = pushMany({credit, plain, sale(QStringLiteral("s2"))});
    EXPECT_EQ(r.writtenIds, QStringList{QStringLiteral("s2")});
    // Both are reported as blocked, in the order given, and do not keep s2 from being uploaded.
    ASSERT_EQ(r.blocked.size(), 2);
    EXPECT_EQ(r.blocked[0].saleId, QStringLiteral("cn/1"));
    EXPECT_EQ(r.blocked[1].saleId, QStringLiteral("s/1"));
    EXPECT_EQ(receiptCount(), 1);
    EXPECT_FALSE(cloud.read(receiptPath(QStringLiteral("cn/1"))));
    EXPECT_FALSE(cloud.read(receiptPath(QStringLiteral("s/1"))));
}

TEST_F(SaleCloudSyncTest, NothingIsWrittenWithoutSharedProducts) {
    // The shop shares nothing yet, so the stock step leaves without writing a receipt. The second
    // case has a shared product, but the sale does not contain it.
    cloud.run(syncManagedSaleStock(cloud.ctx(),
                                   sale(QStringLiteral("s1"), {line(QStringLiteral("p1"), 2)})));
    shareStock(10);
    cloud.run(syncManagedSaleStock(cloud.ctx(),
                                   sale(QStringLiteral("s2"), {line(QStringLiteral("svc_x"), 1)})));
    EXPECT_EQ(receiptCount(), 0);
}

TEST_F(SaleCloudSyncTest, ABadSharedPatchFailsTheStep) {
    shareStock(10);
    Json patches = *cloud.read(QStringLiteral("shopProductPatches/") + shop);
    // The patch now claims to belong to another shop. The step must throw before it commits, so
    // neither stock nor receipt changes.
    patches["patches"]["p1"]["storeId"] = "0899999999";
    cloud.put(QStringLiteral("shopProductPatches/") + shop, patches);
    try {
        cloud.run(syncManagedSaleStock(
            cloud.ctx(), sale(QStringLiteral("s1"), {line(QStringLiteral("p1"), 2)})));
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("ข้อมูลสต็อกที่ใช้ร่วมกันไม่ถูกต้อง"));
    }
    EXPECT_EQ(receiptCount(), 0);
}

TEST_F(SaleCloudSyncTest, ASaleWhoseStockStepFailsIsLeftOutAndTheOthersAreWritten) {
    shareStock(10);
    // s1 was returned on another till; this till's copy is stale (voided).
    Sale stale = sale(QStringLiteral("s1"), {line(QStringLiteral("p1"), 2)});
    // The cloud copy is taken while the sale is still active, and the void follows on this till
    // only. That is the disagreement the stock step has to refuse.
    Json cloudCopy = stale.toJson();
    cloudCopy["refundDocumentIds"] = parse(R"(["rf1"])");
    cloud.put(receiptPath(QStringLiteral("s1")), cloudCopy);
    stale.status = SaleStatus::voided;
    const Sale fine = sale(QStringLiteral("s2"), {line(QStringLiteral("p1"), 1)});

    const SaleCloudPushResult r = pushMany({stale, fine});
    EXPECT_EQ(r.writtenIds, QStringList{QStringLiteral("s2")});
    ASSERT_EQ(r.blocked.size(), 1);
    // A blocked entry carries the id, the receipt number to show to the user and the reason.
    EXPECT_EQ(r.blocked[0],
              (SaleCloudPushBlock{QStringLiteral("s1"), QStringLiteral("R-s1"), kReturnedBill}));
    EXPECT_EQ(log.count(QStringLiteral("sale cloud push skipped s1: ") + kReturnedBill), 1);
    // 10 - 1 = 9: only s2 has moved stock.
    EXPECT_DOUBLE_EQ(sharedStock(), 9);
    // The refused sale leaves the cloud copy as it was, still active.
    EXPECT_EQ((*cloud.read(receiptPath(QStringLiteral("s1"))))["status"], "active");
    // A single push answers false for a blocked sale instead of throwing.
    EXPECT_FALSE(cloud.run(SaleCloudSync::push(cloud.ctx(), stale)));
}

// A sale queue holding a fixed list; records what was marked uploaded.
class ListSaleQueue : public SaleQueue {
public:
    QList<Sale> rows;
    QStringList synced;
    QCoro::Task<void> enqueue(Sale sale) override {
        rows.append(sale);
        co_return;
    }
    std::optional<Sale> get(const QString&, const QString&) const override { return std::nullopt; }
    QCoro::Task<QList<Sale>> pending() override {
        // Hands out a copy, so the caller's list is independent of `rows`. Marking a sale as
        // synced does not take it out of `rows` either; the test looks at `synced` instead.
        QList<Sale> copy = rows;
        co_return copy;
    }
    QCoro::Task<void> markStockApplied(QString, QString) override { co_return; }
    QCoro::Task<void> markSynced(QString saleId, QString, Sale) override {
        synced.append(saleId);
        co_return;
    }
    QCoro::Task<void> update(Sale) override { co_return; }
};

TEST_F(SaleCloudSyncTest, ManualSalesStepMarksWrittenBillsAndNamesTheBlockedOnes) {
    shareStock(10);
    Sale stale = sale(QStringLiteral("s1"), {line(QStringLiteral("p1"), 2)});
    Json cloudCopy = stale.toJson();
    cloudCopy["refundDocumentIds"] = parse(R"(["rf1"])");
    cloud.put(receiptPath(QStringLiteral("s1")), cloudCopy);
    // The till's copy now has 5 pieces against 2 in the cloud copy, which already has a return, so
    // this bill will be blocked.
    editLine(stale.lines, 0, [&](CartLine& l) { l.qty = 5; });
    ListSaleQueue queue;
    queue.rows = {stale, sale(QStringLiteral("s2"))};

    // The step runs inside runManualSync, so it captures plain pointers to the queue and the
    // context, both of which outlive that call.
    ListSaleQueue* q = &queue;
    EngineContext* c = &cloud.ctx();
    const ManualSyncReport report = cloud.run(runManualSync(
        cloud.ctx(),
        {ManualSyncStep{QStringLiteral("บิลขาย"), [c, q] { return syncPendingSales(*c, *q); }}}));
    // The written bill is marked even though the step as a whole fails. Otherwise one blocked bill
    // would keep the others waiting on the device.
    EXPECT_EQ(queue.synced, QStringList{QStringLiteral("s2")});
    ASSERT_EQ(report.failures.size(), 1);
    // The user sees the receipt number R-s1 and not the internal id.
    EXPECT_EQ(report.failures[0].second, QStringLiteral("บิล R-s1: ") + kReturnedBill);
    // The argument is the number of bills still kept on the device, which the message adds after
    // the failures.
    EXPECT_EQ(report.failureMessage(1),
              QStringLiteral("ซิงค์ยังไม่ครบ · บิลขาย: บิล R-s1: ") + kReturnedBill +
                  QStringLiteral(" · เก็บ 1 บิลไว้ในเครื่อง — ตรวจสถานะแล้วลองใหม่"));
}

// ---- pulls -----------------------------------------------------------------------

TEST_F(SaleCloudSyncTest, PullAnswersTheNewestReceiptsAndSkipsBadDocuments) {
    // 125 receipts, one minute apart, against a limit of 120: the oldest five, s000 to s004, fall
    // away and s005 comes last.
    for (int i = 0; i < 125; ++i) {
        const Sale s = sale(QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0')), {}, shop,
                            DateTime::local(2026, 12, 1).addSecs(i * 60));
        cloud.put(receiptPath(s.id), s.toJson());
    }
    QList<Sale> sales = cloud.run(SaleCloudSync::pull(cloud.ctx(), shop));
    ASSERT_EQ(sales.size(), 120);
    EXPECT_EQ(sales.first().id, QStringLiteral("s124"));
    EXPECT_EQ(sales.last().id, QStringLiteral("s005"));

    // Missing id and storeId are filled in; another shop is skipped silently;
    // an unreadable document is logged and skipped.
    Json noIds = sale(QStringLiteral("ignored"), {}, shop, DateTime::local(2026, 12, 9)).toJson();
    noIds.erase("id");
    noIds.erase("storeId");
    cloud.put(receiptPath(QStringLiteral("n1")), noIds);
    cloud.put(
        receiptPath(QStringLiteral("o1")),
        sale(QStringLiteral("o1"), {}, QStringLiteral("0800000000"), DateTime::local(2026, 12, 9))
            .toJson());
    // A total that is not a number makes this document unreadable.
    cloud.put(receiptPath(QStringLiteral("u1")),
              parse(R"({"createdAt":"2026-12-09T01:00:00.000","total":"x"})"));
    sales = cloud.run(SaleCloudSync::pull(cloud.ctx(), shop));
    EXPECT_EQ(sales.first().id, QStringLiteral("n1"));
    EXPECT_EQ(sales.first().storeId, shop);
    // 120 documents read: u1, n1, o1 and 117 older receipts.
    EXPECT_EQ(sales.size(), 118);
    EXPECT_EQ(log.count(QStringLiteral("sale cloud parse skip u1: ")), 1);
    EXPECT_EQ(log.count(QStringLiteral("parse skip o1")), 0);
}

// Credit notes are written in UTC, sales in the device's time: the pull
// keeps the newest by the instant, so a new note is not ranked hours back.
TEST_F(SaleCloudSyncTest, PullKeepsTheNewestByTheInstantNotByTheText) {
    // The sales run from 05:00 to 07:04 device time, so the note's text, at 01:00 in UTC, sorts
    // below all of them although it is the newest.
    for (int i = 0; i < 125; ++i) {
        const Sale s = sale(QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0')), {}, shop,
                            DateTime::local(2026, 12, 14, 5, 0).addSecs(i * 60));
        cloud.put(receiptPath(s.id), s.toJson());
    }
    // 08:00 in Bangkok: newer than every sale, its text below all of them.
    Sale note = sale(QStringLiteral("refund_n1"), {}, shop, DateTime::utcOf(2026, 12, 14, 1, 0));
    note.receiptNo = QStringLiteral("CN2026-000001");
    // Guards the setup: if the note were not written in UTC, the test would no longer tell the
    // instant from the text.
    ASSERT_TRUE(note.createdAt.toIso().endsWith(u'Z'));
    cloud.put(receiptPath(note.id), note.toJson());
    const QList<Sale> sales = cloud.run(SaleCloudSync::pull(cloud.ctx(), shop));
    ASSERT_EQ(sales.size(), 120);
    EXPECT_EQ(sales.first().id, note.id);
    EXPECT_EQ(sales.at(1).id, QStringLiteral("s124"));
    // The note takes one of the 120 places, so 119 sales remain, from s124 down to s006.
    EXPECT_EQ(sales.last().id, QStringLiteral("s006"));
}

TEST_F(SaleCloudSyncTest, PullOfShopsThatDoNotSyncAndFailures) {
    // A demo shop has nothing in the cloud, so its pull answers an empty list. A missing client is
    // an error instead, as an empty list would look like a shop without sales.
    EXPECT_TRUE(cloud.run(SaleCloudSync::pull(cloud.ctx(), DemoShop::storeId())).isEmpty());
    EngineFixture bare;
    try {
        bare.run(SaleCloudSync::pull(*bare.ctx, shop));
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("คลาวด์ยังไม่พร้อม"));
    }
    cloud.db->injectError(QStringLiteral("shopSales"), CloudOp::Query,
                          CloudErrorCode::PermissionDenied, -1);
    // The failure is logged and also thrown on, so the caller can tell it from an empty history.
    EXPECT_THROW(cloud.run(SaleCloudSync::pull(cloud.ctx(), shop)), CloudError);
    EXPECT_EQ(log.count(QStringLiteral("sale cloud pull failed: [cloud/permission-denied]")), 1);
}

TEST_F(SaleCloudSyncTest, ReportPullReadsPagesOfFiveHundredWithinAWiderWindow) {
    // 500 receipts on 14 Dec, one on 12 Dec (inside the wider window), one on
    // 10 Dec (outside).
    for (int i = 0; i < 500; ++i) {
        // Exactly 500 receipts fill one page, so the two added below can be reached only through a
        // second page.
        const Sale s = sale(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')), {}, shop,
                            DateTime::local(2026, 12, 14, 8).addSecs(i));
        cloud.put(receiptPath(s.id), s.toJson());
    }
    cloud.put(receiptPath(QStringLiteral("edge")),
              sale(QStringLiteral("edge"), {}, shop, DateTime::local(2026, 12, 12, 9)).toJson());
    cloud.put(receiptPath(QStringLiteral("old")),
              sale(QStringLiteral("old"), {}, shop, DateTime::local(2026, 12, 10, 9)).toJson());

    // The window reaches a day beyond the dates asked for, at both ends. "edge", on 12 December,
    // still lies before it.
    QList<Sale> sales = cloud.run(SaleCloudSync::pullAllForReports(
        cloud.ctx(), shop, DateTime::local(2026, 12, 14), DateTime::local(2026, 12, 15)));
    EXPECT_EQ(sales.size(), 500);  // window 2026-12-13T00:00Z .. 2026-12-16T00:00Z
    // Asking from the 13th lets the window begin on the 12th, which takes in "edge" but not "old".
    // Without an end date there is no upper limit.
    sales = cloud.run(
        SaleCloudSync::pullAllForReports(cloud.ctx(), shop, DateTime::local(2026, 12, 13)));
    EXPECT_EQ(sales.size(), 501);
    EXPECT_EQ(sales.last().id, QStringLiteral("edge"));
    // With no dates at all the pull reads everything: 500 + 2.
    EXPECT_EQ(cloud.run(SaleCloudSync::pullAllForReports(cloud.ctx(), shop)).size(), 502);

    // Another shop's receipt under this shop fails the report.
    cloud.put(receiptPath(QStringLiteral("o1")),
              sale(QStringLiteral("o1"), {}, QStringLiteral("0800000000"),
                   DateTime::local(2026, 12, 14, 9))
                  .toJson());
    // A recent pull drops a foreign receipt quietly, but a report must not: its totals would be
    // wrong without a sign of it, so the whole pull fails.
    try {
        cloud.run(SaleCloudSync::pullAllForReports(cloud.ctx(), shop));
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("มีใบเสร็จอ่านไม่ได้ กรุณาตรวจข้อมูลก่อนสรุปรายงาน"));
    }
}

// A later pull within the kept stretch reads only what was written since:
// its answer is the one a fresh read gives, edits and moves included.
TEST_F(SaleCloudSyncTest, ALaterReportPullWithinTheKeptDaysMatchesAFreshRead) {
    const auto at = [](int day, int hour) { return DateTime::local(2026, 12, day, hour); };
    for (const char* id : {"a", "b", "c"})
        cloud.put(receiptPath(QString::fromLatin1(id)),
                  sale(QString::fromLatin1(id), {}, shop, at(14, 9)).toJson());
    cloud.put(receiptPath(QStringLiteral("late")),
              sale(QStringLiteral("late"), {}, shop, at(28, 9)).toJson());
    const auto pull = [&](CloudEngine& on, int fromDay, int toDay) {
        return on.run(
            SaleCloudSync::pullAllForReports(on.ctx(), shop, at(fromDay, 0), at(toDay, 0)));
    };
    // Compares status and total besides the id, so an edit that was missed shows up even when the
    // same receipts are listed.
    const auto ids = [](const QList<Sale>& sales) {
        QStringList out;
        for (const Sale& s : sales)
            out << s.id + u':' + saleStatusText(s.status) + u':' + QString::number(s.total);
        return out;
    };
    // This first pull fills the cache with December's four receipts, and the later pulls build on
    // it.
    ASSERT_EQ(pull(cloud, 1, 31).size(), 4);

    // Voided, moved out of the stretch, moved into it, new inside and outside.
    Sale voided = sale(QStringLiteral("a"), {line(QStringLiteral("p1"), 2)}, shop, at(14, 9));
    voided.status = SaleStatus::voided;
    cloud.put(receiptPath(QStringLiteral("a")), voided.toJson());
    cloud.put(receiptPath(QStringLiteral("b")),
              sale(QStringLiteral("b"), {}, shop, DateTime::local(2027, 1, 5, 9)).toJson());
    cloud.put(receiptPath(QStringLiteral("late")),
              sale(QStringLiteral("late"), {}, shop, at(15, 9)).toJson());
    cloud.put(receiptPath(QStringLiteral("d")),
              sale(QStringLiteral("d"), {}, shop, at(20, 9)).toJson());
    cloud.put(receiptPath(QStringLiteral("e")),
              sale(QStringLiteral("e"), {}, shop, DateTime::local(2026, 11, 2, 9)).toJson());

    // Another engine on the same backend has an empty cache of its own, so its answers come from a
    // full read and serve as the reference.
    CloudEngine fresh(cloud.backend);
    for (const auto& [from, to] : {std::pair{1, 31}, std::pair{14, 16}, std::pair{20, 21}}) {
        SCOPED_TRACE(from);
        EXPECT_EQ(ids(pull(cloud, from, to)), ids(pull(fresh, from, to)));
    }
    // Looks into the cache itself: b has left with its new date in January, and e, dated November,
    // never entered.
    const auto kept = cloud.ctx().get<ReportReceiptCache>().find(shop, cloud.client->database);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->receipts.size(), 4);  // a, c, late, d
    // Asked for the 14th up to the 15th, the wider window also takes in "late" on the 15th. The
    // newest comes first, and a, voided with 2 pieces at 10, still shows its total of 20.
    EXPECT_EQ(ids(pull(cloud, 14, 15)), (QStringList{QStringLiteral("late:SaleStatus.active:0"),
                                                     QStringLiteral("c:SaleStatus.active:0"),
                                                     QStringLiteral("a:SaleStatus.voided:20")}));

    // A failing read fails the pull; nothing stale is answered.
    cloud.db->injectError(QStringLiteral("shopSales"), CloudOp::Query,
                          CloudErrorCode::PermissionDenied, -1);
    EXPECT_THROW(pull(cloud, 14, 15), CloudError);
}

TEST_F(SaleCloudSyncTest, AFullLastPageIsFollowedByOneMoreRead) {
    // With exactly 500 receipts the first page is full, and only an empty second page shows that
    // there are no more.
    for (int i = 0; i < 500; ++i) {
        const Sale s = sale(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')), {}, shop,
                            DateTime::local(2026, 12, 14, 8).addSecs(i));
        cloud.put(receiptPath(s.id), s.toJson());
    }
    // Count the page reads by failing a read that would come after the second.
    cloud.db->injectLatency(QStringLiteral("shopSales"), CloudOp::Query, 1000);
    const qint64 t0 = cloud.nowMs();
    EXPECT_EQ(cloud.run(SaleCloudSync::pullAllForReports(cloud.ctx(), shop)).size(), 500);
    const qint64 took = cloud.nowMs() - t0;
    // The two pages and the head version asked before them.
    EXPECT_GE(took, 3000);
    EXPECT_LT(took, 4000);
}

TEST(LoadReportSalesPagesTest, FollowsCursorsKeepsFirstPositionsAndStopsWithoutProgress) {
    EngineFixture f;
    CloudDocumentSnapshot c1;
    c1.id = QStringLiteral("c1");
    c1.path = QStringLiteral("x/c1");
    const QString shop = QString::fromLatin1(kShop);
    auto calls = std::make_shared<QList<std::optional<QString>>>();
    ReportSalesPageLoader loader =
        [calls, c1,
         shop](std::optional<CloudDocumentSnapshot> cursor) -> QCoro::Task<ReportSalesPage> {
        // Records the cursor of each call, with nullopt for the first page.
        calls->append(cursor ? std::optional<QString>(cursor->id) : std::nullopt);
        ReportSalesPage page;
        if (!cursor) {
            Sale first = sale(QStringLiteral("a"));
            first.receiptNo = QStringLiteral("old");
            // The first page holds an early version of a, and x with its storeId written unlike
            // kShop. x is missing from the result.
            page.sales = {first, sale(QStringLiteral("b")),
                          sale(QStringLiteral("x"), {}, QStringLiteral("+66812345678"))};
            page.nextCursor = c1;
        } else {
            Sale again = sale(QStringLiteral("a"));
            again.receiptNo = QStringLiteral("new");
            // a comes again on the second page. It keeps its first position but takes the newer
            // content, so the order is a, b, c and the receipt number is "new".
            page.sales = {sale(QStringLiteral("c")), again};
        }
        co_return page;
    };
    const QList<Sale> sales = f.run(loadReportSalesPages(loader, shop));
    QStringList ids;
    for (const Sale& s : sales) ids.append(s.id);
    EXPECT_EQ(ids, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(sales[0].receiptNo, QStringLiteral("new"));
    // The second page carries no next cursor, which ends the loop after two calls.
    EXPECT_EQ(calls->size(), 2);

    // Answers the same cursor each time. Without a check for progress the loop would never end, so
    // it has to fail instead.
    ReportSalesPageLoader stuck =
        [c1](std::optional<CloudDocumentSnapshot>) -> QCoro::Task<ReportSalesPage> {
        ReportSalesPage page;
        page.nextCursor = c1;
        co_return page;
    };
    try {
        f.run(loadReportSalesPages(stuck, shop));
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("อ่านใบเสร็จย้อนหลังไม่คืบหน้า"));
    }
}

// ---- manual sync -----------------------------------------------------------------

QCoro::Task<void> after(VirtualTimeSource* time, qint64 ms, std::exception_ptr error) {
    co_await delay(*time, ms);
    // A null error means that the step simply succeeds after its delay.
    if (error) std::rethrow_exception(error);
}

TEST(ManualSyncTest, RunsStepsTogetherWithTheirLimitsAndRecordsFailuresInOrder) {
    EngineFixture f;
    VirtualTimeSource* t = &f.time;
    // Limits differ by step: the first may run for 60 seconds without failing, while the second is
    // cut off at 35 of its 40 seconds. The other two fail early, one with its own message and one
    // with a cloud error that is turned into text for the user.
    QList<ManualSyncStep> steps{
        {QStringLiteral("สินค้า"), [t] { return after(t, 60000, nullptr); }},
        {QStringLiteral("สมาชิก"), [t] { return after(t, 40000, nullptr); }},
        {QStringLiteral("ร้าน"),
         [t] {
             return after(t, 1000, std::make_exception_ptr(StateError(QStringLiteral("ร้านพัง"))));
         }},
        {QStringLiteral("รูป"),
         [t] {
             return after(t, 2000,
                          std::make_exception_ptr(
                              CloudError(CloudErrorCode::Unavailable, QStringLiteral("x"))));
         }},
    };
    const qint64 t0 = f.time.elapsedMs();
    const ManualSyncReport report = f.run(runManualSync(*f.ctx, steps));
    // The steps run side by side, so the total is that of the longest. One after the other they
    // would take 60 + 35 + 1 + 2 = 98 seconds.
    EXPECT_LT(f.time.elapsedMs() - t0, 61000);
    // Failures are listed in the order in which they happen, after 1, 2 and 35 seconds, and not in
    // the order of the steps.
    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("ร้าน"), QStringLiteral("ร้านพัง")},
        {QStringLiteral("รูป"),
         QStringLiteral("ติดต่อคลาวด์ไม่ได้ชั่วคราว (unavailable) · ตรวจการเชื่อมต่อแล้วลองใหม่")},
        {QStringLiteral("สมาชิก"), QStringLiteral("หมดเวลารอคลาวด์ (35 วินาที) · ลองซิงค์ใหม่ได้")},
    };
    EXPECT_EQ(report.failures, expected);
    EXPECT_FALSE(report.complete(0));

    // A run is complete only with no failures and no bills left on the device, so a clean report
    // with one bill waiting is still incomplete.
    ManualSyncReport clean;
    EXPECT_TRUE(clean.complete(0));
    EXPECT_FALSE(clean.complete(1));
    EXPECT_EQ(clean.failureMessage(3),
              QStringLiteral("ซิงค์ยังไม่ครบ · เก็บ 3 บิลไว้ในเครื่อง — ตรวจสถานะแล้วลองใหม่"));
    // Several failures are joined with a slash. With 0 bills waiting, the part about kept bills is
    // left out.
    EXPECT_EQ(report.failureMessage(0), QStringLiteral("ซิงค์ยังไม่ครบ · ร้าน: ร้านพัง / รูป: ") +
                                            expected[1].second + QStringLiteral(" / สมาชิก: ") +
                                            expected[2].second +
                                            QStringLiteral(" — ตรวจสถานะแล้วลองใหม่"));
}

}  // namespace
