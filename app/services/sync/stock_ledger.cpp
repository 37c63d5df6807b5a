/*
 * Keeps running product counts in memory and answers each movement with the ids it touched. Sales,
 * reversals and bill edits all end in move, which changes the product's own count and then,
 * through applyPackLink, that of its base. takeSale adds a record per shop and sale, so repeating
 * it moves nothing until stockMarked drops that record. The other movements neither read nor
 * change the record, so calling them twice moves the goods twice.
 */
#include "app/services/sync/stock_ledger.h"

#include "app/domain/store_id.h"

namespace korvanta {

bool ChangedProductIds::insert(const QString& id) {
    if (seen_.contains(id)) return false;
    seen_.insert(id);
    order_.append(id);
    return true;
}

StockLedger::StockLedger(ProductLookup lookup, QHash<QString, double> counts)
    : lookup_(std::move(lookup)), counts_(std::move(counts)) {}

double StockLedger::of(const QString& productId) const { return counts_.value(productId, 0.0); }

double StockLedger::set(const QString& productId, double value) {
    counts_.insert(productId, value);
    return value;
}

// A listed product's stock replaces the count held here, including what sales have moved since it
// was last set.
void StockLedger::hydrateFrom(const QList<Product>& products) {
    for (const Product& p : products) counts_.insert(p.id, p.stock);
}

QString StockLedger::takenKey(const QString& saleId, const QString& storeId) {
    // The queue normalises store ids; the record must match the same rows.
    return StoreId::normalized(storeId) + QLatin1Char('|') + saleId;
}

ChangedProductIds StockLedger::takeSale(const Sale& sale) {
    const QString key = takenKey(sale.id, sale.storeId);
    // A repeat gets the ids of the first run, even when that set is empty because the sale had no
    // line that moves stock.
    if (auto it = taken_.constFind(key); it != taken_.constEnd()) return *it;
    ChangedProductIds changed = applySale(sale);
    taken_.insert(key, changed);
    return changed;
}

bool StockLedger::hasTaken(const QString& saleId, const QString& storeId) const {
    return taken_.contains(takenKey(saleId, storeId));
}

// From here on hasTaken answers false and takeSale would move the goods again, so the caller must
// go by the sale's own mark.
void StockLedger::stockMarked(const QString& saleId, const QString& storeId) {
    taken_.remove(takenKey(saleId, storeId));
}

bool StockLedger::movesStock(const QString& productId) {
    return !productId.startsWith(QLatin1Char('_'));
}

// delta is negative for goods going out. An unknown product starts from 0, so counts can fall
// below zero.
void StockLedger::move(const QString& productId, double delta, ChangedProductIds& changed) {
    counts_.insert(productId, of(productId) + delta);
    changed.insert(productId);
    applyPackLink(productId, delta, changed);
}

// One level only: a base that is itself a pack is not moved further.
void StockLedger::applyPackLink(const QString& productId, double delta,
                                ChangedProductIds& changed) {
    if (!lookup_) return;
    const std::optional<Product> product = lookup_(productId);
    if (!product || !product->packOfId || product->packOfId->isEmpty()) return;
    // A product linked to itself would otherwise have its count moved twice.
    if (product->packQty <= 0 || *product->packOfId == productId) return;
    const QString& base = *product->packOfId;
    // Selling 2 packs of 6 gives delta -2: the pack's own count drops by 2 and the base's by 12.
    counts_.insert(base, of(base) + delta * product->packQty);
    changed.insert(base);
}

ChangedProductIds StockLedger::applySale(const Sale& sale) {
    ChangedProductIds changed;
    for (const CartLine& line : sale.lines)
        if (movesStock(line.productId)) move(line.productId, -line.qty, changed);
    return changed;
}

ChangedProductIds StockLedger::reverseSale(const Sale& sale) {
    ChangedProductIds changed;
    for (const CartLine& line : sale.lines)
        if (movesStock(line.productId)) move(line.productId, line.qty, changed);
    return changed;
}

namespace {
// Summed quantity per product id, ids in order of first appearance.
struct QtyTotals {
    QStringList order;
    QHash<QString, double> qty;
    void add(const CartLine& line) {
        // One bill may hold a product on several lines; only their sum can be compared between two
        // versions.
        auto it = qty.find(line.productId);
        if (it == qty.end()) {
            order.append(line.productId);
            qty.insert(line.productId, line.qty);
        } else {
            *it += line.qty;
        }
    }
};
}  // namespace

ChangedProductIds StockLedger::applyLineDelta(const Sale& before, const Sale& after) {
    QtyTotals was;
    QtyTotals now;
    for (const CartLine& line : before.lines) was.add(line);
    for (const CartLine& line : after.lines) now.add(line);

    // Ids of the old bill come first, then those only the new one has, so removed and added
    // products are both visited.
    QStringList ids = was.order;
    for (const QString& id : now.order)
        if (!was.qty.contains(id)) ids.append(id);

    ChangedProductIds changed;
    for (const QString& id : ids) {
        if (!movesStock(id)) continue;
        // From 3 to 5 gives 2 and takes 2 more out; a removed line of 3 gives -3 and puts 3 back.
        const double delta = now.qty.value(id, 0.0) - was.qty.value(id, 0.0);
        // Lines merely split or reordered sum to the same total, so the product is neither moved
        // nor reported.
        if (delta == 0) continue;
        move(id, -delta, changed);
    }
    return changed;
}

}  // namespace korvanta
