// Receipt rasterising: 30 Thai text lines laid out, painted and packed at
// 384 dots (58 mm), a payment QR from its payload, and a coupon's Code 128
// picture. Text renders on the event loop, so its time is the till's.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include "app/core/ui/fonts.h"
#include "app/services/print/code128_image.h"
#include "app/services/print/escpos_ticket.h"

using namespace korvanta;

namespace {

// The text operations never suspend: their work is done when they return.
void finish(QCoro::Task<void>&& task) { (void)task; }

void BM_ThaiTextLines(benchmark::State& state) {
    const QString lines[] = {QStringLiteral("น้ำปลาร้า ๒ ขวด x 45"),
                             QStringLiteral("ที่นี่ ปั๊ม ผู้ใหญ่ 1,250.00"),
                             QStringLiteral("ข้าวหอมมะลิ ตราฉัตร 5 กก.")};
    qint64 bytes = 0;
    for (auto _ : state) {
        EscPosTicket ticket(384, 1.0);
        ticket.beginJob();
        for (int i = 0; i < 30; ++i) {
            if (i % 2 == 0)
                finish(ticket.textLine(lines[i % 3], ticket.bodyFont()));
            else
                finish(
                    ticket.pairLine(lines[i % 3], QStringLiteral("1,250.00"), ticket.bodyFont()));
        }
        ticket.cut(true);
        bytes = ticket.toBytes().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ThaiTextLines)->Unit(benchmark::kMillisecond);

void BM_PaymentQrPayload(benchmark::State& state) {
    const QString payload = QStringLiteral(
        "00020101021229370016A000000677010111011300669123456785802TH53037645406150.506304ABCD");
    for (auto _ : state) {
        EscPosTicket ticket(576, 1.0);
        finish(ticket.paymentQrPayload(payload));
        benchmark::DoNotOptimize(ticket.toBytes());
    }
}
BENCHMARK(BM_PaymentQrPayload)->Unit(benchmark::kMicrosecond);

void BM_Code128ToPng(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(code128ToPng(QStringLiteral("CPN-8K2Q"), 52, 18, 300));
}
BENCHMARK(BM_Code128ToPng)->Unit(benchmark::kMicrosecond);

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
