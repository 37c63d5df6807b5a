// TillController::completeSale: the till gathers the figures the customer
// was shown, the sales service stores the sale, then the till is freed and
// the post-payment work starts.

#include "app/features/till/till_sale_completion.h"

#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/models/money.h"
#include "app/domain/models/payment_split.h"
#include "app/domain/models/sale.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_money.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/catalog/stock_patch_writer.h"
#include "app/services/flows/post_pay_pipeline.h"
#include "app/services/notifications/inventory_alerts.h"
#include "app/services/print/receipt_printer_cell.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/till_runtime_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// The first two texts travel as StateError messages out of completeSale. A disposed controller
// also answers with kNotSignedIn.
const QString kNoSellRight = QStringLiteral("ไม่มีสิทธิ์ขายสินค้า");
const QString kNotSignedIn = QStringLiteral("ยังไม่ได้เข้าสู่ระบบ");
const QString kThankYou = QStringLiteral("ขอบคุณค่ะ");

// Turns a false result from the push into an exception, so the pipeline sees a failed upload as a
// thrown error. The sale is taken by value because the coroutine may still need it after the
// caller has returned.
QCoro::Task<void> uploadSale(platform::EngineContext* ctx, Sale sale) {
    if (!co_await SaleCloudSync::push(*ctx, std::move(sale)))
        throw platform::StateError(QStringLiteral("sale cloud push failed"));
}

}  // namespace

// A plain function, not a coroutine: it hands over a copy of ref_ and a weak view of alive_, so
// the running sale keeps its own copies and does not reach them through this.
QCoro::Task<Sale> TillController::completeSale(QList<PaymentSplit> payments, bool printPromptPayQr,
                                               double change, SaleExtras extras) {
    return runCompleteSale(this, alive_, ref_, std::move(payments), printPromptPayQr, change,
                           std::move(extras));
}

QCoro::Task<Sale> TillController::runCompleteSale(TillController* self, std::weak_ptr<bool> alive,
                                                  platform::Ref ref, QList<PaymentSplit> payments,
                                                  bool printPromptPayQr, double change,
                                                  SaleExtras extras) {
    // Both checks run before the first co_await, so a refused sale reaches neither the payment
    // check nor the store.
    if (self->disposed_) throw platform::StateError(kNotSignedIn);
    if (!self->allow(StaffPermission::sell)) throw platform::StateError(kNoSellRight);

    SessionPtr session = co_await checkSalePayments(ref, payments, alive);

    // Copied once, so the VAT figures and the shop name on the thank-you screen come from the same
    // settings, even if they change while the sale is being stored.
    const ShopSettings settings = ref.read(shopSettingsProvider);
    SaleCompletionInput in;
    // A clean cart carries the figures the customer was shown; only a cart
    // changed since is totalled again now.
    if (self->cart().totalsDirty) {
        // This must come before vatForSale, which works from the discount just totalled.
        const Totals totals = self->coalesceNow();
        in.subtotal = totals.subtotal;
        in.discount = totals.discount;
        in.total = totals.total;
        in.vatAmount = self->vatForSale(settings, totals.discount);
    } else {
        const CartState& c = self->cart();
        in.subtotal = c.coalescedSubtotal;
        in.discount = c.coalescedDiscount;
        in.total = c.coalescedTotal;
        in.vatAmount = c.vatAmount;
    }
    // Copied after the branch above, so the snapshot includes whatever coalesceNow changed in the
    // cart. It also lets the live cart be cleared later.
    in.cart = self->cart();
    const TillVat vat = tillVatOf(in.cart, settings, in.discount);
    // Only VAT added to the listed prices counts here. With a goodsVat of 7, prices that exclude
    // VAT give 7, while prices that include it, or VAT switched off, give 0.
    in.vatOnTop = settings.vatEnabled && !settings.pricesIncludeVat ? vat.goodsVat : 0;
    in.payments = std::move(payments);
    in.change = change;
    in.printPromptPayQr = printPromptPayQr;
    in.printTransferQr = extras.printTransferQr;
    in.merchantReceiptQrs = std::move(extras.merchantReceiptQrs);
    in.receiptImageQrChannelIds = std::move(extras.receiptImageQrChannelIds);
    // The delivery cells are read before the next suspension, so a change made while the sale is
    // being stored does not reach it.
    in.delivery.fee = ref.read(deliveryFeeProvider);
    in.delivery.km = ref.read(deliveryKmProvider);
    in.delivery.courierId = ref.read(deliveryCourierIdProvider);
    in.delivery.courierName = ref.read(deliveryCourierNameProvider);
    in.delivery.commission = ref.read(deliveryCommissionProvider);

    // If this throws, the lines below do not run: the cart keeps its lines and no post-payment
    // work starts.
    const Sale sale = co_await recordSale(ref, std::move(session), std::move(in), alive);
    // Stored: from here on nothing undoes the sale.
    if (!alive.lock()) co_return sale;

    // self may be used here only because the alive check above passed. The cart is emptied before
    // the till is unlocked, so the next customer does not start with these lines.
    self->clearCart(false, false);
    ref.read(tillPriorityProvider).unlockForNextCustomer();

    CustomerDisplaySnapshot thanks;
    thanks.mode = CustomerDisplayMode::thankYou;
    thanks.totalHint = sale.total;
    thanks.promoTotal = sale.total;
    thanks.message = kThankYou;
    thanks.shopName = settings.shopName;
    // The display shows money in whole satang: a remainder below half a
    // satang shows as no change.
    thanks.changeAmount = change > 1e-9 ? money::roundSatang(change) : 0;
    ref.read(customerDisplayBridgeProvider)
        .pushLean(self->cd(std::move(thanks), sale.total, sale.vatAmount));

    // Nothing here awaits the post-payment work, so the caller gets its sale without waiting for
    // the upload.
    self->startPostPay(sale);
    co_return sale;
}

// The callbacks capture the engine pointer and a copy of ref_ instead of this, so they do not
// depend on the controller still existing. They do need the engine to outlive them.
void TillController::startPostPay(const Sale& sale) {
    platform::EngineContext* ctx = &ref_.engine();
    platform::Ref ref = ref_;
    // Copies ledger stock into the catalog: if the ledger says 7 and the catalog 9, the product is
    // stored again with 7. Ids the catalog does not know are skipped.
    auto onStock = [ref](const ChangedProductIds& ids) {
        CatalogIndex& catalog = ref.read(catalogIndexProvider);
        const StockLedger& ledger = ref.read(stockLedgerProvider);
        for (const QString& id : ids) {
            std::optional<Product> product = catalog.byId(id);
            if (!product) continue;
            product->stock = ledger.of(id);
            // product is a local copy, so the new stock reaches the catalog only through this
            // call.
            catalog.upsert(*product);
        }
        // Called once after the loop, not per product, and before the low-stock check, which then
        // runs with the catalog already updated.
        touchCatalog(ref);
        checkAndLogLowStock(ref, ids.toList());
    };
    auto upload = [ctx](Sale s) { return uploadSale(ctx, std::move(s)); };
    // The exception is ignored; the cashier gets a flash message with the receipt number, and the
    // stored sale stands.
    auto printFailed = [ref](const Sale& s, std::exception_ptr) {
        ref.set(tillFlashMessageProvider,
                std::optional<QString>(tillReceiptPrintFailedMessage(s.receiptNo)));
    };
    PostPayPipeline pipeline(ref_.read(tillSchedulerProvider), ref_.read(saleQueueProvider),
                             ref_.read(stockLedgerProvider), ref_.read(receiptPrinterProvider),
                             std::move(onStock), std::move(upload), std::move(printFailed),
                             deviceOnlyCheckOf(ctx->get<LocalShopCloudScope>()));
    // The stock the stored bill owes, with a void or an edit since payment.
    pipeline.setSettleStock(
        [ctx](const Sale& s) { return settleSaleStock(*ctx, s.id, s.storeId); });
    // Returns only the ids that were written, so a partly successful batch can be told apart: two
    // of three sales written gives two ids.
    pipeline.setUploadMany([ctx](QList<Sale> sales) -> QCoro::Task<QStringList> {
        co_return (co_await SaleCloudSync::pushManyIds(*ctx, std::move(sales))).writtenIds;
    });
    // Comes last, so the stock settler and the batch upload are in place before any stage runs.
    pipeline.runStaged(sale);
}

qint64 TillController::earnedSalePoints(const QList<CartLine>& lines, const ShopSettings& settings,
                                        const CatalogIndex& catalog) {
    return salePointsEarned(lines, settings, catalog);
}

void TillController::awardSalePoints(const Sale& sale, const ShopSettings& settings) {
    // The namespace is needed: inside this method the plain name finds the member itself, which
    // hides the free function.
    korvanta::awardSalePoints(ref_.container(), sale, settings);
}

}  // namespace korvanta
