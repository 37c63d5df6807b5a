// Direct label printing: 100 price-tag pages of 50 × 30 mm in one PDF,
// rendered at 203 dpi into one-bit rasters (the render part), and one
// raster encoded in each of the four command languages (the encode part).
// The target is at most 10 ms a label, render and encode together.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>

#include "app/core/ui/fonts.h"
#include "app/services/print/sticker/direct_sticker_printer.h"
#include "app/services/print/sticker/sticker_raster.h"

using namespace korvanta;

namespace {

constexpr int kPages = 100;

// Pages drawn like a price tag: a shop line, a product name, a big price
// and a bar pattern.
QByteArray tagPdf() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QSizeF(50, 30), QPageSize::Millimeter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(203);
    QPainter p(&writer);
    QFont small(QStringLiteral("Noto Sans Thai"));
    small.setPixelSize(22);
    QFont big = small;
    big.setPixelSize(64);
    big.setBold(true);
    for (int i = 0; i < kPages; ++i) {
        if (i > 0) writer.newPage();
        p.setFont(small);
        p.drawText(QRect(8, 4, 384, 28), QStringLiteral("ร้านค้าตัวอย่าง สาขา %1").arg(i));
        p.drawText(QRect(8, 36, 384, 28), QStringLiteral("น้ำดื่มตราช้าง 600 มล. แพ็ก 12 ขวด"));
        p.setFont(big);
        p.drawText(QRect(8, 70, 384, 80), QStringLiteral("฿%1.00").arg(100 + i));
        for (int x = 8; x < 300; x += 3 + (x * 7 + i) % 5)
            p.fillRect(QRect(x, 160, 2, 60), Qt::black);
    }
    p.end();
    return bytes;
}

const QByteArray& pdf() {
    static const QByteArray bytes = tagPdf();
    return bytes;
}

StickerPrinterConfig configFor(StickerPrinterLanguage language) {
    StickerPrinterConfig c;
    c.labelSize = StickerLabelSize::mm50x30;
    c.language = language;
    c.media = language == StickerPrinterLanguage::escPos ? StickerMediaType::continuous
                                                         : StickerMediaType::gap;
    c.dpi = 203;
    return c;
}

void BM_RenderPages(benchmark::State& state) {
    int pages = 0;
    for (auto _ : state) {
        auto stream = DirectStickerPrinter::pdfPages(pdf(), 203);
        pages = 0;
        while (auto raster = stream->next()) {
            benchmark::DoNotOptimize(raster->data().constData());
            ++pages;
        }
    }
    state.counters["pages"] = pages;
}
BENCHMARK(BM_RenderPages)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
    const auto language = StickerPrinterLanguage(state.range(0));
    const StickerRaster raster = *DirectStickerPrinter::pdfPages(pdf(), 203)->next();
    const StickerPrinterConfig config = configFor(language);
    qsizetype bytes = 0;
    for (auto _ : state) {
        // The refit the printer does before encoding, on a page of the label's size.
        const QByteArray stream = StickerCommandEncoder::encode(raster.fitCanvas(400, 240), config);
        bytes = stream.size();
        benchmark::DoNotOptimize(stream.constData());
    }
    state.SetLabel(toString(language).toStdString());
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Encode)
    ->Arg(int(StickerPrinterLanguage::tspl))
    ->Arg(int(StickerPrinterLanguage::zpl))
    ->Arg(int(StickerPrinterLanguage::cpcl))
    ->Arg(int(StickerPrinterLanguage::escPos))
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    registerBundledFonts();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
