// The cart summary's figures and texts: the till's VAT rule, the goods and
// discount rows while the re-total is pending and after it, the member
// button's cut name and the delivery notice.

#include <gtest/gtest.h>

#include "app/features/till/cart/cart_panel.h"

namespace korvanta {
namespace {

CartLine goods(const QString& id, double price, double qty, bool exempt = false) {
    CartLine line;
    line.lineId = id;
    line.productId = id;
    line.name = id;
    line.unitPrice = price;
    line.qty = qty;
    line.vatExempt = exempt;
    return line;
}

ShopSettings vat(bool on, bool included) {
    ShopSettings s;
    s.vatEnabled = on;
    s.pricesIncludeVat = included;
    s.vatRate = 0.07;
    return s;
}

// A cart after its re-total.
CartState settled(QList<CartLine> lines, double discount = 0) {
    CartState c;
    c.lines = std::move(lines);
    double sum = 0;
    for (const CartLine& l : c.lines) sum += l.netAmount();
    c.subtotalHint = sum;
    c.coalescedSubtotal = sum;
    c.coalescedDiscount = discount;
    c.coalescedTotal = sum - discount;
    return c;
}

// A counter-service transfer of 1000 (no VAT) with its fee of 20 carrying
// 1.31 VAT inside its price.
CartState transferWithFee() {
    CartLine transfer = goods(QStringLiteral("svc_transfer"), 1000, 1, true);
    CartLine fee = goods(QStringLiteral("svc_fee_transfer"), 20, 1);
    fee.serviceVatAmount = 1.31;
    return settled({transfer, fee});
}

struct VatCase {
    const char* name;
    CartState cart;
    ShopSettings settings;
    double fee;
    QString label;
    QString text;
    double net;
};

TEST(CartFigures, VatRowAndNetFollowTheTillsVatRule) {
    const VatCase cases[] = {
        {"excluded adds VAT", settled({goods("a", 100, 1)}), vat(true, false), 0,
         QStringLiteral("VAT 7%"), QStringLiteral("฿7"), 107},
        {"included only shows it", settled({goods("a", 100, 1)}), vat(true, true), 0,
         QStringLiteral("VAT ที่รวมในราคา 7%"), QStringLiteral("฿6.54"), 100},
        {"exempt lines untaxed", settled({goods("a", 100, 1), goods("b", 50, 1, true)}),
         vat(true, false), 0, QStringLiteral("VAT 7%"), QStringLiteral("฿7"), 157},
        {"delivery on the net", settled({goods("a", 100, 1)}), vat(true, true), 40,
         QStringLiteral("VAT ที่รวมในราคา 7%"), QStringLiteral("฿6.54"), 140},
        {"off and nothing to show", settled({goods("a", 100, 1)}), vat(false, false), 0,
         QStringLiteral("VAT"), QStringLiteral("ปิดอยู่"), 100},
        // The fee line's own VAT is shown with the shop's VAT off, and never
        // taxed again at the shop's rate.
        {"off with a fee's VAT", transferWithFee(), vat(false, false), 0, QStringLiteral("VAT"),
         QStringLiteral("฿1.31"), 1020},
        {"excluded with a fee's VAT", transferWithFee(), vat(true, false), 0,
         QStringLiteral("VAT 7%"), QStringLiteral("฿1.31"), 1020},
    };
    for (const VatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CartFigures f = CartFigures::of(c.cart, c.settings, false, c.fee);
        EXPECT_EQ(f.vatLabel, c.label);
        EXPECT_EQ(f.vatText, c.text);
        EXPECT_DOUBLE_EQ(f.net, c.net);
    }
}

TEST(CartFigures, DirtyCartsUseTheQuickTotalsAndTheTypedDiscount) {
    // Pending re-total: no promotion row, the VAT base less the typed
    // discount (200 - 50 = 150 -> 10.5).
    CartState dirty = settled({goods("a", 200, 1)}, 80);
    dirty.totalsDirty = true;
    dirty.cartDiscount = 50;
    CartFigures f = CartFigures::of(dirty, vat(true, false), false, 0);
    EXPECT_DOUBLE_EQ(f.promotion, 0);
    EXPECT_DOUBLE_EQ(f.goods, 200);
    EXPECT_EQ(f.vatText, QStringLiteral("฿10.50"));
    EXPECT_DOUBLE_EQ(f.net, 150 + 10.5);

    // After it: the coalesced discount (200 - 80 = 120 -> 8.4).
    dirty.totalsDirty = false;
    f = CartFigures::of(dirty, vat(true, false), false, 0);
    EXPECT_DOUBLE_EQ(f.promotion, 80);
    EXPECT_EQ(f.vatText, QStringLiteral("฿8.40"));
    EXPECT_DOUBLE_EQ(f.net, 120 + 8.4);
}

TEST(CartFigures, GoodsRowFallsBackToTheDisplayTotalAndShowsTheWholesaleSaving) {
    CartState c = settled({goods("a", 100, 1)});
    c.coalescedSubtotal = 0;
    c.coalescedTotal = 90;
    EXPECT_DOUBLE_EQ(CartFigures::of(c, vat(false, false), false, 0).goods, 90);

    CartLine cheap = goods("b", 80, 2.5);
    cheap.listPrice = 100;
    const CartState w = settled({cheap, goods("c", 10, 1)});
    EXPECT_DOUBLE_EQ(CartFigures::of(w, vat(false, false), true, 0).wholesaleSaving, 50);
    EXPECT_DOUBLE_EQ(CartFigures::of(w, vat(false, false), false, 0).wholesaleSaving, 0);
}

TEST(CartTexts, MemberButtonCutsTheNameToFourGraphemes) {
    const struct {
        std::optional<QString> name;
        QString shown;
    } cases[] = {
        {std::nullopt, QStringLiteral("ลูกค้า")},
        {QStringLiteral("  "), QStringLiteral("ลูกค้า")},
        {QStringLiteral("Anna"), QStringLiteral("Anna")},
        {QStringLiteral("Annie"), QStringLiteral("Anni…")},
        // Consonant + vowel + tone mark is one character: whole at four.
        {QStringLiteral("กี้ปู่ซี่ดุ้"), QStringLiteral("กี้ปู่ซี่ดุ้")},
        {QStringLiteral("กี้ปู่ซี่ดุ้นิ่"), QStringLiteral("กี้ปู่ซี่ดุ้…")},
    };
    for (const auto& c : cases) EXPECT_EQ(cartMemberButtonText(c.name), c.shown);
}

TEST(CartTexts, DeliveryNoticeNamesFeeDistanceAndCourier) {
    EXPECT_EQ(cartDeliveryNotice({}), QStringLiteral("ล้างค่าส่งแล้ว"));
    EXPECT_EQ(
        cartDeliveryNotice({.fee = 55, .km = 3.456, .courierName = QStringLiteral(" สมชาย ")}),
        QStringLiteral("บันทึกค่าส่ง 55 บาท · 3.46 กม. · คนส่ง สมชาย"));
    EXPECT_EQ(cartDeliveryNotice({.fee = 1250.5, .km = 0, .courierName = QStringLiteral(" ")}),
              QStringLiteral("บันทึกค่าส่ง 1,250.5 บาท"));
}

}  // namespace
}  // namespace korvanta
