// The members page over 20,000 members at 1000 × 800: building the page and
// painting its first frame, a search keystroke's filter and repaint, and an
// award of points to one member through the member store: its change
// notification, the list cell it publishes and the page's rows, to the
// repainted list. The list is a model under a painted view, so
// each costs what is on screen plus one pass over the search texts; the
// pull's counters carry the event loop's longest gap and its CPU there.

#include <QLineEdit>

#include "admin_bench_world.h"
#include "app/features/admin/members/admin_members_page.h"
#include "app/features/admin/members/member_list_model.h"
#include "app/services/members/member_cells.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_collection.h"

using namespace korvanta;

namespace {

constexpr int kMembers = 20000;

QList<Member> members() {
    static const QStringList names = {"สมชาย", "สมหญิง", "วิชัย", "มาลี", "Anna", "Ben"};
    QList<Member> out;
    out.reserve(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        Member m;
        m.id = QStringLiteral("m_%1").arg(i, 6, 10, QLatin1Char('0'));
        m.storeId = bench::kAdminShop;
        m.phone = QStringLiteral("08%1").arg(qint64(i) * 7919 % 100000000, 8, 10, QLatin1Char('0'));
        if (i % 4) m.name = names[i % names.size()] + QStringLiteral(" %1").arg(i);
        m.points = i % 500;
        m.creditBalance = (i % 7) * 12.5;
        m.updatedAt = platform::DateTime::fromMicros(1'780'000'000'000'000, true);
        out.append(m);
    }
    return out;
}

// The members stored as the device keeps them, so the engine's member store
// loads them and publishes them into the list cell itself.
void storeMembers(const std::shared_ptr<platform::PreferenceBacking>& backing,
                  const QList<Member>& list) {
    platform::PreferenceStore seeding(backing);
    platform::PreferenceBatch batch;
    const QString collection = QLatin1String(MemberStore::kMembersKey);
    for (const Member& m : list)
        batch.upsertRow(collection,
                        platform::jsonDump(platform::Json::array(
                            {platform::jsonText(m.storeId), platform::jsonText(m.id)})),
                        platform::jsonDump(m.toJson()));
    bench::drive(seeding.commit(std::move(batch)));
}

struct World : bench::AdminEngine {
    QList<Member> list = members();
    World() {
        storeMembers(backing, list);
        MemberStore& store = ctx->providers().read(memberStoreProvider);
        // The cloud answers nothing new; pushes fail at once, as an
        // unreachable cloud's would.
        store.setPull(
            [](QString) -> QCoro::Task<platform::Json> { co_return platform::Json::object(); });
        store.setPush([](QString, platform::Json payload) -> QCoro::Task<platform::Json> {
            platform::freeOnWorker(std::make_shared<platform::Json>(std::move(payload)));
            throw platform::StateError(QStringLiteral("offline"));
            co_return platform::Json();
        });
        store.setPullPending([](QString) -> QCoro::Task<QList<QPair<QString, Member>>> {
            co_return QList<QPair<QString, Member>>();
        });
        store.setMarkConsumed([](QStringList) -> QCoro::Task<void> { co_return; });
        bench::drive(store.hydrate());
        while (ctx->providers().read(membersProvider).size() != kMembers)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
};

World& world() { return bench::world<World>(); }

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
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        AdminMembersPage* page = openPage(w);
        bench::paintFrame(page, frame);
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
    bench::paintFrame(page, frame);
    const QStringList steps = {"0", "08", "081", "0812", ""};
    int i = 0;
    int shown = 0;
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        page->searchField()->setText(steps[i++ % steps.size()]);
        QApplication::sendPostedEvents();
        bench::paintFrame(page->listView()->viewport(), frame);
        samples.stop();
        shown = page->listModel()->rowCount();
    }
    state.counters["rows_last"] = shown;
    samples.report(state);
    delete page;
    QApplication::processEvents();
}
BENCHMARK(BM_MembersKeystroke)->Unit(benchmark::kMillisecond)->Iterations(100);

// The till's award of points to one member through the member store, from
// the call until the page shows them, then the repainted list: the store's
// change notification, the list cell it publishes and the page's rows.
void BM_MembersOneMemberChanges(benchmark::State& state) {
    World& w = world();
    AdminMembersPage* page = openPage(w);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::paintFrame(page, frame);
    MemberStore& store = w.ctx->providers().read(memberStoreProvider);
    int n = 0;
    bench::Samples samples;
    std::vector<double> stalls, cpu;
    for (auto _ : state) {
        state.PauseTiming();
        const int at = (n++ * 37) % kMembers;
        w.list[at].points += 1;
        const Member changed = w.list[at];
        const int row = page->listModel()->rowOf(changed.id);
        state.ResumeTiming();
        bench::Heartbeat beat;
        samples.start();
        QCoro::Task<void> award = store.upsertMember(changed);
        while (page->listModel()->memberAt(row).points != changed.points)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        bench::paintFrame(page->listView()->viewport(), frame);
        samples.stop();
        stalls.push_back(beat.worstMs());
        cpu.push_back(beat.worstCpuMs());
        state.PauseTiming();
        bench::drive(std::move(award));
        while (!platform::workersIdle()) platform::waitForWorkers();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    samples.report(state);
    state.counters["stall_median_ms"] = bench::median(stalls);
    state.counters["stall_worst_ms"] = *std::max_element(stalls.begin(), stalls.end());
    state.counters["stall_cpu_worst_ms"] = *std::max_element(cpu.begin(), cpu.end());
    delete page;
    QApplication::processEvents();
}
BENCHMARK(BM_MembersOneMemberChanges)->Unit(benchmark::kMillisecond)->Iterations(20);

// The bare reference: the heartbeat over an idle loop of the same run.
void BM_MembersIdleLoop(benchmark::State& state) {
    world();
    bench::LoopGaps gaps;
    for (auto _ : state) gaps = bench::idleLoopGaps(500);
    state.counters["stall_worst_ms"] = gaps.worstMs;
    state.counters["stall_cpu_worst_ms"] = gaps.worstCpuMs;
}
BENCHMARK(BM_MembersIdleLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
