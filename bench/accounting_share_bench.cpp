// A year of a busy shop handed to its accountant: 36,500 sales of 4 lines
// (100 a day) and 1,500 purchase-tax entries. create for one month and for
// the whole year (CSV, gzip, sealing, key derivation, the device write and
// the publish; targets 1 s and 5 s, the event loop never stalled over
// 50 ms), the sealed document's bytes against the 716,800-byte cloud guard,
// verifyPassword (one key derivation) and openShare of the year. stall_ms is
// the longest the event loop went without running a 1 ms heartbeat.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/cloud_bootstrap.h"
#include "app/services/sync/shop_payload_scope.h"
#include "app/services/tax/accounting_share_store.h"
#include "bench_loop.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/json/json.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using platform::DateTime;

using bench::drive;
using bench::Heartbeat;
using bench::median;

namespace {

// Builds one in-process shop with a year of generated data and times the accounting share store on
// it. The first benchmark to need the shop creates it through world(), and later ones reuse it.
// The create benchmarks seal a fresh share in each iteration and let the leftover work drain
// before the next, while the password and opening benchmarks share one sealed year kept in gYear.
// Times are taken by hand with an elapsed timer and passed to the library as manual time, with
// median and worst added as counters.
const QString kShop = QStringLiteral("0812345678");
const QString kPassword = QStringLiteral("ส่งบัญชี2569");
constexpr int kSalesPerDay = 100;
constexpr int kDays = 365;
constexpr int kPurchases = 1500;

// Everything derives from n, so each run measures the same sales. Sale 250 falls on day 2 (3
// January) as number 50 of that day, 50 × 480 s after 08:00, which is 14:40. The last sale of a
// day is at 21:12, so no sale spills into the next date.
Sale yearSale(int n) {
    Sale s;
    s.id = QStringLiteral("sale_%1").arg(n, 6, 10, QChar(u'0'));
    s.receiptNo = QStringLiteral("2026-01-%1").arg(n, 6, 10, QChar(u'0'));
    s.storeId = kShop;
    s.soldBy = QStringLiteral("staff_owner_01");
    s.createdAt = DateTime::local(2026, 1, 1, 8, 0, 0)
                      .addSecs(qint64(n / kSalesPerDay) * 86400 + (n % kSalesPerDay) * 480);
    for (int i = 0; i < 4; ++i) {
        CartLine l;
        l.lineId = QStringLiteral("l_%1_%2").arg(n).arg(i);
        // The same expression picks the id, the name and the barcode, so the three agree for each
        // of the 400 products; keep them in step when changing one.
        l.productId = QStringLiteral("prod_%1").arg(1000 + (n * 7 + i * 13) % 400);
        l.name = QStringLiteral("สินค้าขายดีรหัส %1 ขนาดมาตรฐาน").arg((n * 7 + i * 13) % 400);
        l.unitPrice = 12.5 + (n + i) % 90;
        l.qty = 1 + (n + i) % 3;
        l.unit = QStringLiteral("ชิ้น");
        l.barcode = QStringLiteral("885%1").arg(1000000000 + (n * 7 + i * 13) % 400);
        s.lines.append(l);
        s.subtotal += l.netAmount();
    }
    s.total = s.subtotal;
    PaymentSplit cash;
    // A single payment covers the whole total, so it must be set after the lines have been summed.
    cash.amount = s.total;
    cash.label = n % 3 ? QStringLiteral("เงินสด") : QStringLiteral("พร้อมเพย์");
    s.payments.append(cash);
    // One sale in 200 is voided, the first being number 199; that makes 182 over the year.
    s.status = n % 200 == 199 ? SaleStatus::voided : SaleStatus::active;
    return s;
}

PurchaseTaxEntry yearPurchase(int i) {
    PurchaseTaxEntry e;
    e.id = QStringLiteral("ptx_%1").arg(i, 6, 10, QChar(u'0'));
    e.storeId = kShop;
    // Days stop at 28 so that the date is valid in each month, February included. Entry 40 gets 13
    // May.
    e.invoiceDate = DateTime::local(2026, 1 + i % 12, 1 + i % 28, 9, 0, 0);
    e.supplierName = QStringLiteral("บริษัท ผู้ขายส่งลำดับ %1 จำกัด").arg(i % 60);
    // The number is padded to 9 digits after the 4 fixed ones, giving 13 in all.
    e.supplierTaxId = QStringLiteral("0105%1").arg(536000000 + i * 37 % 99999, 9, 10, QChar(u'0'));
    e.invoiceNo = QStringLiteral("IV%1").arg(i, 6, 10, QChar(u'0'));
    e.branchCode = QStringLiteral("00000");
    e.description = QStringLiteral("สินค้าเข้าร้าน รอบที่ %1").arg(i % 40);
    e.amountExVat = 500 + (i * 131) % 25000;
    e.vatAmount = e.amountExVat * 0.07;
    return e;
}

// Members are destroyed in reverse order: the store goes before the context it was built on, and
// the temporary directory holding the database goes last.
struct World {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    std::unique_ptr<AccountingShareStore> store;
    QList<Sale> sales;
    QList<PurchaseTaxEntry> purchases;

    World() {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QStringLiteral("main"));
        // Both stores sit on the same backing and are put in the context before the share store is
        // built and hydrated from it.
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        auto cloud = std::make_shared<platform::LocalCloudBackend>(time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(time, QByteArray("k"));
        // The cloud client is wired to local backends, so the publish being timed includes no
        // network delay.
        ctx->set<CloudClient>(CloudClient::inProcess(*ctx, cloud, auth));
        for (int n = 0; n < kSalesPerDay * kDays; ++n) sales.append(yearSale(n));
        for (int i = 0; i < kPurchases; ++i) purchases.append(yearPurchase(i));
        store = std::make_unique<AccountingShareStore>(*ctx);
        drive(store->hydrate());
    }
    // Carries the whole year's sales and purchases whatever the period; the month and year
    // requests differ in periodFrom and periodTo alone.
    AccountingShareRequest request(DateTime from, DateTime to) const {
        AccountingShareRequest r;
        r.storeId = kShop;
        r.shopName = QStringLiteral("ร้านทดสอบปีเต็ม");
        r.password = kPassword;
        r.sendAt = time.now();
        r.expiresAt = time.now().addDays(30);
        r.periodFrom = from;
        r.periodTo = to;
        r.sales = sales;
        r.purchases = purchases;
        r.note = QStringLiteral("ข้อมูลภาษีทั้งรอบ");
        return r;
    }
    AccountingShare create(const AccountingShareRequest& r) {
        std::optional<AccountingShare> out;
        // The coroutine lambda captures nothing and takes what it needs as parameters, which live
        // in the coroutine's own frame. The two references stay valid because drive runs it to the
        // end before create goes on to read out.
        drive([](AccountingShareStore& s, AccountingShareRequest r,
                 std::optional<AccountingShare>& out) -> QCoro::Task<void> {
            out = co_await s.create(std::move(r));
        }(*store, r, out));
        if (!out) throw platform::StateError(QStringLiteral("not created"));
        return *out;
    }
    // Runs the event loop for 300 ms and then settles the backing, so that work left over from one
    // create does not count against the next.
    void settle() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        backing->settle();
    }
};

// Built on first use rather than as a plain global, because hydrating needs the application object
// that main creates.
World& world() {
    static std::unique_ptr<World> w;
    if (!w) w = std::make_unique<World>();
    return *w;
}

// June holds 3,000 of the sales and 125 of the purchase entries. The end bound of 23:59:59 takes
// in the last day's sales, which a bound at midnight would drop.
const DateTime kMonthFrom = DateTime::local(2026, 6, 1);
const DateTime kMonthTo = DateTime::local(2026, 6, 30, 23, 59, 59);
const DateTime kYearFrom = DateTime::local(2026, 1, 1);
const DateTime kYearTo = DateTime::local(2026, 12, 31, 23, 59, 59);

void benchCreate(benchmark::State& state, DateTime from, DateTime to) {
    World& w = world();
    // The world and the request are made before the loop, so generating the data is not part of
    // the measured time.
    const AccountingShareRequest r = w.request(from, to);
    std::vector<double> ms;
    double worst = 0;
    double stall = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        // Started before the timer and read after it, so the heartbeat covers the whole create.
        Heartbeat beat;
        QElapsedTimer t;
        t.start();
        const AccountingShare s = w.create(r);
        const double took = double(t.nsecsElapsed()) / 1e6;
        stall = std::max(stall, beat.worstMs());
        worst = std::max(worst, took);
        ms.push_back(took);
        // The library expects seconds here, while took is in milliseconds.
        state.SetIterationTime(took / 1e3);
        state.PauseTiming();
        // Counted as UTF-8 bytes of the JSON, since a Thai character takes three bytes there but
        // one unit in a QString. The counter keeps the last iteration's size.
        bytes = platform::jsonDump(s.copyWith(true).toJson()).toUtf8().size();
        w.settle();
        state.ResumeTiming();
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = worst;
    state.counters["stall_ms"] = stall;
    state.counters["doc_bytes"] = double(bytes);
    state.counters["fits_guard"] = bytes <= kCloudPayloadMaxBytes ? 1 : 0;
}

void BM_CreateMonth(benchmark::State& state) { benchCreate(state, kMonthFrom, kMonthTo); }
BENCHMARK(BM_CreateMonth)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CreateYear(benchmark::State& state) { benchCreate(state, kYearFrom, kYearTo); }
BENCHMARK(BM_CreateYear)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Created on demand and outside the timed loops, so either benchmark that reads it also works when
// a filter runs it alone.
std::optional<AccountingShare> gYear;
const AccountingShare& yearShare() {
    if (!gYear) gYear = world().create(world().request(kYearFrom, kYearTo));
    return *gYear;
}

void BM_VerifyPassword(benchmark::State& state) {
    const AccountingShare& s = yearShare();
    std::vector<double> ms;
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // A mismatch marks the run as an error, so a quick refusal is not reported as a good time.
        if (!AccountingShareStore::verifyPassword(s, kPassword)) state.SkipWithError("no match");
        const double took = double(t.nsecsElapsed()) / 1e6;
        worst = std::max(worst, took);
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_VerifyPassword)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OpenYear(benchmark::State& state) {
    const AccountingShare& s = yearShare();
    std::vector<double> ms;
    double worst = 0;
    qint64 opened = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const std::optional<AccountingShare> open = AccountingShareStore::openShare(s, kPassword);
        const double took = double(t.nsecsElapsed()) / 1e6;
        if (!open)
            state.SkipWithError("not opened");
        else
            opened = open->salesLinesCsv.size() + open->salesReceiptsCsv.size();
        worst = std::max(worst, took);
        ms.push_back(took);
        state.SetIterationTime(took / 1e3);
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = worst;
    state.counters["opened_chars"] = double(opened);
}
BENCHMARK(BM_OpenYear)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The application object must exist before the benchmarks run, as the coroutines and the heartbeat
// depend on its event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
