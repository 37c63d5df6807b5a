#pragma once
// Counter services (top-up, transfer, bill payment) of the report period,
// one row per bill, kept apart from the goods and tax reports. Plain code
// over immutable inputs so a worker may build it.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "app/core/report_period.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/sale_list.h"
#include "app/domain/models/service_fees.h"

namespace korvanta {

struct ServiceRow {
    Sale sale;
    ShopServiceKind kind = ShopServiceKind::topup;
    double amount = 0;  // baht passed on for the customer
    double fee = 0;     // the shop's fee
    QStringList names;  // every service line, in line order
};

inline constexpr std::array<ShopServiceKind, 3> kShopServiceKindOrder = {
    ShopServiceKind::transfer, ShopServiceKind::topup, ShopServiceKind::billPay};

// Newest first; voided bills and bills whose services net to nothing are left out.
QList<ServiceRow> serviceRowsOf(const SaleList& sales);

struct ServiceRowFilter {
    ReportPeriod period = ReportPeriod::allTime();
    std::optional<ShopServiceKind> kind;  // none: every kind
    QString search;                       // as typed
};
QList<ServiceRow> keptServiceRows(const QList<ServiceRow>& rows, const ServiceRowFilter& filter);

struct ServiceKindTotal {
    qsizetype count = 0;
    double total = 0;  // amount + fee
};
struct ServiceTotals {
    qsizetype count = 0;
    double amount = 0;
    double fees = 0;
    double received() const { return amount + fees; }
    std::array<ServiceKindTotal, 3> perKind{};  // kShopServiceKindOrder
};
ServiceTotals serviceTotalsOf(const QList<ServiceRow>& rows);

// What the page shows for one filter.
struct ShopServiceFigures {
    QList<ServiceRow> rows;
    ServiceTotals totals;
};
ShopServiceFigures shopServiceFigures(const SaleList& sales, const ServiceRowFilter& filter);

// Byte-order mark, LF lines. Receipt numbers and staff names are quoted and
// guarded like every other writer's cells, so a name cannot shift columns or
// run as a spreadsheet formula.
QString shopServicesCsv(const QList<ServiceRow>& rows);
QString shopServicesFileName(const ReportPeriod& period, const QDateTime& localNow);

}  // namespace korvanta
