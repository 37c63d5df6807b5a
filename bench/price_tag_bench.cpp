// The price-tag document: 100 tags of 50 × 30 mm in the standard style
// (each with a Code 128 and a struck price) and 100 hot-sale tags, built;
// then the same 100 pages rendered at 203 dpi and encoded as TSPL, as the
// direct label printers do. Targets: build at most 1 s a hundred tags,
// build, render and encode at most 2 s.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <optional>

#include "app/domain/models/shop_settings.h"
#include "app/services/print/price_tags/price_tag_pdf.h"
#include "app/services/print/sticker/direct_sticker_printer.h"
#include "app/services/print/sticker/sticker_raster.h"

using namespace korvanta;

namespace {

// Times a batch of price tags as a PDF alone, then the same build followed by rasterising and
// label encoding. Both benchmarks call buildTags, which hands the batch from jobs() to the
// asynchronous builder and blocks in wait() until the bytes arrive. The second pulls pages from
// the PDF one by one and adds up the encoded sizes.
constexpr int kTags = 100;

// Blocks on a coroutine by running the event loop until the result is in. The task and the pointer
// go in as parameters, not captures: the coroutine frame keeps parameters, while captures would
// die with the temporary lambda. The pointer to out stays good because this function returns only
// once out is filled.
QByteArray wait(QCoro::Task<QByteArray>&& task) {
    std::optional<QByteArray> out;
    [](QCoro::Task<QByteArray> t, std::optional<QByteArray>* o) -> QCoro::Task<void> {
        o->emplace(co_await std::move(t));
    }(std::move(task), &out);
    while (!out) QCoreApplication::processEvents(QEventLoop::AllEvents);
    return *out;
}

QList<PriceTagJob> jobs() {
    QList<PriceTagJob> out;
    for (int i = 0; i < kTags; ++i) {
        Product p;
        p.id = QStringLiteral("p%1").arg(i);
        p.name = QStringLiteral("น้ำดื่มตราช้าง 600 มล. แพ็ก 12 ขวด %1").arg(i);
        // The promo price stays 21 below the price, from 120 and 99 on the first tag to 219 and
        // 198 on the last.
        p.price = 120 + i;
        p.enablePromo = true;
        p.promoPrice = 99 + i;
        p.barcodes = {QStringLiteral("885%1").arg(100000000 + i)};
        p.unit = QStringLiteral("แพ็ก");
        out.append({p, 1});
    }
    return out;
}

// The jobs and the shop are made anew on each call, so their small cost is part of the measured
// time.
QByteArray buildTags(PriceTagLayoutStyle layout) {
    PriceTagFormConfig form;
    form.layout = layout;
    ShopSettings shop;
    shop.shopName = QStringLiteral("ร้านค้าตัวอย่าง");
    return wait(PriceTagPdf::build(form, jobs(), StickerLabelSize::mm50x30, 50, 30, shop));
}

void BM_Build(benchmark::State& state) {
    const auto layout = PriceTagLayoutStyle(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(buildTags(layout));
    state.SetItemsProcessed(state.iterations() * kTags);
}
BENCHMARK(BM_Build)
    ->Arg(int(PriceTagLayoutStyle::standard))
    ->Arg(int(PriceTagLayoutStyle::hotSale))
    ->Unit(benchmark::kMillisecond);

void BM_BuildRenderEncode(benchmark::State& state) {
    const auto layout = PriceTagLayoutStyle(state.range(0));
    StickerPrinterConfig config;
    config.labelSize = StickerLabelSize::mm50x30;
    config.language = StickerPrinterLanguage::tspl;
    config.dpi = 203;
    // By plain arithmetic 50 mm is 50 / 25.4 × 203, about 400 dots, and 30 mm about 240.
    const int w = DirectStickerPrinter::targetDots(50, 203);
    const int h = DirectStickerPrinter::targetDots(30, 203);
    for (auto _ : state) {
        const QByteArray pdf = buildTags(layout);
        auto pages = DirectStickerPrinter::pdfPages(pdf, 203);
        qint64 bytes = 0;
        // An empty optional ends the pages. The canvas is at least the label's size but grows with
        // a larger raster: a page 410 dots wide against a target of 400 gets 410.
        while (const std::optional<StickerRaster> raster = pages->next())
            bytes += StickerCommandEncoder::encode(raster->fitCanvas(std::max(w, raster->width()),
                                                                     std::max(h, raster->height())),
                                                   config)
                         .size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kTags);
}
BENCHMARK(BM_BuildRenderEncode)
    ->Arg(int(PriceTagLayoutStyle::standard))
    ->Arg(int(PriceTagLayoutStyle::hotSale))
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
