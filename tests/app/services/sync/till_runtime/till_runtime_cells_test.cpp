/*
 * Checks how the till runtime's parts are wired together as cells of an engine context. A fixture
 * builds the engine on virtual time with its own catalog, so a test can change a product, advance
 * the clock and see the effect through the cells. It covers the ledger's catalog lookup, the flash
 * message after failed jobs, the scheduler's link to till priority and the store the receipt
 * number issuer depends on.
 */
#include "app/services/sync/till_runtime_cells.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "app/core/providers/app_cells.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"
#include "till_runtime_fakes.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

QCoro::Task<void> failing() {
    throw StateError(QStringLiteral("offline"));
    // Never reached, but it makes the function a coroutine, so the error is stored in the task
    // instead of leaving the call itself.
    co_return;
}

class ProvidersTest : public ::testing::Test {
protected:
    ProvidersTest() { catalog->upsert(product("P6", 3, QStringLiteral("B"), 6)); }
    std::shared_ptr<CatalogIndex> catalog = std::make_shared<CatalogIndex>();
    VirtualTimeSource time;
    // The engine holds a reference to the time source and a lambda that reads `catalog`, so both
    // are declared before it.
    EngineContext engine{time,
                         {catalogIndexProvider.overrideWith([this](Ref&) { return catalog; })}};
    ProviderContainer& cells = engine.providers();

    std::optional<QString> flashAfterFailing(const QString& label) {
        // Cleared first, so a message from an earlier label can't pass for this one.
        cells.set(tillFlashMessageProvider, std::optional<QString>());
        cells.read(tillSchedulerProvider).scheduleBackground(failing, 0, label, false, 1);
        // With a retry wait of 1 ms, this is long enough for the job to use up its attempts and be
        // reported.
        time.advance(2000);
        return cells.read(tillFlashMessageProvider);
    }
};

TEST_F(ProvidersTest, TheLedgerLooksProductsUpInTheCatalogAtEachUse) {
    StockLedger& ledger = cells.read(stockLedgerProvider);
    EXPECT_EQ(&ledger, &cells.read(stockLedgerProvider));
    EXPECT_EQ(ledger.of("P6"), 0);  // starts empty
    ledger.applySale(sale("s", "x", {line("P6", 1)}));
    EXPECT_DOUBLE_EQ(ledger.of("B"), -6);
    catalog->upsert(product("P6", 3, QStringLiteral("B"), 10));
    ledger.applySale(sale("s", "x", {line("P6", 1)}));
    // The pack size is read at each sale: 6 for the first and 10 for the second, without hydrating
    // the ledger again.
    EXPECT_DOUBLE_EQ(ledger.of("B"), -16);
}

TEST_F(ProvidersTest, CloudJobReportsBecomeTheTillFlashMessage) {
    const auto message = std::optional<QString>(tillCloudSyncFailedMessage());
    EXPECT_EQ(flashAfterFailing(QStringLiteral("postpay.cloud")), message);
    EXPECT_EQ(flashAfterFailing(QStringLiteral("wake.flush_sales")), message);
    EXPECT_EQ(flashAfterFailing(QStringLiteral("postpay.stock")), std::nullopt);
    EXPECT_EQ(flashAfterFailing(QStringLiteral("till.coalesce")), std::nullopt);
    EXPECT_EQ(*message, QStringLiteral("ซิงค์คลาวด์ยังไม่สำเร็จ — จะลองใหม่เมื่อออนไลน์"));
}

TEST_F(ProvidersTest, TheSchedulerFollowsTheTillPriorityAndEndsWithItsCell) {
    cells.read(tillPriorityProvider).setPaymentOpen(true);
    int runs = 0;
    cells.read(tillSchedulerProvider)
        .scheduleBackground(
            [&]() -> QCoro::Task<void> {
                ++runs;
                co_return;
            },
            0, QStringLiteral("job"));
    time.advance(500);
    EXPECT_EQ(runs, 0);
    cells.read(tillPriorityProvider).setPaymentOpen(false);
    // Covers at least one scheduler tick, which comes every 80 ms.
    time.advance(100);
    EXPECT_EQ(runs, 1);

    cells.read(tillSchedulerProvider)
        .scheduleBackground(
            [&]() -> QCoro::Task<void> {
                ++runs;
                co_return;
            },
            100, QStringLiteral("job"));
    // The second job is still waiting for its 100 ms delay, so disposing the cells has to drop its
    // timer too.
    cells.dispose();
    EXPECT_EQ(time.pendingTimers(), 0);
    time.advance(1000);
    EXPECT_EQ(runs, 1);
}

TEST_F(ProvidersTest, TheIssuerNeedsTheEnginesPreferenceStore) {
    EXPECT_THROW(cells.read(receiptNumberIssuerProvider), StateError);

    VirtualTimeSource otherTime;
    EngineContext other(otherTime);
    QTemporaryDir dir;
    other.set<PreferenceStore>(std::make_shared<PreferenceStore>(
        openPreferenceBacking(dir.filePath(QStringLiteral("preferences.sqlite")))));
    ReceiptNumberIssuer& issuer = other.providers().read(receiptNumberIssuerProvider);
    EXPECT_TRUE(issuer.counters.isEmpty());
    EXPECT_EQ(QCoro::waitFor(issuer.next(DateTime::local(2026, 12, 14), "0812345678", 3)),
              QStringLiteral("261214030001"));
    other.find<PreferenceStore>()->settle();
}

}  // namespace
