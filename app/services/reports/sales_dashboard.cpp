#include "app/services/reports/sales_dashboard.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <list>
#include <optional>
#include <vector>

#include "app/core/money_format.h"
#include "app/domain/models/money.h"
#include "app/services/reports/line_cost.h"

namespace korvanta {

namespace {

const QString kNoCategory = QStringLiteral("ไม่ระบุหมวดหมู่");

double lineAmount(const CartLine& l) { return l.unitPrice * l.qty - l.discount; }

// Sums under keys, keeping the order in which the keys first came.
template <typename Row>
class OrderedRows {
public:
    Row& at(const QString& key) { return rows_[indexOf(key)]; }
    // The row's place, a new row at the end for a new key.
    qsizetype indexOf(const QString& key) {
        const auto it = index_.constFind(key);
        if (it != index_.constEnd()) return *it;
        index_.insert(key, rows_.size());
        rows_.append(Row{});
        return rows_.size() - 1;
    }
    Row& row(qsizetype i) { return rows_[i]; }
    qsizetype size() const { return rows_.size(); }
    QList<Row> take() { return std::move(rows_); }

private:
    QHash<QString, qsizetype> index_;
    QList<Row> rows_;
};

struct Catalog {
    ProductCosts costs;
    QHash<QString, const Product*> byId;
    QHash<QString, QString> categoryNames;

    explicit Catalog(const SalesDashboardInputs& in) : costs(productCostsOf(in.products)) {
        byId.reserve(in.products.size());
        for (const Product& p : in.products) byId.insert(p.id, &p);
        for (const Category& c : in.categories) categoryNames.insert(c.id, c.name);
    }
    const Product* product(const QString& id) const { return byId.value(id, nullptr); }

    QString categoryName(const CartLine& line) const {
        const Product* p = product(line.productId);
        const std::optional<QString> id = line.categoryId ? line.categoryId
                                          : p             ? p->categoryId
                                                          : std::nullopt;
        if (!id) return kNoCategory;
        const auto named = categoryNames.constFind(*id);
        if (named != categoryNames.constEnd()) return *named;
        if (p && p->categoryId == id && p->categoryName) return *p->categoryName;
        return kNoCategory;
    }
};

// `named` keeps each product row's last line: its id and name are the
// row's, copied once at the end rather than on every line.
void addGoods(const Sale& tax, const Catalog& catalog, double percent, SalesDashboardFigures& f,
              OrderedRows<DashboardProductRow>& products, std::vector<const CartLine*>& named) {
    for (const CartLine& line : tax.lines) {
        if (line.isShopService()) continue;
        const LineCostDetail cost = resolveLineCostDetail(catalog.costs, line, percent);
        f.costEstimated = f.costEstimated || cost.estimated;
        if (tax.reversesCost(line)) f.cost += cost.cost;
        const qsizetype i = products.indexOf(line.productId);
        products.row(i).qty += line.qty;
        if (std::size_t(i) >= named.size()) named.resize(std::size_t(i) + 1);
        named[std::size_t(i)] = &line;
    }
}

// `services`: the sale's shopServiceTotal().
void addCategories(const Sale& sale, double services, const Catalog& catalog,
                   OrderedRows<DashboardCategoryRow>& categories) {
    double base = 0;
    for (const CartLine& line : sale.lines)
        if (!line.isShopService()) base += lineAmount(line);
    const bool spread = std::abs(base) > 1e-9;
    // Sale::retailTotal() without summing the services again.
    const double retail = !spread         ? 0
                          : services <= 0 ? sale.total
                                          : std::max(0.0, sale.total - services);
    for (const CartLine& line : sale.lines) {
        if (line.isShopService()) continue;
        const QString name = catalog.categoryName(line);
        const qsizetype i = categories.indexOf(name);
        DashboardCategoryRow& row = categories.row(i);
        if (row.name.isNull()) row.name = name;
        row.amount += spread ? lineAmount(line) / base * retail : 0;
        row.qty += line.qty;
    }
}

void addTakings(const Sale& sale, OrderedRows<DashboardTakingRow>& takings) {
    double change = sale.change;
    for (const PaymentSplit& p : sale.payments) {
        const QString label =
            p.label && !p.label->isEmpty() ? *p.label : dashboardMethodLabel(p.method);
        double amount = p.amount;
        if (p.method == PaymentMethod::cash && change > 0 && amount > 0) {
            const double off = std::min(change, amount);
            amount -= off;
            change -= off;
        }
        DashboardTakingRow& row = takings.at(label);
        row.label = label;
        row.amount += amount;
    }
}

}  // namespace

bool dashboardInPeriod(const Sale& sale, const SalesDashboardInputs& in) {
    const platform::DateTime& at = sale.createdAt;
    return !at.isBefore(in.start) && at.isBefore(in.endExclusive) && !in.now.isBefore(at);
}

QString dashboardMethodLabel(PaymentMethod method) {
    switch (method) {
        case PaymentMethod::cash:
            return QStringLiteral("เงินสด");
        case PaymentMethod::promptPay:
            return QStringLiteral("พร้อมเพย์");
        case PaymentMethod::card:
            return QStringLiteral("บัตร");
        case PaymentMethod::custom:
            return QStringLiteral("ช่องทางอื่น");
        case PaymentMethod::split:
            return QStringLiteral("ชำระหลายช่องทาง");
    }
    return QStringLiteral("ช่องทางอื่น");
}

SalesDashboardFigures salesDashboardFigures(const QList<Sale>& window,
                                            const SalesDashboardInputs& in) {
    const Catalog catalog(in);
    SalesDashboardFigures f;
    OrderedRows<DashboardProductRow> products;
    OrderedRows<DashboardCategoryRow> categories;
    OrderedRows<DashboardTakingRow> takings;
    std::vector<const CartLine*> named;
    // The tax copies of bills with counter services, alive while `named`
    // points into them.
    std::list<Sale> copies;
    for (const Sale& sale : window) {
        if (!dashboardInPeriod(sale, in)) continue;
        if (sale.status == SaleStatus::voided) {
            ++f.voided;
            continue;
        }
        ++f.bills;
        const double services = sale.shopServiceTotal();
        f.services += services;
        // Without counter services the tax copy is the sale itself.
        const Sale& tax =
            services > money::kEpsilon ? copies.emplace_back(sale.forTaxFiling()) : sale;
        f.goodsSales += tax.total;
        f.vat += tax.vatAmount;
        addGoods(tax, catalog, in.approxCostPercent, f, products, named);
        addCategories(sale, services, catalog, categories);
        addTakings(sale, takings);
    }

    for (qsizetype i = 0; i < products.size(); ++i) {
        products.row(i).productId = named[std::size_t(i)]->productId;
        products.row(i).name = named[std::size_t(i)]->name;
    }
    QList<DashboardProductRow> top = products.take();
    const qsizetype keep = std::min<qsizetype>(kDashboardTopProducts, top.size());
    std::partial_sort(top.begin(), top.begin() + keep, top.end(),
                      [](const auto& a, const auto& b) { return a.qty > b.qty; });
    top.resize(keep);
    f.topProducts = std::move(top);
    f.categories = categories.take();
    std::stable_sort(f.categories.begin(), f.categories.end(),
                     [](const auto& a, const auto& b) { return a.amount > b.amount; });
    f.takings = takings.take();
    return f;
}

SalesDashboardChart salesDashboardChart(const DashboardChartPeriod& period,
                                        const QList<Sale>& window, const platform::DateTime& now) {
    SalesDashboardChart chart;
    const ChartBucket current = period.bucketFor(now);
    const QList<SalesPoint> points = period.salesPoints(window, now);
    chart.labels.reserve(points.size());
    chart.totals.reserve(points.size());
    for (const SalesPoint& p : points) {
        if (p.bucket == current) chart.current = int(chart.totals.size());
        chart.labels.append(period.bucketLabel(p.bucket));
        chart.totals.append(p.total);
    }
    return chart;
}

QString dashboardWholeText(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    const long long whole = std::llround(value);
    return groupThousands(QString::number(whole));
}

}  // namespace korvanta
