/*
 * Runs the return store against a simulated cloud and device preferences, from the request's JSON
 * form to the committed credit note. The fixture uploads one bill, s1, and the tests build
 * requests against it, commit them, then read back the cloud documents and the device's journal
 * entry. A commit passes through validation, then the journal, then a cloud transaction that
 * writes the note, the bill, the counter and the shared stock; the tests stop it at each of these
 * stages and check what is left behind. Amounts in requests are whole satang and must equal the
 * refund quoted from the stored bill, so the figures here depend on the bill's prices and on the
 * returns made before.
 */
#include "app/services/returns/sale_return_store.h"

#include <functional>

#include "app/services/returns/return_quote.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "tests/support/sale_lines_edit.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// Expected when the refund worked out from the stored bill differs from the amount in the request,
// whether the request was wrong from the start or another till returned something in between.
const QString kChanged = QStringLiteral("ยอดหรือจำนวนคืนเปลี่ยนแล้ว กรุณาตรวจบิลเดิมก่อนคืนเงิน");
// Expected when the shop's journal still holds a different request; the same request may be
// committed again.
const QString kInFlight = QStringLiteral("มีรายการคืนที่ยังไม่ยืนยันผล กรุณาตรวจรายการเดิมก่อน");
// Enough for every kind of return here. The products right matters only when lines go back into
// stock, as the validation cases show.
const StaffPermissionSet kRights{StaffPermission::orders, StaffPermission::voidBill,
                                 StaffPermission::products};

Json parse(const char* text) { return jsonParse(QString::fromUtf8(text)); }

// The store id matters: a snapshot of another shop is refused when its line is restocked. The
// stock given here plays the part of the device's own quantity, which counts until the cloud has a
// shared one.
Product product(const char* id, double stock) {
    Product p;
    p.id = QLatin1String(id);
    p.storeId = QString::fromLatin1(kShop);
    p.name = QLatin1String(id);
    p.price = 10;
    p.stock = stock;
    return p;
}

// A: 3 x 10.00 (net 2914 satang), B: 1 x 5.00 (net 486); discount 1.00.
Sale sourceSale() {
    // The discount is spread by line value: 3000 of 3500 satang gives A 3400 * 3000 / 3500 = 2914,
    // and B gets the other 486. Returns of A are priced on the running total, so one unit costs
    // 971, the second 972 (1943 - 971), and the last two together 1943 (2914 - 971). The amounts
    // in the tests below come from this.
    Sale s = sale(QStringLiteral("s1"),
                  {line(QStringLiteral("p_a"), 3, 10), line(QStringLiteral("p_b"), 1, 5)});
    s.discount = 1;
    s.total = 34;
    s.subtotal = 35;
    s.cloudSynced = true;
    s.memberId = QStringLiteral("m1");
    s.memberName = QStringLiteral("สมชาย");
    // Sold before any of its products became shared.
    s.createdAt = DateTime::local(2026, 12, 13, 10, 0, 0);
    return s;
}

// Without arguments this is a valid cash return of one unit of A at its first price, 971 satang.
// Later returns of the same line need their own id and a new amount, since the price depends on
// what was returned before.
ReturnRequest request(const char* id = "refund_0123456789abcdef",
                      QMap<QString, double> quantities = {{QStringLiteral("l_p_a"), 1}},
                      qint64 cents = 971) {
    ReturnRequest r;
    r.id = QLatin1String(id);
    r.storeId = QString::fromLatin1(kShop);
    r.saleId = QStringLiteral("s1");
    r.actor = QStringLiteral("owner");
    // The spaces are deliberate: the credit note has to carry the reason trimmed.
    r.reason = QStringLiteral("  สินค้าชำรุด ");
    r.quantities = std::move(quantities);
    r.expectedCents = cents;
    r.issuerName = QStringLiteral("ร้านทดสอบ");
    return r;
}

// A tax credit note for the buyer "บริษัท ก".
void taxDocument(ReturnRequest& r) {
    // Fills in each field that a tax credit note needs, so that a case can spoil one of them and
    // be sure that it caused the refusal. Both tax ids have 13 digits.
    r.taxDocument = true;
    r.issuerTaxId = QStringLiteral("0105500000001");
    r.buyerTaxId = QStringLiteral("3100100000001");
    r.issuerAddress = QStringLiteral("กรุงเทพฯ");
    r.buyerName = QStringLiteral("บริษัท ก");
    r.buyerAddress = QStringLiteral("นนทบุรี");
}

// Turns a refusal into its message so that tests can compare texts. Only StateError is caught: a
// cloud error or any other exception goes on and fails the test instead of passing for a refusal.
// The "(accepted)" text keeps a task that succeeded apart from a refusal with an empty message.
template <typename T>
QString refusalOf(CloudEngine& engine, QCoro::Task<T> task) {
    try {
        engine.run(std::move(task));
    } catch (const StateError& e) {
        return e.message();
    }
    return QStringLiteral("(accepted)");
}

// Answers the first transaction as lost, after it committed.
class LostAnswerDatabase final : public ReturnDatabase {
public:
    explicit LostAnswerDatabase(std::shared_ptr<ReturnDatabase> inner) : inner_(std::move(inner)) {}
    QCoro::Task<std::vector<Json>> findReceipt(QString storeId, QString receiptNo) override {
        return inner_->findReceipt(storeId, receiptNo);
    }
    QCoro::Task<std::optional<Json>> get(QString path) override { return inner_->get(path); }
    // The inner transaction finishes first, so the cloud already holds the credit note when the
    // caller sees Unavailable. With losses_ at 1 the first call throws and the second returns its
    // result, which lets one store object play both the failed commit and its retry.
    QCoro::Task<ReturnCommit> transaction(ReturnTransactionBody body) override {
        ReturnCommit result = co_await inner_->transaction(std::move(body));
        if (losses_-- > 0) throw CloudError(CloudErrorCode::Unavailable, QStringLiteral("lost"));
        co_return result;
    }

private:
    // Reads pass straight through to it, so a retry sees what the lost transaction wrote.
    std::shared_ptr<ReturnDatabase> inner_;
    int losses_ = 1;
};

// Each test gets its own cloud, preferences and store. The store is built from the engine's
// context, so cloud has to stay declared before it: members are built in this order and destroyed
// in reverse.
class SaleReturnStoreTest : public ::testing::Test {
protected:
    CloudEngine cloud;
    LogCapture log;
    const QString shop = QString::fromLatin1(kShop);
    SaleReturnStore store{cloud.ctx(), std::make_shared<CloudReturnDatabase>(cloud.ctx())};

    // The bill is in the cloud before each test starts, so receiptCount() is 1 before the first
    // return.
    void SetUp() override { putSale(sourceSale()); }

    // Bills and credit notes share one collection, so this serves for the id of either.
    QString path(const QString& id) const { return SaleReturnStore::receiptPath(shop, id); }
    // The path uses the fixture's shop whatever the sale's own storeId says. Tests rely on this to
    // plant a bill of another shop among this shop's receipts.
    void putSale(const Sale& s) { cloud.put(path(s.id), s.toJson()); }
    // A missing document reads as an empty Json value. Where absence itself is the point, the
    // tests call cloud.read and check the optional.
    Json doc(const QString& p) { return cloud.read(p).value_or(Json()); }
    // The shop's root document holds the credit note counters by year and the time since when each
    // product's stock has been shared.
    Json root() { return doc(QStringLiteral("shopSales/") + shop); }
    Json patches() { return doc(QStringLiteral("shopProductPatches/") + shop); }
    // Counts source bills and credit notes together, straight from the backend. After one return
    // of s1 the answer is 2.
    int receiptCount() {
        CloudQueryShape q;
        q.collectionPath = QStringLiteral("shopSales/") + shop + QStringLiteral("/receipts");
        return int(serverQuery(cloud.backend, q).size());
    }
    // Lets exceptions through, so an unexpected refusal fails the test; refusal() is for the cases
    // where one is expected.
    ReturnCommit commit(const ReturnRequest& r) { return cloud.run(store.commit(r, kRights)); }
    QString refusal(const ReturnRequest& r, const StaffPermissionSet& rights = kRights) {
        return refusalOf(cloud, store.commit(r, rights));
    }
    // The raw entry of the return in flight, or nothing once the commit has cleared it.
    std::optional<QString> journal() {
        return cloud.fixture->prefs->getString(SaleReturnStore::journalKey(shop));
    }
    // Plants an entry as an interrupted run would leave it, without going through a commit. A
    // failed ASSERT here leaves this helper but not the calling test.
    void writeJournal(const QString& text) {
        ASSERT_TRUE(
            cloud.run(cloud.fixture->prefs->setString(SaleReturnStore::journalKey(shop), text)));
    }
};

// ---- the request ------------------------------------------------------------------

TEST(ReturnRequestTest, JsonKeepsItsOrderSortsItsMapsAndReadsBackToTheSameFingerprint) {
    // The fingerprint is a hash over the dumped JSON, so key order, sorting and number format are
    // all part of it. A change to any of them gives the same request another fingerprint, and the
    // fingerprint is what the credit note keeps to recognise its request.
    ReturnRequest r = request();
    r.quantities = {{QStringLiteral("l_b"), 1.5}, {QStringLiteral("l_a"), 2}};
    // Given in reverse order on purpose: the list has to come out sorted, so that the order in
    // which staff tick the lines does not change the fingerprint.
    r.restockLineIds = {QStringLiteral("l_b"), QStringLiteral("l_a")};
    // A product with its optional parts filled in, so that the round trip below would show a
    // snapshot field lost on the way.
    Product box = product("box", 4);
    box.packOfId = QStringLiteral("unit");
    box.packQty = 6;
    box.barcodes = {QStringLiteral("885000")};
    box.wholesaleTiers = {{10, 9.5}};
    box.expiresAt = DateTime::utcOf(2027, 1, 2, 3, 4, 5);
    r.stockProducts = {{QStringLiteral("unit"), product("unit", 7.25)},
                       {QStringLiteral("box"), box}};
    r.method = PaymentMethod::promptPay;
    r.paymentReference = QStringLiteral("TX1");
    r.taxDocument = true;

    const Json j = r.toJson();
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // The order is compared as well as the names. A new field belongs in this list at the place
    // where toJson writes it.
    EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                              "storeId",
                                              "saleId",
                                              "actor",
                                              "reason",
                                              "caseId",
                                              "paymentReference",
                                              "quantities",
                                              "restockLineIds",
                                              "stockProducts",
                                              "expectedCents",
                                              "expectedVatCents",
                                              "method",
                                              "taxDocument",
                                              "issuerName",
                                              "issuerAddress",
                                              "issuerTaxId",
                                              "issuerBranch",
                                              "buyerName",
                                              "buyerAddress",
                                              "buyerTaxId"}));
    // Quantities are written as doubles, so 2 becomes 2.0; writing it as 2 would change the hash.
    EXPECT_EQ(jsonDump(j["quantities"]), QStringLiteral(R"({"l_a":2.0,"l_b":1.5})"));
    EXPECT_EQ(j["restockLineIds"], parse(R"(["l_a","l_b"])"));
    EXPECT_EQ(j["stockProducts"].begin().key(), "box");
    EXPECT_EQ(j["method"], "promptPay");

    EXPECT_EQ(r.fingerprint(), crypto::sha256Hex(jsonDump(j)));
    EXPECT_EQ(r.fingerprint().size(), 64);
    EXPECT_EQ(r.fingerprint(), r.fingerprint().toLower());
    // Goes through text, as the journal does, and not just through the Json value. An equal
    // fingerprint then covers every field that toJson writes.
    const ReturnRequest back = ReturnRequest::fromJson(jsonParse(jsonDump(j)));
    EXPECT_EQ(back.fingerprint(), r.fingerprint());
    EXPECT_EQ(back.stockProducts.value(QStringLiteral("box")).packQty, 6);
}

// Covers what a stored request must contain to be read back. Anything unreadable has to end in
// FormatError, since other exceptions are not caught here and would fail the test.
TEST(ReturnRequestTest, ReadingNeedsItsTextsAndAKnownMethod) {
    const Json good = request().toJson();
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        bool readable;
    };
    // The case id and the payment reference may be missing, but the other texts removed here may
    // not, even the issuer branch, which request() leaves unset. A quantity must be a number: the
    // text "1" is not converted.
    const Case cases[] = {
        {"as written", [](Json&) {}, true},
        {"no case id or reference", [](Json& j) { j.erase("caseId"), j.erase("paymentReference"); },
         true},
        {"no actor", [](Json& j) { j.erase("actor"); }, false},
        {"no issuer branch", [](Json& j) { j.erase("issuerBranch"); }, false},
        {"unknown method", [](Json& j) { j["method"] = "cheque"; }, false},
        {"no expected refund", [](Json& j) { j.erase("expectedCents"); }, false},
        {"a quantity as text", [](Json& j) { j["quantities"]["l_p_a"] = "1"; }, false},
    };
    for (const Case& c : cases) {
        Json j = good;
        c.change(j);
        bool read = true;
        try {
            ReturnRequest::fromJson(j);
        } catch (const FormatError&) {
            read = false;
        }
        EXPECT_EQ(read, c.readable) << c.what;
    }
    // Two values that are read loosely instead of refused: a fractional amount loses its fraction,
    // so 971.9 becomes 971, and a flag that is not a real boolean counts as false, even the text
    // "true".
    Json loose = good;
    loose["expectedCents"] = 971.9;
    loose["taxDocument"] = "true";
    const ReturnRequest r = ReturnRequest::fromJson(loose);
    EXPECT_EQ(r.expectedCents, 971);
    EXPECT_FALSE(r.taxDocument);
}

// Validation looks at the request and the rights alone, without a bill or a cloud, so it is called
// directly here.
TEST(ReturnRequestTest, ValidationRefusals) {
    const QString rights = QStringLiteral("ต้องมีสิทธิ์จัดการคืนสินค้า คืน/ยกเลิกบิล และปรับสต็อก");
    const QString invalid = QStringLiteral("ข้อมูลการคืนเงินไม่ครบหรือไม่ถูกต้อง");
    const QString reference = QStringLiteral("ระบุเลขอ้างอิงการโอนคืนหรือคืนเงินผ่านผู้ให้บริการ");
    const QString tax = QStringLiteral("ใบลดหนี้ภาษีต้องมีชื่อ ที่อยู่ และเลขผู้เสียภาษีของร้านกับผู้ซื้อครบ");
    // Lacks only the products right: enough for a plain refund, not for a return into stock.
    const StaffPermissionSet noStock{StaffPermission::orders, StaffPermission::voidBill};
    struct Case {
        const char* what;
        std::function<void(ReturnRequest&)> change;
        StaffPermissionSet permissions;
        QString refusal;  // empty: accepted
    };
    // Limits are tested from both sides where it matters: a reason of 500 characters passes and
    // one of 501 does not. VAT of 972 fails because it is one satang above the refund of 971. Ids
    // and store ids must match as a whole, so a trailing line break is refused too.
    const Case cases[] = {
        {"cash return", [](ReturnRequest&) {}, noStock, {}},
        {"restock without the stock right",
         [](ReturnRequest& r) { r.restockLineIds = {QStringLiteral("l_p_a")}; }, noStock, rights},
        {"without the void right", [](ReturnRequest&) {}, {StaffPermission::orders}, rights},
        {"store id with the country code",
         [](ReturnRequest& r) { r.storeId = QStringLiteral("66812345678"); }, kRights, invalid},
        {"store id with a trailing line",
         [](ReturnRequest& r) { r.storeId += QStringLiteral("\n"); }, kRights, invalid},
        {"short id", [](ReturnRequest& r) { r.id = QStringLiteral("refund_abc"); }, kRights,
         invalid},
        {"sale id of two segments", [](ReturnRequest& r) { r.saleId = QStringLiteral("s1/x"); },
         kRights, invalid},
        {"blank reason", [](ReturnRequest& r) { r.reason = QStringLiteral("  "); }, kRights,
         invalid},
        {"reason of 501", [](ReturnRequest& r) { r.reason = QString(501, u'ก'); }, kRights,
         invalid},
        {"reason of 500", [](ReturnRequest& r) { r.reason = QString(500, u'ก'); }, kRights, {}},
        {"VAT above the refund", [](ReturnRequest& r) { r.expectedVatCents = 972; }, kRights,
         invalid},
        {"negative refund", [](ReturnRequest& r) { r.expectedCents = -1; }, kRights, invalid},
        {"blank actor", [](ReturnRequest& r) { r.actor = QStringLiteral(" "); }, kRights, invalid},
        {"address of 1001", [](ReturnRequest& r) { r.buyerAddress = QString(1001, u'x'); }, kRights,
         invalid},
        {"custom method", [](ReturnRequest& r) { r.method = PaymentMethod::custom; }, kRights,
         invalid},
        {"a quantity that is not a number",
         [](ReturnRequest& r) { r.quantities[QStringLiteral("l_p_a")] = qQNaN(); }, kRights,
         invalid},
        {"a snapshot stock that is not a number",
         [](ReturnRequest& r) {
             // Snapshot stock becomes the base of the shared quantity, so an infinite value has to
             // be stopped before it can reach the cloud.
             r.stockProducts = {{QStringLiteral("p"), product("p", qInf())}};
         },
         kRights, invalid},
        {"transfer without a reference",
         [](ReturnRequest& r) { r.method = PaymentMethod::promptPay; }, kRights, reference},
        {"card with a reference",
         [](ReturnRequest& r) {
             // Money sent back by a channel other than cash needs a trace; with a reference the
             // card refund passes.
             r.method = PaymentMethod::card;
             r.paymentReference = QStringLiteral("RF-9");
         },
         kRights,
         {}},
        {"full tax credit note", taxDocument, kRights, {}},
        {"tax id of 12 digits",
         [&](ReturnRequest& r) {
             taxDocument(r);
             // Cuts the id from 13 digits to 12 and leaves the rest of the tax data complete.
             r.buyerTaxId.chop(1);
         },
         kRights, tax},
        {"no buyer address",
         [&](ReturnRequest& r) {
             taxDocument(r);
             r.buyerAddress.clear();
         },
         kRights, tax},
    };
    for (const Case& c : cases) {
        // A fresh valid request for each case, so the one change made to it is the only possible
        // cause of the refusal.
        ReturnRequest r = request();
        c.change(r);
        QString got;
        try {
            // Returns nothing when the request is accepted; the message then stays empty and
            // matches the empty refusal of the accepted cases.
            SaleReturnStore::validate(r, c.permissions);
        } catch (const StateError& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.refusal) << c.what;
    }
}

// ---- finding the bill -------------------------------------------------------------

TEST_F(SaleReturnStoreTest, FindsTheOneReturnableBillOfTheShopByItsNumber) {
    // The number is typed by staff, so spaces around it must not matter.
    EXPECT_EQ(cloud.run(store.findOriginal(shop, QStringLiteral(" R-s1 "))).id,
              QStringLiteral("s1"));

    Sale voided = sale(QStringLiteral("s2"), {line(QStringLiteral("p_a"), 1)});
    voided.status = SaleStatus::voided;
    // An attached returnInfo, even an empty one, is what marks a sale as a credit note; a credit
    // note cannot itself be returned.
    Sale credit = sale(QStringLiteral("s3"), {line(QStringLiteral("p_a"), -1)});
    credit.returnInfo = std::make_shared<SaleReturnInfo>();
    // Stored under this shop's receipts but carrying another shop's id. The search finds it, so
    // the answer is "not returnable" and not "not found".
    Sale foreign =
        sale(QStringLiteral("s4"), {line(QStringLiteral("p_a"), 1)}, QStringLiteral("0898765432"));
    Sale twin = sale(QStringLiteral("s5"), {line(QStringLiteral("p_a"), 1)});
    twin.receiptNo = QStringLiteral("R-s1");
    for (const Sale& s : {voided, credit, foreign}) putSale(s);
    const QString notReturnable = QStringLiteral("บิลนี้คืนสินค้าไม่ได้");
    const QString notFound = QStringLiteral("ไม่พบบิล หรือเลขบิลซ้ำ กรุณาตรวจสอบประวัติขาย");
    EXPECT_EQ(refusalOf(cloud, store.findOriginal(shop, QStringLiteral("R-s2"))), notReturnable);
    EXPECT_EQ(refusalOf(cloud, store.findOriginal(shop, QStringLiteral("R-s3"))), notReturnable);
    EXPECT_EQ(refusalOf(cloud, store.findOriginal(shop, QStringLiteral("R-s4"))), notReturnable);
    EXPECT_EQ(refusalOf(cloud, store.findOriginal(shop, QStringLiteral("R-none"))), notFound);
    // Added last because it makes R-s1 ambiguous. Two bills with one number get the same answer as
    // none, since picking either could refund the wrong sale.
    putSale(twin);
    EXPECT_EQ(refusalOf(cloud, store.findOriginal(shop, QStringLiteral("R-s1"))), notFound);
}

// ---- the commit --------------------------------------------------------------------

TEST_F(SaleReturnStoreTest, ACommitIssuesTheCreditNoteRaisesTheSourceAndClearsTheJournal) {
    // Follows a single return without restocking through everything it writes: the note, the
    // source bill, the counter and the journal.
    const ReturnRequest r = request();
    const ReturnCommit c = commit(r);
    EXPECT_FALSE(journal());

    const Sale& note = c.creditNote;
    EXPECT_EQ(note.id, r.id);
    EXPECT_EQ(note.receiptNo, QStringLiteral("CN2026-000001"));
    EXPECT_EQ(note.soldBy, QStringLiteral("owner"));
    EXPECT_EQ(note.createdAt, cloud.fixture->time.nowUtc());
    // Credit notes carry negative money: 971 satang refunded is a total of -9.71, and the payment
    // below has the same sign.
    EXPECT_DOUBLE_EQ(note.total, -9.71);
    EXPECT_DOUBLE_EQ(note.subtotal, -9.71);
    EXPECT_DOUBLE_EQ(note.vatAmount, 0);
    ASSERT_EQ(note.payments.size(), 1);
    EXPECT_EQ(note.payments[0], (PaymentSplit{PaymentMethod::cash, -9.71, std::nullopt, {}}));
    EXPECT_EQ(note.memberName, QStringLiteral("สมชาย"));
    EXPECT_TRUE(note.cloudSynced && note.stockApplied && !note.receiptPrinted);
    ASSERT_TRUE(note.returnInfo);
    EXPECT_EQ(note.returnInfo->sourceReceiptNo, QStringLiteral("R-s1"));
    EXPECT_EQ(note.returnInfo->reason, QStringLiteral("สินค้าชำรุด"));
    EXPECT_EQ(note.returnInfo->requestHash, r.fingerprint());
    // The source net is the bill's 34.00 after discount, while creditNetCents is positive although
    // the note's total is negative.
    EXPECT_EQ(note.returnInfo->originalNetCents, 3400);
    EXPECT_EQ(note.returnInfo->creditNetCents, 971);

    // managedStockQuantities exists in the cloud document but not in the note's own JSON, so it is
    // checked and taken out before the comparison. It is empty because nothing was restocked.
    Json stored = doc(path(r.id));
    EXPECT_EQ(stored["managedStockQuantities"], Json::object());
    stored.erase("managedStockQuantities");
    // The cloud keeps no key order.
    EXPECT_TRUE(platform::sameIgnoringKeyOrder(stored, note.toJson())) << stored.dump();
    const Json source = doc(path(QStringLiteral("s1")));
    EXPECT_EQ(source["returnedQuantities"], parse(R"({"l_p_a":1.0})"));
    EXPECT_EQ(source["refundDocumentIds"], parse(R"(["refund_0123456789abcdef"])"));
    // The returned copy of the bill already lists the note, so the caller need not read the bill
    // again.
    EXPECT_EQ(c.original.refundDocumentIds, QStringList{r.id});
    EXPECT_EQ(root()["creditNoteCounters"], parse(R"({"2026":1})"));
    // A return without restocking must not create the product patch document.
    EXPECT_FALSE(cloud.read(QStringLiteral("shopProductPatches/") + shop));

    // The next return of the bill counts the first one.
    const ReturnCommit next = commit(request("refund_0123456789abcdeg", {{"l_p_a", 2}}, 1943));
    // The two units left of A cost 2914 - 971 = 1943, so line A is refunded exactly, with no
    // satang lost to rounding.
    EXPECT_EQ(next.creditNote.receiptNo, QStringLiteral("CN2026-000002"));
    EXPECT_EQ(next.creditNote.returnInfo->previousCreditNetCents, 971);
    EXPECT_EQ(doc(path(QStringLiteral("s1")))["returnedQuantities"], parse(R"({"l_p_a":3.0})"));
}

// Quantities sit in a sorted map, so a note built by walking that map would list l_p_b first. The
// lines must follow the bill instead, in the returned note and in the stored one.
TEST_F(SaleReturnStoreTest, ACreditNoteListsItsLinesInTheBillsOrder) {
    // Line ids that sort the other way round from the bill.
    putSale(sale(QStringLiteral("s2"),
                 {line(QStringLiteral("p_z"), 1, 10), line(QStringLiteral("p_b"), 1, 5)}));
    // The bill has no discount, so the refund is the plain 10.00 + 5.00 = 1500 satang.
    ReturnRequest r = request("refund_0123456789abcdef", {{"l_p_b", 1}, {"l_p_z", 1}}, 1500);
    r.saleId = QStringLiteral("s2");
    const ReturnCommit c = commit(r);
    ASSERT_EQ(c.creditNote.lines.size(), 2);
    EXPECT_EQ(c.creditNote.lines[0].lineId, QStringLiteral("l_p_z"));
    EXPECT_EQ(c.creditNote.lines[1].lineId, QStringLiteral("l_p_b"));
    EXPECT_EQ(Sale::fromJson(doc(path(r.id))).lines[0].lineId, QStringLiteral("l_p_z"));
}

TEST_F(SaleReturnStoreTest, CreditNoteNumbersCountByShopYear) {
    // Both instants are 31 December in UTC, but the shop's new year falls between them. The year
    // in the number has to come from shop time, or the second note would still be numbered in
    // 2026.
    cloud.fixture->time.setNow(DateTime::utcOf(2026, 12, 31, 16, 59, 59));
    EXPECT_EQ(commit(request()).creditNote.receiptNo, QStringLiteral("CN2026-000001"));
    cloud.fixture->time.setNow(DateTime::utcOf(2026, 12, 31, 18, 0, 0));
    EXPECT_EQ(commit(request("refund_0123456789abcdeg", {{"l_p_b", 1}}, 486)).creditNote.receiptNo,
              QStringLiteral("CN2027-000001"));
    Json counters = root()["creditNoteCounters"];
    // Each year has its own counter starting at 1, and opening a new year leaves the old one as it
    // was.
    EXPECT_EQ(counters, parse(R"({"2026":1,"2027":1})"));

    // A counter beyond six digits keeps them all.
    counters["2027"] = 1234567;
    cloud.put(QStringLiteral("shopSales/") + shop, Json{{"creditNoteCounters", counters}});
    // Six digits are a minimum width, not a limit: 1234567 + 1 is written in full. The amount is
    // 972 because one unit of A was already returned for 971.
    EXPECT_EQ(commit(request("refund_0123456789abcdeh", {{"l_p_a", 1}}, 972)).creditNote.receiptNo,
              QStringLiteral("CN2027-1234568"));
}

// The case that the journal exists for: the cloud has committed but the till does not know it.
// Retrying the kept request must return the same note without a second refund or a new number.
TEST_F(SaleReturnStoreTest, ARetryAfterALostAnswerFindsItsOwnCreditNoteAndWritesNothing) {
    SaleReturnStore lossy(cloud.ctx(), std::make_shared<LostAnswerDatabase>(
                                           std::make_shared<CloudReturnDatabase>(cloud.ctx())));
    const ReturnRequest r = request();
    EXPECT_THROW(cloud.run(lossy.commit(r, kRights)), CloudError);
    // The entry outlives the failed commit and is read back from the preferences; its equal
    // fingerprint is what ties the retry to the stored note.
    const std::optional<ReturnRequest> kept = cloud.run(lossy.pending(shop));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->fingerprint(), r.fingerprint());
    // Taken after the lost commit, so the count already includes the note, and the root document
    // holds the counter at 1. Neither may move during the retry.
    const int receipts = receiptCount();
    const Json before = root();

    const ReturnCommit again = cloud.run(lossy.commit(*kept, kRights));
    EXPECT_EQ(again.creditNote.receiptNo, QStringLiteral("CN2026-000001"));
    EXPECT_EQ(again.original.refundDocumentIds, QStringList{r.id});
    EXPECT_EQ(receiptCount(), receipts);
    EXPECT_EQ(root(), before);
    EXPECT_FALSE(journal());
}

TEST_F(SaleReturnStoreTest, TheJournalHoldsOneReturnInFlightPerShop) {
    const ReturnRequest first = request();
    // Only the journal knows of this return and the cloud has no note of it, as after a stop
    // between the two steps.
    writeJournal(jsonDump(first.toJson()));
    EXPECT_EQ(refusal(request("refund_0123456789abcdeg", {{"l_p_b", 1}}, 486)), kInFlight);
    // Still just the source bill: the second request was turned away before it wrote anything.
    EXPECT_EQ(receiptCount(), 1);
    // The entry belongs to this very request, so it does not block it, and the commit then clears
    // it.
    EXPECT_EQ(commit(first).creditNote.receiptNo, QStringLiteral("CN2026-000001"));
    EXPECT_FALSE(journal());

    // A journal that cannot be written stops the return before the cloud.
    cloud.fixture->prefs->faults().refuseWrites(QLatin1String(SaleReturnStore::kJournalPrefix));
    // Without an entry a lost answer could not be followed up, so the return must stop here. The
    // count below stays at 2, the bill and the first note.
    EXPECT_EQ(refusal(request("refund_0123456789abcdeg", {{"l_p_b", 1}}, 486)),
              QStringLiteral("บันทึกรายการรอตรวจสอบไม่ได้ กรุณาลองใหม่"));
    EXPECT_EQ(receiptCount(), 2);
}

// Validation comes before the journal. A request refused there leaves no entry, so staff can
// correct it and try again at once; compare the refusals in the next test, which do leave one.
TEST_F(SaleReturnStoreTest, ARefusedRequestWritesNothingAnywhere) {
    ReturnRequest r = request();
    r.method = PaymentMethod::promptPay;
    // Blank characters do not count as a reference.
    r.paymentReference = QStringLiteral("   ");
    EXPECT_EQ(refusal(r), QStringLiteral("ระบุเลขอ้างอิงการโอนคืนหรือคืนเงินผ่านผู้ให้บริการ"));
    EXPECT_FALSE(journal());
    EXPECT_EQ(receiptCount(), 1);
    EXPECT_FALSE(cloud.read(QStringLiteral("shopSales/") + shop));
}

// These requests pass validation and fail only against the stored bill or stock. The checks run
// inside the transaction, so a refusal must leave the bill, the counter and the receipts as they
// were.
TEST_F(SaleReturnStoreTest, TransactionRefusalsWriteNothingAndKeepTheJournal) {
    struct Case {
        const char* what;
        std::function<void(Sale& source, ReturnRequest&)> change;
        QString refusal;
        // Edits the bill's JSON just before it is stored, to put a value there directly and not
        // through a Sale. By default it changes nothing.
        std::function<void(Json& stored)> raw = [](Json&) {};
    };
    // A correct restock of one unit of A, which the stock cases below spoil in one respect each.
    const auto restockA = [](ReturnRequest& r) {
        r.restockLineIds = {QStringLiteral("l_p_a")};
        r.stockProducts = {{QStringLiteral("p_a"), product("p_a", 5)}};
    };
    const Case cases[] = {
        {"source not uploaded", [](Sale& s, ReturnRequest&) { s.id.clear(); },
         QStringLiteral("บิลเดิมยังไม่ซิงก์ กรุณาซิงก์ประวัติขายก่อน")},
        {"source of another shop",
         [](Sale& s, ReturnRequest&) { s.storeId = QStringLiteral("0898765432"); },
         QStringLiteral("บิลไม่ได้อยู่ในร้านนี้")},
        {"100 refund documents",
         [](Sale& s, ReturnRequest&) {
             // Fills the bill up to the limit, so this return would be document 101.
             for (int i = 0; i < 100; ++i) s.refundDocumentIds.append(QString::number(i));
         },
         QStringLiteral("บิลนี้มีเอกสารคืนครบ 100 รายการแล้ว")},
        {"another expected refund", [](Sale&, ReturnRequest& r) { r.expectedCents = 972; },
         kChanged},
        {"the quote's own refusal",
         [](Sale&, ReturnRequest& r) { r.quantities[QStringLiteral("l_p_a")] = 4; },
         QStringLiteral("จำนวนคืนไม่ถูกต้อง หรือเกินจำนวนที่ยังคืนได้")},
        {"a taxed bill without a tax credit note",
         [](Sale& s, ReturnRequest& r) {
             // The VAT share of the refund is 222 * 971 / 3400 = 63 satang. The expected VAT has
             // to be right, or the case would end in the changed-amount refusal before showing the
             // one it is about.
             s.vatAmount = 2.22;
             r.expectedVatCents = 63;
         },
         QStringLiteral("บิลที่มีภาษีต้องออกใบลดหนี้ภาษี")},
        {"another buyer than the tax invoice's",
         [](Sale& s, ReturnRequest& r) {
             // Tax id and address agree with the request apart from spaces around the id; the
             // buyer's name, ก against ข, is the real difference.
             s.setBuyerTaxId(QStringLiteral(" 3100100000001 "));
             s.setBuyerName(QStringLiteral("บริษัท ก"));
             s.setBuyerAddress(QStringLiteral("นนทบุรี"));
             taxDocument(r);
             r.buyerName = QStringLiteral("บริษัท ข");
         },
         QStringLiteral("ผู้ซื้อในใบลดหนี้ต้องตรงกับใบกำกับภาษีเดิม")},
        {"restocking a line not returned",
         [](Sale&, ReturnRequest& r) { r.restockLineIds = {QStringLiteral("l_p_b")}; },
         QStringLiteral("รายการคืนเข้าสต็อกไม่ถูกต้อง")},
        {"restocking a line twice",
         [](Sale&, ReturnRequest& r) {
             // Accepting the same line twice would put its unit back into stock twice.
             r.restockLineIds = {QStringLiteral("l_p_a"), QStringLiteral("l_p_a")};
         },
         QStringLiteral("รายการคืนเข้าสต็อกไม่ถูกต้อง")},
        {"no snapshot of the product",
         [](Sale&, ReturnRequest& r) { r.restockLineIds = {QStringLiteral("l_p_a")}; },
         QStringLiteral("ไม่พบสินค้าในคลัง กรุณาคืนเงินโดยไม่คืนเข้าสต็อก")},
        {"a snapshot of another shop",
         [&](Sale&, ReturnRequest& r) {
             // The request's own shop is right and only the snapshot is foreign, so each snapshot
             // has to be checked by itself.
             restockA(r);
             r.stockProducts[QStringLiteral("p_a")].storeId = QStringLiteral("0898765432");
         },
         QStringLiteral("ข้อมูลสต็อกสินค้าไม่ถูกต้อง")},
        {"a negative pack quantity",
         [&](Sale& s, ReturnRequest& r) {
             // The line is made a pack here, and its pack quantity becomes -1 in the stored JSON.
             // Restocking with that would lower the unit's stock instead of raising it.
             restockA(r);
             editLine(s.lines, 0, [&](CartLine& l) { l.packOfId = QStringLiteral("unit"); });
         },
         QStringLiteral("ข้อมูลแพ็กในบิลเดิมไม่ถูกต้อง"), [](Json& j) { j["lines"][0]["packQty"] = -1; }},
        {"a pack without its unit",
         [&](Sale& s, ReturnRequest& r) {
             // The pack holds 6 units, but restockA supplies a snapshot for p_a alone, so there is
             // nothing to raise the stock of "unit" from.
             restockA(r);
             editLine(s.lines, 0, [&](CartLine& l) { l.packOfId = QStringLiteral("unit"); });
             editLine(s.lines, 0, [&](CartLine& l) { l.packQty = 6; });
         },
         QStringLiteral("ไม่พบสินค้าหน่วยย่อยของแพ็ก")},
    };
    for (const Case& c : cases) {
        // A new cloud and new preferences per case: a refused commit leaves its journal entry
        // behind, and that entry would block the next case.
        CloudEngine engine;
        SaleReturnStore s(engine.ctx(), std::make_shared<CloudReturnDatabase>(engine.ctx()));
        Sale source = sourceSale();
        ReturnRequest r = request();
        c.change(source, r);
        Json stored = source.toJson();
        c.raw(stored);
        // An emptied id stands for a bill that was not uploaded, so nothing is stored for it.
        if (!source.id.isEmpty()) engine.put(SaleReturnStore::receiptPath(shop, "s1"), stored);
        // Read back from the cloud and not taken from the value above, so that the later
        // comparison is between two readings of the same kind.
        const Json before = engine.read(SaleReturnStore::receiptPath(shop, "s1")).value_or(Json());
        EXPECT_EQ(refusalOf(engine, s.commit(r, kRights)), c.refusal) << c.what;
        // No root document means that no credit note number was used up by the refusal.
        EXPECT_FALSE(engine.read(QStringLiteral("shopSales/") + shop)) << c.what;
        EXPECT_FALSE(engine.read(SaleReturnStore::receiptPath(shop, r.id))) << c.what;
        EXPECT_EQ(engine.read(SaleReturnStore::receiptPath(shop, "s1")).value_or(Json()), before)
            << c.what;
        // The entry stays after a refusal in the transaction. It goes when the request is
        // committed or abandoned.
        EXPECT_TRUE(engine.fixture->prefs->getString(SaleReturnStore::journalKey(shop))) << c.what;
    }
}

// The id alone does not make a retry. The changed reason gives another fingerprint, so the store
// must refuse and not hand back the first note as if it answered this request.
TEST_F(SaleReturnStoreTest, ACreditNoteIdOfAnotherRequestIsRefused) {
    const ReturnRequest first = request();
    commit(first);
    ReturnRequest other = request();
    other.reason = QStringLiteral("เปลี่ยนใจ");
    EXPECT_EQ(refusal(other), QStringLiteral("เลขรายการนี้ถูกใช้แล้ว กรุณาตรวจประวัติการคืน"));
}

// ---- shared stock -------------------------------------------------------------------

TEST_F(SaleReturnStoreTest, RestockingMakesTheProductSharedFromTheLedgerQuantity) {
    // A patch not shared yet: its fields stay, its stock is not the shared one.
    cloud.put(QStringLiteral("shopProductPatches/") + shop,
              parse(R"({"patches":{"p_a":{"storeId":"0812345678","price":12.0,"stock":99.0},)"
                    R"("p_z":{"storeId":"0812345678","stock":1.0}}})"));
    // The first restock of a product moves its stock into the cloud. The base is the device's 7
    // from the snapshot, not the 99 in the patch, which was not yet shared, so the result is 7 + 1
    // = 8.
    ReturnRequest r = request();
    r.restockLineIds = {QStringLiteral("l_p_a")};
    r.stockProducts = {{QStringLiteral("p_a"), product("p_a", 7)}};
    // Read before the commit, because the commit stamps the product with the time at which sharing
    // began.
    const QString now = cloud.fixture->time.nowUtc().toIso();
    const ReturnCommit c = commit(r);

    const Json patch = patches()["patches"]["p_a"];
    EXPECT_EQ(patch["stock"], 8.0);
    EXPECT_EQ(patch["stockManaged"], true);
    EXPECT_EQ(patch["stockManagedSince"], now.toStdString());
    EXPECT_EQ(patch["name"], "p_a");  // the snapshot's fields
    EXPECT_EQ(patch["price"], 12.0);  // overlaid with the patch's
    EXPECT_TRUE(platform::sameIgnoringKeyOrder(patches()["patches"]["p_z"],
                                               parse(R"({"storeId":"0812345678","stock":1.0})")));
    EXPECT_EQ(patches()["schema"], "product_patches_v1");
    // The shop's root document repeats the start of sharing for each product, and the two times
    // must be equal.
    EXPECT_EQ(root()["stockManagedSince"], Json({{"p_a", now.toStdString()}}));
    // The note records how far it moved the shared stock, here up by one.
    EXPECT_EQ(doc(path(r.id))["managedStockQuantities"], parse(R"({"p_a":1.0})"));
    // The same fields as in the cloud, whose merge keeps its own key order.
    EXPECT_EQ(CloudMap::fromJson(c.patches.value(QStringLiteral("p_a"))),
              CloudMap::fromJson(patch));

    // Once shared, the cloud's quantity counts, not the device's.
    cloud.advance(60000);
    // The device now claims 100, which must be ignored: the shared 8 plus 1 gives 9. The start of
    // sharing keeps its first value although a minute has passed.
    ReturnRequest more = request("refund_0123456789abcdeg", {{"l_p_a", 1}}, 972);
    more.restockLineIds = {QStringLiteral("l_p_a")};
    more.stockProducts = {{QStringLiteral("p_a"), product("p_a", 100)}};
    commit(more);
    EXPECT_EQ(patches()["patches"]["p_a"]["stock"], 9.0);
    EXPECT_EQ(patches()["patches"]["p_a"]["stockManagedSince"], now.toStdString());
}

// A pack counts in two stocks. Returning 2 boxes of 6 takes box from 1 to 3 and unit from 10 to 10
// + 2 * 6 = 22, and the note records both movements.
TEST_F(SaleReturnStoreTest, APackLineRestocksItsUnitsBesidesThePack) {
    Sale packs = sale(QStringLiteral("s1"), {line(QStringLiteral("box"), 3, 60)});
    editLine(packs.lines, 0, [&](CartLine& l) { l.packOfId = QStringLiteral("unit"); });
    editLine(packs.lines, 0, [&](CartLine& l) { l.packQty = 6; });
    // Replaces the bill that SetUp stored under s1.
    putSale(packs);
    ReturnRequest r = request("refund_0123456789abcdef", {{"l_box", 2}}, 12000);
    r.restockLineIds = {QStringLiteral("l_box")};
    r.stockProducts = {{QStringLiteral("box"), product("box", 1)},
                       {QStringLiteral("unit"), product("unit", 10)}};
    commit(r);
    EXPECT_EQ(patches()["patches"]["box"]["stock"], 3.0);
    EXPECT_EQ(patches()["patches"]["unit"]["stock"], 22.0);
    EXPECT_EQ(doc(path(r.id))["managedStockQuantities"], parse(R"({"box":2.0,"unit":12.0})"));
}

// The request and its snapshot belong to this shop; the stored patch does not. The cloud's side is
// checked as well, so that stock of another shop is not overwritten.
TEST_F(SaleReturnStoreTest, APatchOfAnotherShopIsRefused) {
    cloud.put(QStringLiteral("shopProductPatches/") + shop,
              parse(R"({"patches":{"p_a":{"storeId":"0898765432","stock":3}}})"));
    ReturnRequest r = request();
    r.restockLineIds = {QStringLiteral("l_p_a")};
    r.stockProducts = {{QStringLiteral("p_a"), product("p_a", 7)}};
    EXPECT_EQ(refusal(r), QStringLiteral("ข้อมูลคลังไม่ได้อยู่ในร้านนี้"));
}

// After a return restocks p_a, uploads of later sales move the shared stock once.
TEST_F(SaleReturnStoreTest, UploadsAfterARestockMoveSharedStockByTheDifference) {
    // Starts from a shared stock of 7 + 1 = 8, which the uploads below then move.
    ReturnRequest r = request();
    r.restockLineIds = {QStringLiteral("l_p_a")};
    r.stockProducts = {{QStringLiteral("p_a"), product("p_a", 7)}};
    commit(r);
    // Reads the cloud at each call, so every check sees the result of the latest upload.
    const auto stock = [&] { return patches()["patches"]["p_a"]["stock"].get<double>(); };
    ASSERT_EQ(stock(), 8);

    cloud.advance(60000);
    // Made a minute after sharing began, so this sale has to count against the shared stock.
    Sale later = sale(QStringLiteral("s2"), {line(QStringLiteral("p_a"), 2)}, shop,
                      cloud.fixture->time.now());
    // Uploaded twice, as after a repeated sync. The first upload takes 2 off and records -2 on the
    // bill; the second finds that movement already recorded and changes nothing, so 8 becomes 6
    // and not 4.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(cloud.run(SaleCloudSync::pushManyIds(cloud.ctx(), {later})).writtenIds.size(), 1);
    EXPECT_EQ(stock(), 6);
    EXPECT_EQ(doc(path(QStringLiteral("s2")))["managedStockQuantities"], parse(R"({"p_a":-2.0})"));

    // Voiding brings the bill's movement from -2 to 0, and the difference of +2 returns the stock
    // to 8.
    later.status = SaleStatus::voided;
    cloud.run(SaleCloudSync::pushManyIds(cloud.ctx(), {later}));
    EXPECT_EQ(stock(), 8);
    EXPECT_EQ(doc(path(QStringLiteral("s2")))["managedStockQuantities"], parse(R"({"p_a":0.0})"));

    // The returned bill: an unchanged copy uploads, an edited one is left out.
    Sale device = sourceSale();
    // The device's copy knows nothing of the return, yet it uploads because its content is
    // unchanged. Its 3 sold units do not touch the shared stock either, which is still 8 at the
    // end.
    EXPECT_EQ(cloud.run(SaleCloudSync::pushManyIds(cloud.ctx(), {device})).writtenIds.size(), 1);
    // Changing a quantity on a bill with returns would undermine the refunds already worked out
    // from it, so the upload is reported as blocked and not written.
    editLine(device.lines, 0, [&](CartLine& l) { l.qty = 2; });
    const SaleCloudPushResult edited = cloud.run(SaleCloudSync::pushManyIds(cloud.ctx(), {device}));
    EXPECT_TRUE(edited.writtenIds.isEmpty());
    ASSERT_EQ(edited.blocked.size(), 1);
    EXPECT_EQ(edited.blocked[0].message,
              QStringLiteral("บิลนี้มีการคืนสินค้าแล้ว กรุณาโหลดประวัติล่าสุด ห้ามแก้ไขหรือยกเลิก"));
    EXPECT_EQ(stock(), 8);
}

// ---- two tills ------------------------------------------------------------------------

TEST_F(SaleReturnStoreTest, TwoTillsReturningTheSameLineAtOnceCommitOnlyOne) {
    // A second engine over the same backend, so both tills see one cloud while each has its own
    // store.
    CloudEngine second(cloud.backend, cloud.fixture.get());
    SaleReturnStore other(second.ctx(), std::make_shared<CloudReturnDatabase>(second.ctx()));
    // Starts both commits before either can finish, then moves the two engines forward in turns of
    // 10 ms. The limit of 5000 rounds turns a commit that hangs into a failed check instead of an
    // endless loop.
    const auto both = [&](QCoro::Task<ReturnCommit> a, QCoro::Task<ReturnCommit> b) {
        auto pa = start(std::move(a));
        auto pb = start(std::move(b));
        for (int i = 0; i < 5000 && !(pa->done && pb->done); ++i) {
            cloud.advance(10);
            second.advance(10);
        }
        EXPECT_TRUE(pa->done && pb->done);
        return std::pair(pa, pb);
    };
    // This till's commit waits, so the other one commits between its reads and its commit.
    const quint64 slow =
        cloud.db->injectLatency(QStringLiteral("shopSales"), CloudOp::Transaction, 200);
    // Three units were sold, so both returns would fit by quantity. The price settles it: once the
    // other till has its unit for 971, the next one costs 972, and this request for 971 is
    // refused.
    const ReturnRequest mine = request("refund_0123456789abcdef", {{"l_p_a", 1}}, 971);
    const auto [a, b] =
        both(store.commit(mine, kRights),
             other.commit(request("refund_0123456789abcdeg", {{"l_p_a", 1}}, 971), kRights));
    ASSERT_FALSE(b->error);
    EXPECT_EQ(b->value->creditNote.receiptNo, QStringLiteral("CN2026-000001"));
    ASSERT_TRUE(a->error);
    EXPECT_EQ(errorOf(a->error), kChanged);

    // No credit note of the refused one exists: its entry can go, and other
    // lines commit with the next numbers.
    cloud.run(store.abandonPending(mine));
    EXPECT_FALSE(journal());
    // Different lines do not disturb each other's price: B stays at 486 whatever happens to A.
    // Both succeed, and the delayed till takes the later number instead of using one twice.
    const auto [c, d] =
        both(store.commit(request("refund_0123456789abcdeh", {{"l_p_b", 1}}, 486), kRights),
             other.commit(request("refund_0123456789abcdei", {{"l_p_a", 2}}, 1943), kRights));
    ASSERT_FALSE(c->error);
    ASSERT_FALSE(d->error);
    EXPECT_EQ(d->value->creditNote.receiptNo, QStringLiteral("CN2026-000002"));
    EXPECT_EQ(c->value->creditNote.receiptNo, QStringLiteral("CN2026-000003"));
    cloud.db->removeFault(slow);
    // The bill is now returned in full, and the refunds 971 + 1943 + 486 add up to its net of
    // 3400.
    EXPECT_EQ(doc(path(QStringLiteral("s1")))["returnedQuantities"],
              parse(R"({"l_p_a":3.0,"l_p_b":1.0})"));
}

// ---- abandon and damaged journals ----------------------------------------------------------

TEST_F(SaleReturnStoreTest, AnEntryIsAbandonedOnlyWhileNoCreditNoteExists) {
    const ReturnRequest r = request();
    const ReturnRequest other = request("refund_0123456789abcdeg", {{"l_p_b", 1}}, 486);
    writeJournal(jsonDump(r.toJson()));
    // Asking for a request that is not the one in the journal does nothing and raises no error.
    cloud.run(store.abandonPending(other));
    EXPECT_TRUE(journal());  // another request's entry stays
    // The cloud holds no note with this id, so there is nothing to recover and the entry may go.
    cloud.run(store.abandonPending(r));
    EXPECT_FALSE(journal());

    SaleReturnStore lossy(cloud.ctx(), std::make_shared<LostAnswerDatabase>(
                                           std::make_shared<CloudReturnDatabase>(cloud.ctx())));
    EXPECT_THROW(cloud.run(lossy.commit(r, kRights)), CloudError);
    // Now the note exists although the till never got the answer. Dropping the entry would lose
    // the way back to it, so the store refuses and points staff to a retry.
    EXPECT_EQ(refusalOf(cloud, store.abandonPending(r)),
              QStringLiteral("รายการบันทึกแล้ว กรุณาตรวจสอบรายการเดิมเพื่อรับใบลดหนี้"));
    EXPECT_TRUE(journal());
}

TEST_F(SaleReturnStoreTest, ADamagedJournalIsKeptAsideAndReturnsGoOn) {
    const QString key = SaleReturnStore::journalKey(shop);
    // JSON cut off in the middle, as from a write that did not finish.
    writeJournal(QStringLiteral("{\"id\":\"refund_half"));
    // Taken before the journal is read, because the time becomes part of the key under which the
    // damaged text is kept.
    const qint64 ms = cloud.fixture->time.nowUtc().millis();
    // Unreadable text counts as no pending return; throwing here would block all returns of the
    // shop.
    EXPECT_FALSE(cloud.run(store.pending(shop)));
    const QString side = key + QStringLiteral("_damaged_") + QString::number(ms);
    EXPECT_EQ(cloud.fixture->prefs->getString(side), QStringLiteral("{\"id\":\"refund_half"));
    EXPECT_FALSE(journal());
    // The entry was moved by the first reading, so this one finds nothing and the log count below
    // stays at 1.
    EXPECT_FALSE(cloud.run(store.pending(shop)));
    EXPECT_EQ(log.count(QStringLiteral("sale return journal")), 1);

    // A later return uses the normal key and must leave the damaged copy as it is.
    commit(request());
    EXPECT_EQ(cloud.fixture->prefs->getString(side), QStringLiteral("{\"id\":\"refund_half"));
}

// ---- where returns are refused ------------------------------------------------------------

// Device-only and demo shops return on the device: sale_return_device_test.cpp.
TEST_F(SaleReturnStoreTest, UnstartedCloudsAreRefused) {
    EngineFixture bare;
    // Built on a context for which no cloud engine was set up, so each operation has to refuse by
    // itself.
    CloudReturnDatabase none(*bare.ctx);
    const QString notStarted = QStringLiteral("เชื่อมต่อคลาวด์ก่อนบันทึกการคืนเงิน");
    // Takes any task type, because the three operations return different results. An empty text
    // means that the task was not refused.
    const auto message = [&](auto task) {
        try {
            bare.run(std::move(task));
        } catch (const StateError& e) {
            return e.message();
        }
        return QString();
    };
    EXPECT_EQ(message(none.findReceipt(shop, QStringLiteral("R-s1"))), notStarted);
    EXPECT_EQ(message(none.get(path(QStringLiteral("s1")))), notStarted);
    // The body would succeed if it were run, so a refusal can only come from the database itself.
    EXPECT_EQ(message(none.transaction([](ReturnTransaction&) -> QCoro::Task<ReturnCommit> {
                  co_return ReturnCommit{};
              })),
              notStarted);
}

}  // namespace
