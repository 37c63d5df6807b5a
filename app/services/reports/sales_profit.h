#pragma once
// Goods profit per receipt of the report period. Counter services count in
// neither revenue nor cost; they are listed apart with cost 0. Plain code
// over immutable inputs so a worker may build it.

#include <QList>
#include <QString>
#include <optional>

#include "app/core/report_period.h"
#include "app/domain/models/sale.h"
#include "app/services/reports/line_cost.h"

namespace korvanta {

struct SalePnL {
    Sale sale;
    double cost = 0;  // goods cost, baht
    double revenue() const { return sale.retailTotal(); }
    double profit() const { return revenue() - cost; }
};

struct SalesProfitFigures {
    QList<SalePnL> receipts;  // newest first
    double revenue = 0;
    double cost = 0;
    double profit() const { return revenue - cost; }
    std::optional<double> marginPercent() const;  // none without revenue
    QList<Sale> serviceSales;                     // filtered sales with counter services
    double serviceTotal = 0;
};

// Not voided, in the period, and the search (trimmed, lower-cased) in the
// receipt number, member name, member phone or a line name.
bool profitSaleMatches(const Sale& sale, const ReportPeriod& period, const QString& query);

// The line's cost as the profit counts it: 0 where the sale does not reverse it.
double countedLineCost(const Sale& sale, const CartLine& line, const ProductCosts& costOf,
                       double approxCostPercent);

SalesProfitFigures salesProfitFigures(QList<Sale> sales, const ReportPeriod& period,
                                      const QString& search, const ProductCosts& costOf,
                                      double approxCostPercent);

}  // namespace korvanta
