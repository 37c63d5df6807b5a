/*
 * Turns a line's price, quantity and discount into whole satang, starts a fresh line from a
 * product, and maps a line to and from JSON. The baht figures are converted from the satang ones,
 * so both come from a single rounding. The reader's defaults mirror what the writer leaves out,
 * which means a key added to one side needs its partner on the other.
 */
#include "app/domain/models/cart_line.h"

#include "app/domain/models/money.h"
#include "app/domain/models/product.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"

namespace korvanta {

using namespace platform;

namespace {
Json optTextJson(const std::optional<QString>& v) { return v ? jsonText(*v) : Json(nullptr); }
Json optDoubleJson(const std::optional<double>& v) { return v ? jsonDouble(*v) : Json(nullptr); }

// An unset amount differs from a set one, even from a set 0; two unset amounts are equal.
bool optMoneyEquals(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || money::equals(*a, *b);
}
}  // namespace

// For example 33.33 x 0.5 is 3333 satang x 0.5 = 1666.5, which rounds to 1667.
qint64 CartLine::grossSatang() const { return money::timesSatang(unitPrice, qty); }

double CartLine::grossAmount() const { return money::fromSatang(grossSatang()); }

// The discount goes into the same call instead of being taken off grossSatang, so there is no
// second rounding.
qint64 CartLine::netSatang() const { return money::timesSatang(unitPrice, qty, discount); }

double CartLine::netAmount() const { return money::fromSatang(netSatang()); }

// Asked of every line of a year's reports: the first letter settles nearly
// every line before the library's general prefix test.
bool CartLine::isShopService() const {
    // The empty test must come first because front() needs at least one character. An id such as
    // "soap" passes the letter test and is then turned down by the full prefix.
    return !productId.isEmpty() && productId.front() == QLatin1Char(kShopServicePrefix[0]) &&
           productId.startsWith(QLatin1String(kShopServicePrefix));
}

bool CartLine::isShopServiceFee() const {
    return productId.startsWith(QLatin1String(kShopServiceFeePrefix));
}

// Each call draws a new lineId, so two lines of the same product stay distinct and never compare
// equal.
CartLine CartLine::fromProduct(const Product& product, const std::optional<QString>& barcode,
                               bool wholesale) {
    CartLine l;
    l.lineId = uuidV4();
    l.productId = product.id;
    l.name = product.name;
    // The price is the one for quantity 1; raising qty later does not work it out again here.
    l.unitPrice = productUnitPrice(product, wholesale, 1);
    l.qty = 1;
    l.unit = product.unit;
    // The scanned code wins over the product's first one, and a product without codes leaves the
    // field unset.
    if (barcode)
        l.barcode = barcode;
    else if (!product.barcodes.isEmpty())
        l.barcode = product.barcodes.first();
    l.categoryId = product.categoryId;
    l.byWeight = product.byWeight;
    l.discount = 0;
    l.listPrice = product.price;
    // Either sign is enough: a product flagged exempt, or one that carries no VAT.
    l.vatExempt = product.vatExempt || !product.hasVat;
    l.unitCost = product.cost;
    l.imageUrl = product.imageUrl;
    l.packOfId = product.packOfId;
    l.packQty = product.packQty;
    return l;
}

Json CartLine::toJson() const {
    Json m = Json::object();
    m["lineId"] = jsonText(lineId);
    m["productId"] = jsonText(productId);
    m["name"] = jsonText(name);
    m["unitPrice"] = jsonDouble(unitPrice);
    m["qty"] = jsonDouble(qty);
    m["unit"] = jsonText(unit);
    m["barcode"] = optTextJson(barcode);
    m["categoryId"] = optTextJson(categoryId);
    m["byWeight"] = byWeight;
    m["discount"] = jsonDouble(discount);
    m["listPrice"] = optDoubleJson(listPrice);
    m["vatExempt"] = vatExempt;
    m["serviceVatAmount"] = optDoubleJson(serviceVatAmount);
    m["unitCost"] = jsonDouble(unitCost);
    // This key, packOfId and packQty are left out when they hold nothing, whereas the other
    // optional values are written as null.
    if (costBasisUnitPrice) m["costBasisUnitPrice"] = jsonDouble(*costBasisUnitPrice);
    m["imageUrl"] = optTextJson(imageUrl);
    if (packOfId) m["packOfId"] = jsonText(*packOfId);
    if (packQty > 0) m["packQty"] = jsonDouble(packQty);
    return m;
}

CartLine CartLine::fromJson(const Json& map) {
    CartLine l;
    // These five have no sensible default; everything after them falls back or stays unset.
    l.lineId = json::requireText(map, "lineId");
    l.productId = json::requireText(map, "productId");
    l.name = json::requireText(map, "name");
    l.unitPrice = json::requireNumber(map, "unitPrice");
    l.qty = json::requireNumber(map, "qty");
    l.unit = json::textOr(map, "unit", QStringLiteral("ชิ้น"));
    l.barcode = json::optText(map, "barcode");
    l.categoryId = json::optText(map, "categoryId");
    l.byWeight = json::flagOr(map, "byWeight", false);
    l.discount = json::numberOr(map, "discount", 0);
    l.listPrice = json::optNumber(map, "listPrice");
    l.vatExempt = json::flagOr(map, "vatExempt", false);
    l.serviceVatAmount = json::optNumber(map, "serviceVatAmount");
    l.unitCost = json::numberOr(map, "unitCost", 0);
    l.costBasisUnitPrice = json::optNumber(map, "costBasisUnitPrice");
    l.imageUrl = json::optText(map, "imageUrl");
    l.packOfId = json::optText(map, "packOfId");
    l.packQty = json::numberOr(map, "packQty", 0);
    return l;
}

// Money is compared through money::equals but quantities exactly, so a weight that differs only in
// its last binary digit makes the lines unequal.
bool CartLine::operator==(const CartLine& o) const {
    return lineId == o.lineId && productId == o.productId && name == o.name &&
           money::equals(unitPrice, o.unitPrice) && qty == o.qty &&
           money::equals(discount, o.discount) && vatExempt == o.vatExempt &&
           optMoneyEquals(serviceVatAmount, o.serviceVatAmount) &&
           money::equals(unitCost, o.unitCost) &&
           optMoneyEquals(costBasisUnitPrice, o.costBasisUnitPrice) && imageUrl == o.imageUrl &&
           packOfId == o.packOfId && packQty == o.packQty;
}

}  // namespace korvanta
