/*
 * Carries out edits, returns and voids on a stored bill. manageBill opens the management page,
 * waits for its result, reads the bill and the rights again, then hands over to cancelBill, the
 * return page or saveEdits. Both cancelBill and saveEdits write the sale inside the callback they
 * give to changeBillStock, and pass the product ids it returns to patchCatalogStock. A page or
 * dialog can stay open for long, so each wait for the user is followed by a check that the host
 * page and the engine are still there.
 */
#include "app/features/till/history/bill_actions.h"

#include <QCoro/QCoroTask>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/sale_return_page.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/domain/models/cart_state.h"
#include "app/domain/models/money.h"
#include "app/features/till/history/bill_management_page.h"
#include "app/features/till/history/cancel_reason_dialog.h"
#include "app/features/till/till_money.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_patch_writer.h"
#include "app/services/notifications/shop_notification_log.h"
#include "app/services/sound/pos_sound_service.h"
#include "app/services/sound/sound_cells.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/till_runtime_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Neither gone, voided nor a credit note.
bool manageable(const std::optional<Sale>& bill) {
    // The test for an empty optional has to come first, as the two reads after it go through the
    // bill.
    return bill && bill->status != SaleStatus::voided && !bill->returnInfo;
}

// The message a user reads: a StateError's own text, else the error's.
QString messageOf(std::exception_ptr error) {
    // Rethrown and caught at once, because an exception_ptr does not tell its type in any other
    // way.
    try {
        std::rethrow_exception(error);
    } catch (const platform::StateError& e) {
        return e.message();
    } catch (...) {
        return platform::errorText(std::current_exception());
    }
}

void notice(QWidget* page, const QString& text) {
    // Callers pass a QPointer, which turns null once the page is deleted.
    if (!page) return;
    PosSnackBar bar;
    bar.text = text;
    PosNotice::of(page).showSnackBar(bar);
}

// Null stands for no page, no engine or an ending engine, so callers need a single test.
platform::EngineContext* engineOf(const BillActionHost& host) {
    if (!host.page) return nullptr;
    platform::EngineContext* ctx = platform::EngineContext::of(host.page);
    return ctx && !ctx->isEnding() ? ctx : nullptr;
}

bool shown(const BillActionHost& host, platform::EngineContext* ctx) {
    // The page is tested first, so a deleted page settles the answer without a read through ctx.
    return host.page && !ctx->isEnding();
}

// Clears the host's busy flag however the void ends.
class BusyScope {
public:
    // Only a reference to host is kept, so the host must outlive this object; cancelBill passes
    // its own parameter, which lives in the coroutine frame.
    explicit BusyScope(const BillActionHost& host) : host_(host) { set(true); }
    ~BusyScope() { set(false); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    void set(bool busy) {
        // The page can go away while the void is running, and the destructor still comes through
        // here.
        if (host_.page && host_.setBusy) host_.setBusy(busy);
    }
    const BillActionHost& host_;
};

// host, bill and result are taken by value, so they stay alive in the coroutine frame across the
// wait.
QCoro::Task<void> saveEdits(BillActionHost host, platform::EngineContext* ctx, Sale bill,
                            BillManagementResult result) {
    platform::ProviderContainer& cells = ctx->providers();
    // The page was opened under an earlier status and earlier rights; both may have changed while
    // it was open.
    if (!bill.canEditBill() ||
        !cells.read(staffPermissionsProvider).contains(StaffPermission::editBill)) {
        notice(host.page, QString::fromUtf8(kBillChangedNotice));
        co_return;
    }
    const Sale next = recalc(bill, result.lines, result.discount, cells.read(shopSettingsProvider));
    MemorySaleQueue& queue = cells.read(saleQueueProvider);
    // The stock follows the stored bill, page or not, whether or not the
    // sale's own stock stage has run yet.
    const ChangedProductIds changed =
        co_await changeBillStock(*ctx, bill, [&queue, next]() -> QCoro::Task<bool> {
            co_await queue.update(next);
            co_return true;
        });
    if (!ctx->isEnding()) patchCatalogStock(cells, changed.toList());
}

}  // namespace

// Sums in whole satang, so no fractions pile up over the lines. Lines of 100.00 and 50.50 give
// 15050; a discount of 20.00 leaves 13050; if VAT of 9.14 comes on top, the total is 13964, or
// 139.64. With 200.00 paid the change is 60.36.
Sale recalc(const Sale& bill, const QList<CartLine>& lines, double discount,
            const ShopSettings& settings) {
    qint64 subtotal = 0;
    for (const CartLine& line : lines) subtotal += money::toSatang(line.netAmount());
    // A NaN, infinite or negative discount counts as none.
    const double billDiscount =
        std::isfinite(discount) ? money::roundSatang(std::max(0.0, discount)) : 0.0;
    CartState cart;
    cart.lines = lines;
    const TillVat vat = tillVatOf(cart, settings, billDiscount);
    // When prices include VAT it is already inside subtotal, and adding it here would charge it
    // twice.
    const qint64 onTop =
        settings.vatEnabled && !settings.pricesIncludeVat ? money::toSatang(vat.goodsVat) : 0;
    // The discount can bring the goods down to zero but not below; VAT is added after that floor.
    const qint64 total = std::max<qint64>(0, subtotal - money::toSatang(billDiscount)) + onTop;
    qint64 paid = 0;
    for (const PaymentSplit& p : bill.payments) paid += money::toSatang(p.amount);

    SaleChanges changes;
    changes.lines = lines;
    changes.subtotal = money::fromSatang(subtotal);
    changes.discount = billDiscount;
    changes.vatAmount = vat.total();
    changes.total = money::fromSatang(total);
    // Payments below the new total give a change of zero, not a negative one.
    changes.change = money::fromSatang(std::max<qint64>(0, paid - total));
    changes.cloudSynced = false;
    return bill.copyWith(changes);
}

void patchCatalogStock(platform::ProviderContainer& cells, const QStringList& productIds) {
    // Without this return an empty list would still touch the catalog.
    if (productIds.isEmpty()) return;
    carryLedgerCounts(cells, productIds);
    touchCatalog(cells);
}

QCoro::Task<void> manageBill(BillActionHost host) {
    platform::EngineContext* ctx = engineOf(host);
    if (!ctx) co_return;
    platform::ProviderContainer& cells = ctx->providers();
    MemorySaleQueue& queue = cells.read(saleQueueProvider);
    StaffPermissionSet rights = cells.read(staffPermissionsProvider);
    const std::optional<Sale> opened = queue.get(host.billId, host.storeId);
    if (!manageable(opened)) co_return;
    const bool editRight = rights.contains(StaffPermission::editBill);
    const bool voidRight = rights.contains(StaffPermission::voidBill);
    // Either right is enough to open the page; returning items needs voidBill together with
    // orders.
    if (!editRight && !voidRight) co_return;
    const bool returnRight = rights.contains(StaffPermission::orders) && voidRight;

    platform::SharedTask<platform::RouteResult> page =
        pushPosPage(host.page, [sale = *opened, editRight, returnRight, voidRight] {
            return new BillManagementPage(sale, editRight, returnRight, voidRight);
        });
    const platform::RouteResult answer = co_await page;
    const std::optional<BillManagementResult> result =
        platform::resultAs<BillManagementResult>(answer);
    // Leaving the page with its back button gives no result, and the bill stays as it is.
    if (!result || !shown(host, ctx)) co_return;
    // opened dates from before the wait, so the bill is read again before anything acts on it.
    const std::optional<Sale> bill = queue.get(host.billId, host.storeId);
    if (!manageable(bill)) co_return;
    rights = cells.read(staffPermissionsProvider);

    try {
        switch (result->action) {
            case BillManagementAction::voidBill:
                co_await cancelBill(host);
                break;
            case BillManagementAction::returnItems:
                // cancelBill and saveEdits test the rights themselves; the return page is opened
                // straight from here, so this case has to do it.
                if (!rights.contains(StaffPermission::orders) ||
                    !rights.contains(StaffPermission::voidBill))
                    co_return;
                co_await showSaleReturnPage(host.page, bill->receiptNo);
                break;
            case BillManagementAction::save:
                co_await saveEdits(host, ctx, *bill, *result);
                break;
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        platform::debugLog(QStringLiteral("bill management failed: ") +
                           platform::errorTypeName(error));
        if (shown(host, ctx))
            notice(host.page, QString::fromUtf8(kBillActionFailedPrefix) + messageOf(error));
    }
    // Also reached after a failure, since part of the work may have been stored by then.
    if (shown(host, ctx) && host.rebuild) host.rebuild();
}

QCoro::Task<void> cancelBill(BillActionHost host) {
    platform::EngineContext* ctx = engineOf(host);
    if (!ctx) co_return;
    platform::ProviderContainer& cells = ctx->providers();
    MemorySaleQueue& queue = cells.read(saleQueueProvider);
    if (!cells.read(staffPermissionsProvider).contains(StaffPermission::voidBill)) co_return;
    const std::optional<Sale> bill = queue.get(host.billId, host.storeId);
    // A bill with returns cannot be voided as a whole.
    if (!manageable(bill) || bill->hasReturns()) co_return;
    if (billPaidByCardTerminal(*bill)) {
        notice(host.page, QString::fromUtf8(kCardTerminalVoidNotice));
        co_return;
    }
    const bool warnServices = !bill->canEditBill();
    const platform::RouteResult answer = co_await showFormDialog(
        host.page, [warnServices] { return new CancelReasonDialog(warnServices); });
    // A closed dialog and a reason made only of spaces both end up empty here, and either one
    // stops the void.
    const QString reason = platform::resultAs<QString>(answer).value_or(QString()).trimmed();
    if (reason.isEmpty() || !shown(host, ctx)) co_return;

    // Set only once the reason is known, so the host is not busy during the dialog; each way out
    // below clears it.
    BusyScope busy(host);
    // Read again: a bill voided meanwhile must not give its stock back twice.
    const std::optional<Sale> current = queue.get(host.billId, host.storeId);
    if (!current || current->status == SaleStatus::voided) co_return;
    std::optional<Sale> voided;
    // Its goods go back whether or not the sale's own stock stage has run.
    const ChangedProductIds changed =
        co_await changeBillStock(*ctx, *current, [&]() -> QCoro::Task<bool> {
            voided = co_await queue.voidSale(reason, current->id, current->storeId);
            // True only when the queue hands back a sale that really is voided; the same test
            // guards the follow-up work below.
            co_return voided && voided->status == SaleStatus::voided;
        });
    if (!voided || voided->status != SaleStatus::voided || ctx->isEnding()) co_return;
    patchCatalogStock(cells, changed.toList());
    // The sound and the upload are started without waiting, so the busy flag does not stay on for
    // them.
    platform::detach(cells.read(posSoundServiceProvider).play(PosSoundEvent::voidSale),
                     QStringLiteral("void sale sound"));
    ShopNotificationEntry entry;
    entry.type = ShopNotificationType::voidReceipt;
    entry.title = QStringLiteral("ยกเลิกใบเสร็จ");
    entry.body = QStringLiteral("เหตุผล ") + reason;
    entry.amount = voided->total;
    entry.receiptNo = voided->receiptNo;
    entry.storeId = voided->storeId;
    logShopNotification(cells, entry);
    platform::detach(SaleCloudSync::push(*ctx, *voided), QStringLiteral("voided sale upload"));
}

}  // namespace korvanta
