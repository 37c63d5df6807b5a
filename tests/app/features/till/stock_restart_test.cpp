// Stock across restarts, as a shop lives it: a product saved with stock 10,
// a sale through the till, the engine closed and a new one opened on the
// same data folder and cloud, its patches applied and the till woken. The
// sale, a void and a bill edit must all be there after each restart, for a
// cloud shop, a device-only shop and a shared-stock product; and two tills
// on one cloud keep each other's sales and edits.

#include <QWidget>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/features/admin/products/stock_withdraw_page.h"
#include "app/features/till/history/bill_actions.h"
#include "app/features/till/page/till_background.h"
#include "app/services/books/stock_withdraw_store.h"
#include "app/services/catalog/catalog_bootstrap_flow.h"
#include "app/services/catalog/central_image_sync.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/catalog/stock_patch_writer.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "sale_fixture.h"
#include "tests/support/sale_lines_edit.h"

namespace korvanta::testing {
namespace {

// The engine, the cloud documents and both tills all move this one product, so each expected
// figure below is a single running count that starts at 10.
const QString kItem = QStringLiteral("water");
const platform::DateTime kSaved = platform::DateTime::local(2026, 12, 14, 9, 0, 0);

Product shopProduct(double stock = 10) {
    Product p = saleProduct(kItem, 10);
    p.storeId = kSaleShop;
    p.stock = stock;
    p.updatedAt = kSaved;
    return p;
}

// A patch for a shared product is the plain product plus two marks. The since-time must stay the
// same as the one start() puts in the shopSales document.
platform::Json sharedPatch(double stock) {
    platform::Json p = shopProduct(stock).toJson();
    p["stockManaged"] = true;
    p["stockManagedSince"] = "2026-12-01T00:00:00.000Z";
    return p;
}

enum class Mode { cloud, deviceOnly, shared };

class StockRestartTest : public SaleFixture {
protected:
    // The base goes first, so the widget whose pointer the wake hooks were given still exists
    // while the fixture shuts down.
    void TearDown() override {
        SaleFixture::TearDown();
        page.reset();
    }

    // The backend is made once and kept, so a call from restart() joins the new engine to the same
    // cloud documents. The auth backend and the client are new each time.
    void connect() {
        if (!backend) backend = std::make_shared<platform::LocalCloudBackend>(fx.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(fx.time, QByteArray("k"));
        fx.ctx->set<CloudClient>(CloudClient::inProcess(*fx.ctx, backend, auth));
    }
    // Writes straight into the backend, past the engine and its stores. Needs connect() first,
    // because the backend is null until then.
    void putCloud(const QString& path, const platform::Json& data) {
        platform::CloudWrite w;
        w.kind = platform::CloudWrite::Kind::Set;
        w.path = path;
        w.data = platform::CloudMap::fromJson(data);
        backend->commit({w});
    }
    // Gives no value when the shop has no patch document, which fails a comparison with a number
    // instead of passing as 0. A document that does exist must hold a patch for kItem with its
    // stock.
    std::optional<double> cloudStock() {
        const auto d = backend->document(QStringLiteral("shopProductPatches/") + kSaleShop);
        if (!d.exists) return std::nullopt;
        const platform::Json data = d.data.toJson();
        return data["patches"][kItem.toStdString()]["stock"].get<double>();
    }
    // Moves the clock in small steps and settles after each, so work started by one step can
    // finish or set its next timer before the clock moves on. The default is 80 steps of 100, 8000
    // in all.
    void drain(int steps = 80) {
        for (int i = 0; i < steps; ++i) {
            fx.time.advance(100);
            fx.settle();
        }
    }
    // The patches as the bootstrap and the till's data sync lay them.
    void applyPatches() {
        CentralSyncCaller caller(*fx.ctx, [] { return true; });
        fx.run(applyShopProductPatches(caller, kSaleShop, {}));
    }
    // The pull has to come first: laying patches before it would leave the catalog as it was
    // before the cloud's changes.
    void syncPatches() {
        fx.run(ShopProductPatchStore::pullFromCloud(*fx.ctx, kSaleShop));
        applyPatches();
    }
    // The end of both start() and restart(). The catalog is bound to the shop first, then gets the
    // patches already on the device, then those pulled from the cloud. Only then does the till
    // wake, so recovery meets a filled catalog. The last sync brings back what the wake itself
    // changed.
    void boot() {
        catalog().bindStore(kSaleShop);
        applyPatches();
        syncPatches();
        page = std::make_unique<QWidget>();
        runTillWake(defaultTillWakeHooks(*fx.ctx, page.get()));
        drain();
        syncPatches();
    }
    // Closes and reopens the engine on the same backing storage. The first drain lets pending
    // writes land, so a test that wants a half-done change must build its stored rows by hand. The
    // page goes before the engine, and the preference and key-value stores are made anew over
    // fx.backing, so whatever the new engine knows was read from storage or the cloud. A shop with
    // no backend stays without one.
    void restart() {
        drain();
        page.reset();
        fx.ctx.reset();
        fx.settle();
        fx.prefs = std::make_shared<platform::PreferenceStore>(fx.backing);
        fx.kv = std::make_shared<platform::AsyncKeyValueStore>(fx.backing);
        openEngine();
        if (backend) connect();
        boot();
    }
    // A missing product reads as -1, a figure no test expects, so losing the product fails the
    // check instead of crashing.
    double shelfStock() {
        const std::optional<Product> p = catalog().byId(kItem);
        return p ? p->stock : -1;
    }
    // The ledger keeps a count apart from the product's own stock. Tests check both after a
    // restart, since one could be right while the other is off.
    double ledgerStock() { return cells().read(stockLedgerProvider).of(kItem); }

    // Sells through the till itself: one addProduct for each piece, then payment. It pays 10 a
    // piece, so call it before a test changes the price, and only while the product is in the
    // catalog. The drain lets the sale's stock stage and upload finish before the caller checks a
    // count.
    Sale sell(int qty) {
        const Product p = *catalog().byId(kItem);
        for (int i = 0; i < qty; ++i) EXPECT_TRUE(till().addProduct(p));
        till().prepareForPayment();
        const Sale s = pay({cash(10.0 * qty)});
        drain();
        return s;
    }
    // The void and the save of the bill management page, past the dialogs.
    void voidBill(const Sale& s) {
        // changeBillStock gets the bill as it stood before the void, and the void itself runs
        // inside the callback. The voided bill is kept from there because the push below has to
        // send the new state, not the old one.
        std::optional<Sale> voided;
        fx.run(changeBillStock(*fx.ctx, *queue().get(s.id, kSaleShop), [&]() -> QCoro::Task<bool> {
            voided = co_await queue().voidSale(QStringLiteral("คีย์ผิด / สินค้าผิด"), s.id, kSaleShop);
            co_return true;
        }));
        ASSERT_TRUE(voided);
        fx.run(SaleCloudSync::push(*fx.ctx, *voided));
        drain();
    }
    // The edited bill is worked out before changeBillStock runs, so the callback only has to store
    // it, while the old bill is handed over for the difference. Going from 3 to 2 gives 1 piece
    // back: 7 becomes 8.
    void editBill(const Sale& s, double qty) {
        const Sale bill = *queue().get(s.id, kSaleShop);
        QList<CartLine> lines = bill.lines.toList();
        lines[0].qty = qty;
        const Sale next = recalc(bill, lines, 0, cells().read(shopSettingsProvider));
        fx.run(changeBillStock(*fx.ctx, bill, [&]() -> QCoro::Task<bool> {
            co_await queue().update(next);
            co_return true;
        }));
        drain();
    }

    // Prepares the shop for one mode and boots it. Cloud and device-only shops save the product
    // through the patch store, while a shared product is laid in the cloud by hand. Call it once,
    // before any sale.
    void start(Mode mode) {
        if (mode != Mode::deviceOnly) connect();
        if (mode == Mode::deviceOnly)
            fx.run(fx.ctx->get<LocalShopCloudScope>().installForNewAccount(kSaleShop));
        // Both documents exist only in the cloud at this point, so the device learns of the
        // product from the pull in boot(). The shopSales document and the patch each carry the
        // since-time.
        if (mode == Mode::shared) {
            platform::Json root = platform::Json::object();
            root["storeId"] = kSaleShop.toStdString();
            root["stockManagedSince"][kItem.toStdString()] = "2026-12-01T00:00:00.000Z";
            putCloud(QStringLiteral("shopSales/") + kSaleShop, root);
            platform::Json doc = platform::Json::object();
            doc["storeId"] = kSaleShop.toStdString();
            doc["schema"] = "product_patches_v1";
            doc["patches"][kItem.toStdString()] = sharedPatch(10);
            putCloud(QStringLiteral("shopProductPatches/") + kSaleShop, doc);
        } else {
            // Saved by the product editor.
            fx.run(ShopProductPatchStore::upsert(*fx.ctx, kSaleShop, shopProduct(), true, true));
        }
        boot();
    }

    std::shared_ptr<platform::LocalCloudBackend> backend;
    std::unique_ptr<QWidget> page;
};

class StockRestartModes : public StockRestartTest, public ::testing::WithParamInterface<Mode> {};

// The count runs 10, 7 after the sale, 10 after the void, 7 after the second sale and 8 once that
// bill is edited from 3 to 2. Restarts fall between the steps, so a change that lived only in
// memory, or one applied again at wake, would show as a wrong figure.
TEST_P(StockRestartModes, SalesVoidsAndEditsSurviveRestarts) {
    const Mode mode = GetParam();
    start(mode);
    ASSERT_EQ(shelfStock(), 10);

    const Sale first = sell(3);
    EXPECT_EQ(shelfStock(), 7);
    restart();
    EXPECT_EQ(shelfStock(), 7);
    EXPECT_EQ(ledgerStock(), 7);
    EXPECT_TRUE(queue().get(first.id, kSaleShop)->stockApplied);
    // The device-only mode never connects, so there is no backend for cloudStock() to read.
    if (mode != Mode::deviceOnly) EXPECT_EQ(cloudStock(), 7);
    restart();  // a second restart does not sell it again
    EXPECT_EQ(shelfStock(), 7);

    voidBill(first);
    EXPECT_EQ(shelfStock(), 10);
    restart();
    EXPECT_EQ(shelfStock(), 10);

    const Sale second = sell(3);
    editBill(second, 2);
    EXPECT_EQ(shelfStock(), 8);
    restart();
    EXPECT_EQ(shelfStock(), 8);
    EXPECT_EQ(ledgerStock(), 8);
    if (mode != Mode::deviceOnly) EXPECT_EQ(cloudStock(), 8);
}

INSTANTIATE_TEST_SUITE_P(Modes, StockRestartModes,
                         ::testing::Values(Mode::cloud, Mode::deviceOnly, Mode::shared),
                         [](const auto& info) {
                             // The names become part of the test names, and GoogleTest wants them
                             // unique, not empty and made of letters, digits or underscores. A new
                             // Mode needs its own case, or it falls through to the empty string.
                             switch (info.param) {
                                 case Mode::cloud:
                                     return std::string("CloudShop");
                                 case Mode::deviceOnly:
                                     return std::string("DeviceOnlyShop");
                                 case Mode::shared:
                                     return std::string("SharedStock");
                             }
                             return std::string();
                         });

// Rows an older version left for a void and an edit under way: the bill
// as it was, stored before the change.
void putOlderIntent(EngineFixture& fx, bool isVoid, const Sale& before) {
    StockMoveRows rows;
    // The key is a prefix for the kind of change, then shop and bill id. The value is the whole
    // bill, so callers must pass it before they change it.
    rows.put.append({QString::fromLatin1(isVoid ? "v:" : "e:") + kSaleShop + u'|' + before.id,
                     platform::jsonDump(before.toJson())});
    fx.run(ShopProductPatchStore::writeStockMoves(*fx.ctx, kSaleShop, rows));
}

// Killed after the change was stored and before its counts were: the
// recovery at the next wake finishes it once, and once only.
TEST_F(StockRestartTest, ChangesKilledBeforeTheirCountsAreFinishedOnceAfterARestart) {
    // The three sales take 2, 3 and 1, leaving 4. The two voids give back 2 and 1, the edit from 3
    // to 1 gives back 2, and the withdrawal takes 1: 4 + 3 + 2 - 1 = 8. Each change goes straight
    // to its store without changeBillStock, so the counts are left for the wake to finish.
    start(Mode::cloud);
    const Sale voided = sell(2);
    const Sale edited = sell(3);
    const Sale olderVoid = sell(1);
    ASSERT_EQ(shelfStock(), 4);
    // The record a void writes before it changes the bill, then the bill.
    StockMoveRows record;
    // Holds the 2 pieces this sale took, under the key StockPatchWriter uses for the bill.
    record.put.append({StockPatchWriter::saleRow(voided.id, kSaleShop), R"({"water":2})"});
    fx.run(ShopProductPatchStore::writeStockMoves(*fx.ctx, kSaleShop, record));
    fx.run(queue().voidSale(QStringLiteral("คีย์ผิด"), voided.id, kSaleShop));
    // Older rows stay readable.
    putOlderIntent(fx, true, *queue().get(olderVoid.id, kSaleShop));
    fx.run(queue().voidSale(QStringLiteral("คีย์ผิด"), olderVoid.id, kSaleShop));
    Sale next = *queue().get(edited.id, kSaleShop);
    // Must come before the line is edited: at this point next is still the stored bill with 3
    // pieces, which is what the row has to hold.
    putOlderIntent(fx, false, next);
    editLine(next.lines, 0, [&](CartLine& l) { l.qty = 1; });
    fx.run(queue().update(next));
    StockWithdrawLine used;
    used.productId = kItem;
    used.qty = 1;
    // The intent is written first and the withdrawal record after it, with no count moved by the
    // test, as if the app had stopped between the record and the counts.
    fx.run(storeWithdrawIntent(*fx.ctx, kSaleShop, {used}, StockWithdrawReason::storeUse, {}, {}));
    fx.run(cells().read(stockWithdrawStoreProvider).add(kSaleShop, {used}));
    // An intent whose change never happened moves nothing.
    putOlderIntent(fx, true, *queue().get(edited.id, kSaleShop));
    // Gets the queue's changed bills into storage before the engine closes. Recovery compares its
    // rows with the bills it finds there.
    fx.run(queue().flushPersist());

    restart();
    // What is left is the 1 piece still on the edited bill and the 1 withdrawn.
    EXPECT_EQ(shelfStock(), 10 - 1 - 1);
    restart();
    EXPECT_EQ(shelfStock(), 8);
    EXPECT_EQ(ledgerStock(), 8);
    // A row left behind could be worked through again at a later wake, so none of these four kinds
    // may remain.
    for (const auto& [row, text] : fx.run(ShopProductPatchStore::stockMoves(*fx.ctx, kSaleShop)))
        EXPECT_FALSE(row.startsWith(u'v') || row.startsWith(u'e') || row.startsWith(u'w') ||
                     row.startsWith(u's'))
            << qPrintable(row);
}

// Till B: its own folder on the same cloud, its catalog laid from its
// patches as at sign-in and after its data sync.
class OtherTill {
public:
    // Has its own EngineFixture, so its storage and clock are apart from till A's and only the
    // backend is shared. It never runs the till wake, and its catalog gets the product only with
    // the first sync(), which must come before product().
    explicit OtherTill(std::shared_ptr<platform::LocalCloudBackend> backend) {
        auto auth = std::make_shared<platform::LocalAuthBackend>(fx.time, QByteArray("k"));
        fx.ctx->set<CloudClient>(CloudClient::inProcess(*fx.ctx, std::move(backend), auth));
        StoreSession session;
        session.storeId = kSaleShop;
        session.staffId = QStringLiteral("st_2");
        fx.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(session));
        fx.ctx->providers().read(catalogIndexProvider).bindStore(kSaleShop);
    }
    void sync() {
        fx.run(ShopProductPatchStore::pullFromCloud(*fx.ctx, kSaleShop));
        CentralSyncCaller caller(*fx.ctx, [] { return true; });
        fx.run(applyShopProductPatches(caller, kSaleShop, {}));
    }
    Product product() { return *fx.ctx->providers().read(catalogIndexProvider).byId(kItem); }
    MemorySaleQueue& queue() { return fx.ctx->providers().read(saleQueueProvider); }
    // Lets its writes and pushes finish.
    void settle() {
        for (int i = 0; i < 40; ++i) {
            fx.time.advance(100);
            fx.settle();
        }
    }
    EngineFixture fx;
};

TEST_F(StockRestartTest, TwoTillsKeepEachOthersSalesAndEdits) {
    start(Mode::cloud);
    OtherTill b(backend);
    b.sync();
    ASSERT_EQ(b.product().stock, 10);

    sell(3);  // till A
    b.sync();
    EXPECT_EQ(b.product().stock, 7);
    // The copy is taken after the sync, so it carries stock 7 along with the new price. Saving it
    // must not bring back the 10 till B started with.
    Product edited = b.product();
    edited.price = 12;
    // Two hours after kSaved, which makes this the newer save of the product.
    edited.updatedAt = platform::DateTime::local(2026, 12, 14, 11, 0, 0);
    b.fx.run(ShopProductPatchStore::upsert(*b.fx.ctx, kSaleShop, edited));

    restart();
    EXPECT_EQ(shelfStock(), 7);
    EXPECT_EQ(catalog().byId(kItem)->price, 12);
    b.sync();
    EXPECT_EQ(b.product().stock, 7);
}

// Till A's 3 and till B's 2 leave 5. If the repeated push were counted again, the cloud would show
// 3.
TEST_F(StockRestartTest, ASharedProductSoldOnBothTillsIsCountedOncePerSale) {
    start(Mode::shared);
    OtherTill b(backend);
    b.sync();
    sell(3);  // till A, uploaded with its shared-stock move
    Sale theirs;
    theirs.id = QStringLiteral("b1");
    theirs.receiptNo = QStringLiteral("261214020001");
    theirs.storeId = kSaleShop;
    theirs.soldBy = QStringLiteral("st_2");
    theirs.createdAt = platform::DateTime::local(2026, 12, 14, 10, 30, 0);
    CartLine two;
    two.lineId = QStringLiteral("l1");
    two.productId = kItem;
    two.name = kItem;
    two.unitPrice = 10;
    two.qty = 2;
    theirs.lines = {two};
    theirs.subtotal = theirs.total = 20;
    theirs.payments = {cash(20)};
    ASSERT_TRUE(b.fx.run(SaleCloudSync::push(*b.fx.ctx, theirs)));
    ASSERT_TRUE(b.fx.run(SaleCloudSync::push(*b.fx.ctx, theirs)));  // pushed again: no change
    EXPECT_EQ(cloudStock(), 5);
    restart();
    EXPECT_EQ(shelfStock(), 5);
    b.sync();
    EXPECT_EQ(b.product().stock, 5);
}

// Builds a bill without going through a till page, with subtotal, total and payment all 10 a
// piece. The receipt number ends in the last four characters of the id, so b0001 gives
// 261214020001, and ids used together must differ there.
Sale otherTillSale(const QString& id, double qty) {
    Sale theirs;
    theirs.id = id;
    theirs.receiptNo = QStringLiteral("26121402") + id.right(4);
    theirs.storeId = kSaleShop;
    theirs.soldBy = QStringLiteral("st_2");
    theirs.createdAt = platform::DateTime::local(2026, 12, 14, 10, 30, 0);
    CartLine line;
    line.lineId = QStringLiteral("l1");
    line.productId = kItem;
    line.name = kItem;
    line.unitPrice = 10;
    line.qty = qty;
    theirs.lines = {line};
    theirs.subtotal = theirs.total = 10 * qty;
    theirs.payments = {cash(10 * qty)};
    return theirs;
}

StockWithdrawLine used(double qty) {
    StockWithdrawLine line;
    line.productId = kItem;
    line.productName = kItem;
    line.qty = qty;
    return line;
}

// Till A's count (10 - 1) is never pushed over the shared count that till
// B's sale moved: the withdrawal takes its 1 off the shared count, once.
TEST_F(StockRestartTest, ASharedProductsWithdrawalGoesThroughTheSharedCountOnce) {
    start(Mode::shared);
    OtherTill b(backend);
    b.sync();
    // Till A has not synced since, so it still counts 10 while the cloud is at 8.
    ASSERT_TRUE(b.fx.run(SaleCloudSync::push(*b.fx.ctx, otherTillSale(QStringLiteral("b001"), 2))));
    ASSERT_EQ(cloudStock(), 8);

    fx.run(AdminStockWithdrawPage::commit(*fx.ctx, {used(1)}, StockWithdrawReason::damage, {}));
    drain();
    EXPECT_EQ(cloudStock(), 7);
    // The first restart gives the wake a chance to repeat the move, and the second does so again
    // with whatever rows the first one left. The count has to stay at 7.
    restart();
    restart();
    EXPECT_EQ(cloudStock(), 7);
    EXPECT_EQ(shelfStock(), 7);
    b.sync();
    EXPECT_EQ(b.product().stock, 7);
}

// Killed after the withdrawal's counts were stored and before its shared
// move reached the cloud: the next wake makes the move, and no later one.
TEST_F(StockRestartTest, AnOwedSharedWithdrawalIsMadeOnceAfterARestart) {
    start(Mode::shared);
    const StockWithdraw record =
        fx.run(cells().read(stockWithdrawStoreProvider).add(kSaleShop, {used(3)}));
    StockMoveRows owed;
    owed.put.append(withdrawShareRow(record));
    fx.run(ShopProductPatchStore::writeStockMoves(*fx.ctx, kSaleShop, owed));
    // Storing the record and the owed row does not touch the cloud. The 3 pieces come off only at
    // the wake after the restart, 10 to 7.
    ASSERT_EQ(cloudStock(), 10);

    restart();
    EXPECT_EQ(cloudStock(), 7);
    restart();
    EXPECT_EQ(cloudStock(), 7);
    for (const auto& [row, text] : fx.run(ShopProductPatchStore::stockMoves(*fx.ctx, kSaleShop)))
        EXPECT_FALSE(row.startsWith(u'm')) << qPrintable(row);
}

// ---- a void or an edit in any order with the sale's own stock stage ---------------

struct OrderCase {
    const char* name;
    const char* steps;  // s: the stock stage, v: void, e: edit to 1, r: restart
    double stock;       // after restarts, from 10 with a sale of 3
};

class StockOrders : public StockRestartTest, public ::testing::WithParamInterface<OrderCase> {
protected:
    // Unlike voidBill, this neither pushes the bill nor drains, so the next step of a case meets
    // the void as it was just stored.
    void voidNow(const QString& id) {
        fx.run(changeBillStock(*fx.ctx, *queue().get(id, kSaleShop), [&]() -> QCoro::Task<bool> {
            co_await queue().voidSale(QStringLiteral("คีย์ผิด"), id, kSaleShop);
            co_return true;
        }));
    }
    // Sets the quantity to a fixed 1, reading the bill anew each time. A second call therefore
    // changes 1 to 1 and must move nothing.
    void editNow(const QString& id) {
        const Sale bill = *queue().get(id, kSaleShop);
        QList<CartLine> lines = bill.lines.toList();
        lines[0].qty = 1;
        const Sale next = recalc(bill, lines, 0, cells().read(shopSettingsProvider));
        fx.run(changeBillStock(*fx.ctx, bill, [&]() -> QCoro::Task<bool> {
            co_await queue().update(next);
            co_return true;
        }));
    }
};

// Whatever the order, the stock must end at 10 less what the bill still sells: 10 for a voided
// bill, 9 for one edited to 1. In "ssee" the first stage takes 3, the second nothing, the first
// edit gives back 2 and the second nothing, which ends at 9.
TEST_P(StockOrders, TheStockFollowsTheBillAsItStands) {
    const OrderCase c = GetParam();
    start(Mode::cloud);
    // Stored as the till stores it; its stage runs where the case says.
    Sale sale = otherTillSale(QStringLiteral("o0001"), 3);
    sale.soldBy = QStringLiteral("st_1");
    // Only stores the bill and leaves its stock stage unrun, so a case can put a void or an edit
    // ahead of it.
    fx.run(queue().enqueue(sale));
    for (const char* step = c.steps; *step; ++step) {
        // A new step letter needs a case here, since one that matches none is passed over without
        // failing.
        switch (*step) {
            case 's':
                fx.run(settleSaleStock(*fx.ctx, sale.id, kSaleShop));
                break;
            case 'v':
                voidNow(sale.id);
                break;
            case 'e':
                editNow(sale.id);
                break;
            case 'r':
                restart();
                break;
        }
    }
    // VoidThenRestart and EditThenRestart never run the stage themselves, so it is the wake that
    // must settle the bill and set stockApplied.
    restart();
    EXPECT_EQ(shelfStock(), c.stock);
    EXPECT_EQ(ledgerStock(), c.stock);
    EXPECT_EQ(cloudStock(), c.stock);
    EXPECT_TRUE(queue().get(sale.id, kSaleShop)->stockApplied);
    restart();
    EXPECT_EQ(shelfStock(), c.stock);
    for (const auto& [row, text] : fx.run(ShopProductPatchStore::stockMoves(*fx.ctx, kSaleShop)))
        EXPECT_FALSE(row.startsWith(u's')) << qPrintable(row);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, StockOrders,
    ::testing::Values(OrderCase{"StageThenVoid", "sv", 10}, OrderCase{"VoidThenStage", "vs", 10},
                      OrderCase{"VoidThenRestart", "vr", 10}, OrderCase{"StageThenEdit", "se", 9},
                      OrderCase{"EditThenStage", "es", 9}, OrderCase{"EditThenRestart", "er", 9},
                      OrderCase{"EditThenVoidThenStage", "evs", 10},
                      OrderCase{"StageEditVoid", "sev", 10},
                      OrderCase{"EditStageRestartVoid", "esrv", 10},
                      OrderCase{"StageTwiceThenEditTwice", "ssee", 9}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- two tills selling one product ------------------------------------------------

// Each till sells, voids and counts through its own engine; the clocks go
// together, as two tills' do.
class TwoTills : public StockRestartTest {
protected:
    // start() comes before till B is made because it creates the backend they share. Till B then
    // loads its queue and syncs, so it begins with the product at 10.
    void SetUp() override {
        StockRestartTest::SetUp();
        start(Mode::cloud);
        b = std::make_unique<OtherTill>(backend);
        b->fx.run(b->queue().hydrate(kSaleShop));
        b->sync();
    }
    // Till B goes first, while the fixture it was paired with is still whole.
    void TearDown() override {
        b.reset();
        StockRestartTest::TearDown();
    }
    // The tills drift apart, because a drain moves till A by 8000 and a settle moves till B by
    // 4000. Both clocks are set to the later one and moved on by 1000, so the next action on
    // either till is stamped after everything done so far.
    void together() {
        const platform::DateTime later = std::max(fx.time.nowUtc(), b->fx.time.nowUtc());
        fx.time.setNow(later);
        b->fx.time.setNow(later);
        b->fx.time.advance(1000);
        fx.time.advance(1000);
    }
    Sale sellA(int qty) {
        together();
        return sell(qty);
    }
    // Does by hand what sell() gets from the till: stores the bill, runs its stock stage, then
    // gives the pushes time to finish. The counter goes up first and is padded to four digits, so
    // the ids run b0001, b0002 and so on.
    Sale sellB(double qty) {
        together();
        Sale sale =
            otherTillSale(QStringLiteral("b%1").arg(++bSales, 4, 10, QLatin1Char('0')), qty);
        b->fx.run(b->queue().enqueue(sale));
        b->fx.run(settleSaleStock(*b->fx.ctx, sale.id, kSaleShop));
        b->settle();
        return sale;
    }
    void voidA(const Sale& s) {
        together();
        voidBill(s);
    }
    void voidB(const Sale& s) {
        together();
        OtherTill& t = *b;
        t.fx.run(changeBillStock(
            *t.fx.ctx, *t.queue().get(s.id, kSaleShop), [&t, id = s.id]() -> QCoro::Task<bool> {
                co_await t.queue().voidSale(QStringLiteral("คีย์ผิด"), id, kSaleShop);
                co_return true;
            }));
        b->settle();
    }
    // As the stock count saves a counted product.
    void countB(double counted) {
        // Starts from till B's own view of the product, which may be behind the cloud. The time
        // comes from till B's clock after together(), so the count is later than the sales before
        // it on either till. The ledger is set to the same figure, or it would keep the old count
        // beside the new stock.
        together();
        Product p = b->product();
        p.stock = counted;
        p.updatedAt = b->fx.ctx->clock().now();
        b->fx.run(ShopProductPatchStore::upsert(*b->fx.ctx, kSaleShop, p, true));
        b->fx.ctx->providers().read(stockLedgerProvider).set(kItem, counted);
        b->settle();
    }
    // Till A pulls on both sides of till B's sync, so it ends with whatever the cloud holds after
    // till B's turn.
    void syncBoth() {
        drain();
        syncPatches();
        b->sync();
        syncPatches();
    }
    std::unique_ptr<OtherTill> b;
    int bSales = 0;
};

TEST_F(TwoTills, SequentialSalesAreAllCounted) {
    sellA(3);
    syncBoth();
    sellB(2);
    syncBoth();
    EXPECT_EQ(shelfStock(), 5);
    EXPECT_EQ(b->product().stock, 5);
    EXPECT_EQ(cloudStock(), 5);
}

// Till B sells while it still counts 10, so alone the tills would reach 7 and 8. Only taking both
// sales off gives 5; letting the last writer win would lose one of them.
TEST_F(TwoTills, SalesMadeApartAreBothCounted) {
    sellA(3);
    sellB(2);  // not synced since
    syncBoth();
    EXPECT_EQ(shelfStock(), 5);
    EXPECT_EQ(b->product().stock, 5);
    EXPECT_EQ(cloudStock(), 5);
    restart();
    EXPECT_EQ(shelfStock(), 5);
    EXPECT_EQ(ledgerStock(), 5);
    b->sync();
    EXPECT_EQ(b->product().stock, 5);
}

// The sales take 3, 2 and 1, leaving 4, and the voids give back 3 and 2. Only the sale of 1 still
// stands, hence 9.
TEST_F(TwoTills, AVoidOnEachTillGivesItsGoodsBackOnBoth) {
    const Sale mine = sellA(3);
    const Sale theirs = sellB(2);
    sellB(1);
    voidA(mine);
    voidB(theirs);
    syncBoth();
    EXPECT_EQ(shelfStock(), 9);
    EXPECT_EQ(b->product().stock, 9);
    EXPECT_EQ(cloudStock(), 9);
    restart();
    EXPECT_EQ(shelfStock(), 9);
}

// A count is the stock as it stood: the sale made before it is in it, the
// one after it comes off it, whether or not the tills synced between.
TEST_F(TwoTills, ACountOnOneTillIsTheBaseForTheOthersLaterSales) {
    // Each pass begins with a count of 10, which clears what the pass before left. The 3 sold
    // before the count of 20 are already in it and the 2 sold after come off, giving 18; taking
    // the 3 off again would give 15.
    for (const bool syncedFirst : {false, true}) {
        SCOPED_TRACE(syncedFirst ? "synced before the count" : "not synced before the count");
        countB(10);
        syncBoth();
        sellA(3);
        if (syncedFirst) syncBoth();
        countB(20);
        // Till A has not pulled the count yet, so it sells from its own older figure. The result
        // must still be worked out from 20.
        sellA(2);
        syncBoth();
        EXPECT_EQ(shelfStock(), 18);
        EXPECT_EQ(b->product().stock, 18);
        EXPECT_EQ(cloudStock(), 18);
    }
}

}  // namespace
}  // namespace korvanta::testing
