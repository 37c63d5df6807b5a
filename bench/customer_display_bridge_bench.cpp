// The customer display's transport between two engines on one real
// preference file: a poll that finds nothing new, a push of a 100-line cart
// (the call itself and its encode), applying that cart in the other engine,
// and one reply round trip.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/services/bridge/local_customer_display_bridge.h"
#include "bench_loop.h"
#include "platform/json/json.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using korvanta::bench::drive;
using korvanta::bench::median;

namespace {

double msSince(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// One engine: its own clock (never advanced, so the poll timer stays
// quiet and every read is the benchmark's), store view and bridge.
struct Engine {
    Engine(const std::shared_ptr<platform::PreferenceBacking>& backing, const char* name,
           bool display) {
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QString::fromLatin1(name));
        prefs = std::make_shared<platform::PreferenceStore>(backing);
        ctx->set(prefs);
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        if (display) markCustomerDisplayEngine(*ctx);
        bridge = &ctx->providers().read(customerDisplayBridgeProvider);
    }
    platform::VirtualTimeSource time;
    std::shared_ptr<platform::PreferenceStore> prefs;
    std::unique_ptr<platform::EngineContext> ctx;
    LocalCustomerDisplayBridge* bridge = nullptr;
};

struct World {
    QTemporaryDir dir;
    std::shared_ptr<platform::PreferenceBacking> backing =
        platform::openPreferenceBacking(dir.filePath(QStringLiteral("prefs.sqlite")));
    Engine till{backing, "main", false};
    Engine display{backing, "display", true};

    // Runs the event loop until the bridge is idle again.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            backing->settle();
            QCoreApplication::processEvents();
        }
    }
    ~World() {
        settle();
        till.ctx.reset();
        display.ctx.reset();
        backing->settle();
    }
};

CustomerDisplaySnapshot cartOf(int lines, int round) {
    CustomerDisplaySnapshot s;
    s.mode = CustomerDisplayMode::cart;
    for (int i = 0; i < lines; ++i)
        s.lines.append({QStringLiteral("สินค้าตัวอย่างหมายเลข %1").arg(i), double(1 + i % 3), 25.0 + i,
                        i % 4 == 0 ? std::optional<double>(20.0 + i) : std::nullopt});
    s.totalHint = 1000 + round;
    s.promoTotal = 990 + round;
    s.shopName = QStringLiteral("ร้านทดสอบ");
    s.shopLogoB64 = QString(8000, u'A');
    s.subtotal = 990 + round;
    s.vatAmount = 64.77;
    s.vatLabel = QStringLiteral("ภาษีมูลค่าเพิ่ม 7%");
    s.netTotal = 990 + round;
    s.memberName = QStringLiteral("สมชาย ใจดี");
    s.memberPoints = 1200;
    return s;
}

// A poll in the display engine that finds the text it already shows.
void BM_PollNothingNew(benchmark::State& state) {
    World w;
    w.till.bridge->pushLean(cartOf(100, 0));
    w.settle();
    w.display.bridge->pull();
    w.settle();
    std::vector<double> ms;
    for (auto _ : state) {
        const int decodes = w.display.bridge->decodes();
        QElapsedTimer t;
        t.start();
        w.display.bridge->pull();
        w.settle();
        ms.push_back(msSince(t));
        if (w.display.bridge->decodes() != decodes) state.SkipWithError("decoded again");
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_PollNothingNew)->Iterations(200)->Unit(benchmark::kMillisecond);

// pushLean of a 100-line cart: the call (listeners run inside it) and the
// encode that follows on the next turn.
void BM_PushCart(benchmark::State& state) {
    World w;
    int shown = 0;
    QObject::connect(w.till.bridge, &LocalCustomerDisplayBridge::snapshotReceived,
                     [&shown](const CustomerDisplaySnapshot&) { ++shown; });
    std::vector<double> callMs, encodeMs;
    int round = 0;
    for (auto _ : state) {
        const CustomerDisplaySnapshot cart = cartOf(100, ++round);
        QElapsedTimer t;
        t.start();
        w.till.bridge->pushLean(cart);
        callMs.push_back(msSince(t));
        t.restart();
        (void)cart.encode(1765000000000);
        encodeMs.push_back(msSince(t));
        w.settle();
    }
    state.counters["call_median_ms"] = median(callMs);
    state.counters["call_worst_ms"] = *std::max_element(callMs.begin(), callMs.end());
    state.counters["encode_median_ms"] = median(encodeMs);
    state.counters["encode_worst_ms"] = *std::max_element(encodeMs.begin(), encodeMs.end());
    if (shown != round) state.SkipWithError("a push was not shown");
}
BENCHMARK(BM_PushCart)->Iterations(100)->Unit(benchmark::kMillisecond);

// The display engine reading and applying a new 100-line cart: the event
// loop's share (decode and emit), measured on the loop's thread.
void BM_ApplyCart(benchmark::State& state) {
    World w;
    std::vector<double> applyMs, totalMs;
    QElapsedTimer sinceRead;
    int round = 0;
    QObject::connect(
        w.display.bridge, &LocalCustomerDisplayBridge::snapshotReceived,
        [&](const CustomerDisplaySnapshot&) { totalMs.push_back(msSince(sinceRead)); });
    for (auto _ : state) {
        w.till.bridge->pushLean(cartOf(100, ++round));
        w.settle();
        const int decodes = w.display.bridge->decodes();
        sinceRead.start();
        w.display.bridge->pull();
        w.settle();
        if (w.display.bridge->decodes() != decodes + 1) state.SkipWithError("not applied");
    }
    // Decode and apply alone, without the reload's trip to the writer thread.
    const QString text = cartOf(100, 0).encode(1765000000000);
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        const CustomerDisplaySnapshot s =
            CustomerDisplaySnapshot::fromJson(platform::jsonParse(text));
        benchmark::DoNotOptimize(s.lines.size());
        applyMs.push_back(msSince(t));
    }
    state.counters["read_to_shown_median_ms"] = median(totalMs);
    state.counters["read_to_shown_worst_ms"] = *std::max_element(totalMs.begin(), totalMs.end());
    state.counters["decode_median_ms"] = median(applyMs);
    state.counters["decode_worst_ms"] = *std::max_element(applyMs.begin(), applyMs.end());
}
BENCHMARK(BM_ApplyCart)->Iterations(100)->Unit(benchmark::kMillisecond);

// The customer types a phone on the display; the till takes it.
void BM_ReplyRoundTrip(benchmark::State& state) {
    World w;
    CustomerDisplaySnapshot ask;
    ask.mode = CustomerDisplayMode::memberPhone;
    w.till.bridge->pushLean(ask);
    w.settle();
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        drive(w.display.bridge->submitMemberPhone(QStringLiteral("0812345678")));
        std::optional<QString> taken;
        drive([](LocalCustomerDisplayBridge* b, std::optional<QString>* out) -> QCoro::Task<void> {
            *out = co_await b->consumeMemberPhoneReply();
        }(w.till.bridge, &taken));
        ms.push_back(msSince(t));
        if (!taken) state.SkipWithError("reply not taken");
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_ReplyRoundTrip)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
