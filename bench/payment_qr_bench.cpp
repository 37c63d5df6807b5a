// Payment QR work on the event loop: building a payload and drawing its
// image at the sizes the screens ask for.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include "app/services/payments/merchant_qr.h"
#include "app/services/payments/prompt_pay_qr.h"

using namespace korvanta;

// Times three separate steps of a payment QR: building a payload, parsing it and drawing it as a
// PNG. Parsing and drawing make their payload before the loop, so only their own step is timed,
// and DoNotOptimize keeps the compiler from dropping unused results.
static void BM_BuildPayload(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(PromptPayQr::buildPayload(QStringLiteral("0812345678"), 120.25));
    }
}
BENCHMARK(BM_BuildPayload);

static void BM_ParsePayload(benchmark::State& state) {
    const QString payload = PromptPayQr::buildPayload(QStringLiteral("0812345678"), 120.25);
    for (auto _ : state) benchmark::DoNotOptimize(MerchantQr::parse(payload));
}
BENCHMARK(BM_ParsePayload);

static void BM_ToPng(benchmark::State& state) {
    const QString payload = PromptPayQr::buildPayload(QStringLiteral("0812345678"), 120.25);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray png = PromptPayQr::toPng(payload, int(state.range(0)));
        bytes = png.size();
        benchmark::DoNotOptimize(png);
    }
    state.counters["png_bytes"] = double(bytes);
}
// Each size runs as its own case, so png_bytes belongs to that size alone.
BENCHMARK(BM_ToPng)->Arg(220)->Arg(512)->Arg(640)->Arg(900)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Must be set before QGuiApplication is constructed, since Qt loads its platform plugin there;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
