/*
 * Gives each test a shown window with the owner signed in, and the helpers to run a bill operation
 * in it. A test stores a bill, starts an operation with the callbacks from hostFor, and answers
 * what it opens by pressing named buttons of the top route. Coroutines, virtual time and Qt events
 * are moved on by step, which settle repeats, so a check made without settling may see a run that
 * is only half done. What the operation asks of its host is recorded in busyChanges and rebuilds.
 * The page and dialog lookups see just the top route and give null when something else lies there.
 */
#pragma once
// A bill's detail screen stand-in over the engine's real sale queue, stock
// ledger and catalog, an in-process cloud and virtual time: a window with
// a navigator whose bottom page is the fake host.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/history/bill_actions.h"
#include "app/features/till/history/bill_management_page.h"
#include "app/features/till/history/cancel_reason_dialog.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/router/navigator.h"

namespace korvanta::testing {

inline const QString kBillShop = QString::fromLatin1(kShop);

// The line's id comes out as l_ plus the product id, and the page names its fields after it: p_a
// gives bill-qty-l_p_a.
inline CartLine billLine(const QString& productId, double qty, double price) {
    CartLine l = line(productId, qty, price);
    l.unit = QStringLiteral("ชิ้น");
    return l;
}

// l_p_a 3 x 10, l_p_b 2 x 20: 70.00 paid 100 in cash, change 30.
inline Sale plainBill() {
    Sale s = sale(QStringLiteral("b1"),
                  {billLine(QStringLiteral("p_a"), 3, 10), billLine(QStringLiteral("p_b"), 2, 20)});
    PaymentSplit cash;
    cash.method = PaymentMethod::cash;
    cash.amount = 100;
    s.payments = {cash};
    s.change = 30;
    return s;
}

class BillTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerBundledFonts();
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        cloud.ctx().attachTo(window.get());
        nav = new platform::Navigator(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(nav);
        host = new QWidget;
        nav->pushPage(host);
        window->resize(1024, 768);
        window->show();
        signIn(std::nullopt);
        cloud.run(queue().hydrate(kBillShop));
        catalog().bindStore(kBillShop);
    }
    void TearDown() override {
        // The window goes first, together with pages and dialogs a run may still be waiting in.
        // The 20 advances of 100 then let work that hangs on virtual time come due while the cloud
        // still exists.
        window.reset();
        QApplication::processEvents();
        for (int i = 0; i < 20; ++i) cloud.advance(100);
    }

    platform::ProviderContainer& cells() { return cloud.ctx().providers(); }
    MemorySaleQueue& queue() { return cells().read(saleQueueProvider); }
    CatalogIndex& catalog() { return cells().read(catalogIndexProvider); }
    StockLedger& ledger() { return cells().read(stockLedgerProvider); }
    qint64 revision() { return cells().read(catalogRevisionProvider); }

    // The owner, or a cashier holding exactly rights.
    void signIn(std::optional<StaffPermissionSet> rights) {
        StoreSession s;
        s.storeId = kBillShop;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = QStringLiteral("owner");
        s.staffName = QStringLiteral("owner");
        s.staffRole = rights ? StaffRole::cashier : StaffRole::owner;
        s.permissions = rights;
        // May be called in the middle of a run, which is how tests take a right away behind an
        // open page.
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
    }
    void store(const Sale& s) {
        cloud.run(queue().enqueue(s));
        settle();
    }
    std::optional<Sale> stored(const QString& id = QStringLiteral("b1")) {
        return queue().get(id, kBillShop);
    }
    // Sets the same count in the catalog and the ledger, which tests read separately. The price of
    // 10 does not matter to a bill, whose lines carry their own.
    void stockProduct(const QString& id, double stock) {
        Product p;
        p.id = id;
        p.storeId = kBillShop;
        p.name = id;
        p.price = 10;
        p.stock = stock;
        catalog().upsert(p);
        ledger().set(id, stock);
    }

    BillActionHost hostFor(const QString& billId = QStringLiteral("b1")) {
        BillActionHost h;
        h.page = host;
        h.billId = billId;
        h.storeId = kBillShop;
        h.setBusy = [this](bool busy) { busyChanges.append(busy); };
        h.rebuild = [this] { ++rebuilds; };
        return h;
    }

    void step() {
        cloud.fixture->settle();
        cloud.fixture->time.advance(10);
        QApplication::processEvents();
    }
    void settle() {
        // One step is seldom enough, as a result in one layer wakes work in the next. The 30 steps
        // move virtual time by 300.
        for (int i = 0; i < 30; ++i) step();
    }

    platform::Route* top() const { return nav->currentRoute(); }
    BillManagementPage* page() const {
        return top() ? qobject_cast<BillManagementPage*>(top()->widget()) : nullptr;
    }
    QDialog* dialog() const {
        return top() && top()->kind() == platform::RouteKind::dialog
                   ? qobject_cast<QDialog*>(top()->widget())
                   : nullptr;
    }
    template <typename W = QAbstractButton>
    W* in(QWidget* root, const QString& name) const {
        // findChild also finds hidden children, so a hit does not mean that the widget can be
        // seen.
        return root ? root->findChild<W*>(name) : nullptr;
    }
    // Clicks a named button of the top route.
    void press(const char* name) {
        QWidget* root = top() ? top()->widget() : nullptr;
        auto* b = in(root, QLatin1String(name));
        // A failure here leaves only this helper, and the calling test goes on. A disabled button
        // passes, but its click has no effect.
        ASSERT_NE(b, nullptr) << name;
        b->click();
        settle();
    }
    QString notice() const {
        PosNoticeHost* h = PosNoticeHost::forWindow(window.get());
        return h && h->current() ? h->current()->text : QString();
    }

    CloudEngine cloud;
    std::unique_ptr<QWidget> window;
    platform::Navigator* nav = nullptr;
    QWidget* host = nullptr;
    QList<bool> busyChanges;
    int rebuilds = 0;
};

}  // namespace korvanta::testing
