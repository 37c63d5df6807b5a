// Picking a 4000 x 3000 JPEG from the file dialog: the time to the result
// and the longest stall of the event loop meanwhile (target 16 ms), measured
// by a 1 ms timer on the loop.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "app/core/ui/file_dialogs.h"
#include "app/services/media/product_image_codec.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

// Measures how long the event loop goes without a turn while a gallery photo is picked.
// FixedDialogs replaces the file dialog and answers with a prepared path, so nobody has to click.
// Each iteration starts the pick as a coroutine and runs the loop until it finishes, while a timer
// records the widest gap between its ticks.
class FixedDialogs : public FileDialogs {
public:
    explicit FixedDialogs(QString path) : path_(std::move(path)) {}
    QCoro::Task<std::optional<QString>> saveFile(QWidget*, QString, QString) override {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> openFile(QWidget*, QString, QString, QStringList) override {
        std::optional<QString> copy = path_;
        co_return copy;
    }

private:
    QString path_;
};

QString writePhoto(const QTemporaryDir& dir) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 4000, 3000);
    g.setColorAt(0, QColor(200, 40, 40));
    g.setColorAt(1, QColor(30, 90, 220));
    p.fillRect(image.rect(), g);
    // The 109 translucent stripes start every 37 pixels; the last, at 3996, is cut to 4 pixels by
    // the edge.
    for (int x = 0; x < 4000; x += 37) p.fillRect(x, 0, 9, 3000, QColor(250, 250, 210, 120));
    // The painter must let go of the image before the writer reads it.
    p.end();
    const QString path = dir.filePath(QStringLiteral("shot.jpg"));
    QImageWriter w(path, "jpeg");
    w.setQuality(92);
    w.write(image);
    return path;
}

void BM_PickGalleryPhoto(benchmark::State& state) {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    platform::EngineContext ctx(time);
    QWidget page;
    // The pick is given only the widget, so the context with the dialogs has to be attached to it.
    ctx.attachTo(&page);
    installFileDialogs(ctx, std::make_shared<FixedDialogs>(writePhoto(dir)));

    qint64 worstStallUs = 0;
    for (auto _ : state) {
        bool done = false;
        QElapsedTimer since;
        since.start();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        qint64 last = 0;
        qint64 stall = 0;
        // Ticks at 1000, 2100 and 20100 µs give a stall of 18000 µs, reported as 18 ms.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = since.nsecsElapsed() / 1000;
            stall = std::max(stall, now - last);
            last = now;
        });
        // Started before the pick, because the coroutine runs on this thread up to its first
        // suspension and that stretch must count.
        tick.start(1);
        [](QWidget* w, bool& d) -> QCoro::Task<void> {
            co_await ProductImageCodec::pick(w, ProductImageSource::gallery);
            d = true;
        }(&page, done);
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        tick.stop();
        worstStallUs = std::max(worstStallUs, stall);
    }
    state.counters["stall_ms"] = worstStallUs / 1000.0;
}

}  // namespace

// Wall time, since CPU time of this thread would leave out waiting for work done elsewhere.
BENCHMARK(BM_PickGalleryPhoto)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
