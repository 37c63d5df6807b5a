#pragma once
// Shared stock: products whose stock lives in the shop's product patch
// document in the cloud, moved by every uploaded sale. The receipt document
// records what each sale already applied (managedStockQuantities), so a sale
// may be pushed any number of times, edited or voided, and the shared stock
// follows by the difference only.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "app/domain/models/sale.h"
#include "app/domain/models/shop_books.h"
#include "platform/json/json_fwd.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// Product id -> signed quantity, in a fixed key order.
using ManagedStockQuantities = std::vector<std::pair<QString, double>>;

// Quantities summed by key, in the order each key first came.
class OrderedSums {
public:
    void add(const QString& key, double v) {
        if (auto it = index_.find(key); it != index_.end()) {
            items_[size_t(*it)].second += v;
            return;
        }
        index_.insert(key, qsizetype(items_.size()));
        items_.emplace_back(key, v);
    }
    bool contains(const QString& key) const { return index_.contains(key); }
    std::optional<double> value(const QString& key) const {
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        return items_[size_t(*it)].second;
    }
    const ManagedStockQuantities& items() const { return items_; }

private:
    ManagedStockQuantities items_;
    QHash<QString, qsizetype> index_;
};

struct ManagedStockPlan {
    // What the sale should have applied, with 0.0 for products recorded
    // before but no longer moved.
    ManagedStockQuantities quantities;
    // What must still be added (|d| > 1e-8 only).
    ManagedStockQuantities deltas;
};

inline constexpr double kManagedStockEpsilon = 1e-8;
inline constexpr const char* kProductPatchesSchema = "product_patches_v1";

// Pure. stockManagedSince: the shop sales root's map of that name; receipt:
// the receipt document's data, when it exists. Fails with a StateError when
// the receipt has returns and its financial content differs from sale.
ManagedStockPlan managedStockPlan(const Sale& sale, const Json& stockManagedSince,
                                  const std::optional<Json>& receipt);

// Applies the plan in one cloud transaction. Does nothing for device-only
// and demo shops and for return documents; a store or sale id that is not
// one path segment fails, return documents included. Every failure reaches
// the caller. With upload (the receipt's whole body) the transaction that
// moves the stock writes the receipt too; answers whether it did, so the
// caller need not write it again.
QCoro::Task<bool> syncManagedSaleStock(platform::EngineContext& ctx, Sale sale,
                                       std::optional<Json> upload = std::nullopt);
// The same for several sales of one shop in one transaction, each with its
// receipt body: one commit moves all their stock. Any sale's failure fails
// the whole step; answers the ids whose receipts it wrote.
QCoro::Task<QStringList> syncManagedSalesStock(platform::EngineContext& ctx, QList<Sale> sales,
                                               QList<Json> uploads);

// Takes a stock withdrawal's quantities off the shared stock of its
// products, once: the withdrawal's document under the shop's sales root
// ("stockWithdrawals/<id>") records what it applied, as a receipt does.
// Products not shared, or shared only after the withdrawal, are left to
// the device's count. Does nothing for device-only and demo shops; every
// failure reaches the caller.
QCoro::Task<void> syncManagedWithdrawStock(platform::EngineContext& ctx, StockWithdraw withdraw);

}  // namespace korvanta
