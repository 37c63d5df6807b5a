// The heap a decoded sale of the history holds, as the history keeps it: its
// record read from a stored row, decoded, its repeating texts shared through
// the text pool, the stored text let go. Three kinds of bill: plain, a
// tax-invoice buyer who comes back, and delivery (one of three couriers, the
// commission a whole-baht share of a fee by distance). bytes_per_sale counts
// the allocator's chunks (mallinfo2), the pool included.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QByteArray>
#include <QCoreApplication>
#include <cmath>
#include <vector>

#include "app/services/sync/sale_history_rows.h"
#include "bench_sales.h"
#include "platform/json/json.h"

using namespace korvanta;

namespace {

constexpr int kSales = 20000;

enum Kind { plain, taxBuyer, delivery };

// Built through the stored form, so any shape of Sale reads it.
QByteArray storedText(int n, Kind kind) {
    platform::Json m = bench::realisticSale(n).toJson();
    if (kind != taxBuyer) {
        m["buyerName"] = nullptr;
        m["buyerAddress"] = nullptr;
    }
    if (kind == delivery) {
        static const char* const ids[] = {"courier_01", "courier_02", "courier_03"};
        static const char* const names[] = {"สมศักดิ์ ส่งไว", "วิชัย ขี่ดี", "มานพ ทันใจ"};
        const double km = 0.5 + (n * 37 % 75) / 10.0;
        const double fee = std::max(30.0, 20 + 10 * km);
        m["courierId"] = ids[n % 3];
        m["courierName"] = names[n % 3];
        m["deliveryCommission"] = std::round(fee * 0.3);
    }
    return QByteArray(platform::jsonDumpUtf8(m).c_str());
}

size_t heapBytes() { return mallinfo2().uordblks; }

void BM_DecodedSaleHeap(benchmark::State& state) {
    const auto kind = Kind(state.range(0));
    double perSale = 0;
    for (auto _ : state) {
        std::vector<SaleRef> rows;
        rows.reserve(kSales);
        SaleTextPool pool;
        const size_t before = heapBytes();
        {
            std::vector<QByteArray> texts;
            texts.reserve(kSales);
            for (int i = 0; i < kSales; ++i) texts.push_back(storedText(i, kind));
            for (const QByteArray& t : texts) rows.push_back(scanSaleUtf8(t));
            for (size_t i = 0; i < rows.size(); ++i) {
                Sale s = decodeSaleText(texts[i]);
                pool.share(s);
                rows[i]->adoptDecoded(std::move(s));
            }
        }
        perSale = double(heapBytes() - before) / kSales;
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["bytes_per_sale"] = perSale;
}
BENCHMARK(BM_DecodedSaleHeap)
    ->ArgName("kind")
    ->Arg(plain)
    ->Arg(taxBuyer)
    ->Arg(delivery)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
