/*
 * Checks how a cart line and a payment split travel through JSON, what equality looks at, and how
 * a line is built from a product. The JSON tests pair a round trip with damaged input, to separate
 * the fields that fall back to a default from those that throw. The product test starts from one
 * wholesale product and changes one input at a time, so each price, barcode and VAT choice can be
 * seen apart.
 */
#include "app/domain/models/cart_line.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/domain/models/payment_split.h"
#include "app/domain/models/product.h"
#include "platform/json/json.h"

using namespace korvanta;
using namespace korvanta::platform;

TEST(CartLineJson, PackKeysOnlyWhenSetAndDefaults) {
    CartLine l;
    l.lineId = QStringLiteral("l1");
    l.productId = QStringLiteral("p1");
    l.name = QStringLiteral("น้ำ");
    l.unitPrice = 7;
    l.qty = 2;
    // Zero and negative pack sizes both mean "not a pack": the keys are left out, so -1 comes back
    // as 0.
    for (double packQty : {0.0, -1.0}) {
        l.packQty = packQty;
        const Json j = l.toJson();
        EXPECT_FALSE(j.contains("packQty"));
        EXPECT_FALSE(j.contains("packOfId"));
        EXPECT_FALSE(j.contains("costBasisUnitPrice"));
        // Unlike the pack keys, an unset barcode is still written, as an explicit null.
        EXPECT_TRUE(j.contains("barcode") && j["barcode"].is_null());
        EXPECT_EQ(CartLine::fromJson(j).packQty, 0);
    }
    l.packOfId = QStringLiteral("p0");
    l.packQty = 12;
    l.costBasisUnitPrice = 6.5;
    const CartLine back = CartLine::fromJson(jsonParse(jsonDump(l.toJson())));
    EXPECT_EQ(back, l);
    EXPECT_EQ(back.costBasisUnitPrice, 6.5);

    const Json bare = jsonParse(
        QStringLiteral(R"({"lineId":"l","productId":"p","name":"n","unitPrice":1,"qty":1})"));
    EXPECT_EQ(CartLine::fromJson(bare).unit, QStringLiteral("ชิ้น"));
    // Each key is erased from a fresh copy of a valid object, so the throw can come only from that
    // one missing key.
    for (const char* key : {"lineId", "unitPrice", "qty"}) {
        Json j = bare;
        j.erase(key);
        EXPECT_ANY_THROW(CartLine::fromJson(j)) << key;
    }
    Json j = bare;
    // A number written as a string is refused, not converted.
    j["qty"] = "1";
    EXPECT_ANY_THROW(CartLine::fromJson(j));
}

TEST(CartLineEquality, IgnoresDisplayFields) {
    CartLine a;
    a.lineId = QStringLiteral("l");
    CartLine b = a;
    b.unit = QStringLiteral("กก.");
    b.barcode = QStringLiteral("885");
    b.byWeight = true;
    b.listPrice = 9;
    EXPECT_EQ(a, b);
    b.imageUrl = QStringLiteral("x");
    EXPECT_NE(a, b);
}

TEST(CartLineFromProduct, CopiesProductAndPricesAtQuantityOne) {
    Product p;
    p.id = QStringLiteral("p_rice");
    p.name = QStringLiteral("ข้าว");
    p.price = 145;
    p.cost = 120;
    p.unit = QStringLiteral("ถุง");
    p.barcodes = {QStringLiteral("8852001450005"), QStringLiteral("rice")};
    p.wholesaleTiers = {WholesaleTier{10, 138}};
    p.packOfId = QStringLiteral("p_unit");
    p.packQty = 6;

    // With no scanned code the first barcode is taken. The wholesale flag gives 138 although the
    // tier starts at 10, because a quantity below the lowest tier still gets that tier's price;
    // the list price stays 145.
    const CartLine l = CartLine::fromProduct(p, std::nullopt, true);
    // This is the shape of a random (version 4) UUID: the fixed 4 is the version and [89ab] the
    // variant.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
            .match(l.lineId)
            .hasMatch());
    EXPECT_EQ(l.unitPrice, 138);
    EXPECT_EQ(l.listPrice, 145);
    EXPECT_EQ(l.qty, 1);
    EXPECT_EQ(l.unitCost, 120);
    EXPECT_EQ(l.unit, QStringLiteral("ถุง"));
    EXPECT_EQ(l.barcode, QStringLiteral("8852001450005"));
    EXPECT_EQ(l.packOfId, QStringLiteral("p_unit"));
    EXPECT_EQ(l.packQty, 6);
    EXPECT_TRUE(l.vatExempt);  // neither flag set
    EXPECT_EQ(CartLine::fromProduct(p, std::nullopt, false).unitPrice, 145);
    EXPECT_EQ(CartLine::fromProduct(p, QStringLiteral("rice"), false).barcode,
              QStringLiteral("rice"));
    // Two calls for the same product must give different line ids, so the lines can be told apart.
    EXPECT_NE(CartLine::fromProduct(p, std::nullopt, false).lineId, l.lineId);

    p.barcodes.clear();
    EXPECT_FALSE(CartLine::fromProduct(p, std::nullopt, false).barcode.has_value());
    p.hasVat = true;
    EXPECT_FALSE(CartLine::fromProduct(p, std::nullopt, false).vatExempt);
    // The exempt flag beats hasVat when both are set.
    p.vatExempt = true;
    EXPECT_TRUE(CartLine::fromProduct(p, std::nullopt, false).vatExempt);
}

TEST(PaymentSplitJson, MethodsEdcAndEquality) {
    const Json j = jsonParse(QStringLiteral(
        R"({"method":"card","amount":250.5,"label":"EDC","edc":{"provider":"scb","status":"approved"}})"));
    const PaymentSplit p = PaymentSplit::fromJson(j);
    EXPECT_EQ(p.method, PaymentMethod::card);
    ASSERT_TRUE(p.edc.has_value());
    EXPECT_EQ(jsonDump(p.toJson()), jsonDump(j));

    PaymentSplit reordered = p;
    // The edc object compares by content, so key order makes no difference but a changed status
    // does.
    reordered.edc = jsonParse(QStringLiteral(R"({"status":"approved","provider":"scb"})"));
    EXPECT_EQ(p, reordered);
    reordered.edc = jsonParse(QStringLiteral(R"({"status":"declined","provider":"scb"})"));
    EXPECT_NE(p, reordered);

    for (const char* name : {"cash", "promptPay", "card", "custom", "split"}) {
        Json m = j;
        m["method"] = name;
        EXPECT_EQ(PaymentSplit::fromJson(m).toJson()["method"], name);
    }
    Json m = j;
    // Method names are case-sensitive: "Card" matches none and reads as cash instead of throwing.
    // An edc that is not an object is dropped, while a missing amount still throws.
    m["method"] = "Card";
    m["edc"] = "x";
    const PaymentSplit odd = PaymentSplit::fromJson(m);
    EXPECT_EQ(odd.method, PaymentMethod::cash);
    EXPECT_FALSE(odd.edc.has_value());
    EXPECT_FALSE(odd.toJson().contains("edc"));
    m.erase("amount");
    EXPECT_ANY_THROW(PaymentSplit::fromJson(m));
}
