// The purchase-tax ledger page's per-keystroke work over about three years of
// a busy shop (5,000 entries): the filter with each sort (target 5 ms) and the
// supplier suggestions for a typed tax id (target 2 ms).

#include <benchmark/benchmark.h>

#include <QDate>

#include "app/core/report_period.h"
#include "app/features/admin/tax/purchase_tax_filter.h"

using namespace korvanta;
using platform::DateTime;

namespace {

// Built on the first call and then shared unchanged. Both benchmarks call it before their loop, so
// building it is never timed.
const QList<PurchaseTaxEntry>& ledger() {
    static const QList<PurchaseTaxEntry> entries = [] {
        QList<PurchaseTaxEntry> out;
        for (int i = 0; i < 5000; ++i) {
            PurchaseTaxEntry e;
            e.id = QStringLiteral("pt_%1").arg(i, 8, 16, QLatin1Char('0'));
            e.storeId = QStringLiteral("s1");
            // Five entries a day. The day number runs from 1 to 1000 within January, so it relies
            // on the excess carrying into later months; the last entry then falls on 26 September
            // 2025, inside the filter's period.
            e.invoiceDate = DateTime::local(2023, 1, 1 + i / 5, 8 + i % 10);
            e.createdAt = DateTime::local(2023, 1, 1 + i / 5, 20, i % 60);
            e.supplierName = QStringLiteral("บริษัท ผักสดไทย จำกัด สาขา %1").arg(i % 120);
            // Gives 13 digits: supplier 1 is 0105550007919. Name and tax id both follow i % 120,
            // so there are 120 suppliers with one id each.
            e.supplierTaxId =
                QStringLiteral("0105%1").arg(550000000 + (i % 120) * 7919, 9, 10, QLatin1Char('0'));
            e.invoiceNo = QStringLiteral("INV-%1").arg(i);
            e.branchCode = i % 3 == 0 ? QStringLiteral("00001") : QStringLiteral("00000");
            e.description = QStringLiteral("ค่าวัตถุดิบประจำวัน");
            e.amountExVat = 1000 + i;
            e.vatAmount = (1000 + i) * 0.07;
            out.append(e);
        }
        return out;
    }();
    return entries;
}

void BM_FilterKeystroke(benchmark::State& state) {
    // Argument 0 selects the invoice date sort and 1 the entry order; the label names it in the
    // results.
    const auto sort =
        state.range(0) == 0 ? PurchaseTaxSort::invoiceDate : PurchaseTaxSort::entryOrder;
    const auto period = ReportPeriod(QDate(2023, 1, 1), QDate(2025, 12, 31));
    const auto& entries = ledger();
    for (auto _ : state) {
        // Every supplier name contains the typed text and every date lies in the period, so
        // neither cuts the list down before the sort.
        auto shown = filterPurchaseTaxEntries(entries, period, QStringLiteral("ผัก"), sort);
        benchmark::DoNotOptimize(shown);
    }
    state.SetLabel(sort == PurchaseTaxSort::invoiceDate ? "invoiceDate" : "entryOrder");
}
BENCHMARK(BM_FilterKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SuppliersByTaxId(benchmark::State& state) {
    const auto& entries = ledger();
    for (auto _ : state) {
        // All the tax ids begin with 0105, so the typed text rules out none of the 120 suppliers.
        auto offered = suppliersByTaxId(entries, QStringLiteral("0105"), std::nullopt);
        benchmark::DoNotOptimize(offered);
    }
}
BENCHMARK(BM_SuppliersByTaxId)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
