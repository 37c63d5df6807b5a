#pragma once
// The sales dashboard's figures over its window's sales: goods sales, bills,
// cost, VAT, counter services, voided bills, best sellers, categories and
// takings. Plain code over immutable inputs so a worker may build it.

#include <QList>
#include <QString>
#include <QStringList>

#include "app/domain/models/product.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"
#include "app/services/reports/dashboard_chart_period.h"
#include "platform/time/date_time.h"

namespace korvanta {

struct DashboardProductRow {
    QString productId;
    QString name;
    double qty = 0;
};

struct DashboardCategoryRow {
    QString name;
    double amount = 0;
    double qty = 0;
};

struct DashboardTakingRow {
    QString label;
    double amount = 0;
};

struct SalesDashboardInputs {
    platform::DateTime start;
    platform::DateTime endExclusive;
    // Read once on the event loop; later sales stay out.
    platform::DateTime now;
    QList<Product> products;
    QList<Category> categories;
    double approxCostPercent = 80;
};

struct SalesDashboardFigures {
    qsizetype bills = 0;   // counter-service-only bills and credit notes included
    qsizetype voided = 0;  // voided bills stamped inside the window
    double goodsSales = 0;
    double vat = 0;
    double services = 0;
    double cost = 0;
    bool costEstimated = false;
    QList<DashboardProductRow> topProducts;  // at most 5, by quantity
    QList<DashboardCategoryRow> categories;  // by amount
    QList<DashboardTakingRow> takings;       // in order of first appearance

    double grossProfit() const { return goodsSales - vat - cost; }
    double averagePerBill() const { return bills > 0 ? goodsSales / double(bills) : 0; }
};

inline constexpr int kDashboardTopProducts = 5;

// Inside the window and not after now.
bool dashboardInPeriod(const Sale& sale, const SalesDashboardInputs& in);

// "เงินสด", "พร้อมเพย์", "บัตร", "ช่องทางอื่น", "ชำระหลายช่องทาง".
QString dashboardMethodLabel(PaymentMethod method);

SalesDashboardFigures salesDashboardFigures(const SaleList& window, const SalesDashboardInputs& in);

// The goods takings per bucket, labelled, with the bucket of now marked.
struct SalesDashboardChart {
    QStringList labels;
    QList<double> totals;
    int current = -1;  // none when now's bucket has no point
};
SalesDashboardChart salesDashboardChart(const DashboardChartPeriod& period, const SaleList& window,
                                        const platform::DateTime& now);

// "#,##0", halves away from zero.
QString dashboardWholeText(double value);

}  // namespace korvanta
