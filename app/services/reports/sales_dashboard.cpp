#include "app/services/reports/sales_dashboard.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/core/money_format.h"
#include "app/domain/models/money.h"
#include "app/services/reports/line_cost.h"
#include "app/services/reports/report_computation.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

const QString kNoCategory = QStringLiteral("ไม่ระบุหมวดหมู่");

double lineAmount(const CartLine& l) { return l.netAmount(); }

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

    // Held by the catalog or the inputs: one text object, one category.
    const QString& categoryName(const CartLine& line) const {
        const Product* p = product(line.productId);
        const QString* id = line.categoryId      ? &*line.categoryId
                            : p && p->categoryId ? &*p->categoryId
                                                 : nullptr;
        if (!id) return kNoCategory;
        const auto named = categoryNames.constFind(*id);
        if (named != categoryNames.constEnd()) return *named;
        if (p && p->categoryId && *p->categoryId == *id && p->categoryName) return *p->categoryName;
        return kNoCategory;
    }
};

// The products' quantities, summed per id in bill order. The ids are hashed
// once; the products then split by hash into parts that may run at once, each
// summing only its own ids, so every sum is the one of a single pass.
class ProductQuantities {
public:
    static constexpr int kParts = 4;

    template <typename Bills>
    explicit ProductQuantities(const Bills& bills) {
        std::vector<qsizetype> at(bills.size() + 1, 0);
        for (std::size_t i = 0; i < bills.size(); ++i)
            at[i + 1] = at[i] + bills[i].tax->lines.size();
        keys_.resize(std::size_t(at.back()));
        const size_t seed = qHash(QStringView());
        platform::forEachChunk(qsizetype(bills.size()), [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i) {
                Key* k = keys_.data() + at[std::size_t(i)];
                const SaleLines& lines = bills[std::size_t(i)].tax->lines;
                qsizetype j = 0;
                for (auto it = lines.begin(); it != lines.end(); ++it, ++j, ++k) {
                    const CartLine& l = *it;
                    if (l.isShopService()) continue;
                    *k = {qHash(l.productId, seed), l.productId, l.qty, &lines, j};
                }
            }
        });
    }

    void sumPart(int part) {
        Map& byId = parts_[std::size_t(part)];
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            const Key& k = keys_[i];
            if (!k.lines || int((k.hash >> 7) % kParts) != part) continue;
            Acc& acc = byId.try_emplace(IdKey{k.hash, &k.productId}, Acc{i, 0, 0}).first->second;
            acc.qty += k.qty;
            acc.last = i;
        }
    }

    // The rows in the order the products first came, then the n largest
    // quantities picked from that order; each row named by its last line.
    QList<DashboardProductRow> top(qsizetype n) const {
        std::vector<Acc> rows;
        for (const Map& m : parts_)
            for (const auto& [key, acc] : m) rows.push_back(acc);
        std::sort(rows.begin(), rows.end(),
                  [](const Acc& a, const Acc& b) { return a.order < b.order; });
        const std::size_t keep = std::min(rows.size(), std::size_t(n));
        std::partial_sort(rows.begin(), rows.begin() + std::ptrdiff_t(keep), rows.end(),
                          [](const Acc& a, const Acc& b) { return a.qty > b.qty; });
        QList<DashboardProductRow> out;
        out.reserve(qsizetype(keep));
        for (std::size_t i = 0; i < keep; ++i) {
            const Key& last = keys_[rows[i].last];
            const CartLine line = (*last.lines)[last.line];
            out.append({line.productId, line.name, rows[i].qty});
        }
        return out;
    }

private:
    // The line's id and quantity, read once; where it is, for the name of
    // the rows shown. Lines are values: no pointer into them outlives a read.
    struct Key {
        size_t hash = 0;
        QString productId;
        double qty = 0;
        const SaleLines* lines = nullptr;  // null: a counter service
        qsizetype line = 0;
    };
    using IdKey = HashedIdKey;
    using IdHash = HashedIdKeyHash;
    struct Acc {
        std::size_t order;
        double qty;
        std::size_t last;  // in keys_
    };
    using Map = std::unordered_map<IdKey, Acc, IdHash>;
    std::vector<Key> keys_;
    std::array<Map, kParts> parts_;
};

void addCost(const Sale& tax, const Catalog& catalog, double percent, SalesDashboardFigures& f) {
    for (const CartLine& line : tax.lines) {
        if (line.isShopService()) continue;
        const LineCostDetail cost = resolveLineCostDetail(catalog.costs, line, percent);
        f.costEstimated = f.costEstimated || cost.estimated;
        if (tax.reversesCost(line)) f.cost += cost.cost;
    }
}

// The last category found, by its text object: a bill's lines mostly share one.
struct LastCategory {
    const QString* name = nullptr;
    qsizetype index = -1;
};

// `services`: the sale's shopServiceTotal().
void addCategories(const Sale& sale, double services, const Catalog& catalog,
                   OrderedRows<DashboardCategoryRow>& categories, LastCategory& last) {
    // The goods lines read once: decoding a line costs more than its sums.
    struct Goods {
        const QString* name;
        double amount;
        double qty;
    };
    thread_local std::vector<Goods> goods;
    goods.clear();
    double base = 0;
    for (const CartLine& line : sale.lines) {
        if (line.isShopService()) continue;
        goods.push_back({&catalog.categoryName(line), lineAmount(line), line.qty});
        base += goods.back().amount;
    }
    const bool spread = std::abs(base) > 1e-9;
    // Sale::retailTotal() without summing the services again.
    const double retail = !spread         ? 0
                          : services <= 0 ? sale.total
                                          : std::max(0.0, sale.total - services);
    for (const Goods& g : goods) {
        const QString& name = *g.name;
        if (&name != last.name) last = {&name, categories.indexOf(name)};
        const qsizetype i = last.index;
        DashboardCategoryRow& row = categories.row(i);
        if (row.name.isNull()) row.name = name;
        row.amount += spread ? g.amount / base * retail : 0;
        row.qty += g.qty;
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

SalesDashboardFigures salesDashboardFigures(const SaleList& window,
                                            const SalesDashboardInputs& in) {
    const Catalog catalog(in);
    SalesDashboardFigures f;
    struct Bill {
        const Sale* sale;
        const Sale* tax;  // the sale itself, or one of copies
        double services;
    };
    std::vector<Bill> bills;
    // The tax copies of bills with counter services, alive while `named`
    // points into them.
    std::list<Sale> copies;
    // Every line is read for it: spread over the workers.
    std::vector<double> serviceOf(std::size_t(window.size()), 0.0);
    platform::forEachChunk(window.size(), [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            serviceOf[std::size_t(i)] = window[i].shopServiceTotal();
    });
    for (qsizetype i = 0; i < window.size(); ++i) {
        const Sale& sale = window[i];
        if (!dashboardInPeriod(sale, in)) continue;
        if (sale.status == SaleStatus::voided) {
            ++f.voided;
            continue;
        }
        ++f.bills;
        const double services = serviceOf[std::size_t(i)];
        f.services += services;
        // Without counter services the tax copy is the sale itself.
        const Sale& tax =
            services > money::kEpsilon ? copies.emplace_back(sale.forTaxFiling()) : sale;
        f.goodsSales += tax.total;
        f.vat += tax.vatAmount;
        bills.push_back({&sale, &tax, services});
    }

    // Goods, categories and takings read the bills apart from one another:
    // a year spreads them over the workers, each summing in bill order.
    const auto cost = [&] {
        for (const Bill& b : bills) addCost(*b.tax, catalog, in.approxCostPercent, f);
    };
    const auto categories = [&] {
        OrderedRows<DashboardCategoryRow> rows;
        LastCategory last;
        for (const Bill& b : bills) addCategories(*b.sale, b.services, catalog, rows, last);
        f.categories = rows.take();
        std::stable_sort(f.categories.begin(), f.categories.end(),
                         [](const auto& a, const auto& b) { return a.amount > b.amount; });
    };
    const auto takings = [&] {
        OrderedRows<DashboardTakingRow> rows;
        for (const Bill& b : bills) addTakings(*b.sale, rows);
        f.takings = rows.take();
    };
    ProductQuantities products(bills);
    std::vector<std::function<void()>> parts = {categories};
    for (int p = 0; p < ProductQuantities::kParts; ++p)
        parts.push_back([&products, p] { products.sumPart(p); });
    parts.insert(parts.end(), {cost, takings});
    runReportParts(parts);
    f.topProducts = products.top(kDashboardTopProducts);
    return f;
}

SalesDashboardChart salesDashboardChart(const DashboardChartPeriod& period, const SaleList& window,
                                        const platform::DateTime& now) {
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
