// The price-tag page over 100,000 products at 1000 × 800: a search
// keystroke (the index's search for up to 200 results, their order, and the
// painted list's repaint), with two products selected. The list is a model
// of plain rows under a painted view, so a keystroke makes no widget.

#include <QLineEdit>

#include "admin_bench_world.h"
#include "app/features/admin/price_tags/admin_price_tags_page.h"
#include "app/features/admin/price_tags/price_tag_list.h"

using namespace korvanta;

namespace {

constexpr int kProducts = 100000;

struct World : bench::AdminCatalogEngine {
    World() : AdminCatalogEngine(kProducts) {}
};

World& world() { return bench::world<World>(); }

// Typing "น้ำ", then a letter more, a barcode's digits, a name with its
// size, and back: each step one keystroke.
void BM_PriceTagsSearchKeystroke(benchmark::State& state) {
    World& w = world();
    auto* page = new AdminPriceTagsPage(*w.ctx, w.window.get());
    page->setGeometry(0, 0, 1000, 800);
    page->show();
    QApplication::sendPostedEvents();
    page->toggle(QStringLiteral("p_000007"));
    page->toggle(QStringLiteral("p_000042"));
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("price_tag_search"));
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::paintFrame(page, frame);
    const QStringList steps = {"น", "น้ำ", "น้ำด", "8850", "88500001", "ขนาด 12", "soap", ""};
    bench::Samples samples;
    int i = 0;
    int rows = 0;
    for (auto _ : state) {
        samples.start();
        search->setText(steps[i++ % steps.size()]);
        QApplication::sendPostedEvents();
        bench::paintFrame(page->listView()->viewport(), frame);
        samples.stop();
        rows = std::max(rows, page->listView()->rows()->rowCount());
    }
    state.counters["rows_most"] = rows;
    state.counters["products"] = kProducts;
    samples.report(state);
    delete page;
    QApplication::processEvents();
}
BENCHMARK(BM_PriceTagsSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(80);

}  // namespace

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
