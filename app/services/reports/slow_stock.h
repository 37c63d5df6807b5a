#pragma once
// Figures of the stock reports, computed from plain snapshots so they can
// run on a worker: how long each product has sat since it last sold (with
// the value of what is left at cost), and how soon products expire.

#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <memory>
#include <optional>

#include "app/domain/models/product.h"
#include "platform/time/date_time.h"

namespace korvanta {

class SaleRecord;
using SaleRef = std::shared_ptr<const SaleRecord>;

// ---- slow stock ----

struct BucketDef {
    QString label;
    int minDays = 0;
    std::optional<int> maxDays;  // none: no upper end
    bool badge = false;
};

// The six age buckets, in display order.
const std::array<BucketDef, 6>& slowStockBuckets();

// Days given to a product that was never sold.
inline constexpr int kNeverSoldDays = 9999;

// The product is one of the list the rows were built from (the report's
// own snapshot for slowStockReport): a row stays small however many of
// the catalog's products it covers.
struct SlowRow {
    const Product* product = nullptr;
    std::optional<platform::DateTime> lastSold;
    int days = 0;
    double qty = 0;
    double value = 0;  // baht at unit cost
};

struct SlowBucket {
    QList<SlowRow> rows;  // by value descending, then name
    double qty = 0;
    double value = 0;
    double share = 0;  // percent of the sum of |value| of all rows
};

struct SlowStockReport {
    std::array<SlowBucket, 6> buckets;
    QList<Product> products;  // what the rows point into
};

// Whole local calendar days from the day of `from` to the day of `to`.
int localDaysBetween(const platform::DateTime& from, const platform::DateTime& to);

// Voided sales set no date; credit notes do. Stock comes from `stock`
// (0 when absent), products in the given order; the rows point into
// `products`. Big inputs are walked on every sale-history worker.
QList<SlowRow> buildRows(const QList<SaleRef>& sales, const QList<Product>& products,
                         const QHash<QString, double>& stock, double approxCostPercent,
                         const platform::DateTime& now);
// The rows' products must outlive the report.
SlowStockReport groupSlowRows(QList<SlowRow> rows);
// Both, the report holding its own share of the products.
SlowStockReport slowStockReport(const QList<SaleRef>& sales, const QList<Product>& products,
                                const QHash<QString, double>& stock, double approxCostPercent,
                                const platform::DateTime& now);

// ---- expiry ----

enum class ExpiryFilter { all, lt1m, lt3m, lt6m, lt9m, lt12m };
inline constexpr ExpiryFilter kExpiryFilters[] = {ExpiryFilter::all,  ExpiryFilter::lt1m,
                                                  ExpiryFilter::lt3m, ExpiryFilter::lt6m,
                                                  ExpiryFilter::lt9m, ExpiryFilter::lt12m};
QString expiryFilterLabel(ExpiryFilter f);
std::optional<int> expiryFilterLimit(ExpiryFilter f);

struct ExpiryRow {
    Product product;
    platform::DateTime expiryDay;  // local midnight
    int daysLeft = 0;              // negative once expired
};

// Products with an expiry date that pass the filter, soonest first, then
// by name in code units.
QList<ExpiryRow> expiryRows(const QList<Product>& products, ExpiryFilter filter,
                            const platform::DateTime& now);

enum class ExpiryTone { urgent, soon, normal };
QString expiryDaysText(int daysLeft);
ExpiryTone expiryTone(int daysLeft);

}  // namespace korvanta
