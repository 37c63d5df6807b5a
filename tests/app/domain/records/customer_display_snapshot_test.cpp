// The customer-display snapshot: its stored form read back, the money rows
// and the member chip.

#include "app/domain/models/customer_display_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/domain/models/cart_line.h"
#include "platform/json/json.h"

namespace korvanta {
namespace {

using platform::Json;

// Turns a FormatError into an empty result so that the table below can treat refusal as an
// ordinary outcome. Another kind of exception is not caught and fails the test.
std::optional<CustomerDisplaySnapshot> readSnapshot(const char* text) {
    try {
        return CustomerDisplaySnapshot::fromJson(platform::jsonParse(QString::fromUtf8(text)));
    } catch (const platform::FormatError&) {
        return std::nullopt;
    }
}

TEST(CustomerDisplaySnapshotJson, ReadsDefaultsAndRefusesWrongTypes) {
    struct Case {
        const char* name;
        const char* text;
        bool reads;
        // Left empty for the inputs that must be refused, since there is no snapshot to look at.
        std::function<void(const CustomerDisplaySnapshot&)> check;
    };
    const auto isIdle = [](const CustomerDisplaySnapshot& s) {
        EXPECT_EQ(s, CustomerDisplaySnapshot::idle());
    };
    // Missing keys, nulls and an unknown mode fall back to the idle snapshot, while values of the
    // wrong kind are refused. Points may be reals and are cut toward zero, so 12.9 gives 12 and
    // -3.7 gives -3, where rounding down would give -4. Values that do not fit a signed 64-bit
    // integer are refused instead of wrapping; 18446744073709551615 fits only an unsigned one.
    const Case cases[] = {
        {"an unknown mode reads as idle", R"({"mode":"karaoke","ts":1})", true, isIdle},
        {"an empty object is idle", "{}", true, isIdle},
        {"nulls take the defaults", R"({"mode":null,"lines":null,"memberName":null})", true,
         isIdle},
        {"lines not a list", R"({"lines":"x"})", false, {}},
        {"a line not an object", R"({"lines":[3]})", false, {}},
        {"a number for text", R"({"message":5})", false, {}},
        {"a mode not text", R"({"mode":1})", false, {}},
        {"points truncate toward zero", R"({"memberPoints":12.9})", true,
         [](const CustomerDisplaySnapshot& s) { EXPECT_EQ(s.memberPoints, 12); }},
        {"negative points too", R"({"memberPoints":-3.7})", true,
         [](const CustomerDisplaySnapshot& s) { EXPECT_EQ(s.memberPoints, -3); }},
        {"points beyond 64 bits", R"({"memberPoints":1e300})", false, {}},
        {"an unsigned beyond 64 bits", R"({"memberPoints":18446744073709551615})", false, {}},
        {"reals take integers", R"({"mode":"cart","totalHint":5,"lines":[{"qty":2}]})", true,
         [](const CustomerDisplaySnapshot& s) {
             EXPECT_EQ(s.mode, CustomerDisplayMode::cart);
             EXPECT_EQ(s.totalHint, 5);
             ASSERT_EQ(s.lines.size(), 1);
             // The line gave only qty, so its name is empty, its price 0 and its promotion price
             // absent, not zero.
             EXPECT_EQ(s.lines[0], (CustomerDisplayLine{QString(), 2, 0, std::nullopt}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CustomerDisplaySnapshot> s = readSnapshot(c.text);
        // Stops the case here if the outcome is wrong, so a refused input that was expected to
        // read does not run its check.
        ASSERT_EQ(s.has_value(), c.reads);
        // Calling an empty std::function throws, hence the test on c.check as well as on s.
        if (s && c.check) c.check(*s);
    }
}

// Gives every optional field a value, so a key forgotten by the writer or the reader shows up in
// the round trip. A new snapshot field belongs here and in the expected key list.
CustomerDisplaySnapshot everyField() {
    CustomerDisplaySnapshot s;
    s.mode = CustomerDisplayMode::serviceTransfer;
    // The second line has no promotion price, which covers the case where that key is left out.
    // The hint below is 3 x 25 + 10 = 85.
    s.lines = {{QStringLiteral("น้ำ"), 3, 30, 25}, {QStringLiteral("ขนม"), 1, 10, std::nullopt}};
    s.totalHint = 85;
    s.promoTotal = 80;
    s.promptPayPayload = QStringLiteral("000201");
    s.qrChannelId = QStringLiteral("member_join");
    s.qrStoreId = QStringLiteral("0812345678");
    s.qrImageB64 = QStringLiteral("iVBO");
    s.message = QStringLiteral("บรรทัด\nสอง");
    s.shopName = QStringLiteral("ร้านเอ");
    // An empty logo is still a value and must be written; it differs from a logo that was not set.
    s.shopLogoB64 = QString();
    s.subtotal = 80;
    s.vatAmount = 5.23;
    s.vatLabel = QStringLiteral("ภาษีมูลค่าเพิ่ม 7%");
    s.netTotal = 80;
    s.discountAmount = 5;
    s.paidElsewhere = 20;
    s.vatEnabled = true;
    s.vatRate = 0.07;
    s.pricesIncludeVat = false;
    s.memberName = QStringLiteral("สมชาย");
    s.memberPhone = QStringLiteral("0812345678");
    // Larger than a 32-bit integer can hold, so narrowing on the way through JSON would be
    // noticed.
    s.memberPoints = 9000000000LL;
    s.changeAmount = 20;
    return s;
}

TEST(CustomerDisplaySnapshotJson, WritesEveryFieldInOrderAndReadsItBack) {
    const CustomerDisplaySnapshot s = everyField();
    // The time is passed to the writer and is not a snapshot field. That is why snapshots compare
    // equal below although ts has been written into the text.
    const Json j = s.toJson(1765000000123);
    QStringList keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.append(QString::fromStdString(it.key()));
    EXPECT_EQ(keys.join(u','),
              QStringLiteral("mode,lines,totalHint,promoTotal,promptPayPayload,qrChannelId,"
                             "qrStoreId,qrImageB64,message,shopName,shopLogoB64,subtotal,"
                             "vatAmount,vatLabel,netTotal,discountAmount,paidElsewhere,vatEnabled,"
                             "vatRate,pricesIncludeVat,"
                             "memberName,memberPhone,memberPoints,changeAmount,ts"));
    EXPECT_EQ(j["mode"], "serviceTransfer");
    EXPECT_EQ(j["ts"], 1765000000123);
    // A line without a promotion price has no such key.
    EXPECT_FALSE(j["lines"][1].contains("promoPrice"));
    EXPECT_EQ(CustomerDisplaySnapshot::fromJson(platform::jsonParse(s.encode(1))), s);

    // The idle snapshot writes the three keys that are always there.
    EXPECT_EQ(CustomerDisplaySnapshot::idle().encode(7),
              QStringLiteral(R"({"mode":"idle","lines":[],"totalHint":0.0,"ts":7})"));
    // Two encodings differ only in the time.
    QString a = s.encode(1), b = s.encode(2);
    EXPECT_NE(a, b);
    // The closing brace in the pattern ties the match to the end of the object, which works
    // because ts is the last key.
    EXPECT_EQ(a.replace(QStringLiteral("\"ts\":1}"), QStringLiteral("\"ts\":2}")), b);
}

TEST(CustomerDisplayLine, FromCartAndTotal) {
    CartLine line;
    line.name = QStringLiteral("น้ำ");
    line.qty = 3;
    line.unitPrice = 25;
    line.listPrice = 30;
    // With a list price of 30 above the selling price of 25, the line shows 30 as its price and 25
    // as its promotion price. The total uses the promotion price: 3 x 25 = 75.
    EXPECT_EQ(CustomerDisplayLine::fromCart(line),
              (CustomerDisplayLine{QStringLiteral("น้ำ"), 3, 30, 25}));
    EXPECT_EQ(CustomerDisplayLine::fromCart(line).lineTotal(), 75);
    line.listPrice.reset();
    // Without a list price the selling price becomes the normal price and there is no promotion.
    // The total is still 75.
    EXPECT_EQ(CustomerDisplayLine::fromCart(line),
              (CustomerDisplayLine{QStringLiteral("น้ำ"), 3, 25, std::nullopt}));
    EXPECT_EQ(CustomerDisplayLine::fromCart(line).lineTotal(), 75);
}

ShopSettings vatShop(bool on, double rate, bool included) {
    ShopSettings s;
    s.vatEnabled = on;
    s.vatRate = rate;
    s.pricesIncludeVat = included;
    return s;
}

TEST(CustomerDisplayMoney, ShopRulesAndResolve) {
    const QString off = QStringLiteral("ภาษีมูลค่าเพิ่ม (ปิดอยู่)");
    struct Case {
        const char* name;
        ShopSettings shop;
        double amount;
        CustomerDisplayMoney want;
    };
    // When prices include VAT, the tax is taken out of the amount: 107 x 7 / 107 = 7, and the net
    // stays 107. When they exclude it, the tax is added: 100 + 7 = 107. A rate of 0 counts as VAT
    // off even though the switch is on. The label rounds to a whole percent, so 7.5 reads as 8%,
    // but the tax is still computed at 7.5.
    const Case cases[] = {
        {"included",
         vatShop(true, 0.07, true),
         107,
         {107, 7, QStringLiteral("ภาษีมูลค่าเพิ่ม 7%"), 107}},
        {"excluded",
         vatShop(true, 0.07, false),
         100,
         {100, 7, QStringLiteral("ภาษีมูลค่าเพิ่ม 7%"), 107}},
        {"rate 0", vatShop(true, 0, true), 100, {100, 0, off, 100}},
        {"vat off", vatShop(false, 0.07, false), 100, {100, 0, off, 100}},
        {"7.5 % rounds up",
         vatShop(true, 0.075, false),
         100,
         {100, 7.5, QStringLiteral("ภาษีมูลค่าเพิ่ม 8%"), 107.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CustomerDisplayMoney m = CustomerDisplayMoney::fromShop(c.shop, c.amount);
        EXPECT_EQ(m.subtotal, c.want.subtotal);
        // The tax and the net come from floating-point arithmetic, so they are compared within a
        // tolerance; the subtotal is passed through and must match exactly.
        EXPECT_NEAR(m.vatAmount, c.want.vatAmount, 1e-9);
        EXPECT_EQ(m.vatLabel, c.want.vatLabel);
        EXPECT_NEAR(m.netTotal, c.want.netTotal, 1e-9);
    }

    // The display resolves a snapshot's own rows, else the shop's rule on
    // the promotion total, else on the hint.
    const ShopSettings shop = vatShop(true, 0.07, false);
    CustomerDisplaySnapshot s;
    s.totalHint = 50;
    // No promotion total yet, so the rule runs on the hint: 50 x 1.07 = 53.5.
    EXPECT_EQ(CustomerDisplayMoney::resolve(s, shop).netTotal, 53.5);
    s.promoTotal = 100;
    s.subtotal = 100;  // without the other two the rows are the shop's
    EXPECT_NEAR(CustomerDisplayMoney::resolve(s, shop).netTotal, 107, 1e-9);
    // Now subtotal, VAT and net are present, so the snapshot's own rows win and the net is 100,
    // not the 107 the shop's rule gives. A VAT of 0 counts as given. The label is still missing
    // and comes from the shop.
    s.vatAmount = 0;
    s.netTotal = 100;
    EXPECT_EQ(CustomerDisplayMoney::resolve(s, shop),
              (CustomerDisplayMoney{100, 0, QStringLiteral("ภาษีมูลค่าเพิ่ม 7%"), 100}));
    s.vatLabel = QStringLiteral("ภาษีค่าบริการ");
    // The snapshot's own label is kept even when the shop has VAT off; once it is cleared, the
    // shop's off label takes its place.
    EXPECT_EQ(CustomerDisplayMoney::resolve(s, vatShop(false, 0.07, true)).vatLabel,
              QStringLiteral("ภาษีค่าบริการ"));
    s.vatLabel.reset();
    EXPECT_EQ(CustomerDisplayMoney::resolve(s, vatShop(false, 0.07, true)).vatLabel, off);
}

TEST(CustomerDisplaySnapshot, ShopMoneyAndBranding) {
    ShopSettings shop = vatShop(true, 0.07, false);
    shop.shopName = QStringLiteral("ร้านเอ");
    // Given VAT 0: off, prices counted as including it.
    const CustomerDisplaySnapshot given = CustomerDisplaySnapshot().withShopMoney(shop, 100, 0);
    EXPECT_EQ(given.vatEnabled, false);
    EXPECT_EQ(given.pricesIncludeVat, true);
    EXPECT_EQ(given.netTotal, 100);
    // A shop without a logo sends "" (present), never nothing.
    EXPECT_EQ(given.shopLogoB64, QString(""));
    EXPECT_EQ(CustomerDisplaySnapshot().withShopBranding(shop).shopLogoB64, QString(""));
    CustomerDisplaySnapshot named;
    named.shopName = QStringLiteral("ชื่อบนบิล");
    // A name already in the snapshot is not replaced by the shop's name.
    EXPECT_EQ(named.withShopMoney(shop, 1).shopName, QStringLiteral("ชื่อบนบิล"));

    // The logo's text is made once by setLogo and still follows a logo
    // assigned directly.
    shop.setLogo(QByteArray("png"));
    EXPECT_EQ(customerDisplayLogoText(shop), QStringLiteral("cG5n"));
    EXPECT_EQ(shop.logoBase64Text, QStringLiteral("cG5n"));
    // Assigning the bytes directly bypasses setLogo, so the text kept from before belongs to the
    // old logo. Branding must follow the new bytes and not send the kept cG5n.
    shop.logoBytes = QByteArray("jpg!");
    EXPECT_EQ(CustomerDisplaySnapshot().withShopBranding(shop).shopLogoB64,
              QStringLiteral("anBnIQ=="));

    // copyWith of a message keeps the rest.
    const CustomerDisplaySnapshot full = everyField();
    CustomerDisplaySnapshot want = full;
    want.message = QStringLiteral("ขอบคุณ");
    EXPECT_EQ(full.copyWith({.message = QStringLiteral("ขอบคุณ")}), want);
}

TEST(CustomerDisplaySnapshot, MemberChip) {
    struct Case {
        std::optional<QString> name, phone;
        std::optional<qint64> points;
        bool has;
        QString label;
    };
    // Points alone do not make a member, though the label still shows them behind a general word.
    // A name is trimmed and wins over the phone. A blank name gives way to the trimmed phone, and
    // 0 points are shown because they are present, while absent points add nothing.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 12, false, QStringLiteral("สมาชิก · แต้ม 12")},
        {QStringLiteral("  สมชาย "), QStringLiteral("0812345678"), std::nullopt, true,
         QStringLiteral("สมชาย")},
        {QStringLiteral("   "), QStringLiteral(" 0812345678 "), 0, true,
         QStringLiteral("0812345678 · แต้ม 0")},
    };
    for (const Case& c : cases) {
        CustomerDisplaySnapshot s;
        s.memberName = c.name;
        s.memberPhone = c.phone;
        s.memberPoints = c.points;
        EXPECT_EQ(s.hasMember(), c.has) << c.label.toStdString();
        EXPECT_EQ(s.memberChipLabel(), c.label);
    }
}

}  // namespace
}  // namespace korvanta
