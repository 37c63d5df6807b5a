// The manual sync over the engine's own stores, notices and dialogs.

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/features/till/shelf_order.h"
#include "app/features/till/status/till_manual_sync.h"
#include "app/features/till/status/till_sync_dialog.h"
#include "app/services/books/expense_store.h"
#include "app/services/catalog/catalog_bootstrap_flow.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/central_image_sync.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/members/member_cells.h"
#include "app/services/members/member_store.h"
#include "app/services/promo/promotion_cells.h"
#include "app/services/promo/promotion_store.h"
#include "app/services/settings/shop_settings_hydration_cell.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "app/services/tax/purchase_tax_cells.h"
#include "app/services/tax/purchase_tax_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

using platform::EngineContext;

// Turns a result that carries its failure as a flag into an exception, so such a step fails the
// same way as one whose store throws.
void failUnlessOk(bool ok, const QString& message) {
    if (!ok) throw platform::StateError(message);
}

// There is no result to test here: the step fails only if refresh throws. No shop id is passed
// either, unlike in the steps that pull by shop.
QCoro::Task<void> promotionsStep(EngineContext* ctx) {
    co_await ctx->providers().read(promotionStoreProvider).refresh();
}

QCoro::Task<void> purchaseTaxStep(EngineContext* ctx) {
    co_await ctx->providers().read(purchaseTaxStoreProvider).refresh();
}

// The id is taken by value, as in the other steps, so the coroutine owns its copy while it is
// suspended.
QCoro::Task<void> expenseStep(EngineContext* ctx, QString storeId) {
    const ShopCloudSyncResult r =
        co_await ctx->providers().read(expenseStoreProvider).pullFromCloud(storeId);
    failUnlessOk(r.ok, r.message);
}

// The temporary caller lives until the whole co_await expression ends, so it lasts through the
// wait. It carries shown along so the sync can ask whether the page is still there.
QCoro::Task<void> categoryOrderStep(EngineContext* ctx, QString storeId,
                                    std::function<bool()> shown) {
    co_await syncCategoryOrder(ShelfOrderCaller(*ctx, shown), storeId);
}

QCoro::Task<void> shelfOrderStep(EngineContext* ctx, QString storeId, std::function<bool()> shown) {
    co_await syncShelfOrder(ShelfOrderCaller(*ctx, shown), storeId);
}

// Binds the bill step's hooks to the engine's uploader and sale queue; the order of push, mark and
// pull is kept by runTillBillStep.
QCoro::Task<void> billStep(EngineContext* ctx, std::shared_ptr<TillSyncRun> run) {
    TillBillStepHooks hooks;
    hooks.pushManyIds = [ctx](QList<Sale> sales) -> QCoro::Task<QStringList> {
        // Only the written ids are passed on, since the step finds a partial upload by comparing
        // their count with the bills sent.
        co_return (co_await SaleCloudSync::pushManyIds(*ctx, std::move(sales))).writtenIds;
    };
    hooks.markSyncedMany = [ctx](QStringList ids, QString storeId,
                                 QList<Sale> sent) -> QCoro::Task<void> {
        co_await ctx->providers().read(saleQueueProvider).markSyncedMany(ids, storeId, sent);
    };
    hooks.pullFromCloud = [ctx](QString storeId) -> QCoro::Task<void> {
        co_await ctx->providers().read(saleQueueProvider).pullFromCloud(storeId);
    };
    // Moving the hooks puts the closures in the called coroutine's frame, where they outlast the
    // waits of the lambdas that read ctx from them.
    co_await runTillBillStep(std::move(hooks), std::move(run));
}

QCoro::Task<void> membersStep(EngineContext* ctx, QString storeId) {
    const ShopCloudSyncResult r =
        co_await ctx->providers().read(memberStoreProvider).pullFromCloud(storeId);
    failUnlessOk(r.ok, r.message);
}

QCoro::Task<void> staffStep(EngineContext* ctx, QString storeId) {
    const StaffCloudSyncResult r =
        co_await ctx->providers().read(staffStoreProvider).reloadForSync(storeId);
    failUnlessOk(r.ok, r.message);
}

// The session is null when nobody was signed in, or another shop was, as the steps were built; the
// step then fails instead of loading settings. Its own SessionPtr copy keeps the session usable
// during the wait.
QCoro::Task<void> settingsStep(EngineContext* ctx, SessionPtr session) {
    if (!session) throw platform::StateError(QStringLiteral("ยังไม่ได้เข้าสู่ระบบร้าน"));
    co_await ctx->providers()
        .read(shopSettingsHydrationProvider)
        .hydrateShopSettings(*session, {}, true);
}

QCoro::Task<void> productsStep(EngineContext* ctx, QString storeId, std::function<bool()> shown) {
    const ShopCloudSyncResult r = co_await ShopProductPatchStore::pullFromCloud(*ctx, storeId);
    failUnlessOk(r.ok, r.message);
    // The pull is complete by now. With the page gone only the applying is skipped, and the step
    // still succeeds.
    if (shown()) co_await applyShopProductPatches(CentralSyncCaller(*ctx, shown), storeId);
}

}  // namespace

// Builds the list without starting any work; a step begins when its function is called. The
// lambdas are plain functions that copy their captures into the arguments of the coroutine they
// call, so that coroutine does not depend on the closure afterwards.
QList<ManualSyncStep> defaultTillSyncSteps(EngineContext& ctx, std::shared_ptr<TillSyncRun> run,
                                           std::function<bool()> shown) {
    EngineContext* c = &ctx;
    const QString id = run->storeId;
    // The session of the run's shop, read once like the store id.
    SessionPtr session = ctx.providers().read(sessionProvider);
    // Guards against a shop change before the steps are built: with a run for shop A and a session
    // for shop B, the session is dropped and the settings step fails rather than loading B's
    // settings.
    if (session && session->storeId != id) session.reset();
    // Only the bill step gets the run itself, as it needs the collected bills and reports the sent
    // count; the shop id is enough for the other pulls.
    return {
        {QStringLiteral("โปรโมชั่น"), [c] { return promotionsStep(c); }},
        {QStringLiteral("ภาษีซื้อ"), [c] { return purchaseTaxStep(c); }},
        {QStringLiteral("ค่าใช้จ่าย"), [c, id] { return expenseStep(c, id); }},
        {QStringLiteral("ลำดับหมวดหมู่"), [c, id, shown] { return categoryOrderStep(c, id, shown); }},
        {QStringLiteral("ลำดับสินค้า"), [c, id, shown] { return shelfOrderStep(c, id, shown); }},
        {QStringLiteral("บิล"), [c, run] { return billStep(c, run); }},
        {QStringLiteral("สมาชิก"), [c, id] { return membersStep(c, id); }},
        {QStringLiteral("พนักงาน"), [c, id] { return staffStep(c, id); }},
        {QStringLiteral("ข้อมูลร้าน"), [c, session] { return settingsStep(c, session); }},
        {QString::fromUtf8(kManualSyncProductsLabel),
         [c, id, shown] { return productsStep(c, id, shown); }},
    };
}

// The hooks keep the context as a plain pointer, so it must outlive the run. The page may be
// destroyed earlier, as it is held through a QPointer.
TillSyncHooks defaultTillSyncHooks(EngineContext& ctx, QWidget* page) {
    EngineContext* c = &ctx;
    QPointer<QWidget> guard(page);
    // False once the page is destroyed and also while it is merely hidden. The null test comes
    // first because isVisible needs a living widget.
    const std::function<bool()> shown = [guard] { return !guard.isNull() && guard->isVisible(); };
    TillSyncHooks h;
    h.isDeviceOnly = [c](QString storeId) -> QCoro::Task<bool> {
        co_return co_await c->get<LocalShopCloudScope>().isDeviceOnly(storeId);
    };
    h.isDemo = [](QString storeId) { return DemoShop::isDemo(storeId); };
    h.flushPersist = [c]() -> QCoro::Task<void> {
        co_await c->providers().read(saleQueueProvider).flushPersist();
    };
    h.shopSales = [c](QString storeId) {
        return c->providers().read(saleQueueProvider).forStore(storeId);
    };
    // Asks the queue without a shop id, whereas shopSales above is limited to one shop.
    h.pendingAllShops = [c]() -> QCoro::Task<int> {
        co_return int((co_await c->providers().read(saleQueueProvider).pending()).size());
    };
    h.ensureAttestation = [c]() -> QCoro::Task<bool> {
        co_return co_await ensureAttestationReady(*c);
    };
    h.attestationStatus = [c] { return AttestationStatus::current(*c); };
    // Passes the same shown test to the steps, so the run and its steps agree on when the page
    // counts as gone.
    h.steps = [c, shown](std::shared_ptr<TillSyncRun> run) {
        return defaultTillSyncSteps(*c, std::move(run), shown);
    };
    h.touchCatalog = [c] { touchCatalog(c->providers()); };
    h.applyCachedImages = [c, shown]() -> QCoro::Task<void> {
        co_await applyCachedProductImages(CentralSyncCaller(*c, shown));
    };
    h.startCentralImageSync = [c, shown] {
        // Detached so the run can end without waiting for the images; failures are handled under
        // the given label and do not reach the sync's outcome.
        platform::detach(autoSyncCentralImages(CentralSyncCaller(*c, shown), 0, true),
                         QStringLiteral("background image pull"));
    };
    // A notice needs the page only to exist, not to be visible, which is a weaker condition than
    // shown.
    h.showNotice = [guard](const PosSnackBar& notice) {
        if (guard) PosNotice::of(guard).showSnackBar(notice);
    };
    h.hideNotice = [guard] {
        if (guard) PosNotice::of(guard).hideCurrentSnackBar();
    };
    h.pageShown = shown;
    // Reads the session at each call instead of capturing it, which lets syncBody notice that the
    // shop has changed since the run began.
    h.currentStoreId = [c] {
        const SessionPtr s = c->providers().read(sessionProvider);
        return s ? s->storeId : QString();
    };
    h.showDetail = [guard](QString detail) -> QCoro::Task<void> {
        // With the page destroyed there is no parent for the dialog, so the hook ends at once and
        // the run can finish.
        if (!guard) co_return;
        co_await showFormDialog(guard, [detail] { return new TillSyncDetailDialog(detail); });
    };
    return h;
}

// Returns without waiting for the sync's outcome. The hooks move into the run's own frame, so
// nothing here has to stay alive, and a repeated tap is stopped by the phase test in
// runTillManualSync.
void startTillManualSync(EngineContext& ctx, QWidget* page) {
    platform::detach(runTillManualSync(ctx, defaultTillSyncHooks(ctx, page)),
                     QStringLiteral("manual sync"));
}

}  // namespace korvanta
