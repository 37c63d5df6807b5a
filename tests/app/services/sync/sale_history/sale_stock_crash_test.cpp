// Stock killed at random moments: a till sells (the post-pay stock stage
// storing the counts before the stock mark), voids and edits bills (earlier
// ones, and the one just paid before or while its stock stage runs) and
// withdraws goods, and is killed. After a restart with the wake recovery, every sale in the
// history and every stored withdrawal is counted in the stored stock
// exactly once, as each bill stands. The child is this test program itself, started with
// KORVANTA_STOCK_CRASH_FILE set.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/core/providers/app_cells.h"
#include "app/features/admin/products/stock_withdraw_page.h"
#include "app/features/till/history/bill_actions.h"
#include "app/features/till/page/till_background.h"
#include "app/services/books/stock_withdraw_store.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/catalog/stock_patch_writer.h"
#include "app/services/flows/post_pay_pipeline.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/till_priority.h"
#include "app/services/sync/till_runtime_cells.h"
#include "app/services/sync/till_scheduler.h"
#include "platform/kvstore/async_key_value_store.h"
#include "platform/prefs/preference_backing.h"
#include "sale_history_fixture.h"
#include "tests/support/sale_lines_edit.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

const char* kStockFileVar = "KORVANTA_STOCK_CRASH_FILE";
const char* kStockRunVar = "KORVANTA_STOCK_CRASH_RUN";
const char* kStockRunsVar = "KORVANTA_STOCK_CRASH_RUNS";
// Quantities here are whole numbers, which a double holds exactly at this size, so the final stock
// can be compared with ASSERT_EQ and no tolerance.
constexpr double kStart = 100000;
const QString kItem = QStringLiteral("p0");  // makeSale's one line: 2 of it

// Printing finishes at once, so the printer adds no wait of its own to the stages after a payment.
class NoPrinter : public ReceiptPrinter {
public:
    QCoro::Task<void> printSale(Sale, ReceiptPrintOptions) override { co_return; }
    QCoro::Task<void> warmUp() override { co_return; }
};

// One start of the app over a preference file: the child runs it on the system clock, the test on
// virtual time. Call load() before selling or checking, since the constructor only binds the
// session and the shop and fills neither the queue nor the ledger.
struct StockEngine {
    std::shared_ptr<platform::PreferenceBacking> backing;
    std::unique_ptr<platform::EngineContext> ctx;
    StockEngine(const QString& file, platform::TimeSource& time)
        : backing(platform::openPreferenceBacking(file)) {
        ctx = std::make_unique<platform::EngineContext>(time);
        ctx->set(std::make_shared<platform::PreferenceStore>(backing));
        ctx->set(std::make_shared<platform::AsyncKeyValueStore>(backing));
        StoreSession session;
        session.storeId = kShop;
        session.staffName = QStringLiteral("สมใจ");
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
        cells().read(catalogIndexProvider).bindStore(kShop);
    }
    // Workers end first because they may still hand work to the backing, which then settles while
    // the context is still there. A killed child never gets here, so its file holds just what was
    // stored by that moment.
    ~StockEngine() {
        platform::waitForWorkers();
        backing->settle();
        ctx.reset();
    }
    platform::ProviderContainer& cells() { return ctx->providers(); }
    MemorySaleQueue& queue() { return cells().read(saleQueueProvider); }
    StockLedger& ledger() { return cells().read(stockLedgerProvider); }

    // The bootstrap's part for a shop without a base catalog.
    QCoro::Task<void> load() {
        QCoro::Task<void> hydrating = queue().hydrate(kShop);
        co_await std::move(hydrating);
        QCoro::Task<ProductPatchMap> loading = ShopProductPatchStore::loadAll(*ctx, kShop);
        const ProductPatchMap patches = co_await std::move(loading);
        // The ledger takes its count from the stored patch, so after a restart it shows what
        // reached the file and nothing the previous process had only in memory. A patch that gives
        // no product is skipped.
        for (const auto& [id, patch] : patches)
            if (auto p = ShopProductPatchStore::productFromPatch(patch)) {
                cells().read(catalogIndexProvider).upsert(*p);
                ledger().set(p->id, p->stock);
            }
        // Only a file without a patch for the item gets the starting stock. Later runs carry on
        // from the stored count, and a child killed before this save is stored leaves the seeding
        // to the next start.
        if (!patches.contains(kItem)) {
            Product p;
            p.id = kItem;
            p.storeId = kShop;
            p.name = QStringLiteral("น้ำดื่ม");
            p.price = 12.5;
            p.stock = kStart;
            cells().read(catalogIndexProvider).upsert(p);
            ledger().set(kItem, kStart);
            QCoro::Task<void> saving =
                ShopProductPatchStore::upsertLocal(*ctx, kShop, p, true, true);
            co_await std::move(saving);
        }
    }
};

// Turns the Qt event loop until the task ends. The wrapper writes to the local done through a
// reference, so this function must not return before the flag is set.
void runLoop(QCoro::Task<void> task) {
    bool done = false;
    auto wrap = [](QCoro::Task<void> t, bool& d) -> QCoro::Task<void> {
        co_await std::move(t);
        d = true;
    }(std::move(task), done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The child's work: each round stores a sale, starts its stages, may change a bill and may
// withdraw one unit. The run number is part of every sale id, so bills of different runs in the
// shared file never collide.
QCoro::Task<void> sellAndWithdrawForever(StockEngine& e, platform::TimeSource& time, int run) {
    TillPriorityController priority(time);
    TillSchedulerImpl scheduler(priority, time);
    NoPrinter printer;
    platform::EngineContext* ctx = e.ctx.get();
    for (int i = 0; i < 100000; ++i) {
        const Sale sale = makeSale(QStringLiteral("k%1-%2").arg(run).arg(i), kShop, 1);
        QCoro::Task<void> storing = e.queue().enqueue(sale);
        co_await std::move(storing);
        PostPayPipeline pipeline(
            scheduler, e.queue(), e.ledger(), printer, {},
            [](Sale) -> QCoro::Task<void> { co_return; }, {},
            [](QString) -> QCoro::Task<bool> { co_return true; });
        // Only the id and the shop are passed on, not the lines of this copy, which an edit in the
        // same round may already have outdated.
        pipeline.setSettleStock(
            [ctx](const Sale& s) { return settleSaleStock(*ctx, s.id, s.storeId); });
        // This is not awaited, so the bill change and the withdrawal below can run while the
        // stages of this sale are still open.
        pipeline.runStaged(sale);
        // A bill voided or edited as the bill management page does: an
        // earlier one, or this one at once or within its stock stage's wait.
        const int kind = i % 10;
        // Kinds 5 and 6 take the bill of this same round: 5 voids it and 6 edits it. At i = 5 the
        // void comes at once, at i = 15 after a random wait of 0 to 79 ms. Kind 3 voids the bill
        // of three rounds before, so i = 13 voids number 10.
        const bool now = kind == 5 || kind == 6;
        if (now && i % 20 >= 10)
            co_await platform::delay(time, QRandomGenerator::global()->bounded(80));
        const QString target = now ? sale.id : QStringLiteral("k%1-%2").arg(run).arg(i - 3);
        // The first three rounds have no bill three places back, so nothing is looked up unless
        // the round's own bill is the target.
        const std::optional<Sale> bill =
            now || i >= 3 ? e.queue().get(target, kShop) : std::nullopt;
        if (bill && bill->status != SaleStatus::voided &&
            (kind == 3 || kind == 8 || kind == 5 || kind == 6)) {
            const bool voiding = kind == 3 || kind == 5;
            // The edit works on a copy and lowers the line from 2 to 1, while the bill as it stood
            // stays available for working out the stock difference.
            Sale next = *bill;
            editLine(next.lines, 0, [&](CartLine& l) { l.qty = 1; });
            // The call gets the bill from before the change together with the step that stores the
            // new state. That step holds next by reference, which works because the task is
            // awaited inside this same block.
            QCoro::Task<ChangedProductIds> changing =
                changeBillStock(*ctx, *bill, [&e, &next, voiding, target]() -> QCoro::Task<bool> {
                    if (voiding) {
                        QCoro::Task<std::optional<Sale>> storing =
                            e.queue().voidSale(QStringLiteral("คีย์ผิด"), target, kShop);
                        co_await std::move(storing);
                    } else {
                        QCoro::Task<void> storing = e.queue().update(next);
                        co_await std::move(storing);
                    }
                    co_return true;
                });
            const ChangedProductIds ids = co_await std::move(changing);
            patchCatalogStock(e.cells(), ids.toList());
        }
        // Rounds 1, 5, 9 and so on withdraw one unit. At i = 5 this comes right after the void of
        // that round's own bill, so both kinds of stock change lie close together when the kill
        // comes.
        if (i % 4 == 1) {
            StockWithdrawLine line;
            line.productId = kItem;
            line.productName = QStringLiteral("น้ำดื่ม");
            line.qty = 1;
            QCoro::Task<QString> withdrawing =
                AdminStockWithdrawPage::commit(*ctx, {line}, StockWithdrawReason::damage, sale.id);
            co_await std::move(withdrawing);
        }
        // Every fourth round ends with a pause of 0 to 199 ms that gives open stages time to go
        // on; after the other rounds the next sale follows directly.
        if (i % 4 == 3) co_await platform::delay(time, QRandomGenerator::global()->bounded(200));
    }
}

// This initialiser runs before main, so a child sells here and never reaches the test runner. It
// stands below the constants it uses, since those of one file are initialised in order. In the
// parent the variable is unset and the result is false.
[[maybe_unused]] const bool kIsStockChild = [] {
    const QString file = qEnvironmentVariable(kStockFileVar);
    if (file.isEmpty()) return false;
    // QCoreApplication keeps referring to argc and argv for as long as it lives, hence the static
    // storage.
    static int argc = 1;
    static char name[] = "sale-stock-crash-child";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    {
        platform::SystemTimeSource time;
        StockEngine engine(file, time);
        runLoop(engine.load());
        std::printf("loaded\n");
        std::fflush(stdout);
        runLoop(sellAndWithdrawForever(engine, time, qEnvironmentVariableIntValue(kStockRunVar)));
    }
    // Reached only if all rounds ran out before the kill. The parent then sees a normal exit
    // instead of a crash and fails the run.
    std::_Exit(0);
}();

// Drives a task on virtual time: each turn lets workers and the backing finish, delivers what is
// due and moves the clock by 5. After 5000 turns without an end it throws, so a stuck task fails
// the test instead of hanging it.
template <typename T>
T settled(StockEngine& e, platform::VirtualTimeSource& time, QCoro::Task<T> task) {
    std::optional<platform::detail::Stored<T>> value;
    bool done = false;
    auto wrap = [](QCoro::Task<T> t, std::optional<platform::detail::Stored<T>>& v,
                   bool& d) -> QCoro::Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
            v.emplace();
        } else {
            v.emplace(co_await std::move(t));
        }
        d = true;
    }(std::move(task), value, done);
    for (int i = 0; i < 5000 && !done; ++i) {
        platform::waitForWorkers();
        e.backing->settle();
        platform::VirtualTimeSource::drain();
        time.advance(5);
    }
    if (!done) throw std::runtime_error("task did not finish");
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace

// A few kills by default; KORVANTA_STOCK_CRASH_RUNS sets more for a long
// local run.
TEST(SaleStockCrash, EverySaleAndWithdrawalIsCountedOnceAfterAKill) {
    // A value that is zero, negative or not a number still gives one run.
    const int kRuns = qEnvironmentVariableIsSet(kStockRunsVar)
                          ? std::max(1, qEnvironmentVariableIntValue(kStockRunsVar))
                          : 6;
    QTemporaryDir dir;
    // All runs share this file, so bills, withdrawals and stock add up from run to run and each
    // check covers the whole history so far.
    const QString file = QDir(dir.path()).filePath(QStringLiteral("prefs.sqlite"));
    int killedMidWithdrawal = 0;
    for (int run = 0; run < kRuns; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kStockFileVar), file);
        env.insert(QString::fromLatin1(kStockRunVar), QString::number(run));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForStarted());
        // The wait of 300 to 1199 ms includes the child's own start, so the kill can also fall
        // early in its work.
        QThread::msleep(unsigned(300 + QRandomGenerator::global()->bounded(900)));
        child.kill();  // SIGKILL
        ASSERT_TRUE(child.waitForFinished());
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "run " << run << " ended by itself";

        platform::VirtualTimeSource time;
        {
            StockEngine e(file, time);
            settled(e, time, e.load());
            // Counted before the recovery, which is expected to clear these rows; the number only
            // feeds the closing printout.
            for (const auto& [row, text] :
                 settled(e, time, ShopProductPatchStore::stockMoves(*e.ctx, kShop)))
                if (row.startsWith(QLatin1String("w:"))) ++killedMidWithdrawal;
            QWidget page;
            TillWakeHooks hooks = defaultTillWakeHooks(*e.ctx, &page);
            settled(e, time, recoverTillStock(hooks, kShop, tillWakeCandidates(hooks)));
            // Gives work still running after the recovery another 1000 of virtual time. The block
            // then ends, so this engine is closed before the next one opens the file.
            for (int i = 0; i < 50; ++i) {
                e.backing->settle();
                platform::VirtualTimeSource::drain();
                time.advance(20);
            }
        }
        // A fresh start reads what the recovery stored.
        StockEngine e(file, time);
        settled(e, time, e.load());
        // load() reads the sales and the stock but not the withdrawals, which the sum below needs.
        settled(e, time, e.cells().read(stockWithdrawStoreProvider).hydrate());
        const QList<Sale> sales = e.queue().receipts();
        double sold = 0;
        for (const Sale& s : sales) {
            // Voided bills must carry the stock mark too, although they add nothing to the sum.
            ASSERT_TRUE(s.stockApplied) << qPrintable(s.id);
            if (s.status != SaleStatus::voided)
                for (const CartLine& l : s.lines) sold += l.qty;
        }
        double withdrawn = 0;
        for (const StockWithdraw& w : e.cells().read(stockWithdrawStoreProvider).forStore(kShop))
            withdrawn += w.totalQty();
        // For example, an untouched bill (2), an edited one (1), a voided one (0) and one
        // withdrawal (1) must leave 100000 - 3 - 1 = 99996. A sale counted twice or missed shifts
        // the result.
        ASSERT_EQ(e.ledger().of(kItem), kStart - sold - withdrawn)
            << "after run " << run << " with " << sales.size() << " sales";
        // A "w:" row still here fails the test, because a withdrawal must be completed by the
        // recovery and not wait for later.
        for (const auto& [row, text] :
             settled(e, time, ShopProductPatchStore::stockMoves(*e.ctx, kShop)))
            // Sale records wait for a wake to be dropped, shared-stock
            // moves for a cloud (this shop has none).
            EXPECT_TRUE(row.startsWith(QLatin1String("s:")) ||
                        row.startsWith(QLatin1String("p:")) || row.startsWith(QLatin1String("m:")))
                << qPrintable(row);
    }
    std::printf("%d of %d kills left a withdrawal half done, and recovered\n", killedMidWithdrawal,
                kRuns);
}
