#pragma once
// Goods profit per receipt of the report period. Counter services count in
// neither revenue nor cost; they are listed apart with cost 0. Plain code
// over immutable inputs so a worker may build it; a search only filters what
// the last build prepared.

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/report_period.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"
#include "app/services/reports/line_cost.h"

namespace korvanta {

// Points into the sales of the figures' base, which the figures keep.
struct SalePnL {
    const Sale* sale = nullptr;
    double cost = 0;  // goods cost, baht
    double revenue() const { return sale->retailTotal(); }
    double profit() const { return revenue() - cost; }
};

class SalesProfitBase;

struct SalesProfitFigures {
    // What a further search filters; it keeps the sales the rows point into.
    std::shared_ptr<const SalesProfitBase> base;
    QList<SalePnL> receipts;  // newest first
    double revenue = 0;
    double cost = 0;
    double profit() const { return revenue - cost; }
    std::optional<double> marginPercent() const;  // none without revenue
    QList<const Sale*> serviceSales;              // filtered sales with counter services
    double serviceTotal = 0;
};

// Not voided, in the period, and the search (trimmed, lower-cased) in the
// receipt number, member name, member phone or a line name.
bool profitSaleMatches(const Sale& sale, const ReportPeriod& period, const QString& query);

// The line's cost as the profit counts it: 0 where the sale does not reverse it.
double countedLineCost(const Sale& sale, const CartLine& line, const ProductCosts& costOf,
                       double approxCostPercent);

// The period's sales that are not voided, newest first, each with its goods
// cost and its search text: the year's costs are worked out once, and a
// keystroke only filters them.
class SalesProfitBase : public std::enable_shared_from_this<SalesProfitBase> {
public:
    using Sales = std::shared_ptr<const SaleList>;
    // key: what else the costs were built from (see keyOf).
    static std::shared_ptr<const SalesProfitBase> build(Sales sales, const ReportPeriod& period,
                                                        ProductCosts costOf,
                                                        double approxCostPercent, QString key = {});
    // The period's days, the catalog's revision and the shop's estimate:
    // with the same sales, equal keys make the same base.
    static QString keyOf(const ReportPeriod& period, qint64 catalogRevision,
                         double approxCostPercent);

    SalesProfitFigures figures(const QString& search) const;
    const Sales& sales() const { return sales_; }
    const QString& key() const { return key_; }
    const ProductCosts& costs() const { return costs_; }
    qsizetype size() const { return qsizetype(entries_.size()); }

private:
    struct Entry {
        const Sale* sale = nullptr;
        double revenue = 0;
        double cost = 0;
        double services = 0;  // Sale::shopServiceTotal
        bool goods = false;   // a receipt card: revenue not zero
        bool hasService = false;
        QString text;            // receipt number and member name lower-cased, the phone as stored
        std::vector<int> names;  // its lines' names, into names_
    };

    Sales sales_;
    QString key_;
    ProductCosts costs_;
    QStringList names_;  // lower-cased line names, each once
    std::vector<Entry> entries_;
};

SalesProfitFigures salesProfitFigures(const SaleList& sales, const ReportPeriod& period,
                                      const QString& search, const ProductCosts& costOf,
                                      double approxCostPercent);

}  // namespace korvanta
