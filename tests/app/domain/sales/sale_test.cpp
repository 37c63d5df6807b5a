/*
 * Pins how a sale is written to and read from JSON, when two sales count as equal, how its rarely
 * set fields are shared between copies, and the rules for tax filing, refunds and bill editing.
 * Nearly every test starts from the same small cash sale, changes a field or two and checks the
 * result, so a change to that base sale reaches most expectations. The JSON tests compare key
 * order and text as well as values, because a sale read back must encode to the same text. The
 * rare-field tests take copies between writes to show that a write to one sale does not reach
 * another.
 */
#include "app/domain/models/sale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/json/json.h"
#include "tests/support/sale_lines_edit.h"

using namespace korvanta;
using namespace korvanta::platform;

namespace {

// The line id is the product id with "l_" in front, so product p_1 gives l_p_1. The tests that key
// returned quantities or restocked lines by line id rely on this.
CartLine line(const QString& productId, double unitPrice, double qty = 1, bool vatExempt = false) {
    CartLine l;
    l.lineId = QStringLiteral("l_") + productId;
    l.productId = productId;
    l.name = productId;
    l.unitPrice = unitPrice;
    l.qty = qty;
    l.vatExempt = vatExempt;
    return l;
}

// The figures agree with each other: one line of 2 at 50 gives 100, paid in full in cash. The
// receipt number differs from the id, so a fallback from one to the other can be seen, and the 123
// ms show whether the written time keeps its milliseconds.
Sale tillSale() {
    Sale s;
    s.id = QStringLiteral("sale-1");
    s.receiptNo = QStringLiteral("261214010001");
    s.storeId = QStringLiteral("0812345678");
    s.soldBy = QStringLiteral("แอน");
    s.createdAt = DateTime::local(2026, 12, 14, 10, 5, 7, 123);
    s.lines = {line(QStringLiteral("p_1"), 50, 2)};
    s.subtotal = 100;
    s.total = 100;
    s.payments = {PaymentSplit{PaymentMethod::cash, 100, std::nullopt, std::nullopt}};
    return s;
}

// Two values are of the wrong kind on purpose: creditNetCents has a fraction and taxDocument is a
// string. The caseId key is left out to show its default.
Json returnInfoJson() {
    return jsonParse(QStringLiteral(R"({
        "sourceSaleId":"sale-0","sourceReceiptNo":"261213010007","sourceDate":"2026-12-13T09:00:00.000",
        "reason":"ชำรุด","requestHash":"h1","originalNetCents":9346,"previousCreditNetCents":0,
        "creditNetCents":4673.9,"taxDocument":"yes","issuerName":"ร้าน","issuerAddress":"กทม",
        "issuerTaxId":"0105555555555","issuerBranch":"00000","restockLineIds":["l_a"]})"));
}

// Gives the keys in the order the object iterates them. The expected lists are not alphabetical,
// so the tests hold only while Json keeps insertion order.
std::vector<std::string> keysOf(const Json& m) {
    std::vector<std::string> out;
    for (auto it = m.begin(); it != m.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace

// These 27 keys are written for every sale, set or not. The next test skips exactly that many, so
// a key added here moves its offset too.
TEST(SaleJson, MinimalTillSaleWritesTheFixedKeyOrder) {
    const Json j = tillSale().toJson();
    const std::vector<std::string> expected = {"id",
                                               "storeId",
                                               "soldBy",
                                               "createdAt",
                                               "lines",
                                               "subtotal",
                                               "discount",
                                               "vatAmount",
                                               "total",
                                               "payments",
                                               "change",
                                               "receiptNo",
                                               "memberId",
                                               "memberPhone",
                                               "memberName",
                                               "memberPointsEarned",
                                               "memberPointsBalance",
                                               "status",
                                               "cancelReason",
                                               "cancelledAt",
                                               "buyerName",
                                               "buyerTaxId",
                                               "buyerAddress",
                                               "buyerPhone",
                                               "cloudSynced",
                                               "stockApplied",
                                               "receiptPrinted"};
    EXPECT_EQ(keysOf(j), expected);
    const QString text = jsonDump(j);
    // The closing quote right after the milliseconds shows that a local time is written without a
    // zone suffix.
    EXPECT_TRUE(text.contains(QStringLiteral(R"("createdAt":"2026-12-14T10:05:07.123")")));
    // A whole amount is still written as a double, 100.0 and not 100.
    EXPECT_TRUE(text.contains(QStringLiteral(R"("total":100.0,)")));
    // An unset field among the fixed keys is written as null. The optional keys of the next test
    // are left out instead.
    EXPECT_TRUE(text.contains(QStringLiteral(R"("memberId":null,)")));
    EXPECT_TRUE(text.contains(QStringLiteral(R"("status":"active")")));
    EXPECT_TRUE(text.contains(QStringLiteral(R"("label":null)")));
}

// Sets fields in no particular care for order; the keys must still come out in the fixed order
// below, after the 27 that are always there.
TEST(SaleJson, OptionalKeysFollowInTableOrderAndRoundTrip) {
    Sale s = tillSale();
    s.memberId = QStringLiteral("m_1");
    s.memberPointsEarned = 3;
    s.printPromptPayQr = false;
    s.merchantReceiptQrs = {QStringLiteral("qr")};
    s.receiptImageQrChannelIds = {QStringLiteral("ch1")};
    s.setCourierId(QStringLiteral("cr_1"));
    s.setDeliveryCommission(12);
    s.setIssuedCouponCode(QStringLiteral("AB12"));
    s.setIssuedCouponExpiresAt(DateTime::local(2027, 1, 14));
    s.setRedeemedCouponCode(QStringLiteral("ZZ"));
    // The return details go through their own reader first, so the odd values in the sample are
    // already normalised when the sale is encoded.
    s.returnInfo =
        std::make_shared<const SaleReturnInfo>(SaleReturnInfo::fromJson(returnInfoJson()));
    s.returnedQuantities = {{QStringLiteral("l_p_1"), 1.0}};
    s.refundDocumentIds = {QStringLiteral("cn-1")};

    const Json j = s.toJson();
    auto keys = keysOf(j);
    // Skips the 27 fixed keys; what is left is only the optional ones.
    const std::vector<std::string> tail(keys.begin() + 27, keys.end());
    const std::vector<std::string> expected = {"printPromptPayQr",
                                               "merchantReceiptQrs",
                                               "receiptImageQrChannelIds",
                                               "courierId",
                                               "deliveryCommission",
                                               "issuedCouponCode",
                                               "issuedCouponExpiresAt",
                                               "redeemedCouponCode",
                                               "returnInfo",
                                               "returnedQuantities",
                                               "refundDocumentIds"};
    EXPECT_EQ(tail, expected);
    // Points and cents must stay JSON integers. For creditNetCents the source was 4673.9, so this
    // also shows that the fraction is gone before writing.
    EXPECT_EQ(j["memberPointsEarned"].type(), Json::value_t::number_integer);
    EXPECT_EQ(j["returnInfo"]["creditNetCents"].type(), Json::value_t::number_integer);

    const Sale back = Sale::fromJson(jsonParse(jsonDump(j)));
    // Re-encoding gives the same text: the sale history compares encodings.
    EXPECT_EQ(jsonDump(back.toJson()), jsonDump(j));
    // False is a real choice here and must come back as false, not as unset.
    EXPECT_EQ(back.printPromptPayQr, std::optional<bool>(false));
    EXPECT_EQ(back.issuedCouponExpiresAt(), s.issuedCouponExpiresAt());
    // The fraction is cut off, not rounded: 4673.9 reads as 4673, where rounding would give 4674.
    EXPECT_EQ(back.returnInfo->creditNetCents, 4673);
    EXPECT_FALSE(back.returnInfo->taxDocument);  // only a boolean true counts
    EXPECT_EQ(back.returnInfo->caseId, QString());
}

// Values that a read forgives: a missing key, an unknown word or a stray list element falls back
// to a default and the sale still loads. The next test holds the values that are refused.
TEST(SaleJson, ReadDefaultsAndLenientValues) {
    Json j = tillSale().toJson();
    // Without a receipt number the sale's id takes its place.
    j.erase("receiptNo");
    // A status word the reader does not know counts as active, so "cancelled" does not void the
    // sale; "voided" further down does.
    j["status"] = "cancelled";
    // An unknown payment method reads as cash, and a payment without a label key has no label.
    j["payments"] = jsonParse(QStringLiteral(R"([{"method":"qr","amount":100}])"));
    j["returnInfo"] = "x";
    // A string that is no date leaves cancelledAt unset. A number in the same place fails the
    // read, as the next test shows.
    j["cancelledAt"] = "not a date";
    // Elements that are not strings are dropped and the rest keep their order: "a", 1, null, "b"
    // gives "a", "b".
    j["receiptImageQrChannelIds"] = jsonParse(QStringLiteral(R"(["a",1,null,"b"])"));
    j["merchantReceiptQrs"] = jsonParse(QStringLiteral(R"(["q",7])"));
    // The writer does not put this key in a sale's JSON; the read must get through with it there.
    j["updatedAt"] = "2026-12-14T10:05:08.000Z";

    const Sale s = Sale::fromJson(j);
    EXPECT_EQ(s.receiptNo, QStringLiteral("sale-1"));
    EXPECT_EQ(s.status, SaleStatus::active);
    EXPECT_EQ(s.payments.at(0).method, PaymentMethod::cash);
    EXPECT_FALSE(s.payments.at(0).label.has_value());
    EXPECT_FALSE(s.returnInfo);
    EXPECT_FALSE(s.cancelledAt().has_value());
    EXPECT_EQ(s.receiptImageQrChannelIds, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(s.merchantReceiptQrs, QStringList({QStringLiteral("q")}));

    j["status"] = "voided";
    // An array in place of the return details does not fail the read either, and the status beside
    // it is still taken.
    j["returnInfo"] = Json::array();
    EXPECT_EQ(Sale::fromJson(j).status, SaleStatus::voided);
    j.erase("status");
    EXPECT_EQ(Sale::fromJson(j).status, SaleStatus::active);
}

// Each case spoils one key of a good sale and the whole read must throw. Several differ only a
// little from a forgiven value: status 1 throws where an unknown word does not, returnInfo throws
// as an object with keys missing but not as a plain string, and refundDocumentIds refuses a number
// where the QR lists drop it.
TEST(SaleJson, WrongTypesFailTheWholeRead) {
    const Json base = tillSale().toJson();
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"status", "1"},
        {"subtotal", R"("15")"},
        {"total", "null"},
        {"id", "5"},
        {"createdAt", R"("yesterday")"},
        {"lines", R"([1])"},
        {"lines", "null"},
        {"payments", R"([{"method":"cash"}])"},
        {"memberId", "12"},
        {"cloudSynced", R"("true")"},
        {"cancelledAt", "5"},
        {"returnedQuantities", R"({"l1":"1"})"},
        {"refundDocumentIds", R"(["cn",2])"},
        {"returnInfo", R"({"sourceSaleId":"x"})"},
    };
    for (const auto& [key, value] : cases) {
        // Starts from the good sale each time, so a throw can only come from this case's key.
        Json j = base;
        j[key] = jsonParse(QString::fromLatin1(value));
        EXPECT_ANY_THROW(Sale::fromJson(j)) << key << "=" << value;
    }
}

// The return details are held by shared pointer and compared by that pointer. Two reads of the
// same JSON make two objects and so unequal sales, while a copyWith result keeps the pointer and
// stays equal.
TEST(SaleEquality, ReturnInfoComparesByIdentity) {
    Json j = tillSale().toJson();
    EXPECT_EQ(Sale::fromJson(j), Sale::fromJson(j));
    j["returnInfo"] = returnInfoJson();
    const Sale a = Sale::fromJson(j);
    EXPECT_NE(a, Sale::fromJson(j));
    EXPECT_EQ(a, a.copyWith({.cloudSynced = false}));
}

// Seller, lines and subtotal take no part in equality, so equal sales may still differ in content.
// Code that must notice such a change cannot rely on == alone.
TEST(SaleEquality, ComparesOnlyTheListedFields) {
    const Sale a = tillSale();
    Sale b = a;
    b.soldBy = QStringLiteral("บี");
    b.lines.clear();
    b.subtotal = 7;
    EXPECT_EQ(a, b);
    // Doubles near 100 lie about 1.4e-14 apart, so this total really is another number and the
    // sales must still count as equal.
    b.total = 100 + 1e-12;
    EXPECT_EQ(a, b);
    // Returned quantities do take part: a partial return makes the sale differ.
    b.returnedQuantities = {{QStringLiteral("l"), 1}};
    EXPECT_NE(a, b);
}

// The rare fields live in one block that copies share: a plain bill has none,
// a none set makes none, and a set on a copy leaves the original as it was.
TEST(SaleRareFields, OneSharedBlockCopiedOnWrite) {
    // The JSON holds null for the cancel and buyer fields, so this also shows that reading a null
    // does not create a block.
    Sale plain = Sale::fromJson(tillSale().toJson());
    EXPECT_TRUE(plain.rareFields.isEmpty());
    plain.setCancelReason(std::nullopt);
    EXPECT_TRUE(plain.rareFields.isEmpty());
    EXPECT_EQ(plain.buyerName(), std::nullopt);

    Sale s = tillSale();
    s.setBuyerName(QStringLiteral("บริษัท ก"));
    s.setCourierId(QStringLiteral("cr_1"));
    const Sale copy = s;
    // Taking a copy does not duplicate the block; both sales point at the same one until either is
    // written to.
    EXPECT_EQ(copy.rareFields.identity(), s.rareFields.identity());

    // This write has to give s a block of its own first, or the copy's buyer name would change
    // with it.
    s.setBuyerName(QStringLiteral("บริษัท ข"));
    s.setCourierId(std::nullopt);
    EXPECT_NE(copy.rareFields.identity(), s.rareFields.identity());
    EXPECT_EQ(copy.buyerName(), QStringLiteral("บริษัท ก"));
    EXPECT_EQ(copy.courierId(), QStringLiteral("cr_1"));
    EXPECT_EQ(s.buyerName(), QStringLiteral("บริษัท ข"));
    EXPECT_EQ(s.courierId(), std::nullopt);
    // Once unset, the courier key is gone from the JSON and not written as null.
    EXPECT_FALSE(s.toJson().contains("courierId"));

    // copyWith follows the same rule: the new sale gets the reason along with the buyer name it
    // inherited, and the source still has no reason.
    const Sale edited = copy.copyWith({.cancelReason = QStringLiteral("ลูกค้ายกเลิก")});
    EXPECT_EQ(edited.cancelReason(), QStringLiteral("ลูกค้ายกเลิก"));
    EXPECT_EQ(edited.buyerName(), QStringLiteral("บริษัท ก"));
    EXPECT_EQ(copy.cancelReason(), std::nullopt);
}

// The block holds only the fields set, each after those before it: every
// field set, then dropped one by one in a scrambled order, leaves the others
// reading as they were, in the original and in a copy taken on the way.
TEST(SaleRareFields, AnySetOfFieldsReadsBack) {
    // All 14 rare fields at once, so every field has neighbours in the block that could be
    // disturbed when it is removed.
    const Json all = jsonParse(QStringLiteral(R"({
        "cancelReason":"ลูกค้ายกเลิก","cancelledAt":"2026-12-14T11:00:00.000",
        "buyerName":"บริษัท ก","buyerTaxId":"0105555555555","buyerAddress":"กทม",
        "buyerPhone":"021234567","courierId":"cr_1","courierName":"สมศักดิ์",
        "deliveryCommission":12.5,"issuedCouponCode":"AB12","issuedCouponDiscount":20,
        "issuedCouponExpiresAt":"2027-01-14T00:00:00.000","issuedCouponRedeemMin":100,
        "redeemedCouponCode":"ZZ"})"));
    Json base = tillSale().toJson();
    for (auto it = all.begin(); it != all.end(); ++it) base[it.key()] = *it;
    Sale s = Sale::fromJson(base);
    // The running expectation is the sale's own encoding, so the values are first checked against
    // the input. Otherwise a field lost while reading would be missing on both sides and go
    // unnoticed.
    Json expected = s.toJson();
    for (auto it = all.begin(); it != all.end(); ++it) EXPECT_EQ(expected[it.key()], *it);

    // One drop for each key above, in an order that removes from the middle and the ends. A field
    // added to the JSON needs a drop here too, or the block is not empty at the end.
    const std::vector<std::function<void(Sale&)>> drops = {
        [](Sale& x) { x.setCourierName(std::nullopt); },
        [](Sale& x) { x.setCancelReason(std::nullopt); },
        [](Sale& x) { x.setIssuedCouponExpiresAt(std::nullopt); },
        [](Sale& x) { x.setRedeemedCouponCode(std::nullopt); },
        [](Sale& x) { x.setDeliveryCommission(std::nullopt); },
        [](Sale& x) { x.setBuyerTaxId(std::nullopt); },
        [](Sale& x) { x.setCancelledAt(std::nullopt); },
        [](Sale& x) { x.setIssuedCouponDiscount(std::nullopt); },
        [](Sale& x) { x.setBuyerName(std::nullopt); },
        [](Sale& x) { x.setIssuedCouponRedeemMin(std::nullopt); },
        [](Sale& x) { x.setCourierId(std::nullopt); },
        [](Sale& x) { x.setBuyerPhone(std::nullopt); },
        [](Sale& x) { x.setIssuedCouponCode(std::nullopt); },
        [](Sale& x) { x.setBuyerAddress(std::nullopt); },
    };
    // These six belong to the fixed keys and turn to null when dropped; the other eight leave the
    // JSON.
    const char* const nullable[] = {"cancelReason", "cancelledAt",  "buyerName",
                                    "buyerTaxId",   "buyerAddress", "buyerPhone"};
    std::vector<std::pair<Sale, Json>> taken;
    for (const auto& drop : drops) {
        drop(s);
        const Json now = s.toJson();
        // Finds which key the drop changed by comparing with the encoding before it, so the drops
        // need not name their keys. If a drop removed two, only the last is noted and the full
        // comparison below fails on the other.
        std::string gone;
        for (auto it = expected.begin(); it != expected.end(); ++it)
            if (!now.contains(it.key()) || (now[it.key()].is_null() && !it->is_null()))
                gone = it.key();
        // An empty name means the drop changed nothing, and the expectation could not be brought
        // up to date.
        ASSERT_FALSE(gone.empty());
        if (std::find(std::begin(nullable), std::end(nullable), gone) != std::end(nullable))
            expected[gone] = nullptr;
        else
            expected.erase(gone);
        EXPECT_EQ(now, expected) << gone;
        // The copy shares its block with s until the next drop. All copies are checked after the
        // last drop, so a write that reached a shared block would show up there.
        taken.emplace_back(s, expected);
    }
    EXPECT_TRUE(s.rareFields.isEmpty());
    for (const auto& [copy, json] : taken) EXPECT_EQ(copy.toJson(), json);

    // A set on a field already there changes it in place, shared or not.
    Sale one = tillSale();
    // Two fields are set so that changing one can be seen to leave the other readable.
    one.setCourierId(QStringLiteral("cr_1"));
    one.setDeliveryCommission(5);
    const Sale before = one;
    one.setDeliveryCommission(7);
    EXPECT_EQ(before.deliveryCommission(), 5.0);
    EXPECT_EQ(one.deliveryCommission(), 7.0);
    EXPECT_EQ(one.courierId(), QStringLiteral("cr_1"));

    // An edit in place (the history's text pool) leaves a sharing copy alone.
    one.rareFields.edit<RareField::courierId>([](QString& t) { t = QStringLiteral("cr_2"); });
    // The edit hands out a reference to the stored text, so the block has to be made s's own
    // before the callback runs: before still reads cr_1, and the commission beside it stays 7.
    EXPECT_EQ(before.courierId(), QStringLiteral("cr_1"));
    EXPECT_EQ(one.courierId(), QStringLiteral("cr_2"));
    EXPECT_EQ(one.deliveryCommission(), 7.0);
}

// Points belong to one member, so they follow the member id: kept while the id is the same,
// dropped when it changes.
TEST(SaleCopyWith, MemberRule) {
    Sale s = tillSale();
    s.memberId = QStringLiteral("m_1");
    s.memberName = QStringLiteral("สมชาย");
    s.memberPointsEarned = 5;
    s.memberPointsBalance = 50;

    // Same id, new name: the points stay and only the name changes.
    const Sale same =
        s.copyWith({.memberId = QStringLiteral("m_1"), .memberName = QStringLiteral("ชาย")});
    EXPECT_EQ(same.memberPointsEarned, 5);
    EXPECT_EQ(same.memberName, QStringLiteral("ชาย"));

    // Another id drops both points fields, but a name that was not passed is carried over. A
    // caller that switches member has to pass the new name as well.
    const Sale moved = s.copyWith({.memberId = QStringLiteral("m_2")});
    EXPECT_EQ(moved.memberId, QStringLiteral("m_2"));
    EXPECT_EQ(moved.memberName, QStringLiteral("สมชาย"));
    EXPECT_FALSE(moved.memberPointsEarned || moved.memberPointsBalance);

    // clearMember wins over a member id given in the same call.
    const Sale cleared = s.copyWith({.memberId = QStringLiteral("m_2"), .clearMember = true});
    EXPECT_FALSE(cleared.memberId || cleared.memberName || cleared.memberPointsBalance);

    // A change that does not mention the member leaves the points alone.
    const Sale kept = s.copyWith({.stockApplied = true});
    EXPECT_TRUE(kept.stockApplied);
    EXPECT_EQ(kept.memberPointsBalance, 50);
}

TEST(SaleRules, ForTaxFilingKeepsOnlyVatCarryingFeeLines) {
    Sale s = tillSale();
    // The topup itself is left out and its fee kept, so the filed total falls from 100 to 2.
    s.lines = {line(QStringLiteral("svc_topup"), 98), line(QStringLiteral("svc_fee_topup"), 2)};
    s.subtotal = 100;
    s.total = 100;
    s.payments = {PaymentSplit{PaymentMethod::card, 60, QStringLiteral("EDC"), Json::object()},
                  PaymentSplit{PaymentMethod::cash, 40, std::nullopt, std::nullopt}};
    const Sale t = s.forTaxFiling();
    ASSERT_EQ(t.lines.size(), 1);
    EXPECT_EQ(t.lines.at(0).productId, QStringLiteral("svc_fee_topup"));
    EXPECT_DOUBLE_EQ(t.total, 2);
    EXPECT_DOUBLE_EQ(t.subtotal, 2);
    ASSERT_EQ(t.payments.size(), 2);
    // Payments shrink by filed total over full total, 2 / 100 = 0.02: the card's 60 becomes 1.2
    // and the cash 40 becomes 0.8, which again add up to 2.
    EXPECT_DOUBLE_EQ(t.payments.at(0).amount, 60 * 0.02);
    EXPECT_EQ(t.payments.at(0).label, QStringLiteral("EDC"));
    // The filed copy keeps the payment's label but not its card terminal data.
    EXPECT_FALSE(t.payments.at(0).edc.has_value());
    EXPECT_DOUBLE_EQ(t.payments.at(1).amount, 40 * 0.02);
    EXPECT_EQ(t.receiptNo, s.receiptNo);

    // Goods only: unchanged.
    EXPECT_EQ(jsonDump(tillSale().forTaxFiling().toJson()), jsonDump(tillSale().toJson()));
}

TEST(SaleRules, ForTaxFilingOfAnAllServiceSaleIsEmpty) {
    Sale s = tillSale();
    // The fee line is VAT exempt, so it is dropped like the service itself and nothing is left to
    // file. The payments then go too, and every amount becomes 0.
    s.lines = {line(QStringLiteral("svc_bill"), 500),
               line(QStringLiteral("svc_fee_bill"), 20, 1, true)};
    s.subtotal = 520;
    s.discount = 3;
    s.vatAmount = 1;
    s.total = 520;
    const Sale t = s.forTaxFiling();
    EXPECT_TRUE(t.lines.isEmpty());
    EXPECT_TRUE(t.payments.isEmpty());
    EXPECT_EQ(t.subtotal + t.discount + t.vatAmount + t.total, 0);
    EXPECT_DOUBLE_EQ(s.retailTotal(), 0);

    // A zero total scales every payment to 0.
    s.lines.append(line(QStringLiteral("p_1"), 0));
    // The goods line at price 0 keeps the filing from being empty, so the payment stays in the
    // list. With a total of 0 there is no ratio to divide by; the payment must become 0 and not an
    // undefined number.
    s.total = 0;
    s.payments = {PaymentSplit{PaymentMethod::cash, 10, std::nullopt, std::nullopt}};
    const Sale z = s.forTaxFiling();
    ASSERT_EQ(z.payments.size(), 1);
    EXPECT_EQ(z.payments.at(0).amount, 0);
}

TEST(SaleRules, RetailTotalAndServiceTotal) {
    Sale s = tillSale();
    s.lines = {line(QStringLiteral("p_1"), 50), line(QStringLiteral("svc_x"), 100)};
    // The service line counts after its discount: 100 - 10 = 90. The retail part is what remains
    // of the total, 140 - 90 = 50.
    editLine(s.lines, 1, [&](CartLine& l) { l.discount = 10; });
    s.total = 140;
    EXPECT_DOUBLE_EQ(s.shopServiceTotal(), 90);
    EXPECT_TRUE(s.hasShopService());
    EXPECT_DOUBLE_EQ(s.retailTotal(), 50);
    // 80 - 90 would be -10; the retail total stops at 0.
    s.total = 80;  // discount larger than the goods
    EXPECT_DOUBLE_EQ(s.retailTotal(), 0);
    EXPECT_DOUBLE_EQ(tillSale().retailTotal(), 100);
}

TEST(SaleRules, CanEditBill) {
    const Sale ok = tillSale();
    EXPECT_TRUE(ok.canEditBill());
    // Each change alone must block editing; what names it in a failure message.
    struct Case {
        const char* what;
        std::function<void(Sale&)> change;
    };
    // Presence is what counts: a default return info or an empty terminal map blocks editing just
    // as a filled one does.
    const std::vector<Case> cases = {
        {"voided", [](Sale& s) { s.status = SaleStatus::voided; }},
        {"credit note", [](Sale& s) { s.returnInfo = std::make_shared<const SaleReturnInfo>(); }},
        {"has returns", [](Sale& s) { s.refundDocumentIds = {QStringLiteral("cn")}; }},
        {"service line", [](Sale& s) { s.lines.append(line(QStringLiteral("svc_fee_x"), 1)); }},
        {"empty edc map", [](Sale& s) { s.payments[0].edc = Json::object(); }},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so one change cannot hide that another has no effect.
        Sale s = ok;
        c.change(s);
        EXPECT_FALSE(s.canEditBill()) << c.what;
    }
}

TEST(SaleRules, ReversesCostAndIssuedCoupon) {
    Sale s = tillSale();
    const CartLine a = line(QStringLiteral("a"), 1);
    const CartLine b = line(QStringLiteral("b"), 1);
    // With no return details a line reverses its cost. Once there are details, only lines listed
    // as restocked do, so b no longer counts.
    EXPECT_TRUE(s.reversesCost(a));
    SaleReturnInfo info;
    info.restockLineIds = {a.lineId};
    s.returnInfo = std::make_shared<const SaleReturnInfo>(info);
    EXPECT_TRUE(s.reversesCost(a));
    EXPECT_FALSE(s.reversesCost(b));

    EXPECT_FALSE(s.hasIssuedCoupon());
    // A coupon counts only with a code that is not blank and a discount above 0. Each half is
    // tried here without the other.
    s.setIssuedCouponCode(QStringLiteral("  "));
    s.setIssuedCouponDiscount(20);
    EXPECT_FALSE(s.hasIssuedCoupon());
    s.setIssuedCouponCode(QStringLiteral("AB"));
    EXPECT_TRUE(s.hasIssuedCoupon());
    s.setIssuedCouponDiscount(0);
    EXPECT_FALSE(s.hasIssuedCoupon());
}
