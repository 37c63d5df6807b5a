// The price-check snapshot of a full catalog: 12,000 products with Thai
// names, image addresses and one barcode each (about 3 MB of JSON), built,
// compressed, encoded and digested on the event loop by every sync run.

#include <benchmark/benchmark.h>

#include "app/domain/models/product.h"
#include "app/services/price_check/price_check_link.h"

using namespace korvanta;

namespace {

const QString kStore = QStringLiteral("0812345678");

QList<Product> fullCatalog() {
    QList<Product> list;
    list.reserve(kPriceCheckMaxProducts);
    for (int i = 0; i < kPriceCheckMaxProducts; ++i) {
        Product p;
        p.id = QStringLiteral("p_%1").arg(i, 8, 10, QLatin1Char('0'));
        p.storeId = kStore;
        p.name = QStringLiteral("น้ำดื่มตราช้าง ขนาด 600 มล. %1").arg(i);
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

}  // namespace

BENCHMARK_MAIN();
