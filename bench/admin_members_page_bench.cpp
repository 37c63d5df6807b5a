// The members page over 20,000 members at 1000 × 800: building the page and
// painting its first frame, a search keystroke's filter and repaint, and a
// member-store notification that changes one member's points. The list is
// a model under a painted view, so each costs what is on screen plus one
// pass over the search texts.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <memory>

#include "app/core/providers/app_providers.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/members/admin_members_page.h"
#include "app/features/admin/members/member_list_model.h"
#include "app/services/members/member_cells.h"
#include "app/services/staff/staff_providers.h"
#include "bench_loop.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

constexpr int kMembers = 20000;
const QString kShop = QStringLiteral("0812345678");

QList<Member> members() {
    static const QStringList names = {"สมชาย", "สมหญิง", "วิชัย", "มาลี", "Anna", "Ben"};
    QList<Member> out;
    out.reserve(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        Member m;
        m.id = QStringLiteral("m_%1").arg(i, 6, 10, QLatin1Char('0'));
        m.storeId = kShop;
        m.phone = QStringLiteral("08%1").arg(qint64(i) * 7919 % 100000000, 8, 10, QLatin1Char('0'));
        if (i % 4) m.name = names[i % names.size()] + QStringLiteral(" %1").arg(i);
        m.points = i % 500;
        m.creditBalance = (i % 7) * 12.5;
        out.append(m);
    }
    return out;
}

struct World {
    QTemporaryDir dir;
    platform::SystemTimeSource time;
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    std::unique_ptr<QWidget> window;
    QList<Member> list = members();

    World() {
        backing = platform::openPreferenceBacking(
            QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite")));
        ctx = std::make_unique<platform::EngineContext>(
            time, std::vector<platform::Override>{staffPermissionsProvider.overrideWith(
                      [](platform::Ref&) { return allStaffPermissions(); })});
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        platform::ProviderContainer& cells = ctx->providers();
        StoreSession s;
        s.storeId = kShop;
        cells.set(sessionProvider, std::make_shared<const StoreSession>(s));
        cells.set(membersProvider, list);
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        ctx->attachTo(window.get());
        window->resize(1000, 800);
        // A page only follows its cells while it is on screen.
        window->show();
    }
    ~World() {
        window.reset();
        QApplication::processEvents();
        backing->settle();
    }
};

// Made on first use and ended before the application is.
std::unique_ptr<World>& worldSlot() {
    static std::unique_ptr<World> w;
    return w;
}
World& world() {
    if (!worldSlot()) worldSlot() = std::make_unique<World>();
    return *worldSlot();
}

// Each measured step's time; the median and the worst go in the counters.
struct Samples {
    std::vector<double> ms;
    QElapsedTimer clock;
    void start() { clock.start(); }
    void stop() { ms.push_back(double(clock.nsecsElapsed()) / 1e6); }
    void report(benchmark::State& state) const {
        state.counters["median_ms"] = bench::median(ms);
        state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    }
};

void paint(QWidget* w, QImage& frame) {
    frame.fill(Qt::white);
    QPainter p(&frame);
    w->render(&p);
}

AdminMembersPage* openPage(World& w) {
    auto* page = new AdminMembersPage(*w.ctx, w.window.get());
    page->setGeometry(0, 0, 1000, 800);
    page->show();
    QApplication::sendPostedEvents();
    return page;
}

void BM_MembersPageFirstFrame(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    Samples samples;
    for (auto _ : state) {
        samples.start();
        AdminMembersPage* page = openPage(w);
        paint(page, frame);
        samples.stop();
        state.PauseTiming();
        delete page;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["members"] = kMembers;
    samples.report(state);
}
BENCHMARK(BM_MembersPageFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

// "0", "08", "081", "0812", then back to empty: each a keystroke.
void BM_MembersKeystroke(benchmark::State& state) {
    World& w = world();
    AdminMembersPage* page = openPage(w);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    paint(page, frame);
    const QStringList steps = {"0", "08", "081", "0812", ""};
    int i = 0;
    int shown = 0;
    Samples samples;
    for (auto _ : state) {
        samples.start();
        page->searchField()->setText(steps[i++ % steps.size()]);
        QApplication::sendPostedEvents();
        paint(page->listView()->viewport(), frame);
        samples.stop();
        shown = page->listModel()->rowCount();
    }
    state.counters["rows_last"] = shown;
    samples.report(state);
    delete page;
    QApplication::processEvents();
}
BENCHMARK(BM_MembersKeystroke)->Unit(benchmark::kMillisecond)->Iterations(100);

// A pull that changes one member's points; the store's new list is made
// outside the measurement.
void BM_MembersOneMemberChanges(benchmark::State& state) {
    World& w = world();
    AdminMembersPage* page = openPage(w);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    paint(page, frame);
    int n = 0;
    Samples samples;
    for (auto _ : state) {
        state.PauseTiming();
        QList<Member> next = w.list;
        next[(n * 37) % kMembers].points += 1;
        ++n;
        state.ResumeTiming();
        samples.start();
        w.ctx->providers().set(membersProvider, next);
        QApplication::sendPostedEvents();
        paint(page->listView()->viewport(), frame);
        samples.stop();
        state.PauseTiming();
        w.list = std::move(next);
        state.ResumeTiming();
    }
    samples.report(state);
    delete page;
    QApplication::processEvents();
}
BENCHMARK(BM_MembersOneMemberChanges)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBundledFonts();
    QApplication::setStyle(QStringLiteral("Fusion"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    worldSlot().reset();
    benchmark::Shutdown();
    return 0;
}
