// The post-payment stock stage: a 50-line sale against a catalog of 100,000
// products (target: at most 1 ms per sale). Measured once for the ledger
// move alone and once for the whole stage (stored-row read, ledger move with
// pack links, stock mark, stock-changed callback) with the catalog reached
// through the engine's cells, as in the till.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QList>

#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/flows/post_pay_pipeline.h"
#include "app/services/sync/stock_ledger.h"
#include "app/services/sync/till_runtime_cells.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using namespace korvanta::platform;

namespace {

constexpr int kProducts = 100000;
constexpr int kLines = 50;

std::shared_ptr<CatalogIndex> bigCatalog() {
    QList<Product> products;
    products.reserve(kProducts);
    for (int i = 0; i < kProducts; ++i) {
        Product p;
        p.id = QStringLiteral("p%1").arg(i);
        p.name = QStringLiteral("สินค้า %1").arg(i);
        p.stock = 1000;
        p.barcodes = {QStringLiteral("885%1").arg(i, 10, 10, QLatin1Char('0'))};
        // Every tenth product is a pack of the one before it.
        if (i % 10 == 9) {
            p.packOfId = QStringLiteral("p%1").arg(i - 1);
            p.packQty = 12;
        }
        products.append(p);
    }
    auto catalog = std::make_shared<CatalogIndex>();
    catalog->replaceAll(products);
    return catalog;
}

Sale bigSale(const QString& id) {
    Sale s;
    s.id = id;
    s.storeId = QStringLiteral("0812345678");
    for (int i = 0; i < kLines; ++i) {
        CartLine l;
        l.lineId = QStringLiteral("l%1").arg(i);
        l.productId = QStringLiteral("p%1").arg(i * 1997 % kProducts);
        l.qty = 1 + i % 3;
        s.lines.append(l);
    }
    return s;
}

// Holds one stored row; the marks are immediate.
class OneRowQueue : public SaleQueue {
public:
    Sale row;
    QCoro::Task<void> enqueue(Sale s) override {
        row = std::move(s);
        co_return;
    }
    std::optional<Sale> get(const QString& id, const QString& storeId) const override {
        if (row.id != id || row.storeId != storeId) return std::nullopt;
        return row;
    }
    QCoro::Task<QList<Sale>> pending() override { co_return {}; }
    QCoro::Task<void> markStockApplied(QString, QString) override {
        row.stockApplied = true;
        co_return;
    }
    QCoro::Task<void> markSynced(QString, QString, Sale) override { co_return; }
    QCoro::Task<void> update(Sale s) override {
        row = std::move(s);
        co_return;
    }
};

// Runs only the stock stage, at once.
class StockOnlyScheduler : public TillScheduler {
public:
    void scheduleBackground(TillJobTask task, qint64, const QString& label, bool, qint64) override {
        if (label == QLatin1String("postpay.stock")) QCoro::waitFor(task());
    }
    void scheduleReceipt(TillJobTask, const QString&, qint64) override {}
    void cancelAll() override {}
    void dispose() override {}
};

struct World {
    VirtualTimeSource time;
    std::shared_ptr<CatalogIndex> catalog = bigCatalog();
    EngineContext engine{time,
                         {catalogIndexProvider.overrideWith([this](Ref&) { return catalog; })}};
    StockLedger& ledger = engine.providers().read(stockLedgerProvider);
    World() { ledger.hydrateFrom(catalog->products()); }
};

World& world() {
    static World w;
    return w;
}

void BM_LedgerApplySale(benchmark::State& state) {
    World& w = world();
    const Sale s = bigSale(QStringLiteral("s"));
    for (auto _ : state) benchmark::DoNotOptimize(w.ledger.applySale(s));
}
BENCHMARK(BM_LedgerApplySale)->Unit(benchmark::kMicrosecond);

// Only the stock stage runs here; nothing is printed.
struct NoReceiptPrinter final : ReceiptPrinter {
    QCoro::Task<void> printSale(Sale, ReceiptPrintOptions) override { co_return; }
    QCoro::Task<void> warmUp() override { co_return; }
};

void BM_PostPayStockStage(benchmark::State& state) {
    World& w = world();
    OneRowQueue queue;
    StockOnlyScheduler scheduler;
    NoReceiptPrinter printer;
    const Sale s = bigSale(QStringLiteral("s"));
    qint64 changedIds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        queue.row = s;
        state.ResumeTiming();
        PostPayPipeline pipeline(
            scheduler, queue, w.ledger, printer,
            [&](const ChangedProductIds& ids) {
                // What the till does: copy each count into the catalog.
                for (const QString& id : ids)
                    if (auto p = w.catalog->byId(id)) {
                        p->stock = w.ledger.of(id);
                        w.catalog->upsert(*p);
                    }
                changedIds += ids.size();
            },
            [](Sale) -> QCoro::Task<void> { co_return; }, {}, {});
        pipeline.runStaged(s);
    }
    state.counters["changedIdsPerSale"] =
        benchmark::Counter(double(changedIds) / double(state.iterations()));
}
BENCHMARK(BM_PostPayStockStage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
