// The return screen quotes on every change of the entered quantities, and
// the commit fingerprints its request before and inside the transaction: a
// quote of 150 lines of a 300-line bill that already has returns on 100 of
// its lines, and the fingerprint of a request carrying 600 product snapshots.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "app/services/returns/return_quote.h"
#include "app/services/returns/sale_return_store.h"

using namespace korvanta;

namespace {

// Times two computations behind a return, each on an input built once before the timed loop.
// bill() makes the sale to quote: 300 lines of 3 pieces, every third line already returned once.
// Prices run from 12.5 to 28.5 and the lines add up to 18,351, so the total after the discount is
// 18,326. Both benchmarks report their slowest repetition through maxOf.
Sale bill() {
    Sale s;
    s.id = QStringLiteral("s1");
    s.storeId = QStringLiteral("0812345678");
    double total = 0;
    for (int i = 0; i < 300; ++i) {
        CartLine l;
        l.lineId = QStringLiteral("line_%1").arg(i);
        l.productId = QStringLiteral("prd_%1").arg(i);
        l.name = QStringLiteral("สินค้าทดสอบ %1").arg(i);
        l.unitPrice = 12.5 + i % 17;
        l.qty = 3;
        l.vatExempt = i % 5 == 0;
        total += l.unitPrice * l.qty;
        s.lines.append(l);
        if (i % 3 == 0) s.returnedQuantities.insert(l.lineId, 1);
    }
    s.discount = 25;
    s.total = total - 25;
    s.vatAmount = s.total * 7 / 107;
    return s;
}

// Gets one value per repetition, each an average over its iterations, so a single slow call is
// smoothed out. v must not be empty, as the iterator is dereferenced directly.
double maxOf(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void BM_QuoteOfHalfALargeBill(benchmark::State& state) {
    const Sale s = bill();
    ReturnQuantities asked;
    // Of these 150 even lines, 50 (0, 6, 12 and so on) already have one piece returned; 2 of 3
    // remain there, so asking for 1 stays within what is left.
    for (int i = 0; i < 300; i += 2) asked.emplace_back(QStringLiteral("line_%1").arg(i), 1.0);
    for (auto _ : state) benchmark::DoNotOptimize(quoteSaleReturn(s, asked).refundCents);
}
BENCHMARK(BM_QuoteOfHalfALargeBill)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ComputeStatistics("max", maxOf);

void BM_FingerprintWith600Snapshots(benchmark::State& state) {
    ReturnRequest r;
    r.id = QStringLiteral("refund_0123456789abcdef0123");
    r.storeId = QStringLiteral("0812345678");
    r.saleId = QStringLiteral("s1");
    r.actor = QStringLiteral("สมศรี");
    r.reason = QStringLiteral("สินค้าชำรุด");
    r.issuerName = QStringLiteral("ร้านทดสอบ");
    for (int i = 0; i < 300; ++i) {
        r.quantities.insert(QStringLiteral("line_%1").arg(i), 1);
        r.restockLineIds.append(QStringLiteral("line_%1").arg(i));
    }
    for (int i = 0; i < 600; ++i) {
        Product p;
        // Padding gives distinct ids of equal length, such as prd_000042 for i = 42, so the map
        // keeps all 600 snapshots.
        p.id = QStringLiteral("prd_%1").arg(i, 6, 10, QLatin1Char('0'));
        p.storeId = r.storeId;
        p.name = QStringLiteral("ข้าวหอมมะลิ ตราฉัตร 5 กก. %1").arg(i);
        p.price = 189;
        p.cost = 150;
        p.barcodes = {QStringLiteral("885%1").arg(i, 10, 10, QLatin1Char('0'))};
        p.categoryId = QStringLiteral("cat_rice");
        p.stock = 40 + i;
        p.wholesaleTiers = {{10, 180}, {50, 175}};
        r.stockProducts.insert(p.id, p);
    }
    for (auto _ : state) benchmark::DoNotOptimize(r.fingerprint());
}
BENCHMARK(BM_FingerprintWith600Snapshots)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("max", maxOf);

}  // namespace

BENCHMARK_MAIN();
