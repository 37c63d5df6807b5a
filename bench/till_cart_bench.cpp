// The till's scan path and its re-total on a big shop: a catalog of 100,000
// products and 20,000 members. scanOrAdd is measured for a new line on a
// 100-line cart, a re-scan of the first line of a 100-line cart (the line
// moves to the end) and a phone-like code that names nothing (target: the
// whole scan path at most 2 ms of app work). The re-total (coalesceNow plus
// vatForSale) runs on a 100-line cart with 50 active promotions (target at
// most 1 ms). Sounds go to a sink that does nothing; the display push goes to
// the stand-in bridge.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QList>

#include "app/core/providers/app_cells.h"
#include "app/features/till/till_controller.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/members/member_cells.h"
#include "app/services/promo/promotion_cells.h"
#include "app/services/staff/staff_cells.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using namespace korvanta::platform;

namespace {

// Builds a till over a large in-memory shop and times single calls on its cart. BigTill overrides
// the providers for permissions, promotions, catalog and cart, sets session, settings and members,
// and only then asks for the controller. Each benchmark makes its own BigTill and fills the cart
// through hundredLines, which scans real barcodes, so the timed calls meet a cart built the way
// the till builds it. Without a fixed iteration count the library may call a benchmark function
// several times, and the big shop is then built again outside the timed loop.
constexpr int kProducts = 100000;
constexpr int kMembers = 20000;
constexpr int kCartLines = 100;
constexpr int kPromotions = 50;

// Always 13 digits for the indexes used here: 885 and the index padded to ten, so product 997 has
// 8850000000997. Catalog and scans both use this function, which keeps them matching.
QString barcodeOf(int i) { return QStringLiteral("885%1").arg(i, 10, 10, QLatin1Char('0')); }

std::shared_ptr<CatalogIndex> bigCatalog() {
    QList<Product> products;
    products.reserve(kProducts);
    for (int i = 0; i < kProducts; ++i) {
        Product p;
        p.id = QStringLiteral("p%1").arg(i);
        p.name = QStringLiteral("สินค้า %1").arg(i);
        p.price = 10 + i % 90;
        p.hasVat = i % 4 != 0;
        p.categoryId = QStringLiteral("cat-%1").arg(i % 8);
        p.barcodes = {barcodeOf(i)};
        // Every fifth product has price steps at 1, 6 and 12 pieces. Product 5 costs 15, then 14,
        // then 13. The lowest price is 10, so no step falls below 8.
        if (i % 5 == 0) {
            p.enableWholesale = true;
            p.wholesaleTiers = {{1, p.price}, {6, p.price - 1}, {12, p.price - 2}};
        }
        products.append(p);
    }
    auto catalog = std::make_shared<CatalogIndex>();
    catalog->replaceAll(products);
    return catalog;
}

QList<Member> manyMembers() {
    QList<Member> members;
    members.reserve(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        Member m;
        m.id = QStringLiteral("m%1").arg(i);
        m.storeId = QStringLiteral("0812345678");
        // Phones run from 0800000000 to 0800019999. The numbers scanned as misses lie outside that
        // range, so growing kMembers keeps them misses until the range reaches them.
        m.phone = QStringLiteral("08%1").arg(i, 8, 10, QLatin1Char('0'));
        m.points = i % 300;
        members.append(m);
    }
    return members;
}

// The types take turns, and every field is filled whatever the type. The product lists draw 20
// different ids from p0 to p199; of hundredLines' products only p0 is among those, while 24 of the
// 100 are in cat-1 or cat-3. Those categories go to every third promotion, which by the order of
// types means percentOff and billSpendGift.
QList<Promotion> activePromotions() {
    const PromoType types[] = {PromoType::percentOff, PromoType::amountOff,
                               PromoType::freeGift,   PromoType::billSpendGift,
                               PromoType::bundleSet,  PromoType::qtyLadderBill};
    QList<Promotion> out;
    for (int i = 0; i < kPromotions; ++i) {
        Promotion p;
        p.id = QStringLiteral("promo-%1").arg(i);
        p.storeId = QStringLiteral("0812345678");
        p.type = types[i % 6];
        p.name = QStringLiteral("โปรโมชั่น %1").arg(i);
        for (int k = 0; k < 20; ++k)
            p.productIds.append(QStringLiteral("p%1").arg((i * 13 + k * 7) % 200));
        if (i % 3 == 0) p.categoryIds = {QStringLiteral("cat-1"), QStringLiteral("cat-3")};
        p.percentOff = 5;
        p.amountOff = 2;
        p.buyQty = 3;
        p.minBillAmount = 200;
        p.bundleQty = 3;
        p.bundlePrice = 50;
        p.note = QStringLiteral("แถม %1").arg(i);
        // Steps are added from the highest down: 10, 5, 15 first and 2, 1, 3 last.
        for (int s = 5; s >= 1; --s) p.ladder.append({double(s * 2), double(s), double(s * 3)});
        out.append(p);
    }
    return out;
}

// One engine holding the till over the big shop.
struct BigTill {
    VirtualTimeSource time;
    std::shared_ptr<CatalogIndex> catalog = bigCatalog();
    QList<Promotion> promotions = activePromotions();
    std::unique_ptr<EngineContext> ctx;
    // Not owned: the cart override makes the controller as a unique_ptr for the cells, so this
    // pointer is good only while ctx lives.
    TillController* till = nullptr;

    BigTill() {
        // The lambdas capture copies of the list and of the shared pointer, so they do not refer
        // back to this struct.
        ctx = std::make_unique<EngineContext>(
            time,
            std::vector<Override>{
                staffPermissionsProvider.overrideWith([](Ref&) { return allStaffPermissions(); }),
                promotionsProvider.overrideWith([p = promotions](Ref&) { return p; }),
                catalogIndexProvider.overrideWith([c = catalog](Ref&) { return c; }),
                tillCartProvider.overrideWith([](Ref& ref) -> std::unique_ptr<TillCart> {
                    return std::make_unique<TillController>(ref, TillController::CouponDesk{},
                                                            [](PosSoundEvent) {});
                }),
            });
        ProviderContainer& cells = ctx->providers();
        StoreSession session;
        // The same shop id as on the members and promotions; change them together.
        session.storeId = QStringLiteral("0812345678");
        cells.set(sessionProvider, std::make_shared<const StoreSession>(session));
        ShopSettings settings;
        // With VAT on, vatForSale has tax to work out.
        settings.vatEnabled = true;
        cells.set(shopSettingsProvider, settings);
        cells.set(membersProvider, manyMembers());
        till = &tillController(cells);
        till->scanOrAdd(QStringLiteral("0899999999"));  // builds the member index once
    }

    CartState hundredLines() {
        till->clearCart(false, false);
        // 997 shares no factor with 100,000, so the 100 codes name 100 different products, from 0
        // to 98,703, and none merges into an earlier line.
        for (int i = 0; i < kCartLines; ++i) till->scanOrAdd(barcodeOf(i * 997 % kProducts));
        return till->cart();
    }
};

void BM_ScanNewLine(benchmark::State& state) {
    BigTill world;
    const CartState base = world.hundredLines();
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Puts the cart back to its 100 lines while the timer is paused; otherwise it would grow
        // with each pass.
        world.till->setCart(base);
        const QString code = barcodeOf(50000 + next++ % 1000);
        state.ResumeTiming();
        benchmark::DoNotOptimize(world.till->scanOrAdd(code));
    }
}
BENCHMARK(BM_ScanNewLine)->Unit(benchmark::kMicrosecond);

void BM_RescanFirstLine(benchmark::State& state) {
    BigTill world;
    world.hundredLines();
    for (auto _ : state) {
        // Read anew each pass, because the scan moves that line to the end and another becomes
        // first. The cart stays at 100 lines and only quantities grow, with 100 passes touching
        // each line once. The cart must not be empty here.
        const QString code = *world.till->cart().lines.first().barcode;
        benchmark::DoNotOptimize(world.till->scanOrAdd(code));
    }
}
BENCHMARK(BM_RescanFirstLine)->Unit(benchmark::kMicrosecond);

void BM_ScanMiss(benchmark::State& state) {
    BigTill world;
    world.hundredLines();
    // Phone-like, so the member look-up runs before the catalog's.
    const QString code = QStringLiteral("0999999999");
    for (auto _ : state) benchmark::DoNotOptimize(world.till->scanOrAdd(code));
}
BENCHMARK(BM_ScanMiss)->Unit(benchmark::kMicrosecond);

void BM_CoalesceAndVat(benchmark::State& state) {
    BigTill world;
    world.hundredLines();
    const ShopSettings settings = world.ctx->providers().read(shopSettingsProvider);
    for (auto _ : state) {
        // Totals come first because the VAT is worked out with the discount they return, the same
        // order as for a sale.
        const TillController::Totals totals = world.till->coalesceNow();
        benchmark::DoNotOptimize(world.till->vatForSale(settings, totals.discount));
    }
}
BENCHMARK(BM_CoalesceAndVat)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows, so anything left is a mistyped one, and the run stops
    // before any shop is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
