/*
 * Turns product records and their wholesale steps into JSON and back, compares and hashes
 * products, and works out the unit price of a sale line. Reading goes through small helpers that
 * settle missing or odd fields, so a record stored with few keys still yields a usable product.
 * Writing and reading share their key names only by spelling, so a key has to change on both sides
 * at once. Equality and hashing are likewise a pair: a field may enter the hash only if equality
 * compares it exactly.
 */
#include "app/domain/models/product.h"

#include <QHash>
#include <algorithm>

#include "app/domain/models/money.h"
#include "platform/json/json.h"

namespace korvanta {

using namespace platform;

namespace {

// An absent value is written as an explicit null, so the key is present in the output either way.
Json optTextJson(const std::optional<QString>& v) { return v ? jsonText(*v) : Json(nullptr); }
Json optDateJson(const std::optional<DateTime>& v) {
    return v ? jsonText(v->toIso()) : Json(nullptr);
}

// Missing, empty and whitespace-only units all fall back to the same default that the struct gives
// a new product; any other unit comes back trimmed.
QString readUnit(const Json& map) {
    const QString unit = json::textOr(map, "unit").trimmed();
    return unit.isEmpty() ? QStringLiteral("ชิ้น") : unit;
}

// Scanned codes may have been stored as numbers; keep their text form.
QStringList readBarcodes(const Json& map) {
    QStringList out;
    const Json* v = json::field(map, "barcodes");
    if (!v) return out;
    // A field of another type stops the whole product from loading, unlike wholesale tiers, where
    // a wrong type just reads as no tiers.
    if (!v->is_array())
        throw FormatError(
            QStringLiteral("barcodes: expected list, got %1").arg(QLatin1String(jsonTypeName(*v))));
    for (const auto& e : *v) {
        const QString code = jsonTextForm(e);
        // Entries without a text form are dropped, so the list can come back shorter than the
        // stored one; order and duplicates are kept.
        if (!code.isEmpty()) out.append(code);
    }
    return out;
}

QList<WholesaleTier> readTiers(const Json& map) {
    QList<WholesaleTier> out;
    const Json* v = json::field(map, "wholesaleTiers");
    if (!v || !v->is_array()) return out;
    // Entries that are not objects are skipped one by one, and the remaining tiers keep their
    // stored order, which later decides between tiers of equal minQty.
    for (const auto& e : *v)
        if (e.is_object()) out.append(WholesaleTier::fromJson(e));
    return out;
}

}  // namespace

Json WholesaleTier::toJson() const {
    Json m = Json::object();
    m["minQty"] = jsonDouble(minQty);
    m["price"] = jsonDouble(price);
    return m;
}

WholesaleTier WholesaleTier::fromJson(const Json& map) {
    WholesaleTier t;
    t.minQty = json::numberOr(map, "minQty", 0);
    t.price = json::numberOr(map, "price", 0);
    return t;
}

// The quantity must match exactly, while the price may differ within the money tolerance.
bool WholesaleTier::operator==(const WholesaleTier& o) const {
    return minQty == o.minQty && money::equals(price, o.price);
}

Json Product::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["name"] = jsonText(name);
    m["price"] = jsonDouble(price);
    m["cost"] = jsonDouble(cost);
    m["barcodes"] = jsonTextList(barcodes);
    m["categoryId"] = optTextJson(categoryId);
    m["categoryName"] = optTextJson(categoryName);
    m["unit"] = jsonText(unit);
    m["stock"] = jsonDouble(stock);
    m["imageUrl"] = optTextJson(imageUrl);
    m["source"] = optTextJson(source);
    m["hasVat"] = hasVat;
    m["hasTaxInvoice"] = hasTaxInvoice;
    m["vatExempt"] = vatExempt;
    m["enableWholesale"] = enableWholesale;
    m["enablePromo"] = enablePromo;
    m["promoPrice"] = jsonDouble(promoPrice);
    m["earnPoints"] = earnPoints;
    m["trackStock"] = trackStock;
    m["lowStockAlert"] = lowStockAlert;
    m["customQty"] = customQty;
    m["openPrice"] = openPrice;
    m["showOnCashier"] = showOnCashier;
    m["consignment"] = consignment;
    m["online"] = online;
    m["featured"] = featured;
    m["noPromo"] = noPromo;
    m["byWeight"] = byWeight;
    Json tiers = Json::array();
    for (const auto& t : wholesaleTiers) tiers.push_back(t.toJson());
    m["wholesaleTiers"] = std::move(tiers);
    m["packOfId"] = optTextJson(packOfId);
    m["breakPackId"] = optTextJson(breakPackId);
    m["packQty"] = jsonDouble(packQty);
    m["sortOrder"] = sortOrder;
    m["expiresAt"] = optDateJson(expiresAt);
    m["updatedAt"] = optDateJson(updatedAt);
    return m;
}

Product Product::fromJson(const Json& map) {
    Product p;
    p.id = json::textOr(map, "id");
    p.storeId = json::textOr(map, "storeId");
    p.name = json::textOr(map, "name");
    p.price = json::numberOr(map, "price", 0);
    p.cost = json::numberOr(map, "cost", 0);
    p.barcodes = readBarcodes(map);
    p.categoryId = json::optText(map, "categoryId");
    p.categoryName = json::optText(map, "categoryName");
    p.unit = readUnit(map);
    p.stock = json::numberOr(map, "stock", 0);
    p.imageUrl = json::optText(map, "imageUrl");
    p.source = json::optText(map, "source");
    p.hasVat = json::flagOr(map, "hasVat", false);
    p.hasTaxInvoice = json::flagOr(map, "hasTaxInvoice", false);
    p.vatExempt = json::flagOr(map, "vatExempt", false);
    p.enableWholesale = json::flagOr(map, "enableWholesale", false);
    p.enablePromo = json::flagOr(map, "enablePromo", false);
    p.promoPrice = json::numberOr(map, "promoPrice", 0);
    // This flag, trackStock and showOnCashier default to true when missing, the others to false,
    // in line with the struct's own initial values.
    p.earnPoints = json::flagOr(map, "earnPoints", true);
    p.trackStock = json::flagOr(map, "trackStock", true);
    p.lowStockAlert = json::flagOr(map, "lowStockAlert", false);
    p.customQty = json::flagOr(map, "customQty", false);
    p.openPrice = json::flagOr(map, "openPrice", false);
    p.showOnCashier = json::flagOr(map, "showOnCashier", true);
    p.consignment = json::flagOr(map, "consignment", false);
    p.online = json::flagOr(map, "online", false);
    p.featured = json::flagOr(map, "featured", false);
    p.noPromo = json::flagOr(map, "noPromo", false);
    p.byWeight = json::flagOr(map, "byWeight", false);
    p.wholesaleTiers = readTiers(map);
    p.packOfId = json::optText(map, "packOfId");
    p.breakPackId = json::optText(map, "breakPackId");
    p.packQty = json::numberOr(map, "packQty", 0);
    p.sortOrder = json::intFromNumberOr(map, "sortOrder", 0);
    p.expiresAt = json::lenientDate(map, "expiresAt");
    p.updatedAt = json::lenientDate(map, "updatedAt");
    return p;
}

// Two products that differ only in a field left out here, such as a barcode, count as equal, so
// this cannot detect every edit. Prices match within a tolerance, but stock and packQty must be
// identical.
bool Product::operator==(const Product& o) const {
    return id == o.id && storeId == o.storeId && name == o.name && money::equals(price, o.price) &&
           money::equals(cost, o.cost) && stock == o.stock && source == o.source &&
           hasVat == o.hasVat && hasTaxInvoice == o.hasTaxInvoice && vatExempt == o.vatExempt &&
           enableWholesale == o.enableWholesale && enablePromo == o.enablePromo &&
           money::equals(promoPrice, o.promoPrice) && earnPoints == o.earnPoints &&
           trackStock == o.trackStock && lowStockAlert == o.lowStockAlert &&
           customQty == o.customQty && openPrice == o.openPrice &&
           showOnCashier == o.showOnCashier && consignment == o.consignment &&
           featured == o.featured && packOfId == o.packOfId && breakPackId == o.breakPackId &&
           packQty == o.packQty && sortOrder == o.sortOrder && expiresAt == o.expiresAt &&
           updatedAt == o.updatedAt;
}

// Packs each compared flag into its own bit. A default product has earnPoints, trackStock and
// showOnCashier set, giving 32 + 64 + 1024 = 1120. An absent text hashes like an empty one, which
// equality tells apart; that costs at most a collision.
size_t qHash(const Product& p, size_t seed) {
    const int flags = int(p.hasVat) | int(p.hasTaxInvoice) << 1 | int(p.vatExempt) << 2 |
                      int(p.enableWholesale) << 3 | int(p.enablePromo) << 4 |
                      int(p.earnPoints) << 5 | int(p.trackStock) << 6 | int(p.lowStockAlert) << 7 |
                      int(p.customQty) << 8 | int(p.openPrice) << 9 | int(p.showOnCashier) << 10 |
                      int(p.consignment) << 11 | int(p.featured) << 12;
    return qHashMulti(seed, p.id, p.storeId, p.name, p.source.value_or(QString()),
                      p.packOfId.value_or(QString()), p.breakPackId.value_or(QString()), flags,
                      p.sortOrder);
}

// Wholesale tiers come first and bypass the promo price; without the switch or without tiers, the
// promo and then the normal price apply.
double productUnitPrice(const Product& product, bool wholesale, double qty) {
    if (wholesale && !product.wholesaleTiers.isEmpty()) {
        // Sorts a copy, since stored tiers may be in any order and the product must stay
        // unchanged.
        QList<WholesaleTier> sorted = product.wholesaleTiers;
        std::stable_sort(
            sorted.begin(), sorted.end(),
            [](const WholesaleTier& a, const WholesaleTier& b) { return a.minQty < b.minQty; });
        const WholesaleTier* chosen = nullptr;
        // The last tier reached wins. With steps 3 at 95 and 10 at 90, a qty of 5 gives 95 and 12
        // gives 90. The epsilon lets a quantity a rounding error below a step still reach it. For
        // equal minQty, the tier stored later wins.
        for (const auto& t : std::as_const(sorted))
            if (t.minQty <= qty + money::kEpsilon) chosen = &t;
        // Below the smallest step, the lowest tier's price still applies: in that example a qty of
        // 1 also gives 95.
        return chosen ? chosen->price : sorted.first().price;
    }
    // A promo price of zero counts as not set, so enabling the promo alone never makes an item
    // free.
    if (product.enablePromo && product.promoPrice > 0) return product.promoPrice;
    return product.price;
}

}  // namespace korvanta
