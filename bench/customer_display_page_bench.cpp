// The customer display page at 1280 × 800 on a display engine: a 100-line
// cart applied and the next frame painted; a promptPay snapshot with a new
// payload (its QR drawn once) and the same payload again; and idle images of
// 4000 × 3000 JPEGs set and stepped through, watching the event loop's
// longest stall while the worker decodes them.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/customer_display/customer_display_page.h"
#include "app/features/customer_display/customer_display_parts.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "bench_loop.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;
using korvanta::bench::median;

namespace {

double msSince(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

struct World {
    QTemporaryDir dir;
    platform::VirtualTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    std::unique_ptr<QWidget> window;
    CustomerDisplayPage* page = nullptr;
    QImage frame{1280, 800, QImage::Format_ARGB32_Premultiplied};

    World() {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        ctx = std::make_unique<platform::EngineContext>(time, std::vector<platform::Override>{},
                                                        QStringLiteral("display"));
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        markCustomerDisplayEngine(*ctx);
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        ctx->attachTo(window.get());
        page = new CustomerDisplayPage(*ctx, window.get());
        page->setGeometry(0, 0, 1280, 800);
        window->resize(1280, 800);
        window->show();
        QApplication::processEvents();
    }
    ~World() {
        window.reset();
        QApplication::processEvents();
        backing->settle();
    }
    LocalCustomerDisplayBridge& bridge() {
        return ctx->providers().read(customerDisplayBridgeProvider);
    }
    void paint() {
        frame.fill(Qt::black);
        QPainter p(&frame);
        page->render(&p);
    }
};

CustomerDisplaySnapshot cartOf(int lines, int round) {
    CustomerDisplaySnapshot s;
    s.mode = CustomerDisplayMode::cart;
    for (int i = 0; i < lines; ++i)
        s.lines.append({QStringLiteral("สินค้าตัวอย่างหมายเลข %1 ขนาดใหญ่พิเศษ").arg(i),
                        double(1 + (i + round) % 3), 25.0 + i,
                        i % 4 == 0 ? std::optional<double>(20.0 + i) : std::nullopt});
    s.totalHint = 1000 + round;
    s.promoTotal = 990 + round;
    s.shopName = QStringLiteral("ร้านทดสอบ");
    s.memberName = QStringLiteral("สมชาย ใจดี");
    s.memberPoints = 1200;
    return s;
}

void report(benchmark::State& state, const char* name, const std::vector<double>& ms) {
    state.counters[std::string(name) + "_median_ms"] = median(ms);
    state.counters[std::string(name) + "_worst_ms"] =
        ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}

// A snapshot of a 100-line cart (one quantity changed each round) applied
// and the next frame painted.
void BM_CartApplyToFrame(benchmark::State& state) {
    World w;
    w.bridge().pushLean(cartOf(100, 0));
    QApplication::processEvents();
    w.paint();
    std::vector<double> ms, paintMs;
    int round = 0;
    for (auto _ : state) {
        const CustomerDisplaySnapshot cart = cartOf(100, ++round);
        QElapsedTimer t;
        t.start();
        w.bridge().pushLean(cart);
        QApplication::sendPostedEvents();
        w.paint();
        ms.push_back(msSince(t));
        QApplication::processEvents();
        // The frame alone, for comparison.
        t.restart();
        w.paint();
        paintMs.push_back(msSince(t));
    }
    report(state, "frame", ms);
    report(state, "paint_only", paintMs);
}
BENCHMARK(BM_CartApplyToFrame)->Iterations(100)->Unit(benchmark::kMillisecond);

// promptPay with a new payload each round (the QR drawn), then the same
// payload with a new caption (drawn once, kept).
void BM_PromptPayToFrame(benchmark::State& state) {
    World w;
    std::vector<double> firstMs, keptMs;
    int round = 0;
    const int drawsBefore = w.page->qrDraws();
    for (auto _ : state) {
        CustomerDisplaySnapshot s;
        s.mode = CustomerDisplayMode::promptPay;
        s.promptPayPayload =
            QStringLiteral(
                "00020101021229370016A000000677010111011300668123456785802TH5406%1."
                "006304ABCD")
                .arg(100 + ++round);
        QElapsedTimer t;
        t.start();
        w.bridge().pushLean(s);
        QApplication::sendPostedEvents();
        w.paint();
        firstMs.push_back(msSince(t));
        s.message = QStringLiteral("สแกนชำระ %1 บาท").arg(round);
        t.restart();
        w.bridge().pushLean(s);
        QApplication::sendPostedEvents();
        w.paint();
        keptMs.push_back(msSince(t));
        QApplication::processEvents();
    }
    // The QR image alone (drawn and decoded) at the 168 px the page draws,
    // part of each first draw.
    std::vector<double> qrMs;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        QPixmap qr;
        qr.loadFromData(PromptPayQr::toPng(QStringLiteral("0002010102122937%1").arg(i), 168),
                        "PNG");
        qrMs.push_back(msSince(t));
    }
    report(state, "qr_image_alone", qrMs);
    report(state, "new_payload", firstMs);
    report(state, "same_payload", keptMs);
    state.counters["qr_draws"] = w.page->qrDraws() - drawsBefore;
}
BENCHMARK(BM_PromptPayToFrame)->Iterations(60)->Unit(benchmark::kMillisecond);

// A 4000 × 3000 photo-like JPEG: gradients and noise, so the codec works.
QByteArray bigJpeg(int seed) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    quint32 x = 2463534242u + quint32(seed);
    for (int row = 0; row < image.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < image.width(); ++col) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            line[col] = qRgb((col / 16 + seed * 40) & 255, (row / 12) & 255, int(x & 63) + 96);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// Four big idle images set (decoded on the worker) and stepped through with
// their cross-fades: the event loop's longest stall meanwhile.
void BM_IdleImagesSwitch(benchmark::State& state) {
    World w;
    // Its 800 ms poll would fire in the virtual seconds skipped below.
    w.bridge().dispose();
    QList<QByteArray> images;
    for (int i = 0; i < 4; ++i) images.append(bigJpeg(i));
    std::vector<double> stallMs, decodeMs, paintMs, decodeStallMs;
    int round = 0;
    for (auto _ : state) {
        // A new list each round (one image replaced), as a settings save gives.
        QList<QByteArray> list = images;
        list[round++ % 4] = bigJpeg(10 + round);
        const int decodes = w.page->frameDecodes();
        bench::Heartbeat beat;
        QElapsedTimer t;
        t.start();
        w.ctx->providers().update(shopSettingsProvider, [&](ShopSettings s) {
            s.customerDisplayImages = list;
            return s;
        });
        while (w.page->frameDecodes() == decodes && t.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        decodeMs.push_back(msSince(t));
        decodeStallMs.push_back(beat.worstMs());
        // Each step: the 5 s timer and the 450 ms fade as the window paints
        // it; the virtual time up to just before the step passes unmeasured.
        double fadeWorst = 0;
        for (int step = 0; step < 4; ++step) {
            w.time.advance(IdleSlideshow::kStepMs - 20);
            QApplication::processEvents();
            bench::Heartbeat fadeBeat;
            w.time.advance(20);
            QElapsedTimer fade;
            fade.start();
            while (fade.elapsed() < IdleSlideshow::kFadeMs + 50)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            fadeWorst = std::max(fadeWorst, fadeBeat.worstMs());
        }
        // A fade step's frame alone: the slideshow repainted mid-fade.
        w.time.advance(IdleSlideshow::kStepMs);
        QElapsedTimer fade;
        fade.start();
        while (fade.elapsed() < IdleSlideshow::kFadeMs) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            QElapsedTimer p;
            p.start();
            if (auto* slides = w.page->findChild<IdleSlideshow*>()) {
                QPainter painter(&w.frame);
                slides->render(&painter);
            }
            paintMs.push_back(msSince(p));
        }
        stallMs.push_back(fadeWorst);
    }
    report(state, "stall_while_decoding", decodeStallMs);
    report(state, "stall_while_fading", stallMs);
    report(state, "decoded_after", decodeMs);
    report(state, "fade_frame", paintMs);
}
BENCHMARK(BM_IdleImagesSwitch)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBundledFonts();
    QApplication::setStyle(QStringLiteral("Fusion"));
    setDisplayReducesMotionForTests(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
