// The members page over 20,000 members at 1000 × 800: building the page and
// painting its first frame, a search keystroke's filter and repaint, and a
// member-store notification that changes one member's points. The list is
// a model under a painted view, so each costs what is on screen plus one
// pass over the search texts.

#include <QLineEdit>

#include "admin_bench_world.h"
#include "app/features/admin/members/admin_members_page.h"
#include "app/features/admin/members/member_list_model.h"
#include "app/services/members/member_cells.h"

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
        out.append(m);
    }
    return out;
}

struct World : bench::AdminEngine {
    QList<Member> list = members();
    World() { ctx->providers().set(membersProvider, list); }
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

// A pull that changes one member's points; the store's new list is made
// outside the measurement.
void BM_MembersOneMemberChanges(benchmark::State& state) {
    World& w = world();
    AdminMembersPage* page = openPage(w);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::paintFrame(page, frame);
    int n = 0;
    bench::Samples samples;
    for (auto _ : state) {
        state.PauseTiming();
        QList<Member> next = w.list;
        next[(n * 37) % kMembers].points += 1;
        ++n;
        state.ResumeTiming();
        samples.start();
        w.ctx->providers().set(membersProvider, next);
        QApplication::sendPostedEvents();
        bench::paintFrame(page->listView()->viewport(), frame);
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

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
