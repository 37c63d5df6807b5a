// The till's promotion re-total: a 100-line cart against 50 active rules of
// every type, each listing 100 products, ladders of 5 steps (target: at most
// 1 ms per evaluation). And the promotion list the till and the screen read:
// PromotionStore::items over 500 stored promotions, between changes and
// after one.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "app/services/promo/promo_engine.h"
#include "app/services/promo/promotion_entries.h"
#include "app/services/promo/promotion_store.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

constexpr int kLines = 100;
constexpr int kRules = 50;
constexpr int kIdsPerRule = 100;
constexpr int kStoredPromotions = 500;

// Rules take these in turn by i % 7, so among 50 rules percentOff occurs eight times and each
// other type seven times.
const PromoType kTypes[] = {PromoType::percentOff,    PromoType::amountOff,    PromoType::freeGift,
                            PromoType::billSpendGift, PromoType::timeCategory, PromoType::bundleSet,
                            PromoType::qtyLadderBill};

// Product numbers are multiples of 7, from 0 to 686, inside the range of 700 that the rules draw
// from. Every twentieth line, five in all, has an svc_fee_ id instead, which no rule lists.
QList<CartLine> cart() {
    QList<CartLine> lines;
    for (int i = 0; i < kLines; ++i) {
        CartLine l;
        l.lineId = QStringLiteral("line-%1").arg(i);
        l.productId = i % 20 == 19 ? QStringLiteral("svc_fee_%1").arg(i)
                                   : QStringLiteral("product-%1").arg(i * 7, 6, 10, QChar(u'0'));
        l.name = l.productId;
        l.categoryId = QStringLiteral("cat-%1").arg(i % 8);
        l.unitPrice = 10 + i % 37;
        l.qty = 1 + i % 4;
        lines.append(l);
    }
    return lines;
}

// Fills the fields of every type whatever the rule's own type is, so one builder serves all seven.
// Both the cart benchmark and the stored promotions use it.
Promotion rule(int i) {
    Promotion p;
    p.id = QStringLiteral("promo-%1").arg(i);
    p.storeId = QStringLiteral("0812345678");
    p.type = kTypes[i % 7];
    p.name = QStringLiteral("โปรโมชั่น %1").arg(i);
    for (int k = 0; k < kIdsPerRule; ++k)
        p.productIds.append(
            QStringLiteral("product-%1").arg((i * 13 + k * 5) % 700, 6, 10, QChar(u'0')));
    if (i % 3 == 0) p.categoryIds = {QStringLiteral("cat-1"), QStringLiteral("cat-3")};
    p.percentOff = 5;
    p.amountOff = 2;
    p.buyQty = 3;
    p.minBillAmount = 200;
    p.bundleQty = 3;
    p.bundlePrice = 50;
    p.minUnitPrice = 15;
    // Steps are added from the highest down: {10, 5, 15} first, {2, 1, 3} last.
    for (int s = 5; s >= 1; --s) p.ladder.append({double(s * 2), double(s), double(s * 3)});
    return p;
}

void BM_EvaluateCart(benchmark::State& state) {
    // The engine, cart and rules are built once before the loop, so the timing covers evaluate
    // alone. DoNotOptimize keeps the compiler from dropping the unused result.
    platform::VirtualTimeSource time;
    const PromoEngine engine(time);
    const QList<CartLine> lines = cart();
    QList<Promotion> promotions;
    for (int i = 0; i < kRules; ++i) promotions.append(rule(i));
    for (auto _ : state) benchmark::DoNotOptimize(engine.evaluate(lines, promotions));
}
BENCHMARK(BM_EvaluateCart)->Unit(benchmark::kMicrosecond);

// A demo-shop store: it loads from the device and never touches the cloud.
struct StoredPromotions {
    // Declared first and so destroyed last, after the store, the context and the backing whose
    // file lies in it.
    QTemporaryDir dir;
    platform::VirtualTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    std::unique_ptr<PromotionStore> store;
    qsizetype recordChars = 0;

    StoredPromotions() {
        backing =
            platform::openPreferenceBacking(QDir(dir.path()).filePath(QStringLiteral("p.sqlite")));
        ctx = std::make_unique<platform::EngineContext>(time);
        auto prefs = std::make_shared<platform::PreferenceStore>(backing);
        ctx->set(prefs);
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        const QString storeId = QStringLiteral("store_demo");
        platform::Json entries = platform::Json::object();
        for (int i = 0; i < kStoredPromotions; ++i) {
            Promotion p = rule(i);
            p.storeId = storeId;
            // 7919 shares no factor with 500, so each number from 0 to 499 occurs once but out of
            // order: promotions 0, 1 and 2 get 0, 419 and 338. Sorting by name therefore has real
            // work to do.
            p.name = QStringLiteral("โปรโมชั่น %1").arg((i * 7919) % kStoredPromotions);
            entries[p.id.toStdString()] = livePromotionEntry(p, storeId, QString::number(i));
        }
        platform::Json record = platform::Json::object();
        record["entries"] = entries;
        record["pending"] = platform::Json::object();
        const QString text = platform::jsonDump(record);
        // Counted in UTF-16 units, the size of a QString, not in stored bytes.
        recordChars = text.size();
        bool written = false;
        // The key and text are taken by value and so live in the coroutine's frame. The store and
        // the flag are references, valid because the loop below does not let this constructor go
        // on until the flag is set.
        [](platform::PreferenceStore& s, QString key, QString text,
           bool& out) -> QCoro::Task<void> {
            out = co_await s.setString(key, text);
        }(*prefs, QLatin1String(PromotionStore::kKeyPrefix) + storeId, platform::jsonDump(record),
                      written);
        while (!written) QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Built only after the record is written, because hydrate is what loads it.
        store = std::make_unique<PromotionStore>(*ctx, storeId);
        bool loaded = false;
        [](PromotionStore& s, bool& out) -> QCoro::Task<void> {
            co_await s.hydrate();
            out = true;
        }(*store, loaded);
        while (!loaded) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
};

// Repeated reads between changes.
void BM_StoreItems(benchmark::State& state) {
    StoredPromotions world;
    // Checked before the loop, so that a store that failed to load is reported as an error and not
    // as a very fast read.
    if (world.store->items().size() != kStoredPromotions) {
        state.SkipWithError("promotions not loaded");
        return;
    }
    // Nothing changes the store between iterations, so this is the cost of reading an unchanged
    // list.
    for (auto _ : state) benchmark::DoNotOptimize(world.store->items());
}
BENCHMARK(BM_StoreItems)->Unit(benchmark::kMicrosecond);

// The first read after a change decodes and sorts every live entry; a fresh
// store's load (every entry read once by the merge) and first read bound it.
void BM_StoreLoadAndFirstItems(benchmark::State& state) {
    StoredPromotions world;
    const QString storeId = world.store->storeId();
    for (auto _ : state) {
        // A new store in each iteration, over the same context and record, so no list from an
        // earlier iteration can be reused. Its construction, the wait on the event loop and its
        // destruction are all inside the measured time.
        PromotionStore store(*world.ctx, storeId);
        bool loaded = false;
        [](PromotionStore& s, bool& out) -> QCoro::Task<void> {
            co_await s.hydrate();
            out = true;
        }(store, loaded);
        while (!loaded) QCoreApplication::processEvents(QEventLoop::AllEvents);
        // This is the first read being measured as well as the check on the load.
        if (store.items().size() != kStoredPromotions) {
            state.SkipWithError("promotions not loaded");
            return;
        }
    }
    state.counters["record_kchars"] = double(world.recordChars) / 1000;
}
BENCHMARK(BM_StoreLoadAndFirstItems)->Unit(benchmark::kMicrosecond);

}  // namespace

// Written out instead of using BENCHMARK_MAIN because the waits above need a QCoreApplication to
// process events.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
