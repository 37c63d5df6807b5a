// The catalog index of a 100,000-product shop (Thai names, one or two
// barcodes of 8 to 13 digits, 200 categories). Targets: build (replaceAll)
// at most 300 ms; byBarcode at most 50 µs a scan, median and worst over
// 10,000 scans, with and without leading zeros; search at most 5 ms a
// keystroke, typing a Thai name letter by letter, a four-digit needle and
// needles that match nothing; one changed product's upsert; the memory the
// index holds.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QList>
#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "app/services/catalog/catalog_index.h"

using namespace korvanta;

namespace {

// Two fixtures, the product list and an index filled from it, are built on first use and kept for
// the whole run, so the lookup, search and upsert benchmarks all work on one shared index.
// BM_ReplaceAll and BM_MemoryHeld make indexes of their own. The lookup and search benchmarks pass
// their call to reportPerCall, which times each call alone and turns the samples into counters.
// BM_UpsertChanged writes to the shared index and is registered last, so in the default order the
// others have already run on unchanged data.
constexpr int kProducts = 100000;
constexpr int kCategories = 200;
const QString kShop = QStringLiteral("0812345678");
// No barcode holds it, so a search for it walks every key and every product.
const QString kAbsentDigits = QStringLiteral("123456789");

// The generator starts from a fixed seed, so each call gives an equal list that shares no string
// data with an earlier one. BM_MemoryHeld depends on both.
QList<Product> realisticProducts() {
    static const QStringList brands = {"ตราช้าง", "มาม่า", "ซันซิล", "คอลเกต", "เนสท์เล่", "ดัชมิลล์",
                                       "โออิชิ",   "ไวไว", "ยำยำ", "ลีโอ",    "สิงห์",    "แม่ประนอม"};
    static const QStringList goods = {"น้ำดื่ม",        "บะหมี่กึ่งสำเร็จรูป", "แชมพู",    "ยาสีฟัน",
                                      "กาแฟสำเร็จรูป", "นมเปรี้ยว",       "ชาเขียว",  "น้ำปลา",
                                      "ซอสปรุงรส",    "ข้าวหอมมะลิ",     "ผงซักฟอก", "ขนมปังกรอบ"};
    static const QStringList sizes = {"600 มล.", "1.5 ลิตร", "60 กรัม", "แพ็ค 6", "ซอง", "ขวดใหญ่"};
    std::mt19937 rng(28);
    // The remainder is taken while the value is still unsigned; a large draw turned into int first
    // could be negative and give a negative index.
    const auto pick = [&](const QStringList& l) { return l[int(rng() % unsigned(l.size()))]; };
    const auto digits = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i) s += QChar(u'0' + int(rng() % 10));
        return s;
    };
    QList<Product> out;
    out.reserve(kProducts);
    for (int i = 0; i < kProducts; ++i) {
        Product p;
        p.id = QStringLiteral("p_%1").arg(rng(), 8, 16, QLatin1Char('0'));
        p.storeId = kShop;
        // 12 goods, 12 brands and 6 sizes make 864 names, so each name is carried by about 116 of
        // the 100,000 products.
        p.name = pick(goods) + u' ' + pick(brands) + u' ' + pick(sizes);
        p.price = 10 + i % 90;
        // Each category gets 500 products, spread evenly through the list: products 1, 201 and 401
        // all fall in c_00000001.
        p.categoryId = QStringLiteral("c_%1").arg(i % kCategories, 8, 10, QLatin1Char('0'));
        // A code is drawn again if it holds kAbsentDigits. Only codes of 12 or 13 digits can,
        // since nine random digits have to follow the 885.
        const int codes = 1 + int(rng() % 2);
        for (int c = 0; c < codes; ++c) {
            QString code;
            do {
                code = rng() % 5 == 0 ? QStringLiteral("0") + digits(7)  // 8 digits
                                      : QStringLiteral("885") + digits(5 + int(rng() % 6));  // 8–13
            } while (code.contains(kAbsentDigits));
            p.barcodes << code;
        }
        out << p;
    }
    return out;
}

const QList<Product>& products() {
    static const QList<Product> list = realisticProducts();
    return list;
}

// The index is never deleted, so the reference stays valid until the process ends. Callers take it
// before their timed loop, which keeps the first call's build out of their figures.
CatalogIndex& builtIndex() {
    static CatalogIndex* index = [] {
        auto* made = new CatalogIndex;
        made->bindStore(kShop);
        made->replaceAll(products());
        return made;
    }();
    return *index;
}

// Runs call(0) to call(calls - 1) in every iteration and times each one. calls must be above zero,
// because the counters read elements of the sample list.
template <typename F>
void reportPerCall(benchmark::State& state, int calls, double targetUs, F&& call) {
    std::vector<double> us;
    us.reserve(std::size_t(calls));
    for (auto _ : state) {
        // Samples of earlier iterations are dropped, so the counters describe the last iteration
        // only; the reserved capacity stays, so push_back does not allocate between calls.
        us.clear();
        for (int i = 0; i < calls; ++i) {
            const auto start = std::chrono::steady_clock::now();
            call(i);
            const auto end = std::chrono::steady_clock::now();
            us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    // The percentile positions and upper_bound below both need ascending order.
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    // With 10,000 calls this is element 9,900; with the 20 calls of BM_Search it is element 19,
    // the same as the worst.
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["worst_us"] = us.back();
    // upper_bound finds the first sample strictly above the target, so a call that takes exactly
    // the target time is not counted.
    state.counters["over_target"] =
        double(us.end() - std::upper_bound(us.begin(), us.end(), targetUs));
}

void BM_ReplaceAll(benchmark::State& state) {
    const QList<Product>& list = products();
    for (auto _ : state) {
        auto index = std::make_unique<CatalogIndex>();
        index->bindStore(kShop);
        index->replaceAll(list);
        benchmark::DoNotOptimize(index->length());
        // Freeing 100,000 products is kept out of the build time.
        state.PauseTiming();
        index.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReplaceAll)->Unit(benchmark::kMillisecond)->Iterations(5);

// The heap the whole index holds, its products included, against the same
// products as a plain list.
void BM_MemoryHeld(benchmark::State& state) {
    const auto heapMb = [] { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); };
    double indexMb = 0;
    double listMb = 0;
    for (auto _ : state) {
        double before = heapMb();
        auto index = std::make_unique<CatalogIndex>();
        // Fresh products are made here instead of using products(): Qt strings share their data
        // when copied, so text already held by the shared list would be missing from the
        // difference. The temporary list is gone before the next reading.
        index->replaceAll(realisticProducts());
        indexMb = heapMb() - before;
        // The index has to be freed before the second baseline is read, or its release would be
        // subtracted from the list's figure.
        index.reset();
        before = heapMb();
        const QList<Product> list = realisticProducts();
        listMb = heapMb() - before;
    }
    state.counters["index_MB"] = indexMb;
    state.counters["product_list_MB"] = listMb;
}
BENCHMARK(BM_MemoryHeld)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ByBarcode(benchmark::State& state) {
    CatalogIndex& index = builtIndex();
    const bool extraZeros = state.range(0) != 0;
    // The same seed for both arguments scans the same products, so the two runs differ only in the
    // added zeros.
    std::mt19937 rng(1);
    QStringList scans;
    for (int i = 0; i < 10000; ++i) {
        const QString code = products()[int(rng() % kProducts)].barcodes.first();
        scans << (extraZeros ? QStringLiteral("00") + code : code);
    }
    int found = 0;
    reportPerCall(state, int(scans.size()), 50,
                  [&](int i) { found += index.byBarcode(scans[i]).has_value(); });
    // found adds up over all iterations, so it is divided by their number; 10,000 means that every
    // scan found a product.
    state.counters["found"] = found / double(state.iterations());
}
BENCHMARK(BM_ByBarcode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Each prefix of a Thai name, as the cashier types it.
void BM_SearchTypingThaiName(benchmark::State& state) {
    CatalogIndex& index = builtIndex();
    const QString name = QStringLiteral("ข้าวหอมมะลิ แม่ประนอม ขวดใหญ่");
    // Call 0 searches the first character and the last call the whole name. Thai vowel signs and
    // tone marks are characters of their own here, so each counts as a keystroke.
    reportPerCall(state, int(name.size()), 5000,
                  [&](int i) { benchmark::DoNotOptimize(index.search(name.left(i + 1))); });
}
BENCHMARK(BM_SearchTypingThaiName)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state, QString needle) {
    CatalogIndex& index = builtIndex();
    qsizetype hits = 0;
    reportPerCall(state, 20, 5000, [&](int) { hits = index.search(needle).size(); });
    state.counters["hits"] = double(hits);
}
// About 8 codes in 100 begin with these digits: four in five start with 885, and one in ten of
// those goes on with 1.
BENCHMARK_CAPTURE(BM_Search, four_digits, QStringLiteral("8851"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, thai_no_match, QStringLiteral("ไม่มีสินค้านี้"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, one_letter_no_match, QStringLiteral("z"))
    ->Unit(benchmark::kMillisecond);
// Walks every barcode key, then every product.
BENCHMARK_CAPTURE(BM_Search, digits_no_match, kAbsentDigits)->Unit(benchmark::kMillisecond);

// A sale's stock change (same texts) and a rename (texts kept aside).
void BM_UpsertChanged(benchmark::State& state) {
    CatalogIndex& index = builtIndex();
    const bool rename = state.range(0) != 0;
    int i = 0;
    for (auto _ : state) {
        Product p = products()[(i * 7919) % kProducts];
        p.stock = i;
        // The suffix is added to a fresh copy of the listed product, so it does not pile up when a
        // product comes round again.
        if (rename) p.name += QStringLiteral(" ใหม่");
        benchmark::DoNotOptimize(index.upsert(p));
        ++i;
    }
}
BENCHMARK(BM_UpsertChanged)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
