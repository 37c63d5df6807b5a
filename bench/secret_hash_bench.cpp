// One PIN check against a stored Argon2id hash (target 20-50 ms on a shop's
// machine: slow enough that a stolen preference file does not give up a
// four-digit PIN in seconds).

#include <benchmark/benchmark.h>

#include "app/services/auth/shop_auth_store.h"

using namespace korvanta;

namespace {

void BM_VerifyPinArgon2id(benchmark::State& state) {
    const QString hash = ShopAuthStore::hashPassword(QStringLiteral("9364"));
    for (auto _ : state)
        benchmark::DoNotOptimize(ShopAuthStore::verifySecret(QStringLiteral("9364"), hash));
}
BENCHMARK(BM_VerifyPinArgon2id)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
