// The cloud client core against the in-process server (memory), beside the
// bare store call it replaces: one merge write of a product-patch-sized
// change, and a 500-write batch of sale-sized documents. The client figures
// include the cache, the pending queue, the sequence and the server
// interface; the bare figures are LocalCloudBackend::commit on the same
// data, and the checked ones the same call after the check every client
// makes before it takes a write (a bad write is refused at once, offline
// too). Each side runs fixed rounds; by default three repetitions of each,
// interleaved at random, so both meet the same machine load.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/time/time_source.h"

using namespace korvanta::platform;

namespace {

CloudMap saleBody(int i) {
    CloudList lines;
    for (int l = 0; l < 4; ++l)
        lines.push_back(CloudMap{{"productId", QStringLiteral("p%1").arg(l)},
                                 {"qty", l + 1},
                                 {"price", 25.5},
                                 {"name", "น้ำดื่ม 600 มล."}});
    return CloudMap{{"id", QStringLiteral("s%1").arg(i)},
                    {"total", 102.0},
                    {"lines", std::move(lines)},
                    {"createdAt", "2026-12-17T10:00:00.000Z"}};
}

CloudMap stockPatch(int i) {
    return CloudMap{{"patches", CloudMap{{QStringLiteral("p%1").arg(i % 100),
                                          CloudMap{{"stock", i}, {"updatedAt", "t"}}}}}};
}

std::vector<CloudWrite> batchOf(int round) {
    std::vector<CloudWrite> writes;
    writes.reserve(500);
    for (int i = 0; i < 500; ++i)
        writes.push_back(CloudWrite{CloudWrite::Kind::Set,
                                    QStringLiteral("shopSales/1/receipts/r%1_%2").arg(round).arg(i),
                                    saleBody(i)});
    return writes;
}

// The store grows by every round: both sides run the same rounds, so each
// writes into a store of the same size.
constexpr int kBatchRounds = 200;
constexpr int kMergeRounds = 20000;

void checkEach(const std::vector<CloudWrite>& writes) {
    for (const auto& w : writes) LocalCloudBackend::validateWrite(w);
}

// The in-process server answers at once, so the task ends without the loop.
void finish(QCoro::Task<void> task, VirtualTimeSource& time) {
    bool done = false;
    [](QCoro::Task<void> t, bool* d) -> QCoro::Task<void> {
        co_await std::move(t);
        *d = true;
    }(std::move(task), &done);
    if (!done) time.advance(0);
    if (!done) throw std::runtime_error("cloud write did not finish");
}

void BM_MergeWrite_ClientCore(benchmark::State& state) {
    VirtualTimeSource time;
    auto backend = std::make_shared<LocalCloudBackend>(time);
    LocalCloudDatabase db(backend, time);
    const auto doc = db.doc(QStringLiteral("shopProductPatches/1"));
    int i = 0;
    for (auto _ : state) finish(doc.set(stockPatch(i++), kCloudMerge), time);
}
BENCHMARK(BM_MergeWrite_ClientCore)->Iterations(kMergeRounds);

void mergeWriteBare(benchmark::State& state, bool checked) {
    VirtualTimeSource time;
    LocalCloudBackend backend(time);
    int i = 0;
    for (auto _ : state) {
        const std::vector<CloudWrite> writes{CloudWrite{
            CloudWrite::Kind::Merge, QStringLiteral("shopProductPatches/1"), stockPatch(i++)}};
        if (checked) checkEach(writes);
        backend.commit(writes);
    }
}
void BM_MergeWrite_BareBackend(benchmark::State& state) { mergeWriteBare(state, false); }
BENCHMARK(BM_MergeWrite_BareBackend)->Iterations(kMergeRounds);
void BM_MergeWrite_BareChecked(benchmark::State& state) { mergeWriteBare(state, true); }
BENCHMARK(BM_MergeWrite_BareChecked)->Iterations(kMergeRounds);

void BM_Batch500_ClientCore(benchmark::State& state) {
    VirtualTimeSource time;
    auto backend = std::make_shared<LocalCloudBackend>(time);
    LocalCloudDatabase db(backend, time);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<CloudWrite> writes = batchOf(round++);
        state.ResumeTiming();
        finish(db.commitBatch(std::move(writes)), time);
    }
}
BENCHMARK(BM_Batch500_ClientCore)->Unit(benchmark::kMillisecond)->Iterations(kBatchRounds);

void batchBare(benchmark::State& state, bool checked) {
    VirtualTimeSource time;
    LocalCloudBackend backend(time);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<CloudWrite> writes = batchOf(round++);
        state.ResumeTiming();
        if (checked) checkEach(writes);
        backend.commit(writes);
    }
}
void BM_Batch500_BareBackend(benchmark::State& state) { batchBare(state, false); }
BENCHMARK(BM_Batch500_BareBackend)->Unit(benchmark::kMillisecond)->Iterations(kBatchRounds);
void BM_Batch500_BareChecked(benchmark::State& state) { batchBare(state, true); }
BENCHMARK(BM_Batch500_BareChecked)->Unit(benchmark::kMillisecond)->Iterations(kBatchRounds);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Defaults first: flags given on the command line come later and win.
    std::vector<char*> args{argv[0]};
    std::string repetitions = "--benchmark_repetitions=3";
    std::string interleaved = "--benchmark_enable_random_interleaving=true";
    args.push_back(repetitions.data());
    args.push_back(interleaved.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
