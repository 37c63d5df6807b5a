// The CSV texts at shop scale: reading 100,000 product rows (8 columns, Thai
// names, about 9 MB; target 400 ms) and writing 100,000 products (200 ms),
// reading 100,000 member rows (200 ms) and writing the sold lines of 10,000
// sales of 10 lines (300 ms).

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "app/domain/models/member.h"
#include "app/domain/models/product.h"
#include "app/domain/models/sale.h"
#include "app/services/csv/member_csv.h"
#include "app/services/csv/product_csv.h"
#include "app/services/csv/sales_csv.h"

using namespace korvanta;

namespace {

// Each benchmark builds its records in memory before the timed loop, then parses or exports them
// repeatedly. The parse benchmarks get their text from the matching exporter, so a change to an
// exporter's columns or formatting also changes what they measure. Record values come from the
// loop counters, which keeps the input the same from run to run.
constexpr int kRows = 100000;

QList<Product> products() {
    QList<Product> list;
    list.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        Product p;
        p.id = QStringLiteral("p_%1").arg(i, 8, 10, QLatin1Char('0'));
        p.name = QStringLiteral("น้ำดื่มช้าง %1").arg(i);
        p.barcodes = {QStringLiteral("885%1").arg(i, 10, 10, QLatin1Char('0'))};
        // Prices move in quarter steps so that many rows carry decimals: product 3 costs 10 + 3 +
        // 0.75 = 13.75.
        p.price = 10 + i % 90 + (i % 4) * 0.25;
        p.cost = 7.2 + i % 50;
        p.categoryName = QStringLiteral("ของใช้");
        p.unit = QStringLiteral("ขวด");
        p.hasVat = i % 3 != 0;
        list.append(p);
    }
    return list;
}

void BM_ProductParse(benchmark::State& state) {
    const QString text = ProductCsv::exportProducts(products(), [](const QString&) { return 24; });
    // The size is counted in UTF-8 bytes, as in a file; a Thai letter takes three bytes there but
    // a single unit in the QString.
    state.counters["MB"] = text.toUtf8().size() / 1e6;
    for (auto _ : state) {
        auto rows = ProductCsv::parse(text);
        benchmark::DoNotOptimize(rows);
    }
}

void BM_ProductExport(benchmark::State& state) {
    const QList<Product> list = products();
    for (auto _ : state) {
        // A fractional stock makes the exporter write a decimal quantity in every row, unlike the
        // whole 24 used for the parse text.
        QString text = ProductCsv::exportProducts(list, [](const QString&) { return 24.5; });
        benchmark::DoNotOptimize(text);
    }
}

void BM_MemberParse(benchmark::State& state) {
    QList<Member> members;
    members.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        Member m;
        // Eight padded digits after 08 give each member a different ten-digit phone: member 42 has
        // 0800000042.
        m.phone = QStringLiteral("08%1").arg(i, 8, 10, QLatin1Char('0'));
        m.name = QStringLiteral("คุณสมาชิก ใจดีมาก %1").arg(i);
        m.points = i % 5000;
        members.append(m);
    }
    const QString text = MemberCsv::exportMembers(members);
    for (auto _ : state) {
        auto rows = MemberCsv::parse(text);
        benchmark::DoNotOptimize(rows);
    }
}

void BM_SalesExportLines(benchmark::State& state) {
    QList<Sale> sales;
    sales.reserve(10000);
    for (int s = 0; s < 10000; ++s) {
        Sale sale;
        sale.id = QStringLiteral("s%1").arg(s);
        sale.receiptNo = QStringLiteral("26121401%1").arg(s, 5, 10, QLatin1Char('0'));
        sale.soldBy = QStringLiteral("พนักงานขาย");
        // Sales are 37 seconds apart, so the 10,000 of them run over a little more than four days,
        // while the receipt numbers keep one prefix throughout.
        sale.createdAt = DateTime::local(2026, 12, 14, 9, 30).addSecs(s * 37);
        for (int l = 0; l < 10; ++l) {
            CartLine line;
            line.lineId = QStringLiteral("l%1").arg(l);
            line.productId = QStringLiteral("p%1").arg(l);
            line.name = QStringLiteral("สินค้าทดสอบ %1").arg(l);
            line.unitPrice = 12.5 + l;
            // Quantities cycle through 1, 2 and 3, so the ten lines of a sale hold 19 pieces.
            line.qty = 1 + l % 3;
            sale.lines.append(line);
        }
        // The sale's amounts are fixed figures and are not added up from the lines above.
        sale.total = sale.subtotal = 250;
        sale.vatAmount = 16.36;
        sale.payments = {PaymentSplit{PaymentMethod::cash, 250, std::nullopt, std::nullopt}};
        sales.append(sale);
    }
    for (auto _ : state) {
        // The argument picks the exporter: 0 makes one QString, 1 makes UTF-8 bytes. Both get the
        // same sales, so their times can be compared directly.
        if (state.range(0)) {
            QByteArray bytes = SalesCsv::exportLinesUtf8(sales);
            benchmark::DoNotOptimize(bytes);
        } else {
            QString text = SalesCsv::exportLines(sales);
            benchmark::DoNotOptimize(text);
        }
    }
}

}  // namespace

// The fixed count of five replaces the library's own choice of iterations, which bounds the run
// time of these long passes.
BENCHMARK(BM_ProductParse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProductExport)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MemberParse)->Unit(benchmark::kMillisecond)->Iterations(5);
// Arg 1: the file bytes made in slices, as the report pages save them.
BENCHMARK(BM_SalesExportLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
