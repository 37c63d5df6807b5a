// The profit, counter-service and coupon report pages over a year: 100,000
// receipts of 10 lines over 100,000 products, every fifth bill with a counter
// service beside its goods (20,000 service bills), and 20,000 issued coupons.
// The figures as the worker computes them; each page opened to its first
// painted list, a search keystroke and a chip, each with the event loop's
// longest gap and the loop thread's CPU in that gap. An idle loop in the same
// run is the bare reference of the gap on this machine at this load.

#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "app/core/report_period.h"
#include "app/core/ui/pos_chip.h"
#include "app/features/admin/reports/coupon_report_page.h"
#include "app/features/admin/reports/sales_profit_page.h"
#include "app/features/admin/reports/shop_services_report_page.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/reports/sales_profit.h"
#include "app/services/reports/shop_service_report.h"
#include "bench/admin_bench_world.h"
#include "bench/bench_loop.h"
#include "bench/bench_sales.h"
#include "platform/async/workers.h"
#include "platform/router/navigator.h"
#include "tests/support/sale_lines_edit.h"

namespace korvanta {
namespace {

using platform::DateTime;

constexpr int kSales = 100'000;
constexpr int kProducts = 100'000;
constexpr int kCoupons = 20'000;
const DateTime kYearStart = DateTime::utcOf(2026, 1, 1, 3, 0);

// A step's longest gap of the event loop and the loop thread's CPU in it:
// a gap without CPU is the machine's, not the program's.
struct Gap {
    double ms = 0;
    double cpuMs = 0;
};
Gap worstOf(bench::Heartbeat& beat) { return {beat.worstMs(), beat.worstCpuMs()}; }

// Median and worst of a step's time and of its longest gap (with the CPU
// of the worst gap).
struct Figure {
    std::vector<double> ms, gapMs;
    Gap worstGap;
    void add(double took, Gap gap) {
        ms.push_back(took);
        gapMs.push_back(gap.ms);
        if (gap.ms >= worstGap.ms) worstGap = gap;
    }
    void report(benchmark::State& state, const std::string& name) const {
        if (ms.empty()) return;
        state.counters[name + "_ms"] = bench::median(ms);
        state.counters[name + "_worst_ms"] = *std::max_element(ms.begin(), ms.end());
        state.counters[name + "_gap_ms"] = bench::median(gapMs);
        state.counters[name + "_gap_worst_ms"] = worstGap.ms;
        state.counters[name + "_gap_cpu_ms"] = worstGap.cpuMs;
    }
};

double msSince(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

template <typename F>
void until(F done) {
    while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

CartLine serviceLine(int i, const char* productId, const QString& name, double price) {
    CartLine l;
    l.lineId = QStringLiteral("svc_%1_%2").arg(i).arg(QLatin1String(productId));
    l.productId = QLatin1String(productId);
    l.name = name;
    l.unitPrice = price;
    l.qty = 1;
    return l;
}

// Every fifth bill carries a top-up, a transfer with its fee or a bill
// payment with its fee; 2 % of the others are voided and 1 % credit notes.
std::shared_ptr<const QList<Sale>> yearOfSales() {
    static const auto year = [] {
        auto list = std::make_shared<QList<Sale>>();
        list->reserve(kSales);
        for (int i = 0; i < kSales; ++i) {
            Sale s = bench::realisticSale(i);
            s.storeId = bench::kAdminShop;
            s.createdAt = kYearStart.addSecs(qint64(i) * 315);
            QList<CartLine> lines = s.lines.toList();
            for (qsizetype k = 0; k < lines.size(); ++k) {
                CartLine& l = lines[k];
                l.productId = QStringLiteral("p_%1").arg((i * 10 + int(k)) % kProducts, 6, 10,
                                                         QLatin1Char('0'));
                if (i % 3 == 0) l.unitCost = 0;  // costed from the catalog or the estimate
            }
            s.lines = lines;
            if (i % 5 == 2) {
                QList<CartLine> services;
                switch (i / 5 % 3) {
                    case 0:
                        services = {
                            serviceLine(i, "svc_topup_ais", QStringLiteral("เติมเงิน AIS"), 100)};
                        break;
                    case 1:
                        services = {
                            serviceLine(i, "svc_transfer_kbank", QStringLiteral("โอนเงิน กสิกร"),
                                        1500),
                            serviceLine(i, "svc_fee_transfer", QStringLiteral("ค่าบริการโอน"), 15)};
                        break;
                    default:
                        services = {
                            serviceLine(i, "svc_bill_pea", QStringLiteral("ชำระบิลค่าไฟ"), 850),
                            serviceLine(i, "svc_fee_bill", QStringLiteral("ค่าบริการชำระบิล"), 10)};
                        break;
                }
                for (const CartLine& l : services) {
                    s.lines.append(l);
                    s.total += l.unitPrice;
                }
                s.payments[0].amount = s.total;
            } else if (i % 50 == 3) {
                s.status = SaleStatus::voided;
            } else if (i % 100 == 13) {
                auto info = std::make_shared<SaleReturnInfo>();
                info->restockLineIds = {s.lines[0].lineId};
                s.returnInfo = info;
                negateQuantities(s.lines);
                s.total = -s.total;
                s.payments[0].amount = s.total;
            }
            list->append(s);
        }
        return std::shared_ptr<const QList<Sale>>(std::move(list));
    }();
    return year;
}

const QList<Product>& costedCatalog() {
    static const QList<Product> products = [] {
        QList<Product> out = bench::adminCatalog(kProducts);
        for (int i = 0; i < out.size(); ++i) out[i].cost = i % 4 ? 6.5 + i % 10 : 0;
        return out;
    }();
    return products;
}

ReportPeriod theYear() { return ReportPeriod::year(QDate(2026, 1, 1)); }

// 20,000 coupons of the last year, newest first: a third used, some of the
// rest past their 30 days.
QList<IssuedCoupon> issuedCoupons(const DateTime& now) {
    QList<IssuedCoupon> out;
    out.reserve(kCoupons);
    for (int i = 0; i < kCoupons; ++i) {
        IssuedCoupon c;
        c.code = QStringLiteral("RC%1").arg(i * 7919 % 1000003, 8, 10, QLatin1Char('0'));
        c.storeId = bench::kAdminShop;
        c.discountAmount = i % 4 ? 5 : 20.5;
        c.redeemMinSpend = i % 2 ? 500 : 0;
        c.issuedAt = now.addSecs(-qint64(i) * 1570);
        c.expiresAt = c.issuedAt.addDays(30);
        c.issuedSaleId = QStringLiteral("sale_%1").arg(i);
        c.issuedReceiptNo = QStringLiteral("20261214-01-%1").arg(i, 6, 10, QLatin1Char('0'));
        if (i % 5 == 0) c.memberId = QStringLiteral("m_%1").arg(i);
        if (i % 3 == 0) {
            c.redeemed = true;
            c.redeemedAt = c.issuedAt.addDays(2);
            c.redeemedSaleId = QStringLiteral("sale_r_%1").arg(i);
        }
        out.append(c);
    }
    return out;
}

// Nothing but the heartbeat on the loop: what this machine's gaps are now.
void BM_BareLoop(benchmark::State& state) {
    Figure idle;
    for (auto _ : state) {
        bench::Heartbeat beat;
        const double ms = bench::runLoopFor(1000);
        idle.add(ms, worstOf(beat));
    }
    idle.report(state, "idle");
}
BENCHMARK(BM_BareLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

// What the profit page's worker runs: the catalog's costs, then the figures.
void BM_ProfitFiguresOfAYear(benchmark::State& state) {
    const SaleList year(*yearOfSales());
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        const ProductCosts costs = productCostsOf(costedCatalog());
        const SalesProfitFigures f = salesProfitFigures(year, theYear(), {}, costs, 70);
        samples.stop();
        state.counters["receipts"] = double(f.receipts.size());
        state.counters["service_bills"] = double(f.serviceSales.size());
        benchmark::DoNotOptimize(f.revenue + f.cost);
    }
    samples.report(state);
}
BENCHMARK(BM_ProfitFiguresOfAYear)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ServiceFiguresOfAYear(benchmark::State& state) {
    const SaleList year(*yearOfSales());
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        const ShopServiceFigures f = shopServiceFigures(year, {.period = theYear()});
        samples.stop();
        state.counters["rows"] = double(f.rows.size());
        benchmark::DoNotOptimize(f.totals.amount);
    }
    samples.report(state);
}
BENCHMARK(BM_ServiceFiguresOfAYear)->Iterations(5)->Unit(benchmark::kMillisecond);

// The year behind the report sales source, the costed catalog bound and a
// navigator to push the pages on.
struct World {
    bench::AdminEngine engine;
    platform::Navigator* nav = nullptr;
    QImage frame{1000, 800, QImage::Format_ARGB32_Premultiplied};

    World() {
        const auto year = yearOfSales();
        platform::ProviderContainer& cells = engine.ctx->providers();
        CatalogIndex& index = cells.read(catalogIndexProvider);
        index.bindStore(bench::kAdminShop);
        index.replaceAll(costedCatalog());
        touchCatalog(cells);
        cells.set(reportPeriodProvider, theYear());
        cells.set(reportSalesLoaderProvider,
                  ReportSalesRangeLoader([year](QString, std::optional<QDate>,
                                                std::optional<QDate>) -> QCoro::Task<QList<Sale>> {
                      QList<Sale> copy = *year;
                      co_return copy;
                  }));
        nav = new platform::Navigator(engine.window.get());
        nav->resize(1000, 800);
        nav->show();
        // The list merges on request only: ask again once the receipts are in.
        until([&] {
            ReportSalesList& list = cells.read(periodReportSalesProvider);
            list.request();
            return cells.read(periodReportSalesSourceProvider).state().loadedAt.has_value() &&
                   !list.isStale() && !list.computing();
        });
    }
    void paint() { bench::paintFrame(nav, frame); }
    // Pops the page and lets its runs land.
    void close(platform::Route* route) {
        nav->removeRoute(route);
        platform::waitForWorkers();
        QApplication::processEvents();
        QApplication::processEvents();
    }
};

// Runs the loop until the page's model of that name is reset, then until
// ready holds; the time from the reset is the time the landed figures took
// to show.
template <typename F>
void untilShown(QWidget* page, const char* model, F ready, QElapsedTimer& sinceLanded) {
    auto* rows = page->findChild<QAbstractItemModel*>(QLatin1String(model));
    bool landed = false;
    const QMetaObject::Connection c =
        QObject::connect(rows, &QAbstractItemModel::modelAboutToBeReset, page, [&] {
            if (!landed) sinceLanded.start();
            landed = true;
        });
    until([&] { return landed && ready(); });
    QObject::disconnect(c);
}

void BM_ProfitPage(benchmark::State& state) {
    World& w = bench::world<World>();
    Figure build, open, firstPaint, search, secondKey;
    for (auto _ : state) {
        QElapsedTimer t, landed;
        auto beat = std::make_unique<bench::Heartbeat>();
        t.start();
        auto* page = new AdminSalesProfitPage(*w.engine.ctx);
        platform::Route* route = w.nav->pushPage(page);
        // Building the page's widgets apart from the wait for its figures.
        build.add(msSince(t), worstOf(*beat));
        beat = std::make_unique<bench::Heartbeat>();
        untilShown(
            page, "profit_receipts", [&] { return page->view() != nullptr; }, landed);
        w.paint();
        firstPaint.add(msSince(landed), {});
        open.add(msSince(t), worstOf(*beat));
        state.counters["receipts"] = double(page->view()->figures.receipts.size());

        // A receipt number typed a key at a time: the fourth and fifth keys.
        for (const char* typed : {"0123", "01234"}) {
            const auto before = page->view();
            beat = std::make_unique<bench::Heartbeat>();
            t.restart();
            page->searchField()->setText(QLatin1String(typed));
            until([&] { return page->view() != before; });
            w.paint();
            (typed[4] ? secondKey : search).add(msSince(t), worstOf(*beat));
        }
        state.counters["found"] = double(page->view()->figures.receipts.size());
        w.close(route);
    }
    build.report(state, "build");
    open.report(state, "open");
    firstPaint.report(state, "first_paint");
    search.report(state, "key");
    secondKey.report(state, "key2");
}
BENCHMARK(BM_ProfitPage)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ShopServicesPage(benchmark::State& state) {
    World& w = bench::world<World>();
    Figure build, open, firstPaint, chip, search;
    for (auto _ : state) {
        QElapsedTimer t, landed;
        auto beat = std::make_unique<bench::Heartbeat>();
        t.start();
        auto* page = new AdminShopServicesReportPage(*w.engine.ctx);
        platform::Route* route = w.nav->pushPage(page);
        // Building the page's widgets apart from the wait for its figures.
        build.add(msSince(t), worstOf(*beat));
        beat = std::make_unique<bench::Heartbeat>();
        untilShown(
            page, "services_rows", [&] { return page->figures() != nullptr; }, landed);
        w.paint();
        firstPaint.add(msSince(landed), {});
        open.add(msSince(t), worstOf(*beat));
        state.counters["rows"] = double(page->figures()->rows.size());

        auto before = page->figures();
        beat = std::make_unique<bench::Heartbeat>();
        t.restart();
        page->setKindFilter(ShopServiceKind::transfer);
        until([&] { return page->figures() != before; });
        w.paint();
        chip.add(msSince(t), worstOf(*beat));

        before = page->figures();
        beat = std::make_unique<bench::Heartbeat>();
        t.restart();
        page->searchField()->setText(QStringLiteral("0123"));
        until([&] { return page->figures() != before; });
        w.paint();
        search.add(msSince(t), worstOf(*beat));
        w.close(route);
    }
    build.report(state, "build");
    open.report(state, "open");
    firstPaint.report(state, "first_paint");
    chip.report(state, "chip");
    search.report(state, "key");
}
BENCHMARK(BM_ShopServicesPage)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CouponPage(benchmark::State& state) {
    World& w = bench::world<World>();
    const DateTime now = w.engine.ctx->clock().now();
    const QList<IssuedCoupon> coupons = issuedCoupons(now);
    platform::ProviderContainer& cells = w.engine.ctx->providers();
    const QDate today = reportShopDay(now);
    cells.set(reportPeriodProvider, ReportPeriod(today.addDays(-365), today));
    Figure first, chip, search;
    for (auto _ : state) {
        auto* page = new AdminCouponReportPage(*w.engine.ctx);
        page->setLoader(
            [&coupons](platform::EngineContext&, QString) -> QCoro::Task<QList<IssuedCoupon>> {
                QList<IssuedCoupon> copy = coupons;
                co_return copy;
            });
        platform::Route* route = w.nav->pushPage(page);
        QApplication::processEvents();

        // The loaded coupons to the first frame of their list.
        QElapsedTimer t;
        auto beat = std::make_unique<bench::Heartbeat>();
        t.start();
        bench::drive(page->reload());
        w.paint();
        first.add(msSince(t), worstOf(*beat));
        state.counters["shown"] = double(page->filtered().size());

        beat = std::make_unique<bench::Heartbeat>();
        t.restart();
        page->chips()[1]->click();  // usable
        w.paint();
        chip.add(msSince(t), worstOf(*beat));

        beat = std::make_unique<bench::Heartbeat>();
        t.restart();
        page->searchField()->setText(QStringLiteral("RC00"));
        w.paint();
        search.add(msSince(t), worstOf(*beat));
        w.close(route);
    }
    cells.set(reportPeriodProvider, theYear());
    first.report(state, "first_frame");
    chip.report(state, "chip");
    search.report(state, "key");
}
BENCHMARK(BM_CouponPage)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvanta

int main(int argc, char** argv) {
    return korvanta::bench::runAdminBenchmarks<korvanta::World>(argc, argv);
}
