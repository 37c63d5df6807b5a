/*
 * Checks the records a shop keeps beside its sales: expenses, purchase tax entries, tax buyers,
 * stock withdrawals, after-sales tickets and notifications. Each test reads JSON that is partial
 * or wrong, looks at which values are filled in and which are refused, and finishes with a round
 * trip or a look at the written form. Strictness differs by record, most clearly for dates, so a
 * rule seen in one reader should not be assumed for another. A fixed current time is handed to the
 * readers that fall back to one.
 */
#include "app/domain/models/shop_books.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"

using namespace korvanta;
using platform::FormatError;
using platform::jsonParse;

namespace {

// Used as the fallback date. The round trips read back with a time one day later, so a date that
// was not stored would be noticed.
const DateTime kBooksNow = DateTime::local(2026, 3, 14, 10, 30);

Json parse(const char* text) { return jsonParse(QString::fromUtf8(text)); }

}  // namespace

TEST(ShopExpense, MissingIdGetsAFreshUuid) {
    const ShopExpense a = ShopExpense::fromJson(Json::object(), kBooksNow);
    const ShopExpense b = ShopExpense::fromJson(Json::object(), kBooksNow);
    // A UUID in text form has 32 hex digits and 4 hyphens, which makes 36 characters.
    EXPECT_EQ(a.id.size(), 36);
    // Two reads of the same empty input must not share an id, or two separate expenses would look
    // like one.
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(ShopExpense::fromJson(parse(R"({"id":"e_1"})"), kBooksNow).id, QStringLiteral("e_1"));
    // A new id is made only when none is given; one of the wrong type is refused, not replaced.
    EXPECT_THROW(ShopExpense::fromJson(parse(R"({"id":5})"), kBooksNow), FormatError);
}

TEST(ShopExpense, LenientDatesEnumsAndRoundTrip) {
    const ShopExpense e = ShopExpense::fromJson(
        parse(R"({"spentAt":5,"createdAt":"2026-03-01T09:00:00.000","category":"bribes"})"),
        kBooksNow);
    // Here even a number in place of a date falls back to the current time, while a wrong type in
    // amount or title throws.
    EXPECT_EQ(e.spentAt, kBooksNow);
    EXPECT_EQ(e.createdAt, DateTime::local(2026, 3, 1, 9));
    // Unknown categories land in other, and a missing payment method means cash.
    EXPECT_EQ(e.category, ExpenseCategory::other);
    EXPECT_EQ(e.payMethod, ExpensePayMethod::cash);
    EXPECT_THROW(ShopExpense::fromJson(parse(R"({"amount":"5"})"), kBooksNow), FormatError);
    EXPECT_THROW(ShopExpense::fromJson(parse(R"({"title":1})"), kBooksNow), FormatError);

    ShopExpense x = e;
    x.category = ExpenseCategory::utilities;
    x.payMethod = ExpensePayMethod::transfer;
    x.amount = 1250.5;
    const Json j = x.toJson();
    EXPECT_EQ(j["category"], "utilities");
    const ShopExpense back = ShopExpense::fromJson(j, kBooksNow.addDays(1));
    EXPECT_EQ(back, x);
    // Equality leaves out the recording time, so the check above would pass even if that time were
    // lost.
    EXPECT_EQ(back.createdAt, x.createdAt);

    ShopExpense y = x;
    y.createdAt = kBooksNow.addDays(-5);
    EXPECT_EQ(y, x);  // the recording time takes no part
    EXPECT_EQ(toString(ExpenseCategory::rent), QStringLiteral("ExpenseCategory.rent"));
}

TEST(PurchaseTaxEntry, InvoiceDateIsRequired) {
    // The invoice date has no fallback: missing, numeric and unreadable values are all refused, so
    // an entry cannot end up under a date nobody entered.
    for (const char* bad : {R"({})", R"({"invoiceDate":20260301})", R"({"invoiceDate":"March"})"})
        EXPECT_THROW(PurchaseTaxEntry::fromJson(parse(bad)), FormatError) << bad;

    const PurchaseTaxEntry e = PurchaseTaxEntry::fromJson(parse(
        R"({"invoiceDate":"2026-03-01T00:00:00.000","createdAt":"later","isCreditNote":"true"})"));
    EXPECT_FALSE(e.createdAt);
    // The text "true" neither switches the flag on nor throws. Only createdAt shares this leniency
    // here, as its unreadable text becomes unset.
    EXPECT_FALSE(e.isCreditNote);
    EXPECT_TRUE(e.toJson()["createdAt"].is_null());
}

TEST(PurchaseTaxEntry, WritesItsOwnKeyOrderAndRoundTrips) {
    PurchaseTaxEntry e;
    e.id = QStringLiteral("pt1");
    e.invoiceDate = DateTime::local(2026, 3, 1);
    e.supplierName = QStringLiteral("บริษัท ส่งของ จำกัด");
    e.amountExVat = 1000;
    e.vatAmount = 70;
    e.isCreditNote = true;
    e.createdAt = kBooksNow;
    const Json j = e.toJson();
    QStringList keys;
    // Walks the keys in the order the object holds them, so Json has to preserve insertion order.
    // Joining them into one string catches a moved, missing or extra key in a single comparison.
    for (auto it = j.begin(); it != j.end(); ++it) keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys.join(u','),
              QStringLiteral("id,storeId,supplierName,supplierTaxId,invoiceNo,branchCode,"
                             "description,note,amountExVat,vatAmount,amountNonVat,invoiceDate,"
                             "createdAt,isCreditNote"));
    EXPECT_EQ(PurchaseTaxEntry::fromJson(j), e);
}

TEST(TaxBuyer, NormalisesAndRoundTrips) {
    // Hyphens are stripped here and spaces in the case below, leaving the 13 digits. The reader
    // applies the same clean-up, so both spellings give one tax id.
    EXPECT_EQ(TaxBuyer::normalizeTaxId(QStringLiteral("0-1055-12345-67-8")),
              QStringLiteral("0105512345678"));
    const TaxBuyer b = TaxBuyer::fromJson(
        parse(R"({"name":"  บริษัท เอ  ","taxId":"0 1055 12345 67 8","updatedAt":"x"})"), kBooksNow);
    EXPECT_EQ(b.taxId, QStringLiteral("0105512345678"));
    // Outer spaces are trimmed, but the space inside the name stays.
    EXPECT_EQ(b.name, QStringLiteral("บริษัท เอ"));
    EXPECT_EQ(b.updatedAt, kBooksNow);
    EXPECT_EQ(TaxBuyer::fromJson(b.toJson(), kBooksNow.addDays(1)), b);
}

TEST(StockWithdraw, LinesAndTotals) {
    const StockWithdraw empty = StockWithdraw::fromJson(Json::object(), kBooksNow);
    EXPECT_TRUE(empty.lines.isEmpty());
    // Totals over no lines are zero, not an error.
    EXPECT_DOUBLE_EQ(empty.totalQty(), 0);
    EXPECT_DOUBLE_EQ(empty.totalCost(), 0);
    EXPECT_EQ(empty.reason, StockWithdrawReason::storeUse);

    const StockWithdraw w = StockWithdraw::fromJson(
        parse(
            R"({"id":"w_1","reason":"damage","lines":[{"productId":"a","qty":2,"unitCost":12.5},{"productId":"b","qty":3,"unitCost":4,"unit":"แพ็ค"}]})"),
        kBooksNow);
    // The indexes below are valid only when both lines were read.
    ASSERT_EQ(w.lines.size(), 2);
    EXPECT_EQ(w.lines[0].unit, QStringLiteral("ชิ้น"));
    // Quantities add up as 2 + 3 = 5, whatever their units. The cost weighs each line: 2 × 12.5 +
    // 3 × 4 = 25 + 12 = 37.
    EXPECT_DOUBLE_EQ(w.totalQty(), 5);
    EXPECT_DOUBLE_EQ(w.totalCost(), 37);
    EXPECT_EQ(w.reason, StockWithdrawReason::damage);
    EXPECT_EQ(StockWithdraw::fromJson(w.toJson(), kBooksNow.addDays(1)), w);

    // One bad line refuses the whole withdrawal. Skipping it would leave totals that look complete
    // but are too low.
    for (const char* bad :
         {R"({"lines":{}})", R"({"lines":[{"qty":1},2]})", R"({"lines":[{"qty":"1"}]})"})
        EXPECT_THROW(StockWithdraw::fromJson(parse(bad), kBooksNow), FormatError) << bad;
}

TEST(AfterSalesTicket, DefaultsAndRoundTrip) {
    const AfterSalesTicket t = AfterSalesTicket::fromJson(parse(R"({"status":"Done"})"), kBooksNow);
    EXPECT_EQ(t.type, AfterSalesType::inquiry);
    // Done is not a known status name, so the ticket reads as open and not as finished.
    EXPECT_EQ(t.status, AfterSalesStatus::open);
    EXPECT_EQ(t.createdAt, kBooksNow);
    // A ticket without an id gets a generated one of UUID length, as an expense does.
    EXPECT_EQ(t.id.size(), 36);

    AfterSalesTicket x = t;
    x.type = AfterSalesType::returnExchange;
    x.status = AfterSalesStatus::inProgress;
    x.customerPhone = QStringLiteral("0812345678");
    const Json j = x.toJson();
    EXPECT_EQ(j["status"], "inProgress");
    EXPECT_EQ(AfterSalesTicket::fromJson(j, kBooksNow.addDays(1)), x);
    EXPECT_THROW(AfterSalesTicket::fromJson(parse(R"({"receiptNo":12})"), kBooksNow), FormatError);
}

TEST(ShopNotification, TitlesAmountAndReadFlag) {
    const ShopNotification low =
        ShopNotification::fromJson(parse(R"({"type":"lowStock"})"), kBooksNow);
    EXPECT_EQ(low.title, QStringLiteral("สินค้าใกล้หมดสต็อก"));
    const ShopNotification unknown =
        ShopNotification::fromJson(parse(R"({"type":"party"})"), kBooksNow);
    // An unknown type becomes voidReceipt, and the title is taken from that resolved type, not
    // from the text that was read.
    EXPECT_EQ(unknown.type, ShopNotificationType::voidReceipt);
    EXPECT_EQ(unknown.title, QStringLiteral("ยกเลิกใบเสร็จ"));
    // A title that is present but empty is kept; the default is only for a missing key.
    EXPECT_EQ(
        ShopNotification::fromJson(parse(R"({"type":"lowStock","title":""})"), kBooksNow).title,
        QString());

    // An unset amount is written as null, which keeps it distinct from an amount of 0.
    EXPECT_TRUE(low.toJson()["amount"].is_null());
    EXPECT_FALSE(low.read);
    EXPECT_THROW(ShopNotification::fromJson(parse(R"({"read":"true"})"), kBooksNow), FormatError);

    ShopNotification n = low;
    n.amount = 250;
    n.read = true;
    EXPECT_EQ(ShopNotification::fromJson(n.toJson(), kBooksNow.addDays(1)), n);
}
