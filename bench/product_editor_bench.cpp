// The product editor over 100,000 products and 500 categories at 1280 × 800:
// opening it to its first frame, saving an edited price until the page has
// closed (a new barcode checked, the device write included, no cloud), and a keystroke in the
// category field. The save walks the other products' barcodes once; a
// keystroke filters the category names only.

#include <QKeyEvent>
#include <QLineEdit>

#include "admin_bench_world.h"
#include "app/features/admin/products/product_edit_kit.h"
#include "app/features/admin/products/product_edit_page.h"
#include "platform/router/navigator.h"

using namespace korvanta;

namespace {

// Measures the product edit page through a World that adds categories and a navigator to the
// catalog engine. Each benchmark takes a product from the index and pushes a page for it. That
// page has to be gone before the next push: the opening and keystroke runs close it with closeTop,
// while the save run waits for the page to leave by itself. The reported figures come from the
// samples, so set-up and closing stay out of them.
constexpr int kProducts = 100000;
constexpr int kCategories = 500;

struct World : bench::AdminCatalogEngine {
    World() : AdminCatalogEngine(kProducts) {
        QList<Category> categories;
        // The names run from "หมวด 0 Goods" to "หมวด 499 Goods". The text typed by the keystroke
        // run, "หมวด 42", begins eleven of them: 42 and 420 to 429.
        for (int i = 0; i < kCategories; ++i)
            categories.append({QStringLiteral("c_%1").arg(i), bench::kAdminShop,
                               QStringLiteral("หมวด %1 Goods").arg(i), i});
        ctx->providers().set(categoriesProvider, categories);
        window->resize(1280, 800);
        nav = new platform::Navigator(window.get());
        nav->setGeometry(0, 0, 1280, 800);
        // A blank page at the bottom leaves the navigator a current route after the edit page
        // closes, which the save run's wait loop reads.
        nav->pushPage(new QWidget);
        nav->show();
        QApplication::processEvents();
    }
    ProductEditPage* push(const Product& p) {
        auto* page = new ProductEditPage(*ctx, p);
        popped = nav->push(page);
        QApplication::sendPostedEvents();
        return page;
    }
    platform::Navigator* nav;
    // Holds the task of the latest push until the next one replaces it; nothing here awaits it.
    std::optional<platform::SharedTask<platform::RouteResult>> popped;
};

World& world() { return bench::world<World>(); }

// Pads the number to six digits, so 42 becomes p_000042. The lookup is dereferenced unchecked, so
// i must be from 0 to kProducts - 1.
Product productAt(int i) {
    return *world()
                .ctx->providers()
                .read(catalogIndexProvider)
                .byId(QStringLiteral("p_%1").arg(i, 6, 10, QLatin1Char('0')));
}

void closeTop(World& w) {
    w.nav->currentRoute()->close();
    QApplication::processEvents();
}

void BM_ProductEditorOpen(benchmark::State& state) {
    World& w = world();
    QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    int i = 0;
    for (auto _ : state) {
        // 7919 shares no factor with 100,000, so the steps land far apart and do not repeat: 0,
        // 7919, 15838 and so on.
        const Product p = productAt((i++ * 7919) % kProducts);
        samples.start();
        w.push(p);
        bench::paintFrame(w.nav, frame);
        samples.stop();
        closeTop(w);
    }
    state.counters["products"] = kProducts;
    samples.report(state);
}
BENCHMARK(BM_ProductEditorOpen)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ProductEditorSave(benchmark::State& state) {
    World& w = world();
    bench::Samples samples;
    double worstGap = 0;
    int i = 0;
    for (auto _ : state) {
        const Product p = productAt((i++ * 104729) % kProducts);
        ProductEditPage* page = w.push(p);
        // One above the current price, so the save has a real change. Since i has already been
        // advanced, the barcodes below start at 9900000001 and differ on every iteration.
        page->findChild<QLineEdit*>(QStringLiteral("product_price"))
            ->setText(QString::number(p.price + 1));
        // A new barcode: the save walks every other product's barcodes.
        page->findChild<QLineEdit*>(QStringLiteral("product_barcode"))
            ->setText(QStringLiteral("99%1").arg(i, 8, 10, QLatin1Char('0')));
        // Becomes null if the page is deleted. The wait ends on that or when another route is on
        // top, so it needs a save that closes the page.
        QPointer<ProductEditPage> alive(page);
        bench::Heartbeat beat;
        samples.start();
        page->save();
        while (alive && w.nav->currentRoute()->widget() == page)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        samples.stop();
        worstGap = std::max(worstGap, beat.worstMs());
        QApplication::processEvents();
    }
    state.counters["worst_loop_gap_ms"] = worstGap;
    samples.report(state);
}
BENCHMARK(BM_ProductEditorSave)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ProductEditorCategoryKeystroke(benchmark::State& state) {
    World& w = world();
    ProductEditPage* page = w.push(productAt(0));
    auto* field = page->findChild<CategorySuggestField*>();
    field->edit()->setFocus();
    QApplication::processEvents();
    const QStringList keys = {"ห", "ม", "ว", "ด", " ", "4", "2"};
    bench::Samples samples;
    int i = 0;
    for (auto _ : state) {
        // Rounds of seven keys alternate between typing and erasing: i from 0 to 6 types, 7 to 13
        // sends Backspace. The 140 iterations make ten of each, so the text does not keep growing.
        const bool erase = (i / int(keys.size())) % 2 == 1;
        const QString key = keys[i % keys.size()];
        ++i;
        // Typed letters carry key code 0, as the line edit inserts the event's text.
        QKeyEvent press(QEvent::KeyPress, erase ? Qt::Key_Backspace : 0, Qt::NoModifier,
                        erase ? QString() : key);
        samples.start();
        QApplication::sendEvent(field->edit(), &press);
        QApplication::sendPostedEvents();
        samples.stop();
    }
    state.counters["categories"] = kCategories;
    samples.report(state);
    closeTop(w);
}
BENCHMARK(BM_ProductEditorCategoryKeystroke)->Unit(benchmark::kMillisecond)->Iterations(140);

}  // namespace

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
