/*
 * Covers the shop's service fees and VAT split, the request records with their personal data, and
 * the saved customer contacts. A fee is looked up by amount in a tier table, then charge() rounds
 * it and divides it into the part before VAT, the VAT and the total. The JSON cases separate a
 * missing or unusable value, which takes a default, from a wrong type, which throws FormatError.
 * Times are passed in as arguments, so no result depends on the clock.
 */
#include "app/domain/models/service_fees.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"

using namespace korvanta;
using korvanta::platform::DateTime;
using korvanta::platform::FormatError;
using korvanta::platform::jsonParse;

namespace {
// Decodes as UTF-8 because some literals below contain Thai digits.
Json parse(const char* text) { return jsonParse(QString::fromUtf8(text)); }

// The tolerance absorbs binary error in sums such as 15 + 1.05, yet is far smaller than one
// satang, so a rounding mistake still fails.
void expectCharge(const ServiceFeeCharge& c, double beforeVat, double vat, double total) {
    EXPECT_NEAR(c.beforeVat, beforeVat, 1e-9);
    EXPECT_NEAR(c.vat, vat, 1e-9);
    EXPECT_NEAR(c.total, total, 1e-9);
}
}  // namespace

TEST(ShopServiceFees, DefaultTransferLookup) {
    const ShopServiceFees fees;
    // A tier's upper bound belongs to that tier: 1000 costs 15 and 1000.01 already costs 20. Zero
    // and negative amounts cost nothing.
    const struct {
        double amount;
        double fee;
    } cases[] = {{0, 0},     {-5, 0},    {1, 15},      {1000, 15},   {1000.01, 20},
                 {2000, 20}, {7500, 50}, {7500.5, 70}, {30000, 150}, {50000, 150}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(fees.transferFee(c.amount), c.fee) << c.amount;
    EXPECT_DOUBLE_EQ(fees.topupFee(99), 3);
    EXPECT_DOUBLE_EQ(fees.topupFee(100), 5);
    EXPECT_DOUBLE_EQ(fees.billPayFee, 15);
}

TEST(ShopServiceFees, LookupSortsItsOwnCopy) {
    // Stored in descending order on purpose; a search that took the first bound large enough
    // without sorting would charge 40 for 800. An amount above every bound, such as 6000, pays the
    // fee of the highest tier.
    const QList<ServiceFeeTier> tiers{{5000, 40}, {1000, 15}};
    EXPECT_DOUBLE_EQ(ShopServiceFees::feeFor(tiers, 800), 15);
    EXPECT_DOUBLE_EQ(ShopServiceFees::feeFor(tiers, 4000), 40);
    EXPECT_DOUBLE_EQ(ShopServiceFees::feeFor(tiers, 6000), 40);
    // Equal bounds keep their stored order.
    EXPECT_DOUBLE_EQ(ShopServiceFees::feeFor({{100, 7}, {100, 9}}, 50), 7);

    ShopServiceFees none;
    // With no tiers the fee is 0, so an emptied table means a free service and not an error.
    none.transferTiers.clear();
    EXPECT_DOUBLE_EQ(none.transferFee(500), 0);
}

TEST(ShopServiceFees, ChargeSplitsVat) {
    ShopServiceFees fees;
    fees.transferVatEnabled = true;
    // With VAT included the total stays 15 and is split: 15 / 1.07 = 14.0187, rounded to 14.02,
    // which leaves 0.98. With VAT on top, 15 × 0.07 = 1.05 is added to give 16.05.
    fees.feesIncludeVat = true;
    expectCharge(fees.charge(ShopServiceKind::transfer, 15, 0.07), 14.02, 0.98, 15);
    fees.feesIncludeVat = false;
    expectCharge(fees.charge(ShopServiceKind::transfer, 15, 0.07), 15, 1.05, 16.05);
    // Off for the kind, or a rate of 0: no VAT, the fee rounded to satang.
    expectCharge(fees.charge(ShopServiceKind::topup, 0.125, 0.07), 0.13, 0, 0.13);
    expectCharge(fees.charge(ShopServiceKind::transfer, 15.004, 0), 15, 0, 15);
    fees.billPayVatEnabled = true;
    // The fee is rounded before VAT: 0.125 -> 0.13, VAT 0.0091 -> 0.01.
    expectCharge(fees.charge(ShopServiceKind::billPay, 0.125, 0.07), 0.13, 0.01, 0.14);
}

TEST(ShopServiceFees, JsonReadAndWrite) {
    const auto d = ShopServiceFees::fromJson(Json::object());
    EXPECT_EQ(d, ShopServiceFees());
    EXPECT_EQ(d.transferTiers.size(), 9);
    // Only a missing table or one that is not a list takes the sample rates;
    // an emptied one stays empty and charges nothing.
    const auto emptied =
        ShopServiceFees::fromJson(parse(R"({"transferTiers":[],"topupTiers":"x"})"));
    EXPECT_TRUE(emptied.transferTiers.isEmpty());
    EXPECT_EQ(emptied.topupTiers, ShopServiceFees::defaultTopupTiers());
    EXPECT_TRUE(ShopServiceFees::fromJson(emptied.toJson()).transferTiers.isEmpty());

    // Flags given as "true" or 1 are read as false and do not throw, unlike a billPayFee given as
    // a string. The missing topupTiers get the sample rates, while the stored transferTiers
    // replace theirs completely.
    const auto f = ShopServiceFees::fromJson(parse(
        R"({"transferTiers":[{"upTo":500,"fee":10}],"billPayFee":20,"feesIncludeVat":"true",
            "topupVatEnabled":true,"billPayVatEnabled":1})"));
    EXPECT_EQ(f.transferTiers, (QList<ServiceFeeTier>{{500, 10}}));
    EXPECT_EQ(f.topupTiers, ShopServiceFees::defaultTopupTiers());
    EXPECT_DOUBLE_EQ(f.billPayFee, 20);
    EXPECT_FALSE(f.feesIncludeVat);
    EXPECT_TRUE(f.topupVatEnabled);
    EXPECT_FALSE(f.billPayVatEnabled);

    const Json j = f.toJson();
    // The exact text pins key order and number form: amounts are written as doubles, so 500 comes
    // back as 500.0.
    EXPECT_EQ(
        j.dump(),
        R"({"transferTiers":[{"upTo":500.0,"fee":10.0}],"topupTiers":[{"upTo":99.0,"fee":3.0},)"
        R"({"upTo":999999.0,"fee":5.0}],"billPayFee":20.0,"transferVatEnabled":false,)"
        R"("topupVatEnabled":true,"billPayVatEnabled":false,"feesIncludeVat":false})");
    EXPECT_EQ(ShopServiceFees::fromJson(j), f);

    // A tier must be complete. A missing table is replaced by the defaults, but a tier without its
    // fee, or one that is not a map, fails the read.
    for (const char* bad :
         {R"({"billPayFee":"20"})", R"({"transferTiers":[5]})", R"({"topupTiers":[{"upTo":99}]})",
          R"({"transferTiers":[{"upTo":"1000","fee":15}]})"})
        EXPECT_THROW(ShopServiceFees::fromJson(parse(bad)), FormatError) << bad;
}

TEST(ServiceRequestRecord, PiiExpiresAfter730DaysAndClears) {
    ServiceRequestRecord r;
    r.id = QStringLiteral("svc-1");
    r.kind = ShopServiceKind::billPay;
    r.createdAt = DateTime::local(2024, 1, 10, 9, 30);
    r.amount = 500;
    r.fee = 15;
    r.customerName = QStringLiteral("สมชาย");
    r.nationalId = QStringLiteral("1101700203451");
    r.phone = QStringLiteral("0812345678");
    r.bankName = QStringLiteral("KBank");
    r.billRef = QStringLiteral("B-77");
    r.note = QStringLiteral("n");

    // The limit is inclusive: one hour before 730 days the data may stay, and at exactly 730 days
    // it has expired.
    const DateTime at730 = r.createdAt.addDays(730);
    EXPECT_FALSE(r.piiExpired(at730.addSecs(-3600)));
    EXPECT_TRUE(r.piiExpired(at730));

    // clearedPii() returns a changed copy, and r keeps its data for the comparisons below. Bank
    // name, bill reference and note survive the clearing.
    const auto cleared = r.clearedPii();
    EXPECT_TRUE(cleared.customerName.isEmpty());
    EXPECT_TRUE(cleared.nationalId.isEmpty());
    EXPECT_TRUE(cleared.phone.isEmpty());
    EXPECT_TRUE(cleared.piiCleared);
    EXPECT_EQ(cleared.bankName, r.bankName);
    EXPECT_EQ(cleared.billRef, r.billRef);
    EXPECT_EQ(cleared.note, r.note);
    // Once cleared, a record no longer counts as expired, however old it gets.
    EXPECT_FALSE(cleared.piiExpired(at730.addDays(100)));
    EXPECT_FALSE(cleared == r);

    // Equality ignores the personal and bank fields.
    auto other = r;
    other.phone = QStringLiteral("0");
    other.storeId = QStringLiteral("x");
    EXPECT_EQ(other, r);

    const Json j = r.toJson();
    EXPECT_EQ(j.size(), 15u);
    EXPECT_EQ(j["kind"], "billPay");
    // Written as local time with milliseconds and no zone suffix.
    EXPECT_EQ(j["createdAt"], "2024-01-10T09:30:00.000");
    EXPECT_EQ(j.back(), false);
}

TEST(ServiceContact, ReadsCleansAndFallsBack) {
    const DateTime now = DateTime::local(2025, 6, 1, 12);
    // The kind is matched without regard to case, and texts are trimmed. Phone and national ID
    // keep ASCII digits only: the Thai ๑๒ is dropped, although QChar::isDigit would accept it. An
    // unreadable date becomes the time passed in as now.
    const auto c = ServiceContact::fromJson(
        parse(R"({"id":"c1","kind":"BILLPAY","phone":"081-234 5678","nationalId":"1 1017 ๑๒",
                  "customerName":"  Somchai ","updatedAt":"not a date","billRef":" R1 "})"),
        now);
    EXPECT_EQ(c.kind, ShopServiceKind::billPay);
    EXPECT_EQ(c.phone, QStringLiteral("0812345678"));
    EXPECT_EQ(c.nationalId, QStringLiteral("11017"));
    EXPECT_EQ(c.customerName, QStringLiteral("Somchai"));
    EXPECT_EQ(c.billRef, QStringLiteral("R1"));
    EXPECT_EQ(c.updatedAt, now);

    const auto t = ServiceContact::fromJson(
        parse(R"({"kind":"transfer","updatedAt":"2025-01-02T03:04:05.000"})"), now);
    EXPECT_EQ(t.kind, ShopServiceKind::transfer);
    EXPECT_EQ(t.updatedAt, DateTime::local(2025, 1, 2, 3, 4, 5));
    EXPECT_EQ(ServiceContact::fromJson(t.toJson(), now).toJson(), t.toJson());

    // Here updatedAt fails as a number, while unreadable text in the same key only falls back to
    // now.
    for (const char* bad : {R"({"phone":812345678})", R"({"id":1})", R"({"billRef":[]})",
                            R"({"updatedAt":5})", R"({"kind":2})"})
        EXPECT_THROW(ServiceContact::fromJson(parse(bad), now), FormatError) << bad;
}

TEST(ServiceContact, TitleAndSubtitle) {
    // With no name to show, the title falls back to the Thai name of the kind, and the subtitle
    // still begins with that name.
    ServiceContact accountOnly;
    accountOnly.kind = ShopServiceKind::transfer;
    accountOnly.accountNo = QStringLiteral("123-4-56789-0");
    EXPECT_EQ(accountOnly.title(), QStringLiteral("โอนเงิน"));
    EXPECT_EQ(accountOnly.subtitle(), QStringLiteral("โอนเงิน · 123-4-56789-0"));

    // Repeats are left out of the subtitle: accountName equals customerName, and accountNo equals
    // phone, so each text appears once across both lines.
    ServiceContact c;
    c.kind = ShopServiceKind::transfer;
    c.customerName = QStringLiteral("สมหญิง");
    c.accountName = QStringLiteral("สมหญิง");
    c.bankName = QStringLiteral(" SCB ");
    c.phone = QStringLiteral("0812345678");
    c.accountNo = QStringLiteral("0812345678");
    c.billRef = QStringLiteral("77");
    EXPECT_EQ(c.title(), QStringLiteral("สมหญิง"));
    EXPECT_EQ(c.subtitle(), QStringLiteral("โอนเงิน · SCB · บิล 77 · 0812345678"));

    // With a blank customerName the title comes from accountName, yet the subtitle now lists that
    // name too. The repeat check therefore works against customerName and not against the title
    // shown.
    c.customerName = QStringLiteral("  ");
    EXPECT_EQ(c.title(), QStringLiteral("สมหญิง"));
    EXPECT_EQ(c.subtitle(), QStringLiteral("โอนเงิน · SCB · สมหญิง · บิล 77 · 0812345678"));

    ServiceContact billOnly;
    billOnly.billRef = QStringLiteral(" INV-9 ");
    EXPECT_EQ(billOnly.title(), QStringLiteral("INV-9"));
    EXPECT_EQ(thaiName(ShopServiceKind::topup), QStringLiteral("เติมเงินมือถือ"));
    EXPECT_EQ(toString(ShopServiceKind::billPay), QStringLiteral("ShopServiceKind.billPay"));

    // Equality ignores the bank fields and the time.
    auto other = c;
    other.bankName = QStringLiteral("KTB");
    other.updatedAt = DateTime::local(2030);
    EXPECT_EQ(other, c);
    // The bill reference does count, so this one change makes the contacts differ.
    other.billRef = QStringLiteral("78");
    EXPECT_FALSE(other == c);
}
