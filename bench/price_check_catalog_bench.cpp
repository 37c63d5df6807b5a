// The price-check snapshot of a full catalog: 12,000 products with Thai
// names, image addresses and one barcode each (about 3 MB of JSON), built,
// compressed, encoded and digested. Then the sync's way, from a copy of the
// index's list on a worker, for 12,000 and 100,000 products (of which every
// ninth has a barcode): loop_ms is the event loop's own part of one build,
// stall_ms the longest the loop went without running a 1 ms heartbeat.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/domain/models/product.h"
#include "app/services/price_check/price_check_link.h"
#include "app/services/price_check/price_check_store.h"
#include "bench_loop.h"

using namespace korvanta;

namespace {

const QString kStore = QStringLiteral("0812345678");

QList<Product> fullCatalog(int n = kPriceCheckMaxProducts, int barcodeEvery = 1) {
    QList<Product> list;
    list.reserve(n);
    for (int i = 0; i < n; ++i) {
        Product p;
        p.id = QStringLiteral("p_%1").arg(i, 8, 10, QLatin1Char('0'));
        p.storeId = kStore;
        p.name = QStringLiteral("น้ำดื่มตราช้าง ขนาด 600 มล. %1").arg(i);
        if (i % barcodeEvery == 0)
            p.barcodes = {QStringLiteral("885%1").arg(i, 10, 10, QLatin1Char('0'))};
        p.price = 10 + i % 90 + (i % 4) * 0.25;
        p.unit = QStringLiteral("ขวด");
        p.imageUrl = QStringLiteral("https://img.korvanta.app/p/%1.jpg").arg(i);
        list.append(p);
    }
    return list;
}

void BM_PriceCheckSnapshot12000(benchmark::State& state) {
    const QList<Product> products = fullCatalog();
    for (auto _ : state) {
        const PriceCheckSnapshot s = priceCheckCatalog(kStore, products);
        benchmark::DoNotOptimize(s.catalogSha256);
        state.counters["base64_chars"] = double(s.catalogGzipBase64.size());
    }
}
BENCHMARK(BM_PriceCheckSnapshot12000)->Unit(benchmark::kMillisecond);

void BM_PriceCheckSnapshotOffLoop(benchmark::State& state) {
    const int n = int(state.range(0));
    const QList<Product> products = fullCatalog(n, n > kPriceCheckMaxProducts ? 9 : 1);
    std::vector<double> loop;
    double stall = 0;
    for (auto _ : state) {
        bench::Heartbeat beat;
        double ms = 0;
        QElapsedTimer t;
        t.start();
        auto build = [](QList<Product> list, QElapsedTimer& t, double& ms) -> QCoro::Task<void> {
            QCoro::Task<PriceCheckSnapshot> task = priceCheckSnapshotOf(kStore, std::move(list));
            ms += double(t.nsecsElapsed()) / 1e6;
            const PriceCheckSnapshot s = co_await std::move(task);
            t.restart();
            benchmark::DoNotOptimize(s.catalogSha256);
            ms += double(t.nsecsElapsed()) / 1e6;
        };
        bench::drive(build(products, t, ms));
        loop.push_back(ms);
        stall = std::max(stall, beat.worstMs());
    }
    state.counters["loop_ms"] = bench::median(loop);
    state.counters["stall_ms"] = stall;
}
BENCHMARK(BM_PriceCheckSnapshotOffLoop)
    ->Arg(12000)
    ->Arg(100000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
