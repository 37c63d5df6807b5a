// The central barcode index is rebuilt from the whole central catalog on
// every lookup, pull and contribution: building it over 20,000 items, and
// matching a shop of 2,000 products through it. Also building the
// submission of a contribution that carries a 400,000-character photo.

#include <benchmark/benchmark.h>

#include "app/services/catalog/catalog_contribution.h"
#include "app/services/catalog/central_image_sync.h"
#include "platform/json/json.h"

using namespace korvanta;

namespace {

// Times building the barcode index, looking barcodes up in it, and turning a contribution into a
// submission with its id. The generated items have consecutive 13-digit numbers, each used as both
// id and barcode, so no two items share a key. BM_MatchShopCatalog relies on that numbering to
// choose barcodes that exist. Inputs are made before the timed loops.
QList<CentralProduct> centralItems(int n) {
    QList<CentralProduct> items;
    items.reserve(n);
    for (int i = 0; i < n; ++i) {
        CentralProduct p;
        p.id = QString::number(8850000000000LL + i);
        p.barcode = p.id;
        p.name = QStringLiteral("สินค้า %1").arg(i);
        p.imageUrl = QStringLiteral("https://img.example/%1.jpg").arg(i);
        items.append(p);
    }
    return items;
}

void BM_BuildCentralIndex(benchmark::State& state) {
    const QList<CentralProduct> items = centralItems(int(state.range(0)));
    // The index is a temporary, so each iteration also pays for freeing it.
    for (auto _ : state) benchmark::DoNotOptimize(buildCentralBarcodeIndex(items));
}
BENCHMARK(BM_BuildCentralIndex)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_MatchShopCatalog(benchmark::State& state) {
    const CentralBarcodeIndex index = buildCentralBarcodeIndex(centralItems(20000));
    QList<QStringList> shop;
    // Every seventh central number is taken. The last is 1999 * 7 = 13,993 above the base, below
    // 20,000, so each shop product has a central item to find.
    for (int i = 0; i < 2000; ++i) shop.append({QString::number(8850000000000LL + i * 7)});
    for (auto _ : state) {
        int found = 0;
        for (const QStringList& barcodes : shop) found += findCentralItem(index, barcodes) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_MatchShopCatalog)->Unit(benchmark::kMillisecond);

void BM_SubmissionWithLargePhoto(benchmark::State& state) {
    CatalogContribution c;
    c.id = QStringLiteral("contrib_0812345678_b:8850999000001");
    c.barcode = QStringLiteral("8850999000001");
    c.name = QStringLiteral("กาแฟ");
    c.shopId = QStringLiteral("0812345678");
    const QString prefix = QStringLiteral("data:image/jpeg;base64,");
    // The prefix counts towards the size: 23 characters of it and 399,977 of payload make exactly
    // 400,000.
    c.imageUrl = prefix + QString(400000 - prefix.size(), u'A');
    const platform::Json map = c.toJson();
    for (auto _ : state) {
        // The loop relies on centralSubmission giving a result for this map, as the id is taken
        // from it directly.
        const auto sub = centralSubmission(map);
        benchmark::DoNotOptimize(centralSubmissionId(*sub));
    }
}
BENCHMARK(BM_SubmissionWithLargePhoto)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
