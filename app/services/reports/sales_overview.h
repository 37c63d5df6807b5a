#pragma once
// The sales overview's figures for one report period: goods sales, cost and
// profit, sales per chart bucket, takings per payment channel, the best
// sellers, the members' store credit and the cash shift. Plain code over
// immutable inputs, so a worker may build it.

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "app/core/report_period.h"
#include "app/domain/models/cash_shift.h"
#include "app/domain/models/member.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"
#include "app/services/reports/line_cost.h"
#include "app/services/shift/shift_sales_summary.h"

namespace korvanta {

// One date bucket: start is its civil shop time (UTC-flagged).
struct DaySales {
    QDateTime start;
    double total = 0;
    int count = 0;
    QString barLabel;
    QString subLabel;
    QString rowLabel;
};

struct PaySales {
    QString key;  // method name + ":" + label
    QString label;
    double amount = 0;
    int count = 0;  // bills holding the key
    QColor colour;
};

struct ProductSales {
    QString productId;
    QString name;
    QString unit;
    double qty = 0;
    double amount = 0;
};

inline constexpr int kOverviewTopProducts = 8;
inline constexpr int kOverviewCreditRows = 20;
inline constexpr int kOverviewShiftHistory = 8;
// Ranges up to this many days past their start draw every day.
inline constexpr int kOverviewFilledRangeDays = 90;

struct SalesOverviewInputs {
    SaleList sales;  // the period source's merged list
    ReportPeriod period = ReportPeriod::allTime();
    ProductCosts costs;
    double approxCostPercent = 0;
    QList<Member> members;
    std::optional<CashShift> openShift;
    QList<CashShift> shiftHistory;  // closed, newest first
    platform::DateTime now;         // the open shift's summary ends here
};

struct SalesOverviewFigures {
    bool hasActiveSales = false;  // any sale of the period not voided
    double sales = 0;
    int bills = 0;
    int voided = 0;
    int waitingUpload = 0;
    double cost = 0;
    double serviceTotal = 0;
    double profit() const { return sales - cost; }
    // "12.3%", or "-" without sales.
    QString marginText() const;

    QList<DaySales> buckets;  // oldest first
    double bucketTotal = 0;
    QList<PaySales> payments;         // largest first
    QList<ProductSales> topProducts;  // at most 8
    QList<Member> creditHolders;      // the first 20 by balance
    int creditHolderCount = 0;        // every member above 0
    double creditTotal = 0;           // over all members

    std::optional<CashShift> openShift;
    ShiftSalesSummary openShiftSummary;
    QList<CashShift> shiftHistory;  // at most 8
};

// "#,##0.##", halves away from zero.
QString overviewMoney(double baht);

// The goods bills: the period's sales newest first, voided ones and those
// without goods dropped, each as its tax-filing copy.
QList<Sale> overviewGoodsBills(const SaleList& sales, const ReportPeriod& period);

QList<DaySales> salesByPeriod(const QList<Sale>& goods, const ReportPeriod& period);
QList<PaySales> salesByPayment(const QList<Sale>& goods);
QList<ProductSales> topProducts(const QList<Sale>& goods);

SalesOverviewFigures salesOverviewFigures(const SalesOverviewInputs& in);

}  // namespace korvanta
