#include "app/services/reports/sales_overview.h"

#include <QHash>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <map>

#include "app/core/money_format.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/reports/dashboard_chart_period.h"
#include "app/services/reports/sales_profit.h"
#include "app/services/reports/shop_reports.h"
#include "platform/time/time_source.h"

namespace korvanta {

namespace {

const QLocale& english() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

QString dayText(QDate d) { return english().toString(d, QStringLiteral("d/M")); }
QString weekdayText(QDate d) { return english().toString(d, QStringLiteral("ddd")); }

// The shift summary ends at the moment the inputs were read.
class FrozenClock : public platform::Clock {
public:
    explicit FrozenClock(DateTime now) : now_(now) {}
    DateTime nowUtc() const override { return now_; }
    qint64 elapsedUs() const override { return 0; }

private:
    DateTime now_;
};

QColor methodColour(PaymentMethod m) {
    switch (m) {
        case PaymentMethod::cash:
            return QColor(0xC5, 0x14, 0x36);
        case PaymentMethod::promptPay:
            return QColor(0x25, 0x63, 0xEB);
        case PaymentMethod::card:
            return QColor(0x0F, 0x76, 0x6E);
        case PaymentMethod::split:
            return QColor(0x7C, 0x3A, 0xED);
        case PaymentMethod::custom:
            break;
    }
    return QColor(0xB4, 0x53, 0x09);
}

QString methodName(PaymentMethod m) {
    for (const auto& [value, name] : kPaymentMethodNames)
        if (value == m) return QString::fromLatin1(name);
    return QStringLiteral("custom");
}

ChartBucket dayBucket(QDate d) { return {d.year(), d.month(), d.day(), 0}; }

}  // namespace

QString overviewMoney(double baht) { return formatAdminMoney(baht); }

QString SalesOverviewFigures::marginText() const {
    if (!(sales > 0)) return QStringLiteral("-");
    const double pct = std::round(profit() / sales * 100 * 10) / 10;
    return QString::number(pct == 0 ? 0.0 : pct, 'f', 1) + u'%';
}

QList<Sale> overviewGoodsBills(QList<Sale> sales, const ReportPeriod& period) {
    sales.removeIf([&](const Sale& s) {
        return s.status == SaleStatus::voided || !period.contains(s.createdAt) ||
               !(std::abs(s.retailTotal()) > 1e-9);
    });
    std::stable_sort(sales.begin(), sales.end(),
                     [](const Sale& a, const Sale& b) { return a.createdAt > b.createdAt; });
    for (Sale& s : sales) s = s.forTaxFiling();
    return sales;
}

QList<DaySales> salesByPeriod(const QList<Sale>& goods, const ReportPeriod& period) {
    std::optional<DashboardChartPeriod> chart;
    if (!period.isAllTime()) chart.emplace(DashboardChartPeriod::fromCalendar(period));
    const ReportPeriodUnit unit = period.unit();

    struct Acc {
        ReportSum total;
        int count = 0;
    };
    std::map<ChartBucket, Acc> keyed;
    for (const Sale& s : goods) {
        if (s.status == SaleStatus::voided) continue;
        const QDate day = reportShopDay(s.createdAt);
        if (chart && (day < *period.start() || day > *period.end())) continue;
        Acc& acc = keyed[chart ? chart->bucketFor(s.createdAt) : dayBucket(day)];
        acc.total.add(s.total);
        ++acc.count;
    }
    const bool fill =
        chart && (unit != ReportPeriodUnit::range ||
                  period.start()->daysTo(*period.end()) <= kOverviewFilledRangeDays);
    if (fill)
        for (const ChartBucket& b : chart->buckets()) keyed.try_emplace(b);

    QList<DaySales> out;
    out.reserve(qsizetype(keyed.size()));
    for (const auto& [bucket, acc] : keyed) {
        const QDate date(bucket.year, bucket.month, bucket.day);
        DaySales d;
        d.start = bucket.toDateTime();
        d.total = acc.total.value();
        d.count = acc.count;
        d.barLabel = chart ? chart->bucketLabel(bucket) : dayText(date);
        if (chart && unit == ReportPeriodUnit::day) {
            d.rowLabel = d.barLabel + QStringLiteral(" – ") +
                         QStringLiteral("%1:00").arg(bucket.hour + 1, 2, 10, QLatin1Char('0'));
        } else if (chart && unit == ReportPeriodUnit::year) {
            d.subLabel = QString::number(bucket.year);
            d.rowLabel = d.barLabel + u' ' + d.subLabel;
        } else {
            d.subLabel = weekdayText(date);
            d.rowLabel = d.subLabel + u' ' + dayText(date);
        }
        out.append(std::move(d));
    }
    return out;
}

QList<PaySales> salesByPayment(const QList<Sale>& goods) {
    QHash<QString, qsizetype> at;
    QList<PaySales> rows;
    QList<ReportSum> sums;
    for (const Sale& s : goods) {
        QList<qsizetype> seen;
        for (const ReportPayment& p : reportSettledPayments(s)) {
            const QString key = methodName(p.method) + u':' + p.label;
            auto it = at.constFind(key);
            if (it == at.constEnd()) {
                it = at.insert(key, rows.size());
                rows.append({key, p.label, 0, 0, methodColour(p.method)});
                sums.append(ReportSum());
            }
            sums[*it].add(p.amount);
            if (!seen.contains(*it)) {
                seen.append(*it);
                ++rows[*it].count;
            }
        }
    }
    for (qsizetype i = 0; i < rows.size(); ++i) rows[i].amount = sums[i].value();
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PaySales& a, const PaySales& b) { return a.amount > b.amount; });
    return rows;
}

QList<ProductSales> topProducts(const QList<Sale>& goods) {
    QHash<QString, qsizetype> at;
    QList<ProductSales> rows;
    QList<ReportSum> qty, amount;
    for (const Sale& s : goods) {
        for (const CartLine& l : s.lines) {
            auto it = at.constFind(l.productId);
            if (it == at.constEnd()) {
                it = at.insert(l.productId, rows.size());
                rows.append({l.productId, l.name, l.unit, 0, 0});
                qty.append(ReportSum());
                amount.append(ReportSum());
            }
            qty[*it].add(l.qty);
            amount[*it].add(l.unitPrice * l.qty - l.discount);
        }
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        rows[i].qty = qty[i].value();
        rows[i].amount = amount[i].value();
    }
    const auto byAmount = [](const ProductSales& a, const ProductSales& b) {
        return a.amount > b.amount;
    };
    if (rows.size() > kOverviewTopProducts) {
        std::partial_sort(rows.begin(), rows.begin() + kOverviewTopProducts, rows.end(), byAmount);
        rows.resize(kOverviewTopProducts);
    } else {
        std::sort(rows.begin(), rows.end(), byAmount);
    }
    return rows;
}

SalesOverviewFigures salesOverviewFigures(const SalesOverviewInputs& in) {
    SalesOverviewFigures f;
    QList<Sale> period = in.sales;
    period.removeIf([&](const Sale& s) { return !in.period.contains(s.createdAt); });
    std::stable_sort(period.begin(), period.end(),
                     [](const Sale& a, const Sale& b) { return a.createdAt > b.createdAt; });

    ReportSum service;
    for (const Sale& s : period) {
        if (s.status == SaleStatus::voided) {
            ++f.voided;
            continue;
        }
        f.hasActiveSales = true;
        if (!s.cloudSynced && !DemoShop::isDemo(s.storeId)) ++f.waitingUpload;
        service.add(s.shopServiceTotal());
    }
    f.serviceTotal = service.value();

    const QList<Sale> goods = overviewGoodsBills(period, in.period);
    ReportSum sales, cost;
    for (const Sale& s : goods) {
        sales.add(s.total);
        for (const CartLine& l : s.lines)
            cost.add(countedLineCost(s, l, in.costs, in.approxCostPercent));
    }
    f.sales = sales.value();
    f.cost = cost.value();
    f.bills = int(goods.size());

    f.buckets = salesByPeriod(goods, in.period);
    ReportSum bucketTotal;
    for (const DaySales& d : f.buckets) bucketTotal.add(d.total);
    f.bucketTotal = bucketTotal.value();
    f.payments = salesByPayment(goods);
    f.topProducts = topProducts(goods);

    ReportSum credit;
    QList<Member> holders;
    for (const Member& m : in.members) {
        credit.add(m.creditBalance);
        if (m.creditBalance > 0) holders.append(m);
    }
    f.creditTotal = credit.value();
    f.creditHolderCount = int(holders.size());
    const auto byBalance = [](const Member& a, const Member& b) {
        return a.creditBalance > b.creditBalance;
    };
    const qsizetype keep = std::min<qsizetype>(holders.size(), kOverviewCreditRows);
    std::partial_sort(holders.begin(), holders.begin() + keep, holders.end(), byBalance);
    holders.resize(keep);
    f.creditHolders = std::move(holders);

    f.openShift = in.openShift;
    if (in.openShift)
        f.openShiftSummary = summarizeSalesForShift(*in.openShift, period, FrozenClock(in.now));
    f.shiftHistory = in.shiftHistory.mid(0, kOverviewShiftHistory);
    return f;
}

}  // namespace korvanta
