// The stock reports at a year's scale: 100,000 device sales of 10 lines
// over 100,000 products (the slow-stock figures, run off the loop), and the
// expiry rows of 100,000 products of which 20,000 carry a date (on the loop).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/services/reports/slow_stock.h"
#include "app/services/sync/sale_history_rows.h"
#include "bench_sales.h"

namespace korvanta {
namespace {

using platform::DateTime;

constexpr int kProducts = 100000;
constexpr int kSales = 100000;
const DateTime kNow = DateTime::local(2026, 12, 15, 10);

QList<Product> products() {
    QList<Product> out;
    out.reserve(kProducts);
    for (int i = 0; i < kProducts; ++i) {
        Product p;
        p.id = QStringLiteral("prod_%1").arg(i);
        p.name = QStringLiteral("สินค้าทดสอบ %1").arg(i);
        p.price = 20 + i % 50;
        p.cost = i % 3 ? 12 : 0;
        if (i % 5 == 0) p.expiresAt = kNow.addDays(i % 400 - 30);
        out.append(p);
    }
    return out;
}

QList<SaleRef> sales() {
    QList<SaleRef> out;
    out.reserve(kSales);
    for (int n = 0; n < kSales; ++n) {
        Sale s = bench::realisticSale(n);
        s.createdAt = kNow.addSecs(-qint64(n) * 315);  // a year back
        for (int i = 0; i < s.lines.size(); ++i)
            s.lines[i].productId = QStringLiteral("prod_%1").arg((n * 10 + i) * 7 % kProducts);
        out.append(makeSaleRef(std::move(s)));
    }
    // Rows the queue already decoded: the report's own cost, not the reading.
    for (const SaleRef& r : out) benchmark::DoNotOptimize(r->sale().lines.size());
    return out;
}

void BM_SlowStockRowsAndGrouping(benchmark::State& state) {
    static const QList<Product> catalog = products();
    static const QList<SaleRef> history = sales();
    QHash<QString, double> stock;
    for (int i = 0; i < kProducts; i += 2) stock.insert(catalog[i].id, i % 40 - 3);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QList<SlowRow> rows = buildRows(history, catalog, stock, 80, kNow);
        const qint64 built = t.elapsed();
        SlowStockReport r = groupSlowRows(std::move(rows));
        state.counters["build_ms"] = double(built);
        state.counters["group_ms"] = double(t.elapsed() - built);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SlowStockRowsAndGrouping)->Unit(benchmark::kMillisecond);

void BM_ExpiryRows(benchmark::State& state) {
    static const QList<Product> catalog = products();
    for (auto _ : state) {
        QList<ExpiryRow> rows = expiryRows(catalog, ExpiryFilter::all, kNow);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ExpiryRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvanta

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
