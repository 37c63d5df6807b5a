#pragma once
// The till's in-memory stock count per product. Sales move it (a pack also
// moves the product it is a pack of); it never writes anything itself: each
// move answers the ids whose count changed and the caller carries those
// counts on into the catalog.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/domain/models/product.h"
#include "app/domain/models/sale.h"

namespace korvanta {

// Product ids in the order they were first added, each once.
class ChangedProductIds {
public:
    bool insert(const QString& id);
    bool contains(const QString& id) const { return seen_.contains(id); }
    qsizetype size() const { return order_.size(); }
    bool isEmpty() const { return order_.isEmpty(); }
    const QStringList& toList() const { return order_; }
    QStringList::const_iterator begin() const { return order_.cbegin(); }
    QStringList::const_iterator end() const { return order_.cend(); }
    bool operator==(const ChangedProductIds& o) const { return order_ == o.order_; }

private:
    QStringList order_;
    QSet<QString> seen_;
};

class StockLedger {
public:
    // Answers the catalog's product of an id at the moment of the call.
    using ProductLookup = std::function<std::optional<Product>(const QString& productId)>;

    explicit StockLedger(ProductLookup lookup = {}, QHash<QString, double> counts = {});

    double of(const QString& productId) const;
    double set(const QString& productId, double value);
    // Counts of products not in the list stay as they are.
    void hydrateFrom(const QList<Product>& products);

    ChangedProductIds applySale(const Sale& sale);

    // The sale's goods out once per ledger: until its stock mark is
    // confirmed, every path that finds the sale here (the post-pay stage's
    // retry, the wake recovery) only gets the ids it moved the first time.
    ChangedProductIds takeSale(const Sale& sale);
    bool hasTaken(const QString& saleId, const QString& storeId) const;
    // The queue confirmed the mark: the row says so from now on.
    void stockMarked(const QString& saleId, const QString& storeId);
    // Puts a voided sale's goods back.
    ChangedProductIds reverseSale(const Sale& sale);
    // Moves the difference between two versions of an edited bill.
    ChangedProductIds applyLineDelta(const Sale& before, const Sale& after);

    const QHash<QString, double>& counts() const { return counts_; }
    // Room for n counts: only for an empty ledger, where it costs an
    // allocation rather than a rehash of every count.
    void reserve(qsizetype n) { counts_.reserve(n); }

    // False for ids starting with "_" (the delivery-fee line "_delivery").
    static bool movesStock(const QString& productId);

private:
    void move(const QString& productId, double delta, ChangedProductIds& changed);
    void applyPackLink(const QString& productId, double delta, ChangedProductIds& changed);

    static QString takenKey(const QString& saleId, const QString& storeId);

    ProductLookup lookup_;
    QHash<QString, double> counts_;
    QHash<QString, ChangedProductIds> taken_;
};

}  // namespace korvanta
