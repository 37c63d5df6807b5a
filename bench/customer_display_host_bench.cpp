// The customer-display window on the desktop host: openSecond to the first
// painted frame of the display page (and, apart, the engine's start and the
// page's build), the memory the second engine adds, and a till push through
// notifyUpdate to the display's repaint. Under X (xvfb-run with two
// screens) on the display's second screen, else on two offscreen screens;
// with one screen it says so and measures nothing.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/core/ui/fonts.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/shell/startup/app_engine.h"
#include "app/shell/startup/app_main.h"
#include "bench_loop.h"
#include "host/app_delegate.h"
#include "host/customer_display/customer_display_host.h"
#include "host/host_plugins.h"
#include "platform/channels/method_channel.h"
#include "platform/prefs/preference_backing.h"

using namespace korvanta;
using korvanta::bench::median;

namespace {

double msSince(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// The second field of statm is the resident set in pages, counted here as 4096 bytes each: 25600
// pages give 100 MB. Where the file cannot be opened the result is 0, so the differences taken
// from it are 0 too.
double residentMb() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.value(1).toDouble() * 4096.0 / (1024.0 * 1024.0);
}

// Without samples the worst is set to 0, since max_element would return end(), which must not be
// read.
void report(benchmark::State& state, const char* name, const std::vector<double>& ms) {
    state.counters[std::string(name) + "_median_ms"] = median(ms);
    state.counters[std::string(name) + "_worst_ms"] =
        ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}

// The main engine and the delegate share one preference backing. The directory is declared first,
// so it is created before the store opened in it and removed after the engines and the delegate
// are gone.
struct World {
    QTemporaryDir dir;
    std::shared_ptr<platform::PreferenceBacking> backing =
        platform::openPreferenceBacking(QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
    AppEngine main{backing, QStringLiteral("main")};
    AppDelegate delegate{backing};
    QImage frame{1280, 800, QImage::Format_ARGB32_Premultiplied};

    World() {
        registerHostPlugins(main);
        registerCustomerDisplayChannel(main);
    }
    ~World() {
        // The destructor's body runs before any member is destroyed, so the channel and the
        // delegate still exist for this call. The turns of the loop after it let work posted by
        // the closing run before the backing settles.
        call("closeSecond");
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        backing->settle();
    }
    platform::ChannelValue call(const char* method, platform::ChannelValue args = {}) {
        platform::ChannelValue out;
        // The lambda captures nothing: its arguments are copied into the coroutine's frame and so
        // last across the co_await. The reply is written through a pointer to out, which is read
        // only after drive returns.
        bench::drive([](World* w, const char* m, platform::ChannelValue a,
                        platform::ChannelValue* o) -> QCoro::Task<void> {
            *o = co_await w->main.ctx().channels().invoke(
                QString::fromLatin1(kCustomerDisplayChannel), QString::fromLatin1(m), a);
        }(this, method, std::move(args), &out));
        return out;
    }
    // Renders the window straight into the image instead of waiting for a paint event. The window
    // pointer is used unchecked, so openSecond must have made one first.
    void paint() {
        QPainter p(&frame);
        delegate.customerWindow->render(&p);
    }
};

void BM_OpenSecondToFirstFrame(benchmark::State& state) {
    World w;
    std::vector<double> total, engineStart, pageBuild;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const platform::ChannelValue opened = w.call("openSecond");
        if (!opened[QStringLiteral("ok")].toBool()) {
            state.SkipWithError("no second screen");
            return;
        }
        if (!w.delegate.customerWindow ||
            w.delegate.customerWindow->screen() == QGuiApplication::primaryScreen()) {
            state.SkipWithError("customer window not on the second screen");
            return;
        }
        w.paint();
        // The sample is taken before the pause, so it covers the opening and the painted frame but
        // not the closing, which makes the next round open anew.
        total.push_back(msSince(t));
        state.PauseTiming();
        w.call("closeSecond");
        for (int i = 0; i < 3; ++i) QApplication::processEvents();

        // The same steps apart.
        QElapsedTimer s;
        s.start();
        auto engine = std::make_unique<AppEngine>(w.backing, QStringLiteral("apart"));
        bench::drive(startCustomerDisplayEngine(engine->ctx()));
        engineStart.push_back(msSince(s));
        s.restart();
        QWidget* root = customerDisplayRoot(engine->ctx());
        // Nine tenths of the 1280 × 800 frame each way, so the page fits inside the image.
        root->resize(1152, 720);
        // An image takes one painter at a time. The one in paint() ended when that returned, and
        // this one ends with the iteration, before the next paint().
        QPainter p(&w.frame);
        root->render(&p);
        pageBuild.push_back(msSince(s));
        AppDelegate::shutDown(std::move(engine), root);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        state.ResumeTiming();
    }
    report(state, "open_to_frame", total);
    report(state, "engine_start", engineStart);
    report(state, "page_build", pageBuild);
}
BENCHMARK(BM_OpenSecondToFirstFrame)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_SecondEngineMemory(benchmark::State& state) {
    World w;
    // The first opening also loads what stays for the process (fonts, the
    // page's images); later ones reuse the memory a closed engine gave back.
    const double start = residentMb();
    w.call("openSecond");
    w.paint();
    const double first = residentMb() - start;
    // Closed again before the loop, so its first round already measures a reopening.
    w.call("closeSecond");
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    double added = 0;
    for (auto _ : state) {
        const double before = residentMb();
        w.call("openSecond");
        w.paint();
        // Overwritten each round, so the counter reports the last of the three reopenings, not a
        // mean.
        added = residentMb() - before;
        state.PauseTiming();
        w.call("closeSecond");
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["first_open_added_mb"] = first;
    state.counters["reopen_added_mb"] = added;
}
BENCHMARK(BM_SecondEngineMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_NotifyUpdateToRepaint(benchmark::State& state) {
    World w;
    w.call("openSecond");
    // One bridge from each engine: the push goes into the till's, and its arrival is watched on
    // the display's. The display stays open through the loop, so the reference into its engine
    // stays valid.
    LocalCustomerDisplayBridge& shown =
        w.delegate.customerEngine->ctx().providers().read(customerDisplayBridgeProvider);
    LocalCustomerDisplayBridge& till = w.main.ctx().providers().read(customerDisplayBridgeProvider);
    QElapsedTimer settle;
    // For 600 ms the loop only turns, so work left over from opening can run here and not in the
    // first sample.
    settle.start();
    while (settle.elapsed() < 600) QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::vector<double> ms;
    int round = 0;
    for (auto _ : state) {
        CustomerDisplaySnapshot s;
        s.mode = CustomerDisplayMode::cart;
        // The counter gives each round its own name, so the snapshot of the round before cannot
        // end the wait below.
        s.lines.append({QStringLiteral("สินค้า %1").arg(++round), 1, 10.0, std::nullopt});
        const QString want = s.lines.first().name;
        QElapsedTimer t;
        t.start();
        till.pushLean(s);
        // An empty list yields a default line, which does not match either. After 2 s the wait
        // gives up, and that round is still painted and recorded, showing as a worst of at least
        // 2000 ms.
        while (shown.current().lines.value(0).name != want && t.elapsed() < 2000)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        w.paint();
        ms.push_back(msSince(t));
    }
    report(state, "notify_to_repaint", ms);
}
BENCHMARK(BM_NotifyUpdateToRepaint)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Declared before the application, so the screen file outlasts it.
    QTemporaryDir screens;
    // Under X (xvfb-run) the display's own screens are used; without one,
    // two offscreen screens.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        // Two screens side by side: the window goes on the second.
        const QString config = screens.filePath(QStringLiteral("screens.json"));
        // The second screen starts at x 1920, where the first one's width ends, so they do not
        // overlap.
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            f.write(R"({"screens":[{"name":"HDMI-1","x":0,"y":0,"width":1920,"height":1080},)"
                    R"({"name":"HDMI-2","x":1920,"y":0,"width":1280,"height":800}]})");
        f.close();
        // The platform is chosen while QApplication is constructed, so the variable must be set,
        // and the file closed, before that.
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    }
    QApplication app(argc, argv);
    // The window belongs on a second screen; with one there is nothing to
    // measure (under X: xvfb-run -s "-screen 0 1280x800x24 -screen 1
    // 1024x600x24" gives Qt one screen per X screen).
    const QList<QScreen*> shown = QGuiApplication::screens();
    if (shown.size() < 2) {
        std::fprintf(stderr,
                     "customer_display_host_bench: %d screen(s) on platform %s; the customer "
                     "window needs a second screen, nothing measured\n",
                     int(shown.size()), qPrintable(QGuiApplication::platformName()));
        return 0;
    }
    std::fprintf(stderr, "customer_display_host_bench: %d screens on %s\n", int(shown.size()),
                 qPrintable(QGuiApplication::platformName()));
    // Fonts can be registered only once the application object exists.
    registerBundledFonts();
    QApplication::setStyle(QStringLiteral("Fusion"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
