// The A4 documents from a stored sale to PDF bytes: a full tax invoice of
// 20 Thai lines with a logo (two copies), a credit note of 60 lines and a
// cancellation note of 20. Fonts are read and embedded on every build, as
// in use.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include "app/domain/models/sale.h"
#include "app/domain/models/shop_settings.h"
#include "app/services/print/cancellation_pdf.h"
#include "app/services/print/credit_note_pdf.h"
#include "app/services/print/tax_invoice_pdf.h"

using namespace korvanta;

namespace {

// The builders never suspend: their value is there when they return.
QByteArray value(QCoro::Task<QByteArray>&& task) {
    // The inner coroutine writes here through a pointer, so the helper holds only while the
    // builders finish without suspending. A builder that did suspend would give empty bytes back
    // and later write to a local that is gone.
    QByteArray out;
    [](QCoro::Task<QByteArray> t, QByteArray* o) -> QCoro::Task<void> {
        *o = co_await std::move(t);
    }(std::move(task), &out);
    return out;
}

// Quantities run 1, 2, 3 and repeat, so 20 lines hold 39 pieces and come to 39 * 185.5 = 7,234.50.
// 60 lines hold 120 pieces and come to 22,260.
Sale sale(int lines) {
    Sale s;
    s.receiptNo = QStringLiteral("261214030012");
    s.soldBy = QStringLiteral("สมศรี");
    s.createdAt = platform::DateTime::local(2026, 12, 14, 10, 5);
    for (int i = 0; i < lines; ++i) {
        CartLine l;
        l.lineId = QString::number(i);
        l.name = QStringLiteral("ข้าวหอมมะลิ ตราฉัตร 5 กก. %1").arg(i);
        l.qty = 1 + i % 3;
        l.unitPrice = 185.5;
        s.lines.append(l);
        s.subtotal += l.qty * l.unitPrice;
    }
    s.total = s.subtotal;
    // The total already includes the 7% VAT, so the tax part is 7/107 of it: 7,234.50 gives about
    // 473.29.
    s.vatAmount = s.total * 7 / 107;
    return s;
}

QByteArray logo() {
    QImage img(256, 256, QImage::Format_RGB32);
    img.fill(QColor(0xC5, 0x14, 0x36));
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name to take it from.
    img.save(&b, "PNG");
    return bytes;
}

// Sale, shop and encoded logo are made once before the loop, so a pass times the document alone.
// The counter shows the size from the last pass.
void BM_TaxInvoice20Lines(benchmark::State& state) {
    const Sale s = sale(20);
    ShopSettings shop;
    shop.logoBytes = logo();
    shop.taxId = QStringLiteral("0105551234567");
    qint64 bytes = 0;
    for (auto _ : state) {
        bytes = value(TaxInvoicePdf::build(QStringLiteral("99 ถนนพระราม 4 กรุงเทพฯ"),
                                           QStringLiteral("บริษัท ตัวอย่าง จำกัด"),
                                           QStringLiteral("0994000123456"), {}, s, shop))
                    .size();
    }
    state.counters["bytes"] = double(bytes);
}

void BM_CreditNote60Lines(benchmark::State& state) {
    Sale s = sale(60);
    // The return details mark the sale as a tax document and name its issuer. They are attached
    // before the loop, so the passes build from the same sale.
    auto info = std::make_shared<SaleReturnInfo>();
    info->taxDocument = true;
    info->issuerName = QStringLiteral("บริษัท ร้านทดสอบ จำกัด");
    s.returnInfo = info;
    qint64 bytes = 0;
    for (auto _ : state) bytes = value(CreditNotePdf::build(s, {})).size();
    state.counters["bytes"] = double(bytes);
}

void BM_CancellationNote20Lines(benchmark::State& state) {
    Sale s = sale(20);
    // The sale is given its voided status first, as the cancellation note is built from a voided
    // sale.
    s.status = SaleStatus::voided;
    qint64 bytes = 0;
    for (auto _ : state)
        bytes = value(CancellationPdf::build(s, QStringLiteral("ร้านทดสอบ"))).size();
    state.counters["bytes"] = double(bytes);
}

}  // namespace

BENCHMARK(BM_TaxInvoice20Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreditNote60Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancellationNote20Lines)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Has to be set before the application object, which picks its platform plugin while it is
    // constructed. With offscreen the benchmark runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
