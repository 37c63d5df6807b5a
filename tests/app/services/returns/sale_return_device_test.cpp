// Returns kept on the device (a device-only shop, the demo shop) and
// returns killed part way: each world is a fresh engine over the same data
// and, for a shop with a cloud, the same cloud, as after a restart.

#include <functional>
#include <stdexcept>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/returns/return_quote.h"
#include "app/services/returns/sale_return_store.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/ids/ids.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const StaffPermissionSet kReturnRights{StaffPermission::orders, StaffPermission::voidBill,
                                       StaffPermission::products};
constexpr double kStart = 5;

struct Killed : std::runtime_error {
    Killed() : std::runtime_error("killed") {}
};

// One run of the program over the shared data folder and cloud.
class World {
public:
    World(const EngineFixture& data, std::shared_ptr<LocalCloudBackend> backend, QString shop)
        : cloud(std::move(backend), &data), shop_(std::move(shop)) {
        StoreSession s;
        s.storeId = shop_;
        s.staffName = QStringLiteral("owner");
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        catalog().bindStore(shop_);
    }
    ~World() {
        for (int i = 0; i < 20; ++i) cloud.advance(50);
    }

    platform::ProviderContainer& cells() { return cloud.ctx().providers(); }
    MemorySaleQueue& queue() { return cells().read(saleQueueProvider); }
    CatalogIndex& catalog() { return cells().read(catalogIndexProvider); }
    StockLedger& ledger() { return cells().read(stockLedgerProvider); }
    SaleReturnStore& store() { return cells().read(saleReturnStoreProvider); }
    template <typename T>
    T run(QCoro::Task<T> task) {
        return cloud.run(std::move(task));
    }

    // What the program reads at start: the history, and the catalog with its
    // stock from the stored patches.
    void load() {
        run(queue().hydrate(shop_));
        for (const auto& [id, patch] : run(ShopProductPatchStore::loadAll(cloud.ctx(), shop_)))
            if (auto p = ShopProductPatchStore::productFromPatch(patch)) {
                catalog().upsert(*p);
                ledger().set(p->id, p->stock);
            }
    }
    // A product as a shop adds it, stored.
    void addProduct(const QString& id) {
        Product p;
        p.id = id;
        p.storeId = shop_;
        p.name = id;
        p.price = 10;
        p.stock = kStart;
        catalog().upsert(p);
        ledger().set(id, kStart);
        run(ShopProductPatchStore::upsertLocal(cloud.ctx(), shop_, p, true, false));
    }

    // A return of 1 of the line, restocked, as the return page builds it.
    ReturnRequest request(const Sale& source, const QString& lineId, const QString& productId) {
        const ReturnQuote quote = quoteSaleReturn(source, {{lineId, 1.0}});
        ReturnRequest r;
        r.id = QStringLiteral("refund_") + platform::uuidV4();
        r.storeId = shop_;
        r.saleId = source.id;
        r.actor = QStringLiteral("owner");
        r.reason = QStringLiteral("ชำรุด");
        r.quantities = {{lineId, 1.0}};
        r.restockLineIds = {lineId};
        Product snapshot = *catalog().byId(productId);
        snapshot.stock = ledger().of(productId);
        r.stockProducts = {{productId, snapshot}};
        r.expectedCents = quote.refundCents;
        r.expectedVatCents = quote.vatCents;
        r.issuerName = QStringLiteral("ร้านทดสอบ");
        return r;
    }

    // The credit notes of the shop the device holds, and whether every note
    // and every bill's list of notes agree (nothing half-written).
    QList<Sale> notes() {
        QList<Sale> out;
        for (const Sale& s : queue().forStore(shop_))
            if (s.returnInfo) out.append(s);
        return out;
    }
    bool notesAgree() {
        const QList<Sale> held = notes();
        QSet<QString> listed;
        for (const Sale& s : queue().forStore(shop_))
            for (const QString& id : s.refundDocumentIds) listed.insert(id);
        QSet<QString> stored;
        for (const Sale& n : held) stored.insert(n.id);
        return listed == stored;
    }

    CloudEngine cloud;

private:
    QString shop_;
};

QString refusalIn(World& w, const std::function<QCoro::Task<ReturnCommit>()>& task) {
    try {
        w.run(task());
    } catch (const StateError& e) {
        return e.message();
    }
    return QStringLiteral("(accepted)");
}

// A bill of one unit of each product, sold on the device.
Sale billOf(int lines, const QString& shop, bool uploaded) {
    QList<CartLine> cart;
    for (int i = 0; i < lines; ++i) cart.append(line(QStringLiteral("p%1").arg(i), 1, 10));
    Sale s = sale(QStringLiteral("s1"), cart, shop);
    s.stockApplied = true;
    s.cloudSynced = uploaded;
    return s;
}

// ---- kept on the device ---------------------------------------------------------------

TEST(SaleReturnOnDevice, AShopWithoutACloudReturnsALineAfterARestart) {
    struct Case {
        const char* what;
        bool demo;
    };
    for (const Case c : {Case{"device-only shop", false}, Case{"demo shop", true}}) {
        SCOPED_TRACE(c.what);
        EngineFixture data;
        auto backend = std::make_shared<LocalCloudBackend>(data.time);
        const QString shop =
            c.demo ? DemoShop::dailyStoreId(data.time.nowUtc()) : QString::fromLatin1(kShop);
        const Sale bill = billOf(2, shop, false);
        {
            World first(data, backend, shop);
            if (!c.demo) first.cloud.makeDeviceOnly(shop);
            first.load();
            first.addProduct(QStringLiteral("p0"));
            first.addProduct(QStringLiteral("p1"));
            first.run(first.queue().enqueue(bill));
        }
        const int year = Clock::toShopTime(data.time.nowUtc()).year();
        ReturnRequest r;
        {
            World w(data, backend, shop);
            w.load();
            EXPECT_TRUE(w.run(w.store().keptOnDevice(shop)));
            const Sale found = w.run(w.store().findOriginal(shop, QStringLiteral(" R-s1 ")));
            EXPECT_EQ(found.id, QStringLiteral("s1"));
            r = w.request(found, QStringLiteral("l_p0"), QStringLiteral("p0"));
            const ReturnCommit done = w.run(w.store().commit(r, kReturnRights));
            EXPECT_EQ(done.creditNote.receiptNo, QStringLiteral("CN%1-000001").arg(year));
            EXPECT_EQ(done.creditNote.total, -10);
            EXPECT_EQ(w.ledger().of(QStringLiteral("p0")), kStart + 1);
            EXPECT_EQ(w.catalog().byId(QStringLiteral("p0"))->stock, kStart + 1);
            EXPECT_FALSE(w.run(w.store().pending(shop)));
            EXPECT_TRUE(w.notesAgree());
            // Nothing went to the cloud.
            EXPECT_FALSE(w.cloud.read(SaleReturnStore::receiptPath(shop, r.id)));
        }

        // A second return of the same line is refused; another line goes on
        // with the next number.
        World again(data, backend, shop);
        again.load();
        ASSERT_EQ(again.notes().size(), 1);
        EXPECT_EQ(again.notes().front().id, r.id);
        if (!c.demo) EXPECT_EQ(again.ledger().of(QStringLiteral("p0")), kStart + 1);
        const Sale source = *again.queue().get(QStringLiteral("s1"), shop);
        EXPECT_EQ(source.returnedQuantities.value(QStringLiteral("l_p0")), 1);
        ReturnRequest twice = r;
        twice.id = QStringLiteral("refund_0123456789second");
        EXPECT_EQ(refusalIn(again, [&] { return again.store().commit(twice, kReturnRights); }),
                  QStringLiteral("จำนวนคืนไม่ถูกต้อง หรือเกินจำนวนที่ยังคืนได้"));
        again.run(again.store().abandonPending(twice));
        const ReturnRequest other =
            again.request(source, QStringLiteral("l_p1"), QStringLiteral("p1"));
        EXPECT_EQ(again.run(again.store().commit(other, kReturnRights)).creditNote.receiptNo,
                  QStringLiteral("CN%1-000002").arg(year));
        EXPECT_EQ(again.notes().size(), 2);
    }
}

// ---- the kill loop ----------------------------------------------------------------------

// Returns of one line after another, each killed at one of the steps in
// turn (or not at all), the program restarted after each: the restarted
// till finishes what went through and the staff retry what did not. No
// note is missing or half-written, none is issued twice, every restock
// counts once. KORVANTA_RETURN_KILL_RUNS sets more returns for a long run.
TEST(SaleReturnKills, NoCreditNoteIsLostOrHalfWrittenWhereverTheTillIsKilled) {
    const int runs = qEnvironmentVariableIsSet("KORVANTA_RETURN_KILL_RUNS")
                         ? std::max(1, qEnvironmentVariableIntValue("KORVANTA_RETURN_KILL_RUNS"))
                         : 10;
    constexpr int kSteps = 5;  // the four steps, then no kill
    for (const bool withCloud : {false, true}) {
        SCOPED_TRACE(withCloud ? "shop with a cloud" : "device-only shop");
        EngineFixture data;
        auto backend = std::make_shared<LocalCloudBackend>(data.time);
        const QString shop = QString::fromLatin1(kShop);
        const Sale bill = billOf(runs, shop, withCloud);
        {
            World first(data, backend, shop);
            if (!withCloud) first.cloud.makeDeviceOnly(shop);
            first.load();
            for (int i = 0; i < runs; ++i) first.addProduct(QStringLiteral("p%1").arg(i));
            first.run(first.queue().enqueue(bill));
            if (withCloud)
                first.cloud.put(SaleReturnStore::receiptPath(shop, bill.id), bill.toJson());
        }
        int killed = 0;
        for (int i = 0; i < runs; ++i) {
            SCOPED_TRACE(i);
            const QString product = QStringLiteral("p%1").arg(i);
            const auto step = SaleReturnStore::Step(i % kSteps);
            {
                World w(data, backend, shop);
                w.load();
                const Sale source = *w.queue().get(bill.id, shop);
                w.store().setCheckpoint([&, step, i](SaleReturnStore::Step at) {
                    if (i % kSteps < 4 && at == step) throw Killed();
                });
                try {
                    w.run(w.store().commit(
                        w.request(source, QStringLiteral("l_") + product, product), kReturnRights));
                } catch (const Killed&) {
                    ++killed;
                }
            }
            // The restart: what went through is finished at start; the staff
            // retry what is still pending.
            World w(data, backend, shop);
            w.load();
            w.run(w.store().finishCommitted(shop));
            if (const std::optional<ReturnRequest> held = w.run(w.store().pending(shop)))
                w.run(w.store().commit(*held, kReturnRights));

            EXPECT_FALSE(w.run(w.store().pending(shop)));
            const QList<Sale> notes = w.notes();
            ASSERT_EQ(notes.size(), i + 1);
            EXPECT_TRUE(w.notesAgree());
            QSet<QString> numbers;
            for (const Sale& n : notes) numbers.insert(n.receiptNo);
            EXPECT_EQ(numbers.size(), i + 1);
            EXPECT_EQ(w.queue().get(bill.id, shop)->refundDocumentIds.size(), i + 1);
            for (int p = 0; p < runs; ++p)
                EXPECT_EQ(w.ledger().of(QStringLiteral("p%1").arg(p)), kStart + (p <= i ? 1 : 0))
                    << "p" << p;
            if (withCloud) {
                CloudQueryShape q;
                q.collectionPath =
                    QStringLiteral("shopSales/") + shop + QStringLiteral("/receipts");
                int cloudNotes = 0;
                for (const auto& [id, doc] : backend->query(q))
                    if (doc.data.toJson().contains("returnInfo")) ++cloudNotes;
                EXPECT_EQ(cloudNotes, i + 1);
            }
        }
        EXPECT_EQ(killed, runs - runs / kSteps);
    }
}

}  // namespace
