// The shop's book pages at 1000 × 800: the expense book's first frame over
// 2,000 expenses of the shop and a search keystroke, and the notification
// history's first frame over 500 rows. The cards are painted rows of a
// model, measured a batch at a time, so a frame costs what is on screen.

#include <QLineEdit>

#include "admin_bench_world.h"
#include "app/core/engine_services.h"
#include "app/features/admin/expenses/admin_expenses_page.h"
#include "app/features/admin/expenses/expense_list.h"
#include "app/features/admin/notifications/admin_notifications_page.h"
#include "app/features/admin/notifications/notification_feed.h"
#include "app/services/books/expense_store.h"
#include "app/services/notifications/notification_store.h"
#include "platform/json/json.h"

using namespace korvanta;

namespace {

// Times how long two admin pages take to appear, and how long the expense page takes to follow a
// changed search text. World writes generated rows to the preferences as JSON and then hydrates
// both stores, and the benchmarks share that one World. They open pages through openPage, paint
// them into an image of the same size and delete them. In the first-frame runs, counters and
// teardown stay outside the samples.
constexpr int kExpenses = 2000;
constexpr int kNotifications = 500;

// Apart from the times, which count back from now, fields come from the row index alone, so each
// run gets the same mix.
platform::Json expenseRows(const platform::DateTime& now) {
    static const QStringList titles = {"ค่าไฟเดือนนี้", "ถุงพลาสติก", "ค่าส่งของ",     "ค่าแรงรายวัน",
                                       "ซ่อมตู้แช่",    "ค่าเช่าแผง", "Facebook ads"};
    platform::Json list = platform::Json::array();
    for (int i = 0; i < kExpenses; ++i) {
        ShopExpense e;
        e.id = QStringLiteral("e_%1").arg(i, 6, 10, QLatin1Char('0'));
        e.storeId = bench::kAdminShop;
        e.title = titles[i % titles.size()] + QStringLiteral(" %1").arg(i);
        // Amounts repeat after 97 rows and run from 10 to 10 + 96 * 12.5 = 1,210.
        e.amount = 10 + (i % 97) * 12.5;
        // All inside the current month up to today, newest first.
        e.spentAt = now.addSecs(-qint64(i) * 60);
        e.createdAt = e.spentAt;
        // As 4 divides 8, a category keeps one pay method: rows 13 and 21 both get category 5 and
        // method 1.
        e.category = ExpenseCategory(i % 8);
        e.payMethod = ExpensePayMethod(i % 4);
        if (i % 3 == 0) e.note = QStringLiteral("จ่ายให้ร้านค้าประจำ ใบเสร็จเลขที่ %1").arg(i);
        e.actor = i % 2 ? QStringLiteral("สมศรี") : QString();
        list.push_back(e.toJson());
    }
    return list;
}

platform::Json notificationRows(const platform::DateTime& now) {
    platform::Json list = platform::Json::array();
    for (int i = 0; i < kNotifications; ++i) {
        ShopNotification n;
        n.id = QStringLiteral("n_%1").arg(i, 10, 10, QLatin1Char('0'));
        n.storeId = bench::kAdminShop;
        n.type = ShopNotificationType(i % 10);
        // Taken from the type, which has to be set first.
        n.title = shopNotificationTitle(n.type);
        n.createdAt = now.addSecs(-qint64(i) * 90);
        n.body = QStringLiteral("รายการที่ %1").arg(i);
        // Even rows keep the default amount; row 3 gets 3 * 3.5 = 10.5.
        if (i % 2) n.amount = i * 3.5;
        n.actor = QStringLiteral("สมศรี");
        n.read = i % 3 == 0;
        list.push_back(n.toJson());
    }
    return list;
}

struct World : bench::AdminEngine {
    World() {
        auto& prefs = installedService<platform::PreferenceStore>(*ctx);
        const platform::DateTime now = ctx->clock().now();
        // Both texts must be stored under the stores' own keys before the hydrate calls below, or
        // the pages would open without these rows.
        bench::drive(prefs.setString(QLatin1String(ExpenseStore::kKey),
                                     platform::jsonDump(expenseRows(now))));
        bench::drive(prefs.setString(QLatin1String(NotificationStore::kKey),
                                     platform::jsonDump(notificationRows(now))));
        bench::drive(ctx->providers().read(expenseStoreProvider).hydrate());
        bench::drive(ctx->providers().read(notificationStoreProvider).hydrate());
    }
};

World& world() { return bench::world<World>(); }

// Sizes the page before show() and then delivers posted events, so pending layout work is done
// before the caller paints. The window is the parent, yet the caller deletes the page; Qt then
// takes it off the parent's child list, so it isn't deleted twice.
template <typename Page>
Page* openPage(World& w) {
    auto* page = new Page(*w.ctx, w.window.get());
    page->setGeometry(0, 0, 1000, 800);
    page->show();
    QApplication::sendPostedEvents();
    return page;
}

void BM_ExpensesFirstFrame(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    int rows = 0;
    for (auto _ : state) {
        samples.start();
        auto* page = openPage<AdminExpensesPage>(w);
        bench::paintFrame(page, frame);
        samples.stop();
        state.PauseTiming();
        // Read through the page, so it has to come before the delete.
        rows = page->rows()->rowCount();
        delete page;
        // Works off events still queued while timing is paused, so they don't fall into the next
        // sample.
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    samples.report(state);
}
BENCHMARK(BM_ExpensesFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

// "ค", "ค่", "ค่า", "ค่าไ", then back to empty: each a keystroke.
void BM_ExpensesKeystroke(benchmark::State& state) {
    World& w = world();
    auto* page = openPage<AdminExpensesPage>(w);
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::paintFrame(page, frame);
    QApplication::processEvents();
    // Found by object name, so the page must keep a QLineEdit called expenses_search.
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("expenses_search"));
    const QStringList steps = {"ค", "ค่", "ค่า", "ค่าไ", ""};
    int i = 0;
    bench::Samples samples;
    for (auto _ : state) {
        samples.start();
        // No step equals the one before it, even where the empty text wraps round to the first, so
        // the text really changes and QLineEdit signals it. The 100 iterations make 20 rounds.
        search->setText(steps[i++ % steps.size()]);
        QApplication::sendPostedEvents();
        bench::paintFrame(page, frame);
        samples.stop();
    }
    samples.report(state);
    delete page;
    QApplication::processEvents();
}
BENCHMARK(BM_ExpensesKeystroke)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_NotificationsFirstFrame(benchmark::State& state) {
    World& w = world();
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    bench::Samples samples;
    int cards = 0;
    for (auto _ : state) {
        samples.start();
        auto* page = openPage<AdminNotificationsPage>(w);
        bench::paintFrame(page, frame);
        samples.stop();
        state.PauseTiming();
        cards = page->feed()->cardCount();
        delete page;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["cards"] = cards;
    samples.report(state);
}
BENCHMARK(BM_NotificationsFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return bench::runAdminBenchmarks<World>(argc, argv); }
