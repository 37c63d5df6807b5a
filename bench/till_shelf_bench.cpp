// The till shelf over a 100,000-product shop (Thai names, 200 categories).
// Target: at most 5 ms a keystroke for a search text of 1 to 6 characters,
// the shelf's recompute included. Also the "all" and "home" shelves rebuilt
// after a catalog revision, and one move on the "all" shelf (renumbering
// the index, the next rebuild included; the order's save is not measured:
// the engine here has no preference store), and the shelf after a sale's
// stock change.

#include <benchmark/benchmark.h>

#include <QList>
#include <random>

#include "app/core/providers/app_cells.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/shelf_order.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "bench_catalog.h"

using namespace korvanta;

namespace {

constexpr int kProducts = 100000;
constexpr int kCategories = 200;
const QString kShop = QStringLiteral("0812345678");

QList<Product> catalog() {
    static const QStringList brands = {"ตราช้าง", "มาม่า", "ซันซิล", "คอลเกต", "เนสท์เล่", "ดัชมิลล์",
                                       "โออิชิ",   "ไวไว", "ยำยำ", "ลีโอ",    "สิงห์",    "แม่ประนอม"};
    static const QStringList goods = {"น้ำดื่ม",        "บะหมี่กึ่งสำเร็จรูป", "แชมพู",    "ยาสีฟัน",
                                      "กาแฟสำเร็จรูป", "นมเปรี้ยว",       "ชาเขียว",  "น้ำปลา",
                                      "ซอสปรุงรส",    "ข้าวหอมมะลิ",     "ผงซักฟอก", "ขนมปังกรอบ"};
    std::mt19937 rng(55);
    const auto pick = [&](const QStringList& l) { return l[int(rng() % unsigned(l.size()))]; };
    QList<Product> out;
    out.reserve(kProducts);
    for (int i = 0; i < kProducts; ++i) {
        Product p;
        p.id = QStringLiteral("p_%1").arg(i, 6, 10, QLatin1Char('0'));
        p.storeId = kShop;
        p.name = pick(goods) + u' ' + pick(brands) + u' ' + QString::number(rng() % 1000);
        p.price = 10 + i % 90;
        p.categoryId = QStringLiteral("c_%1").arg(i % kCategories, 3, 10, QLatin1Char('0'));
        p.showOnCashier = i % 4 != 0;
        p.sortOrder = int(rng() % 50);
        out.append(p);
    }
    return out;
}

struct World {
    platform::ProviderContainer cells;
    World() {
        StoreSession s;
        s.storeId = kShop;
        cells.set(sessionProvider, std::make_shared<const StoreSession>(s));
        bench::installCatalog(cells, kShop, catalog());
    }
    qsizetype shelfSize() { return cells.read(shelfProductsProvider)->size(); }
};

World& world() {
    static World w;
    return w;
}

// Typing a product name letter by letter: each keystroke sets the text and
// reads the shelf anew.
void BM_SearchKeystroke(benchmark::State& state) {
    World& w = world();
    const QString word = QStringLiteral("กาแฟสำ").left(int(state.range(0)));
    w.cells.set(shelfCategoryProvider, QStringLiteral("all"));
    bool flip = false;
    for (auto _ : state) {
        // A trailing space changes the cell's text but not the trimmed query.
        w.cells.set(shelfQueryProvider, flip ? word + u' ' : word);
        flip = !flip;
        benchmark::DoNotOptimize(w.shelfSize());
    }
    w.cells.set(shelfQueryProvider, QString());
}
BENCHMARK(BM_SearchKeystroke)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);

// A text no product holds: the search walks the whole catalog.
void BM_SearchKeystrokeNoMatch(benchmark::State& state) {
    World& w = world();
    const QString word = QStringLiteral("ฬฬฬฬฬฬ").left(int(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        w.cells.set(shelfQueryProvider, flip ? word + u' ' : word);
        flip = !flip;
        benchmark::DoNotOptimize(w.shelfSize());
    }
    w.cells.set(shelfQueryProvider, QString());
}
BENCHMARK(BM_SearchKeystrokeNoMatch)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);

void BM_ShelfAfterRevision(benchmark::State& state) {
    World& w = world();
    w.cells.set(shelfCategoryProvider,
                state.range(0) == 0 ? QStringLiteral("all") : QStringLiteral("home"));
    w.shelfSize();
    for (auto _ : state) {
        touchCatalog(w.cells);
        benchmark::DoNotOptimize(w.shelfSize());
    }
    state.SetLabel(state.range(0) == 0 ? "all" : "home");
}
BENCHMARK(BM_ShelfAfterRevision)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

// A sale's stock change of one product, as the sale completion writes it
// (the index's copy updated, then touchCatalog), and the shelf read anew:
// the shown till's work after each sale.
void BM_ShelfAfterSale(benchmark::State& state) {
    World& w = world();
    w.cells.set(shelfCategoryProvider,
                state.range(0) == 0 ? QStringLiteral("all") : QStringLiteral("home"));
    w.shelfSize();
    CatalogIndex& index = w.cells.read(catalogIndexProvider);
    int n = 0;
    for (auto _ : state) {
        const QString id =
            QStringLiteral("p_%1").arg((n++ * 7919) % kProducts, 6, 10, QLatin1Char('0'));
        std::optional<Product> p = index.byId(id);
        p->stock -= 1;
        index.upsert(*p);
        touchCatalog(w.cells);
        benchmark::DoNotOptimize(w.shelfSize());
    }
    state.SetLabel(state.range(0) == 0 ? "all" : "home");
}
BENCHMARK(BM_ShelfAfterSale)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

// A switch between two category shelves, no revision in between.
void BM_CategorySwitch(benchmark::State& state) {
    World& w = world();
    bool flip = false;
    for (auto _ : state) {
        w.cells.set(shelfCategoryProvider,
                    flip ? QStringLiteral("c_001") : QStringLiteral("c_002"));
        flip = !flip;
        benchmark::DoNotOptimize(w.shelfSize());
    }
}
BENCHMARK(BM_CategorySwitch)->Unit(benchmark::kMillisecond);

void BM_MoveOnAllShelf(benchmark::State& state) {
    World& w = world();
    w.cells.set(shelfCategoryProvider, QStringLiteral("all"));
    bool flip = false;
    for (auto _ : state) {
        const ShelfProducts shelf = w.cells.read(shelfProductsProvider);
        // First to last and back: every move renumbers the whole shelf once
        // it is numbered, so the far moves are the costly ones.
        moveShelfProductToIndex(w.cells, flip ? shelf->last().id : shelf->first().id,
                                flip ? 0 : int(shelf->size()));
        flip = !flip;
        benchmark::DoNotOptimize(w.shelfSize());
    }
}
BENCHMARK(BM_MoveOnAllShelf)->Iterations(4)->Unit(benchmark::kMillisecond);

// Steps one product one place down and back on a shelf, after one warm-up
// pair so the loop measures steady-state steps.
void stepBackAndForth(benchmark::State& state, const QString& shelf, int at) {
    World& w = world();
    w.cells.set(shelfCategoryProvider, shelf);
    const QString id = w.cells.read(shelfProductsProvider)->at(at).id;
    moveShelfProductByDelta(w.cells, id, 1);
    moveShelfProductByDelta(w.cells, id, -1);
    bool flip = false;
    for (auto _ : state) {
        moveShelfProductByDelta(w.cells, id, flip ? -1 : 1);
        flip = !flip;
        benchmark::DoNotOptimize(w.shelfSize());
    }
}

// The arrange mode's usual step: one place down, two products renumbered.
void BM_MoveOneStepOnAllShelf(benchmark::State& state) {
    stepBackAndForth(state, QStringLiteral("all"), 500);
}
BENCHMARK(BM_MoveOneStepOnAllShelf)->Iterations(10)->Unit(benchmark::kMillisecond);

// The same step on a category shelf of 500: the home shelf, which holds
// products of every category, is sorted anew.
void BM_MoveOneStepOnCategoryShelf(benchmark::State& state) {
    stepBackAndForth(state, QStringLiteral("c_007"), 100);
}
BENCHMARK(BM_MoveOneStepOnCategoryShelf)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
