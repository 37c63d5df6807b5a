/*
 * Builds a complete selling engine for each test and gives short verbs to drive it. SetUp opens a
 * context whose overrides replace rights, promotions, printer and cart sounds, then stores the
 * till claim, signs in, sets the shop settings and hydrates the sale queue, in that order. A test
 * rings products, pays or collects a refusal, and reads the recorders. The recorders belong to the
 * fixture rather than the context, so their records survive another openEngine call. TearDown runs
 * virtual time on until late writes have landed.
 */
#pragma once
// A test engine for selling: the real till controller, sale queue, receipt
// numbers, held-bill list and member store of a phone-store shop
// ("0812345678", till 1), rights and promotions in the test's hands, the
// receipt printer and display recorded, all on virtual time (14 Dec 2026
// 10:00 shop time).

#include <gtest/gtest.h>

#include <QList>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/held_bills.h"
#include "app/domain/models/payment_split.h"
#include "app/domain/models/product.h"
#include "app/domain/models/promotion.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/staff.h"
#include "app/features/till/held_bills_notifier.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_controller.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/members/member_cells.h"
#include "app/services/print/receipt_printer_cell.h"
#include "app/services/promo/promotion_cells.h"
#include "app/services/settings/till_station_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/async/async.h"
#include "support/customer_display_probe.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {

// The staff permission override watches this cell, so a test takes a right away by setting it,
// without rebuilding the engine.
inline const platform::StateProvider<StaffPermissionSet> saleRightsProvider{
    "saleTestRights", [](platform::Ref&) { return allStaffPermissions(); }};
// Starts empty, so no promotion applies until a test sets a list here.
inline const platform::StateProvider<QList<Promotion>> salePromotionsProvider{
    "saleTestPromotions", [](platform::Ref&) { return QList<Promotion>(); }};

using SaleDisplay = DisplayRecorder;

// Keeps the receipt numbers in printing order. Both tasks finish without suspending, so printing
// adds no wait to the virtual clock.
class FakeReceiptPrinter : public ReceiptPrinter {
public:
    QCoro::Task<void> printSale(Sale sale, ReceiptPrintOptions) override {
        printed.append(sale.receiptNo);
        co_return;
    }
    QCoro::Task<void> warmUp() override { co_return; }
    QStringList printed;
};

inline const QString kSaleShop = QStringLiteral("0812345678");

// The id doubles as the name, which lets a test find a line by either. Stock is tracked and starts
// at 10.
inline Product saleProduct(const QString& id, double price, bool earnPoints = true) {
    Product p;
    p.id = id;
    p.name = id;
    p.price = price;
    p.hasVat = true;
    p.earnPoints = earnPoints;
    p.trackStock = true;
    p.stock = 10;
    return p;
}

inline PaymentSplit cash(double amount) {
    PaymentSplit p;
    p.method = PaymentMethod::cash;
    p.amount = amount;
    return p;
}

// Accessors look their object up on each call, so they follow a replaced context; a reference kept
// across openEngine would dangle.
class SaleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Settling comes first because openEngine assigns a new fx.ctx, which destroys the context
        // held before it, if any.
        fx.settle();
        openEngine();
    }

    // The engine on the fixture's data folder, signed in with the shop's
    // settings and its history hydrated.
    void openEngine() {
        // The overrides capture these copies instead of the fixture, so each callback shares
        // ownership of the recorder it writes to.
        auto sounds = sounds_;
        auto printer = printer_;
        fx.ctx = std::make_unique<platform::EngineContext>(
            fx.time, std::vector<platform::Override>{
                         staffPermissionsProvider.overrideWith(
                             [](platform::Ref& ref) { return ref.watch(saleRightsProvider); }),
                         promotionsProvider.overrideWith(
                             [](platform::Ref& ref) { return ref.watch(salePromotionsProvider); }),
                         receiptPrinterProvider.overrideWith([printer](platform::Ref&) {
                             return std::shared_ptr<ReceiptPrinter>(printer);
                         }),
                         tillCartProvider.overrideWith(
                             [sounds](platform::Ref& ref) -> std::unique_ptr<TillCart> {
                                 return std::make_unique<TillController>(
                                     ref, TillController::CouponDesk{},
                                     [sounds](PosSoundEvent e) { sounds->append(e); });
                             }),
                     });
        // Every context gets the same two stores, so an engine opened later reads what an earlier
        // one saved.
        fx.ctx->set(fx.prefs);
        fx.ctx->set(fx.kv);
        registerHeldBills(*fx.ctx);
        // This device holds till 1 of the shop.
        fx.run(fx.prefs->setInt(QLatin1String(TillStationStore::kCodeKey), 1));
        fx.run(fx.prefs->setString(QLatin1String(TillStationStore::kClaimedStoreKey), kSaleShop));
        // signIn keeps the padding around the name, so a test can tell whether the code that uses
        // it trims.
        signIn(kSaleShop, QStringLiteral("  สมใจ  "));
        ShopSettings settings;
        settings.storeId = kSaleShop;
        settings.shopName = QStringLiteral("ร้านมือถือ");
        cells().set(shopSettingsProvider, settings);
        display_->attach(*fx.ctx);
        // Runs to the end before the test body starts, so the first sale meets a loaded queue.
        fx.run(queue().hydrate(kSaleShop));
    }

    void TearDown() override {
        // Later stages start further writes as earlier ones land: step until
        // all have ended, so no wait outlives the test.
        for (int i = 0; i < 50; ++i) {
            // Fifty steps of 100 ms cover 5 seconds of virtual time. Settling after each step lets
            // a write started by the last one set its own timer before the clock moves again.
            fx.time.advance(100);
            fx.settle();
        }
    }

    platform::ProviderContainer& cells() { return fx.ctx->providers(); }
    TillController& till() { return tillController(cells()); }
    const CartState& cart() { return till().cart(); }
    CatalogIndex& catalog() { return cells().read(catalogIndexProvider); }
    MemorySaleQueue& queue() { return cells().read(saleQueueProvider); }
    HeldBills& held() { return cells().notifier(heldBillsProvider); }
    SaleDisplay& display() { return *display_; }
    FakeReceiptPrinter& printer() { return *printer_; }
    QList<PosSoundEvent>& sounds() { return *sounds_; }

    // Changes the session only: the queue stays hydrated for the earlier shop, and the staff id is
    // st_1 whatever the name.
    void signIn(const QString& storeId, const QString& staffName = QStringLiteral("staff")) {
        StoreSession session;
        session.storeId = storeId;
        session.storeName = QStringLiteral("ร้าน ") + storeId;
        session.staffId = QStringLiteral("st_1");
        session.staffName = staffName;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
    }

    // Edits a copy and sets it back whole, so the change reaches the provider as one update.
    void setSettings(const std::function<void(ShopSettings&)>& change) {
        ShopSettings s = cells().read(shopSettingsProvider);
        change(s);
        cells().set(shopSettingsProvider, s);
    }

    // Adds the products (to the catalog too) and totals the cart as the pay
    // sheet does before it opens.
    void ring(const QList<Product>& products) {
        for (const Product& p : products) {
            // A product already in the catalog is left as it is, while the cart gets the product
            // passed in; the two can differ in price.
            if (!catalog().byId(p.id)) catalog().upsert(p);
            // A refused product fails the test and leaves ring before the totals are prepared, but
            // the calling test body goes on.
            ASSERT_TRUE(till().addProduct(p));
        }
        till().prepareForPayment();
    }

    // The change is passed on as given, not worked out from the payments. A refused sale leaves
    // here as an exception, which refusal turns into text.
    Sale pay(QList<PaymentSplit> payments, double change = 0) {
        return fx.run(till().completeSale(std::move(payments), false, change));
    }

    // The Thai text completion failed with; empty when it succeeded.
    QString refusal(QList<PaymentSplit> payments) {
        // Only StateError counts as a refusal; another kind of exception passes through and fails
        // the test.
        try {
            pay(std::move(payments));
        } catch (const platform::StateError& e) {
            return e.message();
        }
        return QString();
    }

    // Declared before the recorders and so destroyed after them; the copies held by the overrides
    // keep sounds and printer alive until the context goes.
    EngineFixture fx;

private:
    std::shared_ptr<QList<PosSoundEvent>> sounds_ = std::make_shared<QList<PosSoundEvent>>();
    std::shared_ptr<SaleDisplay> display_ = std::make_shared<SaleDisplay>();
    std::shared_ptr<FakeReceiptPrinter> printer_ = std::make_shared<FakeReceiptPrinter>();
};

}  // namespace korvanta::testing
