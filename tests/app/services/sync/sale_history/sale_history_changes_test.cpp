/*
 * Exercises what may change in a sale once it is in the queue: edits, voids, merges of cloud
 * copies, pulls and return commits. Tests usually store a sale, often mark it uploaded, then run
 * one queue operation to completion through the engine. Results are read back either as the
 * queue's current row or as the persisted data, and the difference matters where writes are
 * delayed. Refusals are compared by their exact message. The recurring question is which side wins
 * when the local row and the cloud copy disagree.
 */
#include "platform/json/json.h"
#include "sale_history_fixture.h"
#include "tests/support/sale_lines_edit.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

// Googletest builds a new fixture for each test, so every test starts with its own engine,
// hydrated before the body runs.
struct SaleHistoryChanges : ::testing::Test {
    QueueEngine a;
    void SetUp() override { a.hydrate(); }
    // A sale stored and uploaded.
    Sale uploaded(const QString& id, const QString& storeId = kShop) {
        const Sale s = makeSale(id, storeId);
        a.run(a.q().enqueue(s));
        a.run(a.q().markSynced(id, storeId, s));
        // Settles outstanding writes, so a later look at the stored revision sees only what the
        // test itself caused.
        a.flush();
        return a.row(id, storeId);
    }
};

}  // namespace

TEST_F(SaleHistoryChanges, BuyerEditKeepsTheCallersUploadFlagAndPersistsAfterTheDebounce) {
    Sale s = uploaded(QStringLiteral("B1"));
    s.setBuyerName(QStringLiteral("บริษัท สยาม จำกัด"));
    // Taken before the edit: an unchanged revision right after update shows that nothing was
    // written yet, and the new name reaches storage only once the debounce time has passed.
    const quint64 rev = a.storedRevision();
    a.run(a.q().update(s));
    EXPECT_TRUE(a.row(QStringLiteral("B1")).cloudSynced);
    EXPECT_EQ(a.storedRevision(), rev);
    a.advance(MemorySaleQueue::kPersistDebounceMs);
    EXPECT_EQ(storedField(a, QStringLiteral("B1"), "buyerName"), "บริษัท สยาม จำกัด");
}

TEST_F(SaleHistoryChanges, MemberChangeIsWrittenAtOnceAndOlderCloudCopiesAreIgnored) {
    const Sale original = uploaded(QStringLiteral("M1"));
    Sale s = original;
    s.memberId = QStringLiteral("mem_2");
    s.memberName = QStringLiteral("คุณสมหญิง");
    EXPECT_FALSE(a.q().hasPendingMemberChange(QStringLiteral("M1"), kShop));
    // Listeners told of the edit already see it as pending.
    bool pendingWhenNotified = false;
    // The flag is read inside the notification, so it would stay false if the queue announced the
    // edit before recording the member change.
    QObject::connect(&a.q(), &platform::ChangeNotifier::changed, [&] {
        pendingWhenNotified = a.q().hasPendingMemberChange(QStringLiteral("M1"), kShop);
    });
    const quint64 changes = a.q().changeCount();
    a.run(a.q().update(s));
    EXPECT_TRUE(pendingWhenNotified);
    EXPECT_GT(a.q().changeCount(), changes);
    EXPECT_EQ(a.q().pendingMemberChangeIds(kShop), QSet<QString>{QStringLiteral("M1")});
    EXPECT_TRUE(a.q().pendingMemberChangeIds(QStringLiteral("0899999999")).isEmpty());
    // Unlike a buyer edit, a member change clears the upload flag, although the sale passed in
    // still carried true. The bill therefore has to be uploaded again.
    EXPECT_FALSE(a.row(QStringLiteral("M1")).cloudSynced);
    // No time was advanced since update, so this value cannot have come from a debounced write.
    EXPECT_EQ(storedField(a, QStringLiteral("M1"), "memberId"), "mem_2");

    // Uploaded again; a voided cloud copy still naming the old member is stale.
    a.run(a.q().markSynced(QStringLiteral("M1"), kShop, a.row(QStringLiteral("M1"))));
    Sale stale = original;
    stale.status = SaleStatus::voided;
    // The upload mark alone does not end the pending member change. The copy names a different
    // member than mem_2, so all of it is skipped, its void included, and the count is 0.
    EXPECT_EQ(a.run(a.q().mergeRemoteSales({stale})), 0);
    EXPECT_EQ(a.row(QStringLiteral("M1")).memberId, QStringLiteral("mem_2"));
    EXPECT_EQ(a.row(QStringLiteral("M1")).status, SaleStatus::active);
    // Once the cloud shows the new member, its copies count again.
    Sale caughtUp = a.row(QStringLiteral("M1"));
    caughtUp.status = SaleStatus::voided;
    // This copy carries mem_2, so its void is taken over, the count is 1 and the pending change is
    // cleared.
    EXPECT_EQ(a.run(a.q().mergeRemoteSales({caughtUp})), 1);
    EXPECT_FALSE(a.q().hasPendingMemberChange(QStringLiteral("M1"), kShop));
}

TEST_F(SaleHistoryChanges, BillsWithReturnsOrLockedServicesRefuseMoneyChanges) {
    Sale s = uploaded(QStringLiteral("R1"));
    s.refundDocumentIds = {QStringLiteral("CN-1")};
    // Puts the refund document onto the already uploaded row, which is what locks its amounts for
    // the edits below.
    a.run(a.q().cacheHistoryReceipt(s));
    // Read back from the queue so that the edit starts from the row with its refund document and
    // differs in the total alone.
    Sale bigger = a.row(QStringLiteral("R1"));
    bigger.total += 10;
    EXPECT_EQ(stateMessage([&] { a.run(a.q().update(bigger)); }),
              QStringLiteral("บิลที่มีการคืนสินค้าและใบลดหนี้แก้ยอดหรือยกเลิกไม่ได้"));
    EXPECT_EQ(a.row(QStringLiteral("R1")).total, s.total);
    // Buyer details do not touch the money, so they stay editable on a bill with returns.
    Sale buyer = a.row(QStringLiteral("R1"));
    buyer.setBuyerTaxId(QStringLiteral("0105555555555"));
    EXPECT_NO_THROW(a.run(a.q().update(buyer)));
    EXPECT_EQ(a.row(QStringLiteral("R1")).buyerTaxId(), QStringLiteral("0105555555555"));

    Sale svc = makeSale(QStringLiteral("S1"));
    // The svc_topup product turns this into a service bill. It was never uploaded, so the refusal
    // below does not depend on the upload state.
    editLine(svc.lines, 0, [&](CartLine& l) { l.productId = QStringLiteral("svc_topup"); });
    a.run(a.q().enqueue(svc));
    Sale svcEdit = a.row(QStringLiteral("S1"));
    svcEdit.discount = 5;
    EXPECT_EQ(stateMessage([&] { a.run(a.q().update(svcEdit)); }),
              QStringLiteral("บิลบริการแก้ไขไม่ได้ กรุณายกเลิกบิลแล้วทำรายการใหม่"));
}

TEST_F(SaleHistoryChanges, VoidRules) {
    a.run(a.q().enqueue(makeSale(QStringLiteral("V1"))));
    // A blank reason is no error: the call returns the sale, still active. The assert comes first
    // because the optional is dereferenced next.
    const auto blank = a.run(a.q().voidSale(QStringLiteral("   "), QStringLiteral("V1"), kShop));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->status, SaleStatus::active);
    const auto voided =
        a.run(a.q().voidSale(QStringLiteral(" ลูกค้ายกเลิก "), QStringLiteral("V1"), kShop));
    ASSERT_TRUE(voided);
    EXPECT_EQ(voided->status, SaleStatus::voided);
    // The reason is stored without its surrounding spaces.
    EXPECT_EQ(voided->cancelReason(), QStringLiteral("ลูกค้ายกเลิก"));
    EXPECT_EQ(voided->cancelledAt(), a.e.time.now());
    // Voiding an already voided bill succeeds but keeps the first reason; the second one is
    // discarded.
    EXPECT_EQ(
        a.run(a.q().voidSale(QStringLiteral("อีกครั้ง"), QStringLiteral("V1"), kShop))->cancelReason(),
        QStringLiteral("ลูกค้ายกเลิก"));
    // An unknown id gives an empty result instead of an exception.
    EXPECT_FALSE(a.run(a.q().voidSale(QStringLiteral("x"), QStringLiteral("none"), kShop)));

    Sale edc = makeSale(QStringLiteral("E1"));
    edc.payments[0].method = PaymentMethod::card;
    // The terminal data on the card payment is what blocks a local void: the money has to be
    // returned by the provider first.
    edc.payments[0].edc = platform::Json::object({{"approval", "123456"}});
    a.run(a.q().enqueue(edc));
    EXPECT_EQ(stateMessage(
                  [&] { a.run(a.q().voidSale(QStringLiteral("x"), QStringLiteral("E1"), kShop)); }),
              QStringLiteral("บิล EDC ต้องยืนยัน void/คืนเงินจริงจากผู้ให้บริการก่อน"));
    Sale ret = makeSale(QStringLiteral("E2"));
    // A bill that already has a refund document cannot be voided on top of it.
    ret.refundDocumentIds = {QStringLiteral("CN-9")};
    a.run(a.q().enqueue(ret));
    EXPECT_EQ(stateMessage(
                  [&] { a.run(a.q().voidSale(QStringLiteral("x"), QStringLiteral("E2"), kShop)); }),
              QStringLiteral("ใช้ประวัติการคืนสินค้า บิลนี้ยกเลิกซ้ำไม่ได้"));
}

TEST_F(SaleHistoryChanges, MergeOfCloudCopies) {
    a.run(a.q().enqueue(makeSale(QStringLiteral("P1"))));  // still waiting for upload
    Sale active = uploaded(QStringLiteral("U1"));
    // The cloud's void of U1 arrives later and must leave this mark in place.
    a.run(a.q().markStockApplied(QStringLiteral("U1"), kShop));
    Sale voidedLocal = uploaded(QStringLiteral("U2"));
    voidedLocal.status = SaleStatus::voided;
    a.run(a.q().cacheHistoryReceipt(voidedLocal));
    Sale buyerLocal = uploaded(QStringLiteral("U3"));
    buyerLocal.setBuyerPhone(QStringLiteral("0811111111"));
    // A buyer edit keeps the upload flag, so U3 still accepts cloud data while holding its own
    // phone number.
    a.run(a.q().update(buyerLocal));

    Sale fresh = makeSale(QStringLiteral("N1"));
    fresh.receiptPrinted = true;  // stockApplied false as the other till uploaded it
    Sale pendingCopy = makeSale(QStringLiteral("P1"));
    pendingCopy.status = SaleStatus::voided;
    Sale cloudVoid = makeSale(QStringLiteral("U1"));
    cloudVoid.status = SaleStatus::voided;
    cloudVoid.setCancelReason(QStringLiteral("ยกเลิกที่เครื่องสอง"));
    Sale cloudActive = makeSale(QStringLiteral("U2"));
    Sale cloudBuyer = makeSale(QStringLiteral("U3"));
    cloudBuyer.setBuyerName(QStringLiteral("บริษัท ค"));
    cloudBuyer.setBuyerTaxId(QStringLiteral("0105555555556"));
    cloudBuyer.setBuyerPhone(QStringLiteral("0822222222"));
    Sale noId = makeSale(QString());

    const int notifiedBefore = a.notified;
    // Three rows change: N1 is added, U1 becomes voided and U3 gains buyer details. P1 is skipped
    // because it still waits for upload, U2 because an active copy cannot undo a void, and the
    // last because it has no id.
    EXPECT_EQ(a.run(a.q().mergeRemoteSales(
                  {fresh, pendingCopy, cloudVoid, cloudActive, cloudBuyer, noId})),
              3);
    // The whole batch raises one notification, not one per changed row.
    EXPECT_EQ(a.notified, notifiedBefore + 1);

    const Sale n1 = a.row(QStringLiteral("N1"));
    EXPECT_TRUE(n1.cloudSynced);
    EXPECT_TRUE(n1.stockApplied) << "another till's sale must not be taken from this till's stock";
    EXPECT_TRUE(n1.receiptPrinted);
    EXPECT_EQ(a.row(QStringLiteral("P1")).status, SaleStatus::active);
    const Sale u1 = a.row(QStringLiteral("U1"));
    EXPECT_EQ(u1.status, SaleStatus::voided);
    EXPECT_EQ(u1.cancelReason(), QStringLiteral("ยกเลิกที่เครื่องสอง"));
    EXPECT_TRUE(u1.stockApplied);
    EXPECT_TRUE(u1.cloudSynced);
    EXPECT_EQ(a.row(QStringLiteral("U2")).status, SaleStatus::voided);
    const Sale u3 = a.row(QStringLiteral("U3"));
    EXPECT_EQ(u3.buyerName(), QStringLiteral("บริษัท ค"));
    EXPECT_EQ(u3.buyerTaxId(), QStringLiteral("0105555555556"));
    // Only blanks are filled from the cloud: name and tax id were empty and are taken, while the
    // local phone wins over 0822222222.
    EXPECT_EQ(u3.buyerPhone(), QStringLiteral("0811111111"));
    EXPECT_TRUE(a.q().needingStockApplied().isEmpty() ||
                a.q().needingStockApplied().first().id == QStringLiteral("P1"));

    // More refunds take the cloud's return data only.
    Sale refunded = makeSale(QStringLiteral("U3"));
    refunded.refundDocumentIds = {QStringLiteral("CN-1")};
    refunded.returnedQuantities = {{QStringLiteral("l0"), 1.0}};
    // Copying the whole row would bring this total along; the last check shows that the local
    // total stays.
    refunded.total = 1;
    EXPECT_EQ(a.run(a.q().mergeRemoteSales({refunded})), 1);
    EXPECT_EQ(a.row(QStringLiteral("U3")).refundDocumentIds, QStringList{QStringLiteral("CN-1")});
    EXPECT_EQ(a.row(QStringLiteral("U3")).total, u3.total);
}

TEST_F(SaleHistoryChanges, PullMergesOnlyTheShopsOwnReceipts) {
    EXPECT_EQ(a.run(a.q().pullFromCloud(kShop)), 0);  // no cloud pull wired
    QString asked;
    // The id is taken by value because a coroutine keeps its parameters in its own frame. Captures
    // stay in the lambda object, so that object must live until the coroutine ends.
    a.q().setCloudPull([&asked](QString storeId) -> QCoro::Task<QList<Sale>> {
        asked = storeId;
        co_return QList<Sale>{makeSale(QStringLiteral("C1"), QStringLiteral("+66 81 234 5678")),
                              makeSale(QStringLiteral("C2"), kOtherShop)};
    });
    // C1 spells the same shop with +66 and is merged; C2 belongs to another shop and is dropped,
    // so the count is 1.
    EXPECT_EQ(a.run(a.q().pullFromCloud(QStringLiteral("081-234-5678"))), 1);
    // The callback receives the id as the caller wrote it, dashes included.
    EXPECT_EQ(asked, QStringLiteral("081-234-5678"));
    EXPECT_TRUE(a.q().get(QStringLiteral("C1"), kShop));
    EXPECT_FALSE(a.q().get(QStringLiteral("C2"), kOtherShop));
    // The callback from above is still set, yet neither of its receipts is taken for store_live.
    EXPECT_EQ(a.run(a.q().pullFromCloud(QStringLiteral("store_live"))), 0);

    a.q().setCloudPull([](QString) -> QCoro::Task<QList<Sale>> {
        throw platform::StateError(QStringLiteral("offline"));
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of travelling through the returned task.
        co_return QList<Sale>{};
    });
    EXPECT_EQ(stateMessage([&] { a.run(a.q().pullFromCloud(kShop)); }), QStringLiteral("offline"));
}

TEST_F(SaleHistoryChanges, BatchMarkLeavesRowsChangedSinceTheBatchWasBuilt) {
    a.run(a.q().enqueue(makeSale(QStringLiteral("A"))));
    a.run(a.q().enqueue(makeSale(QStringLiteral("B"))));
    // A snapshot from before the edit, standing for what was sent. B then gets a new member that
    // this copy lacks.
    const QList<Sale> batch = a.run(a.q().pending());
    Sale b = a.row(QStringLiteral("B"));
    b.memberId = QStringLiteral("mem_9");
    a.run(a.q().update(b));
    // The id none has no row and is passed over without an error.
    a.run(a.q().markSyncedMany({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("none")},
                               kShop, batch));
    EXPECT_TRUE(a.row(QStringLiteral("A")).cloudSynced);
    // Marking B as uploaded would lose the member change, since the sent copy did not contain it.
    EXPECT_FALSE(a.row(QStringLiteral("B")).cloudSynced);
}

TEST_F(SaleHistoryChanges, ReturnCommitStoresBothAtOnceOrNeither) {
    const Sale source = uploaded(QStringLiteral("S"));
    Sale credit = makeSale(QStringLiteral("CN"), kOtherShop);
    EXPECT_EQ(stateMessage([&] { a.run(a.q().cacheReturnCommit(source, credit)); }),
              QStringLiteral("ข้อมูลบิลคืนสินค้าไม่ตรงกับร้านหรือบิลเดิม"));
    // The refused commit must leave no trace of the credit note.
    EXPECT_FALSE(a.q().get(QStringLiteral("CN"), kOtherShop));
    // One bill cannot be both the source and its own credit note.
    EXPECT_EQ(stateMessage([&] { a.run(a.q().cacheReturnCommit(source, source)); }),
              QStringLiteral("ข้อมูลบิลคืนสินค้าไม่ตรงกับร้านหรือบิลเดิม"));

    credit.storeId = kShop;
    Sale returned = source;
    returned.refundDocumentIds = {QStringLiteral("CN")};
    // The source is nevertheless stored as uploaded below, while the credit note keeps waiting for
    // its upload.
    returned.cloudSynced = false;
    a.run(a.q().cacheReturnCommit(returned, credit));
    // Both rows are looked up in one reading of the stored list, with no time advanced after the
    // commit.
    const auto list = storedList(a);
    EXPECT_EQ(storedRow(list, QStringLiteral("S"))["refundDocumentIds"].size(), 1u);
    EXPECT_TRUE(storedRow(list, QStringLiteral("S"))["cloudSynced"].get<bool>());
    EXPECT_FALSE(storedRow(list, QStringLiteral("CN"))["cloudSynced"].get<bool>());
}

TEST_F(SaleHistoryChanges, HistoryReceiptNeverOverwritesALocalChangeOrAVoid) {
    a.run(a.q().enqueue(makeSale(QStringLiteral("L"))));
    Sale cloud = makeSale(QStringLiteral("L"));
    cloud.setBuyerName(QStringLiteral("x"));
    // L still waits for upload, so the cloud copy is ignored and the buyer name stays unset.
    a.run(a.q().cacheHistoryReceipt(cloud));
    EXPECT_FALSE(a.row(QStringLiteral("L")).buyerName());

    a.run(a.q().cacheHistoryReceipt(makeSale(QStringLiteral("H"))));
    // A receipt unknown to this queue is stored as uploaded and with its stock applied, so it is
    // neither sent again nor deducted here.
    EXPECT_TRUE(a.row(QStringLiteral("H")).cloudSynced);
    EXPECT_TRUE(a.row(QStringLiteral("H")).stockApplied);
}
