// One PIN check against a stored Argon2id hash (target 20-50 ms on a shop's
// machine: slow enough that a stolen preference file does not give up a
// four-digit PIN in seconds), and the same check as the till makes it, on the
// worker pool: the event loop's longest gap meanwhile should stay near 0.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <vector>

#include "app/services/auth/shop_auth_store.h"
#include "bench_loop.h"

using namespace korvanta;
using bench::drive;
using bench::Heartbeat;
using bench::median;

namespace {

void BM_VerifyPinArgon2id(benchmark::State& state) {
    const QString hash = ShopAuthStore::hashPassword(QStringLiteral("9364"));
    for (auto _ : state)
        benchmark::DoNotOptimize(ShopAuthStore::verifySecret(QStringLiteral("9364"), hash));
}
BENCHMARK(BM_VerifyPinArgon2id)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

void BM_VerifyPinOnWorker(benchmark::State& state) {
    const QString hash = ShopAuthStore::hashPassword(QStringLiteral("9364"));
    std::vector<double> ms, stalls;
    for (auto _ : state) {
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        drive(ShopAuthStore::verifySecretOnWorker(QStringLiteral("9364"), hash));
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        stalls.push_back(beat.worstMs());
    }
    state.counters["median_ms"] = median(ms);
    state.counters["stall_median_ms"] = median(stalls);
    state.counters["stall_worst_ms"] = *std::max_element(stalls.begin(), stalls.end());
}
BENCHMARK(BM_VerifyPinOnWorker)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
