// The size check every shop settings save makes on the event loop: building
// the cloud profile document (idle images in Base64, logos included) and
// measuring it, with 0 to 6 idle images at the codec's 81,920-byte target.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "app/services/settings/shop_profile_store.h"

using namespace korvanta;

static void BM_CloudDocumentFits(benchmark::State& state) {
    ShopSettings settings = ShopSettings::freshFor(QStringLiteral("0812345678"));
    settings.shopName = QStringLiteral("ร้านทดสอบ");
    settings.customerDisplayImages = QList<QByteArray>(int(state.range(0)), QByteArray(81920, 'x'));
    settings.logoBytes = QByteArray(20000, 'l');
    bool fits = false;
    for (auto _ : state) {
        fits = ShopProfileStore::cloudDocumentFits(settings);
        benchmark::DoNotOptimize(fits);
    }
    state.counters["fits"] = fits ? 1 : 0;
}
BENCHMARK(BM_CloudDocumentFits)->Arg(0)->Arg(3)->Arg(5)->Arg(6)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
