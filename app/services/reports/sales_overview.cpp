#include "app/services/reports/sales_overview.h"

#include <QHash>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

#include "app/core/money_format.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/models/money.h"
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

namespace {

using SaleRefs = QList<const Sale*>;

SaleRefs refsOf(const QList<Sale>& sales) {
    SaleRefs out;
    out.reserve(sales.size());
    for (const Sale& s : sales) out.append(&s);
    return out;
}

// The period's sales, newest first; pointers so a year is never copied.
SaleRefs periodRefs(const QList<Sale>& sales, const ReportPeriod& period) {
    // Sorted on the times beside the pointers: a year never chases its sales.
    std::vector<std::pair<qint64, const Sale*>> keyed;
    keyed.reserve(std::size_t(sales.size()));
    const ReportPeriod::InstantRange range = period.instantRange();
    for (const Sale& s : sales)
        if (range.holds(s.createdAt)) keyed.emplace_back(s.createdAt.micros(), &s);
    const auto newer = [](const auto& a, const auto& b) { return a.first > b.first; };
    // The merged lists come newest first already.
    if (!std::is_sorted(keyed.begin(), keyed.end(), newer))
        std::stable_sort(keyed.begin(), keyed.end(), newer);
    SaleRefs out;
    out.reserve(qsizetype(keyed.size()));
    for (const auto& k : keyed) out.append(k.second);
    return out;
}

bool isGoodsBill(const Sale& s) {
    return s.status != SaleStatus::voided && std::abs(s.retailTotal()) > 1e-9;
}

QList<DaySales> bucketsOf(const SaleRefs& goods, const ReportPeriod& period) {
    std::optional<DashboardChartPeriod> chart;
    if (!period.isAllTime()) chart.emplace(DashboardChartPeriod::fromCalendar(period));
    const ReportPeriodUnit unit = period.unit();

    struct Acc {
        ReportSum total;
        int count = 0;
    };
    std::map<ChartBucket, Acc> keyed;
    // A bucket holds whole shop hours: the calendar is read once per hour
    // met, not once per sale.
    constexpr qint64 kHourUs = 3600LL * 1000000;
    qint64 lastHour = 0;
    bool any = false;
    Acc* acc = nullptr;  // null: outside the period
    for (const Sale* s : goods) {
        if (s->status == SaleStatus::voided) continue;
        const qint64 us = s->createdAt.micros() + platform::Clock::kShopOffsetUs;
        const qint64 hour = us / kHourUs - (us % kHourUs < 0 ? 1 : 0);
        if (!any || hour != lastHour) {
            any = true;
            lastHour = hour;
            const QDate day = reportShopDay(s->createdAt);
            if (chart && (day < *period.start() || day > *period.end()))
                acc = nullptr;
            else
                acc = &keyed[chart ? chart->bucketFor(s->createdAt) : dayBucket(day)];
        }
        if (!acc) continue;
        acc->total.add(s->total);
        ++acc->count;
    }
    const bool fill = chart && (unit != ReportPeriodUnit::range ||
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

QList<PaySales> paymentsOf(const SaleRefs& goods) {
    // Found by method and label (the key's parts): the key text is made once
    // per row, not once per payment.
    QHash<std::pair<int, QString>, qsizetype> at;
    QList<PaySales> rows;
    QList<ReportSum> sums;
    std::vector<qsizetype> seen;
    for (const Sale* s : goods) {
        seen.clear();
        for (const ReportPayment& p : reportSettledPayments(*s)) {
            auto it = at.constFind({int(p.method), p.label});
            if (it == at.constEnd()) {
                it = at.insert({int(p.method), p.label}, rows.size());
                rows.append(
                    {methodName(p.method) + u':' + p.label, p.label, 0, 0, methodColour(p.method)});
                sums.append(ReportSum());
            }
            sums[*it].add(p.amount);
            if (std::find(seen.begin(), seen.end(), *it) == seen.end()) {
                seen.push_back(*it);
                ++rows[*it].count;
            }
        }
    }
    for (qsizetype i = 0; i < rows.size(); ++i) rows[i].amount = sums[i].value();
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PaySales& a, const PaySales& b) { return a.amount > b.amount; });
    return rows;
}

QList<ProductSales> productsOf(const SaleRefs& goods) {
    struct Acc {
        const CartLine* first;
        ReportSum qty;
        ReportSum amount;
    };
    std::unordered_map<QString, Acc> byId;
    byId.reserve(std::size_t(goods.size()));
    for (const Sale* s : goods) {
        for (const CartLine& l : s->lines) {
            Acc& acc = byId.try_emplace(l.productId, Acc{&l, {}, {}}).first->second;
            acc.qty.add(l.qty);
            acc.amount.add(l.unitPrice * l.qty - l.discount);
        }
    }
    QList<ProductSales> rows;
    rows.reserve(qsizetype(byId.size()));
    for (const auto& [id, acc] : byId)
        rows.append({id, acc.first->name, acc.first->unit, acc.qty.value(), acc.amount.value()});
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

}  // namespace

QList<Sale> overviewGoodsBills(const QList<Sale>& sales, const ReportPeriod& period) {
    QList<Sale> out;
    for (const Sale* s : periodRefs(sales, period))
        if (isGoodsBill(*s)) out.append(s->forTaxFiling());
    return out;
}

QList<DaySales> salesByPeriod(const QList<Sale>& goods, const ReportPeriod& period) {
    return bucketsOf(refsOf(goods), period);
}

QList<PaySales> salesByPayment(const QList<Sale>& goods) { return paymentsOf(refsOf(goods)); }

QList<ProductSales> topProducts(const QList<Sale>& goods) { return productsOf(refsOf(goods)); }

SalesOverviewFigures salesOverviewFigures(const SalesOverviewInputs& in) {
    SalesOverviewFigures f;
    const SaleRefs period = periodRefs(in.sales, in.period);

    ReportSum service;
    // The goods bills in their order (isGoodsBill from the one service
    // total); a bill without counter services is its own tax copy, so only
    // the others are copied.
    std::list<Sale> taxCopies;
    SaleRefs goods;
    goods.reserve(period.size());
    for (const Sale* s : period) {
        if (s->status == SaleStatus::voided) {
            ++f.voided;
            continue;
        }
        f.hasActiveSales = true;
        if (!s->cloudSynced && !DemoShop::isDemo(s->storeId)) ++f.waitingUpload;
        const double services = s->shopServiceTotal();
        service.add(services);
        const double retail = services <= 0 ? s->total : std::max(0.0, s->total - services);
        if (!(std::abs(retail) > 1e-9)) continue;
        if (services > money::kEpsilon) {
            taxCopies.push_back(s->forTaxFiling());
            goods.append(&taxCopies.back());
        } else {
            goods.append(s);
        }
    }
    f.serviceTotal = service.value();

    ReportSum sales, cost;
    for (const Sale* s : goods) {
        sales.add(s->total);
        for (const CartLine& l : s->lines)
            cost.add(countedLineCost(*s, l, in.costs, in.approxCostPercent));
    }
    f.sales = sales.value();
    f.cost = cost.value();
    f.bills = int(goods.size());

    f.buckets = bucketsOf(goods, in.period);
    ReportSum bucketTotal;
    for (const DaySales& d : f.buckets) bucketTotal.add(d.total);
    f.bucketTotal = bucketTotal.value();
    f.payments = paymentsOf(goods);
    f.topProducts = productsOf(goods);

    ReportSum credit;
    QList<const Member*> holders;
    for (const Member& m : in.members) {
        credit.add(m.creditBalance);
        if (m.creditBalance > 0) holders.append(&m);
    }
    f.creditTotal = credit.value();
    f.creditHolderCount = int(holders.size());
    const qsizetype keep = std::min<qsizetype>(holders.size(), kOverviewCreditRows);
    std::partial_sort(
        holders.begin(), holders.begin() + keep, holders.end(),
        [](const Member* a, const Member* b) { return a->creditBalance > b->creditBalance; });
    for (qsizetype i = 0; i < keep; ++i) f.creditHolders.append(*holders[i]);

    f.openShift = in.openShift;
    if (in.openShift) {
        // The summary is order-free; the period's own list is copied only
        // when it holds sales outside the period.
        const FrozenClock clock(in.now);
        if (period.size() == in.sales.size()) {
            f.openShiftSummary = summarizeSalesForShift(*in.openShift, in.sales, clock);
        } else {
            QList<Sale> inPeriod;
            inPeriod.reserve(period.size());
            for (const Sale* s : period) inPeriod.append(*s);
            f.openShiftSummary = summarizeSalesForShift(*in.openShift, inPeriod, clock);
        }
    }
    f.shiftHistory = in.shiftHistory.mid(0, kOverviewShiftHistory);
    return f;
}

}  // namespace korvanta
